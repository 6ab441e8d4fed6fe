#include "DravikLockCardUnit.h"

#include <algorithm>
#include <cstdio>

#include "OptionUnit.h"
#include "TextCodecUnit.h"

namespace doorlock {

std::string ZeroPadded(std::int32_t Value, int Width) {
    // A 32-bit value has at most 11 characters; Width never exceeds 4 here.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.*d", Width, Value);
    if (length <= 0) return std::string();
    return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

std::string UnsignedText(std::int32_t Value) {
    return std::to_string(static_cast<std::uint32_t>(Value));
}

std::string CardRoomDigits(const TCardInfo& Card) {
    return ZeroPadded(Card.Building, 2) + ZeroPadded(Card.Floor, 2) + ZeroPadded(Card.Room, 2);
}

std::string CardStartDigits(const TCardInfo& Card) {
    return ZeroPadded(Card.StartYear, 4) + ZeroPadded(Card.StartMonth, 2) +
           ZeroPadded(Card.StartDay, 2) + ZeroPadded(Card.StartHour, 2) +
           ZeroPadded(Card.StartMinute, 2);
}

std::string LibraryPortName(const TOption& Option) { return Utf8ToAnsi(Option.PortName); }

}  // namespace doorlock
