#pragma once

namespace doorlock {

// The delivered schema of the record store on a PostgreSQL server (PostgresRecordStore.sql),
// built into the program's tools so that setting a database up needs no file beside them.
extern const char* const PostgresRecordStoreSchema;
// What brings a store made by the previous version to this schema, in place
// (PostgresRecordStoreUpgrade.sql); changes nothing on a store that has it already.
extern const char* const PostgresRecordStoreUpgrade;

}  // namespace doorlock
