# shellcheck shell=bash
# The Windows cross tool chain as Debian ships it: MinGW-w64's GCC with POSIX threads, for 64-bit
# Windows. What the Windows release and the cached builds of Qt, LLVM and Mesa for it assume of
# the host, in one place.
#
# Offers
#   mingw_target                    the GNU triplet, x86_64-w64-mingw32 (a variable)
#   mingw_packages                  an array: the compiler's and binutils' Debian packages
#   mingw_compiler_version          the compiler package's version, safe for a folder name
#   mingw_compiler                  the compiler as a build record names it
#   file_prefix_maps SRC NAME BUILD the compiler flags, a line each, that write SRC as /NAME and
#                                   BUILD as /NAME-build into what is compiled
#   hardening_flags                 the compiler flags, a line each, that harden what is compiled
#                                   as Debian's build flags harden its packages
#   hardening_link_flags DIR        the link flags, a line each, that go with them; DIR is made a
#                                   folder holding the compiler's static libssp, searched first
#
# Expects nothing of its caller.
[ -z "${litcube_lib_windows_toolchain:-}" ] || return 0
litcube_lib_windows_toolchain=1
# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# shellcheck disable=SC2034 # for the scripts that source this
{
    mingw_target=x86_64-w64-mingw32
    # The -posix compilers: the default win32-thread ones lack std::mutex, which Qt needs.
    mingw_packages=("g++-mingw-w64-x86-64-posix" binutils-mingw-w64-x86-64)
}

# mingw_compiler_version: the installed version of the cross compiler, made safe for a folder
# name (part of the cache keys).
mingw_compiler_version() {
    installed_version g++-mingw-w64-x86-64-posix
}

# mingw_compiler: the compiler, as the build records and the notices name it.
mingw_compiler() {
    echo "MinGW-w64 GCC $(mingw_compiler_version) (posix threads)"
}

# file_prefix_maps SRC NAME BUILD: the flags with which the compilers write the source's path
# SRC as /NAME and the build tree's BUILD as /NAME-build (__FILE__ in messages, debug paths), so
# that what they compile does not depend on where the cache is; a flag to a line.
file_prefix_maps() {
    printf '%s\n' "-ffile-prefix-map=$1=/$2" "-ffile-prefix-map=$3=/$2-build"
}

# hardening_flags: the stack protector and fortified calls, as Debian's build flags give its
# packages (-fstack-protector-strong -D_FORTIFY_SOURCE=2); a flag to a line. Of Debian's other
# amd64 flags, -fstack-clash-protection has nothing to add on Windows, whose stack probing
# (___chkstk_ms) already touches every page of a large frame, and -fcf-protection would only
# cost: no PE linker here can mark an image CET-compatible, so Windows never enforces it.
hardening_flags() {
    printf '%s\n' -fstack-protector-strong -D_FORTIFY_SOURCE=2
}

# hardening_link_flags DIR: the link flags for code built with hardening_flags; a flag to a line.
# With the stack protector GCC links libssp (__stack_chk_fail, and the checked __memcpy_chk and
# others that fortified calls call). DIR gets a static libssp of its own, searched before the
# compiler's folder, where the import library of libssp-0.dll would be found first: GCC's, with
# the object holding the guard and the failure routines replaced by 3rdparty/ssp/stack-guard.c
# (why, there). So each image carries the little it uses, and the release has no further DLL. A
# compiler whose C runtime has these functions and that has no libssp leaves DIR empty.
hardening_link_flags() {
    local ssp guard
    guard="$(dirname "${BASH_SOURCE[0]}")/../../3rdparty/ssp/stack-guard.c"
    mkdir -p "$1"
    ssp=$("/usr/bin/$mingw_target-gcc-posix" -print-file-name=libssp.a)
    if [ "${ssp#/}" != "$ssp" ] && [ ! -f "$1/libssp.a" ]; then
        "/usr/bin/$mingw_target-gcc-posix" -O2 -c "$guard" -o "$1/stack-guard.o"
        cp "$ssp" "$1/libssp.a.new"
        "/usr/bin/$mingw_target-ar" dD "$1/libssp.a.new" ssp.o
        "/usr/bin/$mingw_target-ar" rD "$1/libssp.a.new" "$1/stack-guard.o"
        mv "$1/libssp.a.new" "$1/libssp.a"
    fi
    printf '%s\n' -fstack-protector-strong "-L$1"
}
