#pragma once

// Names and messages between the system's UTF-8 text and Windows' wide-character interfaces.

#include <string>
#include <string_view>

namespace doorlock {

std::wstring Utf8ToWide(std::string_view Text);
std::string WideToUtf8(std::wstring_view Text);

// The system's text for a Windows error code, without the trailing line break.
std::string WindowsErrorText(unsigned long Error);

}  // namespace doorlock
