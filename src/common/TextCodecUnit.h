#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorlock {

// Texts inside the program are UTF-8; files meant for the workstation's other programs (the
// log, Option.ini) hold code page 936. A character that code page 936 cannot hold becomes "?",
// and so does a byte sequence that does not decode.
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

// Appends the UTF-8 form of one Unicode code point (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace doorlock
