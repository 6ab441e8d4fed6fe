#include "PlatformLibraryUnit.h"

#include <cstdint>

namespace doorlock {
namespace {

std::uint32_t LittleEndian(std::string_view Bytes, std::size_t At, std::size_t Count) {
    std::uint32_t value = 0;
    for (std::size_t i = Count; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(Bytes[At + i]);
    return value;
}

// ELF's identification: the magic, then the class (1 for 32-bit, 2 for 64-bit objects).
TLibraryFileWidth ElfWidth(std::string_view Head) {
    constexpr std::size_t ClassAt = 4;
    if (Head.size() <= ClassAt) return TLibraryFileWidth::Unknown;
    switch (Head[ClassAt]) {
        case 1:
            return TLibraryFileWidth::Bits32;
        case 2:
            return TLibraryFileWidth::Bits64;
        default:
            return TLibraryFileWidth::Unknown;
    }
}

// A PE file: the DOS header's "MZ", at 0x3C the offset of "PE\0\0", after it the machine.
TLibraryFileWidth PeWidth(std::string_view Head) {
    constexpr std::size_t PeOffsetAt = 0x3C;
    if (Head.size() < PeOffsetAt + 4) return TLibraryFileWidth::Unknown;
    const std::size_t pe = LittleEndian(Head, PeOffsetAt, 4);
    if (pe > Head.size() || Head.size() - pe < 6 || Head.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return TLibraryFileWidth::Unknown;
    switch (LittleEndian(Head, pe + 4, 2)) {
        case 0x014C:  // i386
            return TLibraryFileWidth::Bits32;
        case 0x8664:  // x86-64
        case 0xAA64:  // ARM64
            return TLibraryFileWidth::Bits64;
        default:
            return TLibraryFileWidth::Unknown;
    }
}

}  // namespace

TLibraryFileWidth LibraryFileWidth(std::string_view Head) {
    if (Head.substr(0, 4) == "\x7f" "ELF") return ElfWidth(Head);
    if (Head.substr(0, 2) == "MZ") return PeWidth(Head);
    return TLibraryFileWidth::NotALibrary;
}

}  // namespace doorlock
