#pragma once

#include <cstdint>

namespace doorlock::testing {

// A TCP port that nothing is bound to right now, for a server under test to take. It stays
// reserved for this test process until it ends, so that no other test process draws it, and lies
// outside the range the system gives outgoing connections their ports from, so that no
// connection is given it meanwhile.
std::uint16_t FreePort();

// Connections waiting in the accept queue of the socket listening on the port (the receive
// queue the kernel shows for a listening socket); -1 when nothing listens there. Linux alone
// shows it.
long AcceptQueueLength(std::uint16_t port);

}  // namespace doorlock::testing
