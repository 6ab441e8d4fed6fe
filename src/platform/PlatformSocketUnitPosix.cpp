#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "PlatformSocketEndpoint.h"
#include "PlatformSocketUnit.h"

namespace doorlock {
namespace {

// Closes a socket that failed to be set up, keeping the reason of the failure.
void CloseFailed(int Socket) {
    const int reason = errno;
    ::close(Socket);
    errno = reason;
}

// The inodes of the sockets listening on the port, from the kernel's tables of TCP sockets
// (IPv6's too: a listener on every IPv6 address holds the IPv4 port as well).
std::set<std::string> ListeningSocketInodes(std::uint16_t Port) {
    constexpr const char* ListenState = "0A";
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != ListenState) continue;
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == Port) inodes.insert(inode);
        }
    }
    return inodes;
}

// The process whose open files include one of the sockets; nothing when none that this process
// may look into does.
std::optional<TPortHolder> ProcessHoldingSocket(const std::set<std::string>& inodes) {
    namespace fs = std::filesystem;
    std::error_code failed;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", failed)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        for (const fs::directory_entry& file :
             fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            const std::string target = fs::read_symlink(file.path(), gone).string();
            if (target.size() < 9 || target.compare(0, 8, "socket:[") != 0) continue;
            if (!inodes.contains(target.substr(8, target.size() - 9))) continue;
            std::ifstream comm(process.path() / "comm");
            TPortHolder holder{"", std::stoul(pid)};
            std::getline(comm, holder.Name);
            return holder;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string LastSocketErrorText() { return std::strerror(errno); }

bool LastSocketErrorWasReset() { return errno == ECONNRESET; }

TSocketHandle ListenTcp(std::uint16_t Port, int Backlog) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) return InvalidSocket;
    // Lets a restarted program take its port while connections of the last run are closing;
    // a port that some socket listens on stays refused.
    const int reuse = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in endpoint = IPv4Endpoint(INADDR_ANY, Port);
    if (::bind(listening, AsSocketAddress(endpoint), sizeof endpoint) != 0 ||
        ::listen(listening, Backlog) != 0) {
        CloseFailed(listening);
        return InvalidSocket;
    }
    return listening;
}

TAcceptedConnection AcceptConnection(TSocketHandle Listening) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int socket =
        ::accept4(Listening, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (socket < 0) {
        const bool exhausted =
            errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return {exhausted ? TAcceptOutcome::OutOfResources : TAcceptOutcome::NotAccepted};
    }
    return {TAcceptOutcome::Accepted, socket, ntohl(peer.sin_addr.s_addr)};
}

TWaitOutcome WaitReadable(TSocketHandle Socket, std::chrono::milliseconds Timeout) {
    pollfd waiting{Socket, POLLIN, 0};
    const int ready = ::poll(&waiting, 1,
                             static_cast<int>(std::clamp<std::int64_t>(
                                 Timeout.count(), 0, std::numeric_limits<int>::max())));
    if (ready > 0) return TWaitOutcome::Readable;
    if (ready < 0 && errno != EINTR) return TWaitOutcome::Failed;
    return TWaitOutcome::NotYet;
}

std::ptrdiff_t ReceiveSome(TSocketHandle Socket, char* Buffer, std::size_t Size) {
    ssize_t received;
    do {
        received = ::recv(Socket, Buffer, Size, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

bool SendAll(TSocketHandle Socket, std::string_view Bytes) {
    while (!Bytes.empty()) {
        // A peer that has gone gives an error here instead of SIGPIPE ending the process.
        const ssize_t sent = ::send(Socket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        Bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void ShutdownReceiving(TSocketHandle Socket) { ::shutdown(Socket, SHUT_RD); }

void ShutdownSending(TSocketHandle Socket) { ::shutdown(Socket, SHUT_WR); }

void CloseSocket(TSocketHandle Socket) { ::close(Socket); }

std::optional<TPortHolder> ListeningProgram(std::uint16_t Port) {
    const std::set<std::string> inodes = ListeningSocketInodes(Port);
    if (inodes.empty()) return std::nullopt;
    return ProcessHoldingSocket(inodes);
}

std::optional<std::uint32_t> ResolveIPv4(const std::string& Host, std::string& Failure) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(Host.c_str(), nullptr, &hints, &found)) {
        Failure = ::gai_strerror(failed);
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    return ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
}

TSocketHandle ConnectTcp(std::uint32_t Address, std::uint16_t Port,
                         std::optional<std::uint32_t> Source) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return InvalidSocket;
    const sockaddr_in source = IPv4Endpoint(Source.value_or(INADDR_ANY), 0);
    const sockaddr_in target = IPv4Endpoint(Address, Port);
    if ((Source && ::bind(socket, AsSocketAddress(source), sizeof source) != 0) ||
        ::connect(socket, AsSocketAddress(target), sizeof target) != 0) {
        CloseFailed(socket);
        return InvalidSocket;
    }
    return socket;
}

std::optional<std::uint32_t> ParseIPv4Address(std::string_view Text) {
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(Text).c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string IPv4AddressText(std::uint32_t Address) {
    const in_addr raw{htonl(Address)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

}  // namespace doorlock
