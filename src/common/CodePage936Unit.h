#pragma once

// Code page 936 to and from UTF-8 by the system's own converter, strictly: no character is
// guessed at, and a text that does not convert whole gives nothing, so that the caller decides
// what stands for what did not convert, the same on every system.

#include <optional>
#include <string>
#include <string_view>

namespace doorlock {

// Nothing when the text is not UTF-8 or holds a character code page 936 has no form for.
std::optional<std::string> StrictUtf8ToCp936(std::string_view utf8);
// Nothing when the bytes do not decode as code page 936.
std::optional<std::string> StrictCp936ToUtf8(std::string_view ansi);

}  // namespace doorlock
