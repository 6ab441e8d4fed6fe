#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempDirectory.h"

namespace doorlock::testing {

// The program the end-to-end tests run: the window program, or doorlockd where the
// environment variable DOORLOCK_TEST_PROGRAM names it, so that one suite covers both.
std::string ProgramUnderTest();

// A ready executable directory in a temporary folder: a program (the one under test unless
// named), the card encoder library and the delivered Client.mdb copied from the build, as an
// installation lays them out.
class TExecutableDirectory {
public:
    explicit TExecutableDirectory(std::string program = ProgramUnderTest());

    std::string File(const std::string& name) const { return Dir_.File(name); }
    std::string Prefix() const { return Dir_.Prefix(); }
    // Writes Option.ini with the given text (lines ended by CR LF by the caller).
    void WriteOptions(const std::string& text) const;
    // The daily logs as the program wrote them, converted to UTF-8.
    std::string ReadLog() const;
    std::string ProgramPath() const { return File(Program_); }
    std::string EncoderStatePath() const { return File("EncoderSim.state"); }

private:
    TTempDirectory Dir_;
    std::string Program_;
};

// Option.ini of a standalone-edition program on the port that keeps both kinds of record, in
// Client.mdb or, with recordStore, in the PostgreSQL database it names.
std::string RecordKeepingOptions(std::uint16_t port, const std::string& recordStore = "");

// Environment variables for the program, name and value, set over what it inherits.
using TEnvironment = std::vector<std::pair<std::string, std::string>>;

// The program started for real from an executable directory, on Qt's offscreen platform unless
// the environment given names another.
class TRunningProgram {
public:
    explicit TRunningProgram(const TExecutableDirectory& directory, std::uint16_t port,
                             const TEnvironment& environment = {});
    // Stops the program (SIGTERM) if it still runs.
    ~TRunningProgram();
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    std::uint16_t Port() const { return Port_; }
    pid_t Pid() const { return Pid_; }
    // Waits until the port takes connections; false when the program ended first.
    bool WaitUntilListening();
    // Sends a signal and waits for the program to end; the exit status as waitpid gives it.
    int Stop(int signal);
    // Waits up to `wait` for the program to end by itself: its exit status as waitpid gives it
    // (also when WaitUntilListening saw the end), nothing while it still runs.
    std::optional<int> WaitForEnd(std::chrono::seconds wait);
    // What the program wrote to standard error so far.
    std::string StandardError() const;

private:
    std::string StderrPath_;
    std::uint16_t Port_;
    pid_t Pid_ = -1;
    // How it ended, once WaitUntilListening saw it end.
    std::optional<int> EndStatus_;
};

}  // namespace doorlock::testing
