#pragma once

#include <string>
#include <vector>

#include "TempDirectory.h"

namespace doorlock::testing {

// The rows a query gives on a PostgreSQL database, each row's columns as texts (empty for
// NULL). Throws with the server's message when the query cannot be run.
std::vector<std::vector<std::string>> QueryPostgresRows(const std::string& connectionString,
                                                        const std::string& sql);
// Runs statements (several, separated by semicolons, may stand in one text).
void ExecPostgres(const std::string& connectionString, const std::string& sql);

// The connection string of the test server that CTest starts before the tests that need it
// (fixture "postgres"); throws when it is not running.
std::string SharedTestServer();

// A server of a test's own, for tests that stop and start it; removed with its cluster.
class TPostgresServer {
public:
    TPostgresServer();
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    const std::string& ConnectionString() const { return ConnectionString_; }
    void Stop();
    // Starts it again, on the same port with the same cluster.
    void Start();

private:
    TTempDirectory State_;
    std::string ConnectionString_;
};

// A fresh database holding the delivered schema (or nothing at all), on the shared test server
// unless another server is given; dropped when the object goes.
class TPostgresTestDatabase {
public:
    enum TContent { WithSchema, Empty };

    TPostgresTestDatabase();
    explicit TPostgresTestDatabase(const std::string& serverConnectionString,
                                   TContent content = WithSchema);
    ~TPostgresTestDatabase();
    TPostgresTestDatabase(const TPostgresTestDatabase&) = delete;
    TPostgresTestDatabase& operator=(const TPostgresTestDatabase&) = delete;

    // A libpq connection string (key=value form) for this database.
    const std::string& ConnectionString() const { return ConnectionString_; }
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
        return QueryPostgresRows(ConnectionString_, sql);
    }
    void Exec(const std::string& sql) const { ExecPostgres(ConnectionString_, sql); }

private:
    std::string Server_;
    std::string Name_;
    std::string ConnectionString_;
};

}  // namespace doorlock::testing
