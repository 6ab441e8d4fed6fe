#include "ClientSocketUnit.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace doorlock {

namespace {

// Binds the socket to a local address before it connects; false when that fails.
bool BindSource(int socket, const std::string& sourceAddress) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    return ::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) == 1 &&
           ::bind(socket, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
}

}  // namespace

TClientSocket::TClientSocket(const std::string& host, std::uint16_t port,
                             const std::string& sourceAddress) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found))
        throw EClientError("cannot resolve " + host + ": " + ::gai_strerror(failed));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    Socket_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (Socket_ < 0 || (!sourceAddress.empty() && !BindSource(Socket_, sourceAddress)) ||
        ::connect(Socket_, found->ai_addr, found->ai_addrlen) != 0) {
        const std::string reason = std::strerror(errno);
        if (Socket_ >= 0) ::close(Socket_);
        throw EClientError("cannot connect to " + host + ":" + std::to_string(port) + ": " + reason);
    }
}

TClientSocket::~TClientSocket() { ::close(Socket_); }

void TClientSocket::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(Socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) throw EClientError(std::string("send failed: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TClientSocket::ShutdownWrite() { ::shutdown(Socket_, SHUT_WR); }

std::string TClientSocket::ReadToEnd() {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(Socket_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ECONNRESET) return received;  // closed without reading our rest
        if (n < 0) throw EClientError(std::string("receive failed: ") + std::strerror(errno));
        if (n == 0) return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ExchangeRequest(const std::string& host, std::uint16_t port, std::string_view request) {
    TClientSocket socket(host, port);
    std::string bytes(request);
    bytes += '\0';
    socket.Send(bytes);
    return socket.ReadToEnd();
}

}  // namespace doorlock
