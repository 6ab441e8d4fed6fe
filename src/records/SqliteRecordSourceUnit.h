#pragma once

#include <string>

#include "RecordsUnit.h"

namespace doorlock {

// Reads the records from a Client.mdb file, opened read-only: the file is never changed and
// never created. Each page is one short statement that waits while the running program
// finishes a write, and its read lock ends before the page's rows are handed on.
class TSqliteRecordSource final : public TRecordSource {
public:
    explicit TSqliteRecordSource(std::string fileName);

    void ForEachIssueRecord(const TIssueRecordFilter& filter,
                            const TIssueRecordTaker& take) override;
    void ForEachRoom(const TRoomFilter& filter, const TRoomTaker& take) override;

    // How long a read waits for the running program to finish a write before it gives up.
    static constexpr int BusyTimeoutMs = 5000;

private:
    const std::string FileName_;
};

}  // namespace doorlock
