#include "TextCodecUnit.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace doorlock {
namespace {

// Converts between two encodings; where a character has no form in the target, or the source
// bytes do not decode, one "?" stands for it and the conversion goes on after it.
class TIconvConverter {
public:
    TIconvConverter(const char* to, const char* from) : Handle_(iconv_open(to, from)) {
        if (Handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~TIconvConverter() { iconv_close(Handle_); }
    TIconvConverter(const TIconvConverter&) = delete;
    TIconvConverter& operator=(const TIconvConverter&) = delete;

    std::string Convert(std::string_view input, std::size_t (*skipUnconvertible)(std::string_view)) {
        std::string output;
        output.reserve(input.size() + input.size() / 2);
        char buffer[1024];
        auto* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(Handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ: a character the target cannot hold or bytes that do not decode;
            // EINVAL: a sequence cut short at the end.
            const std::size_t skip = std::min(inLeft, skipUnconvertible({in, inLeft}));
            in += skip;
            inLeft -= skip;
            output += '?';
            iconv(Handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return output;
    }

private:
    iconv_t Handle_;
};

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

}  // namespace

// iconv descriptors are not safe to share between threads; each thread keeps its own.
std::string Utf8ToAnsi(std::string_view utf8) {
    thread_local TIconvConverter converter("CP936", "UTF-8");
    return converter.Convert(utf8, Utf8CharLength);
}

std::string AnsiToUtf8(std::string_view ansi) {
    thread_local TIconvConverter converter("UTF-8", "CP936");
    return converter.Convert(ansi, Cp936CharLength);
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
