#include "SqliteDatabaseUnit.h"

#include <sqlite3.h>

namespace doorlock {

void TSqliteConnectionCloser::operator()(sqlite3* db) const noexcept {
    // A holder of statements finalises them first; close_v2 would wait for them anyway.
    sqlite3_close_v2(db);
}

void TSqliteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

void FailSqlite(sqlite3* db, int resultCode) {
    // Without a handle (no memory for one) only the code's own text is left.
    if (db == nullptr) {
        throw ESqliteError(sqlite3_errstr(resultCode), resultCode);
    }
    throw ESqliteError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

void ExecSqlite(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        FailSqlite(db, rc);
    }
}

TSqliteStatement PrepareSqlite(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    TSqliteStatement owned(statement);
    if (rc != SQLITE_OK) {
        FailSqlite(db, rc);
    }
    return owned;
}

TSqliteConnection OpenSqliteDatabase(const std::string& fileName, int flags, int busyTimeoutMs) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(fileName.c_str(), &raw, flags & ~SQLITE_OPEN_CREATE, nullptr);
    TSqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        FailSqlite(raw, rc);
    }
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    return db;
}

TSqliteStatementUse::~TSqliteStatementUse() {
    sqlite3_reset(Statement_);
    sqlite3_clear_bindings(Statement_);
}

int TSqliteStatementUse::Step() {
    const int rc = sqlite3_step(Statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        FailSqlite(sqlite3_db_handle(Statement_), rc);
    }
    return rc;
}

}  // namespace doorlock
