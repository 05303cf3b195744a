// The two general families of TKVRValue: the contained value, which keeps its datum in a memory stream
// of its own (expression results, parameters, variables, casts, key columns), and the reference value,
// which holds nothing and forwards every raw access to a value a subclass supplies. One thread at a time.
//
// Datum layout in a contained value's stream (little-endian; w = 1 for ANSI, 2 for Unicode values):
//   character, sub-type 0        Integer count n, then n characters (w bytes each)
//   character, fixed or GUID     exactly Length characters, blank-padded
//   byte, sub-type 0             Integer count n, then n bytes
//   byte, fixed or GUID          exactly Length bytes, zero-padded
//   BLOB                         the bytes, nothing else
//   CLOB                         the characters (w bytes each), nothing else; its length is size / w
//   Boolean 1, SmallInt 2, Integer, Date, Time, year-month interval 4, BigInt, Timestamp, day-time
//   interval, Float, Decimal 8 bytes at offset 0 (a stream too short reads as zero)
// Texts change width with the value's code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

class TKVRContainedValue : public TKVRValue {
 public:
  // A NULL value with an empty stream of CharacterSetToUse, no declared-length limit, raising
  // truncation errors; its owner types it afterwards.
  explicit TKVRContainedValue(int32_t CharacterSetToUse);
  ~TKVRContainedValue() override;

  // Whether the declared length limits stored text and bytes; fixed at creation.
  bool UseDefinedLength() const { return FUseDefinedLength; }
  // The declared length when UseDefinedLength, else 0.
  int32_t DefinedLength() const { return FUseDefinedLength ? FLength : 0; }
  // Whether too long a text or byte array raises the truncation error (true at creation); when false,
  // a value with a declared-length limit cuts it to that length.
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }

  // The type rules of kvrtype.h are applied and the stream resized; the stored bytes are not converted,
  // so the owner stores a new datum (or clears the value) after changing the type. DataType, SubType and
  // Scale do nothing for an unchanged value; Length and Collation always apply.
  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  void SetCollation(int32_t Value) override;
  // Length: the stored count (variable character and byte), the declared length (fixed, GUID), the
  // stream size (BLOB) or characters (CLOB); 0 for other types. Writing it sizes the stream for the
  // declared length (plus the count and 4 more bytes for a variable character or byte type); a negative
  // length counts as 0, and a length whose storage the stream cannot hold raises std::bad_alloc and
  // leaves the value as it was.
  int32_t Length() override;
  void SetLength(int32_t Value) override;
  // The stream's size.
  int32_t Size() override;
  void SetSize(int32_t Value) override;
  int64_t MemorySize() override;

  bool Null() override { return FNull; }
  void SetNullFlag(bool Value) override { FNull = Value; }
  TKVRMemoryStream* GetRawBlobStream() override { return FRawStream.get(); }
  void ReadRawString(std::u16string& Value) override;
  void ReadRawAnsiString(std::string& Value) override;
  void ReadRawUnicodeString(std::u16string& Value) override;
  void GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) override;
  void GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) override;
  void ReadRawBytes(TKVRBytes& Value) override;
  void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) override;
  bool ReadRawBoolean() override;
  int16_t ReadRawSmallInt() override;
  int32_t ReadRawInteger() override;
  int64_t ReadRawLargeInt() override;
  Currency ReadRawCurrency() override;
  double ReadRawDouble() override;
  void WriteRawString(std::u16string_view Value) override;
  void WriteRawAnsiString(std::string_view Value) override;
  void WriteRawUnicodeString(std::u16string_view Value) override;
  using TKVRValue::WriteRawBytes;
  void WriteRawBytes(const uint8_t* Bytes, int32_t Count) override;
  void LoadRawBlob(TKVRStream* Stream, int32_t Count) override;
  void WriteRawBoolean(bool Value) override;
  void WriteRawSmallInt(int16_t Value) override;
  void WriteRawInteger(int32_t Value) override;
  void WriteRawLargeInt(int64_t Value) override;
  void WriteRawCurrency(Currency Value) override;
  void WriteRawDouble(double Value) override;

 protected:
  // For subclasses that stand for declared items (parameters, casts, variables, key columns, array
  // elements): UseDefinedLengthToUse true makes the declared length limit what is stored.
  TKVRContainedValue(int32_t CharacterSetToUse, bool UseDefinedLengthToUse);

 private:
  bool IsVariable() const {
    return (FDataType == dtCharacter || FDataType == dtByte) && FSubType == subVarLength;
  }
  bool IsFixed() const {
    return (FDataType == dtCharacter || FDataType == dtByte) &&
           (FSubType == subFixedLength || FSubType == subGUID);
  }
  // The count stored at offset 0 of a variable value, bounded by the bytes that follow it.
  int32_t StoredCount(int32_t ItemSize);
  // The stored bytes of a character value or large object; false, with none, for other types.
  bool GetRawTextBytes(const uint8_t*& Bytes, int32_t& Count);
  // Stores text of the value's own width under the length and truncation rules.
  template <class C>
  void StoreText(std::basic_string_view<C> Text);
  // The first Count units of Text, fewer where Count would cut inside a character (a surrogate pair,
  // or a multi-byte character of the value's code page); Scratch may hold the result.
  template <class C>
  std::basic_string_view<C> CutText(std::basic_string_view<C> Text, int32_t Count, std::basic_string<C>& Scratch) const;
  // Stores Items items of Width bytes as a variable value: the count, then the items.
  void StoreCounted(const void* Data, int32_t Items, int32_t Width);
  // The large object becomes Count bytes from Data; its position stays where it still fits.
  void StoreLargeObject(const void* Data, int32_t Count);
  // The stream grown to at least Count bytes.
  void EnsureSize(int32_t Count);
  // Apply(NewLength, NewSize) changes the type descriptors and normalises the length and size it is
  // given; the code page and the stream then follow the change.
  template <class F>
  void ChangeType(F Apply);

  bool FNull = true;
  bool FUseDefinedLength;
  int32_t FLength = 0;
  bool FRaiseTruncationErrors = true;
  std::unique_ptr<TKVRMemoryStream> FRawStream;
};

// Holds no datum: every raw access goes to GetReferencedValue. Its own descriptors serve the As
// accessors, Compare, Assign and the stream forms; the owner keeps them equal to the referenced value's.
class TKVRReferenceValue : public TKVRValue {
 public:
  explicit TKVRReferenceValue(int32_t CharacterSetToUse) : TKVRValue(CharacterSetToUse) {}

  // The value this one stands for; never nullptr while the reference value is used.
  virtual TKVRValue* GetReferencedValue() = 0;
  TKVRValue& DatumSource() override { return GetReferencedValue()->DatumSource(); }
  // As TKVRValue::Assign, the reference (and a source typed as the value it stands for) resolved
  // once rather than at every read and write of the copy.
  void Assign(TKVRValue& FromValue) override;

  bool Null() override { return GetReferencedValue()->Null(); }
  void SetNullFlag(bool Value) override { GetReferencedValue()->SetNullFlag(Value); }
  int32_t Size() override { return GetReferencedValue()->Size(); }
  void SetSize(int32_t Value) override { GetReferencedValue()->SetSize(Value); }
  int32_t Length() override { return GetReferencedValue()->Length(); }
  void SetLength(int32_t Value) override { GetReferencedValue()->SetLength(Value); }
  TKVRMemoryStream* GetRawBlobStream() override { return GetReferencedValue()->GetRawBlobStream(); }
  void ReadRawString(std::u16string& Value) override { GetReferencedValue()->ReadRawString(Value); }
  void ReadRawAnsiString(std::string& Value) override { GetReferencedValue()->ReadRawAnsiString(Value); }
  void ReadRawUnicodeString(std::u16string& Value) override { GetReferencedValue()->ReadRawUnicodeString(Value); }
  void GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) override {
    GetReferencedValue()->GetRawAnsiBuffer(Buffer, Count);
  }
  void GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) override {
    GetReferencedValue()->GetRawUnicodeBuffer(Buffer, Count);
  }
  void ReadRawBytes(TKVRBytes& Value) override { GetReferencedValue()->ReadRawBytes(Value); }
  void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) override {
    GetReferencedValue()->GetRawByteBuffer(Buffer, Count);
  }
  bool ReadRawBoolean() override { return GetReferencedValue()->ReadRawBoolean(); }
  int16_t ReadRawSmallInt() override { return GetReferencedValue()->ReadRawSmallInt(); }
  int32_t ReadRawInteger() override { return GetReferencedValue()->ReadRawInteger(); }
  int64_t ReadRawLargeInt() override { return GetReferencedValue()->ReadRawLargeInt(); }
  Currency ReadRawCurrency() override { return GetReferencedValue()->ReadRawCurrency(); }
  double ReadRawDouble() override { return GetReferencedValue()->ReadRawDouble(); }
  void WriteRawString(std::u16string_view Value) override { GetReferencedValue()->WriteRawString(Value); }
  void WriteRawAnsiString(std::string_view Value) override { GetReferencedValue()->WriteRawAnsiString(Value); }
  void WriteRawUnicodeString(std::u16string_view Value) override {
    GetReferencedValue()->WriteRawUnicodeString(Value);
  }
  using TKVRValue::WriteRawBytes;
  void WriteRawBytes(const uint8_t* Bytes, int32_t Count) override {
    GetReferencedValue()->WriteRawBytes(Bytes, Count);
  }
  void LoadRawBlob(TKVRStream* Stream, int32_t Count) override { GetReferencedValue()->LoadRawBlob(Stream, Count); }
  void WriteRawBoolean(bool Value) override { GetReferencedValue()->WriteRawBoolean(Value); }
  void WriteRawSmallInt(int16_t Value) override { GetReferencedValue()->WriteRawSmallInt(Value); }
  void WriteRawInteger(int32_t Value) override { GetReferencedValue()->WriteRawInteger(Value); }
  void WriteRawLargeInt(int64_t Value) override { GetReferencedValue()->WriteRawLargeInt(Value); }
  void WriteRawCurrency(Currency Value) override { GetReferencedValue()->WriteRawCurrency(Value); }
  void WriteRawDouble(double Value) override { GetReferencedValue()->WriteRawDouble(Value); }
};

}  // namespace kvr
