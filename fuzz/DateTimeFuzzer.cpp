// Date-time and flag texts as the IssueCard fields carry them. A text that reads must give a
// date-time that formats and reads back as itself; nothing may crash or overflow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ConvertUnit.h"
#include "DateTimeUnit.h"
#include "FuzzCheck.h"

namespace {

using namespace doorlock;

const TFormatSettings& DoorlockSettings() {
    static const TFormatSettings settings = DoorlockFormatSettings();
    return settings;
}

void CheckReading(std::string_view text, const TFormatSettings& settings, int currentYear) {
    const auto value = TryStrToDateTime(text, settings, currentYear);
    if (!value) return;
    const TDateTimeParts parts = DecodeDateTime(*value);
    const bool timeOnly = parts.Year == 1899 && parts.Month == 12 && parts.Day == 30;
    FUZZ_CHECK(timeOnly || (parts.Year >= 1 && parts.Year <= 9999));
    // Formatted with every part and read again, the value comes back exactly.
    const std::string formatted =
        FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", *value, DoorlockSettings());
    const auto again = TryStrToDateTime(formatted, DoorlockSettings(), currentYear);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    // The first two bytes choose the current year, which places one- and two-digit years.
    const int currentYear = 1 + (data[0] << 8 | data[1]) % 9999;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    CheckReading(text, DoorlockSettings(), currentYear);
    static const TFormatSettings systemDefaults;
    CheckReading(text, systemDefaults, currentYear);
    (void)StrToFlag(text, DoorlockSettings());
    (void)TryStrToInt(text);
    (void)TryStrToInt64(text);
    return 0;
}
