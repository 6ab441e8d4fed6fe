#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "BaseDoorlockUnit.h"
#include "CardEncoderLibraryUnit.h"

namespace doorlock {

class TOption;

// What both DravikV11M1 editions do alike: the options dialog, the port and beep operations
// that have nothing to do, erasing and reading cards, and the one encoder taken in turns.
//
// The option set, the log and the options dialog host must outlive the driver. The host may be
// null, and ShowOptions then does nothing. The driver keeps the card encoder library it calls
// loaded while it lives.
class TDravikV11M1_Doorlock : public TBaseDoorlock {
public:
    void ShowOptions() override;
    bool OpenPort() override { return true; }
    void Beep() override {}
    bool ClosePort() override { return true; }
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

protected:
    // Cards the lock host issues carry its sequence number: the network edition logs it on
    // every read and puts it into the card number between the start and the room.
    enum class TCardNumbering { StartAndRoom, StartSeqNoAndRoom };

    TDravikV11M1_Doorlock(std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile,
                          TOptionsDialogHost* OptionsHost, TCardNumbering Numbering,
                          std::shared_ptr<const TCardEncoderLibrary> Library);

    // ReadCard's body, run with EncoderMutex_ held and one option snapshot, so that an issue can
    // read its card back inside its own turn at the encoder.
    bool ReadCardLocked(const TOption& Option, std::int64_t& CardNo);

    const std::shared_ptr<const TSharedOption> Option_;
    TLogFile& LogFile_;
    const std::shared_ptr<const TCardEncoderLibrary> Library_;
    // One encoder: connection threads and the test dialog take turns, one whole operation each,
    // so a read-back always reads the card its own issue wrote.
    std::mutex EncoderMutex_;

private:
    TOptionsDialogHost* const OptionsHost_;
    const TCardNumbering Numbering_;
};

}  // namespace doorlock
