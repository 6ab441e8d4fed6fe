#include "PostgresConnectionUnit.h"

#include <libpq-fe.h>

namespace doorlock {

void TPostgresConnectionCloser::operator()(pg_conn* connection) const noexcept {
    PQfinish(connection);
}

void TPostgresResultClearer::operator()(pg_result* result) const noexcept { PQclear(result); }

TPostgresConnection ConnectToPostgres(TPostgresConnectionParameters::TSettings defaults,
                                      const std::string& connectionString, const char* unreadable) {
    const TPostgresConnectionParameters parameters(std::move(defaults), connectionString,
                                                   unreadable);
    TPostgresConnection connection(
        PQconnectdbParams(parameters.Keywords(), parameters.Values(), 0));
    if (!connection) throw EPostgresError("out of memory");
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw EPostgresError(PostgresMessageLine(PQerrorMessage(connection.get())));
    // The server's notices (a trigger that a schema script drops before making it was not
    // there) tell nothing wrong; libpq would print each on standard error.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
}

std::string PostgresMessageLine(const char* message) {
    std::string line;
    for (const char* c = message; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += *c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? std::string("unknown PostgreSQL failure") : line;
}

}  // namespace doorlock
