#include "PendingWritesRecordManagerUnit.h"

#include <utility>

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

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
    std::chrono::milliseconds retryInterval)
    : TPendingWritesRecordManager(std::move(store), logFile, std::nullopt, std::nullopt,
                                  retryInterval) {}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile, const std::string& directory,
    std::chrono::milliseconds retryInterval)
    : TPendingWritesRecordManager(std::move(store), logFile,
                                  TRecordWritesFile(directory + PendingRecordsFileName),
                                  TRecordWritesFile(directory + SetAsideRecordsFileName),
                                  retryInterval) {}

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
    std::optional<TRecordWritesFile> pending, std::optional<TRecordWritesFile> setAside,
    std::chrono::milliseconds retryInterval)
    : Store_(std::move(store)),
      LogFile_(logFile),
      Pending_(std::move(pending)),
      SetAside_(std::move(setAside)),
      RetryInterval_(retryInterval) {
    Replay();
    Retrier_ = std::jthread([this](std::stop_token stop) { RetryLoop(std::move(stop)); });
}

TPendingWritesRecordManager::~TPendingWritesRecordManager() { Close(); }

void TPendingWritesRecordManager::Replay() {
    if (!Pending_) return;
    try {
        std::vector<TKeptWrite> kept;
        for (TRecordWritesFile::TLoaded& loaded : Pending_->Load())
            kept.push_back(std::move(loaded.Kept));
        // Made anew with just what still waits, so the marks of what was written go.
        Pending_->Rewrite(kept);
        for (TKeptWrite& write : kept) Waiting_.push_back({std::move(write.Write), NextPlace_++});
        WaitedInAll_ = Waiting_.size();
    } catch (const std::exception& e) {
        LogQuietly(LogFile_, Pending_->Path() + ": " + e.what());
    }
    if (!Waiting_.empty()) LogQuietly(LogFile_, ReplayMessage + std::to_string(Waiting_.size()));
}

void TPendingWritesRecordManager::Close() {
    if (Closed_.exchange(true)) return;
    Retrier_.request_stop();
    Retrier_.join();
    // An orderly stop writes what the store now takes; what it still refuses is counted, also
    // on standard error (the log may lie on the disk that is full), and what the pending file
    // holds is written at the next start.
    if (!Drain()) {
        std::size_t inFile = 0;
        std::size_t inMemory = 0;
        {
            const std::lock_guard lock(QueueMutex_);
            for (const TWaiting& waiting : Waiting_) ++(waiting.Place ? inFile : inMemory);
        }
        std::string line = LostMessage + std::to_string(inFile + inMemory);
        if (inFile > 0) line += KeptInFileOpening + std::to_string(inFile) + KeptInFileClosing;
        LogQuietly(LogFile_, line);
        WriteStandardErrorLine(line);
    }
    Store_->Settle();
    Store_->Close();
}

void TPendingWritesRecordManager::SetNotices(std::shared_ptr<TStoreNotices> notices) {
    const std::lock_guard lock(QueueMutex_);
    Notices_ = std::move(notices);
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
    if (KeepIfWaiting(write)) return;
    const std::lock_guard writeLock(WriteMutex_);
    // Another request's write may have failed while this one waited for its turn.
    if (KeepIfWaiting(write)) return;
    const std::optional<TOwed> owed = WriteOrSetAside(write);
    if (!owed) return;
    {
        const std::lock_guard lock(QueueMutex_);
        WaitedInAll_ = 0;
    }
    Keep(owed->Write);
    // Told while the store is still held, so this line never follows a later cleared line.
    if (!owed->Failure.Message.empty()) LogQuietly(LogFile_, owed->Failure.Message);
    if (owed->Failure.ForOperator) NotifyOperator(owed->Failure.Message);
    Tell(WaitingMessage + std::to_string(1));
}

bool TPendingWritesRecordManager::KeepIfWaiting(const TRecordWrite& write) {
    {
        const std::lock_guard lock(QueueMutex_);
        if (Waiting_.empty()) return false;
    }
    Keep(write);
    return true;
}

void TPendingWritesRecordManager::Keep(const TRecordWrite& write) {
    std::string refused;
    {
        const std::lock_guard fileLock(FileMutex_);
        std::optional<std::size_t> place;
        if (Pending_) {
            if (const auto failure = Pending_->Append({write, {}})) {
                if (!std::exchange(FileRefusedTold_, true))
                    refused = FileRefusedMessage + Pending_->Path() + " (" + *failure + ")";
            } else {
                place = NextPlace_++;
            }
        }
        const std::lock_guard lock(QueueMutex_);
        Waiting_.push_back({write, place});
        ++WaitedInAll_;
    }
    if (!refused.empty()) Tell(refused);
}

std::optional<TPendingWritesRecordManager::TOwed> TPendingWritesRecordManager::WriteOrSetAside(
    const TRecordWrite& write) {
    const TWriteFailure failure = WriteTo(*Store_, write);
    if (!failure) {
        Remember(write);
        return std::nullopt;
    }
    if (!failure->Lasting) return TOwed{write, *failure};
    if (const auto* card = std::get_if<TNewCardWrite>(&write)) {
        // The refusal may concern one part alone: the other is still written.
        const std::optional<TOwed> room = WriteOrSetAside(card->Room);
        const std::optional<TOwed> record = WriteOrSetAside(card->Record);
        if (room && record) return TOwed{write, room->Failure};
        return room ? room : record;
    }
    SetAside(write, *failure);
    return std::nullopt;
}

void TPendingWritesRecordManager::SetAside(const TRecordWrite& write,
                                           const TStoreFailure& failure) {
    std::string line = SetAsideMessage + failure.Message + "; " + DescribeRecordWrite(write);
    if (SetAside_) {
        if (const auto refused = SetAside_->Append({write, failure.Message}))
            line += "; " + SetAside_->Path() + ": " + *refused;
    }
    Tell(line);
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

bool TPendingWritesRecordManager::Drain() {
    const std::lock_guard writeLock(WriteMutex_);
    return DrainLocked();
}

bool TPendingWritesRecordManager::DrainLocked() {
    for (;;) {
        std::optional<TWaiting> next;
        {
            const std::lock_guard lock(QueueMutex_);
            if (Waiting_.empty()) break;
            next = Waiting_.front();
        }
        if (const std::optional<TOwed> owed = WriteOrSetAside(next->Write)) {
            const std::lock_guard lock(QueueMutex_);
            Waiting_.front().Write = owed->Write;
            return false;
        }
        if (next->Place) Pending_->MarkWritten(*next->Place);
        const std::lock_guard lock(QueueMutex_);
        Waiting_.pop_front();
    }
    ForgetFileIfEmpty();
    return true;
}

void TPendingWritesRecordManager::ForgetFileIfEmpty() {
    if (!Pending_) return;
    const std::lock_guard fileLock(FileMutex_);
    {
        const std::lock_guard lock(QueueMutex_);
        if (!Waiting_.empty()) return;
    }
    try {
        Pending_->Rewrite({});
        NextPlace_ = 0;
        FileRefusedTold_ = false;
    } catch (const std::exception& e) {
        // The marks stay: the next start writes nothing of it again.
        LogQuietly(LogFile_, Pending_->Path() + ": " + e.what());
    }
}

void TPendingWritesRecordManager::RetryLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        bool waiting = false;
        {
            // Woken only by the stop; the waiting writes are tried once per interval.
            std::unique_lock lock(QueueMutex_);
            StopWait_.wait_for(lock, stop, RetryInterval_, [] { return false; });
            waiting = !Waiting_.empty();
        }
        if (stop.stop_requested()) {
            return;
        }
        if (waiting) {
            const std::lock_guard writeLock(WriteMutex_);
            if (DrainLocked()) {
                std::size_t written = 0;
                {
                    const std::lock_guard lock(QueueMutex_);
                    written = std::exchange(WaitedInAll_, 0);
                }
                Tell(ClearedMessage + std::to_string(written));
            }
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
    }
    if (notices) {
        try {
            notices->Notify(line);
        } catch (...) {
            // Telling the operator never stops a write.
        }
    }
}

}  // namespace doorlock
