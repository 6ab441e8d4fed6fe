#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "LoggingRecordStoreUnit.h"
#include "SqliteDatabaseUnit.h"

namespace doorlock {

// The file of the record store, beside the executable.
inline constexpr const char* ClientDbFileName = "Client.mdb";

// The record store in the SQLite database Client.mdb that the installation delivers: each
// room's last check-in time in T_Room and one row per card issue in T_IssueCardRecord.
//
// The store never creates the file or its tables. Each operation prepares its own statement
// the first time it runs (and again after a failure), inside its own failure guard, so a
// missing table or column costs only the operations that use it; every failure is written to
// the log as SQLite's own message, one entry. An operation that finds the connection closed
// (opening failed earlier) tries to open it again first. A file that cannot be written (read
// only, or held by another program) still answers reads; only the writes fail.
//
// Every answered write is in Client.mdb itself when the operation returns: the write-ahead
// log keeps readers from holding writes up and a killed program from leaving a damaged file,
// and each write is checkpointed into the main file at once, so a plain copy of Client.mdb
// taken while the program is idle holds every record. A checkpoint that a reader holds back is
// owed and finished by Settle.
//
// Date-times are kept as the plain day count (REAL, days since 1899-12-30): the same number
// the program works with, so every value reads back bit for bit. SQLite's own Julian day form
// would not: adding 2415018.5 to a day count drops its lowest bits. The views V_Room and
// V_IssueCardRecord of the database show the same rows with the date-times as date-time texts
// for reporting tools.
//
// One connection serves the connection threads and the window thread; one lock holds each
// whole operation apart from the others, so statements and their parameters never mix.
// SQLite needs no per-thread initialisation, so threads that were not the start-up thread
// use the store as they are.
class TSqliteRecordManager final : public TLoggingRecordStore {
public:
    TSqliteRecordManager(std::string dbFileName, TLogFile& logFile);
    ~TSqliteRecordManager() override;

    TSqliteRecordManager(const TSqliteRecordManager&) = delete;
    TSqliteRecordManager& operator=(const TSqliteRecordManager&) = delete;

    const std::string& DbFileName() const { return DbFileName_; }

    // Opens the existing file (read-write where it may be written); logs the failure and
    // answers false when it is missing, no database, or an empty one without any table. An
    // open connection stays as it is.
    bool OpenDatabase();
    bool IsConnected() const;

    std::optional<TDateTime> ReadLastCheckInTime(const std::string& RoomNo) override;
    // All in one transaction, each with its key and none whose key the file holds already (a
    // write sent again), and the rooms added logged once they are committed. The file keeps
    // the columns it was delivered with: the keys are kept apart, in T_AppliedWrite. A room's
    // time is this workstation's own file's: written in order, so the time issued when it was
    // written carries nothing more.
    TWriteFailure TryWriteAll(const std::vector<TRecordWrite>& writes) override;
    bool Settle() override;
    std::string Name() const override { return DbFileName_; }
    // Closing writes the write-ahead log back into the file and removes it.
    void Close() override;

    // How long a statement waits for another program that holds the file for writing. Kept
    // short: a write that cannot be made in time is kept by the pending-writes queue and
    // retried, so a request is never held up long.
    static constexpr int BusyTimeoutMs = 1000;

private:
    using TConnection = TSqliteConnection;
    using TStatement = TSqliteStatement;

    // Each statement is prepared by the first operation that needs it and then reused; one
    // that failed to prepare stays empty and is prepared again next time.
    struct TStatements {
        TStatement GetLastCheckInTime;
        TStatement UpdateLastCheckInTime;
        TStatement InsertRoom;
        TStatement InsertIssueCardRecord;
        TStatement PruneAppliedWrites;
        TStatement FindAppliedWrite;
        TStatement InsertAppliedWrite;
    };

    // Throw ESqliteError; called with Mutex_ held.
    TConnection Open(const std::string& name, int flags) const;
    TConnection OpenWritable() const;
    void UseConnection(TConnection db, bool readOnlyCopy);
    void Connect();
    void EnsureConnected();
    sqlite3_stmt* Statement(TStatement& slot, const char* sql);
    void EnsureWriteAheadLog();
    void BeginWrite();
    // What this version adds to a Client.mdb: the table of applied keys (then pruned) and the
    // reports' indexes.
    void EnsureAdditions();
    void CheckpointLocked();
    // True when the file holds the key's write already; throws EKeyConflict when the key
    // stands for other values there.
    bool WasApplied(const std::string& key, const std::string& digest);
    void RecordApplied(const std::string& key, const std::string& digest);
    // One of TryWriteAll's writes, within its transaction; a room it added joins newRooms.
    void ApplyOnceLocked(const TRecordWrite& write, std::vector<std::string>& newRooms);
    // The room it added, when it added one.
    std::optional<std::string> WriteRoomLocked(const TRoomTimeWrite& write);
    void InsertIssueCardRecordLocked(const TIssueCardRecord& record);

    // Declared before the statements so that they are finalised first.
    TConnection Connection;
    TStatements Query;
    // Connected read-only to the file as it lies, because its directory refused the files a
    // write-ahead log reader needs; each write first tries to open it properly.
    bool ReadOnlyCopy_ = false;
    bool WriteAheadLog_ = false;
    bool AppliedWrites_ = false;
    bool CheckpointOwed_ = false;
    const std::string DbFileName_;
    mutable std::mutex Mutex_;
};

// The start-up step: makes the store for Client.mdb in the given directory (the executable's
// directory, ending with "/") and opens it. A failure is logged and the store is
// returned unconnected; only when the store itself cannot be made is the result empty.
std::unique_ptr<TSqliteRecordManager> OpenDatabase(TLogFile& logFile,
                                                     const std::string& directory);

}  // namespace doorlock
