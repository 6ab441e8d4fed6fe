#pragma once

#include <string>

namespace doorlock {

// The indexes of the delivered Client.mdb (the CREATE INDEX IF NOT EXISTS statements of
// Client.sql), each of which is left as it is where it is there already.
extern const char* const ClientDbIndexes;

// Adds to a Client.mdb made by an earlier version the indexes this version's file has, in one
// transaction; no column and no row changes, and a file that has them already stays as it is.
// The file must be there: it is never created. While the indexes are made the running
// program's writes wait (up to BusyTimeoutMs each). Throws ERecordSourceError.
void UpgradeClientDb(const std::string& fileName);

}  // namespace doorlock
