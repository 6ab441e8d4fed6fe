#include <gtest/gtest.h>

#include <filesystem>

#include "IniFileUnit.h"
#include "OptionsTestSupport.h"

namespace doorlock {
namespace {

using testing::DirectoryNames;
using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

TEST(IniFileTest, ReadsValuesByThePrivateProfileRules) {
    struct {
        const char* name;
        const char* file;
        const char* expected;
    } cases[] = {
        {"plain", "[S]\r\nK=v\r\n", "v"},
        {"missing key", "[S]\r\nJ=v\r\n", "default"},
        {"missing section", "[T]\r\nK=v\r\n", "default"},
        {"key before any section", "K=v\r\n[S]\r\n", "default"},
        {"present but empty", "[S]\r\nK=\r\n", ""},
        {"present, blanks only", "[S]\r\nK=  \t\r\n", ""},
        {"blanks around value and name", "[S]\n  K  = \t v a l \t\n", "v a l"},
        {"double quotes keep inner blanks", "[S]\nK= \"  q  \" \n", "  q  "},
        {"single quotes", "[S]\nK='x'\n", "x"},
        {"only one pair of quotes", "[S]\nK=\"\"x\"\"\n", "\"x\""},
        {"unmatched quotes stay", "[S]\nK=\"x'\n", "\"x'"},
        {"lone quote stays", "[S]\nK=\"\n", "\""},
        {"empty quotes", "[S]\nK=\"\"\n", ""},
        {"equals inside value", "[S]\nK=a=b\n", "a=b"},
        {"names without regard to case", "[s]\nk=v\n", "v"},
        {"blanks inside brackets", "  [ S ]  \nK=v\n", "v"},
        {"first key wins", "[S]\nK=1\nk=2\n", "1"},
        {"first section wins", "[S]\nJ=1\n[S]\nK=2\n", "default"},
        {"comment is no key", "[S]\n;K=1\nK=2\n", "2"},
        {"no line end at file end", "[S]\r\nK=v", "v"},
        {"key of next section", "[S]\nJ=1\n[T]\nK=2\n", "default"},
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const TIniFile ini(fileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(fileName, c.file);
        EXPECT_EQ(ini.ReadString("S", "K", "default"), c.expected);
    }
}

TEST(IniFileTest, MissingFileGivesDefaultsAndStaysMissing) {
    TTempDirectory dir;
    const TIniFile ini(dir.File("Option.ini"));
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_TRUE(ini.ReadBool("S", "K", true));
    EXPECT_TRUE(DirectoryNames(dir.Path()).empty());
}

TEST(IniFileTest, CutsValuesAtTheirFirst2047FileBytes) {
    const std::string chinese = "\xD5\xC5";  // one character, two bytes in code page 936
    struct {
        const char* name;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"2047 bytes kept", std::string(2047, 'a'), std::string(2047, 'a')},
        {"2048 bytes cut", std::string(2048, 'a'), std::string(2047, 'a')},
        {"quotes removed before the cut", "\"" + std::string(2047, 'b') + "\"",
         std::string(2047, 'b')},
        // The cut falls inside the character; its lone first byte does not decode.
        {"cut counts file bytes", std::string(2046, 'c') + chinese, std::string(2046, 'c') + "?"},
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(fileName, "[S]\r\nK=" + c.stored + "\r\n");
        EXPECT_EQ(TIniFile(fileName).ReadString("S", "K", ""), c.expected);
    }
}

TEST(IniFileTest, ReadsIntegersAndBooleans) {
    struct {
        const char* value;
        std::int32_t expected;
    } integers[] = {
        {"8080", 8080},     {"-10", -10},  {"0x1F90", 8080},      {" 0X1f90 ", 8080},
        {"0xFFFFFFFF", -1}, {"abc", 8886}, {"12abc", 8886},       {"", 8886},
        {"0x", 8886},       {"1.5", 8886}, {"99999999999", 8886},
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const TIniFile ini(fileName);
    for (const auto& c : integers) {
        SCOPED_TRACE(c.value);
        WriteFileBytes(fileName, std::string("[S]\r\nK=") + c.value + "\r\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", 8886), c.expected);
    }
    struct {
        const char* value;
        bool defaultValue;
        bool expected;
    } booleans[] = {
        {"1", false, true},    {"2", false, true},     {"-1", false, true},  {"0", true, false},
        {"0x10", false, true}, {"true", false, false}, {"true", true, true}, {"", true, true},
    };
    for (const auto& c : booleans) {
        SCOPED_TRACE(c.value);
        WriteFileBytes(fileName, std::string("[S]\r\nK=") + c.value + "\r\n");
        EXPECT_EQ(ini.ReadBool("S", "K", c.defaultValue), c.expected);
    }
    ini.WriteBool("S", "K", true);
    ini.WriteInteger("S", "J", -10);
    EXPECT_EQ(ReadFileBytes(fileName), "[S]\r\nK=1\r\nJ=-10\r\n");
}

TEST(IniFileTest, WriteChangesOnlyItsOwnLine) {
    const std::string original =
        "; Settings of the door-lock server\r\n"
        "\r\n"
        "[SysOption]\r\n"
        "Password=old\r\n"
        "DoorlockPortNo = 8886\n"
        "\r\n"
        "[doorlockoption]\r\n"
        "  version =  Standalone  \r\n"
        "Foreign=keep me\r\n"
        "; a comment\r\n"
        "\r\n"
        "[Empty]\r\n"
        "\r\n"
        "[Other]\r\n"
        "PortName=COM9";
    struct {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"existing key keeps its spacing and line end", "DoorlockOption", "Version", "Network",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\n\r\n[doorlockoption]\r\n  version =  Network  \r\n"
         "Foreign=keep me\r\n; a comment\r\n\r\n[Empty]\r\n\r\n[Other]\r\nPortName=COM9"},
        {"new key after the section's last key", "DoorlockOption", "HotelID", "12",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\n\r\n[doorlockoption]\r\n  version =  Standalone  \r\n"
         "Foreign=keep me\r\nHotelID=12\r\n; a comment\r\n\r\n[Empty]\r\n\r\n[Other]\r\n"
         "PortName=COM9"},
        {"new key after a line ended by LF alone", "SysOption", "ScanPortNo", "8881",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\nScanPortNo=8881\r\n\r\n[doorlockoption]\r\n"
         "  version =  Standalone  \r\nForeign=keep me\r\n; a comment\r\n\r\n[Empty]\r\n\r\n"
         "[Other]\r\nPortName=COM9"},
        {"new key in a section without keys", "Empty", "K", "1",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\n\r\n[doorlockoption]\r\n  version =  Standalone  \r\n"
         "Foreign=keep me\r\n; a comment\r\n\r\n[Empty]\r\nK=1\r\n\r\n[Other]\r\nPortName=COM9"},
        {"new key after an unended last line", "Other", "X", "1",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\n\r\n[doorlockoption]\r\n  version =  Standalone  \r\n"
         "Foreign=keep me\r\n; a comment\r\n\r\n[Empty]\r\n\r\n[Other]\r\nPortName=COM9\r\n"
         "X=1\r\n"},
        {"new section at the end", "New", "Key", "v",
         "; Settings of the door-lock server\r\n\r\n[SysOption]\r\nPassword=old\r\n"
         "DoorlockPortNo = 8886\n\r\n[doorlockoption]\r\n  version =  Standalone  \r\n"
         "Foreign=keep me\r\n; a comment\r\n\r\n[Empty]\r\n\r\n[Other]\r\nPortName=COM9\r\n"
         "[New]\r\nKey=v\r\n"},
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(fileName, original);
        TIniFile(fileName).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadFileBytes(fileName), c.expected);
    }
}

TEST(IniFileTest, WriteMakesAMissingFile) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    TIniFile(fileName).WriteString("S", "K", "v");
    EXPECT_EQ(ReadFileBytes(fileName), "[S]\r\nK=v\r\n");
    WriteFileBytes(fileName, "");
    TIniFile(fileName).WriteString("S", "K", "v");
    EXPECT_EQ(ReadFileBytes(fileName), "[S]\r\nK=v\r\n");
}

TEST(IniFileTest, WrittenValuesReadBackAsThemselves) {
    struct {
        const char* value;
        const char* stored;
    } cases[] = {
        {"", "K="},
        {"plain", "K=plain"},
        {" padded ", "K=\" padded \""},
        {"'single'", "K=\"'single'\""},
        {"\"double\"", "K=\"\"double\"\""},
        {"a\"b", "K=a\"b"},
        {"\xE5\xBC\xA0\xE4\xB8\x89", "K=\xD5\xC5\xC8\xFD"},  // a Chinese name, in code page 936
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const TIniFile ini(fileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ini.WriteString("S", "K", c.value);
        EXPECT_EQ(ReadFileBytes(fileName), std::string("[S]\r\n") + c.stored + "\r\n");
        EXPECT_EQ(ini.ReadString("S", "K", "default"), c.value);
    }
}

// Found by fuzzing: a value holding a NUL or a lone CR was read whole, and could then not be
// written back.
TEST(IniFileTest, DamagedValuesReadUpToTheDamageAndWriteBack) {
    using namespace std::string_literals;
    struct {
        const char* name;
        std::string file;
        const char* expected;
    } cases[] = {
        {"NUL-filled tail", "[S]\r\nK=Network\0\0\0\0"s, "Network"},
        {"NULs inside the value", "[S]\r\nK=8886\0\0 6,t=2\r\nJ=1\r\n"s, "8886"},
        {"stray carriage return", "[S]\r\nK=8886\r\0 junk\r\n"s, "8886"},
        {"blanks before the damage", "[S]\r\nK= 'q' \rjunk\r\n"s, "q"},
        {"damage right after the equals sign", "[S]\r\nK=\0v\r\n"s, ""},
    };
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const TIniFile ini(fileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(fileName, c.file);
        const std::string value = ini.ReadString("S", "K", "default");
        EXPECT_EQ(value, c.expected);
        ini.WriteString("S", "K", value);
        EXPECT_EQ(ini.ReadString("S", "K", "default"), c.expected);
    }
}

}  // namespace
}  // namespace doorlock
