#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorlock {

// The service settings: the administrator password and the listening ports in the section
// "SysOption", the card timing offsets and record switches in the section "DoorlockOption".
class TSysOption {
public:
    // Reads nothing; Load does.
    explicit TSysOption(std::string fileName);

    // Reads the nine keys, each with its default; a missing file is no error and is not made.
    void Load();
    // Writes the nine keys in their order, the password as its digest; stops at the first key
    // that cannot be written with an EIniFileError naming the file (the keys before it stay
    // written).
    void Save();

    // Whether text is the administrator password, upper and lower case distinct.
    bool MatchesPassword(std::string_view text) const;
    // Replaces the stored form with the digest of text under a new salt; writes nothing.
    void SetPassword(std::string_view text);

    std::int32_t DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    std::int32_t PolicePortNo = 8885;
    std::int32_t MemberPortNo = 8883;
    std::int32_t ScanPortNo = 8881;
    std::string FileName;
    // The stored form: a "$argon2id$" digest, or the password itself as an older file or the
    // delivered default gives it until the next Save.
    std::string Password;
    std::int32_t DelayMinutes = 0;
    std::int32_t DelayMinutes2 = 0;
    // Who may connect and for how long, in the section "SysOption". The operator sets them in
    // the file; Load reads them and Save leaves them as they are. The defaults admit every host,
    // wait for a request without limit and set no limit per host.
    std::string AllowedClients;              // IPv4 addresses and CIDR ranges, comma-separated
    std::int32_t RequestTimeoutSeconds = 0;  // 0 or less: no limit
    std::int32_t MaxConnectionsPerClient = 0;  // 0 or less: no limit
};

}  // namespace doorlock
