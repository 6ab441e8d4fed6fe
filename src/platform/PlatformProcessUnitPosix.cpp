#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "PlatformProcessUnit.h"

namespace doorlock {

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        throw std::runtime_error("cannot find the executable's directory");
    }
    return {buffer.data(), static_cast<std::size_t>(length)};
}

// Installed or not, the program's files lie beside it: the packages make the executable's
// directory writable by the service's group.
std::string DataDirectoryBeside(const std::string& ExecutableDirectory) {
    return ExecutableDirectory;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

std::optional<std::tm> LocalTime(std::time_t Time) {
    std::tm local{};
    if (::localtime_r(&Time, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

void KeepStandardStreamBytes() {
    // POSIX streams never translate.
}

std::optional<std::string> EnvironmentText(const char* Name) {
    const char* value = std::getenv(Name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> ProgramArguments(int Argc, char* Argv[]) {
    return {Argv + std::min(Argc, 1), Argv + Argc};
}

}  // namespace doorlock
