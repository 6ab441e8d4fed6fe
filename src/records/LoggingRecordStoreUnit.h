#pragma once

#include <cstdint>
#include <string>

#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "RecordStoreWriterUnit.h"

namespace doorlock {

// What every database store shares: it offers its operations both ways — reporting their
// failure (for the pending-writes queue) and, for the public interface, writing that failure
// to the log and swallowing it. A store supplies the reporting forms.
class TLoggingRecordStore : public TDoorlockRecordManager, public TRecordStoreWriter {
public:
    explicit TLoggingRecordStore(TLogFile& logFile) : LogFile_(logFile) {}

    TDateTime GetLastCheckInTime(const std::string& RoomNo) final;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) final;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) final;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, std::int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime) final;
    void RecordNewCard(const TIssueCardRecord& record) final;

protected:
    // Writes the failure's message to the log, if there is one; never throws.
    void LogFailure(const TWriteFailure& failure) noexcept;

    TLogFile& LogFile_;
};

}  // namespace doorlock
