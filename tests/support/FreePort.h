#pragma once

#include <cstdint>

namespace doorlock::testing {

// A TCP port that nothing listens on right now, for a server under test to take.
std::uint16_t FreePort();

}  // namespace doorlock::testing
