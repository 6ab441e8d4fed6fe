#pragma once

// What both DravikV11M1 editions share at the card encoder library's boundary: the encoder
// number, the record values, and the number texts of the log lines and card numbers.

#include <cstdint>
#include <string>

#include "libDriver_M1_0.h"

namespace doorlock {

class TOption;

// The library's second argument: the one encoder on the port.
inline constexpr std::int32_t kEncoderNumber = 1;
inline constexpr std::int32_t kGuestCardType = 1;

// The value written as "%.<Width>d" writes it: at least Width digits, zero-padded, after the
// sign of a negative value.
std::string ZeroPadded(std::int32_t Value, int Width);

// Library codes, sequence numbers and card types appear in the log as unsigned 32-bit numbers.
std::string UnsignedText(std::int32_t Value);

// A card's room as "%.2d%.2d%.2d" of building, floor and room, and its start as
// "%.4d%.2d%.2d%.2d%.2d" of year, month, day, hour and minute: the digits of the card number.
std::string CardRoomDigits(const TCardInfo& Card);
std::string CardStartDigits(const TCardInfo& Card);

// The port name as the library takes it: a code page 936 string.
std::string LibraryPortName(const TOption& Option);

}  // namespace doorlock
