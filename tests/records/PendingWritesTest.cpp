#include <sys/mount.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseRows.h"
#include "PendingWritesRecordManagerUnit.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using Messages = std::vector<std::string>;
using TQueue = TPendingWritesRecordManager;

constexpr std::chrono::milliseconds QuickRetry{50};
constexpr int IssuesWhileBlocked = 6;

// A guest name long enough that its row needs new pages, so a full disk refuses it.
std::string GuestName(int issue) {
    return "Guest" + std::to_string(issue) + std::string(20000, 'x');
}

TDateTime TimeOf(int issue) { return 45413.0 + issue / 24.0; }

// The card issue rules' writes for one new card.
void Issue(TDoorlockRecordManager& store, int issue) {
    const std::string room = "R" + std::to_string(issue % 3);
    store.UpdateLastCheckInTime(room, TimeOf(issue));
    store.InsertIssueCardRecord("Reg" + std::to_string(issue), std::to_string(issue), room, 1,
                                TimeOf(issue), TimeOf(issue), TimeOf(issue) + 1, false,
                                GuestName(issue), TimeOf(issue));
}

// Waits generously for the queue to empty; false when it never does.
bool WaitUntilWritten(const TQueue& queue) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.WaitingCount() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(QuickRetry);
    }
    return true;
}

// A small file system of its own, so that filling it fills the disk for the database alone.
class TSmallDisk {
public:
    explicit TSmallDisk(const fs::path& where) : Where_(where) {
        Mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~TSmallDisk() {
        if (Mounted_) {
            ::umount2(Where_.c_str(), MNT_DETACH);
        }
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    bool Mounted() const { return Mounted_; }

    // Writes a filler file until the disk refuses more.
    void Fill() const {
        std::ofstream filler(Where_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    void Free() const { fs::remove(Where_ / "filler"); }

private:
    fs::path Where_;
    bool Mounted_ = false;
};

// A way the store is kept from writing: blocking answers what frees it again.
struct TBlocker {
    const char* name;
    std::function<std::function<void()>(const fs::path& db)> block;
    // Blocked before the store opens the file (an open file stays writable to it).
    bool beforeOpening;
};

class PendingWritesTest : public RecordStoreTest {
protected:
    // Issues one card while the store writes, more while it cannot, then frees it; every
    // issue must end up in the file in order, with one line when the writes began to wait
    // and one when they were all written.
    void RunBlockedAndFreed(const TBlocker& blocker, const fs::path& dir) {
        SCOPED_TRACE(blocker.name);
        const fs::path dbPath = dir / ClientDbFileName;
        fs::copy_file(DOORLOCK_CLIENT_DB, dbPath);
        // Apart from the database, so that a full disk does not take the log's lines too.
        const TTempDir logDir;
        const fs::path logPath = logDir.Path() / "log.LOG";
        TLogFile log(logPath.string());
        const TFileModesObeyed modesObeyed;  // before the retry thread starts: it inherits
        auto store = std::make_shared<TSqliteRecordManager>(dbPath.string(), log);
        auto notices = std::make_shared<TNoticeRecorder>();
        {
            std::function<void()> free;
            if (blocker.beforeOpening) {
                free = blocker.block(dbPath);
            }
            TQueue queue(store, log, QuickRetry);
            queue.SetNotices(notices);
            Issue(queue, 0);
            EXPECT_EQ(queue.WaitingCount() > 0, blocker.beforeOpening);
            if (!blocker.beforeOpening) {
                free = blocker.block(dbPath);
            }
            for (int issue = 1; issue <= IssuesWhileBlocked; ++issue) {
                Issue(queue, issue);
            }
            EXPECT_GT(queue.WaitingCount(), 0u);
            // A copy card now gets the time that waits for its room.
            EXPECT_EQ(queue.GetLastCheckInTime("R0"), TimeOf(6));
            EXPECT_EQ(queue.GetLastCheckInTime("R2"), TimeOf(5));

            free();
            ASSERT_TRUE(WaitUntilWritten(queue));
        }

        TSqlite db(dbPath);
        EXPECT_EQ(db.Text("pragma integrity_check"), "ok");
        std::vector<std::string> expected;
        for (int issue = 0; issue <= IssuesWhileBlocked; ++issue) {
            expected.push_back("Reg" + std::to_string(issue) + "|" + GuestName(issue));
        }
        EXPECT_EQ(
            doorlock::testing::QueryJoinedRows(
                dbPath.string(), "select RegisterId, GuestName from T_IssueCardRecord order by ID"),
            expected);
        for (const auto& [room, issue] : {std::pair{"R0", 6}, {"R1", 4}, {"R2", 5}}) {
            EXPECT_EQ(store->GetLastCheckInTime(room), TimeOf(issue)) << room;
        }
        // Every write after the first failure waited; on a full disk a room time that fits in
        // the pages already there may still be written before the first failure.
        const Messages told = notices->Lines();
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[0], std::string(TQueue::WaitingMessage) + "1");
        const int waited = 2 * (IssuesWhileBlocked + (blocker.beforeOpening ? 1 : 0));
        EXPECT_TRUE(told[1] == TQueue::ClearedMessage + std::to_string(waited) ||
                    told[1] == TQueue::ClearedMessage + std::to_string(waited - 1))
            << told[1];
        Messages logged;
        for (const std::string& line : ReadLogMessages(logPath)) {
            if (line.rfind("新建房间", 0) != 0) {
                logged.push_back(line);
            }
        }
        ASSERT_EQ(logged.size(), 3u);  // the store's own message of the first failure, then these
        EXPECT_EQ(Messages(logged.begin() + 1, logged.end()), told);
    }
};

TEST_F(PendingWritesTest, WritesKeptWhileTheStoreCannotWriteAreAllWrittenInOrderOnceItCan) {
    const TBlocker blockers[] = {
        {"database held by another process",
         [](const fs::path& db) -> std::function<void()> {
             auto held = std::make_shared<THeldDatabase>(db);
             return [held] { held->Free(); };
         },
         false},
        {"file read-only",
         [](const fs::path& db) -> std::function<void()> {
             fs::permissions(db, fs::perms::owner_read | fs::perms::group_read);
             return [db] { fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write); };
         },
         true},
    };
    for (const TBlocker& blocker : blockers) {
        TTempDir dir;
        RunBlockedAndFreed(blocker, dir.Path());
    }
}

TEST_F(PendingWritesTest, WritesKeptWhileTheDiskIsFullAreAllWrittenOnceThereIsRoom) {
    TTempDir dir;
    const TSmallDisk disk(dir.Path());
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no small file system can be mounted here";
    }
    RunBlockedAndFreed({"disk full",
                        [&disk](const fs::path&) -> std::function<void()> {
                            disk.Fill();
                            return [&disk] { disk.Free(); };
                        },
                        false},
                       dir.Path());
}

}  // namespace
}  // namespace doorlock::test
