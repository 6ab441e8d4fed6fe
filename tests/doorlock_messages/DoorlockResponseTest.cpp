/*
 * Checks the response text and its final bytes for the front desk. A response is first built as
 * XML and then encoded, which leaves the text as it is and adds one zero byte. Messages are
 * compared byte by byte, trailing blanks included, and card numbers are tried at both ends of the
 * 64-bit range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "DoorlockResponseUnit.h"
#include "DoorlockXmlUnit.h"

namespace doorlock {
namespace {

TEST(DoorlockResponseTest, TheSixOutcomes) {
    // The rows give request id, code, message and card number in that order. The request id is
    // empty and its element still appears. Both erase messages end in a blank that belongs to the
    // message, and a negative card number keeps its sign.
    struct {
        const char* name;
        TResponse response;
        std::string text;
    } cases[] = {
        {"card issued",
         {"", "200", "发卡成功", 2405011200203},
         "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
         "<ResultMessage>发卡成功</ResultMessage><CardNo>2405011200203</CardNo></DoorResponse>"},
        {"issue failed",
         {"", "500", "发卡失败", 0},
         "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
         "<ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo></DoorResponse>"},
        {"card read, negative number",
         {"", "200", "读卡成功", -42},
         "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
         "<ResultMessage>读卡成功</ResultMessage><CardNo>-42</CardNo></DoorResponse>"},
        {"read failed",
         {"", "500", "读卡失败", 0},
         "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
         "<ResultMessage>读卡失败</ResultMessage><CardNo>0</CardNo></DoorResponse>"},
        {"card erased, trailing blank",
         {"", "200", "注销卡成功 ", 0},
         "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
         "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo></DoorResponse>"},
        {"erase failed, trailing blank",
         {"", "500", "注销卡失败 ", 0},
         "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
         "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = BuildResponseXml(c.response);
        EXPECT_EQ(text, c.text);

        const std::string bytes = EncodeResponseText(text);
        // Asserted first, because the checks below compare and look at the last byte of a text of
        // this length.
        ASSERT_EQ(bytes.size(), text.size() + 1);
        EXPECT_EQ(bytes.compare(0, text.size(), text), 0);
        EXPECT_EQ(bytes.back(), '\0');
        // Exactly one zero byte: another inside the text would end the message early for a reader
        // that stops at the first.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\0'), 1);

        // Our own reader reads the message back, trailing blank included.
        const TXmlDocument document(text);
        // Position 2 is the message, after the request id at 0 and the code at 1.
        EXPECT_EQ(document.Root().ChildAt(2).Value(), c.response.ResultMessage);
    }
}

TEST(DoorlockResponseTest, MessagesAreTheFrontDesksBytes) {
    // UTF-8 on the wire: 注销卡成功 and one blank, then the zero byte.
    TResponse response;
    // Only code and message are set; the empty request id and card number 0 in the expected text
    // are the defaults of a new response.
    response.ResultCode = ResultCodeSucceeded;
    response.ResultMessage = EraseCardSucceededMessage;
    const std::string bytes = EncodeResponseText(BuildResponseXml(response));
    // The message is spelled as bytes, three for each Chinese character and \x20 for the blank, so
    // the check does not depend on how this source is encoded.
    const std::string expected =
        "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
        "\xE6\xB3\xA8\xE9\x94\x80\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\x20"
        "</ResultMessage><CardNo>0</CardNo></DoorResponse>";
    // The zero byte is added as a string of length 1, since a "\0" literal would be taken as
    // empty.
    EXPECT_EQ(bytes, expected + std::string(1, '\0'));

    // The message constants are compared with literals, so a changed constant fails here even
    // where other tests use the constant on both sides.
    EXPECT_EQ(IssueCardSucceededMessage, "发卡成功");
    EXPECT_EQ(IssueCardFailedMessage, "发卡失败");
    EXPECT_EQ(ReadCardSucceededMessage, "读卡成功");
    EXPECT_EQ(ReadCardFailedMessage, "读卡失败");
    EXPECT_EQ(EraseCardFailedMessage, "注销卡失败 ");
    EXPECT_EQ(ResultCodeFailed, "500");
}

TEST(DoorlockResponseTest, NewResponseAndExtremeCardNumbers) {
    // An untouched response still has its four elements, with a card number of 0 and the rest
    // empty.
    EXPECT_EQ(BuildResponseXml(TResponse{}),
              "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
              "<ResultMessage></ResultMessage><CardNo>0</CardNo></DoorResponse>");
    TResponse response;
    // The smallest value has no positive counterpart in 64 bits, so code that wrote a minus sign
    // and then the negated number would overflow on it.
    response.CardNo = std::numeric_limits<std::int64_t>::min();
    EXPECT_NE(BuildResponseXml(response).find("<CardNo>-9223372036854775808</CardNo>"),
              std::string::npos);
    response.CardNo = std::numeric_limits<std::int64_t>::max();
    EXPECT_NE(BuildResponseXml(response).find("<CardNo>9223372036854775807</CardNo>"),
              std::string::npos);
}

}  // namespace
}  // namespace doorlock
