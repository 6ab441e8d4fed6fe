#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "PlatformLibraryUnit.h"
#include "libDriver_M1_0.h"

namespace doorlock {

// The card encoder library's file name: libDriver_M1-0.so, on Windows libDriver_M1-0.dll.
std::string CardEncoderLibraryFileName();
// Its path beside the running program, where every program of the system finds it.
std::string CardEncoderLibraryBesideProgram();

// The card encoder library cannot serve the drivers; what() names its file and why, in the
// words the log, standard error and the window give it.
class ECardEncoderLibrary : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The card encoder library as the program loads it itself, with the five functions the
// drivers call. Its file is looked at before it is loaded, so that a file that is missing, of
// the other width or no library at all is named as such; every function is looked up at once,
// so that a library lacking one serves nothing.
class TCardEncoderLibrary {
public:
    // The library beside the running program. Throws ECardEncoderLibrary.
    static std::shared_ptr<const TCardEncoderLibrary> BesideProgram();

    // The library in the file. Throws ECardEncoderLibrary.
    explicit TCardEncoderLibrary(const std::string& Path);

private:
    // Loaded before the functions are looked up in it, and kept while they may be called.
    std::unique_ptr<TSharedLibrary> Library_;

public:
    decltype(&::ReadCard) ReadCard = nullptr;
    decltype(&::WriteCard) WriteCard = nullptr;
    decltype(&::ClearCard) ClearCard = nullptr;
    decltype(&::CheckInV2) CheckInV2 = nullptr;
    decltype(&::CheckOut) CheckOut = nullptr;
};

}  // namespace doorlock
