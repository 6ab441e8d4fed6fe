#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DateTimeUnit.h"
#include "EncoderStateUnit.h"
#include "FormatSettingsUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SharedOptionUnit.h"
#include "TempDirectory.h"
#include "TestEnvironment.h"
#include "TextCodecUnit.h"

namespace doorlock::testing {

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// One line of the simulator's journal: Function(Arguments) = Code, then what it noted.
struct TJournalCall {
    std::string Function;
    std::string Arguments;
    std::string Result;  // the code and anything after it
};

// Counts how often the windows layer was asked for the options dialog.
class TCountingOptionsHost : public TOptionsDialogHost {
public:
    void ShowOptionsDialog() override { ++Shown; }
    int Shown = 0;
};

// Every test gets its own encoder (a state file in a fresh directory, named to the library
// through the environment), its own log file, and a lock host that wants the credentials the
// options hold.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFormatSettings(DoorlockFormatSettings());
        testing::SetEnvironment("DOORLOCK_ENCODER_STATE", StatePath());
        TEncoderState state;
        state.UserName = "admin";
        state.Password = "secret";
        SetState(state);
    }
    void TearDown() override { testing::UnsetEnvironment("DOORLOCK_ENCODER_STATE"); }

    static TOption DefaultOption() {
        TOption option("Option.ini");
        option.Version = "Network";
        option.PortName = "COM1";
        option.UserName = "admin";
        option.Password = "secret";
        option.RemoteIP = "127.0.0.1";
        option.RemotePort = "58990";
        option.ConnectPublicDoor = "0000000000000000";
        option.HotelID = "7";
        return option;
    }

    // Changes the options as the options dialog does: a whole new set.
    template <class TChange>
    void ChangeOption(TChange&& Change) {
        TOption option = *Options->Get();
        Change(option);
        Options->Replace(std::move(option));
    }

    std::string StatePath() const { return Dir.File("EncoderSim.state"); }
    std::string JournalPath() const { return StatePath() + ".journal"; }
    TEncoderState State() const { return ParseState(ReadFileBytes(StatePath())); }
    void SetState(const TEncoderState& State) const {
        WriteFileBytes(StatePath(), FormatState(State));
    }
    void LayCard(const std::optional<TCardFields>& Card) const {
        TEncoderState state = State();
        state.Card = Card;
        SetState(state);
    }
    void Fail(TEncoderFunction Function, std::int32_t Code) const {
        TEncoderState state = State();
        state.FailCode(Function) = Code;
        SetState(state);
    }

    std::vector<TJournalCall> Journal() const {
        std::vector<TJournalCall> calls;
        std::istringstream in(ReadFileBytes(JournalPath()));
        for (std::string line; std::getline(in, line);) {
            // "yyyy-mm-dd hh:nn:ss " before the call
            const std::string call = line.substr(20);
            const auto open = call.find('(');
            const auto close = call.rfind(") = ");
            calls.push_back({call.substr(0, open), call.substr(open + 1, close - open - 1),
                             call.substr(close + 4)});
        }
        return calls;
    }
    std::vector<std::string> JournalFunctions() const {
        std::vector<std::string> functions;
        for (const auto& call : Journal()) functions.push_back(call.Function);
        return functions;
    }

    // The log's messages in UTF-8, without their time stamps.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string text = AnsiToUtf8(ReadFileBytes(LogPath()));
        // Each entry: "yyyy-mm-dd hh:nn:ss ", the message, CR LF.
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(
                text.substr(std::min(start + 20, end), end - std::min(start + 20, end)));
            start = end + 2;
        }
        return lines;
    }
    std::string LogPath() const { return Dir.File("20240501.LOG"); }

    TTempDirectory Dir;
    std::shared_ptr<TSharedOption> Options = std::make_shared<TSharedOption>(DefaultOption());
    TLogFile Log{LogPath(), [] { return At(2024, 5, 1, 9, 8, 7); }};
};

// A guest card of room 1-2-3 starting 05-06 07:08 in StartYear, reported as it stands.
inline TCardFields GuestCard(std::int32_t StartYear, std::int32_t SeqNo = 9) {
    TCardFields card =
        MakeGuestCard({7, 1, 2, 3, SeqNo, 1, {2000, 5, 6, 7, 8}, {2026, 5, 3, 12, 0}});
    card[7] = StartYear;
    return card;
}

}  // namespace doorlock::testing
