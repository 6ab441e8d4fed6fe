#pragma once

#include <gtest/gtest.h>

#include "FormatSettingsUnit.h"
#include "LogFileUnit.h"
#include "TempDirectory.h"

namespace doorlock {

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// A log in a directory of its own, with a clock that stands still.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetFormatSettings(DoorlockFormatSettings()); }

    testing::TTempDirectory Dir;
    TDateTime ClockValue = At(2024, 5, 1, 9, 8, 7);
    TClock Clock = [this] { return ClockValue; };
};


}  // namespace doorlock
