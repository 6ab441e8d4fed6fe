#include "CardEncoderLibraryUnit.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "PlatformProcessUnit.h"

namespace doorlock {
namespace {

// Followed by the file's path and why.
constexpr const char* LoadFailedMessage = "门锁发卡器库无法加载：";

std::filesystem::path FilePath(const std::string& Path) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(Path.data()), Path.size()));
}

// Why the file cannot be this program's library, as far as it tells before it is loaded;
// nothing when it may be. A symbolic link in its place is followed, as the loader follows it.
std::optional<std::string> FileRefusal(const std::string& Path) {
    const std::filesystem::path file = FilePath(Path);
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return "the file does not exist";
    if (error) return error.message();
    if (!std::filesystem::is_regular_file(status)) return "this is not a file";
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return "the file cannot be read";
    std::string head(LibraryHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    switch (LibraryFileWidth(head)) {
        case TLibraryFileWidth::NotALibrary:
            return "this file is not a library";
        case TLibraryFileWidth::Bits32:
            if (ProgramBits != 32) return OtherWidthLibraryText(32);
            break;
        case TLibraryFileWidth::Bits64:
            if (ProgramBits != 64) return OtherWidthLibraryText(64);
            break;
        case TLibraryFileWidth::Unknown:
            break;
    }
    return std::nullopt;
}

std::unique_ptr<TSharedLibrary> LoadLibraryFile(const std::string& Path) {
    if (const auto refusal = FileRefusal(Path))
        throw ECardEncoderLibrary(LoadFailedMessage + Path + ": " + *refusal);
    try {
        return std::make_unique<TSharedLibrary>(Path);
    } catch (const ESharedLibrary& error) {
        throw ECardEncoderLibrary(LoadFailedMessage + Path + ": " + error.what());
    }
}

// The function of the name, noted among the missing ones when the library has none.
template <class TFunction>
TFunction Find(const TSharedLibrary& Library, const char* Name,
               std::vector<std::string>& Missing) {
    void* const address = Library.Function(Name);
    if (address == nullptr) Missing.emplace_back(Name);
    return reinterpret_cast<TFunction>(address);
}

}  // namespace

std::string CardEncoderLibraryFileName() { return SharedLibraryFileName("Driver_M1-0"); }

std::string CardEncoderLibraryBesideProgram() {
    return ExecutableDirectory() + CardEncoderLibraryFileName();
}

std::shared_ptr<const TCardEncoderLibrary> TCardEncoderLibrary::BesideProgram() {
    return std::make_shared<const TCardEncoderLibrary>(CardEncoderLibraryBesideProgram());
}

TCardEncoderLibrary::TCardEncoderLibrary(const std::string& Path)
    : Library_(LoadLibraryFile(Path)) {
    std::vector<std::string> missing;
    ReadCard = Find<decltype(ReadCard)>(*Library_, "ReadCard", missing);
    WriteCard = Find<decltype(WriteCard)>(*Library_, "WriteCard", missing);
    ClearCard = Find<decltype(ClearCard)>(*Library_, "ClearCard", missing);
    CheckInV2 = Find<decltype(CheckInV2)>(*Library_, "CheckInV2", missing);
    CheckOut = Find<decltype(CheckOut)>(*Library_, "CheckOut", missing);
    if (missing.empty()) return;
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    throw ECardEncoderLibrary(LoadFailedMessage + Path + ": the library does not export " + names);
}

}  // namespace doorlock
