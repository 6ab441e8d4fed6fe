#pragma once

#include <chrono>

namespace doorlock {

// The service manager's and the terminal's stop requests (SIGTERM, SIGINT), taken by waiting
// instead of by a handler. Made before any other thread, so that every thread inherits the
// signals blocked and only the waiting thread ever receives them.
class TStopSignals {
public:
    TStopSignals();
    ~TStopSignals();

    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // True when a stop was requested within the time; false when the time passed first.
    bool WaitFor(std::chrono::milliseconds time) const;
};

}  // namespace doorlock
