// Password hashing for the stored password field of users: PBKDF2 with HMAC-SHA-256 over the UTF-8
// form of the password (trailing blanks removed, since logins ignore them), a random 16-byte salt
// and a stored iteration count. Stateless apart from the system's random source and the process's
// cost setting; any thread.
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

// Iterations of a new hash unless the process sets another cost: about 50 ms of one core here, so
// that guessing passwords by log-ins or from a stolen configuration file is slow. Hashes store
// their own count, so hashes made at another cost (10,000 in older files) still verify.
constexpr int32_t KVRDefaultPasswordIterations = 80000;
// The cost of new hashes and of the stand-in work below, for the whole process (at least 1). Tests
// lower it; nothing else should.
int32_t PasswordIterations();
void SetPasswordIterations(int32_t Value);
// The delay in milliseconds a log-in of a user name waits for each failure in a row past the first
// few (the local session's log-in applies it); 0 or more, for the whole process.
constexpr int32_t KVRDefaultLoginFailureDelay = 250;
int32_t LoginFailureDelay();
void SetLoginFailureDelay(int32_t Milliseconds);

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
// The work of verifying Password against a hash of the current cost, for a log-in whose user does
// not exist: it then takes as long as one with a wrong password and tells nobody which names exist.
void SpendPasswordWork(std::u16string_view Password);
// How many password derivations (PBKDF2SHA256 calls) the process has run; any thread.
uint64_t PasswordDerivations();

}  // namespace kvr
