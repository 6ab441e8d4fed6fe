/*
 * Hands random ports from a range to the caller's reserve function until it accepts one or 100
 * tries are used up.
 */
#include "DrawPort.h"

#include <random>
#include <stdexcept>
#include <string>

namespace doorlock::testing {

std::uint16_t DrawPort(TPortRange range, bool (*reserve)(std::uint16_t port)) {
    constexpr int kAttempts = 100;
    // Seeded once per process; later calls continue the sequence instead of restarting it.
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(range.First, range.Last);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(engine));
        if (reserve(port)) return port;
    }
    throw std::runtime_error("no free port in " + std::to_string(range.First) + "-" +
                             std::to_string(range.Last) + " after " + std::to_string(kAttempts) +
                             " tries");
}

}  // namespace doorlock::testing
