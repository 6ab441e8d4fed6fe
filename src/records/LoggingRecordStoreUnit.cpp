#include "LoggingRecordStoreUnit.h"

namespace doorlock {

namespace {

// The record as the public interface hands it over, with the key every record carries.
TIssueCardRecord KeyedRecord(TIssueCardRecord record) {
    if (record.IssueKey.empty()) record.IssueKey = NewIssueKey();
    return record;
}

}  // namespace

TDateTime TLoggingRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
    return ReadLastCheckInTime(RoomNo).value_or(0);
}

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
    LogFailure(TryInsertIssueCardRecord(
        KeyedRecord({RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,
                     CheckOutTime, IsCopy, GuestName, OpratingTime, {}})));
}

void TLoggingRecordStore::RecordNewCard(const TIssueCardRecord& record) {
    LogFailure(
        TryWriteNewCard({true, record.RoomNo, record.LastCheckInTime, Now()}, KeyedRecord(record)));
}

void TLoggingRecordStore::LogFailure(const TWriteFailure& failure) noexcept {
    if (!failure || failure->Message.empty()) {
        return;
    }
    try {
        LogFile_.WriteLog(failure->Message);
    } catch (...) {
        // The store lets nothing reach its caller, not even a log that cannot take the entry.
    }
}

}  // namespace doorlock
