#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "LogFileTest.h"
#include "PlatformFileUnit.h"
#include "ToolRun.h"

namespace doorlock {
namespace {

using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

// Another program that holds the file's exclusive lock from construction until Release.
class TForeignLock {
public:
    TForeignLock(const std::string& path, const TTempDirectory& dir)
        : Locked_(dir.File("other-locked")), Release_(dir.File("other-release")) {
        std::filesystem::remove(Locked_);
        std::filesystem::remove(Release_);
        Holder_ = std::async(std::launch::async, [path, this] {
            return testing::RunTool(testing::BuildProgramPath("hold-file-lock"),
                                    {path, Locked_, Release_});
        });
        while (!std::filesystem::exists(Locked_)) {
            if (Holder_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
                throw std::runtime_error("the other program could not lock the file: " +
                                         Holder_.get().Err);
        }
    }
    ~TForeignLock() { Release(); }
    TForeignLock(const TForeignLock&) = delete;
    TForeignLock& operator=(const TForeignLock&) = delete;

    // Ends the other program, which releases its lock.
    void Release() {
        if (!Holder_.valid()) return;
        WriteFileBytes(Release_, "");
        Holder_.get();
    }

private:
    const std::string Locked_;
    const std::string Release_;
    std::future<testing::TToolResult> Holder_;
};

// True when some other open file holds the file's lock.
bool IsLockedByAnother(const std::string& path) {
    TSystemFile file(path, TSystemFile::TOpenFor::Reading);
    return file.IsOpen() && !file.TryLock();
}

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

    const std::string path = Dir.File("ok.LOG");
    TLogFile log(path, Clock);
    std::filesystem::create_directory(path + ".blocker");
    log.WriteLog("kept");
    EXPECT_EQ(ReadFileBytes(path), "2024-05-01 09:08:07 kept\r\n");
}

TEST_F(LogFileTest, AnEntryWaitsForAnotherProgramsLock) {
    const std::string path = Dir.File("waits.LOG");
    TLogFile log(path, Clock, std::chrono::minutes(10));
    TForeignLock other(path, Dir);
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
    TForeignLock other(path, Dir);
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
    TForeignLock other(path, Dir);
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

TEST_F(LogFileTest, EntriesFromManyThreadsNeverInterleave) {
    const std::string path = Dir.File("threads.LOG");
    // Waits as long as it takes, so that a slow system loses no entry to the wait limit.
    TLogFile log(path, Clock, std::chrono::minutes(10));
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
