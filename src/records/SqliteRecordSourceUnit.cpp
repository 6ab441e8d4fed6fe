#include "SqliteRecordSourceUnit.h"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <variant>

#include "PlatformFileUnit.h"
#include "SqliteDatabaseUnit.h"

namespace doorlock {
namespace {

constexpr const char* IssueRecordColumns =
    "select rowid, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord where rowid > ?";
constexpr const char* IssueRecordsPage = " order by rowid limit ?";
constexpr const char* RoomColumns = "select RoomNo, LastCheckInTime from T_Room where 1";
constexpr const char* RoomsOrder = " order by RoomNo, rowid";

// A statement's text and the values of its parameters, in order.
struct TQuery {
    std::string Sql;
    std::vector<std::variant<std::string, double, std::int64_t>> Values;
};

// A text column equals the value, whole. An empty column reads as "", so a NULL is taken by
// an empty value too; any other value is looked up by the column's index.
void AddTextEquals(TQuery& query, const char* column, const std::optional<std::string>& value) {
    if (!value) return;
    query.Sql += value->empty() ? std::string(" and ifnull(") + column + ", '') = ?"
                                : std::string(" and ") + column + " = ?";
    query.Values.emplace_back(*value);
}

// A date-time column compared with a day count as the record reads it: a number as it is, and
// a text or blob that another tool left in the column as the number SQLite reads from it. The
// numbers sort before every text in the column's index (below '' ), the texts after, so each
// half is a range of the index; NULL is in neither.
void AddDayCountCompare(TQuery& query, const char* column, const char* compare,
                        const std::optional<TDateTime>& bound) {
    if (!bound) return;
    const std::string c = column;
    query.Sql += " and ((" + c + " " + compare + " ? and " + c + " < '') or (" + c +
                 " >= '' and cast(" + c + " as real) " + compare + " ?))";
    query.Values.emplace_back(*bound);
    query.Values.emplace_back(*bound);
}

TQuery IssueRecordsQuery(const TIssueRecordFilter& filter) {
    TQuery query{IssueRecordColumns, {std::int64_t{0}}};
    AddTextEquals(query, "RoomNo", filter.RoomNo);
    AddTextEquals(query, "RegisterId", filter.RegisterId);
    AddTextEquals(query, "CardNo", filter.CardNo);
    if (filter.GuestNamePart) {
        // lower() makes ASCII capitals small and leaves every other character as it is. No
        // part, not even an empty one, is found in an empty name.
        query.Sql += " and GuestName <> '' and instr(lower(GuestName), ?) > 0";
        query.Values.emplace_back(AsciiLowered(*filter.GuestNamePart));
    }
    AddDayCountCompare(query, "OpratingTime", ">=", filter.WrittenSince);
    AddDayCountCompare(query, "OpratingTime", "<=", filter.WrittenUntil);
    if (filter.ValidAt) {
        query.Sql += " and ifnull(CardNo, '') <> ?";
        query.Values.emplace_back(std::string(NotWrittenCardNo));
        AddDayCountCompare(query, "LastCheckInTime", "<=", filter.ValidAt);
        AddDayCountCompare(query, "CheckOutTime", ">=", filter.ValidAt);
    }
    query.Sql += IssueRecordsPage;
    query.Values.emplace_back(std::int64_t{TRecordSource::IssueRecordsPageRows});
    return query;
}

void Bind(sqlite3_stmt* statement, const TQuery& query) {
    int parameter = 0;
    for (const auto& value : query.Values) {
        ++parameter;
        if (const auto* text = std::get_if<std::string>(&value))
            sqlite3_bind_text(statement, parameter, text->c_str(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
        else if (const auto* dayCount = std::get_if<double>(&value))
            sqlite3_bind_double(statement, parameter, *dayCount);
        else
            sqlite3_bind_int64(statement, parameter, std::get<std::int64_t>(value));
    }
}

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

TIssueRecord IssueRecord(sqlite3_stmt* row) {
    TIssueRecord record;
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
    return record;
}

// The file, opened read-only for one report. Each read is one use of a statement: its read
// lock ends when the use does, before the caller hands on what it read.
class TReadOnlyFile {
public:
    explicit TReadOnlyFile(const std::string& fileName) : FileName_(fileName) {
        // A missing file would be reported as "unable to open"; say plainly what is wrong.
        if (!PathExists(fileName))
            throw ERecordSourceError(fileName + ": no such file");
        Guarded([this] {
            Db_ = OpenSqliteDatabase(FileName_, SQLITE_OPEN_READONLY,
                                     TSqliteRecordSource::BusyTimeoutMs);
        });
    }

    TSqliteStatement Prepare(const std::string& sql) {
        TSqliteStatement statement;
        Guarded([&] { statement = PrepareSqlite(Db_.get(), sql.c_str()); });
        return statement;
    }

    // The rows of one use of the statement, each made by `read`.
    template <typename TRow>
    std::vector<TRow> Rows(sqlite3_stmt* statement, const TQuery& query,
                           const std::function<TRow(sqlite3_stmt*)>& read) {
        std::vector<TRow> rows;
        Guarded([&] {
            TSqliteStatementUse use(statement);
            Bind(statement, query);
            while (use.Step() == SQLITE_ROW) rows.push_back(read(statement));
        });
        return rows;
    }

private:
    void Guarded(const std::function<void()>& work) const {
        try {
            work();
        } catch (const ESqliteError& e) {
            throw ERecordSourceError(FileName_ + ": " + e.what());
        }
    }

    const std::string FileName_;
    TSqliteConnection Db_;
};

}  // namespace

TSqliteRecordSource::TSqliteRecordSource(std::string fileName) : FileName_(std::move(fileName)) {}

void TSqliteRecordSource::ForEachIssueRecord(const TIssueRecordFilter& filter,
                                             const TIssueRecordTaker& take) {
    TReadOnlyFile file(FileName_);
    TQuery query = IssueRecordsQuery(filter);
    const TSqliteStatement statement = file.Prepare(query.Sql);
    // A page starts after the last ID of the page before; rowids can be negative.
    query.Values.front() = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        const std::vector<TIssueRecord> page =
            file.Rows<TIssueRecord>(statement.get(), query, IssueRecord);
        for (const TIssueRecord& record : page) take(record);
        if (page.size() < static_cast<std::size_t>(IssueRecordsPageRows)) return;
        query.Values.front() = page.back().Id;
    }
}

void TSqliteRecordSource::ForEachRoom(const TRoomFilter& filter, const TRoomTaker& take) {
    TReadOnlyFile file(FileName_);
    TQuery query{RoomColumns, {}};
    AddTextEquals(query, "RoomNo", filter.RoomNo);
    query.Sql += RoomsOrder;
    const TSqliteStatement statement = file.Prepare(query.Sql);
    const std::vector<TRoomRecord> rooms =
        file.Rows<TRoomRecord>(statement.get(), query, [](sqlite3_stmt* row) {
            return TRoomRecord{Text(row, 0), DateTime(row, 1)};
        });
    for (const TRoomRecord& room : rooms) take(room);
}

}  // namespace doorlock
