/*
 * Checks the XML reader that requests go through: which nodes count as children, what their values
 * are, which texts are refused, and how names are matched. A document is parsed in its
 * constructor, which throws EXmlParseError on bad text; after that the root gives access to
 * children by position and attributes by name. Closing tags may differ from their opening tags in
 * case, and declared entities are left as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoorlockXmlUnit.h"

namespace doorlock {
namespace {

using namespace std::string_literals;

// The values of every counted child of the root, in order.
std::vector<std::string> ChildValues(const std::string& text) {
    const TXmlDocument document(text);
    const TXmlNode root = document.Root();
    std::vector<std::string> values;
    // ChildAt gives a node that tests as false beyond the last child, which ends the loop; no
    // count is needed beforehand.
    for (std::size_t i = 0; root.ChildAt(i); ++i) values.push_back(root.ChildAt(i).Value());
    // Walking and counting must agree on what a child is, or positions and counts would drift
    // apart.
    EXPECT_EQ(values.size(), root.ChildCount());
    return values;
}

using Values = std::vector<std::string>;

TEST(DoorlockXmlTest, ChildPositionsAndValues) {
    // Text counts as a child only after the first child node, and white space between elements
    // does not count. An element's value is its text before its first inner node, so
    // "<b><i>in</i>tail</b>" gives an empty value, and CDATA inside an element is not its text.
    // References that name no character, such as &#0; or the surrogate &#xD800;, remain as written
    // instead of failing the text.
    struct {
        const char* name;
        std::string text;
        Values values;
    } cases[] = {
        {"elements only", "<R><a>0</a><b>1</b><c>2</c></R>", {"0", "1", "2"}},
        {"formatting white space is no node",
         "<R>\r\n  <a>0</a>\r\n  <b>1</b>\r\n</R>",
         {"0", "1"}},
        {"a comment takes a position",
         "<R><a>0</a><!-- note --><b>1</b></R>",
         {"0", " note ", "1"}},
        {"root text before the children is not counted",
         "<R>own text<a>0</a><b>1</b></R>",
         {"0", "1"}},
        {"root text after formatting is not counted either", "<R>\n  own\n  <a>0</a></R>", {"0"}},
        {"a text run between children is counted",
         "<R><a>0</a> loose <b>1</b></R>",
         {"0", " loose ", "1"}},
        {"CDATA is a node, its content taken raw",
         "<R><![CDATA[<raw> &amp;]]><b>1</b></R>",
         {"<raw> &amp;", "1"}},
        {"processing instruction is a node",
         "<R><?note hello there?><b>1</b></R>",
         {"hello there", "1"}},
        {"values keep their blanks",
         "<R><a>  101 </a><b>\r\n x\r\n</b><c> </c></R>",
         {"  101 ", "\r\n x\r\n", " "}},
        {"empty elements", "<R><a/><b></b><c /></R>", {"", "", ""}},
        {"element with inner nodes: the text before the first",
         "<R><a>lead <i>in</i> tail</a><b><i>in</i>tail</b></R>",
         {"lead ", ""}},
        {"element holding CDATA only has no text of its own", "<R><a><![CDATA[x]]></a></R>", {""}},
        {"entities and character references",
         "<R><a>A&amp;B &lt;&gt;&apos;&quot; &#65;&#x42;&#x62;</a></R>",
         {"A&B <>'\" ABb"}},
        {"references to non-ASCII characters",
         "<R><a>&#x53D1;&#21345;&#x1F600;</a></R>",
         {"发卡\xF0\x9F\x98\x80"}},
        {"what names no character stays as written",
         "<R><a>&nbsp; &#0; &#xD800; &#x110000; &#X41; &#; & &amp</a></R>",
         {"&nbsp; &#0; &#xD800; &#x110000; &#X41; &#; & &amp"}},
        {"UTF-8 text and names", "<请求><房间>一〇一</房间></请求>", {"一〇一"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChildValues(c.text), c.values);
    }
}

// Names that differ by more than case are still refused, as the table of bad texts shows.
TEST(DoorlockXmlTest, ClosingTagsMatchWithoutRegardToCase) {
    const TXmlDocument document(
        "<Request type=\"IssueCard\"><RoomNo>101</ROOMNO><guest>A</Guest></request>");
    EXPECT_EQ(document.Root().ChildAt(0).Value(), "101");
    EXPECT_EQ(document.Root().ChildAt(1).Value(), "A");
    // The closing tag takes the spelling of its opening tag, never the other way round, so element
    // names stay as the sender wrote them.
    EXPECT_EQ(MatchCloseTagCase("<Room>1</ROOM>"), "<Room>1</Room>");
}

TEST(DoorlockXmlTest, TagLikeTextOutsideTagsIsLeftAlone) {
    // Only real close tags are respelled; the same letters inside an attribute value, a
    // comment, a CDATA section or a processing instruction are content.
    const TXmlDocument document(
        "<R a=\"</r>\" b='<x>'><!-- </r> --><![CDATA[</r>]]><?pi </r>?></r>");
    // The text opens with R and closes with r, so it parses only if the real closing tag is
    // respelled and the look-alikes before it neither change nor end the element.
    const TXmlNode root = document.Root();
    EXPECT_EQ(root.AttributeByName("a"), "</r>");
    EXPECT_EQ(root.AttributeByName("B"), "<x>");
    EXPECT_EQ(root.ChildAt(0).Value(), " </r> ");
    EXPECT_EQ(root.ChildAt(1).Value(), "</r>");
    // A processing instruction's value leaves out its target: from "pi </r>" only "</r>" remains.
    EXPECT_EQ(root.ChildAt(2).Value(), "</r>");
    // The three children end here, so no look-alike has been turned into a node of its own.
    EXPECT_FALSE(root.ChildAt(3));
}

TEST(DoorlockXmlTest, TextsThatDoNotParse) {
    // Faults after a complete root count too: a stray closing tag, an open second element or a
    // lone "<" refuses the whole text. The two rows with a zero byte use the s suffix, which keeps
    // the full length; without it the text would end at the zero byte, and "<R/>" alone would
    // parse.
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty text", ""},
        {"blanks only", " \r\n\t"},
        {"text without markup", "IssueCard"},
        {"a comment but no element", "<!-- <R/> -->"},
        {"a byte-order mark alone", "\xEF\xBB\xBF"},
        {"close tag does not match", "<R><a>1</b></R>"},
        {"close tag differs by more than case", "<R><Room>1</Rooms></R>"},
        {"root closed by another name", "<R></S>"},
        {"element still open", "<R><a>1</a>"},
        {"inner element still open", "<R><a></R>"},
        {"close tag without an element", "</R>"},
        {"stray close tag after the root", "<R/></R>"},
        {"second root left open", "<R/><S>"},
        {"attribute without quotes", "<R type=ReadCard/>"},
        {"attribute value not closed", "<R type=\"ReadCard/>"},
        {"comment not closed", "<R><!-- </R>"},
        {"CDATA not closed", "<R><![CDATA[ </R>"},
        {"DOCTYPE inside the root", "<R><!DOCTYPE R></R>"},
        {"DOCTYPE not closed", "<!DOCTYPE R [ <!ENTITY a 'b'> <R/>"},
        {"stray < at the end", "<R/><"},
        {"NUL character", "<R>a\0b</R>"s},
        {"NUL after the root", "<R/>\0"s},
        {"empty text from a malformed request", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing happens in the constructor, so building the temporary is the whole test.
        EXPECT_THROW(TXmlDocument{c.text}, EXmlParseError);
    }
}

TEST(DoorlockXmlTest, RootIsTheFirstTopLevelElement) {
    // A byte order mark, a declaration and a comment come before the root and are passed over. The
    // second element B and the trailing text are accepted but not reachable from the root, so the
    // type is that of A.
    const TXmlDocument document(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<!-- head -->"
        "<A type=\"ReadCard\"><a>1</a></A>\r\n<B type=\"IssueCard\"/>trailing text");
    const TXmlNode root = document.Root();
    EXPECT_EQ(root.AttributeByName("type"), "ReadCard");
    EXPECT_EQ(root.ChildAt(0).Value(), "1");
    EXPECT_EQ(root.ChildCount(), 1u);
}

TEST(DoorlockXmlTest, AttributesByNameWithoutRegardToCase) {
    const TXmlDocument document("<R Type=\"a&amp;b\" other='x'/>");
    // The attribute is written "Type" and is found under either spelling, with its reference
    // resolved to "a&b".
    const TXmlNode root = document.Root();
    EXPECT_EQ(root.AttributeByName("type"), "a&b");
    EXPECT_EQ(root.AttributeByName("TYPE"), "a&b");
    EXPECT_EQ(root.AttributeByName("OTHER"), "x");
    // A missing attribute gives an empty string, so callers cannot tell it from an empty one.
    EXPECT_EQ(root.AttributeByName("missing"), "");
    // The root has no children, so this asks a node that does not exist; it must answer with an
    // empty string as well.
    EXPECT_EQ(root.ChildAt(0).AttributeByName("type"), "");
}

TEST(DoorlockXmlTest, EntityDeclarationsAreNeverExpandedNorFetched) {
    // The DOCTYPE is skipped whole: declared entities, external ones included, stay as
    // written, and a nested "billion laughs" costs nothing.
    std::string laughs = "<!ENTITY lol0 \"lol\">";
    // Each entity refers ten times to the one before it, so expanding lol9 would give 10 to the
    // power of 9 copies of "lol", about 3 GB. The declarations themselves stay small.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    const std::string text =
        "<!DOCTYPE R [<!ENTITY room \"101\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY % param SYSTEM \"http://127.0.0.1:9/x.dtd\"> %param;" +
        laughs +
        "]>\n<R type=\"&room;IssueCard\"><a>&room;</a><b>&ext;</b>"
        "<c>&lol9;</c></R>";
    // The references come back letter for letter, which shows that neither the inner text, the
    // external file nor the nested entities were put in.
    EXPECT_EQ(ChildValues(text), (Values{"&room;", "&ext;", "&lol9;"}));
    const TXmlDocument document(text);
    EXPECT_EQ(document.Root().AttributeByName("type"), "&room;IssueCard");
}

TEST(DoorlockXmlTest, DeepNestingDoesNotCrash) {
    // Deep enough that code calling itself once per level, in parsing, respelling or freeing the
    // tree, would be likely to run out of stack.
    constexpr int Depth = 100000;
    std::string open;
    std::string close;
    // "<a>" is 3 bytes and "</A>" is 4, so the two strings reach 300000 and 400000 bytes without
    // growing on the way. The capital A also makes the respelling of closing tags work at each
    // level.
    open.reserve(Depth * 3);
    close.reserve(Depth * 4);
    for (int i = 0; i < Depth; ++i) {
        open += "<a>";
        close += "</A>";
    }
    const std::string nested = "<R type=\"IssueCard\">" + open + "x" + close + "</R>";
    const TXmlDocument document(nested);
    EXPECT_EQ(document.Root().AttributeByName("type"), "IssueCard");
    EXPECT_TRUE(document.Root().ChildAt(0).IsElement());
    // The outermost a starts with another element, so it has no text of its own; the "x" belongs
    // to the innermost one.
    EXPECT_EQ(document.Root().ChildAt(0).Value(), "");

    // The failing path has to cope with the same depth: here the root's closing tag meets 100000
    // open elements, and below the text simply ends while they are open.
    EXPECT_THROW(TXmlDocument{"<R>" + open + "</R>"}, EXmlParseError);
    EXPECT_THROW(TXmlDocument{open}, EXmlParseError);
}

}  // namespace
}  // namespace doorlock
