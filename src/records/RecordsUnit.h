#pragma once

#include <stdexcept>
#include <vector>

#include "IssueCardRecordUnit.h"

namespace doorlock {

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
