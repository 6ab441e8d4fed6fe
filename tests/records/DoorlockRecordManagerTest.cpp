#include <cmath>
#include <string>
#include <vector>

#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using Messages = std::vector<std::string>;

// Day counts as the clock and the minute arithmetic make them: full 52-bit fractions.
const TDateTime CheckIn = 45413.0 + 49543.123 / 86400.0;     // 2024-05-01 13:45:43.123
const TDateTime CheckOut = (45415.5 * 1440 + 61) / 1440;      // 2024-05-03 13:01
const TDateTime Later = CheckIn + 1.0 / 3.0;

TEST_F(RecordStoreTest, RoomIsAddedOnceAndThenUpdated) {
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    ASSERT_TRUE(store.OpenDatabase());

    EXPECT_EQ(store.GetLastCheckInTime("A215"), 0.0);

    store.UpdateLastCheckInTime("A215", CheckIn);
    EXPECT_EQ(store.GetLastCheckInTime("A215"), CheckIn);
    EXPECT_EQ(LogMessages(), Messages{"新建房间A215"});

    store.UpdateLastCheckInTime("A215", Later);
    EXPECT_EQ(store.GetLastCheckInTime("A215"), Later);
    EXPECT_EQ(LogMessages(), Messages{"新建房间A215"});

    store.InsertRoom("B1", CheckOut);
    EXPECT_EQ(store.GetLastCheckInTime("B1"), CheckOut);
    EXPECT_EQ(LogMessages(), (Messages{"新建房间A215", "新建房间B1"}));

    TSqlite db(DbPath());
    EXPECT_EQ(db.Int("select count(*) from T_Room"), 2);
}

TEST_F(RecordStoreTest, OddRoomKeysAreStoredAndFoundAsTheyAre) {
    const std::string keys[] = {
        "A'215", "''", "'; drop table T_Room; --", "2\"15", ":RoomNo", "%", "_", "楼2层15",
        "", " A215", "A215 ",
    };
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    Messages expectedLog;
    TDateTime value = CheckIn;
    for (const std::string& key : keys) {
        SCOPED_TRACE("key [" + key + "]");
        EXPECT_EQ(store.GetLastCheckInTime(key), 0.0);
        store.UpdateLastCheckInTime(key, value);
        expectedLog.push_back("新建房间" + key);
        value += 1;
    }
    value = CheckIn;
    for (const std::string& key : keys) {
        SCOPED_TRACE("key [" + key + "]");
        EXPECT_EQ(store.GetLastCheckInTime(key), value);
        value += 1;
    }
    EXPECT_EQ(LogMessages(), expectedLog);
    TSqlite db(DbPath());
    EXPECT_EQ(db.Int("select count(*) from T_Room"), std::ssize(keys));
    EXPECT_EQ(db.Int("select count(distinct RoomNo) from T_Room"), std::ssize(keys));
}

TEST_F(RecordStoreTest, FileThatCannotBeOpenedIsLoggedAndNothingReachesTheCaller) {
    using namespace std::string_literals;
    const std::string junk = "Standard Jet DB\0\x01\x02 not an SQLite file at all."s;
    struct {
        const char* name;
        bool present;
        std::string content;
        const char* message;  // SQLite's own text
    } cases[] = {
        {"missing", false, "", "unable to open database file"},
        {"empty", true, "", "no such table: T_Room"},
        {"junk", true, junk + std::string(4096, '\x5a'), "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const fs::path dbPath = dir.Path() / ClientDbFileName;
        const fs::path logPath = dir.Path() / "log.LOG";
        if (c.present) {
            doorlock::testing::WriteFileBytes(dbPath.string(), c.content);
        }
        TLogFile log(logPath.string());

        auto store = OpenDatabase(log, dir.Path().string() + "/");
        ASSERT_NE(store, nullptr);
        EXPECT_FALSE(store->IsConnected());
        EXPECT_EQ(store->DbFileName(), dbPath.string());
        EXPECT_EQ(store->GetLastCheckInTime("A215"), 0.0);
        store->UpdateLastCheckInTime("A215", CheckIn);  // fails before any insert
        store->InsertRoom("A215", CheckIn);
        store->InsertIssueCardRecord("R1", "0", "A215", 1, CheckIn, CheckIn, CheckOut, false,
                                     "Test", Later);

        // One entry each for the start-up open and the four operations, and nothing else.
        EXPECT_EQ(ReadLogMessages(logPath), Messages(5, c.message));

        // The file is left exactly as it was, and nothing was created beside it.
        EXPECT_EQ(fs::exists(dbPath), c.present);
        if (c.present) {
            EXPECT_EQ(doorlock::testing::ReadFileBytes(dbPath.string()), c.content);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
                  c.present ? 2 : 1);
    }
}

TEST_F(RecordStoreTest, ASymbolicLinkInTheDatabasesPlaceIsNotOpened) {
    TTempDir dir;
    const fs::path victim = dir.Path() / "elsewhere.mdb";
    fs::copy_file(DOORLOCK_CLIENT_DB, victim);
    fs::create_symlink(victim, dir.Path() / ClientDbFileName);
    const std::string before = doorlock::testing::ReadFileBytes(victim.string());
    TLogFile log((dir.Path() / "log.LOG").string());
    auto store = OpenDatabase(log, dir.Path().string() + "/");
    EXPECT_FALSE(store->IsConnected());
    store->InsertRoom("A215", CheckIn);
    EXPECT_EQ(doorlock::testing::ReadFileBytes(victim.string()), before);
}

TEST_F(RecordStoreTest, OperationOpensTheFileOnceItIsThere) {
    auto store = OpenDatabase(Log, Dir.Path().string() + "/");
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->IsConnected());
    CopyDeliveredDb();
    store->UpdateLastCheckInTime("A215", CheckIn);
    EXPECT_TRUE(store->IsConnected());
    EXPECT_EQ(store->GetLastCheckInTime("A215"), CheckIn);
    EXPECT_EQ(LogMessages(), (Messages{"unable to open database file", "新建房间A215"}));
}

TEST_F(RecordStoreTest, CloseWritesTheWriteAheadLogBackIntoTheFile) {
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    ASSERT_TRUE(store.OpenDatabase());
    store.UpdateLastCheckInTime("A215", CheckIn);
    const fs::path writeAheadLog = DbPath().string() + "-wal";
    ASSERT_TRUE(fs::exists(writeAheadLog));

    store.Close();
    EXPECT_FALSE(store.IsConnected());
    EXPECT_FALSE(fs::exists(writeAheadLog));
    EXPECT_EQ(TSqlite(DbPath()).Int("select count(*) from T_Room"), 1);
}

TEST_F(RecordStoreTest, EmptyLastCheckInTimeAnswersZero) {
    CopyDeliveredDb();
    {
        TSqlite db(DbPath());
        db.Exec("insert into T_Room(RoomNo, LastCheckInTime) values('Null', NULL), "
                "('Blank', ''), ('Text', 'never'), ('NoColumnValue', NULL)");
    }
    TSqliteRecordManager store(DbPath().string(), Log);
    for (const char* key : {"Null", "Blank", "Text", "NoColumnValue"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store.GetLastCheckInTime(key), 0.0);
    }
    EXPECT_EQ(LogMessages(), Messages{});
}

TEST_F(RecordStoreTest, KeyInTwoRowsAnswersFromTheFirstAndUpdatesBoth) {
    CopyDeliveredDb();
    TSqlite db(DbPath());
    db.Exec("insert into T_Room(RoomNo, LastCheckInTime) values('D1', 45000.25), ('D1', 45001.5)");
    TSqliteRecordManager store(DbPath().string(), Log);

    EXPECT_EQ(store.GetLastCheckInTime("D1"), 45000.25);
    store.UpdateLastCheckInTime("D1", Later);
    EXPECT_EQ(db.Int("select count(*) from T_Room"), 2);
    EXPECT_EQ(store.GetLastCheckInTime("D1"), Later);
    TSqlite::TStatement rows(db.Get(), "select LastCheckInTime from T_Room order by rowid");
    while (sqlite3_step(rows.Get()) == SQLITE_ROW) {
        EXPECT_EQ(sqlite3_column_double(rows.Get(), 0), Later);
    }
    EXPECT_EQ(LogMessages(), Messages{});
}

TEST_F(RecordStoreTest, IssueCardRecordKeepsEveryValueExactly) {
    struct {
        const char* name;
        std::string registerId, cardNo, roomNo;
        std::int32_t cardType;
        TDateTime lastCheckIn, checkIn, checkOut;
        bool isCopy;
        std::string guestName;
        TDateTime operating;
    } cases[] = {
        {"new card", "R2024'0501-001", "2405011345000215", "A215", 1, CheckIn,
         (CheckIn * 1440 - 30) / 1440, CheckOut, false, "张三 O'Brien", Later},
        {"failed copy", "", "0", "", 1, Later, Later, Later, true, "Test", Later},
        {"extremes", "\"; --", "-9223372036854775808", "楼'2", -2147483647 - 1, -1.25,
         std::nextafter(CheckIn, 0.0), 2958465.99999999, true, "", 1e-300},
    };
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    for (const auto& c : cases) {
        store.InsertIssueCardRecord(c.registerId, c.cardNo, c.roomNo, c.cardType, c.lastCheckIn,
                                    c.checkIn, c.checkOut, c.isCopy, c.guestName, c.operating);
    }
    EXPECT_EQ(LogMessages(), Messages{});

    TSqlite db(DbPath());
    TSqlite::TStatement rows(
        db.Get(),
        "select ID, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
        "CheckOutTime, IsCopy, GuestName, OpratingTime, typeof(RegisterId) || typeof(CardNo) || "
        "typeof(CardType) || typeof(IsCopy) || typeof(OpratingTime) "
        "from T_IssueCardRecord order by ID");
    const auto text = [&rows](int column) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows.Get(), column)));
    };
    std::int64_t expectedId = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sqlite3_step(rows.Get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(rows.Get(), 0), expectedId++);
        EXPECT_EQ(text(1), c.registerId);
        EXPECT_EQ(text(2), c.cardNo);
        EXPECT_EQ(text(3), c.roomNo);
        EXPECT_EQ(sqlite3_column_int(rows.Get(), 4), c.cardType);
        EXPECT_EQ(sqlite3_column_double(rows.Get(), 5), c.lastCheckIn);
        EXPECT_EQ(sqlite3_column_double(rows.Get(), 6), c.checkIn);
        EXPECT_EQ(sqlite3_column_double(rows.Get(), 7), c.checkOut);
        EXPECT_EQ(sqlite3_column_int(rows.Get(), 8), c.isCopy ? 1 : 0);
        EXPECT_EQ(text(9), c.guestName);
        EXPECT_EQ(sqlite3_column_double(rows.Get(), 10), c.operating);
        EXPECT_EQ(text(11), "texttextintegerintegerreal");
    }
    EXPECT_EQ(sqlite3_step(rows.Get()), SQLITE_DONE);
}

TEST_F(RecordStoreTest, ViewsShowDateTimesAsDateTimeTexts) {
    struct {
        TDateTime value;
        const char* text;
    } cases[] = {
        {45413.5625, "2024-05-01 13:30:00.000"},
        {CheckIn, "2024-05-01 13:45:43.123"},
        {0.0, "1899-12-30 00:00:00.000"},
        {-1.25, "1899-12-29 06:00:00.000"},
        {-0.5, "1899-12-30 12:00:00.000"},
    };
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        store.InsertRoom(c.text, c.value);
        store.InsertIssueCardRecord("", "0", c.text, 1, c.value, c.value, c.value, false, "",
                                    c.value);
        TSqlite db(DbPath());
        EXPECT_EQ(db.Text("select LastCheckInTime from V_Room where RoomNo = ?1", c.text),
                  c.text);
        EXPECT_EQ(db.Text("select LastCheckInTime || '|' || CheckInTime || '|' || CheckOutTime "
                          "|| '|' || OpratingTime from V_IssueCardRecord where RoomNo = ?1",
                          c.text),
                  std::string(c.text) + "|" + c.text + "|" + c.text + "|" + c.text);
    }
}

}  // namespace
}  // namespace doorlock::test
