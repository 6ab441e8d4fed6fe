#include "RefusalLogUnit.h"

#include <utility>

#include "LogFileUnit.h"
#include "PlatformSocketUnit.h"

namespace doorlock {
namespace {

// Beyond this many remembered addresses the quiet ones are forgotten.
constexpr std::size_t RememberedAddresses = 4096;

}  // namespace

TRefusalLog::TRefusalLog(TLogFile& logFile, std::size_t maxConnectionsPerClient, TClock clock)
    : LogFile_(logFile),
      MaxConnectionsPerClient_(maxConnectionsPerClient),
      Clock_(std::move(clock)) {}

void TRefusalLog::Refused(std::uint32_t address, TRefusal reason) {
    const auto now = Clock_();
    std::size_t unlogged = 0;
    {
        const std::lock_guard lock(Mutex_);
        if (Addresses_.size() >= RememberedAddresses) ForgetQuietAddresses(now);
        // Still full: so many addresses were refused within the minute that the log has said
        // enough; further ones are refused without a line until the table has room.
        if (Addresses_.size() >= RememberedAddresses && !Addresses_.contains(address)) return;
        const auto [entry, first] = Addresses_.try_emplace(address, TAddressState{now, 0});
        TAddressState& state = entry->second;
        if (!first && now - state.LastLogged < Interval) {
            ++state.Unlogged;
            return;
        }
        unlogged = std::exchange(state.Unlogged, 0);
        state.LastLogged = now;
    }
    LogFile_.WriteLog(Line(address, reason, unlogged));
}

std::string TRefusalLog::Line(std::uint32_t address, TRefusal reason,
                              std::size_t unlogged) const {
    std::string line = "拒绝来自 " + IPv4AddressText(address) + " 的连接：";
    line += reason == TRefusal::NotAllowed
                ? std::string("该地址不在 AllowedClients 之中")
                : "该地址的连接数已达 MaxConnectionsPerClient=" +
                      std::to_string(MaxConnectionsPerClient_);
    if (unlogged > 0) line += "（此前另拒绝 " + std::to_string(unlogged) + " 次）";
    return line;
}

void TRefusalLog::ForgetQuietAddresses(std::chrono::steady_clock::time_point now) {
    std::erase_if(Addresses_, [now](const auto& entry) {
        return now - entry.second.LastLogged >= Interval;
    });
}

}  // namespace doorlock
