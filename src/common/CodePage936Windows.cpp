#include <windows.h>

#include <algorithm>

#include "CodePage936Unit.h"

namespace doorlock {
namespace {

constexpr UINT kCodePage936 = 936;

// Windows fills the private-use area from code page 936's user-defined and unassigned places
// (the byte 0xFF among them), which iconv leaves undefined: such a character converts on
// neither system.
bool HoldsPrivateUse(std::wstring_view Text) {
    return std::any_of(Text.begin(), Text.end(),
                       [](wchar_t c) { return c >= 0xE000 && c <= 0xF8FF; });
}

// Nothing when a byte sequence does not decode.
std::optional<std::wstring> ToWide(UINT CodePage, std::string_view Text) {
    const int size = static_cast<int>(Text.size());
    const int length =
        ::MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Text.data(), size, nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Text.data(), size, wide.data(), length);
    return wide;
}

// Nothing when a character has no form in the code page: no best fit, no default character.
std::optional<std::string> FromWide(UINT CodePage, std::wstring_view Wide) {
    const int size = static_cast<int>(Wide.size());
    const DWORD flags = CodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const defaultUsed = CodePage == CP_UTF8 ? nullptr : &usedDefault;
    const int length =
        ::WideCharToMultiByte(CodePage, flags, Wide.data(), size, nullptr, 0, nullptr, defaultUsed);
    if (length == 0 || usedDefault) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CodePage, flags, Wide.data(), size, text.data(), length, nullptr,
                          nullptr);
    return text;
}

std::optional<std::string> Convert(UINT From, UINT To, std::string_view Text) {
    if (Text.empty()) return std::string();
    const auto wide = ToWide(From, Text);
    if (!wide || HoldsPrivateUse(*wide)) return std::nullopt;
    return FromWide(To, *wide);
}

}  // namespace

std::optional<std::string> StrictUtf8ToCp936(std::string_view utf8) {
    return Convert(CP_UTF8, kCodePage936, utf8);
}

std::optional<std::string> StrictCp936ToUtf8(std::string_view ansi) {
    return Convert(kCodePage936, CP_UTF8, ansi);
}

}  // namespace doorlock
