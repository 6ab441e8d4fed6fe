#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"

namespace doorlock {

class TSystemFile;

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
//
// Nothing placed at the log's name can hold up a caller: the file is opened without waiting
// and written only when it is a regular file. Anything else there (a FIFO, a device, a
// directory, a symbolic link) loses the entries like any other input/output failure, and is
// said once on standard error, where a service manager keeps it.
class TLogFile {
public:
    // How long an entry waits for another program that holds the day's file locked before it
    // is lost like any other input/output failure: a foreign program must not stall requests.
    static constexpr std::chrono::milliseconds LockWaitLimit{2000};
    // Once an entry's wait has run out, the entries of this long after it try the lock once
    // and do not wait: a request writes several entries, and together they wait no longer than
    // one. The first entry that finds the lock free ends this early.
    static constexpr std::chrono::seconds LockHeldWindow{10};
    // Said on standard error, followed by the file's name, when the log's name holds no
    // regular file.
    static constexpr const char* NotRegularFileMessage = "日志文件不是普通文件，日志未写入：";

    explicit TLogFile(std::string fileName, TClock clock = Now,
                      std::chrono::milliseconds lockWaitLimit = LockWaitLimit);

    const std::string& FileName() const { return FileName_; }

    // Appends the time stamp, the UTF-8 message in code page 936 and CR LF. An entry is
    // written whole or not at all; input/output failures lose it silently. Entries from
    // several threads or programs never interleave, and their stamps follow the file's order.
    void WriteLog(std::string_view message) const;

private:
    using TDeadline = std::chrono::steady_clock::time_point;

    // These run with the writer's turn held, which also guards the state below.
    // The day's file opened for one entry, or nothing.
    std::unique_ptr<TSystemFile> OpenRegularFile() const;
    // Takes the file lock that other programs take too, waiting for it only outside a window
    // in which another program has already held it past an entry's wait.
    bool LockForEntry(TSystemFile& file, TDeadline deadline) const;

    const std::string FileName_;
    const TClock Clock_;
    const std::chrono::milliseconds LockWaitLimit_;
    mutable TWriterTurn WriteTurn_;
    // Until when entries do not wait for another program's lock.
    mutable TDeadline LockHeldUntil_{};
    // The log's name holds no regular file and standard error has been told.
    mutable bool NotRegularFileSaid_ = false;
};

// The file name for a start day: directory (with its trailing "/"), "yyyymmdd" and ".LOG".
std::string LogFileNameFor(const std::string& directory, TDateTime startTime);

}  // namespace doorlock
