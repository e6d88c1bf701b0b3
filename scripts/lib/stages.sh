# shellcheck shell=bash
# A stage: one long step of a build run with its output in a log of its own, its progress shown
# while it runs, its time said when it ends, and the log's end shown when it fails.
#
# Offers
#   build_stage WHO LOG_DIR NAME [--resumes] [--progress PROBE] [--running FILE] [--cpu FILE]
#               COMMAND... runs COMMAND as the stage NAME of WHO, logged in LOG_DIR/NAME.log;
#                          fails (after saying why) when COMMAND fails
#   children_cpu_ms        the CPU time (user and system) of the shell's finished children, in
#                          milliseconds
#   run_logged LOG WHAT COMMAND...   the same without the progress and the lines around it
#
# Expects nothing of its caller. A stop while a stage runs ends the stage's process group and
# says how far it got (stopping.sh).
[ -z "${litcube_lib_stages:-}" ] || return 0
litcube_lib_stages=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
# shellcheck source=scripts/lib/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/progress.sh"
# shellcheck source=scripts/lib/stopping.sh
source "$(dirname "${BASH_SOURCE[0]}")/stopping.sh"

# run_logged LOG WHAT COMMAND...: runs COMMAND (a function too) with errexit on and all its output
# in LOG, which then keeps no archive address: it names packages and files, not where they came
# from. On a failure it says WHAT failed, shows the last 30 lines of LOG and its path, and fails.
# COMMAND runs in a process group of its own, which a stop ends as a whole, with no terminal
# input and without the locks' file descriptors (8 and 9), so that nothing it leaves behind could
# hold them.
run_logged() {
    local _log=$1 _what=$2 _status=0 _group
    shift 2
    set -m
    (
        exec 8>&- 9>&- </dev/null
        set -e
        "$@"
    ) >"$_log" 2>&1 &
    _group=$!
    set +m
    stop_group "$_group"
    wait "$_group" || _status=$?
    stop_group ""
    stop_progress
    sed -i -E 's#[a-z]+://[^/ ]+#<archive>#g' "$_log"
    if [ "$_status" -ne 0 ]; then
        echo "error: $_what failed; the last 30 lines of $_log:" >&2
        tail -n 30 "$_log" >&2
        echo "(the whole log: $_log)" >&2
        return 1
    fi
}

# children_cpu_ms: the user and system CPU time of the shell's children that have ended (and of
# theirs, as each waited for its own), in milliseconds. It must run in the shell itself, not in a
# command substitution, whose own children are none: it sets the variable cpu_ms.
children_cpu_ms() {
    local _times _total=0 _part _fields
    _times=$(mktemp)
    times >"$_times"
    # The second line: the children's user and system times, as 1m2.345s.
    read -r -a _fields < <(sed -n 2p "$_times")
    for _part in "${_fields[@]}"; do
        [[ $_part =~ ^([0-9]+)m([0-9]+)[.,]([0-9]{3})s$ ]] || continue
        _total=$((_total + (10#${BASH_REMATCH[1]} * 60 + 10#${BASH_REMATCH[2]}) * 1000 +
            10#${BASH_REMATCH[3]}))
    done
    rm -f "$_times"
    cpu_ms=$_total
}

# build_stage WHO LOG_DIR NAME [--resumes] [--progress PROBE] [--running FILE] [--cpu FILE]
# COMMAND...: runs one stage with run_logged, its output in LOG_DIR/NAME.log, saying where that
# is (on a line of its own: the cache's paths are long), how far it has got while it runs (see
# probe_line) and how long it took, in wall and CPU time. PROBE reads the progress off the log
# (progress.sh); without --progress the log is read for ninja's "[done/total]" lines. --resumes
# says that COMMAND, run again after a stop, goes on where it stopped (make, ninja); other stages
# start over. While it runs, FILE tells a second run what this one does: "PID STARTED NAME PROBE
# LOG". --cpu adds the stage's CPU time, in milliseconds, to what the file holds (a run that a
# stop ended counts for nothing).
build_stage() {
    local _who=$1 _log="$2/$3.log" _name=$3 _started=$SECONDS _probe=ninja_progress _resumes=no
    local _running="" _cpu_file="" cpu_ms _cpu_before
    shift 3
    while :; do
        case "${1:-}" in
            --resumes) _resumes=yes; shift ;;
            --progress) _probe=$2; shift 2 ;;
            --running) _running=$2; shift 2 ;;
            --cpu) _cpu_file=$2; shift 2 ;;
            *) break ;;
        esac
    done
    children_cpu_ms
    _cpu_before=$cpu_ms
    echo "$_who: $_name, logged in" >&2
    echo "    $(short_path "$_log")" >&2
    : >"$_log"
    stopping_in_stage "$_name" "$_probe" "$_log" "$_resumes"
    if [ -n "$_running" ]; then
        printf '%s %s %s %s %s\n' "$$" "$(date +%s)" "$_name" "$_probe" "$_log" >"$_running"
    fi
    start_progress probe_line "$_who: $_name" "$_log" "$_probe" "$(date +%s)"
    local _status=0
    run_logged "$_log" "the $_name stage of $_who" "$@" || _status=1
    children_cpu_ms
    local _cpu=$((cpu_ms - _cpu_before))
    if [ -n "$_cpu_file" ]; then
        echo $(($(cat "$_cpu_file" 2>/dev/null || echo 0) + _cpu)) >"$_cpu_file"
    fi
    [ "$_status" = 0 ] || return 1
    stopping_in_nothing
    echo "$_who: $_name done in $(format_duration $((SECONDS - _started)))" \
        "($(format_duration $((_cpu / 1000))) of CPU)" >&2
}
