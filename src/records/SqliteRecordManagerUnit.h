#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DateTimeUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"

struct sqlite3;
struct sqlite3_stmt;

namespace doorlock {

// The file of the record store, beside the executable.
inline constexpr const char* ClientDbFileName = "Client.mdb";

// The record store in the SQLite database Client.mdb that the installation delivers: each
// room's last check-in time in T_Room and one row per card issue in T_IssueCardRecord.
//
// The store never creates the file or its tables. Every failure is written to the log as
// SQLite's own message, one entry. An operation that finds the connection closed (opening
// failed earlier) tries to open it again first.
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
class TSqliteRecordManager final : public TDoorlockRecordManager {
public:
    TSqliteRecordManager(std::string dbFileName, TLogFile& logFile);
    ~TSqliteRecordManager() override;

    TSqliteRecordManager(const TSqliteRecordManager&) = delete;
    TSqliteRecordManager& operator=(const TSqliteRecordManager&) = delete;

    const std::string& DbFileName() const { return DbFileName_; }

    // Opens the existing file read-write; logs the failure and answers false when it is
    // missing, locked, damaged or lacks the tables. An open connection stays as it is.
    bool OpenDatabase();
    bool IsConnected() const;

    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, std::int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime) override;

    // How long a statement waits for another program (a reporting tool) that holds the file.
    static constexpr int BusyTimeoutMs = 5000;

private:
    struct TConnectionCloser {
        void operator()(sqlite3* db) const noexcept;
    };
    struct TStatementFinalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using TConnection = std::unique_ptr<sqlite3, TConnectionCloser>;
    using TStatement = std::unique_ptr<sqlite3_stmt, TStatementFinalizer>;

    // Each statement is prepared once, when the connection opens, and reused.
    struct TStatements {
        TStatement GetLastCheckInTime;
        TStatement UpdateLastCheckInTime;
        TStatement InsertRoom;
        TStatement InsertIssueCardRecord;
    };

    // Throw ESqliteError; called with Mutex_ held.
    void Connect();
    void EnsureConnected();
    void InsertRoomLocked(const std::string& RoomNo, TDateTime LastCheckInTime);
    void LogFailure(const char* message) noexcept;

    // Declared before the statements so that they are finalised first.
    TConnection Connection;
    TStatements Query;
    const std::string DbFileName_;
    TLogFile& LogFile_;
    mutable std::mutex Mutex_;
};

// The start-up step: makes the store for Client.mdb in the given directory (the executable's
// directory, ending with "/") and opens it. A failure is logged and the store is
// returned unconnected; only when the store itself cannot be made is the result empty.
std::unique_ptr<TSqliteRecordManager> OpenDatabase(TLogFile& logFile,
                                                     const std::string& directory);

}  // namespace doorlock
