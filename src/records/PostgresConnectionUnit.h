#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "PostgresConnectionStringUnit.h"

struct pg_conn;
struct pg_result;

namespace doorlock {

// A failure of the server or of the way to it, carrying libpq's message as one line and, for a
// statement the server refused, its SQLSTATE code.
class EPostgresError : public std::runtime_error {
public:
    explicit EPostgresError(const std::string& message, std::string sqlState = {})
        : std::runtime_error(message), SqlState(std::move(sqlState)) {}
    const std::string SqlState;
};

// A connection, closed with its owner.
struct TPostgresConnectionCloser {
    void operator()(pg_conn* connection) const noexcept;
};
using TPostgresConnection = std::unique_ptr<pg_conn, TPostgresConnectionCloser>;

// A statement's answer, cleared with its owner.
struct TPostgresResultClearer {
    void operator()(pg_result* result) const noexcept;
};
using TPostgresResult = std::unique_ptr<pg_result, TPostgresResultClearer>;

// Connects to the server a connection string names, with the given settings beneath the
// string's own (TPostgresConnectionParameters). Throws EConnectionStringError(unreadable) when
// the string does not parse, and EPostgresError with the server's or libpq's message when the
// connection is refused or cannot be made; neither message holds the password.
TPostgresConnection ConnectToPostgres(TPostgresConnectionParameters::TSettings defaults,
                                      const std::string& connectionString, const char* unreadable);

// libpq's message (ended by a line break, perhaps over several lines) as one line of text.
std::string PostgresMessageLine(const char* message);

}  // namespace doorlock
