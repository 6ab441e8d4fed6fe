/*
 * Checks the conversion between UTF-8 and code page 936 in both directions. Tables of conversions
 * run through one helper, which calls the function named in each row and compares bytes, while
 * round trips show that convertible text survives both directions. What has no counterpart must
 * become a question mark, and the text around it must stay.
 */
#include "TextCodecUnit.h"

#include <gtest/gtest.h>

namespace doorlock {
namespace {

struct TConversion {
    const char* name;
    std::string (*convert)(std::string_view);
    std::string input;
    std::string expected;
};

template <std::size_t N>
void ExpectConversions(const TConversion (&cases)[N]) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.convert(c.input), c.expected) << c.name;
    }
}

TEST(TextCodecTest, ChineseTextRoundTripsThroughCodePage936) {
    const std::string utf8 = "房间(101)发卡成功";
    const std::string ansi = Utf8ToAnsi(utf8);
    EXPECT_EQ(ansi, "\xB7\xBF\xBC\xE4(101)\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6");
    EXPECT_EQ(AnsiToUtf8(ansi), utf8);
}

TEST(TextCodecTest, WhatCannotBeConvertedBecomesAQuestionMark) {
    // A literal is split before a following letter such as "b", because a hex escape takes in as
    // many hex digits as follow it. In "a\xE5<b" the broken lead byte alone becomes the mark and
    // "<" survives.
    const TConversion cases[] = {
        {"emoji", Utf8ToAnsi, "a\xF0\x9F\x98\x80" "b", "a?b"},
        {"Hangul", Utf8ToAnsi, "x\xED\x95\x9C" "y", "x?y"},
        {"broken UTF-8", Utf8ToAnsi, "a\xE5<b", "a?<b"},
        {"cut-short UTF-8", Utf8ToAnsi, "ab\xE5\x8F", "ab?"},
        {"lone lead byte", AnsiToUtf8, "a\xB7", "a?"},
        {"lead byte before a blank", AnsiToUtf8, "\xB7 a", "? a"},
        {"empty", Utf8ToAnsi, "", ""},
        {"control characters", Utf8ToAnsi, "a\r\nb\t", "a\r\nb\t"},
    };
    ExpectConversions(cases);
}

// Where code page 936 tables differ between systems: what one system fills in (the euro sign at
// 0x80, private-use characters for the byte 0xFF and the user-defined places, best-fit
// look-alikes) converts on every system or on none. The same cases run on Linux and Windows.
TEST(TextCodecTest, EdgesOfTheCodePageConvertTheSameOnEverySystem) {
    // A valid byte pair with no character gives one mark for both bytes, so AA A1 63 becomes "?c".
    // 0x30 cannot be a second byte, so 81 30 keeps its digit and gives "?0".
    const TConversion cases[] = {
        {"euro sign", Utf8ToAnsi, "\xE2\x82\xAC", "\x80"},
        {"byte 0x80", AnsiToUtf8, "\x80", "\xE2\x82\xAC"},
        {"middle dot", Utf8ToAnsi, "\xC2\xB7", "\xA1\xA4"},
        {"a with acute", Utf8ToAnsi, "\xC3\xA1", "\xA8\xA2"},
        {"byte 0xFF", AnsiToUtf8, "a\xFF" "b", "a?b"},
        {"user-defined place", AnsiToUtf8, "\xAA\xA1" "c", "?c"},
        {"unassigned place", AnsiToUtf8, "\xA8\xBF", "?"},
        {"lead byte before a digit", AnsiToUtf8, "\x81\x30", "?0"},
        {"private use U+E000", Utf8ToAnsi, "\xEE\x80\x80", "?"},
        {"private use U+F8F5", Utf8ToAnsi, "\xEF\xA3\xB5", "?"},
        {"yen sign, no best fit", Utf8ToAnsi, "\xC2\xA5", "?"},
        {"bullet, no best fit", Utf8ToAnsi, "\xE2\x80\xA2", "?"},
        {"n with grave", Utf8ToAnsi, "\xC7\xB9", "?"},
        {"no-break space", Utf8ToAnsi, "a\xC2\xA0" "b", "a?b"},
    };
    ExpectConversions(cases);
}

TEST(TextCodecTest, LongTextsConvertWhole) {
    std::string utf8;
    // Each round adds 6 UTF-8 bytes, 30000 in all, which become 20000 bytes in the code page.
    for (int i = 0; i < 5000; ++i) utf8 += "发卡";
    EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(utf8)), utf8);
}

}  // namespace
}  // namespace doorlock
