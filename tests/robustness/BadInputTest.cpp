// Bad input of every kind sent end to end to the real program, each case followed by a valid
// request that must still be answered correctly; then crowds of silent and slow connections.
// Afterwards the program still answers, stops cleanly, shows no sanitizer report, and its log
// holds exactly one "收到消息" entry per request that reached the handler.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "Occurrences.h"
#include "RobustnessSupport.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

using namespace std::string_literals;

// Counted without the closing NUL. The cases of 16384 and 16385 bytes lie on either side of this
// limit.
constexpr std::size_t LongestRequest = 16384;
// The number aimed for; the test opens fewer when the open file limit is too low.
constexpr std::size_t SilentConnections = 1000;
constexpr std::size_t SlowConnections = 50;

// The ten IssueCard fields as they stand between the tags, unescaped, so that a case can put
// markup, references or bytes of any kind into them.
using TFields = std::array<std::string, 10>;

// The order must match the names in IssueXml, since cases replace fields by index: 3 is the room,
// 4 the guest name, 5 to 8 the dates and times, 9 the copy flag.
TFields Fields(const std::string& registration) {
    return {registration, "01",       "02",         "15",       "Guest",
            "2024-05-01", "14:00:00", "2024-05-03", "12:00:00", "0"};
}

// Takes the fields by value and returns them, so calls can be nested to change several fields, as
// the WIDEST case does with 5, 7 and 8.
TFields With(TFields fields, std::size_t index, std::string value) {
    fields[index] = std::move(value);
    return fields;
}

// Nothing is escaped, so a field such as "&secret;" arrives as a real entity reference, which the
// given doctype may declare. Version comes before the ten fields and makes eleven children in all.
std::string IssueXml(const TFields& fields, const std::string& doctype = "") {
    static const char* const names[] = {
        "RegisterId",  "BuildingCode", "FloorCode",    "RoomNo",       "GuestName",
        "CheckInDate", "CheckInTime",  "CheckOutDate", "CheckOutTime", "IsCopy"};
    std::string xml = doctype + "<DoorRequest type=\"IssueCard\"><Version>1</Version>";
    for (std::size_t i = 0; i < fields.size(); ++i)
        xml += "<"s + names[i] + ">" + fields[i] + "</" + names[i] + ">";
    return xml + "</DoorRequest>";
}

// A ReadCard request whose comment pads it to exactly `length` bytes before its NUL.
std::string ReadCardOfLength(std::size_t length) {
    const std::string head = "<DoorRequest type=\"ReadCard\"><!--";
    const std::string tail = "--></DoorRequest>";
    // Head and tail take 50 bytes, so a length of 16384 gets 16334 fill characters. A length below
    // 50 would wrap the unsigned subtraction.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string Repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Bytes 1..255 in a fixed pseudo-random order: junk without a NUL.
std::string Junk(std::size_t length) {
    std::string junk(length, '\0');
    // A fixed seed makes each run send the same bytes, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (char& c : junk) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on each
        // platform.
        state = state * 1103515245u + 12345u;
        // The remainder is 0 to 254, and adding 1 keeps NUL out, which would end the request
        // early. The first state, 3554416254, shifts to 54236, leaves 176 and gives byte 177.
        c = static_cast<char>(1 + (state >> 16) % 255);
    }
    return junk;
}

enum class TOutcome { NoResponse, Succeeds, Fails };

// Outcomes are compared by these names so that a failed check prints "200" or "no response"
// instead of a bare enum value.
const char* OutcomeName(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::NoResponse:
            return "no response";
        case TOutcome::Succeeds:
            return "200";
        case TOutcome::Fails:
            return "500";
    }
    return "";
}

// Anything received that is neither a 200 nor a 500 response fails the test at once, so returning
// NoResponse for it cannot let a case that expects silence pass.
TOutcome OutcomeOf(const std::string& received) {
    if (received.empty()) return TOutcome::NoResponse;
    const auto parsed = ParseResponse(received);
    if (parsed && parsed->ResultCode == "200") return TOutcome::Succeeds;
    if (parsed && parsed->ResultCode == "500") return TOutcome::Fails;
    ADD_FAILURE() << "not a DoorResponse: " << received;
    return TOutcome::NoResponse;
}

// A socket that listens where an external reference points, to catch any attempt to fetch it.
class TTrap {
public:
    // Non-blocking, so that accept in WasContacted returns at once when nobody has connected.
    TTrap() : Socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        // The port stays 0, which lets the system pick a free one at bind; getsockname then reads
        // back the number that Url needs.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(Socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(Socket_, 16);
        ::getsockname(Socket_, reinterpret_cast<sockaddr*>(&address), &length);
        Port_ = ntohs(address.sin_port);
    }
    ~TTrap() { ::close(Socket_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    TTrap(const TTrap&) = delete;
    TTrap& operator=(const TTrap&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port_) + path;
    }
    // A fetch would have connected while its request was handled, before the answer.
    bool WasContacted() const {
        // The kernel completes connections into the listen queue without an accept, so an earlier
        // contact is still found here at the end of the test. Each call takes one connection off
        // that queue.
        const int s = ::accept(Socket_, nullptr, nullptr);
        if (s < 0) return false;
        ::close(s);
        return true;
    }

private:
    int Socket_;
    std::uint16_t Port_ = 0;
};

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Asks for 1000 + 50 + 256 = 1306 descriptors, the 256 being room for everything besides
        // the crowd. The result is kept because it decides how many silent connections are opened.
        OpenFiles_ = RaiseOpenFileLimit(SilentConnections + SlowConnections + 256);
        Port_ = FreePort();
        // The options file has to exist before the program starts, since it carries the port the
        // test connects to.
        Directory_.WriteOptions(RecordingOptions(Port_));
        // Bait for the external entity case: this text must not turn up in the log.
        WriteFileBytes(Directory_.File("secret.txt"), "TOP-SECRET-CONTENT");
        Program_.emplace(Directory_, Port_);
        // A fatal failure in SetUp keeps the test body from running against a program that does
        // not listen.
        ASSERT_TRUE(Program_->WaitUntilListening()) << Program_->StandardError();
    }

    // Sends one request or piece of junk; counts it when its NUL reaches the handler.
    TOutcome Send(const std::string& bytes, bool reachesHandler, bool shutdownAfter = false) {
        if (reachesHandler) ++HandledRequests_;
        return OutcomeOf(SendAndReceive(Port_, bytes, shutdownAfter));
    }

    // A valid IssueCard is answered, and a ReadCard then reads the card it wrote (a bad
    // request may have left a card that is no guest card or has no readable number).
    void ExpectServing() {
        const auto issued = ParseResponse(SendAndReceive(Port_, IssueXml(Fields("VALID")) + '\0'));
        const auto read = ParseResponse(SendAndReceive(Port_, BuildReadCardRequest() + '\0'));
        // Counted here because these two requests bypass Send.
        HandledRequests_ += 2;
        // Guards the dereferences below. A failure leaves only this helper, and the calling test
        // goes on with its next step.
        ASSERT_TRUE(issued && read) << "the program no longer answers";
        EXPECT_EQ(issued->ResultMessage, "发卡成功");
        EXPECT_EQ(read->ResultMessage, "读卡成功");
        EXPECT_EQ(read->CardNo, issued->CardNo);
    }

    TExecutableDirectory Directory_;
    std::uint16_t Port_ = 0;
    // Declared after Directory_, so it is destroyed first and the program does not outlive the
    // directory it runs in.
    std::optional<TRunningProgram> Program_;
    // Must equal the number of log entries at the end, so each place that sends a request without
    // Send has to add to it.
    std::size_t HandledRequests_ = 0;
    std::size_t OpenFiles_ = 0;
};

TEST_F(BadInputTest, BadInputIsRefusedWhileValidRequestsAreAnswered) {
    const TTrap trap;
    const std::string secretUrl = "file://" + Directory_.File("secret.txt");
    ASSERT_EQ(Send(IssueXml(Fields("FIRST")) + '\0', true), TOutcome::Succeeds);

    // Each entity holds ten references to the one before, so l9 would expand to 10^9 copies of
    // "ha", about two gigabytes. The case expects a normal answer, which the reference left as
    // text allows.
    const std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"ha\">" + [] {
        std::string entities;
        for (int i = 1; i <= 9; ++i) {
            entities += "<!ENTITY l" + std::to_string(i) + " \"" +
                        Repeated("&l" + std::to_string(i - 1) + ";", 10) + "\">";
        }
        return entities;
    }() + "]>";
    // Outcome and reachesHandler are independent: a truncated request with its NUL is handled yet
    // gets no response, while one over the limit is not even handled. Sizes are chosen around that
    // limit: 2330 nested levels make 16333 bytes and still fit, 100 000 levels make 700 000 and do
    // not.
    struct {
        const char* name;
        std::string bytes;
        TOutcome outcome;
        bool reachesHandler;
        bool shutdownAfter = false;
    } cases[] = {
        // Framing.
        {"binary junk before a NUL", Junk(4096) + '\0', TOutcome::NoResponse, true},
        {"binary junk, then the client closes", Junk(4096), TOutcome::NoResponse, false, true},
        {"the NUL alone", "\0"s, TOutcome::NoResponse, true},
        {"truncated request", IssueXml(Fields("T")).substr(0, 150) + '\0', TOutcome::NoResponse,
         true},
        {"truncated request, then the client closes", IssueXml(Fields("T")).substr(0, 150),
         TOutcome::NoResponse, false, true},
        {"16384 bytes before the NUL", ReadCardOfLength(LongestRequest) + '\0', TOutcome::Succeeds,
         true},
        {"16385 bytes before the NUL", ReadCardOfLength(LongestRequest + 1) + '\0',
         TOutcome::NoResponse, false},
        {"a megabyte without a NUL", std::string(1 << 20, 'a'), TOutcome::NoResponse, false},
        {"bytes after the NUL are never read", BuildReadCardRequest() + '\0' + Junk(1000),
         TOutcome::Succeeds, true},
        {"text in a legacy double-byte encoding",
         IssueXml(With(Fields("GBK"), 4, "\xD5\xC5\xC8\xFD")) + '\0', TOutcome::NoResponse, true},
        // Nesting.
        {"100 000 levels of nesting", Repeated("<a>", 100000) + Repeated("</a>", 100000) + '\0',
         TOutcome::NoResponse, false},
        {"as deep as fits in a request",
         "<R type=\"ReadCard\">" + Repeated("<a>", 2330) + Repeated("</a>", 2330) + "</R>" + '\0',
         TOutcome::Succeeds, true},
        {"5000 levels left open", Repeated("<a>", 5000) + '\0', TOutcome::NoResponse, true},
        // Entities and external references: never expanded, never fetched.
        {"the type from a declared entity",
         "<!DOCTYPE r [<!ENTITY t \"ReadCard\">]><r type=\"&t;\"/>"s + '\0', TOutcome::NoResponse,
         true},
        {"a billion laughs", laughs + "<r type=\"ReadCard\"><a>&l9;</a></r>" + '\0',
         TOutcome::Succeeds, true},
        {"an external entity naming a file",
         IssueXml(With(Fields("XXE-FILE"), 4, "&secret;"),
                  "<!DOCTYPE r [<!ENTITY secret SYSTEM \"" + secretUrl + "\">]>") +
             '\0',
         TOutcome::Succeeds, true},
        {"an external DTD and parameter entity",
         "<!DOCTYPE r SYSTEM \"" + trap.Url("/r.dtd") + "\" [<!ENTITY % p SYSTEM \"" +
             trap.Url("/p") + "\"> %p;]><r type=\"ReadCard\"/>" + '\0',
         TOutcome::Succeeds, true},
        {"an external entity by URL",
         IssueXml(With(Fields("XXE-URL"), 4, "&u;"),
                  "<!DOCTYPE r [<!ENTITY u SYSTEM \"" + trap.Url("/u") + "\">]>") +
             '\0',
         TOutcome::Succeeds, true},
        {"the five predefined entities and character references",
         IssueXml(With(Fields("ENTITIES"), 4, "&lt;&amp;&gt;&apos;&quot;&#65;&#x42;")) + '\0',
         TOutcome::Succeeds, true},
        // Field values.
        {"a room that is no number", IssueXml(With(Fields("ROOM-TEXT"), 3, "1a")) + '\0',
         TOutcome::NoResponse, true},
        {"a room beyond 64 bits",
         IssueXml(With(Fields("ROOM-HUGE"), 3, "99999999999999999999")) + '\0',
         TOutcome::NoResponse, true},
        {"a negative room", IssueXml(With(Fields("ROOM-NEG"), 3, "-1")) + '\0',
         TOutcome::NoResponse, true},
        {"a guest name of 15000 bytes",
         IssueXml(With(Fields("HUGE-NAME"), 4, Repeated("张", 5000))) + '\0', TOutcome::Succeeds,
         true},
        {"control characters in a name",
         IssueXml(With(Fields("CONTROL"), 4, "\x01\x1b[31m\x7f")) + '\0', TOutcome::Succeeds, true},
        {"fewer than eleven fields",
         "<DoorRequest type=\"IssueCard\"><Version>1</Version><RegisterId>FEW</RegisterId>"
         "<BuildingCode>01</BuildingCode></DoorRequest>"s +
             '\0',
         TOutcome::NoResponse, true},
        {"a type in the wrong case", "<r type=\"readcard\"/>"s + '\0', TOutcome::NoResponse, true},
        // Dates.
        {"year 10000", IssueXml(With(Fields("Y10000"), 5, "10000-01-01")) + '\0',
         TOutcome::NoResponse, true},
        {"year 0", IssueXml(With(Fields("Y0"), 5, "0000-01-01")) + '\0', TOutcome::NoResponse,
         true},
        {"month 13", IssueXml(With(Fields("M13"), 7, "2024-13-01")) + '\0', TOutcome::NoResponse,
         true},
        {"hour 24", IssueXml(With(Fields("H24"), 6, "24:00:00")) + '\0', TOutcome::NoResponse,
         true},
        {"30 February", IssueXml(With(Fields("FEB30"), 5, "2024-02-30")) + '\0',
         TOutcome::NoResponse, true},
        {"the first and the last day there is, beyond what a card holds",
         IssueXml(
             With(With(With(Fields("WIDEST"), 5, "0001-01-01"), 7, "9999-12-31"), 8, "23:59:59")) +
             '\0',
         TOutcome::Fails, true},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures reported below, including those from ExpectServing.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutcomeName(Send(c.bytes, c.reachesHandler, c.shutdownAfter)),
                  OutcomeName(c.outcome));
        // Runs after each case, so damage done by one bad request is reported under that case and
        // not a later one.
        ExpectServing();
    }

    // Silent connections hold a thread each and never reach the handler; slow ones send half a
    // request now and the rest later. Meanwhile other clients are served.
    const std::size_t silentCount =
        std::min(SilentConnections,
                 OpenFiles_ > 256 + SlowConnections ? OpenFiles_ - 256 - SlowConnections : 0);
    const std::vector<int> silent = OpenSilentConnections(Port_, silentCount);
    // The count leaves 256 descriptors and the slow connections free: a limit of 1024 gives 718
    // silent ones, and 306 or less gives none, without wrapping below zero.
    ASSERT_EQ(silent.size(), silentCount);
    const std::vector<int> slow = OpenSilentConnections(Port_, SlowConnections);
    ASSERT_EQ(slow.size(), SlowConnections);
    const std::string slowRequest = BuildReadCardRequest() + '\0';
    // Ten bytes without the NUL leave the request unfinished. All ten must go out, because the
    // rest is later sent from offset 10. MSG_NOSIGNAL turns a closed connection into a failed
    // check instead of a SIGPIPE that would end the test.
    for (const int s : slow) ASSERT_EQ(::send(s, slowRequest.data(), 10, MSG_NOSIGNAL), 10);
    // Sent while the silent and the slow connections are all still open.
    EXPECT_EQ(Send(IssueXml(Fields("WHILE-CROWDED")) + '\0', true), TOutcome::Succeeds);
    ExpectServing();
    for (const int s : slow) {
        // Counted only now, since the NUL that completes the request comes with the second part.
        ++HandledRequests_;
        EXPECT_EQ(OutcomeName(OutcomeOf(FinishExchange(s, slowRequest.substr(10)))), "200"s);
    }
    for (const int s : silent) ::close(s);
    // Checks once more after the silent clients have closed without sending a byte.
    ExpectServing();

    EXPECT_FALSE(trap.WasContacted()) << "an external reference was fetched";
    // The program is stopped before its error output, log and database are examined, so none of
    // them can still change. Exit status 0 also rules out death by a signal.
    const int status = Program_->Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string standardError = Program_->StandardError();
    EXPECT_TRUE(ShowsNoError(standardError)) << standardError;

    const std::string log = Directory_.ReadLog();
    // Equality works both ways: a lost entry fails, and so does an entry for input that should not
    // have reached the handler.
    EXPECT_EQ(Occurrences(log, "收到消息: \r\n"), HandledRequests_);
    EXPECT_EQ(log.find("TOP-SECRET-CONTENT"), std::string::npos);

    const TIssueRecords records = ReadIssueRecords(Directory_.File("Client.mdb"));
    EXPECT_EQ(records.IntegrityCheck, "ok");
    // The reference is stored as the text that was sent, not as the file's content. at throws when
    // the row is absent, so a missing record fails the test as well.
    EXPECT_EQ(records.GuestNames.at("XXE-FILE"), "&secret;");
    EXPECT_EQ(records.GuestNames.at("XXE-URL"), "&u;");
    // These references are decoded, unlike declared entities: &#65; becomes A and &#x42; becomes
    // B.
    EXPECT_EQ(records.GuestNames.at("ENTITIES"), "<&>'\"AB");
    EXPECT_EQ(records.GuestNames.at("HUGE-NAME"), Repeated("张", 5000));
    // These requests got no response and must not have left a row either.
    for (const char* refused : {"ROOM-TEXT", "ROOM-HUGE", "ROOM-NEG", "Y10000", "FEB30", "FEW"})
        EXPECT_EQ(records.Rows.count(refused), 0u) << refused;
    for (const auto& [registration, rows] : records.Rows) {
        // VALID is left out because each ExpectServing issues it again; any other registration was
        // sent once and may have one row at most.
        if (registration != "VALID") {
            EXPECT_EQ(rows, 1) << registration;
        }
    }
}

}  // namespace
}  // namespace doorlock::testing
