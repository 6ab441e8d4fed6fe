// What the program writes, doorlock-records reads back as the same rows: one record type for
// both, over Client.mdb and the shared store on a PostgreSQL server, each reached by the name
// the tool is given.

#include <memory>
#include <string>
#include <vector>

#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordStoreFactoryUnit.h"
#include "RecordStoreKindUnit.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

// Client.mdb: a fresh copy of the delivered file; the tool names it by its path.
class TClientDbName {
public:
    TClientDbName() { fs::copy_file(DOORLOCK_CLIENT_DB, Path()); }
    std::string Name() const { return Path().string(); }
    std::unique_ptr<TLoggingRecordStore> MakeStore(TLogFile& log) const {
        return std::make_unique<TSqliteRecordManager>(Name(), log);
    }
    static TDateTime Kept(TDateTime value) { return value; }

private:
    fs::path Path() const { return Dir_.Path() / ClientDbFileName; }
    TTempDir Dir_;
};

// A fresh database on the test server; the tool names it by its connection string.
class TPostgresName {
public:
    std::string Name() const { return Db_.ConnectionString(); }
    std::unique_ptr<TLoggingRecordStore> MakeStore(TLogFile& log) const {
        return std::make_unique<TPostgresRecordManager>(Name(), log);
    }
    // Kept to the microsecond.
    static TDateTime Kept(TDateTime value) {
        return PostgresTimestampToDayCount(DayCountToPostgresTimestamp(value));
    }

private:
    doorlock::testing::TPostgresTestDatabase Db_;
};

template <typename TName>
class RecordSourceTest : public ::testing::Test {
protected:
    RecordSourceTest() : Log(LogPath().string()) {}

    fs::path LogPath() const { return LogDir.Path() / "20240501.LOG"; }

    // The row a written record becomes: every column holds the value written.
    static TIssueRecord Stored(const TIssueCardRecord& written, std::int64_t id) {
        TIssueRecord row;
        static_cast<TIssueCardColumns<TStoredForm>&>(row) = {written.RegisterId,
                                                             written.CardNo,
                                                             written.RoomNo,
                                                             written.CardType,
                                                             TName::Kept(written.LastCheckInTime),
                                                             TName::Kept(written.CheckInTime),
                                                             TName::Kept(written.CheckOutTime),
                                                             written.IsCopy,
                                                             written.GuestName,
                                                             TName::Kept(written.OpratingTime)};
        row.Id = id;
        return row;
    }

    TTempDir LogDir;
    TLogFile Log;
    TName Name;
};

class NameKinds {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, TClientDbName> ? "ClientMdb" : "PostgreSQL";
    }
};
using Names = ::testing::Types<TClientDbName, TPostgresName>;
TYPED_TEST_SUITE(RecordSourceTest, Names, NameKinds);

void ExpectSameRecord(const TIssueRecord& read, const TIssueRecord& expected) {
    EXPECT_EQ(read.Id, expected.Id);
    EXPECT_EQ(read.RegisterId, expected.RegisterId);
    EXPECT_EQ(read.CardNo, expected.CardNo);
    EXPECT_EQ(read.RoomNo, expected.RoomNo);
    EXPECT_EQ(read.CardType, expected.CardType);
    EXPECT_EQ(read.LastCheckInTime, expected.LastCheckInTime);
    EXPECT_EQ(read.CheckInTime, expected.CheckInTime);
    EXPECT_EQ(read.CheckOutTime, expected.CheckOutTime);
    EXPECT_EQ(read.IsCopy, expected.IsCopy);
    EXPECT_EQ(read.GuestName, expected.GuestName);
    EXPECT_EQ(read.OpratingTime, expected.OpratingTime);
}

TYPED_TEST(RecordSourceTest, WhatTheProgramWritesTheToolReadsAsTheSameRecords) {
    const TDateTime start = 45413.0 + 49543.123 / 86400.0;  // 2024-05-01 13:45:43.123
    const TIssueCardRecord written[] = {
        {"R-17", "-9223372036854775807", "010203", 1, start, start, start + 2.5, false,
         "张三 O'Brien", start + 1.0 / 3.0, ""},
        {"", "0", "", 2, -1.25, 0.0, 2958465.5, true, "", 0.1, ""},
    };
    const auto store = this->Name.MakeStore(this->Log);
    store->RecordNewCard(written[0]);
    const TIssueCardRecord& copy = written[1];
    store->InsertIssueCardRecord(copy.RegisterId, copy.CardNo, copy.RoomNo, copy.CardType,
                                 copy.LastCheckInTime, copy.CheckInTime, copy.CheckOutTime,
                                 copy.IsCopy, copy.GuestName, copy.OpratingTime);
    store->Close();
    EXPECT_EQ(ReadLogMessages(this->LogPath()), std::vector<std::string>{"新建房间010203"});

    const auto source = OpenRecordSource(this->Name.Name());
    const std::vector<TIssueRecord> read = source->ReadIssueRecords();
    ASSERT_EQ(read.size(), std::size(written));
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ExpectSameRecord(read[i],
                         this->Stored(written[i], read[0].Id + static_cast<std::int64_t>(i)));
    }
    const std::vector<TRoomRecord> rooms = source->ReadRooms();
    ASSERT_EQ(rooms.size(), 1U);
    EXPECT_EQ(rooms[0].RoomNo, "010203");
    EXPECT_EQ(rooms[0].LastCheckInTime, TypeParam::Kept(start));
}

TEST(RecordStoreKindTest, ASettingAndAToolsNameAreReadByOneRule) {
    using enum TRecordStoreKind;
    const struct {
        const char* Name;
        TRecordStoreKind Setting;  // the program's RecordStore setting
        TRecordStoreKind Tool;     // a tool's --db
    } cases[] = {
        {"", ClientDbFile, ClientDbFile},
        {"postgresql://desk@db.hotel/records", Postgres, Postgres},
        {"postgres://db.hotel/records", Postgres, Postgres},
        {"host=db.hotel dbname=records", Postgres, Postgres},
        {"records", Postgres, ClientDbFile},
        {"/var/lib/doorlock/Client.mdb", Postgres, ClientDbFile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordStoreKindOf(c.Name, TPlainStoreName::PostgresDatabase), c.Setting)
            << "setting [" << c.Name << "]";
        EXPECT_EQ(RecordStoreKindOf(c.Name, TPlainStoreName::ClientDbFile), c.Tool)
            << "--db [" << c.Name << "]";
    }
}

}  // namespace
}  // namespace doorlock::test
