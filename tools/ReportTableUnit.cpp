#include "ReportTableUnit.h"

#include <cmath>
#include <sstream>

#include "FormatSettingsUnit.h"

namespace doorlock {
namespace {

// Day counts of 0001-01-01 00:00 and of the day after 9999-12-31.
constexpr TDateTime FirstDay = -693593;
constexpr TDateTime PastLastDay = 2958466;

TReportCell Cell(const std::optional<TDateTime>& value) {
    if (!value) return std::nullopt;
    return DateTimeText(*value);
}

TReportCell Cell(const std::optional<std::int64_t>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

TReportCell Cell(const std::optional<bool>& value) {
    if (!value) return std::nullopt;
    return *value ? "true" : "false";
}

}  // namespace

std::string DateTimeText(TDateTime value) {
    if (!std::isfinite(value) || value < FirstDay || value >= PastLastDay) {
        std::ostringstream number;
        number.precision(17);
        number << value;
        return number.str();
    }
    // The separators are given here: the tool prints the same texts whatever its locale.
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value, DoorlockFormatSettings());
}

std::vector<TReportColumn> IssueRecordColumns() {
    return {{"ID", TColumnKind::Number},
            {"RegisterId", TColumnKind::Text},
            {"CardNo", TColumnKind::Text},  // 64-bit: more digits than a JSON number keeps
            {"RoomNo", TColumnKind::Text},
            {"CardType", TColumnKind::Number},
            {"LastCheckInTime", TColumnKind::Text},
            {"CheckInTime", TColumnKind::Text},
            {"CheckOutTime", TColumnKind::Text},
            {"IsCopy", TColumnKind::Boolean},
            {"GuestName", TColumnKind::Text},
            {"OpratingTime", TColumnKind::Text}};
}

TReportRow IssueRecordCells(const TIssueRecord& record) {
    return {std::to_string(record.Id), record.RegisterId, record.CardNo,
            record.RoomNo, Cell(record.CardType), Cell(record.LastCheckInTime),
            Cell(record.CheckInTime), Cell(record.CheckOutTime),
            Cell(record.IsCopy), record.GuestName, Cell(record.OpratingTime)};
}

std::vector<TReportColumn> RoomColumns() {
    return {{"RoomNo", TColumnKind::Text}, {"LastCheckInTime", TColumnKind::Text}};
}

TReportRow RoomCells(const TRoomRecord& room) { return {room.RoomNo, Cell(room.LastCheckInTime)}; }

}  // namespace doorlock
