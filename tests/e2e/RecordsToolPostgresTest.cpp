// doorlock-records over the shared store on PostgreSQL: setting a database up, moving a
// workstation's Client.mdb into it, and the same reports as from the file.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "PostgresServer.h"
#include "RunningProgram.h"
#include "ToolRun.h"

namespace doorlock::testing {
namespace {

TToolResult Records(const std::vector<std::string>& arguments) {
    return RunTool(BuildProgramPath("doorlock-records"), arguments);
}

TEST(RecordsToolPostgresTest, InitCreatesTheTablesOnceAndNothingElse) {
    const TPostgresTestDatabase db(SharedTestServer(), TPostgresTestDatabase::Empty);
    const TToolResult first = Records({"init", "--db", db.ConnectionString()});
    EXPECT_EQ(first.Exit, 0) << first.Err;
    EXPECT_EQ(db.Rows("select table_name::text from information_schema.tables where "
                      "table_schema = 'public' order by 1"),
              (std::vector<std::vector<std::string>>{{"t_issuecardrecord"}, {"t_room"}}));

    const TToolResult second = Records({"init", "--db", db.ConnectionString()});
    EXPECT_EQ(second.Exit, 1);
    EXPECT_NE(second.Err.find("already exists"), std::string::npos) << second.Err;
}

TEST(RecordsToolPostgresTest, CopyMovesAWorkstationsRecordsOnceAndReportsReadTheSame) {
    // A workstation that kept its records in Client.mdb so far.
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordKeepingOptions(port));
    {
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening());
        for (const auto& [registration, room, guest, isCopy] :
             std::vector<std::tuple<std::string, std::string, std::string, bool>>{
                 {"R1", "03", "张三", false}, {"R2", "03", "Li, Si", true},
                 {"R3", "04", "O'Brien", false}}) {
            ExchangeRequest("127.0.0.1", port,
                            BuildIssueCardRequest({registration, "01", "02", room, guest,
                                                   "2024-05-01", "14:00:00", "2099-01-01",
                                                   "12:00:00", isCopy}));
        }
    }
    const std::string clientMdb = directory.File("Client.mdb");
    const TPostgresTestDatabase db;

    const TToolResult copied = Records({"copy", "--from", clientMdb, "--to", db.ConnectionString()});
    EXPECT_EQ(copied.Exit, 0) << copied.Err;
    EXPECT_EQ(copied.Out, "3 issue records added, 0 already there; 2 rooms written\n");
    const TToolResult again = Records({"copy", "--from", clientMdb, "--to", db.ConnectionString()});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    EXPECT_EQ(again.Out, "0 issue records added, 3 already there; 0 rooms written\n");

    // Every column, date-times to the second as the reports show them, reads back the same.
    for (const char* report : {"issues", "rooms"}) {
        SCOPED_TRACE(report);
        const TToolResult fromFile = Records({"--db", clientMdb, "--format", "json", report});
        const TToolResult fromServer =
            Records({"--db", db.ConnectionString(), "--format", "json", report});
        EXPECT_EQ(fromServer.Exit, 0) << fromServer.Err;
        EXPECT_EQ(fromServer.Out, fromFile.Out);
        EXPECT_NE(fromFile.Out, "[]\n");
    }
    // The filters work on the server's records as on the file's.
    const TToolResult filtered = Records({"--db", db.ConnectionString(), "--format", "csv",
                                          "issues", "--guest", "brien", "--valid-at", "2050-01-01"});
    EXPECT_EQ(filtered.Exit, 0) << filtered.Err;
    EXPECT_NE(filtered.Out.find("\n3,R3,"), std::string::npos) << filtered.Out;
    EXPECT_EQ(filtered.Out.find("R1"), std::string::npos) << filtered.Out;
}

TEST(RecordsToolPostgresTest, ServerThatCannotBeReachedExitsWithOneAndNeverShowsThePassword) {
    const std::string unreachable = "postgresql://desk:Secret-Pa55@127.0.0.1:" +
                                    std::to_string(FreePort()) + "/records";
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--db", unreachable, "issues"},
             {"init", "--db", unreachable},
             {"copy", "--from", "/nonexistent/Client.mdb", "--to", unreachable}}) {
        const TToolResult result = Records(arguments);
        EXPECT_EQ(result.Exit, 1) << arguments[0];
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err.find("Secret-Pa55"), std::string::npos) << result.Err;
        EXPECT_NE(result.Err, "");
    }
}

TEST(RecordsToolPostgresTest, AConnectionStringThatDoesNotParseIsReportedWithoutThePassword) {
    for (const std::string& unreadable :
         {std::string("host=127.0.0.1 dbname=records password=my secret"),
          std::string("postgresql://desk:Secret%zzPa55@127.0.0.1/records")}) {
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"--db", unreadable, "issues"}, {"init", "--db", unreadable}}) {
            SCOPED_TRACE(unreadable + " " + arguments[0]);
            const TToolResult result = Records(arguments);
            EXPECT_EQ(result.Exit, 1);
            EXPECT_EQ(result.Out, "");
            EXPECT_EQ(result.Err.find("ecret"), std::string::npos) << result.Err;
            EXPECT_NE(result.Err.find("cannot be read"), std::string::npos) << result.Err;
        }
    }
}

}  // namespace
}  // namespace doorlock::testing
