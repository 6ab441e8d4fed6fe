#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ReportTableUnit.h"

namespace doorlock {

enum class TReportFormat {
    Table,  // aligned columns under a heading line, for people
    Csv,    // a heading line, then one comma-separated line per row (RFC 4180 quoting)
    Json    // an array of objects, one per row, keyed by column name
};

// The format named "table", "csv" or "json"; empty for any other name.
std::optional<TReportFormat> ReportFormatNamed(std::string_view name);

// The whole report text, ended by a line break. Texts are UTF-8; in the table, control
// characters are shown escaped so that a stored text cannot steer the terminal.
std::string FormatReport(const TReportTable& table, TReportFormat format);

}  // namespace doorlock
