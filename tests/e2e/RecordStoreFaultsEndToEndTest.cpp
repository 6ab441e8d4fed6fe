// The shared record store under the faults a hotel network brings: a server frozen in the
// middle of a write, a write that reaches it late, a server down while a program is killed, and
// a privilege taken away. Real programs, a real PostgreSQL server, real signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "PostgresServer.h"
#include "RunningProgram.h"
#include "ToolRun.h"
#include "WorkstationFixture.h"

namespace doorlock::testing {
namespace {

using namespace std::chrono_literals;
using TRows = std::vector<std::vector<std::string>>;

// The server process that serves the workstation's program (it connects at start).
int BackendOf(const TPostgresTestDatabase& db) {
    // Limited to this test's database, so programs of other tests on the same server are not
    // found. Exactly one connection is expected, so a test with two workstations has to ask before
    // it starts the second.
    const TRows rows = db.Rows(
        "select pid from pg_stat_activity where application_name = 'DravikV11M1Doorlock' "
        "and datname = current_database()");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? 0 : std::stoi(rows[0][0]);
}

// The registration goes into the SQL as it is, so it must hold no quote. count(*) gives a row even
// when nothing matches, so [0][0] exists; 0 means a lost record and 2 a doubled one.
int RecordsOf(const TPostgresTestDatabase& db, const std::string& registration) {
    return std::stoi(db.Rows("select count(*) from T_IssueCardRecord where RegisterId = '" +
                             registration + "'")[0][0]);
}

TEST(RecordStoreFaultsEndToEndTest, AServerFrozenPastTheWaitDuringAWriteStillGetsOneRowPerCard) {
    const TPostgresTestDatabase db;
    const TWorkstation desk(db.ConnectionString(), false);  // the record is the card's one write
    ASSERT_EQ(desk.IssueCard("before", "03", false), "200");
    const int backend = BackendOf(db);
    // kill with 0 signals the caller's whole process group, so a backend that was not found must
    // not get as far as the SIGSTOP.
    ASSERT_GT(backend, 0);

    // The write reaches a server that stops answering; the program gives up on it, keeps it and
    // sends it again on a new connection while the first one still holds it.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    // The answer is kept and checked only after SIGCONT, so the server process is set going again
    // whatever came back.
    const std::string frozen = desk.IssueCard("frozen", "03", false);
    // Leaves time for the second attempt to meet the first, which the frozen process has neither
    // finished nor dropped.
    std::this_thread::sleep_for(2s);
    ::kill(backend, SIGCONT);
    EXPECT_EQ(frozen, "200");
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
    // One more card shows that the program still works normally after its change of connection.
    ASSERT_EQ(desk.IssueCard("after", "04", false), "200");

    for (const char* registration : {"before", "frozen", "after"})
        EXPECT_EQ(RecordsOf(db, registration), 1) << registration;
}

// A card whose first store write hangs on a frozen server: its record was journaled before that
// attempt, so a kill in the middle of it leaves the written card its row all the same.
TEST(RecordStoreFaultsEndToEndTest, ACardKilledDuringItsFirstStoreWriteStillGetsItsRow) {
    const TPostgresTestDatabase db;
    TWorkstation desk(db.ConnectionString());
    ASSERT_EQ(desk.IssueCard("before", "07", false), "200");
    const int backend = BackendOf(db);
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    // Issued on another thread, because the call returns only with an answer and the test has to
    // act before there is one.
    auto frozen =
        std::async(std::launch::async, [&] { return desk.IssueCard("frozen", "07", false); });
    bool journaled = false;
    // Looks up to 400 times, 10 ms apart, so about four seconds, for the registration in the
    // journal file.
    for (int wait = 0; wait < 400 && !journaled; ++wait) {
        std::this_thread::sleep_for(10ms);
        journaled = ReadFileBytes(desk.File("PendingRecords.dat")).find("frozen") !=
                    std::string::npos;
    }
    // Not an ASSERT: leaving the test here would skip the SIGCONT below and leave the server
    // process stopped.
    EXPECT_TRUE(journaled);
    // A wait of zero only asks whether the answer is already there. It must not be, or the kill
    // would come after the write rather than in the middle of it.
    EXPECT_EQ(frozen.wait_for(0s), std::future_status::timeout) << "answered before it was kept";
    // Killed before the server process goes on, so the program cannot finish the write itself. The
    // server may still carry out what it had already received, and the restarted program sends the
    // journaled record too; the count of 1 below covers both.
    desk.Kill();
    ::kill(backend, SIGCONT);
    // The killed program gave no answer, which IssueCard returns as an empty string.
    EXPECT_EQ(frozen.get(), "");

    desk.Start();
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
    EXPECT_EQ(RecordsOf(db, "frozen"), 1);
    EXPECT_EQ(RecordsOf(db, "before"), 1);
}

TEST(RecordStoreFaultsEndToEndTest, AWriteThatArrivesLateNeverUndoesANewerCardsRoomTime) {
    const TPostgresTestDatabase db;
    const TWorkstation a(db.ConnectionString());
    ASSERT_EQ(a.IssueCard("first", "05", false), "200");
    // Asked before B starts, while A's is the only connection that BackendOf can find.
    const int backendOfA = BackendOf(db);
    const TWorkstation b(db.ConnectionString());

    // A's new card is written, its room time held back on the way; meanwhile B issues the
    // room's next new card.
    ASSERT_EQ(::kill(backendOfA, SIGSTOP), 0);
    auto atA = std::async(std::launch::async, [&] { return a.IssueCard("A", "05", false); });
    // Gives A time to stamp its card first, so that B's is surely the newer one; the comparison of
    // the two times below checks this.
    std::this_thread::sleep_for(1500ms);
    const std::string atB = b.IssueCard("B", "05", false);
    // A has to answer while its server process is still stopped, so this stands before the
    // SIGCONT.
    EXPECT_EQ(atA.get(), "200");
    ::kill(backendOfA, SIGCONT);
    EXPECT_EQ(atB, "200");
    ASSERT_TRUE(a.WaitUntilWritten()) << a.Log();

    const TRows times = db.Rows(
        "select RegisterId, LastCheckInTime::text from T_IssueCardRecord where RegisterId in "
        "('A', 'B') order by RegisterId");
    ASSERT_EQ(times.size(), 2u);
    // The texts start with the year and go down to the seconds, so comparing them as strings
    // compares the times. Were A's not the older, the check of T_Room would prove nothing.
    ASSERT_LT(times[0][1], times[1][1]);
    // The room must carry B's time, times[1][1]. A's late write, let through unchecked, would have
    // put times[0][1] there.
    EXPECT_EQ(db.Rows("select LastCheckInTime::text from T_Room where RoomNo = '010205'"),
              (TRows{{times[1][1]}}));
}

TEST(RecordStoreFaultsEndToEndTest, CardsAnsweredWhileTheServerIsDownOutliveAKilledProgram) {
    // A server of the test's own, since it is stopped, and the shared one serves other tests.
    TPostgresServer server;
    const TPostgresTestDatabase db(server.ConnectionString());
    TWorkstation desk(db.ConnectionString());
    ASSERT_EQ(desk.IssueCard("up", "06", false), "200");

    server.Stop();
    std::vector<std::string> answered;
    // Cards 0 to 5 alternate between rooms 10 and 11, and cards 2 and 5 are copies, so each room
    // gets two new cards and one copy while the server is down.
    for (int card = 0; card < 6; ++card) {
        const std::string registration = "down-" + std::to_string(card);
        if (desk.IssueCard(registration, std::to_string(10 + card % 2), card % 3 == 2) == "200")
            answered.push_back(registration);
    }
    EXPECT_EQ(answered.size(), 6u);
    // Killed while the server is still down, so nothing can have been sent: the records survive
    // only in the program's file.
    desk.Kill();
    server.Start();
    desk.Start();
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();

    answered.push_back("up");
    for (const std::string& registration : answered)
        EXPECT_EQ(RecordsOf(db, registration), 1) << registration;
    // Seven rows in all, the six issued while the server was down and "up". The total also catches
    // rows under a registration the loop does not ask for.
    EXPECT_EQ(db.Rows("select count(*) from T_IssueCardRecord"),
              (TRows{{std::to_string(answered.size())}}));
    // The file of waiting records is removed once the last of them is written.
    EXPECT_FALSE(std::filesystem::exists(desk.File("PendingRecords.dat")));
}

// A login role of the test's own that may read and add rows but not change them.
class TRoleWithoutUpdate {
public:
    explicit TRoleWithoutUpdate(const TPostgresTestDatabase& db) : Db_(db) {
        // Roles belong to the whole server and not to one database, so the process number keeps
        // test runs at the same time from taking each other's name.
        Name_ = "doorlock_desk_" + std::to_string(::getpid());
        db.Exec("create role " + Name_ + " login; grant select, insert on T_Room, "
                "T_IssueCardRecord to " + Name_);
    }
    ~TRoleWithoutUpdate() {
        try {
            // PostgreSQL refuses to drop a role that still holds privileges, so these go first. An
            // error is swallowed, as a destructor must not throw.
            Db_.Exec("drop owned by " + Name_ + "; drop role " + Name_);
        } catch (...) {
        }
    }
    // A copy would drop the same role a second time.
    TRoleWithoutUpdate(const TRoleWithoutUpdate&) = delete;
    TRoleWithoutUpdate& operator=(const TRoleWithoutUpdate&) = delete;

    // The user is added in the key=value form of the connection string, so the workstation logs in
    // as the restricted role while Exec here keeps the owner's rights.
    std::string ConnectionString() const { return Db_.ConnectionString() + " user=" + Name_; }
    void GrantUpdate() const { Db_.Exec("grant update on T_Room to " + Name_); }

private:
    // Held by reference, so the database has to be declared before the role: it is then destroyed
    // after it and can still take the drop.
    const TPostgresTestDatabase& Db_;
    std::string Name_;
};

TEST(RecordStoreFaultsEndToEndTest, RoomTimesTheServerRefusesAreSetAsideAndTheRecordsStillArrive) {
    const TPostgresTestDatabase db;
    const TRoleWithoutUpdate role(db);
    const TWorkstation desk(role.ConnectionString());

    // Three new cards for one room: each record is added, while each room time is refused and set
    // aside. The answer is 200 all the same.
    for (const char* registration : {"N1", "N2", "N3"})
        ASSERT_EQ(desk.IssueCard(registration, "07", false), "200");
    ASSERT_EQ(desk.IssueCard("C1", "08", true), "200");  // a copy card's first room time: added
    EXPECT_EQ(db.Rows("select RegisterId from T_IssueCardRecord order by ID"),
              (TRows{{"N1"}, {"N2"}, {"N3"}, {"C1"}}));
    // Room 010207 is missing, as its writes were refused. 010208 is there because adding a row
    // needs only the insert right, which the role has.
    EXPECT_EQ(db.Rows("select RoomNo from T_Room"), (TRows{{"010208"}}));
    // Each refused write is logged once, with every column.
    const std::string log = desk.Log();
    std::size_t setAside = 0;
    for (auto at = log.find("此记录已另存"); at != std::string::npos;
         at = log.find("此记录已另存", at + 1))
        ++setAside;
    EXPECT_EQ(setAside, 3u) << log;
    EXPECT_NE(log.find("permission denied"), std::string::npos) << log;
    EXPECT_NE(log.find("RoomNo=010207 LastCheckInTime="), std::string::npos) << log;
    // A refused write must not be counted among the waiting ones, which are sent again.
    EXPECT_EQ(log.find("等待写入的记录："), std::string::npos) << log;

    const std::string file = desk.File("SetAsideRecords.dat");
    const TToolResult listed =
        RunTool(BuildProgramPath("doorlock-records"), {"set-aside", "--file", file, "--format", "csv"});
    EXPECT_EQ(listed.Exit, 0) << listed.Err;
    // Four line ends: the heading and the three writes set aside.
    EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 4) << listed.Out;

    // Still refused: they stay set aside.
    const std::string store = role.ConnectionString();
    // Exit code 1 tells that writes are still set aside. The same command is run again after the
    // grant, so only the right makes the difference.
    EXPECT_EQ(RunTool(BuildProgramPath("doorlock-records"), {"rewrite", "--file", file, "--to", store}).Exit, 1);
    role.GrantUpdate();
    const TToolResult rewritten =
        RunTool(BuildProgramPath("doorlock-records"), {"rewrite", "--file", file, "--to", store});
    EXPECT_EQ(rewritten.Exit, 0) << rewritten.Err;
    EXPECT_EQ(rewritten.Out, "3 written, 0 still set aside\n");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The three rewritten times must leave the newest, N3's, on room 010207. Room 010208 has the
    // time of C1, and its "f" shows that the comparison can fail.
    EXPECT_EQ(db.Rows("select RoomNo, LastCheckInTime = (select max(LastCheckInTime) from "
                      "T_IssueCardRecord where RegisterId = 'N3') from T_Room order by RoomNo"),
              (TRows{{"010207", "t"}, {"010208", "f"}}));
}

// A plain function, so that std::async can start it directly. It runs the tool where it was built,
// not beside a workstation's program.
TToolResult Records(const std::vector<std::string>& arguments) {
    return RunTool(BuildProgramPath("doorlock-records"), arguments);
}

// doorlock-records beside a workstation's program writes its set-aside writes to the store that
// Option.ini names, and a write meant for the shared store never into Client.mdb unless asked.
TEST(RecordStoreFaultsEndToEndTest, RewriteWritesWhereTheSetAsideWritesBelong) {
    const TPostgresTestDatabase db;
    const TRoleWithoutUpdate role(db);
    const TWorkstation desk(role.ConnectionString());
    ASSERT_EQ(desk.IssueCard("N1", "07", false), "200");  // its room time is refused: set aside
    // The copy lies in the workstation's own directory, where it is run without --file or --to and
    // has to find the set-aside file and Option.ini by itself.
    const std::string tool = desk.File("doorlock-records");
    std::filesystem::copy_file(BuildProgramPath("doorlock-records"), tool);
    // The bytes of Client.mdb before any rewrite; comparing them later shows that nothing at all
    // was written into it.
    const std::string delivered = ReadFileBytes(desk.ClientMdb());
    // Granted already here, so that a missing right cannot be what keeps the write set aside in
    // the first run.
    role.GrantUpdate();

    // Option.ini now names Client.mdb: the write stays set aside until a store is named.
    const std::string options = ReadFileBytes(desk.File("Option.ini"));
    const std::string setting = "RecordStore=" + role.ConnectionString() + "\r\n";
    // Joins what stands before the RecordStore line to what follows it, so the line goes together
    // with its "\r\n" and the rest stays as it was.
    WriteFileBytes(desk.File("Option.ini"),
                   options.substr(0, options.find(setting)) +
                       options.substr(options.find(setting) + setting.size()));
    const TToolResult elsewhere = RunTool(tool, {"rewrite"});
    EXPECT_EQ(elsewhere.Exit, 1);
    EXPECT_EQ(elsewhere.Out, "0 written, 1 still set aside\n");
    EXPECT_NE(elsewhere.Err.find("meant for "), std::string::npos) << elsewhere.Err;
    EXPECT_EQ(ReadFileBytes(desk.ClientMdb()), delivered);

    // The first bytes are put back, so the same command now finds the shared store named again.
    WriteFileBytes(desk.File("Option.ini"), options);
    const TToolResult rewritten = RunTool(tool, {"rewrite"});
    EXPECT_EQ(rewritten.Exit, 0) << rewritten.Err;
    EXPECT_EQ(rewritten.Out, "1 written, 0 still set aside\n");
    EXPECT_FALSE(std::filesystem::exists(desk.File("SetAsideRecords.dat")));
    EXPECT_EQ(db.Rows("select LastCheckInTime = (select LastCheckInTime from T_IssueCardRecord "
                      "where RegisterId = 'N1') from T_Room where RoomNo = '010207'"),
              (TRows{{"t"}}));
    EXPECT_EQ(ReadFileBytes(desk.ClientMdb()), delivered);
}

TEST(RecordStoreFaultsEndToEndTest, AStoreOfThePreviousVersionIsUpgradedByOneCommandWhileCardsWait) {
    // Starts from an empty database, so that the tables below are the only ones there and have the
    // older form.
    const TPostgresTestDatabase db(SharedTestServer(), TPostgresTestDatabase::Empty);
    db.Exec("create table T_Room (RoomNo text primary key, LastCheckInTime timestamp);"
            "create table T_IssueCardRecord (ID bigint generated always as identity primary key,"
            " RegisterId text, CardNo text, RoomNo text, CardType integer,"
            " LastCheckInTime timestamp, CheckInTime timestamp, CheckOutTime timestamp,"
            " IsCopy boolean, GuestName text, OpratingTime timestamp);"
            "insert into T_IssueCardRecord(RegisterId) values ('old')");
    const TWorkstation desk(db.ConnectionString());
    // The card is answered although its record cannot be stored yet; the log has to name the
    // command that helps.
    ASSERT_EQ(desk.IssueCard("waits", "09", false), "200");
    EXPECT_NE(desk.Log().find("请运行 doorlock-records upgrade --db"), std::string::npos)
        << desk.Log();

    const TToolResult upgraded = Records({"upgrade", "--db", db.ConnectionString()});
    EXPECT_EQ(upgraded.Exit, 0) << upgraded.Err;
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
    // Running the upgrade on a store that already has the new form is no error.
    EXPECT_EQ(Records({"upgrade", "--db", db.ConnectionString()}).Exit, 0);
    EXPECT_EQ(db.Rows("select RegisterId from T_IssueCardRecord order by ID"),
              (TRows{{"old"}, {"waits"}}));
    EXPECT_EQ(db.Rows("select RoomNo from T_Room"), (TRows{{"010209"}}));
}

TEST(RecordStoreFaultsEndToEndTest, TwoCopiesAtOnceAddEachRecordOnce) {
    constexpr int cards = 40;
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordKeepingOptions(port));
    {
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening());
        // Cards run over rooms 0 to 6, and every second one is a copy, so the copied store holds
        // both kinds and rooms with several cards. The answers are not looked at; the count at the
        // end would show a missing record.
        for (int card = 0; card < cards; ++card)
            ExchangeRequest("127.0.0.1", port,
                            BuildIssueCardRequest({"R" + std::to_string(card), "01", "02",
                                                   std::to_string(card % 7), "Guest",
                                                   "2024-05-01", "14:00:00", "2099-01-01",
                                                   "12:00:00", card % 2 == 1}));
    }
    const TPostgresTestDatabase db;
    const std::vector<std::string> copy{"copy", "--from", directory.File("Client.mdb"), "--to",
                                        db.ConnectionString()};
    // Two processes read the same Client.mdb and write to the same store at once; both have to end
    // with 0, whichever adds a given record.
    auto first = std::async(std::launch::async, Records, copy);
    auto second = std::async(std::launch::async, Records, copy);
    const TToolResult results[] = {first.get(), second.get()};
    for (const TToolResult& result : results) EXPECT_EQ(result.Exit, 0) << result.Err;
    // Both counts must be 40: a record added twice would raise the first above the second, and a
    // lost one would lower both.
    EXPECT_EQ(db.Rows("select count(*), count(distinct RegisterId) from T_IssueCardRecord"),
              (TRows{{std::to_string(cards), std::to_string(cards)}}));
}

}  // namespace
}  // namespace doorlock::testing
