#include "PendingWritesRecordManagerUnit.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "CrashPointUnit.h"
#include "StandardErrorUnit.h"

namespace doorlock {

namespace {

void LogQuietly(const TLogFile& logFile, const std::string& message) noexcept {
    try {
        logFile.WriteLog(message);
    } catch (...) {
        // The store lets nothing reach its caller, not even a log that cannot take the entry.
    }
}

// The room time a write sets, if it sets one.
const TRoomTimeWrite* RoomTimeOf(const TRecordWrite& write) {
    if (const auto* room = std::get_if<TRoomTimeWrite>(&write)) return room;
    if (const auto* card = std::get_if<TNewCardWrite>(&write)) return &card->Room;
    return nullptr;
}

}  // namespace

// The journal and the files beside it, when the lock says this program owns them.
TPendingWritesRecordManager::TFiles TPendingWritesRecordManager::OwnedFiles(
    const std::string& directory, std::unique_ptr<TJournalLock> lock) {
    TFiles files;
    files.Lock = std::move(lock);
    if (files.Lock->Held()) {
        files.Journal.emplace(directory + PendingRecordsFileName);
        files.SetAside.emplace(directory + SetAsideRecordsFileName);
        files.Damaged.emplace(directory + DamagedRecordsFileName);
    }
    return files;
}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
    std::chrono::milliseconds retryInterval)
    : TPendingWritesRecordManager(std::move(store), logFile, TFiles{}, retryInterval,
                                  DefaultStopBound) {}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile, const std::string& directory,
    std::chrono::milliseconds retryInterval, std::chrono::milliseconds stopBound)
    : TPendingWritesRecordManager(std::move(store), logFile, directory,
                                  std::make_unique<TJournalLock>(directory + JournalLockFileName),
                                  retryInterval, stopBound) {}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile, const std::string& directory,
    std::unique_ptr<TJournalLock> lock, std::chrono::milliseconds retryInterval,
    std::chrono::milliseconds stopBound)
    : TPendingWritesRecordManager(std::move(store), logFile,
                                  OwnedFiles(directory, std::move(lock)), retryInterval,
                                  stopBound) {}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile, TFiles files,
    std::chrono::milliseconds retryInterval, std::chrono::milliseconds stopBound)
    : Store_(std::move(store)),
      LogFile_(logFile),
      Files_(std::move(files)),
      RetryInterval_(retryInterval),
      StopBound_(stopBound) {
    if (Files_.Lock && !Files_.Lock->Held())
        Tell((Files_.Lock->HeldByAnother() ? JournalHeldMessage : JournalLockUnusableMessage) +
             Files_.Lock->Holder());
    {
        const std::lock_guard writeLock(WriteMutex_);
        ReadJournal();
    }
    Retrier_ = std::jthread([this] { RetryLoop(); });
}

TPendingWritesRecordManager::~TPendingWritesRecordManager() { Close(); }

bool TPendingWritesRecordManager::ReadJournal() {
    if (!Files_.Journal) return true;
    const std::lock_guard fileLock(FileMutex_);
    if (JournalRead_) return true;
    TRecordWritesFile::TLoaded loaded;
    try {
        loaded = Files_.Journal->Load();
    } catch (const std::exception& e) {
        JournalRead_ = false;
        if (!std::exchange(JournalUnreadTold_, true)) {
            const std::string line = JournalUnreadMessage + std::string(e.what());
            Tell(line);
            WriteStandardErrorLine(line);
        }
        return false;
    }
    const bool damagedKept = KeepDamaged(loaded.Damaged);
    // At the start the journal holds nothing of this run yet; read late, it holds both.
    const bool atStart = Unwritten_.empty();
    // Older than anything this run appended, and not among it.
    std::vector<TWaiting> found;
    for (TKeptWrite& kept : loaded.Waiting) {
        std::string key = KeyOf(kept.Write);
        if (Unwritten_.insert(key).second)
            found.push_back({std::move(kept.Write), std::move(key)});
    }
    CrashPoint("read");
    if (atStart && damagedKept) {
        // Made anew with just what still waits, so the marks of what was written go; a journal
        // that cannot be replaced keeps them, and they still hold.
        std::vector<TKeptWrite> waiting;
        for (const TWaiting& one : found) waiting.push_back({one.Write, {}});
        try {
            Files_.Journal->Rewrite(waiting);
        } catch (const std::exception& e) {
            LogQuietly(LogFile_, e.what());  // which names the file
        }
        CrashPoint("rewritten");
    }
    JournalRead_ = true;
    if (found.empty()) return true;
    {
        const std::lock_guard lock(QueueMutex_);
        Waiting_.insert(Waiting_.begin(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
        WaitedInAll_ += found.size();
    }
    LogQuietly(LogFile_, ReplayMessage + std::to_string(found.size()));
    return true;
}

bool TPendingWritesRecordManager::KeepDamaged(const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    const TRecordWritesFile& damaged = *Files_.Damaged;
    const std::optional<std::string> refused = damaged.AppendLines(lines);
    for (const std::string& line : lines) {
        std::string told = DamagedLineMessage + damaged.Path();
        if (refused) told += " (" + *refused + ")";
        Tell(told + ": " + ReadableLine(line));
    }
    return !refused;
}

std::optional<std::string> TPendingWritesRecordManager::Close() {
    if (Closed_.exchange(true)) return std::nullopt;
    {
        const std::lock_guard lock(QueueMutex_);
        RetriesStopped_ = true;
    }
    StopWait_.notify_all();
    Retrier_.join();
    // An orderly stop writes what the store now takes; what it still refuses is counted, also
    // on standard error (the log may lie on the disk that is full), and what the journal
    // holds is written at the next start.
    std::optional<std::string> lost;
    if (!Drain(std::chrono::steady_clock::now() + StopBound_)) {
        std::size_t inFile = 0;
        std::size_t inMemory = 0;
        {
            const std::lock_guard lock(QueueMutex_);
            for (const TWaiting& waiting : Waiting_) ++(waiting.JournalKey ? inFile : inMemory);
        }
        std::string line = LostMessage + std::to_string(inFile + inMemory);
        if (inFile > 0) line += KeptInFileOpening + std::to_string(inFile) + KeptInFileClosing;
        LogQuietly(LogFile_, line);
        WriteStandardErrorLine(line);
        lost = std::move(line);
    }
    Store_->Settle();
    Store_->Close();
    return lost;
}

std::optional<std::string> TPendingWritesRecordManager::JournalHolder() const {
    if (Files_.Lock && Files_.Lock->HeldByAnother()) return Files_.Lock->Holder();
    return std::nullopt;
}

void TPendingWritesRecordManager::SetNotices(std::shared_ptr<TStoreNotices> notices) {
    std::vector<std::string> early;
    {
        const std::lock_guard lock(QueueMutex_);
        Notices_ = notices;
        if (Notices_ && !NoticesSupplied_) {
            NoticesSupplied_ = true;
            early.swap(EarlyNotices_);
        }
    }
    for (const std::string& line : early) Deliver(notices, line);
}

std::size_t TPendingWritesRecordManager::WaitingCount() const {
    const std::lock_guard lock(QueueMutex_);
    return Waiting_.size();
}

TDateTime TPendingWritesRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    {
        // The newest waiting time of the room is what the store will hold once it is written.
        const std::lock_guard lock(QueueMutex_);
        for (auto waiting = Waiting_.rbegin(); waiting != Waiting_.rend(); ++waiting) {
            if (const TRoomTimeWrite* room = RoomTimeOf(waiting->Write);
                room != nullptr && room->RoomNo == RoomNo) {
                return room->LastCheckInTime;
            }
        }
    }
    if (const std::optional<TDateTime> stored = Store_->ReadLastCheckInTime(RoomNo)) {
        return *stored;
    }
    {
        const std::lock_guard lock(QueueMutex_);
        if (const auto known = Written_.find(RoomNo); known != Written_.end()) {
            return known->second;
        }
    }
    LogQuietly(LogFile_, UnreadableMessage + RoomNo);
    return 0;
}

void TPendingWritesRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                        TDateTime LastCheckInTime) {
    Write(TRoomTimeWrite{true, RoomNo, LastCheckInTime, Now()});
}

void TPendingWritesRecordManager::InsertRoom(const std::string& RoomNo,
                                             TDateTime LastCheckInTime) {
    Write(TRoomTimeWrite{false, RoomNo, LastCheckInTime, Now()});
}

void TPendingWritesRecordManager::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
    TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    Write(TIssueCardRecord{RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,
                           CheckOutTime, IsCopy, GuestName, OpratingTime, NewIssueKey()});
}

void TPendingWritesRecordManager::RecordNewCard(const TIssueCardRecord& record) {
    TIssueCardRecord keyed = record;
    keyed.IssueKey = NewIssueKey();
    Write(TNewCardWrite{{true, record.RoomNo, record.LastCheckInTime, Now()}, std::move(keyed)});
}

void TPendingWritesRecordManager::Write(TRecordWrite write) {
    EnsureKey(write);
    const std::optional<std::string> journalKey = Journal(write);
    CrashPoint("journaled");
    if (KeepIfWaiting(write, journalKey)) return;
    const std::lock_guard writeLock(WriteMutex_);
    // Another request's write may have failed while this one waited for its turn.
    if (KeepIfWaiting(write, journalKey)) return;
    bool setAsideLost = false;
    const std::optional<TOwed> owed = WriteOrSetAside(write, setAsideLost);
    if (!owed) {
        Written(journalKey, setAsideLost);
        return;
    }
    {
        const std::lock_guard lock(QueueMutex_);
        WaitedInAll_ = 0;
    }
    Keep(owed->Write, journalKey);
    // Told while the store is still held, so this line never follows a later cleared line.
    if (!owed->Failure.Message.empty()) LogQuietly(LogFile_, owed->Failure.Message);
    if (owed->Failure.ForOperator) NotifyOperator(owed->Failure.Message);
    Tell(WaitingMessage + std::to_string(1));
}

std::optional<std::string> TPendingWritesRecordManager::Journal(const TRecordWrite& write) {
    if (!Files_.Journal) return std::nullopt;
    std::uint64_t line = 0;
    {
        const std::lock_guard fileLock(FileMutex_);
        bool made = false;
        if (auto refused = Files_.Journal->AppendUnsynced({write, {}}, made)) {
            JournalRefusal_ = std::move(refused);
            return std::nullopt;
        }
        Unwritten_.insert(KeyOf(write));
        line = ++AppendedLines_;
        DirectoryOwed_ = DirectoryOwed_ || made;
    }
    SyncJournal(line);
    return KeyOf(write);
}

void TPendingWritesRecordManager::SyncJournal(std::uint64_t line) {
    // Requests that append at the same time share one sync: whoever syncs first puts every
    // line appended by then on the disk, and those behind it find theirs there already.
    const std::lock_guard syncLock(SyncMutex_);
    if (SyncedLines_ >= line) return;
    std::uint64_t appended = 0;
    bool directory = false;
    {
        const std::lock_guard fileLock(FileMutex_);
        appended = AppendedLines_;
        directory = std::exchange(DirectoryOwed_, false);
    }
    if (const auto refused = Files_.Journal->Sync(directory)) {
        // The lines stand in the file all the same: they are written on, and read at the next
        // start if the system still keeps them.
        LogQuietly(LogFile_, Files_.Journal->Path() + ": " + *refused);
        return;
    }
    SyncedLines_ = appended;
}

bool TPendingWritesRecordManager::KeepIfWaiting(const TRecordWrite& write,
                                                const std::optional<std::string>& journalKey) {
    {
        const std::lock_guard lock(QueueMutex_);
        if (Waiting_.empty()) return false;
    }
    Keep(write, journalKey);
    return true;
}

void TPendingWritesRecordManager::Keep(const TRecordWrite& write,
                                       const std::optional<std::string>& journalKey) {
    std::string refused;
    {
        const std::lock_guard fileLock(FileMutex_);
        if (Files_.Journal && !journalKey && !std::exchange(FileRefusedTold_, true))
            refused = FileRefusedMessage + Files_.Journal->Path() + " (" +
                      JournalRefusal_.value_or("") + ")";
        const std::lock_guard lock(QueueMutex_);
        Waiting_.push_back({write, journalKey});
        ++WaitedInAll_;
    }
    if (!refused.empty()) Tell(refused);
}

void TPendingWritesRecordManager::Done(const std::vector<std::string>& journalKeys) {
    if (journalKeys.empty()) return;
    const std::lock_guard fileLock(FileMutex_);
    for (const std::string& key : journalKeys) Unwritten_.erase(key);
    OwedMarks_.insert(OwedMarks_.end(), journalKeys.begin(), journalKeys.end());
    MarkOwed();
}

void TPendingWritesRecordManager::MarkOwed() {
    if (OwedMarks_.empty()) return;
    std::optional<std::string> refused;
    if (Unwritten_.empty() && JournalRead_) {
        // Nothing in it waits: emptied, not marked, so that it never grows while all is well.
        refused = Files_.Journal->Clear();
        if (!refused) OwedMarks_.clear();
    }
    if (!OwedMarks_.empty() && !refused) {
        refused = Files_.Journal->MarkWritten(OwedMarks_);
        if (!refused) OwedMarks_.clear();
    }
    if (!refused) {
        MarkRefusedTold_ = false;
    } else if (!std::exchange(MarkRefusedTold_, true)) {
        // Once, however many marks meet the refusal, until one is written again.
        Tell(MarkRefusedMessage + Files_.Journal->Path() + " (" + *refused + ")");
    }
}

std::optional<TPendingWritesRecordManager::TOwed> TPendingWritesRecordManager::WriteOrSetAside(
    const TRecordWrite& write, bool& setAsideLost) {
    const TWriteFailure failure = Store_->TryWriteAll({write});
    if (!failure) {
        Remember(write);
        return std::nullopt;
    }
    if (!failure->Lasting) return TOwed{write, *failure};
    if (const auto* card = std::get_if<TNewCardWrite>(&write)) {
        // The refusal may concern one part alone: the other is still written.
        const std::optional<TOwed> room = WriteOrSetAside(card->Room, setAsideLost);
        const std::optional<TOwed> record = WriteOrSetAside(card->Record, setAsideLost);
        if (room && record) return TOwed{write, room->Failure};
        return room ? room : record;
    }
    if (!SetAside(write, *failure)) setAsideLost = true;
    return std::nullopt;
}

void TPendingWritesRecordManager::Written(const std::optional<std::string>& journalKey,
                                          bool setAsideLost) {
    CrashPoint("written");
    // A write the set-aside file refused stays unmarked in the journal, for the next start to
    // set aside again: the log's line is not where a record is kept.
    if (!setAsideLost && journalKey) Done({*journalKey});
}

bool TPendingWritesRecordManager::SetAside(const TRecordWrite& write,
                                           const TStoreFailure& failure) {
    std::string line = SetAsideMessage + failure.Message + "; " + DescribeRecordWrite(write);
    bool kept = true;
    if (Files_.SetAside) {
        // The part of a new card that is left has no key of its own yet: the file names each
        // of its writes by one.
        TRecordWrite keyed = write;
        EnsureKey(keyed);
        if (const auto refused =
                Files_.SetAside->Append({keyed, failure.Message, Store_->Name()})) {
            line += "; " + Files_.SetAside->Path() + ": " + *refused;
            kept = false;
        }
    }
    Tell(line);
    return kept;
}

void TPendingWritesRecordManager::Remember(const TRecordWrite& write) {
    if (const TRoomTimeWrite* room = RoomTimeOf(write)) {
        const std::lock_guard lock(QueueMutex_);
        if (room->Update) {
            Written_[room->RoomNo] = room->LastCheckInTime;
        } else {
            Written_.try_emplace(room->RoomNo, room->LastCheckInTime);
        }
    }
}

bool TPendingWritesRecordManager::Drain(TDeadline deadline) {
    const std::lock_guard writeLock(WriteMutex_);
    return DrainLocked(deadline);
}

bool TPendingWritesRecordManager::DrainLocked(TDeadline deadline) {
    for (;;) {
        std::vector<TWaiting> batch;
        {
            const std::lock_guard lock(QueueMutex_);
            if (Waiting_.empty()) break;
            if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
            const std::size_t size = std::min(Waiting_.size(), MaxBatch);
            batch.assign(Waiting_.begin(), Waiting_.begin() + static_cast<std::ptrdiff_t>(size));
        }
        if (!WriteBatch(batch) && !DrainOneByOne(batch.size())) return false;
    }
    ForgetFileIfEmpty();
    return true;
}

bool TPendingWritesRecordManager::WriteBatch(const std::vector<TWaiting>& batch) {
    std::vector<TRecordWrite> writes;
    for (const TWaiting& waiting : batch) writes.push_back(waiting.Write);
    if (Store_->TryWriteAll(writes)) return false;
    std::vector<std::string> keys;
    for (const TWaiting& waiting : batch) {
        Remember(waiting.Write);
        if (waiting.JournalKey) keys.push_back(*waiting.JournalKey);
    }
    CrashPoint("written");
    Done(keys);
    const std::lock_guard lock(QueueMutex_);
    Waiting_.erase(Waiting_.begin(), Waiting_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    return true;
}

bool TPendingWritesRecordManager::DrainOneByOne(std::size_t count) {
    for (std::size_t written = 0; written < count; ++written) {
        TWaiting next;
        {
            const std::lock_guard lock(QueueMutex_);
            next = Waiting_.front();
        }
        bool setAsideLost = false;
        if (const std::optional<TOwed> owed = WriteOrSetAside(next.Write, setAsideLost)) {
            const std::lock_guard lock(QueueMutex_);
            Waiting_.front().Write = owed->Write;
            return false;
        }
        Written(next.JournalKey, setAsideLost);
        const std::lock_guard lock(QueueMutex_);
        Waiting_.pop_front();
    }
    return true;
}

void TPendingWritesRecordManager::ForgetFileIfEmpty() {
    if (!Files_.Journal) return;
    const std::lock_guard fileLock(FileMutex_);
    if (!Unwritten_.empty() || !JournalRead_) return;
    {
        const std::lock_guard lock(QueueMutex_);
        if (!Waiting_.empty()) return;
    }
    try {
        Files_.Journal->Rewrite({});
        OwedMarks_.clear();
        FileRefusedTold_ = false;
    } catch (const std::exception& e) {
        // The marks stay: the next start writes nothing of it again.
        LogQuietly(LogFile_, e.what());  // which names the file
    }
}

void TPendingWritesRecordManager::RetryLoop() {
    for (;;) {
        {
            // Woken only by the close; the waiting writes are tried once per interval.
            std::unique_lock lock(QueueMutex_);
            if (StopWait_.wait_for(lock, RetryInterval_, [this] { return RetriesStopped_; }))
                return;
        }
        const std::lock_guard writeLock(WriteMutex_);
        // A journal that could not be read at the start may hold the oldest writes of all.
        if (ReadJournal() && WaitingCount() > 0 && DrainLocked()) {
            std::size_t written = 0;
            {
                const std::lock_guard lock(QueueMutex_);
                written = std::exchange(WaitedInAll_, 0);
            }
            Tell(ClearedMessage + std::to_string(written));
        }
        {
            const std::lock_guard fileLock(FileMutex_);
            if (Files_.Journal) MarkOwed();
        }
        Store_->Settle();
    }
}

void TPendingWritesRecordManager::Tell(const std::string& line) {
    LogQuietly(LogFile_, line);
    NotifyOperator(line);
}

void TPendingWritesRecordManager::NotifyOperator(const std::string& line) {
    std::shared_ptr<TStoreNotices> notices;
    {
        const std::lock_guard lock(QueueMutex_);
        notices = Notices_;
        // What the start found (a journal it cannot read, damaged lines) waits for the window.
        if (!notices && !NoticesSupplied_ && EarlyNotices_.size() < MaxEarlyNotices)
            EarlyNotices_.push_back(line);
    }
    Deliver(notices, line);
}

void TPendingWritesRecordManager::Deliver(const std::shared_ptr<TStoreNotices>& notices,
                                          const std::string& line) {
    if (!notices) return;
    try {
        notices->Notify(line);
    } catch (...) {
        // Telling the operator never stops a write.
    }
}

}  // namespace doorlock
