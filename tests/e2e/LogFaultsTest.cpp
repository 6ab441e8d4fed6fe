// The day's log under faults of the machine it lies on: something other than a file at its
// name, a file-size limit, another program that holds its lock. Requests are answered
// whatever the log can take.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "ClientSocketUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "LogFileUnit.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

std::string Options(std::uint16_t port, const std::string& version) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
           "\r\n[DoorlockOption]\r\nVersion=" + version + "\r\nHotelID=7\r\n";
}

// Room 1-2-3 as the edition takes it: three parts, or a six-character room code.
std::string IssueRoom123(const std::string& version) {
    const bool network = version == "Network";
    return BuildIssueCardRequest({"R1", network ? "" : "01", network ? "" : "02",
                                  network ? "010203" : "03", "张三", "2026-05-01", "14:00:00",
                                  "2026-05-03", "12:00:00", false});
}

// One request whose answer is awaited at most `wait`: a test fails instead of hanging when
// the program never answers.
std::optional<TParsedResponse> SendAwaiting(std::uint16_t port, const std::string& request,
                                            std::chrono::seconds wait) {
    TClientSocket socket("127.0.0.1", port);
    const timeval timeout{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    socket.Send(request + '\0');
    try {
        return ParseResponse(socket.ReadToEnd());
    } catch (const EClientError&) {
        return std::nullopt;  // no answer in time
    }
}

// Far beyond what any request takes here, so only a request that is held up runs into it.
constexpr std::chrono::seconds HarnessWait{30};

std::string DayLogPath(const TExecutableDirectory& directory) {
    return LogFileNameFor(directory.Prefix(), Now());
}

bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A FIFO at the log's name, with and without a reader on it: it takes no entry, holds no
// request up, and is said once on standard error.
TEST(LogFaultsTest, AFifoAsTheDaysLogHoldsNoRequestUpAndIsSaidOnce) {
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a reader on the FIFO" : "no reader");
        TExecutableDirectory directory;
        const std::uint16_t port = FreePort();
        directory.WriteOptions(Options(port, "Standalone"));
        const std::string fifo = DayLogPath(directory);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
        const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

        for (int request = 0; request < 3; ++request) {
            const auto issued = SendAwaiting(port, IssueRoom123("Standalone"), HarnessWait);
            ASSERT_TRUE(issued) << "request " << request << " was held up";
            EXPECT_EQ(issued->ResultCode, "200");
        }
        EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
        EXPECT_EQ(
            Occurrences(program.StandardError(), TLogFile::NotRegularFileMessage + fifo + "\n"), 1u)
            << program.StandardError();
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "an entry went into the FIFO";
            ::close(reader);
        }
    }
}

// The process's file-size limit below what the log reaches under load: writes past it fail
// like a full disk, and every request is still answered by a process that goes on.
TEST(LogFaultsTest, AFileSizeLimitUnderLoadEndsNoRequestAndNotTheProcess) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port, "Standalone"));
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();
    ASSERT_TRUE(SendAwaiting(port, IssueRoom123("Standalone"), HarnessWait));
    // Room for a few more entries, then the limit, as `ulimit -f` or a quota sets it.
    const rlimit limit{std::filesystem::file_size(DayLogPath(directory)) + 2000, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

    constexpr int clients = 4, requestsEach = 10;
    std::vector<std::future<int>> answered;
    for (int client = 0; client < clients; ++client) {
        answered.push_back(std::async(std::launch::async, [port] {
            int count = 0;
            for (int i = 0; i < requestsEach; ++i)
                count += SendAwaiting(port, IssueRoom123("Standalone"), HarnessWait) ? 1 : 0;
            return count;
        }));
    }
    for (auto& count : answered) EXPECT_EQ(count.get(), requestsEach);
    EXPECT_EQ(program.WaitForEnd(std::chrono::seconds(0)), std::nullopt) << "the process ended";
    EXPECT_LE(std::filesystem::file_size(DayLogPath(directory)), limit.rlim_cur);
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
}

// Another program holds the log's lock throughout: the first entry of a request waits for it
// its bounded time, the rest of the request's entries do not wait again, so the answer comes
// after about one wait rather than one per entry (eight entries before the network edition's
// answer).
TEST(LogFaultsTest, AnotherProgramsLockCostsARequestOneBoundedWait) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port, "Network"));
    const int held = ::open(DayLogPath(directory).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

    // Four bounded waits: one per entry would take twice as long.
    const auto waitForAnswer =
        std::chrono::duration_cast<std::chrono::seconds>(TLogFile::LockWaitLimit * 4);
    const auto issued = SendAwaiting(port, IssueRoom123("Network"), waitForAnswer);
    ASSERT_TRUE(issued) << "the request waited for the log's lock entry by entry";
    EXPECT_EQ(issued->ResultCode, "200");
    EXPECT_EQ(std::filesystem::file_size(DayLogPath(directory)), 0u);
    ::close(held);
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
}

// Client.mdb held by another program until the stop: the count of records that could not be
// written goes to standard error too, where the service manager's journal keeps it, as the log
// may lie on a disk that takes nothing more.
TEST(LogFaultsTest, RecordsThatCouldNotBeWrittenByTheStopAreSaidOnStandardError) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordKeepingOptions(port));
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(directory.File("Client.mdb").c_str(), &holder, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto issued = SendAwaiting(port, IssueRoom123("Standalone"), HarnessWait);
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->ResultCode, "200");
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
    sqlite3_close(holder);

    const std::string lost = "程序结束时仍无法写入记录库，未写入的记录：";
    const std::string said = program.StandardError();
    const auto at = said.find(lost);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(directory.ReadLog().find(said.substr(at, said.find('\n', at) - at)),
              std::string::npos)
        << "the same line as in the log";
}

}  // namespace
}  // namespace doorlock::testing
