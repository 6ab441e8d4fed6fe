// The setting that says who may connect.

#include <gtest/gtest.h>

#include "AllowedClientsUnit.h"
#include "PlatformSocketUnit.h"

namespace doorlock {
namespace {

std::uint32_t Address(const char* text) {
    const auto address = ParseIPv4Address(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(0);
}

TEST(AllowedClientsTest, AdmitsTheListedAddressesAndRanges) {
    const struct {
        const char* setting;
        const char* peer;
        bool admitted;
    } cases[] = {
        {"", "192.0.2.7", true},
        {" , ", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {" 10.0.0.1 ,192.0.2.0/24 ", "192.0.2.200", true},
        {"192.0.2.0/24", "192.0.3.1", false},
        {"192.0.2.77/24", "192.0.2.1", true},  // host bits of a range do not matter
        {"0.0.0.0/0", "203.0.113.9", true},
        {"192.0.2.7/32", "192.0.2.7", true},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        // An entry that cannot be read admits nobody: the list narrows, it never opens.
        {"192.0.2", "192.0.2.0", false},
        {"192.0.2.0/33", "192.0.2.1", false},
        {"192.0.2.0/", "192.0.2.1", false},
        {"192.0.2.0/-1", "192.0.2.1", false},
        {"host.example", "192.0.2.1", false},
        {"192.0.2.300", "192.0.2.1", false},
        {"192.0.2.1 192.0.2.2", "192.0.2.1", false},
        {"nonsense, 192.0.2.1", "192.0.2.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TAllowedClients::Parse(c.setting).Admits(Address(c.peer)), c.admitted)
            << "'" << c.setting << "' and " << c.peer;
    }
}

TEST(AllowedClientsTest, NamesTheEntriesItCannotRead) {
    const TAllowedClients allowed = TAllowedClients::Parse("10.0.0.1, 10.0.0/8 ,x, 10.1.0.0/24");
    EXPECT_EQ(allowed.Unreadable(), (std::vector<std::string>{"10.0.0/8", "x"}));
    EXPECT_FALSE(allowed.AdmitsEveryone());
}

}  // namespace
}  // namespace doorlock
