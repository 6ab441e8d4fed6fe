#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FreePort.h"
#include "PlatformSocketUnit.h"

namespace doorlock {
namespace {

// The same dotted form is read on every system: four decimal numbers of 0 to 255, nothing else.
TEST(PlatformSocketTest, ReadsDottedIPv4AddressesAlone) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"192.0.2.7", 0xC0000207},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"127.0.0.1", 0x7F000001},
        {"", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192.0.2.7.1", std::nullopt},
        {"192.0.2.256", std::nullopt},
        {"192.0.2.-1", std::nullopt},
        {" 192.0.2.7", std::nullopt},
        {"192.0.2.7 ", std::nullopt},
        {"192.0.2.7/24", std::nullopt},
        {"0x7F.0.0.1", std::nullopt},
        {"127.1", std::nullopt},
        {"localhost", std::nullopt},
        {"::1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIPv4Address(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(PlatformSocketTest, WritesTheDottedForm) {
    EXPECT_EQ(IPv4AddressText(0xC0000207), "192.0.2.7");
    EXPECT_EQ(IPv4AddressText(0), "0.0.0.0");
    EXPECT_EQ(IPv4AddressText(0xFFFFFFFF), "255.255.255.255");
}

TEST(PlatformSocketTest, ResolvesNamesAndDottedAddresses) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        std::string failure;
        EXPECT_EQ(ResolveIPv4(host, failure), std::optional<std::uint32_t>(0x7F000001)) << host;
        EXPECT_EQ(failure, "") << host;
    }
}

TEST(PlatformSocketTest, ARefusedConnectionGivesTheSystemsReason) {
    const TSocketHandle socket = ConnectTcp(0x7F000001, testing::FreePort());
    EXPECT_EQ(socket, InvalidSocket);
    EXPECT_NE(LastSocketErrorText(), "");
}

TEST(PlatformSocketTest, APortThatIsListenedOnIsNotTakenTwice) {
    const std::uint16_t port = testing::FreePort();
    const TSocketHandle first = ListenTcp(port, 1);
    ASSERT_NE(first, InvalidSocket) << LastSocketErrorText();
    EXPECT_EQ(ListenTcp(port, 1), InvalidSocket);
    CloseSocket(first);
    const TSocketHandle again = ListenTcp(port, 1);
    EXPECT_NE(again, InvalidSocket) << "the port is free once its listener is closed";
    CloseSocket(again);
}

// The server closes its connections first, so they linger on its side for a while after a stop;
// a program started again at once must get its port all the same.
TEST(PlatformSocketTest, APortLeftToClosingConnectionsIsTakenAgain) {
    const std::uint16_t port = testing::FreePort();
    const TSocketHandle listening = ListenTcp(port, 1);
    ASSERT_NE(listening, InvalidSocket) << LastSocketErrorText();
    const TSocketHandle client = ConnectTcp(0x7F000001, port);
    ASSERT_NE(client, InvalidSocket) << LastSocketErrorText();
    const TAcceptedConnection accepted = AcceptConnection(listening);
    ASSERT_EQ(accepted.Outcome, TAcceptOutcome::Accepted);
    EXPECT_EQ(accepted.PeerAddress, 0x7F000001u);
    EXPECT_TRUE(SendAll(accepted.Socket, "bye"));
    ShutdownSending(accepted.Socket);
    CloseSocket(accepted.Socket);
    char received[8];
    EXPECT_EQ(ReceiveSome(client, received, sizeof received), 3);
    EXPECT_EQ(ReceiveSome(client, received, sizeof received), 0);
    CloseSocket(client);
    CloseSocket(listening);

    const TSocketHandle again = ListenTcp(port, 1);
    EXPECT_NE(again, InvalidSocket) << LastSocketErrorText();
    CloseSocket(again);
}

}  // namespace
}  // namespace doorlock
