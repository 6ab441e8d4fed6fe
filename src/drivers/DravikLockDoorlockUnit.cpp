#include "DravikLockDoorlockUnit.h"

#include "ConvertUnit.h"
#include "DravikLockCardUnit.h"
#include "LogFileUnit.h"
#include "SharedOptionUnit.h"

namespace doorlock {

TDravikV11M1_Doorlock::TDravikV11M1_Doorlock(std::shared_ptr<const TSharedOption> Option,
                                             TLogFile& LogFile, TOptionsDialogHost* OptionsHost,
                                             TCardNumbering Numbering,
                                             std::shared_ptr<const TCardEncoderLibrary> Library)
    : Option_(std::move(Option)),
      LogFile_(LogFile),
      Library_(std::move(Library)),
      OptionsHost_(OptionsHost),
      Numbering_(Numbering) {}

void TDravikV11M1_Doorlock::ShowOptions() {
    if (OptionsHost_ != nullptr) OptionsHost_->ShowOptionsDialog();
}

bool TDravikV11M1_Doorlock::ReadCard(std::int64_t& CardNo) {
    const std::lock_guard lock(EncoderMutex_);
    return ReadCardLocked(*Option_->Get(), CardNo);
}

bool TDravikV11M1_Doorlock::ReadCardLocked(const TOption& Option, std::int64_t& CardNo) {
    TCardInfo card{};
    const std::string port = LibraryPortName(Option);
    const std::int32_t code = Library_->ReadCard(port.c_str(), kEncoderNumber, &card);
    if (code != 0) {
        LogFile_.WriteLog("读卡失败" + UnsignedText(code));
        return false;
    }
    const bool sequenceNumbered = Numbering_ == TCardNumbering::StartSeqNoAndRoom;
    if (sequenceNumbered) LogFile_.WriteLog("card.SeqNo=" + UnsignedText(card.SeqNo));
    if (card.CardType != kGuestCardType) {
        LogFile_.WriteLog("该卡不是宾客卡,卡类型：" + UnsignedText(card.CardType));
        return false;
    }
    const std::string digits = CardStartDigits(card) +
                               (sequenceNumbered ? ZeroPadded(card.SeqNo, 2) : std::string()) +
                               CardRoomDigits(card);
    Beep();
    // A four-digit start year with a sequence number makes 20 digits, beyond the signed 64-bit
    // range: that raises here, after the read.
    CardNo = StrToInt64(digits);
    LogFile_.WriteLog("读卡成功,卡号为:" + std::to_string(CardNo));
    return true;
}

bool TDravikV11M1_Doorlock::EraseCard() {
    const std::lock_guard lock(EncoderMutex_);
    const std::string port = LibraryPortName(*Option_->Get());
    if (Library_->ClearCard(port.c_str(), kEncoderNumber) != 0) return false;
    Beep();
    LogFile_.WriteLog("销卡成功");
    return true;
}

}  // namespace doorlock
