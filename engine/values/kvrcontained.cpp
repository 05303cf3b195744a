/*
 * Keeps a value's datum in its own memory stream, laid out by the current type descriptors, and
 * lets a reference value copy straight into the value behind it. The type setters pass through
 * ChangeType, which resizes the stream but converts no bytes. The text and byte writers choose the
 * layout from FDataType and FSubType, then store through StoreText, StoreCounted or
 * StoreLargeObject. The text and byte readers get a view from GetRawByteBuffer and convert it
 * where the value's character set asks for it. Raw readers and writers neither test nor set FNull,
 * so the caller keeps that flag in step with the datum.
 */
#include "engine/values/kvrcontained.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>

#include "engine/base/kvrstring.h"
#include "engine/values/kvrrow.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// Bytes of the count in front of a variable character or byte datum.
constexpr int32_t CountSize = 4;

// Length without trailing blanks: "ab  " gives 2, and a text of blanks alone gives 0. The test for
// Count > 0 has to come first, as Count is unsigned and Count - 1 would wrap.
template <class C>
int32_t TrimmedCount(std::basic_string_view<C> Text) {
  size_t Count = Text.size();
  while (Count > 0 && Text[Count - 1] == C(' ')) --Count;
  return static_cast<int32_t>(Count);
}

// One name for both widths lets the StoreText template build its error text without knowing which
// character type it holds.
std::u16string ToUnicode(std::string_view Text, int32_t CodePage) { return AnsiToUnicode(Text, CodePage); }
std::u16string ToUnicode(std::u16string_view Text, int32_t) { return std::u16string(Text); }

// Whether A and B read and convert their data alike: what TKVRValue::Assign looks at of either side.
bool TypedAlike(const TKVRValue& A, const TKVRValue& B) {
  // The length is not compared, so two values declared with different lengths still count as
  // alike.
  return A.DataType() == B.DataType() && A.SubType() == B.SubType() && A.Scale() == B.Scale() &&
         A.CharacterSet() == B.CharacterSet() && A.CodePage() == B.CodePage();
}

// Whether an assignment between two values of DataType copies the datum as it stands: no rounding
// to a scale and no conversion between interval kinds.
bool CopiedAsStored(int32_t DataType) {
  return DataType != dtDecimal && DataType != dtYearMonthInterval && DataType != dtDayTimeInterval;
}

}  // namespace

// ---- TKVRReferenceValue ----

void TKVRReferenceValue::Assign(TKVRValue& FromValue) {
  // A row slot takes a copy of its own type itself (its Assign writes nothing else than the
  // reference's writes would, and finds the source's datum on its own). A conversion or rounding
  // stays with the reference, whose errors name a value rather than the column; any other kind of
  // value may assign in its own way, so it is written through the reference.
  TKVRValue& Target = DatumSource();
  // typeid asks for the exact class, so a subclass of TKVRStaticRowValue, which could override
  // Assign, takes the general path below. TypedAlike is needed because the target assigns by its
  // own descriptors, not by the reference's.
  if (&Target != this && FromValue.DataType() == DataType() && CopiedAsStored(DataType()) &&
      typeid(Target) == typeid(TKVRStaticRowValue) && TypedAlike(Target, *this)) {
    Target.Assign(FromValue);
    return;
  }
  TKVRValue& Datum = FromValue.DatumSource();
  // The resolved datum replaces FromValue only when both are typed alike; otherwise FromValue
  // stays the source, so that its own descriptors decide how the bytes are read.
  TKVRValue::Assign(&Datum != &FromValue && TypedAlike(Datum, FromValue) ? Datum : FromValue);
}

TKVRContainedValue::TKVRContainedValue(int32_t CharacterSetToUse) : TKVRContainedValue(CharacterSetToUse, false) {}

TKVRContainedValue::TKVRContainedValue(int32_t CharacterSetToUse, bool UseDefinedLengthToUse)
    : TKVRValue(CharacterSetToUse),
      FUseDefinedLength(UseDefinedLengthToUse),
      FRawStream(std::make_unique<TKVRMemoryStream>(CharacterSetToUse)) {}

TKVRContainedValue::~TKVRContainedValue() = default;

// ---- Descriptors ----

template <class F>
void TKVRContainedValue::ChangeType(F Apply) {
  // Both figures are taken before Apply, because Length() depends on the descriptors that Apply is
  // about to change.
  int32_t NewLength = Length();
  int32_t NewSize = Size();
  const int32_t OldCollation = FCollation;
  Apply(NewLength, NewSize);
  if (FCollation != OldCollation) FCodePage = CollationCodePage(FCollation);
  // Length() is now worked out under the new type. If it already agrees, only the stream size has
  // to follow, with 4 bytes added for a variable type: a NewSize of 10 gives a stream of 14.
  // Otherwise SetLength settles both length and stream.
  if (Length() == NewLength)
    FRawStream->SetSize(
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{NewSize} + (IsVariable() ? CountSize : 0), 0, INT32_MAX)));
  else
    SetLength(NewLength);
}

void TKVRContainedValue::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  ChangeType([&](int32_t& NewLength, int32_t& NewSize) {
    ApplyDataType(FCharacterSet, Value, FDataType, FSubType, NewLength, NewSize, FScale, FCollation);
  });
}

void TKVRContainedValue::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ChangeType([&](int32_t& NewLength, int32_t& NewSize) {
    ApplySubType(FCharacterSet, FDataType, Value, FSubType, NewLength, NewSize, FScale, FCollation);
  });
}

// The scale affects neither length nor storage size, so ChangeType is not involved and the stream
// stays as it is.
void TKVRContainedValue::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
}

// The collation rules work on a copy, so FCollation changes through the base class setter alone.
void TKVRContainedValue::SetCollation(int32_t Value) {
  int32_t NewCollation = FCollation;
  if (Value != NewCollation) ApplyCollation(FDataType, FSubType, Value, NewCollation);
  TKVRValue::SetCollation(NewCollation);
}

// The stored count is not taken at its word: a stream of 10 bytes holding a count of 9 two-byte
// items gives (10 - 4) / 2 = 3. A negative count gives 0, as does a stream too short for the count
// itself. An ItemSize of 0 leaves early and so never reaches the division.
int32_t TKVRContainedValue::StoredCount(int32_t ItemSize) {
  const int32_t Size = FRawStream->Size();
  if (ItemSize <= 0 || Size < CountSize) return 0;
  int32_t Count = 0;
  std::memcpy(&Count, FRawStream->Memory(), CountSize);
  return std::clamp(Count, 0, (Size - CountSize) / ItemSize);
}

int32_t TKVRContainedValue::Length() {
  const int32_t Width = CharacterWidth(FCharacterSet);
  switch (FDataType) {
    case dtCharacter:
    case dtByte:
      if (FSubType == subVarLength) return StoredCount(FDataType == dtCharacter ? Width : 1);
      return FLength;
    case dtLargeObject:
      // An incomplete last character is not counted: 7 bytes at width 2 make 3 characters.
      if (FSubType == subCLOB) return Width == 0 ? 0 : FRawStream->Size() / Width;
      return FRawStream->Size();
    default:
      return 0;
  }
}

void TKVRContainedValue::SetLength(int32_t Value) {
  int32_t NewLength = FLength;
  int32_t NewSize = Size();
  // A negative length declares nothing: it would size and pad text by a negative count.
  ApplyLength(FCharacterSet, FDataType, FSubType, std::max(0, Value), NewLength, NewSize, false);
  // The stream keeps 4 bytes more than a variable type's storage size; past the 32-bit range the
  // size saturates, which the stream refuses, so a length too large to hold fails here.
  const int64_t StreamSize = std::clamp<int64_t>(int64_t{NewSize} + (IsVariable() ? CountSize : 0), 0, INT32_MAX);
  // The resize comes before FLength is set, so if the stream throws, the old declared length is
  // still in place.
  if (StreamSize != Size()) FRawStream->SetSize(static_cast<int32_t>(StreamSize));
  FLength = NewLength;
}

int32_t TKVRContainedValue::Size() { return FRawStream->Size(); }

void TKVRContainedValue::SetSize(int32_t Value) { FRawStream->SetSize(std::max(0, Value)); }

// Counts the stream's capacity rather than its size, so memory reserved but not in use is
// included.
int64_t TKVRContainedValue::MemorySize() { return TKVRValue::MemorySize() + FRawStream->Capacity(); }

// ---- Raw readers ----

void TKVRContainedValue::GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) {
  // Buffer points into the stream and nothing is copied, so it holds good only until the stream is
  // next resized or rewritten. Count is in bytes, also for Unicode text.
  const uint8_t* Memory = FRawStream->Memory();
  const int32_t Size = FRawStream->Size();
  const int32_t Width = CharacterWidth(FCharacterSet);
  Buffer = nullptr;
  Count = 0;
  switch (FDataType) {
    case dtCharacter:
      if (Width == 0) return;
      if (FSubType == subVarLength) {
        Count = StoredCount(Width) * Width;
        Buffer = Memory + CountSize;
      } else {
        // The stream may be shorter than the declared length: with FLength 10 and 12 bytes at
        // width 2, six characters or 12 bytes are returned.
        Count = std::min(FLength, Size / Width) * Width;
        Buffer = Memory;
      }
      break;
    case dtByte:
      if (FSubType == subVarLength) {
        Count = StoredCount(1);
        Buffer = Memory + CountSize;
      } else {
        Count = std::clamp(FLength, 0, Size);
        Buffer = Memory;
      }
      break;
    case dtLargeObject:
      Count = Size;
      Buffer = Memory;
      break;
    default:
      return;
  }
  // An empty datum comes back as a null pointer with a count of 0, which also catches a negative
  // FLength from the fixed character case.
  if (Count <= 0) {
    Buffer = nullptr;
    Count = 0;
  }
}

// The result tells whether the type can be read as text, not whether there is any: an empty text
// returns true with a null pointer and a count of 0.
bool TKVRContainedValue::GetRawTextBytes(const uint8_t*& Bytes, int32_t& Count) {
  if (!IsText() && FDataType != dtLargeObject) {
    Bytes = nullptr;
    Count = 0;
    return false;
  }
  GetRawByteBuffer(Bytes, Count);
  return true;
}

// The bytes are handed out as stored, without conversion, so they are ANSI text only while the
// character set is csAnsi. ReadRawAnsiString is the reader that converts.
void TKVRContainedValue::GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) {
  const uint8_t* Bytes = nullptr;
  GetRawTextBytes(Bytes, Count);
  Buffer = reinterpret_cast<const char*>(Bytes);
}

void TKVRContainedValue::GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) {
  const uint8_t* Bytes = nullptr;
  int32_t ByteCount = 0;
  GetRawTextBytes(Bytes, ByteCount);
  // The stream's memory and the characters after the 4-byte count are 2-byte aligned.
  Buffer = reinterpret_cast<const char16_t*>(Bytes);
  // Count changes from bytes to characters here: 10 bytes become 5.
  Count = ByteCount / 2;
}

void TKVRContainedValue::ReadRawUnicodeString(std::u16string& Value) {
  const uint8_t* Bytes = nullptr;
  int32_t Count = 0;
  if (!GetRawTextBytes(Bytes, Count)) {
    Value.clear();
    return;
  }
  if (FCharacterSet == csAnsi) {
    Value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count)), FCodePage);
  } else {
    Value.resize(static_cast<size_t>(Count / 2));
    // With no characters Bytes may be null, and memcpy must not be given a null pointer.
    if (Count >= 2) std::memcpy(Value.data(), Bytes, Value.size() * 2);
  }
}

void TKVRContainedValue::ReadRawString(std::u16string& Value) { ReadRawUnicodeString(Value); }

void TKVRContainedValue::ReadRawAnsiString(std::string& Value) {
  if (FCharacterSet == csAnsi) {
    const uint8_t* Bytes = nullptr;
    int32_t Count = 0;
    if (GetRawTextBytes(Bytes, Count))
      Value.assign(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count));
    else
      Value.clear();
    return;
  }
  // FString1 is used as scratch space, so whatever it held before is lost.
  ReadRawUnicodeString(FString1);
  Value = UnicodeToAnsi(FString1, FCodePage);
}

void TKVRContainedValue::ReadRawBytes(TKVRBytes& Value) {
  const uint8_t* Bytes = nullptr;
  int32_t Count = 0;
  GetRawByteBuffer(Bytes, Count);
  Value.assign(Bytes, Bytes + Count);
}

namespace {

// The fixed-size item at offset 0; zero when the stream is too short.
template <class T>
T ReadItem(const TKVRMemoryStream& Stream) {
  // Copying with memcpy avoids any demand on the alignment of the stream's memory; the initial
  // zero is what a too short stream returns.
  T Value{};
  if (Stream.Size() >= static_cast<int32_t>(sizeof(T))) std::memcpy(&Value, Stream.Memory(), sizeof(T));
  return Value;
}

}  // namespace

bool TKVRContainedValue::ReadRawBoolean() { return ReadItem<uint8_t>(*FRawStream) != 0; }
int16_t TKVRContainedValue::ReadRawSmallInt() { return ReadItem<int16_t>(*FRawStream); }
int32_t TKVRContainedValue::ReadRawInteger() { return ReadItem<int32_t>(*FRawStream); }
int64_t TKVRContainedValue::ReadRawLargeInt() { return ReadItem<int64_t>(*FRawStream); }
Currency TKVRContainedValue::ReadRawCurrency() { return Currency::FromRaw(ReadItem<int64_t>(*FRawStream)); }
double TKVRContainedValue::ReadRawDouble() { return ReadItem<double>(*FRawStream); }

// ---- Raw writers ----

void TKVRContainedValue::EnsureSize(int32_t Count) {
  // Grows but never shrinks, so bytes of an earlier, longer datum can remain behind the new one.
  // Readers therefore rely on the stored count or the declared length, not on the stream size.
  if (FRawStream->Size() < Count) FRawStream->SetSize(Count);
}

void TKVRContainedValue::StoreCounted(const void* Data, int32_t Items, int32_t Width) {
  // Sized in 64 bits: a count the 32-bit stream cannot hold changes nothing.
  const int64_t Bytes = int64_t{CountSize} + int64_t{Items} * Width;
  // Thrown before the stream is touched. For example, 1,200,000,000 characters of 2 bytes need
  // 2,400,000,004 bytes, more than INT32_MAX.
  if (Items < 0 || Bytes > INT32_MAX) throw std::bad_alloc();
  EnsureSize(static_cast<int32_t>(Bytes));
  // The count marks where the datum ends: "abc" written over ten ANSI characters leaves the stream
  // at 14 bytes with a count of 3.
  std::memcpy(FRawStream->Memory(), &Items, CountSize);
  if (Items > 0) std::memcpy(FRawStream->Memory() + CountSize, Data, static_cast<size_t>(Items) * Width);
}

void TKVRContainedValue::StoreLargeObject(const void* Data, int32_t Count) {
  const int32_t Position = FRawStream->Position();
  // Sized exactly, unlike EnsureSize, because the length of a large object is taken from the
  // stream size and leftover bytes would become part of it.
  FRawStream->SetSize(Count);
  if (Count > 0) std::memcpy(FRawStream->Memory(), Data, static_cast<size_t>(Count));
  // A position beyond the new end moves to that end: 100 becomes 40 when the object shrinks to 40
  // bytes.
  FRawStream->SetPosition(std::min(Position, FRawStream->Size()));
}

template <class C>
std::basic_string_view<C> TKVRContainedValue::CutText(std::basic_string_view<C> Text, int32_t Count,
                                                      std::basic_string<C>& Scratch) const {
  // The returned view points into Text or Scratch, so the caller has to keep both alive while
  // using it.
  if (Count >= static_cast<int32_t>(Text.size())) return Text;
  if constexpr (sizeof(C) == 2) {
    return Text.substr(0, Utf16CutLength(Text, static_cast<size_t>(std::max(Count, 0))));
  } else {
    // A cut inside the trailing blanks lies between characters; any other cut of a multi-byte code
    // page is placed between two of them.
    if (Count >= TrimmedCount(Text) || CodePageMaxCharSize(FCodePage) <= 1) return Text.substr(0, std::max(Count, 0));
    // The result may be shorter than Count: with characters of 2 bytes each and a Count of 5, it
    // is 4 bytes long.
    Scratch = UnicodeToAnsiPrefix(AnsiToUnicode(Text, FCodePage), Count, FCodePage);
    return Scratch;
  }
}

template <class C>
void TKVRContainedValue::StoreText(std::basic_string_view<C> Text) {
  constexpr int32_t Width = sizeof(C);
  // Checked on the 64-bit byte size before any narrowing, so the int32_t casts and Length * Width
  // below cannot overflow.
  if (static_cast<uint64_t>(Text.size()) * Width > static_cast<uint64_t>(INT32_MAX)) throw std::bad_alloc();
  const int32_t Length = static_cast<int32_t>(Text.size());
  std::basic_string<C> Scratch;
  if (FDataType == dtCharacter) {
    if (IsFixed()) {
      EnsureSize(FLength * Width);
      const std::basic_string_view<C> Stored = CutText(Text, FLength, Scratch);
      C* Target = reinterpret_cast<C*>(FRawStream->Memory());
      const int32_t Copied = static_cast<int32_t>(Stored.size());
      if (Copied > 0) std::memcpy(Target, Stored.data(), static_cast<size_t>(Copied) * Width);
      // Blanks fill the rest of the declared length: "ab" in a length of 5 gets three. They also
      // take the place of a character that CutText dropped because it would have been split.
      std::fill(Target + Copied, Target + std::max(FLength, 0), C(' '));
      return;
    }
    int32_t Count = Length;
    // A declared length of 0 means no limit, even when FUseDefinedLength is set.
    if (FUseDefinedLength && FLength != 0) {
      // Blanks beyond the declared length are dropped silently; anything else is truncation.
      if (FRaiseTruncationErrors && TrimmedCount(Text) > FLength) RaiseTruncationError(ToUnicode(Text, FCodePage), true);
      // With FLength 3, "abc  " is stored as "abc". "abcd" raises the error, or is cut to "abc"
      // when errors are off. "ab " fits and keeps its blank.
      Count = std::min(FLength, Length);
    }
    const std::basic_string_view<C> Stored = CutText(Text, Count, Scratch);
    StoreCounted(Stored.data(), static_cast<int32_t>(Stored.size()), Width);
    return;
  }
  if (FDataType == dtLargeObject) StoreLargeObject(Text.data(), Length * Width);
}

void TKVRContainedValue::WriteRawUnicodeString(std::u16string_view Value) {
  if (FDataType != dtCharacter && FDataType != dtLargeObject) return;
  // Conversion comes first, so the declared length counts units of the value's own character set.
  // The temporary string lives until StoreText returns, which keeps the view on it valid.
  if (FCharacterSet == csUnicode)
    StoreText(Value);
  else if (FCharacterSet == csAnsi)
    StoreText(std::string_view(UnicodeToAnsi(Value, FCodePage)));
}

void TKVRContainedValue::WriteRawString(std::u16string_view Value) { WriteRawUnicodeString(Value); }

void TKVRContainedValue::WriteRawAnsiString(std::string_view Value) {
  if (FDataType != dtCharacter && FDataType != dtLargeObject) return;
  if (FCharacterSet == csAnsi)
    StoreText(Value);
  else if (FCharacterSet == csUnicode)
    StoreText(std::u16string_view(AnsiToUnicode(Value, FCodePage)));
}

void TKVRContainedValue::WriteRawBytes(const uint8_t* Bytes, int32_t Count) {
  // A null pointer or negative count is stored as an empty datum rather than refused.
  if (Bytes == nullptr || Count < 0) Count = 0;
  const int32_t Width = FDataType == dtCharacter ? CharacterWidth(FCharacterSet) : 1;
  if (IsFixed()) {
    const int32_t Total = std::max(FLength, 0) * Width;
    EnsureSize(Total);
    const int32_t Copied = std::min(Count, Total);
    if (Copied > 0) std::memcpy(FRawStream->Memory(), Bytes, static_cast<size_t>(Copied));
    // The padding is zero bytes even for a fixed character type, unlike the blanks of StoreText.
    if (Total > Copied) std::memset(FRawStream->Memory() + Copied, 0, static_cast<size_t>(Total - Copied));
    return;
  }
  if (IsVariable()) {
    if (Width == 0) return;
    // A trailing part of a character is dropped: 7 bytes at width 2 store 3 characters.
    int32_t Items = Count / Width;
    // No trailing bytes are forgiven here, as blanks are for text: 5 bytes against a declared
    // length of 4 are too long whatever the fifth one is.
    if (FUseDefinedLength && FLength != 0 && Items > FLength) {
      if (FRaiseTruncationErrors)
        RaiseTruncationError(BytesToHexStr(std::span<const uint8_t>(Bytes, static_cast<size_t>(Count))), true);
      // The declared length holds, as it does for text.
      Items = FLength;
    }
    StoreCounted(Bytes, Items, Width);
    return;
  }
  if (FDataType == dtLargeObject) StoreLargeObject(Bytes, Count);
}

void TKVRContainedValue::LoadRawBlob(TKVRStream* Stream, int32_t Count) {
  // Loading the value's own stream into itself would resize it before reading, so it is left
  // alone.
  if (Stream == FRawStream.get()) return;
  if (Count < 0) Count = 0;
  // Without a source the stream is just given the requested size and rewound.
  if (Stream == nullptr) {
    FRawStream->SetSize(Count);
    FRawStream->SetPosition(0);
    return;
  }
  // A count of 0 means the whole source, read from its start. A positive count reads from the
  // source's current position.
  if (Count == 0) {
    Stream->SetPosition(0);
    Count = static_cast<int32_t>(std::min<int64_t>(Stream->Size(), INT32_MAX));
  }
  FRawStream->SetSize(Count);
  const int32_t Read = Count > 0 ? Stream->Read(FRawStream->Memory(), Count) : 0;
  // A short read cuts the object to what arrived: 100 bytes asked for and 60 read leave a size of
  // 60.
  if (Read < Count) FRawStream->SetSize(Read);
  FRawStream->SetPosition(0);
}

namespace {

template <class T>
void WriteItem(TKVRMemoryStream& Stream, T Value) {
  // Grows a stream that is too short but leaves a longer one alone, since the item is read back
  // from offset 0 whatever follows it.
  if (Stream.Size() < static_cast<int32_t>(sizeof(T))) Stream.SetSize(sizeof(T));
  std::memcpy(Stream.Memory(), &Value, sizeof(T));
}

}  // namespace

// uint8_t is named so that a Boolean takes exactly one byte, as ReadRawBoolean expects. The other
// writers get their width from the argument's type, so changing a parameter type would change the
// stored layout.
void TKVRContainedValue::WriteRawBoolean(bool Value) { WriteItem<uint8_t>(*FRawStream, Value ? 1 : 0); }
void TKVRContainedValue::WriteRawSmallInt(int16_t Value) { WriteItem(*FRawStream, Value); }
void TKVRContainedValue::WriteRawInteger(int32_t Value) { WriteItem(*FRawStream, Value); }
void TKVRContainedValue::WriteRawLargeInt(int64_t Value) { WriteItem(*FRawStream, Value); }
void TKVRContainedValue::WriteRawCurrency(Currency Value) { WriteItem(*FRawStream, Value.Raw()); }
void TKVRContainedValue::WriteRawDouble(double Value) { WriteItem(*FRawStream, Value); }

}  // namespace kvr
