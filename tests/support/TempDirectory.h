#pragma once

#include <filesystem>
#include <string>

namespace doorlock::testing {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TTempDirectory {
public:
    TTempDirectory();
    ~TTempDirectory();
    TTempDirectory(const TTempDirectory&) = delete;
    TTempDirectory& operator=(const TTempDirectory&) = delete;

    const std::filesystem::path& Path() const { return Path_; }
    // The directory with its trailing "/", as the program names its own directory.
    std::string Prefix() const { return Path_.string() + "/"; }
    std::string File(const std::string& name) const { return (Path_ / name).string(); }

private:
    std::filesystem::path Path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace doorlock::testing
