// The MD5 digest (RFC 1321) of texts and bytes: the 16-byte value that keys the cipher and that files
// and messages carry to show which signature wrote them. A digest object is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"

namespace kvr {

// One 16-byte digest. Every value written replaces it with the MD5 of that value alone (nothing
// accumulates across writes); a new digest is 16 zero bytes.
class TKVRDigest : public TKVRBaseObject {
 public:
  TKVRDigest();

  // The digest as 32 upper-case hexadecimal digits, first byte first.
  std::u16string AsString() const;
  std::u16string AsUnicodeString() const { return AsString(); }
  std::string AsAnsiString() const;
  // The 16 digest bytes.
  TKVRBytes AsBytes() const;
  // The digest becomes the MD5 of the text's UTF-16LE bytes (two per code unit, low byte first).
  void SetAsString(std::u16string_view Value);
  void SetAsUnicodeString(std::u16string_view Value) { SetAsString(Value); }
  // The digest becomes the MD5 of the 8-bit text's bytes.
  void SetAsAnsiString(std::string_view Value);
  // The digest becomes the MD5 of the bytes.
  void SetAsBytes(const TKVRBytes& Value);
  void SetAsBytes(const void* Bytes, size_t Count);

  // Copies the 16 bytes of FromObject.
  void Assign(const TKVRDigest& FromObject);
  // True when every byte equals the other digest's byte at the same place.
  bool Compare(const TKVRDigest& ObjectToCompare) const;
  // Writes the 16 bytes at the stream's position; Load reads 16 bytes from it (bytes a short stream
  // lacks stay as they were).
  void Save(TKVRStream& Stream) const;
  void Load(TKVRStream& Stream);
  // Takes the 16 bytes from Buffer; Write copies them to Buffer.
  void Read(const void* Buffer);
  void Write(void* Buffer) const;
  const std::array<uint8_t, 16>& Data() const { return FData; }

 private:
  std::array<uint8_t, 16> FData{};
  std::array<uint32_t, 4> FState{};  // chaining state A, B, C, D
  std::array<uint32_t, 2> FCount{};  // message bits so far, low word first
  std::array<uint8_t, 64> FBuffer{};  // the partial input block

  void Initialize();
  void Update(const uint8_t* Input, size_t Length);
  void Finish();
  void Transform(const uint8_t* Block);
  void Digest(const uint8_t* Input, size_t Length);
};

}  // namespace kvr
