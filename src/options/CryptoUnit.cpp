#include "CryptoUnit.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "PlatformFileUnit.h"

namespace doorlock {
namespace {

void InitSodium() {
    // A function-local static is made exactly once, even when several threads arrive together.
    static const int result = sodium_init();
    if (result < 0) throw std::runtime_error("Unable to initialise libsodium");
}

class TKey {
public:
    TKey() = default;
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    ~TKey() { sodium_memzero(Bytes.data(), Bytes.size()); }

    std::array<unsigned char, crypto_secretbox_KEYBYTES> Bytes{};
};

// What reading the key file found.
enum class TKeyFile { Read, Missing, Unusable };

// Reads the key; on Unusable, reason says why (a file that is no key among them).
TKeyFile ReadKey(const std::string& keyFileName, TKey& key, std::string& reason) {
    TSystemFile file(keyFileName, TSystemFile::TOpenFor::Reading);
    if (file.Failure() == TSystemFile::TFailure::Missing) return TKeyFile::Missing;
    // One byte more than a key, to tell a longer (foreign or damaged) file from a key.
    std::optional<std::string> bytes;
    if (file.IsOpen()) bytes = file.ReadAt(0, key.Bytes.size() + 1);
    if (!bytes) {
        reason = file.FailureText();
        return TKeyFile::Unusable;
    }
    const bool isKey = bytes->size() == key.Bytes.size();
    if (isKey) std::memcpy(key.Bytes.data(), bytes->data(), key.Bytes.size());
    sodium_memzero(bytes->data(), bytes->size());
    if (!isKey) reason = "not a key";
    return isKey ? TKeyFile::Read : TKeyFile::Unusable;
}

[[noreturn]] void ThrowKeyFailure(const std::string& keyFileName, const std::string& reason) {
    throw std::runtime_error("Unable to use the key file " + keyFileName + ": " + reason);
}

// Makes the key file with a new random key, for its owner alone. Making it only where no file
// is settles a race with another process making it at the same moment: the loser reads the
// winner's key.
void ReadOrMakeKey(const std::string& keyFileName, TKey& key) {
    std::string reason;
    const TKeyFile found = ReadKey(keyFileName, key, reason);
    if (found == TKeyFile::Read) return;
    if (found == TKeyFile::Unusable) ThrowKeyFailure(keyFileName, reason);
    TSystemFile file(keyFileName, TSystemFile::TOpenFor::WritingNew, TNewFileAccess::Owner);
    if (!file.IsOpen()) {
        if (file.Failure() == TSystemFile::TFailure::Exists &&
            ReadKey(keyFileName, key, reason) == TKeyFile::Read)
            return;
        ThrowKeyFailure(keyFileName, file.Failure() == TSystemFile::TFailure::Exists
                                         ? reason
                                         : file.FailureText());
    }
    randombytes_buf(key.Bytes.data(), key.Bytes.size());
    const std::string_view bytes(reinterpret_cast<const char*>(key.Bytes.data()), key.Bytes.size());
    if (!file.WriteAll(bytes) || !file.Sync() || !file.Close()) {
        reason = file.FailureText();
        try {
            RemoveFile(keyFileName);
        } catch (const EPlatformFile&) {
            // The write's failure is the one reported; a key file left cut short is refused,
            // by its name, when it is next read.
        }
        ThrowKeyFailure(keyFileName, reason);
    }
}

}  // namespace

bool IsSealedText(std::string_view stored) { return stored.starts_with(SealedTextPrefix); }

std::string SealText(std::string_view text, const std::string& keyFileName) {
    InitSodium();
    TKey key;
    ReadOrMakeKey(keyFileName, key);

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   text.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                          key.Bytes.data());

    std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(SealedTextPrefix) + encoded;
}

std::optional<std::string> OpenSealedText(std::string_view sealed, const std::string& keyFileName) {
    if (!IsSealedText(sealed)) return std::nullopt;
    InitSodium();
    const std::string_view encoded = sealed.substr(SealedTextPrefix.size());
    std::vector<unsigned char> box(encoded.size());
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &boxSize,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size() ||
        boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    TKey key;
    std::string unusable;
    if (ReadKey(keyFileName, key, unusable) != TKeyFile::Read) return std::nullopt;

    const unsigned char* nonce = box.data();
    const std::size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    std::string text(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce,
                                   key.Bytes.data()) != 0) {
        return std::nullopt;
    }
    return text;
}

bool IsPasswordDigest(std::string_view stored) { return stored.starts_with(PasswordDigestPrefix); }

std::string MakePasswordDigest(std::string_view password) {
    InitSodium();
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            digest, password.data(), password.size(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("Unable to make the password digest: out of memory");
    }
    return digest;
}

bool MatchesStoredPassword(std::string_view stored, std::string_view text) {
    InitSodium();
    if (IsPasswordDigest(stored)) {
        const std::string terminated(stored);
        return crypto_pwhash_str_verify(terminated.c_str(), text.data(), text.size()) == 0;
    }
    return text.size() == stored.size() &&
           sodium_memcmp(text.data(), stored.data(), text.size()) == 0;
}

}  // namespace doorlock
