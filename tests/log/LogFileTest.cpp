#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "LogFileUnit.h"
#include "TempDirectory.h"

namespace doorlock {
namespace {

using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// Another program that holds the file's exclusive lock from construction until Release.
class TForeignLock {
public:
    explicit TForeignLock(const std::string& path) {
        int locked[2], release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        Pid_ = ::fork();
        if (Pid_ == 0) {  // only async-signal-safe calls from here on
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char byte = 'L';
            if (::write(locked[1], &byte, 1) != 1) ::_exit(1);
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        ReleaseFd_ = release[1];
        char byte = 0;
        const bool holding = ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
        if (!holding) throw std::runtime_error("the other program could not lock the file");
    }
    ~TForeignLock() { Release(); }
    TForeignLock(const TForeignLock&) = delete;
    TForeignLock& operator=(const TForeignLock&) = delete;

    // Ends the other program, which releases its lock.
    void Release() {
        if (Pid_ <= 0) return;
        ::close(ReleaseFd_);
        ::waitpid(Pid_, nullptr, 0);
        Pid_ = -1;
    }

private:
    pid_t Pid_ = -1;
    int ReleaseFd_ = -1;
};

// True when some other open file description holds the file's lock.
bool IsLockedByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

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

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetFormatSettings(DoorlockFormatSettings()); }

    TTempDirectory Dir;
    TDateTime ClockValue = At(2024, 5, 1, 9, 8, 7);
    TClock Clock = [this] { return ClockValue; };
};

TEST_F(LogFileTest, NameIsTheStartDay) {
    EXPECT_EQ(LogFileNameFor("/opt/lock/", At(2024, 5, 1, 23, 59, 59)), "/opt/lock/20240501.LOG");
    EXPECT_EQ(LogFileNameFor("/opt/lock/", At(987, 12, 3)), "/opt/lock/09871203.LOG");
}

TEST_F(LogFileTest, EntriesAreStampedAndEndedWithCrLf) {
    const std::string path = Dir.File("20240501.LOG");
    TLogFile log(path, Clock);
    EXPECT_FALSE(std::filesystem::exists(path)) << "construction touches no file";

    log.WriteLog("收到消息: \r\n<Request type=\"ReadCard\"/>");
    log.WriteLog("");
    ClockValue = At(2024, 5, 2, 0, 0, 1);  // past midnight: still the start day's file
    log.WriteLog("读卡成功，卡号为：123");

    EXPECT_EQ(ReadFileBytes(path),
              "2024-05-01 09:08:07 \xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: \r\n"
              "<Request type=\"ReadCard\"/>\r\n"
              "2024-05-01 09:08:07 \r\n"
              "2024-05-02 00:00:01 \xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6\xA3\xAC\xBF\xA8\xBA\xC5"
              "\xCE\xAA\xA3\xBA" "123\r\n");
}

TEST_F(LogFileTest, AppendsToTheDaysFileAfterARestartAndRecreatesADeletedOne) {
    const std::string path = Dir.File("20240501.LOG");
    WriteFileBytes(path, "earlier run\r\n");
    TLogFile(path, Clock).WriteLog("again");
    EXPECT_EQ(ReadFileBytes(path), "earlier run\r\n2024-05-01 09:08:07 again\r\n");

    TLogFile log(path, Clock);
    std::filesystem::remove(path);
    log.WriteLog("anew");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 anew\r\n");
}

TEST_F(LogFileTest, StampUsesTheTimeSeparatorInForce) {
    TFormatSettings settings;
    settings.TimeSeparator = '.';
    SetFormatSettings(settings);
    const std::string path = Dir.File("x.LOG");
    TLogFile(path, Clock).WriteLog("m");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09.08.07 m\r\n");
}

TEST_F(LogFileTest, FailuresAreSilentAndDoNotShutOutLaterEntries) {
    const std::string inMissingDirectory = Dir.File("missing/20240501.LOG");
    EXPECT_NO_THROW(TLogFile(inMissingDirectory, Clock).WriteLog("lost"));
    EXPECT_FALSE(std::filesystem::exists(inMissingDirectory));

    const std::string aDirectory = Dir.File("dir.LOG");
    std::filesystem::create_directory(aDirectory);
    EXPECT_NO_THROW(TLogFile(aDirectory, Clock).WriteLog("lost"));

    if (geteuid() != 0) {  // permissions do not hold back the superuser
        const std::string readOnly = Dir.File("ro");
        std::filesystem::create_directory(readOnly);
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
        EXPECT_NO_THROW(TLogFile(readOnly + "/x.LOG", Clock).WriteLog("lost"));
        EXPECT_FALSE(std::filesystem::exists(readOnly + "/x.LOG"));
    }

    const std::string path = Dir.File("ok.LOG");
    TLogFile log(path, Clock);
    std::filesystem::create_directory(path + ".blocker");
    log.WriteLog("kept");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 kept\r\n");
}

TEST_F(LogFileTest, AnEntryWaitsForAnotherProgramsLock) {
    const std::string path = Dir.File("waits.LOG");
    TLogFile log(path, Clock, std::chrono::minutes(10));
    TForeignLock other(path);
    std::thread writer([&log] { log.WriteLog("after the other program"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadFileBytes(path), "") << "nothing is written while the other program holds it";
    other.Release();
    writer.join();
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 after the other program\r\n");
}

TEST_F(LogFileTest, AnEntryIsLostWhenAnotherProgramHoldsTheLockPastTheLimit) {
    const std::string path = Dir.File("held.LOG");
    TLogFile log(path, Clock, std::chrono::milliseconds(50));
    TForeignLock other(path);
    log.WriteLog("lost");  // returns while the other program still holds the file
    other.Release();
    log.WriteLog("kept");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 kept\r\n");
}

// One request writes several entries: once one of them has waited out another program's
// lock, those that follow try the lock and do not wait again, so they are lost together
// instead of each costing the wait. The first entry that finds the lock free is written.
TEST_F(LogFileTest, AfterOneWaitRunsOutTheEntriesThatFollowDoNotWaitAgain) {
    const std::string path = Dir.File("held.LOG");
    const auto wait = std::chrono::milliseconds(300);
    TLogFile log(path, Clock, wait);
    TForeignLock other(path);
    // Held for many waits: an entry that waited again would outlast it and be written.
    std::thread releaser([&other, wait] {
        std::this_thread::sleep_for(wait * 7);
        other.Release();
    });
    for (int entry = 0; entry < 20; ++entry) log.WriteLog("lost " + std::to_string(entry));
    releaser.join();
    log.WriteLog("kept");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 kept\r\n");
}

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

TEST_F(LogFileTest, TheStampIsReadWithTheFileLocked) {
    const std::string path = Dir.File("order.LOG");
    bool lockedWhenStamped = false;
    TLogFile log(path, [&] {
        lockedWhenStamped = IsLockedByAnother(path);
        return ClockValue;
    });
    log.WriteLog("m");
    EXPECT_TRUE(lockedWhenStamped);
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

TEST_F(LogFileTest, EntriesFromManyThreadsNeverInterleave) {
    const std::string path = Dir.File("threads.LOG");
    TLogFile log(path, Clock);
    constexpr int threadCount = 8;
    constexpr int entriesPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&log, t] {
            const std::string body(100, static_cast<char>('a' + t));
            for (int i = 0; i < entriesPerThread; ++i) log.WriteLog(body + "\r\n" + body);
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream lines(ReadFileBytes(path));
    std::string stamped, continued;
    int entries = 0;
    while (std::getline(lines, stamped) && std::getline(lines, continued)) {
        ASSERT_EQ(stamped.size(), 20u + 100u + 1u) << "entry " << entries;
        const char letter = stamped[20];
        ASSERT_EQ(stamped.substr(20), std::string(100, letter) + "\r");
        ASSERT_EQ(continued, std::string(100, letter) + "\r");
        ++entries;
    }
    EXPECT_EQ(entries, threadCount * entriesPerThread);
}

}  // namespace
}  // namespace doorlock
