#pragma once

#include <sys/types.h>

#include <string>

namespace doorlock::testing {

// An X server of its own for a test program: Xvfb on a display number it picks itself, so
// tests need no display of the machine and never meet another run's server.
class TXvfbServer {
public:
    TXvfbServer();
    ~TXvfbServer();
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& Display() const { return Display_; }

private:
    pid_t Pid_ = -1;
    std::string Display_;
};

}  // namespace doorlock::testing
