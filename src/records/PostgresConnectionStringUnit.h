#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace doorlock {

// A connection string that libpq cannot read. Its message is a fixed text: libpq's own
// account of the fault quotes the string around it, and with it any password.
class EConnectionStringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the program says when the RecordStore setting cannot be read.
inline constexpr const char* UnreadableRecordStoreMessage =
    "RecordStore 不是有效的 PostgreSQL 连接字符串，记录库无法连接";

// Keywords and values as PQconnectdbParams takes them: a set of defaults first, then each
// setting the hotel's connection string makes, which may override any default. The string is
// read here, once, and never again by libpq, so a fault in it is reported only by `failure`.
class TPostgresConnectionParameters {
public:
    using TSettings = std::vector<std::pair<std::string, std::string>>;

    // Throws EConnectionStringError(failure) when the string does not parse. A text that is
    // neither a postgresql:// URI nor key=value pairs names a database, as libpq takes it.
    TPostgresConnectionParameters(TSettings defaults, const std::string& connectionString,
                                  const char* failure);
    // The arrays point into the settings held here.
    TPostgresConnectionParameters(const TPostgresConnectionParameters&) = delete;
    TPostgresConnectionParameters& operator=(const TPostgresConnectionParameters&) = delete;

    // Null-ended arrays for PQconnectdbParams, with expand_dbname 0: nothing is read again.
    const char* const* Keywords() const { return Keywords_.data(); }
    const char* const* Values() const { return Values_.data(); }

private:
    TSettings Settings_;
    std::vector<const char*> Keywords_;
    std::vector<const char*> Values_;
};

// The connection string with any password in it replaced by "********", for showing; only
// "********" when it does not parse, as nothing of it is then known to be safe.
std::string RedactedConnectionString(const std::string& connectionString);

}  // namespace doorlock
