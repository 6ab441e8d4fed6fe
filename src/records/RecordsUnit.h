#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "IssueCardRecordUnit.h"
#include "RecordFilterUnit.h"

namespace doorlock {

// The records cannot be read: no such database, a damaged one, or one without the tables.
class ERecordSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TIssueRecordTaker = std::function<void(const TIssueRecord&)>;
using TRoomTaker = std::function<void(const TRoomRecord&)>;

// Where a report reads the records from. The database picks the rows a filter asks for, and
// hands them over a page at a time: each page is read by a short statement of its own, and
// the database is let go before the page's rows are handed on, so a reader paused in a pager
// never holds up the running program, and a report's memory does not grow with the table.
// Throws ERecordSourceError.
class TRecordSource {
public:
    virtual ~TRecordSource() = default;

    // The issue records the filter takes, in the order they were written (by ID). A record
    // written while the pages are read is handed on too when its ID comes after the page read.
    virtual void ForEachIssueRecord(const TIssueRecordFilter& filter,
                                    const TIssueRecordTaker& take) = 0;
    // The rooms the filter takes, ordered by room key. A hotel's rooms are read in one go.
    virtual void ForEachRoom(const TRoomFilter& filter, const TRoomTaker& take) = 0;

    // Every issue record, and every room, kept in memory (for a copy, which reads it all
    // before it writes anything).
    std::vector<TIssueRecord> ReadIssueRecords() {
        std::vector<TIssueRecord> records;
        ForEachIssueRecord({}, [&records](const TIssueRecord& r) { records.push_back(r); });
        return records;
    }
    std::vector<TRoomRecord> ReadRooms() {
        std::vector<TRoomRecord> rooms;
        ForEachRoom({}, [&rooms](const TRoomRecord& room) { rooms.push_back(room); });
        return rooms;
    }

    // Issue records a page holds at most: a report holds no more than this in memory.
    static constexpr int IssueRecordsPageRows = 1000;
};

}  // namespace doorlock
