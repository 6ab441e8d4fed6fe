#include "DravikLock_standalone_DoorlockUnit.h"

#include "ConvertUnit.h"
#include "DravikLockCardUnit.h"
#include "LogFileUnit.h"
#include "SharedOptionUnit.h"

namespace doorlock {

TDravikV11M1_Standalone_Doorlock::TDravikV11M1_Standalone_Doorlock(
    std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile, TOptionsDialogHost* OptionsHost,
    std::shared_ptr<const TCardEncoderLibrary> Library)
    : TDravikV11M1_Doorlock(std::move(Option), LogFile, OptionsHost, TCardNumbering::StartAndRoom,
                            std::move(Library)) {}

bool TDravikV11M1_Standalone_Doorlock::IssueCard(
    const std::string& RegisterId, const std::string& BuildingCode, const std::string& FloorCode,
    const std::string& RoomNo, const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
    bool IsCopy, std::int64_t& CardNo) {
    (void)RegisterId, (void)GuestName;
    const std::lock_guard lock(EncoderMutex_);
    const std::shared_ptr<const TOption> option = Option_->Get();

    // Every number is converted before the encoder is touched, so a bad one writes nothing.
    // The room address is decimal digits alone: a blank, a sign or "$" in a part names no room.
    TCardInfo card{};
    card.HotelID = StrToInt(option->HotelID);
    card.Building = DecimalDigitsToInt(BuildingCode);
    card.Floor = DecimalDigitsToInt(FloorCode);
    card.Room = DecimalDigitsToInt(RoomNo);
    card.CardType = kGuestCardType;
    card.Mark = 15;
    const TDateTimeParts start = DecodeDateTime(StartTime);
    card.StartYear = start.Year;
    card.StartMonth = start.Month;
    card.StartDay = start.Day;
    card.StartHour = start.Hour;
    card.StartMinute = start.Minute;
    card.SeqNo = 0;
    const TDateTimeParts end = DecodeDateTime(EndTime);
    card.EndYear = end.Year;
    card.EndMonth = end.Month;
    card.EndDay = end.Day;
    card.EndHour = end.Hour;
    card.EndMinute = end.Minute;
    card.Period[0] = card.Period[1] = card.Period[2] = 255;
    card.Period[3] = 15;
    card.Period[4] = card.Period[5] = card.Period[6] = 255;
    card.Period[7] = 15;
    card.NewCard = IsCopy ? 0 : 1;

    // The room parts go into the number as the caller gave them. The number is made before the
    // card is written: parts with more digits than the number holds raise here, so no card
    // exists that its issue cannot name.
    const std::int64_t cardNo =
        StrToInt64(CardStartDigits(card) + BuildingCode + FloorCode + RoomNo);

    const std::string port = LibraryPortName(*option);
    const std::int32_t code = Library_->WriteCard(port.c_str(), kEncoderNumber, &card);
    if (code != 0) {
        LogFile_.WriteLog("发卡失败" + UnsignedText(code));
        return false;
    }
    Beep();
    CardNo = cardNo;
    LogFile_.WriteLog("发卡成功,卡号为:" + std::to_string(CardNo));
    return true;
}

}  // namespace doorlock
