#include <gtest/gtest.h>

#include <string>

#include "PlatformLibraryUnit.h"

namespace doorlock::testing {
namespace {

// A PE file's head: "MZ", the offset of the PE header at 0x3C, the header with its machine.
std::string PeHead(unsigned machine, std::size_t peAt = 0x80) {
    std::string head(peAt + 24, '\0');
    head[0] = 'M', head[1] = 'Z';
    head[0x3C] = static_cast<char>(peAt & 0xFF);
    head[0x3D] = static_cast<char>(peAt >> 8);
    head.replace(peAt, 4, std::string("PE\0\0", 4));
    head[peAt + 4] = static_cast<char>(machine & 0xFF);
    head[peAt + 5] = static_cast<char>(machine >> 8);
    return head;
}

std::string ElfHead(char elfClass) { return std::string("\x7f" "ELF", 4) + elfClass + "\1\1"; }

TEST(PlatformLibraryTest, TheWidthIsReadFromTheElfClassAndThePeMachine) {
    const struct {
        const char* name;
        std::string head;
        TLibraryFileWidth width;
    } cases[] = {
        {"ELF class 1", ElfHead('\1'), TLibraryFileWidth::Bits32},
        {"ELF class 2", ElfHead('\2'), TLibraryFileWidth::Bits64},
        {"ELF of no class", ElfHead('\0'), TLibraryFileWidth::Unknown},
        {"ELF magic alone", "\x7f" "ELF", TLibraryFileWidth::Unknown},
        {"PE for i386", PeHead(0x014C), TLibraryFileWidth::Bits32},
        {"PE for x86-64", PeHead(0x8664), TLibraryFileWidth::Bits64},
        {"PE for ARM64", PeHead(0xAA64), TLibraryFileWidth::Bits64},
        {"PE for another machine", PeHead(0x01C4), TLibraryFileWidth::Unknown},
        {"PE header beyond the head", PeHead(0x8664).substr(0, 0x84), TLibraryFileWidth::Unknown},
        {"MZ without a PE header", "MZ" + std::string(0x100, '\0'), TLibraryFileWidth::Unknown},
        {"text", "this is no library\n", TLibraryFileWidth::NotALibrary},
        {"empty", "", TLibraryFileWidth::NotALibrary},
    };
    for (const auto& c : cases) EXPECT_EQ(LibraryFileWidth(c.head), c.width) << c.name;
}

TEST(PlatformLibraryTest, AFileThatIsNoLibraryIsRefusedWithTheSystemsReason) {
    EXPECT_THROW(TSharedLibrary("/no/such/directory/" + SharedLibraryFileName("none")),
                 ESharedLibrary);
}

}  // namespace
}  // namespace doorlock::testing
