#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "PlatformSocketUnit.h"

namespace doorlock {

class EClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The front desk's side of one exchange: connect, send bytes, read until the server closes.
class TClientSocket {
public:
    // sourceAddress, when given, is the local IPv4 address the connection comes from.
    TClientSocket(const std::string& host, std::uint16_t port,
                  const std::string& sourceAddress = {});
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    void Send(std::string_view bytes);
    void ShutdownWrite();
    TSocketHandle Handle() const { return Socket_; }
    // Everything the server sends until it closes the connection.
    std::string ReadToEnd();

private:
    TSocketHandle Socket_ = InvalidSocket;
};

// One request as the front desk sends it: the text, one zero byte, then everything the server
// answers until it closes.
std::string ExchangeRequest(const std::string& host, std::uint16_t port, std::string_view request);

}  // namespace doorlock
