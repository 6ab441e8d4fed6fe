#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using Messages = std::vector<std::string>;

const TDateTime Stored = 45413.25;
const TDateTime Newer = 45414.75;

// What became of one round of the four operations on a damaged or unwritable store.
struct TOutcome {
    TDateTime ReadTime;  // GetLastCheckInTime of the room set up before the damage
    Messages Logged;
};

// Runs the four operations once, each on its own, as the card issue rules would.
TOutcome RunEveryOperation(TSqliteRecordManager& store, const fs::path& logPath) {
    TOutcome outcome;
    outcome.ReadTime = store.GetLastCheckInTime("A215");
    store.UpdateLastCheckInTime("A215", Newer);
    store.InsertRoom("B316", Newer);
    store.InsertIssueCardRecord("R1", "42", "A215", 1, Newer, Newer, Newer, false, "Guest",
                                Newer);
    outcome.Logged = ReadLogMessages(logPath);
    return outcome;
}

class DamagedStoreTest : public RecordStoreTest {
protected:
    void SetUp() override {
        CopyDeliveredDb();
        TSqlite db(DbPath());
        db.Exec("insert into T_Room values('A215', " + std::to_string(Stored) + ")");
    }
};

TEST_F(DamagedStoreTest, DamagedTableOrColumnCostsOnlyTheOperationsThatUseIt) {
    const std::string noRoom = "no such table: T_Room";
    const std::string noRecord = "no such table: T_IssueCardRecord";
    const std::string noOperatingTime = "table T_IssueCardRecord has no column named OpratingTime";
    const std::string noRoomTime = "no such column: LastCheckInTime";
    struct {
        const char* name;
        const char* damage;
        TDateTime readTime;
        Messages logged;
        std::int64_t records;  // rows of T_IssueCardRecord afterwards, when it is there
    } cases[] = {
        {"room table missing", "drop view V_Room; drop table T_Room", 0,
         {noRoom, noRoom, noRoom}, 1},
        {"record table missing", "drop view V_IssueCardRecord; drop table T_IssueCardRecord",
         Stored, {"新建房间B316", noRecord}, -1},
        {"record column missing",
         "drop view V_IssueCardRecord; alter table T_IssueCardRecord drop column OpratingTime",
         Stored, {"新建房间B316", noOperatingTime}, 0},
        {"room column missing", "drop view V_Room; alter table T_Room drop column LastCheckInTime",
         0, {noRoomTime, noRoomTime, "table T_Room has no column named LastCheckInTime"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const fs::path dbPath = dir.Path() / ClientDbFileName;
        fs::copy_file(DbPath(), dbPath);
        TSqlite(dbPath).Exec(c.damage);
        const fs::path logPath = dir.Path() / "log.LOG";
        TLogFile log(logPath.string());
        TSqliteRecordManager store(dbPath.string(), log);

        ASSERT_TRUE(store.OpenDatabase());
        const TOutcome outcome = RunEveryOperation(store, logPath);
        EXPECT_EQ(outcome.ReadTime, c.readTime);
        EXPECT_EQ(outcome.Logged, c.logged);
        TSqlite db(dbPath);
        if (c.records >= 0) {
            EXPECT_EQ(db.Int("select count(*) from T_IssueCardRecord"), c.records);
        }
        EXPECT_EQ(db.Text("pragma integrity_check"), "ok");
    }
}

// A store that cannot be written still answers reads; each write logs why it failed.
TEST_F(DamagedStoreTest, UnwritableStoreStillAnswersReads) {
    struct {
        const char* name;
        std::function<std::shared_ptr<void>(const fs::path& dir, const fs::path& db)> hold;
        std::string message;
    } cases[] = {
        {"file read-only",
         [](const fs::path&, const fs::path& db) {
             fs::permissions(db, fs::perms::owner_read | fs::perms::group_read);
             return std::shared_ptr<void>();
         },
         "attempt to write a readonly database"},
        {"directory read-only",
         [](const fs::path& dir, const fs::path&) {
             fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
             return std::shared_ptr<void>(nullptr, [dir](void*) {
                 fs::permissions(dir, fs::perms::owner_all);
             });
         },
         "attempt to write a readonly database"},
        {"held by another process longer than the busy timeout",
         [](const fs::path&, const fs::path& db) {
             return std::shared_ptr<void>(std::make_shared<THeldDatabase>(db));
         },
         "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const fs::path dbPath = dir.Path() / ClientDbFileName;
        fs::copy_file(DbPath(), dbPath);
        TTempDir logDir;
        const fs::path logPath = logDir.Path() / "log.LOG";
        TLogFile log(logPath.string());
        const TFileModesObeyed modesObeyed;
        const auto held = c.hold(dir.Path(), dbPath);
        TSqliteRecordManager store(dbPath.string(), log);

        ASSERT_TRUE(store.OpenDatabase());
        const TOutcome outcome = RunEveryOperation(store, logPath);
        EXPECT_EQ(outcome.ReadTime, Stored);
        EXPECT_EQ(outcome.Logged, Messages(3, c.message));
    }
}

}  // namespace
}  // namespace doorlock::test
