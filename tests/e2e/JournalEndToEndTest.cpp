// The journal of waiting records under what a front desk brings it: a program killed again and
// again while it writes its backlog back, a line damaged on the disk, a second copy started in
// the same directory. The real program, its encoder simulator and its own Client.mdb; the
// store is away while Client.mdb is missing and back once it is laid in again. Every card the
// simulator wrote is counted against the rows.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseRows.h"
#include "FreePort.h"
#include "Occurrences.h"
#include "RunningProgram.h"
#include "ToolRun.h"
#include "WorkstationFixture.h"

namespace doorlock::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A workstation whose Client.mdb can be put aside, with its rows, and brought back.
class TDesk : public TWorkstation {
public:
    TDesk() : TWorkstation("") {}

    // Restarts the program without Client.mdb (a program that has the file open would go on
    // writing into it).
    void TakeStoreAway() {
        Kill();
        MoveStore(ClientMdb(), Aside_);
        Start();
    }
    void BringStoreBack() const { MoveStore(Aside_, ClientMdb()); }

    // Issues new cards for a few rooms; the registrations answered "200".
    std::vector<std::string> IssueNewCards(const std::string& tag, int cards) const {
        std::vector<std::string> answered;
        for (int card = 0; card < cards; ++card) {
            const std::string registration = tag + std::to_string(card);
            if (IssueCard(registration, std::to_string(10 + card % 8), false) == "200")
                answered.push_back(registration);
        }
        return answered;
    }

    // The rows of each registration in Client.mdb.
    std::map<std::string, int> Rows() const {
        std::map<std::string, int> rows;
        for (const auto& row : QueryRows(ClientMdb(), "select RegisterId, count(*) from "
                                                      "T_IssueCardRecord group by RegisterId"))
            rows[row[0]] = std::stoi(row[1]);
        return rows;
    }
    int RowCount() const {
        return std::stoi(QueryRows(ClientMdb(), "select count(*) from T_IssueCardRecord")[0][0]);
    }
    // Rooms that stand in more than one row of T_Room.
    int DoubledRooms() const {
        return std::stoi(QueryRows(ClientMdb(), "select count(*) from (select RoomNo from T_Room "
                                                "group by RoomNo having count(*) > 1)")[0][0]);
    }

    // The cards the encoder simulator wrote.
    int CardsWritten() const {
        std::istringstream journal(ReadFileBytes(File("EncoderSim.state.journal")));
        int written = 0;
        for (std::string line; std::getline(journal, line);)
            if (line.find(" WriteCard(") != std::string::npos && line.ends_with(") = 0")) ++written;
        return written;
    }

    std::string Journal() const { return ReadFileBytes(File("PendingRecords.dat")); }

    // Waits until the journal holds nothing (an earlier start may have written it all, and the
    // last then has nothing to say); false when it never does.
    bool WaitUntilJournalIsEmpty() const {
        for (int wait = 0; wait < 300; ++wait) {
            if (!fs::exists(File("PendingRecords.dat")) || Journal().empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    // The database and the files SQLite keeps beside it, which hold what a kill left unmerged.
    static void MoveStore(const std::string& from, const std::string& to) {
        for (const char* suffix : {"", "-wal", "-shm"})
            if (fs::exists(from + suffix)) fs::rename(from + suffix, to + suffix);
    }

    std::string Aside_ = File("Client.aside.mdb");
};

// 300 cards waiting in the journal, more than the program hands the store in one go; it is
// killed as soon as its replay has written a part of them, and again once it has written more,
// then left to finish: every card has one row, every room one row.
TEST(JournalEndToEndTest, AReplayKilledAgainAndAgainWritesEveryCardOnce) {
    TDesk desk;
    desk.TakeStoreAway();
    const std::vector<std::string> answered = desk.IssueNewCards("wait", 300);
    ASSERT_EQ(answered.size(), 300u);
    desk.Kill();
    desk.BringStoreBack();

    for (const int written : {1, 257}) {
        desk.Start();
        for (int wait = 0; wait < 15000 && desk.RowCount() < written; ++wait)
            std::this_thread::sleep_for(1ms);
        desk.Kill();
    }
    desk.Start();
    ASSERT_TRUE(desk.WaitUntilJournalIsEmpty()) << desk.Log();

    const auto rows = desk.Rows();
    for (const std::string& registration : answered)
        EXPECT_EQ(rows.count(registration) ? rows.at(registration) : 0, 1) << registration;
    EXPECT_EQ(desk.RowCount(), desk.CardsWritten());
    EXPECT_EQ(desk.DoubledRooms(), 0);
}

// The program ended at each step between a card's write and its journal's mark, as a kill or
// a power cut would end it: at the next start every card the simulator wrote has one row.
TEST(JournalEndToEndTest, AnEndAtAnyStepBetweenAWriteAndItsMarkCostsNoCardAndDoublesNone) {
    const struct {
        const char* point;
        bool backlog;  // the end comes while a backlog is written back at the start
    } cases[] = {
        {"journaled:2", false},  // the record journaled, the store not yet tried
        {"written:2", false},    // the store has it, the mark not yet made
        {"read:1", true},        // the backlog read, the journal not yet made anew
        {"rewritten:1", true},   // made anew, nothing written yet
        {"written:1", true},     // the backlog written in one go, its marks not yet made
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        TDesk desk;
        if (c.backlog) {
            desk.TakeStoreAway();
            ASSERT_EQ(desk.IssueNewCards("wait", 6).size(), 6u);
            desk.Kill();
            desk.BringStoreBack();
        } else {
            desk.Kill();
        }
        // A backlog's end may come before the program listens.
        const TEnvironment crash{{"DOORLOCK_CRASH_AT", c.point}};
        if (c.backlog) {
            desk.Launch(crash);
        } else {
            desk.Start(crash);
            desk.IssueNewCards("card", 3);
        }
        const auto status = desk.WaitForEnd();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 137);

        desk.Start();
        ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
        for (const auto& [registration, rows] : desk.Rows()) EXPECT_EQ(rows, 1) << registration;
        EXPECT_EQ(desk.RowCount(), desk.CardsWritten());
        EXPECT_EQ(desk.DoubledRooms(), 0);
    }
}

// One byte changed in the middle line of the journal: that card alone is not written, the log
// names its line, and DamagedRecords.dat keeps it as it lay.
TEST(JournalEndToEndTest, ADamagedLineCostsItsOwnCardAloneAndIsKept) {
    TDesk desk;
    desk.TakeStoreAway();
    ASSERT_EQ(desk.IssueNewCards("card", 5).size(), 5u);
    desk.Kill();

    std::string journal = desk.Journal();
    std::vector<std::size_t> starts{0};
    for (std::size_t at = journal.find('\n'); at + 1 < journal.size();
         at = journal.find('\n', at + 1))
        starts.push_back(at + 1);
    ASSERT_EQ(starts.size(), 5u);
    const std::size_t middle = starts[2];
    const std::string line = journal.substr(middle, journal.find('\n', middle) - middle);
    ASSERT_NE(line.find("card2"), std::string::npos);
    journal[journal.find("card2", middle)] = 'C';
    const std::string damaged = journal.substr(middle, line.size());
    WriteFileBytes(desk.File("PendingRecords.dat"), journal);

    desk.BringStoreBack();
    desk.Start();
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
    const auto rows = desk.Rows();
    EXPECT_EQ(rows, (std::map<std::string, int>{
                        {"card0", 1}, {"card1", 1}, {"card3", 1}, {"card4", 1}}));
    EXPECT_EQ(ReadFileBytes(desk.File("DamagedRecords.dat")), damaged + "\n");
    EXPECT_NE(desk.Log().find("等待写入的记录文件中有一行已损坏，原样另存到：" +
                              desk.File("DamagedRecords.dat") + ": K "),
              std::string::npos)
        << desk.Log();
    EXPECT_EQ(desk.CardsWritten(), desk.RowCount() + 1);

    const TToolResult listed = RunTool(BuildProgramPath("doorlock-records"),
                                       {"--format", "csv", "damaged", "--file",
                                        desk.File("DamagedRecords.dat")});
    EXPECT_EQ(listed.Exit, 0) << listed.Err;
    EXPECT_EQ(listed.Out.substr(0, 7), "Line\nK ") << listed.Out;
    EXPECT_NE(listed.Out.find("Card2"), std::string::npos) << listed.Out;
}

// A second copy started in the directory while the first serves with the store away: it
// neither reads nor writes the first copy's journal, not even when the store comes back and it
// stops in order after the first was killed. The window program runs on without listening;
// doorlockd ends at once and says which program holds the directory.
TEST(JournalEndToEndTest, ASecondCopyInTheDirectoryLeavesTheJournalToTheFirst) {
    TDesk desk;
    desk.TakeStoreAway();
    ASSERT_EQ(desk.IssueNewCards("before", 2).size(), 2u);

    TRunningProgram second(desk.Directory(), desk.Port());
    const std::string held = "本目录的等待写入记录文件由另一个程序使用，本程序不读写它：";
    if (ProgramUnderTest() == "doorlockd") {
        const auto status = second.WaitForEnd(30s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << second.StandardError();
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_NE(second.StandardError().find(held + "doorlockd pid "), std::string::npos)
            << second.StandardError();
    } else {
        for (int wait = 0; wait < 3000 && desk.Log().find(held) == std::string::npos; ++wait)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(desk.Log().find(held), std::string::npos) << desk.Log();

    ASSERT_EQ(desk.IssueNewCards("after", 2).size(), 2u);
    desk.Kill();
    desk.BringStoreBack();
    second.Stop(SIGTERM);
    EXPECT_EQ(desk.RowCount(), 0) << "the second copy wrote what was not its own";
    ASSERT_TRUE(fs::exists(desk.File("PendingRecords.dat")));

    desk.Start();
    ASSERT_TRUE(desk.WaitUntilWritten()) << desk.Log();
    EXPECT_EQ(desk.Rows(), (std::map<std::string, int>{{"after0", 1}, {"after1", 1},
                                                       {"before0", 1}, {"before1", 1}}));
    EXPECT_EQ(desk.CardsWritten(), 4);
}

// A desk where anything may happen between two cards: the store goes and comes back, the
// program is killed, stopped or ended at any step of its journal's work, a waiting line is
// damaged, a second copy starts in the directory. It remembers what it answered and damaged,
// for the count at the end, and tells what it did.
class TTroubledDesk : public TDesk {
public:
    void IssueCards(int cards) {
        Tell("issue " + std::to_string(cards));
        for (int card = 0; card < cards; ++card) Issue();
    }

    void Restart(int signal) {
        Tell(signal == SIGKILL ? "kill" : "stop");
        Stop(signal);
        Start();
    }

    void ToggleStore() {
        Tell(Away_ ? "store back" : "store away");
        if (Away_) {
            Kill();
            BringStoreBack();
            Start();
        } else {
            TakeStoreAway();
            IssuedWhileAway_.clear();
        }
        Away_ = !Away_;
    }

    // Ends the program the n-th time it passes the step, issuing cards until one goes
    // unanswered; then starts it again. Every step is passed for certain, by the start (read,
    // rewritten) or by a card: a card's write to the store once the store is there.
    void EndAt(const std::string& point) {
        if (point.starts_with("written") && Away_) ToggleStore();
        Tell("end at " + point);
        Kill();
        Launch({{"DOORLOCK_CRASH_AT", point}});
        // A card that comes while older writes wait joins them: one write of the store for
        // all, so the cards are spaced for the next to be a write of its own.
        if (WaitUntilListening())
            for (int card = 0; card < 50 && Issue(); ++card) std::this_thread::sleep_for(50ms);
        const auto status = WaitForEnd();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 137) << Story_;
        Start();
    }

    // Changes one byte of the line of a card issued while the store is away, so that its record
    // is lost for certain and no other.
    void DamageAWaitingLine(std::size_t drawn) {
        if (!Away_) ToggleStore();
        if (IssuedWhileAway_.empty()) IssueCards(2);
        const std::string registration = IssuedWhileAway_[drawn % IssuedWhileAway_.size()];
        Tell("damage " + registration);
        Kill();
        std::string journal = Journal();
        const std::size_t at = journal.find('\t' + registration + '\t');
        ASSERT_NE(at, std::string::npos) << Story_;
        journal[at + 1] = 'M';
        const std::size_t start = journal.rfind('\n', at) + 1;  // npos + 1 at the first line
        Damaged_ += journal.substr(start, journal.find('\n', at) + 1 - start);
        WriteFileBytes(File("PendingRecords.dat"), journal);
        std::erase(IssuedWhileAway_, registration);
        Lost_.insert(registration);
        Start();
    }

    // A second copy started in the directory, a card issued while it runs, the copy stopped.
    void StartASecondCopy() {
        Tell("second copy");
        const std::size_t told = HeldLines();
        TRunningProgram second(Directory(), Port());
        for (int wait = 0; wait < 3000 && HeldLines() == told; ++wait)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(HeldLines(), told) << Story_;
        Issue();
        second.Stop(SIGTERM);
    }

    // Brings the store back and lets the program write what waits.
    void Settle() {
        if (Away_) ToggleStore();
        Restart(SIGKILL);
        ASSERT_TRUE(WaitUntilJournalIsEmpty()) << Story_;
    }

    bool Away() const { return Away_; }
    const std::string& Story() const { return Story_; }
    const std::vector<std::string>& Answered() const { return Answered_; }
    const std::set<std::string>& Lost() const { return Lost_; }
    // The damaged lines, each with its line break, in the order they were damaged.
    const std::string& Damaged() const { return Damaged_; }

private:
    bool Issue() {
        const std::string registration = "mix" + std::to_string(Issued_);
        const bool answered =
            IssueCard(registration, std::to_string(10 + Issued_++ % 8), false) == "200";
        if (answered) Answered_.push_back(registration);
        if (answered && Away_) IssuedWhileAway_.push_back(registration);
        return answered;
    }
    std::size_t HeldLines() const { return Occurrences(Log(), HeldLine); }
    void Tell(const std::string& step) { Story_ += step + "; "; }

    static constexpr const char* HeldLine =
        "本目录的等待写入记录文件由另一个程序使用，本程序不读写它：";
    bool Away_ = false;
    int Issued_ = 0;
    std::vector<std::string> Answered_;
    std::vector<std::string> IssuedWhileAway_;
    std::set<std::string> Lost_;
    std::string Damaged_;
    std::string Story_;
};

// Outages, kills and orderly stops, an end at each step of the journal's work, damaged lines
// and second copies, dealt in an order a seeded shuffle makes, two cards after each: every card
// the simulator wrote has one row but those whose line was damaged, and each of those is in the
// log and kept as it lay.
TEST(JournalEndToEndTest, AnyMixOfFaultsCostsTheDamagedLinesAloneAndDoublesNothing) {
    TTroubledDesk desk;
    std::mt19937 draw(20270102);
    std::vector<std::function<void()>> faults;
    for (int outage = 0; outage < 6; ++outage) faults.push_back([&] { desk.ToggleStore(); });
    for (const int signal : {SIGKILL, SIGKILL, SIGTERM, SIGTERM})
        faults.push_back([&desk, signal] { desk.Restart(signal); });
    for (const char* point :
         {"journaled:1", "journaled:2", "read:1", "rewritten:1", "written:1", "written:2"})
        faults.push_back([&desk, point] { desk.EndAt(point); });
    constexpr std::size_t damages = 4;
    for (std::size_t damage = 0; damage < damages; ++damage)
        faults.push_back([&] { desk.DamageAWaitingLine(draw()); });
    for (int copy = 0; copy < 3; ++copy) faults.push_back([&] { desk.StartASecondCopy(); });
    std::shuffle(faults.begin(), faults.end(), draw);

    for (const auto& fault : faults) {
        fault();
        if (HasFatalFailure()) return;
        desk.IssueCards(2);
    }
    desk.Settle();
    if (HasFatalFailure()) return;
    SCOPED_TRACE(desk.Story());

    const auto rows = desk.Rows();
    for (const auto& [registration, count] : rows) EXPECT_EQ(count, 1) << registration;
    for (const std::string& registration : desk.Answered())
        EXPECT_EQ(rows.count(registration), desk.Lost().count(registration) ? 0u : 1u)
            << registration;
    EXPECT_EQ(desk.Lost().size(), damages);
    EXPECT_EQ(desk.RowCount(), desk.CardsWritten() - static_cast<int>(desk.Lost().size()));
    EXPECT_EQ(desk.DoubledRooms(), 0);
    EXPECT_FALSE(fs::exists(desk.File("SetAsideRecords.dat")))
        << ReadFileBytes(desk.File("SetAsideRecords.dat"));
    EXPECT_EQ(ReadFileBytes(desk.File("DamagedRecords.dat")), desk.Damaged());
    EXPECT_EQ(Occurrences(desk.Log(), "等待写入的记录文件中有一行已损坏"), desk.Lost().size())
        << desk.Log();
}

}  // namespace
}  // namespace doorlock::testing
