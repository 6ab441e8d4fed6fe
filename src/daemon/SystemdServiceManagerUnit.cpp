#include <systemd/sd-daemon.h>

#include "ServiceManagerUnit.h"

namespace doorlock {

std::optional<std::chrono::milliseconds> TServiceManager::WatchdogInterval() {
    std::uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) <= 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(microseconds));
}

void TServiceManager::Ready() { sd_notify(0, "READY=1"); }
void TServiceManager::Alive() { sd_notify(0, "WATCHDOG=1"); }
void TServiceManager::Stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace doorlock
