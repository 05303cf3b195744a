// Root classes of the engine, shared memory helpers, and the streams that define the engine's binary
// encoding. Every stored and wire format is built in a TKVRMemoryStream and written as one block.
// A stream is used by one thread at a time; the helper routines are stateless.
//
// The binary encoding (little-endian, unaligned, nothing between items):
//   Byte, Boolean      1  (Boolean: 1 true, 0 false; any non-zero byte reads as true)
//   SmallInt, Word     2
//   Integer, LongWord  4
//   LargeInt, Double, Currency 8  (Double IEEE binary64; Currency the value times 10000)
//   Char               1 on an ANSI stream (low byte of the code), 2 on a Unicode stream (UTF-16 unit)
//   counted string     count (Integer, or Word where a format says so), then the characters:
//                      one byte each in a code page on ANSI streams, one UTF-16 unit each on Unicode ones
//   fixed string       exactly Count characters, padded with spaces, longer text cut
//   counted bytes      count (Integer or Word), then the bytes
//   fixed bytes        exactly Count bytes, padded with zero bytes
// Short data is no error: a typed read past the end yields 0 and leaves the position. Nothing is ever
// written outside the buffer: a write, Clear or space operation that would reach before its start or
// past its capacity raises ERangeError before anything changes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

using TKVRBytes = std::vector<uint8_t>;
using pKVRByteArray = uint8_t*;

class TKVRBlowfish;
class TKVRDigest;

// Character sets of streams, values and rows.
constexpr int32_t csAnsi = 0;
constexpr int32_t csUnicode = 1;

// Root of the engine's classes.
class TKVRBaseObject {
 public:
  TKVRBaseObject() = default;
  virtual ~TKVRBaseObject() = default;
};

// An object that a client addresses by number; 0 means it is in no handle table.
class TKVRHandleObject : public TKVRBaseObject {
 public:
  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t Value) { FHandle = Value; }

 private:
  int32_t FHandle = 0;
};

// Clears the owner's pointer before the object's destructor runs; returns nullptr.
template <class T>
T* FreeAndClear(std::unique_ptr<T>& Object) {
  Object.reset();
  return nullptr;
}
template <class T>
T* FreeAndClear(T*& Object) {
  T* Old = Object;
  Object = nullptr;
  delete Old;
  return nullptr;
}
template <class T>
void ClearAndFree(std::unique_ptr<T>& Object) {
  Object.reset();
}
template <class T>
void ClearAndFree(T*& Object) {
  FreeAndClear(Object);
}

inline int32_t BytesLength(const TKVRBytes& Value) { return static_cast<int32_t>(Value.size()); }

// Unsigned byte compare of the common part; on an equal common part the longer is greater. -1, 0 or 1.
int32_t CompareByteBuffers(const void* A, int32_t ALength, const void* B, int32_t BLength);
int32_t CompareByteArrays(const TKVRBytes& A, const TKVRBytes& B);

// Copies Count bytes from Source + SourceOffset into Dest at DestOffset; Dest must be long enough.
// Nothing when Count < 1 or Dest is empty.
void MoveBufferBytes(const void* Source, int32_t SourceOffset, TKVRBytes& Dest, int32_t DestOffset,
                     int32_t Count);

// Zero Count elements from element Index; nothing when Count <= 0 or the array is empty.
void ClearByteRange(TKVRBytes& Value, int32_t Index, int32_t Count);
void ClearWordRange(std::vector<uint16_t>& Value, int32_t Index, int32_t Count);
void ClearLongWordRange(std::vector<uint32_t>& Value, int32_t Index, int32_t Count);
// Zero Count elements of ElemSize bytes from element Index of Base; nothing when Count <= 0.
void ClearElements(void* Base, int32_t Index, int32_t Count, int32_t ElemSize);
// Move Count elements of ElemSize bytes between element positions; overlapping ranges are safe.
void MoveElements(const void* Source, int32_t SourceIndex, void* Dest, int32_t DestIndex, int32_t Count,
                  int32_t ElemSize);

// Value rounded up to a multiple of Block (truncating division); Block must not be 0.
int64_t RoundUpToMultiple(int64_t Value, int64_t Block);

// The engine's CRC-32: reflected IEEE polynomial, register started at all ones, no final inversion
// (the ones' complement of the standard CRC-32). Start chains a previous register.
uint32_t CalculateBufferCRC32(const void* Buffer, size_t Count, uint32_t Start = 0xFFFFFFFFu);
// The same CRC over the UTF-16LE bytes of a text.
uint32_t CalculateStringCRC32(std::u16string_view Value);

enum TKVRStreamOrigin : uint8_t { orBeginning, orCurrent, orEnd };

// The abstract stream: raw transfer, positioning and a few integer forms every stream has.
// Reading Position or Size through this class uses the virtual accessors.
class TKVRStream : public TKVRBaseObject {
 public:
  TKVRStream() = default;
  TKVRStream(const TKVRStream&) = delete;
  TKVRStream& operator=(const TKVRStream&) = delete;

  int64_t Position() const { return GetPosition(); }
  void SetPosition(int64_t Value) { SetPositionValue(Value); }
  int64_t Size() const { return GetSize(); }
  void SetSize(int64_t Value) { SetSizeValue(Value); }

  virtual int64_t GetPosition() const { Abstract(); }
  virtual void SetPositionValue(int64_t Value);
  virtual int64_t GetSize() const { Abstract(); }
  virtual void SetSizeValue(int64_t Value);

  // CRC of the first Count bytes (0: the whole size), read in 64 KiB pieces; the position is restored.
  virtual uint32_t CalculateCRC32(int64_t Count);
  virtual int64_t Seek(int64_t Offset, TKVRStreamOrigin Origin);
  // Buffer must already hold Offset + Count bytes. Returns the bytes transferred.
  virtual int32_t Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Read(void* Buffer, int32_t Count);
  virtual int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(const void* Buffer, int32_t Count);
  // Value is 0 unless all 4 bytes arrived; returns the bytes read.
  virtual int32_t ReadInteger(int32_t& Value);
  virtual int32_t ReadLongWord(uint32_t& Value);
  virtual int32_t WriteInteger(int32_t Value);
  virtual int32_t WriteTKVRLongWord(uint32_t Value);
  // Count 0 rewinds Stream and copies its whole size; otherwise Count bytes from its position.
  // Stops at the first read that returns nothing; returns the bytes written.
  virtual int64_t CopyFrom(TKVRStream& Stream, int64_t Count);

 protected:
  [[noreturn]] static void Abstract();
};

// The growable memory stream; its typed operations define the binary encoding above.
class TKVRMemoryStream : public TKVRStream {
 public:
  explicit TKVRMemoryStream(int32_t CharacterSetToUse = csAnsi);
  // As SetMemory leaves a new stream: over ValueSize bytes at Value that it does not own.
  TKVRMemoryStream(int32_t CharacterSetToUse, pKVRByteArray Value, int32_t ValueSize);
  ~TKVRMemoryStream() override;

  int32_t CharacterSet() const { return FCharacterSet; }
  // The 32-bit position: read and written directly, without clamping (a position before the start
  // reads nothing and refuses writes).
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  // A wider or unsigned position is never narrowed: outside the 32-bit range it raises ERangeError.
  template <std::integral T>
    requires(!std::same_as<T, int32_t>)
  void SetPosition(T Value) {
    if (!std::in_range<int32_t>(Value)) RaiseOutOfRange();
    SetPosition(static_cast<int32_t>(Value));
  }
  int32_t Size() const { return FSize; }
  // Raises a plain exception when the stream does not own its memory and ERangeError for a negative
  // size, both before anything changes; pulls the position back. Every growth of the stream (bar
  // SetSizeForOverwrite) comes through here, and every write of its typed operations through the
  // virtual Write, so a descendant sees each change.
  virtual void SetSize(int32_t Value);
  // A wider or unsigned size is never narrowed: past the 32-bit range it raises std::bad_alloc.
  template <std::integral T>
    requires(!std::same_as<T, int32_t>)
  void SetSize(T Value) {
    if (std::cmp_greater(Value, INT32_MAX)) throw std::bad_alloc();
    if (std::cmp_less(Value, 0)) RaiseOutOfRange();
    SetSize(static_cast<int32_t>(Value));
  }
  // Like SetSize, but the contents are left unset (neither kept nor zeroed) and the capacity never
  // shrinks: for a caller that overwrites the whole new size before reading it. Not virtual, so only
  // for streams no descendant watches.
  void SetSizeForOverwrite(int32_t Value);
  int32_t Capacity() const { return FCapacity; }
  // ERangeError for a negative capacity.
  void SetCapacity(int32_t Value);
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  bool ShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  pKVRByteArray Memory() const { return FMemory; }
  int32_t Available() const { return FSize - FPosition; }

  int64_t GetPosition() const override { return FPosition; }
  // The inherited 64-bit position clamps to 0..Size.
  void SetPositionValue(int64_t Value) override;
  int64_t GetSize() const override { return FSize; }
  void SetSizeValue(int64_t Value) override;

  // CRC over the first Count bytes of the memory (0: the whole size), whatever the position.
  uint32_t CalculateCRC32(int64_t Count) override;
  // A position outside the 32-bit range raises ERangeError and leaves the position.
  int64_t Seek(int64_t Offset, TKVRStreamOrigin Origin) override;
  using TKVRStream::Read;
  using TKVRStream::Write;
  int32_t Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  // Buffer may lie in this stream's own memory (a part of the stream written elsewhere in it). A
  // position before the start raises ERangeError.
  int32_t Write(const void* Buffer, int32_t Count) override;

  // Uses a foreign buffer of Size bytes without owning it; growing afterwards raises. A negative size
  // raises ERangeError.
  void SetMemory(pKVRByteArray Value, int32_t ValueSize);
  // Size 0; the memory is released. A change of size, so it raises on a foreign buffer.
  void Truncate();
  // Zeroes Count bytes (0: all available) from the position and advances by Count.
  void Clear(int32_t Count = 0);

  // The space operations below work inside the capacity: a range that starts before offset 0 or
  // ends past the capacity (of either stream) raises ERangeError and moves nothing.
  // Copies Count bytes (0: all available) from the position into Destination's memory at its position;
  // neither position moves and Destination does not grow.
  void MoveTo(TKVRMemoryStream& Destination, int32_t Count = 0);
  // Moves the bytes from the position up to UsedSize upwards by Count (the caller has made room).
  void InsertSpace(int32_t Count, int32_t UsedSize);
  // Moves Count bytes from the position to offset MovePos (overlap allowed).
  void MoveSpace(int32_t Count, int32_t MovePos);
  // Moves the bytes from position + Count up to UsedSize down to the position; zeroes the freed tail.
  void DeleteSpace(int32_t Count, int32_t UsedSize);

  // Typed reads: fewer bytes than the item needs give 0 and leave the position.
  uint8_t ReadByte();
  bool ReadBoolean();
  int16_t ReadSmallInt();
  uint16_t ReadWord();
  using TKVRStream::ReadInteger;
  using TKVRStream::ReadLongWord;
  virtual int32_t ReadInteger();
  virtual uint32_t ReadLongWord();
  int64_t ReadLargeInt();
  double ReadDouble();
  Currency ReadCurrency();
  char16_t ReadChar();

  void WriteByte(uint8_t Value);
  void WriteBoolean(bool Value);
  void WriteSmallInt(int16_t Value);
  void WriteWord(uint16_t Value);
  int32_t WriteInteger(int32_t Value) override;
  int32_t WriteTKVRLongWord(uint32_t Value) override;
  void WriteLargeInt(int64_t Value);
  void WriteDouble(double Value);
  void WriteCurrency(Currency Value);
  void WriteChar(char16_t Value);

  // Counted strings; Count 0 means the whole text, otherwise at most its length. CodePage is the ANSI
  // side of a conversion (0: the default code page). A negative Count, or a word-sized count above
  // 65,535, raises ERangeError before anything is written (also for WriteBytes).
  void WriteString(std::u16string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  void WriteUnicodeString(std::u16string_view Value, int32_t Count = 0, bool WordSized = false,
                          int32_t CodePage = 0) {
    WriteString(Value, Count, WordSized, CodePage);
  }
  void WriteAnsiString(std::string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  // A string cut short by the end of the data yields what was there.
  void ReadString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0);
  void ReadUnicodeString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0) {
    ReadString(Value, WordSized, CodePage);
  }
  void ReadAnsiString(std::string& Value, bool WordSized = false, int32_t CodePage = 0);

  // Fixed strings: exactly Count characters, padded with spaces; nothing written when Count <= 0.
  void WriteFixedString(std::u16string_view Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedUnicodeString(std::u16string_view Value, int32_t Count, int32_t CodePage = 0) {
    WriteFixedString(Value, Count, CodePage);
  }
  void WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedString(std::u16string& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedUnicodeString(std::u16string& Value, int32_t Count, int32_t CodePage = 0) {
    ReadFixedString(Value, Count, CodePage);
  }
  void ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage = 0);

  // Counted bytes (Count 0: the array's length); fixed bytes padded with zeros.
  void WriteBytes(const TKVRBytes& Value, int32_t Count = 0, bool WordSized = false);
  void ReadBytes(TKVRBytes& Value, bool WordSized = false);
  void WriteFixedBytes(const TKVRBytes& Value, int32_t Count);
  void ReadFixedBytes(TKVRBytes& Value, int32_t Count);

  // Keys the stream's cipher with the 16 bytes of PasswordDigest and a zero initialisation vector.
  void InitEncryption(const TKVRDigest& PasswordDigest);
  // Encipher or decipher in place, in CBC mode from a zero initialisation vector each call, Count bytes
  // from the position (0, or more than are available: all available) cut down to whole 8-byte blocks;
  // the position moves past those blocks and a trailing partial block stays as it is. Raises when the
  // cipher was never keyed.
  void Encrypt(int32_t Count = 0);
  void Decrypt(int32_t Count = 0);

  // Writes Count bytes (0: to the end) from the position to Stream; advances by what was written.
  int32_t CopyToStream(TKVRStream& Stream, int32_t Count = 0);
  // Writes the first Count bytes (0: all) to Stream; the position is unchanged.
  int32_t SaveToStream(TKVRStream& Stream, int32_t Count = 0);
  // Reads from Stream into the memory at the position without growing; advances by what was read.
  int32_t CopyFromStream(TKVRStream& Stream, int32_t Count = 0);
  // Count 0 rewinds Stream and takes its whole size; grows to at least Count and reads to offset 0.
  int32_t LoadFromStream(TKVRStream& Stream, int32_t Count = 0);

 private:
  [[noreturn]] static void RaiseOutOfRange();
  // ERangeError unless Offset to Offset + Count lies within 0 and the capacity.
  void CheckRange(int64_t Offset, int64_t Count) const;
  // Grows the size so that position + Count fits.
  void EnsureRoom(int32_t Count);
  // The bytes a read may take: none at a position before the start, whatever the size.
  int32_t Readable() const { return FPosition < 0 ? 0 : Available(); }
  template <class T>
  T ReadRaw();
  template <class T>
  void WriteRaw(T Value);
  // Count copies of Byte, or the UTF-16 units of Value, through Write.
  void WriteFill(uint8_t Byte, int32_t Count);
  void WriteUnits(std::u16string_view Value);
  int32_t ReadCount(bool WordSized);
  void WriteCount(int32_t Count, bool WordSized);

  // Ordered without padding holes: every cached row slot holds a stream.
  int32_t FCharacterSet;
  int32_t FBlockSize = 8;
  pKVRByteArray FMemory = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FOwnsMemory = true;
  bool FShrinkAllowed = false;
  // Made by InitEncryption: most streams never encipher, and a keyed cipher is over 4 KiB.
  std::unique_ptr<TKVRBlowfish> FBlowfish;

  void Cipher(int32_t Count, bool Enciphering);
};

}  // namespace kvr
