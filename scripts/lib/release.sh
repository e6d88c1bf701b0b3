# shellcheck shell=bash
# What the release commands (scripts/windows, scripts/web) share: which cached builds a release is
# made from and whether they are built, the version and the date a release takes, and packing
# files so that the same commit gives the same bytes.
#
# Offers
#   missing_windows_part, missing_web_part   the first cached part of that release not built
#                                            yet, as "PART PREFIX"; status 1 when all are
#   missing_cached_part PART...              the same for any list of 3rdparty/ parts
#   stop_unless_cached MISSING_FUNCTION      exits 3, naming the part, where one is not built
#   commit_epoch                             the checkout's commit time (seconds since 1970)
#   project_version BUILD_DIR                the version a configured CMake build has
#   stamp_files FOLDER EPOCH                 every file and folder in FOLDER dated EPOCH
#   reproducible_zip PARENT NAME ZIP         PARENT/NAME's files zipped into ZIP, reproducibly
#
# Expects nothing of its caller.
[ -z "${litcube_lib_release:-}" ] || return 0
litcube_lib_release=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

# missing_windows_part: the first of the cached builds the Windows release is made from (Qt, LLVM
# and Mesa, in 3rdparty/) that is not complete, as "NAME PREFIX"; nothing, and status 1, when
# all three are.
missing_windows_part() {
    missing_cached_part windows-qt windows-llvm windows-mesa
}

# missing_web_part: the same for the web release's (the tool chain's root and Qt for
# WebAssembly).
missing_web_part() {
    missing_cached_part web-toolchain web-qt
}

# missing_cached_part PART...: the first of these cached builds (3rdparty/PART) that is not
# complete, as "PART PREFIX"; nothing, and status 1, when all are.
missing_cached_part() {
    local part prefix
    for part in "$@"; do
        prefix=$("$repo_root/3rdparty/$part" --prefix)
        if [ ! -f "$prefix/.complete" ]; then
            echo "$part $prefix"
            return 0
        fi
    done
    return 1
}

# stop_unless_cached MISSING_FUNCTION: what a release's --if-cached asks: exits with status 3,
# saying which part is not built yet and where it would be, when MISSING_FUNCTION
# (missing_windows_part, missing_web_part) names one.
stop_unless_cached() {
    local missing
    if missing=$("$1"); then
        echo "3rdparty/${missing%% *} has not built its part yet (into ${missing#* })" >&2
        exit 3
    fi
}

# commit_epoch: the time of the checkout's commit, in seconds since 1970, which the release files
# take as their date so that they depend on the commit alone; stops when this is no git checkout
# of its own (outside git, or a tree inside another repository, whose commits are not the
# project's: cmake/version.cmake makes it build 0 too).
commit_epoch() {
    local top
    top=$(git -C "$repo_root" rev-parse --show-toplevel 2>/dev/null) || top=''
    if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$repo_root")" ]; then
        git -C "$repo_root" log -1 --format=%ct
        return
    fi
    if [ -n "$top" ]; then
        echo "error: $repo_root is not a git checkout of its own but a folder inside the" \
            "repository at $top; release files take their date from the project's commit" >&2
    else
        echo "error: $repo_root is not a git checkout;" \
            "release files take their date from the commit" >&2
    fi
    exit 1
}

# project_version BUILD_DIR: the project's version, as the CMake build configured in BUILD_DIR
# has it (1.0.N, cmake/version.cmake).
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# project_source BUILD_DIR: the commit the build in BUILD_DIR is of and what its tree held
# ("commit", "modified", "shallow" or "no-git"), as two words; says so on stderr where it is not
# the commit as it is.
project_source() {
    local commit state
    commit=$(sed -n 's/^LITCUBE_COMMIT:INTERNAL=//p' "$1/CMakeCache.txt")
    state=$(sed -n 's/^LITCUBE_SOURCE_STATE:INTERNAL=//p' "$1/CMakeCache.txt")
    case "$state" in
        commit) ;;
        modified) echo "warning: uncommitted changes: these files carry the version of commit" \
            "$commit but are not its release (their SBOM says so)" >&2 ;;
        *) echo "warning: $state: build 0, below every release" >&2 ;;
    esac
    echo "$commit $state"
}

# stamp_files FOLDER EPOCH: FOLDER and everything in it dated EPOCH (links themselves, not what
# they point to), so that what is packed from it depends on the commit alone.
stamp_files() {
    find "$1" -exec touch -h -d "@$2" {} +
}

# reproducible_zip PARENT NAME ZIP: the files of PARENT/NAME into ZIP (an absolute path; replaced), entries
# named NAME/..., in a fixed order, with no extra fields (uid, gid, extended times) and their
# times in UTC, as zip stores local time; together with stamp_files, the same files give the same
# bytes.
reproducible_zip() {
    rm -f "$3"
    (cd "$1" && find "$2" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$3")
}
