#include "PostgresRecordSourceUnit.h"

#include <libpq-fe.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "PostgresConnectionUnit.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresSchemaUnit.h"

namespace doorlock {
namespace {

using TResult = TPostgresResult;
// A statement parameter as text; empty for NULL.
using TValue = std::optional<std::string>;

// A date-time column as microseconds since 2000-01-01, exactly as the server keeps it.
std::string Microseconds(const char* column) {
    return std::string("(extract(epoch from ") + column +
           " - timestamp '2000-01-01') * 1000000)::bigint";
}

// The same microseconds as a timestamp parameter.
std::string Timestamp(int parameter) {
    return "timestamp '2000-01-01' + $" + std::to_string(parameter) +
           "::bigint * interval '1 microsecond'";
}

// A connection string that does not parse; libpq's account of it would quote the password.
constexpr const char* UnreadableDatabaseMessage =
    "the PostgreSQL connection string cannot be read (key=value pairs or a postgresql:// URI)";

const std::string IssueRecordColumns =
    "select ID, RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, " +
    Microseconds("LastCheckInTime") + ", " + Microseconds("CheckInTime") + ", " +
    Microseconds("CheckOutTime") + ", " + Microseconds("OpratingTime") +
    " from T_IssueCardRecord where ID > $1::bigint";
const std::string AllIssueRecordsSql = IssueRecordColumns + " order by ID";
const std::string RoomColumns =
    "select RoomNo, " + Microseconds("LastCheckInTime") + " from T_Room where true";
// Room keys in byte order, as Client.mdb sorts them.
constexpr const char* RoomsOrder = " order by RoomNo collate \"C\"";
const std::string InsertIssueRecordSql =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) values($1, $2, $3, "
    "$4::integer, " + Timestamp(5) + ", " + Timestamp(6) + ", " + Timestamp(7) +
    ", $8::boolean, $9, " + Timestamp(10) + ")";
// A room's time is replaced only by one issued later, as the programs write it. A workstation's
// Client.mdb keeps no issue time: its room time stands for it (a card's start is never after
// its issue), and a row without an issue time is judged by its own room time.
const std::string CopyRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime, IssuedAt) values($1, " + Timestamp(2) + ", " +
    Timestamp(2) +
    ") on conflict (RoomNo) do update set LastCheckInTime = excluded.LastCheckInTime, "
    "IssuedAt = excluded.IssuedAt where coalesce(T_Room.IssuedAt, T_Room.LastCheckInTime) < "
    "excluded.IssuedAt or T_Room.LastCheckInTime is null";
// Held by a copy until it commits, so a second copy at the same time reads the first one's rows
// before it adds any: nothing is added twice.
const std::string CopyLockSql = "select pg_advisory_xact_lock(hashtext('doorlock-records copy'))";

class TDatabase {
public:
    TDatabase(const std::string& connectionString, bool readOnly)
        : Shown_(RedactedConnectionString(connectionString)) {
        const std::string options = readOnly ? "-c default_transaction_read_only=on" : "";
        try {
            Connection_ = ConnectToPostgres(
                {{"connect_timeout", "10"}, {"client_encoding", "UTF8"}, {"options", options}},
                connectionString, UnreadableDatabaseMessage);
        } catch (const EPostgresError& e) {
            throw ERecordSourceError(Shown_ + ": " + e.what());
        }
    }

    TResult Run(const std::string& sql, const std::vector<TValue>& parameters = {}) {
        std::vector<const char*> values;
        for (const TValue& value : parameters) values.push_back(value ? value->c_str() : nullptr);
        TResult result(PQexecParams(Connection_.get(), sql.c_str(), static_cast<int>(values.size()),
                                    nullptr, values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            Fail(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(Connection_.get()));
        return result;
    }

    // Runs the text as it stands: several statements, one transaction.
    void RunScript(const char* sql) {
        const TResult result(PQexec(Connection_.get(), sql));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            Fail(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(Connection_.get()));
    }

private:
    [[noreturn]] void Fail(const char* message) const {
        throw ERecordSourceError(Shown_ + ": " + PostgresMessageLine(message));
    }

    const std::string Shown_;
    TPostgresConnection Connection_;
};

std::string Text(const PGresult* rows, int row, int column) {
    return PQgetisnull(rows, row, column) ? std::string() : PQgetvalue(rows, row, column);
}

std::optional<std::int64_t> Integer(const PGresult* rows, int row, int column) {
    if (PQgetisnull(rows, row, column)) return std::nullopt;
    return std::stoll(PQgetvalue(rows, row, column));
}

std::optional<TDateTime> DateTime(const PGresult* rows, int row, int column) {
    const auto microseconds = Integer(rows, row, column);
    if (!microseconds) return std::nullopt;
    return PostgresTimestampToDayCount(*microseconds);
}

TIssueRecord IssueRecord(const PGresult* rows, int row) {
    TIssueRecord record;
    record.Id = *Integer(rows, row, 0);
    record.RegisterId = Text(rows, row, 1);
    record.CardNo = Text(rows, row, 2);
    record.RoomNo = Text(rows, row, 3);
    record.CardType = Integer(rows, row, 4);
    if (!PQgetisnull(rows, row, 5)) record.IsCopy = Text(rows, row, 5) == "t";
    record.GuestName = Text(rows, row, 6);
    record.LastCheckInTime = DateTime(rows, row, 7);
    record.CheckInTime = DateTime(rows, row, 8);
    record.CheckOutTime = DateTime(rows, row, 9);
    record.OpratingTime = DateTime(rows, row, 10);
    return record;
}

constexpr std::int64_t BeforeEveryId = std::numeric_limits<std::int64_t>::min();

std::vector<TIssueRecord> ReadIssueRecordsFrom(TDatabase& db) {
    const TResult result = db.Run(AllIssueRecordsSql, {std::to_string(BeforeEveryId)});
    std::vector<TIssueRecord> records;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        records.push_back(IssueRecord(result.get(), row));
    return records;
}

// A statement's text and its parameters, $1 the ID the page starts after.
struct TQuery {
    std::string Sql;
    std::vector<TValue> Values;

    // The next parameter's number.
    int Add(TValue value) {
        Values.push_back(std::move(value));
        return static_cast<int>(Values.size());
    }
    // The next parameter, as SQL.
    std::string Parameter(TValue value) { return "$" + std::to_string(Add(std::move(value))); }
};

// A text column equals the value, whole. An empty column reads as "", so a NULL is taken by
// an empty value too; any other value is looked up by the column's index.
void AddTextEquals(TQuery& query, const char* column, const std::optional<std::string>& value) {
    if (!value) return;
    const std::string parameter = query.Parameter(*value);
    query.Sql += value->empty() ? std::string(" and coalesce(") + column + ", '') = " + parameter
                                : std::string(" and ") + column + " = " + parameter;
}

// The first and the last microsecond whose day count, as a record reads it, is at or after
// (at or before) the bound. Day counts from 1899-12-30 on grow with the time; the rounding of
// the bound to the microsecond is corrected so that the store takes exactly the rows the day
// counts compared would.
std::int64_t FirstMicrosecondAtOrAfter(TDateTime bound) {
    std::int64_t at = DayCountToPostgresTimestamp(bound);
    while (PostgresTimestampToDayCount(at) < bound) ++at;
    while (PostgresTimestampToDayCount(at - 1) >= bound) --at;
    return at;
}

std::int64_t LastMicrosecondAtOrBefore(TDateTime bound) {
    std::int64_t at = DayCountToPostgresTimestamp(bound);
    while (PostgresTimestampToDayCount(at) > bound) --at;
    while (PostgresTimestampToDayCount(at + 1) <= bound) ++at;
    return at;
}

// A date-time column at or after the bound; NULL never is.
void AddTimeAtOrAfter(TQuery& query, const char* column, const std::optional<TDateTime>& bound) {
    if (!bound) return;
    const int parameter = query.Add(std::to_string(FirstMicrosecondAtOrAfter(*bound)));
    query.Sql += std::string(" and ") + column + " >= " + Timestamp(parameter);
}

void AddTimeAtOrBefore(TQuery& query, const char* column, const std::optional<TDateTime>& bound) {
    if (!bound) return;
    const int parameter = query.Add(std::to_string(LastMicrosecondAtOrBefore(*bound)));
    query.Sql += std::string(" and ") + column + " <= " + Timestamp(parameter);
}

TQuery IssueRecordsQuery(const TIssueRecordFilter& filter) {
    TQuery query{IssueRecordColumns, {std::to_string(BeforeEveryId)}};
    AddTextEquals(query, "RoomNo", filter.RoomNo);
    AddTextEquals(query, "RegisterId", filter.RegisterId);
    AddTextEquals(query, "CardNo", filter.CardNo);
    if (filter.GuestNamePart) {
        // translate() makes ASCII capitals small whatever the database's locale, which would
        // make lower() change other letters too. No part, not even an empty one, is found in
        // an empty name.
        query.Sql += " and GuestName <> '' and strpos(translate(GuestName, "
                     "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'), " +
                     query.Parameter(AsciiLowered(*filter.GuestNamePart)) + ") > 0";
    }
    AddTimeAtOrAfter(query, "OpratingTime", filter.WrittenSince);
    AddTimeAtOrBefore(query, "OpratingTime", filter.WrittenUntil);
    if (filter.ValidAt) {
        query.Sql += " and coalesce(CardNo, '') <> " + query.Parameter(NotWrittenCardNo);
        AddTimeAtOrBefore(query, "LastCheckInTime", filter.ValidAt);
        AddTimeAtOrAfter(query, "CheckOutTime", filter.ValidAt);
    }
    query.Sql += " order by ID limit " +
                 query.Parameter(std::to_string(TRecordSource::IssueRecordsPageRows));
    return query;
}

TValue MicrosecondsValue(const std::optional<TDateTime>& value) {
    if (!value) return std::nullopt;
    return std::to_string(DayCountToPostgresTimestamp(*value));
}

// The parameters of an issue record's insert; two records with the same parameters are the
// same record to the store.
std::vector<TValue> IssueRecordValues(const TIssueRecord& record) {
    return {record.RegisterId,
            record.CardNo,
            record.RoomNo,
            record.CardType ? TValue(std::to_string(*record.CardType)) : std::nullopt,
            MicrosecondsValue(record.LastCheckInTime),
            MicrosecondsValue(record.CheckInTime),
            MicrosecondsValue(record.CheckOutTime),
            record.IsCopy ? TValue(*record.IsCopy ? "true" : "false") : std::nullopt,
            record.GuestName,
            MicrosecondsValue(record.OpratingTime)};
}

}  // namespace

TPostgresRecordSource::TPostgresRecordSource(std::string connectionString)
    : ConnectionString_(std::move(connectionString)) {}

void TPostgresRecordSource::ForEachIssueRecord(const TIssueRecordFilter& filter,
                                               const TIssueRecordTaker& take) {
    TDatabase db(ConnectionString_, true);
    TQuery query = IssueRecordsQuery(filter);
    for (;;) {
        // Each page is a statement of its own: no transaction stays open while it is handed on.
        const TResult page = db.Run(query.Sql, query.Values);
        const int rows = PQntuples(page.get());
        for (int row = 0; row < rows; ++row) take(IssueRecord(page.get(), row));
        if (rows < IssueRecordsPageRows) return;
        query.Values.front() = std::to_string(*Integer(page.get(), rows - 1, 0));
    }
}

void TPostgresRecordSource::ForEachRoom(const TRoomFilter& filter, const TRoomTaker& take) {
    TDatabase db(ConnectionString_, true);
    TQuery query{RoomColumns, {}};
    AddTextEquals(query, "RoomNo", filter.RoomNo);
    const TResult result = db.Run(query.Sql + RoomsOrder, query.Values);
    for (int row = 0; row < PQntuples(result.get()); ++row)
        take({Text(result.get(), row, 0), DateTime(result.get(), row, 1)});
}

void InitPostgresRecordStore(const std::string& connectionString) {
    TDatabase db(connectionString, false);
    db.RunScript(PostgresRecordStoreSchema);
}

void UpgradePostgresRecordStore(const std::string& connectionString) {
    TDatabase db(connectionString, false);
    db.RunScript(PostgresRecordStoreUpgrade);
}

TCopyCount CopyRecordsToPostgres(TRecordSource& from, const std::string& connectionString) {
    // Everything is read first, so a source that cannot be read changes nothing.
    const std::vector<TIssueRecord> records = from.ReadIssueRecords();
    const std::vector<TRoomRecord> rooms = from.ReadRooms();

    TDatabase db(connectionString, false);
    db.Run("begin");
    db.Run(CopyLockSql);
    std::multimap<std::vector<TValue>, bool> present;
    for (const TIssueRecord& record : ReadIssueRecordsFrom(db))
        present.emplace(IssueRecordValues(record), true);

    TCopyCount count;
    for (const TIssueRecord& record : records) {
        std::vector<TValue> values = IssueRecordValues(record);
        if (const auto there = present.find(values); there != present.end()) {
            // Each stored row stands for one source row: two equal rows need two.
            present.erase(there);
            ++count.IssueRecordsPresent;
            continue;
        }
        db.Run(InsertIssueRecordSql, values);
        ++count.IssueRecordsAdded;
    }
    for (const TRoomRecord& room : rooms) {
        const TResult result =
            db.Run(CopyRoomSql, {room.RoomNo, MicrosecondsValue(room.LastCheckInTime)});
        count.RoomsWritten += std::stoul(PQcmdTuples(result.get()));
    }
    db.Run("commit");
    return count;
}

}  // namespace doorlock
