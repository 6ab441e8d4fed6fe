// The window program: the door-lock service with the operator's window. It makes the service's
// objects in their fixed order, runs the main window, and releases everything in the reverse
// order once it has closed.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "CardEncoderLibraryUnit.h"
#include "DataDirUnit.h"
#include "DoorlockServiceUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxesUnit.h"
#include "OptionFormUnit.h"
#include "PaneStoreNoticesUnit.h"
#include "ProgramIconUnit.h"
#include "QtTranslationUnit.h"
#include "ServiceStopUnit.h"

namespace doorlock {
namespace {

// Ends the process at once with exit code 0, after flushing what was written; no request is
// running any more, and the objects left standing are not torn down under anybody.
[[noreturn]] void EndProcessNow() {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

// The log-on ends, after the log-off query agreed. The port stays open and the driver stays
// made, but no request may be cut short: the listener stops taking them, those under way are
// answered, and only then does the store end its work and the process end. It all happens
// inside the window system's notice of the end: Windows ends the process as soon as the
// program has taken that notice, so nothing may wait for the event loop.
[[noreturn]] void EndWithTheSession(TDoorlockService& service) {
    try {
        service.StopListener();
    } catch (const std::exception&) {
        // Those still running are waited for below.
    }
    service.FinishRequests();
    service.CloseStore();
    EndProcessNow();
}

// Shows the main window until it closes, with the service's listener running meanwhile; the end
// of the log-on ends the process from inside the run.
void RunMainForm(QApplication& application, TDoorlockService& service) {
    QApplication::setQuitOnLastWindowClosed(false);
    // Watched before the window is made: a stop signal that arrives while it is being created
    // waits for the event loop instead of ending the process on the spot.
    TServiceStop serviceStop;
    auto MainForm = std::make_unique<TMainForm>(TInterfaceKind::Doorlock, service);
    QObject::connect(&serviceStop, &TServiceStop::Requested, MainForm.get(),
                     &TMainForm::CloseForServiceStop);
    // Leaving every event loop at once also ends the modal dialogs a service stop has closed.
    QObject::connect(MainForm.get(), &TMainForm::Closed, &application,
                     [] { QApplication::exit(EXIT_SUCCESS); });
    QObject::connect(MainForm.get(), &TMainForm::SessionEnded, &application,
                     [&service] { EndWithTheSession(service); });
    service.SetStoreNotices(std::make_shared<TPaneStoreNotices>(MainForm->InfoMemo()));
    MainForm->show();
    application.exec();
    service.SetStoreNotices(nullptr);
    MainForm.reset();
}

}  // namespace
}  // namespace doorlock

int main(int argc, char* argv[]) {
    using namespace doorlock;
    (void)argc;
    PrepareServiceProcess();
    TDoorlockService service(DataDirectory());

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
    TQtOptionsDialogHost optionsHost(service.Option());
    try {
        try {
            service.OpenDoorlock(&optionsHost);
        } catch (const ECardEncoderLibrary&) {
            // Logged; the main window shows why in a box and serves nothing.
        }
        RunMainForm(application, service);
    } catch (...) {
        service.CloseDoorlock();
        throw;
    }
    // Requests that outlived a stop that timed out finish before the driver and the store go.
    service.End();
    return EXIT_SUCCESS;
}
