#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "BaseDoorlockUnit.h"

namespace doorlock {

class TLogFile;

// The lock driver as the service lends it to requests: every operation goes to the edition's
// driver until the service ends the requests; from then on a card operation that has not begun
// is refused (answered as a failure, the encoder untouched), and the end waits for the ones
// under way. So no card is written once the service has begun to release what a request needs.
class TClosingDoorlock final : public TBaseDoorlock {
public:
    TClosingDoorlock(std::shared_ptr<TBaseDoorlock> driver, TLogFile& LogFile);

    // Refuses card operations from now on and returns once none is under way: true then,
    // false when some are still under way after `bound`.
    bool EndCardOperations(std::chrono::milliseconds bound);

    // Logged for each card operation refused after the end.
    static constexpr const char* RefusedText = "程序正在停止，卡操作未执行";

    void ShowOptions() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
                   bool IsCopy, std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

private:
    // Runs a card operation unless the end has come; false, logged, when it has.
    template <typename TOperation>
    bool CardOperation(TOperation operation);

    const std::shared_ptr<TBaseDoorlock> Driver_;
    TLogFile& LogFile_;
    std::mutex Mutex_;
    std::condition_variable Idle_;
    int UnderWay_ = 0;
    bool Ended_ = false;
};

}  // namespace doorlock
