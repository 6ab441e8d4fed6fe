#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace doorlock {

// A failure of the database, carrying its own message text unchanged and its extended code.
class ESqliteError : public std::runtime_error {
public:
    ESqliteError(const char* message, int code) : std::runtime_error(message), Code(code) {}
    const int Code;
};

// A connection, closed with its owner.
struct TSqliteConnectionCloser {
    void operator()(sqlite3* db) const noexcept;
};
using TSqliteConnection = std::unique_ptr<sqlite3, TSqliteConnectionCloser>;

// A prepared statement, finalised with its owner.
struct TSqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
using TSqliteStatement = std::unique_ptr<sqlite3_stmt, TSqliteStatementFinalizer>;

// Opens a database file that is already there, with the given open flags, never
// SQLITE_OPEN_CREATE: a missing file is a failure, never a new file. Statements wait up to
// busyTimeoutMs for another program that holds the file. Throws ESqliteError with SQLite's
// own message.
TSqliteConnection OpenSqliteDatabase(const std::string& fileName, int flags, int busyTimeoutMs);

// Throw ESqliteError with the connection's message, or the code's own text without one.
[[noreturn]] void FailSqlite(sqlite3* db, int resultCode);
void ExecSqlite(sqlite3* db, const char* sql);
TSqliteStatement PrepareSqlite(sqlite3* db, const char* sql);

// Holds a prepared statement for one use; resets it and clears its parameters afterwards, so
// it releases its read or write lock and carries nothing over to the next use.
class TSqliteStatementUse {
public:
    explicit TSqliteStatementUse(sqlite3_stmt* statement) : Statement_(statement) {}
    ~TSqliteStatementUse();
    TSqliteStatementUse(const TSqliteStatementUse&) = delete;
    TSqliteStatementUse& operator=(const TSqliteStatementUse&) = delete;

    // SQLITE_ROW or SQLITE_DONE; anything else throws with the database's message.
    int Step();

private:
    sqlite3_stmt* const Statement_;
};

}  // namespace doorlock
