#include <gtest/gtest.h>

#include <filesystem>

#include "CryptoUnit.h"
#include "IniFileUnit.h"
#include "OptionUnit.h"
#include "OptionsTestSupport.h"

namespace doorlock {
namespace {

using testing::DirectoryNames;
using testing::ReadFileBytes;
using testing::TTempDirectory;
using testing::WriteFileBytes;

// The value of the first line that begins with prefix, without the prefix and line end.
std::string LineValue(const std::string& bytes, const std::string& prefix) {
    const std::size_t begin = bytes.find(prefix);
    if (begin == std::string::npos) return "<missing>";
    const std::size_t valueBegin = begin + prefix.size();
    return bytes.substr(valueBegin, bytes.find("\r\n", valueBegin) - valueBegin);
}

TEST(OptionTest, NoFileGivesDefaultsAndMakesNone) {
    TTempDirectory dir;
    TOption option(dir.File("Option.ini"));
    option.Load();
    EXPECT_EQ(option.FileName, dir.File("Option.ini"));
    EXPECT_EQ(option.Version, "Network");
    EXPECT_EQ(option.PortName, "COM1");
    EXPECT_EQ(option.UserName, "");
    EXPECT_EQ(option.Password, "");
    EXPECT_EQ(option.RemoteIP, "127.0.0.1");
    EXPECT_EQ(option.RemotePort, "58990");
    EXPECT_EQ(option.ConnectPublicDoor, "0000000000000000");
    EXPECT_EQ(option.HotelID, "");
    EXPECT_FALSE(option.PasswordUnreadable());
    EXPECT_TRUE(DirectoryNames(dir.Path()).empty());
}

TEST(OptionTest, VersionIsTakenAsWritten) {
    struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"", "Network"},
        {"Version=\r\n", ""},
        {"Version=network\r\n", "network"},
        {"VERSION = 'Standalone' \r\n", "Standalone"},
    };
    TTempDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFileBytes(dir.File("Option.ini"), std::string("[DoorlockOption]\r\n") + c.line);
        TOption option(dir.File("Option.ini"));
        option.Load();
        EXPECT_EQ(option.Version, c.expected);
    }
}

TEST(OptionTest, SaveWritesItsKeysAndKeepsEverythingElse) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    WriteFileBytes(fileName,
                   "; written by hand\r\n"
                   "[SysOption]\r\n"
                   "Password=kestil\r\n"
                   "\r\n"
                   "[DoorlockOption]\r\n"
                   "DelayMinutes=30\r\n"
                   "Version=Standalone\n"
                   "PortName = COM3\r\n"
                   "Unknown=kept\r\n"
                   "UseNativeDoorlockDb=1\r\n"
                   "\r\n"
                   "[Other]\r\n"
                   "A=b\r\n");
    TOption option(fileName);
    option.Load();
    option.PortName = "COM4";
    option.HotelID = "\xE5\xBC\xA0";  // Chinese text reaches the file in code page 936
    option.Save();
    EXPECT_EQ(ReadFileBytes(fileName),
              "; written by hand\r\n"
              "[SysOption]\r\n"
              "Password=kestil\r\n"
              "\r\n"
              "[DoorlockOption]\r\n"
              "DelayMinutes=30\r\n"
              "Version=Standalone\n"
              "PortName = COM4\r\n"
              "Unknown=kept\r\n"
              "UseNativeDoorlockDb=1\r\n"
              "UserName=\r\n"
              "Password=\r\n"
              "RemoteIP=127.0.0.1\r\n"
              "RemotePort=58990\r\n"
              "ConnectPublicDoor=0000000000000000\r\n"
              "HotelID=\xD5\xC5\r\n"
              "\r\n"
              "[Other]\r\n"
              "A=b\r\n");
    // An empty password needs no sealing and so no key file.
    EXPECT_FALSE(std::filesystem::exists(option.KeyFileName()));
}

TEST(OptionTest, RecordStoreIsReadAndSaveLeavesItAsTheFileHasIt) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const std::string file = "[DoorlockOption]\r\n"
                             "RecordStore=host=db.hotel port=5433 dbname=records user=desk\r\n";
    WriteFileBytes(fileName, file);
    TOption option(fileName);
    option.Load();
    EXPECT_EQ(option.RecordStore, "host=db.hotel port=5433 dbname=records user=desk");

    // The lock options dialog saves the options; the setting is only ever edited in the file.
    option.RecordStore = "changed in memory";
    option.Save();
    EXPECT_EQ(LineValue(ReadFileBytes(fileName), "RecordStore="),
              "host=db.hotel port=5433 dbname=records user=desk");
}

TEST(OptionTest, SaveMakesTheFileWithAllKeysInOrder) {
    TTempDirectory dir;
    TOption option(dir.File("Option.ini"));
    option.Load();
    option.Save();
    EXPECT_EQ(ReadFileBytes(dir.File("Option.ini")),
              "[DoorlockOption]\r\n"
              "Version=Network\r\n"
              "PortName=COM1\r\n"
              "UserName=\r\n"
              "Password=\r\n"
              "RemoteIP=127.0.0.1\r\n"
              "RemotePort=58990\r\n"
              "ConnectPublicDoor=0000000000000000\r\n"
              "HotelID=\r\n");
}

TEST(OptionTest, PlainPasswordIsSealedAtSaveAndOpensAgain) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    const std::string password = "s3cret \xE5\xAF\x86";  // with a Chinese character
    WriteFileBytes(fileName, "[DoorlockOption]\r\nPassword=s3cret \xC3\xDC\r\n");
    TOption option(fileName);
    option.Load();
    EXPECT_EQ(option.Password, password);
    option.Save();

    const std::string saved = ReadFileBytes(fileName);
    const std::string stored = LineValue(saved, "Password=");
    EXPECT_TRUE(stored.starts_with("$secretbox$")) << stored;
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);
    EXPECT_EQ(option.KeyFileName(), dir.File("Option.key"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("Option.key")), 32u);

    TOption reloaded(fileName);
    reloaded.Load();
    EXPECT_EQ(reloaded.Password, password);
    EXPECT_FALSE(reloaded.PasswordUnreadable());
    // An unchanged password is written back as it stands, without a new seal.
    reloaded.Save();
    EXPECT_EQ(ReadFileBytes(fileName), saved);
    // A changed one is sealed anew with the same key.
    reloaded.Password = "other";
    reloaded.Save();
    TOption changed(fileName);
    changed.Load();
    EXPECT_EQ(changed.Password, "other");
}

TEST(OptionTest, UnopenablePasswordLoadsEmptyAndIsKeptAsStored) {
    enum class TDamage { MissingKey, OtherKey, ShortKey, DamagedText };
    struct {
        const char* name;
        TDamage damage;
    } cases[] = {
        {"key file missing", TDamage::MissingKey},
        {"another key", TDamage::OtherKey},
        {"key file too short", TDamage::ShortKey},
        {"damaged sealed text", TDamage::DamagedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDirectory dir;
        const std::string fileName = dir.File("Option.ini");
        const std::string keyFile = dir.File("Option.key");
        WriteFileBytes(fileName, "[DoorlockOption]\r\nUserName=desk\r\nPassword=pw\r\n");
        TOption sealer(fileName);
        sealer.Load();
        sealer.Save();
        const std::string rightKey = ReadFileBytes(keyFile);

        switch (c.damage) {
            case TDamage::MissingKey:
                std::filesystem::remove(keyFile);
                break;
            case TDamage::OtherKey:
                WriteFileBytes(keyFile, std::string(32, 'k'));
                break;
            case TDamage::ShortKey:
                WriteFileBytes(keyFile, rightKey.substr(0, 31));
                break;
            case TDamage::DamagedText: {
                std::string bytes = ReadFileBytes(fileName);
                const std::size_t at = bytes.find("$secretbox$") + 12;
                bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
                WriteFileBytes(fileName, bytes);
                break;
            }
        }
        const std::string before = ReadFileBytes(fileName);

        TOption option(fileName);
        option.Load();
        EXPECT_EQ(option.Password, "");
        EXPECT_TRUE(option.PasswordUnreadable());
        EXPECT_EQ(option.UserName, "desk");
        EXPECT_EQ(option.RemotePort, "58990");
        option.Save();
        EXPECT_EQ(ReadFileBytes(fileName), before);

        if (c.damage != TDamage::DamagedText) {
            // Nothing was lost: with the right key back, the password opens again.
            WriteFileBytes(keyFile, rightKey);
            TOption restored(fileName);
            restored.Load();
            EXPECT_EQ(restored.Password, "pw");
            EXPECT_FALSE(restored.PasswordUnreadable());
        }
    }
}

TEST(OptionTest, SaveStopsAtTheFirstKeyItCannotWrite) {
    TTempDirectory dir;
    const std::string fileName = dir.File("Option.ini");
    TOption option(fileName);
    option.Load();
    option.Version = "Standalone";
    option.PortName = "COM2";
    option.UserName = "line\nbreak";
    option.RemoteIP = "10.0.0.1";
    try {
        option.Save();
        ADD_FAILURE() << "no error";
    } catch (const EIniFileError& error) {
        EXPECT_NE(std::string(error.what()).find(fileName), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadFileBytes(fileName),
              "[DoorlockOption]\r\nVersion=Standalone\r\nPortName=COM2\r\n");
}

}  // namespace
}  // namespace doorlock
