#include "CardIssueRulesUnit.h"

#include <functional>

#include "BaseDoorlockUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

// Issue records carry the guest card type.
constexpr std::int32_t GuestCardType = 1;

// A card keeps its year in two digits: it can open doors from 2000-01-01 until 2099 ends.
const TDateTime FirstCardTime = EncodeDateTime({2000, 1, 1});
const TDateTime PastLastCardTime = EncodeDateTime({2100, 1, 1});

bool CardCanCarry(TDateTime time) { return time >= FirstCardTime && time < PastLastCardTime; }

}  // namespace

std::string TCardIssueRules::RoomKey(const TCardIssue& issue) {
    return issue.BuildingCode + issue.FloorCode + issue.RoomNo;
}

std::mutex& TCardIssueRules::RoomMutex(const std::string& roomKey) {
    return RoomMutexes_[std::hash<std::string>{}(roomKey) % RoomMutexes_.size()];
}

TDateTime TCardIssueRules::ChooseStartTime(const TCardIssue& issue,
                                           const std::string& roomKey) const {
    const TSysOption& options = *Services_.SysOption;
    if (!options.UseNativeDoorlockDb) return issue.RequestedStart;
    auto* store = Services_.DoorlockRecordManager.get();
    if (issue.IsCopy && store) {
        const TDateTime lastCheckIn = store->GetLastCheckInTime(roomKey);
        if (lastCheckIn != 0) return lastCheckIn;
    }
    const TDateTime start = DecMinute(Services_.Clock(), options.DelayMinutes);
    // A copy card for a room with no stored time makes that start the room's, before the card
    // is written and whether or not the write succeeds.
    if (issue.IsCopy && store) store->InsertRoom(roomKey, start);
    return start;
}

bool TCardIssueRules::Issue(const TCardIssue& issue, std::int64_t& CardNo) {
    const TSysOption& options = *Services_.SysOption;
    const std::string roomKey = RoomKey(issue);
    const std::lock_guard roomLock(RoomMutex(roomKey));

    const TDateTime startTime = ChooseStartTime(issue, roomKey);
    const bool carried = CardCanCarry(startTime) && CardCanCarry(issue.EndTime);
    if (!carried) Services_.LogFile->WriteLog(CardPeriodRefusedText);
    const bool written =
        carried && Services_.Doorlock &&
        Services_.Doorlock->IssueCard(issue.RegisterId, issue.BuildingCode, issue.FloorCode,
                                      issue.RoomNo, issue.GuestName, startTime, issue.EndTime,
                                      issue.IsCopy, CardNo);
    auto* store = Services_.DoorlockRecordManager.get();
    if (!store) return written;
    const bool setsRoomTime = written && options.UseNativeDoorlockDb && !issue.IsCopy;
    if (!options.SaveDoorlockRecord) {
        if (setsRoomTime) store->UpdateLastCheckInTime(roomKey, startTime);
        return written;
    }
    const TIssueCardRecord record{issue.RegisterId,
                                  std::to_string(CardNo),
                                  roomKey,
                                  GuestCardType,
                                  startTime,
                                  issue.RecordCheckInTime,
                                  issue.RecordCheckOutTime,
                                  issue.IsCopy,
                                  issue.GuestName,
                                  Services_.Clock(),
                                  {}};
    // A new card's room time and record go together, so a store that can makes them one.
    if (setsRoomTime) {
        store->RecordNewCard(record);
    } else {
        store->InsertIssueCardRecord(record.RegisterId, record.CardNo, record.RoomNo,
                                     record.CardType, record.LastCheckInTime, record.CheckInTime,
                                     record.CheckOutTime, record.IsCopy, record.GuestName,
                                     record.OpratingTime);
    }
    return written;
}

}  // namespace doorlock
