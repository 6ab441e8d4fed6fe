// doorlock-client as the front desk's staff run it, against a real listener that answers each
// request with a response the test chooses.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoorlockRequestBuilderUnit.h"
#include "DoorlockResponseUnit.h"
#include "FreePort.h"
#include "TcpServerUnit.h"
#include "ToolRun.h"

namespace doorlock {
namespace {

class DoorlockClientToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server.SetPort(testing::FreePort());
        Server.Activate();
    }

    // Answers the next requests with these bytes; nothing closes their connections unanswered.
    void AnswerWith(std::optional<std::string> bytes) {
        const std::lock_guard lock(Mutex);
        Answer = std::move(bytes);
    }

    std::string LastRequest() {
        const std::lock_guard lock(Mutex);
        return Request;
    }

    testing::TToolResult Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", std::to_string(Server.Port())});
        return testing::RunTool(testing::BuildProgramPath("doorlock-client"), arguments);
    }

    std::mutex Mutex;
    std::string Request;
    std::optional<std::string> Answer;
    TTcpServer Server{[this](TConnection& connection) {
        const std::string request = connection.ReadRequest();
        std::optional<std::string> answer;
        {
            const std::lock_guard lock(Mutex);
            Request = request;
            answer = Answer;
        }
        if (answer) connection.Write(*answer);
    }};
};

std::string ResponseBytes(std::string_view code, std::string_view message, std::int64_t cardNo) {
    return EncodeResponseText(
        BuildResponseXml({"", std::string(code), std::string(message), cardNo}));
}

TEST_F(DoorlockClientToolTest, SendsTheRequestAndPrintsTheResponse) {
    TIssueCardRequest issue;
    issue.RegisterId = "R-17";
    issue.BuildingCode = "1";
    issue.FloorCode = "02";
    issue.RoomNo = "0203";
    issue.GuestName = "张三";
    issue.CheckInDate = "2026-05-01";
    issue.CheckInTime = "14:00:00";
    issue.CheckOutDate = "2026-05-03";
    issue.CheckOutTime = "12:00:00";
    issue.IsCopy = true;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string expectedRequest;
        std::string response;
        int expectedExit;
        std::string expectedOut;
    } cases[] = {
        {"read",
         {"read"},
         BuildReadCardRequest(),
         ResponseBytes(ResultCodeSucceeded, ReadCardSucceededMessage, 2605011400010203),
         0,
         "ResultCode: 200\nResultMessage: 读卡成功\nCardNo: 2605011400010203\n"},
        {"erase refused",
         {"erase"},
         BuildEraseCardRequest(),
         ResponseBytes(ResultCodeFailed, EraseCardFailedMessage, 0),
         1,
         "ResultCode: 500\nResultMessage: 注销卡失败 \nCardNo: 0\n"},
        {"issue",
         {"issue", "--register", "R-17", "--building", "1", "--floor", "02", "--room", "0203",
          "--guest", "张三", "--checkin", "2026-05-01 14:00:00", "--checkout",
          "2026-05-03 12:00:00", "--copy"},
         BuildIssueCardRequest(issue),
         ResponseBytes(ResultCodeSucceeded, IssueCardSucceededMessage, -1),
         0,
         "ResultCode: 200\nResultMessage: 发卡成功\nCardNo: -1\n"},
    };
    for (const auto& c : cases) {
        AnswerWith(c.response);
        const testing::TToolResult result = Run(c.arguments);
        EXPECT_EQ(LastRequest(), c.expectedRequest) << c.name;
        EXPECT_EQ(result.Exit, c.expectedExit) << c.name << ": " << result.Err;
        EXPECT_EQ(result.Out, c.expectedOut) << c.name;
    }
}

TEST_F(DoorlockClientToolTest, AConnectionClosedWithoutAResponseIsSaid) {
    AnswerWith(std::nullopt);
    const testing::TToolResult result = Run({"read"});
    EXPECT_EQ(LastRequest(), BuildReadCardRequest());
    EXPECT_EQ(result.Exit, 2);
    EXPECT_EQ(result.Out, "no response: the server closed the connection\n");
}

TEST_F(DoorlockClientToolTest, AServerThatCannotBeReachedOrBadArgumentsEndWithAReason) {
    const std::string port = std::to_string(Server.Port());
    Server.Deactivate();
    const struct {
        std::vector<std::string> arguments;
        std::string expectedError;
    } cases[] = {
        {{"--port", port, "read"}, "doorlock-client: cannot connect to 127.0.0.1:" + port + ": "},
        {{"--port", "0", "read"}, "doorlock-client: bad port: 0\nusage: "},
        {{"--port", port, "issue", "--room", "0203"},
         "doorlock-client: issue needs --room, --checkin and --checkout\nusage: "},
    };
    for (const auto& c : cases) {
        const testing::TToolResult result =
            testing::RunTool(testing::BuildProgramPath("doorlock-client"), c.arguments);
        EXPECT_EQ(result.Exit, 3) << c.expectedError;
        EXPECT_EQ(result.Err.substr(0, c.expectedError.size()), c.expectedError);
        EXPECT_GT(result.Err.size(), c.expectedError.size()) << "a reason or the usage follows";
        EXPECT_EQ(result.Out, "");
    }
}

}  // namespace
}  // namespace doorlock
