#include "ClientDbLayInUnit.h"

#include "PlatformFileUnit.h"
#include "RecordStoreKindUnit.h"
#include "SqliteRecordManagerUnit.h"

namespace doorlock {
namespace {

// Far above the delivered file's size, which holds two empty tables.
constexpr std::size_t MaxDeliveredClientDbBytes = 16 * 1024 * 1024;

// Nothing of the name is there; a file that cannot be looked at counts as there.
bool Missing(const std::string& path) {
    const TSystemFile file(path, TSystemFile::TOpenFor::Reading);
    return file.Failure() == TSystemFile::TFailure::Missing;
}

}  // namespace

void LayInDeliveredClientDb(const TLogFile& logFile, const std::string& directory,
                            const std::string& recordStore) {
    if (RecordStoreKindOf(recordStore, TPlainStoreName::PostgresDatabase) !=
        TRecordStoreKind::ClientDbFile)
        return;
    const std::string target = directory + ClientDbFileName;
    // SQLite's logs of an earlier Client.mdb belong to it and would be applied to a new one.
    for (const std::string& kept : {target, target + "-wal", target + "-journal"})
        if (!Missing(kept)) return;
    const std::optional<std::string> delivered =
        ReadFileNoFollow(directory + DeliveredClientDbFileName, MaxDeliveredClientDbBytes);
    if (!delivered) return;
    try {
        // Shared by the service and the operators of a group directory, as the installation
        // lays it in.
        ReplaceWholeFile(target, *delivered, TNewFileAccess::OwnerAndGroup);
        logFile.WriteLog(ClientDbLaidInMessage);
    } catch (const EPlatformFile& error) {
        logFile.WriteLog(ClientDbNotLaidInMessage + error.Reason());
    }
}

}  // namespace doorlock
