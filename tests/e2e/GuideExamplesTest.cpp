#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientSocketUnit.h"
#include "DateTimeUnit.h"
#include "EncoderStateUnit.h"
#include "FreePort.h"
#include "LogFileUnit.h"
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

// The guide quotes the client's code as the client runs it: every function in a Python block
// of the guide stands in the client word for word.
TEST(GuideExamplesTest, TheGuideQuotesTheClientAsItIs) {
    const std::string guide =
        ReadFileBytes((ExamplesDir.parent_path() / "docs" / "protocol.md").string());
    const std::string client = ReadFileBytes((ExamplesDir / "client.py").string());
    const std::string open = "```python\n", close = "```\n", function = "\ndef ";
    std::size_t functions = 0;
    for (auto at = guide.find(open); at != std::string::npos; at = guide.find(open, at)) {
        at += open.size() - 1;  // from the line break before the first function
        const auto end = guide.find(close, at);
        ASSERT_NE(end, std::string::npos);
        for (auto from = guide.find(function, at); from < end; ++functions) {
            const auto next = std::min(guide.find(function, from + 1), end);
            const std::string quoted = guide.substr(from, next - from);
            EXPECT_NE(client.find(quoted.substr(0, quoted.find_last_not_of('\n') + 1)),
                      std::string::npos)
                << quoted;
            from = next;
        }
    }
    EXPECT_GT(functions, 0u);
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
// an issue not answered "200" is settled by reading that card and, where the read answers "500",
// by erasing it again, even where the room's previous card lay on the encoder.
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
         "ResultCode: 500\nResultMessage: [发卡失败]\nCardNo: 0\ncard erased: no key on it\n",
         1,
         "ClearCard CheckOut CheckInV2 ReadCard ClearCard"},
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

// The guide's recovery procedure, proven: the client issues while the encoder, the lock host or
// the program fails at each step, and what it ends up believing is what lies on the encoder.
enum class TEdition { Standalone, Network };
// What the client says lies on the encoder once it is done.
enum class TBelief { Written, Blank, NothingIssued, Unknown, AnyRight };
// What happens to the program while the client works: nothing, a stop before the client
// starts, or a stop or a kill (and a start again) once the encoder has done the calls of `Done`
// and the program has read `Read` requests; or another program lays a card of another type
// between the lock host's write and the read-back.
enum class TInterruption {
    None,
    StoppedFirst,
    Stopped,
    Killed,
    KilledAndStartedAgain,
    CardChangedBeforeTheReadBack
};

constexpr const char* DefaultTiming = "--call-seconds 2 --margin-seconds 5 --retry-seconds 0.2";
constexpr const char* DefaultStay =
    "--checkin '2026-05-01 14:00:00' --checkout '2026-05-03 12:00:00'";
constexpr const char* BeyondTheCardsYears =
    "--checkin '2099-12-31 14:00:00' --checkout '2100-01-01 12:00:00'";

struct TRecoveryCase {
    const char* Name;
    TEdition Edition;
    bool Copy;
    std::string State;  // EncoderSim.state before the client starts
    TInterruption Interruption;
    std::string Done;
    std::size_t Read;
    TBelief Belief;
    std::string EncoderCalls;  // the calls the encoder saw; not checked where empty
    std::string Timing = DefaultTiming;
    std::string Stay = DefaultStay;
    std::string Logged = "";  // a line the program's log holds
};

void PrintTo(const TRecoveryCase& c, std::ostream* out) { *out << c.Name; }

constexpr const char* SlowCalls = "DelayMs = 1000\n";
const std::string StandaloneCardText =
    "Card = 7 1 0 1 1 15 0 2026 5 1 14 0 2026 5 3 12 0 255 255 255 15 255 255 255 15 1\n";

const TRecoveryCase RecoveryCases[] = {
    {"StandaloneIssue", TEdition::Standalone, false, "", TInterruption::None, "", 0,
     TBelief::Written, "ClearCard WriteCard"},
    {"StandaloneNoCard", TEdition::Standalone, false, "Card = none\n", TInterruption::None, "", 0,
     TBelief::NothingIssued, "ClearCard"},
    {"StandaloneClearCardFails", TEdition::Standalone, false, "Fail.ClearCard = 5\n",
     TInterruption::None, "", 0, TBelief::NothingIssued, "ClearCard"},
    {"StandaloneWriteCardFails", TEdition::Standalone, false, "Fail.WriteCard = 5\n",
     TInterruption::None, "", 0, TBelief::Blank, "ClearCard WriteCard"},
    {"StandaloneReadCardFails", TEdition::Standalone, false, "Fail.ReadCard = 5\n",
     TInterruption::None, "", 0, TBelief::Written, "ClearCard WriteCard"},
    {"StandaloneCardOfAnotherType", TEdition::Standalone, true,
     "Card = 7 2 0 1 1 15 0 2026 5 1 14 0 2026 5 3 12 0 255 255 255 15 255 255 255 15 1\n",
     TInterruption::None, "", 0, TBelief::Written, "ClearCard WriteCard"},
    {"StandaloneStoppedFirst", TEdition::Standalone, false, "", TInterruption::StoppedFirst, "",
     0, TBelief::NothingIssued, ""},
    {"StandaloneKilledWhileErasing", TEdition::Standalone, false, SlowCalls,
     TInterruption::Killed, "", 1, TBelief::NothingIssued, ""},
    // The card would end after 2099: refused before the encoder.
    {"StandaloneCardBeyond2099", TEdition::Standalone, false, "", TInterruption::None, "", 0,
     TBelief::Blank, "ClearCard", DefaultTiming,
     BeyondTheCardsYears},
    {"StandaloneStoppedWhileErasing", TEdition::Standalone, false, SlowCalls,
     TInterruption::Stopped, "", 1, TBelief::Blank, "ClearCard"},
    {"StandaloneStoppedDuringTheWrite", TEdition::Standalone, false, SlowCalls,
     TInterruption::Stopped, "ClearCard", 2, TBelief::Written, "ClearCard WriteCard"},
    {"StandaloneKilledDuringTheWrite", TEdition::Standalone, false, SlowCalls,
     TInterruption::Killed, "ClearCard", 2, TBelief::Unknown, "ClearCard"},
    // The response may or may not have left before the kill.
    {"StandaloneKilledAfterTheWrite", TEdition::Standalone, false, SlowCalls,
     TInterruption::Killed, "ClearCard WriteCard", 2, TBelief::AnyRight, ""},
    {"StandaloneKilledAfterTheWriteAndStartedAgain", TEdition::Standalone, false, SlowCalls,
     TInterruption::KilledAndStartedAgain, "ClearCard WriteCard", 2, TBelief::Written, "",
     "--call-seconds 2 --margin-seconds 5 --retry-seconds 2"},
    {"StandaloneSlowerThanTheClientsTimeout", TEdition::Standalone, false, SlowCalls,
     TInterruption::None, "", 0, TBelief::NothingIssued, "",
     "--call-seconds 0.2 --margin-seconds 0.5 --retry-seconds 0.2"},
    {"NetworkNewCard", TEdition::Network, false, "", TInterruption::None, "", 0, TBelief::Written,
     "ClearCard CheckOut CheckInV2 ReadCard"},
    {"NetworkCopyCard", TEdition::Network, true, "", TInterruption::None, "", 0, TBelief::Written,
     "ClearCard CheckInV2 ReadCard CheckOut"},
    {"NetworkClearCardFails", TEdition::Network, false, "Fail.ClearCard = 5\n",
     TInterruption::None, "", 0, TBelief::NothingIssued, "ClearCard"},
    {"NetworkCheckInV2Fails", TEdition::Network, false, "Fail.CheckInV2 = 7\n",
     TInterruption::None, "", 0, TBelief::Blank, "ClearCard CheckOut CheckInV2 ReadCard ClearCard"},
    {"NetworkCopyCardCheckInV2Fails", TEdition::Network, true, "Fail.CheckInV2 = 7\n",
     TInterruption::None, "", 0, TBelief::Blank, "ClearCard CheckInV2 CheckOut ReadCard ClearCard"},
    {"NetworkCheckOutFails", TEdition::Network, false, "Fail.CheckOut = 6\n", TInterruption::None,
     "", 0, TBelief::Written, "ClearCard CheckOut CheckInV2 ReadCard", DefaultTiming,
     DefaultStay, "CheckOut失败"},
    // The check-out after a copy card's write fails: logged, and the answer is "200".
    {"NetworkCopyCardCheckOutFails", TEdition::Network, true, "Fail.CheckOut = 6\n",
     TInterruption::None, "", 0, TBelief::Written, "ClearCard CheckInV2 ReadCard CheckOut",
     DefaultTiming, DefaultStay, "CheckOut失败"},
    {"NetworkCredentialsRefused", TEdition::Network, false, "UserName = admin\nPassword = secret\n",
     TInterruption::None, "", 0, TBelief::Blank, "ClearCard CheckOut CheckInV2 ReadCard ClearCard"},
    // The read-back finds a card of another type: "500" over a written card.
    {"NetworkReadBackOfAnotherType", TEdition::Network, false, "DelayMs = 500\n",
     TInterruption::CardChangedBeforeTheReadBack, "ClearCard CheckOut CheckInV2", 2,
     TBelief::Blank, "ClearCard CheckOut CheckInV2 ReadCard ReadCard ClearCard", DefaultTiming,
     DefaultStay, "发卡失败（读卡验证失败）"},
    // The read-back fails after the lock host wrote the card: "500" over a written card.
    {"NetworkReadCardFails", TEdition::Network, false, "Fail.ReadCard = 5\n", TInterruption::None,
     "", 0, TBelief::Blank, "ClearCard CheckOut CheckInV2 ReadCard ReadCard ClearCard"},
    {"NetworkStandaloneCardOnTheEncoder", TEdition::Network, false, StandaloneCardText,
     TInterruption::None, "", 0, TBelief::Written, "ClearCard CheckOut CheckInV2 ReadCard"},
    {"NetworkSequenceWraps", TEdition::Network, true, "SeqNo = 999\n", TInterruption::None, "", 0,
     TBelief::Written, "ClearCard CheckInV2 ReadCard CheckOut"},
    {"NetworkStoppedFirst", TEdition::Network, false, "", TInterruption::StoppedFirst, "", 0,
     TBelief::NothingIssued, ""},
    {"NetworkStoppedDuringTheWrite", TEdition::Network, false, SlowCalls, TInterruption::Stopped,
     "ClearCard CheckOut", 2, TBelief::Written, "ClearCard CheckOut CheckInV2 ReadCard"},
    {"NetworkStoppedAfterTheWrite", TEdition::Network, false, SlowCalls, TInterruption::Stopped,
     "ClearCard CheckOut CheckInV2", 2, TBelief::Written, "ClearCard CheckOut CheckInV2 ReadCard"},
    {"NetworkKilledDuringTheWrite", TEdition::Network, false, SlowCalls, TInterruption::Killed,
     "ClearCard CheckOut", 2, TBelief::Unknown, "ClearCard CheckOut"},
    {"NetworkKilledAfterTheWrite", TEdition::Network, false, SlowCalls, TInterruption::Killed,
     "ClearCard CheckOut CheckInV2", 2, TBelief::Unknown, "ClearCard CheckOut CheckInV2"},
    // The program stops while the client reads the card after a failed issue: the erase that
    // would settle it finds no program.
    {"NetworkStoppedWhileSettling", TEdition::Network, false,
     "Fail.CheckInV2 = 7\nDelayMs = 1000\n", TInterruption::Stopped, "ClearCard CheckOut CheckInV2",
     3, TBelief::Unknown, "ClearCard CheckOut CheckInV2 ReadCard"},
    // The program comes back while the client still tries to read the card.
    {"NetworkKilledAfterTheWriteAndStartedAgain", TEdition::Network, false, SlowCalls,
     TInterruption::KilledAndStartedAgain, "ClearCard CheckOut CheckInV2", 2, TBelief::Written,
     "ClearCard CheckOut CheckInV2 ReadCard",
     "--call-seconds 2 --margin-seconds 5 --retry-seconds 2"},
    {"NetworkCardBeyond2099", TEdition::Network, false, "", TInterruption::None, "", 0,
     TBelief::Blank, "ClearCard ReadCard ClearCard", DefaultTiming,
     BeyondTheCardsYears},
    // Each call fits the client's timeout, the issue's three do not.
    {"NetworkSlowerThanTheClientsTimeout", TEdition::Network, false, "DelayMs = 1200\n",
     TInterruption::None, "", 0, TBelief::Unknown, "ClearCard CheckOut CheckInV2 ReadCard",
     "--call-seconds 0.2 --margin-seconds 2 --retry-seconds 0.2"},
};

std::string RecoveryOptions(TEdition edition, std::uint16_t port) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n[DoorlockOption]\r\n" +
           (edition == TEdition::Standalone ? "Version=Standalone\r\nHotelID=7\r\n" : "");
}

std::string RecoveryClientArguments(const TRecoveryCase& c) {
    const bool standalone = c.Edition == TEdition::Standalone;
    return std::string("--edition ") + (standalone ? "standalone " : "network ") + c.Timing +
           " issue " + (standalone ? "--building 00 --floor 01 --room 01 " : "--room 010203 ") +
           c.Stay + (c.Copy ? " --copy" : "");
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Requests the program has read, as its log shows them.
std::size_t RequestsRead(const TExecutableDirectory& directory) {
    return Count(directory.ReadLog(), "收到消息: ");
}

std::string Digits(std::int32_t value, int width) {
    std::string digits = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - int(digits.size()))), '0') +
           digits;
}

// The number the edition gives the guest card: its start, the lock host's sequence number in
// the network edition, and the room (the client sends two-digit parts).
std::string CardNumberOf(const TCardFields& card, TEdition edition) {
    std::string digits = Digits(card[7], 4);
    for (std::size_t field = 8; field <= 11; ++field) digits += Digits(card[field], 2);
    if (edition == TEdition::Network) digits += Digits(card[6], 2);
    for (std::size_t field = 2; field <= 4; ++field) digits += Digits(card[field], 2);
    return std::to_string(std::stoll(digits));
}

struct TClientBelief {
    TBelief Belief;
    std::string CardNo;
};

// The client's last line: what it says lies on the encoder.
TClientBelief BeliefOf(const std::string& output) {
    std::string line;
    std::istringstream lines(output);
    for (std::string next; std::getline(lines, next);) line = next;
    const std::string written = "card written: CardNo ";
    const std::string answered = "CardNo: ";
    if (line.starts_with(written)) return {TBelief::Written, line.substr(written.size())};
    if (line.starts_with(answered) && output.starts_with("ResultCode: 200"))
        return {TBelief::Written, line.substr(answered.size())};
    if (line == "card not written" || line == "card erased: no key on it")
        return {TBelief::Blank, ""};
    if (line == "card not erased: nothing issued") return {TBelief::NothingIssued, ""};
    if (line == "card state unknown: erase it before it leaves the encoder")
        return {TBelief::Unknown, ""};
    return {TBelief::AnyRight, ""};  // no belief at all: never right
}

// Whether the belief holds for the card the encoder ends with.
::testing::AssertionResult BeliefHolds(const TClientBelief& belief, const TRecoveryCase& c,
                                       const TEncoderState& before, const TEncoderState& after,
                                       const std::string& calls) {
    const bool issued = calls.find("WriteCard") != std::string::npos ||
                        calls.find("CheckInV2") != std::string::npos;
    switch (belief.Belief) {
        case TBelief::Written:
            if (after.Card && (*after.Card)[1] == 1 &&
                CardNumberOf(*after.Card, c.Edition) == belief.CardNo && issued)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "believed written " << belief.CardNo << ", the encoder holds "
                   << FormatCard(after.Card);
        case TBelief::Blank:
            if (after.Card == TCardFields{}) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "believed blank, the encoder holds " << FormatCard(after.Card);
        case TBelief::NothingIssued:
            if (!issued && (after.Card == before.Card || after.Card == TCardFields{}))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "believed nothing issued, the encoder saw " << calls;
        case TBelief::Unknown:
            if (c.Belief == TBelief::Unknown || c.Belief == TBelief::AnyRight)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "unknown where the client could know";
        case TBelief::AnyRight:
            break;
    }
    return ::testing::AssertionFailure() << "no belief";
}

TEncoderState LoadState(const TExecutableDirectory& directory) {
    return ParseState(ReadFileBytes(directory.EncoderStatePath()));
}

// Waits until the encoder has done the calls and the program has read the requests.
bool WaitForStep(const TExecutableDirectory& directory, const TRecoveryCase& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (EncoderCalls(directory) == c.Done && RequestsRead(directory) >= c.Read)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Holds the day's log the way another program would, so that the program's next entry waits.
class THeldLog {
public:
    explicit THeldLog(const std::string& path)
        : Fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660)) {}
    ~THeldLog() {
        if (Fd_ >= 0) ::close(Fd_);
    }
    THeldLog(const THeldLog&) = delete;
    THeldLog& operator=(const THeldLog&) = delete;
    bool Hold() { return Fd_ >= 0 && ::flock(Fd_, LOCK_EX) == 0; }

private:
    int Fd_;
};

// Once the lock host's write is under way, holds the log so that the driver waits at its first
// entry after the write, and meanwhile turns the written card into one of another type.
::testing::AssertionResult ChangeTheCardBeforeItsReadBack(const TExecutableDirectory& directory,
                                                          const TRecoveryCase& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The check-out's entry is written: the write is under way and no entry is due before its
    // end.
    while (directory.ReadLog().find("CheckOut成功") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "no check-out";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    THeldLog log(LogFileNameFor(directory.Prefix(), Now()));
    if (!log.Hold()) return ::testing::AssertionFailure() << "the log cannot be held";
    if (!WaitForStep(directory, c)) return ::testing::AssertionFailure() << "no write";
    const TEncoderStateFile file(directory.EncoderStatePath());
    const auto lock = file.Lock();
    TEncoderState state = file.Load();
    state.Card.value()[1] = 2;  // card type
    file.Save(state);
    return ::testing::AssertionSuccess();
}

class GuideRecoveryTest : public ::testing::TestWithParam<TRecoveryCase> {};

TEST_P(GuideRecoveryTest, TheClientsBeliefIsTheCardOnTheEncoder) {
    const TRecoveryCase& c = GetParam();
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecoveryOptions(c.Edition, port));
    WriteFileBytes(directory.EncoderStatePath(), c.State);
    const TEncoderState before = LoadState(directory);
    std::optional<TRunningProgram> program(std::in_place, directory, port);
    ASSERT_TRUE(program->WaitUntilListening()) << program->StandardError();
    if (c.Interruption == TInterruption::StoppedFirst) program->Stop(SIGTERM);

    auto client = std::async(std::launch::async, RunGuideClient, port, RecoveryClientArguments(c));
    if (c.Interruption == TInterruption::CardChangedBeforeTheReadBack) {
        ASSERT_TRUE(ChangeTheCardBeforeItsReadBack(directory, c));
    } else if (c.Interruption != TInterruption::None &&
               c.Interruption != TInterruption::StoppedFirst) {
        ASSERT_TRUE(WaitForStep(directory, c)) << EncoderCalls(directory);
        program->Stop(c.Interruption == TInterruption::Stopped ? SIGTERM : SIGKILL);
    }
    if (c.Interruption == TInterruption::KilledAndStartedAgain) {
        program.emplace(directory, port);
        ASSERT_TRUE(program->WaitUntilListening()) << program->StandardError();
    }
    const TClientRun run = client.get();
    program->Stop(SIGTERM);  // the requests still under way are carried out first

    const std::string calls = EncoderCalls(directory);
    const TClientBelief belief = BeliefOf(run.Output);
    EXPECT_TRUE(BeliefHolds(belief, c, before, LoadState(directory), calls))
        << run.Output << "encoder calls: " << calls;
    if (c.Belief != TBelief::AnyRight) {
        EXPECT_EQ(belief.Belief, c.Belief) << run.Output;
    }
    if (!c.EncoderCalls.empty()) {
        EXPECT_EQ(calls, c.EncoderCalls);
    }
    if (!c.Logged.empty()) {
        EXPECT_NE(directory.ReadLog().find(c.Logged), std::string::npos) << directory.ReadLog();
    }
    // Every check-out names the room and the kind of card: NewCard 1 before a new card's write,
    // 0 after a copy card's.
    const std::string journal = ReadFileBytes(directory.EncoderStatePath() + ".journal");
    const std::string checkOut = c.Copy ? "{1 2 3 0}) =" : "{1 2 3 1}) =";
    EXPECT_EQ(Count(journal, "CheckOut("), Count(journal, checkOut)) << journal;

    if (belief.Belief == TBelief::Unknown) {
        // As the guide says: once the program answers again, the card is erased before it
        // leaves the encoder.
        program.emplace(directory, port);
        ASSERT_TRUE(program->WaitUntilListening()) << program->StandardError();
        const TClientRun erased = RunGuideClient(port, "erase");
        EXPECT_EQ(erased.ExitCode, 0) << erased.Output;
        program->Stop(SIGTERM);
        EXPECT_EQ(LoadState(directory).Card, TCardFields{});
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, GuideRecoveryTest, ::testing::ValuesIn(RecoveryCases),
                         [](const auto& situation) { return std::string(situation.param.Name); });

}  // namespace
}  // namespace doorlock::testing
