#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

void StartProgramFor(const fs::path& setUp, const TExecutableDirectory& directory,
                     std::uint16_t port) {
    directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n" +
                           ReadFileBytes((setUp / "Option.ini").string()));
    if (fs::exists(setUp / "EncoderSim.state"))
        fs::copy_file(setUp / "EncoderSim.state", directory.EncoderStatePath());
}

TEST(GuideExamplesTest, EveryRequestGetsItsDocumentedResponseByteForByte) {
    const auto setUps = SetUps();
    ASSERT_FALSE(setUps.empty());
    for (const fs::path& setUp : setUps) {
        SCOPED_TRACE(setUp.filename().string());
        TExecutableDirectory directory;
        const std::uint16_t port = FreePort();
        StartProgramFor(setUp, directory, port);
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

        const auto requests = Requests(setUp);
        ASSERT_FALSE(requests.empty());
        for (const fs::path& request : requests) {
            SCOPED_TRACE(request.filename().string());
            const std::string response = ReadFileBytes(ResponseFor(request).string());
            // The card may start in the minute before or after the clock turns.
            const TDateTime before = Now();
            const std::string received =
                ExchangeRequest("127.0.0.1", port, ReadFileBytes(request.string()));
            const TDateTime after = Now();
            EXPECT_TRUE(received == WireBytes(response, before) ||
                        received == WireBytes(response, after))
                << "received: " << received;
        }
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
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    StartProgramFor(ExamplesDir / "standalone", directory, port);
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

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

}  // namespace
}  // namespace doorlock::testing
