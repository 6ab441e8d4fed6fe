#include <algorithm>
#include <cstring>

#include "DataDirUnit.h"
#include "PlatformFileUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {
namespace {

// Far more than any directory's name; a larger file is not one the installer wrote.
constexpr std::size_t MaxNamingFileSize = 64 * 1024;

// The file's text in UTF-8: the installer writes UTF-16LE after its byte-order mark (as
// Notepad's "Unicode" does), a person may write UTF-8 with or without one.
std::string TextOf(const std::string& Bytes) {
    if (Bytes.size() >= 2 && Bytes.compare(0, 2, "\xFF\xFE") == 0) {
        std::wstring wide((Bytes.size() - 2) / 2, L'\0');
        std::memcpy(wide.data(), Bytes.data() + 2, wide.size() * sizeof(wchar_t));
        return WideToUtf8(wide);
    }
    if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Bytes.substr(3);
    return Bytes;
}

// The first line without the blanks around it.
std::string FirstLine(const std::string& Text) {
    const std::string line = Text.substr(0, Text.find_first_of("\r\n"));
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string DataDirectoryBeside(const std::string& ExecutableDirectory) {
    const auto bytes =
        ReadFileNoFollow(ExecutableDirectory + DataDirectoryFileName, MaxNamingFileSize);
    std::string directory = bytes ? FirstLine(TextOf(*bytes)) : std::string();
    if (directory.empty()) return ExecutableDirectory;
    std::replace(directory.begin(), directory.end(), '\\', '/');
    if (directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace doorlock
