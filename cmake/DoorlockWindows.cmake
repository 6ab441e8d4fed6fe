# The Windows build, cross-built with mingw-w64 (scripts/windows.sh): the service
# (doorlockd.exe), the tools, and the card encoder simulator as libDriver_M1-0.dll with
# encoder-sim.exe, with their tests, which run under wine in the x86-64 build. Qt and the
# PostgreSQL client library are not built for Windows here, so the windows, the shared record
# store and the Linux packages have no place in it: the records are kept in Client.mdb.
set(DOORLOCK_BUILD_GUI OFF)
