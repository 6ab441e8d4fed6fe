#pragma once

#include <cstdint>
#include <string>

#include "DateTimeUnit.h"
#include "IssueCardRecordUnit.h"

namespace doorlock {

// The card issue record store: each room's last check-in time and one row per card issue.
// Which database holds them is chosen when the program starts; the request handler and the
// card rules see only this interface.
//
// No failure ever reaches a caller: a store writes each failure to the log as the database's
// own message and answers as if nothing were stored, so a card is issued all the same.
class TDoorlockRecordManager {
public:
    virtual ~TDoorlockRecordManager() = default;

    // The room's LastCheckInTime from the first row found; 0 for no row, an empty column or
    // a failure.
    virtual TDateTime GetLastCheckInTime(const std::string& RoomNo) = 0;
    // Sets the time on every row of the room; adds the row through InsertRoom when there is
    // none. A failed update adds nothing.
    virtual void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    // Adds a row for the room and logs "新建房间" with the room key.
    virtual void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    virtual void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                       const std::string& RoomNo, std::int32_t CardType,
                                       TDateTime LastCheckInTime, TDateTime CheckInTime,
                                       TDateTime CheckOutTime, bool IsCopy,
                                       const std::string& GuestName, TDateTime OpratingTime) = 0;
    // A new card's two writes: the room's time (record.RoomNo, record.LastCheckInTime) as
    // UpdateLastCheckInTime sets it, then the record. A store that can make them one
    // transaction does; the plain form is the two calls in that order.
    virtual void RecordNewCard(const TIssueCardRecord& record) {
        UpdateLastCheckInTime(record.RoomNo, record.LastCheckInTime);
        InsertIssueCardRecord(record.RegisterId, record.CardNo, record.RoomNo, record.CardType,
                              record.LastCheckInTime, record.CheckInTime, record.CheckOutTime,
                              record.IsCopy, record.GuestName, record.OpratingTime);
    }
};

}  // namespace doorlock
