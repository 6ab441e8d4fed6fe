#include "RecordFilterUnit.h"

#include <gtest/gtest.h>

namespace doorlock {
namespace {

TDateTime At(int d, int h) { return EncodeDateTime({2024, 5, d, h, 0, 0, 0}); }

// A card for room 010203 valid from May 1 14:00 to May 3 12:00, written May 1 14:05.
TIssueRecord Card() {
    TIssueRecord card;
    card.RegisterId = "R-17";
    card.CardNo = "2405011400010203";
    card.RoomNo = "010203";
    card.LastCheckInTime = At(1, 14);
    card.CheckInTime = At(1, 14);
    card.CheckOutTime = At(3, 12);
    card.GuestName = "Zhang San 张三";
    card.OpratingTime = At(1, 14) + 5.0 / 1440;
    return card;
}

TEST(RecordFilterTest, EveryConditionGivenMustHold) {
    const auto with = [](auto change) {
        TIssueRecordFilter filter;
        change(filter);
        return filter;
    };
    const TIssueRecord card = Card();
    const struct {
        const char* Case;
        TIssueRecordFilter Filter;
        bool Matches;
    } cases[] = {
        {"no condition", {}, true},
        {"room key", with([](auto& f) { f.RoomNo = "010203"; }), true},
        {"room key is compared whole", with([](auto& f) { f.RoomNo = "0102"; }), false},
        {"register id", with([](auto& f) { f.RegisterId = "R-17"; }), true},
        {"other register id", with([](auto& f) { f.RegisterId = "R-1"; }), false},
        {"card number", with([](auto& f) { f.CardNo = "2405011400010203"; }), true},
        {"other card number", with([](auto& f) { f.CardNo = "1"; }), false},
        {"name part in another case", with([](auto& f) { f.GuestNamePart = "zhang"; }), true},
        {"Chinese name part", with([](auto& f) { f.GuestNamePart = "张"; }), true},
        {"name part not there", with([](auto& f) { f.GuestNamePart = "Li"; }), false},
        {"written since, inclusive", with([](auto& f) { f.WrittenSince = Card().OpratingTime; }), true},
        {"written since later", with([](auto& f) { f.WrittenSince = At(2, 0); }), false},
        {"written until, inclusive", with([](auto& f) { f.WrittenUntil = Card().OpratingTime; }), true},
        {"written until earlier", with([](auto& f) { f.WrittenUntil = At(1, 14); }), false},
        {"valid in the middle", with([](auto& f) { f.ValidAt = At(2, 9); }), true},
        {"valid at its start", with([](auto& f) { f.ValidAt = At(1, 14); }), true},
        {"valid at its end", with([](auto& f) { f.ValidAt = At(3, 12); }), true},
        {"not yet valid", with([](auto& f) { f.ValidAt = At(1, 13); }), false},
        {"no longer valid", with([](auto& f) { f.ValidAt = At(3, 13); }), false},
        {"all together", with([](auto& f) {
             f.RoomNo = "010203";
             f.GuestNamePart = "San";
             f.ValidAt = At(2, 9);
         }), true},
        {"all but one", with([](auto& f) {
             f.RoomNo = "010203";
             f.GuestNamePart = "San";
             f.ValidAt = At(4, 9);
         }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Filter.Matches(card), c.Matches) << c.Case;
}

TEST(RecordFilterTest, ACardThatWasNotWrittenOrHasNoTimesIsValidAtNoMoment) {
    TIssueRecordFilter validNow;
    validNow.ValidAt = At(2, 9);
    TIssueRecord failed = Card();
    failed.CardNo = "0";
    EXPECT_FALSE(validNow.Matches(failed));
    TIssueRecord noEnd = Card();
    noEnd.CheckOutTime.reset();
    EXPECT_FALSE(validNow.Matches(noEnd));
}

TEST(RecordFilterTest, RoomsAreFoundByTheirWholeKey) {
    TRoomFilter filter;
    EXPECT_TRUE(filter.Matches({"A215", At(1, 14)}));
    filter.RoomNo = "A215";
    EXPECT_TRUE(filter.Matches({"A215", std::nullopt}));
    EXPECT_FALSE(filter.Matches({"A2150", At(1, 14)}));
}

}  // namespace
}  // namespace doorlock
