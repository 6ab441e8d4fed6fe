#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ReportTableUnit.h"

namespace doorlock {

enum class TReportFormat {
    Table,  // aligned columns under a heading line, for people
    Csv,    // a heading line, then one comma-separated line per row (RFC 4180 quoting)
    Json    // an array of objects, one per row, keyed by column name
};

// The format named "table", "csv" or "json"; empty for any other name.
std::optional<TReportFormat> ReportFormatNamed(std::string_view name);

// Each column's width in the table: the widest of its heading and its cells, as a terminal
// shows them. It takes the rows one by one, so they need not be kept to be printed after.
class TColumnWidths {
public:
    explicit TColumnWidths(const std::vector<TReportColumn>& columns);
    void Take(const TReportRow& row);
    const std::vector<std::size_t>& Widths() const { return Widths_; }

private:
    std::vector<std::size_t> Widths_;
};

// Prints a report a row at a time, as the rows come, in the same text FormatReport makes.
// Nothing is printed before the first row or Finish, so a report whose database cannot be
// read prints nothing at all. The table needs its columns' widths before the first row
// (TColumnWidths over the same rows); a cell wider than its column still shows whole.
class TReportPrinter {
public:
    TReportPrinter(std::ostream& out, TReportFormat format, std::vector<TReportColumn> columns,
                   std::vector<std::size_t> widths);
    void Print(const TReportRow& row);
    // Ends the report (the heading of an empty one, the end of the JSON array).
    void Finish();

private:
    void Begin();

    std::ostream& Out_;
    const TReportFormat Format_;
    const std::vector<TReportColumn> Columns_;
    const std::vector<std::size_t> Widths_;
    std::size_t Rows_ = 0;
};

// The whole report text, ended by a line break. Texts are UTF-8; in the table, control
// characters are shown escaped so that a stored text cannot steer the terminal.
std::string FormatReport(const TReportTable& table, TReportFormat format);

}  // namespace doorlock
