// The filters of doorlock-records asked of the store itself: the same rows, in the same order,
// from Client.mdb and from the shared store on a PostgreSQL server, and exactly the rows the
// filter's rule takes, whatever odd text a filter or a row holds.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordStoreFactoryUnit.h"
#include "RecordsTestSupport.h"
#include "SqliteRecordSourceUnit.h"

namespace doorlock::test {
namespace {

using TReadRecord = doorlock::TIssueRecord;

TDateTime At(int day, int hour, int minute = 0) {
    return EncodeDateTime({2024, 5, day, hour, minute, 0, 0});
}

// One row as a SQL tuple of literals; an empty optional is NULL.
struct TRow {
    std::optional<std::string> RegisterId, CardNo, RoomNo, GuestName;
    std::optional<TDateTime> LastCheckInTime, CheckOutTime, OpratingTime;
};

std::string Quoted(const std::optional<std::string>& text) {
    if (!text) return "null";
    std::string quoted = "'";
    for (const char c : *text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Client.mdb: a fresh copy of the delivered file; date-times are the day counts themselves.
class TClientDbKind {
public:
    TClientDbKind() { fs::copy_file(DOORLOCK_CLIENT_DB, Path()); }
    std::string Name() const { return Path().string(); }
    void Exec(const std::string& sql) const { TSqlite(Path()).Exec(sql); }
    static std::string Time(const std::optional<TDateTime>& value) {
        return value ? std::to_string(*value) : "null";
    }
    std::string Filler(const std::string& room, int rows) const {
        return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
               std::to_string(rows) +
               ") insert into T_IssueCardRecord(RoomNo, CardNo) select " + Quoted(room) +
               ", i from n";
    }

private:
    fs::path Path() const { return Dir_.Path() / ClientDbFileName; }
    TTempDir Dir_;
};

// A fresh database with the delivered schema on the test server.
class TPostgresKind {
public:
    std::string Name() const { return Db_.ConnectionString(); }
    void Exec(const std::string& sql) const { Db_.Exec(sql); }
    static std::string Time(const std::optional<TDateTime>& value) {
        if (!value) return "null";
        return "timestamp '2000-01-01' + " + std::to_string(DayCountToPostgresTimestamp(*value)) +
               " * interval '1 microsecond'";
    }
    std::string Filler(const std::string& room, int rows) const {
        return "insert into T_IssueCardRecord(RoomNo, CardNo) select " + Quoted(room) +
               ", i::text from generate_series(1, " + std::to_string(rows) + ") as i";
    }

private:
    doorlock::testing::TPostgresTestDatabase Db_;
};

template <typename TKind>
class RecordQueryTest : public ::testing::Test {
protected:
    void Add(const TRow& row) {
        Kind.Exec("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, GuestName, "
                  "LastCheckInTime, CheckOutTime, OpratingTime) values(" +
                  Quoted(row.RegisterId) + ", " + Quoted(row.CardNo) + ", " + Quoted(row.RoomNo) +
                  ", " + Quoted(row.GuestName) + ", " + TKind::Time(row.LastCheckInTime) + ", " +
                  TKind::Time(row.CheckOutTime) + ", " + TKind::Time(row.OpratingTime) + ")");
    }

    std::vector<std::int64_t> Ids(const TIssueRecordFilter& filter) {
        std::vector<std::int64_t> ids;
        OpenRecordSource(Kind.Name())->ForEachIssueRecord(
            filter, [&ids](const TReadRecord& record) { ids.push_back(record.Id); });
        return ids;
    }

    // The IDs the filter's rule takes of every row, in the order of the rows.
    std::vector<std::int64_t> RuleIds(const TIssueRecordFilter& filter) {
        std::vector<std::int64_t> ids;
        const auto source = OpenRecordSource(Kind.Name());
        for (const TReadRecord& record : source->ReadIssueRecords())
            if (filter.Matches(record)) ids.push_back(record.Id);
        return ids;
    }

    TKind Kind;
};

class KindNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, TClientDbKind> ? "ClientMdb" : "PostgreSQL";
    }
};
using Kinds = ::testing::Types<TClientDbKind, TPostgresKind>;
TYPED_TEST_SUITE(RecordQueryTest, Kinds, KindNames);

const std::string DropTable = "'; drop table T_IssueCardRecord; --";

TYPED_TEST(RecordQueryTest, EachFilterTakesTheRowsItsRuleTakesInTheOrderWritten) {
    const TRow rows[] = {
        {"R1", "2405011400010203", "010203", "Zhang San 张三", At(1, 14), At(3, 12), At(1, 14, 5)},
        {"R2", "0", "010203", "O'Brien", At(1, 14), At(3, 12), At(1, 15)},
        {"R3", "999", "010204", "100% _x_", At(2, 14), At(4, 12), At(2, 10)},
        {},  // every column empty, as another tool may leave a row
        {"R5", "555", "", "ZHANG si", std::nullopt, At(5, 12), At(3, 0)},
        {"R6", "666", DropTable, "a'b\"c%_\\?$1", At(1, 0), At(9, 0), At(4, 0)},
    };
    for (const TRow& row : rows) this->Add(row);
    const auto with = [](auto change) {
        TIssueRecordFilter filter;
        change(filter);
        return filter;
    };
    const struct {
        const char* Case;
        TIssueRecordFilter Filter;
        std::vector<int> Rows;  // 1 for the first row written
    } cases[] = {
        {"no condition", {}, {1, 2, 3, 4, 5, 6}},
        {"room", with([](auto& f) { f.RoomNo = "010203"; }), {1, 2}},
        {"empty room takes the empty and the NULL", with([](auto& f) { f.RoomNo = ""; }), {4, 5}},
        {"room with SQL in it", with([](auto& f) { f.RoomNo = DropTable; }), {6}},
        {"a room pattern is no pattern", with([](auto& f) { f.RoomNo = "0102%"; }), {}},
        {"register", with([](auto& f) { f.RegisterId = "R1"; }), {1}},
        {"empty register", with([](auto& f) { f.RegisterId = ""; }), {4}},
        {"card not written", with([](auto& f) { f.CardNo = "0"; }), {2}},
        {"name part in any ASCII case", with([](auto& f) { f.GuestNamePart = "zHaNg"; }), {1, 5}},
        {"Chinese name part", with([](auto& f) { f.GuestNamePart = "张"; }), {1}},
        {"quote in a name part", with([](auto& f) { f.GuestNamePart = "'"; }), {2, 6}},
        {"percent is a percent", with([](auto& f) { f.GuestNamePart = "%"; }), {3, 6}},
        {"underscore is an underscore", with([](auto& f) { f.GuestNamePart = "_"; }), {3, 6}},
        {"quotes, backslash and markers",
         with([](auto& f) { f.GuestNamePart = "\"c%_\\?$1"; }), {6}},
        {"an empty name part takes every name but an empty one",
         with([](auto& f) { f.GuestNamePart = ""; }), {1, 2, 3, 5, 6}},
        {"written since, inclusive", with([](auto& f) { f.WrittenSince = At(2, 10); }), {3, 5, 6}},
        {"written until, inclusive", with([](auto& f) { f.WrittenUntil = At(1, 15); }), {1, 2}},
        {"written between", with([](auto& f) {
             f.WrittenSince = At(1, 15);
             f.WrittenUntil = At(3, 0);
         }), {2, 3, 5}},
        {"valid in the middle", with([](auto& f) { f.ValidAt = At(2, 9); }), {1, 6}},
        {"valid at the start", with([](auto& f) { f.ValidAt = At(1, 14); }), {1, 6}},
        {"valid at the end", with([](auto& f) { f.ValidAt = At(3, 12); }), {1, 3, 6}},
        {"valid a microsecond-odd moment", with([](auto& f) { f.ValidAt = At(3, 12) + 1e-11; }),
         {3, 6}},
        {"room and validity", with([](auto& f) {
             f.RoomNo = "010203";
             f.ValidAt = At(2, 9);
         }), {1}},
        {"room, name and time", with([](auto& f) {
             f.RoomNo = "010204";
             f.GuestNamePart = "X";
             f.WrittenSince = At(2, 10);
         }), {3}},
    };
    const std::vector<std::int64_t> all = this->Ids({});
    ASSERT_EQ(all.size(), std::size(rows));
    for (const auto& c : cases) {
        std::vector<std::int64_t> expected;
        for (const int row : c.Rows) expected.push_back(all[static_cast<std::size_t>(row - 1)]);
        EXPECT_EQ(this->Ids(c.Filter), expected) << c.Case;
        EXPECT_EQ(this->RuleIds(c.Filter), expected) << c.Case;
    }
}

TYPED_TEST(RecordQueryTest, RowsBeyondOnePageComeWholeAndInOrder) {
    const int filler = 2 * TRecordSource::IssueRecordsPageRows + 1;
    this->Add({"R1", "1", "010203", "", At(1, 14), At(3, 12), At(1, 14)});
    this->Kind.Exec(this->Kind.Filler("FILL", filler));
    this->Add({"R2", "2", "010203", "", At(1, 14), At(3, 12), At(1, 14)});

    TIssueRecordFilter fill;
    fill.RoomNo = "FILL";
    const std::vector<std::int64_t> ids = this->Ids(fill);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(filler));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "no row twice";
    EXPECT_EQ(this->Ids({}).size(), static_cast<std::size_t>(filler) + 2);
    TIssueRecordFilter room;
    room.RoomNo = "010203";
    EXPECT_EQ(this->Ids(room), (std::vector<std::int64_t>{ids.front() - 1, ids.back() + 1}));
}

TYPED_TEST(RecordQueryTest, RoomsAreFoundByTheirWholeKeyEvenWithQuotes) {
    for (const std::string& room : {std::string("A215"), DropTable, std::string("A2150")})
        this->Kind.Exec("insert into T_Room(RoomNo) values(" + Quoted(room) + ")");
    const auto rooms = [this](const std::optional<std::string>& key) {
        std::vector<std::string> found;
        OpenRecordSource(this->Kind.Name())->ForEachRoom(
            {key}, [&found](const TRoomRecord& room) { found.push_back(room.RoomNo); });
        return found;
    };
    EXPECT_EQ(rooms(std::nullopt), (std::vector<std::string>{DropTable, "A215", "A2150"}));
    EXPECT_EQ(rooms(DropTable), std::vector<std::string>{DropTable});
    EXPECT_EQ(rooms("A215"), std::vector<std::string>{"A215"});
    EXPECT_EQ(rooms("A%"), std::vector<std::string>{});
}

// Another tool may leave a text in a date-time column of Client.mdb, or a whole number: the
// filters take such a row exactly when the rule does, by the number the record reads as.
TEST(ClientDbRecordQueryTest, TextsAndIntegersInDateTimeColumnsAreComparedAsTheyRead) {
    TClientDbKind kind;
    kind.Exec("insert into T_IssueCardRecord(CardNo, LastCheckInTime, CheckOutTime, OpratingTime) "
              "values('1', '', '', ''), ('2', 'x', '45500', '2024-05-01'), "
              "('3', 45413, 45420, 45414), ('4', -1, 'zz', 0), ('5', null, 45420, x'41')");
    const TDateTime moments[] = {-2, -1, 0, 1, 2024, 2025, 45413, 45414, 45417.5, 45420, 50000};
    std::vector<TReadRecord> every;
    TSqliteRecordSource source(kind.Name());
    source.ForEachIssueRecord({}, [&every](const TReadRecord& r) { every.push_back(r); });
    ASSERT_EQ(every.size(), 5U);
    for (const TDateTime moment : moments) {
        TIssueRecordFilter since, until, valid;
        since.WrittenSince = moment;
        until.WrittenUntil = moment;
        valid.ValidAt = moment;
        for (const TIssueRecordFilter& filter : {since, until, valid}) {
            std::vector<std::int64_t> read, rule;
            source.ForEachIssueRecord(filter,
                                      [&read](const TReadRecord& r) { read.push_back(r.Id); });
            for (const TReadRecord& record : every)
                if (filter.Matches(record)) rule.push_back(record.Id);
            EXPECT_EQ(read, rule) << "at " << moment;
        }
    }
}

}  // namespace
}  // namespace doorlock::test
