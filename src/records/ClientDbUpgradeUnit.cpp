#include "ClientDbUpgradeUnit.h"

#include <sqlite3.h>

#include "PlatformFileUnit.h"
#include "RecordsUnit.h"
#include "SqliteDatabaseUnit.h"
#include "SqliteRecordSourceUnit.h"

namespace doorlock {

void UpgradeClientDb(const std::string& fileName) {
    if (!PathExists(fileName)) throw ERecordSourceError(fileName + ": no such file");
    try {
        const TSqliteConnection db = OpenSqliteDatabase(fileName, SQLITE_OPEN_READWRITE,
                                                        TSqliteRecordSource::BusyTimeoutMs);
        // Taken for writing at once, so a write of the running program that comes meanwhile
        // waits instead of making this transaction fail half-way.
        ExecSqlite(db.get(), "begin immediate");
        ExecSqlite(db.get(), ClientDbIndexes);
        ExecSqlite(db.get(), "commit");
    } catch (const ESqliteError& e) {
        throw ERecordSourceError(fileName + ": " + e.what());
    }
}

}  // namespace doorlock
