#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseRows.h"
#include "PendingWritesRecordManagerUnit.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

constexpr int ThreadCount = 16;
constexpr int RoundsPerThread = 8;

TDateTime ValueFor(int thread, int round) { return 45413.0 + (thread * 100 + round) / 86400.123; }

TEST_F(RecordStoreTest, SixteenThreadsAtOnceLeaveEveryRowAndASoundFile) {
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    ASSERT_TRUE(store.OpenDatabase());

    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&store, t] {
                const std::string room = "R" + std::to_string(t);
                for (int round = 0; round < RoundsPerThread; ++round) {
                    const TDateTime value = ValueFor(t, round);
                    store.UpdateLastCheckInTime(room, value);
                    // Every thread updates this one room too: only the very first update
                    // may add it, since update and insert run as one operation.
                    store.UpdateLastCheckInTime("Shared", value);
                    EXPECT_EQ(store.GetLastCheckInTime(room), value);
                    store.InsertIssueCardRecord(std::to_string(round), "0", room, 1, value, value,
                                                value, round % 2 == 1, "Test", value);
                }
            });
        }
    }

    TSqlite db(DbPath());
    EXPECT_EQ(db.Text("pragma integrity_check"), "ok");
    EXPECT_EQ(db.Int("select count(*) from T_Room"), ThreadCount + 1);
    EXPECT_EQ(db.Int("select count(*) from T_IssueCardRecord"), ThreadCount * RoundsPerThread);
    for (int t = 0; t < ThreadCount; ++t) {
        const std::string room = "R" + std::to_string(t);
        SCOPED_TRACE(room);
        EXPECT_EQ(store.GetLastCheckInTime(room), ValueFor(t, RoundsPerThread - 1));
        EXPECT_EQ(db.Int("select count(*) from T_IssueCardRecord where RoomNo = '" + room + "'"),
                  RoundsPerThread);
    }

    std::vector<std::string> expected{"新建房间Shared"};
    for (int t = 0; t < ThreadCount; ++t) {
        expected.push_back("新建房间R" + std::to_string(t));
    }
    std::vector<std::string> logged = LogMessages();
    std::sort(expected.begin(), expected.end());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, expected);
}

TEST_F(RecordStoreTest, ReaderHoldingTheFileDoesNotMakeWritesFail) {
    CopyDeliveredDb();
    TSqliteRecordManager store(DbPath().string(), Log);
    ASSERT_TRUE(store.OpenDatabase());
    store.InsertRoom("A215", 45000.5);

    // A reporting tool in the middle of a read transaction.
    TSqlite reader(DbPath());
    reader.Exec("begin");
    EXPECT_EQ(reader.Int("select count(*) from T_Room"), 1);

    store.UpdateLastCheckInTime("A215", 45001.5);
    store.UpdateLastCheckInTime("B316", 45002.5);
    store.InsertIssueCardRecord("", "0", "B316", 1, 45002.5, 45002.5, 45003.5, false, "Test",
                                45002.5);
    EXPECT_EQ(store.GetLastCheckInTime("A215"), 45001.5);
    EXPECT_EQ(reader.Int("select count(*) from T_Room"), 1);  // its own snapshot
    reader.Exec("commit");

    EXPECT_EQ(reader.Int("select count(*) from T_Room"), 2);
    EXPECT_EQ(reader.Int("select count(*) from T_IssueCardRecord"), 1);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"新建房间A215", "新建房间B316"}));
}

// With a journal too, whose appends, shared syncs and marks the threads overlap; a queue
// started afterwards on the same directory finds nothing left to write.
TEST_F(RecordStoreTest, ThreadsWritingWhileTheFileIsHeldKeepEveryRowInEachThreadsOrder) {
    for (const bool journaled : {false, true}) {
        SCOPED_TRACE(journaled ? "with a journal" : "in memory");
        CopyDeliveredDb();
        const TTempDir journalDir;
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        ASSERT_TRUE(store->OpenDatabase());
        const auto makeQueue = [&] {
            const std::chrono::milliseconds retry(20);
            return journaled ? std::make_unique<TPendingWritesRecordManager>(
                                   store, Log, journalDir.Path().string() + "/", retry)
                             : std::make_unique<TPendingWritesRecordManager>(store, Log, retry);
        };
        {
            // Held before the queue's retry thread exists, so the other process is forked from a
            // process with one thread.
            THeldDatabase held(DbPath());
            const auto owned = makeQueue();
            TPendingWritesRecordManager& queue = *owned;
            {
                std::vector<std::jthread> threads;
                for (int t = 0; t < ThreadCount; ++t) {
                    threads.emplace_back([&queue, t] {
                        const std::string room = "R" + std::to_string(t);
                        for (int round = 0; round < RoundsPerThread; ++round) {
                            const TDateTime value = ValueFor(t, round);
                            queue.UpdateLastCheckInTime(room, value);
                            // The room's own newest time, whether written or still waiting.
                            EXPECT_EQ(queue.GetLastCheckInTime(room), value);
                            queue.InsertIssueCardRecord(room, std::to_string(round), room, 1, value,
                                                        value, value, false, "Test", value);
                        }
                    });
                }
                // Freed while the threads still write, so retries and new writes overlap.
                threads.front().join();
                held.Free();
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (queue.WaitingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(queue.WaitingCount(), 0u);
        }
        makeQueue().reset();

        TSqlite db(DbPath());
        EXPECT_EQ(db.Text("pragma integrity_check"), "ok");
        for (int t = 0; t < ThreadCount; ++t) {
            const std::string room = "R" + std::to_string(t);
            SCOPED_TRACE(room);
            EXPECT_EQ(store->GetLastCheckInTime(room), ValueFor(t, RoundsPerThread - 1));
            std::vector<std::string> expected;
            for (int round = 0; round < RoundsPerThread; ++round) {
                expected.push_back(std::to_string(round));
            }
            EXPECT_EQ(
                doorlock::testing::QueryJoinedRows(
                    DbPath().string(), "select CardNo from T_IssueCardRecord where RegisterId = '" +
                                           room + "' order by ID"),
                expected);
        }
    }
}

}  // namespace
}  // namespace doorlock::test
