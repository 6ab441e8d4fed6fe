#include "ServiceStopUnit.h"

#include <windows.h>

#include <mutex>

namespace doorlock {
namespace {

// The console's handler runs on a thread of its own, which the system starts for each event;
// the watcher it reaches is only ever changed under this lock.
std::mutex WatcherLock;
TServiceStop* Watcher = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    const std::lock_guard lock(WatcherLock);
    if (Watcher)
        QMetaObject::invokeMethod(Watcher, &TServiceStop::Requested, Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

// Nothing to keep per watcher: the console's handler belongs to the whole process.
struct TServiceStop::TWatch {};

TServiceStop::TServiceStop(QObject* parent) : QObject(parent) {
    {
        const std::lock_guard lock(WatcherLock);
        Watcher = this;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TServiceStop::~TServiceStop() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    const std::lock_guard lock(WatcherLock);
    Watcher = nullptr;
}

}  // namespace doorlock
