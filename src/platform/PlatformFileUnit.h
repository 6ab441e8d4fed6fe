#pragma once

// Files that belong to the system alone: read, appended to and replaced without ever following
// a symbolic link put in their place, and locks that serialise processes working on one file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace doorlock {

// A file could not be opened, read, written, replaced or locked; the message names the file
// and the system's reason.
class EPlatformFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file, or nothing when it or its directory does not exist. A symbolic link in its
// place is refused, as is a file larger than MaxSize.
std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize);

// Appends Text, making the file (for its owner) when missing; false when it cannot be written
// or a symbolic link stands in its place.
bool AppendFileNoFollow(const std::string& Path, std::string_view Text);

// Replaces the file as a whole: a temporary file beside it, then one rename, so that a reader
// sees the old contents or the new, never a part. The new file is for its owner.
void ReplaceWholeFile(const std::string& Path, std::string_view Contents);

// An exclusive lock on a lock file (made when missing), held from construction, after waiting
// for any other process that holds it, until destruction.
class TExclusiveFileLock {
public:
    explicit TExclusiveFileLock(const std::string& Path);
    TExclusiveFileLock(const TExclusiveFileLock&) = delete;
    TExclusiveFileLock& operator=(const TExclusiveFileLock&) = delete;
    ~TExclusiveFileLock();

private:
    // A descriptor or a handle, as the system gives it.
    std::intptr_t FHandle;
};

}  // namespace doorlock
