#pragma once

#include <string>

#include "RecordsUnit.h"

namespace doorlock {

// Reads the records from a Client.mdb file, opened read-only: the file is never changed and
// never created. Each read is one short statement that waits while the running program
// finishes a write, and the connection is closed before the rows are handed back.
class TSqliteRecordSource final : public TRecordSource {
public:
    explicit TSqliteRecordSource(std::string fileName);

    std::vector<TIssueRecord> ReadIssueRecords() override;
    std::vector<TRoomRecord> ReadRooms() override;

    // How long a read waits for the running program to finish a write before it gives up.
    static constexpr int BusyTimeoutMs = 5000;

private:
    const std::string FileName_;
};

}  // namespace doorlock
