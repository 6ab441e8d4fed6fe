#include "RequestDecoderUnit.h"

#include <cstdint>
#include <optional>

#include "TextCodecUnit.h"

namespace doorlock {
namespace {

bool IsFollowingByte(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character of a well-formed four-byte sequence at bytes[i], if there is one.
std::optional<std::uint32_t> FourByteCharacter(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0xF0 || lead > 0xF4 || bytes.size() - i < 4) return std::nullopt;
    std::uint32_t codePoint = lead & 0x07u;
    for (std::size_t k = 1; k < 4; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (!IsFollowingByte(next)) return std::nullopt;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < 0x10000 || codePoint > 0x10FFFF) return std::nullopt;
    return codePoint;
}

// The request's 16-bit units, or nothing when a sequence is malformed.
std::optional<std::u16string> DecodeUnits(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            units += static_cast<char16_t>(lead);
            i += 1;
            continue;
        }
        if (const auto character = FourByteCharacter(bytes, i)) {
            const std::uint32_t offset = *character - 0x10000;
            units += static_cast<char16_t>(0xD800 + (offset >> 10));
            units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
            i += 4;
            continue;
        }
        const std::size_t length = (lead & 0x20) != 0 ? 3 : 2;
        if (bytes.size() - i < length) return std::nullopt;
        std::uint32_t unit = lead & 0x3Fu;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (!IsFollowingByte(next)) return std::nullopt;
            unit = (unit << 6) | (next & 0x3Fu);
        }
        units += static_cast<char16_t>(unit & 0xFFFF);
        i += length;
    }
    return units;
}

}  // namespace

std::string DecodeRequestText(std::string_view bytes) {
    const auto units = DecodeUnits(bytes);
    if (!units) return {};
    std::string text;
    text.reserve(units->size() * 3);
    for (std::size_t i = 0; i < units->size(); ++i) {
        const std::uint32_t unit = (*units)[i];
        if (IsHighSurrogate(unit) && i + 1 < units->size() && IsLowSurrogate((*units)[i + 1])) {
            const std::uint32_t low = (*units)[i + 1];
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            text += '?';
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

}  // namespace doorlock
