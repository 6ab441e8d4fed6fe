#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DateTimeUnit.h"
#include "OptionsDialogHostUnit.h"

namespace doorlock {

class TLogFile;
class TSharedOption;

// The lock driver: the only way to the card encoder. A bare TBaseDoorlock answers every
// operation with failure and touches nothing; the editions override what they do.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    // Writes a guest card for the room; CardNo is set only when the card was written.
    // Texts are UTF-8. A room part or option that must be a number and is not raises
    // EConvertError.
    virtual bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                           const std::string& FloorCode, const std::string& RoomNo,
                           const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
                           bool IsCopy, std::int64_t& CardNo) {
        (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)RoomNo, (void)GuestName,
            (void)StartTime, (void)EndTime, (void)IsCopy, (void)CardNo;
        return false;
    }
    // Reads the guest card lying on the encoder; CardNo is set only on success.
    virtual bool ReadCard(std::int64_t& CardNo) {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }
};

}  // namespace doorlock
