// The program entry: makes the shared objects in their fixed order, runs the main window,
// and releases everything in the reverse order once it has closed.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BaseDoorlockUnit.h"
#include "DoorlockFactoryUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "ExeDirUnit.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxesUnit.h"
#include "OptionFormUnit.h"
#include "PaneStoreNoticesUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "ProgramIconUnit.h"
#include "ServiceStopUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

// Shows the main window until it closes, with the listener running meanwhile. True when
// connection threads were still running after the listener's stop.
bool RunMainForm(QApplication& application, const TDoorlockServices& services,
                 std::shared_ptr<TSysOption> SysOption,
                 TPendingWritesRecordManager* pendingWrites) {
    QApplication::setQuitOnLastWindowClosed(false);
    // Watched before the window is made: a stop signal that arrives while it is being created
    // waits for the event loop instead of ending the process on the spot.
    TServiceStop serviceStop;
    auto MainForm = std::make_unique<TMainForm>(TInterfaceKind::Doorlock, services,
                                                std::make_shared<TCardIssueRules>(services),
                                                std::move(SysOption));
    QObject::connect(&serviceStop, &TServiceStop::Requested, MainForm.get(),
                     &TMainForm::CloseForServiceStop);
    // Leaving every event loop at once also ends the modal dialogs a service stop has closed.
    QObject::connect(MainForm.get(), &TMainForm::Closed, &application,
                     [] { QApplication::exit(EXIT_SUCCESS); });
    bool connectionsOutlivedStop = false;
    QObject::connect(MainForm.get(), &TMainForm::ConnectionsOutlivedStop,
                     [&connectionsOutlivedStop] { connectionsOutlivedStop = true; });
    if (pendingWrites != nullptr) {
        pendingWrites->SetNotices(std::make_shared<TPaneStoreNotices>(MainForm->InfoMemo()));
    }
    MainForm->show();
    application.exec();
    if (pendingWrites != nullptr) {
        pendingWrites->SetNotices(nullptr);
    }
    MainForm.reset();
    return connectionsOutlivedStop;
}

}  // namespace
}  // namespace doorlock

int main(int argc, char* argv[]) {
    using namespace doorlock;
    (void)argc;
    const std::string directory = ExeDirectory();
    const std::string optionFileName = directory + "Option.ini";

    TOption loadedOption(optionFileName);
    loadedOption.Load();
    const auto Option = std::make_shared<TSharedOption>(loadedOption);

    auto LogFile = std::make_shared<TLogFile>(LogFileNameFor(directory, Now()));
    if (loadedOption.PasswordUnreadable())
        LogFile->WriteLog("门锁主机密码无法解密(" + loadedOption.KeyFileName() +
                          ")，请在选项中重新输入");

    const auto SysOption = std::make_shared<TSysOption>(optionFileName);
    SysOption->Load();

    // Writes the database cannot take at once wait in order and are retried, so no answered
    // card loses its record.
    std::shared_ptr<TPendingWritesRecordManager> pendingWrites;
    if (std::shared_ptr<TSqliteRecordManager> store = OpenDatabase(*LogFile, directory)) {
        pendingWrites = std::make_shared<TPendingWritesRecordManager>(store, *LogFile);
    }
    std::shared_ptr<TDoorlockRecordManager> DoorlockRecordManager = pendingWrites;

    // The window system is made from the program's name alone: no command line is read.
    int applicationArgc = 1;
    char* applicationArgv[] = {argv[0], nullptr};
    QApplication application(applicationArgc, applicationArgv);
    QApplication::setWindowIcon(ProgramIcon());
    if (QGuiApplication::platformName() == "offscreen") {
        // Nobody could press OK on a screen that does not exist; errors that matter without
        // one also go to standard error.
        SetMessageObserver([](const TShownMessage&) {});
    }

    // The drivers open the lock options dialog through this host, which outlives them.
    TQtOptionsDialogHost optionsHost(Option);
    std::shared_ptr<TBaseDoorlock> Doorlock =
        MakeDoorlock(loadedOption.Version, Option, *LogFile, &optionsHost);
    bool connectionsOutlivedStop = false;
    try {
        Doorlock->OpenPort();
        connectionsOutlivedStop = RunMainForm(
            application, TDoorlockServices{LogFile, SysOption, DoorlockRecordManager, Doorlock},
            SysOption, pendingWrites.get());
        Doorlock->ClosePort();
    } catch (...) {
        Doorlock.reset();
        throw;
    }
    Doorlock.reset();
    DoorlockRecordManager.reset();
    pendingWrites.reset();  // the last write attempt, while the log is still there
    LogFile.reset();
    if (connectionsOutlivedStop) {
        // Requests still under way keep the driver, the store and the log they use; ending the
        // process here, without the global destructors, never pulls anything from under them.
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
    return EXIT_SUCCESS;
}
