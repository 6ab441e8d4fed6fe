#pragma once

#include <string>

#include "PlatformFileUnit.h"

namespace doorlock {

// The lock file beside the journal of waiting writes, in the executable directory.
inline constexpr const char* JournalLockFileName = "PendingRecords.lock";

// One program per executable directory owns its journal: it holds an exclusive lock on the
// lock file from before it reads the journal until it ends (the system releases the lock of a
// program that was killed), and writes into the file who it is, so that a second copy can say
// which program keeps it out.
class TJournalLock {
public:
    // Tries the lock without waiting.
    explicit TJournalLock(const std::string& path);

    TJournalLock(const TJournalLock&) = delete;
    TJournalLock& operator=(const TJournalLock&) = delete;

    bool Held() const { return Held_; }
    // Not held because another program holds it (otherwise the lock file could not be used).
    bool HeldByAnother() const { return !Held_ && File_.IsOpen(); }
    // When not held: the program that holds it, as it described itself, or why the lock file
    // could not be used.
    const std::string& Holder() const { return Holder_; }

private:
    TSystemFile File_;
    bool Held_ = false;
    std::string Holder_;
};

}  // namespace doorlock
