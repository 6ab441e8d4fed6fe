#pragma once

#include <string>

namespace doorlock {

// The two kinds of database that hold the records.
enum class TRecordStoreKind {
    ClientDbFile,  // an SQLite file with Client.mdb's tables
    Postgres,      // the shared store on a PostgreSQL server
};

// What a name that is neither empty nor a connection string stands for, where it is given.
enum class TPlainStoreName {
    // The RecordStore setting: a database on the PostgreSQL server, as libpq takes a name alone.
    PostgresDatabase,
    // A tool's --db: a file.
    ClientDbFile,
};

// libpq's rule for a text given where a database is named: a postgresql:// (or postgres://)
// URI or key=value pairs are a connection string, whether or not they parse.
bool IsPostgresConnectionString(const std::string& text);

// Which kind of store a name names: a connection string names a PostgreSQL server, an empty
// name the Client.mdb file (the program's own, beside it), and any other text what `plain`
// says. The one rule the program's RecordStore setting and the tools' names both follow.
TRecordStoreKind RecordStoreKindOf(const std::string& name, TPlainStoreName plain);

}  // namespace doorlock
