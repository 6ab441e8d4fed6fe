#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "TcpServerUnit.h"

namespace doorlock {

class TLogFile;

// Logs refused connections at most once per address per minute, so that a scan or a flood
// cannot fill the disk: the first refusal of an address is logged at once, later ones are
// counted and the count goes into that address's next line.
class TRefusalLog {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::minutes Interval{1};

    TRefusalLog(TLogFile& logFile, std::size_t maxConnectionsPerClient,
                TClock clock = std::chrono::steady_clock::now);

    void Refused(std::uint32_t address, TRefusal reason);

private:
    struct TAddressState {
        std::chrono::steady_clock::time_point LastLogged;
        std::size_t Unlogged = 0;
    };

    std::string Line(std::uint32_t address, TRefusal reason, std::size_t unlogged) const;
    // Forgets addresses whose minute has passed; the table is bounded.
    void ForgetQuietAddresses(std::chrono::steady_clock::time_point now);

    TLogFile& LogFile_;
    const std::size_t MaxConnectionsPerClient_;
    const TClock Clock_;
    std::mutex Mutex_;
    std::unordered_map<std::uint32_t, TAddressState> Addresses_;
};

}  // namespace doorlock
