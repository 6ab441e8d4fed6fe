// The log of the connections refused.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>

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
