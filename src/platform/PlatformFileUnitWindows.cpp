#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "PlatformFileUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock is one byte far beyond any data: Windows' locks keep others from the bytes they
// cover, and readers of the file must not be kept out.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

HANDLE AsHandle(std::intptr_t Handle) { return reinterpret_cast<HANDLE>(Handle); }

bool LockByte(HANDLE Handle, DWORD Flags) {
    OVERLAPPED place{};
    place.Offset = kLockOffsetLow;
    place.OffsetHigh = kLockOffsetHigh;
    return ::LockFileEx(Handle, Flags, 0, 1, 0, &place);
}

struct TLocalFree {
    void operator()(void* Memory) const { ::LocalFree(Memory); }
};

// A security descriptor whose access list names the running account and the administrators,
// protected from what the directory would pass on; empty when the system cannot make it. The
// administrators are named since the service runs as an account of its own: from an elevated
// prompt they read and repair what it keeps (its journal, its key) with the tools.
std::unique_ptr<void, TLocalFree> OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    alignas(TOKEN_USER) unsigned char buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    const bool found = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!found ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        return nullptr;
    }
    const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;BA)";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<void, TLocalFree>(descriptor);
}

std::string SystemText(DWORD Error) { return WindowsErrorText(Error); }

// A directory whose access list is set apart on purpose (protected from what its parent passes
// on, as the installer makes the data directory) is shared by the accounts that list names:
// the service, the desk users, the administrators. There a file for its owner alone takes the
// directory's list instead, as a POSIX directory shared through its group gives the group the
// owner's access: the next desk user's window program, or the service after a switch, works
// with the same key and journal.
bool InSharedDirectory(const std::string& Path) {
    const std::size_t separator = Path.find_last_of("/\\");
    if (separator == std::string::npos) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(Utf8ToWide(Path.substr(0, separator + 1)).c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, TLocalFree> owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
}

}  // namespace

TSystemFile::TSystemFile(const std::string& Path, TOpenFor For, TNewFileAccess Access)
    : FHandle(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (For == TOpenFor::Appending) {
        access |= GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
    } else if (For == TOpenFor::WritingNew) {
        access |= GENERIC_WRITE;
        disposition = CREATE_NEW;
    }
    std::unique_ptr<void, TLocalFree> descriptor;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (For != TOpenFor::Reading && Access == TNewFileAccess::Owner && !InSharedDirectory(Path)) {
        descriptor = OwnerOnlyDescriptor();
        if (!descriptor) {
            FFailure = TFailure::Other;
            FFailureText = SystemText(::GetLastError());
            return;
        }
        security.lpSecurityDescriptor = descriptor.get();
    }
    // The link itself is opened, never what a symbolic link or junction in its place names.
    const HANDLE handle = ::CreateFileW(Utf8ToWide(Path).c_str(), access, kShareAll, &security,
                                        disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        FFailureText = SystemText(error);
        FFailure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TFailure::Missing
                   : error == ERROR_FILE_EXISTS                                   ? TFailure::Exists
                                                                                  : TFailure::Other;
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || ::GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(handle);
        FFailure = TFailure::NotRegularFile;
        FFailureText = "not a regular file";
        return;
    }
    FHandle = reinterpret_cast<std::intptr_t>(handle);
    FOpen = true;
    FAppending = For == TOpenFor::Appending;
}

TSystemFile::~TSystemFile() {
    if (FOpen) {
        ::CloseHandle(AsHandle(FHandle));
    }
}

bool TSystemFile::Failed() {
    FFailureText = SystemText(::GetLastError());
    return false;
}

bool TSystemFile::Lock() {
    return LockByte(AsHandle(FHandle), LOCKFILE_EXCLUSIVE_LOCK) || Failed();
}

bool TSystemFile::TryLock() {
    return LockByte(AsHandle(FHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) ||
           Failed();
}

bool TSystemFile::IsRemoved() {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(AsHandle(FHandle), FileStandardInfo, &info,
                                          sizeof info) &&
           info.DeletePending;
}

std::optional<std::uint64_t> TSystemFile::Size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(AsHandle(FHandle), &size)) {
        Failed();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::string> TSystemFile::ReadAt(std::uint64_t Offset, std::size_t Size) {
    std::string data;
    char buffer[65536];
    while (data.size() < Size) {
        const std::uint64_t at = Offset + data.size();
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, Size - data.size()));
        if (!::ReadFile(AsHandle(FHandle), buffer, wanted, &got, &place)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            Failed();
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, got);
    }
    return data;
}

bool TSystemFile::WriteAll(std::string_view Data) {
    while (!Data.empty()) {
        // Both offsets all ones: at the end of the file, as an append-only handle writes.
        OVERLAPPED place{};
        place.Offset = 0xFFFFFFFF;
        place.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(Data.size(), 1U << 20));
        if (!::WriteFile(AsHandle(FHandle), Data.data(), chunk, &written,
                         FAppending ? &place : nullptr)) {
            return Failed();
        }
        Data.remove_prefix(written);
    }
    return true;
}

bool TSystemFile::TruncateTo(std::uint64_t Size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(Size);
    return ::SetFileInformationByHandle(AsHandle(FHandle), FileEndOfFileInfo, &end, sizeof end) ||
           Failed();
}

bool TSystemFile::Sync() { return ::FlushFileBuffers(AsHandle(FHandle)) || Failed(); }

bool TSystemFile::Close() {
    if (!FOpen) {
        return true;
    }
    FOpen = false;
    const HANDLE handle = AsHandle(std::exchange(
        FHandle, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)));
    return ::CloseHandle(handle) || Failed();
}

std::filesystem::path FileSystemPath(const std::string& Path) { return Utf8ToWide(Path); }

std::string Utf8Path(const std::filesystem::path& Path) { return WideToUtf8(Path.native()); }

bool PathExists(const std::string& Path) {
    return ::GetFileAttributesW(Utf8ToWide(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& Path) {
    if (!::DeleteFileW(Utf8ToWide(Path).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            throw EPlatformFile::Failed("cannot remove", Path, SystemText(error));
        }
    }
}

void RenameFile(const std::string& From, const std::string& To) {
    if (!::MoveFileExW(Utf8ToWide(From).c_str(), Utf8ToWide(To).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw EPlatformFile::Failed("cannot rename", From + " to " + To,
                                    SystemText(::GetLastError()));
    }
}

void SyncDirectoryOf(const std::string&) {
    // NTFS journals its directories: a rename or removal lasts once the call returns.
}

void ReplaceWholeFile(const std::string& Path, std::string_view Contents, TNewFileAccess Access) {
    // Windows refuses to replace a read-only file; not every system that runs Windows programs
    // does, so it is asked first.
    const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(Path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        throw EPlatformFile::Failed("cannot write", Path, SystemText(ERROR_ACCESS_DENIED));
    }
    TFileBeside beside = MakeFileBeside(Path, Access);
    TSystemFile& file = *beside.File;
    const std::wstring wideTemporary = Utf8ToWide(beside.Name);
    if (!file.WriteAll(Contents) || !file.Sync() || !file.Close()) {
        ::DeleteFileW(wideTemporary.c_str());
        throw EPlatformFile::Failed("cannot write", Path, file.FailureText());
    }
    // Takes a link's place rather than writing what it names, as a rename does; a read-only
    // file is refused by the system.
    if (!::MoveFileExW(wideTemporary.c_str(), Utf8ToWide(Path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = SystemText(::GetLastError());
        ::DeleteFileW(wideTemporary.c_str());
        throw EPlatformFile::Failed("cannot write", Path, reason);
    }
}

}  // namespace doorlock
