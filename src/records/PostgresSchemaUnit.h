#pragma once

namespace doorlock {

// The delivered schema of the record store on a PostgreSQL server (PostgresRecordStore.sql),
// built into the program's tools so that setting a database up needs no file beside them.
extern const char* const PostgresRecordStoreSchema;

}  // namespace doorlock
