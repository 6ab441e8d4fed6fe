#include "EncoderSimTestSupport.h"

#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace doorlock::testing {
namespace {

constexpr int kProcesses = 3;
constexpr int kThreads = 2;
constexpr int kRounds = 15;
constexpr int kCallsPerRound = 3;
// A child's exit status when a read showed a card no single call could have written.
constexpr int kTornRead = 255;

// A card is whole when it is the blank card we start from or a guest card of the room 01-02-03
// that a CheckInV2 below wrote.
bool IsWholeCard(const TCardInfo& Card) {
    if (Fields(Card) == TCardFields{}) {
        return true;
    }
    return Card.CardType == CARD_TYPE_GUEST && Card.Building == 1 && Card.Floor == 2 &&
           Card.Room == 3 && Card.SeqNo >= 1 && Card.EndYear == 2026 && Card.Period[7] == 15;
}

// Issues, reads and checks out; every third check-in carries a wrong password. Returns the
// number of check-ins the lock host took, or kTornRead.
int Worker() {
    int issued = 0;
    for (int round = 0; round < kRounds; ++round) {
        TCheckInInfo info = SampleCheckIn();
        const char* password = round % 3 == 0 ? "wrong" : "s3cret";
        const auto code = CheckInV2("COM1", 1, "h", 1, "admin", password, &info);
        issued += code == DRIVER_M1_OK ? 1 : 0;
        TCardInfo card{};
        if (ReadCard("COM1", 1, &card) != DRIVER_M1_OK || !IsWholeCard(card)) {
            return kTornRead;
        }
        const TCheckOutInfo out{1, 2, 3, 1};
        static_cast<void>(CheckOut("COM1", 1, "h", 1, "admin", password, &out));
    }
    return issued;
}

int ThreadedWorkers() {
    std::atomic<int> issued = 0;
    std::atomic<bool> torn = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            const int result = Worker();
            if (result == kTornRead) {
                torn = true;
            } else {
                issued += result;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return torn ? kTornRead : issued.load();
}

using EncoderConcurrencyTest = EncoderSimTest;

TEST_F(EncoderConcurrencyTest, ThreadsAndProcessesAtOnceLeaveAWholeStateAndCountEveryIssue) {
    TEncoderState state;
    state.UserName = "admin";
    state.Password = "s3cret";
    SetState(state);

    // Children are forked before this process starts threads of its own.
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(ThreadedWorkers());
        }
        children.push_back(pid);
    }
    int issued = ThreadedWorkers();
    EXPECT_NE(issued, kTornRead);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), kTornRead);
        issued += WEXITSTATUS(status);
    }

    const int workers = (kProcesses + 1) * kThreads;
    EXPECT_EQ(issued, workers * (kRounds - (kRounds + 2) / 3));
    const TEncoderState after = State();
    EXPECT_EQ(after.SeqNo, issued);
    ASSERT_TRUE(after.Card.has_value());
    EXPECT_EQ(CardFrom(*after.Card).SeqNo, issued) << "the last card issued lies on the encoder";
    EXPECT_EQ(JournalLines().size(), static_cast<std::size_t>(workers * kRounds * kCallsPerRound));
}

}  // namespace
}  // namespace doorlock::testing
