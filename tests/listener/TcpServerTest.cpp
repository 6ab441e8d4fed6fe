#include "TcpServerUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "ClientSocketUnit.h"
#include "FreePort.h"
#include "SocketProbe.h"

namespace doorlock {
namespace {

// Threads of a test hand each other the go-ahead through a promise: GCC 12's std::latch can miss
// its wake-up where the system has no futex, as on Windows.

// A listener whose connections read one request and answer "<length>:<request>", recording
// how each read ended.
class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server.SetPort(testing::FreePort());
        Server.Activate();
    }

    std::string Exchange(const std::string& bytes, bool shutdownWrite = false) {
        TClientSocket client("127.0.0.1", Server.Port());
        client.Send(bytes);
        if (shutdownWrite) client.ShutdownWrite();
        return client.ReadToEnd();
    }

    std::vector<std::string> Failures() {
        const std::lock_guard lock(Mutex);
        return ReadFailures;
    }

    std::mutex Mutex;
    std::vector<std::string> ReadFailures;
    TTcpServer Server{[this](TConnection& connection) {
        std::string request;
        try {
            request = connection.ReadRequest();
        } catch (const EConnectionError& error) {
            const std::lock_guard lock(Mutex);
            ReadFailures.push_back(error.what());
            throw;
        }
        connection.Write(std::to_string(request.size()) + ":" + request);
    }};
};

TEST_F(TcpServerTest, ReadsOneRequestUpToTheNul) {
    struct {
        const char* name;
        std::string sent;
        std::string expected;
    } cases[] = {
        {"plain", std::string("<a/>\0", 5), "4:<a/>"},
        {"empty request", std::string("\0", 1), "0:"},
        {"CR LF kept", std::string("<a/>\r\n\0", 7), "6:<a/>\r\n"},
        {"rest after the NUL ignored", std::string("<a/>\0<b/>\0more", 14), "4:<a/>"},
        {"longest request", std::string(MaxRequestLength, 'x') + '\0',
         std::to_string(MaxRequestLength) + ":" + std::string(MaxRequestLength, 'x')},
        {"one byte too long", std::string(MaxRequestLength + 1, 'x') + '\0', ""},
        {"far too long, no NUL", std::string(3 * ReceiveSize, 'x'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(c.sent), c.expected) << c.name;
    }
}

TEST_F(TcpServerTest, PeerClosingBeforeTheNulGetsNoResponse) {
    EXPECT_EQ(Exchange("<a/>", /*shutdownWrite=*/true), "");
    EXPECT_EQ(Failures(), std::vector<std::string>{"Connection Closed Gracefully."});
}

TEST_F(TcpServerTest, AnIdleClientDoesNotHoldUpOthers) {
    TClientSocket idle("127.0.0.1", Server.Port());
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < 8; ++i)
        clients.push_back(std::async(std::launch::async, [this] { return Exchange(std::string("hi\0", 3)); }));
    for (auto& client : clients) EXPECT_EQ(client.get(), "2:hi");
}

TEST_F(TcpServerTest, StopClosesOpenConnections) {
    TClientSocket idle("127.0.0.1", Server.Port());
    idle.Send("partial");
    // The connection's thread must be reading before the stop, or the stop only races accept.
    while (Server.RunningConnections() == 0) std::this_thread::yield();
    Server.Deactivate();
    EXPECT_EQ(idle.ReadToEnd(), "");
    EXPECT_EQ(Server.RunningConnections(), 0u);
    EXPECT_THROW(TClientSocket("127.0.0.1", Server.Port()), EClientError);
}

TEST(TcpServerPortTest, ATakenPortIsReportedAndLeavesTheListenerInactive) {
    TTcpServer first([](TConnection&) {});
    first.SetPort(testing::FreePort());
    first.Activate();
    TTcpServer second([](TConnection&) {});
    second.SetPort(first.Port());
    try {
        second.Activate();
        FAIL() << "the port was taken twice";
    } catch (const EListenerError& error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(second.Active());
}

TEST(TcpServerStopTest, AThreadOutlivingTheStopKeepsWhatItUses) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> requestRead{false};
    std::atomic<int> sumSeen{0};
    auto resource = std::make_shared<std::vector<int>>(1000, 7);
    std::uint16_t port = testing::FreePort();
    auto server = std::make_unique<TTcpServer>([&, held = resource](TConnection& connection) {
        connection.ReadRequest();
        requestRead = true;
        released.wait();  // stuck, as in a card encoder that does not answer
        int sum = 0;
        for (int value : *held) sum += value;
        sumSeen = sum;
    });
    server->SetPort(port);
    server->Activate();
    auto client = std::async(std::launch::async, [port] {
        return ExchangeRequest("127.0.0.1", port, "stuck");
    });
    // Stopped before the request has come, the connection would just end.
    while (!requestRead) std::this_thread::yield();

    try {
        server->Deactivate();
        FAIL() << "the stop did not time out";
    } catch (const EListenerError& error) {
        EXPECT_STREQ(error.what(), "Terminate Thread Timeout");
    }
    server.reset();
    resource.reset();  // the owner lets go; the thread's share keeps the object alive
    release.set_value();
    EXPECT_EQ(client.get(), "") << "the stop closed the connection";
    while (sumSeen == 0) std::this_thread::yield();
    EXPECT_EQ(sumSeen, 7000);
}

// A listener whose connections answer "ok" to any request, under the given limits.
class TcpServerLimitsTest : public ::testing::Test {
protected:
    void Start(TListenerLimits limits) {
        Server.SetLimits(std::move(limits));
        Server.SetRefusalReport([this](std::uint32_t address, TRefusal reason) {
            const std::lock_guard lock(Mutex);
            Refusals.emplace_back(address, reason);
        });
        Server.SetPort(testing::FreePort());
        Server.Activate();
    }

    std::string Exchange(const std::string& source) {
        TClientSocket client("127.0.0.1", Server.Port(), source);
        client.Send(std::string("hi\0", 3));
        return client.ReadToEnd();
    }

    std::vector<std::pair<std::uint32_t, TRefusal>> RefusalsSeen() {
        const std::lock_guard lock(Mutex);
        return Refusals;
    }

    std::mutex Mutex;
    std::vector<std::pair<std::uint32_t, TRefusal>> Refusals;
    TTcpServer Server{[](TConnection& connection) {
        connection.ReadRequest();
        connection.Write("ok");
    }};
};

constexpr std::uint32_t Loopback2 = 0x7F000002;  // 127.0.0.2

TEST_F(TcpServerLimitsTest, APeerThatIsNotAdmittedIsClosedBeforeAnythingIsRead) {
    Start({[](std::uint32_t address) { return address != Loopback2; }, {}, 0});
    EXPECT_EQ(Exchange("127.0.0.1"), "ok");
    EXPECT_EQ(Exchange("127.0.0.2"), "");
    const std::vector<std::pair<std::uint32_t, TRefusal>> expected{{Loopback2, TRefusal::NotAllowed}};
    EXPECT_EQ(RefusalsSeen(), expected);
}

TEST_F(TcpServerLimitsTest, OneHostHoldsNoMoreConnectionsThanItsLimitWhileOthersAreServed) {
    Start({{}, {}, 2});
    TClientSocket first("127.0.0.1", Server.Port(), "127.0.0.2");
    TClientSocket second("127.0.0.1", Server.Port(), "127.0.0.2");
    while (Server.RunningConnections() < 2) std::this_thread::yield();
    EXPECT_EQ(Exchange("127.0.0.2"), "") << "a third connection from the same host";
    EXPECT_EQ(Exchange("127.0.0.1"), "ok");
    const std::vector<std::pair<std::uint32_t, TRefusal>> expected{
        {Loopback2, TRefusal::TooManyConnections}};
    EXPECT_EQ(RefusalsSeen(), expected);
}

TEST_F(TcpServerLimitsTest, ARequestThatDoesNotArriveInTimeEndsTheConnection) {
    Start({{}, std::chrono::seconds(1), 0});
    TClientSocket silent("127.0.0.1", Server.Port());
    EXPECT_EQ(silent.ReadToEnd(), "") << "the server closed the silent connection";
    EXPECT_EQ(Exchange("127.0.0.1"), "ok");
}

// A client that sends more after its request, while the server is still at work, then reads
// the response: closing a socket with unread data would reset the connection, and a client
// whose stack drops received data on a reset would lose the response.
TEST(TcpServerCloseTest, BytesAfterTheRequestDoNotResetTheConnectionUnderTheResponse) {
    std::promise<void> requestRead;
    std::promise<void> lateBytesSent;
    const std::shared_future<void> lateBytesCame = lateBytesSent.get_future().share();
    TTcpServer server([&](TConnection& connection) {
        connection.ReadRequest();
        requestRead.set_value();
        lateBytesCame.wait();
        connection.Write("answer");
    });
    server.SetPort(testing::FreePort());
    server.Activate();

    TClientSocket client("127.0.0.1", server.Port());
    client.Send(std::string("<a/>\0", 5));
    requestRead.get_future().wait();
    client.Send("bytes after the NUL");
    lateBytesSent.set_value();
    EXPECT_EQ(client.ReadToEnd(), "answer");
    // The client keeps its end open until the server is done with the connection: a reset
    // would come with the server's close.
    while (server.RunningConnections() > 0) std::this_thread::yield();
    EXPECT_EQ(testing::PendingSocketError(client.Handle()), "") << "the connection was reset";
}

}  // namespace
}  // namespace doorlock
