#include "SysOptionUnit.h"

#include <utility>

#include "CryptoUnit.h"
#include "IniFileUnit.h"

#ifndef DOORLOCK_DEFAULT_ADMIN_PASSWORD
#error "DOORLOCK_DEFAULT_ADMIN_PASSWORD comes from the build configuration"
#endif

namespace doorlock {
namespace {

constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr const char* PasswordKey = "Password";
// The delivered configuration's password, used while the file holds none.
constexpr const char* DefaultPassword = DOORLOCK_DEFAULT_ADMIN_PASSWORD;

struct TIntegerKey {
    const char* Section;
    const char* Key;
    std::int32_t TSysOption::*Field;
    std::int32_t Default;
};

struct TBoolKey {
    const char* Section;
    const char* Key;
    bool TSysOption::*Field;
    bool Default;
};

// Every key once; Load reads and Save writes the password, then these integers, then these
// Booleans, each table in its order.
constexpr TIntegerKey IntegerKeys[] = {
    {SysSection, "DoorlockPortNo", &TSysOption::DoorlockPortNo, 8886},
    {SysSection, "PolicePortNo", &TSysOption::PolicePortNo, 8885},
    {SysSection, "MemberPortNo", &TSysOption::MemberPortNo, 8883},
    {SysSection, "ScanPortNo", &TSysOption::ScanPortNo, 8881},
    {DoorlockSection, "DelayMinutes", &TSysOption::DelayMinutes, 0},
    {DoorlockSection, "DelayMinutes2", &TSysOption::DelayMinutes2, 0},
};

// Keys the operator sets by hand: read by Load, never written by Save.
constexpr const char* AllowedClientsKey = "AllowedClients";
constexpr TIntegerKey ReadOnlyIntegerKeys[] = {
    {SysSection, "RequestTimeoutSeconds", &TSysOption::RequestTimeoutSeconds, 0},
    {SysSection, "MaxConnectionsPerClient", &TSysOption::MaxConnectionsPerClient, 0},
};

constexpr TBoolKey BoolKeys[] = {
    {DoorlockSection, "UseNativeDoorlockDb", &TSysOption::UseNativeDoorlockDb, false},
    {DoorlockSection, "SaveDoorlockRecord", &TSysOption::SaveDoorlockRecord, false},
};

}  // namespace

TSysOption::TSysOption(std::string fileName)
    : FileName(std::move(fileName)), Password(DefaultPassword) {}

void TSysOption::Load() {
    const TIniFile ini(FileName);
    Password = ini.ReadString(SysSection, PasswordKey, DefaultPassword);
    for (const TIntegerKey& key : IntegerKeys) {
        this->*key.Field = ini.ReadInteger(key.Section, key.Key, key.Default);
    }
    for (const TBoolKey& key : BoolKeys) {
        this->*key.Field = ini.ReadBool(key.Section, key.Key, key.Default);
    }
    AllowedClients = ini.ReadString(SysSection, AllowedClientsKey, "");
    for (const TIntegerKey& key : ReadOnlyIntegerKeys) {
        this->*key.Field = ini.ReadInteger(key.Section, key.Key, key.Default);
    }
}

void TSysOption::Save() {
    const TIniFile ini(FileName);
    // A password still in its plain form (an older file, the default) is digested now.
    if (!IsPasswordDigest(Password)) Password = MakePasswordDigest(Password);
    ini.WriteString(SysSection, PasswordKey, Password);
    for (const TIntegerKey& key : IntegerKeys)
        ini.WriteInteger(key.Section, key.Key, this->*key.Field);
    for (const TBoolKey& key : BoolKeys) ini.WriteBool(key.Section, key.Key, this->*key.Field);
}

bool TSysOption::MatchesPassword(std::string_view text) const {
    return MatchesStoredPassword(Password, text);
}

void TSysOption::SetPassword(std::string_view text) { Password = MakePasswordDigest(text); }

}  // namespace doorlock
