# shellcheck shell=bash
# Debian packages: which ones the program and its tests need, installing those that are missing,
# and asking the versions of packages and of the sources they come from.
#
# Offers
#   build_packages, qt6_packages, test_packages   arrays: what building the program, its Qt 6
#                          build and its tests need
#   ensure_packages NAME[:ARCH]...   installs those not installed yet, or stops naming them
#   ensure_architecture ARCH         lets dpkg install packages of ARCH (multiarch)
#   package_installed NAME[:ARCH]    whether it is installed
#   source_version PACKAGE           the version of the source the package apt would install
#                                    comes from
#   installed_version PACKAGE        the installed version, safe for a folder name, or "none"
#   installed_dependency PACKAGE PATTERN
#                                    the first package matching PATTERN that the installed
#                                    PACKAGE depends on, directly or through others installed
#   apt_query COMMAND...             COMMAND's output (an apt-cache query), or a failure saying
#                                    "could not ask apt", waiting while apt or dpkg is locked
#   debian_multiarch ARCH            Debian's multiarch triplet of ARCH (x86_64-linux-gnu)
#
# Expects nothing of its caller. Installing runs apt-get as root, or through sudo where that may
# ask (on a terminal) or needs no password; without either it stops, naming the packages.
[ -z "${litcube_lib_packages:-}" ] || return 0
litcube_lib_packages=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

# shellcheck disable=SC2034 # the package lists are for the commands that source this
{
    # What building the program needs on Debian (Mesa's dri package brings the software
    # renderers).
    build_packages=(cmake ninja-build g++ qtbase5-dev libgl-dev libgl1-mesa-dri libegl-mesa0)
    # The same with Qt 6 (its OpenGL and OpenGL widget modules come with libqt6opengl6-dev).
    qt6_packages=(qt6-base-dev libqt6opengl6-dev qt6-wayland)
    # What the tests use besides: X servers and a window manager, Xlib to look at windows,
    # glxinfo, the formatter the sources are checked against and shellcheck the scripts; a
    # Wayland compositor and its screenshot tool with Qt's Wayland platform; unzip and Wine for
    # the Windows release, with Mesa's Vulkan driver for Wine's Direct3D where the host's OpenGL
    # is cut down; the desktop entry's validator and lintian for the installed files and the
    # Debian package; git, which the reproducibility test clones with; Debian's release data,
    # which names the next stable release for the package test; xdotool and ImageMagick, with
    # which scripts/screenshot finds and grabs the window; appstreamcli, which validates the
    # software centres' metadata; osslsigncode, openssl and faketime for the signing test's
    # throwaway CA; msitools to read the installer's tables and cabextract, another reader of its
    # cabinet; make for the cached builds' test, whose fake build is a make project as well as a
    # ninja one; Node.js for the fast tests of the web release's logic.
    test_packages=(make xvfb xauth libx11-dev openbox mesa-utils clang-format shellcheck sway grim
        qtwayland5 unzip wine wine64 mesa-vulkan-drivers libvulkan1 desktop-file-utils lintian git
        distro-info-data xdotool imagemagick appstream osslsigncode openssl faketime msitools
        cabextract nodejs)
}

# as_root WHAT HOW: sets the array sudo, which the caller declares local, to what runs a command
# as root here: nothing as root, sudo where it may ask (on a terminal) or needs no password;
# stops, naming WHAT needs root and HOW to do it by hand, when neither is possible.
#   as_root "these Debian packages are missing: ..." "install them as root: apt-get install ..."
as_root() {
    sudo=()
    [ "$(id -u)" -ne 0 ] || return 0
    if command -v sudo >/dev/null 2>&1 && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
        sudo=(sudo)
        return 0
    fi
    echo "error: $1" >&2
    echo "       $2" >&2
    exit 1
}

# package_installed NAME|NAME:ARCHITECTURE: whether the package is installed. A plain NAME is the
# machine's own architecture's package (or an architecture-independent one), as apt-get installs
# it: with NAME:arm64 installed alone, NAME is not (dpkg-query NAME would answer for any
# architecture).
package_installed() {
    if [[ $1 == *:* ]]; then
        dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
    else
        dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null |
            grep -qE "^($(dpkg --print-architecture)|all) install ok installed$"
    fi
}

# ensure_packages PACKAGE...: installs those of the Debian packages (NAME or NAME:ARCHITECTURE)
# that are not installed yet: with apt-get as root, through sudo otherwise; stops with the list
# of packages when neither is possible.
ensure_packages() {
    local absent=() package
    for package in "$@"; do
        package_installed "$package" || absent+=("$package")
    done
    [ ${#absent[@]} -eq 0 ] && return 0

    local sudo
    as_root "these Debian packages are missing: ${absent[*]}" \
        "install them as root: apt-get install ${absent[*]}"
    echo "Installing ${absent[*]}" >&2
    if ! apt_get_waiting update -q ||
        ! apt_get_waiting install -y -q --no-install-recommends "${absent[@]}"; then
        echo "error: could not install: ${absent[*]}" >&2
        exit 1
    fi
}

# ensure_architecture ARCHITECTURE: lets dpkg install packages of another architecture (Debian's
# multiarch), as a cross build's libraries need, unless it is this machine's own or already
# allowed; the next ensure_packages fetches its package lists.
ensure_architecture() {
    [ "$1" != "$(dpkg --print-architecture)" ] || return 0
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    local sudo
    as_root "dpkg does not install $1 packages here yet" "allow it as root: dpkg --add-architecture $1"
    echo "Adding the $1 architecture to dpkg's" >&2
    "${sudo[@]}" dpkg --add-architecture "$1"
}

# apt_get_waiting ARGS...: apt-get ARGS (through the sudo array of the caller, as as_root set
# it), waiting up to ten minutes for another apt or dpkg run, such as a second script started
# alongside, to let go of its lock instead of failing at once.
apt_get_waiting() {
    local errors try
    errors=$(mktemp)
    for ((try = 0; try < 120; try++)); do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$errors"; then
            rm -f "$errors"
            return 0
        fi
        grep -q -e 'Could not get lock' -e 'Unable to lock' -e 'Unable to acquire the dpkg frontend lock' \
            "$errors" || break
        sleep 5
    done
    cat "$errors" >&2
    rm -f "$errors"
    return 1
}

# apt_locked: whether another program holds apt's lock on its package lists or dpkg's on its
# database (apt-get update, an install), during which the lists apt-cache reads are rewritten.
# The locks are fcntl locks, which flock cannot see: they are looked up in /proc/locks by the
# lock files' inodes. The files are where apt's configuration puts them (APT_CONFIG too).
apt_locked() {
    local lists='' status='' file inode
    eval "$(apt-config shell lists Dir::State::lists/d status Dir::State::status/f 2>/dev/null)"
    local admin
    admin=$(dirname "${status:-/var/lib/dpkg/status}")
    for file in "${lists:-/var/lib/apt/lists/}lock" "$admin/lock" "$admin/lock-frontend"; do
        inode=$(stat -c %i "$file" 2>/dev/null) || continue
        grep -qE "[[:space:]][0-9a-f]+:[0-9a-f]+:${inode}[[:space:]]" /proc/locks && return 0
    done
    return 1
}

# apt_query COMMAND...: runs COMMAND (apt-cache ...) and prints its output. A failure is never
# taken for an answer: while apt or dpkg holds its lock (apt_locked) it is asked again, for up to
# APT_QUERY_WAIT seconds (120); then, or at once where nothing holds a lock, this fails with
# "could not ask apt:" and what COMMAND said.
apt_query() {
    local errors output started=$SECONDS said=no
    errors=$(mktemp)
    while :; do
        if output=$("$@" 2>"$errors"); then
            rm -f "$errors"
            printf '%s\n' "$output"
            return 0
        fi
        if ! apt_locked || [ $((SECONDS - started)) -ge "${APT_QUERY_WAIT:-120}" ]; then
            break
        fi
        if [ "$said" = no ]; then
            echo "apt or dpkg is locked by another program: asking apt again once it is done" >&2
            said=yes
        fi
        sleep 1
    done
    echo "error: could not ask apt: $* failed:" >&2
    sed 's/^/  /' "$errors" >&2
    apt_locked && echo "  (apt or dpkg is still locked by another program)" >&2
    rm -f "$errors"
    return 1
}

# source_version PACKAGE: the version of the source package that the version of PACKAGE apt
# would install now was built from; Debian's archive serves only that source, which may be newer
# than an installed PACKAGE (a machine not upgraded since a stable update). The installed one's
# when apt knows no candidate; "none" when neither is known. Fails, saying so, where apt cannot
# be asked (apt_query).
source_version() {
    local policy candidate shown
    policy=$(apt_query apt-cache policy "$1") || return 1
    candidate=$(sed -n 's/^ *Candidate: //p' <<<"$policy")
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then
        shown=$(apt_query apt-cache show "$1=$candidate") || return 1
        # Source: NAME (VERSION) where the source's version differs (a binNMU), else the binary's.
        awk '
            /^Source: .*\(/ { v = $3; gsub(/[()]/, "", v) }
            /^Version: / && v == "" { v = $2 }
            /^$/ { exit }
            END { if (v != "") print v }' <<<"$shown" | grep . && return 0
    fi
    # One line: a package installed for several architectures (multiarch) has one for each, all
    # of the same version.
    dpkg-query -W -f='${source:Version}\n' "$1" 2>/dev/null | head -n 1 | grep . || echo none
}

# installed_dependency PACKAGE PATTERN: the first package whose name matches the extended regular
# expression PATTERN (whole) among what the installed PACKAGE (this machine's architecture)
# depends on, and what those installed depend on in turn, nearest first, as dpkg's database has
# them (not apt's lists, which say what would be installed). Fails, saying so, where PACKAGE is
# not installed or nothing matches.
installed_dependency() {
    local level=("$1:$(dpkg --print-architecture)") seen=' ' next name depends
    if ! package_installed "$1"; then
        echo "error: $1 is not installed, so what it depends on cannot be asked" >&2
        return 1
    fi
    while [ ${#level[@]} -gt 0 ]; do
        next=()
        # One name a line: the alternatives (|) too, without versions and architectures.
        depends=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "${level[@]}" 2>/dev/null |
            sed -E 's/[,|]/\n/g' | sed -E 's/^[[:space:]]*//; s/[[:space:](:].*//' || true)
        while IFS= read -r name; do
            [ -n "$name" ] || continue
            [[ $seen != *" $name "* ]] || continue
            seen+="$name "
            if [[ $name =~ ^($2)$ ]]; then
                echo "$name"
                return 0
            fi
            next+=("$name")
        done <<<"$depends"
        level=("${next[@]}")
    done
    echo "error: the installed $1 depends on no package named $2" >&2
    return 1
}

# installed_version PACKAGE: the installed version of PACKAGE made safe for a folder name, or
# "none".
installed_version() {
    folder_safe "$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none)"
}

# debian_multiarch ARCHITECTURE: the GNU triplet Debian names ARCHITECTURE's folders and cross
# compilers by (/usr/lib/x86_64-linux-gnu, aarch64-linux-gnu-g++); stops on one it does not know.
debian_multiarch() {
    case "$1" in
        amd64) echo x86_64-linux-gnu ;;
        arm64) echo aarch64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        *) echo "error: no multiarch triplet known for the architecture $1" >&2; return 1 ;;
    esac
}
