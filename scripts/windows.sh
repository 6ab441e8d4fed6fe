#!/usr/bin/env bash
# Builds the service, the tools and the simulator DLL for Windows, i686 and x86-64, and the
# window program for x86-64, with Debian's mingw-w64 compilers; runs the x86-64 tests under wine
# (this kind of machine cannot run 32-bit programs, so the i686 build is compiled only), checks
# that doorlockd.exe answers the guide's examples exactly as doorlockd on Linux and says why
# when it cannot start, install or uninstall, that the window program keeps the log-off rule
# and that the service and the tools work in a folder named with blanks and Chinese
# characters, and makes the installers and a zip of each executable
# directory in build/windows/dist, installing and removing the x86-64 one under wine. SQLite,
# pugixml, libsodium and Qt come from Debian's source packages and GoogleTest from
# /usr/src/googletest; the libraries are built once into build/windows/<arch>/deps and reused,
# Qt once per machine into a cache outside the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/windows
jobs=${JOBS:-$(nproc)}
source "$root/scripts/wine-display.sh"
source "$root/scripts/stages.sh"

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

# SQLite's single-file form, made from its tree with tclsh into BUILD; the same for both widths,
# whose libraries ask for it side by side (build_once makes it once).
make_sqlite_amalgamation() {
    local build=$1
    mkdir -p "$build"
    (cd "$build" && "$out/src/sqlite3/configure" --quiet >/dev/null && make -s sqlite3.c >/dev/null)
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
    local arch=$1 deps=$2 triplet=$1-w64-mingw32
    local work=$out/$arch/deps-build
    local toolchain=$root/cmake/mingw-w64-$arch.cmake
    rm -rf "$work"
    mkdir -p "$deps/lib/pkgconfig" "$deps/include" "$work"
    echo "Building SQLite, pugixml, libsodium and GoogleTest for $triplet into $deps"

    local amalgamation=$out/src/sqlite3-amalgamation
    build_once "$amalgamation" make_sqlite_amalgamation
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
}

# Qt's Core, Gui, Widgets and Test for Windows x86-64, static, from Debian's qt6-base source of
# the same version as the machine's Qt, whose moc, rcc and uic serve as the host tools, with Qt's
# own zlib, PCRE2, libpng, FreeType, HarfBuzz and double-conversion. Only what the window
# program and its tests use is built, since Qt is most of a fresh machine's test run: no OpenGL,
# D-Bus, ICU, SQL, network, printing or XML, no image formats but PNG, BMP and XPM (the
# Windows platform's drag cursors), and none of the
# widgets, dialogs and text formats the windows do not show (each checked against the window
# tests and the pictures). Debian's source leaves out the Windows tablet headers; Direct2D and
# the DirectWrite 3 font database it needs are left out with it (the window program draws
# through GDI and DirectWrite). Built for size: dialogs gain nothing from Qt's full
# optimisation, which takes longer to compile and makes the program file larger.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    -DFEATURE_optimize_size=ON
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
# What the windows do not use, module by module.
qt_unused_features=(
    # Core
    mimetype sharedmemory systemsemaphore filesystemwatcher jalalicalendar islamiccivilcalendar
    hijricalendar commandlineparser xmlstream xmlstreamreader xmlstreamwriter gestures
    transposeproxymodel concatenatetablesproxymodel
    # Gui
    jpeg gif ico pdf textodfwriter textmarkdownreader textmarkdownwriter movie imageformat_ppm
    imageformat_xbm systemtrayicon undocommand undostack undogroup picture desktopservices
    filesystemmodel vulkan
    # Widgets (the Windows style reaches for tab bars, spin boxes, tree and table views, the input
    # dialog and command link buttons, so they stay)
    graphicsview graphicseffect calendarwidget datetimeedit dial fontcombobox fontdialog
    colordialog filedialog fscompleter wizard mdiarea lcdnumber keysequenceedit splashscreen
    syntaxhighlighter textbrowser toolbox undoview columnview treewidget tablewidget listwidget
    datawidgetmapper dockwidget errormessage progressdialog scroller splitter
)
for feature in "${qt_unused_features[@]}"; do qt_options+=("-DFEATURE_$feature=OFF"); done

# What is built once per machine, the libraries of each width and Qt, is kept outside the build
# tree, where later runs and fresh clones on this machine find it, under a name made of what
# decides its contents: the sources' versions, the compiler's and how it is built.
cache_dir() {
    echo "${DOORLOCK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/doorlock}"
}

cache_key() {
    sha256sum | cut -c1-16
}

source_version() {
    dpkg-parsechangelog -l "$out/src/$1/debian/changelog" -S Version
}

deps_prefix() {
    local arch=$1 key
    key=$( { for package in sqlite3 pugixml libsodium; do source_version "$package"; done
             dpkg-query -W -f='${Version}\n' libgtest-dev
             "$arch-w64-mingw32-gcc-posix" --version | head -n1
             declare -f build_deps
             printf '%s\n' "${sqlite_options[@]}"; } | cache_key)
    echo "$(cache_dir)/libraries-$arch-$key"
}

qt_prefix() {
    local key
    key=$( { source_version qt6-base
             x86_64-w64-mingw32-g++-posix --version | head -n1
             printf '%s\n' "${qt_options[@]}"; } | cache_key)
    echo "$(cache_dir)/qt-6-x86_64-$key"
}

# Runs the command with PREFIX as its last argument unless PREFIX is complete already. One build
# at a time per machine: a second run waits and then finds it done. A build that fails leaves
# nothing that a later run would take for complete.
build_once() {
    local prefix=$1 lock
    shift
    mkdir -p "$(dirname "$prefix")"
    exec {lock}>"$prefix.lock"
    flock "$lock"
    if [ ! -f "$prefix/.complete" ]; then
        rm -rf "$prefix"
        "$@" "$prefix"
        touch "$prefix/.complete"
    fi
    # Closing the lock's file lets it go; a build inside this one has a lock of its own.
    exec {lock}>&-
}

build_qt() {
    local prefix=$1 work=$out/x86_64/qt-build
    echo "Building Qt for x86_64-w64-mingw32 into $prefix"
    rm -rf "$work"
    mkdir -p "$out/x86_64"
    cmake -S "$out/src/qt6-base" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${qt_options[@]}" >"$out/x86_64/qt-build.log" 2>&1 &&
    cmake --build "$work" -j"$jobs" >>"$out/x86_64/qt-build.log" 2>&1 &&
    cmake --install "$work" >/dev/null ||
        { tail -n 40 "$out/x86_64/qt-build.log"; return 1; }
    rm -rf "$work"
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
        -DDOORLOCK_WINDOWS_DEPS="$(deps_prefix "$arch")" "${qt[@]}" \
        -DDOORLOCK_HOST_MAKE_CLIENT_DB="$linux/src/records/make_client_db" \
        -DDOORLOCK_HOST_RENDER_PROGRAM_ICON="$linux/packaging/render_program_icon" >/dev/null
    on_own_display "$dir/wine-prefix" bash -c \
        'cmake --build "$1" -j"$2" && cd "$1" && ctest --output-on-failure -j"$2"' \
        build-and-test "$dir" "$jobs"
}

# The Linux programs the Windows build uses: the service the Windows one is compared with, the
# maker of the empty Client.mdb that the Windows builds deliver too (the same file on every
# system), and the renderer of the program's icon for the window program's file. They are built
# in a Linux build of their own, or taken as they are from the Linux build named by
# DOORLOCK_LINUX_BUILD, which has them built already (the test command's, which
# "windows.sh linux-programs DIR" builds them in).
linux_program_targets=(doorlockd Driver_M1-0 doorlock_client_db make_client_db render_program_icon)
linux=${DOORLOCK_LINUX_BUILD:-$out/linux}

build_linux_programs() {
    cmake --build "$1" -j"$jobs" --target "${linux_program_targets[@]}"
}

build_linux_service() {
    [ -n "${DOORLOCK_LINUX_BUILD:-}" ] && return
    cmake -S "$root" -B "$linux" -G Ninja -DDOORLOCK_BUILD_GUI=ON -DDOORLOCK_BUILD_TESTS=OFF >/dev/null
    build_linux_programs "$linux"
}

# The guide's examples sent to doorlockd.exe under wine and to doorlockd: the same responses,
# log, records and encoder journal.
compare_with_linux() {
    local build=$out/x86_64/build
    python3 "$root/tests/windows/same_as_linux.py" --linux-bin "$linux/bin" \
        --windows-bin "$build/bin" --wine /usr/lib/wine/wine64 --wine-prefix "$build/wine-prefix" \
        --examples "$root/examples"
}

# doorlockd.exe under wine says why it cannot do what it is asked: install and uninstall that
# fail, each failure to start, in words on standard error, in the log and in the event log.
says_why_under_wine() {
    local build=$out/x86_64/build
    python3 "$root/tests/windows/says_why_test.py" --windows-bin "$build/bin" \
        --wine /usr/lib/wine/wine64 --wine-prefix "$build/wine-prefix" --examples "$root/examples"
}

# The window program at the end of the session as wine ends it.
log_off_under_wine() {
    local build=$out/x86_64/build
    WINEPREFIX=$build/wine-prefix WINEDEBUG=-all on_own_display "$build/wine-prefix" \
        python3 "$root/tests/windows/log_off_test.py" --windows-bin "$build/bin" \
        --wine /usr/lib/wine/wine64 --examples "$root/examples"
}

# The service and the tools in C:\酒店 前台\门锁: a replay of records that waited, and the
# tools given Chinese text and names of files.
unicode_folder_under_wine() {
    local build=$out/x86_64/build
    python3 "$root/tests/windows/unicode_folder_test.py" --windows-bin "$build/bin" \
        --wine /usr/lib/wine/wine64 --wine-prefix "$build/wine-prefix"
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

make_dists() {
    make_dist x86_64
    make_dist i686
}

# The x86-64 zip unpacked and its service started from it as it comes.
test_zip() {
    local build=$out/x86_64/build
    python3 "$root/tests/windows/zip_test.py" \
        --zip "$out/dist/DravikV11M1Doorlock-$(product_version)-x86_64.zip" \
        --wine /usr/lib/wine/wine64 --wine-prefix "$build/wine-prefix" --examples "$root/examples"
}

# Installs the x86-64 installer silently into a wine prefix of its own, over an older install
# laid out from the zip, and removes it again; the probe of the tests reads back what it left.
test_installer() {
    local version
    version=$(product_version)
    bash "$root/tests/windows/installer_test.sh" \
        "$out/dist/DravikV11M1Doorlock-$version-x86_64-setup.exe" \
        "$out/dist/DravikV11M1Doorlock-$version-x86_64.zip" \
        "$out/x86_64/build/bin/install-probe.exe" "$out/installer-test"
}

# Runs the functions named side by side, each with its output in a log of its own, shown whole
# and in order once all have ended; fails when one of them failed.
side_by_side() {
    local pids=() failed=0 step
    mkdir -p "$out/logs"
    for step in "$@"; do
        "$step" >"$out/logs/$step.log" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    for step in "$@"; do cat "$out/logs/$step.log"; done
    return $failed
}

libraries_x86_64() { stage "windows: libraries x86_64" build_once "$(deps_prefix x86_64)" build_deps x86_64; }
qt() { stage "windows: Qt for x86_64" build_once "$(qt_prefix)" build_qt; }

# Each width's builds follow their own libraries alone, so the two widths run side by side: on a
# fresh machine the i686 build compiles while Qt is built, and afterwards while wine's programs
# wait on each other. The libraries' configure scripts and SQLite's single large file keep one
# core busy at a time, which leaves the other to Qt.
x86_64_builds_and_tests() {
    side_by_side libraries_x86_64 qt
    stage "windows: x86_64 build and tests" build_and_test x86_64
    stage "windows: comparison with Linux" compare_with_linux
    stage "windows: doorlockd says why" says_why_under_wine
    stage "windows: log-off test" log_off_under_wine
    stage "windows: Unicode folder test" unicode_folder_under_wine
}

i686_builds() {
    stage "windows: libraries i686" build_once "$(deps_prefix i686)" build_deps i686
    stage "windows: i686 build" build_and_test i686
}

main() {
    stage "windows: packages" "$root/scripts/install-deps.sh" windows
    stage "windows: sources" fetch_sources sqlite3 pugixml libsodium qt6-base
    # Both widths' builds use them.
    stage "windows: Linux programs it uses" build_linux_service
    trap 'stop_wine_server "$out/x86_64/build/wine-prefix"' EXIT
    side_by_side x86_64_builds_and_tests i686_builds
    stage "windows: zips and installers" make_dists
    stage "windows: zip test" test_zip
    stage "windows: installer test" test_installer
}

# The whole script is read before anything runs, so editing it meanwhile cannot derail a run.
if [ "${1:-}" = linux-programs ]; then
    build_linux_programs "${2:?the Linux build directory}"
else
    main
fi
exit
