#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DravikLockDoorlockUnit.h"

namespace doorlock {

class TOption;

// The network edition: guest cards are issued through the lock host (CheckInV2), each new card
// after checking the room out there, and every issue is confirmed by reading the card back,
// which also gives the card number. The room address is the six-character room code in RoomNo.
class TDravikV11M1_Network_Doorlock : public TDravikV11M1_Doorlock {
public:
    TDravikV11M1_Network_Doorlock(std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile,
                                  TOptionsDialogHost* OptionsHost,
                                  std::shared_ptr<const TCardEncoderLibrary> Library =
                                      TCardEncoderLibrary::BesideProgram());

    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
                   bool IsCopy, std::int64_t& CardNo) override;

    // Checks the room of the room code out at the lock host; true when the host accepted it.
    bool CheckOutRoom(const std::string& RoomCode, std::int32_t NewCard);

private:
    // CheckOutRoom's body, run with EncoderMutex_ held and one option snapshot, so that an issue
    // can check the room out inside its own turn at the encoder.
    bool CheckOutRoomLocked(const TOption& Option, const std::string& RoomCode,
                            std::int32_t NewCard);
};

}  // namespace doorlock
