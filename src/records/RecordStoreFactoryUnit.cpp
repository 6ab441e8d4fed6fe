#include "RecordStoreFactoryUnit.h"

#include "PostgresRecordManagerUnit.h"
#include "SqliteRecordManagerUnit.h"

namespace doorlock {

std::shared_ptr<TRecordStoreWriter> OpenRecordStore(TLogFile& logFile,
                                                    const std::string& directory,
                                                    const std::string& recordStore) {
    if (recordStore.empty()) return OpenDatabase(logFile, directory);
    auto store = std::make_shared<TPostgresRecordManager>(recordStore, logFile);
    store->OpenDatabase();
    return store;
}

}  // namespace doorlock
