// The encoder serves one driver operation at a time: requests on several connection threads
// never mix their library calls.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DravikLock_network_DoorlockUnit.h"
#include "DriverTestSupport.h"

namespace doorlock::testing {
namespace {

using Lines = std::vector<std::string>;
using Functions = std::vector<std::string>;

class NetworkConcurrencyTest : public DriverTest {
protected:
    TDravikV11M1_Network_Doorlock Driver{Options, Log, nullptr};
};

// The room of a record in a journal line: its first three numbers after the opening brace.
std::string RoomOf(const std::string& Arguments) {
    std::istringstream in(Arguments.substr(Arguments.rfind('{') + 1));
    std::string building, floor, room;
    in >> building >> floor >> room;
    return building + " " + floor + " " + room;
}

TEST_F(NetworkConcurrencyTest, IssuesOnSeveralThreadsEachKeepTheEncoderForThemselves) {
    constexpr int kThreads = 4;
    constexpr int kIssuesEach = 4;
    std::vector<std::vector<std::int64_t>> cardNos(kThreads);
    std::vector<std::vector<bool>> results(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kIssuesEach; ++i) {
                    // Room t+1, floor i+1, room 1.
                    const std::string roomNo =
                        "0" + std::to_string(t + 1) + "0" + std::to_string(i + 1) + "01";
                    std::int64_t cardNo = 0;
                    results[static_cast<std::size_t>(t)].push_back(
                        Driver.IssueCard("", "", "", roomNo, "", At(2026, 5, 1, 14),
                                         At(2026, 5, 3, 12), false, cardNo));
                    cardNos[static_cast<std::size_t>(t)].push_back(cardNo);
                }
            });
        }
    }

    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kIssuesEach; ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", issue " + std::to_string(i));
            const auto ti = static_cast<std::size_t>(t), ii = static_cast<std::size_t>(i);
            EXPECT_TRUE(results[ti][ii]);
            EXPECT_EQ(cardNos[ti][ii] % 1000000, (t + 1) * 10000 + (i + 1) * 100 + 1)
                << "the number of the card this issue wrote";
        }
    }

    // Each issue's three calls stand together in the journal, all for one room.
    const auto calls = Journal();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(3 * kThreads * kIssuesEach));
    for (std::size_t k = 0; k < calls.size(); k += 3) {
        SCOPED_TRACE("journal line " + std::to_string(k + 1));
        EXPECT_EQ((Functions{calls[k].Function, calls[k + 1].Function, calls[k + 2].Function}),
                  (Functions{"CheckOut", "CheckInV2", "ReadCard"}));
        EXPECT_EQ(RoomOf(calls[k + 1].Arguments), RoomOf(calls[k].Arguments));
        // The read-back's outcome is the card: hotel, type, then the room.
        const std::string readCard = calls[k + 2].Result;
        EXPECT_NE(readCard.find("card {0 1 " + RoomOf(calls[k].Arguments) + " "), std::string::npos)
            << readCard;
    }
}

// Closes a descriptor, releasing any file lock taken through it.
class TDescriptor {
public:
    explicit TDescriptor(int Fd) : Fd_(Fd) {}
    ~TDescriptor() {
        if (Fd_ >= 0) ::close(Fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return Fd_; }
    void Close() {
        ::close(Fd_);
        Fd_ = -1;
    }

private:
    int Fd_;
};

// The card on the encoder changes between the lock host's write and the read-back (another
// program laid a different card): the issue is not confirmed. The log's file lock holds the
// driver at its first line after CheckInV2 until the card has been changed.
TEST_F(NetworkConcurrencyTest, ReadBackOfANonGuestCardFailsTheIssue) {
    // Declared first so that, should a check below stop the test, the lock is released before
    // the issue is waited for.
    std::int64_t cardNo = 42;
    std::future<bool> issued;
    WriteFileBytes(LogPath(), "");
    TDescriptor logFile(::open(LogPath().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(logFile.Get(), 0);
    ASSERT_EQ(::flock(logFile.Get(), LOCK_EX), 0);
    TDescriptor watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_GE(watch.Get(), 0);
    ASSERT_GE(::inotify_add_watch(watch.Get(), Dir.Path().c_str(), IN_CLOSE_WRITE), 0);

    issued = std::async(std::launch::async, [&] {
        return Driver.IssueCard("", "", "", "010203", "", At(2026, 5, 1, 14), At(2026, 5, 3, 12),
                                true, cardNo);
    });

    // A copy card's first call is CheckInV2: wait for its journal line to be written.
    const std::string journalName = "EncoderSim.state.journal";
    for (bool journaled = false; !journaled;) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch.Get(), buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.len > 0 && journalName == buffer + at + sizeof event) journaled = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    {
        const TEncoderStateFile file(StatePath());
        const auto lock = file.Lock();
        TEncoderState state = file.Load();
        state.Card.value()[1] = 2;  // card type
        file.Save(state);
    }
    logFile.Close();

    EXPECT_FALSE(issued.get());
    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(JournalFunctions(), (Functions{"CheckInV2", "ReadCard", "CheckOut"}));
    EXPECT_EQ(LogLines(), (Lines{"info.SeqNo=1", "card.SeqNo=1", "该卡不是宾客卡,卡类型：2",
                                 "发卡失败（读卡验证失败）", "CheckOut成功"}));
}

}  // namespace
}  // namespace doorlock::testing
