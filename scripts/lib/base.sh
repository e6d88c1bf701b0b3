# shellcheck shell=bash
# The base every file here builds on: where the project and its cache are, and names made safe.
#
# Offers
#   repo_root              the clone's root folder (a variable, set when this is sourced)
#   cache_root             prints the folder outside the clone that keeps the slow builds
#   folder_safe TEXT       prints TEXT with every character but A-Z a-z 0-9 . + - as _
#   short_path PATH        prints PATH with the home folder as ~, to be read, not run
#   require_cache_without_space TOOL   stops, saying so, where TOOL cannot work because the
#                          cache's path holds a space
#
# Expects nothing of its caller. Every file of scripts/lib/ may be sourced more than once (each
# has a guard) and sources what it needs itself; a command sources only the files it uses.
[ -z "${litcube_lib_base:-}" ] || return 0
litcube_lib_base=1

# shellcheck disable=SC2034 # for the files that source this one
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# cache_root: the folder outside the clone that keeps the slow builds (Qt, LLVM and Mesa for
# Windows, the web tool chain, the fresh Debian roots), the npm installs and the package test's apt
# downloads; $XDG_CACHE_HOME is honoured.
cache_root() {
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/litcube"
}

# require_cache_without_space TOOL: some tools the cached builds run cannot work in a folder whose
# path holds a space (debootstrap's chroot, Qt 5's configure); where the cache's does, this says so
# at once, naming the way out, and stops, rather than failing part-way through a build.
require_cache_without_space() {
    [[ "$(cache_root)" == *[[:space:]]* ]] || return 0
    echo "error: $1 cannot work in $(cache_root): its path holds a space" >&2
    echo "       set XDG_CACHE_HOME to a folder whose path has none, e.g." \
        "XDG_CACHE_HOME=/var/tmp/litcube-cache" >&2
    exit 1
}

# folder_safe TEXT: TEXT made safe for a folder name (a version such as 1:15.0.6-4+b1 becomes
# 1_15.0.6-4+b1).
folder_safe() {
    echo "${1//[^A-Za-z0-9.+-]/_}"
}

# short_path PATH: PATH with the home folder written as ~, to be read, not run.
short_path() {
    # shellcheck disable=SC2088 # the ~ is for the reader, not for a shell to expand
    case "$1" in
        "$HOME"/*) echo "~/${1#"$HOME"/}" ;;
        *) echo "$1" ;;
    esac
}
