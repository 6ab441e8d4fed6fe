#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "PlatformFileUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

// Each lock opens the file anew, as another process would, so a second one on the same file
// waits for the first even within one process.
TEST(PlatformFileLockTest, ASecondLockOnTheFileWaitsUntilTheFirstIsReleased) {
    const TTempDirectory dir;
    const auto path = dir.File("state.lock");
    std::optional<TExclusiveFileLock> first(std::in_place, path);
    std::atomic<bool> secondHeld = false;
    std::thread second([&] {
        const TExclusiveFileLock lock(path);
        secondHeld = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld) << "the second lock was granted while the first was held";
    first.reset();
    second.join();
    EXPECT_TRUE(secondHeld);
}

TEST(PlatformFileLockTest, ALockInAMissingDirectoryFailsNamingTheFile) {
    const TTempDirectory dir;
    const auto path = dir.File("missing/state.lock");
    try {
        const TExclusiveFileLock lock(path);
        FAIL() << "no exception";
    } catch (const EPlatformFile& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace doorlock::testing
