// The pending-writes queue in front of the shared store on a PostgreSQL server: what the
// workstation answers when the server cannot be read, and tables of the previous version.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PendingWritesRecordManagerUnit.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresSchemaUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using TQueue = TPendingWritesRecordManager;
using TRows = std::vector<std::vector<std::string>>;
using doorlock::testing::TPostgresServer;
using doorlock::testing::TPostgresTestDatabase;

// Serves as the queue's third constructor argument in the second test and as the polling step in
// WaitUntilWritten.
constexpr std::chrono::milliseconds QuickRetry{50};

// The one start value fills three time fields, and check-out is start + 2: 45413.25 gives
// 45415.25.
TIssueCardRecord NewCard(const std::string& registration, const std::string& room,
                         TDateTime start) {
    return {registration, "1", room, 1, start, start, start + 2, false, "Guest", start, ""};
}

// Polls for at most 400 × 50 ms, 20 seconds, so a write that stays stuck gives false instead of
// hanging the test.
bool WaitUntilWritten(const TQueue& queue) {
    for (int wait = 0; wait < 400 && queue.WaitingCount() > 0; ++wait)
        std::this_thread::sleep_for(QuickRetry);
    // Reads the count again, so a queue that emptied during the last sleep still counts as
    // written.
    return queue.WaitingCount() == 0;
}

class SharedStoreQueueTest : public RecordStoreTest {};

TEST_F(SharedStoreQueueTest, AnUnreadableStoreGivesTheTimeThisWorkstationWroteOrSaysTheCardStartsNow) {
    // This test stops its server, so it starts one of its own rather than using the shared one of
    // the next test.
    TPostgresServer server;
    const TPostgresTestDatabase db(server.ConnectionString());
    auto store = std::make_shared<TPostgresRecordManager>(db.ConnectionString(), Log);
    TQueue queue(store, Log);
    queue.RecordNewCard(NewCard("R1", "K1", 45413.25));
    queue.InsertRoom("K2", 45414.5);
    // Both writes must have left the queue before the server stops; otherwise the times below
    // could come from writes still waiting.
    ASSERT_EQ(queue.WaitingCount(), 0u);

    server.Stop();
    // Exact comparison works because .25 and .5 have exact binary forms.
    EXPECT_EQ(queue.GetLastCheckInTime("K1"), 45413.25);
    EXPECT_EQ(queue.GetLastCheckInTime("K2"), 45414.5);
    // U1 was not written here, so there is no time to fall back on: the result is 0.0 and the last
    // log entry names the room.
    EXPECT_EQ(queue.GetLastCheckInTime("U1"), 0.0);
    const auto logged = LogMessages();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), std::string(TQueue::UnreadableMessage) + "U1");
    server.Start();
}

// The tables as the previous version made them: no issue key, no issue time.
constexpr const char* PreviousSchema =
    "create table T_Room (RoomNo text primary key, LastCheckInTime timestamp);"
    "create table T_IssueCardRecord (ID bigint generated always as identity primary key,"
    " RegisterId text, CardNo text, RoomNo text, CardType integer, LastCheckInTime timestamp,"
    " CheckInTime timestamp, CheckOutTime timestamp, IsCopy boolean, GuestName text,"
    " OpratingTime timestamp);"
    "insert into T_Room values ('OLD', '2024-05-01 14:00');"
    "insert into T_IssueCardRecord(RegisterId) values ('before');";

TEST_F(SharedStoreQueueTest, TablesOfThePreviousVersionAreReadAndWaitedForUntilUpgraded) {
    const TPostgresTestDatabase db(doorlock::testing::SharedTestServer(),
                                   TPostgresTestDatabase::Empty);
    db.Exec(PreviousSchema);
    auto store = std::make_shared<TPostgresRecordManager>(db.ConnectionString(), Log);
    TQueue queue(store, Log, QuickRetry);
    const auto notices = std::make_shared<TNoticeRecorder>();
    queue.SetNotices(notices);

    EXPECT_NE(queue.GetLastCheckInTime("OLD"), 0.0);
    queue.RecordNewCard(NewCard("R1", "K1", 45413.25));
    EXPECT_EQ(queue.WaitingCount(), 1u);
    // 200 ms leaves room for several retries, so a message repeated on each try would show in the
    // counts below.
    std::this_thread::sleep_for(4 * QuickRetry);
    // The operator hears once what to run, however often the write is tried.
    const auto logged = LogMessages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         std::string(TPostgresRecordManager::OldSchemaMessage)),
              2)  // when found, and as the first failure of the waiting write
        << ::testing::PrintToString(logged);
    // The whole list is compared, so a repeated notice fails too. The final "1" is the number of
    // waiting writes.
    EXPECT_EQ(notices->Lines(),
              (std::vector<std::string>{TPostgresRecordManager::OldSchemaMessage,
                                        std::string(TQueue::WaitingMessage) + "1"}));

    // The upgrade runs while the queue is alive; its own retry must then succeed without a new
    // queue or store.
    db.Exec(PostgresRecordStoreUpgrade);
    db.Exec(PostgresRecordStoreUpgrade);  // a second run changes nothing
    ASSERT_TRUE(WaitUntilWritten(queue));
    // The old row keeps a null key, and R1 appears once despite the repeated tries.
    EXPECT_EQ(db.Rows("select RegisterId, IssueKey is null from T_IssueCardRecord order by ID"),
              (TRows{{"before", "t"}, {"R1", "f"}}));
    // K1 comes from RecordNewCard alone: recording a card also adds its room.
    EXPECT_EQ(db.Rows("select RoomNo from T_Room order by RoomNo"), (TRows{{"K1"}, {"OLD"}}));
}

}  // namespace
}  // namespace doorlock::test
