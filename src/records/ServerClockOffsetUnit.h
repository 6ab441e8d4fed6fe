#pragma once

#include <chrono>

#include "DateTimeUnit.h"

namespace doorlock {

// How far a server's clock is ahead of this workstation's, measured by one round trip, and
// whether the measure still holds: the workstation's clock set since (by hand, or stepped by
// time synchronisation) makes it stale, which the steady clock beside it tells.
class TServerClockOffset {
public:
    // The server read its clock (UTC) between the workstation's readings sent and answered;
    // the middle of the two stands for the moment it did.
    void Measured(TDateTime server, TDateTime sent, TDateTime answered);
    // Days to add to a reading of the workstation's clock to have the server's.
    TDateTime Days() const { return Days_; }
    // True before the first measure, and once the workstation's clock (read now as utcNow) has
    // moved by more than StaleAfterSeconds otherwise than the time that passed.
    bool IsStale(TDateTime utcNow) const;

    static constexpr double StaleAfterSeconds = 1;

private:
    using TSteadyClock = std::chrono::steady_clock;

    bool Measured_ = false;
    TDateTime Days_ = 0;
    TDateTime MeasuredAt_ = 0;
    TSteadyClock::time_point MeasuredAtSteady_;
};

}  // namespace doorlock
