# Shared by the commands in scripts/, the dependency builds in 3rdparty/ and the test helpers:
# install what is missing, cached builds, the apt sources, then configure and build.
# shellcheck shell=bash

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$repo_root/scripts/lib/stopping.sh"

# What building the program needs on Debian (Mesa's dri package brings the software renderers).
build_packages=(cmake ninja-build g++ qtbase5-dev libgl-dev libgl1-mesa-dri libegl-mesa0)
# The same with Qt 6 (its OpenGL and OpenGL widget modules come with libqt6opengl6-dev).
qt6_packages=(qt6-base-dev libqt6opengl6-dev qt6-wayland)
# What the tests use besides: X servers and a window manager, Xlib to look at windows, glxinfo,
# the formatter the sources are checked against; a Wayland compositor and its screenshot tool
# with Qt's Wayland platform; unzip and Wine for the Windows release, with Mesa's Vulkan driver
# for Wine's Direct3D where the host's OpenGL is cut down; the desktop entry's
# validator and lintian for the installed files and the Debian package; git, which the
# reproducibility test clones with; Debian's release data, which names the next stable release
# for the package test; xdotool and ImageMagick, with which scripts/screenshot finds and grabs
# the window; appstreamcli, which validates the software centres' metadata; osslsigncode, openssl
# and faketime for the signing test's throwaway CA; msitools to read the installer's tables; make
# for the cached builds' test, whose fake build is a make project as well as a ninja one.
test_packages=(make xvfb xauth libx11-dev openbox mesa-utils clang-format sway grim qtwayland5
    unzip wine wine64 mesa-vulkan-drivers libvulkan1 desktop-file-utils lintian git
    distro-info-data xdotool imagemagick appstream osslsigncode openssl faketime msitools)

# as_root: sets the array sudo to what runs a command as root here: nothing as root, sudo where it
# may ask (on a terminal) or needs no password; stops, naming WHAT needs root and how to do it
# by hand (the rest of the arguments), when neither is possible.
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

# What the ARM suite adds, for each of ARM_ARCHITECTURES: the cross compiler and multiarch Qt that
# scripts/deb ARCH builds with, Mesa's drivers of that architecture for its program under qemu
# (with EGL and OpenGL ES for armhf's Qt, which Debian builds for OpenGL ES), and qemu itself.
arm_architectures=(arm64 armhf)
arm_test_packages=(qemu-user-static)
for architecture in "${arm_architectures[@]}"; do
    arm_test_packages+=("crossbuild-essential-$architecture" "qtbase5-dev:$architecture"
        "libgl-dev:$architecture" "libgl1-mesa-dri:$architecture" "libglx-mesa0:$architecture"
        "libegl-mesa0:$architecture")
done
unset architecture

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

# Installs the Debian packages among "$@" that are not installed yet (NAME or NAME:ARCHITECTURE):
# with apt-get as root, through sudo otherwise; stops with the list of packages when neither is
# possible.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        package_installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo
    as_root "these Debian packages are missing: ${missing[*]}" \
        "install them as root: apt-get install ${missing[*]}"
    echo "Installing ${missing[*]}" >&2
    if ! apt_get_waiting update -q ||
        ! apt_get_waiting install -y -q --no-install-recommends "${missing[@]}"; then
        echo "error: could not install: ${missing[*]}" >&2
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

# apt_get_waiting ARGS...: apt-get ARGS (through "${sudo[@]}" of the caller), waiting up to ten
# minutes for another apt or dpkg run, such as a second script started alongside, to let go of
# its lock instead of failing at once.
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

# source_version PACKAGE: the version of the source package that the version of PACKAGE apt
# would install now was built from; Debian's archive serves only that source, which may be newer
# than an installed PACKAGE (a machine not upgraded since a stable update). The installed one's
# when apt knows no candidate; "none" when neither is known.
source_version() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then
        # Source: NAME (VERSION) where the source's version differs (a binNMU), else the binary's.
        apt-cache show "$1=$candidate" 2>/dev/null | awk '
            /^Source: .*\(/ { v = $3; gsub(/[()]/, "", v) }
            /^Version: / && v == "" { v = $2 }
            /^$/ { exit }
            END { if (v != "") print v }' | grep . && return 0
    fi
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || echo none
}

# installed_version PACKAGE: the installed version of PACKAGE made safe for a folder name, or
# "none".
installed_version() {
    { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; } | sed 's/[^A-Za-z0-9.+-]/_/g'
}

# run_logged LOG WHAT COMMAND...: runs COMMAND (a function too) with errexit on and all its output
# in LOG, which then keeps no archive address: it names packages and files, not where they came
# from. On a failure it says WHAT failed, shows the last 30 lines of LOG and its path, and exits.
# COMMAND runs in a process group of its own ($stage_group), which a stop ends as a whole, with
# no terminal input and without the locks' file descriptors (8 and 9), so that nothing it leaves
# behind could hold them.
run_logged() {
    local log=$1 what=$2 status=0
    shift 2
    set -m
    (
        exec 8>&- 9>&- </dev/null
        set -e
        "$@"
    ) >"$log" 2>&1 &
    stage_group=$!
    set +m
    wait "$stage_group" || status=$?
    stage_group=
    stop_progress
    sed -i -E 's#[a-z]+://[^/ ]+#<archive>#g' "$log"
    if [ "$status" -ne 0 ]; then
        echo "error: $what failed; the last 30 lines of $log:" >&2
        tail -n 30 "$log" >&2
        echo "(the whole log: $log)" >&2
        exit 1
    fi
}

# build_stage WHO LOG_DIR NAME [--resumes] [--progress PROBE] COMMAND...: runs one stage of a
# cached build with run_logged, its output in LOG_DIR/NAME.log, saying where that is (on a line
# of its own: the cache's paths are long), how far it has got while it runs (see
# progress_report) and how long it took. PROBE is a command that, given the log's path, prints
# the steps done and the steps in all ("412 1530 objects"), or nothing while it cannot tell;
# without --progress the stage's log is read for ninja's "[done/total]" lines. --resumes says
# that COMMAND, run again after a stop, goes on where it stopped (make, ninja); other stages
# start over. While it runs, $running_file (when set) tells a second run what this one does.
build_stage() {
    local who=$1 log="$2/$3.log" name=$3 started=$SECONDS probe=ninja_progress resumes=no
    shift 3
    if [ "${1:-}" = --resumes ]; then
        resumes=yes
        shift
    fi
    if [ "${1:-}" = --progress ]; then
        probe=$2
        shift 2
    fi
    echo "$who: $name, logged in" >&2
    echo "    $(short_path "$log")" >&2
    : >"$log"
    current_stage=$name current_probe=$probe current_log=$log current_resumes=$resumes
    stop_state=stage
    if [ -n "${running_file:-}" ]; then
        printf '%s %s %s %s %s\n' "$$" "$(date +%s)" "$name" "$probe" "$log" >"$running_file"
    fi
    progress_report "$who: $name" "$log" "$probe" 8>&- 9>&- &
    progress_pid=$!
    run_logged "$log" "the $name stage of $who" "$@"
    stop_state=
    echo "$who: $name done in $(format_duration $((SECONDS - started)))" >&2
}

# short_path PATH: PATH with the home folder written as ~, to be read, not run.
short_path() {
    case "$1" in
        "$HOME"/*) echo "~/${1#"$HOME"/}" ;;
        *) echo "$1" ;;
    esac
}

# stop_progress: ends the progress report of the running stage, if there is one, and on a terminal
# clears its line here too, should the report have ended before it could.
stop_progress() {
    [ -n "${progress_pid:-}" ] || return 0
    kill "$progress_pid" 2>/dev/null || true
    wait "$progress_pid" 2>/dev/null || true
    progress_pid=
    [ ! -t 2 ] || printf '\r\033[K' >&2
}

# format_duration SECONDS: "42 s", "7 min 05 s" or "1 h 02 min".
format_duration() {
    local s=$1
    if [ "$s" -lt 60 ]; then
        echo "$s s"
    elif [ "$s" -lt 3600 ]; then
        printf '%d min %02d s\n' $((s / 60)) $((s % 60))
    else
        printf '%d h %02d min\n' $((s / 3600)) $((s % 3600 / 60))
    fi
}

# progress_line LABEL DONE TOTAL UNIT ELAPSED: "LABEL: 412/1530 objects (26%), 3 min 10 s so far,
# about 8 min 36 s left", the time left from the pace so far.
progress_line() {
    local label=$1 done=$2 total=$3 unit=$4 elapsed=$5 line
    [ "$done" -le "$total" ] || done=$total
    line="$label: $done/$total${unit:+ $unit} ($((total > 0 ? done * 100 / total : 0))%),"
    line+=" $(format_duration "$elapsed") so far"
    if [ "$done" -gt 0 ]; then
        line+=", about $(format_duration $((elapsed * (total - done) / done))) left"
    fi
    echo "$line"
}

# probe_line LABEL LOG PROBE STARTED: the progress line of a stage that began at STARTED (in
# seconds since 1970), as PROBE reads it off LOG, then shorter ones for narrow terminals; the time
# so far alone where PROBE cannot tell.
probe_line() {
    local label=$1 log=$2 probe=$3 elapsed=$(($(date +%s) - $4)) done="" total="" unit=""
    read -r done total unit < <("$probe" "$log" 2>/dev/null || true) || true
    if [[ "$done" =~ ^[0-9]+$ && "$total" =~ ^[0-9]+$ && "$total" -gt 0 ]]; then
        local line
        line=$(progress_line "$label" "$done" "$total" "$unit" "$elapsed")
        echo "$line"
        echo "${line/, $(format_duration "$elapsed") so far/}"
        [ "$done" -le "$total" ] || done=$total
        echo "$label: $((done * 100 / total))%"
    else
        echo "$label: $(format_duration "$elapsed") so far"
    fi
}

# terminal_columns: the width of the terminal on stderr: $COLUMNS where it is set, else what the
# terminal says, else 80.
terminal_columns() {
    local rows columns
    if [[ "${COLUMNS:-}" =~ ^[0-9]+$ ]] && [ "$COLUMNS" -gt 0 ]; then
        echo "$COLUMNS"
    elif read -r rows columns < <(stty size <&2 2>/dev/null) && [[ "$columns" =~ ^[0-9]+$ ]] &&
        [ "$columns" -gt 0 ]; then
        echo "$columns"
    else
        echo 80
    fi
}

# report_while COMMAND...: shows the line COMMAND prints, until this report is ended (SIGTERM) or
# the shell that started it has gone. On a terminal it is one line, rewritten in place every two
# seconds, and never wraps: the first of the lines COMMAND prints that fits the terminal's width,
# else the last one cut to it; it is cleared at the end. Otherwise it is the first line, printed
# about once a minute.
report_while() {
    local interval=60 tty=no last=$SECONDS line lines columns
    if [ -t 2 ]; then
        tty=yes
        interval=2
        trap 'kill $(jobs -p) 2>/dev/null; printf "\r\033[K" >&2; exit 0' TERM
    else
        trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM
    fi
    while :; do
        # Waited for in the background, so that the report ends at once when it is told to.
        sleep 2 &
        wait "$!"
        kill -0 $$ 2>/dev/null || exit 0
        [ $((SECONDS - last)) -ge "$interval" ] || continue
        last=$SECONDS
        mapfile -t lines < <("$@")
        [ ${#lines[@]} -gt 0 ] || continue
        if [ "$tty" = yes ]; then
            # The last column is left free: some terminals wrap as soon as it is written.
            columns=$(($(terminal_columns) - 1))
            for line in "${lines[@]}"; do
                [ ${#line} -gt "$columns" ] || break
            done
            printf '\r\033[K%s' "${line:0:columns}" >&2
        else
            echo "${lines[0]}" >&2
        fi
    done
}

# progress_report LABEL LOG PROBE: while the stage runs, reports how far it has got, as PROBE
# reads it off LOG (see report_while).
progress_report() {
    report_while probe_line "$1" "$2" "$3" "$(date +%s)"
}

# ninja_progress LOG: ninja's last "[done/total]" in LOG, as "DONE TOTAL steps".
ninja_progress() {
    grep -o '^\[[0-9]*/[0-9]*\]' "$1" | tail -n 1 | tr -d '[]' | tr / ' ' | sed 's/$/ steps/'
}

# machine_apt_sources: the machine's own apt sources, deb822 files and one-line lists alike, as
# one-line entries ("deb [signed-by=KEYRING] URI SUITE COMPONENT..."), a suite to a line: the one
# place the scripts and tests read them from.
machine_apt_sources() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by blank lines; comment lines are skipped.
        awk '
            function flush(    i, j, n, m, s, t, options) {
                options = key == "" ? "" : " [signed-by=" key "]"
                n = split(types, t, " ")
                m = split(suites, s, " ")
                for (i = 1; i <= n; i++)
                    for (j = 1; j <= m; j++)
                        if (uris != "" && (t[i] == "deb" || t[i] == "deb-src"))
                            printf "%s%s %s %s %s\n", t[i], options, uris, s[j], components
                types = ""; uris = ""; suites = ""; components = ""; key = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { $1 = ""; types = substr($0, 2) }
            /^URIs:/ { uris = $2 }
            /^Suites:/ { $1 = ""; suites = substr($0, 2) }
            /^Components:/ { $1 = ""; components = substr($0, 2) }
            /^Signed-By:/ { key = $2 }
            END { flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*\(deb\(-src\)\{0,1\}[[:space:]].*\)/\1/p' "$file"
    done
}

# machine_archive: the URI of the first of the machine's Debian archives that serves its own
# release (another release comes from the same archive); stops when there is none.
machine_archive() {
    local suite uri
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    uri=$(machine_apt_sources | sed 's/ \[[^]]*\]//' |
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }')
    if [ -z "$uri" ]; then
        echo "error: no Debian archive for ${suite:-this release} among this machine's apt sources" >&2
        exit 1
    fi
    echo "$uri"
}

# fetch_debian_source [--orig-if-no-dsc] PACKAGE VERSION DEST: downloads a Debian source package
# and unpacks it into DEST, through a private apt configuration made from the machine's own sources
# (their deb lines turned into deb-src), so the machine's apt setup stays as it is. Run it in a
# subshell of its own (run_logged does): its exit removes the private lists and downloads.
# With --orig-if-no-dsc, an archive that serves the upstream tarball but not the package's .dsc
# and Debian changes still gives the upstream source (apt checks its hash against the archive's
# signed index), unpacked alone; DEST/.orig-only then says so.
fetch_debian_source() {
    local orig_if_no_dsc=no
    if [ "$1" = --orig-if-no-dsc ]; then
        orig_if_no_dsc=yes
        shift
    fi
    local package=$1 version=$2 dest=$3
    # Not local: the trap runs after the function has returned.
    apt_dir=$(mktemp -d)
    trap 'rm -rf "$apt_dir"' EXIT
    # A stop ends this through its EXIT trap, which then removes the private files too.
    trap 'exit 143' TERM
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    machine_apt_sources | sed -n 's/^deb[[:space:]]/deb-src /p' >"$apt_dir/sources.list"
    local apt_options=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State=$apt_dir/state"
        -o "Dir::State::status=/var/lib/dpkg/status"
        -o "Dir::Cache=$apt_dir/cache"
    )
    apt-get "${apt_options[@]}" update
    rm -rf "$dest"
    mkdir -p "$apt_dir/download"
    if ! (cd "$apt_dir/download" &&
        apt-get "${apt_options[@]}" source --download-only "$package=$version"); then
        local upstream=${version#*:} orig
        upstream=${upstream%-*}
        orig=$(ls "$apt_dir/download/${package}_${upstream}.orig.tar."* 2>/dev/null | head -n 1)
        if [ "$orig_if_no_dsc" = yes ] && [ -n "$orig" ] &&
            ! ls "$apt_dir/download/${package}_"*.dsc >/dev/null 2>&1; then
            echo "The archive serves $(basename "$orig") but not the .dsc of $package $version:" \
                "unpacking the upstream source alone, without Debian's changes" >&2
            mkdir -p "$dest"
            tar -C "$dest" --strip-components=1 -xf "$orig"
            echo "$(basename "$orig")" >"$dest/.orig-only"
            return 0
        fi
        echo "error: the archive serves no source $package $version; if this machine's package" \
            "lists are old, apt-get update brings them up to date" >&2
        return 1
    fi
    dpkg-source --no-copy -x "$apt_dir/download/${package}_"*.dsc "$dest"
}

# cache_root: the folder outside the clone that keeps the slow builds (Qt, LLVM and Mesa for
# Windows, the fresh Debian roots) and the package test's apt downloads; $XDG_CACHE_HOME is honoured.
cache_root() {
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/litcube"
}

# cache_key NAME VERSION PART... -- LINE... -- FUNCTION...: the folder name of a cached build:
# NAME, VERSION and the PARTs (compiler and the like) made safe for a folder name, then a hash of
# the LINEs and of the named FUNCTIONs' code (bash prints it without comments), so the key
# changes with the options and with the steps that make what the folder holds.
#   cache_key qt 5.15.8 mingw-posix-12 -- "${options[@]}" -- configure_qt build_qt
cache_key() {
    local parts=() hashed=() functions=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        parts+=("${1//[^A-Za-z0-9.+-]/_}")
        shift
    done
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        hashed+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    functions=("$@")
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

# cached_build WHO KEY MODE BUILD: the skeleton every cached build shares. Its folder is
# $(cache_root)/KEY: prefix/ holds what it makes, logs/ a log per stage, stages/ a mark for each
# stage done, .lock a lock that a second run started meanwhile waits on (saying so, and showing
# the first run's progress, which .running describes), and prefix/.complete marks a whole
# build. With MODE "prefix" it only prints the prefix. Otherwise, unless the build is complete,
# it runs the function BUILD with $work, $prefix and $logs set (BUILD runs each step with `stage
# NAME COMMAND...` and leaves its record in $record with write_build_record), then marks it
# complete. A build that was stopped goes on: its stages done are not run again, and the stage it
# stopped in runs again (make and ninja then do only what is left). It prints the prefix as its
# last line.
cached_build() {
    local mode=$3 build=$4
    cached_build_who=$1
    stop_who=$1
    work="$(cache_root)/$2"
    prefix="$work/prefix"
    record="$prefix/share/litcube/build.json"
    if [ "$mode" = prefix ] || [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return 0
    fi
    mkdir -p "$work"
    exec 9>"$work/.lock"
    wait_for_other_run
    if [ ! -f "$prefix/.complete" ]; then
        logs="$work/logs"
        mkdir -p "$logs" "$work/stages"
        running_file="$work/.running"
        "$build"
        [ -f "$record" ] || {
            echo "error: $cached_build_who left no build record ($record)" >&2
            exit 1
        }
        touch "$prefix/.complete"
        rm -f "$running_file"
        running_file=
    fi
    exec 9>&-
    echo "$prefix"
}

# wait_for_other_run: takes the build's lock (fd 9). Where another run holds it, says so at once,
# shows that run's progress while waiting, and then whether it finished or stopped.
wait_for_other_run() {
    flock -n 9 && return 0
    local pid=? started stage="" probe="" log=""
    read -r pid started stage probe log <"$work/.running" 2>/dev/null || true
    echo "$cached_build_who: another run (pid $pid) builds this; waiting since $(date +%H:%M:%S)" >&2
    stop_state=waiting
    report_while other_run_line 8>&- 9>&- &
    progress_pid=$!
    # flock in the background takes the lock for this shell (they share the open file); waiting
    # on it lets a signal be acted on at once.
    flock 9 &
    wait "$!"
    stop_progress
    stop_state=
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
    if read -r pid started stage probe log <"$work/.running" 2>/dev/null &&
        declare -F "$probe" >/dev/null; then
        mapfile -t lines < <(probe_line "$cached_build_who: waiting; the other run's $stage" \
            "$log" "$probe" "$started")
        printf '%s\n' "${lines[@]}"
        echo "$cached_build_who: waiting: ${lines[-1]##*: }"
    else
        echo "$cached_build_who: waiting for the other run"
    fi
}

# stage [--resumes] NAME [--progress PROBE] COMMAND...: one step of the running cached build,
# with its own log, unless an earlier run did it (stages/NAME.done). A stage is done once its
# COMMAND has succeeded; one that was stopped runs again, from the start unless --resumes.
stage() {
    local resumes=()
    if [ "$1" = --resumes ]; then
        resumes=(--resumes)
        shift
    fi
    local name=$1
    shift
    if [ -f "$work/stages/$name.done" ]; then
        echo "$cached_build_who: $name done by an earlier run" >&2
        return 0
    fi
    build_stage "$cached_build_who" "$logs" "$name" "${resumes[@]}" "$@"
    touch "$work/stages/$name.done"
}

# shared_source SRC FETCH: the unpacked source in SRC, which depends on the version alone and so
# serves every configuration of the build: fetched by the stage "fetch" running FETCH when it is
# not there yet, and held with a shared lock (SRC.lock, fd 8) until release_shared_source, so that
# no other configuration's build removes it meanwhile. Only one run fetches it at a time.
shared_source() {
    local src=$1 fetch=$2
    exec 8>"$src.lock"
    take_source_lock -s "$src"
    [ ! -f "$src/.complete" ] || return 0
    flock -u 8
    take_source_lock -x "$src"
    if [ ! -f "$src/.complete" ]; then
        build_stage "$cached_build_who" "$logs" fetch "$fetch"
        touch "$src/.complete"
    fi
    # Turns the exclusive lock into a shared one.
    flock -s 8
}

# take_source_lock -s|-x SRC: takes SRC's lock (fd 8), saying so where another run holds it.
take_source_lock() {
    flock -n "$1" 8 && return 0
    echo "$cached_build_who: another run unpacks or uses the source; waiting since" \
        "$(date +%H:%M:%S)" >&2
    stop_state=waiting
    flock "$1" 8 &
    wait "$!"
    stop_state=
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

# json_string TEXT: TEXT as a JSON string.
json_string() {
    local text=$1
    text=${text//\\/\\\\}
    text=${text//\"/\\\"}
    text=${text//$'\t'/\\t}
    printf '"%s"' "$text"
}

# record_string TEXT: TEXT as a JSON string, with the cache's folder written as "<cache>".
record_string() {
    local cache
    cache=$(cache_root)
    json_string "${1//"$cache"/<cache>}"
}

# write_build_record FILE NAME VERSION SOURCE_PACKAGE SOURCE_VERSION COMPILER COMMAND OPTION...:
# what a cached build holds and how it was made, as JSON; the release's notice is written from
# these records. A non-empty $build_note is kept as its "note". The cache's folder is written as
# "<cache>", so that the record, and the release made from it, does not depend on where it is.
write_build_record() {
    local file=$1 option first=1
    mkdir -p "$(dirname "$file")"
    {
        printf '{\n'
        [ -z "${build_note:-}" ] || printf '  "note": %s,\n' "$(record_string "$build_note")"
        printf '  "name": %s,\n' "$(record_string "$2")"
        printf '  "version": %s,\n' "$(record_string "$3")"
        printf '  "source_package": %s,\n' "$(record_string "$4")"
        printf '  "source_version": %s,\n' "$(record_string "$5")"
        printf '  "compiler": %s,\n' "$(record_string "$6")"
        printf '  "command": %s,\n' "$(record_string "$7")"
        printf '  "options": ['
        shift 7
        for option in "$@"; do
            [ $first = 1 ] || printf ','
            first=0
            printf '\n    %s' "$(record_string "$option")"
        done
        [ $first = 1 ] || printf '\n  '
        printf ']\n}\n'
    } >"$file"
}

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

# npm_modules NAME FOLDER: the node_modules folder of the npm packages that FOLDER's package.json
# and package-lock.json pin (versions and integrity hashes); npm ci installs them once per machine
# into the cache (NAME-HASH of the two files), outside the clone, running nothing it downloads.
# Stops when they cannot be installed; call it as an assignment of its own (modules=$(...)), so
# that the caller stops too: errexit does not reach into a command substitution.
npm_modules() {
    local name=$1 folder=$2 lock_hash install_dir
    ensure_packages nodejs >&2
    # npm comes with some builds of nodejs (NodeSource's), and as a package of its own with Debian's.
    command -v npm >/dev/null || ensure_packages npm >&2
    lock_hash=$(cat "$folder/package.json" "$folder/package-lock.json" | sha256sum | cut -c1-12)
    install_dir="$(cache_root)/$name-$lock_hash"
    if [ ! -f "$install_dir/.complete" ]; then
        mkdir -p "$install_dir"
        exec 7>"$install_dir/.lock"
        flock 7
        if [ ! -f "$install_dir/.complete" ]; then
            cp "$folder/package.json" "$folder/package-lock.json" "$install_dir/"
            if ! (cd "$install_dir" && npm ci --ignore-scripts --no-audit --no-fund \
                --loglevel=error) >&2; then
                echo "error: npm ci could not install the packages of $folder" >&2
                exit 1
            fi
            touch "$install_dir/.complete"
        fi
        exec 7>&-
    fi
    echo "$install_dir/node_modules"
}

# web_driver_modules: the node_modules folder of puppeteer-core (tests/web/package-lock.json pins
# it), with Debian's Chromium and Firefox ESR that it drives.
web_driver_modules() {
    ensure_packages chromium firefox-esr >&2
    npm_modules web-driver "$repo_root/tests/web" || exit $?
}

# commit_epoch: the time of the checkout's commit, in seconds since 1970, which the release files
# take as their date so that they depend on the commit alone; stops when this is no git checkout.
commit_epoch() {
    git -C "$repo_root" log -1 --format=%ct 2>/dev/null || {
        echo "error: $repo_root is not a git checkout;" \
            "release files take their date from the commit" >&2
        exit 1
    }
}

# web_configure_and_build ROOT QT_PREFIX BUILD_DIR [--target TARGET] [CMAKE_OPTION...]: what
# configure_and_build does, for the web: with Qt for WebAssembly (QT_PREFIX, of 3rdparty/web-qt) in
# the web tool chain's root (ROOT, of 3rdparty/web-toolchain), the clone at /litcube and Qt at /qt
# inside, so that the paths compiled in are the same for every clone. BUILD_DIR is inside the
# clone, as /litcube/...; Debian 13's Qt turns the automatic linking of plugins off, and a static
# build needs its platform plugin linked in.
web_configure_and_build() {
    local root=$1 qt_prefix=$2 build_dir=$3 target=()
    shift 3
    if [ "${1:-}" = --target ]; then
        target=(--target "$2")
        shift 2
    fi
    local in_root=("$repo_root/tests/support/in-debian-root" --bind "$repo_root" /litcube
        --bind "$qt_prefix" /qt "$root" /bin/sh -c '. /qt/emsdk/environment && exec "$@"' sh)
    run_stoppable "${in_root[@]}" /qt/bin/qt-cmake -S /litcube -B "$build_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCUBE_QT_MAJOR_VERSION=6 -DCUBE_BUILD_TESTS=OFF \
        -DQT_SKIP_AUTO_PLUGIN_INCLUSION=OFF "$@" >/dev/null
    run_stoppable "${in_root[@]}" cmake --build "$build_dir" --parallel "${target[@]}"
}

# configure_and_build BUILD_DIR [CMAKE_OPTION...]
configure_and_build() {
    local build_dir=$1
    shift
    run_stoppable cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    run_stoppable cmake --build "$build_dir" --parallel
}
