// Where the programs keep their files on Windows: in the directory the installer names beside
// the executable, else beside the executable itself.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "PlatformProcessUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

// The bytes the installer writes: UTF-16LE after its byte-order mark.
std::string Utf16FileBytes(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    bytes.resize(2 + text.size() * sizeof(wchar_t));
    std::memcpy(bytes.data() + 2, text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

TEST(DataDirectoryTest, TheInstallersChoiceOrTheExecutablesDirectory) {
    const struct {
        const char* Case;
        std::optional<std::string> NamingFile;
        // Empty: the executable's directory.
        std::string Expected;
    } cases[] = {
        {"no file: a program copied by hand", std::nullopt, ""},
        {"as the installer writes it", Utf16FileBytes(L"C:\\ProgramData\\DravikV11M1Doorlock\r\n"),
         "C:/ProgramData/DravikV11M1Doorlock/"},
        {"Chinese names", Utf16FileBytes(L"D:\\\u9152\u5E97 \u524D\u53F0\\\u6570\u636E"),
         "D:/\u9152\u5E97 \u524D\u53F0/\u6570\u636E/"},
        {"UTF-8 by hand, with a byte-order mark and blanks",
         "\xEF\xBB\xBF  D:\\\xE9\x85\x92\xE5\xBA\x97\\ \r\nsecond line\r\n",
         "D:/\xE9\x85\x92\xE5\xBA\x97/"},
        {"UTF-8 with its trailing separator", "E:/data/", "E:/data/"},
        {"an empty file", "", ""},
        {"blanks alone", Utf16FileBytes(L"  \r\n"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const TTempDirectory exe;
        if (c.NamingFile) WriteFileBytes(exe.File(DataDirectoryFileName), *c.NamingFile);
        const std::string expected = c.Expected.empty() ? exe.Prefix() : c.Expected;
        EXPECT_EQ(DataDirectoryBeside(exe.Prefix()), expected);
    }
}

}  // namespace
}  // namespace doorlock::testing
