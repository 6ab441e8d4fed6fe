#pragma once

// Files that belong to the system alone: read, appended to and replaced without ever following
// a symbolic link put in their place, and locks that serialise processes working on one file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace doorlock {

// A file could not be opened, read, written, replaced or locked; the message names the file
// and the system's reason, which Reason() gives alone.
class EPlatformFile : public std::runtime_error {
public:
    EPlatformFile(const std::string& Message, std::string Reason = {})
        : std::runtime_error(Message), FReason(std::move(Reason)) {}
    // "What Path: Reason".
    static EPlatformFile Failed(const std::string& What, const std::string& Path,
                                const std::string& Reason) {
        return EPlatformFile(What + " " + Path + ": " + Reason, Reason);
    }
    const std::string& Reason() const { return FReason; }

private:
    std::string FReason;
};

// Who may use a file the system makes for this program.
enum class TNewFileAccess {
    // The owner alone: keys, the encoder's state, writes waiting for the records. In a
    // directory shared through its group (set-group-ID, as the installed executable directory
    // is) the group gets the owner's access, since there the operators and the service work
    // with the same files. On Windows the file gets an access list naming its owner and the
    // administrators; in a directory whose own list is protected from what its parent passes
    // on (the data directory the installer makes), it takes the directory's list.
    Owner,
    // The owner and the group, as far as the umask allows; on Windows what the directory gives.
    OwnerAndGroup,
};

// One open regular file, closed with the object, which also releases its lock. It is opened
// without following a symbolic link in its place and without waiting (a FIFO would hold the
// caller until a reader came); anything there but a regular file is refused. No call throws:
// each says whether it worked, and FailureText() the system's reason when it did not.
class TSystemFile {
public:
    enum class TOpenFor {
        // An existing file, to read.
        Reading,
        // Read, and written at the end whatever the position; made when missing.
        Appending,
        // Made, and refused (Exists) when the name is taken.
        WritingNew,
    };
    enum class TFailure { None, Missing, Exists, NotRegularFile, Other };

    TSystemFile(const std::string& Path, TOpenFor For,
                TNewFileAccess Access = TNewFileAccess::Owner);
    TSystemFile(const TSystemFile&) = delete;
    TSystemFile& operator=(const TSystemFile&) = delete;
    ~TSystemFile();

    bool IsOpen() const { return FOpen; }
    // Why the file could not be opened.
    TFailure Failure() const { return FFailure; }
    const std::string& FailureText() const { return FFailureText; }

    // An exclusive lock that other processes taking it wait for. It covers no data, so that
    // others may still read the file meanwhile.
    bool Lock();
    // The lock when no other process holds it, without waiting.
    bool TryLock();
    // The file's name was removed while it was open (the lock then guards nothing).
    bool IsRemoved();

    std::optional<std::uint64_t> Size();
    // Size bytes from Offset, fewer at the end of the file.
    std::optional<std::string> ReadAt(std::uint64_t Offset, std::size_t Size);
    bool WriteAll(std::string_view Data);
    bool TruncateTo(std::uint64_t Size);
    // On the disk when it returns.
    bool Sync();
    // Closes now; false when the system reports that written data may be lost.
    bool Close();

private:
    bool Failed();

    // A descriptor or a handle, as the system gives it.
    std::intptr_t FHandle;
    bool FOpen = false;
    // Every write goes to the end (the system does so itself on POSIX).
    bool FAppending = false;
    TFailure FFailure = TFailure::None;
    std::string FFailureText;
};

// An exclusive lock on a lock file (made when missing), held from construction, after waiting
// for any other process that holds it, until destruction.
class TExclusiveFileLock {
public:
    explicit TExclusiveFileLock(const std::string& Path);

private:
    TSystemFile FFile;
};

// A new file beside Path under a name no other file has (Path, a random suffix and ".tmp"),
// made for Access and open for writing. Throws EPlatformFile.
struct TFileBeside {
    std::string Name;
    std::unique_ptr<TSystemFile> File;
};
TFileBeside MakeFileBeside(const std::string& Path, TNewFileAccess Access);

// Every name of a file is UTF-8 text, as every other text inside the system, and the system is
// handed it in its own form: the bytes as they are on POSIX, wide characters on Windows, whose
// narrow calls (and std::filesystem's conversion of a narrow name) go through the ANSI code
// page, which cannot hold every character.

// A name for std::filesystem and the standard streams, and the UTF-8 text of one they give.
std::filesystem::path FileSystemPath(const std::string& Path);
std::string Utf8Path(const std::filesystem::path& Path);

// Whether a file or directory is there under the name; POSIX looks through a symbolic link,
// as std::filesystem::exists does.
bool PathExists(const std::string& Path);

// Removes the file (a link itself, never what it names); one that is not there is no failure.
// Throws EPlatformFile.
void RemoveFile(const std::string& Path);

// Gives the file From the name To, replacing a file of that name in one step. Throws
// EPlatformFile.
void RenameFile(const std::string& From, const std::string& To);

// Makes a file or a removal in the directory of Path last after a power cut, where the system
// needs to be asked for that.
void SyncDirectoryOf(const std::string& Path);

// The whole file, or nothing when it or its directory does not exist. A symbolic link in its
// place is refused, as is a file larger than MaxSize.
std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize);

// Appends Text, making the file (for its owner) when missing; false when it cannot be written
// or a symbolic link stands in its place.
bool AppendFileNoFollow(const std::string& Path, std::string_view Text);

// Replaces the file as a whole: a temporary file beside it, on disk before one rename, so that
// a reader or a crash sees the old contents or the new, never a part. A file there already
// keeps its access; a new one gets Access. A read-only file or directory is refused, as is
// anything the system refuses; EPlatformFile's Reason() says why.
void ReplaceWholeFile(const std::string& Path, std::string_view Contents,
                      TNewFileAccess Access = TNewFileAccess::Owner);

}  // namespace doorlock
