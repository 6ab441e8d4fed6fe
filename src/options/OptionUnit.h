#pragma once

#include <string>

namespace doorlock {

// The lock connection settings, kept in the section "DoorlockOption" of Option.ini.
class TOption {
public:
    // Reads nothing; Load does.
    explicit TOption(std::string fileName);

    // Reads the nine keys, each with its default; a missing file is no error and is not made.
    void Load();
    // Writes the first eight keys in their order (RecordStore is only ever edited in the file); stops at the first key that cannot be written with
    // an EIniFileError naming the file (the keys before it stay written). Password is sealed
    // with the key in "Option.key" beside the INI file, which the first Save that seals a
    // password makes.
    void Save();

    // True when the loaded Password was sealed but could not be opened (no key file, another
    // key, damaged text): Password is then empty, and Save writes the sealed text back as it
    // was while Password stays empty, so the right key file can still open it later.
    bool PasswordUnreadable() const { return PasswordUnreadable_; }

    // The file beside FileName that holds the key sealing Password.
    std::string KeyFileName() const;

    std::string Version;
    std::string FileName;
    std::string PortName;
    std::string UserName;
    std::string Password;
    std::string RemoteIP;
    std::string RemotePort;
    std::string ConnectPublicDoor;
    std::string HotelID;
    // Where the card issue records are kept: empty for Client.mdb beside the program, or a
    // PostgreSQL connection string (URI or key=value form) for a store that several
    // workstations share.
    std::string RecordStore;

private:
    std::string StoredPassword(const std::string& keyFileName);

    // The Password value as the file held it, and the text it opened to, so that an unchanged
    // password is written back without a needless new seal.
    std::string LoadedStoredPassword_;
    std::string LoadedPassword_;
    bool PasswordUnreadable_ = false;
};

}  // namespace doorlock
