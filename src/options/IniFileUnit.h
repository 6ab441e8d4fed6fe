#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace doorlock {

// A key of an INI file could not be written; the message names the file.
class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One INI file read and written key by key, with the rules of the Windows private-profile
// functions that existing Option.ini files were written for:
// - section and key names match without regard to ASCII case; the first matching section, and
//   the first matching key inside it, is the one read and written;
// - blanks around a value are dropped, then one pair of enclosing quotes (" or '), then the
//   value is cut to its first 2047 bytes;
// - a missing file, section or key gives the default; a key present but empty gives "";
// - the file holds code page 936, values here are UTF-8.
// Every read and write goes to the file itself; nothing is cached.
class TIniFile {
public:
    // Longest value, in the file's bytes, that a read returns.
    static constexpr std::size_t MaxValueBytes = 2047;

    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // An integer that is true when it is not zero; a non-integer gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Replaces that one key's value, adding the key at the end of its section, the section at
    // the end of the file or the file itself where missing; every other line keeps its bytes.
    // The file is replaced atomically and keeps its permission bits. A file or directory that
    // cannot be written (a file without any write permission bit counts as read-only, also for
    // root) throws EIniFileError naming the file, and the file is left as it was. A value with
    // blanks at its ends, or enclosed in quotes, is written quoted so that it reads back as
    // itself; a line break in a name or value cannot be stored and throws EIniFileError.
    void WriteString(std::string_view section, std::string_view key, std::string_view value) const;
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value) const;
    // Written as "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value) const;

private:
    const std::string FileName_;
};

}  // namespace doorlock
