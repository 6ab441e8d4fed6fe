#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"

namespace doorlock {

// The daily log: one file named after the day the program started, beside the executable.
// Each entry is opened, appended and closed on its own, so other programs may read, copy or
// delete the file at any time, and an entry is on disk when WriteLog returns.
class TLogFile {
public:
    explicit TLogFile(std::string fileName, TClock clock = Now);

    const std::string& FileName() const { return FileName_; }

    // Appends the time stamp, the UTF-8 message in code page 936 and CR LF. Input/output
    // failures lose the entry silently; entries from several threads never interleave.
    void WriteLog(std::string_view message) const;

private:
    const std::string FileName_;
    const TClock Clock_;
    mutable std::mutex WriteMutex_;
};

// The file name for a start day: directory (with its trailing "/"), "yyyymmdd" and ".LOG".
std::string LogFileNameFor(const std::string& directory, TDateTime startTime);

}  // namespace doorlock
