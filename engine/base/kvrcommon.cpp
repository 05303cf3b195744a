/*
 * Provides byte-buffer helpers, a CRC-32 register, and streams that store numbers in little-endian
 * order whatever the host. The base stream builds checksums, integers and copying on a few virtual
 * operations that raise until a derived stream replaces them. The memory stream works on one block
 * with a position, a size and a capacity: typed reads take bytes at the position and give zero or
 * shorter values when too few are left, while typed writes end in Write, which grows the block
 * through EnsureRoom, SetSize and SetCapacity. An owned block may be reallocated; a borrowed one
 * cannot be resized. The stream's character set decides whether text is stored as bytes or as
 * 16-bit units.
 */
#include "engine/base/kvrcommon.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "engine/base/kvrblowfish.h"
#include "engine/base/kvrmd5.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// Seeds the process's pseudo-random generator once at start-up.
struct RandomSeeder {
  RandomSeeder() { std::srand(static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)) ^ 0x5EED1234u); }
} TheRandomSeeder;

// The most bytes that checksums and stream copies hold in memory at a time.
constexpr int32_t CopyPiece = 65536;

// Shifting instead of copying memory makes the result independent of the host: 0x01020304 in 4
// bytes is stored as 04 03 02 01.
void StoreLE(uint8_t* P, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) P[I] = static_cast<uint8_t>(Value >> (8 * I));
}

// The inverse of StoreLE; each byte is widened before the shift, which for the upper bytes would
// exceed a 32-bit int.
uint64_t LoadLE(const uint8_t* P, int Bytes) {
  uint64_t V = 0;
  for (int I = 0; I < Bytes; ++I) V |= static_cast<uint64_t>(P[I]) << (8 * I);
  return V;
}

}  // namespace

// Orders by the first differing byte, taken as unsigned, and then by length: 01 02 comes before 01
// 02 00, and 02 comes after both.
int32_t CompareByteBuffers(const void* A, int32_t ALength, const void* B, int32_t BLength) {
  // A negative length would turn into a huge size_t in memcmp, so the common part is at least 0.
  const int32_t Common = std::max(0, std::min(ALength, BLength));
  if (Common > 0) {
    const int R = std::memcmp(A, B, static_cast<size_t>(Common));
    if (R != 0) return R < 0 ? -1 : 1;
  }
  if (ALength == BLength) return 0;
  return ALength < BLength ? -1 : 1;
}

int32_t CompareByteArrays(const TKVRBytes& A, const TKVRBytes& B) {
  return CompareByteBuffers(A.data(), BytesLength(A), B.data(), BytesLength(B));
}

void MoveBufferBytes(const void* Source, int32_t SourceOffset, TKVRBytes& Dest, int32_t DestOffset,
                     int32_t Count) {
  // An empty destination makes the call do nothing. Otherwise the caller must have sized Dest for
  // DestOffset + Count, as the vector is not grown here.
  if (Count < 1 || Dest.empty()) return;
  std::memmove(Dest.data() + DestOffset, static_cast<const uint8_t*>(Source) + SourceOffset,
               static_cast<size_t>(Count));
}

void ClearByteRange(TKVRBytes& Value, int32_t Index, int32_t Count) {
  if (Count <= 0 || Value.empty()) return;
  ClearElements(Value.data(), Index, Count, 1);
}

void ClearWordRange(std::vector<uint16_t>& Value, int32_t Index, int32_t Count) {
  if (Count <= 0 || Value.empty()) return;
  ClearElements(Value.data(), Index, Count, 2);
}

void ClearLongWordRange(std::vector<uint32_t>& Value, int32_t Index, int32_t Count) {
  if (Count <= 0 || Value.empty()) return;
  ClearElements(Value.data(), Index, Count, 4);
}

// Index and Count are elements, not bytes. The offset is computed in size_t, so a large index
// times the element size does not overflow 32 bits.
void ClearElements(void* Base, int32_t Index, int32_t Count, int32_t ElemSize) {
  if (Count <= 0) return;
  std::memset(static_cast<uint8_t*>(Base) + static_cast<size_t>(Index) * ElemSize, 0,
              static_cast<size_t>(Count) * ElemSize);
}

void MoveElements(const void* Source, int32_t SourceIndex, void* Dest, int32_t DestIndex, int32_t Count,
                  int32_t ElemSize) {
  if (Count <= 0) return;
  // The two ranges may overlap within one array, as when elements are shifted by one place, so
  // this must not become memcpy.
  std::memmove(static_cast<uint8_t*>(Dest) + static_cast<size_t>(DestIndex) * ElemSize,
               static_cast<const uint8_t*>(Source) + static_cast<size_t>(SourceIndex) * ElemSize,
               static_cast<size_t>(Count) * ElemSize);
}

// For values from 0 up: with a block of 8, 16 stays 16 and 17 becomes (2 + 1) * 8 = 24. Block must
// not be 0.
int64_t RoundUpToMultiple(int64_t Value, int64_t Block) {
  if (Value % Block == 0) return Value;
  return (Value / Block + 1) * Block;
}

#if defined(__x86_64__)
namespace {

// The buffer may start at any address, so the load is the unaligned one; the constant tables are
// aligned and use the other form.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadCRC32Block(const uint8_t* At) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// X carried over 128 bits and added to Next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldCRC32Block(__m128i X, __m128i Next, __m128i K) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X, K, 0x11), Next), _mm_clmulepi64_si128(X, K, 0x00));
}

// The register over Count bytes (at least 64, a multiple of 16) by folding 64 bytes a step with
// carry-less multiplication, then reducing to 32 bits (Barrett); the constants are powers of x
// modulo the reflected polynomial 0x04C11DB7.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCRC32(const uint8_t* P, size_t Count, uint32_t R) {
  alignas(16) static const uint64_t K1K2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t K3K4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t K5K0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t Poly[] = {0x01db710641, 0x01f7011641};
  // The incoming register is added to the first four bytes, which lets a checksum continue from an
  // earlier buffer.
  __m128i X1 = _mm_xor_si128(LoadCRC32Block(P), _mm_cvtsi32_si128(static_cast<int>(R)));
  __m128i X2 = LoadCRC32Block(P + 16);
  __m128i X3 = LoadCRC32Block(P + 32);
  __m128i X4 = LoadCRC32Block(P + 48);
  __m128i K = _mm_load_si128(reinterpret_cast<const __m128i*>(K1K2));
  P += 64;
  Count -= 64;
  // Four lanes advance side by side, none needing another's result within a step. K1K2 carries a
  // lane over 64 bytes, and K3K4 below carries it over 16.
  while (Count >= 64) {
    const __m128i X5 = _mm_clmulepi64_si128(X1, K, 0x00);
    const __m128i X6 = _mm_clmulepi64_si128(X2, K, 0x00);
    const __m128i X7 = _mm_clmulepi64_si128(X3, K, 0x00);
    const __m128i X8 = _mm_clmulepi64_si128(X4, K, 0x00);
    X1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X1, K, 0x11), X5), LoadCRC32Block(P));
    X2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X2, K, 0x11), X6), LoadCRC32Block(P + 16));
    X3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X3, K, 0x11), X7), LoadCRC32Block(P + 32));
    X4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X4, K, 0x11), X8), LoadCRC32Block(P + 48));
    P += 64;
    Count -= 64;
  }
  K = _mm_load_si128(reinterpret_cast<const __m128i*>(K3K4));
  // The lanes are joined in the order of their bytes; another order would give another checksum.
  X1 = FoldCRC32Block(X1, X2, K);
  X1 = FoldCRC32Block(X1, X3, K);
  X1 = FoldCRC32Block(X1, X4, K);
  // Count is a multiple of 16 and below 64 here, so none to three blocks remain and no byte is
  // left over.
  while (Count >= 16) {
    X1 = FoldCRC32Block(X1, LoadCRC32Block(P), K);
    P += 16;
    Count -= 16;
  }
  // 128 bits to 64, then Barrett's reduction to 32.
  __m128i Part = _mm_clmulepi64_si128(X1, K, 0x10);
  const __m128i Mask = _mm_setr_epi32(~0, 0, ~0, 0);
  X1 = _mm_xor_si128(_mm_srli_si128(X1, 8), Part);
  K = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(K5K0));
  Part = _mm_srli_si128(X1, 4);
  X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask), K, 0x00), Part);
  K = _mm_load_si128(reinterpret_cast<const __m128i*>(Poly));
  Part = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask), K, 0x10), Mask);
  X1 = _mm_xor_si128(X1, _mm_clmulepi64_si128(Part, K, 0x00));
  return static_cast<uint32_t>(_mm_extract_epi32(X1, 1));
}

// False until set at start-up: a CRC taken before then goes through zlib, to the same register.
const bool CanFoldCRC32 = [] {
  // This runs among the start-up constructors, where the processor's features may not have been
  // detected yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();

}  // namespace
#endif

// Start and the result are the raw register, without the final complement. A buffer can therefore
// be summed in parts by passing each result on as the next Start; a first Start of 0xFFFFFFFF
// yields the complement of the usual CRC-32.
uint32_t CalculateBufferCRC32(const void* Buffer, size_t Count, uint32_t Start) {
  // With no bytes the register is unchanged and Buffer, which may then be null, is not touched.
  if (Count == 0) return Start;
  const auto* P = static_cast<const uint8_t*>(Buffer);
#if defined(__x86_64__)
  // Journal images and stored forms run to kilobytes: most of their bytes fold 16 at a time.
  if (Count >= 64 && CanFoldCRC32) {
    // Rounds down to a multiple of 16: of 100 bytes 96 are folded here and the last 4 go to zlib.
    const size_t Folded = Count & ~size_t{15};
    Start = FoldedCRC32(P, Folded, Start);
    P += Folded;
    Count -= Folded;
    if (Count == 0) return Start;
  }
#endif
  // zlib's CRC-32 is the same register with the complement taken on the way in and out; it reads
  // several bytes a step where a table loop reads one.
  return ~static_cast<uint32_t>(crc32_z(~Start, P, Count));
}

uint32_t CalculateStringCRC32(std::u16string_view Value) {
  uint32_t R = 0xFFFFFFFFu;
  for (char16_t C : Value) {
    // The low byte goes first on every host, so the checksum equals that of the same text stored
    // as little-endian units.
    const uint8_t Bytes[2] = {static_cast<uint8_t>(C & 0xFF), static_cast<uint8_t>(C >> 8)};
    R = CalculateBufferCRC32(Bytes, 2, R);
  }
  return R;
}

// TKVRStream

void TKVRStream::Abstract() { throw EAbstractError(); }

// These base versions raise. A derived stream must replace the ones it is used with, including
// those that CalculateCRC32, the integer routines and CopyFrom call.
void TKVRStream::SetPositionValue(int64_t) { Abstract(); }
void TKVRStream::SetSizeValue(int64_t) { Abstract(); }
int64_t TKVRStream::Seek(int64_t, TKVRStreamOrigin) { Abstract(); }
int32_t TKVRStream::Read(TKVRBytes&, int32_t, int32_t) { Abstract(); }
int32_t TKVRStream::Read(void*, int32_t) { Abstract(); }
int32_t TKVRStream::Write(const TKVRBytes&, int32_t, int32_t) { Abstract(); }
int32_t TKVRStream::Write(const void*, int32_t) { Abstract(); }

// Sums from the start of the stream whatever the current position, and puts the position back
// whether it succeeds or fails. The result is the raw register, as CalculateBufferCRC32 leaves it.
uint32_t TKVRStream::CalculateCRC32(int64_t Count) {
  const int64_t Saved = GetPosition();
  uint32_t R = 0xFFFFFFFFu;
  try {
    // A Count of 0 stands for the whole stream.
    if (Count == 0) Count = GetSize();
    SetPositionValue(0);
    TKVRBytes Piece(CopyPiece);
    int64_t Remaining = Count;
    while (Remaining > 0) {
      const int32_t Want = static_cast<int32_t>(std::min<int64_t>(Remaining, CopyPiece));
      const int32_t Got = Read(Piece, 0, Want);
      // A stream shorter than Count ends the loop, and the result covers the bytes that were
      // there.
      if (Got <= 0) break;
      R = CalculateBufferCRC32(Piece.data(), static_cast<size_t>(Got), R);
      Remaining -= Got;
    }
  } catch (...) {
    SetPositionValue(Saved);
    throw;
  }
  SetPositionValue(Saved);
  return R;
}

// Value is set to 0 when fewer than 4 bytes arrive; only the returned count tells that from a
// stored 0.
int32_t TKVRStream::ReadInteger(int32_t& Value) {
  TKVRBytes B(4);
  const int32_t N = Read(B, 0, 4);
  Value = N == 4 ? static_cast<int32_t>(LoadLE(B.data(), 4)) : 0;
  return N;
}

int32_t TKVRStream::ReadLongWord(uint32_t& Value) {
  TKVRBytes B(4);
  const int32_t N = Read(B, 0, 4);
  Value = N == 4 ? static_cast<uint32_t>(LoadLE(B.data(), 4)) : 0;
  return N;
}

// The cast keeps the bit pattern, so -1 is stored as FF FF FF FF and ReadInteger turns it back.
int32_t TKVRStream::WriteInteger(int32_t Value) { return WriteTKVRLongWord(static_cast<uint32_t>(Value)); }

int32_t TKVRStream::WriteTKVRLongWord(uint32_t Value) {
  TKVRBytes B(4);
  StoreLE(B.data(), Value, 4);
  return Write(B, 0, 4);
}

// A Count of 0 rewinds the source and copies all of it, while a positive Count copies from where
// the source stands. The result is the number of bytes written, less than Count when the source
// ends early.
int64_t TKVRStream::CopyFrom(TKVRStream& Stream, int64_t Count) {
  if (Count == 0) {
    Stream.SetPositionValue(0);
    Count = Stream.GetSize();
  }
  if (Count <= 0) return 0;
  // The buffer is no larger than the copy itself, so a small copy does not allocate a full piece.
  TKVRBytes Buffer(static_cast<size_t>(std::min<int64_t>(Count, CopyPiece)));
  int64_t Total = 0;
  int64_t Remaining = Count;
  while (Remaining > 0) {
    const int32_t Want = static_cast<int32_t>(std::min<int64_t>(Remaining, static_cast<int64_t>(Buffer.size())));
    const int32_t Got = Stream.Read(Buffer, 0, Want);
    if (Got <= 0) break;
    Total += Write(Buffer, 0, Got);
    Remaining -= Got;
  }
  return Total;
}

// TKVRMemoryStream

TKVRMemoryStream::TKVRMemoryStream(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

// Works on the caller's memory: it is neither freed nor resized here and must outlive its use by
// the stream. Writes are possible up to ValueSize; one going past that raises.
TKVRMemoryStream::TKVRMemoryStream(int32_t CharacterSetToUse, pKVRByteArray Value, int32_t ValueSize)
    : FCharacterSet(CharacterSetToUse), FMemory(Value), FSize(ValueSize), FCapacity(ValueSize), FOwnsMemory(false) {
  if (ValueSize < 0) RaiseOutOfRange();
}

TKVRMemoryStream::~TKVRMemoryStream() {
  // The owned block comes from malloc or realloc, so it must go back through free and not delete.
  if (FOwnsMemory) std::free(FMemory);
}

void TKVRMemoryStream::InitEncryption(const TKVRDigest& PasswordDigest) {
  // The cipher object is made once and keyed anew by later calls; its existence is how Cipher
  // knows that a key was set.
  if (!FBlowfish) FBlowfish = std::make_unique<TKVRBlowfish>();
  FBlowfish->Init(PasswordDigest.Data().data(), 16, nullptr);
}

void TKVRMemoryStream::Encrypt(int32_t Count) { Cipher(Count, true); }

void TKVRMemoryStream::Decrypt(int32_t Count) { Cipher(Count, false); }

// Works in place from the position, in blocks of 8 bytes, and moves the position past what it
// handled. Count 0, a negative one or one beyond the readable bytes means all that is readable.
void TKVRMemoryStream::Cipher(int32_t Count, bool Enciphering) {
  if (!FBlowfish) throw Exception(u"The stream has no encryption key");
  const int32_t Available = Readable();
  if (Count <= 0 || Count > Available) Count = Available;
  // Only whole blocks are handled: with 20 bytes, 16 are ciphered and the last 4 stay as they are,
  // with the position before them.
  Count -= Count % 8;
  for (int32_t Done = 0; Done < Count; Done += 8) {
    if (Enciphering)
      FBlowfish->Encrypt(FMemory, FPosition + Done);
    else
      FBlowfish->Decrypt(FMemory, FPosition + Done);
  }
  // The reset follows the whole run, not each block, so the blocks of one call share whatever
  // state the cipher keeps.
  FBlowfish->Reset();
  FPosition += Count;
}

void TKVRMemoryStream::RaiseOutOfRange() { throw ERangeError(); }

void TKVRMemoryStream::CheckRange(int64_t Offset, int64_t Count) const {
  // The sum is formed in 64 bits and cannot wrap. The limit is the capacity, not the size, so
  // callers may work on allocated bytes past the size.
  if (Offset < 0 || Count < 0 || Offset + Count > FCapacity) RaiseOutOfRange();
}

void TKVRMemoryStream::SetSize(int32_t Value) {
  if (!FOwnsMemory) throw Exception(u"Cannot reallocate memory stream when stream does not own memory");
  if (Value < 0) RaiseOutOfRange();
  // Capacity comes first: if the allocation fails, the size still describes the old block. A Value
  // of 0 frees the block.
  SetCapacity(Value);
  FSize = Value;
  if (FPosition > FSize) FPosition = FSize;
}

// Sets the size without promising any content: bytes are neither zeroed nor carried into a new
// block. Unlike SetSize it does not give memory back, so a Value of 0 keeps the block for reuse.
void TKVRMemoryStream::SetSizeForOverwrite(int32_t Value) {
  if (!FOwnsMemory) throw Exception(u"Cannot reallocate memory stream when stream does not own memory");
  if (Value < 0) RaiseOutOfRange();
  // Nothing is kept, so growth takes fresh memory rather than copying the old bytes over.
  const int64_t New = RoundUpToMultiple(Value, FBlockSize > 0 ? FBlockSize : 1);
  if (New > INT32_MAX) throw std::bad_alloc();
  if (New > FCapacity) {
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // stream as it was.
    auto* P = static_cast<pKVRByteArray>(std::malloc(static_cast<size_t>(New)));
    if (!P) throw std::bad_alloc();
    std::free(FMemory);
    FMemory = P;
    FCapacity = static_cast<int32_t>(New);
  }
  FSize = Value;
  if (FPosition > FSize) FPosition = FSize;
}

void TKVRMemoryStream::SetCapacity(int32_t Value) {
  if (!FOwnsMemory) throw Exception(u"Cannot reallocate memory stream when stream does not own memory");
  if (Value < 0) RaiseOutOfRange();
  // Rounds up to whole blocks, so that repeated small writes do not reallocate each time: with a
  // block size of 4096, a Value of 5000 gives 8192. A block size of 0 or less means no rounding.
  const int64_t New = Value <= 0 ? Value : RoundUpToMultiple(Value, FBlockSize > 0 ? FBlockSize : 1);
  if (New <= 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    FSize = 0;
    // With no block left, the only position within the size is 0.
    if (FPosition > FSize) FPosition = 0;
    return;
  }
  if (New > INT32_MAX) throw std::bad_alloc();
  // A smaller capacity takes effect only when shrinking is allowed; otherwise the larger block is
  // kept.
  if (New > FCapacity || (FShrinkAllowed && New < FCapacity)) {
    auto* P = static_cast<pKVRByteArray>(std::realloc(FMemory, static_cast<size_t>(New)));
    // When realloc fails the old block is still valid, and FMemory has not been changed yet.
    if (!P) throw std::bad_alloc();
    // Bytes beyond the old capacity start as zero, which realloc does not see to. Bytes already
    // within the capacity keep their content.
    if (New > FCapacity) std::memset(P + FCapacity, 0, static_cast<size_t>(New - FCapacity));
    FMemory = P;
    // Only a smaller buffer cuts the size; growth leaves it alone.
    if (New < FCapacity && FSize > Value) FSize = Value;
    FCapacity = static_cast<int32_t>(New);
  }
}

void TKVRMemoryStream::SetPositionValue(int64_t Value) {
  // Positions outside the stream are pulled to its nearest end, whereas Seek accepts them as they
  // are.
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(Value, 0, FSize));
}

void TKVRMemoryStream::SetSizeValue(int64_t Value) {
  // Tested before the cast, which would otherwise cut the value to its low 32 bits.
  if (Value > INT32_MAX) throw std::bad_alloc();
  SetSize(static_cast<int32_t>(Value));
}

// Sums the block directly and leaves the position alone. A Count of 0 or above the size means the
// whole stream, and an empty stream gives the starting register, as the base version does.
uint32_t TKVRMemoryStream::CalculateCRC32(int64_t Count) {
  if (Count == 0 || Count > FSize) Count = FSize;
  if (Count <= 0 || !FMemory) return 0xFFFFFFFFu;
  return CalculateBufferCRC32(FMemory, static_cast<size_t>(Count));
}

// In a stream of 10 bytes, orEnd with -4 gives position 6. The result may lie past the end, where
// a later write grows the stream, or before the start, where Write raises. An unknown origin
// changes nothing.
int64_t TKVRMemoryStream::Seek(int64_t Offset, TKVRStreamOrigin Origin) {
  int64_t Base;
  switch (Origin) {
    case orBeginning:
      Base = 0;
      break;
    case orCurrent:
      Base = FPosition;
      break;
    case orEnd:
      Base = FSize;
      break;
    default:
      return FPosition;
  }
  // A position that the 32-bit field cannot hold would land on its low bits, somewhere else entirely.
  int64_t Target;
  if (__builtin_add_overflow(Base, Offset, &Target) || !std::in_range<int32_t>(Target)) RaiseOutOfRange();
  FPosition = static_cast<int32_t>(Target);
  return FPosition;
}

int32_t TKVRMemoryStream::Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  return Read(Buffer.data() + Offset, Count);
}

// Reads what is there, at most Count bytes; 0 means that nothing is left at the position or that
// nothing was asked for.
int32_t TKVRMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t N = std::min(Count, Readable());
  if (N <= 0) return 0;
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int32_t TKVRMemoryStream::Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  return Write(Buffer.empty() ? nullptr : Buffer.data() + Offset, Count);
}

// Grows the stream when the end of the write passes the size. A null Buffer still makes room and
// moves the position, leaving the bytes there as they are.
int32_t TKVRMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (FPosition < 0) RaiseOutOfRange();
  const auto* Source = static_cast<const uint8_t*>(Buffer);
  // A part of this stream written into itself moves with the memory when growth reallocates it.
  const std::less<const uint8_t*> Before;
  const bool Own = Source && FMemory && !Before(Source, FMemory) && Before(Source, FMemory + FCapacity);
  const ptrdiff_t OwnOffset = Own ? Source - FMemory : 0;
  EnsureRoom(Count);
  if (Own) Source = FMemory + OwnOffset;
  // A source within this stream can overlap the target, which memcpy does not allow.
  if (Source && FMemory) std::memmove(FMemory + FPosition, Source, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

// Only ever enlarges: at position 10 with size 12, 5 bytes need size 15, while 2 bytes change
// nothing. On borrowed memory the call to SetSize raises, so writes there must end within the
// size.
void TKVRMemoryStream::EnsureRoom(int32_t Count) {
  const int64_t End = static_cast<int64_t>(FPosition) + Count;
  if (End > INT32_MAX) throw std::bad_alloc();
  if (End > FSize) SetSize(static_cast<int32_t>(End));
}

// Switches to borrowed memory and starts at position 0. An owned block is freed first, so Value
// must not point into it.
void TKVRMemoryStream::SetMemory(pKVRByteArray Value, int32_t ValueSize) {
  if (ValueSize < 0) RaiseOutOfRange();
  if (FOwnsMemory) std::free(FMemory);
  FMemory = Value;
  FOwnsMemory = false;
  FSize = ValueSize;
  FCapacity = ValueSize;
  FPosition = 0;
}

// Also releases the block, as SetSize passes the 0 on to SetCapacity, and raises when the memory
// is borrowed.
void TKVRMemoryStream::Truncate() { SetSize(0); }

// Zeroes bytes from the position and moves past them, as writing zeros would, but does not grow
// the stream: a range beyond the capacity raises.
void TKVRMemoryStream::Clear(int32_t Count) {
  if (FPosition < 0) RaiseOutOfRange();
  if (Count == 0) Count = Available();
  if (Count <= 0) return;
  if (FMemory) {
    CheckRange(FPosition, Count);
    std::memset(FMemory + FPosition, 0, static_cast<size_t>(Count));
  }
  FPosition += Count;
}

// Copies between the positions of two streams and moves neither position. The destination is not
// grown and must already have the capacity for Count bytes.
void TKVRMemoryStream::MoveTo(TKVRMemoryStream& Destination, int32_t Count) {
  if (FPosition < 0 || Destination.FPosition < 0) RaiseOutOfRange();
  if (Count == 0) Count = Available();
  if (Count <= 0 || !FMemory || !Destination.FMemory) return;
  CheckRange(FPosition, Count);
  Destination.CheckRange(Destination.FPosition, Count);
  std::memmove(Destination.FMemory + Destination.FPosition, FMemory + FPosition, static_cast<size_t>(Count));
}

// Opens a gap at the position by moving the bytes up to UsedSize. With position 2, UsedSize 6 and
// Count 3, bytes 2 to 5 go to 5 to 8, so a capacity of 9 is needed. The gap keeps its old bytes,
// and size and position do not change.
void TKVRMemoryStream::InsertSpace(int32_t Count, int32_t UsedSize) {
  if (Count < 1 || UsedSize <= FPosition || !FMemory) return;
  CheckRange(FPosition, int64_t{UsedSize} - FPosition + Count);
  std::memmove(FMemory + FPosition + Count, FMemory + FPosition, static_cast<size_t>(UsedSize - FPosition));
}

// Copies Count bytes from the position to MovePos in the same block; the ranges may overlap, and
// the position stays.
void TKVRMemoryStream::MoveSpace(int32_t Count, int32_t MovePos) {
  if (Count < 1 || !FMemory) return;
  CheckRange(FPosition, Count);
  CheckRange(MovePos, Count);
  std::memmove(FMemory + MovePos, FMemory + FPosition, static_cast<size_t>(Count));
}

// Closes a gap at the position and zeroes what becomes free at the end. With position 2, UsedSize
// 10 and Count 3, bytes 5 to 9 go to 2 to 6 and bytes 7 to 9 become zero. Neither size nor
// position changes.
void TKVRMemoryStream::DeleteSpace(int32_t Count, int32_t UsedSize) {
  if (Count < 1 || !FMemory) return;
  if (UsedSize > FPosition) CheckRange(FPosition, int64_t{UsedSize} - FPosition);
  const int32_t Tail = UsedSize - FPosition - Count;
  if (Tail > 0) std::memmove(FMemory + FPosition, FMemory + FPosition + Count, static_cast<size_t>(Tail));
  // The maximum keeps bytes before the position untouched when Count exceeds what follows it: with
  // Count 20 in the same case, bytes 2 to 9 are zeroed.
  const int32_t ZeroFrom = std::max(FPosition, UsedSize - Count);
  if (UsedSize > ZeroFrom) std::memset(FMemory + ZeroFrom, 0, static_cast<size_t>(UsedSize - ZeroFrom));
}

template <class T>
T TKVRMemoryStream::ReadRaw() {
  // A value is read whole or not at all: with 3 bytes left, a 4-byte read gives 0 and the position
  // stays where it was.
  if (Readable() < static_cast<int32_t>(sizeof(T))) return T{};
  const uint64_t Bits = LoadLE(FMemory + FPosition, sizeof(T));
  FPosition += sizeof(T);
  T Value;
  if constexpr (sizeof(T) == 8) {
    // Copies the bits, since T may be double and a cast would convert the integer's value instead
    // of reinterpreting its pattern.
    std::memcpy(&Value, &Bits, 8);
  } else {
    Value = static_cast<T>(Bits);
  }
  return Value;
}

template <class T>
void TKVRMemoryStream::WriteRaw(T Value) {
  uint64_t Bits = 0;
  if constexpr (sizeof(T) == 8) {
    // The counterpart of ReadRaw: casting the double 1.0 would store the integer 1 rather than its
    // bit pattern.
    std::memcpy(&Bits, &Value, 8);
  } else {
    Bits = static_cast<uint64_t>(Value);
  }
  uint8_t Bytes[sizeof(T)];
  StoreLE(Bytes, Bits, sizeof(T));
  // One call for the whole value, so room is made once and a failure to grow leaves no
  // half-written number.
  Write(Bytes, sizeof(T));
}

void TKVRMemoryStream::WriteFill(uint8_t Byte, int32_t Count) {
  uint8_t Fill[256];
  std::memset(Fill, Byte, sizeof(Fill));
  // A Count of 600 goes out as 256, 256 and 88 bytes; 0 or less writes nothing.
  while (Count > 0) {
    const int32_t N = std::min<int32_t>(Count, sizeof(Fill));
    Write(Fill, N);
    Count -= N;
  }
}

void TKVRMemoryStream::WriteUnits(std::u16string_view Value) {
  // On a little-endian host the units already lie in stream order and go out in one piece;
  // elsewhere each is stored by itself.
  if constexpr (std::endian::native == std::endian::little) {
    Write(Value.data(), static_cast<int32_t>(Value.size() * 2));
  } else {
    for (char16_t C : Value) WriteRaw(static_cast<uint16_t>(C));
  }
}

uint8_t TKVRMemoryStream::ReadByte() { return ReadRaw<uint8_t>(); }
// Any byte but 0 reads as true, and so does not write back unchanged: WriteBoolean stores 1.
bool TKVRMemoryStream::ReadBoolean() { return ReadRaw<uint8_t>() != 0; }
int16_t TKVRMemoryStream::ReadSmallInt() { return static_cast<int16_t>(ReadRaw<uint16_t>()); }
uint16_t TKVRMemoryStream::ReadWord() { return ReadRaw<uint16_t>(); }
int32_t TKVRMemoryStream::ReadInteger() { return static_cast<int32_t>(ReadRaw<uint32_t>()); }
uint32_t TKVRMemoryStream::ReadLongWord() { return ReadRaw<uint32_t>(); }
int64_t TKVRMemoryStream::ReadLargeInt() { return ReadRaw<int64_t>(); }
double TKVRMemoryStream::ReadDouble() { return ReadRaw<double>(); }
// Read as a raw 64-bit integer and not through a floating-point number, so no digit is rounded.
Currency TKVRMemoryStream::ReadCurrency() { return Currency::FromRaw(ReadRaw<int64_t>()); }

// Takes one byte or two according to the character set, without a code page; under any other set
// it returns 0 and does not move.
char16_t TKVRMemoryStream::ReadChar() {
  if (FCharacterSet == csAnsi) return static_cast<char16_t>(ReadRaw<uint8_t>());
  if (FCharacterSet == csUnicode) return static_cast<char16_t>(ReadRaw<uint16_t>());
  return 0;
}

void TKVRMemoryStream::WriteByte(uint8_t Value) { WriteRaw(Value); }
void TKVRMemoryStream::WriteBoolean(bool Value) { WriteRaw<uint8_t>(Value ? 1 : 0); }
void TKVRMemoryStream::WriteSmallInt(int16_t Value) { WriteRaw(static_cast<uint16_t>(Value)); }
void TKVRMemoryStream::WriteWord(uint16_t Value) { WriteRaw(Value); }

int32_t TKVRMemoryStream::WriteInteger(int32_t Value) {
  WriteRaw(static_cast<uint32_t>(Value));
  // The fixed result agrees with the base stream's byte count; a write that finds no room raises
  // instead of returning less.
  return 4;
}

int32_t TKVRMemoryStream::WriteTKVRLongWord(uint32_t Value) {
  WriteRaw(Value);
  return 4;
}

void TKVRMemoryStream::WriteLargeInt(int64_t Value) { WriteRaw(Value); }
void TKVRMemoryStream::WriteDouble(double Value) { WriteRaw(Value); }
void TKVRMemoryStream::WriteCurrency(Currency Value) { WriteRaw(Value.Raw()); }

void TKVRMemoryStream::WriteChar(char16_t Value) {
  // The low byte is stored without a code page conversion, matching what ReadChar takes back.
  if (FCharacterSet == csAnsi) WriteRaw(static_cast<uint8_t>(Value & 0xFF));
  if (FCharacterSet == csUnicode) WriteRaw(static_cast<uint16_t>(Value));
}

// The integer form can come back negative from a damaged stream, so callers clamp it to 0 before
// using it as a length. WordSized must match the one used for writing.
int32_t TKVRMemoryStream::ReadCount(bool WordSized) {
  if (WordSized) return ReadWord();
  return ReadInteger();
}

void TKVRMemoryStream::WriteCount(int32_t Count, bool WordSized) {
  // A negative count would announce items that never follow (FD FF for -3 as a Word).
  if (Count < 0) RaiseOutOfRange();
  if (WordSized) {
    // A wrapped count would leave more items behind it than it announces: an unreadable stream.
    if (Count > 0xFFFF) throw ERangeError();
    WriteWord(static_cast<uint16_t>(Count));
  } else {
    WriteInteger(Count);
  }
}

// Writes a count and then the text. Count limits the characters taken, 0 meaning all of them. The
// stored count is in 16-bit units for Unicode and in bytes for ANSI; under any other character set
// nothing is written.
void TKVRMemoryStream::WriteString(std::u16string_view Value, int32_t Count, bool WordSized, int32_t CodePage) {
  if (Count < 0) RaiseOutOfRange();
  if (Count > 0) Value = Value.substr(0, static_cast<size_t>(Count));
  if (FCharacterSet == csUnicode) {
    WriteCount(static_cast<int32_t>(Value.size()), WordSized);
    WriteUnits(Value);
  } else if (FCharacterSet == csAnsi) {
    const std::string Ansi = UnicodeToAnsi(Value, CodePage);
    // Counted after the conversion, because a multi-byte code page can turn one character into
    // several bytes and the reader needs the byte count.
    WriteCount(static_cast<int32_t>(Ansi.size()), WordSized);
    Write(Ansi.data(), static_cast<int32_t>(Ansi.size()));
  }
}

void TKVRMemoryStream::WriteAnsiString(std::string_view Value, int32_t Count, bool WordSized, int32_t CodePage) {
  if (Count < 0) RaiseOutOfRange();
  if (Count > 0) Value = Value.substr(0, static_cast<size_t>(Count));
  if (FCharacterSet == csUnicode) {
    // The text has already been cut in bytes, so 0 is passed to keep the conversion whole.
    WriteString(AnsiToUnicode(Value, CodePage), 0, WordSized, CodePage);
  } else if (FCharacterSet == csAnsi) {
    WriteCount(static_cast<int32_t>(Value.size()), WordSized);
    Write(Value.data(), static_cast<int32_t>(Value.size()));
  }
}

void TKVRMemoryStream::ReadString(std::u16string& Value, bool WordSized, int32_t CodePage) {
  Value.clear();
  if (FCharacterSet == csUnicode) {
    const int32_t Count = ReadCount(WordSized);
    // The count is not taken at its word: if it says 100 and 10 bytes remain, 5 characters are
    // read. This also bounds the allocation.
    const int32_t Chars = std::max(0, std::min(Count, Readable() / 2));
    Value.resize(static_cast<size_t>(Chars));
    for (int32_t I = 0; I < Chars; ++I) Value[I] = static_cast<char16_t>(ReadRaw<uint16_t>());
  } else if (FCharacterSet == csAnsi) {
    std::string Ansi;
    ReadAnsiString(Ansi, WordSized, CodePage);
    Value = AnsiToUnicode(Ansi, CodePage);
  }
}

// Handles ANSI streams itself and leaves Unicode ones to ReadString, which does the reverse, so
// the two cannot call each other endlessly.
void TKVRMemoryStream::ReadAnsiString(std::string& Value, bool WordSized, int32_t CodePage) {
  Value.clear();
  if (FCharacterSet == csUnicode) {
    std::u16string Wide;
    ReadString(Wide, WordSized, CodePage);
    Value = UnicodeToAnsi(Wide, CodePage);
  } else if (FCharacterSet == csAnsi) {
    const int32_t Count = ReadCount(WordSized);
    const int32_t N = std::max(0, std::min(Count, Readable()));
    if (N > 0) Value.assign(reinterpret_cast<const char*>(FMemory + FPosition), static_cast<size_t>(N));
    FPosition += N;
  }
}

// Writes exactly Count characters and no count, cutting longer text and padding shorter text with
// blanks. The reader must know Count.
void TKVRMemoryStream::WriteFixedString(std::u16string_view Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet == csUnicode) {
    const int32_t N = std::min(Count, static_cast<int32_t>(Value.size()));
    WriteUnits(Value.substr(0, static_cast<size_t>(N)));
    for (int32_t I = N; I < Count; ++I) WriteRaw(static_cast<uint16_t>(u' '));
  } else if (FCharacterSet == csAnsi) {
    // Converted before it is cut, so in an ANSI stream Count is a number of bytes.
    WriteFixedAnsiString(UnicodeToAnsi(Value, CodePage), Count, CodePage);
  }
}

void TKVRMemoryStream::WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet == csUnicode) {
    WriteFixedString(AnsiToUnicode(Value, CodePage), Count, CodePage);
  } else if (FCharacterSet == csAnsi) {
    const int32_t N = std::min(Count, static_cast<int32_t>(Value.size()));
    Write(Value.data(), N);
    // "ab" with Count 5 is followed by three blanks.
    WriteFill(' ', Count - N);
  }
}

// The padding blanks stay in Value. A stream that ends early gives a shorter text and not an
// error.
void TKVRMemoryStream::ReadFixedString(std::u16string& Value, int32_t Count, int32_t CodePage) {
  Value.clear();
  if (Count <= 0) return;
  if (FCharacterSet == csUnicode) {
    const int32_t Chars = std::min(Count, Readable() / 2);
    Value.resize(static_cast<size_t>(std::max(0, Chars)));
    for (int32_t I = 0; I < Chars; ++I) Value[I] = static_cast<char16_t>(ReadRaw<uint16_t>());
  } else if (FCharacterSet == csAnsi) {
    std::string Ansi;
    ReadFixedAnsiString(Ansi, Count, CodePage);
    Value = AnsiToUnicode(Ansi, CodePage);
  }
}

void TKVRMemoryStream::ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage) {
  Value.clear();
  if (Count <= 0) return;
  if (FCharacterSet == csUnicode) {
    std::u16string Wide;
    ReadFixedString(Wide, Count, CodePage);
    Value = UnicodeToAnsi(Wide, CodePage);
  } else if (FCharacterSet == csAnsi) {
    // Both the copy and the step of the position use the clamped length, so the position does not
    // pass the end.
    const int32_t N = std::max(0, std::min(Count, Readable()));
    if (N > 0) Value.assign(reinterpret_cast<const char*>(FMemory + FPosition), static_cast<size_t>(N));
    FPosition += N;
  }
}

// A Count of 0 means the whole array and one beyond its length is cut to it. An empty array leaves
// just a count of 0, which ReadBytes turns back into an empty array.
void TKVRMemoryStream::WriteBytes(const TKVRBytes& Value, int32_t Count, bool WordSized) {
  if (Count == 0) Count = BytesLength(Value);
  Count = std::min(Count, BytesLength(Value));
  WriteCount(Count, WordSized);
  Write(Value.data(), Count);
}

void TKVRMemoryStream::ReadBytes(TKVRBytes& Value, bool WordSized) {
  const int32_t Count = ReadCount(WordSized);
  const int32_t N = std::max(0, std::min(Count, Readable()));
  // Cleared first, so that a count of 0 does not leave the caller's old bytes in place.
  Value.clear();
  if (N > 0) Value.assign(FMemory + FPosition, FMemory + FPosition + N);
  FPosition += N;
}

// Fills up with zero bytes, so the field is Count bytes long whatever the array holds;
// ReadFixedBytes returns these zeros as data.
void TKVRMemoryStream::WriteFixedBytes(const TKVRBytes& Value, int32_t Count) {
  if (Count < 1) return;
  const int32_t N = std::min(Count, BytesLength(Value));
  Write(Value.data(), N);
  WriteFill(0, Count - N);
}

void TKVRMemoryStream::ReadFixedBytes(TKVRBytes& Value, int32_t Count) {
  const int32_t N = std::max(0, std::min(Count, Readable()));
  Value.clear();
  if (N > 0) Value.assign(FMemory + FPosition, FMemory + FPosition + N);
  FPosition += N;
}

// Copies from the position and moves it by what the other stream took, so after a short write a
// further call continues there.
int32_t TKVRMemoryStream::CopyToStream(TKVRStream& Stream, int32_t Count) {
  if (Count == 0) Count = Readable();
  Count = std::min(Count, Readable());
  if (Count <= 0) return 0;
  const int32_t Written = Stream.Write(FMemory + FPosition, Count);
  FPosition += Written;
  return Written;
}

// Unlike CopyToStream this starts at the first byte and leaves the position alone.
int32_t TKVRMemoryStream::SaveToStream(TKVRStream& Stream, int32_t Count) {
  if (Count == 0) Count = FSize;
  Count = std::min(Count, FSize);
  if (Count <= 0) return 0;
  return Stream.Write(FMemory, Count);
}

// Overwrites bytes between the position and the size and does not grow the stream; set the size
// beforehand. A larger Count is cut to that room.
int32_t TKVRMemoryStream::CopyFromStream(TKVRStream& Stream, int32_t Count) {
  const int32_t Room = Readable();  // the room before the size, from a position within the stream
  // The minimum is taken in 64 bits, so a source longer than an int32_t can count is limited to
  // Room before the cast.
  if (Count == 0) Count = static_cast<int32_t>(std::min<int64_t>(Room, Stream.GetSize() - Stream.GetPosition()));
  Count = std::min(Count, Room);
  if (Count <= 0) return 0;
  const int32_t Got = Stream.Read(FMemory + FPosition, Count);
  // A negative result must not move the position backwards.
  FPosition += std::max(Got, 0);
  return Got;
}

// Fills the block from its first byte and leaves the position alone. A Count of 0 rewinds the
// source and takes all of it; a positive Count takes bytes from where the source stands.
int32_t TKVRMemoryStream::LoadFromStream(TKVRStream& Stream, int32_t Count) {
  if (Count == 0) {
    Stream.SetPositionValue(0);
    const int64_t Whole = Stream.GetSize();
    if (Whole > INT32_MAX) throw std::bad_alloc();
    Count = static_cast<int32_t>(Whole);
  }
  if (Count <= 0) return 0;
  // Grows but does not shrink: loading 10 bytes into a stream of 50 leaves bytes 10 to 49 and the
  // size as they were.
  if (FSize < Count) SetSize(Count);
  return Stream.Read(FMemory, Count);
}

}  // namespace kvr
