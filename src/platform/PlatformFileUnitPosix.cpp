#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "PlatformFileUnit.h"
#include "SharedDirectoryUnit.h"

namespace doorlock {
namespace {

EPlatformFile SystemError(const std::string& What, const std::string& Path, int Error) {
    return EPlatformFile(What + " " + Path + ": " + std::strerror(Error));
}

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

bool WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t written = ::write(Fd, Data.data(), Data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        Data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize) {
    TFd fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw SystemError("cannot open", Path, errno);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("cannot read", Path, errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxSize) {
            throw EPlatformFile(Path + " is too large");
        }
    }
}

bool AppendFileNoFollow(const std::string& Path, std::string_view Text) {
    TFd fd(::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  OwnerFileMode(Path)));
    return fd.Get() >= 0 && WriteAll(fd.Get(), Text);
}

void ReplaceWholeFile(const std::string& Path, std::string_view Contents) {
    std::string temporary = Path + ".XXXXXX";
    // mkostemp creates the file readable by its owner only; in a directory shared with a group
    // the group gets the same access.
    TFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0 || ::fchmod(fd.Get(), OwnerFileMode(Path)) != 0) {
        const int error = errno;
        if (fd.Get() >= 0) ::unlink(temporary.c_str());
        throw SystemError("cannot create a file beside", Path, error);
    }
    const bool written = WriteAll(fd.Get(), Contents);
    const int writeError = errno;
    if (!written || ::close(fd.Release()) != 0 || ::rename(temporary.c_str(), Path.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        throw SystemError("cannot write", Path, error);
    }
}

TExclusiveFileLock::TExclusiveFileLock(const std::string& Path) : FHandle(-1) {
    TFd fd(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, OwnerFileMode(Path)));
    if (fd.Get() < 0) {
        throw SystemError("cannot open", Path, errno);
    }
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw SystemError("cannot lock", Path, errno);
        }
    }
    FHandle = fd.Release();
}

TExclusiveFileLock::~TExclusiveFileLock() {
    // Closing the only descriptor of the open file releases the flock.
    ::close(static_cast<int>(FHandle));
}

}  // namespace doorlock
