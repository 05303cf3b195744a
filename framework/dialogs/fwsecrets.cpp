/*
 * Seals texts with libsodium's secret box and opens them again, under a key kept as base64 in the
 * registry file. Both directions fetch the key through UserSecretKey, which also starts the
 * library and so has to run before the other random and cipher calls. Sealing may make and store a
 * key and raises when it cannot; opening makes none and answers empty text when the key or the box
 * fails.
 */
#include "framework/dialogs/fwsecrets.h"

#include "platform/rtl/rtlutf.h"
#include "platform/settings/setregistry.h"

#include <sodium.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvr {

namespace {

constexpr char16_t SecretKeyPath[] = u"\\SOFTWARE\\Quorra\\Framework";
constexpr char16_t SecretKeyValue[] = u"SecretKey";

using TSecretKey = std::vector<unsigned char>;

void InitSodium() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    // sodium_init answers 1 when the library already runs, so only a negative result fails; a
    // throw leaves the flag unset and the next call tries again.
    if (sodium_init() < 0) throw EfwSecretError(u"The secret store's cipher library cannot start");
  });
}

std::string SecretToBase64(const std::vector<unsigned char>& Bytes) {
  // The length macro counts the terminating zero: 32 key bytes need 45 characters here, cut to 44
  // below.
  std::string Text(sodium_base64_ENCODED_LEN(Bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(Text.data(), Text.size(), Bytes.data(), Bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  Text.resize(Text.size() - 1);  // the terminating zero
  return Text;
}

bool SecretFromBase64(std::string_view Text, std::vector<unsigned char>& Bytes) {
  Bytes.clear();
  if (Text.empty()) return true;
  Bytes.assign(Text.size(), 0);
  size_t Length = 0;
  // With no ignore set and no end pointer, a stray blank or trailing characters make the decoding
  // fail.
  if (sodium_base642bin(Bytes.data(), Bytes.size(), Text.data(), Text.size(), nullptr, &Length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  Bytes.resize(Length);
  return true;
}

// The user's key from the registry file; false when there is none fit for use.
bool ReadSecretKey(TRegistry& Registry, TSecretKey& Key) {
  if (!Registry.OpenKeyReadOnly(SecretKeyPath) || !Registry.ValueExists(SecretKeyValue)) return false;
  std::u16string Text;
  try {
    Text = Registry.ReadString(SecretKeyValue);
  } catch (const ERegistryException&) {
    return false;  // not a string: unusable, as a missing key
  }
  // The cipher calls take the key as a bare pointer, so its length has to be checked here.
  return SecretFromBase64(Utf16ToUtf8(Text), Key) && Key.size() == crypto_secretbox_KEYBYTES;
}

TSecretKey UserSecretKey(bool Create) {
  InitSodium();
  TRegistry Registry;
  TSecretKey Key;
  if (ReadSecretKey(Registry, Key) || !Create) return Key.size() == crypto_secretbox_KEYBYTES ? Key : TSecretKey{};
  Key.assign(crypto_secretbox_KEYBYTES, 0);
  randombytes_buf(Key.data(), Key.size());
  bool Kept = false;
  try {
    Kept = Registry.OpenKey(SecretKeyPath, true);
    if (Kept) Registry.WriteString(SecretKeyValue, Utf8ToUtf16(SecretToBase64(Key)));
  } catch (const Exception&) {
    Kept = false;
  }
  // Wiped whether or not it was stored, as the answer comes from the read-back.
  sodium_memzero(Key.data(), Key.size());
  if (!Kept) throw EfwSecretError(u"The key for stored secrets cannot be kept in " + Registry.FileName());
  // Read back, so that two programs making a key at once both use the one that was written last.
  TSecretKey Written;
  if (!ReadSecretKey(Registry, Written)) throw EfwSecretError(u"The key for stored secrets cannot be read back");
  return Written;
}

}  // namespace

bool IsProtectedSecret(std::u16string_view Stored) { return Stored.starts_with(fwSecretMarker); }

std::u16string ProtectSecret(std::u16string_view Plain) {
  TSecretKey Key = UserSecretKey(true);
  const std::string Message = Utf16ToUtf8(Plain);
  // Nonce first, then authenticator and ciphertext: an 8-byte secret makes 24 + 16 + 8 = 48 bytes,
  // 64 base64 characters, 69 with the marker.
  std::vector<unsigned char> Sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + Message.size());
  randombytes_buf(Sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(Sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(Message.data()), Message.size(), Sealed.data(),
                        Key.data());
  sodium_memzero(Key.data(), Key.size());
  return fwSecretMarker + Utf8ToUtf16(SecretToBase64(Sealed));
}

std::u16string RevealSecret(std::u16string_view Stored) {
  if (!IsProtectedSecret(Stored)) return std::u16string(Stored);
  std::vector<unsigned char> Sealed;
  Stored.remove_prefix(std::char_traits<char16_t>::length(fwSecretMarker));
  // The size check also keeps the subtraction below from wrapping; exactly 40 bytes is a sealed
  // empty secret.
  if (!SecretFromBase64(Utf16ToUtf8(Stored), Sealed) ||
      Sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  TSecretKey Key;
  try {
    Key = UserSecretKey(false);
  } catch (const Exception&) {
    return {};
  }
  if (Key.empty()) return {};
  std::string Message(Sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The authenticator is checked before decrypting, so a changed byte or another key gives
  // failure, not garbled text.
  const bool Opened =
      crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(Message.data()),
                                 Sealed.data() + crypto_secretbox_NONCEBYTES,
                                 Sealed.size() - crypto_secretbox_NONCEBYTES, Sealed.data(), Key.data()) == 0;
  sodium_memzero(Key.data(), Key.size());
  if (!Opened) return {};
  std::u16string Plain = Utf8ToUtf16(Message);
  sodium_memzero(Message.data(), Message.size());
  return Plain;
}

}  // namespace kvr
