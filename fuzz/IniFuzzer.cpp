// Option.ini texts: the file's bytes written to a temporary file and read key by key as the
// options are loaded. A value read is at most 2047 bytes of the file, holds no line break and
// writes back as itself; writing one key changes no other key's value.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzCheck.h"
#include "IniFileUnit.h"
#include "TextCodecUnit.h"

namespace {

using namespace doorlock;

// One directory for the whole run, under $TMPDIR (scripts/fuzz.sh points it at a memory file
// system and removes it afterwards, also after a finding), removed when the fuzzer ends.
class TFuzzDirectory {
public:
    TFuzzDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/doorlock-fuzz-ini.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        Path_ = pattern;
    }
    ~TFuzzDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(Path_, ignored);
    }
    TFuzzDirectory(const TFuzzDirectory&) = delete;
    TFuzzDirectory& operator=(const TFuzzDirectory&) = delete;
    std::string File(const char* name) const { return (Path_ / name).string(); }

private:
    std::filesystem::path Path_;
};

const std::pair<const char*, const char*> Keys[] = {
    {"DoorlockOption", "Version"},      {"DoorlockOption", "PortName"},
    {"doorlockoption", "PASSWORD"},     {"DoorlockOption", "RemotePort"},
    {"SysOption", "Password"},          {"SysOption", "DoorlockPortNo"},
    {"DoorlockOption", "DelayMinutes"}, {"", ""},
};

void WriteBytes(const std::string& fileName, std::string_view bytes) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void CheckValue(const std::string& value) {
    FUZZ_CHECK(Utf8ToAnsi(value).size() <= TIniFile::MaxValueBytes);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TFuzzDirectory directory;
    static const std::string fileName = directory.File("Option.ini");
    WriteBytes(fileName, std::string_view(reinterpret_cast<const char*>(data), size));
    const TIniFile ini(fileName);

    std::string before[std::size(Keys)];
    for (std::size_t i = 0; i < std::size(Keys); ++i) {
        before[i] = ini.ReadString(Keys[i].first, Keys[i].second, "\x01");
        CheckValue(before[i]);
    }
    (void)ini.ReadInteger("SysOption", "DoorlockPortNo", 8886);
    (void)ini.ReadInteger("DoorlockOption", "DelayMinutes2", 0);
    (void)ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", false);

    // What the options dialog does on OK: every value read is saved again, and a new key added.
    for (std::size_t i = 0; i < std::size(Keys); ++i) {
        if (before[i] == "\x01" || *Keys[i].first == '\0') continue;
        ini.WriteString(Keys[i].first, Keys[i].second, before[i]);
    }
    ini.WriteString("DoorlockOption", "HotelID", " 7 ");
    FUZZ_CHECK(ini.ReadString("DoorlockOption", "HotelID", "") == " 7 ");
    for (std::size_t i = 0; i < std::size(Keys); ++i)
        FUZZ_CHECK(ini.ReadString(Keys[i].first, Keys[i].second, "\x01") == before[i]);
    return 0;
}
