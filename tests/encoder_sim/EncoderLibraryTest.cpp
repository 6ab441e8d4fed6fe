#include "EncoderSimTestSupport.h"
#include "PlatformProcessUnit.h"

#include <array>
#include <filesystem>
#include <cstddef>
#include <filesystem>
#include <ctime>
#include <functional>

namespace doorlock::testing {
namespace {

static_assert(sizeof(TCheckInInfo) == 48);
static_assert(sizeof(TCheckOutInfo) == 16);
static_assert(sizeof(TCardInfo) == 104);
static_assert(offsetof(TCheckInInfo, PublicDoorMask) == 40);
static_assert(offsetof(TCardInfo, EndYear) == 48);
static_assert(offsetof(TCardInfo, Period) == 68);

constexpr const char* kPort = "COM1";
constexpr const char* kHostIP = "10.0.0.5";
constexpr std::int32_t kHostPort = 8000;

std::int32_t CheckIn(TCheckInInfo& Info, const char* UserName = "admin",
                     const char* Password = "s3cret") {
    return CheckInV2(kPort, 1, kHostIP, kHostPort, UserName, Password, &Info);
}

std::int32_t CheckOutRoom(const char* UserName = "admin", const char* Password = "s3cret") {
    const TCheckOutInfo info{1, 2, 3, 1};
    return CheckOut(kPort, 1, kHostIP, kHostPort, UserName, Password, &info);
}

std::string LocalMinute(std::time_t Time) {
    const std::tm local = LocalTime(Time).value();
    char text[32];
    std::strftime(text, sizeof text, "%y %m %d %H %M", &local);
    return text;
}

std::string CardStart(const TCardInfo& Card) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d %02d %02d %02d %02d", Card.StartYear, Card.StartMonth,
                  Card.StartDay, Card.StartHour, Card.StartMinute);
    return text;
}

using EncoderLibraryTest = EncoderSimTest;

TEST_F(EncoderLibraryTest, WriteCardStoresTheRecordFieldByFieldAndReadCardReturnsIt) {
    const TCardInfo written = NumberedCard();
    ASSERT_EQ(WriteCard(kPort, 1, &written), DRIVER_M1_OK);
    EXPECT_EQ(FormatCard(State().Card), FormatCard(Fields(written)));

    TCardInfo read{};
    ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
}

TEST_F(EncoderLibraryTest, FreshInstallationHoldsABlankCardAndIssuesAtOnce) {
    TCardInfo read = NumberedCard();
    ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
    EXPECT_EQ(Fields(read), TCardFields{});

    TCheckInInfo info = SampleCheckIn();
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(CheckIn(info, "anyone", "anything"), DRIVER_M1_OK);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(info.SeqNo, 1);

    ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
    EXPECT_EQ(read.HotelID, 0);
    EXPECT_EQ(read.CardType, CARD_TYPE_GUEST);
    EXPECT_EQ(read.SeqNo, 1);
    EXPECT_LT(read.StartYear, 100);
    EXPECT_TRUE(CardStart(read) == LocalMinute(before) || CardStart(read) == LocalMinute(after))
        << CardStart(read);
    auto expected = Fields(read);
    // Everything but the start time is fixed by the check-in record.
    const TCardFields fixed = {0,    1,  1,  2,   3,   15,  1,   0,   0,  0,   0,   0,  2026,
                               5,    3,  12, 0,   255, 255, 255, 15,  255, 255, 255, 15, 1};
    for (std::size_t i = 7; i <= 11; ++i) {
        expected[i] = 0;
    }
    EXPECT_EQ(expected, fixed);
}

TEST_F(EncoderLibraryTest, CheckInTakesTheNextSeqNoWrapsAfter999AndWritesTheHotel) {
    TEncoderState state;
    state.SeqNo = 997;
    state.HotelID = 42;
    SetState(state);
    for (const std::int32_t expected : {998, 999, 1, 2}) {
        SCOPED_TRACE(expected);
        TCheckInInfo info = SampleCheckIn(0);
        ASSERT_EQ(CheckIn(info), DRIVER_M1_OK);
        EXPECT_EQ(info.SeqNo, expected);
        EXPECT_EQ(State().SeqNo, expected);
        TCardInfo read{};
        ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
        EXPECT_EQ(read.SeqNo, expected);
        EXPECT_EQ(read.HotelID, 42);
        EXPECT_EQ(read.NewCard, 0);
    }
}

TEST_F(EncoderLibraryTest, LockHostRefusesOtherCredentialsAndChangesNothing) {
    TEncoderState state;
    state.UserName = "admin";
    state.Password = "s3cret";
    state.SeqNo = 5;
    state.Card = Fields(NumberedCard());
    SetState(state);
    const struct {
        const char* Name;
        const char* UserName;
        const char* Password;
        std::int32_t Code;
    } cases[] = {
        {"right", "admin", "s3cret", DRIVER_M1_OK},
        {"wrong password", "admin", "s3cret2", DRIVER_M1_CREDENTIALS},
        {"wrong user", "Admin", "s3cret", DRIVER_M1_CREDENTIALS},
        {"empty", "", "", DRIVER_M1_CREDENTIALS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CheckOutRoom(c.UserName, c.Password), c.Code);
        if (c.Code != DRIVER_M1_OK) {
            TCheckInInfo info = SampleCheckIn();
            EXPECT_EQ(CheckIn(info, c.UserName, c.Password), c.Code);
            EXPECT_EQ(info.SeqNo, 0);
            EXPECT_EQ(State(), state);
        }
    }
}

TEST_F(EncoderLibraryTest, ScriptedFailureIsReturnedAndLeavesTheEncoderAsItWas) {
    const TCardInfo written = NumberedCard();
    const std::function<std::int32_t()> calls[] = {
        [] {
            TCardInfo read = NumberedCard();
            const auto code = ReadCard(kPort, 1, &read);
            EXPECT_EQ(Fields(read), Fields(NumberedCard())) << "read record untouched";
            return code;
        },
        [&] { return WriteCard(kPort, 1, &written); },
        [] { return ClearCard(kPort, 1); },
        [] {
            TCheckInInfo info = SampleCheckIn();
            const auto code = CheckIn(info);
            EXPECT_EQ(info.SeqNo, 0);
            return code;
        },
        [] { return CheckOutRoom(); },
    };
    for (std::size_t i = 0; i < kEncoderFunctions; ++i) {
        const auto function = static_cast<TEncoderFunction>(i);
        SCOPED_TRACE(FunctionName(function));
        TEncoderState state;
        state.Card = TCardFields{0, 1, 7, 7, 7};
        state.FailCode(function) = 70 + static_cast<std::int32_t>(i);
        SetState(state);
        EXPECT_EQ(calls[i](), 70 + static_cast<std::int32_t>(i));
        EXPECT_EQ(State(), state);
    }
}

TEST_F(EncoderLibraryTest, WithNoCardEveryCardFunctionFailsAndCheckOutStillWorks) {
    TEncoderState state;
    state.Card.reset();
    SetState(state);
    TCardInfo read{};
    const TCardInfo written = NumberedCard();
    TCheckInInfo info = SampleCheckIn();
    EXPECT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_NO_CARD);
    EXPECT_EQ(WriteCard(kPort, 1, &written), DRIVER_M1_NO_CARD);
    EXPECT_EQ(ClearCard(kPort, 1), DRIVER_M1_NO_CARD);
    EXPECT_EQ(CheckIn(info), DRIVER_M1_NO_CARD);
    EXPECT_EQ(CheckOutRoom(), DRIVER_M1_OK);
    EXPECT_EQ(State(), state);
}

TEST_F(EncoderLibraryTest, ClearCardLeavesABlankCard) {
    const TCardInfo written = NumberedCard();
    ASSERT_EQ(WriteCard(kPort, 1, &written), DRIVER_M1_OK);
    ASSERT_EQ(ClearCard(kPort, 1), DRIVER_M1_OK);
    TCardInfo read = written;
    ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
    EXPECT_EQ(Fields(read), TCardFields{});
}

// The state holds the lock host password: its owner's alone, unless the directory is shared
// with a group (set-group-ID), where the operators and the service use the same encoder.
TEST_F(EncoderLibraryTest, BadArgumentsAreRefusedAndJournalled) {
    TCardInfo card{};
    TCheckInInfo info = SampleCheckIn();
    const TCheckOutInfo out{};
    const struct {
        const char* Name;
        std::function<std::int32_t()> Call;
    } cases[] = {
        {"ReadCard null port", [&] { return ReadCard(nullptr, 1, &card); }},
        {"ReadCard encoder 2", [&] { return ReadCard(kPort, 2, &card); }},
        {"ReadCard null card", [&] { return ReadCard(kPort, 1, nullptr); }},
        {"WriteCard null card", [&] { return WriteCard(kPort, 1, nullptr); }},
        {"ClearCard encoder 0", [&] { return ClearCard(kPort, 0); }},
        {"CheckInV2 null info",
         [&] { return CheckInV2(kPort, 1, kHostIP, kHostPort, "a", "b", nullptr); }},
        {"CheckInV2 null password",
         [&] { return CheckInV2(kPort, 1, kHostIP, kHostPort, "a", nullptr, &info); }},
        {"CheckOut null address",
         [&] { return CheckOut(kPort, 1, nullptr, kHostPort, "a", "b", &out); }},
        {"CheckOut null user", [&] { return CheckOut(kPort, 1, kHostIP, kHostPort, nullptr, "b", &out); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(), DRIVER_M1_ARGUMENT);
    }
    const auto journal = JournalLines();
    ASSERT_EQ(journal.size(), std::size(cases));
    EXPECT_NE(journal[0].find("ReadCard(NULL, 1, &card) = 4"), std::string::npos) << journal[0];
}

TEST_F(EncoderLibraryTest, UnreadableStateFails) {
    WriteFileBytes(StatePath(), "Card = 1 2 3\n");
    TCardInfo card{};
    EXPECT_EQ(ReadCard(kPort, 1, &card), DRIVER_M1_STATE);
    EXPECT_EQ(ClearCard(kPort, 1), DRIVER_M1_STATE);
    EXPECT_EQ(ReadFileBytes(StatePath()), "Card = 1 2 3\n");
    ASSERT_EQ(JournalLines().size(), 2U);
    EXPECT_NE(JournalLines()[0].find("= 3 "), std::string::npos) << JournalLines()[0];

    SetEnvironment("DOORLOCK_ENCODER_STATE", Dir.File("missing/EncoderSim.state"));
    EXPECT_EQ(ClearCard(kPort, 1), DRIVER_M1_STATE);
}

TEST_F(EncoderLibraryTest, JournalHasOneLinePerCallAndNeverThePassword) {
    TEncoderState state;
    state.UserName = "admin";
    state.Password = "s3cret";
    SetState(state);
    TCheckInInfo info = SampleCheckIn();
    ASSERT_EQ(CheckIn(info), DRIVER_M1_OK);
    ASSERT_EQ(CheckIn(info, "admin", "guessed-pw"), DRIVER_M1_CREDENTIALS);
    ASSERT_EQ(CheckOutRoom(), DRIVER_M1_OK);
    ASSERT_EQ(CheckOutRoom("ad\"min\n", "guessed-pw"), DRIVER_M1_CREDENTIALS);

    const auto text = ReadFileBytes(JournalPath());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("guessed-pw"), std::string::npos);
    const auto lines = JournalLines();
    ASSERT_EQ(lines.size(), 4U);
    const std::string expected[] = {
        "CheckInV2(\"COM1\", 1, \"10.0.0.5\", 8000, \"admin\", (password), "
        "{1 2 3 1 2026 5 3 12 0 0 32769 0}) = 0 SeqNo=1",
        "CheckInV2(\"COM1\", 1, \"10.0.0.5\", 8000, \"admin\", (password), "
        "{1 2 3 1 2026 5 3 12 0 1 32769 0}) = 2",
        "CheckOut(\"COM1\", 1, \"10.0.0.5\", 8000, \"admin\", (password), {1 2 3 1}) = 0",
        "CheckOut(\"COM1\", 1, \"10.0.0.5\", 8000, \"ad\\\"min\\x0a\", (password), {1 2 3 1}) = 2",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line starts with the local time, "YYYY-MM-DD hh:mm:ss ".
        ASSERT_GT(lines[i].size(), 20U);
        EXPECT_EQ(lines[i].substr(20), expected[i]);
    }
}

}  // namespace
}  // namespace doorlock::testing
