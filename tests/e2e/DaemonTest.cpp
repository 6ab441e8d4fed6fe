#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "PlatformProcessUnit.h"
#include "PlatformSocketUnit.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

std::string Options(std::uint16_t port) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n";
}

std::string OptionsWithPort(const std::string& port) {
    return "[SysOption]\r\nDoorlockPortNo=" + port +
           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n";
}

bool HasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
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
    EXPECT_NE(second.StandardError().find(
                  "\nCould not bind socket. Address and port are already in use.\n"),
              std::string::npos)
        << second.StandardError();
    EXPECT_TRUE(ParseResponse(ExchangeRequest("127.0.0.1", port, BuildReadCardRequest())))
        << "the first copy still answers";
    EXPECT_TRUE(ExitedWith(first.Stop(SIGTERM), 0));
}

// Each start that fails says why in words, on standard error and in the day's log, never
// claims a listener it does not have, and ends the program with exit code 1.
TEST(DaemonTest, EveryFailureToStartIsSaidInWordsInTheLogAndOnStandardError) {
    const std::uint16_t heldPort = FreePort();
    // Held by this test, which the words name: Linux shows a process's short name.
    const TSocketHandle held = ListenTcp(heldPort, 1);
    ASSERT_NE(held, InvalidSocket);
    const std::string holder =
        ExecutableName().substr(0, 15) + "（进程号 " + std::to_string(CurrentProcessId()) + "）";
    const std::string badPort =
        "无效：Option.ini 中 [SysOption] 的 DoorlockPortNo 应在 1 到 65535 之间";
    const struct {
        std::string Port;
        std::vector<std::string> Lines;
    } cases[] = {
        {std::to_string(heldPort),
         {"门锁接口服务未能启动：端口 " + std::to_string(heldPort) +
              " 无法监听（Address already in use），占用该端口的程序：" + holder,
          "Could not bind socket. Address and port are already in use."}},
        {"65536", {"门锁接口服务未能启动：门锁接口端口号 65536 " + badPort}},
        {"0", {"门锁接口服务未能启动：门锁接口端口号 0 " + badPort}},
        {"-8886", {"门锁接口服务未能启动：门锁接口端口号 -8886 " + badPort}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        TExecutableDirectory directory("doorlockd");
        directory.WriteOptions(OptionsWithPort(c.Port));
        TRunningProgram daemon(directory, heldPort);
        const auto status = daemon.WaitForEnd(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "it must not run on with nothing listening";
        EXPECT_TRUE(ExitedWith(*status, 1));
        const std::string log = directory.ReadLog();
        for (const std::string& line : c.Lines) {
            EXPECT_TRUE(HasLine(daemon.StandardError(), line)) << daemon.StandardError();
            EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
        }
        EXPECT_EQ(daemon.StandardError().find("门锁接口监听服务器已经启动"), std::string::npos)
            << "no started line without the port";
    }
    CloseSocket(held);
}

// A request stuck at the encoder beyond the bound silences the watchdog, so that the service
// manager restarts the service; a stop then waits no longer for it than that bound.
TEST(DaemonTest, ARequestStuckAtTheEncoderSilencesTheWatchdogAndTheStopDoesNotWaitForIt) {
    TExecutableDirectory directory("doorlockd");
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port));
    // The simulator's longest: far beyond the bound a request may be at work (10 s), and
    // longer than the test takes to see the watchdog fall silent and the stop end.
    WriteFileBytes(directory.EncoderStatePath(), "DelayMs = 60000\n");
    const TNotificationSocket manager(directory.File("notify"));
    TRunningProgram daemon(directory, port,
                           {{"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", "200000"}});
    ASSERT_EQ(manager.Next(), "READY=1") << daemon.StandardError();
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");

    TClientSocket stuck("127.0.0.1", port);
    stuck.Send(std::string("<R type=\"ReadCard\"/>") + '\0');
    // The simulator makes its lock file at its first call: the request is then in the encoder.
    while (!std::filesystem::exists(directory.EncoderStatePath() + ".lock"))
        std::this_thread::yield();
    // Alive for at most the bound, then silent: Next() gives nothing after ten quiet seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::string> message;
    while ((message = manager.Next()) == "WATCHDOG=1" &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(message, std::nullopt) << "the watchdog went on hearing that all is well";

    ::kill(daemon.Pid(), SIGTERM);
    EXPECT_EQ(manager.Next(), "STOPPING=1");
    const auto status = daemon.WaitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the stop waited for the stuck card";
    EXPECT_TRUE(ExitedWith(*status, 0));
    EXPECT_NE(directory.ReadLog().find("卡操作超过 10 秒仍未结束，停止时不再等待"),
              std::string::npos)
        << directory.ReadLog();
}

}  // namespace
}  // namespace doorlock::testing
