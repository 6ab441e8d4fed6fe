#include "ConvertUnit.h"

#include <gtest/gtest.h>

namespace doorlock {
namespace {

TEST(ConvertTest, IntegerTexts) {
    struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"0", 0},         {"42", 42},        {"-10", -10},       {"+7", 7},
        {"  15", 15},     {"0x1F", 31},      {"0X1f", 31},       {"$10", 16},
        {"0xFFFFFFFF", -1}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},      {"15 ", std::nullopt}, {"", std::nullopt},
        {"0x", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
        {"0x100000000", std::nullopt},     {"- 1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.expected) << "'" << c.text << "'";
    }
    EXPECT_EQ(TryStrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(TryStrToInt64("120506070809010203"), 120506070809010203);
    EXPECT_EQ(TryStrToInt64("20120506070809010203"), std::nullopt);
    EXPECT_THROW(StrToInt("12a"), EConvertError);
    EXPECT_THROW(StrToInt64(""), EConvertError);
}

// A room-address part: digits alone, whatever the lenient reading would take.
TEST(ConvertTest, DecimalDigitsAlone) {
    EXPECT_EQ(DecimalDigitsToInt("0"), 0);
    EXPECT_EQ(DecimalDigitsToInt("0102"), 102);
    EXPECT_EQ(DecimalDigitsToInt("2147483647"), 2147483647);
    for (const char* text : {"", " 1", "1 ", "0 1", "+1", "-1", "$A", "0x1", "1a", "2147483648"}) {
        EXPECT_THROW(DecimalDigitsToInt(text), EConvertError) << "'" << text << "'";
    }
}

TEST(ConvertTest, FlagTexts) {
    struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"1", true},     {"true", true},   {"TRUE", true},    {"True", true},
        {" 2 ", true},   {"-1", true},     {"0.5", true},     {"1e3", true},
        {"0", false},    {"false", false}, {"yes", false},    {"", false},
        {" 0 ", false},  {"0e5", false},   {"-0.0", false},   {" true", false},
        {"1e", false},   {"on", false},    {"1,5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToFlag(c.text, DoorlockFormatSettings()), c.expected) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace doorlock
