# Sourced by the scripts that show wine's windows: a command on an X server of its own.

# Runs the command on an X server of its own, where wine shows the windows. Xvfb takes the first
# free display itself and says which (-displayfd), so runs side by side never reach for the same
# one. Wine's server of the prefix is stopped before, since one that an earlier step started
# without that display would show them nowhere, and after, since the display ends with the
# command.
on_own_display() {
    local prefix=$1
    shift
    stop_wine_server "$prefix"
    local said xvfb status=0
    said=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$said" 2>/dev/null &
    xvfb=$!
    while ! grep -q . "$said" && kill -0 "$xvfb" 2>/dev/null; do sleep 0.1; done
    if grep -q . "$said"; then
        DISPLAY=:$(cat "$said") "$@" || status=$?
    else
        echo "on_own_display: Xvfb ended without a display" >&2
        status=1
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$said"
    stop_wine_server "$prefix"
    return $status
}

stop_wine_server() {
    [ -d "$1" ] || return 0
    WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$1 /usr/lib/wine/wineserver -w 2>/dev/null || true
}
