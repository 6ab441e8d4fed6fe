#pragma once

#include <memory>
#include <string>

namespace doorlock {

// The process-wide settings by which date-times are turned into texts and read back from them.
// They start as the operating system's usual ones; each program fixes them at start-up, before
// its service starts, and every later conversion, from any thread, sees one whole set.
struct TFormatSettings {
    std::string ShortDateFormat = "MM/dd/yyyy";
    std::string LongDateFormat = "MM/dd/yyyy";
    std::string ShortTimeFormat = "hh:mm";
    std::string LongTimeFormat = "hh:mm:ss";
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    // Two-digit years fall in the hundred years that begin this many years before the current one.
    int TwoDigitYearCenturyWindow = 50;
};

// A copy of the settings in force now; it stays whole even if they are replaced meanwhile.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();

// Replaces the settings in force for every later conversion.
void SetFormatSettings(TFormatSettings settings);

// The settings every program fixes at start-up: year-month-day with "-" and ":".
TFormatSettings DoorlockFormatSettings();

}  // namespace doorlock
