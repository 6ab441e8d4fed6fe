#include "IniFileUnit.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ConvertUnit.h"
#include "PlatformFileUnit.h"
#include "TextCodecUnit.h"

namespace doorlock {
namespace {

constexpr std::string_view NewLine = "\r\n";

// The private-profile functions take these for blanks (^Z is an old end-of-file mark).
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool Enclosed(std::string_view text) {
    return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

enum class TLineKind { Other, Section, Key };

// One line of the file as offsets into its bytes, so that a write can splice exactly one line.
struct TLine {
    std::size_t Begin = 0;
    std::size_t End = 0;   // before the line ending
    std::size_t Next = 0;  // after the line ending
    TLineKind Kind = TLineKind::Other;
    std::string_view Name;
    std::size_t ValueBegin = 0;  // the value without its blanks, for Key lines
    std::size_t ValueEnd = 0;
};

TLine ClassifyLine(std::string_view content, std::size_t begin, std::size_t end, std::size_t next) {
    TLine line{begin, end, next, TLineKind::Other, {}, 0, 0};
    std::string_view text = content.substr(begin, end - begin);
    std::size_t lead = 0;
    while (lead < text.size() && IsBlank(text[lead])) ++lead;
    std::string_view rest = text.substr(lead);
    if (rest.empty() || rest.front() == ';') return line;
    if (rest.front() == '[') {
        const std::size_t close = rest.rfind(']');
        if (close != std::string_view::npos) {
            line.Kind = TLineKind::Section;
            line.Name = Trim(rest.substr(1, close - 1));
        }
        return line;
    }
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return line;
    line.Kind = TLineKind::Key;
    line.Name = Trim(rest.substr(0, equals));
    std::size_t valueBegin = begin + lead + equals + 1;
    std::size_t valueEnd = end;
    while (valueBegin < valueEnd && IsBlank(content[valueBegin])) ++valueBegin;
    while (valueEnd > valueBegin && IsBlank(content[valueEnd - 1])) --valueEnd;
    line.ValueBegin = valueBegin;
    line.ValueEnd = valueEnd;
    return line;
}

std::vector<TLine> SplitLines(std::string_view content) {
    std::vector<TLine> lines;
    std::size_t begin = 0;
    while (begin < content.size()) {
        const std::size_t feed = content.find('\n', begin);
        const std::size_t next = feed == std::string_view::npos ? content.size() : feed + 1;
        std::size_t end = feed == std::string_view::npos ? content.size() : feed;
        if (end > begin && content[end - 1] == '\r') --end;
        lines.push_back(ClassifyLine(content, begin, end, next));
        begin = next;
    }
    return lines;
}

// Where a section and a key stand in the file: indexes into the lines, or none.
struct TPlace {
    std::optional<std::size_t> Section;
    std::optional<std::size_t> Key;
    std::optional<std::size_t> LastKeyOfSection;
};

TPlace Find(const std::vector<TLine>& lines, std::string_view section, std::string_view key) {
    TPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        if (!place.Section) {
            if (line.Kind == TLineKind::Section && SameName(line.Name, section)) place.Section = i;
            continue;
        }
        if (line.Kind == TLineKind::Section) break;
        if (line.Kind != TLineKind::Key) continue;
        place.LastKeyOfSection = i;
        if (!place.Key && SameName(line.Name, key)) place.Key = i;
    }
    return place;
}

std::string WriteFailure(const std::string& fileName, std::string_view reason) {
    std::string message = "Unable to write to " + fileName;
    if (!reason.empty()) {
        message += ": ";
        message += reason;
    }
    return message;
}

[[noreturn]] void ThrowWriteFailure(const std::string& fileName, const EPlatformFile& error) {
    throw EIniFileError(WriteFailure(fileName, error.Reason()));
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The bytes to put after "=" so that reading them gives the value back.
std::string StoredValue(std::string_view ansi) {
    const bool quote =
        !ansi.empty() && (IsBlank(ansi.front()) || IsBlank(ansi.back()) || Enclosed(ansi));
    if (!quote) return std::string(ansi);
    std::string stored;
    stored.reserve(ansi.size() + 2);
    stored += '"';
    stored += ansi;
    stored += '"';
    return stored;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    std::optional<std::string> content;
    try {
        content = ReadFileNoFollow(FileName_, SIZE_MAX);
    } catch (const EPlatformFile&) {
        // A file that cannot be read gives every key its default.
    }
    if (!content) return std::string(defaultValue);
    const std::vector<TLine> lines = SplitLines(*content);
    const TPlace place = Find(lines, section, key);
    if (!place.Key) return std::string(defaultValue);
    const TLine& line = lines[*place.Key];
    std::string_view value =
        std::string_view(*content).substr(line.ValueBegin, line.ValueEnd - line.ValueBegin);
    // The profile functions hand a value over as a C string, and a carriage return ends a line
    // in any text file: a damaged file (a NUL-filled tail after a power cut, a stray CR) thus
    // reads as the value before the damage, and every value read can be written back.
    value = Trim(value.substr(0, value.find_first_of(std::string_view("\r\0", 2))));
    if (Enclosed(value)) value = value.substr(1, value.size() - 2);
    return AnsiToUtf8(value.substr(0, MaxValueBytes));
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.replace(0, 2, "$");
    }
    return TryStrToInt(text).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) const {
    if (section.empty() || key.empty() || HoldsLineBreak(section) || HoldsLineBreak(key) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) {
        throw std::invalid_argument("not an INI section and key: [" + std::string(section) + "] " +
                                    std::string(key));
    }
    const std::string ansi = Utf8ToAnsi(value);
    if (HoldsLineBreak(ansi)) {
        throw EIniFileError(
            WriteFailure(FileName_, "the value of " + std::string(key) + " holds a line break"));
    }
    const std::string stored = StoredValue(ansi);

    std::optional<std::string> content;
    try {
        content = ReadFileNoFollow(FileName_, SIZE_MAX);
    } catch (const EPlatformFile& error) {
        // A symbolic link in the file's place is an input/output failure, never followed.
        ThrowWriteFailure(FileName_, error);
    }
    if (!content) content.emplace();

    std::string& text = *content;
    const std::vector<TLine> lines = SplitLines(text);
    const TPlace place = Find(lines, section, key);
    if (place.Key) {
        const TLine& line = lines[*place.Key];
        text.replace(line.ValueBegin, line.ValueEnd - line.ValueBegin, stored);
    } else if (place.Section) {
        const TLine& after = lines[place.LastKeyOfSection.value_or(*place.Section)];
        std::string added;
        if (text[after.Next - 1] != '\n') added += NewLine;  // the file's last line had no end
        added += key;
        added += '=';
        added += stored;
        added += NewLine;
        text.insert(after.Next, added);
    } else {
        if (!text.empty() && text.back() != '\n') text += NewLine;
        text += '[';
        text += section;
        text += ']';
        text += NewLine;
        text += key;
        text += '=';
        text += stored;
        text += NewLine;
    }
    try {
        // A new file is for the owner and the group alone (it holds the password digest), the
        // group writing as far as the umask allows; an existing one keeps its own permissions.
        ReplaceWholeFile(FileName_, text, TNewFileAccess::OwnerAndGroup);
    } catch (const EPlatformFile& error) {
        ThrowWriteFailure(FileName_, error);
    }
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key,
                            std::int32_t value) const {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) const {
    WriteString(section, key, value ? "1" : "0");
}

}  // namespace doorlock
