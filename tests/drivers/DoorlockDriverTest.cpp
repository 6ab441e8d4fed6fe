// What both editions do alike, run against each of them, and the choice between them.

#include <cstdint>
#include <string>
#include <vector>

#include "ConvertUnit.h"
#include "DoorlockFactoryUnit.h"
#include "DravikLock_network_DoorlockUnit.h"
#include "DravikLock_standalone_DoorlockUnit.h"
#include "DriverTestSupport.h"

namespace doorlock::testing {
namespace {

using Lines = std::vector<std::string>;

struct TRoomParts {
    std::string Building, Floor, RoomNo;
};

struct NetworkEdition {
    using Driver = TDravikV11M1_Network_Doorlock;
    static constexpr TEncoderFunction IssueFunction = TEncoderFunction::CheckInV2;
    // The room 1-2-3 as each edition takes it from the request.
    static constexpr const char* Building = "";
    static constexpr const char* Floor = "";
    static constexpr const char* RoomNo = "010203";
    // A successful library read logs the card's sequence number first.
    static Lines ReadPreamble(std::uint32_t SeqNo) {
        return {"card.SeqNo=" + std::to_string(SeqNo)};
    }
    // GuestCard(12): start, sequence number 9, room.
    static constexpr std::int64_t SampleCardNo = 120506070809010203;
    // Room codes whose parts read as numbers, but numbers that would put a sign into the card
    // number.
    static std::vector<TRoomParts> UnnumberableRooms() {
        return {{"", "", "-1-1-1"}, {"", "", "-10203"}, {"", "", "01-102"}, {"", "", "0102-9x"},
                {"", "", "0102-3"}};
    }
    // A six-character room code as this edition takes it: the whole code as RoomNo.
    static TRoomParts RoomOf(const std::string& Code) { return {"", "", Code}; }
};

struct StandaloneEdition {
    using Driver = TDravikV11M1_Standalone_Doorlock;
    static constexpr TEncoderFunction IssueFunction = TEncoderFunction::WriteCard;
    static constexpr const char* Building = "01";
    static constexpr const char* Floor = "02";
    static constexpr const char* RoomNo = "03";
    static Lines ReadPreamble(std::uint32_t) { return {}; }
    // GuestCard(12): start and room only.
    static constexpr std::int64_t SampleCardNo = 1205060708010203;
    // Parts the integer conversion takes but that are no plain decimal for the card number.
    static std::vector<TRoomParts> UnnumberableRooms() {
        return {{"0000000000", "01", "7"}, {"00", "01", " 7"}, {"00", "01", "+7"},
                {"00", "01", "-1"},        {"00", "$1", "07"}, {"0x0", "01", "07"},
                {"123456789", "02", "03"}, {" 1", "02", "03"}};
    }
    // A six-character room code as this edition takes it: two characters for the building,
    // two for the floor, the rest for the room.
    static TRoomParts RoomOf(const std::string& Code) {
        return {Code.substr(0, 2), Code.substr(2, 2), Code.substr(4)};
    }
};

template <class TEdition>
class BothEditionsTest : public DriverTest {
protected:
    typename TEdition::Driver MakeDriver(TOptionsDialogHost* Host = nullptr) {
        return typename TEdition::Driver(Options, Log, Host);
    }

    // Issuing a card for the room raises a conversion error before anything reaches the
    // encoder or the log, and leaves the caller's card number as it was.
    void ExpectRefusedBeforeTheEncoder(const TRoomParts& Room, bool IsCopy) {
        auto driver = MakeDriver();
        std::int64_t cardNo = 42;
        EXPECT_THROW(driver.IssueCard("R1", Room.Building, Room.Floor, Room.RoomNo, "Guest",
                                      At(2026, 5, 1, 14), At(2026, 5, 3, 12), IsCopy, cardNo),
                     EConvertError);
        EXPECT_EQ(cardNo, 42);
        EXPECT_EQ(JournalFunctions(), std::vector<std::string>{}) << "the encoder was touched";
        EXPECT_TRUE(LogLines().empty());
    }
};

using Editions = ::testing::Types<NetworkEdition, StandaloneEdition>;
class EditionNames {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, NetworkEdition> ? "Network" : "Standalone";
    }
};
TYPED_TEST_SUITE(BothEditionsTest, Editions, EditionNames);

TYPED_TEST(BothEditionsTest, ReadCardGivesTheGuestCardNumberOrLogsWhyNot) {
    TCardFields notGuest = GuestCard(12, -1);
    notGuest[1] = -2;  // card type
    const struct {
        const char* Name;
        std::optional<TCardFields> Card;
        std::int32_t FailCode;
        bool LibraryRead;
        std::uint32_t SeqNo;
        Lines Outcome;
    } cases[] = {
        {"guest card",
         GuestCard(12),
         0,
         true,
         9,
         {"读卡成功,卡号为:" + std::to_string(TypeParam::SampleCardNo)}},
        {"no card", std::nullopt, 0, false, 0, {"读卡失败1"}},
        {"blank card", TCardFields{}, 0, true, 0, {"该卡不是宾客卡,卡类型：0"}},
        {"numbers shown unsigned",
         notGuest,
         0,
         true,
         4294967295u,
         {"该卡不是宾客卡,卡类型：4294967294"}},
        {"library failure shown unsigned", GuestCard(12), -1, false, 0, {"读卡失败4294967295"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        this->LayCard(c.Card);
        this->Fail(TEncoderFunction::ReadCard, c.FailCode);
        std::filesystem::remove(this->LogPath());
        auto driver = this->MakeDriver();

        std::int64_t cardNo = 42;
        const bool guest = c.Outcome.front().starts_with("读卡成功");
        EXPECT_EQ(driver.ReadCard(cardNo), guest);
        EXPECT_EQ(cardNo, guest ? TypeParam::SampleCardNo : 42);
        Lines expected = c.LibraryRead ? TypeParam::ReadPreamble(c.SeqNo) : Lines{};
        expected.insert(expected.end(), c.Outcome.begin(), c.Outcome.end());
        EXPECT_EQ(this->LogLines(), expected);
    }
}

TYPED_TEST(BothEditionsTest, IssuedCardReadsBackWithTheNumberTheIssueGave) {
    auto driver = this->MakeDriver();
    std::int64_t issued = 0;
    ASSERT_TRUE(driver.IssueCard("R1", TypeParam::Building, TypeParam::Floor, TypeParam::RoomNo,
                                 "Guest", At(2026, 5, 1, 14, 0, 0), At(2026, 5, 3, 12, 0, 0), false,
                                 issued));
    EXPECT_EQ(this->LogLines().back(), "发卡成功,卡号为:" + std::to_string(issued));
    const TCardFields card = this->State().Card.value();
    EXPECT_EQ((std::vector<std::int32_t>{card[1], card[2], card[3], card[4]}),
              (std::vector<std::int32_t>{1, 1, 2, 3}))
        << "a guest card of room 1-2-3";
    EXPECT_EQ(issued % 1000000, 10203);

    std::int64_t read = 0;
    ASSERT_TRUE(driver.ReadCard(read));
    EXPECT_EQ(read, issued);
}

TYPED_TEST(BothEditionsTest, ARoomThatCannotGoIntoTheCardNumberWritesNoCard) {
    for (const TRoomParts& room : TypeParam::UnnumberableRooms()) {
        SCOPED_TRACE(room.Building + "|" + room.Floor + "|" + room.RoomNo);
        this->ExpectRefusedBeforeTheEncoder(room, false);
    }
}

// A room address is decimal digits alone: a blank, a sign, "$" or "0x" anywhere names no room,
// however leniently an integer might read it.
TYPED_TEST(BothEditionsTest, ARoomCodeOfAnythingButDigitsIsAConversionErrorBeforeTheEncoder) {
    const char* oddRoomCodes[] = {
        " 010203", "+10203", "01 203",  "$A0203", "0x0203", "-10203", "01+203",
        "0102 3",  "0 0203", "01\t203", "0102$3", "01020 ", "0102+3", "0102-3",
    };
    for (const bool isCopy : {false, true}) {
        for (const char* code : oddRoomCodes) {
            SCOPED_TRACE(std::string("'") + code + "'" + (isCopy ? " copy" : " new"));
            this->ExpectRefusedBeforeTheEncoder(TypeParam::RoomOf(code), isCopy);
        }
    }
}

TYPED_TEST(BothEditionsTest, FailedIssueLeavesCardNoAndLogsTheCodeUnsigned) {
    this->Fail(TypeParam::IssueFunction, -2);
    auto driver = this->MakeDriver();
    std::int64_t cardNo = 42;
    EXPECT_FALSE(driver.IssueCard("", TypeParam::Building, TypeParam::Floor, TypeParam::RoomNo,
                                  "Test", At(2026, 5, 1, 14), At(2026, 5, 3, 12), false, cardNo));
    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(this->LogLines().back(), "发卡失败4294967294");
}

TYPED_TEST(BothEditionsTest, EraseLogsOnlyItsSuccess) {
    const struct {
        const char* Name;
        std::optional<TCardFields> Card;
        std::int32_t FailCode;
        bool Erased;
    } cases[] = {
        {"guest card", GuestCard(12), 0, true},
        {"library failure", GuestCard(12), 5, false},
        {"no card", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        this->LayCard(c.Card);
        this->Fail(TEncoderFunction::ClearCard, c.FailCode);
        std::filesystem::remove(this->LogPath());
        auto driver = this->MakeDriver();

        EXPECT_EQ(driver.EraseCard(), c.Erased);
        EXPECT_EQ(this->LogLines(), c.Erased ? Lines{"销卡成功"} : Lines{});
        EXPECT_EQ(this->State().Card, c.Erased ? std::optional(TCardFields{}) : c.Card);
    }
}

TYPED_TEST(BothEditionsTest, EachCallPassesThePortNameOfTheOptionsThenInForceInCodePage936) {
    this->ChangeOption([](TOption& o) { o.PortName = "端口7"; });
    auto driver = this->MakeDriver();
    std::int64_t cardNo = 0;
    driver.ReadCard(cardNo);
    this->ChangeOption([](TOption& o) { o.PortName = "COM2"; });
    driver.ReadCard(cardNo);
    driver.EraseCard();

    std::vector<std::string> arguments;
    for (const auto& call : this->Journal()) arguments.push_back(call.Arguments);
    EXPECT_EQ(arguments, (std::vector<std::string>{R"("\xb6\xcb\xbf\xda7", 1, &card)",
                                                   R"("COM2", 1, &card)", R"("COM2", 1)"}));
}

TYPED_TEST(BothEditionsTest, PortAndBeepTouchNoEncoderAndOptionsGoToTheHost) {
    this->LayCard(std::nullopt);
    TCountingOptionsHost host;
    auto driver = this->MakeDriver(&host);
    EXPECT_TRUE(driver.OpenPort());
    driver.Beep();
    EXPECT_TRUE(driver.ClosePort());
    EXPECT_EQ(host.Shown, 0);
    driver.ShowOptions();
    EXPECT_EQ(host.Shown, 1);
    EXPECT_NO_THROW(this->MakeDriver(nullptr).ShowOptions());
    EXPECT_TRUE(this->Journal().empty());
}

class MakeDoorlockTest : public DriverTest {};

TEST_F(MakeDoorlockTest, OnlyTheExactWordNetworkMakesTheNetworkEdition) {
    const struct {
        const char* Version;
        bool Network;
    } cases[] = {{"Network", true},
                 {"network", false},
                 {"Standalone", false},
                 {"", false},
                 {"Network ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        const auto driver = MakeDoorlock(c.Version, Options, Log, nullptr);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(dynamic_cast<TDravikV11M1_Network_Doorlock*>(driver.get()) != nullptr, c.Network);
        EXPECT_EQ(dynamic_cast<TDravikV11M1_Standalone_Doorlock*>(driver.get()) != nullptr,
                  !c.Network);
    }
}

}  // namespace
}  // namespace doorlock::testing
