#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PlatformProcessUnit.h"

namespace doorlock::testing {
namespace {

TEST(PlatformProcessTest, ExecutableDirectoryHoldsThisTestAndEndsInASlash) {
    const auto directory = ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        found = found || entry.path().stem() == "platform_tests";
    }
    EXPECT_TRUE(found) << directory;
}

TEST(PlatformProcessTest, LocalTimeConvertsBackToTheSameMoment) {
    const std::time_t moments[] = {0, 86400 * 365, 1700000000, 1751328000};
    for (const auto moment : moments) {
        SCOPED_TRACE(moment);
        auto local = LocalTime(moment);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(std::mktime(&*local), moment);
    }
}

}  // namespace
}  // namespace doorlock::testing
