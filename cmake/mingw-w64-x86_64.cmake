# Windows x86-64. Its programs and tests run here under wine64, with a wine prefix of the
# build's own; the emulator starts wine's server and boots the prefix on first use.
set(DOORLOCK_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine64-run.sh ${CMAKE_BINARY_DIR}/wine-prefix /usr/lib/wine/wine64)
