#!/usr/bin/env bash
# installer_test.sh SETUP.exe WORKDIR
# Installs the x86-64 installer silently into a wine prefix of its own (WORKDIR/prefix), then:
# the programs, the encoder library and the empty Client.mdb are in Program Files and the
# service is registered; the service manager starts it, it answers a request on its port, and
# the manager's stop ends it in order with exit code 0; installing again keeps the records a
# hotel has; uninstalling removes the service and the programs and keeps the records, the
# settings and the log. Then the choice of the window program for a front desk: a command line
# the installer does not understand changes nothing; each choice leaves exactly one of the service
# and the window program, whichever was there before; a window program that runs stops the switch
# to the service; uninstalling removes all of it.
set -euo pipefail
setup=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# Wine's menu builder would copy the Start-menu entries into the desktop of the user running this.
export WINEPREFIX=$(realpath "$work")/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1

dir="$WINEPREFIX/drive_c/Program Files/DravikV11M1Doorlock"
fail() { echo "installer test: $*" >&2; exit 1; }
run() { "$wine" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
service_state() { run sc query doorlockd | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
exit_code() { run sc query doorlockd | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p'; }
wait_for_state() {
    for _ in $(seq 120); do [ "$(service_state)" = "$1" ] && return 0; sleep 0.5; done
    fail "the service did not reach $1 (it is '$(service_state)')"
}

"$wine" "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer ended with $?"
for f in doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe \
         libDriver_M1-0.dll Client.empty.mdb Client.mdb uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$f was not installed"
done
cmp -s "$dir/Client.mdb" "$dir/Client.empty.mdb" || fail "Client.mdb is not the empty database"
run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' /v ImagePath |
    grep -q 'DravikV11M1Doorlock\\doorlockd.exe' || fail "the service is not registered"
echo "installed: programs, empty Client.mdb, service registered"

# Started by the service manager on a port of the test's own, asked once, stopped by it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=1\r\n' \
    "$port" >"$dir/Option.ini"
run net start doorlockd >/dev/null || true
wait_for_state RUNNING
python3 "$here/../../examples/client.py" --port "$port" read >"$work/answer.txt" || true
grep -q . "$work/answer.txt" || fail "the service did not answer"
run net stop doorlockd >/dev/null || true
wait_for_state STOPPED
[ "$(exit_code)" = 0 ] || fail "the service ended with $(exit_code)"
ls "$dir"/*.LOG >/dev/null 2>&1 || fail "the service wrote no log"
echo "service: started by the manager, answered '$(tr '\n' ' ' <"$work/answer.txt")', stopped with 0"

# The records a hotel has survive installing again and uninstalling.
python3 - "$dir/Client.mdb" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("INSERT INTO T_Room (RoomNo, LastCheckInTime) VALUES ('0101', 45000.5)")
PY
"$wine" "$setup" /S </dev/null >/dev/null 2>&1 || fail "installing again ended with $?"
rooms() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM T_Room").fetchone()[0])' "$dir/Client.mdb"; }
[ "$(rooms)" = 1 ] || fail "installing again replaced Client.mdb"

"$wine" "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller ended with $?"
# The uninstaller runs on from a copy of itself; it is done when its own file is gone.
for _ in $(seq 120); do [ -f "$dir/uninstall.exe" ] || break; sleep 0.5; done
for f in doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe \
         libDriver_M1-0.dll uninstall.exe; do
    [ ! -e "$dir/$f" ] || fail "$f was left after uninstalling"
done
[ "$(rooms)" = 1 ] || fail "uninstalling lost the records"
[ -f "$dir/Option.ini" ] || fail "uninstalling removed the settings"
if run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' >/dev/null 2>&1; then
    run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' | grep -q doorlockd.exe &&
        fail "the service is still registered"
fi
echo "uninstalled: service and programs gone, Client.mdb, Option.ini and the log kept"

# The choice between the service and the window program. Each step names what its command line
# must leave (the service registered, the window program with its Start-menu entry, the start at
# log-on) and the command line; the steps go from one choice to the other.
programs=(doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe
          libDriver_M1-0.dll Client.empty.mdb uninstall.exe)
start_menu_entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VennoxNorva door-lock interface server.lnk"
service_registered() {
    run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' /v ImagePath |
        grep -q 'DravikV11M1Doorlock\\doorlockd.exe'
}
logon_start() {
    run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v DravikV11M1Doorlock |
        grep -q '"C:\\Program Files\\DravikV11M1Doorlock\\DravikV11M1Doorlock.exe"'
}
# check WHAT EXPECTED(yes|no) COMMAND...
check() {
    local what=$1 expected=$2 found=no
    shift 2
    "$@" && found=yes
    [ "$found" = "$expected" ] || fail "$step: $what: expected $expected, found $found"
}
# expect SERVICE WINDOW_PROGRAM LOGON_START, each yes or no
expect() {
    check "service registered" "$1" service_registered
    check "DravikV11M1Doorlock.exe installed" "$2" test -f "$dir/DravikV11M1Doorlock.exe"
    check "Start-menu entry" "$2" test -f "$start_menu_entry"
    check "start at log-on" "$3" logon_start
}
setup_silently() { "$wine" "$setup" /S "$@" </dev/null >/dev/null 2>"$work/errors.txt"; }

# Refused with exit code 87 and the reason on standard error, before anything is installed.
while read -r arguments; do
    step="/S $arguments"
    status=0
    # shellcheck disable=SC2086 # the arguments are split as a command line
    setup_silently $arguments || status=$?
    [ "$status" = 87 ] || fail "$step: the installer ended with $status, not 87"
    grep -q 'Use /MODE=service' "$work/errors.txt" || fail "$step: no reason on standard error"
    [ ! -e "$dir/doorlockd.exe" ] || fail "$step: the programs were installed"
done <<'CASES'
/MODE=kiosk
/MODE=
/MODE=service /AUTOSTART
/AUTOSTART
/MODE=desk /AUTOSTART=yes
CASES
echo "refused: $(head -n1 "$work/errors.txt")"

while read -r service window_program logon arguments; do
    step="/S $arguments"
    # shellcheck disable=SC2086 # the arguments are split as a command line
    setup_silently $arguments || fail "$step: the installer ended with $?"
    for f in "${programs[@]}"; do [ -f "$dir/$f" ] || fail "$step: $f was not installed"; done
    [ "$(rooms)" = 1 ] || fail "$step: the records were replaced"
    expect "$service" "$window_program" "$logon"
    echo "$step: service $service, window program and Start-menu entry $window_program, start at log-on $logon"
done <<'STEPS'
no  yes no  /MODE=desk
yes no  no  /MODE=service
no  yes yes /MODE=desk /AUTOSTART
yes no  no  /MODE=service
no  yes yes /MODE=desk /AUTOSTART
STEPS

# A window program that runs holds its file and the port: the switch to the service and the
# uninstaller (run in place, so that its exit code is its own) stop before anything changed.
# doorlockd.exe in its console mode stands in for it, on the port of the test.
step="starting the stand-in window program"
cp "$dir/doorlockd.exe" "$dir/DravikV11M1Doorlock.exe"
"$wine" "$dir/DravikV11M1Doorlock.exe" --console </dev/null >/dev/null 2>&1 &
window_program=$!
answers() { { python3 "$here/../../examples/client.py" --port "$port" read 2>/dev/null || true; } | grep -q ResultCode; }
for _ in $(seq 120); do answers && break; sleep 0.5; done
answers || fail "$step: it does not answer"
# _?= takes the rest of the command line unquoted, which cmd passes on as it is written.
uninstall_in_place() {
    "$wine" cmd /c 'cd /d C:\Program Files\DravikV11M1Doorlock && uninstall.exe /S _?=C:\Program Files\DravikV11M1Doorlock' \
        </dev/null >/dev/null 2>"$work/errors.txt"
}
switch_to_service() { setup_silently /MODE=service; }
for attempt in switch_to_service uninstall_in_place; do
    step="$attempt while the window program runs"
    status=0
    $attempt || status=$?
    [ "$status" = 2 ] || fail "$step: it ended with $status, not 2"
    grep -q 'DravikV11M1Doorlock.exe is running' "$work/errors.txt" || fail "$step: no reason on standard error"
    for f in "${programs[@]}"; do [ -f "$dir/$f" ] || fail "$step: $f was removed"; done
    expect no yes yes
    echo "$step: refused, '$(cat "$work/errors.txt")'"
done
run taskkill /F /IM DravikV11M1Doorlock.exe >/dev/null
wait "$window_program" || true

step="uninstalling the window program"
"$wine" "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "$step: the uninstaller ended with $?"
for _ in $(seq 120); do [ -f "$dir/uninstall.exe" ] || break; sleep 0.5; done
for f in "${programs[@]}"; do [ ! -e "$dir/$f" ] || fail "$step: $f was left"; done
expect no no no
[ "$(rooms)" = 1 ] || fail "$step: the records were lost"
[ -f "$dir/Option.ini" ] || fail "$step: the settings were removed"
ls "$dir"/*.LOG >/dev/null 2>&1 || fail "$step: the log was removed"
echo "$step: programs, Start-menu entry and start at log-on gone, Client.mdb, Option.ini and the log kept"
