#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "LoggingRecordStoreUnit.h"
#include "PostgresConnectionStringUnit.h"

struct pg_conn;
struct pg_result;

namespace doorlock {

// One statement parameter in PostgreSQL's binary form, with its type.
struct TPostgresParameter {
    unsigned int Type;
    std::string Bytes;
};

// The record store on a PostgreSQL server that the front-desk workstations of a hotel share:
// the tables T_Room and T_IssueCardRecord of the delivered schema (PostgresRecordStore.sql),
// with the same statements, parameter kinds and failure rules as the store in Client.mdb.
//
// Shared use changes one thing: the room key is unique. Adding a room that another
// workstation has just added leaves that row as it is (and logs no new room); an update that
// finds no row and then loses the race to add it sets the row the other workstation added.
//
// Date-times are kept as timestamps to the microsecond, the day count's time of day rounded
// to the nearest microsecond and nothing beyond that.
//
// A server that is down or unreachable costs an operation a bounded time: connecting gives up
// after ConnectTimeoutSeconds, a statement after StatementTimeoutMs on the server and after
// AnswerTimeoutMs on this side (a server that no longer answers at all). The connection is
// then dropped and the next operation connects again. A connection found broken when it is
// used again (the server restarted meanwhile) is replaced once within the same operation.
//
// The connection string may hold a password; it is never written to the log (the server's
// messages name the host, port and user, never the password), but a libpq password file is
// the better place for it.
//
// Behind the pending-writes queue each write reports whether it reached the server (Try...)
// instead of logging its failure, so a write made while the server is away waits and is
// written once it is back.
//
// One connection serves every thread; one lock holds each whole operation apart.
class TPostgresRecordManager final : public TLoggingRecordStore {
public:
    TPostgresRecordManager(std::string connectionString, TLogFile& logFile);
    ~TPostgresRecordManager() override;

    TPostgresRecordManager(const TPostgresRecordManager&) = delete;
    TPostgresRecordManager& operator=(const TPostgresRecordManager&) = delete;

    // Connects; logs the failure and answers false when the server cannot be reached or
    // refuses. An open connection stays as it is.
    bool OpenDatabase();
    bool IsConnected() const;

    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;

    TWriteFailure TryUpdateLastCheckInTime(const std::string& RoomNo,
                                           TDateTime LastCheckInTime) override;
    TWriteFailure TryInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    TWriteFailure TryInsertIssueCardRecord(const TIssueCardRecord& record) override;
    // The server keeps what it has committed; nothing is owed.
    bool Settle() override { return true; }
    void Close() override;

    static constexpr int ConnectTimeoutSeconds = 3;
    static constexpr int StatementTimeoutMs = 3000;
    static constexpr int AnswerTimeoutMs = 5000;

private:
    struct TConnectionCloser {
        void operator()(pg_conn* connection) const noexcept;
    };
    struct TResultClearer {
        void operator()(pg_result* result) const noexcept;
    };
    using TConnection = std::unique_ptr<pg_conn, TConnectionCloser>;
    using TResult = std::unique_ptr<pg_result, TResultClearer>;

    // These throw EPostgresError; called with Mutex_ held.
    void Connect();
    void EnsureConnected();
    // Runs one statement; a connection that was open before and turns out broken (the server
    // restarted while it lay idle) is replaced once and the statement sent again.
    TResult Run(const char* sql, const std::vector<TPostgresParameter>& parameters);
    TResult RunOnce(const char* sql, const std::vector<TPostgresParameter>& parameters);
    // Waits, at most AnswerTimeoutMs, until the answer has arrived whole.
    void AwaitAnswer();
    // Drop the connection and throw the failure; the next operation connects again.
    [[noreturn]] void Disconnect(const std::string& message);
    [[noreturn]] void ConnectionLost();
    // True when the row was added (not there before).
    bool InsertRoomLocked(const std::string& RoomNo, TDateTime LastCheckInTime);
    // Runs a write under the lock and inside the failure guard; its failure's message, or
    // nothing when it was written.
    template <typename TWrite>
    TWriteFailure TryWrite(TWrite write) noexcept;

    TConnection Connection;
    const std::string ConnectionString_;
    mutable std::mutex Mutex_;
};

// PostgreSQL's timestamp (microseconds since 2000-01-01 00:00) of a day count, and back.
std::int64_t DayCountToPostgresTimestamp(TDateTime value);
TDateTime PostgresTimestampToDayCount(std::int64_t microseconds);

// libpq's message (ended by a line break, perhaps over several lines) as one line of text.
std::string PostgresMessageLine(const char* message);

}  // namespace doorlock
