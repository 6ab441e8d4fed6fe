#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockRecordManagerUnit.h"
#include "JournalLockUnit.h"
#include "LogFileUnit.h"
#include "PendingRecordsFileUnit.h"
#include "RecordStoreWriterUnit.h"

namespace doorlock {

// Where the record store tells the operator about writes that wait; called from any thread,
// so whoever supplies it passes the line on to the window thread.
class TStoreNotices {
public:
    virtual ~TStoreNotices() = default;
    virtual void Notify(const std::string& line) = 0;
};

// The record store as the program uses it: any store behind it, and nothing answered lost.
// A write the store cannot make (disk full, the file held by another program, read only, the
// server away) is kept, in order, and retried in the background until the store takes it;
// writes that come while others wait join the end of the line without touching the store, so
// a request is held up by at most one failed attempt. While a room time waits,
// GetLastCheckInTime answers it.
//
// Given a directory, the queue keeps a journal there (PendingRecordsFileName): every write is
// appended to it and synced before the store is first tried (and so before the request is
// answered), and marked written by its key once the store has it; at a start after a crash or
// a stop, what the journal holds unmarked is written, in order. A store knows each write by its
// key, so a write whose mark a crash took is not made twice. The journal is bounded
// (TRecordWritesFile::DefaultMaxBytes); beyond that, writes wait in memory alone and the
// operator is told. It is emptied when nothing in it waits and removed once a line of waiting
// writes is written, never while it holds a write not written or could not be read: a journal
// that cannot be read is kept as it lies, said so, and read again at each retry. A line of it
// found damaged is logged and kept in DamagedRecordsFileName; it costs no other write.
//
// One program owns a directory's journal (TJournalLock): a second copy started in the same
// directory never reads, writes or removes it; its writes wait in memory alone, and
// JournalHolder() names the program that holds it.
//
// A write the store refuses for a lasting reason (no permission, a value it will not hold)
// would hold every later write behind it forever: it is logged in full, once, set aside in
// SetAsideRecordsFileName (for doorlock-records to list and write again once the cause is
// mended), and the writes behind it go on. Of a new card's room time and record, only the part
// refused is set aside.
//
// Every write gets its key here, as it is handed over right after the card is written, so each
// attempt to write it carries the same key.
//
// The log and the operator hear once that writes are waiting (with the store's message of the
// first failure) and once that they are all written, never a line per request. Destroying the
// queue stops the retries and makes one last attempt at whatever still waits, for no longer
// than the stop bound: a service manager ends a stop that takes longer, and what is left then
// stays in the journal for the next start.
class TPendingWritesRecordManager final : public TDoorlockRecordManager {
public:
    // The most waiting writes handed to the store in one go.
    static constexpr std::size_t MaxBatch = 256;
    // How often waiting writes are tried again.
    static constexpr std::chrono::milliseconds DefaultRetryInterval{1000};
    // How long the last attempt at a stop may take: well inside the 30 s a Windows service
    // says it needs to stop and systemd's 90 s.
    static constexpr std::chrono::milliseconds DefaultStopBound{20000};

    // Keeps waiting writes in memory alone.
    TPendingWritesRecordManager(std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
                                std::chrono::milliseconds retryInterval = DefaultRetryInterval);
    // Keeps them in the files of the directory (ending with "/") too, and starts with what
    // the journal holds.
    TPendingWritesRecordManager(std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
                                const std::string& directory,
                                std::chrono::milliseconds retryInterval = DefaultRetryInterval,
                                std::chrono::milliseconds stopBound = DefaultStopBound);
    // The same, with the directory's journal lock taken already (TJournalLock of the
    // directory's JournalLockFileName), by a start that had more to do under it first.
    TPendingWritesRecordManager(std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
                                const std::string& directory, std::unique_ptr<TJournalLock> lock,
                                std::chrono::milliseconds retryInterval = DefaultRetryInterval,
                                std::chrono::milliseconds stopBound = DefaultStopBound);
    ~TPendingWritesRecordManager() override;

    TPendingWritesRecordManager(const TPendingWritesRecordManager&) = delete;
    TPendingWritesRecordManager& operator=(const TPendingWritesRecordManager&) = delete;

    // What destroying the queue does, for an end of the program where request threads still
    // hold it (the end of the session): the retries stop, whatever still waits gets its last
    // attempt, and the store's connection is closed. Once only; a write that comes later is
    // tried once, on a connection opened again, and kept if it fails. Gives the line it logged
    // about writes that still could not be made (LostMessage), when some could not.
    std::optional<std::string> Close();

    // Supplied once the operator's window exists (it is first told what the start found), and
    // taken away (nullptr) before it goes.
    void SetNotices(std::shared_ptr<TStoreNotices> notices);
    std::size_t WaitingCount() const;
    // The program that holds the directory's journal, when another one does.
    std::optional<std::string> JournalHolder() const;

    // The newest time of the room that waits; otherwise the store's. When the store cannot be
    // read, the time this workstation last wrote for the room; knowing none, 0 (the card then
    // starts now), and the log says why.
    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, std::int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime) override;
    void RecordNewCard(const TIssueCardRecord& record) override;

    // The texts of the lines, each followed by the count.
    static constexpr const char* WaitingMessage = "记录库暂时无法写入，等待写入的记录：";
    static constexpr const char* ClearedMessage = "等待的记录已全部写入记录库：";
    static constexpr const char* LostMessage = "程序结束时仍无法写入记录库，未写入的记录：";
    // After the lost line's count: how many of them the journal keeps for the next start.
    static constexpr const char* KeptInFileOpening = "（其中";
    static constexpr const char* KeptInFileClosing = "条保存在本机文件中，下次启动时写入）";
    static constexpr const char* ReplayMessage = "上次未写入记录库的记录，现按顺序写入：";
    // Followed by the file's name and why it refused.
    static constexpr const char* FileRefusedMessage =
        "等待写入的记录无法保存到本机文件，只保存在内存中，请尽快恢复记录库：";
    // Followed by the store's message and every column of the write.
    static constexpr const char* SetAsideMessage =
        "记录库拒绝写入，此记录已另存，原因消除后用 doorlock-records rewrite 重新写入：";
    // Followed by the room key.
    static constexpr const char* UnreadableMessage =
        "记录库无法读取，本机也不知道房间的入住时间，复制卡从当前时间开始：";
    // Followed by the journal's name and why it cannot be read.
    static constexpr const char* JournalUnreadMessage =
        "等待写入的记录文件无法读取，文件保持原样，稍后重试：";
    // Followed by the damaged file's name and what could be read of the line.
    static constexpr const char* DamagedLineMessage =
        "等待写入的记录文件中有一行已损坏，原样另存到：";
    // Followed by the journal's name and why it refused.
    static constexpr const char* MarkRefusedMessage =
        "记录已写入记录库，但无法在本机文件中标记，重新启动时将按其键核对：";
    // Followed by the program that holds the journal.
    static constexpr const char* JournalHeldMessage =
        "本目录的等待写入记录文件由另一个程序使用，本程序不读写它：";
    // Followed by the lock file and why it cannot be used.
    static constexpr const char* JournalLockUnusableMessage =
        "等待写入记录文件的锁文件无法使用，等待写入的记录只保存在内存中：";

private:
    // A write in the line, with the key of its journal line when the journal holds it: the
    // part of a new card that is left may carry no key of its own.
    struct TWaiting {
        TRecordWrite Write;
        std::optional<std::string> JournalKey;
    };
    // What is left of a write to wait for the store, with why.
    struct TOwed {
        TRecordWrite Write;
        TStoreFailure Failure;
    };
    // The directory's files, when this program owns them.
    struct TFiles {
        std::unique_ptr<TJournalLock> Lock;
        std::optional<TRecordWritesFile> Journal;
        std::optional<TRecordWritesFile> SetAside;
        std::optional<TRecordWritesFile> Damaged;
    };

    TPendingWritesRecordManager(std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
                                TFiles files, std::chrono::milliseconds retryInterval,
                                std::chrono::milliseconds stopBound);

    static TFiles OwnedFiles(const std::string& directory, std::unique_ptr<TJournalLock> lock);
    // Reads the journal into the front of the line, once; false while it cannot be read.
    bool ReadJournal();  // with WriteMutex_ held
    // Logs the damaged lines and keeps them in their file; false when it refused them.
    bool KeepDamaged(const std::vector<std::string>& lines);
    void Write(TRecordWrite write);
    // Appends the write to the journal, on the disk when it returns; its key when the journal
    // took it.
    std::optional<std::string> Journal(const TRecordWrite& write);
    // Puts the journal on the disk up to the line (counted from the start).
    void SyncJournal(std::uint64_t line);
    // Joins the line when writes wait; false when none does.
    bool KeepIfWaiting(const TRecordWrite& write, const std::optional<std::string>& journalKey);
    void Keep(const TRecordWrite& write, const std::optional<std::string>& journalKey);
    // The journal's lines of the keys are written: marked in one line, or the journal emptied
    // when nothing else in it waits.
    void Done(const std::vector<std::string>& journalKeys);
    void MarkOwed();  // with FileMutex_ held
    // `setAsideLost` learns that a part refused for good could not be kept in the set-aside
    // file.
    std::optional<TOwed> WriteOrSetAside(const TRecordWrite& write, bool& setAsideLost);
    // False when the set-aside file refused it (the log still names every column).
    bool SetAside(const TRecordWrite& write, const TStoreFailure& failure);
    // The write reached the store, or was set aside.
    void Written(const std::optional<std::string>& journalKey, bool setAsideLost);
    void Remember(const TRecordWrite& write);
    using TDeadline = std::optional<std::chrono::steady_clock::time_point>;
    // Tries the waiting writes in order until one fails, or the deadline has passed between two
    // batches; true when none is left.
    bool Drain(TDeadline deadline);
    bool DrainLocked(TDeadline deadline = std::nullopt);  // with WriteMutex_ held
    // The writes at the front of the line, in one go; false when the store did not take them
    // all (none is then taken from the line).
    bool WriteBatch(const std::vector<TWaiting>& batch);
    // The next `count` writes one by one, each set aside when refused for good; false at the
    // first that waits on.
    bool DrainOneByOne(std::size_t count);
    void ForgetFileIfEmpty();
    void RetryLoop();
    // To the log and the operator's pane.
    void Tell(const std::string& line);
    // To the operator's pane alone; kept until the pane is supplied, when none is yet.
    void NotifyOperator(const std::string& line);
    static void Deliver(const std::shared_ptr<TStoreNotices>& notices, const std::string& line);

    const std::shared_ptr<TRecordStoreWriter> Store_;
    TLogFile& LogFile_;
    const TFiles Files_;
    const std::chrono::milliseconds RetryInterval_;
    const std::chrono::milliseconds StopBound_;

    // Held around every write to the store, so waiting writes reach it in order.
    std::mutex WriteMutex_;
    // Held around the journal's sync, taken before FileMutex_; the lines appended so far, and
    // those on the disk, counted from the start.
    std::mutex SyncMutex_;
    std::uint64_t SyncedLines_ = 0;  // with SyncMutex_
    // Held around the journal, so its lines stand in the order of the line of writes.
    std::mutex FileMutex_;
    std::uint64_t AppendedLines_ = 0;  // with FileMutex_
    bool DirectoryOwed_ = false;       // with FileMutex_: the journal was made since its last sync
    // With FileMutex_: the keys of the journal's lines not yet written; whether what the
    // journal held at the start has been read (until then it is never emptied); the marks it
    // refused, tried again; what is told once.
    std::set<std::string> Unwritten_;
    bool JournalRead_ = false;
    std::vector<std::string> OwedMarks_;
    std::optional<std::string> JournalRefusal_;
    bool FileRefusedTold_ = false;
    bool MarkRefusedTold_ = false;
    bool JournalUnreadTold_ = false;
    // Held around the line of waiting writes, the times known and the notices only, never
    // around the store or a file.
    mutable std::mutex QueueMutex_;
    // The retries wait on it between attempts, and the close wakes them. A plain condition
    // variable and flag: the wake-up of a stop token's callback can be lost where the standard
    // library has no futex (mingw-w64's), and the close would then wait for the retries forever.
    std::condition_variable StopWait_;
    bool RetriesStopped_ = false;
    std::deque<TWaiting> Waiting_;
    // Writes that joined the line since it last started, for the cleared line.
    std::size_t WaitedInAll_ = 0;
    // The time this workstation last wrote for each room.
    std::map<std::string, TDateTime> Written_;
    std::shared_ptr<TStoreNotices> Notices_;
    // The lines told before any pane was supplied, and whether one has been.
    static constexpr std::size_t MaxEarlyNotices = 20;
    std::vector<std::string> EarlyNotices_;
    bool NoticesSupplied_ = false;
    std::atomic<bool> Closed_{false};
    std::jthread Retrier_;
};

}  // namespace doorlock
