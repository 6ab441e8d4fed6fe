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
#include "PostgresConnectionUnit.h"
#include "ServerClockOffsetUnit.h"

namespace doorlock {

// One statement parameter in PostgreSQL's binary form, with its type.
struct TPostgresParameter {
    unsigned int Type;
    std::string Bytes;
};

// A statement prepared on every connection under its name, with its parameters' types.
struct TPostgresStatement {
    const char* Name;
    std::string Sql;
    std::vector<unsigned int> Types;
};

// The record store on a PostgreSQL server that the front-desk workstations of a hotel share:
// the tables T_Room and T_IssueCardRecord of the delivered schema (PostgresRecordStore.sql),
// with the same operations, parameter kinds and failure rules as the store in Client.mdb.
//
// Shared use changes what a shared store needs:
// - The room key is unique. Adding a room that another workstation has just added leaves that
//   row as it is (and logs no new room).
// - A room's time is replaced only by a card issued later than the one that set it, both
//   told on the server's clock, so a write that waited at one workstation never undoes
//   another's newer card, and no workstation whose clock runs wrong holds a room's time against
//   the cards issued after it; an update that finds no row adds it, in the same statement. A
//   write that a later card overtook is logged with its room key.
// - Each issue record carries its card's key, and a record whose key the store holds already
//   is not added again, so a write sent again after an unknown outcome (the answer did not come
//   in time) adds nothing.
// - A new card's room time and record go in one statement: one round trip, one transaction.
// - Each statement is prepared once per connection, and again on a new one.
//
// A refusal is lasting when the same write would meet it every time (a privilege not granted,
// a constraint, a value or character the server will not hold: SQLSTATE classes 22 and 23, and
// 42501); anything else may pass.
//
// Tables made by an earlier version (without TakenAt, the first also without IssueKey and
// IssuedAt) are still read; writes fail, to wait for the upgrade that `doorlock-records upgrade`
// makes, and the log tells the operator so once.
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
// The current time in UTC, as a day count.
TDateTime UtcNow();

// The workstation's clock as the store reads it: its local wall-clock time and UTC. Passed in,
// so that a test can run a workstation's clock wrong.
struct TWorkstationClock {
    TClock Local = Now;
    TClock Utc = UtcNow;
};

class TPostgresRecordManager final : public TLoggingRecordStore {
public:
    TPostgresRecordManager(std::string connectionString, TLogFile& logFile,
                           TWorkstationClock clock = {});
    ~TPostgresRecordManager() override;

    TPostgresRecordManager(const TPostgresRecordManager&) = delete;
    TPostgresRecordManager& operator=(const TPostgresRecordManager&) = delete;

    // Connects; logs the failure and answers false when the server cannot be reached or
    // refuses. An open connection stays as it is.
    bool OpenDatabase();
    bool IsConnected() const;

    std::optional<TDateTime> ReadLastCheckInTime(const std::string& RoomNo) override;
    // A single write as one statement (a new card's room time and record too); several in one
    // transaction, with no second try on a new connection inside it. What they have for the
    // log (a room added, a later card's time kept) is said once they are in the store.
    TWriteFailure TryWriteAll(const std::vector<TRecordWrite>& writes) override;
    // The server keeps what it has committed; nothing is owed.
    bool Settle() override { return true; }
    // The connection string with its password hidden.
    std::string Name() const override;
    void Close() override;

    static constexpr int ConnectTimeoutSeconds = 3;
    static constexpr int StatementTimeoutMs = 3000;
    static constexpr int AnswerTimeoutMs = 5000;

    // What the log says, and every write answers, while the tables are the previous version's.
    static constexpr const char* OldSchemaMessage =
        "记录库的表是上一版本的，请运行 doorlock-records upgrade --db <连接串> 升级；"
        "升级前的记录在本机等待写入";
    // Followed by the room key: a room time write that a card issued later had overtaken.
    static constexpr const char* LaterCardKeptMessage = "房间时间未更新，记录库中已有更晚发的卡：";

private:
    using TConnection = TPostgresConnection;
    using TResult = TPostgresResult;

    // These throw EPostgresError; called with Mutex_ held.
    void Connect();
    void PrepareStatements();
    void EnsureConnected();
    // Runs one prepared statement; a connection that was open before and turns out broken
    // (the server restarted while it lay idle) is replaced once and the statement sent again.
    TResult Run(const TPostgresStatement& statement,
                const std::vector<TPostgresParameter>& parameters);
    TResult RunOnce(const TPostgresStatement& statement,
                    const std::vector<TPostgresParameter>& parameters);
    // Run, for a statement that needs this version's tables.
    TResult RunWrite(const TPostgresStatement& statement,
                     const std::vector<TPostgresParameter>& parameters);
    // Sends with the given call and waits for the answer (bounded); throws the refusal.
    template <typename TSend>
    TResult Await(TSend send);
    // Waits, at most AnswerTimeoutMs, until the answer has arrived whole.
    void AwaitAnswer();
    // Drop the connection and throw the failure; the next operation connects again.
    [[noreturn]] void Disconnect(const std::string& message);
    [[noreturn]] void ConnectionLost();
    // What a room time write's answer tells the log: a room it added, or a time it left as it
    // was.
    static std::optional<std::string> RoomTimeAnswerLine(const std::string& RoomNo,
                                                         pg_result* answer);
    // Connected, with this version's tables; throws EOldSchema while they are the previous
    // version's.
    void PrepareForWrites();
    // One write; what it has for the log joins `said`.
    void WriteLocked(const TRecordWrite& write, std::vector<std::string>& said);
    // "begin" or "commit", which cannot be prepared.
    void RunTransactionControl(const char* sql);
    // Throws a lasting failure unless the store holds the record (its parameters, key first) as
    // it is.
    void CheckRecordKept(const std::vector<TPostgresParameter>& record);
    // Measures how far the server's clock is ahead of the workstation's; throws EPostgresError.
    void MeasureClockOffset();
    // Runs a statement whose first parameters are a room time write's (its issue time on the
    // server's clock, and the local time zone's offset), then the given ones; measures the
    // clock's offset again first when the workstation's clock has been set since.
    TResult RunRoomTimeWrite(const TPostgresStatement& statement, const TRoomTimeWrite& write,
                             const std::vector<TPostgresParameter>& more);
    // Runs a write under the lock and inside the failure guard; its failure's message, or
    // nothing when it was written.
    template <typename TWrite>
    TWriteFailure TryWrite(TWrite write) noexcept;

    TConnection Connection;
    // A transaction of TryWriteAll is under way on the connection.
    bool InTransaction_ = false;
    // The connection's tables lack this version's columns.
    bool OldSchema_ = false;
    // The log has said so, once for the store's life.
    bool OldSchemaTold_ = false;
    const std::string ConnectionString_;
    const TWorkstationClock Clock_;
    TServerClockOffset ClockOffset_;
    mutable std::mutex Mutex_;
};

// PostgreSQL's timestamp (microseconds since 2000-01-01 00:00) of a day count, and back.
std::int64_t DayCountToPostgresTimestamp(TDateTime value);
TDateTime PostgresTimestampToDayCount(std::int64_t microseconds);

}  // namespace doorlock
