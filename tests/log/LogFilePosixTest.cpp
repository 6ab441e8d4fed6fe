// The log's faults that only POSIX systems can stage: FIFOs, a full disk by the file size
// limit, a directory its owner may not write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

#include "LogFileTest.h"

namespace doorlock {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Files this process writes may grow to only `limit` bytes while the object lives, as on a
// disk that is full; writing past it fails instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &Saved_);
        SavedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, Saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Saved_);
        std::signal(SIGXFSZ, SavedHandler_);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Saved_{};
    void (*SavedHandler_)(int) = nullptr;
};

// Writes to standard error go to a file while the object lives.
class TCapturedStandardError {
public:
    explicit TCapturedStandardError(const std::string& path)
        : Saved_(::dup(STDERR_FILENO)), Path_(path) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~TCapturedStandardError() { Restore(); }
    TCapturedStandardError(const TCapturedStandardError&) = delete;
    TCapturedStandardError& operator=(const TCapturedStandardError&) = delete;

    // Standard error as before; what was written to it meanwhile.
    std::string Restore() {
        if (Saved_ >= 0) {
            ::dup2(Saved_, STDERR_FILENO);
            ::close(Saved_);
            Saved_ = -1;
        }
        return ReadFileBytes(Path_);
    }

private:
    int Saved_;
    std::string Path_;
};

// Writes entries on a thread of their own and awaits them at most a harness limit, so a write
// held up fails the test instead of hanging it; a reader then opened at the name lets an open
// that waits for one go on.
bool WritesReturn(const TLogFile& log, const std::string& path, int entries) {
    auto writes = std::async(std::launch::async, [&log, entries] {
        for (int entry = 0; entry < entries; ++entry) log.WriteLog("lost");
    });
    if (writes.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writes.wait();
    if (reader >= 0) ::close(reader);
    return false;
}

// Whatever lies at the log's name that is no regular file takes no entry and holds no caller
// up (a FIFO with or without a reader would otherwise block the open or take the entries); it
// is said once on standard error until a regular file is there again.
TEST_F(LogFileTest, NothingButARegularFileTakesEntriesAndTheFaultIsSaidOnce) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }},
        {"FIFO with a reader",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"symbolic link",
         [this](const std::string& p) {
             std::filesystem::create_symlink(Dir.File("elsewhere"), p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir.File(std::string(c.name) + ".LOG");
        c.make(path);
        const int reader = std::string(c.name) == "FIFO with a reader"
                               ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
        TLogFile log(path, Clock);
        TCapturedStandardError standardError(Dir.File("stderr.txt"));
        EXPECT_TRUE(WritesReturn(log, path, 3)) << "a write was held up";
        std::filesystem::remove(path);
        log.WriteLog("kept");
        EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 kept\r\n");
        // Back again after a regular file: said again.
        std::filesystem::remove(path);
        c.make(path);
        log.WriteLog("lost");
        const std::string said = std::string(TLogFile::NotRegularFileMessage) + path + "\n";
        EXPECT_EQ(standardError.Restore(), said + said);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "an entry went into the FIFO";
            ::close(reader);
        }
    }
}

TEST_F(LogFileTest, AnEntryIsWrittenWholeOrNotAtAllOnAFullDisk) {
    const std::string path = Dir.File("full.LOG");
    const std::string before = "2024-05-01 09:08:07 first\r\n";
    WriteFileBytes(path, before);
    TLogFile log(path, Clock);
    {
        const TFileSizeLimit full(before.size() + 25);  // room for a part of the next entry
        log.WriteLog(std::string(100, 'x'));
        EXPECT_EQ(ReadFileBytes(path), before) << "the torn entry is cut off again";
    }
    log.WriteLog("next");
    EXPECT_EQ(ReadFileBytes(path), before + "2024-05-01 09:08:07 next\r\n");
}

TEST_F(LogFileTest, AnEntryForADirectoryNobodyMayWriteIsLostSilently) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold back the superuser";
    const std::string readOnly = Dir.File("ro");
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    EXPECT_NO_THROW(TLogFile(readOnly + "/x.LOG", Clock).WriteLog("lost"));
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/x.LOG"));
}

}  // namespace
}  // namespace doorlock
