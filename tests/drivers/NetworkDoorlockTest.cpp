// The network edition: room codes, public doors, the lock host's calls around an issue, the
// read-back and the card number.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ConvertUnit.h"
#include "DravikLock_network_DoorlockUnit.h"
#include "DriverTestSupport.h"

namespace doorlock::testing {
namespace {

using Lines = std::vector<std::string>;
using Functions = std::vector<std::string>;

class NetworkDoorlockTest : public DriverTest {
protected:
    bool Issue(const std::string& BuildingCode, const std::string& FloorCode,
               const std::string& RoomNo, bool IsCopy, std::int64_t& CardNo) {
        return Driver.IssueCard("R1", BuildingCode, FloorCode, RoomNo, "Guest",
                                At(2026, 5, 1, 14, 0, 0), At(2026, 5, 3, 12, 0, 59), IsCopy,
                                CardNo);
    }
    bool Issue(const std::string& RoomNo, bool IsCopy, std::int64_t& CardNo) {
        return Issue("", "", RoomNo, IsCopy, CardNo);
    }
    void Reset() {
        std::filesystem::remove(JournalPath());
        std::filesystem::remove(LogPath());
    }

    TDravikV11M1_Network_Doorlock Driver{Options, Log, nullptr};
};

// The lock host's arguments as the journal shows them, with the options of DefaultOption.
constexpr const char* kLockHost = R"("COM1", 1, "127.0.0.1", 58990, "admin", (password), )";

TEST_F(NetworkDoorlockTest, RoomComesFromTheFirstSixCharactersOfRoomNoAlone) {
    const struct {
        const char* Name;
        const char* BuildingCode;
        const char* FloorCode;
        const char* RoomNo;
        const char* Room;  // building floor room, or null when the room code does not convert
    } cases[] = {
        {"other parts ignored", "99", "x", "010203", "1 2 3"},
        {"after the sixth ignored", "", "", "01020399", "1 2 3"},
        {"four characters", "01", "02", "0102", nullptr},
        {"five characters", "", "", "01020", "1 2 0"},
        {"letter", "", "", "0102x3", nullptr},
        {"empty", "01", "02", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        std::int64_t cardNo = 42;
        if (c.Room == nullptr) {
            EXPECT_THROW(Issue(c.BuildingCode, c.FloorCode, c.RoomNo, false, cardNo),
                         EConvertError);
            EXPECT_TRUE(Journal().empty()) << "nothing reaches the library";
            EXPECT_TRUE(LogLines().empty());
            EXPECT_THROW(Driver.CheckOutRoom(c.RoomNo, 1), EConvertError);
            EXPECT_TRUE(Journal().empty());
            continue;
        }
        EXPECT_TRUE(Issue(c.BuildingCode, c.FloorCode, c.RoomNo, false, cardNo));
        const auto calls = Journal();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].Arguments, kLockHost + std::string("{") + c.Room + " 1}");
        EXPECT_EQ(calls[1].Arguments,
                  kLockHost + std::string("{") + c.Room + " 1 2026 5 3 12 0 0 0 0}");
    }
}

TEST_F(NetworkDoorlockTest, PublicDoorMaskAndLockHostPortAreReadBeforeAnyCall) {
    const struct {
        const char* ConnectPublicDoor;
        const char* RemotePort;
        std::optional<std::int32_t> Mask;  // none when the options do not convert
    } cases[] = {
        {"0000000000000000", "58990", 0},
        {"1000000000000001", "58990", 0x8001},
        {"0020000000000000", "58990", 0x4},
        {"9999999999999999", "58990", 0xFFFF},
        {"00000000000000009", "58990", 0},
        {"000000000000000", "58990", std::nullopt},
        {"00000000000000x0", "58990", std::nullopt},
        {"0000000000000000", "port", std::nullopt},
        {"0000000000000000", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ConnectPublicDoor) + " / " + c.RemotePort);
        Reset();
        ChangeOption([&](TOption& o) {
            o.ConnectPublicDoor = c.ConnectPublicDoor;
            o.RemotePort = c.RemotePort;
        });
        for (const bool isCopy : {false, true}) {
            std::int64_t cardNo = 42;
            if (!c.Mask) {
                EXPECT_THROW(Issue("010203", isCopy, cardNo), EConvertError);
                EXPECT_TRUE(Journal().empty());
                EXPECT_TRUE(LogLines().empty());
                continue;
            }
            Reset();
            EXPECT_TRUE(Issue("010203", isCopy, cardNo));
            const auto calls = Journal();
            const auto& checkIn = calls[isCopy ? 0 : 1];
            ASSERT_EQ(checkIn.Function, "CheckInV2");
            EXPECT_EQ(checkIn.Arguments, kLockHost + std::string("{1 2 3 ") + (isCopy ? "0" : "1") +
                                             " 2026 5 3 12 0 0 " + std::to_string(*c.Mask) + " 0}");
        }
    }
}

// The card number of the card the lock host put on the encoder.
std::int64_t NumberOf(const TCardFields& Card) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.4d%.2d%.2d%.2d%.2d%.2d%.2d%.2d%.2d", Card[7], Card[8],
                  Card[9], Card[10], Card[11], Card[6], Card[2], Card[3], Card[4]);
    return StrToInt64(digits);
}

TEST_F(NetworkDoorlockTest, NewCardChecksOutFirstAndCopyCardAfterwards) {
    const struct {
        bool IsCopy;
        Functions Calls;
    } cases[] = {
        {false, {"CheckOut", "CheckInV2", "ReadCard"}},
        {true, {"CheckInV2", "ReadCard", "CheckOut"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.IsCopy ? "copy card" : "new card");
        Reset();
        std::int64_t cardNo = 42;
        ASSERT_TRUE(Issue("010203", c.IsCopy, cardNo));

        const TEncoderState state = State();
        EXPECT_EQ(cardNo, NumberOf(state.Card.value()));
        EXPECT_EQ(JournalFunctions(), c.Calls);
        const std::string newCard = c.IsCopy ? "0" : "1";
        EXPECT_EQ(Journal()[c.IsCopy ? 2 : 0].Arguments, kLockHost + ("{1 2 3 " + newCard + "}"));
        const std::string seqNo = std::to_string(state.SeqNo);
        Lines expected = {"info.SeqNo=" + seqNo, "card.SeqNo=" + seqNo,
                          "读卡成功,卡号为:" + std::to_string(cardNo),
                          "发卡成功,卡号为:" + std::to_string(cardNo)};
        expected.insert(c.IsCopy ? expected.end() : expected.begin(), "CheckOut成功");
        EXPECT_EQ(LogLines(), expected);
    }
}

TEST_F(NetworkDoorlockTest, FailedCheckInIsNotReadBackButACopyCardStillChecksOut) {
    const struct {
        const char* Name;
        bool IsCopy;
        bool WrongPassword;
        Functions Calls;
        Lines Log;
    } cases[] = {
        {"new card, code 7",
         false,
         false,
         {"CheckOut", "CheckInV2"},
         {"CheckOut成功", "发卡失败7"}},
        {"copy card, code 7",
         true,
         false,
         {"CheckInV2", "CheckOut"},
         {"发卡失败7", "CheckOut成功"}},
        {"new card, refused",
         false,
         true,
         {"CheckOut", "CheckInV2"},
         {"CheckOut失败", "发卡失败2"}},
        {"copy card, refused",
         true,
         true,
         {"CheckInV2", "CheckOut"},
         {"发卡失败2", "CheckOut失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        Fail(TEncoderFunction::CheckInV2, c.WrongPassword ? 0 : 7);
        ChangeOption([&](TOption& o) { o.Password = c.WrongPassword ? "wrong" : "secret"; });
        std::int64_t cardNo = 42;
        EXPECT_FALSE(Issue("010203", c.IsCopy, cardNo));
        EXPECT_EQ(cardNo, 42);
        EXPECT_EQ(JournalFunctions(), c.Calls);
        EXPECT_EQ(LogLines(), c.Log);
    }
}

TEST_F(NetworkDoorlockTest, FailedReadBackFailsTheIssue) {
    Fail(TEncoderFunction::ReadCard, 5);
    std::int64_t cardNo = 42;
    EXPECT_FALSE(Issue("010203", false, cardNo));
    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(LogLines(),
              (Lines{"CheckOut成功", "info.SeqNo=1", "读卡失败5", "发卡失败（读卡验证失败）"}));
}

TEST_F(NetworkDoorlockTest, CardNumberBeyondSignedSixtyFourBitsRaisesAfterTheRead) {
    const struct {
        std::int32_t StartYear;
        std::optional<std::int64_t> CardNo;
    } cases[] = {
        {12, 120506070809010203}, {2012, std::nullopt},  // 20120506070809010203
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StartYear);
        Reset();
        LayCard(GuestCard(c.StartYear));
        std::int64_t cardNo = 42;
        if (!c.CardNo) {
            EXPECT_THROW(Driver.ReadCard(cardNo), EConvertError);
            EXPECT_EQ(cardNo, 42);
            EXPECT_EQ(LogLines(), Lines{"card.SeqNo=9"});
            continue;
        }
        EXPECT_TRUE(Driver.ReadCard(cardNo));
        EXPECT_EQ(cardNo, *c.CardNo);
        EXPECT_EQ(LogLines(),
                  (Lines{"card.SeqNo=9", "读卡成功,卡号为:" + std::to_string(*c.CardNo)}));
    }
}

TEST_F(NetworkDoorlockTest, TextsReachTheLockHostInCodePage936) {
    TEncoderState state = State();
    state.UserName = "\xb9\xdc\xc0\xed";  // the lock host knows the names in code page 936
    state.Password = "\xc3\xdc\xc2\xeb";
    SetState(state);
    ChangeOption([](TOption& o) {
        o.RemoteIP = "锁服务器";
        o.UserName = "管理";
        o.Password = "密码";
    });
    EXPECT_TRUE(Driver.CheckOutRoom("010203", 0));
    EXPECT_EQ(Journal().at(0).Arguments,
              R"("COM1", 1, "\xcb\xf8\xb7\xfe\xce\xf1\xc6\xf7", 58990, "\xb9\xdc\xc0\xed", )"
              R"((password), {1 2 3 0})");
    EXPECT_EQ(LogLines(), Lines{"CheckOut成功"});
}

}  // namespace
}  // namespace doorlock::testing
