#include "DravikLock_network_DoorlockUnit.h"

#include <string_view>

#include "ConvertUnit.h"
#include "DravikLockCardUnit.h"
#include "LogFileUnit.h"
#include "SharedOptionUnit.h"
#include "TextCodecUnit.h"

namespace doorlock {
namespace {

// ConnectPublicDoor holds one character per public door; the mask has a bit for each.
constexpr std::size_t kPublicDoors = 16;

struct TRoomAddress {
    std::int32_t Building;
    std::int32_t Floor;
    std::int32_t Room;
};

// Length characters from Start (fewer, or none, where the text ends).
std::string_view CodeSlice(std::string_view Code, std::size_t Start, std::size_t Length) {
    return Start < Code.size() ? Code.substr(Start, Length) : std::string_view();
}

// One part of the room code: decimal digits alone. A blank, a sign or "$" in a pair would
// otherwise read as another room (" 0" as 0, "$A" as 10) and a card for it would be written.
std::int32_t RoomCodePart(std::string_view RoomCode, std::size_t Start) {
    return DecimalDigitsToInt(CodeSlice(RoomCode, Start, 2));
}

// The room code: building, floor and room as two characters each; anything after the sixth
// character is not part of it.
TRoomAddress ReadRoomCode(std::string_view RoomCode) {
    const std::int32_t building = RoomCodePart(RoomCode, 0);
    const std::int32_t floor = RoomCodePart(RoomCode, 2);
    const std::int32_t room = RoomCodePart(RoomCode, 4);
    return {building, floor, room};
}

// Bit i is set when character i+1 is a non-zero number; every one of the sixteen must be a
// number.
std::int32_t ReadPublicDoorMask(std::string_view ConnectPublicDoor) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kPublicDoors; ++i) {
        if (StrToInt(CodeSlice(ConnectPublicDoor, i, 1)) != 0) mask |= 1u << i;
    }
    return static_cast<std::int32_t>(mask);
}

// The lock host's address and credentials as the library takes them. The port is converted
// first, so a bad one fails before anything reaches the library.
struct TLockHost {
    explicit TLockHost(const TOption& Option)
        : RemotePort(StrToInt(Option.RemotePort)),
          Port(LibraryPortName(Option)),
          RemoteIP(Utf8ToAnsi(Option.RemoteIP)),
          UserName(Utf8ToAnsi(Option.UserName)),
          Password(Utf8ToAnsi(Option.Password)) {}

    std::int32_t RemotePort;
    std::string Port;
    std::string RemoteIP;
    std::string UserName;
    std::string Password;
};

}  // namespace

TDravikV11M1_Network_Doorlock::TDravikV11M1_Network_Doorlock(
    std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile, TOptionsDialogHost* OptionsHost,
    std::shared_ptr<const TCardEncoderLibrary> Library)
    : TDravikV11M1_Doorlock(std::move(Option), LogFile, OptionsHost,
                            TCardNumbering::StartSeqNoAndRoom, std::move(Library)) {}

bool TDravikV11M1_Network_Doorlock::IssueCard(
    const std::string& RegisterId, const std::string& BuildingCode, const std::string& FloorCode,
    const std::string& RoomNo, const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
    bool IsCopy, std::int64_t& CardNo) {
    // The lock host starts the card itself and the room comes from the room code alone.
    (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)GuestName, (void)StartTime;
    const std::lock_guard lock(EncoderMutex_);
    const std::shared_ptr<const TOption> option = Option_->Get();

    TCheckInInfo info{};
    const TRoomAddress room = ReadRoomCode(RoomNo);
    info.Building = room.Building;
    info.Floor = room.Floor;
    info.Room = room.Room;
    const TDateTimeParts end = DecodeDateTime(EndTime);
    info.EndYear = end.Year;
    info.EndMonth = end.Month;
    info.EndDay = end.Day;
    info.EndHour = end.Hour;
    info.EndMinute = end.Minute;
    info.SeqNo = 0;
    info.PublicDoorMask = ReadPublicDoorMask(option->ConnectPublicDoor);
    info.Reserved = 0;

    if (!IsCopy) {
        // A new card starts a new stay: the room's earlier cards are checked out first.
        info.NewCard = 1;
        CheckOutRoomLocked(*option, RoomNo, 1);
    } else {
        info.NewCard = 0;
    }

    const TLockHost host(*option);
    const std::int32_t code =
        Library_->CheckInV2(host.Port.c_str(), kEncoderNumber, host.RemoteIP.c_str(), host.RemotePort,
                    host.UserName.c_str(), host.Password.c_str(), &info);
    bool issued = false;
    if (code != 0) {
        LogFile_.WriteLog("发卡失败" + UnsignedText(code));
    } else {
        LogFile_.WriteLog("info.SeqNo=" + UnsignedText(info.SeqNo));
        if (ReadCardLocked(*option, CardNo)) {
            LogFile_.WriteLog("发卡成功,卡号为:" + std::to_string(CardNo));
            issued = true;
        } else {
            LogFile_.WriteLog("发卡失败（读卡验证失败）");
        }
    }

    if (IsCopy) CheckOutRoomLocked(*option, RoomNo, 0);
    return issued;
}

bool TDravikV11M1_Network_Doorlock::CheckOutRoom(const std::string& RoomCode,
                                                 std::int32_t NewCard) {
    const std::lock_guard lock(EncoderMutex_);
    return CheckOutRoomLocked(*Option_->Get(), RoomCode, NewCard);
}

bool TDravikV11M1_Network_Doorlock::CheckOutRoomLocked(const TOption& Option,
                                                       const std::string& RoomCode,
                                                       std::int32_t NewCard) {
    const TRoomAddress room = ReadRoomCode(RoomCode);
    const TCheckOutInfo info{room.Building, room.Floor, room.Room, NewCard};
    const TLockHost host(Option);
    const std::int32_t code =
        Library_->CheckOut(host.Port.c_str(), kEncoderNumber, host.RemoteIP.c_str(), host.RemotePort,
                   host.UserName.c_str(), host.Password.c_str(), &info);
    if (code != 0) {
        LogFile_.WriteLog("CheckOut失败");
        return false;
    }
    LogFile_.WriteLog("CheckOut成功");
    return true;
}

}  // namespace doorlock
