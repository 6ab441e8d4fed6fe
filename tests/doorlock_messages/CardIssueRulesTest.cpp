/*
 * Issues cards through the message handler and checks which start and end times reach the card,
 * the room table and the issue record. Each test calls Start with option lines first, then issues,
 * then reads the encoder, the log or Client.mdb. The clock, the scripted encoder failures and the
 * database directory are shared through the fixture, so the order of steps inside a test matters.
 * The last test needs none of this and calls the key function directly.
 */
#include "CardIssueRulesUnit.h"

#include <vector>

#include "DatabaseRows.h"
#include "DoorlockRequestBuilderUnit.h"
#include "RequestFixture.h"

namespace doorlock::testing {
namespace {

// Seconds default to 0, which suits card times, as those are compared to the minute.
TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

std::string Text(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", value); }

// The card's start and end minutes as the encoder holds them.
std::string StartOf(const TCardInfo& card) {
    // Seconds are left out, so they show as 00 in the text whatever the request held.
    return Text(At(card.StartYear, card.StartMonth, card.StartDay, card.StartHour, card.StartMinute));
}
std::string EndOf(const TCardInfo& card) {
    return Text(At(card.EndYear, card.EndMonth, card.EndDay, card.EndHour, card.EndMinute));
}

// Adds issuing and database reading to the request fixture. Start must have run before Issue,
// since the options decide how the times are moved and what is stored.
class CardIssueRulesTest : public RequestFixture {
protected:
    // Issues a card for room 00/01/01 through the handler; true when it was written.
    bool Issue(bool isCopy, const std::string& checkIn = "2024-05-01 14:00:00",
               const std::string& checkOut = "2024-05-03 12:00:00") {
        // Times come as "yyyy-mm-dd hh:nn:ss": the first 10 characters are the date, the character
        // at index 10 is the blank, and the time starts at index 11.
        TIssueCardRequest request{"R1", "00", "01", "01", "Guest", checkIn.substr(0, 10),
                                  checkIn.substr(11), checkOut.substr(0, 10), checkOut.substr(11),
                                  isCopy};
        return Handle(BuildIssueCardRequest(request)).find("<ResultCode>200") != std::string::npos;
    }

    // Rows of a query on Client.mdb, each row's columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) const {
        return QueryJoinedRows(Dir.File("Client.mdb"), sql);
    }

    // The start times stored for room 000101, one per row, so comparing with a one-element vector
    // also proves that no second row was added.
    std::vector<std::string> StoredRoomTimes() const {
        std::vector<std::string> times;
        // The column comes back as the number behind a TDateTime, so it is parsed and formatted
        // before it is compared.
        for (const auto& row : Rows("select LastCheckInTime from T_Room where RoomNo='000101'"))
            times.push_back(Text(std::stod(row)));
        return times;
    }

    static constexpr const char* Standalone = "Version=Standalone\r\nHotelID=7\r\n";
};

TEST_F(CardIssueRulesTest, DelaysMoveTheRequestedTimes) {
    // DelayMinutes is taken off the start and DelayMinutes2 is added to the end. With 30 and 60,
    // 14:00 becomes 13:30 and 12:00 becomes 13:00; a delay of -10 moves the start later, to 14:10.
    struct {
        const char* options;
        const char* start;
        const char* end;
    } cases[] = {
        {"", "2024-05-01 14:00:00", "2024-05-03 12:00:00"},
        {"DelayMinutes=30\r\nDelayMinutes2=60\r\n", "2024-05-01 13:30:00", "2024-05-03 13:00:00"},
        {"DelayMinutes=-10\r\n", "2024-05-01 14:10:00", "2024-05-03 12:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Start(std::string(Standalone) + c.options);
        ASSERT_TRUE(Issue(false));
        const TCardInfo card = CardOnEncoder();
        EXPECT_EQ(StartOf(card), c.start);
        EXPECT_EQ(EndOf(card), c.end);
    }
    EXPECT_TRUE(Rows("select * from T_Room").empty()) << "nothing is stored with the switches off";
    EXPECT_TRUE(Rows("select * from T_IssueCardRecord").empty());
}

// A card keeps its year in two digits. Delays at the ends of their range, and requested times
// beyond what a card holds, are answered "500" without a card, and the log says why.
TEST_F(CardIssueRulesTest, ACardPeriodBeyondTheYearsACardHoldsWritesNoCard) {
    // The years 2000 to 2099 fit: one row uses exactly the first and last second-precise times,
    // and its neighbours lie just outside. Taking off -2147483648 minutes moves the start some
    // 4083 years ahead, and negating that number in 32 bits would overflow. The last row repeats
    // it with the room database on, where the start comes from the clock.
    struct {
        const char* options;
        const char* checkIn;
        const char* checkOut;
        bool written;
    } cases[] = {
        {"DelayMinutes=-2147483648\r\n", "2024-05-01 14:00:00", "2024-05-03 12:00:00", false},
        {"DelayMinutes=2147483647\r\n", "2024-05-01 14:00:00", "2024-05-03 12:00:00", false},
        {"DelayMinutes2=-2147483648\r\n", "2024-05-01 14:00:00", "2024-05-03 12:00:00", false},
        {"DelayMinutes2=2147483647\r\n", "2024-05-01 14:00:00", "2024-05-03 12:00:00", false},
        {"", "1999-12-31 23:59:59", "2024-05-03 12:00:00", false},
        {"", "2024-05-01 14:00:00", "2100-01-01 00:00:00", false},
        {"", "2000-01-01 00:00:00", "2099-12-31 23:59:59", true},
        {"UseNativeDoorlockDb=1\r\nDelayMinutes=-2147483648\r\n", "2024-05-01 14:00:00",
         "2024-05-03 12:00:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.checkIn + " " + c.checkOut);
        Start(std::string(Standalone) + c.options);
        ::ClearCard("COM1", 1);
        // The request is built here rather than through Issue, because the response text is needed
        // for the failure message.
        const std::string response = Handle(BuildIssueCardRequest(
            {"R1", "00", "01", "01", "Guest", std::string(c.checkIn).substr(0, 10),
             std::string(c.checkIn).substr(11), std::string(c.checkOut).substr(0, 10),
             std::string(c.checkOut).substr(11), false}));
        const bool refusedInLog = LogText().find(CardPeriodRefusedText) != std::string::npos;
        EXPECT_EQ(response.find("<ResultCode>200") != std::string::npos, c.written) << response;
        // The encoder was cleared before the request, so a card type other than 0 can only come
        // from this round.
        EXPECT_EQ(CardOnEncoder().CardType != 0, c.written) << "a card was written";
        EXPECT_EQ(refusedInLog, !c.written);
        // Without removing the log, a refusal logged in one round would still be found in the next
        // and hide a missing or wrong entry.
        std::filesystem::remove(Log->FileName());
    }
}

TEST_F(CardIssueRulesTest, RoomDatabaseDecidesTheStart) {
    Start(std::string(Standalone) + "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n");
    // With the clock at 09:00 and a delay of 30 minutes, the start is 08:30. The request asks for
    // 2030 so that using it by mistake would show at once.
    Now = At(2024, 5, 1, 9, 0);
    ASSERT_TRUE(Issue(false, "2030-01-01 00:00:00"));
    EXPECT_EQ(StartOf(CardOnEncoder()), "2024-05-01 08:30:00") << "the clock, not the request";
    EXPECT_EQ(StoredRoomTimes(), std::vector<std::string>{"2024-05-01 08:30:00"});

    // Two hours later the clock would give 10:30. The copy must take the stored 08:30 instead, so
    // that it matches the card already issued for the room.
    Now = At(2024, 5, 1, 11, 0);
    ASSERT_TRUE(Issue(true));
    EXPECT_EQ(StartOf(CardOnEncoder()), "2024-05-01 08:30:00") << "a copy starts with the room";
    EXPECT_EQ(StoredRoomTimes(), std::vector<std::string>{"2024-05-01 08:30:00"});

    // The failure is scripted only now, after two successful writes. A new card would store 10:30,
    // so finding 08:30 shows that the room row is not updated when the write fails.
    ScriptFailure("WriteCard", 3);
    EXPECT_FALSE(Issue(false));
    EXPECT_EQ(StoredRoomTimes(), std::vector<std::string>{"2024-05-01 08:30:00"})
        << "a failed new card leaves the stored time";
}

TEST_F(CardIssueRulesTest, ACopyForANewRoomIsStoredBeforeTheWrite) {
    Start(std::string(Standalone) + "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n");
    // The room has no row yet and the write fails, yet the row must exist afterwards. Its time is
    // the fixture's clock, 09:00, less 30 minutes. This is the opposite of a new card, whose
    // failed write leaves the stored time alone.
    ScriptFailure("WriteCard", 3);
    EXPECT_FALSE(Issue(true));
    EXPECT_EQ(StoredRoomTimes(), std::vector<std::string>{"2024-05-01 08:30:00"});
    EXPECT_NE(LogText().find("新建房间000101"), std::string::npos);
}

TEST_F(CardIssueRulesTest, EveryIssueIsRecordedWhenAsked) {
    Start(std::string(Standalone) + "SaveDoorlockRecord=1\r\nDelayMinutes=30\r\nDelayMinutes2=60\r\n");
    ASSERT_TRUE(Issue(false));
    // Scripted between the two issues, so the first record gets a card number and the second gets
    // 0.
    ScriptFailure("WriteCard", 3);
    EXPECT_FALSE(Issue(true));
    // The number 202405011330000101 is the moved start to the minute, 202405011330, followed by
    // the room key 000101. The last column is a comparison done by the database, where 1 means
    // that both times are equal.
    EXPECT_EQ(Rows("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, "
                   "LastCheckInTime = CheckInTime from T_IssueCardRecord order by ID"),
              (std::vector<std::string>{"R1|202405011330000101|000101|1|0|Guest|1",
                                        "R1|0|000101|1|1|Guest|1"}));
    const auto times = Rows("select CheckInTime, CheckOutTime, OpratingTime from T_IssueCardRecord");
    ASSERT_EQ(times.size(), 2u);
    // Check-in is 14:00 less 30 minutes, check-out is 12:00 plus 60, and the last value is the
    // clock without any delay. Both records must hold the same three.
    const std::vector<std::string> expected = {"2024-05-01 13:30:00", "2024-05-03 13:00:00",
                                               "2024-05-01 09:00:00"};
    for (const auto& row : times) {
        std::vector<std::string> texts;
        // Splits the row at each bar. For the last column bar is set to the row's size, so the
        // next start lies beyond it and the loop ends.
        for (std::size_t at = 0, bar; at <= row.size(); at = bar + 1) {
            bar = row.find('|', at);
            if (bar == std::string::npos) bar = row.size();
            texts.push_back(Text(std::stod(row.substr(at, bar - at))));
        }
        EXPECT_EQ(texts, expected);
    }
    EXPECT_TRUE(Rows("select * from T_Room").empty());
}

// The key is plain joining with no padding or separator, and an empty part adds nothing: "", "2"
// and "15" give "215".
TEST(CardIssueRulesRoomKeyTest, JoinsTheAddressPartsAsTheyAre) {
    TCardIssue issue;
    issue.BuildingCode = "A";
    issue.FloorCode = "2";
    issue.RoomNo = "15";
    EXPECT_EQ(TCardIssueRules::RoomKey(issue), "A215");
    issue.BuildingCode = "";
    EXPECT_EQ(TCardIssueRules::RoomKey(issue), "215");
}

}  // namespace
}  // namespace doorlock::testing
