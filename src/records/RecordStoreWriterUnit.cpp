#include "RecordStoreWriterUnit.h"

#include <cstdio>
#include <random>

namespace doorlock {

std::string NewIssueKey() {
    thread_local std::random_device source;
    std::string key;
    for (int part = 0; part < 4; ++part) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(source()));
        key += hex;
    }
    return key;
}

}  // namespace doorlock
