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

using TReportRow = std::vector<TReportCell>;

// Rows ready to print, whatever the source and the format.
struct TReportTable {
    std::vector<TReportColumn> Columns;
    std::vector<TReportRow> Rows;
};

// A day count as "yyyy-mm-dd hh:nn:ss"; a value outside the years 1 to 9999 as its number.
std::string DateTimeText(TDateTime value);

// The columns of each report, and one record's cells under them.
std::vector<TReportColumn> IssueRecordColumns();
TReportRow IssueRecordCells(const TIssueRecord& record);
std::vector<TReportColumn> RoomColumns();
TReportRow RoomCells(const TRoomRecord& room);

}  // namespace doorlock
