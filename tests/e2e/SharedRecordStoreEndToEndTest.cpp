// Two front-desk workstations, each a real program with its own executable directory, port
// and encoder simulator, keeping their records in one PostgreSQL database.

#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "PostgresServer.h"
#include "RunningProgram.h"
#include "WorkstationFixture.h"

namespace doorlock::testing {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Issues cards from several clients at once, spread over the workstations; the registrations
// that were answered "200".
std::vector<std::string> IssueLoad(const std::vector<const TWorkstation*>& workstations,
                                   const std::string& tag, int clients, int issuesPerClient) {
    std::vector<std::future<std::vector<std::string>>> running;
    for (int client = 0; client < clients; ++client) {
        const TWorkstation* workstation =
            workstations[static_cast<std::size_t>(client) % workstations.size()];
        running.push_back(std::async(std::launch::async, [=] {
            std::vector<std::string> answered;
            for (int n = 0; n < issuesPerClient; ++n) {
                const std::string registration =
                    tag + "-" + std::to_string(client) + "-" + std::to_string(n);
                if (workstation->IssueCard(registration, std::to_string(10 + client), n % 2 == 1) ==
                    "200")
                    answered.push_back(registration);
            }
            return answered;
        }));
    }
    std::vector<std::string> answered;
    for (auto& client : running) {
        const auto registrations = client.get();
        answered.insert(answered.end(), registrations.begin(), registrations.end());
    }
    return answered;
}

std::map<std::string, int> RecordsByRegistration(const TPostgresTestDatabase& db) {
    std::map<std::string, int> counts;
    for (const auto& row :
         db.Rows("select RegisterId, count(*) from T_IssueCardRecord group by RegisterId"))
        counts[row[0]] = std::stoi(row[1]);
    return counts;
}

TEST(SharedRecordStoreEndToEndTest, CopyCardAtOneWorkstationStartsWhereTheNewCardAtAnotherDid) {
    TPostgresTestDatabase db;
    TWorkstation a(db.ConnectionString());
    TWorkstation b(db.ConnectionString());

    ASSERT_EQ(a.IssueCard("NEW", "03", false), "200");
    ASSERT_EQ(b.IssueCard("COPY", "03", true), "200");

    const TRows stored = db.Rows("select LastCheckInTime::text from T_Room where RoomNo = '010203'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(db.Rows("select RegisterId, IsCopy::text, LastCheckInTime::text from "
                      "T_IssueCardRecord order by ID"),
              (TRows{{"NEW", "false", stored[0][0]}, {"COPY", "true", stored[0][0]}}));
    // Neither workstation wrote its own Client.mdb.
    EXPECT_EQ(ReadFileBytes(a.ClientMdb()), ReadFileBytes(b.ClientMdb()));
}

TEST(SharedRecordStoreEndToEndTest, SimultaneousFirstCopyCardsOfARoomLeaveOneRoomRow) {
    constexpr int rounds = 30;
    TPostgresTestDatabase db;
    const TWorkstation a(db.ConnectionString());
    const TWorkstation b(db.ConnectionString());

    for (int round = 0; round < rounds; ++round) {
        const std::string room = std::to_string(100 + round);
        std::barrier start(2);
        auto issue = [&](const TWorkstation& workstation, const std::string& registration) {
            start.arrive_and_wait();
            return workstation.IssueCard(registration, room, true);
        };
        auto atA = std::async(std::launch::async, issue, std::cref(a), "A" + room);
        auto atB = std::async(std::launch::async, issue, std::cref(b), "B" + room);
        EXPECT_EQ(atA.get(), "200");
        EXPECT_EQ(atB.get(), "200");
    }
    EXPECT_EQ(db.Rows("select count(*), count(distinct RoomNo) from T_Room"),
              (TRows{{std::to_string(rounds), std::to_string(rounds)}}));
    EXPECT_EQ(db.Rows("select count(*) from T_IssueCardRecord"),
              (TRows{{std::to_string(2 * rounds)}}));
    // Every "新建房间" entry stands for a row that was really added.
    const std::string log = a.Log() + b.Log();
    int newRooms = 0;
    for (std::size_t at = log.find("新建房间"); at != std::string::npos;
         at = log.find("新建房间", at + 1))
        ++newRooms;
    EXPECT_EQ(newRooms, rounds);
}

TEST(SharedRecordStoreEndToEndTest, ServerStoppedAndStartedUnderLoadLosesNoAnsweredRecord) {
    TPostgresServer server;
    TPostgresTestDatabase db(server.ConnectionString());
    const TWorkstation a(db.ConnectionString());
    const TWorkstation b(db.ConnectionString());
    const std::vector<const TWorkstation*> both{&a, &b};

    auto during = std::async(std::launch::async, [&] { return IssueLoad(both, "during", 4, 30); });
    server.Stop();
    std::vector<std::string> answered;
    for (const std::string registration : {"down-1", "down-2", "down-3"})
        if (a.IssueCard(registration, "20", false) == "200") answered.push_back(registration);
    server.Start();
    const auto answeredDuring = during.get();
    answered.insert(answered.end(), answeredDuring.begin(), answeredDuring.end());
    const auto answeredAfter = IssueLoad(both, "after", 4, 5);
    answered.insert(answered.end(), answeredAfter.begin(), answeredAfter.end());
    EXPECT_EQ(answered.size(), 3u + 4u * 35u);

    // What the server could not take meanwhile waited in each program and is written now that
    // it is back, without restarting either: every answered card has its row, once. The
    // cleared line follows the last row's commit, so it is waited for too.
    constexpr const char* cleared = "等待的记录已全部写入记录库：";
    auto records = RecordsByRegistration(db);
    std::string log = a.Log();
    for (int wait = 0;
         wait < 600 && (records.size() < answered.size() || log.find(cleared) == std::string::npos);
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        records = RecordsByRegistration(db);
        log = a.Log();
    }
    for (const auto& registration : answered) EXPECT_EQ(records[registration], 1) << registration;
    EXPECT_EQ(records.size(), answered.size());
    EXPECT_NE(log.find("记录库暂时无法写入，等待写入的记录："), std::string::npos) << log;
    EXPECT_NE(log.find(cleared), std::string::npos) << log;
}

TEST(SharedRecordStoreEndToEndTest, EveryAnsweredIssueIsStoredWhenTheProgramsAreKilled) {
    TPostgresTestDatabase db;
    TWorkstation a(db.ConnectionString());
    TWorkstation b(db.ConnectionString());

    auto load = std::async(std::launch::async, [&] { return IssueLoad({&a, &b}, "kill", 8, 40); });
    // Killed in the middle of the load, once a good part of it is stored.
    while (std::stoi(db.Rows("select count(*) from T_IssueCardRecord")[0][0]) < 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.Kill();
    b.Kill();
    const auto answered = load.get();

    const auto records = RecordsByRegistration(db);
    for (const auto& registration : answered) {
        const auto found = records.find(registration);
        EXPECT_TRUE(found != records.end() && found->second == 1) << registration;
    }
    EXPECT_GE(answered.size(), 40u - 8u);
}

// A RecordStore that libpq cannot read, in either form: the cards are still issued, and
// neither the log nor standard error shows the password.
TEST(SharedRecordStoreEndToEndTest, AnUnreadableRecordStoreNeverShowsItsPassword) {
    const struct {
        const char* recordStore;
        const char* secret;
    } cases[] = {
        {"host=127.0.0.1 dbname=doorlock password=my secret", "secret"},
        {"postgresql://desk:Secret%zzPa55@127.0.0.1/doorlock", "Secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordStore);
        TExecutableDirectory directory;
        const std::uint16_t port = FreePort();
        directory.WriteOptions(RecordKeepingOptions(port, c.recordStore));
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();
        const auto issued = ParseResponse(
            ExchangeRequest("127.0.0.1", port,
                            BuildIssueCardRequest({"R1", "01", "02", "03", "Guest", "2024-05-01",
                                                   "14:00:00", "2024-05-03", "12:00:00", false})));
        ASSERT_TRUE(issued);
        EXPECT_EQ(issued->ResultCode, "200");
        program.Stop(SIGTERM);

        const std::string log = directory.ReadLog();
        EXPECT_NE(log.find("RecordStore"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
        EXPECT_EQ(program.StandardError().find(c.secret), std::string::npos)
            << program.StandardError();
    }
}

}  // namespace
}  // namespace doorlock::testing
