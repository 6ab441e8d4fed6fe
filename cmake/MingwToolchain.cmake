# Cross-compiling for Windows with Debian's mingw-w64 compilers, included by the toolchain file
# of each width after it sets DOORLOCK_MINGW_ARCH. The -posix compilers give std::thread; every
# program and library links statically, so an executable directory needs no runtime DLLs.
# DOORLOCK_WINDOWS_DEPS names where SQLite, pugixml, libsodium and GoogleTest were built for
# this width, DOORLOCK_WINDOWS_QT where Qt was (scripts/windows.sh builds them); Qt's tools
# for the build machine are the machine's own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${DOORLOCK_MINGW_ARCH})
set(triplet ${DOORLOCK_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
# The message compiler, for doorlockd's event log texts.
set(DOORLOCK_WINDMC ${triplet}-windmc)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# try_compile projects see the same libraries.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOORLOCK_WINDOWS_DEPS DOORLOCK_WINDOWS_QT)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${DOORLOCK_WINDOWS_DEPS} ${DOORLOCK_WINDOWS_QT})
if(DOORLOCK_WINDOWS_QT)
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the .pc files of this width's libraries, never the machine's own.
if(DOORLOCK_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_LIBDIR} ${DOORLOCK_WINDOWS_DEPS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endif()
