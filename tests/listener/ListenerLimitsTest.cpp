// The settings that say who may connect, and the log of those refused.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>

#include "AllowedClientsUnit.h"
#include "FormatSettingsUnit.h"
#include "LogFileUnit.h"
#include "RefusalLogUnit.h"
#include "TempDirectory.h"
#include "TextCodecUnit.h"

namespace doorlock {
namespace {

std::uint32_t Address(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return ntohl(address.s_addr);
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

TEST(RefusalLogTest, LogsEachAddressAtMostOncePerMinuteWithTheRefusalsBetween) {
    SetFormatSettings(DoorlockFormatSettings());
    testing::TTempDirectory dir;
    TLogFile log(dir.File("20240501.LOG"), [] { return 45413.0; });
    auto now = std::chrono::steady_clock::time_point{};
    TRefusalLog refusals(log, 3, [&now] { return now; });

    refusals.Refused(Address("192.0.2.7"), TRefusal::NotAllowed);
    refusals.Refused(Address("192.0.2.7"), TRefusal::NotAllowed);
    refusals.Refused(Address("192.0.2.8"), TRefusal::TooManyConnections);
    now += std::chrono::seconds(59);
    refusals.Refused(Address("192.0.2.7"), TRefusal::NotAllowed);
    now += std::chrono::seconds(1);
    refusals.Refused(Address("192.0.2.7"), TRefusal::NotAllowed);

    const std::string stamp = "2024-05-01 00:00:00 ";
    EXPECT_EQ(AnsiToUtf8(testing::ReadFileBytes(log.FileName())),
              stamp + "拒绝来自 192.0.2.7 的连接：该地址不在 AllowedClients 之中\r\n" +
              stamp + "拒绝来自 192.0.2.8 的连接：该地址的连接数已达 MaxConnectionsPerClient=3\r\n" +
              stamp + "拒绝来自 192.0.2.7 的连接：该地址不在 AllowedClients 之中（此前另拒绝 2 次）\r\n");
}

}  // namespace
}  // namespace doorlock
