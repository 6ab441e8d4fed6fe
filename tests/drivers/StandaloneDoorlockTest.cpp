// The standalone edition: the card record it writes, its card numbers at issue and at read, and
// where a text that is no number stops it.

#include <cstdint>
#include <string>
#include <vector>

#include "ConvertUnit.h"
#include "DravikLock_standalone_DoorlockUnit.h"
#include "DriverTestSupport.h"

namespace doorlock::testing {
namespace {

using Lines = std::vector<std::string>;
using Functions = std::vector<std::string>;

class StandaloneDoorlockTest : public DriverTest {
protected:
    bool Issue(const std::string& BuildingCode, const std::string& FloorCode,
               const std::string& RoomNo, bool IsCopy, std::int64_t& CardNo) {
        return Driver.IssueCard("R1", BuildingCode, FloorCode, RoomNo, "Guest",
                                At(2012, 12, 31, 12, 0, 40), At(2013, 1, 2, 12, 0, 59), IsCopy,
                                CardNo);
    }
    void Reset() {
        std::filesystem::remove(JournalPath());
        std::filesystem::remove(LogPath());
    }

    TDravikV11M1_Standalone_Doorlock Driver{Options, Log, nullptr};
};

TEST_F(StandaloneDoorlockTest, WritesTheWholeCardWithNewCardFromTheCopyFlag) {
    for (const bool isCopy : {false, true}) {
        SCOPED_TRACE(isCopy ? "copy card" : "new card");
        Reset();
        std::int64_t cardNo = 42;
        ASSERT_TRUE(Issue("01", "02", "03", isCopy, cardNo));
        const auto calls = Journal();
        ASSERT_EQ(JournalFunctions(), Functions{"WriteCard"});
        EXPECT_EQ(calls[0].Arguments,
                  std::string(R"("COM1", 1, {7 1 1 2 3 15 0 2012 12 31 12 0 2013 1 2 12 0 )") +
                      "255 255 255 15 255 255 255 15 " + (isCopy ? "0" : "1") + "}");
    }
}

TEST_F(StandaloneDoorlockTest, CardNumberAtIssueTakesTheRoomPartsAsPassed) {
    const struct {
        const char* BuildingCode;
        const char* FloorCode;
        const char* RoomNo;
        std::int64_t Issued;
        std::int64_t Read;
    } cases[] = {
        {"00", "01", "01", 201212311200000101, 201212311200000101},
        {"0", "01", "01", 20121231120000101, 201212311200000101},
        {"00", "01", "101", 2012123112000001101, 2012123112000001101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.BuildingCode) + "/" + c.FloorCode + "/" + c.RoomNo);
        Reset();
        std::int64_t issued = 42;
        ASSERT_TRUE(Issue(c.BuildingCode, c.FloorCode, c.RoomNo, false, issued));
        EXPECT_EQ(issued, c.Issued);
        std::int64_t read = 42;
        ASSERT_TRUE(Driver.ReadCard(read));
        EXPECT_EQ(read, c.Read);
        EXPECT_EQ(LogLines(), (Lines{"发卡成功,卡号为:" + std::to_string(c.Issued),
                                     "读卡成功,卡号为:" + std::to_string(c.Read)}));
    }
}

// Room parts that convert but make no card number are in the test of both editions.
TEST_F(StandaloneDoorlockTest, TextThatIsNoNumberRaisesBeforeTheWrite) {
    const struct {
        const char* Name;
        const char* HotelID;
        const char* BuildingCode;
        const char* FloorCode;
        const char* RoomNo;
    } cases[] = {
        {"empty hotel", "", "01", "02", "03"},
        {"hotel not a number", "H7", "01", "02", "03"},
        {"building not a number", "7", "A", "02", "03"},
        {"empty room", "7", "01", "02", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        LayCard(TCardFields{});
        ChangeOption([&](TOption& o) { o.HotelID = c.HotelID; });
        std::int64_t cardNo = 42;
        EXPECT_THROW(Issue(c.BuildingCode, c.FloorCode, c.RoomNo, false, cardNo), EConvertError);
        EXPECT_EQ(cardNo, 42);
        EXPECT_EQ(JournalFunctions(), Functions{});
        EXPECT_EQ(State().Card.value()[1], 0) << "card type on the encoder";
        EXPECT_TRUE(LogLines().empty());
    }
}

TEST_F(StandaloneDoorlockTest, FailedWriteLogsItsCode) {
    Fail(TEncoderFunction::WriteCard, 3);
    std::int64_t cardNo = 42;
    EXPECT_FALSE(Issue("01", "02", "03", true, cardNo));
    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(LogLines(), Lines{"发卡失败3"});
}

TEST_F(StandaloneDoorlockTest, ReadCardLeavesTheSequenceNumberOut) {
    LayCard(GuestCard(2012, 9));
    std::int64_t cardNo = 0;
    ASSERT_TRUE(Driver.ReadCard(cardNo));
    EXPECT_EQ(cardNo, 201205060708010203);
    EXPECT_EQ(LogLines(), Lines{"读卡成功,卡号为:201205060708010203"});
}

}  // namespace
}  // namespace doorlock::testing
