// doorlockd: the door-lock service without windows, for a service manager. It reads the
// settings where the window program does, serves the same requests with the same log
// and records, and writes what the window's message pane would show to standard error. A stop
// request (SIGTERM or SIGINT; on Windows the Service Control Manager's stop or Ctrl+C) ends it
// in order with exit code 0; a port it cannot take, a card encoder library it cannot load, or a
// directory whose journal of waiting writes another copy holds, ends it with exit code 1.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "CardEncoderLibraryUnit.h"
#include "DataDirUnit.h"
#include "DoorlockServiceUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "ServiceHostUnit.h"
#include "ServiceManagerUnit.h"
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
// alive as often as its watchdog asks.
void ServeUntilStopped(const TStopSignals& stopSignals) {
    const auto watchdog = TServiceManager::WatchdogInterval();
    const auto slice = watchdog ? *watchdog / 2 : std::chrono::milliseconds(std::chrono::hours(1));
    while (!stopSignals.WaitFor(slice)) TServiceManager::Alive();
}

// Serves requests until a stop is requested; false when the port could not be taken. The
// listener's errors go to standard error as the window program writes them there too.
bool Serve(TDoorlockService& service, TStandardErrorLines& lines,
           const TStopSignals& stopSignals) {
    try {
        service.StartListener(lines);
    } catch (const EListenerError& error) {
        std::cerr << error.what() << std::endl;
        return false;
    }
    TServiceManager::Ready();
    ServeUntilStopped(stopSignals);
    TServiceManager::Stopping();
    try {
        service.StopListener();
    } catch (const EListenerError& error) {
        // The requests still running are waited for all the same before anything goes.
        std::cerr << error.what() << std::endl;
    }
    return true;
}

// The service from its start to its orderly stop; false when it could not listen, or when
// another copy works in its directory.
bool RunService(const TStopSignals& stopSignals) {
    PrepareServiceProcess();
    TDoorlockService service(DataDirectory());
    if (const auto holder = service.JournalHolder()) {
        std::cerr << TPendingWritesRecordManager::JournalHeldMessage << *holder << std::endl;
        return false;
    }
    const auto lines = std::make_shared<TStandardErrorLines>();
    service.SetStoreNotices(lines);
    bool served = false;
    try {
        service.OpenDoorlock(nullptr);
        served = Serve(service, *lines, stopSignals);
    } catch (const ECardEncoderLibrary& error) {
        // Logged already; nothing is served without the library.
        std::cerr << error.what() << std::endl;
    }
    service.End();
    service.SetStoreNotices(nullptr);
    return served;
}

}  // namespace
}  // namespace doorlock

int main(int argc, char* argv[]) { return doorlock::RunServiceHost(argc, argv, doorlock::RunService); }
