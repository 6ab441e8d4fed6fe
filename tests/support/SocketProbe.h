#pragma once

#include <string>

#include "PlatformSocketUnit.h"

namespace doorlock::testing {

// The error the system keeps for the socket, such as a reset of its connection, as the
// system's text; empty when it keeps none.
std::string PendingSocketError(TSocketHandle socket);

}  // namespace doorlock::testing
