#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "PlatformFileUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {
namespace {

EPlatformFile SystemError(const std::string& What, const std::string& Path, DWORD Error) {
    return EPlatformFile(What + " " + Path + ": " + WindowsErrorText(Error));
}

class THandle {
public:
    explicit THandle(HANDLE Handle) : FHandle(Handle) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() {
        if (Valid()) {
            ::CloseHandle(FHandle);
        }
    }
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return FHandle; }
    HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }

private:
    HANDLE FHandle;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the file itself, never what a symbolic link or junction in its place points to; such
// a link is refused as ERROR_CANT_ACCESS_FILE.
HANDLE OpenNoFollow(const std::string& Path, DWORD Access, DWORD Disposition) {
    const HANDLE handle =
        ::CreateFileW(Utf8ToWide(Path).c_str(), Access, kShareAll, nullptr, Disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool WriteAll(HANDLE Handle, std::string_view Data) {
    while (!Data.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(Data.size(), 1U << 20));
        if (!::WriteFile(Handle, Data.data(), chunk, &written, nullptr)) {
            return false;
        }
        Data.remove_prefix(written);
    }
    return true;
}

// Makes a new file beside Path under a name no other file has, and sets Temporary to it.
HANDLE CreateTemporaryBeside(const std::string& Path, std::string& Temporary) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr int kAttempts = 16;
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Temporary = Path + ".";
        for (int i = 0; i < 6; ++i) {
            Temporary += kDigits[random() % (sizeof kDigits - 1)];
        }
        const HANDLE handle = ::CreateFileW(Utf8ToWide(Temporary).c_str(), GENERIC_WRITE, 0,
                                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize) {
    THandle file(OpenNoFollow(Path, GENERIC_READ, OPEN_EXISTING));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        throw SystemError("cannot open", Path, error);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            throw SystemError("cannot read", Path, ::GetLastError());
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, got);
        if (text.size() > MaxSize) {
            throw EPlatformFile(Path + " is too large");
        }
    }
}

bool AppendFileNoFollow(const std::string& Path, std::string_view Text) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as O_APPEND does.
    THandle file(OpenNoFollow(Path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
    return file.Valid() && WriteAll(file.Get(), Text);
}

void ReplaceWholeFile(const std::string& Path, std::string_view Contents) {
    // The new file takes the access its directory grants, as any file the service makes there.
    std::string temporary;
    THandle file(CreateTemporaryBeside(Path, temporary));
    if (!file.Valid()) {
        throw SystemError("cannot create a file beside", Path, ::GetLastError());
    }
    const bool written = WriteAll(file.Get(), Contents);
    const DWORD writeError = ::GetLastError();
    const bool closed = ::CloseHandle(file.Release());
    const std::wstring wideTemporary = Utf8ToWide(temporary);
    // Replaces a link in its place rather than the file it points to, as rename does.
    if (!written || !closed ||
        !::MoveFileExW(wideTemporary.c_str(), Utf8ToWide(Path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = written ? ::GetLastError() : writeError;
        ::DeleteFileW(wideTemporary.c_str());
        throw SystemError("cannot write", Path, error);
    }
}

TExclusiveFileLock::TExclusiveFileLock(const std::string& Path)
    : FHandle(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
    THandle file(OpenNoFollow(Path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
    if (!file.Valid()) {
        throw SystemError("cannot open", Path, ::GetLastError());
    }
    // Waits for the whole file, as flock does.
    OVERLAPPED whole{};
    if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        throw SystemError("cannot lock", Path, ::GetLastError());
    }
    FHandle = reinterpret_cast<std::intptr_t>(file.Release());
}

TExclusiveFileLock::~TExclusiveFileLock() {
    // Closing the handle releases its locks.
    ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

}  // namespace doorlock
