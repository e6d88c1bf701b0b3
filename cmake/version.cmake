# The project's version, 1.0.N: N is the number of commits in the history up to the one built, so
# the same commit always gives the same version and a later commit a higher one (each of the three
# fields fits what Windows Installer compares: under 256, 256 and 65,536). Sets
#   LITCUBE_BUILD_NUMBER   N
#   LITCUBE_COMMIT         the commit's hash, or "unknown"
#   LITCUBE_SOURCE_STATE   "commit" (the commit as it is), "modified" (with uncommitted changes),
#                          "shallow" (a shallow clone) or "no-git" (not a git clone: a tarball)
# in the cache, where the release scripts read them. A shallow clone or a tree outside git cannot
# count its history: it is build 0, 1.0.0, below every release, and says so. Uncommitted changes
# keep their commit's number, and say so: such a build is not that commit's release (the release
# files, made from commits, record which).
# Where git cannot be run (the web release is built in a root without it), the three come from
# the command line, as this file prints them for a source folder when run as a script:
#   cmake -DSOURCE_DIR=FOLDER -P cmake/version.cmake   prints the -D option that gives them
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.16)
    set(CMAKE_CURRENT_SOURCE_DIR ${SOURCE_DIR})
endif()
set(litcube_build_number 0)
set(litcube_commit unknown)
set(litcube_source_state no-git)
set(litcube_given FALSE)
if(NOT CMAKE_SCRIPT_MODE_FILE AND DEFINED LITCUBE_GIVEN_SOURCE)
    # Given for this configure only: the next one is given them again, or counts.
    set(litcube_given TRUE)
    list(GET LITCUBE_GIVEN_SOURCE 0 litcube_build_number)
    list(GET LITCUBE_GIVEN_SOURCE 1 litcube_commit)
    list(GET LITCUBE_GIVEN_SOURCE 2 litcube_source_state)
    unset(LITCUBE_GIVEN_SOURCE CACHE)
else()
    find_program(LITCUBE_GIT git)
endif()
if(LITCUBE_GIT AND NOT litcube_given)
    execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR} rev-parse HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE not_git ERROR_QUIET)
    # Only the project's own history counts: a source tree unpacked inside another repository (a
    # packager's, a monorepo) is outside git, whatever that repository's history. A clone, a
    # worktree and a submodule are each the top of their own work tree.
    if(NOT not_git)
        execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR}
                                rev-parse --show-toplevel
                        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        get_filename_component(top_real "${top}" REALPATH)
        get_filename_component(source_real "${CMAKE_CURRENT_SOURCE_DIR}" REALPATH)
        if(NOT top_real STREQUAL source_real)
            set(not_git TRUE)
            set(litcube_outer_repository "${top}")
        endif()
    endif()
    if(NOT not_git AND commit MATCHES "^[0-9a-f]+$")
        set(litcube_commit ${commit})
        execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR}
                                rev-parse --is-shallow-repository
                        OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(shallow STREQUAL "true")
            set(litcube_source_state shallow)
        else()
            execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR}
                                    rev-list --count HEAD
                            OUTPUT_VARIABLE litcube_build_number
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR}
                                    status --porcelain --untracked-files=no
                            OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE)
            set(litcube_source_state commit)
            if(changes)
                set(litcube_source_state modified)
            endif()
        endif()
        # A new commit, or one checked out, configures again.
        execute_process(COMMAND ${LITCUBE_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR}
                                rev-parse --absolute-git-dir
                        OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                         ${git_dir}/HEAD ${git_dir}/index)
        endif()
    endif()
endif()
if(litcube_source_state STREQUAL "shallow")
    message(WARNING "A shallow clone does not hold the history the build number counts: this is "
                    "build 0 (version 1.0.0), below every release. 'git fetch --unshallow' "
                    "gives it its number.")
elseif(litcube_source_state STREQUAL "no-git" AND litcube_outer_repository)
    message(WARNING "Not a git clone of its own: the source tree is inside the repository at "
                    "${litcube_outer_repository}, whose history is not the project's, so this is "
                    "build 0 (version 1.0.0), below every release.")
elseif(litcube_source_state STREQUAL "no-git")
    message(WARNING "Not a git clone: the build number is unknown, so this is build 0 (version "
                    "1.0.0), below every release.")
elseif(litcube_source_state STREQUAL "modified")
    # As a script, standard output is for the option alone.
    if(CMAKE_SCRIPT_MODE_FILE)
        set(litcube_say NOTICE)
    else()
        set(litcube_say STATUS)
    endif()
    message(${litcube_say} "Uncommitted changes: this build has its commit's number, "
                   "${litcube_build_number}, but is not that commit's release")
endif()
if(CMAKE_SCRIPT_MODE_FILE)
    # On standard output, where message() would mix it with the warnings above on standard error.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                    "-DLITCUBE_GIVEN_SOURCE=${litcube_build_number},${litcube_commit},${litcube_source_state}")
    return()
endif()
set(LITCUBE_BUILD_NUMBER ${litcube_build_number} CACHE INTERNAL "the build number" FORCE)
set(LITCUBE_COMMIT ${litcube_commit} CACHE INTERNAL "the commit built" FORCE)
set(LITCUBE_SOURCE_STATE ${litcube_source_state} CACHE INTERNAL "what the commit built holds"
    FORCE)
