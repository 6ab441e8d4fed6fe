/*
 * Checks FreePort against the kernel's range for outgoing connections, then for repeats within one
 * process and across a fork.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "FreePort.h"

namespace doorlock::testing {
namespace {

TEST(FreePortTest, LiesOutsideTheRangeOfOutgoingConnections) {
    int first = 0, last = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
    // An unreadable file leaves last at 0, and every port would then pass the check below.
    ASSERT_GT(last, 0);
    for (int draw = 0; draw < 100; ++draw) {
        const int port = FreePort();
        EXPECT_TRUE(port < first || port > last) << port << " is in " << first << "-" << last;
    }
}

// Enough draws that, were ports not held, some would surely come twice.
TEST(FreePortTest, IsDrawnByNoOtherWhileItsProcessLives) {
    // Unheld, 300 draws from 10000 ports would average about 4.5 repeated pairs (300*299/2/10000).
    constexpr std::size_t kDraws = 300;
    std::set<std::uint16_t> held;
    for (std::size_t draw = 0; draw < kDraws; ++draw) held.insert(FreePort());
    EXPECT_EQ(held.size(), kDraws) << "this process drew a port twice";

    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        std::size_t clashes = 0;
        // The child inherits the lock descriptors, but Reserve opens each file anew, and flock
        // treats that as a rival holder.
        for (std::size_t draw = 0; draw < kDraws; ++draw) clashes += held.count(FreePort());
        ::_exit(clashes == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process drew ports this one holds";
}

}  // namespace
}  // namespace doorlock::testing
