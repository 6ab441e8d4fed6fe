#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

std::string Options(std::uint16_t port) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n";
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The service manager's end of the notification socket, as systemd makes it for a notify
// service: a datagram socket whose path the service finds in NOTIFY_SOCKET.
class TNotificationSocket {
public:
    explicit TNotificationSocket(const std::string& path) : Path_(path) {
        Socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(Socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notification socket");
        const timeval wait{10, 0};
        ::setsockopt(Socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TNotificationSocket() { ::close(Socket_); }

    // The next message, nothing when none came within ten seconds.
    std::optional<std::string> Next() const {
        char buffer[4096];
        const ssize_t received = ::recv(Socket_, buffer, sizeof buffer, 0);
        if (received < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(received));
    }

    const std::string& Path() const { return Path_; }

private:
    std::string Path_;
    int Socket_ = -1;
};

// The shared objects mapped into a running process.
std::string LoadedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(maps), {});
}

TEST(DaemonTest, TellsTheServiceManagerWhenItListensKeepsTheWatchdogAliveAndStopsInOrder) {
    TExecutableDirectory directory("doorlockd");
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port));
    const TNotificationSocket manager(directory.File("notify"));
    TRunningProgram daemon(directory, port,
                           {{"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", "200000"}});

    ASSERT_EQ(manager.Next(), "READY=1") << daemon.StandardError();
    const auto read = ParseResponse(ExchangeRequest("127.0.0.1", port, BuildReadCardRequest()));
    ASSERT_TRUE(read) << "ready means listening";
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");

    const std::string libraries = LoadedLibraries(daemon.Pid());
    for (const char* windowSystem : {"libQt6", "libX11", "libxcb", "libGL"})
        EXPECT_EQ(libraries.find(windowSystem), std::string::npos) << windowSystem;

    ::kill(daemon.Pid(), SIGTERM);
    std::optional<std::string> message;
    while ((message = manager.Next()) == "WATCHDOG=1") {
    }
    EXPECT_EQ(message, "STOPPING=1");
    const auto status = daemon.WaitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(ExitedWith(*status, 0));
    // What the window's message pane would show.
    EXPECT_EQ(daemon.StandardError(), "门锁接口监听服务器已经启动...\n接口监听服务器已经停止。\n");
}

TEST(DaemonTest, APortItCannotTakeEndsItWithOneAndSaysWhy) {
    TExecutableDirectory serving("doorlockd"), refused("doorlockd");
    const std::uint16_t port = FreePort();
    serving.WriteOptions(Options(port));
    refused.WriteOptions(Options(port));
    TRunningProgram first(serving, port);
    ASSERT_TRUE(first.WaitUntilListening());
    TRunningProgram second(refused, port);
    const auto status = second.WaitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "it must not run on with nothing listening";
    EXPECT_TRUE(ExitedWith(*status, 1));
    // A listener that never had its port never said it started.
    EXPECT_EQ(second.StandardError(),
              "Could not bind socket. Address and port are already in use.\n");
    EXPECT_TRUE(ParseResponse(ExchangeRequest("127.0.0.1", port, BuildReadCardRequest())))
        << "the first copy still answers";
    EXPECT_TRUE(ExitedWith(first.Stop(SIGTERM), 0));
}

}  // namespace
}  // namespace doorlock::testing
