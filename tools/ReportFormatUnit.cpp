#include "ReportFormatUnit.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace doorlock {
namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;
// Between two columns of the table.
constexpr std::string_view ColumnGap = "  ";

// The code point starting at `at`, moving `at` past it; a byte that begins no well-formed
// UTF-8 sequence gives the replacement character and moves on by one.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    int length = 0;
    char32_t value = 0;
    if (first < 0x80) { ++at; return first; }
    if (first >= 0xC2 && first <= 0xDF) { length = 2; value = first & 0x1Fu; }
    else if (first >= 0xE0 && first <= 0xEF) { length = 3; value = first & 0x0Fu; }
    else if (first >= 0xF0 && first <= 0xF4) { length = 4; value = first & 0x07u; }
    else { ++at; return ReplacementCharacter; }
    if (at + static_cast<std::size_t>(length) > text.size()) { ++at; return ReplacementCharacter; }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0u) != 0x80u) { ++at; return ReplacementCharacter; }
        value = (value << 6) | (next & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return ReplacementCharacter;
    }
    at += static_cast<std::size_t>(length);
    return value;
}

void AppendUtf8(std::string& out, char32_t c) {
    const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6)); put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12)); put(0x80 | ((c >> 6) & 0x3F)); put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18)); put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F)); put(0x80 | (c & 0x3F));
    }
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string Escaped(char32_t c, const char* pattern) {
    char text[16];
    std::snprintf(text, sizeof text, pattern, static_cast<unsigned>(c));
    return text;
}

// Columns a terminal gives the code point: two for the wide East Asian characters.
std::size_t DisplayWidth(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// A cell as the table shows it, with the columns it takes on a terminal.
struct TShownCell {
    std::string Text;
    std::size_t Width = 0;
};

TShownCell ShownCell(const TReportCell& cell) {
    TShownCell shown;
    const std::string_view text = cell ? std::string_view(*cell) : std::string_view();
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, at);
        if (IsControl(c)) {
            const std::string escape = Escaped(c, "\\x%02x");
            shown.Text += escape;
            shown.Width += escape.size();
        } else {
            AppendUtf8(shown.Text, c);
            shown.Width += DisplayWidth(c);
        }
    }
    return shown;
}

// A table line: each cell padded to its column's width, no blanks at the end.
std::string AlignedLine(const TReportRow& cells, const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) text += ColumnGap;
        const TShownCell shown = ShownCell(cells[i]);
        text += shown.Text;
        if (shown.Width < widths[i]) text.append(widths[i] - shown.Width, ' ');
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text + '\n';
}

std::string CsvField(const TReportCell& cell) {
    if (!cell) return {};
    if (cell->find_first_of(",\"\r\n") == std::string::npos) return *cell;
    std::string quoted = "\"";
    for (const char c : *cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvLine(const std::vector<TReportCell>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(cells[i]);
    }
    return line + '\n';
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, at);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += Escaped(c, "\\u%04x");
        } else {
            AppendUtf8(out, c);
        }
    }
    return out + '"';
}

std::string JsonValue(const TReportCell& cell, TColumnKind kind) {
    if (!cell) return "null";
    return kind == TColumnKind::Text ? JsonString(*cell) : *cell;
}

std::string JsonObject(const std::vector<TReportColumn>& columns, const TReportRow& cells) {
    std::string out = "  {";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += JsonString(columns[i].Name) + ": " + JsonValue(cells[i], columns[i].Kind);
    }
    return out + "}";
}

TReportRow Heading(const std::vector<TReportColumn>& columns) {
    TReportRow heading;
    for (const TReportColumn& column : columns) heading.emplace_back(column.Name);
    return heading;
}

}  // namespace

std::optional<TReportFormat> ReportFormatNamed(std::string_view name) {
    if (name == "table") return TReportFormat::Table;
    if (name == "csv") return TReportFormat::Csv;
    if (name == "json") return TReportFormat::Json;
    return std::nullopt;
}

TColumnWidths::TColumnWidths(const std::vector<TReportColumn>& columns)
    : Widths_(columns.size(), 0) {
    Take(Heading(columns));
}

void TColumnWidths::Take(const TReportRow& row) {
    for (std::size_t i = 0; i < row.size(); ++i)
        Widths_[i] = std::max(Widths_[i], ShownCell(row[i]).Width);
}

TReportPrinter::TReportPrinter(std::ostream& out, TReportFormat format,
                               std::vector<TReportColumn> columns, std::vector<std::size_t> widths)
    : Out_(out), Format_(format), Columns_(std::move(columns)), Widths_(std::move(widths)) {}

void TReportPrinter::Print(const TReportRow& row) {
    if (Rows_ == 0) Begin();
    switch (Format_) {
        case TReportFormat::Table: Out_ << AlignedLine(row, Widths_); break;
        case TReportFormat::Csv: Out_ << CsvLine(row); break;
        case TReportFormat::Json: Out_ << (Rows_ == 0 ? "[\n" : ",\n") << JsonObject(Columns_, row);
    }
    ++Rows_;
}

void TReportPrinter::Finish() {
    if (Rows_ == 0) Begin();
    if (Format_ == TReportFormat::Json) Out_ << (Rows_ == 0 ? "[]\n" : "\n]\n");
    Out_.flush();
}

void TReportPrinter::Begin() {
    if (Format_ == TReportFormat::Table) Out_ << AlignedLine(Heading(Columns_), Widths_);
    if (Format_ == TReportFormat::Csv) Out_ << CsvLine(Heading(Columns_));
}

std::string FormatReport(const TReportTable& table, TReportFormat format) {
    TColumnWidths widths(table.Columns);
    for (const TReportRow& row : table.Rows) widths.Take(row);
    std::ostringstream out;
    TReportPrinter printer(out, format, table.Columns, widths.Widths());
    for (const TReportRow& row : table.Rows) printer.Print(row);
    printer.Finish();
    return out.str();
}

}  // namespace doorlock
