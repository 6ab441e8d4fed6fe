// doorlock-records upgrade on a workstation's Client.mdb made before the report indexes: it
// adds them and changes no row and no column, and a second run changes nothing at all.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "FreePort.h"
#include "RunningProgram.h"
#include "TempDirectory.h"
#include "ToolRun.h"

namespace doorlock::testing {
namespace {

// Every row of the query as one text, a line a row, cells between bars.
std::string Dump(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string text;
    sqlite3_exec(db, sql.c_str(), [](void* out, int columns, char** cells, char**) {
        for (int i = 0; i < columns; ++i)
            *static_cast<std::string*>(out) += (cells[i] ? cells[i] : "NULL") + std::string("|");
        *static_cast<std::string*>(out) += '\n';
        return 0;
    }, &text, nullptr);
    sqlite3_close(db);
    return text;
}

// A Client.mdb as an earlier version delivered it, with rows of every kind.
void MakeEarlierClientDb(const std::string& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
        "pragma journal_mode = wal;"
        "create table T_Room(RoomNo text, LastCheckInTime real);"
        "create table T_IssueCardRecord(ID integer primary key autoincrement, RegisterId text, "
        "CardNo text, RoomNo text, CardType integer, LastCheckInTime real, CheckInTime real, "
        "CheckOutTime real, IsCopy integer, GuestName text, OpratingTime real);"
        "insert into T_Room values('010203', 45413.5), (null, '');"
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, GuestName, OpratingTime) "
        "values('R1', '1', '010203', '张三', 45413.5), (null, null, null, null, ''), "
        "('R''3', '0', '''; --', 'O''Brien', 'x');", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What an upgrade must leave as it is, and what it adds.
const std::string rows = "select * from T_IssueCardRecord order by ID; "
                         "select rowid, * from T_Room order by rowid; "
                         "select * from sqlite_sequence";
const std::string tables = "select sql from sqlite_master where type = 'table' order by name";
const std::string indexes = "select name from sqlite_master where type = 'index' order by name";
const std::string reportIndexes =
    "T_IssueCardRecord_CardNo|\nT_IssueCardRecord_RegisterId|\nT_IssueCardRecord_RoomNo|\n";

TEST(RecordsToolUpgradeTest, AClientDbGetsTheIndexesOnceAndKeepsEveryRow) {
    const TTempDirectory directory;
    const std::string file = directory.File("Client.mdb");
    MakeEarlierClientDb(file);
    const std::string rowsBefore = Dump(file, rows);
    const std::string tablesBefore = Dump(file, tables);
    ASSERT_EQ(Dump(file, indexes), "");

    const TToolResult first = RunTool(BuildProgramPath("doorlock-records"),
                                      {"upgrade", "--db", file});
    EXPECT_EQ(first.Exit, 0) << first.Err;
    EXPECT_EQ(first.Out, file + " has this version's indexes\n");
    EXPECT_EQ(Dump(file, indexes), reportIndexes);
    EXPECT_EQ(Dump(file, rows), rowsBefore);
    EXPECT_EQ(Dump(file, tables), tablesBefore);

    const std::string schemaVersion = Dump(file, "pragma schema_version");
    const TToolResult second = RunTool(BuildProgramPath("doorlock-records"),
                                       {"upgrade", "--db", file});
    EXPECT_EQ(second.Exit, 0) << second.Err;
    EXPECT_EQ(Dump(file, "pragma schema_version"), schemaVersion) << "nothing made again";
    EXPECT_EQ(Dump(file, rows), rowsBefore);

    const TToolResult missing = RunTool(BuildProgramPath("doorlock-records"),
                                        {"upgrade", "--db", directory.File("none.mdb")});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_NE(missing.Err.find("none.mdb: no such file"), std::string::npos) << missing.Err;
}

// The program itself brings such a file along when it starts: the indexes and the table of
// applied keys, and nothing else changes.
TEST(RecordsToolUpgradeTest, TheProgramBringsAnEarlierClientDbAlongAtItsStart) {
    TExecutableDirectory directory;
    const std::string file = directory.File("Client.mdb");
    std::filesystem::remove(file);
    MakeEarlierClientDb(file);
    const std::string rowsBefore = Dump(file, rows);
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordKeepingOptions(port));
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

    EXPECT_EQ(Dump(file, indexes), reportIndexes);
    EXPECT_NE(Dump(file, tables).find("T_AppliedWrite"), std::string::npos);
    EXPECT_EQ(Dump(file, rows), rowsBefore);
}

}  // namespace
}  // namespace doorlock::testing
