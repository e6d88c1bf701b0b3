# shellcheck shell=bash
# How every command here stops. Stopped by Ctrl-C (SIGINT), a closed terminal (SIGHUP) or kill
# (SIGTERM), a command ends everything it started (the stage's process group, make, ninja,
# compilers, progress reports, the commands of its own it runs), so that no lock stays held, says
# as its last line what stopped, how far it had got and that running it again goes on, and exits
# as a shell does: 130, 129 or 143. Sourcing this sets the traps.
# Bash runs a trap only once the command in the foreground has ended, so whatever may run long
# runs through run_stoppable or last_line_of (or a stage's run_logged): in the background, waited
# for.
#
# Offers
#   run_stoppable COMMAND...           runs COMMAND so that a stop acts at once
#   last_line_of VARIABLE COMMAND...   the same, setting VARIABLE to COMMAND's last line
#   stop_as WHO                        the stop line names WHO (a cached build names itself)
#   stop_saying LINE                   the stop line is LINE (a command whose stop is its end)
#   stopping_in_stage NAME PROBE LOG RESUMES   what the stop line says: a stage running, with
#                                      its progress PROBE and LOG; RESUMES is yes or no
#   stopping_while_waiting             ...waiting for another run
#   stopping_in_nothing                ...nothing in particular
#   stop_group PGID                    the running stage's process group, ended as a whole
#                                      ("" when none runs)
#   remove_after_clean_stop FILE       FILE is removed by a stop that ended every process
#                                      gracefully, not by one that had to kill ("" for none)
#
# Expects nothing of its caller. The processes it ends are those processes.sh finds; the stop line
# is noted on the file descriptor that LITCUBE_STOP_NOTE_FD names (47, opened by the outermost
# command).
[ -z "${litcube_lib_stopping:-}" ] || return 0
litcube_lib_stopping=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# What the stop line names: the command as given in the project ("scripts/test",
# "3rdparty/windows-qt"), or what stop_as set.
stop_who=$(realpath --relative-to="$repo_root" "$0" 2>/dev/null || basename "$0")
# What the command is doing, for the stop line: "" (nothing to say but that it stopped),
# "stage" (stop_stage, stop_probe, stop_log and stop_resumes describe it) or "waiting"; a
# command whose stop is its normal end (a server) sets stop_message to the line to say instead.
stop_state=
stop_stage='' stop_probe='' stop_log='' stop_resumes=''
stop_message=
# The process group of the running stage (run_logged), ended as a whole.
stage_group=
# A file that last_line_of is writing, and the file a graceful stop removes.
stop_remove_file=
stop_clean_file=

# A command tells the commands around it that it has said why it stopped by writing its stop line
# to a file that the outermost one opened (on fd 47, already unlinked) and they all inherit: a
# command stays quiet when the file grew while its children stopped, so the innermost line is
# the last one.
if [ -z "${LITCUBE_STOP_NOTE_FD:-}" ] || [ ! -e "/proc/self/fd/${LITCUBE_STOP_NOTE_FD}" ]; then
    stop_note=$(mktemp)
    exec 47<>"$stop_note"
    rm -f "$stop_note"
    unset stop_note
    export LITCUBE_STOP_NOTE_FD=47
fi

stop_as() { stop_who=$1; }
stop_saying() { stop_message=$1; }
stopping_in_stage() {
    stop_state=stage stop_stage=$1 stop_probe=$2 stop_log=$3 stop_resumes=$4
}
stopping_while_waiting() { stop_state=waiting; }
stopping_in_nothing() { stop_state=; }
stop_group() { stage_group=$1; }
remove_after_clean_stop() { stop_clean_file=$1; }

stop_note_size() {
    stat -L -c %s "/proc/$$/fd/$LITCUBE_STOP_NOTE_FD" 2>/dev/null || echo 0
}

# stop_line: what stopped and how far it had got.
stop_line() {
    local again="run it again to go on"
    if [ -n "$stop_message" ]; then
        echo "$stop_message"
        return 0
    fi
    case "$stop_state" in
        stage)
            local count="" total="" unit=""
            read -r count total unit < <("$stop_probe" "$stop_log" 2>/dev/null || true) || true
            if [ "$stop_resumes" = yes ]; then
                if [[ "$count" =~ ^[0-9]+$ && "$total" =~ ^[0-9]+$ && "$total" -gt 0 ]]; then
                    echo "$stop_who: stopped at $count/$total${unit:+ $unit} of its $stop_stage stage; $again"
                else
                    echo "$stop_who: stopped in its $stop_stage stage; $again"
                fi
            else
                echo "$stop_who: stopped in its $stop_stage stage, which starts over; $again"
            fi
            ;;
        waiting) echo "$stop_who: stopped while waiting for the other run; $again" ;;
        *) echo "$stop_who: stopped; $again" ;;
    esac
}

on_stop() {
    local status
    case "$1" in
        INT) status=130 ;;
        HUP) status=129 ;;
        *) status=143 ;;
    esac
    trap '' INT TERM HUP
    local said
    [ -z "${stop_remove_file:-}" ] || rm -f "$stop_remove_file"
    said=$(stop_note_size)
    if end_started_processes "$stage_group" && [ -n "$stop_clean_file" ]; then
        rm -f "$stop_clean_file"
    fi
    if [ "$(stop_note_size)" = "$said" ]; then
        local line
        line=$(stop_line)
        # On a terminal the line starts a row of its own: the progress line, or the ^C the
        # terminal echoed after it, is cleared first. After a hang-up there is no terminal to
        # write to.
        [ ! -t 2 ] || printf '\r\033[K' >&2 2>/dev/null || true
        printf '%s\n' "$line" >&2 || true
        { printf '%s\n' "$line" >&"$LITCUBE_STOP_NOTE_FD"; } 2>/dev/null || true
    fi
    exit "$status"
}
trap 'on_stop INT' INT
trap 'on_stop TERM' TERM
trap 'on_stop HUP' HUP

# run_stoppable COMMAND...: runs COMMAND, with its status, so that a signal to this shell is acted
# on at once, not when COMMAND ends. COMMAND runs in the background: where this shell has no job
# control, it ignores SIGINT (a Ctrl-C reaches it as the SIGTERM this shell sends).
run_stoppable() {
    "$@" &
    wait "$!"
}

# last_line_of VARIABLE COMMAND...: runs COMMAND as run_stoppable does, its output kept back, and
# sets VARIABLE to the last line it printed; stops with COMMAND's status when it fails.
last_line_of() {
    local variable=$1 output status=0
    shift
    output=$(mktemp)
    stop_remove_file=$output
    run_stoppable "$@" >"$output" || status=$?
    stop_remove_file=
    printf -v "$variable" '%s' "$(tail -n 1 "$output")"
    rm -f "$output"
    [ "$status" -eq 0 ] || exit "$status"
}
