#pragma once

#include <optional>
#include <string>

#include "IssueCardRecordUnit.h"

namespace doorlock {

// Which issue records a report shows; every condition given must hold. The record sources
// ask their database the same question; Matches is the rule they answer by, in plain code.
struct TIssueRecordFilter {
    std::optional<std::string> RoomNo;          // the room key, whole
    std::optional<std::string> RegisterId;      // whole
    std::optional<std::string> CardNo;          // whole
    std::optional<std::string> GuestNamePart;   // anywhere in the name, ASCII letters in any case
    std::optional<TDateTime> WrittenSince;      // OpratingTime at or after
    std::optional<TDateTime> WrittenUntil;      // OpratingTime at or before
    // The card was written (its number is not "0") and its validity, from the start written
    // to it (LastCheckInTime) to CheckOutTime, takes in this moment.
    std::optional<TDateTime> ValidAt;

    bool Matches(const TIssueRecord& record) const;
};

// Which rooms a report shows.
struct TRoomFilter {
    std::optional<std::string> RoomNo;  // the room key, whole

    bool Matches(const TRoomRecord& room) const;
};

// The card number a record carries when the card was not written.
inline constexpr const char* NotWrittenCardNo = "0";

// The text with its ASCII capitals made small; every other byte as it stands (the Chinese
// characters of most names), as a guest name part is compared.
std::string AsciiLowered(std::string text);

}  // namespace doorlock
