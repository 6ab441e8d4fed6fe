# Sourced by the test scripts: each step of a run is timed, and the run ends with a table of its
# steps and their seconds, so that a change that makes the run slower is seen before it reaches
# CI's limit.
#
# The steps of one run go to the file named by DOORLOCK_STAGE_TIMES, one line when a step
# starts and one when it ends, so that steps of scripts running side by side land in one table
# and a step that failed (or was stopped) shows as unfinished.

# Runs the command as the step NAME. A failing command ends the calling script as it would
# without the step around it (set -e); the table then shows the step as unfinished.
stage() {
    local name=$1
    shift
    stage_mark start "$name"
    "$@"
    stage_mark end "$name"
}

stage_mark() {
    [ -n "${DOORLOCK_STAGE_TIMES:-}" ] || return 0
    printf '%s\t%s\t%s\n' "$1" "$(date +%s)" "$2" >>"$DOORLOCK_STAGE_TIMES"
}

# The table of the steps in the order they started, each with its seconds, and the run's whole
# time; a warning when the whole passes the point where CI's limit comes into sight.
print_stage_table() {
    local times=$1 total=$2 warn_after=3600
    echo
    echo "Step                                      Seconds"
    awk -F'\t' -v now="$(date +%s)" '
        $1 == "start" { order[++n] = $3; started[$3] = $2 }
        $1 == "end"   { ended[$3] = $2 }
        END {
            for (i = 1; i <= n; i++) {
                name = order[i]
                if (name in ended) printf "%-40s %7d\n", name, ended[name] - started[name]
                else printf "%-40s %7d  unfinished\n", name, now - started[name]
            }
        }' "$times"
    printf '%-40s %7d  (%d min)\n' "whole run" "$total" $((total / 60))
    if [ "$total" -gt "$warn_after" ]; then
        echo "WARNING: the run took more than $((warn_after / 60)) minutes; CI stops a run at 90." >&2
    fi
}
