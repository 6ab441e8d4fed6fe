#include "TextCodecUnit.h"

#include <gtest/gtest.h>

namespace doorlock {
namespace {

TEST(TextCodecTest, ChineseTextRoundTripsThroughCodePage936) {
    const std::string utf8 = "房间(101)发卡成功";
    const std::string ansi = Utf8ToAnsi(utf8);
    EXPECT_EQ(ansi, "\xB7\xBF\xBC\xE4(101)\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6");
    EXPECT_EQ(AnsiToUtf8(ansi), utf8);
}

TEST(TextCodecTest, WhatCannotBeConvertedBecomesAQuestionMark) {
    struct {
        const char* name;
        std::string (*convert)(std::string_view);
        std::string input;
        std::string expected;
    } cases[] = {
        {"emoji", Utf8ToAnsi, "a\xF0\x9F\x98\x80" "b", "a?b"},
        {"Hangul", Utf8ToAnsi, "x\xED\x95\x9C" "y", "x?y"},
        {"broken UTF-8", Utf8ToAnsi, "a\xE5<b", "a?<b"},
        {"cut-short UTF-8", Utf8ToAnsi, "ab\xE5\x8F", "ab?"},
        {"lone lead byte", AnsiToUtf8, "a\xB7", "a?"},
        {"lead byte before a blank", AnsiToUtf8, "\xB7 a", "? a"},
        {"empty", Utf8ToAnsi, "", ""},
        {"control characters", Utf8ToAnsi, "a\r\nb\t", "a\r\nb\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.convert(c.input), c.expected) << c.name;
    }
}

TEST(TextCodecTest, LongTextsConvertWhole) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "发卡";
    EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(utf8)), utf8);
}

}  // namespace
}  // namespace doorlock
