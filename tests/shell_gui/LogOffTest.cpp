// The end of the log-on as a desktop drives it, on a real X server: the real program, a session
// manager that speaks XSMP with it, and the operator's keys at the password prompt.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ClientSocketUnit.h"
#include "DatabaseRows.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "XWindows.h"
#include "XsmpSessionManager.h"
#include "XvfbServer.h"

namespace doorlock::testing {
namespace {

// Generous: the program starts under the sanitizers on a machine busy with other builds.
constexpr std::chrono::seconds Wait(90);
constexpr const char* AdminPassword = "logoff";
constexpr const char* PromptTitle = "请输入管理员密码";
constexpr const char* WrongPasswordTitle = "提示";

// What the program tells the session manager after it was asked at a log-off.
const std::vector<std::string> Agreed = {"InteractRequest(normal)", "InteractDone(go on)",
                                         "SaveYourselfDone(success)"};
const std::vector<std::string> Refused = {"InteractRequest(normal)", "InteractDone(cancel)",
                                          "SaveYourselfDone(failure)"};

// One X server for the whole test program, shared by the program under test and the operator.
class TXvfbDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        Server_ = std::make_unique<TXvfbServer>();
        ::setenv("DISPLAY", Server_->Display().c_str(), 1);
    }
    void TearDown() override { Server_.reset(); }

private:
    std::unique_ptr<TXvfbServer> Server_;
};

[[maybe_unused]] ::testing::Environment* const Display =
    ::testing::AddGlobalTestEnvironment(new TXvfbDisplay);

// A key the operator presses in a window, after typing a text into it.
struct TKeys {
    const char* Window;
    const char* Text;
    const char* Key;
};

TIssueCardRequest Room0101() {
    return {"R1", "00", "01", "01", "张三", "2012-12-31", "12:00:40", "2013-01-02", "12:00:00",
            false};
}

// The real program on the X server, logged on to the test's session manager.
class LogOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The administrator password joins the first section, [SysOption].
        std::string options = RecordKeepingOptions(Port);
        options.insert(options.find("\r\n") + 2, std::string("Password=") + AdminPassword + "\r\n");
        Directory.WriteOptions(options);
        Program.emplace(Directory, Port,
                        TEnvironment{{"QT_QPA_PLATFORM", "xcb"},
                                     {"SESSION_MANAGER", Session.Address()},
                                     // No cookie of the machine's own sessions is offered.
                                     {"ICEAUTHORITY", Directory.File("ICEauthority")}});
        // Registered while the program starts, where it waits for the session manager's answer;
        // saved once, as every new client does, when its window runs.
        ASSERT_TRUE(Session.ProcessUntil([this] { return Session.Said("SaveYourselfDone(success)"); },
                                         Wait))
            << Program->StandardError();
        ASSERT_TRUE(Program->WaitUntilListening()) << Program->StandardError();
        EXPECT_EQ(Session.TakeMessages(),
                  (std::vector<std::string>{"RegisterClient", "SaveYourselfDone(success)"}));
        ExpectNoRestart();
        ASSERT_FALSE(xcb_connection_has_error(X.get()));
    }

    // The session manager asks at the log-off whether the session may end; the program asks
    // for its turn to talk to the operator.
    void AskToLogOff() {
        Session.SaveYourself(SmSaveBoth, true, SmInteractStyleAny);
        ASSERT_TRUE(Session.ProcessUntil(
            [this] { return Session.Said("InteractRequest(normal)"); }, Wait));
    }

    void Press(const TKeys& keys) {
        ASSERT_TRUE(AnswerWindow(X.get(), keys.Window, keys.Text, keys.Key, Wait))
            << keys.Window << " did not come up on top to take " << keys.Key;
    }

    // What the program told the session manager until it finished its save.
    std::vector<std::string> AnswerToTheLogOff() {
        EXPECT_TRUE(Session.ProcessUntil(
            [this] {
                return Session.Said("SaveYourselfDone(success)") ||
                       Session.Said("SaveYourselfDone(failure)");
            },
            Wait));
        return Session.TakeMessages();
    }

    // The program holds a port: a session restored at the next log-in must not start it again.
    void ExpectNoRestart() {
        const auto hint = Session.Property(SmRestartStyleHint);
        ASSERT_TRUE(hint && hint->size() == 1 && !hint->front().empty());
        EXPECT_EQ(hint->front().front(), static_cast<char>(SmRestartNever));
    }

    // The session manager ends the session; the process ends at once, with no second prompt
    // for anybody to answer.
    void ExpectEndWithTheSession() {
        Session.Die();
        const std::optional<int> status = Program->WaitForEnd(Wait);
        ASSERT_TRUE(status) << "still running after the end of the session";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }

    std::optional<TParsedResponse> Send(const std::string& request) const {
        return ParseResponse(ExchangeRequest("127.0.0.1", Port, request));
    }

    TExecutableDirectory Directory;
    const std::uint16_t Port = FreePort();
    TXsmpSessionManager Session;
    std::optional<TRunningProgram> Program;
    TXConnection X = ConnectToX();
};

TEST_F(LogOffTest, TheAdministratorPasswordLetsTheSessionEndTheProcess) {
    const auto issued = Send(BuildIssueCardRequest(Room0101()));
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->ResultCode, "200");

    AskToLogOff();
    Press({PromptTitle, AdminPassword, "Return"});
    EXPECT_EQ(AnswerToTheLogOff(), Agreed);
    ExpectNoRestart();
    ExpectEndWithTheSession();

    // The store was closed: its write-ahead log is written back into Client.mdb and removed.
    const std::string database = Directory.File("Client.mdb");
    EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(database + "-shm"));
    EXPECT_EQ(QueryJoinedRows(database, "select RegisterId, RoomNo from T_IssueCardRecord"),
              std::vector<std::string>{"R1|000101"});
}

TEST_F(LogOffTest, TheEndOfTheSessionAnswersTheRequestAtTheEncoderBeforeTheProcessEnds) {
    AskToLogOff();
    Press({PromptTitle, AdminPassword, "Return"});
    ASSERT_EQ(AnswerToTheLogOff(), Agreed);

    WriteFileBytes(Directory.EncoderStatePath(), "DelayMs = 3000\n");
    TClientSocket atEncoder("127.0.0.1", Port);
    atEncoder.Send(BuildIssueCardRequest(Room0101()) + '\0');
    // The simulator makes its lock file at its first call: the request is then in the encoder.
    while (!std::filesystem::exists(Directory.EncoderStatePath() + ".lock"))
        std::this_thread::yield();
    ExpectEndWithTheSession();

    const auto response = ParseResponse(atEncoder.ReadToEnd());
    ASSERT_TRUE(response) << "the process ended under the request";
    EXPECT_EQ(response->ResultCode, "200");
    EXPECT_EQ(QueryJoinedRows(Directory.File("Client.mdb"),
                              "select RegisterId, RoomNo from T_IssueCardRecord"),
              std::vector<std::string>{"R1|000101"});
}

struct TRefusal {
    const char* Name;
    std::vector<TKeys> Keys;
};

void PrintTo(const TRefusal& refusal, std::ostream* out) { *out << refusal.Name; }

class RefusedLogOffTest : public LogOffTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(RefusedLogOffTest, KeepsServingAndALaterLogOffStillEndsIt) {
    AskToLogOff();
    for (const TKeys& keys : GetParam().Keys) Press(keys);
    EXPECT_EQ(AnswerToTheLogOff(), Refused);
    ExpectNoRestart();
    // Gone from the screen before the next log-off shows a prompt of the same title.
    ASSERT_TRUE(WaitUntilClosed(X.get(), PromptTitle, Wait));

    const auto answered = Send(BuildReadCardRequest());
    ASSERT_TRUE(answered) << "no answer after the refused log-off";
    EXPECT_FALSE(answered->ResultCode.empty());

    AskToLogOff();
    Press({PromptTitle, AdminPassword, "Return"});
    EXPECT_EQ(AnswerToTheLogOff(), Agreed);
    ExpectEndWithTheSession();
}

INSTANTIATE_TEST_SUITE_P(
    Operator, RefusedLogOffTest,
    ::testing::Values(TRefusal{"Cancelled", {{PromptTitle, "", "Escape"}}},
                      TRefusal{"WrongPasswordThenCancelled",
                               {{PromptTitle, "wrong", "Return"},
                                {WrongPasswordTitle, "", "Return"},
                                {PromptTitle, "", "Escape"}}}),
    [](const ::testing::TestParamInfo<TRefusal>& refusal) { return std::string(refusal.param.Name); });

}  // namespace
}  // namespace doorlock::testing
