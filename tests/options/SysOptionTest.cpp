#include <gtest/gtest.h>

#include <filesystem>

#include "IniFileUnit.h"
#include "OptionsTestSupport.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

using testing::DirectoryNames;
using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

// The build's delivered administrator password, handed to the tests as to the library.
constexpr const char* DefaultPassword = DOORLOCK_DEFAULT_ADMIN_PASSWORD;

TEST(SysOptionTest, NoFileGivesDefaultsAndMakesNone) {
    TTempDirectory dir;
    TSysOption option(dir.File("Option.ini"));
    option.Load();
    EXPECT_EQ(option.FileName, dir.File("Option.ini"));
    EXPECT_EQ(option.DoorlockPortNo, 8886);
    EXPECT_EQ(option.PolicePortNo, 8885);
    EXPECT_EQ(option.MemberPortNo, 8883);
    EXPECT_EQ(option.ScanPortNo, 8881);
    EXPECT_EQ(option.DelayMinutes, 0);
    EXPECT_EQ(option.DelayMinutes2, 0);
    EXPECT_FALSE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord);
    EXPECT_TRUE(option.MatchesPassword(DefaultPassword));
    EXPECT_TRUE(DirectoryNames(dir.Path()).empty());
}

TEST(SysOptionTest, ReadsIntegersAndSwitchesByTheirRules) {
    TTempDirectory dir;
    WriteFileBytes(dir.File("Option.ini"),
                   "[sysoption]\r\n"
                   "DoorlockPortNo=0x1F90\r\n"
                   "PolicePortNo=letters\r\n"
                   "MemberPortNo=7000\r\n"
                   "[DoorlockOption]\r\n"
                   "DelayMinutes=-10\r\n"
                   "DelayMinutes2= 30 \r\n"
                   "UseNativeDoorlockDb=2\r\n"
                   "SaveDoorlockRecord=true\r\n");
    TSysOption option(dir.File("Option.ini"));
    option.Load();
    EXPECT_EQ(option.DoorlockPortNo, 8080);
    EXPECT_EQ(option.PolicePortNo, 8885);
    EXPECT_EQ(option.MemberPortNo, 7000);
    EXPECT_EQ(option.ScanPortNo, 8881);
    EXPECT_EQ(option.DelayMinutes, -10);
    EXPECT_EQ(option.DelayMinutes2, 30);
    EXPECT_TRUE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord);
}

TEST(SysOptionTest, PasswordMatchesInEveryStoredForm) {
    struct {
        const char* name;
        const char* file;
        const char* password;
        const char* wrong;
    } cases[] = {
        {"default", "", DefaultPassword, "KESTIL"},
        {"plain value of an older file", "[SysOption]\r\nPassword=Secret\r\n", "Secret", "secret"},
        {"present and empty", "[SysOption]\r\nPassword=\r\n", "", DefaultPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDirectory dir;
        const std::string fileName = dir.File("Option.ini");
        if (*c.file != '\0') WriteFileBytes(fileName, c.file);
        TSysOption option(fileName);
        option.Load();
        EXPECT_TRUE(option.MatchesPassword(c.password));
        EXPECT_FALSE(option.MatchesPassword(c.wrong));

        option.Save();
        EXPECT_TRUE(option.Password.starts_with("$argon2id$")) << option.Password;
        const std::string saved = ReadFileBytes(fileName);
        EXPECT_NE(saved.find("Password=" + option.Password + "\r\n"), std::string::npos);
        TSysOption reloaded(fileName);
        reloaded.Load();
        EXPECT_EQ(reloaded.Password, option.Password);
        EXPECT_TRUE(reloaded.MatchesPassword(c.password));
        EXPECT_FALSE(reloaded.MatchesPassword(c.wrong));
    }
}

TEST(SysOptionTest, SetPasswordDigestsWithoutWriting) {
    TTempDirectory dir;
    TSysOption option(dir.File("Option.ini"));
    option.Load();
    option.SetPassword("New1");
    EXPECT_TRUE(option.Password.starts_with("$argon2id$"));
    EXPECT_TRUE(option.MatchesPassword("New1"));
    EXPECT_FALSE(option.MatchesPassword("new1"));
    EXPECT_FALSE(option.MatchesPassword(DefaultPassword));
    EXPECT_TRUE(DirectoryNames(dir.Path()).empty());
}

TEST(SysOptionTest, SaveWritesNineKeysAndKeepsEverythingElse) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    WriteFileBytes(fileName,
                   "[DoorlockOption]\r\n"
                   "Version=Standalone\r\n"
                   "Password=lock host\r\n"
                   "DelayMinutes=5\r\n"
                   "\r\n"
                   "[SysOption]\r\n"
                   "; port of the front desk\r\n"
                   "doorlockportno=9000\r\n"
                   "Foreign=1\r\n");
    TSysOption option(fileName);
    option.Load();
    option.DelayMinutes2 = -3;
    option.SaveDoorlockRecord = true;
    option.Save();
    EXPECT_EQ(ReadFileBytes(fileName),
              "[DoorlockOption]\r\n"
              "Version=Standalone\r\n"
              "Password=lock host\r\n"
              "DelayMinutes=5\r\n"
              "DelayMinutes2=-3\r\n"
              "UseNativeDoorlockDb=0\r\n"
              "SaveDoorlockRecord=1\r\n"
              "\r\n"
              "[SysOption]\r\n"
              "; port of the front desk\r\n"
              "doorlockportno=9000\r\n"
              "Foreign=1\r\n"
              "Password=" +
                  option.Password +
                  "\r\n"
                  "PolicePortNo=8885\r\n"
                  "MemberPortNo=8883\r\n"
                  "ScanPortNo=8881\r\n");
}

TEST(SysOptionTest, SaveIntoAReadOnlyFileFailsNamingIt) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const std::string original = "[SysOption]\r\nPassword=old\r\n";
    WriteFileBytes(fileName, original);
    std::filesystem::permissions(fileName, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    TSysOption option(fileName);
    option.Load();
    option.SetPassword("new");
    try {
        option.Save();
        ADD_FAILURE() << "no error";
    } catch (const EIniFileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to write to " + fileName, 0), 0u)
            << error.what();
    }
    EXPECT_EQ(ReadFileBytes(fileName), original);
    EXPECT_TRUE(option.MatchesPassword("new"));
}

}  // namespace
}  // namespace doorlock
