#include "RecordStoreFactoryUnit.h"

#include "PostgresConnectionStringUnit.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresRecordSourceUnit.h"
#include "RecordStoreKindUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "SqliteRecordSourceUnit.h"

namespace doorlock {
namespace {

bool ToolNamesPostgres(const std::string& name) {
    return RecordStoreKindOf(name, TPlainStoreName::ClientDbFile) == TRecordStoreKind::Postgres;
}

}  // namespace

std::shared_ptr<TRecordStoreWriter> OpenRecordStore(TLogFile& logFile, const std::string& directory,
                                                    const std::string& recordStore) {
    if (RecordStoreKindOf(recordStore, TPlainStoreName::PostgresDatabase) ==
        TRecordStoreKind::ClientDbFile)
        return OpenDatabase(logFile, directory);
    auto store = std::make_shared<TPostgresRecordManager>(recordStore, logFile);
    store->OpenDatabase();
    return store;
}

std::unique_ptr<TRecordSource> OpenRecordSource(const std::string& db) {
    if (ToolNamesPostgres(db)) return std::make_unique<TPostgresRecordSource>(db);
    return std::make_unique<TSqliteRecordSource>(db);
}

std::string ConfiguredRecordStore(const std::string& directory, const std::string& recordStore) {
    if (RecordStoreKindOf(recordStore, TPlainStoreName::PostgresDatabase) ==
        TRecordStoreKind::ClientDbFile)
        return directory + ClientDbFileName;
    // A database named alone, in the form a tool takes it.
    return IsPostgresConnectionString(recordStore) ? recordStore : "dbname=" + recordStore;
}

std::string RecordStoreName(const std::string& store) {
    return ToolNamesPostgres(store) ? RedactedConnectionString(store) : store;
}

std::shared_ptr<TLoggingRecordStore> MakeRecordStore(const std::string& store, TLogFile& logFile) {
    if (ToolNamesPostgres(store)) return std::make_shared<TPostgresRecordManager>(store, logFile);
    return std::make_shared<TSqliteRecordManager>(store, logFile);
}

}  // namespace doorlock
