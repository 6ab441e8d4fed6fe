#pragma once

#include <memory>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "CardIssueRulesUnit.h"
#include "DoorlockListenerUnit.h"
#include "DoorlockServicesUnit.h"
#include "OptionsDialogHostUnit.h"

namespace doorlock {

class TClosingDoorlock;
class TLogFile;
class TPendingWritesRecordManager;
class TSharedOption;
class TStoreNotices;
class TSysOption;

// What every program of the service does to its process before anything else runs: the date
// and number texts in force for every later conversion, the open-file limit raised for many
// connections, and a file-size limit made a write failure instead of the process's end.
void PrepareServiceProcess();

// Why a program of the service could not start, in words, one line each, for the log, standard
// error and the system's records: "门锁接口服务未能启动：" and the error's own words (for a listener
// that could not start, its explanation, then the listener's own text where that differs).
std::vector<std::string> StartFailureLines(const std::exception& error);

// The door-lock service, with or without windows: the settings, the log, the record store and
// the lock driver, made in their fixed order from the files of the data directory, and
// the listener that serves requests with them. Each program builds one in main and takes it
// through its steps in this order: OpenDoorlock, StartListener, StopListener, then End (or,
// where the driver is to stay as it is, FinishRequests and CloseStore alone).
class TDoorlockService {
public:
    // Loads the lock options, makes the day's log, loads the system options and opens the
    // record store, from the files in `directory` (DataDirectory(), ending with "/").
    explicit TDoorlockService(const std::string& directory, TClock clock = Now);
    ~TDoorlockService();

    TDoorlockService(const TDoorlockService&) = delete;
    TDoorlockService& operator=(const TDoorlockService&) = delete;

    // Loads the card encoder library beside the program, makes the driver of the configured
    // edition over it and opens its port. The host opens the lock options dialog for the
    // driver and must outlive it; null where there are no windows. A library that cannot be
    // loaded is logged and thrown (ECardEncoderLibrary), and no driver is made.
    void OpenDoorlock(TOptionsDialogHost* optionsHost);
    // The same with the library in that file.
    void OpenDoorlock(TOptionsDialogHost* optionsHost, const std::string& libraryPath);
    // The port is taken, then the pane gets the started line; throws EListenerError when it
    // cannot be, and, after the library could not be loaded, ECardEncoderLibrary again: without
    // a driver nothing is served.
    void StartListener(TMessagePane& pane);
    // Stops taking requests, lets those being served answer and writes the stopped line;
    // throws EListenerError when some are still running after the wait.
    void StopListener();
    // Waits for every request still being served after the listener has stopped: a card
    // operation that has not begun is refused, one under way completes and its request is
    // answered, so that nothing is pulled from under a request by what comes after. A card
    // operation still under way after StuckRequestBound is counted stuck and no longer waited
    // for (the log says so): false then, and the driver must stay as it is.
    bool FinishRequests();
    // Closes the driver's port and frees the driver.
    void CloseDoorlock();
    // The orderly end once the listener has stopped: FinishRequests, CloseDoorlock (unless a
    // card operation is stuck), CloseStore; gives what CloseStore gives.
    std::optional<std::string> End();
    // The store's last attempt at the writes that wait, then its connection closed; gives the
    // line it logged about writes it still could not make, when there were some.
    std::optional<std::string> CloseStore();
    // Whether the listener serves as it should (TDoorlockListener::Healthy); false before it
    // has started.
    bool Healthy() const;
    // Writes why the program could not start (StartFailureLines) to the day's log, and gives
    // the lines for wherever else they are to be said.
    std::vector<std::string> LogStartFailure(const std::exception& error) const;

    // The program that holds this directory's journal of waiting writes, when another copy
    // does: this one then keeps its waiting writes in memory alone.
    std::optional<std::string> JournalHolder() const;

    // Where the record store tells about writes that wait; null takes it away.
    void SetStoreNotices(std::shared_ptr<TStoreNotices> notices);

    const TDoorlockServices& Services() const { return Services_; }
    const std::shared_ptr<TCardIssueRules>& Rules() const { return Rules_; }
    const std::shared_ptr<TSharedOption>& Option() const { return Option_; }
    // The same object the requests read, writable for the administrator password change.
    const std::shared_ptr<TSysOption>& SysOption() const { return SysOption_; }

private:
    std::string Version_;
    // Why the card encoder library could not be loaded, when it could not.
    std::optional<std::string> LibraryFailure_;
    // First made, last gone: everything below may still write to it while it goes.
    std::shared_ptr<TLogFile> LogFile_;
    std::shared_ptr<TSharedOption> Option_;
    std::shared_ptr<TSysOption> SysOption_;
    std::shared_ptr<TPendingWritesRecordManager> PendingWrites_;
    std::shared_ptr<TClosingDoorlock> Doorlock_;
    TDoorlockServices Services_;
    std::shared_ptr<TCardIssueRules> Rules_;
    std::unique_ptr<TDoorlockListener> Listener_;
};

}  // namespace doorlock
