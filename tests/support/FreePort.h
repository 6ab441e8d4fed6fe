#pragma once

#include <cstdint>

namespace doorlock::testing {

// A TCP port that nothing listens on right now, for a server under test to take.
std::uint16_t FreePort();

// Connections waiting in the accept queue of the socket listening on the port (the receive
// queue the kernel shows for a listening socket); -1 when nothing listens there. Linux alone
// shows it.
long AcceptQueueLength(std::uint16_t port);

}  // namespace doorlock::testing
