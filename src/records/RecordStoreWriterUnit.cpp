#include "RecordStoreWriterUnit.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace doorlock {
namespace {

// The field that holds the write's key, const as the write is.
template <typename TWrite>
auto& KeyField(TWrite& write) {
    if (auto* room = std::get_if<TRoomTimeWrite>(&write)) return room->WriteKey;
    if (auto* card = std::get_if<TNewCardWrite>(&write)) return card->Record.IssueKey;
    return std::get<TIssueCardRecord>(write).IssueKey;
}

}  // namespace

const std::string& KeyOf(const TRecordWrite& write) { return KeyField(write); }

void EnsureKey(TRecordWrite& write) {
    std::string& key = KeyField(write);
    if (key.empty()) key = NewIssueKey();
}

std::string NewIssueKey() {
    // libsodium draws from getrandom() or BCryptGenRandom, never from a generator of its own
    // that a processor could leave constant.
    if (sodium_init() < 0) throw std::runtime_error("no random source");
    std::array<unsigned char, 16> bits{};
    randombytes_buf(bits.data(), bits.size());
    std::string key;
    for (const unsigned char byte : bits) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        key += hex;
    }
    return key;
}

std::string Fnv1a64Hex(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

}  // namespace doorlock
