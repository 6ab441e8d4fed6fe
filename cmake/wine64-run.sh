#!/bin/sh
# Usage: wine64-run.sh PREFIX WINE PROGRAM [ARGUMENTS]
# Runs a Windows program under wine with the prefix PREFIX. The first call starts wine's server
# (kept until `wineserver -k`) and boots the prefix with their output detached: wine's background
# services would otherwise inherit the caller's pipes, and CTest or ninja would wait on them
# forever.
set -eu
WINEPREFIX=$1
wine=$2
shift 2
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
(
    flock 9
    # Exit status 0: a new server was started, so its prefix is booted now; 2: one runs already.
    # Neither inherits the lock, which wine's services would otherwise hold for ever.
    if "$(dirname "$wine")/wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
