// Workstations that add the same room at the same moment, each through its own connection:
// the server's unique room key, not any lock of one program, leaves one row.

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using doorlock::testing::TPostgresTestDatabase;

TEST(PostgresRecordStoreRaceTest, SimultaneousFirstWritesOfARoomLeaveOneRow) {
    constexpr int rooms = 40;
    constexpr std::size_t workstations = 4;
    TPostgresTestDatabase db;
    TTempDir dir;
    const fs::path logPath = dir.Path() / "x.LOG";
    TLogFile log(logPath.string());
    std::vector<std::unique_ptr<TPostgresRecordManager>> stores;
    for (std::size_t i = 0; i < workstations; ++i) {
        stores.push_back(std::make_unique<TPostgresRecordManager>(db.ConnectionString(), log));
        ASSERT_TRUE(stores.back()->OpenDatabase());
    }

    std::barrier start(static_cast<std::ptrdiff_t>(workstations));
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workstations; ++w) {
        threads.emplace_back([&, w] {
            for (int room = 0; room < rooms; ++room) {
                start.arrive_and_wait();
                // Half add the room as a first copy card does, half as a new card does.
                const std::string key = "R" + std::to_string(room);
                if (w % 2 == 0)
                    stores[w]->InsertRoom(key, 45000.0 + static_cast<double>(w));
                else
                    stores[w]->UpdateLastCheckInTime(key, 45000.0 + static_cast<double>(w));
            }
        });
    }
    threads.clear();

    EXPECT_EQ(db.Rows("select count(*), count(distinct RoomNo) from T_Room"),
              (std::vector<std::vector<std::string>>{{std::to_string(rooms), std::to_string(rooms)}}));
    // One new room entry per room and nothing else: no write failed.
    const auto logged = ReadLogMessages(logPath);
    EXPECT_EQ(logged.size(), static_cast<std::size_t>(rooms));
    for (const std::string& message : logged) EXPECT_EQ(message.rfind("新建房间R", 0), 0u) << message;
    // A new card's time is never lost to a copy card's insert that came first.
    EXPECT_EQ(db.Rows("select count(*) from T_Room where LastCheckInTime in "
                      "(timestamp '1899-12-30' + interval '45001 days', "
                      "timestamp '1899-12-30' + interval '45003 days')"),
              (std::vector<std::vector<std::string>>{{std::to_string(rooms)}}));
}

}  // namespace
}  // namespace doorlock::test
