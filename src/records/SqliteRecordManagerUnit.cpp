#include "SqliteRecordManagerUnit.h"

#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ClientDbUpgradeUnit.h"

namespace doorlock {

namespace {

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

// The keys of the writes the file holds, each with a digest of what it wrote, so that a write
// sent again is made once and a key that comes back with other values is known. Client.sql has
// the table; a file made before it was there gets it here, and T_Room and T_IssueCardRecord
// keep their columns. A key is kept long after any journal could send its write again, then
// pruned.
constexpr const char* CreateAppliedWritesSql =
    "CREATE TABLE IF NOT EXISTS T_AppliedWrite ("
    "WriteKey TEXT PRIMARY KEY, WriteDigest TEXT, AppliedAt REAL) WITHOUT ROWID";
constexpr const char* PruneAppliedWritesSql =
    "delete from T_AppliedWrite where AppliedAt < :Before";
constexpr const char* FindAppliedWriteSql =
    "select WriteDigest from T_AppliedWrite where WriteKey=:WriteKey";
constexpr const char* InsertAppliedWriteSql =
    "insert into T_AppliedWrite(WriteKey, WriteDigest, AppliedAt)"
    " Values(:WriteKey, :WriteDigest, :AppliedAt)";
constexpr double AppliedKeyDays = 92;

int ParameterIndex(sqlite3_stmt* statement, const char* name) {
    const int index = sqlite3_bind_parameter_index(statement, name);
    if (index == 0) {
        throw std::logic_error(std::string("no such parameter: ") + name);
    }
    return index;
}

void Check(sqlite3_stmt* statement, int rc) {
    if (rc != SQLITE_OK) {
        FailSqlite(sqlite3_db_handle(statement), rc);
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

// The first column of the one row a pragma or count answers, as text.
std::string SingleText(sqlite3* db, const char* sql) {
    const TSqliteStatement statement = PrepareSqlite(db, sql);
    TSqliteStatementUse use(statement.get());
    if (use.Step() != SQLITE_ROW) {
        return {};
    }
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The file name as an SQLite URI path: the characters that would end or escape the path.
std::string UriPath(const std::string& fileName) {
    std::string path;
    for (const char c : fileName) {
        switch (c) {
            case '%': path += "%25"; break;
            case '?': path += "%3f"; break;
            case '#': path += "%23"; break;
            default: path += c;
        }
    }
    return path;
}

// A value the database refuses as it stands; every other failure (the file busy, locked, read
// only, full, missing) may pass.
bool IsLasting(int extendedCode) {
    switch (extendedCode & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

// A key the file holds for a write with other values: no retry changes it.
class EKeyConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a write puts in the file, in one text, for its digest.
std::string DigestOf(const TRoomTimeWrite* room, const TIssueCardRecord* record) {
    std::string text;
    const auto put = [&text](const std::string& value) { text += value + '\x1f'; };
    const auto bits = [&put](TDateTime value) {
        put(std::to_string(std::bit_cast<std::uint64_t>(value)));
    };
    if (room != nullptr) {
        put(room->Update ? "U" : "A");
        put(room->RoomNo);
        bits(room->LastCheckInTime);
    }
    if (record != nullptr) {
        for (const std::string* value : {&record->RegisterId, &record->CardNo, &record->RoomNo,
                                         &record->GuestName})
            put(*value);
        put(std::to_string(record->CardType));
        for (const TDateTime value : {record->LastCheckInTime, record->CheckInTime,
                                      record->CheckOutTime, record->OpratingTime})
            bits(value);
        put(record->IsCopy ? "1" : "0");
    }
    return Fnv1a64Hex(text);
}

// Runs an operation and answers the failure instead of throwing it.
template <typename TOperation>
TWriteFailure Guarded(TOperation&& operation) noexcept {
    try {
        operation();
        return std::nullopt;
    } catch (const ESqliteError& e) {
        return TStoreFailure(e.what(), IsLasting(e.Code));
    } catch (const EKeyConflict& e) {
        return TStoreFailure(e.what(), true);
    } catch (const std::exception& e) {
        return TStoreFailure(e.what());
    } catch (...) {
        return TStoreFailure("");
    }
}

}  // namespace

TSqliteRecordManager::TSqliteRecordManager(std::string dbFileName, TLogFile& logFile)
    : TLoggingRecordStore(logFile), DbFileName_(std::move(dbFileName)) {}

TSqliteRecordManager::~TSqliteRecordManager() = default;

TSqliteRecordManager::TConnection TSqliteRecordManager::Open(const std::string& name,
                                                            int flags) const {
    // A symbolic link in the file's place is a failure, as a missing file is.
    TConnection db = OpenSqliteDatabase(name, flags | SQLITE_OPEN_NOFOLLOW, BusyTimeoutMs);
    // SQLite falls back to reading a file it may not write. Refused before anything is read:
    // the write-ahead log's files a read makes would be read-only too, and stay so after the
    // file is writable again.
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(db.get(), "main") == 1) {
        FailSqlite(nullptr, SQLITE_READONLY);
    }

    // Reading the schema finds a file that is no database. An empty file holds no table at
    // all: it is no Client.mdb, and switching its journal would make it a database, so it
    // stays unconnected, named by what the first operation misses.
    if (SingleText(db.get(), "select count(*) from sqlite_master") == "0") {
        PrepareSqlite(db.get(), GetLastCheckInTimeSql);
    }
    ExecSqlite(db.get(), "PRAGMA synchronous=FULL");
    return db;
}

TSqliteRecordManager::TConnection TSqliteRecordManager::OpenWritable() const {
    return Open(DbFileName_, SQLITE_OPEN_READWRITE);
}

void TSqliteRecordManager::UseConnection(TConnection db, bool readOnlyCopy) {
    Query = TStatements{};
    Connection = std::move(db);
    ReadOnlyCopy_ = readOnlyCopy;
    WriteAheadLog_ = false;
    AppliedWrites_ = false;
    if (readOnlyCopy) {
        return;
    }
    try {
        EnsureWriteAheadLog();
        EnsureAdditions();
    } catch (const ESqliteError&) {
        // A file that cannot be written now still answers reads; each write tries again and
        // logs the failure as its own.
    }
}

void TSqliteRecordManager::Connect() {
    try {
        UseConnection(OpenWritable(), false);
    } catch (const ESqliteError& e) {
        // A file that may not be written, or whose directory refuses the write-ahead log's
        // files (then not even a read can set up its shared index): it is read as it lies,
        // without those files, until a write finds it writable again.
        if ((e.Code & 0xff) != SQLITE_CANTOPEN && (e.Code & 0xff) != SQLITE_READONLY) {
            throw;
        }
        try {
            UseConnection(Open("file:" + UriPath(DbFileName_) + "?immutable=1",
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI),
                          true);
        } catch (const ESqliteError&) {
            throw e;
        }
    }
}

void TSqliteRecordManager::EnsureConnected() {
    if (!Connection) {
        Connect();
    }
}

sqlite3_stmt* TSqliteRecordManager::Statement(TStatement& slot, const char* sql) {
    if (!slot) {
        slot = PrepareSqlite(Connection.get(), sql);
    }
    return slot.get();
}

void TSqliteRecordManager::EnsureWriteAheadLog() {
    // Durability: write-ahead log with a sync of the log at every commit, so a write is on disk
    // when its operation returns and survives the program being killed, or the power failing,
    // right after. The log also lets a reporting tool read the file while writes go on; with
    // the rollback journal its read lock would hold every write up. The delivered file is
    // already in this mode; setting it again covers a file made some other way.
    if (!WriteAheadLog_) {
        WriteAheadLog_ = SingleText(Connection.get(), "PRAGMA journal_mode=WAL") == "wal";
    }
}

void TSqliteRecordManager::BeginWrite() {
    EnsureConnected();
    if (ReadOnlyCopy_) {
        // Throws the file's own failure while it still cannot be written.
        UseConnection(OpenWritable(), false);
    }
    EnsureWriteAheadLog();
    EnsureAdditions();
}

void TSqliteRecordManager::EnsureAdditions() {
    // A file delivered by an earlier version gets them as soon as it can be written: at the
    // start, or at the first write after it. Where they are there, nothing is written. Making
    // the indexes of a large file takes a few seconds, once.
    if (AppliedWrites_) return;
    ExecSqlite(Connection.get(), CreateAppliedWritesSql);
    // The reports' indexes serve reads alone: a file whose record table is damaged or missing
    // still takes the writes that do not need it, and the next connection tries them again.
    sqlite3_exec(Connection.get(), ClientDbIndexes, nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = Statement(Query.PruneAppliedWrites, PruneAppliedWritesSql);
    TSqliteStatementUse use(statement);
    BindDateTime(statement, ":Before", Now() - AppliedKeyDays);
    use.Step();
    AppliedWrites_ = true;
}

bool TSqliteRecordManager::WasApplied(const std::string& key, const std::string& digest) {
    sqlite3_stmt* statement = Statement(Query.FindAppliedWrite, FindAppliedWriteSql);
    TSqliteStatementUse use(statement);
    BindText(statement, ":WriteKey", key);
    if (use.Step() != SQLITE_ROW) return false;
    const unsigned char* stored = sqlite3_column_text(statement, 0);
    if (stored == nullptr || digest != reinterpret_cast<const char*>(stored))
        throw EKeyConflict("the key " + key + " already stands for another write in " +
                           DbFileName_);
    return true;
}

void TSqliteRecordManager::RecordApplied(const std::string& key, const std::string& digest) {
    sqlite3_stmt* statement = Statement(Query.InsertAppliedWrite, InsertAppliedWriteSql);
    TSqliteStatementUse use(statement);
    BindText(statement, ":WriteKey", key);
    BindText(statement, ":WriteDigest", digest);
    BindDateTime(statement, ":AppliedAt", Now());
    use.Step();
}

void TSqliteRecordManager::CheckpointLocked() {
    // Passive: it never waits, and copies what no reader still needs from the log. Frames a
    // reader's snapshot holds back stay owed until Settle finds the reader gone.
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(Connection.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                             &logFrames, &copiedFrames);
    CheckpointOwed_ = rc != SQLITE_OK || copiedFrames < logFrames;
}

bool TSqliteRecordManager::Settle() {
    const std::lock_guard lock(Mutex_);
    if (CheckpointOwed_ && Connection) {
        CheckpointLocked();
    }
    return !CheckpointOwed_;
}

void TSqliteRecordManager::Close() {
    const std::lock_guard lock(Mutex_);
    Query = TStatements{};
    Connection.reset();
    ReadOnlyCopy_ = false;
    WriteAheadLog_ = false;
    CheckpointOwed_ = false;
}

bool TSqliteRecordManager::IsConnected() const {
    const std::lock_guard lock(Mutex_);
    return Connection != nullptr;
}

bool TSqliteRecordManager::OpenDatabase() {
    const TWriteFailure failure = Guarded([this] {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
    });
    LogFailure(failure);
    return !failure;
}

std::optional<TDateTime> TSqliteRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
    TDateTime result = 0;
    const TWriteFailure failure = Guarded([&] {
        const std::lock_guard lock(Mutex_);
        EnsureConnected();
        sqlite3_stmt* statement = Statement(Query.GetLastCheckInTime, GetLastCheckInTimeSql);
        TSqliteStatementUse use(statement);
        BindText(statement, ":RoomNo", RoomNo);
        if (use.Step() != SQLITE_ROW) {
            return;
        }
        switch (sqlite3_column_type(statement, 0)) {
            case SQLITE_FLOAT:
            case SQLITE_INTEGER:
                result = sqlite3_column_double(statement, 0);
                break;
            default:
                // NULL, or a text that is no number (the column's REAL affinity has already
                // turned every numeric text into a number): an empty column.
                break;
        }
    });
    if (failure) {
        LogFailure(failure);
        return std::nullopt;
    }
    return result;
}

TWriteFailure TSqliteRecordManager::TryWriteAll(const std::vector<TRecordWrite>& writes) {
    std::vector<std::string> newRooms;
    const TWriteFailure failure = Guarded([&] {
        const std::lock_guard lock(Mutex_);
        BeginWrite();
        ExecSqlite(Connection.get(), "BEGIN IMMEDIATE");
        try {
            for (const TRecordWrite& write : writes) ApplyOnceLocked(write, newRooms);
            ExecSqlite(Connection.get(), "COMMIT");
        } catch (...) {
            sqlite3_exec(Connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            newRooms.clear();
            throw;
        }
        CheckpointLocked();
    });
    // Said once the rooms are in the file.
    for (const std::string& room : newRooms) LogFile_.WriteLog(NewRoomMessage + room);
    return failure;
}

void TSqliteRecordManager::ApplyOnceLocked(const TRecordWrite& write,
                                           std::vector<std::string>& newRooms) {
    const auto* room = std::get_if<TRoomTimeWrite>(&write);
    const auto* record = std::get_if<TIssueCardRecord>(&write);
    if (const auto* card = std::get_if<TNewCardWrite>(&write)) {
        room = &card->Room;
        record = &card->Record;
    }
    const std::string& key = KeyOf(write);
    const std::string digest = DigestOf(room, record);
    if (!key.empty() && WasApplied(key, digest)) return;
    if (room != nullptr) {
        if (std::optional<std::string> added = WriteRoomLocked(*room))
            newRooms.push_back(std::move(*added));
    }
    if (record != nullptr) InsertIssueCardRecordLocked(*record);
    if (!key.empty()) RecordApplied(key, digest);
}

std::optional<std::string> TSqliteRecordManager::WriteRoomLocked(const TRoomTimeWrite& write) {
    if (write.Update) {
        sqlite3_stmt* statement = Statement(Query.UpdateLastCheckInTime, UpdateLastCheckInTimeSql);
        TSqliteStatementUse use(statement);
        BindDateTime(statement, ":LastCheckInTime", write.LastCheckInTime);
        BindText(statement, ":RoomNo", write.RoomNo);
        use.Step();
        if (sqlite3_changes(Connection.get()) != 0) return std::nullopt;
    }
    sqlite3_stmt* statement = Statement(Query.InsertRoom, InsertRoomSql);
    TSqliteStatementUse use(statement);
    BindText(statement, ":RoomNo", write.RoomNo);
    BindDateTime(statement, ":LastCheckInTime", write.LastCheckInTime);
    use.Step();
    return write.RoomNo;
}

void TSqliteRecordManager::InsertIssueCardRecordLocked(const TIssueCardRecord& record) {
    sqlite3_stmt* statement = Statement(Query.InsertIssueCardRecord, InsertIssueCardRecordSql);
    TSqliteStatementUse use(statement);
    BindText(statement, ":RegisterId", record.RegisterId);
    BindText(statement, ":CardNo", record.CardNo);
    BindText(statement, ":RoomNo", record.RoomNo);
    BindInt(statement, ":CardType", record.CardType);
    BindDateTime(statement, ":LastCheckInTime", record.LastCheckInTime);
    BindDateTime(statement, ":CheckInTime", record.CheckInTime);
    BindDateTime(statement, ":CheckOutTime", record.CheckOutTime);
    BindBoolean(statement, ":IsCopy", record.IsCopy);
    BindText(statement, ":GuestName", record.GuestName);
    BindDateTime(statement, ":OpratingTime", record.OpratingTime);
    use.Step();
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
