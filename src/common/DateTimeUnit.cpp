/*
 * Converts between calendar parts, day counts and texts. Encoding checks the parts, counts whole
 * days from day zero and adds the time as a fraction; decoding rounds to milliseconds and reverses
 * this, and formatting works on the decoded parts. Reading goes through a scanner whose one cursor
 * is moved by small steps, and its results pass through the same encoder, which rejects impossible
 * dates and times. The overloads without settings take one snapshot of those in force per call.
 */
#include "DateTimeUnit.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "ConvertUnit.h"
#include "PlatformProcessUnit.h"

namespace doorlock {
namespace {

constexpr std::int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30, the day count's day zero.
constexpr std::int64_t DateDelta = 693594;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month indexes the table, so it must be 1 to 12; IsValidDate tests it before calling this.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Adds the days of the full years before this one, their leap days and the days of this year. For
// 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 364 - 693594 = 0.
std::int64_t DayCountOf(int year, int month, int day) {
    std::int64_t days = day;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    const std::int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + days - DateDelta;
}

// Civil date of a day count (proleptic Gregorian calendar).
void CivilFromDayCount(std::int64_t dayCount, int& year, int& month, int& day) {
    // Days since 0000-03-01, so that leap days fall at the end of each cycle year.
    const std::int64_t z = dayCount + DateDelta + 305;
    // A 400-year cycle has 146097 days. Shifting a negative z makes the division round down, so
    // dayOfEra stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // Takes the leap days out so that dividing by 365 gives the year of the cycle. For day count
    // 0, dayOfEra is 109511 and (109511 - 75 + 2) / 365 = 299.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and each five from there last 153 days. Day count 0 has
    // dayOfYear 304: mp = 1522 / 153 = 9, day = 304 - 275 + 1 = 30, month = 12.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

std::string Padded(int value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Reads a date-time text the way the front desk's texts are read: a cursor over the text with
// the small scanning steps that the reading rules are made of.
class TDateTimeScanner {
public:
    // Keeps a view of the text and a reference to the settings, so both must outlive the scanner.
    TDateTimeScanner(std::string_view text, const TFormatSettings& settings, int currentYear)
        : Text_(text), Settings_(settings), CurrentYear_(currentYear) {}

    // Tries a date with an optional time first, then rewinds and tries the text as a time alone.
    // With "-" between date numbers, "12:30" fails as a date at the ":" and reads as about 0.5208
    // on day zero.
    std::optional<TDateTime> ReadDateTime() {
        if (auto date = ScanDate()) {
            if (AtEnd()) return *date;
            // Before day zero the time is taken away, because the fraction grows away from zero:
            // 1899-12-29 at 06:00 is -1 - 0.25 = -1.25.
            if (auto time = ScanTime()) return *date >= 0 ? *date + *time : *date - *time;
        }
        Pos_ = 0;
        auto time = ScanTime();
        if (time && AtEnd()) return time;
        return std::nullopt;
    }

private:
    enum class TDateOrder { MDY, DMY, YMD };

    bool AtEnd() const { return Pos_ >= Text_.size(); }

    void ScanBlanks() {
        while (!AtEnd() && Text_[Pos_] == ' ') ++Pos_;
    }

    // At most four digits, after blanks.
    bool ScanNumber(int& number, int& digitCount) {
        ScanBlanks();
        std::size_t end = Pos_;
        int value = 0;
        while (end < Text_.size() && end - Pos_ < 4 && Text_[end] >= '0' && Text_[end] <= '9')
            value = value * 10 + (Text_[end++] - '0');
        if (end == Pos_) return false;
        digitCount = static_cast<int>(end - Pos_);
        number = value;
        Pos_ = end;
        return true;
    }

    bool ScanChar(char c) {
        ScanBlanks();
        if (AtEnd() || Text_[Pos_] != c) return false;
        ++Pos_;
        return true;
    }

    bool ScanString(std::string_view symbol) {
        // An empty marker would match anywhere, and an empty morning marker would turn every time
        // into a morning one.
        if (symbol.empty()) return false;
        ScanBlanks();
        if (Text_.size() - Pos_ < symbol.size()) return false;
        for (std::size_t i = 0; i < symbol.size(); ++i)
            if (Upper(Text_[Pos_ + i]) != Upper(symbol[i])) return false;
        Pos_ += symbol.size();
        return true;
    }

    // The first y, m or d in the short date format decides: "yyyy-MM-dd" gives YMD and
    // "MM/dd/yyyy" gives MDY. A format with none of them counts as MDY.
    TDateOrder DateOrder() const {
        for (char c : Settings_.ShortDateFormat) {
            switch (Upper(c)) {
                case 'Y': return TDateOrder::YMD;
                case 'M': return TDateOrder::MDY;
                case 'D': return TDateOrder::DMY;
                default: break;
            }
        }
        return TDateOrder::MDY;
    }

    std::optional<TDateTime> ScanDate() {
        int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
        if (!(ScanNumber(n1, l1) && ScanChar(Settings_.DateSeparator) && ScanNumber(n2, l2)))
            return std::nullopt;
        int year = CurrentYear_, month = 0, day = 0;
        const TDateOrder order = DateOrder();
        // Without a second separator there is no year in the text, and YMD then reads the month
        // first as MDY does: "3-4" is 4 March of the current year.
        if (ScanChar(Settings_.DateSeparator)) {
            if (!ScanNumber(n3, l3)) return std::nullopt;
            int yearDigits = l3;
            switch (order) {
                case TDateOrder::MDY: year = n3; month = n1; day = n2; break;
                case TDateOrder::DMY: year = n3; month = n2; day = n1; break;
                case TDateOrder::YMD: year = n1; month = n2; day = n3; yearDigits = l1; break;
            }
            // The digits written decide, not the value: "24" is placed near the current year,
            // while "0024" stays the year 24.
            if (yearDigits <= 2) year = PlaceShortYear(year);
        } else if (order == TDateOrder::DMY) {
            day = n1;
            month = n2;
        } else {
            month = n1;
            day = n2;
        }
        ScanChar(Settings_.DateSeparator);
        ScanBlanks();
        return TryEncodeDateTime({year, month, day, 0, 0, 0, 0});
    }

    // A year of one or two digits lies in the hundred years around the current one.
    int PlaceShortYear(int year) const {
        // With current year 2024 and window 50, centuryBase is 1974. Year 80 becomes 1980 and
        // stays; year 24 becomes 1924, lies before 1974 and moves to 2024. A window of 0 keeps the
        // year in the current century.
        const int window = Settings_.TwoDigitYearCenturyWindow;
        const int centuryBase = CurrentYear_ - window;
        year += centuryBase / 100 * 100;
        if (window > 0 && year < centuryBase) year += 100;
        return year;
    }

    std::optional<TDateTime> ScanTime() {
        // The morning or afternoon marker may stand before or after the numbers; the second look
        // is made only when the first found none.
        int baseHour = ScanDayHalf();
        if (baseHour >= 0) ScanBlanks();
        int hour = 0, minute = 0, second = 0, millisecond = 0, digits = 0;
        if (!ScanNumber(hour, digits)) return std::nullopt;
        if (ScanChar(Settings_.TimeSeparator)) {
            if (!ScanNumber(minute, digits)) return std::nullopt;
            if (ScanChar(Settings_.TimeSeparator)) {
                if (!ScanNumber(second, digits)) return std::nullopt;
                if (ScanChar(Settings_.DecimalSeparator) && !ScanNumber(millisecond, digits))
                    return std::nullopt;
            }
        }
        if (baseHour < 0) baseHour = ScanDayHalf();
        if (baseHour >= 0) {
            // With a marker the hour must be 1 to 12, and 12 counts as 0: 12 AM is hour 0, 12 PM
            // is 0 + 12 = 12, 3 PM is 15.
            if (hour == 0 || hour > 12) return std::nullopt;
            if (hour == 12) hour = 0;
            hour += baseHour;
        }
        ScanBlanks();
        // Encoding on day zero leaves the bare fraction, and the encoder's range checks turn away
        // hour 24 or minute 60.
        return TryEncodeDateTime({1899, 12, 30, hour, minute, second, millisecond});
    }

    // 0 after a morning marker, 12 after an afternoon one, -1 without one.
    int ScanDayHalf() {
        // A failed match may already have skipped blanks, so the position is put back each time.
        // "AM" and "PM" are accepted beside the settings' own markers.
        const std::size_t start = Pos_;
        if (ScanString(Settings_.TimeAMString) || ScanString("AM")) return 0;
        Pos_ = start;
        if (ScanString(Settings_.TimePMString) || ScanString("PM")) return 12;
        Pos_ = start;
        return -1;
    }

    std::string_view Text_;
    const TFormatSettings& Settings_;
    int CurrentYear_;
    std::size_t Pos_ = 0;
};

}  // namespace

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // When no local time comes back, the zeroed tm has day 0, so EncodeDateTime throws instead of
    // returning a false time.
    const std::tm local = LocalTime(seconds).value_or(std::tm{});
    const auto millisecond =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, millisecond});
}

TDateTime IncMinute(TDateTime value, std::int64_t minutes) {
    return (value * 1440.0 + static_cast<double>(minutes)) / 1440.0;
}

TDateTime DecMinute(TDateTime value, std::int32_t minutes) {
    return IncMinute(value, -std::int64_t{minutes});
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& parts) {
    if (!IsValidDate(parts.Year, parts.Month, parts.Day)) return std::nullopt;
    if (parts.Hour < 0 || parts.Hour > 23 || parts.Minute < 0 || parts.Minute > 59 ||
        parts.Second < 0 || parts.Second > 59 || parts.Millisecond < 0 || parts.Millisecond > 999)
        return std::nullopt;
    const auto date = static_cast<double>(DayCountOf(parts.Year, parts.Month, parts.Day));
    const double time =
        static_cast<double>(((parts.Hour * 60LL + parts.Minute) * 60 + parts.Second) * 1000 +
                            parts.Millisecond) /
        static_cast<double>(MSecsPerDay);
    return date >= 0 ? date + time : date - time;
}

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
    if (auto value = TryEncodeDateTime(parts)) return *value;
    throw EConvertError("Invalid argument to date encode");
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    // Rounding comes before the split, so a value just below midnight carries into the next day:
    // 0.999999999999 becomes 86400000 ms, which is day 1 at 00:00.
    const auto msecs = static_cast<std::int64_t>(std::llround(value * static_cast<double>(MSecsPerDay)));
    // The time comes from the magnitude while the day division below truncates toward zero: -1.25
    // is -108000000 ms, giving day -1 and 21600000 ms, or 06:00.
    const std::int64_t timeOfDay = (msecs < 0 ? -msecs : msecs) % MSecsPerDay;
    TDateTimeParts parts;
    CivilFromDayCount(msecs / MSecsPerDay, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(timeOfDay / 3600000);
    parts.Minute = static_cast<int>(timeOfDay / 60000 % 60);
    parts.Second = static_cast<int>(timeOfDay / 1000 % 60);
    parts.Millisecond = static_cast<int>(timeOfDay % 1000);
    return parts;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings) {
    const TDateTimeParts parts = DecodeDateTime(value);
    std::string text;
    bool afterHour = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = pattern.find(c, i + 1);
            // An unclosed quote runs to the end of the pattern; i then passes the size and the
            // loop stops.
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            text.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const char letter = Upper(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && Upper(pattern[i + run]) == letter) ++run;
        const bool twoOrMore = run >= 2;
        switch (letter) {
            case 'Y':
                text += run <= 2 ? Padded(parts.Year % 100, 2) : Padded(parts.Year, 4);
                break;
            case 'M':
                text += Padded(afterHour ? parts.Minute : parts.Month, twoOrMore ? 2 : 1);
                break;
            case 'D': text += Padded(parts.Day, twoOrMore ? 2 : 1); break;
            case 'H': text += Padded(parts.Hour, twoOrMore ? 2 : 1); break;
            case 'N': text += Padded(parts.Minute, twoOrMore ? 2 : 1); break;
            case 'S': text += Padded(parts.Second, twoOrMore ? 2 : 1); break;
            case 'Z': text += Padded(parts.Millisecond, run >= 3 ? 3 : 1); break;
            case '/': text.append(run, settings.DateSeparator); break;
            case ':': text.append(run, settings.TimeSeparator); break;
            default: text.append(pattern.substr(i, run)); break;
        }
        // Separators and quoted text leave afterHour as it is, so "mm" in "hh:mm" means minutes.
        // Any other date or time letter clears it, so "MM" in "hh yyyy-MM" means the month.
        if (letter == 'Y' || letter == 'M' || letter == 'D' || letter == 'H' || letter == 'N' ||
            letter == 'S' || letter == 'Z')
            afterHour = letter == 'H';
        i += run;
    }
    return text;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    return FormatDateTime(pattern, value, *CurrentFormatSettings());
}

std::optional<TDateTime> TryStrToDateTime(std::string_view text, const TFormatSettings& settings,
                                          int currentYear) {
    return TDateTimeScanner(text, settings, currentYear).ReadDateTime();
}

TDateTime StrToDateTime(std::string_view text) {
    const int currentYear = DecodeDateTime(Now()).Year;
    // The temporary shared_ptr lives until the call has returned, which keeps the settings alive
    // while the scanner refers to them.
    if (auto value = TryStrToDateTime(text, *CurrentFormatSettings(), currentYear)) return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace doorlock
