# shellcheck shell=bash
# Configuring and building the program itself with CMake and ninja: on this machine, and for the
# web in the web tool chain's Debian root.
#
# Offers
#   configure_and_build BUILD_DIR [CMAKE_OPTION...]
#   web_configure_and_build ROOT QT_PREFIX BUILD_DIR [--target TARGET] [CMAKE_OPTION...]
#
# Expects nothing of its caller. Both run their commands as run_stoppable does (stopping.sh).
[ -z "${litcube_lib_build_program:-}" ] || return 0
litcube_lib_build_program=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
# shellcheck source=scripts/lib/stopping.sh
source "$(dirname "${BASH_SOURCE[0]}")/stopping.sh"

# web_configure_and_build ROOT QT_PREFIX BUILD_DIR [--target TARGET] [CMAKE_OPTION...]: what
# configure_and_build does, for the web: with Qt for WebAssembly (QT_PREFIX, of 3rdparty/web-qt) in
# the web tool chain's root (ROOT, of 3rdparty/web-toolchain), the clone at /litcube and Qt at /qt
# inside, so that the paths compiled in are the same for every clone. BUILD_DIR is inside the
# clone, as /litcube/...; Debian 13's Qt turns the automatic linking of plugins off, and a static
# build needs its platform plugin linked in.
web_configure_and_build() {
    local root=$1 qt_prefix=$2 build_dir=$3 only=()
    shift 3
    if [ "${1:-}" = --target ]; then
        only=(--target "$2")
        shift 2
    fi
    local in_root=("$repo_root/tests/support/in-debian-root" --bind "$repo_root" /litcube
        --bind "$qt_prefix" /qt "$root" /bin/sh -c '. /qt/emsdk/environment && exec "$@"' sh)
    # The root has no git: the version is counted here (cmake/version.cmake, whose warnings show)
    # and passed in.
    local version
    version=$(cmake -DSOURCE_DIR="$repo_root" -P "$repo_root/cmake/version.cmake")
    run_stoppable "${in_root[@]}" /qt/bin/qt-cmake -S /litcube -B "$build_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCUBE_QT_MAJOR_VERSION=6 -DCUBE_BUILD_TESTS=OFF \
        -DQT_SKIP_AUTO_PLUGIN_INCLUSION=OFF "${version//,/;}" "$@" >/dev/null
    run_stoppable "${in_root[@]}" cmake --build "$build_dir" --parallel "${only[@]}"
}

# configure_and_build BUILD_DIR [CMAKE_OPTION...]: the program (and what the options add: tests,
# benchmark) configured from the clone into BUILD_DIR with ninja and built; RelWithDebInfo unless
# an option sets CMAKE_BUILD_TYPE.
configure_and_build() {
    local build_dir=$1
    shift
    run_stoppable cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    run_stoppable cmake --build "$build_dir" --parallel
}
