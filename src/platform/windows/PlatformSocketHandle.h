#pragma once

#include <cstdint>

namespace doorlock {

// A socket as the system names it: Winsock's SOCKET, an unsigned number of pointer width, whose
// INVALID_SOCKET has every bit set.
using TSocketHandle = std::uintptr_t;
inline constexpr TSocketHandle InvalidSocket = ~TSocketHandle{0};

}  // namespace doorlock
