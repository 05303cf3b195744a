/*
 * Turns passwords into the stored hash text and checks passwords against it, on its own SHA-256,
 * HMAC and PBKDF2. HashPassword, VerifyPassword and SpendPasswordWork reduce the password through
 * PasswordBytes and pass it to PBKDF2SHA256, which keys one THMAC and then works on bare SHA-256
 * states. SplitHash is the one parser of the stored form, so IsPasswordHash and VerifyPassword
 * agree on what counts as a hash. The shared state is three process-wide atomics (cost, log-in
 * delay, derivation count); no other data is published through them, so relaxed ordering is
 * enough.
 */
#include "engine/catalog/kvrpassword.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// A stored text that does not start with exactly these characters is compared as a clear password,
// so changing them would stop every existing hash from verifying.
constexpr std::u16string_view HashPrefix = u"$kvr1$";
constexpr size_t SaltSize = 16;
constexpr size_t HashSize = 32;

constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// N must lie between 1 and 31, since a shift by 32 is undefined; the callers pass constants from 2
// to 25.
uint32_t Rotr(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }

class TSHA256 {
 public:
  // One 64-byte block into a bare state: the fast path of the iterated MAC.
  static void CompressBlock(uint32_t (&State)[8], const uint8_t* Block) {
    // Only the state and the block of this temporary are used, not its byte count, so the caller
    // must have put the padding and the message length into Block itself.
    TSHA256 Hash;
    std::memcpy(Hash.FState, State, sizeof State);
    std::memcpy(Hash.FBlock, Block, 64);
    Hash.Compress();
    std::memcpy(State, Hash.FState, sizeof State);
  }
  // Bytes still waiting in FBlock are not part of the copy, so the state stands for the whole
  // input only after a multiple of 64 bytes.
  void CopyState(uint32_t (&State)[8]) const { std::memcpy(State, FState, sizeof State); }

  void Update(std::span<const uint8_t> Data) {
    for (uint8_t Byte : Data) {
      FBlock[FUsed++] = Byte;
      // A full block is compressed at once, which keeps FUsed between 0 and 63 whenever Update
      // returns; the padding in Final depends on that.
      if (FUsed == 64) {
        Compress();
        FUsed = 0;
      }
    }
    FLength += Data.size();
  }
  // Ends the message: the padding goes through Update and changes the object, so a state that is
  // needed again must be copied first, as THMAC::Compute does.
  std::array<uint8_t, 32> Final() {
    // Taken before the padding, because Update counts the padding bytes in FLength as well.
    const uint64_t Bits = FLength * 8;
    const uint8_t Pad = 0x80;
    Update({&Pad, 1});
    // Zeros run up to byte 56, leaving 8 bytes for the length. A 60-byte message has 61 bytes
    // after the 0x80 mark: 3 zeros complete that block and 56 more start the next.
    const uint8_t Zero = 0;
    while (FUsed != 56) Update({&Zero, 1});
    uint8_t Length[8];
    for (int I = 0; I < 8; ++I) Length[I] = static_cast<uint8_t>(Bits >> (56 - 8 * I));
    // These 8 bytes fill the block to 64, so Update compresses it and FState holds the digest.
    Update(Length);
    std::array<uint8_t, 32> Result;
    for (int I = 0; I < 8; ++I)
      for (int J = 0; J < 4; ++J) Result[static_cast<size_t>(4 * I + J)] = static_cast<uint8_t>(FState[I] >> (24 - 8 * J));
    return Result;
  }

 private:
  void Compress() {
    uint32_t W[64];
    // The bytes are widened to uint32_t before the shift; as plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    for (int I = 0; I < 16; ++I)
      W[I] = uint32_t{FBlock[4 * I]} << 24 | uint32_t{FBlock[4 * I + 1]} << 16 | uint32_t{FBlock[4 * I + 2]} << 8 |
             uint32_t{FBlock[4 * I + 3]};
    // Each further word is mixed from four earlier ones, so every message byte reaches the later
    // rounds; the unsigned sums wrap modulo 2^32, as the algorithm requires.
    for (int I = 16; I < 64; ++I) {
      const uint32_t S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
      const uint32_t S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
      W[I] = W[I - 16] + S0 + W[I - 7] + S1;
    }
    uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3], E = FState[4], F = FState[5],
             G = FState[6], H = FState[7];
    for (int I = 0; I < 64; ++I) {
      const uint32_t T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + K[static_cast<size_t>(I)] + W[I];
      const uint32_t T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
      H = G;
      G = F;
      F = E;
      E = D + T1;
      D = C;
      C = B;
      B = A;
      A = T1 + T2;
    }
    // The result is added to the state before the block instead of replacing it, which chains the
    // blocks together.
    FState[0] += A;
    FState[1] += B;
    FState[2] += C;
    FState[3] += D;
    FState[4] += E;
    FState[5] += F;
    FState[6] += G;
    FState[7] += H;
  }

  uint32_t FState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t FBlock[64] = {};
  size_t FUsed = 0;
  uint64_t FLength = 0;
};

// HMAC-SHA-256 with a key prepared once.
class THMAC {
 public:
  explicit THMAC(std::span<const uint8_t> Key) {
    uint8_t Block[64] = {};
    // A key over 64 bytes is replaced by its 32-byte digest; one of exactly 64 is used as it is,
    // and a shorter one keeps the zeros behind it.
    if (Key.size() > 64) {
      const auto Digest = SHA256Digest(Key);
      std::memcpy(Block, Digest.data(), Digest.size());
    } else if (!Key.empty()) {
      std::memcpy(Block, Key.data(), Key.size());
    }
    uint8_t Pad[64];
    for (int I = 0; I < 64; ++I) Pad[I] = Block[I] ^ 0x36;
    // Each pad is one whole block, so it is compressed here and nothing stays buffered.
    // KeyedStates needs that, and Compute saves these two compressions on each call.
    FInner.Update(Pad);
    for (int I = 0; I < 64; ++I) Pad[I] = Block[I] ^ 0x5c;
    FOuter.Update(Pad);
  }
  void KeyedStates(uint32_t (&Inner)[8], uint32_t (&Outer)[8]) const {
    FInner.CopyState(Inner);
    FOuter.CopyState(Outer);
  }
  // Hashes A followed by B as one message. The keyed objects are copied, so one THMAC can compute
  // any number of codes.
  std::array<uint8_t, 32> Compute(std::span<const uint8_t> A, std::span<const uint8_t> B = {}) const {
    TSHA256 Inner = FInner;
    Inner.Update(A);
    Inner.Update(B);
    const auto InnerDigest = Inner.Final();
    TSHA256 Outer = FOuter;
    Outer.Update(InnerDigest);
    return Outer.Final();
  }

 private:
  TSHA256 FInner;
  TSHA256 FOuter;
};

std::string PasswordBytes(std::u16string_view Password) {
  return Utf16ToUtf8(StripTrailingChar(Password, u' '));
}

// Lower-case hex digits are refused.
bool IsHexDigits(std::u16string_view Text, size_t Count) {
  if (Text.size() != Count) return false;
  for (char16_t C : Text)
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) return false;
  return true;
}

// Splits a stored hash into its parts; false when it is not one.
bool SplitHash(std::u16string_view Stored, int32_t& Iterations, std::vector<uint8_t>& Salt,
               std::vector<uint8_t>& Hash) {
  if (Stored.substr(0, HashPrefix.size()) != HashPrefix) return false;
  std::u16string_view Rest = Stored.substr(HashPrefix.size());
  const size_t First = Rest.find(u'$');
  if (First == std::u16string_view::npos) return false;
  const std::u16string_view Count = Rest.substr(0, First);
  Rest = Rest.substr(First + 1);
  const size_t Second = Rest.find(u'$');
  if (Second == std::u16string_view::npos) return false;
  const std::u16string_view SaltText = Rest.substr(0, Second);
  const std::u16string_view HashText = Rest.substr(Second + 1);
  // Nine digits at most keep the number below 2^31 (999,999,999), so the conversion cannot
  // overflow.
  if (Count.empty() || Count.size() > 9) return false;
  for (char16_t C : Count)
    if (C < u'0' || C > u'9') return false;
  Iterations = StrToInteger(Count);
  // The exact digit counts guarantee a 32-byte Hash, which the comparison loop in VerifyPassword
  // indexes without a check of its own.
  if (Iterations < 1 || Iterations > 1000000 || !IsHexDigits(SaltText, 2 * SaltSize) || !IsHexDigits(HashText, 2 * HashSize)) return false;
  return TryHexStrToBytes(SaltText, Salt) && TryHexStrToBytes(HashText, Hash);
}

}  // namespace

std::array<uint8_t, 32> SHA256Digest(std::span<const uint8_t> Data) {
  TSHA256 Hash;
  Hash.Update(Data);
  return Hash.Final();
}

namespace {
std::atomic<uint64_t> Derivations{0};
}  // namespace

uint64_t PasswordDerivations() { return Derivations.load(std::memory_order_relaxed); }

void PBKDF2SHA256(std::span<const uint8_t> Password, std::span<const uint8_t> Salt, int32_t Iterations,
                  std::span<uint8_t> Derived) {
  Derivations.fetch_add(1, std::memory_order_relaxed);
  const THMAC Mac(Password);
  // Each later round hashes one 32-byte digest: its inner and outer messages are single padded
  // blocks, compressed straight from the keyed states.
  uint32_t InnerState[8], OuterState[8];
  Mac.KeyedStates(InnerState, OuterState);
  // Bytes 32 to 63 are the padding of a 96-byte message, the 64-byte keyed pad and a 32-byte
  // digest. They stay fixed; the rounds overwrite only bytes 0 to 31.
  uint8_t Block[64] = {};
  Block[32] = 0x80;
  Block[62] = 0x03;  // (64 + 32) * 8 = 768 bits
  // Block numbers start at 1 and enter the first message as four bytes, high byte first; other
  // numbering would give other hashes.
  uint32_t BlockIndex = 1;
  for (size_t Offset = 0; Offset < Derived.size(); Offset += 32, ++BlockIndex) {
    const uint8_t Index[4] = {static_cast<uint8_t>(BlockIndex >> 24), static_cast<uint8_t>(BlockIndex >> 16),
                              static_cast<uint8_t>(BlockIndex >> 8), static_cast<uint8_t>(BlockIndex)};
    auto U = Mac.Compute(Salt, Index);
    auto T = U;
    // The first round is U above, so this starts at 1: a count of 1 skips the loop.
    for (int32_t I = 1; I < Iterations; ++I) {
      uint32_t State[8];
      std::memcpy(Block, U.data(), 32);
      std::memcpy(State, InnerState, sizeof State);
      TSHA256::CompressBlock(State, Block);
      // The inner digest becomes the message of the outer hash, in big-endian bytes and in front
      // of the same padding.
      for (int J = 0; J < 8; ++J)
        for (int B = 0; B < 4; ++B) Block[4 * J + B] = static_cast<uint8_t>(State[J] >> (24 - 8 * B));
      std::memcpy(State, OuterState, sizeof State);
      TSHA256::CompressBlock(State, Block);
      for (int J = 0; J < 8; ++J)
        for (int B = 0; B < 4; ++B) U[static_cast<size_t>(4 * J + B)] = static_cast<uint8_t>(State[J] >> (24 - 8 * B));
      for (size_t J = 0; J < T.size(); ++J) T[J] ^= U[J];
    }
    // The last block may be cut: 40 derived bytes take 32 from the first block and 8 from the
    // second.
    const size_t Take = std::min<size_t>(32, Derived.size() - Offset);
    std::memcpy(Derived.data() + Offset, T.data(), Take);
  }
}

namespace {
std::atomic<int32_t> HashCost{KVRDefaultPasswordIterations};
}  // namespace

int32_t PasswordIterations() { return HashCost.load(std::memory_order_relaxed); }
void SetPasswordIterations(int32_t Value) { HashCost.store(std::max(Value, 1), std::memory_order_relaxed); }

namespace {
std::atomic<int32_t> FailureDelay{KVRDefaultLoginFailureDelay};
}  // namespace

int32_t LoginFailureDelay() { return FailureDelay.load(std::memory_order_relaxed); }
void SetLoginFailureDelay(int32_t Milliseconds) { FailureDelay.store(std::max(Milliseconds, 0), std::memory_order_relaxed); }

// Derived is dropped; the conversion and derivation are the same steps VerifyPassword takes.
void SpendPasswordWork(std::u16string_view Password) {
  const std::array<uint8_t, SaltSize> Salt{};
  const std::string Bytes = PasswordBytes(Password);
  std::array<uint8_t, HashSize> Derived;
  PBKDF2SHA256({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()}, Salt, PasswordIterations(), Derived);
}

std::u16string HashPassword(std::u16string_view Password) {
  std::array<uint8_t, SaltSize> Salt;
  std::random_device Random;
  // Four random values of 32 bits fill the 16 bytes, low byte first.
  for (size_t I = 0; I < Salt.size(); I += 4) {
    const uint32_t Value = Random();
    for (size_t J = 0; J < 4 && I + J < Salt.size(); ++J) Salt[I + J] = static_cast<uint8_t>(Value >> (8 * J));
  }
  const std::string Bytes = PasswordBytes(Password);
  std::array<uint8_t, HashSize> Hash;
  // Read once: if another thread changed the cost between the derivation and the text, the stored
  // count would not match the hash.
  const int32_t Cost = PasswordIterations();
  PBKDF2SHA256({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()}, Salt, Cost, Hash);
  return std::u16string(HashPrefix) + IntegerToStr(Cost) + u"$" + BytesToHexStr(Salt) + u"$" +
         BytesToHexStr(Hash);
}

bool IsPasswordHash(std::u16string_view Stored) {
  int32_t Iterations = 0;
  std::vector<uint8_t> Salt, Hash;
  return SplitHash(Stored, Iterations, Salt, Hash);
}

bool VerifyPassword(std::u16string_view Password, std::u16string_view Stored) {
  int32_t Iterations = 0;
  std::vector<uint8_t> Salt, Hash;
  if (!SplitHash(Stored, Iterations, Salt, Hash)) return SameStrNoLocale(Password, Stored);
  const std::string Bytes = PasswordBytes(Password);
  std::array<uint8_t, HashSize> Derived;
  // The count comes from the stored text, not from PasswordIterations(), so a changed cost leaves
  // older hashes valid.
  PBKDF2SHA256({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()}, Salt, Iterations, Derived);
  // Every byte is compared, so the time taken does not tell how much of a guess was right.
  uint8_t Difference = 0;
  for (size_t I = 0; I < HashSize; ++I) Difference |= static_cast<uint8_t>(Derived[I] ^ Hash[I]);
  return Difference == 0;
}

}  // namespace kvr
