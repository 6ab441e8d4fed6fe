#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "BaseDoorlockUnit.h"
#include "ClosingDoorlockUnit.h"
#include "DoorlockServiceUnit.h"
#include "LogFileUnit.h"
#include "Occurrences.h"
#include "TempDirectory.h"
#include "TextCodecUnit.h"

namespace doorlock::testing {
namespace {

class DoorlockServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DOORLOCK_ENCODER_STATE", Dir.File("EncoderSim.state").c_str(), 1);
        WriteFileBytes(Dir.File("Option.ini"), "[DoorlockOption]\r\nVersion=Standalone\r\n");
    }
    void TearDown() override { ::unsetenv("DOORLOCK_ENCODER_STATE"); }

    std::string Journal() const { return ReadFileBytes(Dir.File("EncoderSim.state.journal")); }

    TTempDirectory Dir;
};

TEST_F(DoorlockServiceTest, TheEndWaitsForTheCardOperationUnderWayAndRefusesTheNext) {
    TDoorlockService service(Dir.Prefix());
    service.OpenDoorlock(nullptr);
    WriteFileBytes(Dir.File("EncoderSim.state"), "DelayMs = 1500\n");
    TBaseDoorlock& driver = *service.Services().Doorlock;

    auto underWay = std::async(std::launch::async, [&driver] {
        std::int64_t CardNo = 0;
        return driver.ReadCard(CardNo);
    });
    // The simulator makes its lock file at its first call: the read is then in the encoder.
    while (!std::filesystem::exists(Dir.File("EncoderSim.state.lock"))) std::this_thread::yield();
    service.FinishRequests();
    // The encoder journals a call as it ends it.
    EXPECT_EQ(Occurrences(Journal(), "ReadCard("), 1u)
        << "the end came before the read under way was done";
    underWay.get();

    std::int64_t CardNo = 0;
    EXPECT_FALSE(driver.ReadCard(CardNo));
    EXPECT_FALSE(driver.EraseCard());
    EXPECT_EQ(Occurrences(Journal(), "ReadCard("), 1u)
        << "a read after the end reached the encoder";
    EXPECT_EQ(Occurrences(Journal(), "ClearCard("), 0u) << Journal();
    const std::string log = AnsiToUtf8(ReadFileBytes(service.Services().LogFile->FileName()));
    EXPECT_EQ(Occurrences(log, TClosingDoorlock::RefusedText), 2u) << log;
    service.End();
}

}  // namespace
}  // namespace doorlock::testing
