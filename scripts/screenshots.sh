#!/usr/bin/env bash
# Pictures of every window for the README: shows the main window and each of its dialogs in
# turn on an X server of its own (Xvfb), over the real driver, simulator, store and log, and
# writes one PNG of each window, captured from the window itself, into docs/. Where
# scripts/windows.sh has built the Windows program, the same windows as Windows draws them
# (under wine, on an X server of their own) go into docs/windows/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-display.sh"
"$root/scripts/install-deps.sh"

build="$root/build/screenshots"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target window_system_tests

mkdir -p "$root/docs"
DOORLOCK_SCREENSHOT_DIR="$root/docs" "$build/bin/window_system_tests" \
    --gtest_filter='WindowSystemTest.*'

windows_tests=$root/build/windows/x86_64/build/bin/window_system_tests.exe
if [ -f "$windows_tests" ]; then
    # A wine prefix of the pictures' own, made anew: wine draws the title bars and frames itself,
    # as Windows does, and its caption font takes the Chinese characters from the installed
    # Chinese font the way Windows links its caption font to Microsoft YaHei.
    prefix=$root/build/windows/screenshots/wine-prefix
    rm -rf "$prefix"
    mkdir -p "$root/docs/windows" "$prefix"
    on_own_display "$prefix" bash -c '
        wine() { "$1/cmake/wine64-run.sh" "$2" /usr/lib/wine/wine64 "${@:3}"; }
        wine "$1" "$2" reg add "HKCU\Software\Wine\X11 Driver" /v Decorated /d N /f >/dev/null
        wine "$1" "$2" reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink" \
            /v Tahoma /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f >/dev/null
        DOORLOCK_SCREENSHOT_DIR=$1/docs/windows wine "$1" "$2" "$3" --gtest_filter="WindowSystemTest.*"
        ' screenshots "$root" "$prefix" "$windows_tests"
fi
ls -1 "$root"/docs/*.png "$root"/docs/windows/*.png 2>/dev/null
