// What the store on a PostgreSQL server adds to the shared contract: date-times to the
// microsecond, the server's own time texts, bounded waits, reconnection, and no password in
// anything it writes.

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <string>
#include <vector>

#include "FreePort.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using Messages = std::vector<std::string>;
using doorlock::testing::TPostgresServer;
using doorlock::testing::TPostgresTestDatabase;

// The moment a day count names, in microseconds since 2000-01-01, in wider arithmetic.
long double ExactMicroseconds(TDateTime value) {
    const long double whole = std::trunc(static_cast<long double>(value));
    const long double moment = whole + std::fabs(static_cast<long double>(value) - whole);
    return (moment - 36526.0L) * 86'400'000'000.0L;
}

TEST(PostgresTimestampTest, DayCountKeepsItsTimeToTheMicrosecond) {
    const TDateTime values[] = {
        0.0, 1.0 / 3.0, 45413.0 + 49543.123 / 86400.0, std::nextafter(45413.5, 0.0), 45413.5,
        -1.25, -700000.75, 2958465.99999999, 1e-300, 36526.0, 36525.999999999,
    };
    for (const TDateTime value : values) {
        SCOPED_TRACE(value);
        // The nearest microsecond, and reading it back names that microsecond again.
        const std::int64_t stamp = DayCountToPostgresTimestamp(value);
        EXPECT_LE(std::fabs(static_cast<long double>(stamp) - ExactMicroseconds(value)), 0.5L);
        EXPECT_EQ(DayCountToPostgresTimestamp(PostgresTimestampToDayCount(stamp)), stamp);
    }
}

// A fresh database on the test server, a log, and the store over them.
class PostgresStoreTest : public ::testing::Test {
protected:
    PostgresStoreTest() : Log(LogPath().string()), Store(Db.ConnectionString(), Log) {}

    fs::path LogPath() const { return LogDir.Path() / "20240501.LOG"; }
    Messages LogMessages() const { return ReadLogMessages(LogPath()); }

    TTempDir LogDir;
    TPostgresTestDatabase Db;
    TLogFile Log;
    TPostgresRecordManager Store;
};

TEST_F(PostgresStoreTest, ServerShowsTheDateTimesAsWallClockTimes) {
    struct {
        TDateTime value;
        const char* text;
    } cases[] = {
        {45413.5625, "2024-05-01 13:30:00"},
        {45413.0 + 49543.123 / 86400.0, "2024-05-01 13:45:43.123"},
        {0.0, "1899-12-30 00:00:00"},
        {-1.25, "1899-12-29 06:00:00"},
        {36526.0 + 1.0 / 86'400'000'000.0, "2000-01-01 00:00:00.000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Store.InsertRoom(c.text, c.value);
        Store.InsertIssueCardRecord("", "0", c.text, 1, c.value, c.value, c.value, false, "",
                                    c.value);
        const std::string room = "'" + std::string(c.text) + "'";
        EXPECT_EQ(Db.Rows("select LastCheckInTime::text from T_Room where RoomNo = " + room),
                  (std::vector<std::vector<std::string>>{{c.text}}));
        EXPECT_EQ(Db.Rows("select concat_ws('|', LastCheckInTime, CheckInTime, CheckOutTime, "
                          "OpratingTime) from T_IssueCardRecord where RoomNo = " + room),
                  (std::vector<std::vector<std::string>>{
                      {std::string(c.text) + "|" + c.text + "|" + c.text + "|" + c.text}}));
    }
}

TEST_F(PostgresStoreTest, RoomKeyStaysUniqueAndAnUpdateThatLosesTheInsertSetsTheRow) {
    Store.InsertRoom("C3", 45000.25);
    Store.InsertRoom("C3", 45001.5);  // another workstation's row is there already
    EXPECT_EQ(Store.GetLastCheckInTime("C3"), 45000.25);
    EXPECT_EQ(Db.Rows("select count(*) from T_Room"), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(LogMessages(), Messages{"新建房间C3"});
}

TEST_F(PostgresStoreTest, StatementHeldUpByALockEndsAfterTheStatementTimeout) {
    // A report (or anything else) that holds the table locked for good.
    std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(Db.ConnectionString().c_str()),
                                                        PQfinish);
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
    PQclear(PQexec(holder.get(), "begin; lock table T_Room in access exclusive mode"));

    EXPECT_EQ(Store.GetLastCheckInTime("A215"), 0.0);
    EXPECT_EQ(LogMessages(), Messages{"ERROR:  canceling statement due to statement timeout"});

    PQclear(PQexec(holder.get(), "rollback"));
    Store.UpdateLastCheckInTime("A215", 45413.5);
    EXPECT_EQ(Store.GetLastCheckInTime("A215"), 45413.5);
}

TEST_F(PostgresStoreTest, ServerProcessThatStopsAnsweringCostsTheAnswerTimeout) {
    ASSERT_TRUE(Store.OpenDatabase());
    const auto backends = Db.Rows(
        "select pid from pg_stat_activity where application_name = 'DravikV11M1Doorlock' and "
        "datname = current_database()");
    ASSERT_EQ(backends.size(), 1u);
    const pid_t backend = std::stoi(backends[0][0]);
    // Frozen, it can neither answer nor run its own statement timeout.
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    EXPECT_EQ(Store.GetLastCheckInTime("A215"), 0.0);
    kill(backend, SIGCONT);
    EXPECT_EQ(LogMessages(), Messages{"timeout expired"});
    EXPECT_FALSE(Store.IsConnected());

    Store.UpdateLastCheckInTime("A215", 45413.5);
    EXPECT_EQ(Store.GetLastCheckInTime("A215"), 45413.5);
}

TEST(PostgresStoreServerTest, ServerThatTakesTheConnectionButNeverAnswersCostsBoundedTime) {
    // A listening socket nobody serves: the connection is made, the server's greeting never
    // comes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TTempDir dir;
    TLogFile log((dir.Path() / "x.LOG").string());
    TPostgresRecordManager store(
        "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " password=Secret-Pa55",
        log);
    EXPECT_FALSE(store.OpenDatabase());
    EXPECT_EQ(store.GetLastCheckInTime("A215"), 0.0);
    const Messages logged = ReadLogMessages(dir.Path() / "x.LOG");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("timeout expired"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("Secret-Pa55"), std::string::npos) << logged[0];
    close(listener);
}

TEST(PostgresStoreServerTest, StoreReconnectsByItselfWhenTheServerIsBack) {
    TPostgresServer server;
    TPostgresTestDatabase db(server.ConnectionString());
    TTempDir dir;
    const fs::path logPath = dir.Path() / "x.LOG";
    TLogFile log(logPath.string());
    TPostgresRecordManager store(db.ConnectionString(), log);
    ASSERT_TRUE(store.OpenDatabase());

    // A restart while the connection is idle: the next operation carries on, nothing logged.
    server.Stop();
    server.Start();
    store.UpdateLastCheckInTime("A215", 45413.5);
    EXPECT_EQ(ReadLogMessages(logPath), Messages{"新建房间A215"});

    // While it is down every operation fails, logged, and the store keeps no dead connection.
    server.Stop();
    EXPECT_EQ(store.GetLastCheckInTime("A215"), 0.0);
    store.InsertIssueCardRecord("R1", "1", "A215", 1, 1, 1, 1, false, "G", 1);
    EXPECT_EQ(ReadLogMessages(logPath).size(), 3u);
    EXPECT_FALSE(store.IsConnected());
    // Behind the pending-writes queue a write says that it failed, and logs nothing itself.
    EXPECT_TRUE(store.TryInsertRoom("B1", 45413.5).has_value());
    EXPECT_EQ(ReadLogMessages(logPath).size(), 3u);

    server.Start();
    EXPECT_EQ(store.GetLastCheckInTime("A215"), 45413.5);
    EXPECT_EQ(store.TryInsertIssueCardRecord({"R2", "2", "A215", 1, 1, 1, 1, false, "G", 1}),
              std::nullopt);
    EXPECT_EQ(db.Rows("select RegisterId from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"R2"}}));
    EXPECT_EQ(ReadLogMessages(logPath).size(), 3u);
}

TEST(RedactedConnectionStringTest, PasswordIsNeverShown) {
    struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"postgresql://desk:Secret-Pa55@db.hotel:5433/records",
         "user='desk' password='********' dbname='records' host='db.hotel' port='5433'"},
        {"host=db.hotel password='Secret Pa55' dbname=records",
         "password='********' dbname='records' host='db.hotel'"},
        {"host=db.hotel dbname=records", "dbname='records' host='db.hotel'"},
        {"postgresql://desk:Secret-Pa55@db.hotel:5433/records?x=unknown", "********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(RedactedConnectionString(c.given), c.shown);
    }
}

}  // namespace
}  // namespace doorlock::test
