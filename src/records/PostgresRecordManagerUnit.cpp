#include "PostgresRecordManagerUnit.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "RecordStoreKindUnit.h"

namespace doorlock {

namespace {

// The tables are of the previous version: writes wait until someone upgrades them.
class EOldSchema : public EPostgresError {
public:
    using EPostgresError::EPostgresError;
};

// The connection turned out broken (the server closed it, or restarted since its last use).
class EConnectionLost : public EPostgresError {
public:
    using EPostgresError::EPostgresError;
};

// A refusal that the same write meets every time until someone mends its cause: a value the
// server will not hold (data exceptions, an encoding that lacks a character), a constraint,
// or a privilege not granted. Everything else (the server away, out of time, a missing table)
// may pass.
bool IsLastingSqlState(const std::string& state) {
    return state.starts_with("22") || state.starts_with("23") || state == "42501";
}

// What the server answers for a value a unique key holds already.
constexpr const char* UniqueViolationSqlState = "23505";

// The server's answers to a statement written for tables that lack this version's columns
// (undefined column; no unique key for the conflict clause).
bool IsOldSchemaSqlState(const std::string& state) { return state == "42703" || state == "42P10"; }

constexpr const char* NewRoomMessage = "新建房间";

// Type identifiers of the parameters, as the server's catalogue numbers them.
constexpr unsigned int BoolType = 16;
constexpr unsigned int Int4Type = 23;
constexpr unsigned int TextType = 25;
constexpr unsigned int TimestampType = 1114;

constexpr std::int64_t MicrosecondsPerDay = 86'400'000'000;
// 2000-01-01, PostgreSQL's zero, as a day count.
constexpr std::int64_t PostgresEpochDay = 36526;

// A moment on the server's clock (a timestamptz) in the workstation's local time: $4 is the
// local time zone's offset from UTC, in seconds.
std::string InLocalTime(const std::string& moment) {
    return "(" + moment + " at time zone 'UTC' + $4 * interval '1 second')";
}

// A room's time is replaced only by a card issued later than the row's, both told on the
// server's clock, so neither a write that waited nor a workstation clock that runs wrong can set
// a room back or hold it:
// - A card's issue time ($3) comes corrected by the offset of its workstation's clock from the
//   server's, which the store measures (TServerClockOffset). The order it gives holds however
//   long the write waited, at the workstation or in a server that was slow to run it. It is
//   never after the moment the server runs the statement: no card is issued after its write
//   arrives, whatever a clock set since the issue said.
// - A row's card was issued no later than the earlier of its IssuedAt and when the server took
//   it (TakenAt, which the store's trigger keeps), so a time stamped ahead by a workstation of
//   the previous version, which sends its clock's issue time as it reads, holds nothing.
// - Cards issued within a second of each other (SimultaneousSql) are simultaneous: the one that
//   reaches the server last wins, as it would in Client.mdb. Below that, the order of two
//   workstations' cards is not known anyway: each offset is measured only to within its round
//   trip.
// - A row with neither time (a time a first copy card made up) takes any new card's.
// The row's system column xmax is 0 for a row this statement added; a row it left as it was
// gives no answer row.
const std::string SimultaneousSql = "interval '1 second'";
const std::string UpdateRoomTimeSql =
    "insert into T_Room(RoomNo, LastCheckInTime, IssuedAt) values($1, $2, least($3, " +
    InLocalTime("clock_timestamp()") +
    "))"
    " on conflict (RoomNo) do update set LastCheckInTime = excluded.LastCheckInTime,"
    " IssuedAt = excluded.IssuedAt"
    " where coalesce(least(T_Room.IssuedAt, " +
    InLocalTime("T_Room.TakenAt") + "), '-infinity') < excluded.IssuedAt + " + SimultaneousSql +
    " returning xmax = 0 as Added";

// The columns of an issue record, in the order of IssueRecordParameters.
constexpr const char* IssueRecordColumns[] = {
    "IssueKey",        "RegisterId",  "CardNo",       "RoomNo", "CardType",   "LastCheckInTime",
    "CheckInTime",     "CheckOutTime", "IsCopy",      "GuestName", "OpratingTime"};

// A record whose key the store holds already is added no second time; a row comes back for a
// record added, none for one the store had (SameIssueRecord tells whether it is this one).
std::string InsertIssueRecordSql(int firstParameter) {
    std::string columns;
    std::string values;
    int parameter = firstParameter;
    for (const char* column : IssueRecordColumns) {
        columns += (columns.empty() ? "" : ", ") + std::string(column);
        values += (values.empty() ? "$" : ", $") + std::to_string(parameter++);
    }
    return "insert into T_IssueCardRecord(" + columns + ") values(" + values +
           ") on conflict (IssueKey) do nothing returning 1";
}

// The count of rows holding the record with its key as it is: 0 when the key stands for
// another one.
std::string SameIssueRecordSql() {
    std::string where;
    int parameter = 1;
    for (const char* column : IssueRecordColumns)
        where += (where.empty() ? "" : " and ") + std::string(column) + " is not distinct from $" +
                 std::to_string(parameter++);
    return "select count(*) from T_IssueCardRecord where " + where;
}

const std::vector<unsigned int> RoomTimeTypes{TextType, TimestampType, TimestampType, Int4Type};
const std::vector<unsigned int> IssueRecordTypes{
    TextType,      TextType,      TextType, TextType, Int4Type,     TimestampType,
    TimestampType, TimestampType, BoolType, TextType, TimestampType};

std::vector<unsigned int> Joined(std::vector<unsigned int> first,
                                 const std::vector<unsigned int>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const TPostgresStatement GetRoomTime{"doorlock_get_room_time",
                                     "select LastCheckInTime from T_Room where RoomNo=$1",
                                     {TextType}};
const TPostgresStatement UpdateRoomTime{"doorlock_update_room_time", UpdateRoomTimeSql,
                                        RoomTimeTypes};
// The room key is unique: a row another workstation added first stays as it is. The time a
// first copy card makes up for its room is no card's issue: it has no issue time, and any new
// card's time replaces it.
const TPostgresStatement AddRoom{"doorlock_add_room",
                                 "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2)"
                                 " on conflict (RoomNo) do nothing",
                                 {TextType, TimestampType}};
const TPostgresStatement InsertIssueRecord{"doorlock_insert_issue_record",
                                           InsertIssueRecordSql(1), IssueRecordTypes};
const TPostgresStatement SameIssueRecord{"doorlock_same_issue_record", SameIssueRecordSql(),
                                         IssueRecordTypes};
// A new card's room time and record in one statement: one round trip, one transaction. One row
// comes back: Added (empty when the room kept a later card's time) and how many records were
// added.
const TPostgresStatement WriteNewCard{
    "doorlock_write_new_card",
    "with Room as (" + UpdateRoomTimeSql + "), Issue as (" + InsertIssueRecordSql(5) +
        ") select Room.Added, (select count(*) from Issue) from (select) as One"
        " left join Room on true",
    Joined(RoomTimeTypes, IssueRecordTypes)};

// The server's clock in UTC, for the offset of the workstation's.
const TPostgresStatement GetServerClock{
    "doorlock_get_server_clock", "select clock_timestamp() at time zone 'UTC'", {}};

// Every statement, prepared on each new connection.
const std::array<const TPostgresStatement*, 7> Statements{
    &GetRoomTime,  &UpdateRoomTime, &AddRoom,        &InsertIssueRecord,
    &WriteNewCard, &GetServerClock, &SameIssueRecord};

// Integers travel most significant byte first.
template <typename T>
std::string BigEndianBytes(T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    std::string bytes(sizeof value, '\0');
    for (std::size_t i = 0; i < sizeof value; ++i) {
        bytes[i] = static_cast<char>((bits >> (8 * (sizeof value - 1 - i))) & 0xFF);
    }
    return bytes;
}

std::int64_t ReadBigEndianInt64(const char* bytes) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::int64_t>(bits);
}

// The settings every connection gets; the hotel's connection string, read after them, may
// set any of them otherwise.
TPostgresConnectionParameters::TSettings ConnectionDefaults() {
    using Store = TPostgresRecordManager;
    return {
        {"connect_timeout", std::to_string(Store::ConnectTimeoutSeconds)},
        {"options", "-c statement_timeout=" + std::to_string(Store::StatementTimeoutMs)},
        {"client_encoding", "UTF8"},
        {"application_name", "DravikV11M1Doorlock"},
        // A server that stops answering while the connection is idle, or leaves what was
        // sent unacknowledged, is noticed within seconds instead of the system's hours.
        {"keepalives_idle", "5"},
        {"keepalives_interval", "2"},
        {"keepalives_count", "2"},
        {"tcp_user_timeout", std::to_string(Store::AnswerTimeoutMs)},
    };
}

}  // namespace

std::int64_t DayCountToPostgresTimestamp(TDateTime value) {
    // The whole part counts days (back, before 1899-12-30); the fraction is the time of day
    // on either side. Both are exact in a double, so only the time of day is rounded.
    const double whole = std::trunc(value);
    const double timeOfDay = std::fabs(value - whole);
    const auto days = static_cast<std::int64_t>(whole);
    return (days - PostgresEpochDay) * MicrosecondsPerDay +
           std::llround(timeOfDay * static_cast<double>(MicrosecondsPerDay));
}

TDateTime PostgresTimestampToDayCount(std::int64_t microseconds) {
    const std::int64_t sinceDayZero = microseconds + PostgresEpochDay * MicrosecondsPerDay;
    std::int64_t days = sinceDayZero / MicrosecondsPerDay;
    std::int64_t timeOfDay = sinceDayZero % MicrosecondsPerDay;
    if (timeOfDay < 0) {
        days -= 1;
        timeOfDay += MicrosecondsPerDay;
    }
    const double fraction =
        static_cast<double>(timeOfDay) / static_cast<double>(MicrosecondsPerDay);
    const auto whole = static_cast<double>(days);
    return days < 0 ? whole - fraction : whole + fraction;
}

TDateTime UtcNow() {
    using namespace std::chrono;
    // 1970-01-01, the system clock's zero, as a day count.
    constexpr double SystemClockEpochDay = 25569;
    return SystemClockEpochDay +
           duration<double, days::period>(system_clock::now().time_since_epoch()).count();
}

TPostgresRecordManager::TPostgresRecordManager(std::string connectionString, TLogFile& logFile,
                                               TWorkstationClock clock)
    : TLoggingRecordStore(logFile),
      ConnectionString_(std::move(connectionString)),
      Clock_(std::move(clock)) {}

TPostgresRecordManager::~TPostgresRecordManager() = default;

void TPostgresRecordManager::Connect() {
    Connection =
        ConnectToPostgres(ConnectionDefaults(), ConnectionString_, UnreadableRecordStoreMessage);
    PrepareStatements();
    MeasureClockOffset();
}

void TPostgresRecordManager::PrepareStatements() {
    OldSchema_ = false;
    for (const TPostgresStatement* statement : Statements) {
        try {
            Await([&] {
                return PQsendPrepare(Connection.get(), statement->Name, statement->Sql.c_str(),
                                     static_cast<int>(statement->Types.size()),
                                     statement->Types.data());
            });
        } catch (const EPostgresError& e) {
            if (!IsOldSchemaSqlState(e.SqlState)) {
                Connection.reset();
                throw;
            }
            // Reading still works on the tables of the previous version; writing waits until
            // they are upgraded.
            OldSchema_ = true;
        }
    }
    if (OldSchema_ && !OldSchemaTold_) {
        OldSchemaTold_ = true;
        LogFile_.WriteLog(OldSchemaMessage);
    }
}

std::string TPostgresRecordManager::Name() const {
    // A database named alone is named as ConfiguredRecordStore names it.
    return RedactedConnectionString(IsPostgresConnectionString(ConnectionString_)
                                        ? ConnectionString_
                                        : "dbname=" + ConnectionString_);
}

void TPostgresRecordManager::Close() {
    const std::lock_guard lock(Mutex_);
    Connection.reset();
}

void TPostgresRecordManager::EnsureConnected() {
    if (!Connection) Connect();
}

void TPostgresRecordManager::Disconnect(const std::string& message) {
    Connection.reset();
    throw EPostgresError(message);
}

void TPostgresRecordManager::ConnectionLost() {
    const std::string message = PostgresMessageLine(PQerrorMessage(Connection.get()));
    Connection.reset();
    throw EConnectionLost(message);
}

void TPostgresRecordManager::AwaitAnswer() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    pollfd socket{PQsocket(Connection.get()), POLLIN, 0};
    while (PQisBusy(Connection.get()) != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) Disconnect("timeout expired");
        const int ready = poll(&socket, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) Disconnect(std::strerror(errno));
        if (ready > 0 && PQconsumeInput(Connection.get()) == 0) ConnectionLost();
    }
}

template <typename TSend>
TPostgresRecordManager::TResult TPostgresRecordManager::Await(TSend send) {
    if (send() == 0) ConnectionLost();
    AwaitAnswer();
    // One statement gives one result; the null result after it ends the answer.
    TResult result(PQgetResult(Connection.get()));
    while (TResult rest{PQgetResult(Connection.get())}) {
    }
    if (PQstatus(Connection.get()) != CONNECTION_OK) ConnectionLost();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        throw EPostgresError(PostgresMessageLine(result ? PQresultErrorMessage(result.get())
                                                        : PQerrorMessage(Connection.get())),
                             state != nullptr ? state : "");
    }
    return result;
}

TPostgresRecordManager::TResult TPostgresRecordManager::RunOnce(
    const TPostgresStatement& statement, const std::vector<TPostgresParameter>& parameters) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    const std::vector<int> formats(parameters.size(), 1);
    for (const TPostgresParameter& parameter : parameters) {
        values.push_back(parameter.Bytes.data());
        lengths.push_back(static_cast<int>(parameter.Bytes.size()));
    }
    return Await([&] {
        return PQsendQueryPrepared(Connection.get(), statement.Name,
                                   static_cast<int>(parameters.size()), values.data(),
                                   lengths.data(), formats.data(), 1);
    });
}

TPostgresRecordManager::TResult TPostgresRecordManager::Run(
    const TPostgresStatement& statement, const std::vector<TPostgresParameter>& parameters) {
    // A new connection would hold none of a transaction under way: no second try in one.
    const bool reused = Connection != nullptr && !InTransaction_;
    EnsureConnected();
    try {
        return RunOnce(statement, parameters);
    } catch (const EConnectionLost&) {
        // Only a connection that broke while it lay idle is worth a second try. A statement
        // the server refused, one that ran out of time, or one sent on a fresh connection
        // would fail the same way again, or cost the bounded wait twice.
        if (!reused) throw;
    }
    Connect();
    return RunOnce(statement, parameters);
}

void TPostgresRecordManager::PrepareForWrites() {
    EnsureConnected();
    if (OldSchema_) {
        // The tables may have been upgraded since: a new connection prepares anew.
        Connection.reset();
        Connect();
        if (OldSchema_) throw EOldSchema(OldSchemaMessage);
    }
}

TPostgresRecordManager::TResult TPostgresRecordManager::RunWrite(
    const TPostgresStatement& statement, const std::vector<TPostgresParameter>& parameters) {
    PrepareForWrites();
    return Run(statement, parameters);
}

bool TPostgresRecordManager::IsConnected() const {
    const std::lock_guard lock(Mutex_);
    return Connection != nullptr;
}

namespace {

// The parameter kinds of the statements, in PostgreSQL's binary form.
TPostgresParameter TextParameter(const std::string& value) { return {TextType, value}; }
TPostgresParameter Int4Parameter(std::int32_t value) { return {Int4Type, BigEndianBytes(value)}; }
TPostgresParameter BooleanParameter(bool value) { return {BoolType, std::string(1, value ? '\1' : '\0')}; }
TPostgresParameter DateTimeParameter(TDateTime value) {
    return {TimestampType, BigEndianBytes(DayCountToPostgresTimestamp(value))};
}

// The local time zone's offset from UTC, in seconds: the difference of two readings of the same
// clock, which no error of that clock changes, to the whole minute that zones keep.
std::int32_t ZoneOffsetSeconds(TDateTime local, TDateTime utc) {
    return static_cast<std::int32_t>(std::lround((local - utc) * 1440.0)) * 60;
}

std::vector<TPostgresParameter> IssueRecordParameters(const TIssueCardRecord& record) {
    // A record handed over without a key is a card of its own.
    return {TextParameter(record.IssueKey.empty() ? NewIssueKey() : record.IssueKey),
            TextParameter(record.RegisterId),
            TextParameter(record.CardNo),           TextParameter(record.RoomNo),
            Int4Parameter(record.CardType),         DateTimeParameter(record.LastCheckInTime),
            DateTimeParameter(record.CheckInTime),  DateTimeParameter(record.CheckOutTime),
            BooleanParameter(record.IsCopy),        TextParameter(record.GuestName),
            DateTimeParameter(record.OpratingTime)};
}

// The answer's first date-time (a timestamp, in binary form); nothing for no row or an empty
// column.
std::optional<TDateTime> FirstDateTime(const pg_result* result) {
    if (PQntuples(result) == 0 || PQgetisnull(result, 0, 0) != 0 ||
        PQgetlength(result, 0, 0) != sizeof(std::int64_t)) {
        return std::nullopt;
    }
    const std::int64_t stamp = ReadBigEndianInt64(PQgetvalue(result, 0, 0));
    // 'infinity' and '-infinity' name no moment: an empty column.
    if (stamp == std::numeric_limits<std::int64_t>::max() ||
        stamp == std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return PostgresTimestampToDayCount(stamp);
}

// The number of rows a writing statement changed.
long ChangedRows(pg_result* result) { return std::strtol(PQcmdTuples(result), nullptr, 10); }

// True when the statement answered "Added" (a Boolean, in binary form) for a row it inserted.
bool RoomAdded(pg_result* result) {
    return PQntuples(result) == 1 && PQgetlength(result, 0, 0) == 1 &&
           PQgetvalue(result, 0, 0)[0] == 1;
}

// A count (bigint, in binary form) in the first row's column.
std::int64_t CountIn(const pg_result* result, int column) {
    if (PQntuples(result) == 0 || PQgetlength(result, 0, column) != sizeof(std::int64_t)) return 0;
    return ReadBigEndianInt64(PQgetvalue(result, 0, column));
}

}  // namespace

bool TPostgresRecordManager::OpenDatabase() {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        return true;
    } catch (const std::exception& e) {
        LogFailure(TStoreFailure(e.what()));
    } catch (...) {
    }
    return false;
}

std::optional<TDateTime> TPostgresRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
    try {
        const std::lock_guard lock(Mutex_);
        return FirstDateTime(Run(GetRoomTime, {TextParameter(RoomNo)}).get()).value_or(0);
    } catch (const std::exception& e) {
        LogFailure(TStoreFailure(e.what()));
    } catch (...) {
    }
    return std::nullopt;
}

template <typename TWrite>
TWriteFailure TPostgresRecordManager::TryWrite(TWrite write) noexcept {
    try {
        const std::lock_guard lock(Mutex_);
        write();
        return std::nullopt;
    } catch (const EOldSchema& e) {
        return TStoreFailure(e.what(), false, true);
    } catch (const EPostgresError& e) {
        return TStoreFailure(e.what(), IsLastingSqlState(e.SqlState));
    } catch (const std::exception& e) {
        return TStoreFailure(e.what());
    } catch (...) {
        return TStoreFailure("unknown failure");
    }
}

std::optional<std::string> TPostgresRecordManager::RoomTimeAnswerLine(const std::string& RoomNo,
                                                                    pg_result* answer) {
    if (PQntuples(answer) == 0 || PQgetisnull(answer, 0, 0) != 0)
        return LaterCardKeptMessage + RoomNo;
    if (RoomAdded(answer)) return NewRoomMessage + RoomNo;
    return std::nullopt;
}

void TPostgresRecordManager::MeasureClockOffset() {
    const TDateTime sent = Clock_.Utc();
    const TResult answer = RunOnce(GetServerClock, {});
    const TDateTime answered = Clock_.Utc();
    ClockOffset_.Measured(FirstDateTime(answer.get()).value_or(answered), sent, answered);
}

TPostgresRecordManager::TResult TPostgresRecordManager::RunRoomTimeWrite(
    const TPostgresStatement& statement, const TRoomTimeWrite& write,
    const std::vector<TPostgresParameter>& more) {
    EnsureConnected();
    if (ClockOffset_.IsStale(Clock_.Utc())) MeasureClockOffset();
    const TDateTime local = Clock_.Local();
    std::vector<TPostgresParameter> parameters{
        TextParameter(write.RoomNo), DateTimeParameter(write.LastCheckInTime),
        DateTimeParameter(write.IssuedAt + ClockOffset_.Days()),
        Int4Parameter(ZoneOffsetSeconds(local, Clock_.Utc()))};
    parameters.insert(parameters.end(), more.begin(), more.end());
    return RunWrite(statement, parameters);
}

void TPostgresRecordManager::CheckRecordKept(const std::vector<TPostgresParameter>& record) {
    // A key the store holds for another record: no retry mends it, and taking it for this
    // record would lose this one.
    if (CountIn(Run(SameIssueRecord, record).get(), 0) == 0)
        throw EPostgresError("IssueKey " + record.front().Bytes +
                                 " already stands for another record in T_IssueCardRecord",
                             UniqueViolationSqlState);
}

void TPostgresRecordManager::WriteLocked(const TRecordWrite& write,
                                         std::vector<std::string>& said) {
    const auto say = [&said](std::optional<std::string> line) {
        if (line) said.push_back(std::move(*line));
    };
    if (const auto* room = std::get_if<TRoomTimeWrite>(&write)) {
        if (room->Update) {
            say(RoomTimeAnswerLine(room->RoomNo,
                                   RunRoomTimeWrite(UpdateRoomTime, *room, {}).get()));
        } else if (ChangedRows(RunWrite(AddRoom, {TextParameter(room->RoomNo),
                                                  DateTimeParameter(room->LastCheckInTime)})
                                   .get()) != 0) {
            said.push_back(NewRoomMessage + room->RoomNo);
        }
    } else if (const auto* card = std::get_if<TNewCardWrite>(&write)) {
        const std::vector<TPostgresParameter> parameters = IssueRecordParameters(card->Record);
        const TResult answer = RunRoomTimeWrite(WriteNewCard, card->Room, parameters);
        say(RoomTimeAnswerLine(card->Room.RoomNo, answer.get()));
        if (CountIn(answer.get(), 1) == 0) CheckRecordKept(parameters);
    } else {
        const std::vector<TPostgresParameter> parameters =
            IssueRecordParameters(std::get<TIssueCardRecord>(write));
        if (PQntuples(RunWrite(InsertIssueRecord, parameters).get()) == 0)
            CheckRecordKept(parameters);
    }
}

void TPostgresRecordManager::RunTransactionControl(const char* sql) {
    Await([&] { return PQsendQuery(Connection.get(), sql); });
}

TWriteFailure TPostgresRecordManager::TryWriteAll(const std::vector<TRecordWrite>& writes) {
    std::vector<std::string> said;
    const TWriteFailure failure = TryWrite([&] {
        if (writes.size() == 1) {
            WriteLocked(writes.front(), said);
            return;
        }
        PrepareForWrites();
        RunTransactionControl("begin");
        InTransaction_ = true;
        try {
            for (const TRecordWrite& write : writes) WriteLocked(write, said);
            RunTransactionControl("commit");
        } catch (...) {
            // Dropping the connection ends the transaction on the server: none of it stays.
            InTransaction_ = false;
            Connection.reset();
            said.clear();
            throw;
        }
        InTransaction_ = false;
    });
    // Said once what they tell is in the store.
    for (const std::string& line : said) LogFile_.WriteLog(line);
    return failure;
}

}  // namespace doorlock
