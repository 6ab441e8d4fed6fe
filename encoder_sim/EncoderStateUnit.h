#pragma once

// The simulated encoder and lock host as a plain-text state file, shared by the simulator
// library and the encoder-sim tool. Every change is a read-modify-write under an exclusive
// lock, so threads and processes that use the encoder at once see whole states only.

#include "PlatformFileUnit.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace doorlock {

inline constexpr std::size_t kCardFields = 26;
using TCardFields = std::array<std::int32_t, kCardFields>;

// The lock host hands out sequence numbers 1 to kMaxSeqNo and then starts again at 1. Network
// card numbers carry the number in at least two digits next to a two-digit year; three digits
// still keep every such card number within a signed 64-bit integer.
inline constexpr std::int32_t kMaxSeqNo = 999;
// A scripted delay longer than this would look like a hung encoder rather than a slow one.
inline constexpr std::int32_t kMaxDelayMs = 60000;

enum class TEncoderFunction { ReadCard, WriteCard, ClearCard, CheckInV2, CheckOut };
inline constexpr std::size_t kEncoderFunctions = 5;

std::string_view FunctionName(TEncoderFunction Function);
std::optional<TEncoderFunction> FunctionFromName(std::string_view Name);

struct TEncoderState {
    // The card lying on the encoder; none when the encoder is empty.
    std::optional<TCardFields> Card = TCardFields{};
    // The lock host takes any credentials while both are empty.
    std::string UserName;
    std::string Password;
    // The last sequence number the lock host handed out; 0 before the first.
    std::int32_t SeqNo = 0;
    // The hotel the lock host writes into the guest cards it issues.
    std::int32_t HotelID = 0;
    std::int32_t DelayMs = 0;
    // Code each function returns instead of doing its work; 0 lets it work.
    std::array<std::int32_t, kEncoderFunctions> Fail{};

    bool CredentialsSet() const { return !UserName.empty() || !Password.empty(); }
    std::int32_t& FailCode(TEncoderFunction Function);
    std::int32_t FailCode(TEncoderFunction Function) const;
    std::int32_t NextSeqNo() const { return SeqNo >= kMaxSeqNo || SeqNo < 0 ? 1 : SeqNo + 1; }

    bool operator==(const TEncoderState&) const = default;
};

// A minute on a card: when it starts or stops opening the door.
struct TCardMinute {
    std::int32_t Year, Month, Day, Hour, Minute;
};

struct TGuestCardSpec {
    std::int32_t HotelID, Building, Floor, Room, SeqNo, NewCard;
    TCardMinute Start, End;
};

// A guest card as the lock host writes it: the start year in two digits, as network cards
// carry it, and the fixed fields every guest card holds.
TCardFields MakeGuestCard(const TGuestCardSpec& Guest);

// The state file cannot be read, parsed or written.
class EEncoderState : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string FormatState(const TEncoderState& State);
// Throws EEncoderState naming the offending line.
TEncoderState ParseState(std::string_view Text);

// A card's fields on one line separated by blanks, or "none".
std::string FormatCard(const std::optional<TCardFields>& Card);
// A value the user name or password may take: one line, no blanks at either end (the state
// file keeps one value per line and trims them).
bool IsStorableText(std::string_view Text);

// Parses a decimal 32-bit integer filling the whole text; nothing else is accepted.
std::optional<std::int32_t> ParseInt32(std::string_view Text);

// The state file named by DOORLOCK_ENCODER_STATE, else EncoderSim.state with the program's
// other changing files (beside the executable, or in an installed Windows system's data
// directory, which the service and the desk users may write).
std::string DefaultStatePath();

// The state file, its journal (path + ".journal") and its lock file (path + ".lock").
class TEncoderStateFile {
public:
    explicit TEncoderStateFile(std::string Path);

    const std::string& Path() const { return FPath; }
    std::string JournalPath() const { return FPath + ".journal"; }

    // Holds the encoder for one read-modify-write: a thread lock for this process and an
    // exclusive lock on the lock file for all processes.
    class TLock {
    public:
        TLock(TLock&&) = delete;
        TLock& operator=(TLock&&) = delete;

    private:
        friend class TEncoderStateFile;
        explicit TLock(const std::string& LockPath);
        std::unique_lock<std::mutex> FThreadLock;
        std::unique_ptr<TExclusiveFileLock> FFileLock;
    };

    // Throws EEncoderState when the lock file cannot be made or locked.
    [[nodiscard]] TLock Lock() const;
    // With the lock held. A missing file is the fresh encoder: a blank card, any credentials.
    TEncoderState Load() const;
    // With the lock held. Replaces the file as a whole (temporary file and rename).
    void Save(const TEncoderState& State) const;
    // With the lock held. Appends one line; a journal that cannot be written is skipped, as it
    // only records what happened.
    void AppendJournal(std::string_view Line) const;
    // The whole journal, empty when none was written yet.
    std::string ReadJournal() const;

private:
    std::string FPath;
};

}  // namespace doorlock
