#include <sys/socket.h>

#include <cstring>

#include "SocketProbe.h"

namespace doorlock::testing {

std::string PendingSocketError(TSocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return LastSocketErrorText();
    return error == 0 ? std::string() : std::strerror(error);
}

}  // namespace doorlock::testing
