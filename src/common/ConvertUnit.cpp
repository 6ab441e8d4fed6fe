/*
 * Turns texts into 32-bit and 64-bit integers and into flags. The integer functions all end in one
 * template, ParseInteger, which gives nothing on failure; the throwing ones wrap the Try ones and
 * turn that nothing into EConvertError. Flags take another path: a decimal reader first, then the
 * word "true", with no conversion error for a text that is neither. Only the StrToFlag overload
 * without settings reads shared state, the format settings in force.
 */
#include "ConvertUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace doorlock {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only `text` is folded to lower case, so `prefix` must already be lower case: "0x" finds "0X" in
// a text, but a prefix "0X" would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

// Reads an integer of `bits` bits. Decimal values must lie in the signed range; hexadecimal
// ones may use every bit and wrap into the negative half, as a hexadecimal literal does.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    using Unsigned = std::make_unsigned_t<Int>;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (StartsWithNoCase(text.substr(i), "0x")) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digit after it, such as "-" or "$", stops here; the loop below
    // would let it through as 0.
    if (i == text.size()) return std::nullopt;

    // The negative side reaches one further: for 32 bits, 2147483648 is allowed after "-" but only
    // 2147483647 without it.
    const Unsigned limit = hex ? std::numeric_limits<Unsigned>::max()
                               : static_cast<Unsigned>(std::numeric_limits<Int>::max()) +
                                     (negative ? 1u : 0u);
    const unsigned base = hex ? 16 : 10;
    Unsigned value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        // Tested before multiplying, so the unsigned value cannot wrap. With limit 2147483647 and
        // value 214748364, digit 7 gives (2147483647 - 7) / 10 = 214748364 and passes; digit 8
        // gives 214748363 and fails.
        if (value > (limit - static_cast<Unsigned>(digit)) / base) return std::nullopt;
        value = static_cast<Unsigned>(value * base + static_cast<Unsigned>(digit));
    }
    // Negating while still unsigned avoids signed overflow: 2147483648 stays itself and casts to
    // -2147483648.
    if (negative) value = static_cast<Unsigned>(Unsigned{0} - value);
    return static_cast<Int>(value);
}

// A decimal number with blanks around it, an optional sign, the decimal separator and an
// exponent; true when it reads.
std::optional<double> TryReadDecimal(std::string_view text, char decimalSeparator) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    skipBlanks();
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // The number is rebuilt with "." whatever the settings' separator, so " 1,5 " under a comma
    // reaches strtod as "1.5".
    std::string normalised(text.substr(start, i - start));
    std::size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) normalised += text[i];
    if (i < text.size() && text[i] == decimalSeparator) {
        normalised += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) normalised += text[i];
    }
    // Digits on either side of the separator count, so ".5" and "5." read and "." alone does not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normalised += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) normalised += text[i++];
        std::size_t exponentDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) normalised += text[i];
        if (exponentDigits == 0) return std::nullopt;
    }
    skipBlanks();
    if (i != text.size()) return std::nullopt;
    return std::strtod(normalised.c_str(), nullptr);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> TryStrToInt64(std::string_view text) {
    return ParseInteger<std::int64_t>(text);
}

std::int32_t StrToInt(std::string_view text) {
    if (auto value = TryStrToInt(text)) return *value;
    ThrowNotInteger(text);
}

std::int64_t StrToInt64(std::string_view text) {
    if (auto value = TryStrToInt64(text)) return *value;
    ThrowNotInteger(text);
}

std::int32_t DecimalDigitsToInt(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) ThrowNotInteger(text);
    return StrToInt(text);
}

bool StrToFlag(std::string_view text, const TFormatSettings& settings) {
    // Blanks are passed over for a number but not for the word: " 1 " is true, " true" is false.
    if (auto number = TryReadDecimal(text, settings.DecimalSeparator)) return *number != 0.0;
    return EqualsNoCase(text, "true");
}

bool StrToFlag(std::string_view text) { return StrToFlag(text, *CurrentFormatSettings()); }

}  // namespace doorlock
