#pragma once

#include <cstdint>

namespace doorlock::testing {

// Test ports lie below the ranges the systems give outgoing connections their ports from (Linux
// from 32768, Windows from 49152), so no connection made meanwhile can be given one. Each kind
// of test has a range of its own, so that they may run side by side: the Linux tests 10000-19999,
// the Windows build's tests under wine 20000-27999, the scripts of tests/windows 28000-29999 and
// the PostgreSQL test servers of postgres-server.sh 30000-32767.
struct TPortRange {
    std::uint16_t First;
    std::uint16_t Last;
};
inline constexpr TPortRange LinuxTestPorts{10000, 19999};
inline constexpr TPortRange WindowsTestPorts{20000, 27999};

// A random port of the range that reserve(port) took for this process; tries a bounded number
// of ports, then throws std::runtime_error.
std::uint16_t DrawPort(TPortRange range, bool (*reserve)(std::uint16_t port));

}  // namespace doorlock::testing
