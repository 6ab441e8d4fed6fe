#include "PostgresServer.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace doorlock::testing {
namespace {

using TConnection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using TResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

TConnection Connect(const std::string& connectionString) {
    TConnection connection(PQconnectdb(connectionString.c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(PQerrorMessage(connection.get())));
    return connection;
}

TResult Run(const std::string& connectionString, const std::string& sql) {
    const TConnection connection = Connect(connectionString);
    TResult result(PQexec(connection.get(), sql.c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(PQresultErrorMessage(result.get())) + " in " + sql);
    return result;
}

// Runs the test server script; throws when it fails.
void ServerScript(const std::string& command, const std::string& state) {
    const std::string line = std::string("'") + DOORLOCK_POSTGRES_SERVER_SCRIPT + "' " + command +
                             " '" + state + "'";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
}

}  // namespace

std::vector<std::vector<std::string>> QueryPostgresRows(const std::string& connectionString,
                                                        const std::string& sql) {
    const TResult result = Run(connectionString, sql);
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::vector<std::string>& columns = rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column)
            columns.emplace_back(PQgetvalue(result.get(), row, column));
    }
    return rows;
}

void ExecPostgres(const std::string& connectionString, const std::string& sql) {
    Run(connectionString, sql);
}

std::string SharedTestServer() {
    std::string connectionString =
        ReadFileBytes(std::string(DOORLOCK_POSTGRES_TEST_STATE) + "/conninfo");
    while (!connectionString.empty() && connectionString.back() == '\n')
        connectionString.pop_back();
    if (connectionString.empty())
        throw std::runtime_error("the PostgreSQL test server is not running (CTest starts it "
                                 "as the fixture \"postgres\")");
    return connectionString;
}

TPostgresServer::TPostgresServer() {
    ServerScript("start", State_.Path().string());
    ConnectionString_ = ReadFileBytes(State_.File("conninfo"));
    while (!ConnectionString_.empty() && ConnectionString_.back() == '\n')
        ConnectionString_.pop_back();
}

TPostgresServer::~TPostgresServer() {
    try {
        ServerScript("remove", State_.Path().string());
    } catch (...) {
    }
}

void TPostgresServer::Stop() { ServerScript("stop", State_.Path().string()); }
void TPostgresServer::Start() { ServerScript("start", State_.Path().string()); }

TPostgresTestDatabase::TPostgresTestDatabase() : TPostgresTestDatabase(SharedTestServer()) {}

TPostgresTestDatabase::TPostgresTestDatabase(const std::string& serverConnectionString,
                                             TContent content)
    : Server_(serverConnectionString) {
    static std::atomic<int> counter{0};
    Name_ = "doorlock_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    ExecPostgres(Server_, "create database " + Name_ + " encoding 'UTF8' template template0");
    ConnectionString_ = Server_ + " dbname=" + Name_;
    if (content == WithSchema)
        ExecPostgres(ConnectionString_, ReadFileBytes(DOORLOCK_POSTGRES_SCHEMA_FILE));
}

TPostgresTestDatabase::~TPostgresTestDatabase() {
    try {
        ExecPostgres(Server_, "drop database if exists " + Name_ + " with (force)");
    } catch (...) {
    }
}

}  // namespace doorlock::testing
