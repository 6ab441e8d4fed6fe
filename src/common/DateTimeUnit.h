#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FormatSettingsUnit.h"

namespace doorlock {

// A date-time as a day count: whole days since 1899-12-30, the time of day as the fraction.
// Before that day the whole part counts days back and the fraction is still the time of day.
using TDateTime = double;

// Reads the current local wall-clock time; passed in wherever a rule reads the clock.
using TClock = std::function<TDateTime()>;

TDateTime Now();

struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// Adds n minutes (n may be negative) as (v * 1440 + n) / 1440.
TDateTime IncMinute(TDateTime value, std::int64_t minutes);
// Subtracts n minutes; any 32-bit setting can be taken away without overflow.
TDateTime DecMinute(TDateTime value, std::int32_t minutes);

bool IsValidDate(int year, int month, int day);
// Empty when the parts do not name a calendar day (years 1 to 9999) and a time within it.
std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& parts);
// Throws EConvertError where TryEncodeDateTime gives nothing.
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Splits a day count into its parts, rounded to the millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

// Formats with a pattern: "yyyy"/"yy" year, "m"/"mm" month (minutes right after an hour),
// "d"/"dd" day, "h"/"hh" hour (24-hour clock), "n"/"nn" minutes, "s"/"ss" seconds,
// "z"/"zzz" milliseconds, "/" the date separator, ":" the time separator, text in quotes as
// it stands. Letters match in either case; any other character is copied.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings);
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// Reads a date-time text under the settings' date order and separators: a date of two or
// three numbers, optionally followed by a time, or a time alone on day zero. currentYear
// places one- and two-digit years and completes a month-day date. Empty when the text does
// not read.
std::optional<TDateTime> TryStrToDateTime(std::string_view text, const TFormatSettings& settings,
                                          int currentYear);
// The same under the settings in force and the current year; throws EConvertError.
TDateTime StrToDateTime(std::string_view text);

}  // namespace doorlock
