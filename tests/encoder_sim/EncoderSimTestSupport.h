#pragma once

#include "EncoderStateUnit.h"
#include "TempDirectory.h"
#include "TestEnvironment.h"
#include "libDriver_M1_0.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace doorlock::testing {

// Each test gets its own encoder: a state file in a fresh temporary directory, named to the
// library through the environment.
class EncoderSimTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironment("DOORLOCK_ENCODER_STATE", StatePath()); }
    void TearDown() override { UnsetEnvironment("DOORLOCK_ENCODER_STATE"); }

    std::string StatePath() const { return Dir.File("EncoderSim.state"); }
    std::string JournalPath() const { return StatePath() + ".journal"; }
    TEncoderState State() const { return ParseState(ReadFileBytes(StatePath())); }
    void SetState(const TEncoderState& State) const {
        WriteFileBytes(StatePath(), FormatState(State));
    }
    std::vector<std::string> JournalLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(JournalPath()));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TTempDirectory Dir;
};

inline TCardFields Fields(const TCardInfo& Card) {
    TCardFields fields;
    std::memcpy(fields.data(), &Card, sizeof Card);
    return fields;
}

inline TCardInfo CardFrom(const TCardFields& Fields) {
    TCardInfo card;
    std::memcpy(&card, Fields.data(), sizeof card);
    return card;
}

// A card whose fields are 100, 101, ... 125, so any shift or gap shows.
inline TCardInfo NumberedCard() {
    TCardFields fields;
    for (std::size_t i = 0; i < kCardFields; ++i) {
        fields[i] = static_cast<std::int32_t>(100 + i);
    }
    return CardFrom(fields);
}

// A check-in as the network driver fills it: room 01-02-03 until 2026-05-03 12:00.
inline TCheckInInfo SampleCheckIn(std::int32_t NewCard = 1) {
    return TCheckInInfo{1, 2, 3, NewCard, 2026, 5, 3, 12, 0, 0, 0x8001, 0};
}

}  // namespace doorlock::testing
