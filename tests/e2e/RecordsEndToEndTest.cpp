#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <future>
#include <map>
#include <vector>

#include "ClientSocketUnit.h"
#include "DatabaseRows.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

// Counts the issue records of each registration in Client.mdb, after checking the file whole.
std::map<std::string, int> RecordsByRegistration(const std::string& database) {
    EXPECT_EQ(QueryJoinedRows(database, "pragma integrity_check"), std::vector<std::string>{"ok"});
    std::map<std::string, int> counts;
    for (const auto& row : QueryRows(
             database, "select RegisterId, count(*) from T_IssueCardRecord group by RegisterId"))
        counts[row[0]] = std::stoi(row[1]);
    return counts;
}

TEST(RecordsEndToEndTest, EveryAnsweredIssueIsOnDiskWhenTheProgramIsKilled) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n"
                           "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening());

    constexpr int clients = 16;
    constexpr int issuesPerClient = 8;
    std::vector<std::future<std::vector<std::string>>> running;
    for (int client = 0; client < clients; ++client) {
        running.push_back(std::async(std::launch::async, [client, port] {
            std::vector<std::string> answered;
            for (int n = 0; n < issuesPerClient; ++n) {
                const std::string registration = std::to_string(client) + "-" + std::to_string(n);
                const std::string room = (client < 10 ? "0" : "") + std::to_string(client);
                const auto response = ParseResponse(ExchangeRequest(
                    "127.0.0.1", port,
                    BuildIssueCardRequest({registration, "01", "02", room, "Guest", "2024-05-01",
                                           "14:00:00", "2024-05-03", "12:00:00", n % 2 == 1})));
                if (response && response->ResultCode == "200") answered.push_back(registration);
            }
            return answered;
        }));
    }
    std::vector<std::string> answered;
    for (auto& client : running) {
        auto registrations = client.get();
        answered.insert(answered.end(), registrations.begin(), registrations.end());
    }
    program.Stop(SIGKILL);

    EXPECT_EQ(answered.size(), static_cast<std::size_t>(clients * issuesPerClient));
    const auto records = RecordsByRegistration(directory.File("Client.mdb"));
    for (const auto& registration : answered) {
        const auto found = records.find(registration);
        EXPECT_TRUE(found != records.end() && found->second == 1) << registration;
    }
    EXPECT_EQ(records.size(), answered.size());
}

}  // namespace
}  // namespace doorlock::testing
