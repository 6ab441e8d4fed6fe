#include <dlfcn.h>

#include "PlatformLibraryUnit.h"

namespace doorlock {

std::string SharedLibraryFileName(const std::string& Name) { return "lib" + Name + ".so"; }

TSharedLibrary::TSharedLibrary(const std::string& Path)
    // Bound now: a function the library lacks is found by Function, not at its first call.
    : Handle_(::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (Handle_ == nullptr) {
        const char* reason = ::dlerror();
        throw ESharedLibrary(reason != nullptr ? reason : "the library cannot be loaded");
    }
}

TSharedLibrary::~TSharedLibrary() { ::dlclose(Handle_); }

void* TSharedLibrary::Function(const char* Name) const { return ::dlsym(Handle_, Name); }

std::string OtherWidthLibraryText(int LibraryBits) {
    return "this is a " + std::to_string(LibraryBits) + "-bit library; this program needs a " +
           std::to_string(ProgramBits) + "-bit one";
}

}  // namespace doorlock
