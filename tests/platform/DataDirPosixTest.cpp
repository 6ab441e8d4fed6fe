// Where the programs keep their files on POSIX systems: always beside the executable, whatever
// a file of the Windows installer's says.

#include <gtest/gtest.h>

#include "PlatformProcessUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

TEST(DataDirectoryTest, IsTheExecutablesDirectory) {
    const TTempDirectory exe;
    const TTempDirectory elsewhere;
    EXPECT_EQ(DataDirectoryBeside(exe.Prefix()), exe.Prefix());
    WriteFileBytes(exe.File(DataDirectoryFileName), elsewhere.Prefix() + "\n");
    EXPECT_EQ(DataDirectoryBeside(exe.Prefix()), exe.Prefix());
}

}  // namespace
}  // namespace doorlock::testing
