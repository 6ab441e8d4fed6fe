/*
 * Holds one immutable settings object behind an atomic shared pointer. Readers share the object
 * they loaded, and a change swaps in a new one.
 */
#include "FormatSettingsUnit.h"

#include <atomic>

namespace doorlock {
namespace {

// Built on first use, so it is ready even for a call made during static initialisation.
std::atomic<std::shared_ptr<const TFormatSettings>>& SettingsInForce() {
    static std::atomic<std::shared_ptr<const TFormatSettings>> settings{
        std::make_shared<const TFormatSettings>()};
    return settings;
}

}  // namespace

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() { return SettingsInForce().load(); }

void SetFormatSettings(TFormatSettings settings) {
    SettingsInForce().store(std::make_shared<const TFormatSettings>(std::move(settings)));
}

// Only builds the set; it takes effect through SetFormatSettings.
TFormatSettings DoorlockFormatSettings() {
    TFormatSettings settings;
    settings.ShortDateFormat = "yyyy-MM-dd";
    settings.LongDateFormat = "yyyy-MM-dd";
    settings.ShortTimeFormat = "hh:mm:ss";
    settings.LongTimeFormat = "hh:mm:ss";
    settings.DateSeparator = '-';
    settings.TimeSeparator = ':';
    return settings;
}

}  // namespace doorlock
