// Password hashing for the stored password field of users: PBKDF2 with HMAC-SHA-256 over the UTF-8
// form of the password (trailing blanks removed, since logins ignore them), a random 16-byte salt
// and a stored iteration count. Stateless apart from the system's random source; any thread.
//
// Stored text: "$kvr1$" iterations "$" salt (32 hex digits) "$" hash (64 hex digits), upper-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

// Iterations of a new hash.
constexpr int32_t KVRPasswordIterations = 10000;

// SHA-256 of Data.
std::array<uint8_t, 32> SHA256Digest(std::span<const uint8_t> Data);
// PBKDF2-HMAC-SHA-256 of Password and Salt with Iterations rounds, DerivedLength bytes.
void PBKDF2SHA256(std::span<const uint8_t> Password, std::span<const uint8_t> Salt, int32_t Iterations,
                  std::span<uint8_t> Derived);

// The stored text for Password, with a fresh salt.
std::u16string HashPassword(std::u16string_view Password);
// True when Stored has the form of a hash made by HashPassword.
bool IsPasswordHash(std::u16string_view Stored);
// Password matches Stored: through the hash when Stored is one; otherwise Stored is a clear password
// from an older file, compared with letter case significant and trailing blanks ignored.
bool VerifyPassword(std::u16string_view Password, std::u16string_view Stored);

}  // namespace kvr
