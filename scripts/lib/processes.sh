# shellcheck shell=bash
# The processes a command started, however deep: each carries this run's token in its
# environment, so that one whose parent has gone, and which no longer descends from this shell, is
# still found; and ending them all, gracefully first.
#
# Offers
#   end_started_processes [PGID]   ends every process this shell started and the group PGID;
#                                  fails when one had to be killed (SIGKILL) after 8 s
#   started_processes [PGID]       lists them, a PID to a line
#
# Expects nothing of its caller. Sourcing it adds this run's token to LITCUBE_RUNS, which every
# process started from here inherits (each command adds its own).
[ -z "${litcube_lib_processes:-}" ] || return 0
litcube_lib_processes=1

# Every process this command starts, however deep, carries this run's token in LITCUBE_RUNS (each
# command adds its own): a process whose parent has gone, and which no longer descends from this
# shell, is still found by it.
run_token="$$.${EPOCHREALTIME/./}"
export LITCUBE_RUNS="${LITCUBE_RUNS:+$LITCUBE_RUNS }$run_token"

# process_table: "PID PPID PGID STATE" for every process, read from /proc (a minimal Debian has
# no ps).
process_table() {
    local stat fields
    for stat in /proc/[0-9]*/stat; do
        read -r fields 2>/dev/null <"$stat" || continue
        # The command's name, in parentheses, may hold spaces: what follows the last ") " is
        # STATE PPID PGID ...
        fields=${fields##*) }
        # shellcheck disable=SC2086 # the fields, split on purpose
        set -- $fields
        echo "${stat//[^0-9]/} $2 $3 $1"
    done
}

# started_processes [PGID]: the live processes this shell started, however deep, those that carry
# its run's token, and those of the process group PGID, one PID to a line; not the subshell that
# asks, nor what it runs.
started_processes() {
    local stage_group=${1:-}
    # Taken here: each part of the pipeline below is a subshell of its own.
    local self=$BASHPID marked
    marked=$(grep -l -z -a -E "^LITCUBE_RUNS=(.* )?${run_token//./\\.}( |\$)" \
        /proc/[0-9]*/environ 2>/dev/null | tr -dc '0-9\n/' | cut -d/ -f3 | tr '\n' ' ')
    process_table | awk -v root=$$ -v self="$self" -v group="${stage_group:-0}" \
        -v marked=" $marked " '
        { parent[$1] = $2; pgid[$1] = $3; state[$1] = $4 }
        END {
            for (p in parent) {
                if (state[p] == "Z" || p == self || p == root)
                    continue
                q = p
                for (n = 0; n < 1000 && q > 1 && q != self; n++)
                    q = parent[q]
                if (q == self)
                    continue
                if ((group != 0 && pgid[p] == group) || index(marked, " " p " ")) {
                    print p
                    continue
                }
                q = p
                for (n = 0; n < 1000 && q > 1 && q != root && q != self; n++)
                    q = parent[q]
                if (q == root)
                    print p
            }
        }'
}

# end_started_processes [PGID]: sends SIGTERM once to each process this shell started and to the
# process group PGID (make and ninja then delete the targets they were writing; our own commands
# do as this one does), waits for them to end, and kills what is left after 8 s; fails when it
# had to.
end_started_processes() {
    local stage_group=${1:-} deadline=$((SECONDS + 8)) signalled=" " pid pids killed=no
    [ -z "$stage_group" ] || kill -TERM -- "-$stage_group" 2>/dev/null || true
    while pids=$(started_processes "$stage_group") && [ -n "$pids" ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            # shellcheck disable=SC2086 # a list of PIDs, split on purpose
            kill -KILL $pids 2>/dev/null || true
            [ -z "$stage_group" ] || kill -KILL -- "-$stage_group" 2>/dev/null || true
            sleep 0.2
            killed=yes
            break
        fi
        for pid in $pids; do
            case "$signalled" in
                *" $pid "*) ;;
                *)
                    kill -TERM "$pid" 2>/dev/null || true
                    signalled+="$pid "
                    ;;
            esac
        done
        sleep 0.1
    done
    wait 2>/dev/null || true
    [ "$killed" = no ]
}
