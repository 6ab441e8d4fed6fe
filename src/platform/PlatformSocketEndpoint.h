#pragma once

// The IPv4 socket address both socket twins pass to bind and connect. Included by them after
// their system's socket headers, which both declare sockaddr_in, htonl and htons.

#include <cstdint>

namespace doorlock {

inline sockaddr_in IPv4Endpoint(std::uint32_t Address, std::uint16_t Port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(Address);
    endpoint.sin_port = htons(Port);
    return endpoint;
}

inline const sockaddr* AsSocketAddress(const sockaddr_in& Endpoint) {
    return reinterpret_cast<const sockaddr*>(&Endpoint);
}

}  // namespace doorlock
