#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DravikLockDoorlockUnit.h"

namespace doorlock {

class TOption;

// The standalone edition: no lock host; the driver fills the whole guest card itself, writes it
// with WriteCard and composes the card number from what it wrote. The room address is
// BuildingCode, FloorCode and RoomNo, each a number.
class TDravikV11M1_Standalone_Doorlock : public TDravikV11M1_Doorlock {
public:
    TDravikV11M1_Standalone_Doorlock(std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile,
                                     TOptionsDialogHost* OptionsHost,
                                     std::shared_ptr<const TCardEncoderLibrary> Library =
                                         TCardEncoderLibrary::BesideProgram());

    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
                   bool IsCopy, std::int64_t& CardNo) override;
};

}  // namespace doorlock
