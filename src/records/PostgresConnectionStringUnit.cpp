#include "PostgresConnectionStringUnit.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "RecordStoreKindUnit.h"

namespace doorlock {
namespace {

struct TConninfoFree {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using TConninfo = std::unique_ptr<PQconninfoOption, TConninfoFree>;

// The string's settings as libpq reads them; nothing when it does not parse. libpq's message
// about the fault is dropped unread: it quotes the string.
TConninfo ParseConninfo(const std::string& connectionString) {
    char* message = nullptr;
    TConninfo options(PQconninfoParse(connectionString.c_str(), &message));
    PQfreemem(message);
    return options;
}

}  // namespace

TPostgresConnectionParameters::TPostgresConnectionParameters(TSettings defaults,
                                                             const std::string& connectionString,
                                                             const char* failure)
    : Settings_(std::move(defaults)) {
    if (!IsPostgresConnectionString(connectionString)) {
        Settings_.emplace_back("dbname", connectionString);
    } else {
        const TConninfo options = ParseConninfo(connectionString);
        if (!options) throw EConnectionStringError(failure);
        for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
            if (option->val != nullptr) Settings_.emplace_back(option->keyword, option->val);
        }
    }
    for (const auto& [keyword, value] : Settings_) {
        Keywords_.push_back(keyword.c_str());
        Values_.push_back(value.c_str());
    }
    Keywords_.push_back(nullptr);
    Values_.push_back(nullptr);
}

std::string RedactedConnectionString(const std::string& connectionString) {
    constexpr const char* hidden = "********";
    const TConninfo options = ParseConninfo(connectionString);
    if (!options) return hidden;  // unreadable: nothing of it is safe to show
    std::string shown;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const bool secret = std::strchr(option->dispchar, '*') != nullptr;
        std::string value;
        for (const char* c = secret ? hidden : option->val; *c != '\0'; ++c) {
            if (*c == '\'' || *c == '\\') value += '\\';
            value += *c;
        }
        if (!shown.empty()) shown += ' ';
        shown += std::string(option->keyword) + "='" + value + "'";
    }
    return shown;
}

}  // namespace doorlock
