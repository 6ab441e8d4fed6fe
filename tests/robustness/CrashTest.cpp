// The program killed with SIGKILL in the middle of IssueCard load with both record switches on.
// After a restart the database is whole, and every issue that was answered has its row.

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RobustnessSupport.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

constexpr int Clients = 8;
constexpr std::size_t AnsweredBeforeKill = 60;
constexpr int MaxIssuesPerClient = 1000;  // bounds the load should the kill never come

std::string Issue(const std::string& registration, int room) {
    return BuildIssueCardRequest({registration, "01", "02", std::to_string(10 + room % 90), "张三",
                                  "2024-05-01", "14:00:00", "2024-05-03", "12:00:00",
                                  room % 3 == 0});
}

// What the clients saw: the registrations that got an answer, and whether every client is done.
class TLoad {
public:
    void Answered(const std::string& registration) {
        const std::lock_guard lock(Mutex_);
        Answered_.insert(registration);
        Changed_.notify_all();
    }
    void ClientDone() {
        const std::lock_guard lock(Mutex_);
        ++Done_;
        Changed_.notify_all();
    }
    // Until enough issues are answered, or every client has stopped (the program failed).
    void WaitUntilUnderWay() {
        std::unique_lock lock(Mutex_);
        Changed_.wait(
            lock, [this] { return Answered_.size() >= AnsweredBeforeKill || Done_ == Clients; });
    }
    std::set<std::string> AnsweredRegistrations() {
        const std::lock_guard lock(Mutex_);
        return Answered_;
    }

private:
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::set<std::string> Answered_;
    int Done_ = 0;
};

TEST(CrashTest, KilledDuringIssueLoadKeepsEveryAnsweredRecord) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordingOptions(port));
    TLoad load;
    std::vector<std::thread> clients;
    {
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();
        for (int client = 0; client < Clients; ++client) {
            clients.emplace_back([client, port, &load] {
                // Issues until the program is gone: the kill lands while requests are in flight.
                for (int n = 0; n < MaxIssuesPerClient; ++n) {
                    const std::string registration =
                        "K" + std::to_string(client) + "-" + std::to_string(n);
                    const auto response = ParseResponse(
                        SendAndReceive(port, Issue(registration, client * 7 + n) + '\0'));
                    if (!response) break;
                    load.Answered(registration);  // "500" as well: failures are recorded too
                }
                load.ClientDone();
            });
        }
        load.WaitUntilUnderWay();
        program.Stop(SIGKILL);
    }
    for (auto& client : clients) client.join();
    const std::set<std::string> answered = load.AnsweredRegistrations();
    ASSERT_GE(answered.size(), AnsweredBeforeKill) << "the load did not get under way";

    {
        TRunningProgram restarted(directory, port);
        ASSERT_TRUE(restarted.WaitUntilListening()) << restarted.StandardError();
        const auto response = ParseResponse(SendAndReceive(port, Issue("AFTER-RESTART", 1) + '\0'));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->ResultCode, "200");
        restarted.Stop(SIGTERM);
        EXPECT_TRUE(ShowsNoError(restarted.StandardError())) << restarted.StandardError();
    }

    const TIssueRecords records = ReadIssueRecords(directory.File("Client.mdb"));
    EXPECT_EQ(records.IntegrityCheck, "ok");
    for (const std::string& registration : answered)
        EXPECT_EQ(records.Rows.count(registration), 1u) << registration << " was answered";
    EXPECT_EQ(records.Rows.count("AFTER-RESTART"), 1u);
    // Rows beyond the answered ones are requests the kill cut off after their record: at most one
    // per client.
    EXPECT_LE(records.Rows.size(), answered.size() + 1 + Clients);
    for (const auto& [registration, rows] : records.Rows) EXPECT_EQ(rows, 1) << registration;
}

}  // namespace
}  // namespace doorlock::testing
