# shellcheck shell=bash
# The cached build: a slow build (Qt, LLVM and Mesa for Windows, the web tool chain and its Qt, a
# fresh Debian root) made once per machine into a folder of the cache, outside the clone, keyed by
# what it is made from, that can be stopped at any point and goes on when run again.
#
# The contract. tests/fixtures/fake-build is the smallest complete cached build; copy it to add
# one. A cached build is a script (3rdparty/NAME) that:
#   1. sources this file, and what its steps use besides;
#   2. takes its mode: mode=$(cached_build_mode "$@") || exit 2 -- "build", or "prefix" for
#      --prefix, which prints the prefix it would use, built or not, and must work without
#      installing or building anything;
#   3. declares its options and its steps, each a function;
#   4. names its folder: key=$(cache_key NAME VERSION PART... -- LINE... -- FUNCTION...), an
#      assignment of its own (a key that cannot be made stops the script). NAME, VERSION and the
#      PARTs (compiler, tool versions) are the folder's readable name; the LINEs (the options,
#      the text of every helper file its steps run) and the code of the FUNCTIONs are hashed into
#      it. The FUNCTIONs are every function whose code shapes what the prefix holds: the steps,
#      and library functions they call that do (ninja_compiled_files); a name that is no function
#      stops it, naming the name. Anything not listed does not rebuild the part when it changes;
#   5. defines the function BUILD that runs the steps, each as a stage (below);
#   6. ends with: cached_build WHO "$key" "$mode" BUILD, which prints the prefix as its last line
#      (WHO names the build in its lines, as "windows-qt").
#
# cached_build sets for BUILD and its stages, as globals they only read:
#   work      the build's folder, $(cache_root)/KEY; the build's trees go here ($work/build)
#   prefix    $work/prefix: what the build makes, and all the release takes of it
#   logs      $work/logs: a log for each stage
#   record    $prefix/share/litcube/build.json, the build record, which a stage must write
#             (write_build_record, build-record.sh); the release's notices and SBOM are made from
#             it, and a build that leaves none fails
# BUILD runs:
#   shared_source SRC FETCH         the unpacked source in SRC, fetched by the stage "fetch"
#                                   (running FETCH) where no configuration fetched it yet
#   stage [--resumes make|ninja] NAME [--progress PROBE] COMMAND...
#                                   one step, skipped where an earlier run did it
#   remove_trees PATH...            what only the build needed, once the prefix is made
#   apply_patches WHO WHAT SOURCE LIST PATCH...
#                                   the patches that apply to the source, their names in LIST
#   release_shared_source SRC       lets go of SRC, removed by the last configuration using it
# A stage may assume that the stages before it in BUILD are done, by this run or an earlier one;
# it runs as run_logged runs it (stages.sh): errexit on, its output in its log, no terminal
# input, a process group of its own, without the lock's descriptors. A stage is done once
# COMMAND has succeeded. One that was stopped runs again from its start, so it begins by removing
# what an interrupted run of it left (its tree, the prefix), unless it says --resumes with the
# tool that runs it: ninja, whose log records only finished steps, goes on after any stop; make
# goes on after a stop it was told of (it deletes the file it was writing), but after an end
# without warning (SIGKILL, a power cut: nothing could be told) the build starts over from its
# first stage, as make would take a half-written file for a finished one.
# A release learns that the part is missing from `3rdparty/NAME --prefix`: the prefix it prints
# holds .complete once the build is whole (missing_cached_part, release.sh).
#
# The functions here that run the steps name their locals with a leading _, which a step's own
# names never have: a step sees its script's globals, not a local of the library's (bash's
# locals are seen by the functions a function calls).
# Files and descriptors: $work/.lock (fd 9) is held while building; a second run waits on it,
# saying so and showing the first run's progress, which $work/.running describes; $work/stages/
# holds NAME.done for each stage done and NAME.running while one runs; SRC.lock (fd 8) is held
# shared while a configuration uses SRC.
[ -z "${litcube_lib_cached_build:-}" ] || return 0
litcube_lib_cached_build=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
# shellcheck source=scripts/lib/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/progress.sh"
# shellcheck source=scripts/lib/stopping.sh
source "$(dirname "${BASH_SOURCE[0]}")/stopping.sh"
# shellcheck source=scripts/lib/stages.sh
source "$(dirname "${BASH_SOURCE[0]}")/stages.sh"

# What cached_build sets (see above), and its own: the name it goes by and its .running file.
work='' prefix='' logs='' record=''
cached_build_who=''
running_file=''

# cache_key NAME VERSION PART... -- LINE... -- FUNCTION...: the folder name of a cached build:
# NAME, VERSION and the PARTs (compiler and the like) made safe for a folder name, then a hash of
# the LINEs and of the named FUNCTIONs' code (bash prints it without comments), so the key
# changes with the options and with the steps that make what the folder holds. Fails, naming it,
# on a FUNCTION that is not defined.
#   key=$(cache_key qt 5.15.8 mingw-posix 12 -- "${options[@]}" -- configure_qt build_qt)
cache_key() {
    local parts=() hashed=() functions=() function
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        parts+=("$(folder_safe "$1")")
        shift
    done
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        hashed+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    functions=("$@")
    for function in "${functions[@]}"; do
        if ! declare -F "$function" >/dev/null; then
            echo "error: the cache key names $function, which is no function here:" \
                "a changed step would not rebuild the part" >&2
            return 1
        fi
    done
    local hash
    hash=$({
        printf '%s\n' "${hashed[@]}"
        [ ${#functions[@]} -eq 0 ] || declare -f "${functions[@]}"
    } | sha256sum | cut -c1-12)
    local IFS=-
    echo "${parts[*]}-$hash"
}

# cached_build_mode [--prefix]: the mode a cached build's script was asked for, "build" or, with
# --prefix, "prefix" (print the prefix it would use, built or not); stops on anything else.
cached_build_mode() {
    case "${1:-}" in
        --prefix) echo prefix ;;
        "") echo build ;;
        *) echo "usage: $0 [--prefix]" >&2; exit 2 ;;
    esac
}

# cached_build WHO KEY MODE BUILD: see the contract above. With MODE "prefix" it only prints the
# prefix. Otherwise, unless the build is complete, it runs the function BUILD and marks the
# build complete. A build that was stopped goes on: its stages done are not run again, and the
# stage it stopped in runs again. It prints the prefix as its last line.
cached_build() {
    local _mode=$3 _build=$4
    cached_build_who=$1
    stop_as "$1"
    work="$(cache_root)/$2"
    prefix="$work/prefix"
    record="$prefix/share/litcube/build.json"
    if [ "$_mode" = prefix ] || [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return 0
    fi
    mkdir -p "$work"
    exec 9>"$work/.lock"
    wait_for_other_run
    if [ ! -f "$prefix/.complete" ]; then
        logs="$work/logs"
        mkdir -p "$logs" "$work/stages"
        recover_from_unwarned_end
        running_file="$work/.running"
        "$_build"
        [ -f "$record" ] || {
            echo "error: $cached_build_who left no build record ($record)" >&2
            exit 1
        }
        record_cpu_time
        touch "$prefix/.complete"
        rm -f "$running_file"
        running_file=''
    fi
    exec 9>&-
    echo "$prefix"
}

# record_cpu_time: what the build cost, kept in its record as "cpu_seconds": each stage's CPU
# time (user and system, of every process it ran) and their total, as this machine spent it over
# the runs that built it. Where the stages kept no time (built before they did), nothing is
# added.
record_cpu_time() {
    local _file _name _ms _total=0 _parts=''
    for _file in "$work/stages/"*.cpu; do
        [ -e "$_file" ] || return 0
        _name=$(basename "$_file" .cpu)
        _ms=$(cat "$_file")
        _total=$((_total + _ms))
        _parts+="\"$_name\": $((_ms / 1000)).$(printf '%03d' $((_ms % 1000))), "
    done
    grep -q '"cpu_seconds"' "$record" && return 0
    # The record ends with its closing brace alone on the last line.
    sed -i '$d' "$record"
    sed -i '$ s/$/,/' "$record"
    printf '  "cpu_seconds": {%s"total": %d.%03d}\n}\n' "$_parts" $((_total / 1000)) \
        $((_total % 1000)) >>"$record"
}

# recover_from_unwarned_end: what a run that ended without warning (nothing could say where it
# stopped) left: a stage still marked running, while this run holds the lock. A make stage's
# tree may hold half-written files that make would take for finished ones: the build starts over
# from its first stage. A ninja stage goes on; any other stage starts over anyway.
recover_from_unwarned_end() {
    local mark name tool
    for mark in "$work/stages/"*.running; do
        [ -e "$mark" ] || continue
        name=$(basename "$mark" .running)
        tool=$(cat "$mark")
        echo "$cached_build_who: the last run ended without warning in its $name stage;" >&2
        case "$tool" in
            make)
                echo "$cached_build_who: make takes half-written files for finished ones," \
                    "so it starts over" >&2
                rm -f "$work/stages/"*.done
                ;;
            ninja) echo "$cached_build_who: ninja goes on from the steps it finished" >&2 ;;
            *) echo "$cached_build_who: that stage starts over" >&2 ;;
        esac
        rm -f "$mark"
    done
}

# wait_for_other_run: takes the build's lock (fd 9). Where another run holds it, says so at once,
# shows that run's progress while waiting, and then whether it finished or stopped.
wait_for_other_run() {
    flock -n 9 && return 0
    local pid='?' started stage="" probe="" log=""
    read -r pid started stage probe log <"$work/.running" 2>/dev/null || true
    echo "$cached_build_who: another run (pid $pid) builds this; waiting since $(date +%H:%M:%S)" >&2
    stopping_while_waiting
    start_progress other_run_line
    # flock in the background takes the lock for this shell (they share the open file); waiting
    # on it lets a signal be acted on at once.
    flock 9 &
    wait "$!"
    stop_progress
    stopping_in_nothing
    if [ -f "$prefix/.complete" ]; then
        echo "$cached_build_who: the other run finished it" >&2
    else
        echo "$cached_build_who: the other run stopped; going on from where it got to" >&2
    fi
}

# other_run_line: what the run holding the lock is doing, as .running describes it, in lines
# from the longest to the shortest (see report_while).
other_run_line() {
    local pid started stage probe log lines
    # Redirected errors first: the other run may remove the file just before it is opened.
    if read -r pid started stage probe log 2>/dev/null <"$work/.running" &&
        declare -F "$probe" >/dev/null; then
        mapfile -t lines < <(probe_line "$cached_build_who: waiting; the other run's $stage" \
            "$log" "$probe" "$started")
        printf '%s\n' "${lines[@]}"
        echo "$cached_build_who: waiting: ${lines[-1]##*: }"
    else
        echo "$cached_build_who: waiting for the other run"
    fi
}

# stage [--resumes make|ninja] NAME [--progress PROBE] COMMAND...: one step of the running cached
# build, with its own log, unless an earlier run did it (stages/NAME.done). A stage is done once
# its COMMAND has succeeded; one that was stopped runs again, from the start unless --resumes
# (see the contract). stages/NAME.running names the tool while COMMAND may be running: a stop
# that ended it gracefully removes it, and one that could not leaves it, as a kill does.
stage() {
    local _resumes=() _tool=none
    if [ "$1" = --resumes ]; then
        case "${2:-}" in
            make | ninja) _tool=$2 ;;
            *) echo "error: stage --resumes takes the tool that runs it, make or ninja" >&2; exit 2 ;;
        esac
        _resumes=(--resumes)
        shift 2
    fi
    local _name=$1 _mark
    shift
    if [ -f "$work/stages/$_name.done" ]; then
        echo "$cached_build_who: $_name done by an earlier run" >&2
        return 0
    fi
    _mark="$work/stages/$_name.running"
    echo "$_tool" >"$_mark"
    remove_after_clean_stop "$_mark"
    if ! build_stage "$cached_build_who" "$logs" "$_name" "${_resumes[@]}" \
        --running "$running_file" --cpu "$work/stages/$_name.cpu" "$@"; then
        rm -f "$_mark"
        exit 1
    fi
    remove_after_clean_stop ''
    touch "$work/stages/$_name.done"
    rm -f "$_mark"
}

# shared_source SRC FETCH: the unpacked source in SRC, which depends on the version alone and so
# serves every configuration of the build: fetched by the stage "fetch" running FETCH when it is
# not there yet, and held with a shared lock (SRC.lock, fd 8) until release_shared_source, so that
# no other configuration's build removes it meanwhile. Only one run fetches it at a time.
shared_source() {
    local _src=$1 _fetch=$2
    exec 8>"$_src.lock"
    take_source_lock -s "$_src"
    [ ! -f "$_src/.complete" ] || return 0
    flock -u 8
    take_source_lock -x "$_src"
    if [ ! -f "$_src/.complete" ]; then
        build_stage "$cached_build_who" "$logs" fetch --running "$running_file" \
            --cpu "$work/stages/fetch.cpu" "$_fetch" || exit 1
        touch "$_src/.complete"
    fi
    # Turns the exclusive lock into a shared one.
    flock -s 8
}

# take_source_lock -s|-x SRC: takes SRC's lock (fd 8), saying so where another run holds it.
take_source_lock() {
    flock -n "$1" 8 && return 0
    echo "$cached_build_who: another run unpacks or uses the source; waiting since" \
        "$(date +%H:%M:%S)" >&2
    stopping_while_waiting
    flock "$1" 8 &
    wait "$!"
    stopping_in_nothing
}

# release_shared_source SRC: removes the unpacked source unless another configuration's build
# still uses it (the last one removes it), and lets go of its lock.
release_shared_source() {
    if flock -n -x 8; then
        rm -f "$1/.complete"
        remove_trees "$1"
    fi
    exec 8>&-
}

# apply_patches WHO WHAT SOURCE LIST PATCH...: applies to the source folder SOURCE (of WHAT, as
# "Mesa 22.3.6-1"), in order, each PATCH (-p1) that applies, and writes the names of those applied
# to the file LIST, one a line (patches_note, build-record.sh, makes the build record's note of
# it). One that does not apply (a later source changed what it changes, or no longer needs it) is
# left out, and WHO says so. A key lists it with the stage that calls it.
apply_patches() {
    local who=$1 what=$2 source=$3 list=$4 file
    shift 4
    : >"$list"
    for file in "$@"; do
        if patch -p1 -s -f --dry-run -d "$source" <"$file" >/dev/null 2>&1; then
            patch -p1 -s -f -d "$source" <"$file"
            basename "$file" >>"$list"
        else
            echo "$who: $(basename "$file") does not apply to $what; built without it" >&2
        fi
    done
}

# remove_trees PATH...: removes what only the build needed, saying so when that takes a while.
remove_trees() {
    local path
    for path in "$@"; do
        [ -e "$path" ] || continue
        echo "$cached_build_who: removing what only the build needed," >&2
        echo "    $(short_path "$path")" >&2
        rm -rf "$path"
    done
}
