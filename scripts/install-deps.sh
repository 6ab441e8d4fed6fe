#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing,
# so a second run is quick. With "windows", also those of the Windows build and its tests
# (scripts/windows.sh).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libpugixml-dev libsqlite3-dev libsodium-dev sqlite3 libpq-dev postgresql
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
    xvfb xauth
    python3
    dpkg-dev file lintian desktop-file-utils systemd
    # doorlockd tells systemd when it listens and keeps its watchdog alive.
    libsystemd-dev
    # Chinese on a bare machine: a font that holds it, and Qt's own texts in Chinese.
    fonts-wqy-microhei qt6-translations-l10n
    # The window-system tests read window properties through xcb; the screenshots script
    # captures windows with xwd and converts them with ImageMagick.
    libxcb1-dev x11-apps imagemagick
    # The log-off test: a session manager of its own over XSMP, and the operator's keys.
    libsm-dev libice-dev xdotool
)
if [ "${1:-}" = windows ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
        wine wine64
        nsis
        # Wine's own fonts for its title bars.
        fonts-wine
        # Source packages: fetched with apt-get source, SQLite's single file made with tclsh,
        # libsodium's configure remade with the autotools.
        tcl autoconf automake libtool
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
