#include "PostgresRecordManagerUnit.h"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace doorlock {

namespace {

// A failure of the server or of the way to it, carrying libpq's message.
class EPostgresError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection turned out broken (the server closed it, or restarted since its last use).
class EConnectionLost : public EPostgresError {
public:
    using EPostgresError::EPostgresError;
};

constexpr const char* GetLastCheckInTimeSql = "select LastCheckInTime from T_Room where RoomNo=$1";
constexpr const char* UpdateLastCheckInTimeSql =
    "update T_Room set LastCheckInTime=$1 where RoomNo=$2";
// The room key is unique: a row another workstation added first stays as it is.
constexpr const char* InsertRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime) Values($1, $2) on conflict (RoomNo) do nothing";
constexpr const char* InsertIssueCardRecordSql =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)"
    " Values($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";

constexpr const char* NewRoomMessage = "新建房间";

// Type identifiers of the parameters, as the server's catalogue numbers them.
constexpr unsigned int BoolType = 16;
constexpr unsigned int Int4Type = 23;
constexpr unsigned int TextType = 25;
constexpr unsigned int TimestampType = 1114;

constexpr std::int64_t MicrosecondsPerDay = 86'400'000'000;
// 2000-01-01, PostgreSQL's zero, as a day count.
constexpr std::int64_t PostgresEpochDay = 36526;

}  // namespace

std::string PostgresMessageLine(const char* message) {
    std::string line;
    for (const char* c = message; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += *c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? std::string("unknown PostgreSQL failure") : line;
}

namespace {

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

void TPostgresRecordManager::TConnectionCloser::operator()(pg_conn* connection) const noexcept {
    PQfinish(connection);
}

void TPostgresRecordManager::TResultClearer::operator()(pg_result* result) const noexcept {
    PQclear(result);
}

TPostgresRecordManager::TPostgresRecordManager(std::string connectionString, TLogFile& logFile)
    : TLoggingRecordStore(logFile), ConnectionString_(std::move(connectionString)) {}

TPostgresRecordManager::~TPostgresRecordManager() = default;

void TPostgresRecordManager::Connect() {
    const TPostgresConnectionParameters parameters(ConnectionDefaults(), ConnectionString_,
                                                   UnreadableRecordStoreMessage);
    TConnection connection(PQconnectdbParams(parameters.Keywords(), parameters.Values(), 0));
    if (!connection) throw EPostgresError("out of memory");
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw EPostgresError(PostgresMessageLine(PQerrorMessage(connection.get())));
    }
    Connection = std::move(connection);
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

TPostgresRecordManager::TResult TPostgresRecordManager::RunOnce(
    const char* sql, const std::vector<TPostgresParameter>& parameters) {
    std::vector<unsigned int> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    const std::vector<int> formats(parameters.size(), 1);
    for (const TPostgresParameter& parameter : parameters) {
        types.push_back(parameter.Type);
        values.push_back(parameter.Bytes.data());
        lengths.push_back(static_cast<int>(parameter.Bytes.size()));
    }
    if (PQsendQueryParams(Connection.get(), sql, static_cast<int>(parameters.size()),
                          types.data(), values.data(), lengths.data(), formats.data(), 1) == 0) {
        ConnectionLost();
    }
    AwaitAnswer();
    // One statement gives one result; the null result after it ends the answer.
    TResult result(PQgetResult(Connection.get()));
    while (TResult rest{PQgetResult(Connection.get())}) {
    }
    if (PQstatus(Connection.get()) != CONNECTION_OK) ConnectionLost();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw EPostgresError(PostgresMessageLine(result ? PQresultErrorMessage(result.get())
                                            : PQerrorMessage(Connection.get())));
    }
    return result;
}

TPostgresRecordManager::TResult TPostgresRecordManager::Run(
    const char* sql, const std::vector<TPostgresParameter>& parameters) {
    const bool reused = Connection != nullptr;
    EnsureConnected();
    try {
        return RunOnce(sql, parameters);
    } catch (const EConnectionLost&) {
        // Only a connection that broke while it lay idle is worth a second try. A statement
        // the server refused, one that ran out of time, or one sent on a fresh connection
        // would fail the same way again, or cost the bounded wait twice.
        if (!reused) throw;
    }
    Connect();
    return RunOnce(sql, parameters);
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

// The number of rows a writing statement changed.
long ChangedRows(pg_result* result) { return std::strtol(PQcmdTuples(result), nullptr, 10); }

}  // namespace

bool TPostgresRecordManager::OpenDatabase() {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        return true;
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
    return false;
}

TDateTime TPostgresRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    try {
        const std::lock_guard lock(Mutex_);
        const TResult result = Run(GetLastCheckInTimeSql, {TextParameter(RoomNo)});
        if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0) != 0 ||
            PQgetlength(result.get(), 0, 0) != sizeof(std::int64_t)) {
            return 0;
        }
        const std::int64_t stamp = ReadBigEndianInt64(PQgetvalue(result.get(), 0, 0));
        // 'infinity' and '-infinity' name no moment: an empty column.
        if (stamp == std::numeric_limits<std::int64_t>::max() ||
            stamp == std::numeric_limits<std::int64_t>::min()) {
            return 0;
        }
        return PostgresTimestampToDayCount(stamp);
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
    return 0;
}

template <typename TWrite>
TWriteFailure TPostgresRecordManager::TryWrite(TWrite write) noexcept {
    try {
        const std::lock_guard lock(Mutex_);
        write();
        return std::nullopt;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}


TWriteFailure TPostgresRecordManager::TryUpdateLastCheckInTime(const std::string& RoomNo,
                                                               TDateTime LastCheckInTime) {
    return TryWrite([&] {
        const auto update = [&] {
            return ChangedRows(Run(UpdateLastCheckInTimeSql, {DateTimeParameter(LastCheckInTime),
                                                              TextParameter(RoomNo)})
                                   .get());
        };
        // Another workstation may add the room between the update and the insert; its row
        // then takes this time, as it would have had the update come second.
        if (update() == 0 && !InsertRoomLocked(RoomNo, LastCheckInTime)) update();
    });
}

TWriteFailure TPostgresRecordManager::TryInsertRoom(const std::string& RoomNo,
                                                    TDateTime LastCheckInTime) {
    return TryWrite([&] { InsertRoomLocked(RoomNo, LastCheckInTime); });
}

bool TPostgresRecordManager::InsertRoomLocked(const std::string& RoomNo,
                                              TDateTime LastCheckInTime) {
    const TResult result =
        Run(InsertRoomSql, {TextParameter(RoomNo), DateTimeParameter(LastCheckInTime)});
    if (ChangedRows(result.get()) == 0) {
        return false;
    }
    LogFile_.WriteLog(NewRoomMessage + RoomNo);
    return true;
}

TWriteFailure TPostgresRecordManager::TryInsertIssueCardRecord(const TIssueCardRecord& record) {
    return TryWrite([&] {
        Run(InsertIssueCardRecordSql,
            {TextParameter(record.RegisterId), TextParameter(record.CardNo),
             TextParameter(record.RoomNo), Int4Parameter(record.CardType),
             DateTimeParameter(record.LastCheckInTime), DateTimeParameter(record.CheckInTime),
             DateTimeParameter(record.CheckOutTime), BooleanParameter(record.IsCopy),
             TextParameter(record.GuestName), DateTimeParameter(record.OpratingTime)});
    });
}

}  // namespace doorlock
