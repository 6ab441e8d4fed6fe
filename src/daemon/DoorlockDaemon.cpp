// doorlockd: the door-lock service without windows, for a service manager. It reads the
// settings where the window program does, serves the same requests with the same log
// and records, and writes what the window's message pane would show to standard error. A stop
// request (SIGTERM or SIGINT; on Windows the Service Control Manager's stop or Ctrl+C) ends it
// in order with exit code 0; a port it cannot take, a directory whose journal of waiting
// writes another copy holds, or an encoder library it cannot load ends it with exit code 1,
// saying why in the log, on standard error and in the system's records of the service.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "DataDirUnit.h"
#include "DoorlockServiceUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "ServiceHostUnit.h"
#include "ServiceManagerUnit.h"
#include "SysOptionUnit.h"
#include "TcpServerUnit.h"

namespace doorlock {
namespace {

// The message pane's lines and the record store's notices, one whole line at a time on
// standard error, where the service manager's journal keeps them.
class TStandardErrorLines final : public TMessagePane, public TStoreNotices {
public:
    void AppendLine(const std::string& line) override { Write(line); }
    void Notify(const std::string& line) override { Write(line); }

private:
    void Write(const std::string& line) {
        const std::lock_guard lock(Mutex_);
        std::cerr << line << std::endl;
    }

    std::mutex Mutex_;
};

// Returns once a stop is requested, telling the service manager meanwhile that the service is
// alive as often as its watchdog asks, but only while it serves as it should: a listener that
// no longer accepts, or a request stuck at the encoder or the store, falls silent, and the
// manager restarts the service.
void ServeUntilStopped(const TDoorlockService& service, const TStopSignals& stopSignals) {
    const auto watchdog = TServiceManager::WatchdogInterval();
    const auto slice = watchdog ? *watchdog / 2 : std::chrono::milliseconds(std::chrono::hours(1));
    while (!stopSignals.WaitFor(slice))
        if (service.Healthy()) TServiceManager::Alive();
}

// A start that fails is said in words wherever an administrator looks: the day's log (when the
// service got as far as making it), standard error and the system's records of the service.
void ReportStartFailure(const TDoorlockService* service, const std::exception& error) {
    std::string joined;
    for (const std::string& line :
         service ? service->LogStartFailure(error) : StartFailureLines(error)) {
        std::cerr << line << std::endl;
        joined += (joined.empty() ? "" : "\n") + line;
    }
    TServiceManager::StartFailed(joined);
}

// Serves requests until a stop is requested, then stops the listener; false when it could not
// start. The listener's errors go to standard error as the window program writes them there
// too.
bool Serve(TDoorlockService& service, TStandardErrorLines& lines,
           const TStopSignals& stopSignals) {
    try {
        service.OpenDoorlock(nullptr);
        service.StartListener(lines);
    } catch (const std::exception& error) {
        ReportStartFailure(&service, error);
        return false;
    }
    TServiceManager::Ready(std::string(StartedLine) + "（端口 " +
                           std::to_string(service.SysOption()->DoorlockPortNo) + "）");
    ServeUntilStopped(service, stopSignals);
    TServiceManager::Stopping(StopWaitStep * StopWaitSteps);
    try {
        service.StopListener();
    } catch (const EListenerError& error) {
        // The requests still running are waited for all the same before anything goes.
        std::cerr << error.what() << std::endl;
    }
    return true;
}

// The end after the listener has stopped, each step told to the service manager with how long
// it may take: the card operations under way, then the store's last writes.
std::optional<std::string> End(TDoorlockService& service) {
    TServiceManager::Stopping(StuckRequestBound);
    if (service.FinishRequests()) service.CloseDoorlock();
    TServiceManager::Stopping(TPendingWritesRecordManager::DefaultStopBound);
    return service.CloseStore();
}

// The service from its start to its orderly stop; false when it could not start: its settings,
// the encoder library or the port, or another copy that works in its directory.
bool RunService(const TStopSignals& stopSignals) {
    PrepareServiceProcess();
    std::unique_ptr<TDoorlockService> service;
    try {
        service = std::make_unique<TDoorlockService>(DataDirectory());
    } catch (const std::exception& error) {
        ReportStartFailure(nullptr, error);
        return false;
    }
    if (const auto holder = service->JournalHolder()) {
        ReportStartFailure(
            service.get(),
            std::runtime_error(TPendingWritesRecordManager::JournalHeldMessage + *holder));
        return false;
    }
    const auto lines = std::make_shared<TStandardErrorLines>();
    service->SetStoreNotices(lines);

    const bool served = Serve(*service, *lines, stopSignals);
    const std::optional<std::string> lost = End(*service);
    service->SetStoreNotices(nullptr);
    if (lost) TServiceManager::StopWarning(*lost);
    if (served) TServiceManager::Stopped(StoppedLine);
    return served;
}

}  // namespace
}  // namespace doorlock

int main(int argc, char* argv[]) { return doorlock::RunServiceHost(argc, argv, doorlock::RunService); }
