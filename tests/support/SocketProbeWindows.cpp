#include <winsock2.h>

#include "SocketProbe.h"
#include "WindowsTextUnit.h"

namespace doorlock::testing {

std::string PendingSocketError(TSocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                     reinterpret_cast<char*>(&error), &length) != 0)
        return LastSocketErrorText();
    return error == 0 ? std::string() : WindowsErrorText(static_cast<unsigned long>(error));
}

}  // namespace doorlock::testing
