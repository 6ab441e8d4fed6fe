#pragma once

#include <optional>
#include <string>
#include <vector>

#include "RecordsUnit.h"

namespace doorlock {

// What a column holds, for the formats that tell numbers and truth values from texts.
enum class TColumnKind { Text, Number, Boolean };

struct TReportColumn {
    std::string Name;
    TColumnKind Kind = TColumnKind::Text;
};

// A cell as text: digits for a number, "true" or "false" for a truth value, date-times as
// "yyyy-mm-dd hh:nn:ss"; empty for a column with no value.
using TReportCell = std::optional<std::string>;

// Rows ready to print, whatever the source and the format.
struct TReportTable {
    std::vector<TReportColumn> Columns;
    std::vector<std::vector<TReportCell>> Rows;
};

// A day count as "yyyy-mm-dd hh:nn:ss"; a value outside the years 1 to 9999 as its number.
std::string DateTimeText(TDateTime value);

TReportTable IssueRecordsTable(const std::vector<TIssueRecord>& records);
TReportTable RoomsTable(const std::vector<TRoomRecord>& rooms);

}  // namespace doorlock
