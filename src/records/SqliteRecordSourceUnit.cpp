#include "SqliteRecordSourceUnit.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "SqliteDatabaseUnit.h"

namespace doorlock {
namespace {

constexpr const char* IssueRecordsSql =
    "select rowid, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by rowid";
constexpr const char* RoomsSql =
    "select RoomNo, LastCheckInTime from T_Room order by RoomNo, rowid";

std::string Text(sqlite3_stmt* row, int column) {
    const auto* text = sqlite3_column_text(row, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
               : std::string();
}

std::optional<std::int64_t> Integer(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(row, column);
}

std::optional<TDateTime> DateTime(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(row, column);
}

// Runs one query over the file and hands each row to `take`. The file is opened read-only for
// this query alone; the read lock ends with the statement, before the caller prints anything.
void ReadRows(const std::string& fileName, const char* sql,
              const std::function<void(sqlite3_stmt*)>& take) {
    // A missing file would be reported as "unable to open"; say plainly what is wrong instead.
    if (!std::filesystem::exists(fileName)) throw ERecordSourceError(fileName + ": no such file");
    try {
        const TSqliteConnection db =
            OpenSqliteDatabase(fileName, SQLITE_OPEN_READONLY, TSqliteRecordSource::BusyTimeoutMs);
        const TSqliteStatement statement = PrepareSqlite(db.get(), sql);
        TSqliteStatementUse use(statement.get());
        while (use.Step() == SQLITE_ROW) take(statement.get());
    } catch (const ESqliteError& e) {
        throw ERecordSourceError(fileName + ": " + e.what());
    }
}

}  // namespace

TSqliteRecordSource::TSqliteRecordSource(std::string fileName) : FileName_(std::move(fileName)) {}

std::vector<TIssueRecord> TSqliteRecordSource::ReadIssueRecords() {
    std::vector<TIssueRecord> records;
    ReadRows(FileName_, IssueRecordsSql, [&records](sqlite3_stmt* row) {
        TIssueRecord& record = records.emplace_back();
        record.Id = sqlite3_column_int64(row, 0);
        record.RegisterId = Text(row, 1);
        record.CardNo = Text(row, 2);
        record.RoomNo = Text(row, 3);
        record.CardType = Integer(row, 4);
        record.LastCheckInTime = DateTime(row, 5);
        record.CheckInTime = DateTime(row, 6);
        record.CheckOutTime = DateTime(row, 7);
        if (const auto isCopy = Integer(row, 8)) record.IsCopy = *isCopy != 0;
        record.GuestName = Text(row, 9);
        record.OpratingTime = DateTime(row, 10);
    });
    return records;
}

std::vector<TRoomRecord> TSqliteRecordSource::ReadRooms() {
    std::vector<TRoomRecord> rooms;
    ReadRows(FileName_, RoomsSql, [&rooms](sqlite3_stmt* row) {
        rooms.push_back({Text(row, 0), DateTime(row, 1)});
    });
    return rooms;
}

}  // namespace doorlock
