#pragma once

#include <functional>

#include "StopSignalsUnit.h"

namespace doorlock {

// Serves until the stop requests say stop; false when the service could not start.
using TServeUntilStopped = std::function<bool(const TStopSignals&)>;

// Runs the service the way the system runs services, and gives the process's exit code:
// 0 after an orderly stop, 1 when the service could not start.
//
// On POSIX the service manager (or a terminal) starts the program and stops it with SIGTERM
// or SIGINT; the arguments are not read. On Windows the Service Control Manager starts it, and
// the arguments choose: "install" and "uninstall" register and remove the service, "--console"
// runs it in the console, where Ctrl+C stops it.
int RunServiceHost(int argc, char* argv[], const TServeUntilStopped& serve);

}  // namespace doorlock
