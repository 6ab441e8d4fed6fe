#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DateTimeUnit.h"

namespace doorlock {

// One row of T_IssueCardRecord as a report sees it. Columns that may be empty in a file
// written by other tools are optional; an empty text column reads as "".
struct TIssueRecord {
    std::int64_t Id = 0;
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    std::optional<std::int64_t> CardType;
    std::optional<TDateTime> LastCheckInTime;
    std::optional<TDateTime> CheckInTime;
    std::optional<TDateTime> CheckOutTime;
    std::optional<bool> IsCopy;
    std::string GuestName;
    std::optional<TDateTime> OpratingTime;
};

// One row of T_Room: a room key and the start time written to its cards.
struct TRoomRecord {
    std::string RoomNo;
    std::optional<TDateTime> LastCheckInTime;
};

// The records cannot be read: no such database, a damaged one, or one without the tables.
class ERecordSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a report reads the records from. A source reads every row at once and lets go of the
// database before anything is printed, so a reader paused in a pager never holds up the
// running program. Throws ERecordSourceError.
class TRecordSource {
public:
    virtual ~TRecordSource() = default;
    // Every issue record, in the order they were written.
    virtual std::vector<TIssueRecord> ReadIssueRecords() = 0;
    // Every room, ordered by room key.
    virtual std::vector<TRoomRecord> ReadRooms() = 0;
};

}  // namespace doorlock
