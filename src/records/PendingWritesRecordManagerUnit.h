#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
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
// A write the store cannot make (disk full, the file held by another program, read only) is
// kept, in order, and retried in the background until the store takes it; writes that come
// while others wait join the end of the line without touching the store, so a request is held
// up by at most one failed attempt. While a room time waits, GetLastCheckInTime answers it.
//
// The log and the operator hear once that writes are waiting (with the store's message of the
// first failure) and once that they are all written, never a line per request. Destroying the
// queue stops the retries and makes one last attempt at whatever still waits.
class TPendingWritesRecordManager final : public TDoorlockRecordManager {
public:
    // How often waiting writes are tried again.
    static constexpr std::chrono::milliseconds DefaultRetryInterval{1000};

    TPendingWritesRecordManager(std::shared_ptr<TRecordStoreWriter> store, TLogFile& logFile,
                                std::chrono::milliseconds retryInterval = DefaultRetryInterval);
    ~TPendingWritesRecordManager() override;

    TPendingWritesRecordManager(const TPendingWritesRecordManager&) = delete;
    TPendingWritesRecordManager& operator=(const TPendingWritesRecordManager&) = delete;

    // What destroying the queue does, for an end of the program where request threads still
    // hold it (the end of the session): the retries stop, whatever still waits gets its last
    // attempt, and the store's connection is closed. Once only; a write that comes later is
    // tried once, on a connection opened again, and kept if it fails.
    void Close();

    // Supplied once the operator's window exists, and taken away (nullptr) before it goes.
    void SetNotices(std::shared_ptr<TStoreNotices> notices);
    std::size_t WaitingCount() const;

    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, std::int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime) override;

    // The texts of the lines, each followed by the count.
    static constexpr const char* WaitingMessage = "记录库暂时无法写入，等待写入的记录：";
    static constexpr const char* ClearedMessage = "等待的记录已全部写入记录库：";
    static constexpr const char* LostMessage = "程序结束时仍无法写入记录库，未写入的记录：";

private:
    struct TRoomTime {
        bool Update;  // UpdateLastCheckInTime; otherwise InsertRoom
        std::string RoomNo;
        TDateTime LastCheckInTime;
    };
    using TPendingWrite = std::variant<TRoomTime, TIssueCardRecord>;

    void Write(TPendingWrite write);
    TWriteFailure Apply(const TPendingWrite& write);
    // Tries the waiting writes in order until one fails; true when none is left.
    bool Drain();
    bool DrainLocked();  // with WriteMutex_ held
    void RetryLoop(std::stop_token stop);
    void Tell(const std::string& line);

    const std::shared_ptr<TRecordStoreWriter> Store_;
    TLogFile& LogFile_;
    const std::chrono::milliseconds RetryInterval_;

    // Held around every write to the store, so waiting writes reach it in order.
    std::mutex WriteMutex_;
    // Held around the line of waiting writes and the notices only, never around the store.
    mutable std::mutex QueueMutex_;
    std::condition_variable_any StopWait_;
    std::deque<TPendingWrite> Waiting_;
    // Writes that joined the line since it last started, for the cleared line.
    std::size_t WaitedInAll_ = 0;
    std::shared_ptr<TStoreNotices> Notices_;
    std::atomic<bool> Closed_{false};
    std::jthread Retrier_;
};

}  // namespace doorlock
