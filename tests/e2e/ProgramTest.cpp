/*
 * Runs the real program in a directory of its own and judges it only from outside: by its answers
 * over the socket, its standard error, its log, the database file it leaves and its exit status. A
 * test lays out the directory and its options first, as the program starts with the
 * TRunningProgram object, then waits until the port listens or an expected line appears on
 * standard error. The log and Client.mdb are mostly read after the stop, when nothing more can be
 * added to them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "ClientSocketUnit.h"
#include "DatabaseRows.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"

namespace doorlock::testing {
namespace {

// The caller's text comes last, so its lines fall under [DoorlockOption]. Each of them has to
// bring its own "\r\n".
std::string Options(std::uint16_t port, const std::string& doorlockOptions) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n[DoorlockOption]\r\n" +
           doorlockOptions;
}

// An empty result means that no response could be parsed, which is how the tests see a request
// that was left unanswered.
std::optional<TParsedResponse> Send(std::uint16_t port, const std::string& request) {
    return ParseResponse(ExchangeRequest("127.0.0.1", port, request));
}

// Building 00, floor 01 and room 01, which the log and T_Room join to 000101. The fields are
// filled by position, so their order here must follow the struct's.
TIssueCardRequest Room0101() {
    return {"R1", "00", "01", "01", "张三", "2012-12-31", "12:00:40", "2013-01-02", "12:00:00",
            false};
}

// Takes the raw wait status. A process that a signal killed fails WIFEXITED, so a stop by SIGTERM
// counts as clean only if the program handled the signal and returned 0 itself.
bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Qt may note things of its own on standard error; the program's own lines stand alone.
bool HasLine(const std::string& output, const std::string& line) {
    // The newline put in front lets the very first line match as well. The one after it keeps a
    // line that is only half written, or that goes on with other text, from matching.
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// Sanitizers and the program's own errors show here; Qt's notes do not count.
bool ShowsNoError(const std::string& output) {
    // The search is case-sensitive: "ERROR" and "runtime error" are the words of the sanitizers'
    // reports, and the last text is what a stop prints when it gives up waiting for a request.
    return output.find("ERROR") == std::string::npos &&
           output.find("runtime error") == std::string::npos &&
           output.find("Terminate Thread Timeout") == std::string::npos;
}

TEST(ProgramTest, ServesRequestsAndStopsCleanlyOnTermination) {
    // Each signal gets a fresh directory and port, so the log searched at the end holds the lines
    // of one run only.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TExecutableDirectory directory;
        const std::uint16_t port = FreePort();
        directory.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\n"
                                             "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"));
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

        // The three requests depend on each other: the read finds the card that the issue wrote,
        // hence the equal card numbers, and the erase has to come last.
        const auto issued = Send(port, BuildIssueCardRequest(Room0101()));
        ASSERT_TRUE(issued);
        EXPECT_EQ(issued->ResultCode, "200");
        EXPECT_EQ(issued->ResultMessage, "发卡成功");
        const auto read = Send(port, BuildReadCardRequest());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->CardNo, issued->CardNo);
        const auto erased = Send(port, BuildEraseCardRequest());
        ASSERT_TRUE(erased);
        EXPECT_EQ(erased->ResultMessage, "注销卡成功 ");
        EXPECT_FALSE(Send(port, "<R type=\"Unknown\"/>")) << "no response for other types";

        // The stop comes before the checks of standard error and the log, so that they also cover
        // what the program writes while it ends.
        EXPECT_TRUE(ExitedCleanly(program.Stop(signal)));
        EXPECT_TRUE(ShowsNoError(program.StandardError())) << program.StandardError();
        const std::string log = directory.ReadLog();
        EXPECT_NE(log.find("房间(01)发卡成功"), std::string::npos);
        EXPECT_NE(log.find("新建房间000101"), std::string::npos);
        EXPECT_NE(log.find("注销卡成功"), std::string::npos);
    }
}

TEST(ProgramTest, ASecondCopyCannotTakeThePortAndRunsOnWithNothingListening) {
    // Separate directories leave the port as the one thing the two copies compete for; each has
    // its own log, options and encoder state.
    TExecutableDirectory first, second;
    const std::uint16_t port = FreePort();
    first.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\n"));
    second.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\n"));
    // The first copy has to be listening before the second starts, or either of them could win the
    // port.
    TRunningProgram serving(first, port);
    ASSERT_TRUE(serving.WaitUntilListening());
    TRunningProgram refused(second, port);
    // The second copy is awaited by its line on standard error, since a connection to the port
    // would only show that the first copy is there.
    const std::string bindError = "Could not bind socket. Address and port are already in use.";
    while (!HasLine(refused.StandardError(), bindError)) std::this_thread::yield();
    EXPECT_TRUE(Send(port, BuildReadCardRequest())) << "the first copy still answers";
    EXPECT_TRUE(ExitedCleanly(refused.Stop(SIGTERM))) << "the second copy was still running";
    EXPECT_TRUE(ExitedCleanly(serving.Stop(SIGTERM)));
}

// Refused by words of its own, not as a port another program holds.
TEST(ProgramTest, APortNumberBeyondTheRangeIsRefusedByItsOwnText) {
    TExecutableDirectory directory;
    // The number is chosen so that its low 16 bits are a free port: with 40000 free, 65536 + 40000
    // = 105536, which cut to 16 bits is 40000 again. A program that cut the number short would
    // listen there, and the connection tried below would succeed.
    const std::uint16_t wrapsTo = FreePort();
    const std::string number = std::to_string(65536 + wrapsTo);
    directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + number + "\r\n");
    TRunningProgram program(directory, wrapsTo);
    const std::string refusal =
        "门锁接口端口号 " + number +
        " 无效：Option.ini 中 [SysOption] 的 DoorlockPortNo 应在 1 到 65535 之间";
    while (!HasLine(program.StandardError(), refusal)) std::this_thread::yield();
    EXPECT_THROW(TClientSocket("127.0.0.1", wrapsTo), EClientError) << "no port was taken";
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
}

TEST(ProgramTest, AMissingEncoderLibraryIsReportedAndTheWindowRunsOnWithNothingListening) {
    TExecutableDirectory directory;
    // Removed before the program starts, as the failed load is expected at the start, with no
    // request sent.
    std::filesystem::remove(directory.File("libDriver_M1-0.so"));
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\n"));
    TRunningProgram program(directory, port);
    // One text serves for both places: standard error, where the line ends in "\n", and the log,
    // where it ends in "\r\n".
    const std::string said = "门锁发卡器库无法加载：" + directory.File("libDriver_M1-0.so") +
                             ": the file does not exist";
    while (!HasLine(program.StandardError(), said)) std::this_thread::yield();
    EXPECT_THROW(TClientSocket("127.0.0.1", port), EClientError) << "nothing listens";
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM))) << "the window was still open";
    EXPECT_NE(directory.ReadLog().find(said + "\r\n"), std::string::npos) << directory.ReadLog();
}

TEST(ProgramTest, RunsWithoutClientMdbAndLogsWhy) {
    TExecutableDirectory directory;
    std::filesystem::remove(directory.File("Client.mdb"));
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\nSaveDoorlockRecord=1\r\n"));
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening());
    const auto issued = Send(port, BuildIssueCardRequest(Room0101()));
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->ResultCode, "200");
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
    const std::string log = directory.ReadLog();
    // The text of a log line starts after 20 characters. For this 28-character message the first
    // "\r\n" stands at 48, and 48 - 20 gives the length to compare. Taking the first line also
    // checks that the reason is logged before anything else.
    EXPECT_EQ(log.substr(20, log.find("\r\n") - 20), "unable to open database file");
    // A database opened with leave to create it would have left an empty file here.
    EXPECT_FALSE(std::filesystem::exists(directory.File("Client.mdb")));
}

TEST(ProgramTest, LaysInTheDeliveredClientMdbWhenItIsMissingAndKeepsTheRecordsInIt) {
    // The files as a zip delivers them: the empty Client.mdb under its own name alone.
    TExecutableDirectory directory;
    std::filesystem::rename(directory.File("Client.mdb"), directory.File("Client.empty.mdb"));
    const std::uint16_t port = FreePort();
    directory.WriteOptions(RecordKeepingOptions(port));
    // Declared outside the block, because the answer is compared with the stored row after the
    // program has gone.
    std::optional<TParsedResponse> issued;
    {
        // The program lives only in this block, so the log and Client.mdb are read once it has
        // ended.
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();
        issued = Send(port, BuildIssueCardRequest(Room0101()));
    }
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->ResultCode, "200");
    const std::string log = directory.ReadLog();
    EXPECT_EQ(log.substr(20, log.find("\r\n") - 20),
              "Client.mdb 不存在，已复制 Client.empty.mdb 作为空的记录库");
    EXPECT_EQ(log.find("unable to open database file"), std::string::npos) << log;
    EXPECT_EQ(QueryJoinedRows(directory.File("Client.mdb"), "SELECT RoomNo FROM T_Room"),
              std::vector<std::string>{"000101"});
    EXPECT_EQ(QueryJoinedRows(directory.File("Client.mdb"),
                              "SELECT CardNo FROM T_IssueCardRecord"),
              std::vector<std::string>{issued->CardNo});
    // The delivered file is copied, not moved, so it is still there for another time.
    EXPECT_TRUE(std::filesystem::exists(directory.File("Client.empty.mdb")));
}

TEST(ProgramTest, AStopThatTimesOutStillAnswersTheRequestAtTheEncoderBeforeTheProcessEnds) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(Options(port, "Version=Standalone\r\nHotelID=7\r\n"));
    // Written before the start, so that the first call to the encoder is already slow.
    WriteFileBytes(directory.EncoderStatePath(), "DelayMs = 8000\n");
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening());
    // The socket is handled by hand because the answer is to be read only after the stop; Send
    // would wait for it here. The '\0' ends the request.
    TClientSocket stuck("127.0.0.1", port);
    stuck.Send(std::string("<R type=\"ReadCard\"/>") + '\0');
    // The simulator makes its lock file at its first call: the request is then in the encoder,
    // which holds it for eight seconds, longer than the listener's stop waits.
    while (!std::filesystem::exists(directory.EncoderStatePath() + ".lock"))
        std::this_thread::yield();
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
    // Without this line the stop would have ended in time and the test would have shown nothing
    // about a timeout.
    EXPECT_TRUE(HasLine(program.StandardError(), "Terminate Thread Timeout"));
    // The process is gone by now, so whatever is read here was sent before it ended and has waited
    // in this socket's receive buffer.
    const auto response = ParseResponse(stuck.ReadToEnd());
    ASSERT_TRUE(response) << "the process ended under the request";
    EXPECT_EQ(response->ResultCode, "500") << "a blank card is no guest card";
}

TEST(ProgramTest, AStopThatTimesOutStillEndsTheRecordStoresWork) {
    TExecutableDirectory directory;
    const std::uint16_t port = FreePort();
    directory.WriteOptions(
        Options(port, "Version=Standalone\r\nHotelID=7\r\nSaveDoorlockRecord=1\r\n"));
    TRunningProgram program(directory, port);
    ASSERT_TRUE(program.WaitUntilListening());
    // Issued while the encoder is still quick, to give the store one record to finish. The delay
    // is set only after the answer.
    const auto issued = Send(port, BuildIssueCardRequest(Room0101()));
    ASSERT_TRUE(issued);
    WriteFileBytes(directory.EncoderStatePath(), "DelayMs = 8000\n");
    TClientSocket stuck("127.0.0.1", port);
    stuck.Send(std::string("<R type=\"ReadCard\"/>") + '\0');
    // The encoder's lock file cannot serve as the sign here: the issue above already made the
    // simulator create it. A fixed pause takes its place, well inside the eight seconds.
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the read reaches the encoder
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
    EXPECT_TRUE(HasLine(program.StandardError(), "Terminate Thread Timeout"));
    // The request under way still holds the store, yet its work was ended before the process
    // was: every write is in Client.mdb itself and the connection is closed.
    EXPECT_FALSE(std::filesystem::exists(directory.File("Client.mdb-wal")));
    EXPECT_EQ(QueryJoinedRows(directory.File("Client.mdb"),
                              "select count(*) from T_IssueCardRecord"),
              std::vector<std::string>{"1"});
}

// A room address with anything but digits in it is a conversion error: the request ends with
// no response and no record, and the encoder never sees it. The program serves on.
TEST(ProgramTest, ARoomAddressOfAnythingButDigitsIssuesNoCardAndGetsNoResponse) {
    // Each case spoils one value in a way that a lenient number parser takes: a blank, a "$" or
    // "0x" for hexadecimal, a plus sign. The Network cases put the whole six-character code in
    // Room, while the Standalone ones keep their other two parts valid.
    const struct {
        const char* Version;
        const char* Building;
        const char* Floor;
        const char* Room;
    } cases[] = {
        {"Network", "", "", " 010203"},   {"Network", "", "", "$A0203"},
        {"Network", "", "", "01 203"},    {"Network", "", "", "+10203"},
        {"Standalone", "01", "02", " 3"}, {"Standalone", "$A", "02", "03"},
        {"Standalone", "01", "+2", "03"}, {"Standalone", "01", "02", "0x3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Version) + " '" + c.Building + "' '" + c.Floor + "' '" + c.Room +
                     "'");
        TExecutableDirectory directory;
        const std::uint16_t port = FreePort();
        directory.WriteOptions(Options(port, std::string("Version=") + c.Version +
                                                 "\r\nHotelID=7\r\nSaveDoorlockRecord=1\r\n"));
        TRunningProgram program(directory, port);
        ASSERT_TRUE(program.WaitUntilListening()) << program.StandardError();

        TIssueCardRequest odd = Room0101();
        odd.BuildingCode = c.Building;
        odd.FloorCode = c.Floor;
        odd.RoomNo = c.Room;
        EXPECT_FALSE(Send(port, BuildIssueCardRequest(odd)));
        // Checked before the read below, which does go to the encoder.
        const std::string journal = ReadFileBytes(directory.EncoderStatePath() + ".journal");
        EXPECT_EQ(journal, "") << "the encoder was touched";
        const auto read = Send(port, BuildReadCardRequest());
        ASSERT_TRUE(read) << "the program serves on";

        EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
        const std::string log = directory.ReadLog();
        // This line shows that the request did reach the log; without it, the missing "发卡" below
        // could just mean an empty log.
        EXPECT_NE(log.find("执行操作->"), std::string::npos);
        EXPECT_EQ(log.find("发卡"), std::string::npos) << log;
        EXPECT_EQ(
            QueryJoinedRows(directory.File("Client.mdb"), "select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{"0"});
    }
}

TEST(ProgramTest, WithoutOptionIniTheNetworkEditionListensOnTheDefaultPort) {
    TExecutableDirectory directory;
    // A connection that succeeds means another program listens there, so the test is skipped. The
    // refused connection is the case in which it can run, as the default port cannot be swapped
    // for a free one.
    try {
        TClientSocket probe("127.0.0.1", 8886);
        GTEST_SKIP() << "port 8886 is taken on this machine";
    } catch (const EClientError&) {
    }
    TRunningProgram program(directory, 8886);
    ASSERT_TRUE(program.WaitUntilListening());
    const auto read = Send(8886, BuildReadCardRequest());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ResultCode, "500") << "a blank card is no guest card";
    EXPECT_TRUE(ExitedCleanly(program.Stop(SIGTERM)));
    // The defaults are used without being written out to a new file.
    EXPECT_FALSE(std::filesystem::exists(directory.File("Option.ini")));
    EXPECT_NE(directory.ReadLog().find("card.SeqNo="), std::string::npos)
        << "the network edition logs the card's sequence number";
}

}  // namespace
}  // namespace doorlock::testing
