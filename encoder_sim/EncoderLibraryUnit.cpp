// The card encoder library's five functions over the simulator's state file. Each call is one
// read-modify-write of the state under its lock and one journal line. A card or sequence number
// reaches the caller only after the state that holds it has been saved, so a caller never sees
// a card that the encoder does not hold.

#include "libDriver_M1_0.h"

#include "EncoderStateUnit.h"
#include "PlatformProcessUnit.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

namespace doorlock {
namespace {

// ToFields and FromFields copy the whole struct with memcpy, so a field added to TCardInfo without
// widening TCardFields has to stop the build here instead of overrunning the copy.
static_assert(sizeof(TCardInfo) == sizeof(TCardFields));

// The simulator answers to this one number; a call with another Encoder value returns
// DRIVER_M1_ARGUMENT.
constexpr std::int32_t kEncoderNumber = 1;
TCardFields ToFields(const TCardInfo& Card) {
    TCardFields fields;
    std::memcpy(fields.data(), &Card, sizeof Card);
    return fields;
}

TCardInfo FromFields(const TCardFields& Fields) {
    TCardInfo card;
    std::memcpy(&card, Fields.data(), sizeof card);
    return card;
}

// A string argument for the journal: quoted, with anything but printable ASCII escaped so that
// one call stays one line.
std::string Quote(const char* Text) {
    // A null pointer is journaled as a bare NULL, distinct from the string "NULL", which comes out
    // in quotes. Calls rejected for a null argument are journaled too, so this case does occur.
    if (Text == nullptr) {
        return "NULL";
    }
    std::string quoted = "\"";
    for (const char* p = Text; *p != '\0'; ++p) {
        // Where char is signed, a byte such as 0xe9 would be negative and %02x would print
        // ffffffe9; the cast keeps it at e9.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += *p;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Room for four characters and the terminator: a newline becomes \x0a.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            quoted += escape;
        } else {
            quoted += *p;
        }
    }
    return quoted + "\"";
}

// Copies the record into a row of 32-bit integers, so TRecord must be trivially copyable and
// consist of such fields. A record holding 1, 2 and 3 gives {1 2 3}.
template <class TRecord>
std::string FormatRecord(const TRecord* Record) {
    if (Record == nullptr) {
        return "NULL";
    }
    std::array<std::int32_t, sizeof(TRecord) / sizeof(std::int32_t)> fields;
    std::memcpy(fields.data(), Record, sizeof(TRecord));
    std::string text = "{";
    for (const auto field : fields) {
        if (text.size() > 1) text += ' ';
        text += std::to_string(field);
    }
    return text + "}";
}

// Tells a missing password from a given one without putting its text into the journal.
std::string HiddenPassword(const char* Text) {
    return Text == nullptr ? "NULL" : "(password)";
}

// Stays empty when LocalTime yields no value; the journal line is then written without a time.
std::string LocalTimestamp() {
    char text[32] = "";
    if (const auto local = LocalTime(std::time(nullptr))) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &*local);
    }
    return text;
}

// Once credentials are set, both must match exactly, case included. Comparing a std::string with a
// null pointer is undefined, so the callers depend on LockHostValid having turned null names and
// passwords away before the body runs.
bool CredentialsAccepted(const TEncoderState& State, const char* UserName, const char* Password) {
    return !State.CredentialsSet() || (State.UserName == UserName && State.Password == Password);
}

// The guest card the lock host writes: it starts now, with the year in two digits as network
// cards carry it.
TCardFields GuestCard(const TEncoderState& State, const TCheckInInfo& Info, std::int32_t SeqNo) {
    // A tm counts years from 1900 and months from 0: May 2024 arrives as 124 and 4 and is passed
    // on as 2024 and 5. MakeGuestCard then cuts the year to 24.
    const std::tm local = LocalTime(std::time(nullptr)).value_or(std::tm{});
    return MakeGuestCard({State.HotelID, Info.Building, Info.Floor, Info.Room, SeqNo, Info.NewCard,
                          {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min},
                          {Info.EndYear, Info.EndMonth, Info.EndDay, Info.EndHour, Info.EndMinute}});
}

// One call: lock, load, wait the device's time, then the scripted failure or the function's
// own work, save what changed, journal. No exception leaves it: the callers are C code.
// Arguments gives the journal text of the call's arguments. Body returns the code and may note an outcome for the
// journal; it changes the state only when it succeeds.
template <class TArguments, class TBody>
std::int32_t RunCall(TEncoderFunction Function, TArguments&& Arguments, bool ArgumentsValid,
                     TBody&& Body) noexcept {
    std::int32_t code = DRIVER_M1_STATE;
    // Two levels of try: the inner one turns a failed load, body or save into DRIVER_M1_STATE and
    // still reaches the journal with the error text. The outer one covers the path, the lock and
    // the journal line itself.
    try {
        const TEncoderStateFile file(DefaultStatePath());
        const auto lock = file.Lock();
        std::string outcome;
        try {
            // Bad arguments are answered before the state is loaded, so they meet neither the
            // delay nor a scripted failure, yet they are journaled.
            if (!ArgumentsValid) {
                code = DRIVER_M1_ARGUMENT;
            } else {
                const TEncoderState state = file.Load();
                // The wait is spent with the lock held, so other calls on the same state queue up
                // behind it. It precedes the scripted failure, which therefore takes the device's
                // time as well.
                if (state.DelayMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(state.DelayMs));
                }
                if (state.FailCode(Function) != 0) {
                    code = state.FailCode(Function);
                    outcome = "(scripted)";
                } else {
                    // The body works on a copy. If it fails, its changes are dropped with the
                    // copy; if it succeeds without changing anything, as when a blank card is
                    // cleared again, the comparison below skips the save.
                    TEncoderState changed = state;
                    code = Body(changed, outcome);
                    if (code == DRIVER_M1_OK && changed != state) {
                        file.Save(changed);
                    }
                }
            }
        } catch (const std::exception& error) {
            code = DRIVER_M1_STATE;
            outcome = error.what();
        }
        // Written after the save and still under the lock, so the lines stand in the order in
        // which the calls took effect.
        file.AppendJournal(LocalTimestamp() + " " + std::string(FunctionName(Function)) + "(" +
                           Arguments() + ") = " + std::to_string(code) +
                           (outcome.empty() ? "" : " " + outcome));
    } catch (...) {
        code = DRIVER_M1_STATE;
    }
    return code;
}

std::string Common(const char* Port, std::int32_t Encoder) {
    return Quote(Port) + ", " + std::to_string(Encoder);
}

std::string LockHost(const char* Port, std::int32_t Encoder, const char* RemoteIP,
                     std::int32_t RemotePort, const char* UserName, const char* PasswordText) {
    return Common(Port, Encoder) + ", " + Quote(RemoteIP) + ", " + std::to_string(RemotePort) +
           ", " + Quote(UserName) + ", " + HiddenPassword(PasswordText);
}

bool LockHostValid(const char* Port, std::int32_t Encoder, const char* RemoteIP,
                   const char* UserName, const char* PasswordText, const void* Info) {
    return Port != nullptr && Encoder == kEncoderNumber && RemoteIP != nullptr &&
           UserName != nullptr && PasswordText != nullptr && Info != nullptr;
}

}  // namespace
}  // namespace doorlock

using namespace doorlock;

int32_t ReadCard(const char* Port, int32_t Encoder, TCardInfo* Card) {
    // The body fills this local, and the caller's Card is written once RunCall has returned
    // DRIVER_M1_OK. On a failure the caller's record keeps its old contents.
    TCardFields read{};
    const auto code =
        RunCall(TEncoderFunction::ReadCard, [&] { return Common(Port, Encoder) + ", &card"; },
                Port != nullptr && Encoder == kEncoderNumber && Card != nullptr,
                [&](TEncoderState& State, std::string& Outcome) -> std::int32_t {
                    if (!State.Card) {
                        return DRIVER_M1_NO_CARD;
                    }
                    read = *State.Card;
                    Outcome = "card {" + FormatCard(read) + "}";
                    return DRIVER_M1_OK;
                });
    if (code == DRIVER_M1_OK) {
        *Card = FromFields(read);
    }
    return code;
}

int32_t WriteCard(const char* Port, int32_t Encoder, const TCardInfo* Card) {
    return RunCall(TEncoderFunction::WriteCard,
                   [&] { return Common(Port, Encoder) + ", " + FormatRecord(Card); },
                   Port != nullptr && Encoder == kEncoderNumber && Card != nullptr,
                   [&](TEncoderState& State, std::string&) -> std::int32_t {
                       // Writing needs a card on the encoder; it replaces that card's fields as a
                       // whole and does not lay a new card down.
                       if (!State.Card) {
                           return DRIVER_M1_NO_CARD;
                       }
                       State.Card = ToFields(*Card);
                       return DRIVER_M1_OK;
                   });
}

int32_t ClearCard(const char* Port, int32_t Encoder) {
    return RunCall(TEncoderFunction::ClearCard, [&] { return Common(Port, Encoder); },
                   Port != nullptr && Encoder == kEncoderNumber,
                   [&](TEncoderState& State, std::string&) -> std::int32_t {
                       if (!State.Card) {
                           return DRIVER_M1_NO_CARD;
                       }
                       // Clearing leaves a card with every field 0 on the encoder, so a following
                       // ReadCard succeeds and returns zeros, not DRIVER_M1_NO_CARD.
                       State.Card = TCardFields{};
                       return DRIVER_M1_OK;
                   });
}

int32_t CheckInV2(const char* Port, int32_t Encoder, const char* RemoteIP, int32_t RemotePort,
                  const char* UserName, const char* Password, TCheckInInfo* Info) {
    std::int32_t seqNo = 0;
    const auto code = RunCall(
        TEncoderFunction::CheckInV2,
        [&] {
            // RunCall asks for this text after the body has run but before Info->SeqNo is assigned
            // below. The journal thus shows the record as the caller passed it, and the new number
            // appears in the outcome.
            return LockHost(Port, Encoder, RemoteIP, RemotePort, UserName, Password) + ", " +
                   FormatRecord(Info);
        },
        LockHostValid(Port, Encoder, RemoteIP, UserName, Password, Info),
        [&](TEncoderState& State, std::string& Outcome) -> std::int32_t {
            // Credentials come before the card: a call with a wrong password and no card returns
            // DRIVER_M1_CREDENTIALS and uses up no sequence number.
            if (!CredentialsAccepted(State, UserName, Password)) {
                return DRIVER_M1_CREDENTIALS;
            }
            if (!State.Card) {
                return DRIVER_M1_NO_CARD;
            }
            seqNo = State.NextSeqNo();
            State.SeqNo = seqNo;
            State.Card = GuestCard(State, *Info, seqNo);
            Outcome = "SeqNo=" + std::to_string(seqNo);
            return DRIVER_M1_OK;
        });
    if (code == DRIVER_M1_OK) {
        Info->SeqNo = seqNo;
    }
    return code;
}

int32_t CheckOut(const char* Port, int32_t Encoder, const char* RemoteIP, int32_t RemotePort,
                 const char* UserName, const char* Password, const TCheckOutInfo* Info) {
    return RunCall(
        TEncoderFunction::CheckOut,
        [&] {
            return LockHost(Port, Encoder, RemoteIP, RemotePort, UserName, Password) + ", " +
                   FormatRecord(Info);
        },
        LockHostValid(Port, Encoder, RemoteIP, UserName, Password, Info),
        [&](TEncoderState& State, std::string&) -> std::int32_t {
            // The body checks the credentials and leaves the state as it is, so a check-out
            // succeeds with or without a card on the encoder and its one trace is the journal
            // line.
            return CredentialsAccepted(State, UserName, Password) ? DRIVER_M1_OK
                                                                  : DRIVER_M1_CREDENTIALS;
        });
}
