#pragma once

#include <memory>
#include <string>

#include "LogFileUnit.h"
#include "RecordStoreWriterUnit.h"

namespace doorlock {

// The start-up step of the record store: the store that the RecordStore setting names, made
// and connected, for the pending-writes queue to stand in front of. An empty setting is
// Client.mdb in the given directory (the executable's, ending with "/"), exactly as without
// the setting; anything else is a PostgreSQL connection string. A failure to connect is logged
// and the store returned unconnected (each operation then tries again); only when the store
// itself cannot be made is the result empty.
std::shared_ptr<TRecordStoreWriter> OpenRecordStore(TLogFile& logFile,
                                                    const std::string& directory,
                                                    const std::string& recordStore);

}  // namespace doorlock
