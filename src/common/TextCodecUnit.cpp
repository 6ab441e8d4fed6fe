#include "TextCodecUnit.h"

#include "CodePage936Unit.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace doorlock {
namespace {

// Length of the UTF-8 character at the start of the text, at least one byte.
std::size_t Utf8CharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return i;
    }
    return length;
}

// Length of the code page 936 character at the start of the text: a lead byte and its trail
// byte, or one byte.
std::size_t Cp936CharLength(std::string_view text) {
    if (text.size() < 2) return 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    const auto trail = static_cast<unsigned char>(text[1]);
    const bool pair = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
    return pair ? 2 : 1;
}

// The text converted whole; where that fails, character by character, with one "?" for each
// character that does not convert.
std::string ConvertEachCharacter(std::string_view text,
                                 std::optional<std::string> (*convert)(std::string_view),
                                 std::size_t (*charLength)(std::string_view)) {
    if (auto whole = convert(text)) return std::move(*whole);
    std::string output;
    while (!text.empty()) {
        const std::size_t length = std::min(text.size(), charLength(text));
        output += convert(text.substr(0, length)).value_or("?");
        text.remove_prefix(length);
    }
    return output;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
    return ConvertEachCharacter(utf8, StrictUtf8ToCp936, Utf8CharLength);
}

std::string AnsiToUtf8(std::string_view ansi) {
    return ConvertEachCharacter(ansi, StrictCp936ToUtf8, Cp936CharLength);
}

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace doorlock
