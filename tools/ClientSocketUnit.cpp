#include "ClientSocketUnit.h"

namespace doorlock {

TClientSocket::TClientSocket(const std::string& host, std::uint16_t port,
                             const std::string& sourceAddress) {
    std::string failure;
    const auto address = ResolveIPv4(host, failure);
    if (!address) throw EClientError("cannot resolve " + host + ": " + failure);
    const std::string target = host + ":" + std::to_string(port);
    std::optional<std::uint32_t> source;
    if (!sourceAddress.empty()) {
        source = ParseIPv4Address(sourceAddress);
        if (!source)
            throw EClientError("cannot connect to " + target +
                               ": no IPv4 address: " + sourceAddress);
    }
    Socket_ = ConnectTcp(*address, port, source);
    if (Socket_ == InvalidSocket)
        throw EClientError("cannot connect to " + target + ": " + LastSocketErrorText());
}

TClientSocket::~TClientSocket() { CloseSocket(Socket_); }

void TClientSocket::Send(std::string_view bytes) {
    if (!SendAll(Socket_, bytes)) throw EClientError("send failed: " + LastSocketErrorText());
}

void TClientSocket::ShutdownWrite() { ShutdownSending(Socket_); }

std::string TClientSocket::ReadToEnd() {
    std::string received;
    char buffer[4096];
    for (;;) {
        const std::ptrdiff_t n = ReceiveSome(Socket_, buffer, sizeof buffer);
        if (n < 0 && LastSocketErrorWasReset()) return received;  // closed without reading our rest
        if (n < 0) throw EClientError("receive failed: " + LastSocketErrorText());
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
