#include "RecordFilterUnit.h"

#include <algorithm>
#include <cctype>

namespace doorlock {
namespace {

bool Equals(const std::optional<std::string>& wanted, const std::string& value) {
    return !wanted || *wanted == value;
}

char AsciiLower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Bytes outside ASCII (the Chinese characters of most names) are compared as they stand.
bool ContainsIgnoringAsciiCase(const std::string& text, const std::string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return AsciiLower(a) == AsciiLower(b);
           }) != text.end();
}

bool AtOrAfter(const std::optional<TDateTime>& value, const std::optional<TDateTime>& bound) {
    return !bound || (value && *value >= *bound);
}

bool AtOrBefore(const std::optional<TDateTime>& value, const std::optional<TDateTime>& bound) {
    return !bound || (value && *value <= *bound);
}

}  // namespace

std::string AsciiLowered(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

bool TIssueRecordFilter::Matches(const TIssueRecord& record) const {
    const bool validAt = !ValidAt || (record.CardNo != NotWrittenCardNo &&
                                      AtOrBefore(record.LastCheckInTime, ValidAt) &&
                                      AtOrAfter(record.CheckOutTime, ValidAt));
    return Equals(RoomNo, record.RoomNo) && Equals(RegisterId, record.RegisterId) &&
           Equals(CardNo, record.CardNo) &&
           (!GuestNamePart || ContainsIgnoringAsciiCase(record.GuestName, *GuestNamePart)) &&
           AtOrAfter(record.OpratingTime, WrittenSince) &&
           AtOrBefore(record.OpratingTime, WrittenUntil) && validAt;
}

bool TRoomFilter::Matches(const TRoomRecord& room) const {
    return Equals(RoomNo, room.RoomNo);
}

}  // namespace doorlock
