#!/usr/bin/env bash
# Builds the .deb from this build tree and checks it without installing it: its metadata and
# contents, lintian, the menu entry and the service unit; then runs each server program (the
# window program and doorlockd) extracted into a temporary root from its /opt copy, with the
# simulated encoder, and has a card issued.
#
#   PackageTest.sh BUILD_DIR PACKAGE_NAME INSTALL_DIR SERVICE_UNIT PROGRAM...
set -euo pipefail
build=$1 name=$2 installDir=$3 unit=$4
shift 4
programs=("$@")

work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package, made apart from the build tree's own `package` output.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack could not make the package"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

# Metadata: the name, this machine's architecture, dependencies computed from the binaries
# and the packages the maintainer scripts and the windows need.
[ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in adduser libc6 libqt6widgets6 libsqlite3-0 libsodium23 libpugixml1v5 libpq5; do
    [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends lacks $dependency: $depends"
done

# Contents: the executable directory, the delivered database kept apart from it, the menu
# entry and its icon, the unit, the documentation and lintian's overrides.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/contents"
expected=(
    "$installDir/libDriver_M1-0.so"
    "/usr/share/$name/Client.mdb"
    "/usr/share/$name/PostgresRecordStore.sql"
    "/usr/share/applications/$name.desktop"
    "/usr/share/icons/hicolor/48x48/apps/$name.png"
    "/usr/share/icons/hicolor/256x256/apps/$name.png"
    "/lib/systemd/system/$unit"
    "/usr/share/doc/$name/copyright"
    "/usr/share/doc/$name/changelog.gz"
    "/usr/share/lintian/overrides/$name"
)
for program in "${programs[@]}"; do expected+=("$installDir/$program"); done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# What the program and its operators keep must never be a file of the package, or an upgrade
# would replace it and a removal delete it.
for kept in Option.ini Option.key Client.mdb; do
    ! grep -qxF "$installDir/$kept" "$work/contents" || fail "the package holds $installDir/$kept"
done

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done

# lintian: no error, and every warning left is overridden with its reason.
lintian --fail-on error,warning "$deb" 2>"$work/lintian.err" || fail "lintian"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$name.desktop" || fail "desktop entry"

# The unit, with its program path pointed into the temporary root (verify checks that the
# program exists). verify only warns about unknown keys, so any word from it is a failure.
mkdir "$work/unit"
sed "s|$installDir|$root$installDir|g" "$root/lib/systemd/system/$unit" >"$work/unit/$unit"
verify=$(systemd-analyze verify "$work/unit/$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
# The service is doorlockd, which tells systemd when it listens and keeps a watchdog.
for line in "ExecStart=$installDir/doorlockd" Type=notify WatchdogSec=30; do
    grep -qxF "$line" "$root/lib/systemd/system/$unit" || fail "the unit lacks $line"
done

# Each extracted server program from its /opt copy, with the database laid in as installing
# does.
dir=$root$installDir
cp "$root/usr/share/$name/Client.mdb" "$dir/Client.mdb"
client() { "$dir/doorlock-client" --port "$port" "$@"; }
for server_program in DravikV11M1Doorlock doorlockd; do
    port=$(perl -MIO::Socket::INET -e \
        'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport')
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$dir/Option.ini"
    (cd / && unset DOORLOCK_ENCODER_STATE &&
        QT_QPA_PLATFORM=offscreen exec "$dir/$server_program" 2>"$work/program.err") &
    server=$!

    # Exit code 3: not listening yet. Wait generously; the machine may be busy.
    for _ in $(seq 1200); do
        status=0
        client read >/dev/null 2>&1 || status=$?
        [ "$status" -ne 3 ] && break
        kill -0 "$server" 2>/dev/null || { cat "$work/program.err"; fail "$server_program ended"; }
        sleep 0.1
    done
    rm -f "$dir/EncoderSim.state.journal"
    answer=$(client issue --room 010203 --checkin '2026-05-01 14:00:00' \
        --checkout '2026-05-03 12:00:00') || fail "the issue request was not answered with 200: $answer"
    grep -q 200 <<<"$answer" || fail "unexpected answer: $answer"
    grep -q CheckInV2 "$dir/EncoderSim.state.journal" || fail "the card was not written beside $server_program"

    # A service stop: SIGTERM ends the program in order, with exit code 0.
    kill -TERM "$server"
    status=0
    wait "$server" || status=$?
    server=
    [ "$status" -eq 0 ] || { cat "$work/program.err"; fail "$server_program ended with $status on SIGTERM"; }
done
ls "$dir"/*.LOG >/dev/null || fail "no log beside the program"
echo "package $name checked"
