#include "CrashPointUnit.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace doorlock {
namespace {

struct TNamedPoint {
    std::string Point;
    long Count = 0;
};

TNamedPoint NamedPoint() {
    const char* value = std::getenv(CrashPointVariable);
    if (value == nullptr) return {};
    const std::string named = value;
    const std::size_t colon = named.rfind(':');
    if (colon == std::string::npos) return {named, 1};
    return {named.substr(0, colon), std::strtol(named.c_str() + colon + 1, nullptr, 10)};
}

}  // namespace

void CrashPoint(const char* point) {
    static const TNamedPoint named = NamedPoint();
    static std::atomic<long> passed{0};
    if (named.Point.empty() || named.Point != point) return;
    if (passed.fetch_add(1) + 1 >= named.Count) std::_Exit(CrashExitCode);
}

}  // namespace doorlock
