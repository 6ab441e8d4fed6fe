// Which card's time a room keeps on the shared store when workstations' clocks disagree: two
// workstations, one whose clock runs an hour ahead, writes that waited, workstations of the
// earlier versions with their own statements, and rows from before the upgrade.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PostgresRecordManagerUnit.h"
#include "PostgresSchemaUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using doorlock::testing::TPostgresTestDatabase;

constexpr TDateTime Minute = 1.0 / 1440.0;
constexpr TDateTime Hour = 60 * Minute;
// The two times a room is given, so that the one it keeps tells which write won.
constexpr TDateTime FirstStart = 45413.25;
constexpr TDateTime SecondStart = 45413.5;

// A workstation whose clock is ahead of the true time by the given days (an hour, or none).
TWorkstationClock ClockAhead(TDateTime ahead) {
    return {[ahead] { return Now() + ahead; }, [ahead] { return UtcNow() + ahead; }};
}

// A date-time as the server reads it in a statement.
std::string TimestampSql(TDateTime value) {
    char days[40];
    std::snprintf(days, sizeof days, "%.10f", value);
    return "(timestamp '1899-12-30' + " + std::string(days) + " * interval '1 day')";
}

// The room time statements of the earlier versions, as their workstations still send them: the
// first sent no issue time, the next its own clock's.
std::string FirstVersionUpdate(const std::string& room, TDateTime start) {
    return "prepare first_version(timestamp, text) as"
           " update T_Room set LastCheckInTime=$1 where RoomNo=$2;"
           "execute first_version(" +
           TimestampSql(start) + ", '" + room +
           "');"
           "deallocate first_version";
}
std::string PreviousVersionUpdate(const std::string& room, TDateTime start, TDateTime issuedAt) {
    return "prepare previous_version(text, timestamp, timestamp) as"
           " insert into T_Room(RoomNo, LastCheckInTime, IssuedAt) values($1, $2, $3)"
           " on conflict (RoomNo) do update set LastCheckInTime = excluded.LastCheckInTime,"
           " IssuedAt = excluded.IssuedAt"
           " where T_Room.IssuedAt is null or T_Room.IssuedAt < excluded.IssuedAt"
           " returning xmax = 0 as Added;"
           "execute previous_version('" +
           room + "', " + TimestampSql(start) + ", " + TimestampSql(issuedAt) +
           ");"
           "deallocate previous_version";
}

// Who writes a room's time: this version's workstation with a true clock or one an hour
// ahead, or a workstation of an earlier version (its clock an hour ahead, or true).
enum class TDesk { True, Ahead, FirstVersion, PreviousVersionAhead, PreviousVersion };

struct TWrite {
    TDesk Desk;
    // How long before it is sent the card was issued, on the true clock.
    TDateTime IssuedAgo;
};

class RoomTimeOrderTest : public RecordStoreTest {
protected:
    RoomTimeOrderTest()
        : TrueDesk(Db.ConnectionString(), Log),
          AheadDesk(Db.ConnectionString(), Log, ClockAhead(Hour)) {}

    void Write(const TWrite& write, const std::string& room, TDateTime start) {
        const TDateTime issuedAt = Now() - write.IssuedAgo;
        switch (write.Desk) {
            case TDesk::True:
                ASSERT_FALSE(TrueDesk.TryWriteRoomTime({true, room, start, issuedAt}));
                break;
            case TDesk::Ahead: {
                // With its record, in the one statement a new card's writes go in.
                const TDateTime stamped = issuedAt + Hour;
                const TIssueCardRecord record{"",        "1",   room, 1,       start,        start,
                                              start + 2, false, "",   stamped, NewIssueKey()};
                ASSERT_FALSE(AheadDesk.TryWriteNewCard({true, room, start, stamped}, record));
                break;
            }
            case TDesk::FirstVersion:
                Db.Exec(FirstVersionUpdate(room, start));
                break;
            case TDesk::PreviousVersionAhead:
                Db.Exec(PreviousVersionUpdate(room, start, issuedAt + Hour));
                break;
            case TDesk::PreviousVersion:
                Db.Exec(PreviousVersionUpdate(room, start, issuedAt));
                break;
        }
    }

    long LostWrites(const std::string& room) const {
        const auto logged = LogMessages();
        return std::count(logged.begin(), logged.end(),
                          TPostgresRecordManager::LaterCardKeptMessage + room);
    }

    TPostgresTestDatabase Db;
    TPostgresRecordManager TrueDesk;
    TPostgresRecordManager AheadDesk;
};

TEST_F(RoomTimeOrderTest, TheRoomKeepsTheCardIssuedLastWhateverTheClocksSay) {
    const struct {
        const char* name;
        TWrite first;
        TWrite second;
        bool secondWins;
    } cases[] = {
        {"a true desk's card after an ahead desk's",
         {TDesk::Ahead, 10 * Minute},
         {TDesk::True, 0},
         true},
        {"an ahead desk's card after a true desk's",
         {TDesk::True, 10 * Minute},
         {TDesk::Ahead, 0},
         true},
        {"a true desk's card after an ahead desk of the previous version's",
         {TDesk::PreviousVersionAhead, 10 * Minute},
         {TDesk::True, 0},
         true},
        {"a true desk's card after a first version desk's",
         {TDesk::FirstVersion, 0},
         {TDesk::True, 0},
         true},
        {"a true desk's write that waited, after an ahead desk's newer card",
         {TDesk::Ahead, 0},
         {TDesk::True, 10 * Minute},
         false},
        {"an ahead desk's write that waited, after a true desk's newer card",
         {TDesk::True, 0},
         {TDesk::Ahead, 10 * Minute},
         false},
        {"a write that waited, after a first version desk's newer card",
         {TDesk::FirstVersion, 0},
         {TDesk::True, 10 * Minute},
         false},
        {"a write that waited, after a previous version desk's newer card",
         {TDesk::PreviousVersion, 0},
         {TDesk::Ahead, 10 * Minute},
         false},
    };
    int room = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "R" + std::to_string(++room);
        // The room holds an older card's time, which the first write replaces.
        ASSERT_FALSE(TrueDesk.TryWriteRoomTime({true, key, FirstStart - 1, Now() - Hour}));
        Write(c.first, key, FirstStart);
        Write(c.second, key, SecondStart);
        EXPECT_EQ(TrueDesk.GetLastCheckInTime(key), c.secondWins ? SecondStart : FirstStart);
        EXPECT_EQ(LostWrites(key), c.secondWins ? 0 : 1);
    }
}

TEST_F(RoomTimeOrderTest, ADeskWhoseClockIsSetRightWhileConnectedStillOrdersItsCards) {
    TDateTime ahead = Hour;
    TPostgresRecordManager desk(Db.ConnectionString(), Log,
                                {[&] { return Now() + ahead; }, [&] { return UtcNow() + ahead; }});
    ASSERT_FALSE(desk.TryWriteRoomTime({true, "S1", FirstStart, Now() + ahead}));
    ASSERT_FALSE(TrueDesk.TryWriteRoomTime({true, "S1", SecondStart, Now() - 10 * Minute}));
    EXPECT_EQ(TrueDesk.GetLastCheckInTime("S1"), FirstStart);

    ahead = 0;
    ASSERT_FALSE(TrueDesk.TryWriteRoomTime({true, "S2", FirstStart, Now() - 10 * Minute}));
    ASSERT_FALSE(desk.TryWriteRoomTime({true, "S2", SecondStart, Now()}));
    EXPECT_EQ(TrueDesk.GetLastCheckInTime("S2"), SecondStart);
    EXPECT_EQ(LostWrites("S1"), 1);
    EXPECT_EQ(LostWrites("S2"), 0);
}

// The tables as the earlier versions made them, and one room's row with the record of the new
// card that set it, issued 30 minutes before.
std::string FirstVersionStore(bool withRecord) {
    return "create table T_Room (RoomNo text primary key, LastCheckInTime timestamp);"
           "create table T_IssueCardRecord (ID bigint generated always as identity primary key,"
           " RegisterId text, CardNo text, RoomNo text, CardType integer,"
           " LastCheckInTime timestamp, CheckInTime timestamp, CheckOutTime timestamp,"
           " IsCopy boolean, GuestName text, OpratingTime timestamp);"
           "insert into T_Room values ('OLD', " +
           TimestampSql(FirstStart) + ");" +
           (withRecord ? "insert into T_IssueCardRecord(RoomNo, LastCheckInTime, IsCopy,"
                         " OpratingTime) values ('OLD', " +
                             TimestampSql(FirstStart) + ", false, " +
                             TimestampSql(Now() - 30 * Minute) + ");"
                       : std::string());
}
// The previous version's, its row stamped by a workstation whose clock ran an hour ahead.
std::string PreviousVersionStore() {
    return "create table T_Room (RoomNo text primary key, LastCheckInTime timestamp,"
           " IssuedAt timestamp);"
           "create table T_IssueCardRecord (ID bigint generated always as identity primary key,"
           " IssueKey text, RegisterId text, CardNo text, RoomNo text, CardType integer,"
           " LastCheckInTime timestamp, CheckInTime timestamp, CheckOutTime timestamp,"
           " IsCopy boolean, GuestName text, OpratingTime timestamp);"
           "create index T_IssueCardRecord_RoomNo on T_IssueCardRecord (RoomNo);"
           "create unique index T_IssueCardRecord_IssueKey on T_IssueCardRecord (IssueKey);"
           "insert into T_Room values ('OLD', " +
           TimestampSql(FirstStart) + ", " + TimestampSql(Now() + Hour - 30 * Minute) + ");";
}

class UpgradedRoomTimeOrderTest : public RecordStoreTest {};

TEST_F(UpgradedRoomTimeOrderTest, RowsFromBeforeTheUpgradeKeepTheirPlaceInTheOrder) {
    const struct {
        const char* name;
        std::string store;
        TDateTime issuedAgo;
        bool wins;
    } cases[] = {
        {"a first version row, a card issued before its card", FirstVersionStore(true), 40 * Minute,
         false},
        {"a first version row, a card issued after its card", FirstVersionStore(true), 20 * Minute,
         true},
        {"a first version row without its card's record", FirstVersionStore(false), 40 * Minute,
         true},
        {"a row stamped ahead, a card issued before the upgrade", PreviousVersionStore(),
         10 * Minute, false},
        {"a row stamped ahead, a card issued after the upgrade", PreviousVersionStore(), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPostgresTestDatabase db(doorlock::testing::SharedTestServer(),
                                       TPostgresTestDatabase::Empty);
        db.Exec(c.store);
        db.Exec(PostgresRecordStoreUpgrade);
        db.Exec(PostgresRecordStoreUpgrade);  // a second run changes nothing
        TPostgresRecordManager desk(db.ConnectionString(), Log);
        ASSERT_FALSE(desk.TryWriteRoomTime({true, "OLD", SecondStart, Now() - c.issuedAgo}));
        EXPECT_EQ(desk.GetLastCheckInTime("OLD"), c.wins ? SecondStart : FirstStart);
    }
}

}  // namespace
}  // namespace doorlock::test
