#include "EncoderStateUnit.h"

#include "libDriver_M1_0.h"

#include "PlatformProcessUnit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace doorlock {

namespace {

// Anything larger is not a state file someone meant to give the encoder.
constexpr std::size_t kMaxStateFileSize = 64 * 1024;

// The order must follow TEncoderFunction, since the enum's value is the index here. The names are
// also part of the file's keys, as in "Fail.ReadCard", so renaming one makes existing state files
// unreadable.
constexpr std::array<std::string_view, kEncoderFunctions> kFunctionNames = {
    "ReadCard", "WriteCard", "ClearCard", "CheckInV2", "CheckOut"};

constexpr std::string_view kFailPrefix = "Fail.";

// Text of nothing but blanks gives an empty view. Taking \r as a blank lets a file with Windows
// line ends load. The result points into Text and lives no longer than that does.
std::string_view Trim(std::string_view Text) {
    const auto first = Text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = Text.find_last_not_of(" \t\r");
    return Text.substr(first, last - first + 1);
}

// Runs a file operation of the state file, reporting its failure as the state's.
template <class TOperation>
auto StateFileOperation(TOperation&& Operation) {
    try {
        return Operation();
    } catch (const EPlatformFile& error) {
        throw EEncoderState(error.what());
    }
}

// Serialises the threads of this process, whichever state file they use; the lock file does the
// same between processes.
std::mutex& ProcessLock() {
    static std::mutex lock;
    return lock;
}

std::int32_t ParseBounded(std::string_view Key, std::string_view Value, std::int32_t Low,
                          std::int32_t High) {
    const auto number = ParseInt32(Value);
    if (!number || *number < Low || *number > High) {
        throw EEncoderState(std::string(Key) + " must be an integer from " + std::to_string(Low) +
                            " to " + std::to_string(High));
    }
    return *number;
}

std::optional<TCardFields> ParseCard(std::string_view Value) {
    if (Value == "none") {
        return std::nullopt;
    }
    TCardFields card{};
    std::size_t count = 0;
    while (!(Value = Trim(Value)).empty()) {
        // The last number has no blank after it; find_first_of then gives npos, and min turns that
        // into the rest of the text.
        const auto end = std::min(Value.find_first_of(" \t"), Value.size());
        const auto number = ParseInt32(Value.substr(0, end));
        // A bad number and a 27th one end alike: count is set to 27, which fails the test below.
        // Checking the count before storing also keeps the index inside the array.
        if (!number || count == kCardFields) {
            count = kCardFields + 1;
            break;
        }
        card[count++] = *number;
        Value.remove_prefix(end);
    }
    if (count != kCardFields) {
        throw EEncoderState("Card must be none or 26 integers");
    }
    return card;
}

}  // namespace

std::string_view FunctionName(TEncoderFunction Function) {
    return kFunctionNames.at(static_cast<std::size_t>(Function));
}

std::optional<TEncoderFunction> FunctionFromName(std::string_view Name) {
    for (std::size_t i = 0; i < kFunctionNames.size(); ++i) {
        if (kFunctionNames[i] == Name) {
            return static_cast<TEncoderFunction>(i);
        }
    }
    return std::nullopt;
}

std::int32_t& TEncoderState::FailCode(TEncoderFunction Function) {
    return Fail.at(static_cast<std::size_t>(Function));
}

std::int32_t TEncoderState::FailCode(TEncoderFunction Function) const {
    return Fail.at(static_cast<std::size_t>(Function));
}

// The whole text must be one decimal number in range. "12x" stops before the end, "2147483648"
// overflows, and from_chars takes neither a leading blank nor a plus sign; each gives nullopt.
std::optional<std::int32_t> ParseInt32(std::string_view Text) {
    std::int32_t value = 0;
    const auto* end = Text.data() + Text.size();
    const auto [ptr, error] = std::from_chars(Text.data(), end, value);
    if (Text.empty() || error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// True for text that survives being saved and loaded. An = or # inside is fine, because ParseState
// splits at the first = and looks for # at the start of the line.
bool IsStorableText(std::string_view Text) {
    return Text.find_first_of("\r\n") == std::string_view::npos && Trim(Text) == Text;
}

std::string FormatCard(const std::optional<TCardFields>& Card) {
    if (!Card) {
        return "none";
    }
    std::string text;
    for (const auto field : *Card) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(field);
    }
    return text;
}

// Writes the file anew from the state, so comments or a key order someone put in by hand are gone
// after the next save. UserName and Password go in unescaped and must satisfy IsStorableText.
std::string FormatState(const TEncoderState& State) {
    std::string text =
        "# Card encoder simulator state: one \"Key = Value\" a line; lines starting with # are "
        "ignored.\n"
        "# Card: the 26 fields of the card lying on the encoder, or none.\n"
        "Card = " +
        FormatCard(State.Card) +
        "\n"
        "# Lock host: the credentials it takes (both empty: any), the last sequence number it\n"
        "# handed out, the hotel it writes into the cards it issues.\n"
        "UserName = " +
        State.UserName + "\nPassword = " + State.Password +
        "\nSeqNo = " + std::to_string(State.SeqNo) + "\nHotelID = " + std::to_string(State.HotelID) +
        "\n# Milliseconds each call takes.\nDelayMs = " + std::to_string(State.DelayMs) +
        "\n# Code a function returns instead of doing its work; 0 lets it work.\n";
    for (std::size_t i = 0; i < kEncoderFunctions; ++i) {
        text += std::string(kFailPrefix) + std::string(kFunctionNames[i]) + " = " +
                std::to_string(State.Fail[i]) + "\n";
    }
    return text;
}

// A key that is absent keeps its default from TEncoderState, and a repeated key takes its last
// value. An unknown key is an error, so a misspelt one does not pass unnoticed.
TEncoderState ParseState(std::string_view Text) {
    TEncoderState state;
    std::size_t lineNo = 0;
    while (!Text.empty()) {
        const auto end = std::min(Text.find('\n'), Text.size());
        const auto line = Trim(Text.substr(0, end));
        // Steps over the line and its newline; the min covers a last line without one, where end +
        // 1 would lie past the end.
        Text.remove_prefix(std::min(end + 1, Text.size()));
        ++lineNo;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        try {
            const auto equals = line.find('=');
            if (equals == std::string_view::npos) {
                throw EEncoderState("expected Key = Value");
            }
            const auto key = Trim(line.substr(0, equals));
            const auto value = Trim(line.substr(equals + 1));
            if (key == "Card") {
                state.Card = ParseCard(value);
            } else if (key == "UserName") {
                state.UserName = value;
            } else if (key == "Password") {
                state.Password = value;
            } else if (key == "SeqNo") {
                state.SeqNo = ParseBounded(key, value, 0, kMaxSeqNo);
            } else if (key == "HotelID") {
                state.HotelID = ParseBounded(key, value, INT32_MIN, INT32_MAX);
            } else if (key == "DelayMs") {
                state.DelayMs = ParseBounded(key, value, 0, kMaxDelayMs);
            } else if (const auto function = key.starts_with(kFailPrefix)
                                                 ? FunctionFromName(key.substr(kFailPrefix.size()))
                                                 : std::nullopt) {
                state.FailCode(*function) = ParseBounded(key, value, INT32_MIN, INT32_MAX);
            } else {
                throw EEncoderState("unknown key " + std::string(key));
            }
        } catch (const EEncoderState& error) {
            throw EEncoderState("line " + std::to_string(lineNo) + ": " + error.what());
        }
    }
    return state;
}

std::string DefaultStatePath() {
    if (const auto path = EnvironmentText("DOORLOCK_ENCODER_STATE"); path && !path->empty()) {
        return *path;
    }
    try {
        return DataDirectoryBeside(ExecutableDirectory()) + "EncoderSim.state";
    } catch (const std::runtime_error& error) {
        throw EEncoderState(error.what());
    }
}

TEncoderStateFile::TEncoderStateFile(std::string Path) : FPath(std::move(Path)) {}

TEncoderStateFile::TLock::TLock(const std::string& LockPath)
    : FThreadLock(ProcessLock()),
      FFileLock(StateFileOperation([&] { return std::make_unique<TExclusiveFileLock>(LockPath); })) {}

TEncoderStateFile::TLock TEncoderStateFile::Lock() const {
    // The lock is on a file of its own, so Save can replace the state file while the lock is held.
    // It lasts as long as the returned object.
    return TLock(FPath + ".lock");
}

TEncoderState TEncoderStateFile::Load() const {
    const auto text =
        StateFileOperation([&] { return ReadFileNoFollow(FPath, kMaxStateFileSize); });
    // With no file there yet, the encoder starts from the default state; the first Save creates
    // the file.
    if (!text) {
        return TEncoderState{};
    }
    try {
        return ParseState(*text);
    } catch (const EEncoderState& error) {
        throw EEncoderState(FPath + ": " + error.what());
    }
}

void TEncoderStateFile::Save(const TEncoderState& State) const {
    StateFileOperation([&] { ReplaceWholeFile(FPath, FormatState(State)); });
}

void TEncoderStateFile::AppendJournal(std::string_view Line) const {
    // Never through a symbolic link: the journal is written to no file but its own.
    std::string text(Line);
    text += '\n';
    // The result is dropped on purpose: the state is already saved by now, and a failed append
    // reported this way does not change the code the caller gets.
    static_cast<void>(AppendFileNoFollow(JournalPath(), text));
}

std::string TEncoderStateFile::ReadJournal() const {
    // Read whole by a person or a test; unlike the state file it may grow without bound.
    return StateFileOperation([&] { return ReadFileNoFollow(JournalPath(), SIZE_MAX); })
        .value_or(std::string());
}

TCardFields MakeGuestCard(const TGuestCardSpec& Guest) {
    static_assert(sizeof(TCardInfo) == sizeof(TCardFields));
    constexpr std::int32_t period[] = {255, 255, 255, 15, 255, 255, 255, 15};
    // Starts from zeros, so a field not assigned below is 0 in the card and not leftover memory.
    TCardInfo card{};
    card.HotelID = Guest.HotelID;
    card.CardType = CARD_TYPE_GUEST;
    card.Building = Guest.Building;
    card.Floor = Guest.Floor;
    card.Room = Guest.Room;
    card.Mark = 15;
    card.SeqNo = Guest.SeqNo;
    // The start year keeps two digits and the end year is stored as given: a stay within 2024 has
    // 24 as StartYear and 2024 as EndYear.
    card.StartYear = Guest.Start.Year % 100;
    card.StartMonth = Guest.Start.Month;
    card.StartDay = Guest.Start.Day;
    card.StartHour = Guest.Start.Hour;
    card.StartMinute = Guest.Start.Minute;
    card.EndYear = Guest.End.Year;
    card.EndMonth = Guest.End.Month;
    card.EndDay = Guest.End.Day;
    card.EndHour = Guest.End.Hour;
    card.EndMinute = Guest.End.Minute;
    // Copies as many bytes as card.Period has, so the array above must have at least that many
    // values.
    std::memcpy(card.Period, period, sizeof card.Period);
    card.NewCard = Guest.NewCard;
    TCardFields fields;
    std::memcpy(fields.data(), &card, sizeof card);
    return fields;
}

}  // namespace doorlock
