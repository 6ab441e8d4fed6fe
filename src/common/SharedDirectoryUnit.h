#pragma once

#include <sys/stat.h>

#include <string>

namespace doorlock {

// The permissions of a new file meant for its owner alone, such as a key or the encoder's
// state. In a directory shared through its group (set-group-ID, as the installed executable
// directory is) every member of the group works with the same files — the operators from the
// menu and the service — so there the group gets the owner's access.
inline mode_t OwnerFileMode(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    struct stat info {};
    const bool shared = ::stat(directory.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0;
    return shared ? 0660 : 0600;
}

}  // namespace doorlock
