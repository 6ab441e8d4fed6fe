#include "JournalLockUnit.h"

#include "PlatformProcessUnit.h"

namespace doorlock {
namespace {

// What a holder writes of itself: its file name and process, "DravikV11M1Doorlock pid 1234".
std::string ThisProgram() {
    return ExecutableName() + " pid " + std::to_string(CurrentProcessId());
}

// The longest description of a holder that is read.
constexpr std::size_t MaxHolderBytes = 512;

}  // namespace

TJournalLock::TJournalLock(const std::string& path)
    // Not secret, and shared by the service and the operators of a group directory.
    : File_(path, TSystemFile::TOpenFor::Appending, TNewFileAccess::OwnerAndGroup) {
    if (!File_.IsOpen()) {
        Holder_ = path + ": " + File_.FailureText();
        return;
    }
    if (!File_.TryLock()) {
        const auto holder = File_.ReadAt(0, MaxHolderBytes);
        Holder_ = holder && !holder->empty() ? *holder : "another program";
        return;
    }
    Held_ = true;
    // Who holds it is a courtesy to the next copy: a failure here changes nothing.
    if (File_.TruncateTo(0)) File_.WriteAll(ThisProgram());
}

}  // namespace doorlock
