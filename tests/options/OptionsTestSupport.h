#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "TempDirectory.h"

namespace doorlock::testing {

// The names in a directory, to see that nothing was made or left behind.
inline std::set<std::string> DirectoryNames(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

inline unsigned FileMode(const std::string& fileName) {
    return static_cast<unsigned>(std::filesystem::status(fileName).permissions()) & 07777u;
}

// Gives a directory made read-only by a test its write permission back, so it can be removed.
class TWritableAgain {
public:
    explicit TWritableAgain(std::filesystem::path directory) : Directory_(std::move(directory)) {}
    TWritableAgain(const TWritableAgain&) = delete;
    TWritableAgain& operator=(const TWritableAgain&) = delete;
    ~TWritableAgain() {
        std::error_code ignored;
        std::filesystem::permissions(Directory_, std::filesystem::perms::owner_all, ignored);
    }

private:
    std::filesystem::path Directory_;
};

}  // namespace doorlock::testing
