#!/usr/bin/env bash
# installer_test.sh SETUP.exe ZIP PROBE.exe WORKDIR
# Installs the x86-64 installer silently into a wine prefix of its own (WORKDIR/prefix), over an
# older install laid out from the zip as the older installer left it (its files beside the
# programs, the service as the local system), then: the programs and the encoder library are in
# Program Files, the older install's files moved into the data directory unchanged, which
# DataDirectory.txt names, with the access list of the rule (read back by PROBE.exe, built with
# the tests, where the system keeps access lists; else from wine's trace); the service is registered for its own account,
# and its failure actions are read back where the manager keeps them; the service manager
# starts it, it answers a request on its port, and the manager's stop ends it in order with exit
# code 0; installing over the running service leaves it running with the records kept; a
# service that does not stop ends the installer with nothing changed; an install into a second
# folder is refused with nothing changed, and so is doorlockd.exe install from there by hand;
# uninstalling removes the service and the programs and keeps the records, the settings and the
# log. Then the choice of the window program for a front desk: a command line
# the installer does not understand changes nothing; each choice leaves exactly one of the service
# and the window program, whichever was there before; a window program that runs stops the switch
# to the service; uninstalling removes all of it.
set -euo pipefail
setup=$(realpath "$1")
zip=$(realpath "$2")
probe=$(realpath "$3")
work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# Wine's menu builder would copy the Start-menu entries into the desktop of the user running this.
export WINEPREFIX=$(realpath "$work")/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1

dir="$WINEPREFIX/drive_c/Program Files/DravikV11M1Doorlock"
data="$WINEPREFIX/drive_c/ProgramData/DravikV11M1Doorlock"
fail() { echo "installer test: $*" >&2; exit 1; }
run() { "$wine" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
service_state() { run sc query doorlockd | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
exit_code() { run sc query doorlockd | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p'; }
wait_for_state() {
    for _ in $(seq 120); do [ "$(service_state)" = "$1" ] && return 0; sleep 0.5; done
    fail "the service did not reach $1 (it is '$(service_state)')"
}

# An older install, as its installer left it: the programs with Client.mdb, the settings, the
# key, a log, the journal and the simulator's state beside them, its uninstall entry, the
# service as the local system.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/older"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/older"
mkdir -p "$(dirname "$dir")"
mv "$work/older/DravikV11M1Doorlock" "$dir"
# It ran the service, not the window program.
rm "$dir/DravikV11M1Doorlock.exe"
cp "$dir/Client.empty.mdb" "$dir/Client.mdb"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=1\r\n' \
    "$port" >"$dir/Option.ini"
printf 'key bytes' >"$dir/Option.key"
printf '2024-05-01 10:00:00 an older line\r\n' >"$dir/20240501.LOG"
: >"$dir/PendingRecords.dat"
printf '# the encoder simulator of the older install\n' >"$dir/EncoderSim.state"
older_files=(Client.mdb Option.ini Option.key 20240501.LOG PendingRecords.dat EncoderSim.state)
for f in "${older_files[@]}"; do cp "$dir/$f" "$work/older/$f"; done
run reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DravikV11M1Doorlock' \
    /v UninstallString /d '"C:\Program Files\DravikV11M1Doorlock\uninstall.exe"' /f >/dev/null
"$wine" sc create doorlockd 'binpath=' '"C:\Program Files\DravikV11M1Doorlock\doorlockd.exe"' \
    'start=' auto </dev/null >/dev/null 2>&1 || fail "the older service could not be registered"

# Wine's trace of the security calls shows the access lists the installer gives the system.
WINEDEBUG=-all,trace+security,trace+advapi "$wine" "$setup" /S </dev/null >/dev/null \
    2>"$work/install-trace.txt" || fail "the installer ended with $?"
for f in doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe \
         libDriver_M1-0.dll Client.empty.mdb uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$f was not installed"
done
for f in "${older_files[@]}"; do
    [ ! -e "$dir/$f" ] || fail "$f was left beside the programs"
    cmp -s "$data/$f" "$work/older/$f" || fail "$f did not reach the data directory unchanged"
done
[ "$(iconv -f UTF-16 -t UTF-8 "$dir/DataDirectory.txt" | tr -d '\r\n')" = 'C:\ProgramData\DravikV11M1Doorlock' ] ||
    fail "DataDirectory.txt does not name the data directory"
run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' /v ImagePath |
    grep -q 'DravikV11M1Doorlock\\doorlockd.exe' || fail "the service is not registered"
echo "installed over an older install: programs, its files moved into the data directory unchanged, service registered"

# The data directory's access list: protected and passed on, naming the local system and the
# administrators with every right, the service and the desk users with "modify"; every file
# in it takes that list. Read back where the system keeps access lists; wine keeps POSIX
# permissions and makes up a list from them, so there the lists the installer handed to the
# system are read from wine's trace of the calls (the list, and the directory and each file it
# was set on, with the protected or the passed-on form).
rule='D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-80-2930514424-710967627-543574673-1417296756-1698436981)(A;OICI;0x1301bf;;;BU)'
data_windows='C:\ProgramData\DravikV11M1Doorlock'
if [ "$(run "$probe" keeps-access 'C:\')" = yes ]; then
    [ "$(run "$probe" access "$data_windows")" = "$rule" ] ||
        fail "the data directory's access list is $(run "$probe" access "$data_windows")"
    for f in "${older_files[@]}"; do
        run "$probe" access "$data_windows\\$f" | grep -q '^D:AI(' ||
            fail "$f does not take the data directory's access list"
    done
    echo "access lists read back: the data directory's is $rule, and every file takes it"
else
    trace=$(tr -d '\r' <"$work/install-trace.txt")
    traced() { grep -qF -- "$1" <<<"$trace"; }
    traced "ConvertStringSecurityDescriptorToSecurityDescriptorW L\"$rule\"" ||
        fail "the installer did not make the data directory's access list of the rule"
    # DACL_SECURITY_INFORMATION with PROTECTED_ (0x80000004) or UNPROTECTED_ (0x20000004).
    traced "SetNamedSecurityInfoW L\"${data_windows//\\/\\\\}\" 1 -2147483644 " ||
        fail "the installer did not set the data directory's access list"
    for f in "${older_files[@]}"; do
        traced "SetNamedSecurityInfoW L\"${data_windows//\\/\\\\}\\\\$f\" 1 536870916 " ||
            fail "$f was not given the data directory's access list"
    done
    echo "access lists (from wine's trace, since wine keeps none): the data directory's is $rule, and every file takes it"
fi

# The service's account and its restart after a failure, as the service manager keeps them.
run "$probe" service >"$work/service.txt"
grep -qx 'account: NT SERVICE\\doorlockd' "$work/service.txt" ||
    fail "the service's account: $(cat "$work/service.txt")"
grep -qx 'failure actions: reset after 86400 s, restart after 5000 ms, restart after 5000 ms, restart after 60000 ms; also on an error code: yes' "$work/service.txt" ||
    grep -q '^failure actions: not kept by this service manager' "$work/service.txt" ||
    fail "the service's failure actions: $(cat "$work/service.txt")"
echo "service: $(tr '\n' ';' <"$work/service.txt")"

# Started by the service manager on the port of the older install's settings, asked once,
# stopped by it; its log goes to the data directory.
today_log() { echo "$data/$(date +%Y%m%d).LOG"; }
answers() { { python3 "$here/../../examples/client.py" --port "$port" read 2>/dev/null || true; } | grep -q ResultCode; }
run net start doorlockd >/dev/null || true
wait_for_state RUNNING
python3 "$here/../../examples/client.py" --port "$port" read >"$work/answer.txt" || true
grep -q . "$work/answer.txt" || fail "the service did not answer"
run net stop doorlockd >/dev/null || true
wait_for_state STOPPED
[ "$(exit_code)" = 0 ] || fail "the service ended with $(exit_code)"
[ -f "$(today_log)" ] || fail "the service wrote no log in the data directory"
! ls "$dir"/*.LOG >/dev/null 2>&1 || fail "the service wrote its log beside the programs"
echo "service: started by the manager, answered '$(tr '\n' ' ' <"$work/answer.txt")', stopped with 0"

# Client.mdb taken out of the data directory: the next start lays in the delivered empty one,
# which the installer keeps there as well as beside the programs.
cmp -s "$data/Client.empty.mdb" "$dir/Client.empty.mdb" ||
    fail "the data directory holds no delivered empty Client.mdb"
rm -f "$data"/Client.mdb "$data"/Client.mdb-wal "$data"/Client.mdb-shm "$data"/Client.mdb-journal
run net start doorlockd >/dev/null || true
wait_for_state RUNNING
answers || fail "the service does not answer without Client.mdb"
run net stop doorlockd >/dev/null || true
wait_for_state STOPPED
[ -f "$data/Client.mdb" ] || fail "Client.mdb was not laid in again"
iconv -f GB18030 -t UTF-8 "$(today_log)" | grep -qF 'Client.mdb 不存在，已复制 Client.empty.mdb 作为空的记录库' ||
    fail "the log does not say that Client.mdb was laid in"
echo "Client.mdb taken out of the data directory: laid in again from the delivered one at the next start"

# Installing over the running service: it runs again after, and the records a hotel has and
# its settings are kept.
python3 - "$data/Client.mdb" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("INSERT INTO T_Room (RoomNo, LastCheckInTime) VALUES ('0101', 45000.5)")
PY
rooms() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM T_Room").fetchone()[0])' "$data/Client.mdb"; }
run net start doorlockd >/dev/null || true
wait_for_state RUNNING
"$wine" "$setup" /S </dev/null >/dev/null 2>&1 || fail "installing over the running service ended with $?"
wait_for_state RUNNING
answers || fail "the service does not answer after the upgrade"
[ "$(rooms)" = 1 ] || fail "installing again replaced Client.mdb"
cmp -s "$data/Option.ini" "$work/older/Option.ini" || fail "installing again changed Option.ini"
echo "upgrade over the running service: running again and answering, records and settings kept"

# A service that does not stop ends the installer before anything changed: a copy of the probe
# stands in for doorlockd.exe and never ends its stop.
run net stop doorlockd >/dev/null || true
wait_for_state STOPPED
cp "$dir/doorlockd.exe" "$work/doorlockd.exe"
cp "$probe" "$dir/doorlockd.exe"
run net start doorlockd >/dev/null || true
wait_for_state RUNNING
snapshot() { (cd "$data" && sha256sum -- *; cd "$dir" && sha256sum -- *; run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd') 2>/dev/null; }
snapshot >"$work/before.txt"
status=0
"$wine" "$setup" /S </dev/null >/dev/null 2>"$work/errors.txt" || status=$?
[ "$status" = 2 ] || fail "a service that does not stop: the installer ended with $status, not 2"
grep -q 'did not stop; nothing was changed' "$work/errors.txt" ||
    fail "a service that does not stop: no reason on standard error"
snapshot | diff "$work/before.txt" - >/dev/null || fail "a service that does not stop: something changed"
echo "a service that does not stop: refused, '$(tr -d '\r' <"$work/errors.txt")'"
run "$probe" release
wait_for_state STOPPED
cp "$work/doorlockd.exe" "$dir/doorlockd.exe"

# A second installation into another folder is refused before anything changed.
snapshot >"$work/before.txt"
status=0
"$wine" "$setup" /S '/D=C:\Elsewhere' </dev/null >/dev/null 2>"$work/errors.txt" || status=$?
[ "$status" = 183 ] || fail "a second folder: the installer ended with $status, not 183"
grep -q 'is installed in C:\\Program Files\\DravikV11M1Doorlock' "$work/errors.txt" ||
    fail "a second folder: no reason on standard error"
[ ! -e "$WINEPREFIX/drive_c/Elsewhere" ] || fail "a second folder: it was made"
snapshot | diff "$work/before.txt" - >/dev/null || fail "a second folder: something changed"
echo "a second folder: refused, '$(tr -d '\r' <"$work/errors.txt")'"
# By hand too: the service program of another folder does not take over the registration.
mkdir "$WINEPREFIX/drive_c/Elsewhere"
cp "$dir/doorlockd.exe" "$dir/libDriver_M1-0.dll" "$WINEPREFIX/drive_c/Elsewhere/"
status=0
"$wine" 'C:\Elsewhere\doorlockd.exe' install </dev/null >/dev/null 2>&1 || status=$?
rm -r "$WINEPREFIX/drive_c/Elsewhere"
[ "$status" = 1 ] || fail "doorlockd.exe install of a second folder ended with $status, not 1"
snapshot | diff "$work/before.txt" - >/dev/null || fail "doorlockd.exe install of a second folder changed something"
echo "doorlockd.exe install of a second folder: refused, the registration kept"

"$wine" "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller ended with $?"
# The uninstaller runs on from a copy of itself; it is done when its own file is gone.
for _ in $(seq 120); do [ -f "$dir/uninstall.exe" ] || break; sleep 0.5; done
for f in doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe \
         libDriver_M1-0.dll uninstall.exe; do
    [ ! -e "$dir/$f" ] || fail "$f was left after uninstalling"
done
[ "$(rooms)" = 1 ] || fail "uninstalling lost the records"
[ -f "$data/Option.ini" ] || fail "uninstalling removed the settings"
[ ! -e "$data/Client.empty.mdb" ] || fail "the delivered empty Client.mdb was left in the data directory"
[ ! -e "$dir/DataDirectory.txt" ] || fail "DataDirectory.txt was left after uninstalling"
if run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' >/dev/null 2>&1; then
    run reg query 'HKLM\System\CurrentControlSet\Services\doorlockd' | grep -q doorlockd.exe &&
        fail "the service is still registered"
fi
echo "uninstalled: service and programs gone, Client.mdb, Option.ini and the log kept"

# The choice between the service and the window program. Each step names what its command line
# must leave (the service registered, the window program with its Start-menu entry, the start at
# log-on) and the command line; the steps go from one choice to the other, and one without
# /MODE keeps the choice there is.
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
no  yes yes
STEPS

# A window program that runs holds its file and the port: the switch to the service and the
# uninstaller (run in place, so that its exit code is its own) stop before anything changed.
# doorlockd.exe in its console mode stands in for it, on the port of the test.
step="starting the stand-in window program"
cp "$dir/doorlockd.exe" "$dir/DravikV11M1Doorlock.exe"
log_lines=$(cat "$(today_log)" 2>/dev/null | wc -l)
"$wine" "$dir/DravikV11M1Doorlock.exe" --console </dev/null >/dev/null 2>&1 &
window_program=$!
for _ in $(seq 120); do answers && break; sleep 0.5; done
answers || fail "$step: it does not answer"
[ "$(cat "$(today_log)" 2>/dev/null | wc -l)" -gt "$log_lines" ] ||
    fail "$step: it wrote no log in the data directory"
! ls "$dir"/*.LOG >/dev/null 2>&1 || fail "$step: it wrote its log beside the programs"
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
[ -f "$data/Option.ini" ] || fail "$step: the settings were removed"
ls "$data"/*.LOG >/dev/null 2>&1 || fail "$step: the log was removed"
echo "$step: programs, Start-menu entry and start at log-on gone, Client.mdb, Option.ini and the log kept"
