#include <systemd/sd-daemon.h>

#include "ServiceManagerUnit.h"

namespace doorlock {

// What the service says on standard error reaches systemd's journal already; the manager hears
// only its states.

std::optional<std::chrono::milliseconds> TServiceManager::WatchdogInterval() {
    std::uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) <= 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(microseconds));
}

void TServiceManager::Ready(const std::string&) { sd_notify(0, "READY=1"); }
void TServiceManager::Alive() { sd_notify(0, "WATCHDOG=1"); }
// systemd's stop timeout covers every step together.
void TServiceManager::Stopping(std::chrono::milliseconds) { sd_notify(0, "STOPPING=1"); }
void TServiceManager::Stopped(const std::string&) {}
// What `systemctl status` shows beside the failed state.
void TServiceManager::StartFailed(const std::string& why) {
    sd_notify(0, ("STATUS=" + why).c_str());
}
void TServiceManager::StopWarning(const std::string&) {}

}  // namespace doorlock
