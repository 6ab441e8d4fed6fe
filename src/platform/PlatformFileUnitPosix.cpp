#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "PlatformFileUnit.h"

namespace doorlock {
namespace {

std::string SystemText(int Error) { return std::strerror(Error); }

[[noreturn]] void ThrowSystemError(const std::string& What, const std::string& Path, int Error) {
    throw EPlatformFile::Failed(What, Path, SystemText(Error));
}

std::string DirectoryOf(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : Path.substr(0, slash);
}

// A file for its owner alone; in a directory shared through its group (set-group-ID) every
// member of the group works with the same files, so there the group gets the owner's access.
mode_t NewFileMode(const std::string& Path, TNewFileAccess Access) {
    if (Access == TNewFileAccess::OwnerAndGroup) {
        return 0660;
    }
    struct stat info {};
    const bool shared = ::stat(DirectoryOf(Path).c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0;
    return shared ? 0660 : 0600;
}

// A file or directory that nobody may write is read-only, as a read-only attribute makes it
// elsewhere; root, who may write anyway, keeps away from it too.
void CheckWritable(const std::string& Path, const std::string& Named) {
    struct stat info {};
    if (::stat(Named.c_str(), &info) != 0) {
        ThrowSystemError("cannot write", Path, errno);
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ThrowSystemError("cannot write", Path, EACCES);
    }
    if (::access(Named.c_str(), W_OK) != 0) {
        ThrowSystemError("cannot write", Path, errno);
    }
}

// Removes a temporary file unless it has been renamed into place.
class TTemporaryName {
public:
    explicit TTemporaryName(std::string Name) : FName(std::move(Name)) {}
    TTemporaryName(const TTemporaryName&) = delete;
    TTemporaryName& operator=(const TTemporaryName&) = delete;
    ~TTemporaryName() {
        if (!FName.empty()) {
            ::unlink(FName.c_str());
        }
    }
    const std::string& Name() const { return FName; }
    void Keep() { FName.clear(); }

private:
    std::string FName;
};

}  // namespace

TSystemFile::TSystemFile(const std::string& Path, TOpenFor For, TNewFileAccess Access)
    : FHandle(-1) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (For) {
        case TOpenFor::Reading:
            flags |= O_RDONLY;
            break;
        case TOpenFor::Appending:
            flags |= O_RDWR | O_APPEND | O_CREAT;
            break;
        case TOpenFor::WritingNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
    }
    const int fd = ::open(Path.c_str(), flags, NewFileMode(Path, Access));
    if (fd < 0) {
        const int error = errno;
        FFailureText = SystemText(error);
        // A FIFO or socket with no reader (ENXIO), a symbolic link (ELOOP), a directory.
        FFailure = error == ENOENT                                           ? TFailure::Missing
                   : error == EEXIST                                         ? TFailure::Exists
                   : error == ENXIO || error == ELOOP || error == EISDIR ? TFailure::NotRegularFile
                                                                             : TFailure::Other;
        return;
    }
    FHandle = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        FFailure = TFailure::NotRegularFile;
        FFailureText = "not a regular file";
        ::close(fd);
        FHandle = -1;
        return;
    }
    FOpen = true;
}

TSystemFile::~TSystemFile() {
    if (FOpen) {
        ::close(static_cast<int>(FHandle));
    }
}

bool TSystemFile::Failed() {
    FFailureText = SystemText(errno);
    return false;
}

bool TSystemFile::Lock() {
    while (::flock(static_cast<int>(FHandle), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Failed();
        }
    }
    return true;
}

bool TSystemFile::TryLock() {
    while (::flock(static_cast<int>(FHandle), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return Failed();
        }
    }
    return true;
}

bool TSystemFile::IsRemoved() {
    struct stat status {};
    return ::fstat(static_cast<int>(FHandle), &status) == 0 && status.st_nlink == 0;
}

std::optional<std::uint64_t> TSystemFile::Size() {
    struct stat status {};
    if (::fstat(static_cast<int>(FHandle), &status) != 0) {
        Failed();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::string> TSystemFile::ReadAt(std::uint64_t Offset, std::size_t Size) {
    std::string data;
    char buffer[65536];
    while (data.size() < Size) {
        const std::size_t wanted = std::min(sizeof buffer, Size - data.size());
        const ssize_t got = ::pread(static_cast<int>(FHandle), buffer, wanted,
                                    static_cast<off_t>(Offset + data.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Failed();
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

bool TSystemFile::WriteAll(std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t written = ::write(static_cast<int>(FHandle), Data.data(), Data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written == 0 ? false : Failed();
        }
        Data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool TSystemFile::TruncateTo(std::uint64_t Size) {
    while (::ftruncate(static_cast<int>(FHandle), static_cast<off_t>(Size)) != 0) {
        if (errno != EINTR) {
            return Failed();
        }
    }
    return true;
}

bool TSystemFile::Sync() { return ::fsync(static_cast<int>(FHandle)) == 0 || Failed(); }

bool TSystemFile::Close() {
    if (!FOpen) {
        return true;
    }
    FOpen = false;
    return ::close(static_cast<int>(std::exchange(FHandle, -1))) == 0 || Failed();
}

std::filesystem::path FileSystemPath(const std::string& Path) { return Path; }

std::string Utf8Path(const std::filesystem::path& Path) { return Path.string(); }

bool PathExists(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0;
}

void RemoveFile(const std::string& Path) {
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
        ThrowSystemError("cannot remove", Path, errno);
    }
}

void RenameFile(const std::string& From, const std::string& To) {
    if (::rename(From.c_str(), To.c_str()) != 0) {
        ThrowSystemError("cannot rename", From + " to " + To, errno);
    }
}

void SyncDirectoryOf(const std::string& Path) {
    const int fd = ::open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void ReplaceWholeFile(const std::string& Path, std::string_view Contents, TNewFileAccess Access) {
    CheckWritable(Path, DirectoryOf(Path));
    struct stat original {};
    const bool replacing = ::lstat(Path.c_str(), &original) == 0 && S_ISREG(original.st_mode);
    if (replacing) {
        CheckWritable(Path, Path);
    }

    TFileBeside beside = MakeFileBeside(Path, Access);
    TTemporaryName temporary(beside.Name);
    TSystemFile& file = *beside.File;
    const auto fail = [&] { throw EPlatformFile::Failed("cannot write", Path, file.FailureText()); };
    if (!file.WriteAll(Contents)) {
        fail();
    }
    if (replacing) {
        // The settings and the state keep whatever access their owner gave them; only root may
        // give a file away, so anyone else's new file stays their own. Whoever could change the
        // temporary file's name meanwhile could write the directory, and so the file itself.
        if (::chmod(temporary.Name().c_str(), original.st_mode & 07777) != 0) {
            ThrowSystemError("cannot write", Path, errno);
        }
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
            if (::lchown(temporary.Name().c_str(), original.st_uid, original.st_gid) != 0) {
                // Not root: the new file stays ours.
            }
        }
    }
    if (!file.Sync() || !file.Close()) {
        fail();
    }
    if (::rename(temporary.Name().c_str(), Path.c_str()) != 0) {
        ThrowSystemError("cannot write", Path, errno);
    }
    temporary.Keep();
    // The rename itself lasts only once the directory is on disk.
    SyncDirectoryOf(Path);
}

}  // namespace doorlock
