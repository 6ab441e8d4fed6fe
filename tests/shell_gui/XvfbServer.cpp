/*
 * Starts Xvfb as a child process and learns over a pipe which display it took, so that a
 * constructed object has a server ready for clients; the destructor ends the child and waits for
 * it.
 */
#include "XvfbServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace doorlock::testing {

TXvfbServer::TXvfbServer() {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    // Xvfb writes the display number it took to the descriptor it is given, once it accepts
    // connections.
    const std::string displayFd = std::to_string(pipeEnds[1]);
    std::vector<std::string> arguments = {"Xvfb",  "-displayfd", displayFd, "-screen",
                                          "0",     "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child inherits the pipe's write end. The parent's copy is closed right after, or the
    // read loop would wait forever if Xvfb died early.
    const int spawned = ::posix_spawnp(&Pid_, "Xvfb", nullptr, nullptr, argv.data(), environ);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("Xvfb could not be started (package xvfb)");
    }
    std::string number;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeEnds[0]);
    // "99\n" gives ":99"; end of file before any digit leaves the number empty.
    if (number.empty()) {
        ::kill(Pid_, SIGTERM);
        ::waitpid(Pid_, nullptr, 0);
        throw std::runtime_error("Xvfb ended without a display");
    }
    Display_ = ":" + number;
}

TXvfbServer::~TXvfbServer() {
    ::kill(Pid_, SIGTERM);
    ::waitpid(Pid_, nullptr, 0);
}

}  // namespace doorlock::testing
