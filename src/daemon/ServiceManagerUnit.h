#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace doorlock {

// What the service tells the service manager that started it, and the system's records of the
// service that an administrator reads (Windows: the Application event log under the source
// "doorlockd"; on Linux standard error goes to the journal already). Outside a service manager
// the calls to the manager do nothing.
class TServiceManager {
public:
    // The interval at which the manager expects to hear that the service is alive; none when
    // it watches nothing.
    static std::optional<std::chrono::milliseconds> WatchdogInterval();
    // It listens: the manager hears that it is ready, the records get `started`.
    static void Ready(const std::string& started);
    static void Alive();
    // The stop has begun, or gone on to its next step, which takes at most `step`: Windows'
    // manager is told each step as a checkpoint with that wait.
    static void Stopping(std::chrono::milliseconds step);
    // The stop has ended in order; the records get `stopped`.
    static void Stopped(const std::string& stopped);
    // The service could not start; the records get why, in words.
    static void StartFailed(const std::string& why);
    // What the stop could not do that an administrator must hear of (records not written).
    static void StopWarning(const std::string& what);
};

}  // namespace doorlock
