// encoder-sim: looks at and changes the card encoder simulator's state, for tests and for a
// person trying the server without an encoder.

#include "EncoderStateUnit.h"
#include "PlatformProcessUnit.h"
#include "libDriver_M1_0.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doorlock {
namespace {

// Exit codes for scripts: 2 means the command line was wrong, 1 means that the state or something
// else failed while running. Only a usage error also prints the help text.
constexpr int kExitOk = 0;
constexpr int kExitStateError = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: encoder-sim [--state FILE] COMMAND [ARGUMENTS]\n"
    "Shows and changes the card encoder simulator: the card lying on the encoder, the lock\n"
    "host, scripted failures and the time each call takes.\n"
    "\n"
    "Commands:\n"
    "  show                       the card's 26 fields on one line, or \"none\"\n"
    "  describe                   the card and the encoder in words\n"
    "  put F0 F1 ... F25          lay a card with these 26 fields on the encoder\n"
    "  guest BUILDING FLOOR ROOM START END\n"
    "                             lay a guest card valid from START until END, written\n"
    "                             like 2024-05-01T14:00 (years 2000 to 2099)\n"
    "  blank                      lay a blank card (every field 0)\n"
    "  remove                     take the card off the encoder\n"
    "  fail FUNCTION CODE         make ReadCard, WriteCard, ClearCard, CheckInV2 or CheckOut\n"
    "                             return CODE instead of working; 0 lets it work again\n"
    "  delay MS                   make every call take MS milliseconds (0 to 60000)\n"
    "  credentials USER PASSWORD  the user name and password the lock host takes\n"
    "  credentials --any          make the lock host take any credentials\n"
    "  hotel ID                   the hotel the lock host writes into the cards it issues\n"
    "  seqno N                    the last sequence number the lock host handed out (0 to 999)\n"
    "  journal                    print the journal of the library's calls\n"
    "\n"
    "The state file is FILE, else $DOORLOCK_ENCODER_STATE, else EncoderSim.state beside\n"
    "this program.\n";

// Bad command-line arguments; the message says what is wrong.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TArguments = std::span<const std::string_view>;

// Both bounds are inclusive. ParseInt32 wants the whole text to be a number, so "5x", " 5" and
// "+5" are refused just like a value out of range. With MS limited to 0 to 60000, "60001" ends in
// an EUsage that quotes it.
std::int32_t IntArgument(std::string_view Name, std::string_view Text, std::int32_t Low,
                         std::int32_t High) {
    const auto value = ParseInt32(Text);
    if (!value || *value < Low || *value > High) {
        throw EUsage(std::string(Name) + " must be an integer from " + std::to_string(Low) +
                     " to " + std::to_string(High) + ", not \"" + std::string(Text) + "\"");
    }
    return *value;
}

// For values where the full 32-bit range is allowed, such as card fields, the hotel and scripted
// codes; negative numbers pass.
std::int32_t IntArgument(std::string_view Name, std::string_view Text) {
    return IntArgument(Name, Text, INT32_MIN, INT32_MAX);
}

struct TDateTimeFields {
    int Year, Month, Day, Hour, Minute;
};

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool IsLeapYear(int Year) {
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// A date-time written as YYYY-MM-DDThh:mm.
TDateTimeFields DateTimeArgument(std::string_view Name, std::string_view Text) {
    // Throws on each call; the declared return type just lets the checks below be written as
    // return fail().
    const auto fail = [&]() -> TDateTimeFields {
        throw EUsage(std::string(Name) + " must be a date-time like 2024-05-01T14:00, not \"" +
                     std::string(Text) + "\"");
    };
    // Each d stands for one digit and the other characters stand for themselves. The length is
    // compared first so that the loop can index Text freely: "2024-5-01T14:00" is one character
    // short and fails there.
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd";
    if (Text.size() != kPattern.size()) {
        return fail();
    }
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const bool digit = Text[i] >= '0' && Text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : Text[i] != kPattern[i]) {
            return fail();
        }
    }
    // The pattern has already shown that these places hold digits, at most four of them, so
    // ParseInt32 has a value and dereferencing it without a check is sound. Call it only after the
    // loop above.
    const auto number = [&](std::size_t At, std::size_t Length) {
        return *ParseInt32(Text.substr(At, Length));
    };
    const TDateTimeFields value{number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                                number(14, 2)};
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be known to lie in 1 to 12 before it indexes kDaysInMonth below. Hour and
    // minute need no lower bound, since digits without a sign cannot be negative.
    if (value.Year < 2000 || value.Year > 2099 || value.Month < 1 || value.Month > 12 ||
        value.Day < 1 || value.Hour > 23 || value.Minute > 59) {
        return fail();
    }
    // The bool counts as 0 or 1: February 2024 gets 28 + 1 = 29 days, February 2023 gets 28, so
    // 2023-02-29 is refused.
    const int days = kDaysInMonth[value.Month - 1] + (value.Month == 2 && IsLeapYear(value.Year));
    if (value.Day > days) {
        return fail();
    }
    return value;
}

// Pads with a zero, 5 to "05". Fields laid with "put" can hold any 32-bit value; the longest,
// -2147483648, takes 11 characters and fits the buffer.
std::string TwoDigits(std::int32_t Value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", Value);
    return text;
}

// Cards the lock host issues carry the start year in two digits.
std::string YearText(std::int32_t Year) {
    // 24 is shown as 2024, while 2024 itself and negative values are shown as they stand. End
    // years go through here too and, when written in full, come out unchanged.
    return std::to_string(Year >= 0 && Year < 100 ? Year + 2000 : Year);
}

// Separates three cases: no card, a card with every field 0, and a card worth describing. Unknown
// card types and NewCard values are printed as numbers, because "put" accepts any integers and the
// text should still show what is there.
std::string DescribeCard(const std::optional<TCardFields>& Fields) {
    if (!Fields) {
        return "Card: none (no card on the encoder)\n";
    }
    TCardInfo card;
    static_assert(sizeof card == sizeof *Fields);
    std::memcpy(&card, Fields->data(), sizeof card);
    if (*Fields == TCardFields{}) {
        return "Card: blank card\n";
    }
    std::string text = "Card: ";
    text += card.CardType == CARD_TYPE_GUEST ? std::string("guest card")
                                              : "card of type " + std::to_string(card.CardType);
    text += ", hotel " + std::to_string(card.HotelID) + ", building " +
            std::to_string(card.Building) + ", floor " + std::to_string(card.Floor) + ", room " +
            std::to_string(card.Room) + ", sequence number " + std::to_string(card.SeqNo) + ", " +
            (card.NewCard == 1   ? "new card"
             : card.NewCard == 0 ? "copy card"
                                 : "NewCard " + std::to_string(card.NewCard)) +
            "\n";
    text += "Valid: from " + YearText(card.StartYear) + "-" + TwoDigits(card.StartMonth) + "-" +
            TwoDigits(card.StartDay) + " " + TwoDigits(card.StartHour) + ":" +
            TwoDigits(card.StartMinute) + " until " + YearText(card.EndYear) + "-" +
            TwoDigits(card.EndMonth) + "-" + TwoDigits(card.EndDay) + " " +
            TwoDigits(card.EndHour) + ":" + TwoDigits(card.EndMinute) + "\n";
    return text;
}

// Builds the answer of the describe command from the state alone. The user name is shown, but for
// the password the text says merely that one is needed.
std::string Describe(const TEncoderState& State) {
    std::string text = DescribeCard(State.Card);
    text += "Lock host: ";
    text += State.CredentialsSet() ? "takes user \"" + State.UserName + "\" with its password"
                                   : std::string("takes any credentials");
    text += ", last sequence number " + std::to_string(State.SeqNo) + ", hotel " +
            std::to_string(State.HotelID) + "\n";
    std::string failures;
    // Walks the function numbers from 0 and lists those with a scripted code, separated by commas.
    // A code of 0 means the function works, so with no other code the line reads "none".
    for (std::size_t i = 0; i < kEncoderFunctions; ++i) {
        const auto function = static_cast<TEncoderFunction>(i);
        if (State.FailCode(function) != 0) {
            failures += (failures.empty() ? "" : ", ") + std::string(FunctionName(function)) +
                        " returns " + std::to_string(State.FailCode(function));
        }
    }
    text += "Failures: " + (failures.empty() ? std::string("none") : failures) + "\n";
    text += "Delay: " + std::to_string(State.DelayMs) + " ms per call\n";
    return text;
}

// Lays the kind of card a check-in would write, with sequence number 0 and NewCard 1, but leaves
// the lock host's last number alone. The hotel comes from the state, so "hotel" has to be run
// before "guest" to affect the card. Indexes 0 to 4 rely on Run having checked for five arguments.
TCardFields GuestCard(const TEncoderState& State, TArguments Arguments) {
    const auto start = DateTimeArgument("START", Arguments[3]);
    const auto end = DateTimeArgument("END", Arguments[4]);
    return MakeGuestCard({State.HotelID, IntArgument("BUILDING", Arguments[0], 0, INT32_MAX),
                          IntArgument("FLOOR", Arguments[1], 0, INT32_MAX),
                          IntArgument("ROOM", Arguments[2], 0, INT32_MAX), 0, 1,
                          {start.Year, start.Month, start.Day, start.Hour, start.Minute},
                          {end.Year, end.Month, end.Day, end.Hour, end.Minute}});
}

// One entry of the command table. Arguments is the exact count wanted; Run compares it before
// calling the function, which is why the functions below index their arguments without checking.
struct TCommand {
    std::string_view Name;
    std::size_t Arguments;
    // Prints what the command shows; returns true when the state changed and must be saved.
    std::function<bool(TEncoderState&, TArguments, const TEncoderStateFile&)> Run;
};

const std::vector<TCommand>& Commands() {
    // Built on the first call and kept for the rest of the run. A function that throws EUsage
    // leaves the file untouched, since saving happens after it has returned true.
    static const std::vector<TCommand> commands = {
        {"show", 0,
         [](TEncoderState& State, TArguments, const TEncoderStateFile&) {
             std::cout << FormatCard(State.Card) << '\n';
             return false;
         }},
        {"describe", 0,
         [](TEncoderState& State, TArguments, const TEncoderStateFile&) {
             std::cout << Describe(State);
             return false;
         }},
        {"put", kCardFields,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             TCardFields card{};
             for (std::size_t i = 0; i < kCardFields; ++i) {
                 // The field's index goes into the message, so a bad fourth value is reported as
                 // "field 3".
                 card[i] = IntArgument("field " + std::to_string(i), Arguments[i]);
             }
             State.Card = card;
             return true;
         }},
        {"guest", 5,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             State.Card = GuestCard(State, Arguments);
             return true;
         }},
        {"blank", 0,
         [](TEncoderState& State, TArguments, const TEncoderStateFile&) {
             // A blank card is still a card: the library can read and write it. After "remove" the
             // same calls return DRIVER_M1_NO_CARD.
             State.Card = TCardFields{};
             return true;
         }},
        {"remove", 0,
         [](TEncoderState& State, TArguments, const TEncoderStateFile&) {
             State.Card.reset();
             return true;
         }},
        {"fail", 2,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             const auto function = FunctionFromName(Arguments[0]);
             if (!function) {
                 throw EUsage("FUNCTION must be ReadCard, WriteCard, ClearCard, CheckInV2 or "
                              "CheckOut, not \"" +
                              std::string(Arguments[0]) + "\"");
             }
             // FailCode returns a reference into the state, so this assignment sets the entry for
             // that function and leaves the others as they are.
             State.FailCode(*function) = IntArgument("CODE", Arguments[1]);
             return true;
         }},
        {"delay", 1,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             // ParseState applies the same limit when it loads the file. A wider range here would
             // save a state that the next call refuses to load; the same goes for SeqNo below.
             State.DelayMs = IntArgument("MS", Arguments[0], 0, kMaxDelayMs);
             return true;
         }},
        {"credentials", 2,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             // The state file holds one value a line and trims it on loading. A line break or an
             // outer blank would therefore come back changed or break the file, so such text is
             // refused before it is stored.
             if (!IsStorableText(Arguments[0]) || !IsStorableText(Arguments[1])) {
                 throw EUsage("USER and PASSWORD must each be one line without blanks at either "
                              "end");
             }
             State.UserName = Arguments[0];
             State.Password = Arguments[1];
             return true;
         }},
        {"hotel", 1,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             State.HotelID = IntArgument("ID", Arguments[0]);
             return true;
         }},
        {"seqno", 1,
         [](TEncoderState& State, TArguments Arguments, const TEncoderStateFile&) {
             State.SeqNo = IntArgument("N", Arguments[0], 0, kMaxSeqNo);
             return true;
         }},
        {"journal", 0,
         [](TEncoderState&, TArguments, const TEncoderStateFile& File) {
             // The text is printed as it stands in the file. Returning false keeps the state file
             // from being rewritten just for a look at the journal.
             std::cout << File.ReadJournal();
             return false;
         }},
    };
    return commands;
}

// Options are recognised in first place only: --state and its FILE are stripped, and what follows
// is the command and its arguments. The views point into argv, which outlives this call.
int Run(std::vector<std::string_view> Arguments) {
    std::string statePath;
    if (!Arguments.empty() && (Arguments[0] == "--help" || Arguments[0] == "-h")) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (!Arguments.empty() && Arguments[0] == "--state") {
        if (Arguments.size() < 2 || Arguments[1].empty()) {
            throw EUsage("--state needs a FILE");
        }
        statePath = Arguments[1];
        Arguments.erase(Arguments.begin(), Arguments.begin() + 2);
    }
    if (Arguments.empty()) {
        throw EUsage("no COMMAND given");
    }
    const auto name = Arguments[0];
    // This span refers to the vector's own elements, so the vector must not be changed from here
    // on; the erase for --state is already done.
    TArguments rest = TArguments(Arguments).subspan(1);
    // "credentials --any" stands for empty credentials, which the lock host reads as "any".
    static constexpr std::string_view kAnyCredentials[] = {"", ""};
    if (name == "credentials" && rest.size() == 1 && rest[0] == "--any") {
        rest = kAnyCredentials;
    }
    for (const auto& command : Commands()) {
        if (command.Name != name) {
            continue;
        }
        // Checked before the state is touched, so a wrong count creates no lock and reads no file.
        // "seqno" without a number gives "seqno takes 1 argument, not 0".
        if (rest.size() != command.Arguments) {
            throw EUsage(std::string(name) + " takes " + std::to_string(command.Arguments) +
                         " argument" + (command.Arguments == 1 ? "" : "s") + ", not " +
                         std::to_string(rest.size()));
        }
        const TEncoderStateFile file(statePath.empty() ? DefaultStatePath() : statePath);
        // Held from before the load until after the save, the same lock the library takes. Without
        // it a card written by a running server between the two would be lost when this state is
        // saved.
        const auto lock = file.Lock();
        auto state = file.Load();
        if (command.Run(state, rest, file)) {
            file.Save(state);
        }
        return kExitOk;
    }
    throw EUsage("unknown command \"" + std::string(name) + "\"");
}

}  // namespace
}  // namespace doorlock

int main(int argc, char** argv) {
    doorlock::KeepStandardStreamBytes();
    const std::vector<std::string> words = doorlock::ProgramArguments(argc, argv);
    std::vector<std::string_view> arguments(words.begin(), words.end());
    try {
        return doorlock::Run(std::move(arguments));
    } catch (const doorlock::EUsage& error) {
        std::cerr << "encoder-sim: " << error.what() << "\n\n" << doorlock::kUsage;
        return doorlock::kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "encoder-sim: " << error.what() << '\n';
        return doorlock::kExitStateError;
    }
}
