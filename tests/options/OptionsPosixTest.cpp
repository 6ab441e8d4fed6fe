// The settings file's and the key's permissions and links as POSIX systems keep them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "IniFileUnit.h"
#include "OptionUnit.h"
#include "OptionsTestSupport.h"

namespace doorlock {
namespace {

using testing::DirectoryNames;
using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

TEST(IniFileTest, ANewFileIsForTheOwnerAndTheGroupAlone) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    TIniFile(fileName).WriteString("S", "K", "v");
    EXPECT_EQ(testing::FileMode(fileName) & 0007u, 0u);
}

TEST(IniFileTest, ASymbolicLinkInTheFilesPlaceIsNeitherReadNorWrittenThrough) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const std::string victim = dir.File("elsewhere.ini");
    WriteFileBytes(victim, "[S]\r\nK=1\r\n");
    std::filesystem::create_symlink(victim, fileName);
    EXPECT_EQ(TIniFile(fileName).ReadString("S", "K", "default"), "default");
    EXPECT_THROW(TIniFile(fileName).WriteString("S", "K", "2"), EIniFileError);
    EXPECT_EQ(ReadFileBytes(victim), "[S]\r\nK=1\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(fileName));
}

TEST(IniFileTest, WriteReplacesTheFileAndKeepsItsPermissions) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    WriteFileBytes(fileName, "[S]\r\nK=1\r\n");
    ASSERT_EQ(::chmod(fileName.c_str(), 0640), 0);
    TIniFile(fileName).WriteString("S", "K", "2");
    EXPECT_EQ(ReadFileBytes(fileName), "[S]\r\nK=2\r\n");
    EXPECT_EQ(testing::FileMode(fileName), 0640u);
    EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"Option.ini"});
}

TEST(IniFileTest, UnwritableFileOrDirectoryFailsNamingTheFile) {
    struct {
        const char* name;
        const char* lineValue;  // a value that no file line can hold
        bool readOnlyFile;
        bool readOnlyDirectory;
    } cases[] = {
        {"read-only file", "2", true, false},
        {"read-only directory", "2", false, true},
        {"line break in the value", "2\r\n[Injected]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDirectory dir;
        const std::string fileName = dir.File("Option.ini");
        const std::string original = "[S]\r\nK=1\r\n";
        WriteFileBytes(fileName, original);
        const testing::TWritableAgain restore(dir.Path());
        if (c.readOnlyFile) {
            ASSERT_EQ(::chmod(fileName.c_str(), 0444), 0);
        }
        if (c.readOnlyDirectory) {
            ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
        }
        try {
            TIniFile(fileName).WriteString("S", "K", c.lineValue);
            ADD_FAILURE() << "no error";
        } catch (const EIniFileError& error) {
            EXPECT_NE(std::string(error.what()).find("Unable to write to " + fileName),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(ReadFileBytes(fileName), original);
        EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"Option.ini"});
    }
}


// In a directory shared with a group (set-group-ID) every operator and the service unseal the
// password with the same key, so the group may read it there; elsewhere it is the owner's alone.
TEST(OptionTest, KeyIsTheOwnersAloneUnlessTheDirectoryIsSharedWithItsGroup) {
    namespace fs = std::filesystem;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared directory" : "own directory");
        TTempDirectory dir;
        if (shared) fs::permissions(dir.Path(), fs::perms::set_gid, fs::perm_options::add);
        TOption option(dir.File("Option.ini"));
        option.Password = "s3cret";
        option.Save();
        const unsigned mode = testing::FileMode(dir.File("Option.key"));
        EXPECT_EQ((mode & 0040u) != 0, shared) << std::oct << mode;
        EXPECT_EQ(mode & 0707u, 0600u) << std::oct << mode;
    }
}

}  // namespace
}  // namespace doorlock
