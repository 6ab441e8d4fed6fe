#pragma once

#include <chrono>
#include <optional>

namespace doorlock {

// What the service tells the service manager that started it: that it is ready, that it is
// alive (the watchdog), that it is stopping. Outside a service manager each call does nothing.
class TServiceManager {
public:
    // The interval at which the manager expects to hear that the service is alive; none when
    // it watches nothing.
    static std::optional<std::chrono::milliseconds> WatchdogInterval();
    static void Ready();
    static void Alive();
    static void Stopping();
};

}  // namespace doorlock
