#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doorlock {

// The lock host password must reach the card encoder library as text, so it is sealed
// (authenticated encryption) with a 32-byte key that lives in a file of its own, readable by its
// owner alone, and never in the INI file beside the sealed text.
inline constexpr std::string_view SealedTextPrefix = "$secretbox$";

bool IsSealedText(std::string_view stored);

// The prefix, then nonce and ciphertext in base64. The key file is made (mode 0600) when it
// does not exist yet. Throws std::runtime_error naming the key file when it cannot be read or
// made.
std::string SealText(std::string_view text, const std::string& keyFileName);

// The text again, or nothing when the key file is missing or unreadable, or the sealed text was
// made with another key or is damaged.
std::optional<std::string> OpenSealedText(std::string_view sealed, const std::string& keyFileName);

// The administrator password is only ever compared, so it is kept as a salted Argon2id digest in
// libsodium's self-describing string form.
inline constexpr std::string_view PasswordDigestPrefix = "$argon2id$";

bool IsPasswordDigest(std::string_view stored);
std::string MakePasswordDigest(std::string_view password);
// A digest is checked against text; any other stored value is the password itself, compared
// exactly.
bool MatchesStoredPassword(std::string_view stored, std::string_view text);

}  // namespace doorlock
