#include <windows.h>

#include "PlatformProcessUnit.h"
#include "TempDirectory.h"
#include "ToolRun.h"
#include "WindowsTextUnit.h"

namespace doorlock::testing {
namespace {

// One argument as the C runtime's command-line parser reads it back: quoted, with quotes and
// the backslashes before them escaped.
std::wstring QuoteArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// Names and arguments are UTF-8, as every text inside the system; Windows takes them wide.
std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

// A file the child writes its output to, inherited by it.
HANDLE InheritableOutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string BuildProgramPath(const std::string& name) {
    return ExecutableDirectory() + name + ".exe";
}

TToolResult RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::wstring commandLine = QuoteArgument(Wide(tool));
    for (const auto& argument : arguments) commandLine += L" " + QuoteArgument(Wide(argument));

    const TTempDirectory output;
    const std::string out = output.File("out"), err = output.File("err");
    TToolResult result;
    {
        const HANDLE outFile = InheritableOutputFile(out), errFile = InheritableOutputFile(err);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        startup.hStdOutput = outFile;
        startup.hStdError = errFile;
        PROCESS_INFORMATION process{};
        const bool started =
            ::CreateProcessW(Wide(tool).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &process);
        ::CloseHandle(outFile);
        ::CloseHandle(errFile);
        if (!started) return result;
        DWORD exitCode = 0;
        if (::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            ::GetExitCodeProcess(process.hProcess, &exitCode)) {
            result.Exit = static_cast<int>(exitCode);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    result.Out = ReadFileBytes(out);
    result.Err = ReadFileBytes(err);
    return result;
}

}  // namespace doorlock::testing
