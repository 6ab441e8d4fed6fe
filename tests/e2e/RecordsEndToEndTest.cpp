#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>
#include <map>
#include <memory>
#include <vector>

#include "ClientSocketUnit.h"
#include "DatabaseRows.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "TempDirectory.h"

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

// A report that keeps a read transaction open on the database for as long as it lives.
class TOpenReport {
public:
    explicit TOpenReport(const std::string& database) {
        sqlite3_open_v2(database.c_str(), &Db_, SQLITE_OPEN_READONLY, nullptr);
        Ok_ = sqlite3_exec(Db_, "begin; select count(*) from T_IssueCardRecord", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    }
    ~TOpenReport() { sqlite3_close_v2(Db_); }  // rolls the read transaction back
    TOpenReport(const TOpenReport&) = delete;
    TOpenReport& operator=(const TOpenReport&) = delete;
    bool Ok() const { return Ok_; }

private:
    sqlite3* Db_ = nullptr;
    bool Ok_ = false;
};

// Copies Client.mdb alone, as a hotel's file backup does, until the copy holds the expected
// number of records; the store finishes a checkpoint a report held back soon after the report
// ends. Gives the last copy's counts.
std::map<std::string, int> RecordsOfPlainCopy(const std::string& database, std::size_t expected,
                                              const std::string& copy) {
    std::map<std::string, int> records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::filesystem::copy_file(database, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        records = RecordsByRegistration(copy);
        if (records.size() == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return records;
}

TEST(RecordsEndToEndTest, EveryAnsweredIssueIsOnDiskWhenTheProgramIsKilled) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n"
                           "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening());
    // A report reads the file all through the load.
    auto report = std::make_unique<TOpenReport>(directory.File("Client.mdb"));
    ASSERT_TRUE(report->Ok());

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
    report.reset();
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(clients * issuesPerClient));

    // The program idles: a copy of Client.mdb alone holds every answered record, and so does
    // the file after the program is killed.
    const TTempDirectory backup;
    const auto copied = RecordsOfPlainCopy(directory.File("Client.mdb"), answered.size(),
                                           backup.File("Client.mdb"));
    program.Stop(SIGKILL);
    const auto kept = RecordsByRegistration(directory.File("Client.mdb"));
    for (const auto* records : {&copied, &kept}) {
        for (const auto& registration : answered) {
            const auto found = records->find(registration);
            EXPECT_TRUE(found != records->end() && found->second == 1) << registration;
        }
        EXPECT_EQ(records->size(), answered.size());
    }
}

}  // namespace
}  // namespace doorlock::testing
