// The program entry: makes the shared objects in their fixed order, runs the main window,
// and releases everything in the reverse order once it has closed.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "BaseDoorlockUnit.h"
#include "DoorlockFactoryUnit.h"
#include "ExeDirUnit.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxesUnit.h"
#include "OpenFileLimitUnit.h"
#include "OptionFormUnit.h"
#include "PaneStoreNoticesUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "ProgramIconUnit.h"
#include "QtTranslationUnit.h"
#include "RecordStoreFactoryUnit.h"
#include "ServiceStopUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

// How the main window's run ended.
enum class TRunEnd {
    Closed,
    // The listener's stop left connection threads running.
    ConnectionsOutlivedStop,
    // The log-on ended: the window and the listener are left as they are.
    SessionEnded,
};

// Shows the main window until it closes or the session ends, with the listener running
// meanwhile.
TRunEnd RunMainForm(QApplication& application, const TDoorlockServices& services,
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
    TRunEnd end = TRunEnd::Closed;
    QObject::connect(MainForm.get(), &TMainForm::ConnectionsOutlivedStop,
                     [&end] { end = TRunEnd::ConnectionsOutlivedStop; });
    QObject::connect(MainForm.get(), &TMainForm::SessionEnded, &application, [&end] {
        end = TRunEnd::SessionEnded;
        QApplication::exit(EXIT_SUCCESS);
    });
    if (pendingWrites != nullptr) {
        pendingWrites->SetNotices(std::make_shared<TPaneStoreNotices>(MainForm->InfoMemo()));
    }
    MainForm->show();
    application.exec();
    if (pendingWrites != nullptr) {
        pendingWrites->SetNotices(nullptr);
    }
    if (end == TRunEnd::SessionEnded) {
        // Neither destroyed nor stopped: the process ends before anything could use them.
        (void)MainForm.release();
        return end;
    }
    MainForm.reset();
    return end;
}

// Ends the process at once with exit code 0, after flushing what was written; nothing that is
// still running loses an object under it.
[[noreturn]] void EndProcessNow() {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace
}  // namespace doorlock

int main(int argc, char* argv[]) {
    using namespace doorlock;
    (void)argc;
    RaiseOpenFileLimit();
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

    // Writes the database cannot take at once wait in order, in a file beside the program, and
    // are retried, so no answered card loses its record, not even to a crash.
    std::shared_ptr<TPendingWritesRecordManager> pendingWrites;
    if (std::shared_ptr<TRecordStoreWriter> store =
            OpenRecordStore(*LogFile, directory, loadedOption.RecordStore)) {
        pendingWrites = std::make_shared<TPendingWritesRecordManager>(store, *LogFile, directory);
    }
    std::shared_ptr<TDoorlockRecordManager> DoorlockRecordManager = pendingWrites;

    // The window system is made from the program's name alone: no command line is read.
    int applicationArgc = 1;
    char* applicationArgv[] = {argv[0], nullptr};
    QApplication application(applicationArgc, applicationArgv);
    QApplication::setWindowIcon(ProgramIcon());
    // Qt's own texts (standard buttons, an entry's context menu) in Chinese like the rest.
    if (!InstallQtChineseTranslation(application))
        std::cerr << "Qt's Chinese translation (qtbase_zh_CN.qm) was not found" << std::endl;
    if (QGuiApplication::platformName() == "offscreen") {
        // Nobody could press OK on a screen that does not exist; errors that matter without
        // one also go to standard error.
        SetMessageObserver([](const TShownMessage&) {});
    }

    // The drivers open the lock options dialog through this host, which outlives them.
    TQtOptionsDialogHost optionsHost(Option);
    std::shared_ptr<TBaseDoorlock> Doorlock =
        MakeDoorlock(loadedOption.Version, Option, *LogFile, &optionsHost);
    TRunEnd end = TRunEnd::Closed;
    try {
        Doorlock->OpenPort();
        end = RunMainForm(application,
                          TDoorlockServices{LogFile, SysOption, DoorlockRecordManager, Doorlock},
                          SysOption, pendingWrites.get());
        if (end == TRunEnd::SessionEnded) {
            // At the end of the log-on only the store and the log are released; the port stays
            // open and the driver stays made. The window and the listener stay too, and with
            // them a hold on the store for any request under way, so the store's work is ended
            // in place: the last write attempt while the log is still there, then the store's
            // connection closed. The log's entries are on disk as they are made.
            if (pendingWrites != nullptr) pendingWrites->Close();
            EndProcessNow();
        }
        Doorlock->ClosePort();
    } catch (...) {
        Doorlock.reset();
        throw;
    }
    Doorlock.reset();
    DoorlockRecordManager.reset();
    // The last write attempt while the log is still there, then the store's connection closed:
    // ended in place, since a request still under way after a stop that timed out holds it.
    if (pendingWrites != nullptr) pendingWrites->Close();
    pendingWrites.reset();
    LogFile.reset();
    // Requests still under way keep the driver, the store and the log they use; ending the
    // process here, without the global destructors, never pulls anything from under them.
    if (end == TRunEnd::ConnectionsOutlivedStop) EndProcessNow();
    return EXIT_SUCCESS;
}
