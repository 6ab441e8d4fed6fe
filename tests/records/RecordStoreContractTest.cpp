// What every record store promises the card rules, run over the store in Client.mdb and the
// store on a PostgreSQL server alike.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FreePort.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using Messages = std::vector<std::string>;
using doorlock::testing::TPostgresTestDatabase;

// One issue record as read back from the database, date-times as day counts.
struct TIssueRecord {
    std::string RegisterId, CardNo, RoomNo;
    std::int32_t CardType;
    TDateTime LastCheckInTime, CheckInTime, CheckOutTime;
    bool IsCopy;
    std::string GuestName;
    TDateTime OpratingTime;
    bool operator==(const TIssueRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TIssueRecord& r) {
    return out << "{" << r.RegisterId << "|" << r.CardNo << "|" << r.RoomNo << "|" << r.CardType
               << "|" << r.LastCheckInTime << "|" << r.CheckInTime << "|" << r.CheckOutTime
               << "|" << r.IsCopy << "|" << r.GuestName << "|" << r.OpratingTime << "}";
}

// Client.mdb: a fresh copy of the delivered file in a temporary directory.
class TSqliteStoreKind {
public:
    TSqliteStoreKind() {
        fs::copy_file(DOORLOCK_CLIENT_DB, DbPath());
    }
    std::unique_ptr<TDoorlockRecordManager> MakeStore(TLogFile& log) const {
        return std::make_unique<TSqliteRecordManager>(DbPath().string(), log);
    }
    // A store whose database cannot be reached at all.
    static std::unique_ptr<TDoorlockRecordManager> MakeUnreachableStore(TLogFile& log) {
        return std::make_unique<TSqliteRecordManager>("/nonexistent/Client.mdb", log);
    }
    // The value a date-time reads back as: the very same.
    static TDateTime Kept(TDateTime value) { return value; }

    void AddRoomWithoutTime(const std::string& roomNo) {
        TSqlite db(DbPath());
        db.Exec("insert into T_Room(RoomNo) values('" + roomNo + "')");
    }
    std::int64_t RoomRows() { return TSqlite(DbPath()).Int("select count(*) from T_Room"); }
    std::vector<TIssueRecord> IssueRecords() {
        TSqlite db(DbPath());
        TSqlite::TStatement rows(
            db.Get(), "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                      "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord "
                      "order by ID");
        const auto text = [&rows](int column) {
            return std::string(
                reinterpret_cast<const char*>(sqlite3_column_text(rows.Get(), column)));
        };
        const auto time = [&rows](int column) { return sqlite3_column_double(rows.Get(), column); };
        std::vector<TIssueRecord> records;
        while (sqlite3_step(rows.Get()) == SQLITE_ROW) {
            records.push_back({text(0), text(1), text(2), sqlite3_column_int(rows.Get(), 3),
                               time(4), time(5), time(6), sqlite3_column_int(rows.Get(), 7) != 0,
                               text(8), time(9)});
        }
        return records;
    }

private:
    fs::path DbPath() const { return Dir_.Path() / ClientDbFileName; }
    TTempDir Dir_;
};

// A fresh database with the delivered schema on the test server.
class TPostgresStoreKind {
public:
    std::unique_ptr<TDoorlockRecordManager> MakeStore(TLogFile& log) const {
        return std::make_unique<TPostgresRecordManager>(Db_.ConnectionString(), log);
    }
    static std::unique_ptr<TDoorlockRecordManager> MakeUnreachableStore(TLogFile& log) {
        return std::make_unique<TPostgresRecordManager>(
            "postgresql://doorlock:Secret-Pa55@127.0.0.1:" +
                std::to_string(doorlock::testing::FreePort()) + "/hotel",
            log);
    }
    // Kept to the microsecond.
    static TDateTime Kept(TDateTime value) {
        return PostgresTimestampToDayCount(DayCountToPostgresTimestamp(value));
    }

    void AddRoomWithoutTime(const std::string& roomNo) {
        Db_.Exec("insert into T_Room(RoomNo) values('" + roomNo + "')");
    }
    std::int64_t RoomRows() { return std::stoll(Db_.Rows("select count(*) from T_Room")[0][0]); }
    std::vector<TIssueRecord> IssueRecords() {
        const auto time = [](const std::string& microseconds) {
            return PostgresTimestampToDayCount(std::stoll(microseconds));
        };
        const std::string micros = "(extract(epoch from %1 - timestamp '2000-01-01') * 1000000)::bigint";
        std::string columns;
        for (const char* column : {"LastCheckInTime", "CheckInTime", "CheckOutTime", "OpratingTime"}) {
            std::string expression = micros;
            expression.replace(expression.find("%1"), 2, column);
            columns += ", " + expression;
        }
        std::vector<TIssueRecord> records;
        for (const auto& row :
             Db_.Rows("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName" + columns +
                      " from T_IssueCardRecord order by ID")) {
            records.push_back({row[0], row[1], row[2], std::stoi(row[3]), time(row[6]),
                               time(row[7]), time(row[8]), row[4] == "t", row[5], time(row[9])});
        }
        return records;
    }

private:
    TPostgresTestDatabase Db_;
};

template <typename TKind>
class RecordStoreContractTest : public ::testing::Test {
protected:
    RecordStoreContractTest() : Log(LogPath().string()), Store(Kind.MakeStore(Log)) {}

    fs::path LogPath() const { return LogDir.Path() / "20240501.LOG"; }
    Messages LogMessages() const { return ReadLogMessages(LogPath()); }

    TTempDir LogDir;
    TKind Kind;
    TLogFile Log;
    std::unique_ptr<TDoorlockRecordManager> Store;
};

using StoreKinds = ::testing::Types<TSqliteStoreKind, TPostgresStoreKind>;
class StoreKindNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, TSqliteStoreKind> ? "ClientMdb" : "PostgreSQL";
    }
};
TYPED_TEST_SUITE(RecordStoreContractTest, StoreKinds, StoreKindNames);

// Day counts as the clock and the minute arithmetic make them: full 52-bit fractions.
const TDateTime CheckIn = 45413.0 + 49543.123 / 86400.0;  // 2024-05-01 13:45:43.123
const TDateTime CheckOut = (45415.5 * 1440 + 61) / 1440;   // 2024-05-03 13:01
const TDateTime Later = CheckIn + 1.0 / 3.0;

TYPED_TEST(RecordStoreContractTest, RoomIsAddedOnceAndThenUpdated) {
    auto& store = *this->Store;
    EXPECT_EQ(store.GetLastCheckInTime("A215"), 0.0);

    store.UpdateLastCheckInTime("A215", CheckIn);
    EXPECT_EQ(store.GetLastCheckInTime("A215"), TypeParam::Kept(CheckIn));
    store.UpdateLastCheckInTime("A215", Later);
    EXPECT_EQ(store.GetLastCheckInTime("A215"), TypeParam::Kept(Later));
    store.InsertRoom("B1", CheckOut);
    EXPECT_EQ(store.GetLastCheckInTime("B1"), TypeParam::Kept(CheckOut));

    EXPECT_EQ(this->LogMessages(), (Messages{"新建房间A215", "新建房间B1"}));
    EXPECT_EQ(this->Kind.RoomRows(), 2);
}

TYPED_TEST(RecordStoreContractTest, AfterCloseTheNextOperationOpensTheDatabaseAgain) {
    auto& store = *this->Store;
    store.UpdateLastCheckInTime("A215", CheckIn);
    dynamic_cast<TRecordStoreWriter&>(store).Close();

    EXPECT_EQ(store.GetLastCheckInTime("A215"), TypeParam::Kept(CheckIn));
    store.InsertRoom("B1", CheckOut);
    EXPECT_EQ(this->Kind.RoomRows(), 2);
    EXPECT_EQ(this->LogMessages(), (Messages{"新建房间A215", "新建房间B1"}));
}

TYPED_TEST(RecordStoreContractTest, OddRoomKeysAreStoredAndFoundAsTheyAre) {
    const std::string keys[] = {
        "A'215", "''", "'; drop table T_Room; --", "2\"15", ":RoomNo", "$1", "%", "_",
        "楼2层15", "", " A215", "A215 ", "a215",
    };
    Messages expectedLog;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE("key [" + keys[i] + "]");
        EXPECT_EQ(this->Store->GetLastCheckInTime(keys[i]), 0.0);
        this->Store->UpdateLastCheckInTime(keys[i], CheckIn + static_cast<double>(i));
        expectedLog.push_back("新建房间" + keys[i]);
    }
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE("key [" + keys[i] + "]");
        EXPECT_EQ(this->Store->GetLastCheckInTime(keys[i]),
                  TypeParam::Kept(CheckIn + static_cast<double>(i)));
    }
    EXPECT_EQ(this->LogMessages(), expectedLog);
    EXPECT_EQ(this->Kind.RoomRows(), std::ssize(keys));
}

TYPED_TEST(RecordStoreContractTest, RoomWithoutTimeAnswersZero) {
    this->Kind.AddRoomWithoutTime("Null");
    EXPECT_EQ(this->Store->GetLastCheckInTime("Null"), 0.0);
    EXPECT_EQ(this->LogMessages(), Messages{});
}

TYPED_TEST(RecordStoreContractTest, IssueCardRecordKeepsEveryValue) {
    const TIssueRecord cases[] = {
        {"R2024'0501-001", "2405011345000215", "A215", 1, CheckIn, (CheckIn * 1440 - 30) / 1440,
         CheckOut, false, "张三 O'Brien", Later},
        {"", "0", "", 1, Later, Later, Later, true, "Test", Later},
        {"\"; --", "-9223372036854775808", "楼'2", -2147483647 - 1, -1.25,
         std::nextafter(CheckIn, 0.0), 2958465.99999999, true, "", 1e-300},
    };
    std::vector<TIssueRecord> expected;
    for (const TIssueRecord& r : cases) {
        this->Store->InsertIssueCardRecord(r.RegisterId, r.CardNo, r.RoomNo, r.CardType,
                                           r.LastCheckInTime, r.CheckInTime, r.CheckOutTime,
                                           r.IsCopy, r.GuestName, r.OpratingTime);
        TIssueRecord kept = r;
        for (TDateTime TIssueRecord::*time :
             {&TIssueRecord::LastCheckInTime, &TIssueRecord::CheckInTime,
              &TIssueRecord::CheckOutTime, &TIssueRecord::OpratingTime}) {
            kept.*time = TypeParam::Kept(r.*time);
        }
        expected.push_back(kept);
    }
    EXPECT_EQ(this->Kind.IssueRecords(), expected);
    EXPECT_EQ(this->LogMessages(), Messages{});
}

// A write sent again after an unknown outcome is kept once; a key that comes back with other
// values is refused for good, and the record it stands for stays as it was.
TYPED_TEST(RecordStoreContractTest, AKeyIsWrittenOnceAndNeverTakenForAnotherRecord) {
    auto& writer = dynamic_cast<TRecordStoreWriter&>(*this->Store);
    const TRoomTimeWrite room{true, "A215", CheckIn, Later};
    const TIssueCardRecord newCard{"R1", "17", "A215", 1, CheckIn, CheckIn, CheckOut,
                                   false, "Guest", Later, "k-1"};
    TIssueCardRecord copyCard = newCard;
    copyCard.IsCopy = true;
    copyCard.IssueKey = "k-2";
    TIssueCardRecord otherGuest = newCard;
    otherGuest.GuestName = "Someone else";
    const auto refused = [](const TWriteFailure& failure) { return failure && failure->Lasting; };

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(writer.TryWriteNewCard(room, newCard), std::nullopt);
        EXPECT_EQ(writer.TryInsertIssueCardRecord(copyCard), std::nullopt);
    }
    EXPECT_TRUE(refused(writer.TryWriteNewCard(room, otherGuest)));
    otherGuest.IssueKey = "k-2";
    EXPECT_TRUE(refused(writer.TryInsertIssueCardRecord(otherGuest)));

    const std::vector<TIssueRecord> records = this->Kind.IssueRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].GuestName, "Guest");
    EXPECT_FALSE(records[0].IsCopy);
    EXPECT_TRUE(records[1].IsCopy);
    EXPECT_EQ(this->Kind.RoomRows(), 1);
}

// A line of writes that waited goes in one go: all of them, in order (the later card's time
// stands), or none when one of them is refused.
TYPED_TEST(RecordStoreContractTest, ALineOfWritesIsWrittenWholeOrNotAtAll) {
    auto& writer = dynamic_cast<TRecordStoreWriter&>(*this->Store);
    const auto newCard = [](const std::string& key, TDateTime start) {
        return TNewCardWrite{{true, "A215", start, start},
                             {key, "1", "A215", 1, start, start, CheckOut, false, "Guest", start,
                              key}};
    };
    ASSERT_EQ(writer.TryWriteAll({newCard("k-1", CheckIn), newCard("k-2", Later)}), std::nullopt);
    EXPECT_EQ(this->Store->GetLastCheckInTime("A215"), TypeParam::Kept(Later));

    TIssueCardRecord otherGuest = newCard("k-1", CheckIn).Record;
    otherGuest.GuestName = "Someone else";
    const TWriteFailure failure = writer.TryWriteAll({newCard("k-3", Later + 1), otherGuest});
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->Lasting);
    EXPECT_EQ(this->Kind.IssueRecords().size(), 2u);
    EXPECT_EQ(this->Store->GetLastCheckInTime("A215"), TypeParam::Kept(Later));
    EXPECT_EQ(this->Kind.RoomRows(), 1);
}

TYPED_TEST(RecordStoreContractTest, UnreachableDatabaseCostsOneLogEntryPerOperation) {
    auto store = TypeParam::MakeUnreachableStore(this->Log);
    EXPECT_EQ(store->GetLastCheckInTime("A215"), 0.0);
    store->UpdateLastCheckInTime("A215", CheckIn);  // fails before any insert
    store->InsertRoom("A215", CheckIn);
    store->InsertIssueCardRecord("R1", "0", "A215", 1, CheckIn, CheckIn, CheckOut, false, "Test",
                                 Later);
    const Messages logged = this->LogMessages();
    ASSERT_EQ(logged.size(), 4u);
    for (const std::string& message : logged) {
        EXPECT_EQ(message, logged.front());
        EXPECT_EQ(message.find("新建房间"), std::string::npos);
        EXPECT_EQ(message.find("Secret-Pa55"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace doorlock::test
