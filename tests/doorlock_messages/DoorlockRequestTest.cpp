/*
 * Checks how a request's type and fields are taken out of parsed XML, and how raw bytes become the
 * text that is parsed. Type lookup goes by attribute name, whereas fields go by child position
 * alone, so comments count and element names do not. Small helpers parse a text and return its
 * type or its first eleven fields, so that differently laid out requests can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoorlockRequestUnit.h"
#include "RequestDecoderUnit.h"

namespace doorlock {
namespace {

// The document stays alive in a local until the type has been read from its root.
std::string TypeOf(const std::string& text) {
    const TXmlDocument document(text);
    return RequestType(document.Root());
}

TEST(DoorlockRequestTest, TypeAttribute) {
    // Blanks and control characters are stripped from both ends only, after references are
    // resolved: "&#32;Read&#67;ard&#10;" becomes " ReadCard" with a line break, then "ReadCard".
    // Inner blanks and the case of the value stay. A missing attribute gives the same empty type
    // as a blank one.
    struct {
        const char* name;
        std::string text;
        std::string type;
    } cases[] = {
        {"plain", "<DoorRequest type=\"IssueCard\"/>", "IssueCard"},
        {"attribute named TYPE", "<DoorRequest TYPE=\"ReadCard\"/>", "ReadCard"},
        {"blanks and line breaks around", "<R Type=\" \r\n\tEraseCard \r\n\"/>", "EraseCard"},
        {"control characters around", "<R type=\"\x01IssueCard\x1F\"/>", "IssueCard"},
        {"references resolved, then stripped", "<R type=\"&#32;Read&#67;ard&#10;\"/>", "ReadCard"},
        {"case differences are kept", "<R type=\"issuecard\"/>", "issuecard"},
        {"a blank inside the word is kept", "<R type=\"Issue Card\"/>", "Issue Card"},
        {"single quotes", "<R type='ReadCard'/>", "ReadCard"},
        {"missing attribute", "<R kind=\"ReadCard\"/>", ""},
        {"other attributes first", "<R id=\"7\" type=\"ReadCard\"/>", "ReadCard"},
        {"blanks only", "<R type=\" \t \"/>", ""},
        {"non-ASCII kept", "<R type=\" 发卡 \"/>", "发卡"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeOf(c.text), c.type);
    }
}

constexpr const char* OneLineIssueCard =
    "<DoorRequest type=\"IssueCard\"><Hotel>H1</Hotel><RegisterId>R-77</RegisterId>"
    "<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomNo>0203</RoomNo>"
    "<GuestName>张三</GuestName><CheckInDate>2024-05-01</CheckInDate>"
    "<CheckInTime>12:00:00</CheckInTime><CheckOutDate>2024-05-03</CheckOutDate>"
    "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";

// The same content as the one-line request, with an XML declaration, line breaks, blanks around
// the equals sign and a closing tag in lower case. None of these may move a field.
constexpr const char* FormattedIssueCard =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DoorRequest\r\n    type = \"IssueCard\">\r\n"
    "    <Hotel>H1</Hotel>\r\n"
    "    <RegisterId>R-77</RegisterId>\r\n"
    "    <BuildingCode>01</BuildingCode>\r\n"
    "    <FloorCode>02</FloorCode>\r\n"
    "    <RoomNo>0203</RoomNo>\r\n"
    "    <GuestName>张三</GuestName>\r\n"
    "    <CheckInDate>2024-05-01</CheckInDate>\r\n"
    "    <CheckInTime>12:00:00</CheckInTime>\r\n"
    "    <CheckOutDate>2024-05-03</CheckOutDate>\r\n"
    "    <CheckOutTime>12:00:00</CheckOutTime>\r\n"
    "    <IsCopy>0</IsCopy>\r\n"
    "</doorrequest>\r\n";

std::vector<std::string> Fields(const std::string& text) {
    const TXmlDocument document(text);
    std::vector<std::string> fields;
    // Positions 0 to 10 are the eleven fields of an issue request. A text with fewer children
    // makes ChildValue throw instead of returning a short list.
    for (std::size_t position = 0; position <= 10; ++position) {
        fields.push_back(ChildValue(document.Root(), position));
    }
    return fields;
}

TEST(DoorlockRequestTest, FormattedAndOneLineRequestsReadTheSameFields) {
    const std::vector<std::string> expected = {"H1",         "R-77",     "01",         "02",
                                               "0203",       "张三",     "2024-05-01", "12:00:00",
                                               "2024-05-03", "12:00:00", "0"};
    EXPECT_EQ(Fields(OneLineIssueCard), expected);
    EXPECT_EQ(Fields(FormattedIssueCard), expected);
    EXPECT_EQ(TypeOf(FormattedIssueCard), "IssueCard");
}

// Without the remark "2" would be at position 2; the comment takes that place and pushes it to 3.
// Senders that put comments between fields therefore change which field is read.
TEST(DoorlockRequestTest, ACommentBetweenChildrenShiftsLaterFields) {
    const TXmlDocument document("<R type=\"IssueCard\"><a>0</a><b>1</b><!--remark--><c>2</c></R>");
    EXPECT_EQ(ChildValue(document.Root(), 1), "1");
    EXPECT_EQ(ChildValue(document.Root(), 2), "remark");
    EXPECT_EQ(ChildValue(document.Root(), 3), "2");
}

TEST(DoorlockRequestTest, AMissingPositionFailsClearly) {
    const TXmlDocument document(
        "<R type=\"IssueCard\">own text<a>0</a><b>1</b><c>2</c><d>3</d><e>4</e></R>");
    // The root's own text before the first child is not counted, so a to e are positions 0 to 4
    // and 4 is the last that can be read.
    EXPECT_EQ(ChildValue(document.Root(), 4), "4");
    try {
        ChildValue(document.Root(), 5);
        // Reached only when nothing was thrown; it keeps the test from passing without an
        // exception.
        FAIL() << "position 5 read";
    } catch (const EMissingNodeError& e) {
        EXPECT_STREQ(e.what(), "the request has no child node at position 5");
    }
    // A position far beyond the end fails in the same way as the first missing one.
    EXPECT_THROW(ChildValue(document.Root(), 10), EMissingNodeError);
}

TEST(DoorlockRequestTest, UndecodableRequestBytesGiveATextThatDoesNotParse) {
    // 0xE5 opens a three-byte UTF-8 sequence, and the "<" behind it cannot continue one. The whole
    // text is given up rather than only the bad byte.
    const std::string text = DecodeRequestText("<R type=\"ReadCard\">\xE5<a/></R>");
    EXPECT_EQ(text, "");
    // The empty text needs no special check by the caller, because parsing it fails like any
    // malformed request.
    EXPECT_THROW(TXmlDocument{text}, EXmlParseError);
}

TEST(DoorlockRequestTest, RequestWithAByteOrderMarkParses) {
    // The three bytes EF BB BF before the root must not keep the element from being found.
    const std::string text = DecodeRequestText("\xEF\xBB\xBF<R type=\"ReadCard\"/>");
    EXPECT_EQ(TypeOf(text), "ReadCard");
}

}  // namespace
}  // namespace doorlock
