#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DateTimeUnit.h"
#include "LogFileUnit.h"

struct sqlite3;
struct sqlite3_stmt;

namespace doorlock {

// The file of the record store, beside the executable.
inline constexpr const char* ClientDbFileName = "Client.mdb";

// The card issue record store: each room's last check-in time (T_Room) and one row per card
// issue (T_IssueCardRecord), in the SQLite database Client.mdb that the installation delivers.
//
// The store never creates the file or its tables, and no failure ever reaches a caller: every
// failure is written to the log as the database's own message, one entry, and the operation
// answers as if nothing were stored. An operation that finds the connection closed (opening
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
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager(std::string dbFileName, TLogFile& logFile);
    ~TDoorlockRecordManager();

    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    const std::string& DbFileName() const { return DbFileName_; }

    // Opens the existing file read-write; logs the failure and answers false when it is
    // missing, locked, damaged or lacks the tables. An open connection stays as it is.
    bool OpenDatabase();
    bool IsConnected() const;

    // The room's LastCheckInTime from the first row found; 0 for no row, an empty column or
    // a failure.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    // Sets the time on every row of the room; adds the row through InsertRoom when there is
    // none. A failed update adds nothing.
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    // Adds a row to T_Room and logs "新建房间" with the room key.
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, std::int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime);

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
std::unique_ptr<TDoorlockRecordManager> OpenDatabase(TLogFile& logFile,
                                                     const std::string& directory);

}  // namespace doorlock
