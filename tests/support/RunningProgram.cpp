#include "RunningProgram.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TextCodecUnit.h"

namespace doorlock::testing {
namespace {

bool Accepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

}  // namespace

std::string ProgramUnderTest() {
    const char* named = std::getenv("DOORLOCK_TEST_PROGRAM");
    return named != nullptr && *named != '\0' ? named : "DravikV11M1Doorlock";
}

TExecutableDirectory::TExecutableDirectory(std::string program) : Program_(std::move(program)) {
    namespace fs = std::filesystem;
    for (const std::string& name : {Program_, std::string("libDriver_M1-0.so")})
        fs::copy_file(fs::path(DOORLOCK_BIN_DIR) / name, Dir_.Path() / name);
    fs::copy_file(fs::path(DOORLOCK_BIN_DIR) / "Client.empty.mdb", Dir_.Path() / "Client.mdb");
}

std::string RecordKeepingOptions(std::uint16_t port, const std::string& recordStore) {
    return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n"
           "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n" +
           (recordStore.empty() ? "" : "RecordStore=" + recordStore + "\r\n");
}

void TExecutableDirectory::WriteOptions(const std::string& text) const {
    WriteFileBytes(File("Option.ini"), text);
}

std::string TExecutableDirectory::ReadLog() const {
    // Every daily file in the order of its day, so that a test running across midnight reads
    // what the program wrote whichever day it started on.
    std::vector<std::filesystem::path> days;
    for (const auto& entry : std::filesystem::directory_iterator(Prefix()))
        if (entry.path().extension() == ".LOG") days.push_back(entry.path());
    std::sort(days.begin(), days.end());
    std::string text;
    for (const auto& day : days) text += ReadFileBytes(day.string());
    return AnsiToUtf8(text);
}

TRunningProgram::TRunningProgram(const TExecutableDirectory& directory, std::uint16_t port,
                                 const TEnvironment& environment)
    : StderrPath_(directory.File("stderr.txt")), Port_(port) {
    const std::string program = directory.ProgramPath();
    const int errorFile = ::open(StderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Pid_ = ::fork();
    if (Pid_ < 0) throw std::runtime_error("cannot start the program");
    if (Pid_ == 0) {
        ::dup2(errorFile, STDERR_FILENO);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("DOORLOCK_ENCODER_STATE");  // the encoder's state lies beside the program
        // Started from elsewhere: the program must find its files beside itself.
        if (::chdir("/") != 0) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errorFile);
}

TRunningProgram::~TRunningProgram() {
    if (Pid_ > 0) Stop(SIGTERM);
}

bool TRunningProgram::WaitUntilListening() {
    while (!Accepts(Port_)) {
        int status = 0;
        if (::waitpid(Pid_, &status, WNOHANG) == Pid_) {
            Pid_ = -1;
            EndStatus_ = status;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int TRunningProgram::Stop(int signal) {
    if (Pid_ <= 0) return -1;
    ::kill(Pid_, signal);
    int status = 0;
    ::waitpid(Pid_, &status, 0);
    Pid_ = -1;
    return status;
}

std::optional<int> TRunningProgram::WaitForEnd(std::chrono::seconds wait) {
    if (Pid_ <= 0) return EndStatus_;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (::waitpid(Pid_, &status, WNOHANG) != Pid_) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pid_ = -1;
    return status;
}

std::string TRunningProgram::StandardError() const { return ReadFileBytes(StderrPath_); }

}  // namespace doorlock::testing
