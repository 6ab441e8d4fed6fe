#include "CryptoUnit.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "SharedDirectoryUnit.h"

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

// 0 when the key was read; ENOENT when there is no key file; EINVAL when the file is not a key.
int ReadKey(const std::string& keyFileName, TKey& key) {
    const int fd = ::open(keyFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    // One byte more than a key, to tell a longer (foreign or damaged) file from a key.
    std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> buffer{};
    std::size_t got = 0;
    int result = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result = errno;
            break;
        }
    }
    ::close(fd);
    if (result == 0 && got != key.Bytes.size()) result = EINVAL;
    if (result == 0) std::memcpy(key.Bytes.data(), buffer.data(), key.Bytes.size());
    sodium_memzero(buffer.data(), buffer.size());
    return result;
}

[[noreturn]] void ThrowKeyFailure(const std::string& keyFileName, int errorNumber) {
    throw std::runtime_error("Unable to use the key file " + keyFileName + ": " +
                             std::strerror(errorNumber));
}

// Makes the key file with a new random key. O_EXCL settles a race with another process making
// it at the same moment: the loser reads the winner's key.
void ReadOrMakeKey(const std::string& keyFileName, TKey& key) {
    const int readResult = ReadKey(keyFileName, key);
    if (readResult == 0) return;
    if (readResult != ENOENT) ThrowKeyFailure(keyFileName, readResult);
    const int fd = ::open(keyFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          OwnerFileMode(keyFileName));
    if (fd < 0) {
        const int openResult = errno == EEXIST ? ReadKey(keyFileName, key) : errno;
        if (openResult == 0) return;
        ThrowKeyFailure(keyFileName, openResult);
    }
    randombytes_buf(key.Bytes.data(), key.Bytes.size());
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < key.Bytes.size()) {
        const ssize_t n = ::write(fd, key.Bytes.data() + written, key.Bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            ok = false;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    const int errorNumber = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(keyFileName.c_str());
        ThrowKeyFailure(keyFileName, errorNumber);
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
    if (ReadKey(keyFileName, key) != 0) return std::nullopt;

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
