#include "DateTimeUnit.h"

#include <gtest/gtest.h>

#include "ConvertUnit.h"

namespace doorlock {
namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(DateTimeTest, DayCountMatchesTheCalendar) {
    EXPECT_EQ(At(1899, 12, 30), 0.0);
    EXPECT_EQ(At(1900, 1, 1), 2.0);
    EXPECT_EQ(At(2024, 5, 1), 45413.0);
    EXPECT_EQ(At(2024, 5, 1, 18), 45413.75);
    EXPECT_EQ(At(1899, 12, 29, 6), -1.25);  // before day zero the time still counts forward
    for (TDateTime value : {-1.25, 0.0, 45413.75, 2958465.5}) {
        const TDateTimeParts parts = DecodeDateTime(value);
        EXPECT_EQ(At(parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second),
                  value);
    }
}

TEST(DateTimeTest, InvalidPartsAreRefused) {
    struct {
        TDateTimeParts parts;
    } cases[] = {{{2024, 2, 30}}, {{2023, 2, 29}}, {{0, 1, 1}}, {{10000, 1, 1}},
                 {{2024, 13, 1}}, {{2024, 1, 1, 24}}, {{2024, 1, 1, 0, 60}}};
    for (const auto& c : cases) {
        EXPECT_FALSE(TryEncodeDateTime(c.parts).has_value()) << c.parts.Year << "-" << c.parts.Month;
    }
    EXPECT_TRUE(TryEncodeDateTime({2024, 2, 29}).has_value());
    EXPECT_THROW(EncodeDateTime({2024, 2, 30}), EConvertError);
}

TEST(DateTimeTest, MinuteArithmeticLandsOnWholeMinutes) {
    const TDateTime checkIn = At(2024, 5, 1, 14);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", IncMinute(checkIn, -30),
                             DoorlockFormatSettings()),
              "2024-05-01 13:30:00.000");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(At(2024, 5, 3, 12), 60),
                             DoorlockFormatSettings()),
              "2024-05-03 13:00:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", IncMinute(At(2013, 1, 1), -1),
                             DoorlockFormatSettings()),
              "2012-12-31 23:59");
    EXPECT_EQ(IncMinute(checkIn, 10), (checkIn * 1440 + 10) / 1440);
}

TEST(DateTimeTest, FormatsThePatternsTheSystemUses) {
    const TDateTime value = At(2012, 5, 6, 7, 8, 9, 45);
    TFormatSettings dots = DoorlockFormatSettings();
    dots.DateSeparator = '.';
    dots.TimeSeparator = '.';
    struct {
        const char* pattern;
        const TFormatSettings settings;
        const char* expected;
    } cases[] = {
        {"yyyymmdd", DoorlockFormatSettings(), "20120506"},
        {"yyyy-mm-dd hh:nn:ss ", DoorlockFormatSettings(), "2012-05-06 07:08:09 "},
        {"YYYY-MM-DD HH:NN:SS", DoorlockFormatSettings(), "2012-05-06 07:08:09"},
        {"yyyy/mm/dd hh:mm", DoorlockFormatSettings(), "2012-05-06 07:08"},  // mm after hh: minutes
        {"yyyy/mm/dd hh:nn", dots, "2012.05.06 07.08"},
        {"yy-m-d h:n:s z", DoorlockFormatSettings(), "12-5-6 7:8:9 45"},
        {"\"at\" hh 'o''clock'", DoorlockFormatSettings(), "at 07 oclock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.pattern, value, c.settings), c.expected) << c.pattern;
    }
}

TEST(DateTimeTest, ReadsRequestDateTimes) {
    const TFormatSettings settings = DoorlockFormatSettings();
    const int year = 2026;
    struct {
        const char* text;
        std::optional<TDateTime> expected;
    } cases[] = {
        {"2024-05-01 12:00:00", At(2024, 5, 1, 12)},
        {"2024-05-01 12:00", At(2024, 5, 1, 12)},
        {"2024-05-01 12", At(2024, 5, 1, 12)},
        {"2024-05-01", At(2024, 5, 1)},
        {"2024-05-01 ", At(2024, 5, 1)},
        {"2024-05-01- 12:00", At(2024, 5, 1, 12)},
        {" 2024 - 5 - 1  9 : 5 : 3", At(2024, 5, 1, 9, 5, 3)},
        {"24-5-1 12:00:00", At(2024, 5, 1, 12)},
        {"76-1-1", At(1976, 1, 1)},
        {"75-1-1", At(2075, 1, 1)},
        {"7-1-1", At(2007, 1, 1)},
        {"024-1-1", At(24, 1, 1)},  // three digits are a year as written
        {"5-1 08:30", At(2026, 5, 1, 8, 30)},
        {"2024-05-01 12:00:00.250", At(2024, 5, 1, 12, 0, 0, 250)},
        {"2024-05-01 1:00 PM", At(2024, 5, 1, 13)},
        {"2024-05-01 12:00 am", At(2024, 5, 1, 0)},
        {"2024-05-01 PM 12:30", At(2024, 5, 1, 12, 30)},
        {"2024-05-01 12:00:00 and more", At(2024, 5, 1, 12)},
        {"12:30", At(1899, 12, 30, 12, 30)},
        {"5 PM", At(1899, 12, 30, 17)},
        {"2024-02-29 00:00:00", At(2024, 2, 29)},
        {"2024-02-30 12:00:00", std::nullopt},
        {"2024/05/01 12:00:00", std::nullopt},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01 12:60", std::nullopt},
        {"2024-05-01 13:00 PM", std::nullopt},
        {"2024-05-01 12:", std::nullopt},
        {"2024-05-01T12:00", std::nullopt},
        {"12:30 tomorrow", std::nullopt},  // a time alone must be the whole text
        {"20241-05-01", std::nullopt},
        {"0-1-1 12:00", At(2000, 1, 1, 12)},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TryStrToDateTime(c.text, settings, year), c.expected);
    }
}

TEST(DateTimeTest, TwoDigitYearsFollowTheCurrentYear) {
    const TFormatSettings settings = DoorlockFormatSettings();
    for (int currentYear : {1975, 2000, 2074}) {
        EXPECT_EQ(TryStrToDateTime("24-5-1", settings, currentYear), At(2024, 5, 1)) << currentYear;
    }
    EXPECT_EQ(TryStrToDateTime("24-5-1", settings, 2075), At(2124, 5, 1));
    EXPECT_EQ(TryStrToDateTime("24-5-1", settings, 1974), At(1924, 5, 1));
}

TEST(DateTimeTest, ReadingFollowsTheSettingsInForce) {
    const TDateTime expected = At(2024, 5, 1, 12);
    SetFormatSettings(TFormatSettings{});  // the system's usual month/day/year with "/"
    EXPECT_THROW(StrToDateTime("2024-05-01 12:00:00"), EConvertError);
    EXPECT_EQ(StrToDateTime("05/01/2024 12:00:00"), expected);
    SetFormatSettings(DoorlockFormatSettings());
    EXPECT_EQ(StrToDateTime("2024-05-01 12:00:00"), expected);
    EXPECT_THROW(StrToDateTime("05/01/2024 12:00:00"), EConvertError);
}

}  // namespace
}  // namespace doorlock
