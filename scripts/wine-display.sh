# Sourced by the scripts that show wine's windows: a command on an X server of its own.

# Runs the command on an X server of its own (xvfb-run), where wine shows the windows. Wine's
# server of the prefix is stopped before, since one that an earlier step started without that
# display would show them nowhere, and after, since the display ends with the command.
on_own_display() {
    local prefix=$1
    shift
    stop_wine_server "$prefix"
    local status=0
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@" || status=$?
    stop_wine_server "$prefix"
    return $status
}

stop_wine_server() {
    [ -d "$1" ] || return 0
    WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$1 /usr/lib/wine/wineserver -w 2>/dev/null || true
}
