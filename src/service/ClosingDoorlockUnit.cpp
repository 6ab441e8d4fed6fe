#include "ClosingDoorlockUnit.h"

#include "LogFileUnit.h"

namespace doorlock {

TClosingDoorlock::TClosingDoorlock(std::shared_ptr<TBaseDoorlock> driver, TLogFile& LogFile)
    : Driver_(std::move(driver)), LogFile_(LogFile) {}

bool TClosingDoorlock::EndCardOperations(std::chrono::milliseconds bound) {
    std::unique_lock lock(Mutex_);
    Ended_ = true;
    return Idle_.wait_for(lock, bound, [this] { return UnderWay_ == 0; });
}

template <typename TOperation>
bool TClosingDoorlock::CardOperation(TOperation operation) {
    bool refused = false;
    {
        const std::lock_guard lock(Mutex_);
        refused = Ended_;
        if (!refused) ++UnderWay_;
    }
    if (refused) {
        LogFile_.WriteLog(RefusedText);
        return false;
    }
    struct TDone {
        TClosingDoorlock& Self;
        ~TDone() {
            const std::lock_guard lock(Self.Mutex_);
            if (--Self.UnderWay_ == 0) Self.Idle_.notify_all();
        }
    } done{*this};
    return operation();
}

void TClosingDoorlock::ShowOptions() { Driver_->ShowOptions(); }
bool TClosingDoorlock::OpenPort() { return Driver_->OpenPort(); }
void TClosingDoorlock::Beep() { Driver_->Beep(); }
bool TClosingDoorlock::ClosePort() { return Driver_->ClosePort(); }

bool TClosingDoorlock::IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                                 const std::string& FloorCode, const std::string& RoomNo,
                                 const std::string& GuestName, TDateTime StartTime,
                                 TDateTime EndTime, bool IsCopy, std::int64_t& CardNo) {
    return CardOperation([&] {
        return Driver_->IssueCard(RegisterId, BuildingCode, FloorCode, RoomNo, GuestName,
                                  StartTime, EndTime, IsCopy, CardNo);
    });
}

bool TClosingDoorlock::ReadCard(std::int64_t& CardNo) {
    return CardOperation([&] { return Driver_->ReadCard(CardNo); });
}

bool TClosingDoorlock::EraseCard() {
    return CardOperation([&] { return Driver_->EraseCard(); });
}

}  // namespace doorlock
