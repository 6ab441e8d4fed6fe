#include "EncoderStateUnit.h"

#include "libDriver_M1_0.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SharedDirectoryUnit.h"

namespace doorlock {

namespace {

// Anything larger is not a state file someone meant to give the encoder.
constexpr std::size_t kMaxStateFileSize = 64 * 1024;

constexpr std::array<std::string_view, kEncoderFunctions> kFunctionNames = {
    "ReadCard", "WriteCard", "ClearCard", "CheckInV2", "CheckOut"};

constexpr std::string_view kFailPrefix = "Fail.";

std::string SystemError(const std::string& What, const std::string& Path, int Error) {
    return What + " " + Path + ": " + std::strerror(Error);
}

std::string_view Trim(std::string_view Text) {
    const auto first = Text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = Text.find_last_not_of(" \t\r");
    return Text.substr(first, last - first + 1);
}

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// The whole file, or nothing when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& Path, std::size_t MaxSize) {
    TFd fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw EEncoderState(SystemError("cannot open", Path, errno));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw EEncoderState(SystemError("cannot read", Path, errno));
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxSize) {
            throw EEncoderState(Path + " is too large");
        }
    }
}

bool WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t written = ::write(Fd, Data.data(), Data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        Data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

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
        const auto end = std::min(Value.find_first_of(" \t"), Value.size());
        const auto number = ParseInt32(Value.substr(0, end));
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

std::optional<std::int32_t> ParseInt32(std::string_view Text) {
    std::int32_t value = 0;
    const auto* end = Text.data() + Text.size();
    const auto [ptr, error] = std::from_chars(Text.data(), end, value);
    if (Text.empty() || error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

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

TEncoderState ParseState(std::string_view Text) {
    TEncoderState state;
    std::size_t lineNo = 0;
    while (!Text.empty()) {
        const auto end = std::min(Text.find('\n'), Text.size());
        const auto line = Trim(Text.substr(0, end));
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
    if (const char* path = std::getenv("DOORLOCK_ENCODER_STATE"); path && *path) {
        return path;
    }
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        throw EEncoderState("cannot find the executable's directory");
    }
    std::string exe(buffer.data(), static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1) + "EncoderSim.state";
}

TEncoderStateFile::TEncoderStateFile(std::string Path) : FPath(std::move(Path)) {}

TEncoderStateFile::TLock::TLock(const std::string& LockPath) : FThreadLock(ProcessLock()) {
    TFd fd(::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  OwnerFileMode(LockPath)));
    if (fd.Get() < 0) {
        throw EEncoderState(SystemError("cannot open", LockPath, errno));
    }
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw EEncoderState(SystemError("cannot lock", LockPath, errno));
        }
    }
    FFd = fd.Release();
}

TEncoderStateFile::TLock::~TLock() {
    // Closing the only descriptor of the open file releases the flock.
    ::close(FFd);
}

TEncoderStateFile::TLock TEncoderStateFile::Lock() const {
    return TLock(FPath + ".lock");
}

TEncoderState TEncoderStateFile::Load() const {
    const auto text = ReadWholeFile(FPath, kMaxStateFileSize);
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
    std::string temporary = FPath + ".XXXXXX";
    // mkostemp creates the file readable by its owner only, which suits the lock host password;
    // in a directory shared with a group the group gets the same access.
    TFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0 || ::fchmod(fd.Get(), OwnerFileMode(FPath)) != 0) {
        const int error = errno;
        if (fd.Get() >= 0) ::unlink(temporary.c_str());
        throw EEncoderState(SystemError("cannot create a file beside", FPath, error));
    }
    const bool written = WriteAll(fd.Get(), FormatState(State));
    const int writeError = errno;
    if (!written || ::close(fd.Release()) != 0 || ::rename(temporary.c_str(), FPath.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        throw EEncoderState(SystemError("cannot write", FPath, error));
    }
}

void TEncoderStateFile::AppendJournal(std::string_view Line) const {
    // Never through a symbolic link: the journal is written to no file but its own.
    TFd fd(::open(JournalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  OwnerFileMode(JournalPath())));
    if (fd.Get() >= 0) {
        std::string text(Line);
        text += '\n';
        static_cast<void>(WriteAll(fd.Get(), text));
    }
}

std::string TEncoderStateFile::ReadJournal() const {
    // Read whole by a person or a test; unlike the state file it may grow without bound.
    return ReadWholeFile(JournalPath(), SIZE_MAX).value_or(std::string());
}

TCardFields MakeGuestCard(const TGuestCardSpec& Guest) {
    static_assert(sizeof(TCardInfo) == sizeof(TCardFields));
    constexpr std::int32_t period[] = {255, 255, 255, 15, 255, 255, 255, 15};
    TCardInfo card{};
    card.HotelID = Guest.HotelID;
    card.CardType = CARD_TYPE_GUEST;
    card.Building = Guest.Building;
    card.Floor = Guest.Floor;
    card.Room = Guest.Room;
    card.Mark = 15;
    card.SeqNo = Guest.SeqNo;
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
    std::memcpy(card.Period, period, sizeof card.Period);
    card.NewCard = Guest.NewCard;
    TCardFields fields;
    std::memcpy(fields.data(), &card, sizeof card);
    return fields;
}

}  // namespace doorlock
