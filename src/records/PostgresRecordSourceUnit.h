#pragma once

#include <string>

#include "RecordsUnit.h"

namespace doorlock {

// Reads the records from the shared store on a PostgreSQL server, each page in a read-only
// statement of its own that ends before the page's rows are handed on. Date-times come back to the
// microsecond the server keeps. The connection string's password is never part of a message.
class TPostgresRecordSource final : public TRecordSource {
public:
    explicit TPostgresRecordSource(std::string connectionString);

    void ForEachIssueRecord(const TIssueRecordFilter& filter,
                            const TIssueRecordTaker& take) override;
    void ForEachRoom(const TRoomFilter& filter, const TRoomTaker& take) override;

private:
    const std::string ConnectionString_;
};

// Creates the two tables of the delivered schema in the database named; fails when they are
// there already. Throws ERecordSourceError.
void InitPostgresRecordStore(const std::string& connectionString);

// Brings a store made by the previous version to this version's tables in place, keeping every
// row; a store that is upgraded already stays as it is. Throws ERecordSourceError.
void UpgradePostgresRecordStore(const std::string& connectionString);

// What a copy did: rows added, and rows left out because the store holds them already.
struct TCopyCount {
    std::size_t IssueRecordsAdded = 0;
    std::size_t IssueRecordsPresent = 0;
    std::size_t RoomsWritten = 0;
};

// Adds the records of a source (a workstation's Client.mdb) to the shared store, in one
// transaction. An issue record the store already holds (every column equal, date-times to the
// microsecond) is not added again, so a second run adds only what is new, and two copies at
// the same time take turns; a room's time is replaced only by a later one, as the programs'
// own writes replace it. Throws ERecordSourceError.
TCopyCount CopyRecordsToPostgres(TRecordSource& from, const std::string& connectionString);

}  // namespace doorlock
