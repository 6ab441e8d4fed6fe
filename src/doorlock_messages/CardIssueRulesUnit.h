#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "DoorlockServicesUnit.h"

namespace doorlock {

// Logged when a card's start or end lies outside the years a card can hold; no card is written.
inline constexpr const char* CardPeriodRefusedText = "发卡失败：卡的有效期超出卡片可记录的年份(2000-2099)";

// One card issue as its caller has worked it out: the request handler moves the requested
// times by the delay settings first, the lock test dialog takes the typed times as they are.
struct TCardIssue {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    TDateTime RequestedStart = 0;  // the card's start unless the room database decides it
    TDateTime EndTime = 0;
    bool IsCopy = false;
    // What the issue record keeps as the requested check-in and check-out.
    TDateTime RecordCheckInTime = 0;
    TDateTime RecordCheckOutTime = 0;
};

// The card validity and record keeping rules around one card write: the start from the room's
// last check-in time when the room database is on, the room's time kept for copy cards, and a
// record of every issue when the settings ask for it.
class TCardIssueRules {
public:
    explicit TCardIssueRules(TDoorlockServices services) : Services_(std::move(services)) {}

    // Writes the card and keeps the records; true when the card was written, with CardNo set.
    // A conversion error from the driver ends the issue with the steps before it done.
    bool Issue(const TCardIssue& issue, std::int64_t& CardNo);

    // The room key: building, floor and room joined as they are.
    static std::string RoomKey(const TCardIssue& issue);

private:
    TDateTime ChooseStartTime(const TCardIssue& issue, const std::string& roomKey) const;
    std::mutex& RoomMutex(const std::string& roomKey);

    TDoorlockServices Services_;
    // Issues for one room are held apart from each other, so two first copy cards for a room
    // cannot both add its row, and a copy card never sees a new card's time half-kept. Rooms
    // share a few locks; the one encoder holds card writes apart anyway.
    std::array<std::mutex, 16> RoomMutexes_;
};

}  // namespace doorlock
