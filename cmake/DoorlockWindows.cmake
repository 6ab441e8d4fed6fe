# The Windows build, cross-built with mingw-w64 (scripts/windows.sh): what builds for Windows
# today — the platform layer, the common units (dates, numbers, code page 936), the message
# format, the TCP listener, doorlock-client.exe and the card encoder simulator,
# libDriver_M1-0.dll and encoder-sim.exe — with their tests, which run under wine in the x86-64
# build. Qt, the PostgreSQL client library, the windows and the Linux packages have no place in it.

find_package(Threads REQUIRED)
find_package(pugixml REQUIRED)

add_subdirectory(src/platform)
add_subdirectory(src/common)
add_subdirectory(src/doorlock_messages)
add_subdirectory(src/listener)
add_subdirectory(encoder_sim)
add_subdirectory(tools)

if(DOORLOCK_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    add_subdirectory(tests)
endif()
