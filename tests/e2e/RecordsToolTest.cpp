#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <set>

#include "ClientSocketUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FormatSettingsUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "ToolRun.h"

namespace doorlock::testing {
namespace {

// The rows of a JSON report, after checking that the tool printed it whole and said nothing else.
QJsonArray JsonRows(const TToolResult& result) {
    EXPECT_EQ(result.Exit, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.Out;
    return document.array();
}

std::set<std::string> Registrations(const TToolResult& result) {
    std::set<std::string> registrations;
    for (const auto row : JsonRows(result)) registrations.insert(row.toObject()["RegisterId"].toString().toStdString());
    return registrations;
}

std::string TimeText(TDateTime value) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value, DoorlockFormatSettings());
}

// The program issues cards with both record switches on, and the tool answers the front office's
// and the auditor's questions from the Client.mdb the running program writes.
class RecordsToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        Directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                               "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n"
                               "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
        ASSERT_TRUE(Program.WaitUntilListening());
    }

    // Issues a card for room 01 02 `room`; the card number the program answered.
    std::string Issue(const std::string& registration, const std::string& room,
                      const std::string& guest, const std::string& checkOutDate, bool isCopy = false) {
        const auto response = ParseResponse(ExchangeRequest(
            "127.0.0.1", Port,
            BuildIssueCardRequest({registration, "01", "02", room, guest, "2024-05-01", "14:00:00",
                                   checkOutDate, "12:00:00", isCopy})));
        EXPECT_TRUE(response.has_value());
        return response ? response->CardNo : "";
    }

    TToolResult Records(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--db", Directory.File("Client.mdb")});
        return RunTool(BuildProgramPath("doorlock-records"), arguments);
    }

    TExecutableDirectory Directory;
    const std::uint16_t Port = FreePort();
    TRunningProgram Program{Directory, Port};
};

TEST_F(RecordsToolTest, AnswersWhichCardsAreValidAndWhoHadThem) {
    const TDateTime before = Now();
    Issue("R1", "03", "张三", "2099-01-01");
    Issue("R2", "03", "Li Si", "2099-01-01", true);
    // A card number is made of the start time and the room, so it names only room 04's card.
    const std::string otherRoomsCard = Issue("R3", "04", "Wang Wu", "2099-01-01");
    Issue("R4", "03", "Zhao Liu", "2020-01-01");  // gone before it began

    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--room", "010203", "--valid-at", "now"})),
              (std::set<std::string>{"R1", "R2"}));
    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--room", "010203"})),
              (std::set<std::string>{"R1", "R2", "R4"}));
    EXPECT_EQ(Registrations(Records({"issues", "--format=json", "--guest", "张"})), std::set<std::string>{"R1"});
    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--card", otherRoomsCard})),
              std::set<std::string>{"R3"});
    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--since", TimeText(before - 1.0 / 1440),
                                     "--until", "now"})),
              (std::set<std::string>{"R1", "R2", "R3", "R4"}));
    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--since", TimeText(Now() + 1)})),
              std::set<std::string>{});

    const QJsonArray r3 = JsonRows(Records({"--format", "json", "issues", "--register", "R3"}));
    ASSERT_EQ(r3.size(), 1);
    const QJsonObject card = r3[0].toObject();
    EXPECT_EQ(card["RoomNo"].toString(), "010204");
    EXPECT_EQ(card["GuestName"].toString(), "Wang Wu");
    EXPECT_EQ(card["CheckOutTime"].toString(), "2099-01-01 12:00:00");
    EXPECT_EQ(card["IsCopy"], QJsonValue(false));
    EXPECT_EQ(card["CardType"], QJsonValue(1));

    // The room's stored time is the start written to its last new card.
    const QJsonArray rooms = JsonRows(Records({"--format", "json", "rooms", "--room", "010204"}));
    ASSERT_EQ(rooms.size(), 1);
    EXPECT_EQ(rooms[0].toObject()["LastCheckInTime"], card["LastCheckInTime"]);

    // The program went on writing while and after the tool read its file.
    Issue("R5", "04", "Sun Qi", "2099-01-01");
    EXPECT_EQ(Registrations(Records({"--format", "json", "issues", "--room", "010204", "--valid-at", "now"})),
              (std::set<std::string>{"R3", "R5"}));
}

TEST_F(RecordsToolTest, ReadsTheDatabaseBesideItselfAsATableForPeopleAndCsvForPrograms) {
    Issue("R1", "03", "张三", "2099-01-01");
    Issue("R2", "04", "Li, Si", "2099-01-01");
    const std::string tool = Directory.File("doorlock-records");
    std::filesystem::copy_file(BuildProgramPath("doorlock-records"), tool);

    const TToolResult table = RunTool(tool, {"rooms"});
    EXPECT_EQ(table.Exit, 0) << table.Err;
    EXPECT_TRUE(table.Out.starts_with("RoomNo  LastCheckInTime\n010203  20")) << table.Out;
    EXPECT_NE(table.Out.find("\n010204  20"), std::string::npos) << table.Out;

    const TToolResult csv = RunTool(tool, {"issues", "--format", "csv", "--register", "R2"});
    EXPECT_EQ(csv.Exit, 0) << csv.Err;
    EXPECT_TRUE(csv.Out.starts_with("ID,RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,"
                                    "CheckOutTime,IsCopy,GuestName,OpratingTime\n2,R2,"))
        << csv.Out;
    EXPECT_NE(csv.Out.find(",2099-01-01 12:00:00,false,\"Li, Si\",20"), std::string::npos) << csv.Out;
}

TEST(RecordsToolFailureTest, AMissingOrDamagedDatabaseExitsWithOneAndWrongArgumentsWithTwo) {
    const TTempDirectory directory;
    WriteFileBytes(directory.File("damaged.mdb"), std::string(4096, 'x'));
    WriteFileBytes(directory.File("empty.mdb"), "");
    const std::string missing = directory.File("missing.mdb");
    const struct {
        std::vector<std::string> Arguments;
        int Exit;
        std::string Says;
    } cases[] = {
        {{"--db", missing, "issues"}, 1, missing + ": no such file"},
        {{"--db", directory.File("damaged.mdb"), "issues"}, 1, "file is not a database"},
        {{"--db", directory.File("empty.mdb"), "rooms"}, 1, "no such table: T_Room"},
        {{"--db", missing}, 2, "no report given"},
        {{"--db", missing, "cards"}, 2, "unknown report: cards"},
        {{"--db", missing, "issues", "--until", "2024-05-01 14:00"}, 1, "no such file"},
        {{"--db", missing, "issues", "--valid-at", "soon"}, 2, "not a date and time: soon"},
        {{"--db", missing, "issues", "--since", "14:00"}, 2, "not a date and time: 14:00"},
        {{"--db", missing, "issues", "--since", "24-05-01"}, 2, "not a date and time: 24-05-01"},
        {{"--db", missing, "issues", "--since", "2024-02-30"}, 2, "not a date and time: 2024-02-30"},
        {{"--db", missing, "issues", "--room"}, 2, "missing value for --room"},
        {{"--db", missing, "--format", "xml", "issues"}, 2, "unknown format: xml"},
        {{"--db", missing, "rooms", "--guest", "Li"}, 2, "unknown option for rooms: --guest"},
    };
    for (const auto& c : cases) {
        const TToolResult result = RunTool(BuildProgramPath("doorlock-records"), c.Arguments);
        EXPECT_EQ(result.Exit, c.Exit) << c.Says;
        EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result.Err;
        EXPECT_EQ(result.Out, "") << "nothing for a pipe on failure: " << c.Says;
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the tool never makes a database";
    EXPECT_EQ(ReadFileBytes(directory.File("empty.mdb")), "");
}

}  // namespace
}  // namespace doorlock::testing
