# The Windows build, cross-built with mingw-w64 (scripts/windows.sh): the service
# (doorlockd.exe), the tools, and the card encoder simulator as libDriver_M1-0.dll with
# encoder-sim.exe, with their tests, which run under wine in the x86-64 build; and, where Qt was
# built for the width (DOORLOCK_WINDOWS_QT, x86-64), the window program with its tests. The
# PostgreSQL client library is not built for Windows here, so the shared record store and the
# Linux packages have no place in it: the records are kept in Client.mdb.
if(NOT DOORLOCK_WINDOWS_QT)
    set(DOORLOCK_BUILD_GUI OFF)
endif()
