#include "OptionUnit.h"

#include <utility>

#include "CryptoUnit.h"
#include "IniFileUnit.h"
#include "PlatformFileUnit.h"

namespace doorlock {
namespace {

constexpr const char* Section = "DoorlockOption";
constexpr const char* KeyFileLeaf = "Option.key";

struct TTextKey {
    const char* Key;
    std::string TOption::*Field;
    const char* Default;
    // False for a key that is set by editing the file: Save leaves it as the file has it.
    bool Saved = true;
};

// Every key of the object once, in the order Load reads and Save writes them.
constexpr TTextKey Keys[] = {
    {"Version", &TOption::Version, "Network"},
    {"PortName", &TOption::PortName, "COM1"},
    {"UserName", &TOption::UserName, ""},
    {"Password", &TOption::Password, ""},
    {"RemoteIP", &TOption::RemoteIP, "127.0.0.1"},
    {"RemotePort", &TOption::RemotePort, "58990"},
    {"ConnectPublicDoor", &TOption::ConnectPublicDoor, "0000000000000000"},
    {"HotelID", &TOption::HotelID, ""},
    {"RecordStore", &TOption::RecordStore, "", false},
};

}  // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {
    for (const TTextKey& key : Keys) this->*key.Field = key.Default;
}

std::string TOption::KeyFileName() const {
    return Utf8Path(FileSystemPath(FileName).parent_path() / KeyFileLeaf);
}

void TOption::Load() {
    const TIniFile ini(FileName);
    for (const TTextKey& key : Keys)
        this->*key.Field = ini.ReadString(Section, key.Key, key.Default);

    // Files written before passwords were sealed hold the plain text; the next Save seals it.
    LoadedStoredPassword_ = Password;
    PasswordUnreadable_ = false;
    if (IsSealedText(Password)) {
        std::optional<std::string> opened = OpenSealedText(Password, KeyFileName());
        PasswordUnreadable_ = !opened;
        Password = opened.value_or("");
    }
    LoadedPassword_ = Password;
}

std::string TOption::StoredPassword(const std::string& keyFileName) {
    const bool sealedLoaded = IsSealedText(LoadedStoredPassword_);
    if (PasswordUnreadable_ && Password.empty()) return LoadedStoredPassword_;
    if (sealedLoaded && !PasswordUnreadable_ && Password == LoadedPassword_) {
        return LoadedStoredPassword_;
    }
    // An empty password gives nothing away, and needs no key file.
    if (Password.empty()) return "";
    return SealText(Password, keyFileName);
}

void TOption::Save() {
    const TIniFile ini(FileName);
    for (const TTextKey& key : Keys) {
        if (!key.Saved) continue;
        if (key.Field != &TOption::Password) {
            ini.WriteString(Section, key.Key, this->*key.Field);
            continue;
        }
        std::string stored = StoredPassword(KeyFileName());
        ini.WriteString(Section, key.Key, stored);
        PasswordUnreadable_ = PasswordUnreadable_ && Password.empty();
        LoadedStoredPassword_ = std::move(stored);
        LoadedPassword_ = Password;
    }
}

}  // namespace doorlock
