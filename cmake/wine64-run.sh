#!/bin/sh
# Usage: wine64-run.sh PREFIX WINE PROGRAM [ARGUMENTS]
# Runs a Windows program under wine with the prefix PREFIX. The first call makes the prefix and
# starts wine's server (kept until `wineserver -k`); their output is detached: wine's background
# services would otherwise inherit the caller's pipes, and CTest or ninja would wait on them
# forever. A prefix is known to be whole by the mark left after its boot: one a run broke off
# while booting is made anew.
set -eu
WINEPREFIX=$1
wine=$2
shift 2
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
wineserver="$(dirname "$wine")/wineserver"
booted="$WINEPREFIX/.booted"
(
    flock 9
    # Neither the server nor the boot inherits the lock, which wine's services would otherwise
    # hold for ever.
    if [ ! -f "$booted" ]; then
        "$wineserver" -k </dev/null >/dev/null 2>&1 9>&- || true
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
    fi
    # Exit status 0: a new server was started, so wine's services start now, detached; 2: one
    # runs already, and they with it.
    if "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
        touch "$booted"
    fi
) 9>"$WINEPREFIX.lock" || {
    # Said, since otherwise the caller sees the program fail without a word of its own.
    status=$?
    echo "wine64-run.sh: the prefix $WINEPREFIX could not be made ready (status $status)" >&2
    exit "$status"
}
exec "$wine" "$@"
