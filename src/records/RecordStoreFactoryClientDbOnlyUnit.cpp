// The record stores of a build without a PostgreSQL client (the Windows build): Client.mdb
// alone. A RecordStore setting that names a PostgreSQL server is said in the log and on
// standard error and the records go to Client.mdb beside the program; a tool asked for a
// PostgreSQL server says that this build has none.

#include "PostgresRecordSourceUnit.h"
#include "RecordStoreFactoryUnit.h"
#include "RecordStoreKindUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "SqliteRecordSourceUnit.h"
#include "StandardErrorUnit.h"

namespace doorlock {
namespace {

constexpr const char* NoPostgresText =
    "this build keeps the records in Client.mdb only and cannot reach a PostgreSQL server";

// The setting itself is not repeated: it may hold a password.
constexpr const char* RecordStoreIgnoredText =
    "RecordStore 已设置，但本版本只能把记录保存在 Client.mdb 中，共享记录库未使用";

[[noreturn]] void ThrowNoPostgres() { throw ERecordSourceError(NoPostgresText); }

void RefusePostgres(const std::string& name) {
    if (RecordStoreKindOf(name, TPlainStoreName::ClientDbFile) == TRecordStoreKind::Postgres)
        ThrowNoPostgres();
}

}  // namespace

std::shared_ptr<TRecordStoreWriter> OpenRecordStore(TLogFile& logFile, const std::string& directory,
                                                    const std::string& recordStore) {
    if (RecordStoreKindOf(recordStore, TPlainStoreName::PostgresDatabase) ==
        TRecordStoreKind::Postgres) {
        logFile.WriteLog(RecordStoreIgnoredText);
        WriteStandardErrorLine(RecordStoreIgnoredText);
    }
    return OpenDatabase(logFile, directory);
}

std::string ConfiguredRecordStore(const std::string& directory, const std::string&) {
    return directory + ClientDbFileName;
}

std::string RecordStoreName(const std::string& store) { return store; }

std::unique_ptr<TRecordSource> OpenRecordSource(const std::string& db) {
    RefusePostgres(db);
    return std::make_unique<TSqliteRecordSource>(db);
}

std::shared_ptr<TLoggingRecordStore> MakeRecordStore(const std::string& store, TLogFile& logFile) {
    RefusePostgres(store);
    return std::make_shared<TSqliteRecordManager>(store, logFile);
}

void InitPostgresRecordStore(const std::string&) { ThrowNoPostgres(); }

void UpgradePostgresRecordStore(const std::string&) { ThrowNoPostgres(); }

TCopyCount CopyRecordsToPostgres(TRecordSource&, const std::string&) { ThrowNoPostgres(); }

}  // namespace doorlock
