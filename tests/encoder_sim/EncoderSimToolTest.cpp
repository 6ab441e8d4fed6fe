#include "EncoderSimTestSupport.h"

#include "ToolRun.h"

namespace doorlock::testing {
namespace {

class EncoderSimToolTest : public EncoderSimTest {
protected:
    TToolResult Run(const std::vector<std::string>& Arguments) const {
        TToolResult result = RunTool(BuildProgramPath("encoder-sim"), Arguments);
        if (result.Exit < 0) ADD_FAILURE() << "encoder-sim did not run";
        return result;
    }
};

constexpr const char* kPort = "COM1";

TEST_F(EncoderSimToolTest, PutShowRemoveAndBlankChangeTheCardTheLibrarySees) {
    std::vector<std::string> put{"put"};
    for (int i = 0; i < 26; ++i) {
        put.push_back(std::to_string(i - 1));
    }
    ASSERT_EQ(Run(put).Exit, 0);
    const std::string fields = "-1 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24";
    EXPECT_EQ(Run({"show"}).Out, fields + "\n");
    TCardInfo read{};
    ASSERT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_OK);
    EXPECT_EQ(FormatCard(Fields(read)), fields);

    ASSERT_EQ(Run({"remove"}).Exit, 0);
    EXPECT_EQ(Run({"show"}).Out, "none\n");
    EXPECT_EQ(ReadCard(kPort, 1, &read), DRIVER_M1_NO_CARD);

    ASSERT_EQ(Run({"blank"}).Exit, 0);
    EXPECT_EQ(Run({"show"}).Out, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
}

TEST_F(EncoderSimToolTest, GuestLaysAGuestCardAndDescribeTellsItInWords) {
    ASSERT_EQ(Run({"hotel", "9"}).Exit, 0);
    ASSERT_EQ(Run({"guest", "1", "2", "3", "2024-05-01T14:00", "2024-05-03T12:30"}).Exit, 0);
    EXPECT_EQ(Run({"show"}).Out,
              "9 1 1 2 3 15 0 24 5 1 14 0 2024 5 3 12 30 255 255 255 15 255 255 255 15 1\n");
    const auto described = Run({"describe"}).Out;
    EXPECT_NE(described.find("Card: guest card, hotel 9, building 1, floor 2, room 3"),
              std::string::npos)
        << described;
    EXPECT_NE(described.find("from 2024-05-01 14:00 until 2024-05-03 12:30"), std::string::npos)
        << described;
}

TEST_F(EncoderSimToolTest, FailCredentialsAndDelayScriptTheLibrary) {
    TCheckInInfo info = SampleCheckIn();
    ASSERT_EQ(Run({"fail", "CheckInV2", "7"}).Exit, 0);
    EXPECT_EQ(CheckInV2(kPort, 1, "h", 1, "u", "p", &info), 7);
    ASSERT_EQ(Run({"fail", "CheckInV2", "0"}).Exit, 0);

    ASSERT_EQ(Run({"credentials", "admin", "pw 1"}).Exit, 0);
    EXPECT_EQ(CheckInV2(kPort, 1, "h", 1, "admin", "pw", &info), DRIVER_M1_CREDENTIALS);
    EXPECT_EQ(CheckInV2(kPort, 1, "h", 1, "admin", "pw 1", &info), DRIVER_M1_OK);
    ASSERT_EQ(Run({"credentials", "--any"}).Exit, 0);
    EXPECT_EQ(CheckInV2(kPort, 1, "h", 1, "x", "y", &info), DRIVER_M1_OK);

    ASSERT_EQ(Run({"delay", "5"}).Exit, 0);
    EXPECT_EQ(State().DelayMs, 5);
    EXPECT_NE(Run({"describe"}).Out.find("Delay: 5 ms per call"), std::string::npos);

    const auto journal = Run({"journal"});
    EXPECT_EQ(journal.Exit, 0);
    EXPECT_EQ(journal.Out, ReadFileBytes(JournalPath()));
    EXPECT_EQ(JournalLines().size(), 4U);
}

TEST_F(EncoderSimToolTest, StateOptionNamesTheFile) {
    const std::string other = Dir.File("other.state");
    ASSERT_EQ(Run({"--state", other, "remove"}).Exit, 0);
    EXPECT_EQ(Run({"--state", other, "show"}).Out, "none\n");
    EXPECT_EQ(Run({"show"}).Out, FormatCard(TCardFields{}) + "\n");
}

TEST_F(EncoderSimToolTest, BadArgumentsPrintUsageAndChangeNothing) {
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
    } cases[] = {
        {"no command", {}},
        {"unknown command", {"shake"}},
        {"put 25 fields", {"put", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                           "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24",
                           "25"}},
        {"fail unknown function", {"fail", "Beep", "1"}},
        {"fail code not a number", {"fail", "ReadCard", "x"}},
        {"negative delay", {"delay", "-1"}},
        {"seqno above 999", {"seqno", "1000"}},
        {"30 February", {"guest", "1", "2", "3", "2024-02-30T10:00", "2024-03-01T10:00"}},
        {"date without time", {"guest", "1", "2", "3", "2024-02-01", "2024-03-01T10:00"}},
        {"password with trailing blank", {"credentials", "admin", "pw "}},
        {"state without file", {"--state"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto result = Run(c.Arguments);
        EXPECT_EQ(result.Exit, 2);
        EXPECT_NE(result.Err.find("Usage: encoder-sim"), std::string::npos) << result.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(StatePath()));
}

TEST_F(EncoderSimToolTest, UnreadableStateFileExitsWithOne) {
    WriteFileBytes(StatePath(), "Colour = blue\n");
    const auto result = Run({"blank"});
    EXPECT_EQ(result.Exit, 1);
    EXPECT_NE(result.Err.find("line 1: unknown key Colour"), std::string::npos) << result.Err;
    EXPECT_EQ(ReadFileBytes(StatePath()), "Colour = blue\n");
}

}  // namespace
}  // namespace doorlock::testing
