#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "TextCodecUnit.h"

namespace doorlock {
namespace {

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

}  // namespace

TLogFile::TLogFile(std::string fileName, TClock clock)
    : FileName_(std::move(fileName)), Clock_(std::move(clock)) {}

void TLogFile::WriteLog(std::string_view message) const {
    std::string entry = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Clock_());
    entry += Utf8ToAnsi(message);
    entry += "\r\n";

    // One lock for the threads of this process, an exclusive file lock for other processes
    // that append to the same day's file: entries never interleave either way.
    const std::lock_guard lock(WriteMutex_);
    // A symbolic link in the log's place is refused like any other failure to open: request
    // texts never go to a file the link names. The log holds guest names: a new day's file is
    // for the owner and the group alone, and the group that shares the directory can append to
    // it as far as the umask allows.
    const int fd = ::open(FileName_.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    WriteAll(fd, entry);
    ::close(fd);  // also releases the file lock
}

std::string LogFileNameFor(const std::string& directory, TDateTime startTime) {
    return directory + FormatDateTime("yyyymmdd", startTime) + ".LOG";
}

}  // namespace doorlock
