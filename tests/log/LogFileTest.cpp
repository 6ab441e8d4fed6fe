#include "LogFileUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "TempDirectory.h"

namespace doorlock {
namespace {

using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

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
