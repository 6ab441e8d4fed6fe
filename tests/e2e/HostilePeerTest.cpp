// What a peer on the hotel network, or a careless setting, can do to the running program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "Occurrences.h"
#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

TIssueCardRequest Room0101() {
    return {"R1", "00", "01", "01", "张三", "2012-12-31", "12:00:40", "2013-01-02", "12:00:00",
            false};
}

bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The program in a fresh executable directory of the standalone edition; what a test lays into
// the directory beforehand is there when it starts.
class HostilePeerTest : public ::testing::Test {
protected:
    // Starts the program with these lines in the section SysOption; false when it does not
    // listen.
    bool Start(const std::string& sysOptions) {
        Directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                               "\r\n" + sysOptions +
                               "[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n");
        Program.emplace(Directory, Port);
        return Program->WaitUntilListening();
    }

    TExecutableDirectory Directory;
    const std::uint16_t Port = FreePort();
    std::optional<TRunningProgram> Program;
};

TEST_F(HostilePeerTest, OnlyTheAllowedClientsAreServedAndEachRefusedHostIsLoggedOncePerMinute) {
    ASSERT_TRUE(Start("AllowedClients=127.0.0.1, 127.0.1.0/24\r\n"));
    const struct {
        const char* source;
        bool served;
    } cases[] = {
        {"127.0.0.1", true},  {"127.0.1.9", true},   {"127.0.1.255", true},
        {"127.0.0.2", false}, {"127.0.2.1", false},  {"127.0.0.2", false},
        {"127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TClientSocket client("127.0.0.1", Port, c.source);
        client.Send(BuildReadCardRequest() + '\0');
        EXPECT_EQ(!client.ReadToEnd().empty(), c.served);
    }
    EXPECT_TRUE(ExitedCleanly(Program->Stop(SIGTERM)));
    const std::string log = Directory.ReadLog();
    EXPECT_EQ(Occurrences(log, "收到消息: "), 3u) << "nothing is read from a refused host";
    EXPECT_EQ(Occurrences(log, "拒绝来自 127.0.0.2 的连接"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "拒绝来自 127.0.2.1 的连接"), 1u) << log;
}

TEST_F(HostilePeerTest, AStopAnswersTheRequestAlreadyAtTheEncoder) {
    WriteFileBytes(Directory.EncoderStatePath(), "DelayMs = 1500\n");
    ASSERT_TRUE(Start(""));
    TClientSocket waiting("127.0.0.1", Port);  // still waiting for its request at the stop
    TClientSocket atEncoder("127.0.0.1", Port);
    atEncoder.Send(BuildIssueCardRequest(Room0101()) + '\0');
    // The simulator makes its lock file at its first call: the request is then in the encoder.
    while (!std::filesystem::exists(Directory.EncoderStatePath() + ".lock"))
        std::this_thread::yield();
    EXPECT_TRUE(ExitedCleanly(Program->Stop(SIGTERM)));

    EXPECT_EQ(waiting.ReadToEnd(), "");
    const auto response = ParseResponse(atEncoder.ReadToEnd());
    ASSERT_TRUE(response) << Program->StandardError();
    EXPECT_EQ(response->ResultCode, "200");
    EXPECT_EQ(response->ResultMessage, "发卡成功");
}

// Requests that wait for their turn at the encoder when the stop comes are served one after
// the other, also past the listener's five-second stop wait: each has begun its card operation.
TEST_F(HostilePeerTest, AStopServesTheRequestsWaitingForTheirTurnAtTheEncoder) {
    WriteFileBytes(Directory.EncoderStatePath(), "DelayMs = 2000\n");
    ASSERT_TRUE(Start(""));
    TClientSocket atEncoder("127.0.0.1", Port);
    atEncoder.Send(BuildIssueCardRequest(Room0101()) + '\0');
    while (!std::filesystem::exists(Directory.EncoderStatePath() + ".lock"))
        std::this_thread::yield();
    TClientSocket waiting[] = {{"127.0.0.1", Port}, {"127.0.0.1", Port}};
    for (TClientSocket& client : waiting) client.Send(BuildReadCardRequest() + '\0');
    // The handler logs this label as it goes to the driver.
    while (Occurrences(Directory.ReadLog(), "执行操作->") < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ExitedCleanly(Program->Stop(SIGTERM)));

    const auto issued = ParseResponse(atEncoder.ReadToEnd());
    ASSERT_TRUE(issued) << Program->StandardError();
    EXPECT_EQ(issued->ResultCode, "200");
    for (TClientSocket& client : waiting) {
        const auto read = ParseResponse(client.ReadToEnd());
        ASSERT_TRUE(read) << Program->StandardError();
        EXPECT_EQ(read->ResultCode, "200");
        EXPECT_EQ(read->CardNo, issued->CardNo);
    }
    EXPECT_EQ(Occurrences(Directory.ReadLog(), "程序正在停止，卡操作未执行"), 0u);
}

TEST_F(HostilePeerTest, TheOpenFileLimitIsRaisedToTheHardLimit) {
    ASSERT_TRUE(Start(""));
    std::ifstream limits("/proc/" + std::to_string(Program->Pid()) + "/limits");
    const std::string name = "Max open files";
    std::string line;
    while (std::getline(limits, line) && line.rfind(name, 0) != 0) {
    }
    std::istringstream fields(line.substr(std::min(line.size(), name.size())));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
}

// Links named like the day's log and the encoder's journal: whatever a peer sends must not
// reach the files they point to.
TEST_F(HostilePeerTest, TheLogAndTheJournalAreNotWrittenThroughSymbolicLinks) {
    const std::string victim = Directory.File("victim.txt");
    WriteFileBytes(victim, "untouched");
    std::filesystem::create_symlink(victim, LogFileNameFor(Directory.Prefix(), Now()));
    std::filesystem::create_symlink(victim, Directory.EncoderStatePath() + ".journal");
    ASSERT_TRUE(Start(""));
    const auto issued = ParseResponse(
        ExchangeRequest("127.0.0.1", Port, BuildIssueCardRequest(Room0101())));
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->ResultCode, "200");
    EXPECT_TRUE(ExitedCleanly(Program->Stop(SIGTERM)));
    EXPECT_EQ(ReadFileBytes(victim), "untouched");
}

TEST_F(HostilePeerTest, TheLogAndClientMdbAreForTheOwnerAndTheGroupAlone) {
    ASSERT_TRUE(Start(""));
    ASSERT_TRUE(ParseResponse(ExchangeRequest("127.0.0.1", Port, BuildReadCardRequest())));
    EXPECT_TRUE(ExitedCleanly(Program->Stop(SIGTERM)));
    for (const std::string& file :
         {LogFileNameFor(Directory.Prefix(), Now()), Directory.File("Client.mdb")}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 0007, 0u) << file;
    }
}

}  // namespace
}  // namespace doorlock::testing
