#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FormatSettingsUnit.h"

namespace doorlock {

// A text that had to be a number or a date-time and is not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Integer texts: blanks before the number, an optional sign, decimal digits or hexadecimal
// after "$" or "0x"; nothing after the number. Hexadecimal may use all 32 (64) bits.
std::optional<std::int32_t> TryStrToInt(std::string_view text);
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
// The same, throwing EConvertError with the text quoted.
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
// A text of decimal digits alone as an integer: a blank, a sign or a hexadecimal prefix
// anywhere, or no digit at all, throws the same EConvertError as StrToInt.
std::int32_t DecimalDigitsToInt(std::string_view text);

// A flag text: a decimal number (blanks around it, sign, decimal separator, exponent) is true
// when it is not zero; otherwise "True"/"False" in any case; anything else is false.
bool StrToFlag(std::string_view text, const TFormatSettings& settings);
bool StrToFlag(std::string_view text);

}  // namespace doorlock
