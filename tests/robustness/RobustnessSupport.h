#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace doorlock::testing {

// Raises this process's open-file limit (and so that of the program it starts) to at least
// `wanted` where the hard limit allows; the limit in force afterwards.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

// Connects to the program on 127.0.0.1; -1 when the connection is refused.
int ConnectTo(std::uint16_t port);

// Sends the bytes as far as the server takes them (it may close early on a request that is
// too long), optionally shuts down the sending side, then reads until the server closes.
std::string SendAndReceive(std::uint16_t port, const std::string& bytes,
                           bool shutdownAfter = false);
// The same on a connection already open; closes it.
std::string FinishExchange(int socket, const std::string& bytes, bool shutdownAfter = false);

// Opens `count` connections that send nothing, in small batches, each batch once the server
// listening on the port has taken the one before off its accept queue (a backlog of 15 turns a
// burst of connections into SYN retries of a second each). Stops early when one is refused.
std::vector<int> OpenSilentConnections(std::uint16_t port, std::size_t count);

// Client.mdb after PRAGMA integrity_check: the issue records' guest names by registration, and
// how many rows each registration has.
struct TIssueRecords {
    std::string IntegrityCheck;
    std::map<std::string, std::string> GuestNames;
    std::map<std::string, int> Rows;
};
TIssueRecords ReadIssueRecords(const std::string& database);

// Option.ini for the program: the port, the standalone edition, both record switches on.
std::string RecordingOptions(std::uint16_t port);

// Sanitizer reports and the program's own errors show here; Qt's notes do not count.
bool ShowsNoError(const std::string& standardError);

}  // namespace doorlock::testing
