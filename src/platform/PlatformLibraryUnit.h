#pragma once

// Shared libraries that the program loads itself, and what a library's file says of the
// programs it is built for.

#include <stdexcept>
#include <string>
#include <string_view>

namespace doorlock {

// The file name this system gives the shared library of the name: "lib" + Name + ".so" on
// POSIX, "lib" + Name + ".dll" on Windows (as the build names its own).
std::string SharedLibraryFileName(const std::string& Name);

// The library cannot be loaded; what() is the system's reason.
class ESharedLibrary : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A shared library loaded into the process, from its full path, until the object goes.
class TSharedLibrary {
public:
    // Throws ESharedLibrary.
    explicit TSharedLibrary(const std::string& Path);
    ~TSharedLibrary();
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    // The address of the function the library exports under the name; null when it has none.
    void* Function(const char* Name) const;

private:
    void* Handle_;
};

// The word width a library's file is built for, read from its header (ELF's class, the PE
// header's machine field), without loading it.
enum class TLibraryFileWidth {
    // Neither an ELF nor a PE file.
    NotALibrary,
    Bits32,
    Bits64,
    // A header of either kind whose width cannot be told: the system's loader decides.
    Unknown,
};
// From the first bytes of the file (LibraryHeadBytes of them, fewer for a shorter file).
TLibraryFileWidth LibraryFileWidth(std::string_view Head);
inline constexpr std::size_t LibraryHeadBytes = 4096;

// The word width of this program: the width its libraries must have.
inline constexpr int ProgramBits = static_cast<int>(sizeof(void*) * 8);

// Why a library of the other width (LibraryBits) cannot serve this program, with what to do
// about it on this system.
std::string OtherWidthLibraryText(int LibraryBits);

}  // namespace doorlock
