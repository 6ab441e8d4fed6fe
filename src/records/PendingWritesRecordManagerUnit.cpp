#include "PendingWritesRecordManagerUnit.h"

#include <utility>

#include "StandardErrorUnit.h"

namespace doorlock {

namespace {

template <typename... TVisitors>
struct TOverloaded : TVisitors... {
    using TVisitors::operator()...;
};

void LogQuietly(const TLogFile& logFile, const std::string& message) noexcept {
    try {
        logFile.WriteLog(message);
    } catch (...) {
        // The store lets nothing reach its caller, not even a log that cannot take the entry.
    }
}

}  // namespace

TPendingWritesRecordManager::TPendingWritesRecordManager(
    std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
    std::chrono::milliseconds retryInterval)
    : Store_(std::move(store)),
      LogFile_(logFile),
      RetryInterval_(retryInterval),
      Retrier_([this](std::stop_token stop) { RetryLoop(std::move(stop)); }) {}

TPendingWritesRecordManager::~TPendingWritesRecordManager() { Close(); }

void TPendingWritesRecordManager::Close() {
    if (Closed_.exchange(true)) return;
    Retrier_.request_stop();
    Retrier_.join();
    // An orderly stop writes what the store now takes; what it still refuses is counted, also
    // on standard error: the log may lie on the disk that is full.
    if (!Drain()) {
        const std::string lost = LostMessage + std::to_string(WaitingCount());
        LogQuietly(LogFile_, lost);
        WriteStandardErrorLine(lost);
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
        for (auto write = Waiting_.rbegin(); write != Waiting_.rend(); ++write) {
            if (const auto* room = std::get_if<TRoomTime>(&*write);
                room != nullptr && room->RoomNo == RoomNo) {
                return room->LastCheckInTime;
            }
        }
    }
    return Store_->GetLastCheckInTime(RoomNo);
}

void TPendingWritesRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                          TDateTime LastCheckInTime) {
    Write(TRoomTime{true, RoomNo, LastCheckInTime});
}

void TPendingWritesRecordManager::InsertRoom(const std::string& RoomNo,
                                               TDateTime LastCheckInTime) {
    Write(TRoomTime{false, RoomNo, LastCheckInTime});
}

void TPendingWritesRecordManager::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
    TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    Write(TIssueCardRecord{RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,
                           CheckOutTime, IsCopy, GuestName, OpratingTime});
}

void TPendingWritesRecordManager::Write(TPendingWrite write) {
    const auto joinLine = [this, &write] {
        Waiting_.push_back(std::move(write));
        ++WaitedInAll_;
    };
    {
        const std::lock_guard lock(QueueMutex_);
        if (!Waiting_.empty()) {
            joinLine();
            return;
        }
    }
    std::unique_lock writeLock(WriteMutex_);
    {
        // Another request's write may have failed while this one waited for its turn.
        const std::lock_guard lock(QueueMutex_);
        if (!Waiting_.empty()) {
            joinLine();
            return;
        }
    }
    const TWriteFailure failure = Apply(write);
    if (!failure) {
        return;
    }
    {
        const std::lock_guard lock(QueueMutex_);
        WaitedInAll_ = 0;
        joinLine();
    }
    // Told while the store is still held, so this line never follows a later cleared line.
    if (!failure->empty()) {
        LogQuietly(LogFile_, *failure);
    }
    Tell(WaitingMessage + std::to_string(1));
}

TWriteFailure TPendingWritesRecordManager::Apply(const TPendingWrite& write) {
    return std::visit(
        TOverloaded{
            [this](const TRoomTime& room) {
                return room.Update
                           ? Store_->TryUpdateLastCheckInTime(room.RoomNo, room.LastCheckInTime)
                           : Store_->TryInsertRoom(room.RoomNo, room.LastCheckInTime);
            },
            [this](const TIssueCardRecord& record) {
                return Store_->TryInsertIssueCardRecord(record);
            },
        },
        write);
}

bool TPendingWritesRecordManager::Drain() {
    const std::lock_guard writeLock(WriteMutex_);
    return DrainLocked();
}

bool TPendingWritesRecordManager::DrainLocked() {
    for (;;) {
        std::optional<TPendingWrite> next;
        {
            const std::lock_guard lock(QueueMutex_);
            if (Waiting_.empty()) {
                return true;
            }
            next = Waiting_.front();
        }
        if (Apply(*next)) {
            return false;
        }
        const std::lock_guard lock(QueueMutex_);
        Waiting_.pop_front();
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
