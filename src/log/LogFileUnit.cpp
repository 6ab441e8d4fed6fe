#include "LogFileUnit.h"

#include <thread>

#include "PlatformFileUnit.h"
#include "StandardErrorUnit.h"
#include "TextCodecUnit.h"

namespace doorlock {
namespace {

using TDeadline = std::chrono::steady_clock::time_point;

// How often a held file lock is tried again while an entry waits for it.
constexpr std::chrono::milliseconds LockRetryInterval{10};

// Holds the writer's turn from TakeBy until it goes out of scope.
class TTurnHeld {
public:
    TTurnHeld(TWriterTurn& turn, TDeadline deadline) : Held(turn.TakeBy(deadline)), Turn_(turn) {}
    ~TTurnHeld() {
        if (Held) Turn_.Give();
    }
    TTurnHeld(const TTurnHeld&) = delete;
    TTurnHeld& operator=(const TTurnHeld&) = delete;

    const bool Held;

private:
    TWriterTurn& Turn_;
};

// Takes the exclusive file lock that other programs appending to the day's file take too,
// trying again while one of them holds it, until the deadline.
bool LockUntil(TSystemFile& file, TDeadline deadline) {
    for (;;) {
        if (file.TryLock()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(LockRetryInterval);
    }
}

// Appends the entry whole or not at all: when the disk fills part way through, the file is
// cut back to where it ended, so no torn line is left for the next entry to be glued onto.
// Called with the file locked, so nobody else appends meanwhile.
void AppendWhole(TSystemFile& file, const std::string& entry) {
    const std::optional<std::uint64_t> end = file.Size();
    if (!end || file.WriteAll(entry)) return;
    file.TruncateTo(*end);
}

}  // namespace

bool TWriterTurn::TakeBy(TDeadline deadline) {
    std::unique_lock lock(Mutex_);
    if (!Given_.wait_until(lock, deadline, [this] { return !Taken_; })) return false;
    Taken_ = true;
    return true;
}

void TWriterTurn::Give() {
    {
        const std::lock_guard lock(Mutex_);
        Taken_ = false;
    }
    Given_.notify_one();
}

TLogFile::TLogFile(std::string fileName, TClock clock, std::chrono::milliseconds lockWaitLimit)
    : FileName_(std::move(fileName)), Clock_(std::move(clock)), LockWaitLimit_(lockWaitLimit) {}

void TLogFile::WriteLog(std::string_view message) const {
    const std::string text = Utf8ToAnsi(message);

    // One deadline for the whole wait: for the other threads of this process (one turn) and
    // for other programs appending to the same day's file (an exclusive file lock). Entries
    // never interleave either way, and a call queued behind a stalled one is not held up longer.
    const TDeadline deadline = std::chrono::steady_clock::now() + LockWaitLimit_;
    const TTurnHeld turn(WriteTurn_, deadline);
    if (!turn.Held) return;
    const std::unique_ptr<TSystemFile> file = OpenRegularFile();
    if (!file || !LockForEntry(*file, deadline)) return;

    // The clock is read with the file locked, so the stamps follow the order of the file.
    std::string entry = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Clock_());
    entry += text;
    entry += "\r\n";
    AppendWhole(*file, entry);
}

std::unique_ptr<TSystemFile> TLogFile::OpenRegularFile() const {
    // A symbolic link in the log's place is refused like any other failure to open: request
    // texts never go to a file the link names. The log holds guest names: a new day's file is
    // for the owner and the group alone, and the group that shares the directory can append to
    // it as far as the umask allows.
    auto file = std::make_unique<TSystemFile>(FileName_, TSystemFile::TOpenFor::Appending,
                                              TNewFileAccess::OwnerAndGroup);
    if (file->IsOpen()) {
        NotRegularFileSaid_ = false;
        return file;
    }
    if (file->Failure() == TSystemFile::TFailure::NotRegularFile && !NotRegularFileSaid_) {
        NotRegularFileSaid_ = true;
        WriteStandardErrorLine(NotRegularFileMessage + FileName_);
    }
    return nullptr;
}

bool TLogFile::LockForEntry(TSystemFile& file, TDeadline deadline) const {
    const TDeadline now = std::chrono::steady_clock::now();
    const bool heldLong = now < LockHeldUntil_;
    if (LockUntil(file, heldLong ? now : deadline)) {
        LockHeldUntil_ = {};
        return true;
    }
    if (!heldLong) LockHeldUntil_ = std::chrono::steady_clock::now() + LockHeldWindow;
    return false;
}

std::string LogFileNameFor(const std::string& directory, TDateTime startTime) {
    return directory + FormatDateTime("yyyymmdd", startTime) + ".LOG";
}

}  // namespace doorlock
