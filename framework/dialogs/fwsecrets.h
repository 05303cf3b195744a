// Secrets kept in settings (the mail password): sealed under a per-user key so that the settings store
// never holds them as plain text. Any thread; the key is made once per user and kept.
//
// Stored form: "enc1:" followed by standard base64 (with padding) of a 24-byte random nonce and then
// the secret box (16-byte authenticator, then the ciphertext) of the secret's UTF-8 bytes under the
// key. The key is 32 random bytes, kept as standard base64 in the current user's registry file (mode
// 0600) as the string value "SecretKey" of key \SOFTWARE\Quorra\Framework; it is made at the first
// ProtectSecret that finds none.
#pragma once

#include "platform/rtl/rtlexcept.h"

#include <string>
#include <string_view>

namespace kvr {

inline constexpr char16_t fwSecretMarker[] = u"enc1:";

// Raised when no key can be had for sealing a secret (the registry file cannot be written).
class EfwSecretError : public Exception {
 public:
  explicit EfwSecretError(std::u16string Message) : Exception(std::move(Message)) {}
};

// Plain sealed in the stored form above; a fresh nonce each call. Raises EfwSecretError when there is
// no key and none can be kept; the secret is then stored nowhere.
std::u16string ProtectSecret(std::u16string_view Plain);
// The secret of a stored value: the text itself when it lacks the marker (stored before secrets were
// sealed: the next save seals it); empty for a marked value that does not open under the user's key
// (damaged, sealed under another key, or no key).
std::u16string RevealSecret(std::u16string_view Stored);
// Whether Stored is in the sealed form (carries the marker).
bool IsProtectedSecret(std::u16string_view Stored);

}  // namespace kvr
