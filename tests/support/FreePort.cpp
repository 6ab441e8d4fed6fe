#include "FreePort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "DrawPort.h"

namespace doorlock::testing {

namespace {

// Shared by every test process of the machine, whoever runs it: writable by all and sticky, as
// /tmp is.
constexpr char kPortLocks[] = "/tmp/doorlock-test-ports";

// Nothing is bound to the port on any address, as the programs under test take it, not even a
// socket that lets others share it.
bool Bindable(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

// The port is this process's while it holds the lock of the port's file. The file stays open,
// so the system lets the lock go only when the process ends, however it ends; the programs the
// tests start do not inherit it, or one left running would keep the port from every later test.
bool Reserve(std::uint16_t port) {
    // The modes again after making: the umask takes bits off what other users' tests need.
    if (::mkdir(kPortLocks, 01777) == 0) ::chmod(kPortLocks, 01777);
    const std::string path = std::string(kPortLocks) + "/" + std::to_string(port);
    const int lock = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock < 0) return false;
    ::fchmod(lock, 0666);
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && Bindable(port)) return true;
    ::close(lock);
    return false;
}

}  // namespace

std::uint16_t FreePort() { return DrawPort(LinuxTestPorts, Reserve); }

long AcceptQueueLength(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos ||
            std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

}  // namespace doorlock::testing
