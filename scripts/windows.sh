#!/usr/bin/env bash
# Builds the service, the tools and the simulator DLL for Windows, i686 and x86-64, and the
# window program for x86-64, with Debian's mingw-w64 compilers; runs the x86-64 tests under wine
# (this kind of machine cannot run 32-bit programs, so the i686 build is compiled only), checks
# that doorlockd.exe answers the guide's examples exactly as doorlockd on Linux and that the
# window program keeps the log-off rule, and makes the installers and a zip of each executable
# directory in build/windows/dist, installing and removing the x86-64 one under wine. SQLite,
# pugixml, libsodium and Qt come from Debian's source packages and GoogleTest from
# /usr/src/googletest; the libraries are built once into build/windows/<arch>/deps and reused,
# Qt once per machine into a cache outside the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/windows
jobs=${JOBS:-$(nproc)}
source "$root/scripts/wine-display.sh"

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

install_packages() {
    local packages=(
        build-essential cmake ninja-build pkg-config
        g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
        wine wine64
        nsis python3
        # The X server that wine draws the windows on in the tests, and wine's own fonts for its
        # title bars.
        xvfb xauth fonts-wine
        # Source packages: fetched with apt-get source, SQLite's single file made with tclsh,
        # libsodium's configure remade with the autotools.
        dpkg-dev tcl autoconf automake libtool
        libgtest-dev
    )
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# deb-src entries for the Debian archives this machine installs from, same mirrors and suites:
# stanzas of its deb822 files, lines of its one-line list.
deb822_sources() {
    shopt -s nullglob
    local files=(/etc/apt/sources.list.d/*.sources)
    shopt -u nullglob
    [ ${#files[@]} -eq 0 ] && return
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /Types:[^\n]*deb/ && /URIs:[^\n]*\/debian/ { gsub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        "${files[@]}"
}

one_line_sources() {
    [ -f /etc/apt/sources.list ] || return 0
    awk '$1 == "deb" && $2 ~ /\/debian/ { $1 = "deb-src"; print }' /etc/apt/sources.list
}

# Unpacks each Debian source package not yet here into $out/src/<package>, with apt's state
# kept in a temporary directory, so that the machine's apt configuration stays as it is.
fetch_sources() {
    local missing=()
    for package in "$@"; do
        [ -f "$out/src/$package/.fetched" ] || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local tmp
    tmp=$(mktemp -d)
    # apt downloads as its own unprivileged user, which must be able to write here.
    chmod 755 "$tmp"
    mkdir -p "$tmp/lists/partial" "$tmp/archives/partial" "$tmp/parts" "$tmp/unpack"
    one_line_sources >"$tmp/sources.list"
    deb822_sources >"$tmp/parts/debian.sources"
    local apt_options=(-o Dir::Etc::SourceList="$tmp/sources.list"
                       -o Dir::Etc::SourceParts="$tmp/parts"
                       -o Dir::State::Lists="$tmp/lists"
                       -o Dir::Cache::Archives="$tmp/archives"
                       -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache=""
                       -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update -qq
    (cd "$tmp/unpack" && apt-get "${apt_options[@]}" source -qq "${missing[@]}")
    mkdir -p "$out/src"
    for package in "${missing[@]}"; do
        rm -rf "${out:?}/src/$package"
        mv "$tmp/unpack/$(cd "$tmp/unpack" && ls -d "$package"-*/ | head -n1)" "$out/src/$package"
        touch "$out/src/$package/.fetched"
    done
    rm -rf "$tmp"
}

# SQLite's single-file form, made once from its tree with tclsh; the same for both widths.
make_sqlite_amalgamation() {
    local tree=$out/src/sqlite3 build=$out/src/sqlite3-amalgamation
    [ -f "$build/sqlite3.c" ] && return
    mkdir -p "$build"
    (cd "$build" && "$tree/configure" --quiet >/dev/null && make -s sqlite3.c >/dev/null)
}

# Debian's own compile-time options of SQLite, so that Client.mdb behaves as on Linux.
sqlite_options=(
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1
    -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1
    -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
    -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
    -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
)

build_deps() {
    local arch=$1 triplet=$1-w64-mingw32
    local deps=$out/$arch/deps work=$out/$arch/deps-build
    local toolchain=$root/cmake/mingw-w64-$arch.cmake
    [ -f "$deps/.complete" ] && return
    rm -rf "$deps" "$work"
    mkdir -p "$deps/lib/pkgconfig" "$deps/include" "$work"
    echo "Building SQLite, pugixml, libsodium and GoogleTest for $triplet"

    local amalgamation=$out/src/sqlite3-amalgamation
    "$triplet-gcc-posix" -O2 "${sqlite_options[@]}" -c "$amalgamation/sqlite3.c" -o "$work/sqlite3.o"
    "$triplet-ar" rcs "$deps/lib/libsqlite3.a" "$work/sqlite3.o"
    cp "$amalgamation/sqlite3.h" "$amalgamation/sqlite3ext.h" "$deps/include/"
    local sqlite_version
    sqlite_version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$amalgamation/sqlite3.h")
    cat >"$deps/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$deps
Name: SQLite
Description: SQL database engine
Version: $sqlite_version
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF

    local cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF)
    cmake -S "$out/src/pugixml" -B "$work/pugixml" "${cmake_common[@]}" >/dev/null
    cmake --build "$work/pugixml" -j"$jobs" >/dev/null
    cmake --install "$work/pugixml" >/dev/null

    cmake -S /usr/src/googletest -B "$work/googletest" "${cmake_common[@]}" \
        -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$work/googletest" -j"$jobs" >/dev/null
    cmake --install "$work/googletest" >/dev/null

    # libsodium's own autogen.sh downloads; autoreconf makes configure from the tree alone.
    cp -a "$out/src/libsodium" "$work/libsodium"
    (cd "$work/libsodium" &&
        autoreconf -fi >/dev/null 2>&1 &&
        CC=$triplet-gcc-posix ./configure --quiet --host="$triplet" --prefix="$deps" \
            --disable-shared --enable-static >/dev/null &&
        make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)

    rm -rf "$work"
    touch "$deps/.complete"
}

# Qt's Core, Gui, Widgets and Test for Windows x86-64, static, from Debian's qt6-base source of
# the same version as the machine's Qt, whose moc, rcc and uic serve as the host tools. Only
# what the window program uses is built: no OpenGL, D-Bus, ICU, SQL, network or printing, and
# Qt's own zlib, PCRE2, libpng, libjpeg, FreeType, HarfBuzz and double-conversion. Debian's
# source leaves out the Windows tablet headers; Direct2D and the DirectWrite 3 font database it
# needs are left out with it (the window program draws through GDI and DirectWrite).
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
    -DFEATURE_openssl=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
)

# The installed Qt is kept outside the build tree, where later runs and fresh clones on this
# machine find it, under a name made of what decides its contents: the source's version, the
# compiler's and the options above.
qt_prefix() {
    local cache=${DOORLOCK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/doorlock}
    local key
    key=$( { dpkg-parsechangelog -l "$out/src/qt6-base/debian/changelog" -S Version
             x86_64-w64-mingw32-g++-posix --version | head -n1
             printf '%s\n' "${qt_options[@]}"; } | sha256sum | cut -c1-16)
    echo "$cache/qt-6-x86_64-$key"
}

build_qt() {
    local prefix work=$out/x86_64/qt-build
    prefix=$(qt_prefix)
    mkdir -p "$(dirname "$prefix")"
    # One build at a time per machine; a second run waits and then finds it done.
    exec {lock}>"$prefix.lock"
    flock "$lock"
    if [ ! -f "$prefix/.complete" ]; then
        echo "Building Qt for x86_64-w64-mingw32 into $prefix"
        rm -rf "$prefix" "$work"
        cmake -S "$out/src/qt6-base" -B "$work" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            "${qt_options[@]}" >"$out/x86_64/qt-build.log" 2>&1 &&
        cmake --build "$work" -j"$jobs" >>"$out/x86_64/qt-build.log" 2>&1 &&
        cmake --install "$work" >/dev/null ||
            { tail -n 40 "$out/x86_64/qt-build.log"; return 1; }
        rm -rf "$work"
        touch "$prefix/.complete"
    fi
    flock -u "$lock"
}

# The tests of the x86-64 build run under wine64 with a prefix inside the build tree; the
# emulator named in its toolchain file starts wine's server on first use, on the display the
# build and the tests share. The i686 build (without the windows: Qt is built for x86-64 only)
# has its test programs compiled only; its CTest list holds the checks that need no Windows to
# run.
build_and_test() {
    local arch=$1
    local dir=$out/$arch/build qt=()
    [ "$arch" = x86_64 ] && qt=(-DDOORLOCK_WINDOWS_QT="$(qt_prefix)")
    cmake -S "$root" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
        -DDOORLOCK_WINDOWS_DEPS="$out/$arch/deps" "${qt[@]}" \
        -DDOORLOCK_HOST_MAKE_CLIENT_DB="$out/linux/src/records/make_client_db" \
        -DDOORLOCK_HOST_RENDER_PROGRAM_ICON="$out/linux/packaging/render_program_icon" >/dev/null
    on_own_display "$dir/wine-prefix" bash -c \
        'cmake --build "$1" -j"$2" && cd "$1" && ctest --output-on-failure -j"$2"' \
        build-and-test "$dir" "$jobs"
}

# The Linux service the Windows one is compared with, the maker of the empty Client.mdb that the
# Windows builds deliver too (the same file on every system), and the renderer of the program's
# icon for the window program's file.
build_linux_service() {
    "$root/scripts/install-deps.sh"
    local dir=$out/linux
    cmake -S "$root" -B "$dir" -G Ninja -DDOORLOCK_BUILD_GUI=ON -DDOORLOCK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target doorlockd Driver_M1-0 doorlock_client_db make_client_db \
        render_program_icon
}

# The guide's examples sent to doorlockd.exe under wine and to doorlockd: the same responses,
# log, records and encoder journal.
compare_with_linux() {
    local build=$out/x86_64/build
    python3 "$root/tests/windows/same_as_linux.py" --linux-bin "$out/linux/bin" \
        --windows-bin "$build/bin" --wine /usr/lib/wine/wine64 --wine-prefix "$build/wine-prefix" \
        --examples "$root/examples"
}

# The window program at the end of the session as wine ends it.
log_off_under_wine() {
    local build=$out/x86_64/build
    WINEPREFIX=$build/wine-prefix WINEDEBUG=-all on_own_display "$build/wine-prefix" \
        python3 "$root/tests/windows/log_off_test.py" --windows-bin "$build/bin" \
        --wine /usr/lib/wine/wine64 --examples "$root/examples"
}

# The product's version, as the build names it.
product_version() {
    sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The executable directory of one width as a zip, and its installer.
make_dist() {
    local arch=$1 bin=$out/$1/build/bin version
    version=$(product_version)
    mkdir -p "$out/dist"
    local files=(doorlockd.exe doorlock-client.exe doorlock-records.exe encoder-sim.exe
                 libDriver_M1-0.dll Client.empty.mdb)
    # The window program exists in the x86-64 build only (Qt is built for it alone); with it the
    # installer offers the choice between it and the service.
    local installer_options=()
    if [ -f "$bin/DravikV11M1Doorlock.exe" ]; then
        files+=(DravikV11M1Doorlock.exe)
        installer_options+=(-DWINDOW_PROGRAM)
    fi
    local stage
    stage=$(mktemp -d)
    mkdir "$stage/DravikV11M1Doorlock"
    for f in "${files[@]}"; do cp "$bin/$f" "$stage/DravikV11M1Doorlock/"; done
    # What a hotel installs carries no debugging information.
    "$arch-w64-mingw32-strip" "$stage"/DravikV11M1Doorlock/*.exe "$stage"/DravikV11M1Doorlock/*.dll
    rm -f "$out/dist/DravikV11M1Doorlock-$version-$arch.zip"
    (cd "$stage" && cmake -E tar cf "$out/dist/DravikV11M1Doorlock-$version-$arch.zip" --format=zip \
        DravikV11M1Doorlock)
    makensis -V2 -DARCH="$arch" -DVERSION="$version" -DFILES="$stage/DravikV11M1Doorlock" \
        "${installer_options[@]}" \
        -DOUTFILE="$out/dist/DravikV11M1Doorlock-$version-$arch-setup.exe" \
        "$root/packaging/windows/doorlock.nsi"
    rm -rf "$stage"
}

# Installs the x86-64 installer silently into a wine prefix of its own, with records in place
# already, and removes it again.
test_installer() {
    local version
    version=$(product_version)
    bash "$root/tests/windows/installer_test.sh" \
        "$out/dist/DravikV11M1Doorlock-$version-x86_64-setup.exe" "$out/installer-test"
}

# Prints how long a step took, for the README's times.
timed() {
    local start=$SECONDS
    "$@"
    echo "windows.sh: $* took $((SECONDS - start)) s"
}

main() {
    timed install_packages
    timed fetch_sources sqlite3 pugixml libsodium qt6-base
    timed make_sqlite_amalgamation
    timed build_deps x86_64
    timed build_deps i686
    timed build_qt
    timed build_linux_service
    trap 'stop_wine_server "$out/x86_64/build/wine-prefix"' EXIT
    timed build_and_test x86_64
    timed build_and_test i686
    timed compare_with_linux
    timed log_off_under_wine
    timed make_dist x86_64
    timed make_dist i686
    timed test_installer
}

# The whole script is read before anything runs, so editing it meanwhile cannot derail a run.
main "$@"
exit
