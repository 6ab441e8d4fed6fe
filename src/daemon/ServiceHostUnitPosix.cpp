#include "StopSignalsUnit.h"

#include <cstdlib>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "ServiceHostUnit.h"

namespace doorlock {
namespace {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

TStopSignals::TStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TStopSignals::~TStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool TStopSignals::WaitFor(std::chrono::milliseconds time) const {
    const sigset_t set = StopSignalSet();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(time - seconds).count())};
    for (;;) {
        if (sigtimedwait(&set, nullptr, &timeout) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

int RunServiceHost(int, char*[], const TServeUntilStopped& serve) {
    // Before the service makes any thread, so that only this one takes the stop signals.
    const TStopSignals stopSignals;
    return serve(stopSignals) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace doorlock
