#pragma once

#include <string>

#include "LogFileUnit.h"

namespace doorlock {

// The empty Client.mdb as it is delivered beside the program, under a name of its own.
inline constexpr const char* DeliveredClientDbFileName = "Client.empty.mdb";

// The texts of the log lines.
inline constexpr const char* ClientDbLaidInMessage =
    "Client.mdb 不存在，已复制 Client.empty.mdb 作为空的记录库";
// Followed by why.
inline constexpr const char* ClientDbNotLaidInMessage =
    "Client.mdb 不存在，无法复制 Client.empty.mdb：";

// A start in a directory (ending with "/") delivered with the empty Client.mdb but without
// Client.mdb, as a zip unpacked or files copied by hand leave it: when the RecordStore setting
// names Client.mdb, the delivered file is copied in (whole or not at all) and the log says so.
// A Client.mdb that exists, or a write-ahead log of an earlier one, is never touched: it may
// hold records. Only the program that holds the directory's journal lock may call it, so that
// two copies starting at once do not both lay it in. A copy that fails is logged; the store
// then logs that it cannot open the file, as without the delivered one.
void LayInDeliveredClientDb(const TLogFile& logFile, const std::string& directory,
                            const std::string& recordStore);

}  // namespace doorlock
