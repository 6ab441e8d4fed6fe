# Windows i686, the width of the lock maker's encoder library. Compiled here but not run: this
# kind of machine cannot execute 32-bit programs, so no emulator is set.
set(DOORLOCK_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
