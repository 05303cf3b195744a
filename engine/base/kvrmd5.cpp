/*
 * Hashes byte ranges with MD5 and moves finished 16-byte digests between objects, buffers and
 * streams. Each setter runs Digest, which resets the working state, feeds the bytes through Update
 * and has Finish pad them and store the result in FData. Update passes whole 64-byte blocks to
 * Transform and holds a remainder in FBuffer. Copying, comparing, saving and loading touch FData
 * alone and hash nothing.
 */
#include "engine/base/kvrmd5.h"

#include <cstring>

#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, in step order.
constexpr uint8_t Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// N must lie between 1 and 31, since a shift by 32 is undefined; the table's shifts run from 4 to
// 23.
uint32_t RotateLeft(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

}  // namespace

TKVRDigest::TKVRDigest() { Initialize(); }

// Leaves FData alone, so a new object shows its zero bytes until something is hashed.
void TKVRDigest::Initialize() {
  FState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  FCount = {0, 0};
  FBuffer.fill(0);
}

void TKVRDigest::Transform(const uint8_t* Block) {
  uint32_t X[16];
  // Words are built low byte first by shifts, whatever the host's byte order or the block's
  // alignment: bytes 01 02 03 04 give 0x04030201.
  for (int I = 0; I < 16; ++I)
    X[I] = uint32_t(Block[4 * I]) | uint32_t(Block[4 * I + 1]) << 8 | uint32_t(Block[4 * I + 2]) << 16 |
           uint32_t(Block[4 * I + 3]) << 24;
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
  for (int Step = 0; Step < 64; ++Step) {
    uint32_t F;
    int K;
    if (Step < 16) {
      F = (B & C) | (~B & D);
      K = Step;
    } else if (Step < 32) {
      F = (B & D) | (C & ~D);
      // Each round reads all 16 words once, in its own order: here step 16 takes word 81 % 16 = 1
      // and step 17 takes word 6.
      K = (5 * Step + 1) % 16;
    } else if (Step < 48) {
      F = B ^ C ^ D;
      K = (3 * Step + 5) % 16;
    } else {
      F = C ^ (B | ~D);
      K = (7 * Step) % 16;
    }
    // Computed before the four values shift along, because it needs the old A and B.
    const uint32_t Next = B + RotateLeft(A + F + Sines[Step] + X[K], Shifts[Step]);
    A = D;
    D = C;
    C = B;
    B = Next;
  }
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
}

void TKVRDigest::Update(const uint8_t* Input, size_t Length) {
  // Bytes already waiting in FBuffer: after 70 bytes the count is 560 bits, and 70 & 63 leaves 6.
  size_t Index = (FCount[0] >> 3) & 0x3F;
  // Added in 64 bits so that a carry out of the low word reaches the high one.
  const uint64_t Bits = (uint64_t(FCount[1]) << 32 | FCount[0]) + uint64_t(Length) * 8;
  FCount[0] = static_cast<uint32_t>(Bits);
  FCount[1] = static_cast<uint32_t>(Bits >> 32);
  size_t Done = 0;
  if (Index > 0) {
    const size_t Part = std::min(Length, 64 - Index);
    std::memcpy(FBuffer.data() + Index, Input, Part);
    Done = Part;
    Index += Part;
    // Still short of a block; the count is already raised, so the next call continues at the right
    // place.
    if (Index < 64) return;
    Transform(FBuffer.data());
  }
  for (; Done + 64 <= Length; Done += 64) Transform(Input + Done);
  // The buffer is empty or just consumed here, so the remainder starts at its first byte.
  if (Done < Length) std::memcpy(FBuffer.data(), Input + Done, Length - Done);
}

void TKVRDigest::Finish() {
  uint8_t Bits[8];
  for (int I = 0; I < 4; ++I) {
    // Taken before the padding goes through Update, which raises FCount as well.
    Bits[I] = static_cast<uint8_t>(FCount[0] >> (8 * I));
    Bits[4 + I] = static_cast<uint8_t>(FCount[1] >> (8 * I));
  }
  const size_t Index = (FCount[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving room for the 8 count bytes. Index 3 gives 53; Index 56
  // gives 64, the longest case, which Padding just covers.
  const size_t PadLength = Index < 56 ? 56 - Index : 120 - Index;
  static constexpr uint8_t Padding[64] = {0x80};
  Update(Padding, PadLength);
  Update(Bits, 8);
  for (int I = 0; I < 16; ++I) FData[I] = static_cast<uint8_t>(FState[I / 4] >> (8 * (I % 4)));
  // Nothing of the input stays behind in the working state.
  FState.fill(0);
  FCount.fill(0);
  FBuffer.fill(0);
}

void TKVRDigest::Digest(const uint8_t* Input, size_t Length) {
  // Needed at each run: Finish leaves the chaining state zeroed, which is no valid start.
  Initialize();
  Update(Input, Length);
  Finish();
}

std::u16string TKVRDigest::AsString() const { return BytesToHexStr(FData); }

std::string TKVRDigest::AsAnsiString() const {
  const std::u16string Text = AsString();
  // Hexadecimal digits are ASCII, so narrowing each unit loses nothing.
  return std::string(Text.begin(), Text.end());
}

TKVRBytes TKVRDigest::AsBytes() const { return TKVRBytes(FData.begin(), FData.end()); }

void TKVRDigest::SetAsString(std::u16string_view Value) {
  // The text "A" is hashed as 41 00 here but as 41 alone by SetAsAnsiString, so the two digests
  // differ.
  TKVRBytes Bytes(Value.size() * 2);
  for (size_t I = 0; I < Value.size(); ++I) {
    Bytes[2 * I] = static_cast<uint8_t>(Value[I]);
    Bytes[2 * I + 1] = static_cast<uint8_t>(Value[I] >> 8);
  }
  Digest(Bytes.data(), Bytes.size());
}

void TKVRDigest::SetAsAnsiString(std::string_view Value) {
  Digest(reinterpret_cast<const uint8_t*>(Value.data()), Value.size());
}

void TKVRDigest::SetAsBytes(const TKVRBytes& Value) { Digest(Value.data(), Value.size()); }

void TKVRDigest::SetAsBytes(const void* Bytes, size_t Count) { Digest(static_cast<const uint8_t*>(Bytes), Count); }

void TKVRDigest::Assign(const TKVRDigest& FromObject) { FData = FromObject.FData; }

bool TKVRDigest::Compare(const TKVRDigest& ObjectToCompare) const { return FData == ObjectToCompare.FData; }

void TKVRDigest::Save(TKVRStream& Stream) const { Stream.Write(FData.data(), 16); }

void TKVRDigest::Load(TKVRStream& Stream) {
  // Read into a copy: a short stream leaves the bytes it lacks as they were.
  std::array<uint8_t, 16> Loaded = FData;
  const int32_t Got = Stream.Read(Loaded.data(), 16);
  if (Got > 0) std::memcpy(FData.data(), Loaded.data(), static_cast<size_t>(Got));
}

void TKVRDigest::Read(const void* Buffer) { std::memcpy(FData.data(), Buffer, 16); }

void TKVRDigest::Write(void* Buffer) const { std::memcpy(Buffer, FData.data(), 16); }

}  // namespace kvr
