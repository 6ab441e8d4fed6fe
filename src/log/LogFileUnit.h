#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"

namespace doorlock {

// One writer at a time; a caller waits for its turn only until its deadline.
class TWriterTurn {
public:
    bool TakeBy(std::chrono::steady_clock::time_point deadline);
    void Give();

private:
    std::mutex Mutex_;
    std::condition_variable Given_;
    bool Taken_ = false;
};

// The daily log: one file named after the day the program started, beside the executable.
// Each entry is opened, appended and closed on its own, so other programs may read, copy or
// delete the file at any time, and an entry is on disk when WriteLog returns.
class TLogFile {
public:
    // How long an entry waits for another program that holds the day's file locked before it
    // is lost like any other input/output failure: a foreign program must not stall requests.
    static constexpr std::chrono::milliseconds LockWaitLimit{2000};

    explicit TLogFile(std::string fileName, TClock clock = Now,
                      std::chrono::milliseconds lockWaitLimit = LockWaitLimit);

    const std::string& FileName() const { return FileName_; }

    // Appends the time stamp, the UTF-8 message in code page 936 and CR LF. An entry is
    // written whole or not at all; input/output failures lose it silently. Entries from
    // several threads or programs never interleave, and their stamps follow the file's order.
    void WriteLog(std::string_view message) const;

private:
    const std::string FileName_;
    const TClock Clock_;
    const std::chrono::milliseconds LockWaitLimit_;
    mutable TWriterTurn WriteTurn_;
};

// The file name for a start day: directory (with its trailing "/"), "yyyymmdd" and ".LOG".
std::string LogFileNameFor(const std::string& directory, TDateTime startTime);

}  // namespace doorlock
