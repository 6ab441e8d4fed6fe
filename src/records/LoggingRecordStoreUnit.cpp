#include "LoggingRecordStoreUnit.h"

namespace doorlock {

void TLoggingRecordStore::UpdateLastCheckInTime(const std::string& RoomNo,
                                                TDateTime LastCheckInTime) {
    LogFailure(TryUpdateLastCheckInTime(RoomNo, LastCheckInTime));
}

void TLoggingRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    LogFailure(TryInsertRoom(RoomNo, LastCheckInTime));
}

void TLoggingRecordStore::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    LogFailure(
        TryInsertIssueCardRecord({RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,
                                  CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime}));
}

void TLoggingRecordStore::LogFailure(const TWriteFailure& failure) noexcept {
    if (!failure || failure->empty()) {
        return;
    }
    try {
        LogFile_.WriteLog(*failure);
    } catch (...) {
        // The store lets nothing reach its caller, not even a log that cannot take the entry.
    }
}

}  // namespace doorlock
