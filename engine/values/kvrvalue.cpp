/*
 * Implements the part of a typed value that does not depend on where its datum lives: null
 * handling, assignment, the stream and record-buffer forms, and error raising. Each operation
 * switches on the data type and moves the datum through the raw readers and writers that
 * subclasses supply. Assignment copies directly between equal types and otherwise goes through the
 * converting setters. Loading first measures the stored form, then writes the datum, and clears
 * the null flag last, so a failed store does not leave a value marked as present. Scratch members
 * are reused between calls, so even reading changes the object.
 */
#include "engine/values/kvrvalue.h"

#include <cmath>
#include <cstring>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlbcd.h"

namespace kvr {

namespace {

// Bits 20 to 23 of a collation are its options; the rest is the locale.
constexpr int32_t CollationOptionBits = 0x00F00000;

// Precision of the decimal record in record buffers.
constexpr int32_t RecordBcdPrecision = 32;

// Copies bytes instead of storing through a typed pointer, because a field in a record buffer may
// start at any address: a Word count, for example, shifts what follows it by two bytes.
template <class T>
void PutRaw(void* Buffer, T Value) {
  std::memcpy(Buffer, &Value, sizeof(T));
}

// The reading counterpart of PutRaw, with the same freedom of alignment. The caller must know that
// sizeof(T) bytes are there.
template <class T>
T GetRaw(const void* Buffer) {
  T Value;
  std::memcpy(&Value, Buffer, sizeof(T));
  return Value;
}

// Bytes of a counted item in the stream, checked against what remains before anything is sized by it.
void CheckStoredCount(TKVRMemoryStream& Stream, int32_t Count, int32_t ItemSize) {
  // The product is taken in 64 bits: 1073741824 items of 2 bytes make 2147483648, which would
  // overflow 32 bits and could pass the comparison as a negative number. A negative count is
  // refused before it can become a huge size_t.
  if (Count < 0 || static_cast<int64_t>(Count) * ItemSize > Stream.Available()) RaiseStreamCorrupt(u"value");
}

}  // namespace

TKVRValue::TKVRValue(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

// Removes the option bits before the lookup, so collations that differ only in options share a
// code page: 0x00100409 and 0x00000409 both look up locale 0x0409. Locale 0 gives 0 without asking
// the environment.
int32_t TKVRValue::CollationCodePage(int32_t Collation) {
  const int32_t Locale = Collation & ~CollationOptionBits;
  return Locale == 0 ? 0 : Environment().LocaleToCodePage(Locale);
}

// A function-local static is built on first use, so values constructed during static
// initialisation can already point to it. All values share it, and it has to stay empty for the
// bounds checks of the in-place readers to fail.
const TKVRMemoryStream& TKVRValue::NoDirectBuffer() {
  static const TKVRMemoryStream Empty;
  return Empty;
}

// A direct datum was worked out for the type and sub-type: another one reads through the raw
// readers until the owner works it out again.
void TKVRValue::SetDataType(int32_t Value) {
  if (Value != FDataType) FDirect = TKVRDirectDatum();
  FDataType = Value;
}

// The sub-type takes part in how a datum is laid out, for instance whether a count leads it, so a
// change drops the direct datum just as a new data type does. Setting the same sub-type again
// keeps it.
void TKVRValue::SetSubType(int32_t Value) {
  if (Value != FSubType) FDirect = TKVRDirectDatum();
  FSubType = Value;
}
// The direct datum stays valid here, because a Decimal is held in ten-thousandths at any scale.
// The stored number is not rounded again; the new scale takes effect at the next rounded write.
void TKVRValue::SetScale(int32_t Value) { FScale = Value; }

// Keeps FCodePage in step with FCollation, so a collation must be changed through this method and
// not by writing the field. Stored 8-bit text is not recoded here.
void TKVRValue::SetCollation(int32_t Value) {
  FCollation = Value;
  FCodePage = CollationCodePage(Value);
}

int64_t TKVRValue::MemorySize() {
  return static_cast<int64_t>(sizeof(TKVRValue)) + 2 * static_cast<int64_t>(FString1.size() + FString2.size());
}

void TKVRValue::SetNull(bool Value) {
  if (Value == Null()) return;
  // Clearing comes before the flag is set, so if a raw writer raises, the value is not yet marked
  // NULL. Clear relies on the raw writers leaving the flag alone.
  if (Value) Clear();
  SetNullFlag(Value);
}

bool TKVRValue::Empty() {
  switch (FDataType) {
    case dtCharacter:
    case dtByte:
    case dtLargeObject: {
      // Character, byte and both large objects: the stored character or byte count is 0.
      const uint8_t* Buffer = nullptr;
      int32_t Count = 0;
      // Asks for the stored byte count and not for text, so no character conversion is needed and
      // the result is the same in both character widths.
      GetRawByteBuffer(Buffer, Count);
      return Count == 0;
    }
    case dtBoolean:
      return !ReadRawBoolean();
    case dtSmallInt:
      return ReadRawSmallInt() == 0;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return ReadRawInteger() == 0;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      return ReadRawLargeInt() == 0;
    case dtFloat:
      // Compares as a number, so -0.0 counts as empty and NaN does not, unlike HoldsDatumOf, which
      // compares bits.
      return ReadRawDouble() == 0.0;
    case dtDecimal:
      return ReadRawCurrency().Raw() == 0;
    default:
      return false;
  }
}

void TKVRValue::Clear() {
  switch (FDataType) {
    case dtCharacter:
      // Goes through the text writer and not the byte writer, so the owner's length rules decide
      // how an empty text is stored, such as the blank padding of a fixed length.
      WriteRawString(std::u16string_view());
      return;
    case dtLargeObject:
    case dtByte:
      WriteRawBytes(nullptr, 0);
      return;
    case dtBoolean:
      WriteRawBoolean(false);
      return;
    case dtSmallInt:
      WriteRawSmallInt(0);
      return;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      WriteRawInteger(0);
      return;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      WriteRawLargeInt(0);
      return;
    case dtFloat:
      WriteRawDouble(0.0);
      return;
    case dtDecimal:
      WriteRawCurrency(Currency());
      return;
    default:
      return;
  }
}

// ---- Assignment ----

void TKVRValue::Assign(TKVRValue& FromValue) {
  if (&FromValue == this) return;
  // NULL is settled before the types are compared, so a NULL of any type can be assigned to a
  // value of any other type without a conversion.
  if (FromValue.Null()) {
    SetNull(true);
    return;
  }
  // Each path below makes this value non-NULL only once its datum is stored.
  if (FDataType != FromValue.FDataType) {
    AssignConverted(FromValue);
    return;
  }
  switch (FDataType) {
    case dtByte:
      // The bytes pass through this value's scratch, because the source may be a reference to this
      // very value, whose stored bytes could move or change while they are being written.
      FromValue.ReadRawBytes(FBytes1);
      WriteRawBytes(FBytes1);
      break;
    case dtLargeObject:
      if (IsBlob()) {
        TKVRMemoryStream* Source = FromValue.GetRawBlobStream();
        // When both values share one stream the datum is already in place, and loading would
        // resize the stream it is reading from.
        if (Source != nullptr && Source != GetRawBlobStream()) {
          // A load with count 0 reads the source from its start, which moves its position. The
          // position is put back because the stream is the source's live one and its user may be
          // partway through it.
          const int32_t Position = Source->Position();
          LoadRawBlob(Source, 0);
          Source->SetPosition(Position);
        }
      } else {
        CopyText(FromValue);
      }
      break;
    case dtCharacter:
      CopyText(FromValue);
      break;
    case dtBoolean:
      WriteRawBoolean(FromValue.ReadRawBoolean());
      break;
    case dtSmallInt:
      WriteRawSmallInt(FromValue.ReadRawSmallInt());
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      WriteRawInteger(FromValue.ReadRawInteger());
      break;
    case dtBigInt:
    case dtTimeStamp:
      WriteRawLargeInt(FromValue.ReadRawLargeInt());
      break;
    case dtFloat:
      WriteRawDouble(FromValue.ReadRawDouble());
      break;
    case dtDecimal:
      // Both sides are Decimals but their scales may differ, so the number is rounded to this
      // value's scale: 1.2345 assigned to a value of scale 2 is stored as 1.23.
      WriteRoundedCurrency(FromValue.ReadRawCurrency());
      break;
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      // The sub-types may differ, so an interval is converted even between values of one type.
      AssignConverted(FromValue);
      return;
    default:
      return;
  }
  SetNullFlag(false);
}

bool TKVRValue::HoldsDatumOf(TKVRValue& FromValue) {
  if (&FromValue == this) return true;
  if (FDataType != FromValue.FDataType) return false;
  // A reference reads and writes its datum's own: both are read there, each found once.
  TKVRValue& Mine = DatumSource();
  TKVRValue& Theirs = FromValue.DatumSource();
  // A NULL on either side gives false, even when both are NULL, so the caller goes on to Assign,
  // which handles that case cheaply. The test precedes the reads because a NULL's cleared datum,
  // such as 0, would equal a real 0.
  if (Theirs.IsNull() || Mine.IsNull()) return false;
  switch (FDataType) {
    case dtBoolean:
      return Mine.ReadRawBoolean() == Theirs.ReadRawBoolean();
    case dtSmallInt:
      return Mine.ReadRawSmallInt() == Theirs.ReadRawSmallInt();
    case dtInteger:
    case dtDate:
    case dtTime:
      return Mine.ReadRawInteger() == Theirs.ReadRawInteger();
    case dtBigInt:
    case dtTimeStamp:
      return Mine.ReadRawLargeInt() == Theirs.ReadRawLargeInt();
    case dtFloat: {
      // Bits, not numbers: Assign copies -0.0 and NaN payloads as they are.
      const double A = Mine.ReadRawDouble();
      const double B = Theirs.ReadRawDouble();
      return std::memcmp(&A, &B, sizeof(double)) == 0;
    }
    default:
      // Texts, bytes, large objects, decimals and intervals end here, since storing them may pad,
      // cut, round or convert. False merely costs the caller an Assign.
      return false;
  }
}

void TKVRValue::CopyText(TKVRValue& FromValue) {
  // Through a scratch copy: the source may stand for this very value (a reference value). 8-bit text
  // needs no conversion only under the same code page; otherwise its bytes name other characters.
  if (FCharacterSet == csAnsi && FromValue.FCharacterSet == csAnsi && FCodePage == FromValue.FCodePage) {
    FromValue.ReadRawAnsiString(FAnsiText);
    WriteRawAnsiString(FAnsiText);
  } else {
    // The source widens its text with its own code page and this value narrows it with its own, so
    // characters and not byte values are preserved when the two code pages differ.
    FromValue.ReadRawString(FString1);
    WriteRawString(FString1);
  }
}

// Dispatches on the source's type: it reads the raw datum and hands it to the setter for that
// type, which converts to this value's type, raises its own errors and clears the null flag.
// Intervals also come here from Assign when both types are equal.
void TKVRValue::AssignConverted(TKVRValue& FromValue) {
  switch (FromValue.FDataType) {
    case dtCharacter:
      FromValue.ReadRawString(FString1);
      // The BLOB case writes raw and therefore has to clear the null flag itself, whereas the
      // setters used for other targets do so on success.
      if (IsBlob()) {
        // A BLOB receives the characters in its character set.
        WriteRawString(FString1);
        SetNullFlag(false);
      } else {
        // Every other target parses the text, a byte value as hexadecimal text (as AsString does).
        SetAsString(FString1);
      }
      return;
    case dtByte:
      FromValue.ReadRawBytes(FBytes1);
      SetAsBytes(FBytes1);
      return;
    case dtLargeObject:
      // Character and byte targets take the content of any large object, BLOB or CLOB. For the
      // remaining targets a CLOB is parsed as text, while a BLOB raises a conversion error.
      if (FDataType == dtCharacter) {
        FromValue.ReadRawString(FString1);
        SetAsString(FString1);
      } else if (FDataType == dtByte) {
        FromValue.ReadRawBytes(FBytes1);
        SetAsBytes(FBytes1);
      } else if (FromValue.IsBlob()) {
        // Only a large object could take the stream, and this value is none.
        RaiseConversionError(SubjectText(), false);
      } else {
        FromValue.ReadRawString(FString1);
        SetAsString(FString1);
      }
      return;
    case dtBoolean:
      SetAsBoolean(FromValue.ReadRawBoolean());
      return;
    case dtSmallInt:
      SetAsSmallInt(FromValue.ReadRawSmallInt());
      return;
    case dtInteger:
      SetAsInteger(FromValue.ReadRawInteger());
      return;
    case dtBigInt:
      SetAsLargeInt(FromValue.ReadRawLargeInt());
      return;
    case dtFloat:
      SetAsDouble(FromValue.ReadRawDouble());
      return;
    case dtDecimal:
      SetAsCurrency(FromValue.ReadRawCurrency());
      return;
    case dtDate:
      SetAsDate(FromValue.ReadRawInteger());
      return;
    case dtTime:
      SetAsTime(FromValue.ReadRawInteger());
      return;
    case dtTimeStamp:
      SetAsTimeStamp(FromValue.ReadRawLargeInt());
      return;
    case dtYearMonthInterval:
      // The source's sub-type travels with the raw month count, so the setter knows which interval
      // the count belongs to before it fits it to this value's sub-type.
      SetYearMonthInterval(FromValue.ReadRawInteger(), FromValue.FSubType);
      return;
    case dtDayTimeInterval:
      SetDayTimeInterval(FromValue.ReadRawLargeInt(), FromValue.FSubType);
      return;
    default:
      return;
  }
}

// ---- Stream form ----

void TKVRValue::Save(TKVRMemoryStream& Stream) {
  const bool IsNull = Null();
  // The flag is written for every type, and its sense is 1 for NULL. A row slot's flag works the
  // other way round: there 0 means NULL.
  Stream.WriteBoolean(IsNull);
  if (IsNull) return;
  switch (FDataType) {
    case dtCharacter:
      // Both character sets must be equal and known. That also keeps CharacterWidth from returning
      // 0 in the division below.
      if (FCharacterSet == Stream.CharacterSet() && (FCharacterSet == csAnsi || FCharacterSet == csUnicode)) {
        // Same width: the stored characters go out as they are.
        const uint8_t* Buffer = nullptr;
        int32_t Count = 0;
        GetRawByteBuffer(Buffer, Count);
        // The form counts characters while the raw buffer counts bytes: a Unicode text of 6 bytes
        // is written with count 3, followed by all 6 bytes.
        Stream.WriteInteger(Count / CharacterWidth(FCharacterSet));
        Stream.Write(Buffer, Count);
      } else if (FCharacterSet == csAnsi) {
        const char* Buffer = nullptr;
        int32_t Count = 0;
        GetRawAnsiBuffer(Buffer, Count);
        // The value and stream differ in width here, so the value's code page goes along for the
        // conversion.
        Stream.WriteAnsiString(std::string_view(Buffer, static_cast<size_t>(Count)), 0, false, FCodePage);
      } else {
        ReadRawString(FString1);
        Stream.WriteString(FString1, 0, false, FCodePage);
      }
      return;
    case dtByte:
    case dtLargeObject: {
      const uint8_t* Buffer = nullptr;
      int32_t Count = 0;
      GetRawByteBuffer(Buffer, Count);
      // This count is in bytes even for a CLOB, whose characters go out in the value's own width
      // whatever the stream's character set is. A reader must therefore use the same width.
      Stream.WriteInteger(Count);
      Stream.Write(Buffer, Count);
      return;
    }
    case dtBoolean:
      Stream.WriteBoolean(ReadRawBoolean());
      return;
    case dtSmallInt:
      Stream.WriteSmallInt(ReadRawSmallInt());
      return;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      Stream.WriteInteger(ReadRawInteger());
      return;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      Stream.WriteLargeInt(ReadRawLargeInt());
      return;
    case dtFloat:
      Stream.WriteDouble(ReadRawDouble());
      return;
    case dtDecimal:
      Stream.WriteCurrency(ReadRawCurrency());
      return;
    default:
      return;
  }
}

// Measures a form without moving the stream's position or building a value. The layout is the flag
// at byte 0, a count at bytes 1 to 4 where the type has one, and data from byte 5. It must stay in
// step with Save and Load: an Integer takes 1 + 4 = 5 bytes, and a 3-character text in a Unicode
// stream 5 + 3 * 2 = 11.
int64_t TKVRValue::ValueStreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset, int32_t DataType) {
  const int64_t Size = Stream.Size();
  if (Offset < 0 || Offset >= Size) return -1;
  const uint8_t* Form = Stream.Memory() + Offset;
  if (Form[0] != 0) return 1;  // NULL: the flag alone
  // What remains after the flag byte; the two helpers below compare against this, so they add the
  // flag back in their results.
  const int64_t Left = Size - Offset - 1;
  auto Fixed = [Left](int64_t Bytes) -> int64_t { return Left < Bytes ? -1 : 1 + Bytes; };
  auto Counted = [Left, Form](int64_t ItemSize, bool EmptyWhenNotPositive) -> int64_t {
    if (Left < 4) return -1;
    const int32_t Count = GetRaw<int32_t>(Form + 1);
    // Has to precede the negative-count test: Load treats any large-object count below 1 as an
    // empty object, so a count of -1 is a complete form of 5 bytes here but an error for text and
    // bytes.
    if (Count < 1 && EmptyWhenNotPositive) return 5;
    // ItemSize is 64-bit, so the product cannot overflow for any 32-bit count. The 4 bytes taken
    // off are the count itself.
    if (Count < 0 || Count * ItemSize > Left - 4) return -1;
    return 5 + Count * ItemSize;
  };
  switch (DataType) {
    case dtCharacter:
      return Counted(CharacterWidth(Stream.CharacterSet()), false);
    case dtByte:
      return Counted(1, false);
    case dtLargeObject:
      return Counted(1, true);
    case dtBoolean:
      return Fixed(1);
    case dtSmallInt:
      return Fixed(2);
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return Fixed(4);
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
    case dtFloat:
    case dtDecimal:
      return Fixed(8);
    default:
      // An unknown type code has no datum, so the flag alone is its form, matching what Save
      // writes and Load reads.
      return 1;
  }
}

int64_t TKVRValue::StreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset) {
  return ValueStreamFormSize(Stream, Offset, FDataType);
}

void TKVRValue::Load(TKVRMemoryStream& Stream) {
  // A form cut short would read as zeros; a value that is not there must not become one.
  if (ValueStreamFormSize(Stream, Stream.Position(), FDataType) < 0) RaiseStreamCorrupt(u"value");
  if (Stream.ReadBoolean()) {
    SetNull(true);
    return;
  }
  switch (FDataType) {
    case dtCharacter: {
      const int32_t Count = Stream.ReadInteger();
      const int32_t Width = CharacterWidth(Stream.CharacterSet());
      CheckStoredCount(Stream, Count, Width);
      // Points straight into the stream's memory, just past the count. Nothing is consumed by
      // this, which is why the position is moved by hand after the datum is stored.
      const uint8_t* Data = Stream.Memory() + Stream.Position();
      if (Width == 0) {
        // A stream of no known character set holds no characters.
        WriteRawString(std::u16string_view());
      } else if (Width == 1) {
        // The bytes are handed over as 8-bit text; a Unicode value widens them with its own code
        // page, since the stream form does not record one.
        WriteRawAnsiString(std::string_view(reinterpret_cast<const char*>(Data), static_cast<size_t>(Count)));
      } else {
        // Copied out: the stream's bytes need not be aligned for 16-bit reads.
        FString1.resize(static_cast<size_t>(Count));
        if (Count > 0) std::memcpy(FString1.data(), Data, static_cast<size_t>(Count) * 2);
        WriteRawUnicodeString(FString1);
      }
      // The step is in bytes: 3 characters of width 2 move the position by 6. With width 0 it
      // stays just after the count.
      Stream.SetPosition(Stream.Position() + Count * Width);
      break;
    }
    case dtByte: {
      const int32_t Count = Stream.ReadInteger();
      CheckStoredCount(Stream, Count, 1);
      WriteRawBytes(Stream.Memory() + Stream.Position(), Count);
      Stream.SetPosition(Stream.Position() + Count);
      break;
    }
    case dtLargeObject: {
      const int32_t Count = Stream.ReadInteger();
      // An empty object must be loaded without a stream: LoadRawBlob takes count 0 with a stream
      // to mean the whole stream from its start, which would store every other value in it too.
      if (Count < 1) {
        LoadRawBlob(nullptr, 0);
      } else {
        CheckStoredCount(Stream, Count, 1);
        LoadRawBlob(&Stream, Count);
      }
      break;
    }
    case dtBoolean:
      WriteRawBoolean(Stream.ReadBoolean());
      break;
    case dtSmallInt:
      WriteRawSmallInt(Stream.ReadSmallInt());
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      WriteRawInteger(Stream.ReadInteger());
      break;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      WriteRawLargeInt(Stream.ReadLargeInt());
      break;
    case dtFloat:
      WriteRawDouble(Stream.ReadDouble());
      break;
    case dtDecimal:
      // The stored number may carry more decimals than this value's scale, so it is rounded on the
      // way in, as in Assign.
      WriteRoundedCurrency(Stream.ReadCurrency());
      break;
    default:
      break;
  }
  SetNullFlag(false);
}

// ---- Record-buffer form ----

bool TKVRValue::SaveRaw(void* Buffer, bool VCLFormat) {
  if (Null()) return false;
  // With no buffer the call serves as a null test: true says that a datum exists, and nothing is
  // written.
  if (Buffer == nullptr) return true;
  auto* Out = static_cast<uint8_t*>(Buffer);
  switch (FDataType) {
    case dtCharacter: {
      const uint8_t* Data = nullptr;
      int32_t Count = 0;
      GetRawByteBuffer(Data, Count);
      // The guard matters because an empty datum may come with a null address, which memcpy must
      // not be given even for 0 bytes.
      if (Count > 0) std::memcpy(Out, Data, static_cast<size_t>(Count));
      // The terminator is one character of the value's width.
      std::memset(Out + Count, 0, static_cast<size_t>(FCharacterSet == csUnicode ? 2 : 1));
      break;
    }
    case dtByte: {
      const uint8_t* Data = nullptr;
      int32_t Count = 0;
      GetRawByteBuffer(Data, Count);
      // Fixed-length and GUID fields carry no count, because the reader takes their size from the
      // value's declared length.
      if (FSubType == subVarLength) {
        // The count is written also for no bytes, so that the field never shows an older value's bytes.
        PutRaw<uint16_t>(Out, static_cast<uint16_t>(Count));
        Out += 2;
      }
      if (Count > 0) std::memcpy(Out, Data, static_cast<size_t>(Count));
      break;
    }
    case dtBoolean:
      if (VCLFormat)
        PutRaw<int16_t>(Out, ReadRawBoolean() ? -1 : 0);
      else
        PutRaw<uint8_t>(Out, ReadRawBoolean() ? 1 : 0);
      break;
    case dtSmallInt:
      PutRaw(Out, ReadRawSmallInt());
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      PutRaw(Out, ReadRawInteger());
      break;
    case dtBigInt:
    case dtDayTimeInterval:
      PutRaw(Out, ReadRawLargeInt());
      break;
    case dtFloat:
      PutRaw(Out, ReadRawDouble());
      break;
    case dtDecimal:
      if (VCLFormat) {
        TBcd Bcd;
        // The record takes its scale from FScale, with room for 32 digits. An amount that does not
        // fit raises a range error before anything is copied into the caller's buffer.
        if (!CurrencyToBcd(ReadRawCurrency(), Bcd, RecordBcdPrecision, FScale))
          RaiseRangeError(CurrencyToSQLStr(ReadRawCurrency(), 0), false);
        std::memcpy(Out, &Bcd, sizeof(Bcd));
      } else {
        PutRaw(Out, ReadRawCurrency().Raw());
      }
      break;
    case dtTimeStamp:
      // A double holds whole numbers exactly up to 2^53, about 9.0e15, while the millisecond count
      // for the end of year 9999 is about 3.2e14, so calendar time stamps keep every millisecond.
      if (VCLFormat)
        PutRaw(Out, static_cast<double>(ReadRawLargeInt()));
      else
        PutRaw(Out, ReadRawLargeInt());
      break;
    default:
      break;
  }
  return true;
}

// Reads what SaveRaw wrote with the same VCLFormat; the buffer carries no mark of its format or
// type, so the caller must pass matching ones.
void TKVRValue::LoadRaw(const void* Buffer, bool VCLFormat) {
  if (Buffer == nullptr) {
    SetNull(true);
    return;
  }
  const auto* In = static_cast<const uint8_t*>(Buffer);
  switch (FDataType) {
    case dtCharacter:
      // The length is found by scanning for a zero character, so the terminator must be present
      // and text after an embedded zero is not read. Units are fetched by memcpy because the field
      // may be unaligned.
      if (FCharacterSet == csUnicode) {
        size_t Count = 0;
        while (GetRaw<char16_t>(In + Count * 2) != 0) ++Count;
        FString1.resize(Count);
        if (Count > 0) std::memcpy(FString1.data(), In, Count * 2);
        WriteRawUnicodeString(FString1);
      } else {
        WriteRawAnsiString(std::string_view(reinterpret_cast<const char*>(In)));
      }
      break;
    case dtByte:
      // A variable field gives its own count in the first 2 bytes. A fixed one is read for the
      // value's full declared length, so the buffer must hold that many bytes.
      if (FSubType == subVarLength)
        WriteRawBytes(In + 2, GetRaw<uint16_t>(In));
      else
        WriteRawBytes(In, Length());
      break;
    case dtBoolean:
      // Any nonzero number reads as true, not just the -1 or 1 that SaveRaw writes.
      WriteRawBoolean(VCLFormat ? GetRaw<int16_t>(In) != 0 : GetRaw<uint8_t>(In) != 0);
      break;
    case dtSmallInt:
      WriteRawSmallInt(GetRaw<int16_t>(In));
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      WriteRawInteger(GetRaw<int32_t>(In));
      break;
    case dtBigInt:
    case dtDayTimeInterval:
      WriteRawLargeInt(GetRaw<int64_t>(In));
      break;
    case dtFloat:
      WriteRawDouble(GetRaw<double>(In));
      break;
    case dtDecimal: {
      Currency Stored;
      if (VCLFormat) {
        const TBcd Bcd = GetRaw<TBcd>(In);
        // A record that does not convert to a Currency is reported by its bytes in hexadecimal, as
        // there may be no number to show. The stored datum has not been touched at this point.
        if (!BcdToCurrency(Bcd, Stored))
          RaiseConversionError(BytesToHexStr(std::span<const uint8_t>(In, sizeof(TBcd))), true);
      } else {
        Stored = Currency::FromRaw(GetRaw<int64_t>(In));
      }
      // Both formats meet here, so each is rounded to the value's scale: at scale 2, a raw 12345
      // (1.2345) becomes 12300 (1.23).
      WriteRoundedCurrency(Stored);
      break;
    }
    case dtTimeStamp:
      if (VCLFormat) {
        // Any fraction of a millisecond is cut toward zero: 1.9 gives 1 and -1.9 gives -1.
        const double MSecs = std::trunc(GetRaw<double>(In));
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused along with the infinities. The upper bound is exclusive because 2^63 itself does
        // not fit in an int64_t, and converting an out-of-range double is undefined.
        if (!(MSecs >= -9223372036854775808.0 && MSecs < 9223372036854775808.0))
          RaiseConversionError(DoubleToSQLStr(MSecs), true);
        WriteRawLargeInt(static_cast<int64_t>(MSecs));
      } else {
        WriteRawLargeInt(GetRaw<int64_t>(In));
      }
      break;
    default:
      break;
  }
  SetNullFlag(false);
}

// ---- Errors ----

std::u16string TKVRValue::ValueErrorDetail(TKVRValueErrorKind Kind, std::u16string_view Text, bool IncludeValue,
                                           std::u16string_view TypeName) {
  // An unknown kind falls in with conversion, so some detail text always results. TypeName is used
  // by the range detail alone.
  switch (Kind) {
    case vekTruncation:
      return IncludeValue ? FormatString(SKVRValueTruncationOf, Text) : std::u16string(SKVRValueTruncation);
    case vekRange:
      return IncludeValue ? FormatString(SKVRValueOutOfRangeOf, Text, TypeName)
                          : FormatString(SKVRValueOutOfRange, TypeName);
    case vekConversion:
    default:
      return IncludeValue ? FormatString(SKVRValueConversionOf, Text) : std::u16string(SKVRValueConversion);
  }
}

void TKVRValue::RaiseValueError(std::u16string_view Word, std::u16string_view Subject, std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_VALUE, FormatString(SKVRErrorValue, Word, Subject, Detail));
}

std::u16string TKVRValue::SubjectText() {
  // Codes outside 1 to 14 have no text reader to ask, so the subject is left empty instead of
  // risking a second error while the first is being reported.
  if (FDataType < dtCharacter || FDataType > dtDayTimeInterval) return std::u16string();
  std::u16string Result;
  ReadAsString(Result);
  return Result;
}

void TKVRValue::RaiseTruncationError(std::u16string_view Text, bool IncludeValue) {
  const std::u16string Detail = ValueErrorDetail(vekTruncation, Text, IncludeValue, u"");
  // RaiseValueError does not return, so the call after it is reached only when IncludeValue is
  // false and Text itself is the subject. The range error below follows the same pattern.
  if (IncludeValue) RaiseValueError(u"value", SubjectText(), Detail);
  RaiseValueError(u"value", Text, Detail);
}

void TKVRValue::RaiseRangeError(std::u16string_view Text, bool IncludeValue) {
  const std::u16string Detail =
      ValueErrorDetail(vekRange, Text, IncludeValue, GetDataTypeName(FDataType, FSubType));
  if (IncludeValue) RaiseValueError(u"value", SubjectText(), Detail);
  RaiseValueError(u"value", Text, Detail);
}

void TKVRValue::RaiseConversionError(std::u16string_view Text, bool IncludeValue) {
  // Text is the subject in both cases, because the offending input was never stored and the
  // value's own text would show the old datum.
  RaiseValueError(u"value", Text, ValueErrorDetail(vekConversion, Text, IncludeValue, u""));
}

}  // namespace kvr
