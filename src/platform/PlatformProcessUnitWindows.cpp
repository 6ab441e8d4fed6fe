#include <fcntl.h>
#include <io.h>
// shellapi.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "PlatformFileUnit.h"
#include "PlatformProcessUnit.h"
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

// With "/" between its names, the separator the rest of the system joins names with; Windows
// takes it as well as its own.
std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw std::runtime_error("cannot find the executable's directory");
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::string exe = WideToUtf8(path);
    std::replace(exe.begin(), exe.end(), '\\', '/');
    return exe;
}

std::string DataDirectoryBeside(const std::string& ExecutableDirectory) {
    const auto bytes =
        ReadFileNoFollow(ExecutableDirectory + DataDirectoryFileName, MaxNamingFileSize);
    std::string directory = bytes ? FirstLine(TextOf(*bytes)) : std::string();
    if (directory.empty()) return ExecutableDirectory;
    std::replace(directory.begin(), directory.end(), '\\', '/');
    if (directory.back() != '/') directory += '/';
    return directory;
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

std::optional<std::tm> LocalTime(std::time_t Time) {
    std::tm local{};
    if (::localtime_s(&local, &Time) != 0) {
        return std::nullopt;
    }
    return local;
}

void KeepStandardStreamBytes() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

// From the process's own block, in wide characters: the C runtime's copy of it may be made
// through the ANSI code page.
std::optional<std::string> EnvironmentText(const char* Name) {
    const std::wstring name = Utf8ToWide(Name);
    std::wstring value(1, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return WideToUtf8(value);
        }
        // Too small: the length asked for counts the terminating null.
        value.resize(length);
    }
}

// The C runtime's parse of the ANSI command line gives Argc and Argv; the wide command line is
// split by the same rules.
std::vector<std::string> ProgramArguments(int Argc, char* Argv[]) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), ::LocalFree);
    if (!words) {
        return {Argv + std::min(Argc, 1), Argv + Argc};
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(WideToUtf8(words.get()[i]));
    }
    return arguments;
}

}  // namespace doorlock
