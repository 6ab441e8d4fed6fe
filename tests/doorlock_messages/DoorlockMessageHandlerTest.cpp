/*
 * Sends whole request texts to the message handler and compares the exact response bytes and log
 * entries. Requests go through Handle in most tests; two build the handler themselves with their
 * own sink, to see an exception or a sink that is closed. The encoder, the log and the scripted
 * failures live in the fixture, so a card issued by one request is what the next one reads or
 * erases.
 */
#include "DoorlockMessageHandlerUnit.h"

#include "ConvertUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "DoorlockXmlUnit.h"
#include "RequestFixture.h"

namespace doorlock::testing {
namespace {

constexpr const char* Standalone = "Version=Standalone\r\nHotelID=7\r\n";
// The fixture's clock stands still, so each log entry begins with this same text, and it can serve
// as a separator.
constexpr const char* Stamp = "2024-05-01 09:00:00 ";

// The zero byte is added as a character of its own, because inside a literal it would end the
// text. It is part of what the front desk receives.
std::string Response(const char* code, const char* message, const char* cardNo) {
    return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo></DoorResponse>" + '\0';
}

// The check-in has 40 seconds on purpose: they must not show in the card number, which goes down
// to the minute.
TIssueCardRequest Room0101(bool isCopy = false) {
    return {"R1", "00", "01", "01", "张三", "2012-12-31", "12:00:40", "2013-01-02", "12:00:00",
            isCopy};
}

// The log's entries without their time stamps.
std::string Entries(const std::string& log) {
    // An entry runs from behind one stamp to the next stamp or the end of the log. Entries may
    // hold several lines, so cutting at line breaks would not do. Text before the first stamp is
    // dropped.
    std::string entries;
    for (std::size_t at = 0; (at = log.find(Stamp, at)) != std::string::npos;) {
        at += std::string(Stamp).size();
        const std::size_t next = log.find(Stamp, at);
        entries += log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    }
    return entries;
}

using DoorlockMessageHandlerTest = RequestFixture;

// The four requests depend on their order: the read needs the issued card, and the last read fails
// because the erase left card type 0.
TEST_F(DoorlockMessageHandlerTest, IssueReadAndEraseAreAnsweredAndLogged) {
    Start(Standalone);
    const std::string issue = BuildIssueCardRequest(Room0101());
    // 201212311200000101 is the check-in 2012-12-31 12:00 followed by the room parts 00, 01 and
    // 01.
    EXPECT_EQ(Handle(issue), Response("200", "发卡成功", "201212311200000101"));
    EXPECT_EQ(Handle("<R type=\"ReadCard\"><Ignored/></R>"),
              Response("200", "读卡成功", "201212311200000101"));
    EXPECT_EQ(Handle("<R type=\"EraseCard\"/>"), Response("200", "注销卡成功 ", "0"));
    EXPECT_EQ(Handle("<R type=\"ReadCard\"/>"), Response("500", "读卡失败", "0"));

    // A request is logged as received, then as started, then with its result, then as completed.
    // Blanks, full-width punctuation and line breaks are compared as well, so a change of wording
    // in the log fails here.
    EXPECT_EQ(Entries(LogText()),
              "收到消息: \r\n" + issue + "\r\n"
              "执行操作->\r\n"
              "发卡成功,卡号为:201212311200000101\r\n"
              "房间(01)发卡成功\r\n"
              "完成一次操作\r\n"
              "收到消息: \r\n<R type=\"ReadCard\"><Ignored/></R>\r\n"
              "执行操作->\r\n"
              "读卡成功,卡号为:201212311200000101\r\n"
              "读卡成功，卡号为：201212311200000101\r\n"
              "完成一次操作\r\n"
              "收到消息: \r\n<R type=\"EraseCard\"/>\r\n"
              "执行操作->\r\n"
              "销卡成功\r\n"
              "注销卡成功\r\n"
              "完成一次操作\r\n"
              "收到消息: \r\n<R type=\"ReadCard\"/>\r\n"
              "执行操作->\r\n"
              "该卡不是宾客卡,卡类型：0\r\n"
              "读卡失败\r\n"
              "完成一次操作\r\n");
}

TEST_F(DoorlockMessageHandlerTest, FailedOperationsAreAnsweredWith500) {
    Start(Standalone);
    // The number scripted for the write, 3, must turn up in the log right behind the failure text;
    // the response carries only 500 and card number 0.
    ScriptFailure("WriteCard", 3);
    ScriptFailure("ClearCard", 9);
    EXPECT_EQ(Handle(BuildIssueCardRequest(Room0101())), Response("500", "发卡失败", "0"));
    EXPECT_EQ(Handle("<R type=\"EraseCard\"/>"), Response("500", "注销卡失败 ", "0"));
    const std::string entries = Entries(LogText());
    EXPECT_NE(entries.find("发卡失败3\r\n房间(01)发卡失败\r\n完成一次操作\r\n"), std::string::npos);
    EXPECT_NE(entries.find("执行操作->\r\n注销卡失败\r\n完成一次操作\r\n"), std::string::npos);
}

TEST_F(DoorlockMessageHandlerTest, WithoutADriverEveryOperationFails) {
    Start(Standalone, /*withDriver=*/false);
    EXPECT_EQ(Handle("<R type=\"ReadCard\"/>"), Response("500", "读卡失败", "0"));
    EXPECT_EQ(Handle("<R type=\"EraseCard\"/>"), Response("500", "注销卡失败 ", "0"));
    EXPECT_EQ(Handle(BuildIssueCardRequest(Room0101())), Response("500", "发卡失败", "0"));
}

TEST_F(DoorlockMessageHandlerTest, OtherTypesGetNoResponse) {
    Start(Standalone);
    // The type is matched exactly, including case and inner blanks. A type that is not known gives
    // no bytes at all, not a 500, though the log still shows the operation as completed.
    for (const char* request : {"<R type=\"issuecard\"/>", "<R type=\"Read Card\"/>", "<R/>",
                                "<R type=\"\"/>"}) {
        EXPECT_EQ(Handle(request), "") << request;
    }
    // The encoder holds no card here, so the 500 answer proves that the request was recognised as
    // a read.
    EXPECT_EQ(Handle("<R TYPE=\"\r\n ReadCard \t\"/>"), Response("500", "读卡失败", "0"))
        << "the attribute's name in any case, blanks around its value";
    EXPECT_NE(Entries(LogText()).find("收到消息: \r\n<R/>\r\n执行操作->\r\n完成一次操作\r\n"),
              std::string::npos);
}

TEST_F(DoorlockMessageHandlerTest, FailingRequestsEndWithoutResponseOrResultEntry) {
    Start(Standalone);
    // February 2024 has 29 days, so the 30th is well formed but no date.
    TIssueCardRequest badDate = Room0101();
    badDate.CheckInDate = "2024-02-30";
    TIssueCardRequest badRoom = Room0101();
    badRoom.RoomNo = "1A";
    // The third column tells how far a request got. Texts that do not parse fail before the
    // operation is logged as started; the others fail after it, while their fields are read. None
    // reaches the completion entry.
    struct {
        const char* name;
        std::string request;
        std::string logAfterRequest;
    } cases[] = {
        {"not XML", "not xml", ""},
        {"empty text", "", ""},
        {"too few fields", "<R type=\"IssueCard\"><a/><b/><c/></R>", "执行操作->\r\n"},
        {"check-in that does not read", BuildIssueCardRequest(badDate), "执行操作->\r\n"},
        {"room part that is no number", BuildIssueCardRequest(badRoom), "执行操作->\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with a fresh log, so the whole of it can be compared.
        std::filesystem::remove(Log->FileName());
        TStringSink sink;
        // The exception has to leave HandleMessage, and the sink must stay empty: the caller gets
        // no half-written response.
        EXPECT_ANY_THROW(TDoorlockMessageHandler(Services, Rules).HandleMessage(sink, c.request));
        EXPECT_EQ(sink.Bytes, "");
        EXPECT_EQ(Entries(LogText()), "收到消息: \r\n" + c.request + "\r\n" + c.logAfterRequest);
    }
    EXPECT_EQ(ReadFileBytes(Dir.File("EncoderSim.state.journal")), "")
        << "no request reached the encoder";
}

TEST_F(DoorlockMessageHandlerTest, AFrontDeskThatHasGoneStillCompletesTheOperation) {
    Start(Standalone);
    // The card is erased before the answer is sent, so a sink that has gone must neither throw out
    // of the handler nor keep the result and completion entries from the log.
    TClosedSink gone;
    EXPECT_NO_THROW(TDoorlockMessageHandler(Services, Rules).HandleMessage(gone, "<R type=\"EraseCard\"/>"));
    EXPECT_NE(Entries(LogText()).find("注销卡成功\r\n完成一次操作\r\n"), std::string::npos);
}

TEST_F(DoorlockMessageHandlerTest, FieldsAreReadByPosition) {
    Start(Standalone);
    // Formatted over lines, a comment taking position 1, the names of no importance.
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
        "<Anything type=\"IssueCard\">\n"
        "  <x>ignored</x>\n"
        "  <!-- registration -->\n"
        "  <b>00</b>\n  <c>01</c>\n  <d>01</d>\n  <e>guest</e>\n"
        "  <f>2012-12-31</f>\n  <g>12:00</g>\n  <h>2013-01-02</h>\n  <i>12:00:00</i>\n"
        "  <j> true </j>\n  <k>extra</k>\n"
        "</Anything>";
    // Counting from 0, x is position 0, the comment 1, the room parts 2 to 4, the guest 5, the
    // times 6 to 9 and the copy flag 10; k at 11 is ignored. A time without seconds, 12:00, is
    // accepted.
    EXPECT_EQ(Handle(request), Response("200", "发卡成功", "201212311200000101"));
    EXPECT_EQ(CardOnEncoder().NewCard, 1) << "\" true \" with blanks is no copy flag";
}

}  // namespace
}  // namespace doorlock::testing
