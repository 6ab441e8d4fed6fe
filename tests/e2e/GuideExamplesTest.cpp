#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ClientSocketUnit.h"
#include "DateTimeUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"

// The integrator's guide shows its requests and responses from the files of examples/: one
// folder per set-up (its Option.ini and the encoder's state), one request and one response file
// per exchange, sent in the order of their names to one run of the program.
namespace doorlock::testing {
namespace {

namespace fs = std::filesystem;

const fs::path ExamplesDir = DOORLOCK_EXAMPLES_DIR;
constexpr std::string_view RequestSuffix = ".request.xml";
constexpr std::string_view ResponseSuffix = ".response.xml";
// A network card starts at the lock host's clock: its year, month, day, hour and minute stand
// in the response file as this placeholder.
constexpr std::string_view StartPlaceholder = "yyMMddhhmm";

std::vector<fs::path> Sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<fs::path> SetUps() {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(ExamplesDir))
        if (entry.is_directory()) folders.push_back(entry.path());
    return Sorted(folders);
}

std::vector<fs::path> Requests(const fs::path& setUp) {
    std::vector<fs::path> requests;
    for (const auto& entry : fs::directory_iterator(setUp))
        if (entry.path().string().ends_with(RequestSuffix)) requests.push_back(entry.path());
    return Sorted(requests);
}

fs::path ResponseFor(const fs::path& request) {
    std::string path = request.string();
    path.replace(path.size() - RequestSuffix.size(), RequestSuffix.size(), ResponseSuffix);
    return path;
}

// The bytes the program sends for a response file: its text and one NUL, or nothing at all
// when the file is empty (the connection closes without a response).
std::string WireBytes(std::string text, TDateTime cardStart) {
    if (text.empty()) return text;
    if (const auto at = text.find(StartPlaceholder); at != std::string::npos)
        text.replace(at, StartPlaceholder.size(), FormatDateTime("yymmddhhnn", cardStart));
    return text + '\0';
}

// Whether the bytes received are the response file's for a card started in one of the minutes
// from `since` to now.
bool MatchesInSomeMinuteUpToNow(const std::string& received, const std::string& response,
                                TDateTime since) {
    const TDateTime now = Now();
    for (TDateTime minute = since; minute < IncMinute(now, 1); minute = IncMinute(minute, 1))
        if (received == WireBytes(response, std::min(minute, now))) return true;
    return false;
}

// The program started in a fresh executable directory with one folder's set-up.
struct TProgramWithSetUp {
    explicit TProgramWithSetUp(const fs::path& setUp) : Port(FreePort()) {
        Directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) + "\r\n" +
                               ReadFileBytes((setUp / "Option.ini").string()));
        if (fs::exists(setUp / "EncoderSim.state"))
            fs::copy_file(setUp / "EncoderSim.state", Directory.EncoderStatePath());
        Program.emplace(Directory, Port);
    }

    TExecutableDirectory Directory;
    const std::uint16_t Port;
    std::optional<TRunningProgram> Program;
};

TEST(GuideExamplesTest, EveryRequestGetsItsDocumentedResponseByteForByte) {
    const auto setUps = SetUps();
    ASSERT_FALSE(setUps.empty());
    for (const fs::path& setUp : setUps) {
        SCOPED_TRACE(setUp.filename().string());
        TProgramWithSetUp server(setUp);
        ASSERT_TRUE(server.Program->WaitUntilListening()) << server.Program->StandardError();
        const std::uint16_t port = server.Port;

        const auto requests = Requests(setUp);
        ASSERT_FALSE(requests.empty());
        // A card read back was written by an earlier exchange of the set-up: its start may be
        // any minute since the first request was sent.
        const TDateTime setUpStarted = Now();
        for (const fs::path& request : requests) {
            SCOPED_TRACE(request.filename().string());
            const std::string response = ReadFileBytes(ResponseFor(request).string());
            const std::string received =
                ExchangeRequest("127.0.0.1", port, ReadFileBytes(request.string()));
            EXPECT_TRUE(MatchesInSomeMinuteUpToNow(received, response, setUpStarted))
                << "received: " << received;
        }
    }
}

// A client may shut down its sending side once the NUL is sent; before the NUL that ends the
// request unread.
TEST(GuideExamplesTest, AHalfCloseAfterTheNulStillGetsTheResponse) {
    const fs::path setUp = ExamplesDir / "standalone";
    TProgramWithSetUp server(setUp);
    ASSERT_TRUE(server.Program->WaitUntilListening()) << server.Program->StandardError();
    const std::string request = ReadFileBytes((setUp / "05-read-blank-card.request.xml").string());
    const std::string response =
        ReadFileBytes((setUp / "05-read-blank-card.response.xml").string());

    const struct {
        const char* Name;
        std::string Sent;
        std::string Received;
    } cases[] = {
        {"after the NUL", request + '\0', response + '\0'},
        {"before the NUL", request, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClientSocket client("127.0.0.1", server.Port);
        client.Send(c.Sent);
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadToEnd(), c.Received);
    }
}

struct TClientRun {
    std::string Output;
    int ExitCode = -1;
};

// Runs the guide's Python client with the arguments; its standard output and exit code.
TClientRun RunGuideClient(std::uint16_t port, const std::string& arguments) {
    const std::string command = "python3 '" + (ExamplesDir / "client.py").string() +
                                "' --port " + std::to_string(port) + " " + arguments;
    TClientRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[256];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
        run.Output.append(buffer, read);
    const int status = ::pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(GuideExamplesTest, TheGuidesPythonClientIssuesReadsAndErasesCards) {
    TProgramWithSetUp server(ExamplesDir / "standalone");
    ASSERT_TRUE(server.Program->WaitUntilListening()) << server.Program->StandardError();
    const std::uint16_t port = server.Port;

    const struct {
        std::string Arguments;
        std::string Output;
        int ExitCode;
    } cases[] = {
        {"issue --building 00 --floor 01 --room 01 --guest '张三 & Co' "
         "--checkin '2026-05-01 14:00:00' --checkout '2026-05-03 12:00:00'",
         "ResultCode: 200\nResultMessage: [发卡成功]\nCardNo: 202605011400000101\n", 0},
        {"read", "ResultCode: 200\nResultMessage: [读卡成功]\nCardNo: 202605011400000101\n", 0},
        {"erase", "ResultCode: 200\nResultMessage: [注销卡成功 ]\nCardNo: 0\n", 0},
        {"read", "ResultCode: 500\nResultMessage: [读卡失败]\nCardNo: 0\n", 1},
        {"send '" + (ExamplesDir / "standalone" / "06-unknown-type.request.xml").string() + "'",
         "no response\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const TClientRun run = RunGuideClient(port, c.Arguments);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
    }
}

// The names of the encoder library's functions in the order the journal shows their calls.
std::string EncoderCalls(const TExecutableDirectory& directory) {
    std::istringstream journal(ReadFileBytes(directory.EncoderStatePath() + ".journal"));
    std::string calls;
    // Each line: "yyyy-mm-dd hh:nn:ss ", the function, "(" and its arguments.
    for (std::string line; std::getline(journal, line);)
        calls += (calls.empty() ? "" : " ") + line.substr(20, line.find('(') - 20);
    return calls;
}

// The client issues as the guide's recovery procedure says: only onto a card it has erased, and
// an issue not answered "200" is settled by reading that card, which a failed issue leaves blank
// even where the room's previous card lay on the encoder.
TEST(GuideExamplesTest, TheGuidesPythonClientIssuesOntoAnErasedCardAndSettlesAFailureByReading) {
    const std::string issueArguments =
        "issue --room 010203 --checkin '2026-05-01 14:00:00' --checkout '2026-05-03 12:00:00'";
    const struct {
        const char* SetUp;
        std::string Output;
        int ExitCode;
        std::string EncoderCalls;
    } cases[] = {
        {"network-issue-fails",
         "ResultCode: 500\nResultMessage: [发卡失败]\nCardNo: 0\ncard not written\n", 1,
         "ClearCard CheckOut CheckInV2 ReadCard"},
        {"no-card",
         "ResultCode: 500\nResultMessage: [注销卡失败 ]\nCardNo: 0\n"
         "card not erased: nothing issued\n",
         1, "ClearCard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SetUp);
        TProgramWithSetUp server(ExamplesDir / c.SetUp);
        ASSERT_TRUE(server.Program->WaitUntilListening()) << server.Program->StandardError();
        const TClientRun client = RunGuideClient(server.Port, issueArguments);
        EXPECT_EQ(client.Output, c.Output);
        EXPECT_EQ(client.ExitCode, c.ExitCode);
        EXPECT_EQ(EncoderCalls(server.Directory), c.EncoderCalls);
    }
}

}  // namespace
}  // namespace doorlock::testing
