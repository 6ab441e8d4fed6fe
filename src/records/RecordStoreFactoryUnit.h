#pragma once

#include <memory>
#include <string>

#include "LogFileUnit.h"
#include "LoggingRecordStoreUnit.h"
#include "RecordStoreWriterUnit.h"
#include "RecordsUnit.h"

namespace doorlock {

// The stores and sources each kind of name stands for (RecordStoreKindOf), made here alone, so
// that a build without a PostgreSQL client puts a factory of its own in this one place.

// The start-up step of the record store: the store that the RecordStore setting names, made
// and connected, for the pending-writes queue to stand in front of. An empty setting is
// Client.mdb in the given directory (the executable's, ending with "/"), exactly as without
// the setting; anything else is a PostgreSQL connection string. A failure to connect is logged
// and the store returned unconnected (each operation then tries again); only when the store
// itself cannot be made is the result empty.
std::shared_ptr<TRecordStoreWriter> OpenRecordStore(TLogFile& logFile, const std::string& directory,
                                                    const std::string& recordStore);

// The read-only source of a tool's --db: a Client.mdb file unless it is a connection string.
std::unique_ptr<TRecordSource> OpenRecordSource(const std::string& db);

// The store's name as a write set aside for it keeps it (TRecordStoreWriter::Name).
std::string RecordStoreName(const std::string& store);

// The store the program of the directory (ending with "/") writes to with this RecordStore
// setting, named as a tool's --db is: OpenRecordStore's choice.
std::string ConfiguredRecordStore(const std::string& directory, const std::string& recordStore);

// The store a tool writes to, named as --db is: not yet connected (its first write connects),
// logging what the program's store logs to `logFile`.
std::shared_ptr<TLoggingRecordStore> MakeRecordStore(const std::string& store, TLogFile& logFile);

}  // namespace doorlock
