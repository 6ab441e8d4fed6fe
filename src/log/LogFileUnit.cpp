#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "StandardErrorUnit.h"
#include "TextCodecUnit.h"

namespace doorlock {
namespace {

using TDeadline = std::chrono::steady_clock::time_point;

// What open answers when the name holds something that is no regular file: a FIFO or socket
// with no reader (ENXIO), a symbolic link (ELOOP), a directory (EISDIR).
bool NamesNoRegularFile(int openError) {
    return openError == ENXIO || openError == ELOOP || openError == EISDIR;
}

// How often a held file lock is tried again while an entry waits for it.
constexpr std::chrono::milliseconds LockRetryInterval{10};

// Closes the file also when making the entry throws (out of memory); closing releases the
// file lock.
class TOpenFile {
public:
    explicit TOpenFile(int fd) : Fd(fd) {}
    ~TOpenFile() {
        if (Fd >= 0) ::close(Fd);
    }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;

    const int Fd;
};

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
bool LockUntil(int fd, TDeadline deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(LockRetryInterval);
    }
}

// Writes the whole buffer, going on after partial writes and interrupted calls.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends the entry whole or not at all: when the disk fills part way through, the file is
// cut back to where it ended, so no torn line is left for the next entry to be glued onto.
// Called with the file locked, so nobody else appends meanwhile.
void AppendWhole(int fd, const std::string& entry) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || WriteAll(fd, entry)) return;
    while (::ftruncate(fd, end) != 0 && errno == EINTR) {
    }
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
    const TOpenFile file(OpenRegularFile());
    if (file.Fd < 0 || !LockForEntry(file.Fd, deadline)) return;

    // The clock is read with the file locked, so the stamps follow the order of the file.
    std::string entry = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Clock_());
    entry += text;
    entry += "\r\n";
    AppendWhole(file.Fd, entry);
}

int TLogFile::OpenRegularFile() const {
    // A symbolic link in the log's place is refused like any other failure to open: request
    // texts never go to a file the link names. The log holds guest names: a new day's file is
    // for the owner and the group alone, and the group that shares the directory can append to
    // it as far as the umask allows. Opening does not wait: a FIFO would hold the caller until
    // some reader came.
    const int fd =
        ::open(FileName_.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
    const int openError = errno;
    struct stat status {};
    const bool regular = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        NotRegularFileSaid_ = false;
        return fd;
    }
    if (fd >= 0) ::close(fd);
    if ((fd >= 0 || NamesNoRegularFile(openError)) && !NotRegularFileSaid_) {
        NotRegularFileSaid_ = true;
        WriteStandardErrorLine(NotRegularFileMessage + FileName_);
    }
    return -1;
}

bool TLogFile::LockForEntry(int fd, TDeadline deadline) const {
    const TDeadline now = std::chrono::steady_clock::now();
    const bool heldLong = now < LockHeldUntil_;
    if (LockUntil(fd, heldLong ? now : deadline)) {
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
