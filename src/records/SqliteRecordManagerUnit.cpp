#include "SqliteRecordManagerUnit.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>


namespace doorlock {

namespace {

// A failure of the database, carrying its own message text unchanged.
class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* GetLastCheckInTimeSql =
    "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
constexpr const char* UpdateLastCheckInTimeSql =
    "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
constexpr const char* InsertRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
constexpr const char* InsertIssueCardRecordSql =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";

// The log entry of a new room: this text directly followed by the room key.
constexpr const char* NewRoomMessage = "新建房间";

[[noreturn]] void Fail(sqlite3* db, int resultCode) {
    // Without a handle (no memory for one) only the code's own text is left.
    throw ESqliteError(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode));
}

void Exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(db, rc);
    }
}

int ParameterIndex(sqlite3_stmt* statement, const char* name) {
    const int index = sqlite3_bind_parameter_index(statement, name);
    if (index == 0) {
        throw std::logic_error(std::string("no such parameter: ") + name);
    }
    return index;
}

void Check(sqlite3_stmt* statement, int rc) {
    if (rc != SQLITE_OK) {
        Fail(sqlite3_db_handle(statement), rc);
    }
}

void BindText(sqlite3_stmt* statement, const char* name, const std::string& value) {
    // SQLITE_TRANSIENT: SQLite keeps its own copy, so the caller's text may go at once.
    Check(statement, sqlite3_bind_text64(statement, ParameterIndex(statement, name), value.data(),
                                         value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void BindInt(sqlite3_stmt* statement, const char* name, int value) {
    Check(statement, sqlite3_bind_int(statement, ParameterIndex(statement, name), value));
}

void BindDateTime(sqlite3_stmt* statement, const char* name, TDateTime value) {
    Check(statement, sqlite3_bind_double(statement, ParameterIndex(statement, name), value));
}

void BindBoolean(sqlite3_stmt* statement, const char* name, bool value) {
    BindInt(statement, name, value ? 1 : 0);
}

// Holds a prepared statement for one use; resets it and clears its parameters afterwards, so
// it releases its read or write lock and carries nothing over to the next operation.
class TStatementUse {
public:
    explicit TStatementUse(sqlite3_stmt* statement) : Statement_(statement) {}
    ~TStatementUse() {
        sqlite3_reset(Statement_);
        sqlite3_clear_bindings(Statement_);
    }
    TStatementUse(const TStatementUse&) = delete;
    TStatementUse& operator=(const TStatementUse&) = delete;

    // SQLITE_ROW or SQLITE_DONE; anything else throws with the database's message.
    int Step() {
        const int rc = sqlite3_step(Statement_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            Fail(sqlite3_db_handle(Statement_), rc);
        }
        return rc;
    }

private:
    sqlite3_stmt* const Statement_;
};

}  // namespace

void TSqliteRecordManager::TConnectionCloser::operator()(sqlite3* db) const noexcept {
    // The statements are finalised first (member order); close_v2 would wait for them anyway.
    sqlite3_close_v2(db);
}

void TSqliteRecordManager::TStatementFinalizer::operator()(
    sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

TSqliteRecordManager::TSqliteRecordManager(std::string dbFileName, TLogFile& logFile)
    : DbFileName_(std::move(dbFileName)), LogFile_(logFile) {}

TSqliteRecordManager::~TSqliteRecordManager() = default;

void TSqliteRecordManager::Connect() {
    sqlite3* raw = nullptr;
    // Read-write without SQLITE_OPEN_CREATE: a missing file is a failure, never a new file.
    const int rc = sqlite3_open_v2(DbFileName_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    TConnection db(raw);
    if (rc != SQLITE_OK) {
        Fail(raw, rc);
    }
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);

    // Preparing every statement reads the schema first: a file that is no database, or an
    // empty one without the tables and columns, fails here with the database's own message,
    // before anything is written to it.
    const auto prepare = [&db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                &statement, nullptr);
        TStatement owned(statement);
        if (prepared != SQLITE_OK) {
            Fail(db.get(), prepared);
        }
        return owned;
    };
    TStatements statements;
    statements.GetLastCheckInTime = prepare(GetLastCheckInTimeSql);
    statements.UpdateLastCheckInTime = prepare(UpdateLastCheckInTimeSql);
    statements.InsertRoom = prepare(InsertRoomSql);
    statements.InsertIssueCardRecord = prepare(InsertIssueCardRecordSql);

    // Durability: write-ahead log with a sync of the log at every commit, so a write is on disk
    // when its operation returns and survives the program being killed, or the power failing,
    // right after. The log also lets a reporting tool read the file while writes go on; with
    // the rollback journal its read lock would hold every write up. The delivered file is
    // already in this mode; setting it again covers a file made some other way.
    Exec(db.get(), "PRAGMA journal_mode=WAL");
    Exec(db.get(), "PRAGMA synchronous=FULL");

    Query = std::move(statements);
    Connection = std::move(db);
}

void TSqliteRecordManager::EnsureConnected() {
    if (!Connection) {
        Connect();
    }
}

bool TSqliteRecordManager::IsConnected() const {
    const std::lock_guard lock(Mutex_);
    return Connection != nullptr;
}

void TSqliteRecordManager::LogFailure(const char* message) noexcept {
    try {
        LogFile_.WriteLog(message);
    } catch (...) {
        // The store lets nothing reach its caller, not even a log that cannot take the entry.
    }
}

bool TSqliteRecordManager::OpenDatabase() {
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

TDateTime TSqliteRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        sqlite3_stmt* statement = Query.GetLastCheckInTime.get();
        TStatementUse use(statement);
        BindText(statement, ":RoomNo", RoomNo);
        if (use.Step() != SQLITE_ROW) {
            return 0;
        }
        switch (sqlite3_column_type(statement, 0)) {
            case SQLITE_FLOAT:
            case SQLITE_INTEGER:
                return sqlite3_column_double(statement, 0);
            default:
                // NULL, or a text that is no number (the column's REAL affinity has already
                // turned every numeric text into a number): an empty column.
                return 0;
        }
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
    return 0;
}

void TSqliteRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        int changed = 0;
        {
            sqlite3_stmt* statement = Query.UpdateLastCheckInTime.get();
            TStatementUse use(statement);
            BindDateTime(statement, ":LastCheckInTime", LastCheckInTime);
            BindText(statement, ":RoomNo", RoomNo);
            use.Step();
            changed = sqlite3_changes(Connection.get());
        }
        if (changed == 0) {
            InsertRoomLocked(RoomNo, LastCheckInTime);
        }
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
}

void TSqliteRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        InsertRoomLocked(RoomNo, LastCheckInTime);
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
}

void TSqliteRecordManager::InsertRoomLocked(const std::string& RoomNo,
                                              TDateTime LastCheckInTime) {
    {
        sqlite3_stmt* statement = Query.InsertRoom.get();
        TStatementUse use(statement);
        BindText(statement, ":RoomNo", RoomNo);
        BindDateTime(statement, ":LastCheckInTime", LastCheckInTime);
        use.Step();
    }
    LogFile_.WriteLog(NewRoomMessage + RoomNo);
}

void TSqliteRecordManager::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
    TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    try {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        sqlite3_stmt* statement = Query.InsertIssueCardRecord.get();
        TStatementUse use(statement);
        BindText(statement, ":RegisterId", RegisterId);
        BindText(statement, ":CardNo", CardNo);
        BindText(statement, ":RoomNo", RoomNo);
        BindInt(statement, ":CardType", CardType);
        BindDateTime(statement, ":LastCheckInTime", LastCheckInTime);
        BindDateTime(statement, ":CheckInTime", CheckInTime);
        BindDateTime(statement, ":CheckOutTime", CheckOutTime);
        BindBoolean(statement, ":IsCopy", IsCopy);
        BindText(statement, ":GuestName", GuestName);
        BindDateTime(statement, ":OpratingTime", OpratingTime);
        use.Step();
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
}

std::unique_ptr<TSqliteRecordManager> OpenDatabase(TLogFile& logFile,
                                                     const std::string& directory) {
    try {
        auto store = std::make_unique<TSqliteRecordManager>(directory + ClientDbFileName,
                                                              logFile);
        // Logs its own failure; the store then stays unconnected and each operation tries
        // again. SQLite needs no per-thread set-up, for this thread or any later one.
        store->OpenDatabase();
        return store;
    } catch (const std::exception& e) {
        try {
            logFile.WriteLog(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return nullptr;
}

}  // namespace doorlock
