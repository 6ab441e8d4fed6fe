#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DateTimeUnit.h"

namespace doorlock {

// One row of the card issue records, as InsertIssueCardRecord takes it.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    std::int32_t CardType = 0;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime = 0;
};

// The store's message of why a write did not happen; empty when it was written.
using TWriteFailure = std::optional<std::string>;

// What a store offers a caller that keeps the writes it could not make: each write says
// whether it reached the store instead of logging its failure, and GetLastCheckInTime answers
// as the public interface does (logging its own failure). A store implements this beside
// TDoorlockRecordManager, so one pending-writes queue serves every database.
class TRecordStoreWriter {
public:
    virtual ~TRecordStoreWriter() = default;

    virtual TDateTime GetLastCheckInTime(const std::string& RoomNo) = 0;
    virtual TWriteFailure TryUpdateLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) = 0;
    virtual TWriteFailure TryInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    virtual TWriteFailure TryInsertIssueCardRecord(const TIssueCardRecord& record) = 0;
    // Brings what was written into the store's one file where the store keeps it apart at
    // first; false while something (a reader) still holds that back. Cheap when nothing is owed.
    virtual bool Settle() = 0;
    // Closes the connection to the database, as destroying the store does, for an end of the
    // program where others still hold the store; the next operation opens it again.
    virtual void Close() = 0;
};

}  // namespace doorlock
