#include "RobustnessSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "DatabaseRows.h"
#include "FreePort.h"

namespace doorlock::testing {

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

int ConnectTo(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

std::string FinishExchange(int socket, const std::string& bytes, bool shutdownAfter) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server has closed: a request it refuses
        sent += static_cast<std::size_t>(n);
    }
    if (shutdownAfter) ::shutdown(socket, SHUT_WR);
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(socket);
    return received;
}

std::string SendAndReceive(std::uint16_t port, const std::string& bytes, bool shutdownAfter) {
    const int s = ConnectTo(port);
    if (s < 0) return {};
    return FinishExchange(s, bytes, shutdownAfter);
}

std::vector<int> OpenSilentConnections(std::uint16_t port, std::size_t count) {
    constexpr std::size_t Batch = 8;
    std::vector<int> sockets;
    while (sockets.size() < count) {
        for (std::size_t i = 0; i < Batch && sockets.size() < count; ++i) {
            const int s = ConnectTo(port);
            if (s < 0) return sockets;
            sockets.push_back(s);
        }
        while (AcceptQueueLength(port) > 0) std::this_thread::yield();
    }
    return sockets;
}

TIssueRecords ReadIssueRecords(const std::string& database) {
    TIssueRecords records;
    try {
        for (const auto& row : QueryRows(database, "pragma integrity_check"))
            records.IntegrityCheck += row[0];
        for (const auto& row :
             QueryRows(database, "select RegisterId, GuestName from T_IssueCardRecord")) {
            records.GuestNames[row[0]] = row[1];
            ++records.Rows[row[0]];
        }
    } catch (const std::exception& error) {
        records.IntegrityCheck = error.what();
    }
    return records;
}

std::string RecordingOptions(std::uint16_t port) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n"
           "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
}

bool ShowsNoError(const std::string& standardError) {
    return standardError.find("ERROR") == std::string::npos &&
           standardError.find("runtime error") == std::string::npos &&
           standardError.find("Sanitizer") == std::string::npos &&
           standardError.find("Terminate Thread Timeout") == std::string::npos;
}

}  // namespace doorlock::testing
