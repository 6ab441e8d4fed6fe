#pragma once

namespace doorlock {

// A socket as the system names it: a file descriptor.
using TSocketHandle = int;
inline constexpr TSocketHandle InvalidSocket = -1;

}  // namespace doorlock
