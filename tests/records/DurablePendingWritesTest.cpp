// The waiting writes kept on disk: the file's own promises, and a queue that ends with writes
// waiting and a later one that starts from them.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseRows.h"
#include "PendingRecordsFileUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using TQueue = TPendingWritesRecordManager;

TIssueCardRecord Record(const std::string& guest, const std::string& key) {
    return {"Reg", "-9223372036854775807", "010203", 1, 45413.123456789, 45413.0, 45415.5,
            true,  guest,                  45413.2, key};
}

// Every kind of write, with texts that hold what the file must escape.
std::vector<TKeptWrite> SampleWrites() {
    return {
        {TRoomTimeWrite{true, "01\t02", 45413.1 / 3, 45413.7}, ""},
        {TRoomTimeWrite{false, "R\\n", 0.0, -1.5}, "reason with\nbreak"},
        {Record("张三\\t\r\nO'Brien\t", "k1"), ""},
        {TNewCardWrite{{true, "010203", 45000.25, 45000.3}, Record("", "k2")}, "permission"},
    };
}

std::vector<TKeptWrite> Kept(const std::vector<TRecordWritesFile::TLoaded>& loaded) {
    std::vector<TKeptWrite> kept;
    for (const auto& one : loaded) kept.push_back(one.Kept);
    return kept;
}

// Equal when every field is, date-times bit for bit.
std::string Shown(const std::vector<TKeptWrite>& writes) {
    std::string shown;
    for (const TKeptWrite& kept : writes)
        shown += kept.Reason + "|" + DescribeRecordWrite(kept.Write) + "\n";
    return shown;
}

TEST(RecordWritesFileTest, KeepsEveryKindOfWriteExactlyAndPassesOverWhatWasWrittenOrCutShort) {
    TTempDir dir;
    const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string());
    EXPECT_TRUE(file.Load().empty());  // no file: nothing waits

    const std::vector<TKeptWrite> writes = SampleWrites();
    for (const TKeptWrite& kept : writes) ASSERT_EQ(file.Append(kept), std::nullopt);
    EXPECT_EQ(Shown(Kept(file.Load())), Shown(writes));

    ASSERT_EQ(file.MarkWritten(1), std::nullopt);
    // A power cut in the middle of a line: the line never counted, and later ones still do.
    {
        std::ofstream cut(file.Path(), std::ios::app | std::ios::binary);
        cut << "E\tcut short";
    }
    ASSERT_EQ(file.Append(writes[0]), std::nullopt);
    const auto loaded = file.Load();
    EXPECT_EQ(Shown(Kept(loaded)), Shown({writes[0], writes[2], writes[3], writes[0]}));
    EXPECT_EQ(loaded.back().Place, 4u);

    // A damaged character in a line: that line alone is passed over.
    {
        std::fstream damaged(file.Path(), std::ios::in | std::ios::out | std::ios::binary);
        damaged.seekp(3);
        damaged.put('#');
    }
    EXPECT_EQ(Kept(file.Load()).size(), 3u);

    file.Rewrite({writes[3]});
    EXPECT_EQ(Shown(Kept(file.Load())), Shown({writes[3]}));
    file.Rewrite({});
    EXPECT_FALSE(fs::exists(file.Path()));
}

TEST(RecordWritesFileTest, RefusesAWriteThatWouldPassItsBound) {
    TTempDir dir;
    const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string(), 2000);
    int appended = 0;
    while (!file.Append(SampleWrites()[3])) ++appended;
    EXPECT_GT(appended, 0);
    EXPECT_LE(fs::file_size(file.Path()), 2000u);
    EXPECT_EQ(file.Load().size(), static_cast<std::size_t>(appended));
}

// The card issue rules' writes for one new card, as the program makes them.
void Issue(TDoorlockRecordManager& store, int issue) {
    store.RecordNewCard({"Reg" + std::to_string(issue), std::to_string(issue), "R" +
                         std::to_string(issue % 2), 1, 45413.0 + issue, 45413.0, 45414.0, false,
                         "Guest" + std::to_string(issue), 45413.0 + issue, ""});
}

class DurablePendingWritesTest : public RecordStoreTest {
protected:
    std::string Directory() const { return Dir.Path().string() + "/"; }
    fs::path PendingFile() const { return Dir.Path() / PendingRecordsFileName; }
};

TEST_F(DurablePendingWritesTest, WritesStillWaitingAtTheEndAreWrittenInOrderByTheNextStart) {
    CopyDeliveredDb();
    {
        const TFileModesObeyed modesObeyed;  // before the retry thread starts: it inherits
        fs::permissions(DbPath(), fs::perms::owner_read);
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue queue(store, Log, Directory());
        for (int issue = 0; issue < 5; ++issue) Issue(queue, issue);
        EXPECT_EQ(queue.WaitingCount(), 5u);
        EXPECT_TRUE(fs::exists(PendingFile()));
    }
    EXPECT_EQ(LogMessages().back(), std::string(TQueue::LostMessage) + "5" +
                                        TQueue::KeptInFileOpening + "5" +
                                        TQueue::KeptInFileClosing);

    fs::permissions(DbPath(), fs::perms::owner_read | fs::perms::owner_write);
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue queue(store, Log, Directory(), std::chrono::milliseconds(20));
        // What waits is known before it is written.
        EXPECT_EQ(queue.GetLastCheckInTime("R0"), 45417.0);
        Issue(queue, 5);  // joins the end of the line
        for (int wait = 0; wait < 500 && queue.WaitingCount() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(queue.WaitingCount(), 0u);
    }
    EXPECT_EQ(doorlock::testing::QueryJoinedRows(
                  DbPath().string(), "select RegisterId from T_IssueCardRecord order by ID"),
              (std::vector<std::string>{"Reg0", "Reg1", "Reg2", "Reg3", "Reg4", "Reg5"}));
    EXPECT_EQ(doorlock::testing::QueryJoinedRows(
                  DbPath().string(), "select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
              (std::vector<std::string>{"R0|45417.0", "R1|45418.0"}));
    EXPECT_FALSE(fs::exists(PendingFile()));
}

}  // namespace
}  // namespace doorlock::test
