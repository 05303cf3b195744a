// TKVRValue: the engine's typed value, one datum of any data type (kvrtype.h) or NULL. Every expression
// result, parameter, variable, row column, key column and constant is one. The class fixes the null
// rules, typed access with conversions between all types (the As accessors), comparison, assignment and
// the value's stream and record-buffer forms; where the datum lives is left to subclasses through the
// raw operations. A value is not synchronised: one thread at a time, even for reading.
//
// Stream form (Save/Load; the data type is not written, writer and reader agree on it):
//   null flag   1 byte, 1 = NULL; nothing follows a NULL
//   character   Integer count of characters, then the characters in the stream's character set
//               (1 byte each in the value's code page, or 2 bytes each UTF-16)
//   byte        Integer count, then the bytes
//   BLOB, CLOB  Integer byte count, then the stored bytes (a CLOB's characters in the value's own width)
//   Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4;
//   BigInt, Timestamp, day-time interval 8; Float 8 (IEEE double); Decimal 8 (ten-thousandths)
//
// Record-buffer form (SaveRaw/LoadRaw, the data-access layer's field images; RB = record-buffer format):
//   character   the characters in the value's width, then a zero character
//   byte        variable: Word count, then the bytes; fixed and GUID: the bytes
//   large object nothing (large objects travel separately)
//   Boolean     RB: Word, -1 true / 0 false; else 1 byte
//   SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt, day-time interval 8; Float 8
//   Decimal     RB: the 34-byte TBcd record (precision 32, the value's scale); else 8 (ten-thousandths)
//   Timestamp   RB: the millisecond count as a double; else 8 (Int64)
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

// The three kinds of value error (code 1011).
enum TKVRValueErrorKind : uint8_t { vekTruncation, vekRange, vekConversion };

class TKVRValue : public TKVRBaseObject {
 public:
  // Every descriptor 0; CharacterSetToUse (0 ANSI, 1 Unicode) is fixed for the value's life.
  explicit TKVRValue(int32_t CharacterSetToUse);
  TKVRValue(const TKVRValue&) = delete;
  TKVRValue& operator=(const TKVRValue&) = delete;

  // ---- Descriptors ----
  int32_t CharacterSet() const { return FCharacterSet; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  // The code page of the collation's locale (0: the default one), used whenever text changes width.
  int32_t CodePage() const { return FCodePage; }
  // The base writers store the field; SetCollation also derives CodePage. Subclasses apply the type
  // rules first.
  virtual void SetDataType(int32_t Value);
  virtual void SetSubType(int32_t Value);
  virtual void SetScale(int32_t Value);
  virtual void SetCollation(int32_t Value);
  virtual int32_t Size() = 0;
  virtual void SetSize(int32_t Value) = 0;
  virtual int32_t Length() = 0;
  virtual void SetLength(int32_t Value) = 0;
  // Bytes the value occupies: its own size plus its scratch texts (subclasses add their storage).
  virtual int64_t MemorySize();

  // ---- Null ----
  virtual bool Null() = 0;
  // The same answer as Null(), read in place, without a virtual call, when the datum is a row slot
  // of the bound buffer: for loops over many values of many rows.
  bool IsNull() {
    const TKVRMemoryStream* Buffer = FDirect.Buffer;
    if (FDirect.End <= Buffer->Size()) [[likely]]
      return Buffer->Memory()[FDirect.Offset] == 0;
    return Null();
  }
  // Setting true clears the datum, then sets the flag; setting false only clears the flag (the datum
  // stays). Nothing happens when the state does not change.
  void SetNull(bool Value);
  // True when the value, or any part of a value made of parts, is NULL.
  virtual bool AnyNull() { return Null(); }
  // True when the stored datum is the type's zero, whatever the null flag (a fixed-length text is
  // blank-padded, so it is empty only with length 0); false for an unknown type code.
  bool Empty();

  // ---- Typed access (conversions between all types; errors are code 1011) ----
  // Readers ignore the null flag (a NULL value reads as its cleared datum), except AsVariant. A writer
  // makes the value non-NULL only when it succeeds: when the conversion or the store fails, the value
  // is exactly as it was before the call.
  std::u16string AsString();
  // The same into Result, reusing its memory: a reader of many rows allocates once.
  void AsString(std::u16string& Result) {
    if (!ReadDirectText(Result)) ReadAsString(Result);
  }
  void SetAsString(std::u16string_view Value);
  std::string AsAnsiString();
  void SetAsAnsiString(std::string_view Value);
  std::u16string AsUnicodeString();
  void SetAsUnicodeString(std::u16string_view Value);
  TKVRBytes AsBytes();
  void SetAsBytes(const TKVRBytes& Value);
  // The live large-object stream (writing into it changes the value); raises for other types.
  TKVRMemoryStream* AsBlob();
  // The value's large object becomes a copy of the whole of Value, read from its start (nullptr: empty).
  void SetAsBlob(TKVRStream* Value);
  bool AsBoolean() {
    uint8_t Direct;
    return ReadDirect(dtBoolean, Direct) ? Direct != 0 : ConvertAsBoolean();
  }
  void SetAsBoolean(bool Value);
  int16_t AsSmallInt() {
    int16_t Direct;
    return ReadDirect(dtSmallInt, Direct) ? Direct : ConvertAsSmallInt();
  }
  void SetAsSmallInt(int16_t Value);
  int32_t AsInteger() {
    int32_t Direct;
    return ReadDirect(dtInteger, Direct) ? Direct : ConvertAsInteger();
  }
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() {
    int64_t Direct;
    if (ReadDirect(dtBigInt, Direct)) return Direct;
    // An Integer widens without a check, as the conversion would.
    int32_t Narrow;
    return ReadDirect(dtInteger, Narrow) ? Narrow : ConvertAsLargeInt();
  }
  void SetAsLargeInt(int64_t Value);
  Currency AsCurrency() {
    int64_t Direct;
    return ReadDirect(dtDecimal, Direct) ? Currency::FromRaw(Direct) : ConvertAsCurrency();
  }
  void SetAsCurrency(Currency Value);
  double AsDouble() {
    double Direct;
    return ReadDirect(dtFloat, Direct) ? Direct : ConvertAsDouble();
  }
  void SetAsDouble(double Value);
  int32_t AsDate() {
    int32_t Direct;
    return ReadDirect(dtDate, Direct) ? Direct : ConvertAsDate();
  }
  void SetAsDate(int32_t Value);
  int32_t AsTime() {
    int32_t Direct;
    return ReadDirect(dtTime, Direct) ? Direct : ConvertAsTime();
  }
  void SetAsTime(int32_t Value);
  int64_t AsTimeStamp() {
    int64_t Direct;
    return ReadDirect(dtTimeStamp, Direct) ? Direct : ConvertAsTimeStamp();
  }
  void SetAsTimeStamp(int64_t Value);
  // The host date-time double (days since 1899-12-30).
  double AsDateTime();
  void SetAsDateTime(double Value);
  int32_t AsYearMonthInterval();
  void SetAsYearMonthInterval(int32_t Value);
  int64_t AsDayTimeInterval();
  void SetAsDayTimeInterval(int64_t Value);
  // A NULL value gives the Null variant; an empty or Null variant makes the value NULL.
  Variant AsVariant();
  void SetAsVariant(const Variant& Value);

  // Months of the value read as an interval of sub-type IntervalType (a Year interval keeps whole years).
  int32_t GetYearMonthInterval(int32_t IntervalType);
  // Milliseconds of the value read as an interval of sub-type IntervalType, cut toward zero to whole
  // units of its trailing field.
  int64_t GetDayTimeInterval(int32_t IntervalType);
  // Stores an interval of IntervalType holding Value (months / milliseconds) into the value's type.
  void SetYearMonthInterval(int32_t Value, int32_t IntervalType);
  void SetDayTimeInterval(int64_t Value, int32_t IntervalType);

  // ---- Whole-value operations ----
  // Writes the type's zero through the raw writers (an empty or all-blank text, no bytes, false, 0);
  // the null flag is not changed; an unknown type code is left alone.
  virtual void Clear();
  // Copies FromValue with conversion to this value's type: a NULL source makes this value NULL, a
  // Decimal is rounded to this value's scale, texts and bytes obey this value's length rules. A
  // conversion that fails leaves this value as it was.
  virtual void Assign(TKVRValue& FromValue);
  // True only when Assign(FromValue) would leave this value as it is: both are non-NULL, of one
  // fixed-size type that is copied bit for bit, holding equal bits. False when unsure (texts, bytes,
  // decimals, intervals, differing types), so a caller may skip the Assign only on true.
  bool HoldsDatumOf(TKVRValue& FromValue);
  // The value that holds this one's datum: itself, or the value a reference stands for.
  virtual TKVRValue& DatumSource() { return *this; }
  // The bytes of a non-NULL datum of the value's own fixed-size type read in place (a row slot of
  // the bound buffer, after its null flag); nullptr for any other datum.
  const uint8_t* DirectFixedDatum() const {
    const TKVRMemoryStream* Buffer = FDirect.Buffer;
    if (FDirect.DataType != FDataType || FDirect.End > Buffer->Size()) return nullptr;
    const uint8_t* Slot = Buffer->Memory() + FDirect.Offset;
    return Slot[0] != 0 ? Slot + 1 : nullptr;
  }
  // -1, 0 or 1. NULL sorts first. Text compares under CompareCollation (0 = binary order), only the
  // first PartialLength characters when it is above 0, ignoring case also when CaseInsensitive. Values
  // of different types compare after converting ValueToCompare to this value's type (so the left
  // operand decides, and the conversion's errors can arise).
  virtual int32_t Compare(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation);
  // The stream form (top of this file). Load raises the corrupt-stream error (601), changing nothing,
  // when the stream ends before the form does or holds a negative count, and the value's own errors
  // for a datum it cannot store.
  virtual void Save(TKVRMemoryStream& Stream);
  virtual void Load(TKVRMemoryStream& Stream);
  // The bytes the form that Load reads takes at Offset of Stream, or -1 when the stream ends before
  // it does (or holds a negative count there). Lists measure every value this way before they load
  // any, so that a short form changes nothing.
  virtual int64_t StreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset);
  // The same for the stream form of a value of DataType, without anything before it.
  static int64_t ValueStreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset, int32_t DataType);
  // The record-buffer form (top of this file). SaveRaw answers whether the value is not NULL and writes
  // nothing for a NULL value or an absent Buffer; the caller sizes Buffer for the field (text: the
  // characters plus the terminator). LoadRaw with an absent Buffer makes the value NULL; otherwise the
  // buffer must hold the field's layout.
  virtual bool SaveRaw(void* Buffer, bool VCLFormat);
  virtual void LoadRaw(const void* Buffer, bool VCLFormat);

  // ---- Errors (code 1011, "An error occurred with the value <subject> (<detail>)") ----
  // With IncludeValue false Text is the subject; with it true the subject is the value's own text (the
  // offending text for a conversion error) and Text appears in the detail. Subclasses with a name
  // replace the word "value" and the subject.
  [[noreturn]] virtual void RaiseTruncationError(std::u16string_view Text, bool IncludeValue);
  [[noreturn]] virtual void RaiseRangeError(std::u16string_view Text, bool IncludeValue);
  [[noreturn]] virtual void RaiseConversionError(std::u16string_view Text, bool IncludeValue);
  // The detail text of an error of Kind; TypeName fills the range detail.
  static std::u16string ValueErrorDetail(TKVRValueErrorKind Kind, std::u16string_view Text, bool IncludeValue,
                                         std::u16string_view TypeName);
  // Raises code 1011 with the pattern filled with Word, Subject and Detail.
  [[noreturn]] static void RaiseValueError(std::u16string_view Word, std::u16string_view Subject,
                                           std::u16string_view Detail);

  // ---- Raw operations: where the datum lives. Each reads or writes the stored datum in the value's
  // own layout and never converts between types. ----
  // Sets the raw null flag without touching the datum.
  virtual void SetNullFlag(bool Value) = 0;
  // The stream holding a large object (nullptr for other types).
  virtual TKVRMemoryStream* GetRawBlobStream() = 0;
  // Stored text of a character value or large object (empty for other types), converted to the asked
  // width with the value's code page.
  virtual void ReadRawString(std::u16string& Value) = 0;
  virtual void ReadRawAnsiString(std::string& Value) = 0;
  virtual void ReadRawUnicodeString(std::u16string& Value) = 0;
  // Address of the stored characters (character value or large object) and their count read as 8-bit
  // or as 16-bit units (nullptr and 0 when none); the form of the value's own width is its text. Valid
  // until the value changes; the count never reaches past the stored bytes.
  virtual void GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) = 0;
  virtual void GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) = 0;
  // The same characters where they are stored, at any address (read them with memcpy or the
  // collation's byte forms): no aligned copy is made.
  virtual void GetRawUnicodeUnits(const void*& Buffer, int32_t& Count) {
    const char16_t* Aligned = nullptr;
    GetRawUnicodeBuffer(Aligned, Count);
    Buffer = Aligned;
  }
  // Stored bytes of a character, byte or large-object value (a text's characters in its width).
  virtual void ReadRawBytes(TKVRBytes& Value) = 0;
  virtual void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) = 0;
  virtual bool ReadRawBoolean() = 0;
  virtual int16_t ReadRawSmallInt() = 0;
  virtual int32_t ReadRawInteger() = 0;
  virtual int64_t ReadRawLargeInt() = 0;
  virtual Currency ReadRawCurrency() = 0;
  virtual double ReadRawDouble() = 0;
  // Store text, applying the owner's length and truncation rules (a truncation error stores nothing).
  virtual void WriteRawString(std::u16string_view Value) = 0;
  virtual void WriteRawAnsiString(std::string_view Value) = 0;
  virtual void WriteRawUnicodeString(std::u16string_view Value) = 0;
  // Store Count bytes from Bytes (Bytes may be nullptr when Count is 0).
  virtual void WriteRawBytes(const uint8_t* Bytes, int32_t Count) = 0;
  void WriteRawBytes(const TKVRBytes& Value) {
    WriteRawBytes(Value.data(), static_cast<int32_t>(Value.size()));
  }
  // Sizes a large object to Count bytes and fills it from Stream (Count 0: the whole of Stream from its
  // start; otherwise Count bytes from its position). Without a Stream the object is sized only.
  virtual void LoadRawBlob(TKVRStream* Stream, int32_t Count) = 0;
  virtual void WriteRawBoolean(bool Value) = 0;
  virtual void WriteRawSmallInt(int16_t Value) = 0;
  virtual void WriteRawInteger(int32_t Value) = 0;
  virtual void WriteRawLargeInt(int64_t Value) = 0;
  virtual void WriteRawCurrency(Currency Value) = 0;
  virtual void WriteRawDouble(double Value) = 0;

 protected:
  // Stores a text (an integer), then clears the null flag; a value whose slot holds both may write
  // them at once.
  virtual void StoreString(std::u16string_view Value);
  virtual void StoreInteger(int32_t Value);
  // A datum kept at a known place of a buffer the value does not own (a row slot): the buffer stream
  // (NoDirectBuffer when there is no such datum; the owner keeps it current when it binds another
  // buffer), the offset of the slot's null flag, which the datum follows, and the end of the slot.
  // The typed readers of DataType read such a datum in place, without a virtual call; a slot the
  // buffer does not wholly hold is read through the raw readers as any other datum. Every check of
  // a read is one compare: the stand-in buffer is empty, so no slot ever lies in it.
  struct TKVRDirectDatum {
    const TKVRMemoryStream* Buffer = &NoDirectBuffer();
    int32_t Offset = 0;
    // The fixed-size type the slot holds whole (-1: none), which must be the value's own type.
    int32_t DataType = -1;
    int32_t End = 1;
    // A Unicode text slot: its end (past any buffer when there is no such slot), where its
    // characters start, how many it holds at most, and whether a Word count leads them.
    uint32_t TextEnd = UINT32_MAX;
    int32_t TextStart = 0;
    int32_t TextCapacity = 0;
    bool TextCounted = false;
  };
  mutable TKVRDirectDatum FDirect;
  // The empty stream that stands for no buffer in a direct datum.
  static const TKVRMemoryStream& NoDirectBuffer();
  // True with Value read from the direct datum when it holds a datum of Type in the bound buffer.
  template <class T>
  bool ReadDirect(int32_t Type, T& Value) const {
    const TKVRMemoryStream* Buffer = FDirect.Buffer;
    if (FDirect.DataType != Type || FDirect.End > Buffer->Size()) [[unlikely]]
      return false;
    std::memcpy(&Value, Buffer->Memory() + FDirect.Offset + 1, sizeof(T));
    return true;
  }

  // True with Result holding the characters of a Unicode text slot read in place; false when the
  // value has no such slot, or a count the slot cannot hold (the raw readers report that).
  bool ReadDirectText(std::u16string& Result) const {
    const TKVRMemoryStream* Buffer = FDirect.Buffer;
    if (FDirect.TextEnd > static_cast<uint32_t>(Buffer->Size())) [[unlikely]]
      return false;
    const uint8_t* Data = Buffer->Memory() + FDirect.TextStart;
    int32_t Count = FDirect.TextCapacity;
    if (FDirect.TextCounted) {
      uint16_t Stored;
      std::memcpy(&Stored, Data - 2, 2);
      if (Stored > Count) [[unlikely]]
        return false;
      Count = Stored;
    }
    Result.resize(static_cast<size_t>(Count));
    CopyShort(Result.data(), Data, static_cast<size_t>(Count) * 2);
    return true;
  }
  // memcpy, inline for the few bytes of most row texts (a library call costs more than the copy).
  static void CopyShort(void* Target, const void* Source, size_t Count) {
    auto* T = static_cast<uint8_t*>(Target);
    const auto* S = static_cast<const uint8_t*>(Source);
    // Two overlapping moves of Width bytes cover any count from Width to 2 * Width.
    auto Pair = [&](auto Word) {
      constexpr size_t Width = sizeof(Word);
      decltype(Word) Head, Tail;
      std::memcpy(&Head, S, Width);
      std::memcpy(&Tail, S + Count - Width, Width);
      std::memcpy(T, &Head, Width);
      std::memcpy(T + Count - Width, &Tail, Width);
    };
    if (Count >= 16 && Count <= 32) {
      struct TWide {
        uint64_t A, B;
      };
      Pair(TWide{});
    } else if (Count >= 8 && Count < 16) {
      Pair(uint64_t{});
    } else if (Count >= 4 && Count < 8) {
      Pair(uint32_t{});
    } else if (Count >= 2 && Count < 4) {
      Pair(uint16_t{});
    } else if (Count > 0) {
      std::memcpy(T, S, Count);
    }
  }

  bool IsText() const { return IsTextType(FDataType, FSubType); }
  bool IsBlob() const { return FDataType == dtLargeObject && FSubType != subCLOB; }
  // The value's own text for error subjects; empty when it has none.
  std::u16string SubjectText();
  // The code page of a collation's locale (0 for no locale).
  static int32_t CollationCodePage(int32_t Collation);

  int32_t FCharacterSet;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Scratch reused by conversions and comparisons, so that a hot path allocates once per value.
  std::u16string FString1;
  std::u16string FString2;
  TKVRBytes FBytes1;
  TKVRBytes FBytes2;
  // 8-bit text copied between values of the ANSI character set without widening it.
  std::string FAnsiText;

 private:
  // The typed readers behind the in-place reads: every conversion of every source type.
  bool ConvertAsBoolean();
  int16_t ConvertAsSmallInt();
  int32_t ConvertAsInteger();
  int64_t ConvertAsLargeInt();
  Currency ConvertAsCurrency();
  double ConvertAsDouble();
  int32_t ConvertAsDate();
  int32_t ConvertAsTime();
  int64_t ConvertAsTimeStamp();
  // Readers that fill a caller's buffer, shared by the As accessors, Compare and Save.
  void ReadAsString(std::u16string& Result);
  void ReadAsBytes(TKVRBytes& Result);
  // Text of a character source for its text readers (kept in FString1).
  const std::u16string& SourceText();
  // The readers' errors: the value's own text as subject.
  [[noreturn]] void ReaderConversionError();
  [[noreturn]] void ReaderRangeError();
  // The stored image of a fixed byte value of length sizeof(T), little-endian; raises the reader's
  // conversion error for any other byte value.
  template <class T>
  T ReadFixed();
  // Stores Count bytes into a fixed byte value of length Count; otherwise raises the writer's
  // conversion error naming Text.
  void WriteFixedBytes(const void* Source, int32_t Count, std::u16string_view Text);
  void StoreBytes(const uint8_t* Bytes, int32_t Count);
  // The unit count of a single-unit interval value, for the integer readers.
  int64_t IntervalUnitCount();
  // The value as a whole number for the reader of a Width-byte integer (2, 4 or 8), before that
  // reader's range check: a fixed byte value must be Width bytes long, and a date, time or time stamp
  // is read only by the reader of its own width.
  int64_t ReadWholeNumber(int32_t Width);
  // Stores Value given to the writer of a Width-byte integer, under the same rules; raises the
  // writer's errors.
  void WriteWholeNumber(int64_t Value, int32_t Width);
  // Stores Value rounded to the value's scale; raises the writer's range error naming Value.
  void WriteRoundedCurrency(Currency Value);
  // Milliseconds or months of Count units of this interval value's sub-type; raises the writer's errors.
  void StoreIntervalUnits(int64_t Count);
  // Stores the source's text with this value's length rules.
  void CopyText(TKVRValue& FromValue);
  void AssignConverted(TKVRValue& FromValue);
  int32_t CompareSameType(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation);
  int32_t CompareConverted(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                           int32_t CompareCollation);
};

}  // namespace kvr
