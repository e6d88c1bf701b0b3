# shellcheck shell=bash
# The progress line of a long step: how far it has got and how long is left, rewritten in place on
# a terminal (never wrapping) and printed about once a minute into a log or a pipe.
#
# Offers
#   start_progress COMMAND...   shows the lines COMMAND prints (see report_while) in the
#                               background until stop_progress; one report at a time
#   stop_progress               ends it, and clears its line on a terminal
#   probe_line LABEL LOG PROBE STARTED
#                               the lines of a step that began at STARTED, as PROBE reads LOG
#   ninja_progress LOG          ninja's "[done/total]" in LOG, a PROBE
#   format_duration SECONDS     "42 s", "7 min 05 s" or "1 h 02 min"
#
# A PROBE is a command that, given a log's path, prints the steps done and the steps in all
# ("412 1530 objects"), or nothing while it cannot tell.
# Expects nothing of its caller. The report runs without file descriptors 8 and 9 (the cached
# builds' locks), so that it never holds them.
[ -z "${litcube_lib_progress:-}" ] || return 0
litcube_lib_progress=1

# The running report's process, of start_progress.
progress_pid=

# start_progress COMMAND...: reports COMMAND's lines (report_while) until stop_progress.
start_progress() {
    stop_progress
    report_while "$@" 8>&- 9>&- &
    progress_pid=$!
}

# stop_progress: ends the progress report, if there is one, and on a terminal clears its line
# here too, should the report have ended before it could.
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
    local label=$1 count=$2 total=$3 unit=$4 elapsed=$5 line
    [ "$count" -le "$total" ] || count=$total
    line="$label: $count/$total${unit:+ $unit} ($((total > 0 ? count * 100 / total : 0))%),"
    line+=" $(format_duration "$elapsed") so far"
    if [ "$count" -gt 0 ]; then
        line+=", about $(format_duration $((elapsed * (total - count) / count))) left"
    fi
    echo "$line"
}

# probe_line LABEL LOG PROBE STARTED: the progress line of a stage that began at STARTED (in
# seconds since 1970), as PROBE reads it off LOG, then shorter ones for narrow terminals; the time
# so far alone where PROBE cannot tell.
probe_line() {
    local label=$1 log=$2 probe=$3 elapsed=$(($(date +%s) - $4)) count="" total="" unit=""
    read -r count total unit < <("$probe" "$log" 2>/dev/null || true) || true
    if [[ "$count" =~ ^[0-9]+$ && "$total" =~ ^[0-9]+$ && "$total" -gt 0 ]]; then
        local line
        line=$(progress_line "$label" "$count" "$total" "$unit" "$elapsed")
        echo "$line"
        echo "${line/, $(format_duration "$elapsed") so far/}"
        [ "$count" -le "$total" ] || count=$total
        echo "$label: $((count * 100 / total))%"
    else
        echo "$label: $(format_duration "$elapsed") so far"
    fi
}

# terminal_columns: the width of the terminal on stderr: $COLUMNS where it is set, else what the
# terminal says, else 80.
terminal_columns() {
    local columns
    if [[ "${COLUMNS:-}" =~ ^[0-9]+$ ]] && [ "$COLUMNS" -gt 0 ]; then
        echo "$COLUMNS"
    elif read -r _ columns < <(stty size <&2 2>/dev/null) && [[ "$columns" =~ ^[0-9]+$ ]] &&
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

# ninja_progress LOG: ninja's last "[done/total]" in LOG, as "DONE TOTAL steps".
ninja_progress() {
    grep -o '^\[[0-9]*/[0-9]*\]' "$1" | tail -n 1 | tr -d '[]' | tr / ' ' | sed 's/$/ steps/'
}
