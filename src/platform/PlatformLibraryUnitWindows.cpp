#include <windows.h>

#include <algorithm>

#include "PlatformLibraryUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {

std::string SharedLibraryFileName(const std::string& Name) { return "lib" + Name + ".dll"; }

TSharedLibrary::TSharedLibrary(const std::string& Path) : Handle_(nullptr) {
    // The loader takes a full path with Windows' own separators; the libraries the library
    // needs in turn are looked for in its directory first.
    std::wstring path = Utf8ToWide(Path);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    // No error box of the system holds up a service that nobody watches.
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    Handle_ = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Read before anything else can change it.
    const DWORD error = ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (Handle_ == nullptr) throw ESharedLibrary(WindowsErrorText(error));
}

TSharedLibrary::~TSharedLibrary() { ::FreeLibrary(static_cast<HMODULE>(Handle_)); }

void* TSharedLibrary::Function(const char* Name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(Handle_), Name));
}

// Each width has its own installer.
std::string OtherWidthLibraryText(int LibraryBits) {
    return "this is a " + std::to_string(LibraryBits) + "-bit library; use the " +
           (LibraryBits == 32 ? "i686" : "x86-64") + " installer";
}

}  // namespace doorlock
