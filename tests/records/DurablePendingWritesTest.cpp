// The waiting writes kept on disk: the file's own promises, and a queue that ends with writes
// waiting and a later one that starts from them.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
        {TRoomTimeWrite{true, "01\t02", 45413.1 / 3, 45413.7, "r1"}, ""},
        {TRoomTimeWrite{false, "R\\n", 0.0, -1.5, "r2"}, "reason with\nbreak"},
        {Record("张三\\t\r\nO'Brien\t", "k1"), ""},
        {TNewCardWrite{{true, "010203", 45000.25, 45000.3}, Record("", "k2")}, "permission"},
    };
}

// Equal when every field is, date-times bit for bit.
std::string Shown(const std::vector<TKeptWrite>& writes) {
    std::string shown;
    for (const TKeptWrite& kept : writes)
        shown += kept.Reason + "|" + DescribeRecordWrite(kept.Write) + "\n";
    return shown;
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The line of the file that holds the text.
std::string LineWith(const std::string& bytes, const std::string& text) {
    const std::size_t at = bytes.find(text);
    const std::size_t before = bytes.rfind('\n', at);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    return bytes.substr(start, bytes.find('\n', at) - start);
}

TEST(RecordWritesFileTest, KeepsEveryKindOfWriteExactlyAndPassesOverWhatWasWrittenOrCutShort) {
    TTempDir dir;
    const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string());
    EXPECT_TRUE(file.Load().Waiting.empty());  // no file: nothing waits

    const std::vector<TKeptWrite> writes = SampleWrites();
    for (const TKeptWrite& kept : writes) ASSERT_EQ(file.Append(kept), std::nullopt);
    EXPECT_EQ(Shown(file.Load().Waiting), Shown(writes));

    ASSERT_EQ(file.MarkWritten({"r2"}), std::nullopt);
    // A power cut in the middle of a line: the line never counted, and later ones still do.
    {
        std::ofstream cut(file.Path(), std::ios::app | std::ios::binary);
        cut << "K\tcut short";
    }
    EXPECT_TRUE(file.Load().Damaged.empty());
    const TKeptWrite later{TRoomTimeWrite{true, "05", 45414.0, 45414.0, "r3"}, ""};
    ASSERT_EQ(file.Append(later), std::nullopt);
    const auto loaded = file.Load();
    EXPECT_EQ(Shown(loaded.Waiting), Shown({writes[0], writes[2], writes[3], later}));
    EXPECT_TRUE(loaded.Damaged.empty());
    EXPECT_EQ(FileBytes(file.Path()).find("cut short"), std::string::npos);

    file.Rewrite({writes[3]});
    EXPECT_EQ(Shown(file.Load().Waiting), Shown({writes[3]}));
    ASSERT_EQ(file.Clear(), std::nullopt);
    EXPECT_TRUE(file.Load().Waiting.empty());
    file.Rewrite({});
    EXPECT_FALSE(fs::exists(file.Path()));
}

// One byte changed in one line of a journal of several writes: that line alone is lost to the
// reading, and handed back as it lies; every other write keeps its place, because the marks
// name keys.
TEST(RecordWritesFileTest, ADamagedLineCostsThatLineAloneWhereverItLies) {
    const struct {
        const char* where;
        const char* lineWith;  // a text of the line damaged
        std::vector<std::string> waiting;  // the keys read back
    } cases[] = {
        {"first write", "\tr1\t", {"k1", "k2", "r4"}},
        {"middle write", "\tk1\t", {"r1", "k2", "r4"}},
        {"last write", "\tr4\t", {"r1", "k1", "k2"}},
        // The write whose mark is lost comes back: sent again, its key is known to the store.
        {"mark", "D\tr2", {"r1", "r2", "k1", "k2", "r4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TTempDir dir;
        const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string());
        for (const TKeptWrite& kept : SampleWrites()) ASSERT_EQ(file.Append(kept), std::nullopt);
        ASSERT_EQ(file.MarkWritten({"r2"}), std::nullopt);
        ASSERT_EQ(file.Append({TRoomTimeWrite{true, "06", 45415.0, 45415.0, "r4"}, ""}),
                  std::nullopt);

        std::string bytes = FileBytes(file.Path());
        const std::string line = LineWith(bytes, c.lineWith);
        const std::size_t at = bytes.find(line) + line.size() / 2;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        const std::string damaged = LineWith(bytes, line.substr(0, line.size() / 2));
        WriteBytes(file.Path(), bytes);

        const auto loaded = file.Load();
        std::vector<std::string> keys;
        for (const TKeptWrite& kept : loaded.Waiting) keys.push_back(KeyOf(kept.Write));
        EXPECT_EQ(keys, c.waiting);
        EXPECT_EQ(loaded.Damaged, std::vector<std::string>{damaged});
    }
}

// The lines of the previous version: writes without a key, marks that count them.
TEST(RecordWritesFileTest, ReadsWhatThePreviousVersionWroteWithItsMarks) {
    const auto line = [](const std::string& text) {
        return text + "\t" + Fnv1a64Hex(text) + "\n";
    };
    const auto room = [](const std::string& key) {
        return "E\t\tR\t1\t" + key + "\t40e62c4000000000\t40e62c4000000000";
    };
    const std::string record =
        "E\t\tI\tk9\tReg\t17\t0102\t1\t40e62c4000000000\t40e62c4000000000\t"
        "40e62c8000000000\t0\tGuest\t40e62c4000000000";
    TTempDir dir;
    const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string());
    // Their marks count a line they could not read too.
    const std::string unknown = "E\t\tX";
    WriteBytes(file.Path(), line(unknown) + line(room("0102")) + line(record) +
                                line(room("0103")) + line("W\t2"));

    const auto loaded = file.Load();
    EXPECT_EQ(loaded.Damaged, std::vector<std::string>{unknown + "\t" + Fnv1a64Hex(unknown)});
    ASSERT_EQ(loaded.Waiting.size(), 2u);
    EXPECT_EQ(std::get<TRoomTimeWrite>(loaded.Waiting[0].Write).RoomNo, "0102");
    EXPECT_EQ(std::get<TRoomTimeWrite>(loaded.Waiting[1].Write).RoomNo, "0103");
    // Each is named by its line, the same at every reading.
    EXPECT_EQ(KeyOf(file.Load().Waiting[0].Write), KeyOf(loaded.Waiting[0].Write));
    EXPECT_NE(KeyOf(loaded.Waiting[0].Write), KeyOf(loaded.Waiting[1].Write));
}

TEST(RecordWritesFileTest, RefusesAWriteThatWouldPassItsBound) {
    TTempDir dir;
    const TRecordWritesFile file((dir.Path() / PendingRecordsFileName).string(), 2000);
    int appended = 0;
    for (;;) {
        TKeptWrite kept = SampleWrites()[3];
        std::get<TNewCardWrite>(kept.Write).Record.IssueKey = std::to_string(appended);
        if (file.Append(kept)) break;
        ++appended;
    }
    EXPECT_GT(appended, 0);
    EXPECT_LE(fs::file_size(file.Path()), 2000u);
    EXPECT_EQ(file.Load().Waiting.size(), static_cast<std::size_t>(appended));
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

std::vector<std::string> Registrations(const fs::path& db) {
    return doorlock::testing::QueryJoinedRows(
        db.string(), "select RegisterId from T_IssueCardRecord order by RegisterId");
}

// Three cards whose writes are left in the directory's journal by a program that ended while
// the store could not take them.
void LeaveThreeWaiting(const std::string& directory, TLogFile& log) {
    auto away = std::make_shared<TSqliteRecordManager>(directory + "missing.mdb", log);
    TQueue queue(away, log, directory);
    for (int issue = 0; issue < 3; ++issue) Issue(queue, issue);
}

// A journal the program cannot read at its start (another account's file): kept as it lies,
// said so, and read as soon as it can be, also after a stop in between.
TEST_F(DurablePendingWritesTest, AJournalThatCannotBeReadIsKeptAndReadOnceItCanBe) {
    CopyDeliveredDb();
    LeaveThreeWaiting(Directory(), Log);
    const std::string journal = FileBytes(PendingFile());
    {
        const TFileModesObeyed modesObeyed;
        fs::permissions(PendingFile(), fs::perms::none);
        {
            auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
            TQueue queue(store, Log, Directory(), std::chrono::milliseconds(20));
            EXPECT_EQ(queue.WaitingCount(), 0u);
            // The window, supplied after the start, hears it too.
            const auto notices = std::make_shared<TNoticeRecorder>();
            queue.SetNotices(notices);
            ASSERT_EQ(notices->Lines().size(), 1u);
            EXPECT_TRUE(notices->Lines()[0].starts_with(TQueue::JournalUnreadMessage));
        }
        fs::permissions(PendingFile(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(FileBytes(PendingFile()), journal);
    const auto logged = LogMessages();
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.starts_with(TQueue::JournalUnreadMessage);
                            }),
              1);

    const TFileModesObeyed modesObeyed;
    fs::permissions(PendingFile(), fs::perms::none);
    auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
    TQueue queue(store, Log, Directory(), std::chrono::milliseconds(20));
    Issue(queue, 3);  // written at once: the journal's own writes are older, but it cannot wait
    fs::permissions(PendingFile(), fs::perms::owner_read | fs::perms::owner_write);
    for (int wait = 0; wait < 500 && Registrations(DbPath()).size() < 4; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Registrations(DbPath()),
              (std::vector<std::string>{"Reg0", "Reg1", "Reg2", "Reg3"}));
}

// A stop whose time is up before its last attempt: what waits stays in the journal, counted, and
// the next start writes it.
TEST_F(DurablePendingWritesTest, AStopWhoseTimeIsUpLeavesTheRestToTheNextStart) {
    CopyDeliveredDb();
    LeaveThreeWaiting(Directory(), Log);
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        const TQueue queue(store, Log, Directory(), std::chrono::hours(1),
                           std::chrono::milliseconds(0));
        EXPECT_EQ(queue.WaitingCount(), 3u);
    }
    EXPECT_EQ(LogMessages().back(), std::string(TQueue::LostMessage) + "3" +
                                        TQueue::KeptInFileOpening + "3" +
                                        TQueue::KeptInFileClosing);
    EXPECT_TRUE(Registrations(DbPath()).empty());
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        const TQueue queue(store, Log, Directory(), std::chrono::hours(1));
    }
    EXPECT_EQ(Registrations(DbPath()), (std::vector<std::string>{"Reg0", "Reg1", "Reg2"}));
}

// A file-size limit that the journal's replacement at the start would pass: the journal stays as
// it lay, and every write in it is still written.
TEST_F(DurablePendingWritesTest, AJournalThatCannotBeMadeAnewAtTheStartIsStillWritten) {
    CopyDeliveredDb();
    LeaveThreeWaiting(Directory(), Log);
    auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
    std::unique_ptr<TQueue> queue;
    {
        const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = fs::file_size(PendingFile()) - 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        queue = std::make_unique<TQueue>(store, Log, Directory(), std::chrono::milliseconds(20));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, ignored);
    }
    EXPECT_EQ(queue->WaitingCount(), 3u);
    const auto logged = LogMessages();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [this](const std::string& line) {
        return line.starts_with(PendingFile().string() + ".new: ");
    })) << ::testing::PrintToString(logged);
    for (int wait = 0; wait < 500 && queue->WaitingCount() > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.reset();
    EXPECT_EQ(Registrations(DbPath()), (std::vector<std::string>{"Reg0", "Reg1", "Reg2"}));
    EXPECT_FALSE(fs::exists(PendingFile()));
}

// A journal whose lines can be neither marked nor replaced (its file and directory read
// only): the refusal is said once, and the next start, finding every write unmarked, writes
// none of them twice.
TEST_F(DurablePendingWritesTest, WritesWhoseMarksWereRefusedAreNotWrittenTwice) {
    CopyDeliveredDb();
    const TTempDir journalDir;
    const std::string directory = journalDir.Path().string() + "/";
    LeaveThreeWaiting(directory, Log);
    const fs::path journal = journalDir.Path() / PendingRecordsFileName;
    auto notices = std::make_shared<TNoticeRecorder>();
    {
        const TFileModesObeyed modesObeyed;
        fs::permissions(journal, fs::perms::owner_read);
        fs::permissions(journalDir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
        {
            auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
            TQueue queue(store, Log, directory, std::chrono::milliseconds(20));
            queue.SetNotices(notices);
            for (int wait = 0; wait < 500 && queue.WaitingCount() > 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(queue.WaitingCount(), 0u);
        }
        fs::permissions(journalDir.Path(), fs::perms::owner_all);
        fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto told = notices->Lines();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& line) {
                                return line.starts_with(TQueue::MarkRefusedMessage);
                            }),
              1)
        << ::testing::PrintToString(told);
    ASSERT_TRUE(fs::exists(journal));

    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue queue(store, Log, directory, std::chrono::milliseconds(20));
        for (int wait = 0; wait < 500 && fs::exists(journal); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(Registrations(DbPath()), (std::vector<std::string>{"Reg0", "Reg1", "Reg2"}));
    EXPECT_EQ(doorlock::testing::QueryJoinedRows(DbPath().string(),
                                                 "select count(*) from T_Room"),
              (std::vector<std::string>{"2"}));
}

// A write the store refuses for good while the set-aside file cannot take it either: the log
// names it, and the journal keeps it for the next start, which writes it once its cause is gone.
TEST_F(DurablePendingWritesTest, AWriteThatCannotBeSetAsideStaysInTheJournal) {
    CopyDeliveredDb();
    const std::string refuse =
        "create trigger Refuse before insert on T_IssueCardRecord begin "
        "select raise(abort, 'refused for good'); end";
    TSqlite(DbPath()).Exec(refuse);
    fs::create_directory(Dir.Path() / SetAsideRecordsFileName);
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue queue(store, Log, Directory());
        queue.InsertIssueCardRecord("Reg0", "1", "R0", 1, 45413.0, 45413.0, 45414.0, false,
                                    "Guest", 45413.0);
        EXPECT_EQ(queue.WaitingCount(), 0u);
    }
    const auto logged = LogMessages();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with(TQueue::SetAsideMessage) &&
               line.find("RegisterId=Reg0") != std::string::npos;
    })) << ::testing::PrintToString(logged);

    TSqlite(DbPath()).Exec("drop trigger Refuse");
    fs::remove(Dir.Path() / SetAsideRecordsFileName);
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue queue(store, Log, Directory(), std::chrono::milliseconds(20));
        for (int wait = 0; wait < 500 && fs::exists(PendingFile()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Registrations(DbPath()), std::vector<std::string>{"Reg0"});
}

// A second queue on a directory whose journal another one owns keeps its writes in memory
// and never touches the journal.
TEST_F(DurablePendingWritesTest, ASecondOwnerOfTheDirectoryNeverTouchesItsJournal) {
    auto away = std::make_shared<TSqliteRecordManager>(Directory() + "missing.mdb", Log);
    TQueue owner(away, Log, Directory());
    Issue(owner, 0);
    const std::string journal = FileBytes(PendingFile());
    CopyDeliveredDb();
    {
        auto store = std::make_shared<TSqliteRecordManager>(DbPath().string(), Log);
        TQueue second(store, Log, Directory());
        ASSERT_TRUE(second.JournalHolder());
        EXPECT_NE(second.JournalHolder()->find(" pid "), std::string::npos);
        Issue(second, 1);
    }
    EXPECT_EQ(FileBytes(PendingFile()), journal);
    EXPECT_EQ(Registrations(DbPath()), std::vector<std::string>{"Reg1"});
}

}  // namespace
}  // namespace doorlock::test
