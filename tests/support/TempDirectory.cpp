#include "TempDirectory.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace doorlock::testing {

// A new directory under a name no other has, for its owner alone, as mkdtemp makes one; in the
// standard library only, so that it works the same on every system.
TTempDirectory::TTempDirectory() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr int kAttempts = 100;
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts && Path_.empty(); ++attempt) {
        std::string name = "doorlock-test-";
        for (int i = 0; i < 6; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
        const auto path = std::filesystem::temp_directory_path() / name;
        if (std::filesystem::create_directory(path)) Path_ = path;
    }
    if (Path_.empty()) throw std::runtime_error("cannot make a temporary directory");
    std::filesystem::permissions(Path_, std::filesystem::perms::owner_all);
}

TTempDirectory::~TTempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace doorlock::testing
