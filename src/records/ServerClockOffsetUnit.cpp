#include "ServerClockOffsetUnit.h"

#include <cmath>

namespace doorlock {

void TServerClockOffset::Measured(TDateTime server, TDateTime sent, TDateTime answered) {
    const TDateTime middle = sent + (answered - sent) / 2;
    Measured_ = true;
    Days_ = server - middle;
    MeasuredAt_ = middle;
    MeasuredAtSteady_ = TSteadyClock::now();
}

bool TServerClockOffset::IsStale(TDateTime utcNow) const {
    if (!Measured_) return true;
    using TSeconds = std::chrono::duration<double>;
    const double passed = TSeconds(TSteadyClock::now() - MeasuredAtSteady_).count();
    const double moved = (utcNow - MeasuredAt_) * 86400.0;
    return std::fabs(moved - passed) > StaleAfterSeconds;
}

}  // namespace doorlock
