/*
 * Lays out, stores and compares the keys of index pages. A key definition gives each column a
 * slot, which is one flag byte (0 for NULL) followed by the datum. Contained key values hold such
 * a key in memory, while TKVRIndexKey is a cursor on one page whose values read and write the
 * page's bytes in place. On the page the entries follow the header, and a non-unique index has its
 * rows behind the last entry. Searches use Compare, or capture a fixed-width operand once and
 * compare it with raw slots. SetIndexPage has to bind a page before the cursor is moved.
 */
#include "engine/storage/kvrindexkey.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The Word count in front of a variable slot's characters or bytes.
constexpr int32_t CountSize = 2;

}  // namespace

// ---- TKVRIndexKeyDef ----

TKVRIndexKeyDef::TKVRIndexKeyDef(TKVRIndex& Index, int32_t CharacterSetToUse, bool UniqueKeys,
                                 int32_t TextWordLength)
    : FIndex(&Index),
      FCharacterSet(CharacterSetToUse),
      FUniqueKeys(UniqueKeys),
      FTextIndex(Index.IndexType() == itTextIndex),
      FTextWordLength(TextWordLength) {
  const TKVRIndexColumns& IndexColumns = Index.IndexColumns();
  if (FTextIndex) {
    // A text index has one key column whatever its index columns are: a variable-length word. With
    // a word length of 30 and 2-byte characters the slot's data takes 30 * 2 + 2 = 62 bytes, the
    // last 2 for the count. Only the collation is taken from the first index column.
    TKVRKeyColumn Word;
    Word.DataType = dtCharacter;
    Word.SubType = subVarLength;
    Word.Length = TextWordLength;
    Word.Size = TextWordLength * CharacterWidth(CharacterSetToUse) + CountSize;
    if (IndexColumns.Count() > 0) Word.Collation = IndexColumns.Items(0)->Collation();
    FColumns.push_back(Word);
    // The catalog sizes the same key (and the page it needs) through the same rule.
    FKeySize = TextIndexKeySize(TextWordLength, CharacterSetToUse);
    return;
  }
  FColumns.reserve(static_cast<size_t>(IndexColumns.Count()));
  for (int32_t I = 0; I < IndexColumns.Count(); ++I) {
    const TKVRIndexColumn& IndexColumn = *IndexColumns.Items(I);
    TKVRColumn* Source = IndexColumn.SourceColumn();
    if (Source == nullptr) throw Exception(u"The index column has no source column");
    TKVRKeyColumn Key;
    Key.Column = Source;
    Key.DataType = Source->DataType();
    Key.SubType = Source->SubType();
    Key.Length = Source->Length();
    Key.Size = Source->Size();
    Key.Scale = Source->Scale();
    Key.Collation = IndexColumn.Collation();
    Key.Descending = IndexColumn.Descending();
    // The offset is taken before the column's own size is added, so it names the slot's flag byte.
    // Compare reads at this offset while TKVRIndexKeyValue writes at the one CreateValue gave it,
    // so the two sums have to stay in step.
    Key.SlotOffset = FKeySize;
    FColumns.push_back(Key);
    FKeySize += IndexColumnSize(Key.Size);
  }
}

// ---- TKVRIndexKeyValues ----

TKVRIndexKeyValues::TKVRIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner)
    : TKVRKeyValues(CharacterSetToUse), FOwnerIndex(&Owner) {}

TKVRIndexKeyValues::TKVRIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner,
                                       bool OwnsValuesToUse)
    : TKVRKeyValues(CharacterSetToUse, OwnsValuesToUse), FOwnerIndex(&Owner) {}

// The row ID belongs to this class and not to the base values, so it has to be reset here as well.
void TKVRIndexKeyValues::Clear() {
  TKVRKeyValues::Clear();
  FRowID = 0;
}

// ---- TKVRContainedIndexKeyValue(s) ----

TKVRContainedIndexKeyValue::TKVRContainedIndexKeyValue(int32_t CharacterSetToUse,
                                                       const TKVRIndexKeyDef::TKVRKeyColumn& Column)
    : TKVRContainedValue(CharacterSetToUse, true) {
  // The value takes its type and length from the key column, not from what is later assigned to
  // it, and starts out NULL.
  SetRaiseTruncationErrors(false);
  SetDataType(Column.DataType);
  SetSubType(Column.SubType);
  SetScale(Column.Scale);
  SetLength(Column.Length);
  SetCollation(Column.Collation);
  SetNull(true);
}

TKVRContainedIndexKeyValues::TKVRContainedIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner)
    : TKVRIndexKeyValues(CharacterSetToUse, Owner, true) {
  SetCapacity(Owner.Count());
  // The qualified call names this class's own CreateValue, as a virtual call in a constructor
  // would not reach a derived class anyway.
  for (int32_t I = 0; I < Owner.Count(); ++I) Add(TKVRContainedIndexKeyValues::CreateValue(I));
  // Assign may lower Count later, so the full number is kept here for the destructor.
  FMadeCount = Count();
}

TKVRContainedIndexKeyValues::~TKVRContainedIndexKeyValues() {
  // A partial key lowered Count; every value made at construction is freed by the base.
  SetCount(FMadeCount);
}

TKVRValue* TKVRContainedIndexKeyValues::CreateValue(int32_t Index) {
  return new TKVRContainedIndexKeyValue(CharacterSet(), OwnerIndex().Columns(Index));
}

namespace {

// Copies a non-NULL fixed-size datum between two contained values of one type, as Assign would;
// false (nothing done) for every other type.
bool CopyFixedDatum(TKVRContainedValue& To, TKVRContainedValue& From) {
  // The qualified calls go straight to TKVRContainedValue without virtual dispatch, which is why
  // Assign checks the exact types first. Only the datum is written; clearing the NULL flag is left
  // to the caller. Types not listed, such as dtDecimal, return false and take the general Assign.
  switch (To.DataType()) {
    case dtBoolean:
      To.TKVRContainedValue::WriteRawBoolean(From.TKVRContainedValue::ReadRawBoolean());
      return true;
    case dtSmallInt:
      To.TKVRContainedValue::WriteRawSmallInt(From.TKVRContainedValue::ReadRawSmallInt());
      return true;
    case dtInteger:
    case dtDate:
    case dtTime:
      To.TKVRContainedValue::WriteRawInteger(From.TKVRContainedValue::ReadRawInteger());
      return true;
    case dtBigInt:
    case dtTimeStamp:
      To.TKVRContainedValue::WriteRawLargeInt(From.TKVRContainedValue::ReadRawLargeInt());
      return true;
    case dtFloat:
      To.TKVRContainedValue::WriteRawDouble(From.TKVRContainedValue::ReadRawDouble());
      return true;
    default:
      return false;
  }
}

}  // namespace

void TKVRContainedIndexKeyValues::Assign(TKVRValues& FromValues) {
  // The count follows the source and the index definition, not this key's present count. With 3
  // index columns, a source of 2 values gives 2, and a later source of 3 brings the third value
  // back, since values past Count are kept and not freed.
  const int32_t Count = std::min(FromValues.Count(), OwnerIndex().Count());
  SetCount(Count);
  // A span or bound taken from another key of the same index (every point lookup copies a few): the
  // values are of one type each, and a fixed-size datum is copied without the general conversion.
  if (&FromValues == this || typeid(FromValues) != typeid(TKVRContainedIndexKeyValues) ||
      &static_cast<TKVRContainedIndexKeyValues&>(FromValues).OwnerIndex() != &OwnerIndex()) {
    TKVRIndexKeyValues::Assign(FromValues);
    return;
  }
  auto& From = static_cast<TKVRContainedIndexKeyValues&>(FromValues);
  for (int32_t I = 0; I < Count; ++I) {
    TKVRValue* ToItem = Items(I);
    TKVRValue* FromItem = From.Items(I);
    // Both the class and the data type have to match exactly, because the raw copy converts
    // nothing. One unequal pair takes the general Assign alone, and the other columns still get
    // the quick copy.
    if (typeid(*ToItem) != typeid(TKVRContainedIndexKeyValue) || typeid(*FromItem) != typeid(TKVRContainedIndexKeyValue) ||
        ToItem->DataType() != FromItem->DataType() || ToItem->SubType() != FromItem->SubType()) {
      ToItem->Assign(*FromItem);
      continue;
    }
    auto& To = static_cast<TKVRContainedValue&>(*ToItem);
    auto& Source = static_cast<TKVRContainedValue&>(*FromItem);
    if (Source.TKVRContainedValue::Null()) {
      To.SetNull(true);
    } else if (CopyFixedDatum(To, Source)) {
      // The raw write does not touch the flag, so a value that was NULL before would stay NULL
      // without this.
      To.TKVRContainedValue::SetNullFlag(false);
    } else {
      To.Assign(Source);
    }
  }
  // The loop copies values only, so the row ID is carried over separately.
  TKVRIndexKeyValues::SetRowID(From.TKVRIndexKeyValues::RowID());
}

// ---- TKVRIndexKeyValue ----

TKVRIndexKeyValue::TKVRIndexKeyValue(TKVRIndexKey& Owner, int32_t BindPosition, int32_t BindOffset)
    : TKVRSlotValue(Owner.CharacterSet()), FIndexKey(Owner), FKeyPosition(BindPosition), FKeyOffset(BindOffset) {
  // The shape is copied from the definition once, so that slot reads need not look up the column
  // again. BindOffset counts from the start of the entry, not of the page, and so holds for
  // whichever entry the cursor stands on.
  const TKVRIndexKeyDef::TKVRKeyColumn& Col = Owner.OwnerIndex().Columns(BindPosition);
  FColumn = Col.Column;
  FColumnLength = Col.Length;
  FColumnSize = Col.Size;
  SetDataType(Col.DataType);
  SetSubType(Col.SubType);
  SetScale(Col.Scale);
  SetCollation(Col.Collation);
}

const uint8_t* TKVRIndexKeyValue::ReadableSlot() const {
  if (FIndexKey.FIndexPage == nullptr) return nullptr;
  // The extra byte is the NULL flag in front of the datum. The address depends on the cursor's
  // FPageOffset and must be fetched again after the cursor moves or the page stream grows.
  return FIndexKey.PageAt(FIndexKey.FPageOffset + FKeyOffset, FColumnSize + 1);
}

uint8_t* TKVRIndexKeyValue::WritableSlot() {
  if (FIndexKey.FIndexPage == nullptr) throw Exception(u"The index key is not bound to an index page");
  TKVRMemoryStream& Stream = FIndexKey.FIndexPage->PageStream();
  // The sum is made in 64 bits so that it cannot wrap before the check. With the entry at 100, the
  // slot at 5 and a 4-byte datum, End is 100 + 5 + 4 + 1 = 110, and a shorter stream is grown to
  // that size.
  const int64_t End = static_cast<int64_t>(FIndexKey.FPageOffset) + FKeyOffset + FColumnSize + 1;
  if (End > INT32_MAX) throw std::bad_alloc();
  if (End > Stream.Size()) Stream.SetSize(static_cast<int32_t>(End));
  // Memory is asked for after SetSize, as growing may have moved the bytes.
  return Stream.Memory() + FIndexKey.FPageOffset + FKeyOffset;
}

void TKVRIndexKeyValue::Assign(TKVRValue& FromValue) {
  const int32_t Width = PlainDatumWidth(FDataType);
  // The short cut needs a non-NULL source of the very same type whose datum fits the slot. All
  // else, self-assignment included, goes through the general Assign.
  if (Width == 0 || Width > FColumnSize || &FromValue == this || FromValue.DataType() != FDataType ||
      FromValue.Null()) {
    TKVRValue::Assign(FromValue);
    return;
  }
  // Read before the slot is had: growing the page stream may move a source that lies in it.
  const int64_t Datum = Width == 2 ? FromValue.ReadRawSmallInt()
                        : Width == 4 ? FromValue.ReadRawInteger()
                                     : FromValue.ReadRawLargeInt();
  uint8_t* Slot = WritableSlot();
  switch (Width) {
    case 2: PutUnaligned<int16_t>(Slot + 1, static_cast<int16_t>(Datum)); break;
    case 4: PutUnaligned<int32_t>(Slot + 1, static_cast<int32_t>(Datum)); break;
    default: PutUnaligned<int64_t>(Slot + 1, Datum); break;
  }
  // The flag is written last and marks the slot as not NULL, whatever it held before.
  Slot[0] = 1;
}

bool TKVRIndexKeyValue::Null() {
  const uint8_t* Slot = ReadableSlot();
  // A key with no readable slot, for instance one bound to no page, reads as NULL instead of
  // failing.
  return Slot == nullptr || Slot[0] == 0;
}

void TKVRIndexKeyValue::SetNullFlag(bool Value) {
  // The stored byte is the reverse of the argument: true stores 0, false stores 1. Only the flag
  // changes, so the old datum bytes stay behind it.
  WritableSlot()[0] = Value ? 0 : 1;
}

int32_t TKVRIndexKeyValue::Length() {
  if (FDataType != dtCharacter && FDataType != dtByte) return 0;
  // A fixed-length column reports its declared length, padding included, since the slot holds no
  // count of the text first written. A variable one reads the count behind the flag.
  if (!IsVariable()) return FColumnLength;
  const uint8_t* Slot = ReadableSlot();
  if (Slot == nullptr) return 0;
  const int32_t Count = GetUnaligned<uint16_t>(Slot + 1);
  // A count the slot cannot hold is a damaged page, never a read past the slot.
  if (Count > FColumnLength) RaiseStreamCorrupt(u"index page");
  return Count;
}

void TKVRIndexKeyValue::GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) {
  Buffer = nullptr;
  Count = 0;
  if (FDataType != dtCharacter && FDataType != dtByte) return;
  const uint8_t* Slot = ReadableSlot();
  if (Slot == nullptr) return;
  // Length counts characters, the buffer bytes: 5 characters of 2 bytes give a Count of 10. The
  // buffer points into the page itself, so it holds only while the page's bytes stay where they
  // are.
  const int32_t Width = FDataType == dtCharacter ? CharacterWidth(FCharacterSet) : 1;
  const int32_t Items = Length();
  Count = Items * Width;
  Buffer = Slot + 1 + (IsVariable() ? CountSize : 0);
  if (Count <= 0) {
    Buffer = nullptr;
    Count = 0;
  }
}

void TKVRIndexKeyValue::ToUnicode(std::string_view Text, std::u16string& Result) const {
  Result = AnsiToUnicode(Text, FCodePage);
}

void TKVRIndexKeyValue::ToAnsi(std::u16string_view Text, std::string& Result) const {
  Result = UnicodeToAnsi(Text, FCodePage);
}

void TKVRIndexKeyValue::StoreUnits(const void* Data, int32_t Count, int32_t Width, bool BlankPad) {
  // Count and capacity are in units of Width bytes, and what does not fit is cut without an error.
  // A variable slot of 12 bytes with 2-byte characters has room for (12 - 2) / 2 = 5, so 8 units
  // given to a column of length 5 store 5. The NULL flag is left as it is.
  const int32_t Room = FColumnSize - (IsVariable() ? CountSize : 0);
  const int32_t Capacity = std::max(0, std::min(FColumnLength, Width == 0 ? 0 : Room / Width));
  const int32_t Stored = std::max(0, std::min(Count, Capacity));
  uint8_t* Slot = WritableSlot();
  if (IsVariable()) {
    // The count alone says where variable data ends, so bytes left from a longer earlier value are
    // not cleared.
    PutUnaligned<uint16_t>(Slot + 1, static_cast<uint16_t>(Stored));
    if (Stored > 0) std::memmove(Slot + 1 + CountSize, Data, static_cast<size_t>(Stored) * Width);
    return;
  }
  if (Stored > 0) std::memmove(Slot + 1, Data, static_cast<size_t>(Stored) * Width);
  // A fixed slot is filled to its capacity, so no bytes of an earlier, longer value remain. Text
  // is padded with blanks, bytes with zeros.
  uint8_t* Pad = Slot + 1 + Stored * Width;
  const int32_t PadUnits = Capacity - Stored;
  if (!BlankPad) {
    std::memset(Pad, 0, static_cast<size_t>(PadUnits) * Width);
  } else if (Width == 1) {
    std::memset(Pad, ' ', static_cast<size_t>(PadUnits));
  } else {
    for (int32_t I = 0; I < PadUnits; ++I) PutUnaligned<char16_t>(Pad + I * 2, u' ');
  }
}

void TKVRIndexKeyValue::WriteRawUnicodeString(std::u16string_view Value) {
  if (FDataType != dtCharacter) return;
  if (FCharacterSet == csUnicode) {
    // Never half of a surrogate pair.
    const size_t Count = Utf16CutLength(Value, std::min(Value.size(), static_cast<size_t>(FColumnLength)));
    StoreUnits(Value.data(), static_cast<int32_t>(Count), 2, true);
    return;
  }
  // For an ANSI slot the column length is a limit in bytes, and a multi-byte code page may need
  // more bytes than the text has characters. The size is therefore checked after the conversion.
  FAnsiScratch = UnicodeToAnsi(Value, FCodePage);
  // A cut must fall between characters of a multi-byte code page.
  if (static_cast<int32_t>(FAnsiScratch.size()) > FColumnLength)
    FAnsiScratch = UnicodeToAnsiPrefix(Value, FColumnLength, FCodePage);
  StoreUnits(FAnsiScratch.data(), static_cast<int32_t>(FAnsiScratch.size()), 1, true);
}

void TKVRIndexKeyValue::WriteRawAnsiString(std::string_view Value) {
  if (FDataType != dtCharacter) return;
  // Text that fits is stored as it is. Text too long goes through Unicode even for an ANSI slot,
  // so that WriteRawUnicodeString can cut it between characters.
  if (FCharacterSet == csAnsi && static_cast<int32_t>(Value.size()) <= FColumnLength) {
    StoreUnits(Value.data(), static_cast<int32_t>(Value.size()), 1, true);
    return;
  }
  // This scratch string has to differ from FAnsiScratch, which the called method overwrites while
  // it still reads the text passed here.
  FTextScratch = AnsiToUnicode(Value, FCodePage);
  TKVRIndexKeyValue::WriteRawUnicodeString(FTextScratch);
}

void TKVRIndexKeyValue::WriteRawBytes(const uint8_t* Bytes, int32_t Count) {
  if (Bytes == nullptr || Count < 0) Count = 0;
  if (FDataType == dtByte) {
    StoreUnits(Bytes, Count, 1, false);
  } else if (FDataType == dtCharacter) {
    const int32_t Width = CharacterWidth(FCharacterSet);
    // Count is in bytes and is turned into whole characters; a remainder is dropped. 7 bytes of
    // 2-byte characters store 3.
    if (Width > 0) StoreUnits(Bytes, Count / Width, Width, true);
  }
}

void TKVRIndexKeyValue::LoadRawBlob(TKVRStream* Stream, int32_t Count) {
  (void)Stream;
  (void)Count;
}

// ---- TKVRIndexKey ----

TKVRIndexKey::TKVRIndexKey(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner)
    : TKVRKeyValues(CharacterSetToUse, true), FOwnerIndex(&Owner) {
  SetCapacity(Owner.Count());
  for (int32_t I = 0; I < Owner.Count(); ++I) Add(TKVRIndexKey::CreateValue(I));
}

TKVRValue* TKVRIndexKey::CreateValue(int32_t Index) {
  // Each value takes the present FKeyOffset and moves it past its own slot, so the values must be
  // made once each and in column order. Starting from 0, columns of 4 and 8 bytes get offsets 0
  // and 5 and leave FKeyOffset at 14.
  auto* Value = new TKVRIndexKeyValue(*this, Index, FKeyOffset);
  FKeyOffset += Value->ColumnSize() + 1;
  return Value;
}

namespace {

// Compare of a slot's value with a value of the same fixed-width type; false for other types.
bool CompareFixed(int32_t DataType, int32_t Size, const uint8_t* Data, TKVRValue& Other, int32_t& Result) {
  auto Order = [&Result](auto A, auto B) {
    // A NaN on either side is neither equal nor less, so it gives 1.
    Result = A == B ? 0 : (A < B ? -1 : 1);
    return true;
  };
  switch (DataType) {
    case dtBoolean:
      // A slot smaller than the type's width returns false before anything is read, and the caller
      // falls back to the general compare.
      return Size >= 1 && Order(static_cast<int>(Data[0] != 0), static_cast<int>(Other.ReadRawBoolean()));
    case dtSmallInt:
      return Size >= 2 && Order(GetUnaligned<int16_t>(Data), Other.ReadRawSmallInt());
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return Size >= 4 && Order(GetUnaligned<int32_t>(Data), Other.ReadRawInteger());
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      return Size >= 8 && Order(GetUnaligned<int64_t>(Data), Other.ReadRawLargeInt());
    case dtDecimal:
      return Size >= 8 && Order(GetUnaligned<int64_t>(Data), Other.ReadRawCurrency().Raw());
    case dtFloat:
      return Size >= 8 && Order(GetUnaligned<double>(Data), Other.ReadRawDouble());
    default:
      return false;
  }
}

}  // namespace

int32_t TKVRIndexKey::Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  // Only the columns both sides have are compared, so a key of 3 columns equals a search value of
  // 1 column once the first agrees. With nothing in common the result is -1, not 0.
  const int32_t Common = std::min(Count(), ValuesToCompare.Count());
  if (Common == 0) return -1;
  const uint8_t* Key = FIndexPage != nullptr ? PageAt(FPageOffset, FOwnerIndex->KeySize()) : nullptr;
  for (int32_t I = 0; I < Common; ++I) {
    const TKVRIndexKeyDef::TKVRKeyColumn& Column = FOwnerIndex->Columns(I);
    TKVRValue& Other = *ValuesToCompare.Items(I);
    int32_t Result = 0;
    bool Done = false;
    // The raw compare reads Other as the column's own type, so a type that differs must take the
    // converting compare below. NULL sorts before every value and equals another NULL.
    if (Key != nullptr && Other.DataType() == Column.DataType) {
      const uint8_t* Slot = Key + Column.SlotOffset;
      const bool ThisNull = Slot[0] == 0;
      if (ThisNull) {
        Done = true;
        Result = Other.Null() ? 0 : -1;
      } else if (Other.Null()) {
        Done = true;
        Result = 1;
      } else {
        Done = CompareFixed(Column.DataType, Column.Size, Slot + 1, Other, Result);
      }
    }
    if (!Done) {
      TKVRValue& This = *Items(I);
      // A partial length holds for the last value given only. With 3 values and a PartialLength of
      // 2, the first two are compared in full and the third by its prefix. Values that are not
      // text ignore both the prefix and the case setting.
      Result = IsTextType(This.DataType(), This.SubType())
                   ? This.Compare(Other, I == ValuesToCompare.Count() - 1 ? PartialLength : 0, CaseInsensitive,
                                  Column.Collation)
                   : This.Compare(Other, 0, false, 0);
    }
    // The first column that differs decides. A descending column turns the sign, NULL order
    // included: 5 against 3 gives 1, returned as -1.
    if (Result != 0) return Column.Descending ? -Result : Result;
  }
  return 0;
}

namespace {

// Whether a fixed-width slot of DataType and Size compares straight from the page (as CompareFixed).
bool FixedSlot(int32_t DataType, int32_t Size) {
  // The types and sizes here must match those of CompareFixed. A type added here also needs its
  // case in CaptureOperand and CompareOperandAt, whose default branches take it for a 32-bit
  // integer.
  switch (DataType) {
    case dtBoolean:
      return Size >= 1;
    case dtSmallInt:
      return Size >= 2;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return Size >= 4;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
    case dtDecimal:
    case dtFloat:
      return Size >= 8;
    default:
      return false;
  }
}

}  // namespace

void TKVRIndexKey::CaptureOperand(TKVRValues& ValuesToCompare, TFixedOperand& Operand) const {
  // Usable turns true only after the last column is captured, so each early return leaves an
  // operand that sends the callers to the general Compare.
  Operand.Usable = false;
  const int32_t Common = std::min(Count(), ValuesToCompare.Count());
  if (Common == 0 || Common > TFixedOperand::MaxColumns) return;
  for (int32_t I = 0; I < Common; ++I) {
    const TKVRIndexKeyDef::TKVRKeyColumn& Column = FOwnerIndex->Columns(I);
    TKVRValue& Other = *ValuesToCompare.Items(I);
    // One column of another type or without fixed width makes the whole operand unusable, as there
    // is no mixed form. Text is thereby kept out, so the fast compare needs neither partial length
    // nor case setting.
    if (Other.DataType() != Column.DataType || !FixedSlot(Column.DataType, Column.Size)) return;
    // In place when the value is a row slot (an insert's key comes from its row).
    Operand.Null[I] = Other.IsNull();
    if (Operand.Null[I]) continue;
    switch (Column.DataType) {
      case dtBoolean:
        Operand.Integer[I] = Other.ReadRawBoolean() ? 1 : 0;
        break;
      case dtSmallInt:
        Operand.Integer[I] = Other.ReadRawSmallInt();
        break;
      case dtBigInt:
      case dtTimeStamp:
      case dtDayTimeInterval:
        Operand.Integer[I] = Other.ReadRawLargeInt();
        break;
      case dtDecimal:
        Operand.Integer[I] = Other.ReadRawCurrency().Raw();
        break;
      case dtFloat:
        Operand.Float[I] = Other.ReadRawDouble();
        break;
      default:
        Operand.Integer[I] = Other.ReadRawInteger();
        break;
    }
  }
  Operand.Count = Common;
  Operand.Usable = true;
}

// Defined ahead of its callers, the hottest of which are page searches, so that it is inlined there.
inline int32_t TKVRIndexKey::CompareOperandAt(const TFixedOperand& Operand, const uint8_t* Key) const {
  auto Order = [](auto A, auto B) { return A == B ? 0 : (A < B ? -1 : 1); };
  // The key's bytes are read without a bounds check, so the caller has to make sure that a whole
  // key lies at Key. The outcome has to equal that of Compare, with NULL first and descending
  // columns turned, or searches would disagree on the order of entries.
  for (int32_t I = 0; I < Operand.Count; ++I) {
    const TKVRIndexKeyDef::TKVRKeyColumn& Column = FOwnerIndex->Columns(I);
    const uint8_t* Slot = Key + Column.SlotOffset;
    int32_t Result;
    if (Slot[0] == 0)
      Result = Operand.Null[I] ? 0 : -1;
    else if (Operand.Null[I])
      Result = 1;
    else {
      const uint8_t* Data = Slot + 1;
      switch (Column.DataType) {
        case dtBoolean:
          Result = Order(int64_t{Data[0] != 0}, Operand.Integer[I]);
          break;
        case dtSmallInt:
          Result = Order(int64_t{GetUnaligned<int16_t>(Data)}, Operand.Integer[I]);
          break;
        case dtBigInt:
        case dtTimeStamp:
        case dtDayTimeInterval:
        case dtDecimal:
          Result = Order(GetUnaligned<int64_t>(Data), Operand.Integer[I]);
          break;
        case dtFloat:
          Result = Order(GetUnaligned<double>(Data), Operand.Float[I]);
          break;
        default:
          Result = Order(int64_t{GetUnaligned<int32_t>(Data)}, Operand.Integer[I]);
          break;
      }
    }
    if (Result != 0) return Column.Descending ? -Result : Result;
  }
  return 0;
}

int32_t TKVRIndexKey::CompareOperand(const TFixedOperand& Operand, TKVRValues& ValuesToCompare, int32_t PartialLength,
                                   bool CaseInsensitive) {
  // Without a usable operand, a page or a whole key on it, the general Compare decides.
  // ValuesToCompare must be the values the operand was captured from, or the two ways would answer
  // differently.
  const uint8_t* Key = Operand.Usable && FIndexPage != nullptr ? PageAt(FPageOffset, FOwnerIndex->KeySize()) : nullptr;
  if (Key == nullptr) return Compare(ValuesToCompare, PartialLength, CaseInsensitive);
  return CompareOperandAt(Operand, Key);
}

int32_t TKVRIndexKey::CompareOperandOfEntry(const TFixedOperand& Operand, int32_t KeyIndex,
                                            TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const uint8_t* Key =
      Operand.Usable ? PageAt(FIndexPage->HeaderSize() + KeyIndex * FIndexPage->KeyStreamSize(), FOwnerIndex->KeySize())
                     : nullptr;
  if (Key != nullptr) return CompareOperandAt(Operand, Key);
  MoveTo(KeyIndex);
  return Compare(ValuesToCompare, PartialLength, CaseInsensitive);
}


bool TKVRIndexKey::MarkEntriesNotAfter(const TFixedOperand& Operand, int32_t NumKeyValues, TRowSink& Sink,
                                       int32_t& First, int32_t& Last, bool& Stopped) {
  // Walks from the cursor to the first entry after the bound and hands the row numbers to Sink as
  // runs. Entries with a NULL among the first NumKeyValues values are passed over. First and Last
  // get the first and last marked entries, or -1; Stopped tells that an entry after the bound was
  // met. False means the caller has to go on from the cursor itself, though some rows may already
  // be marked.
  First = -1;
  Last = -1;
  Stopped = false;
  if (!Operand.Usable || FIndexPage == nullptr) return false;
  const TKVRIndexPageLayout& Page = *FIndexPage;
  const int32_t Keys = Page.KeyCount();
  const int32_t KeyStep = Page.KeyStreamSize();
  const int64_t Size = Page.PageStream().Size();
  // All entries have to lie within the stream, because the loops below read keys by plain address.
  // Returning here leaves the cursor unmoved and nothing marked.
  if (FKeyIndex >= Keys || Page.HeaderSize() + static_cast<int64_t>(Keys) * KeyStep > Size) return false;
  const uint8_t* Bytes = PageBytes();
  const bool UniqueEntries = Unique();
  const int32_t KeyBytes = FOwnerIndex->KeySize();
  const int32_t RowStep = UniqueEntries ? 0 : Page.RowStreamSize();
  const int32_t Nulls = std::min(NumKeyValues, Count());
  // The flag bytes the NULL test reads, held apart from the index definition.
  int32_t NullSlots[TFixedOperand::MaxColumns] = {};
  if (Nulls > TFixedOperand::MaxColumns) return false;
  for (int32_t I = 0; I < Nulls; ++I) NullSlots[I] = FOwnerIndex->Columns(I).SlotOffset;
  int32_t FirstMarked = -1;
  int32_t LastMarked = -1;
  // The walk starts at the cursor's row and not just its entry, so rows already passed in the
  // first entry are not marked again.
  int32_t KeyIndex = FKeyIndex;
  int32_t RowIndex = FRowIndex;
  int32_t KeyOffset = FPageOffset;
  int32_t RowOffset = FRowIDPageOffset;
  bool Left = false;
  bool Ended = false;
  // Entries are in key order: when the page's last is not after the bound, none before it is. Not
  // so for a FLOAT value that is not a number, which compares after every other: each is compared.
  const bool LastAfter = CompareOperandAt(Operand, Bytes + Page.HeaderSize() + (Keys - 1) * KeyStep) > 0;
  bool AnyFloat = false;
  for (int32_t I = 0; I < Operand.Count && !AnyFloat; ++I) AnyFloat = FOwnerIndex->Columns(I).DataType == dtFloat;
  const bool Compares = LastAfter || AnyFloat;
  int32_t RunFirst = 0;
  int32_t RunLast = 0;
  auto Mark = [&](int32_t Number) {
    // Row numbers 4, 5, 6, 9 reach the sink as Rows(4, 6) and Rows(9, 9). A RunFirst of 0 means no
    // run is open, and the sum is made in 64 bits so that the greatest number cannot wrap.
    if (RunFirst != 0 && static_cast<int64_t>(RunLast) + 1 == Number) {
      RunLast = Number;
      return;
    }
    // No row has a number below 1.
    if (Number < 1) return;
    if (RunFirst != 0) Sink.Rows(RunFirst, RunLast);
    RunFirst = RunLast = Number;
  };
  // Unique entries, the leading key value's NULL flag their only test: each entry's number follows
  // its key. Without FLOAT keys the first entry after the bound is found by halving, as entries are
  // in key order; up to it a run grows without a call or a compare.
  const bool Direct = UniqueEntries && !AnyFloat && RowIndex == 0 && Nulls <= 1;
  if (Direct) {
    int32_t Stop = Keys;
    if (LastAfter) {
      // The last entry is known to be after the bound, so High starts on it and always names such
      // an entry. With 8 entries and entry 5 the first after the bound, the middles 3, 5 and 4
      // give Low 4, High 5, Low 5, and Stop is 5.
      int32_t Low = KeyIndex;
      int32_t High = Keys - 1;
      while (Low < High) {
        const int32_t Middle = Low + (High - Low) / 2;
        if (CompareOperandAt(Operand, Bytes + KeyOffset + static_cast<int64_t>(Middle - KeyIndex) * KeyStep) > 0)
          High = Middle;
        else
          Low = Middle + 1;
      }
      Stop = Low;
    }
    const int32_t NullSlot = NullSlots[0];
    const bool TestNull = Nulls == 1;
    const uint8_t* Entry = Bytes + KeyOffset;
    // The run in locals: the sink's call would otherwise keep it in memory through the loop.
    int32_t From = 0;
    int64_t To = 0;
    for (; KeyIndex < Stop; ++KeyIndex, Entry += KeyStep) {
      if (TestNull && Entry[NullSlot] == 0) continue;
      if (FirstMarked < 0) FirstMarked = KeyIndex;
      const int32_t Number = GetUnaligned<int32_t>(Entry + KeyBytes);
      LastMarked = KeyIndex;
      if (From != 0 && To + 1 == Number) {
        To = Number;
      } else {
        // No row has a number below 1.
        if (Number < 1) continue;
        if (From != 0) Sink.Rows(From, static_cast<int32_t>(To));
        From = Number;
        To = Number;
      }
      // The entries that carry the run on: not NULL, each the next number.
      while (KeyIndex + 1 < Stop) {
        const uint8_t* Next = Entry + KeyStep;
        if ((TestNull && Next[NullSlot] == 0) || GetUnaligned<int32_t>(Next + KeyBytes) != To + 1) break;
        ++KeyIndex;
        ++To;
        Entry = Next;
      }
      LastMarked = KeyIndex;
    }
    // The open run is handed to the shared variables, and the flush after both branches sends it.
    RunFirst = From;
    RunLast = static_cast<int32_t>(To);
    Ended = LastAfter;
    if (!Ended) KeyIndex = Keys - 1;
  } else {
    for (; KeyIndex < Keys; ++KeyIndex, KeyOffset += KeyStep) {
      const uint8_t* Key = Bytes + KeyOffset;
      if (Compares && CompareOperandAt(Operand, Key) > 0) {
        Ended = true;
        break;
      }
      const int32_t Rows = UniqueEntries ? 1 : GetUnaligned<uint16_t>(Key + KeyBytes);
      // An entry without rows, or rows past the bytes held, is the per-key walk's to judge.
      if (Rows <= RowIndex ||
          (!UniqueEntries && static_cast<int64_t>(RowOffset) + static_cast<int64_t>(Rows - RowIndex) * RowStep > Size)) {
        Left = true;
        break;
      }
      bool AnyNullValue = false;
      for (int32_t I = 0; I < Nulls && !AnyNullValue; ++I) AnyNullValue = Key[NullSlots[I]] == 0;
      if (!AnyNullValue) {
        if (FirstMarked < 0) FirstMarked = KeyIndex;
        LastMarked = KeyIndex;
        if (UniqueEntries) {
          Mark(GetUnaligned<int32_t>(Key + KeyBytes));
        } else {
          // RowOffset stands on row RowIndex. With 3 rows and a RowIndex of 1, rows 1 and 2 are
          // marked.
          for (int32_t Row = RowIndex, At = RowOffset + RowNumberOffset; Row < Rows; ++Row, At += RowStep)
            Mark(GetUnaligned<int32_t>(Bytes + At));
        }
      }
      if (KeyIndex + 1 == Keys) break;
      // This runs for NULL entries too, since their rows still take up room before those of the
      // next entry.
      RowOffset += (Rows - RowIndex) * RowStep;
      RowIndex = 0;
    }
  }
  // The last run is still open when a loop ends, so it is sent here, also when the walk stopped
  // early.
  if (RunFirst != 0) Sink.Rows(RunFirst, RunLast);
  First = FirstMarked;
  Last = LastMarked;
  Stopped = Ended;
  if (Ended || Left) {
    // MoveTo goes to row 0, so the starting row is put back if the walk ended on the entry it
    // began with.
    const int32_t Row = KeyIndex == FKeyIndex ? FRowIndex : 0;
    MoveTo(KeyIndex);
    if (Row != 0) MoveToRow(Row);
    return !Left;
  }
  // With the page used up, the cursor rests on its last row, where Next returns false and the
  // caller can go on to another page.
  MoveTo(Keys - 1);
  LastRow();
  return true;
}

void TKVRIndexKey::SetIndexPage(TKVRIndexPageLayout* Value) {
  FIndexPage = Value;
  // The key and row index are kept from the former page; only the byte offsets are worked out anew
  // for this one.
  if (FIndexPage != nullptr) UpdateOffsets();
}

void TKVRIndexKey::Clear() {
  if (FIndexPage == nullptr) return;
  if (uint8_t* Key = PageAt(FPageOffset, FOwnerIndex->KeySize())) std::memset(Key, 0, static_cast<size_t>(FOwnerIndex->KeySize()));
  if (!Unique())
    if (uint8_t* Row = PageAt(FRowIDPageOffset, 4)) std::memset(Row, 0, 4);
}

int32_t TKVRIndexKey::RowID() {
  // A unique entry stores no row ID, only the row's number behind its key, so 0 is returned for
  // it.
  if (Unique() || FIndexPage == nullptr) return 0;
  const uint8_t* Row = PageAt(FRowIDPageOffset, 4);
  return Row == nullptr ? 0 : GetUnaligned<int32_t>(Row);
}

void TKVRIndexKey::SetRowID(int32_t Value) {
  if (Unique() || FIndexPage == nullptr) return;
  if (uint8_t* Row = PageAt(FRowIDPageOffset, 4)) PutUnaligned<int32_t>(Row, Value);
}

void TKVRIndexKey::SetNumber(int32_t Value) {
  if (FIndexPage == nullptr) return;
  // The number lies directly behind the key in a unique index, and inside the current row's record
  // otherwise.
  const int32_t Offset = Unique() ? FPageOffset + FOwnerIndex->KeySize() : FRowIDPageOffset + RowNumberOffset;
  if (uint8_t* At = PageAt(Offset, 4)) PutUnaligned<int32_t>(At, Value);
}

int32_t TKVRIndexKey::RowCount() const {
  if (Unique()) return 1;
  if (FIndexPage == nullptr) return 0;
  // A non-unique entry keeps its row count in the 2 bytes behind the key. They are found through
  // FPageOffset, so that offset must be right before the count is asked for.
  const uint8_t* At = PageAt(FPageOffset + FOwnerIndex->KeySize(), 2);
  return At == nullptr ? 0 : GetUnaligned<uint16_t>(At);
}

void TKVRIndexKey::SetRowCount(int32_t Value) {
  if (Unique() || FIndexPage == nullptr) return;
  // The count has 16 bits, so Value has to lie within 0 to 65535.
  if (uint8_t* At = PageAt(FPageOffset + FOwnerIndex->KeySize(), 2)) PutUnaligned<uint16_t>(At, static_cast<uint16_t>(Value));
}

int32_t TKVRIndexKey::RowOffsetOf(int32_t KeyIndex, int32_t RowIndex) const {
  const TKVRIndexPageLayout& Page = *FIndexPage;
  if (Unique() || Page.KeyCount() == 0) return 0;
  // Rows start behind the last entry and are counted across entries. With a header of 16, 3
  // entries of 10 bytes, rows of 8 bytes, KeyRowCounts of 4 and RowIndex 1, the offset is 16 + 30
  // + 5 * 8 = 86. A change of KeyCount shifts every row offset.
  return Page.HeaderSize() + Page.KeyCount() * Page.KeyStreamSize() +
         (Page.KeyRowCounts(KeyIndex) + RowIndex) * Page.RowStreamSize();
}

void TKVRIndexKey::UpdateOffsets() {
  FPageOffset = FIndexPage->HeaderSize() + FKeyIndex * FIndexPage->KeyStreamSize();
  FRowIDPageOffset = FKeyIndex < FIndexPage->KeyCount() ? RowOffsetOf(FKeyIndex, FRowIndex) : 0;
}

void TKVRIndexKey::First() {
  FKeyIndex = 0;
  FRowIndex = 0;
  UpdateOffsets();
}

void TKVRIndexKey::Last() {
  if (FIndexPage->KeyCount() == 0) {
    First();
    return;
  }
  FKeyIndex = FIndexPage->KeyCount() - 1;
  FRowIndex = 0;
  // LastRow reads the row count at the entry's offset, so the offsets must be set first.
  UpdateOffsets();
  LastRow();
}

bool TKVRIndexKey::Next() {
  // The rows of an entry are used up before the next entry is entered. At the page's end false is
  // returned and the position stays.
  if (FRowIndex + 1 < RowCount()) {
    ++FRowIndex;
    FRowIDPageOffset += FIndexPage->RowStreamSize();
    return true;
  }
  if (FKeyIndex + 1 >= FIndexPage->KeyCount()) return false;
  ++FKeyIndex;
  FRowIndex = 0;
  FPageOffset += FIndexPage->KeyStreamSize();
  // Rows of consecutive entries are consecutive too.
  if (!Unique()) FRowIDPageOffset += FIndexPage->RowStreamSize();
  return true;
}

bool TKVRIndexKey::Prior() {
  if (FRowIndex > 0) {
    --FRowIndex;
    FRowIDPageOffset -= FIndexPage->RowStreamSize();
    return true;
  }
  if (FKeyIndex <= 0) return false;
  --FKeyIndex;
  FPageOffset -= FIndexPage->KeyStreamSize();
  // RowCount now reads the entry before, as FPageOffset was moved first. Its last row lies
  // directly in front of the row just left, so one step back of the row offset is enough.
  FRowIndex = std::max(0, RowCount() - 1);
  if (!Unique()) FRowIDPageOffset -= FIndexPage->RowStreamSize();
  return true;
}

void TKVRIndexKey::MoveTo(int32_t NewKeyIndex) {
  // The entry's offset is kept when the index stays the same, while the row offset is worked out
  // every time, as it also depends on the page's key and row counts.
  if (NewKeyIndex != FKeyIndex) {
    FKeyIndex = NewKeyIndex;
    FPageOffset = FIndexPage->HeaderSize() + FKeyIndex * FIndexPage->KeyStreamSize();
  }
  FRowIndex = 0;
  // An entry past the last (an insertion point) has no rows of its own yet.
  FRowIDPageOffset = FKeyIndex < FIndexPage->KeyCount() ? RowOffsetOf(FKeyIndex, 0) : 0;
}

void TKVRIndexKey::MoveToRow(int32_t NewRowIndex) {
  // The index is not checked against the row count: FindRow moves to the row behind the last one
  // to name an insertion point.
  FRowIndex = Unique() ? 0 : NewRowIndex;
  FRowIDPageOffset = FKeyIndex < FIndexPage->KeyCount() ? RowOffsetOf(FKeyIndex, FRowIndex) : 0;
}

void TKVRIndexKey::LastRow() {
  MoveToRow(std::max(0, RowCount() - 1));
}

void TKVRIndexKey::MoveToKey(const TKVRIndexKey& KeyToUse) {
  // Position and offsets are copied but not the page, so they fit only if this key's page is laid
  // out like the other's.
  FKeyIndex = KeyToUse.FKeyIndex;
  FRowIndex = KeyToUse.FRowIndex;
  FPageOffset = KeyToUse.FPageOffset;
  FKeyOffset = KeyToUse.FKeyOffset;
  FRowIDPageOffset = KeyToUse.FRowIDPageOffset;
}

int32_t TKVRIndexKey::FindRow(int32_t SearchRowID, bool ForInsert) {
  const int32_t Count = RowCount();
  MoveToRow(0);
  // An entry without rows leaves the cursor at row 0, which is also where the first row goes.
  if (Count == 0) return 1;
  // A new row's RowID is mostly the table's greatest yet: its place after the entry's last row is
  // found with one comparison.
  if (ForInsert) {
    MoveToRow(Count - 1);
    if (RowID() < SearchRowID) {
      MoveToRow(Count);
      return -1;
    }
  }
  int32_t Low = 0;
  int32_t High = Count - 1;
  int32_t Result = 1;
  // Halving relies on the entry's row IDs being in ascending order. The result compares the row
  // last looked at with the search ID: -1 when it is below, 1 when above, 0 when found with the
  // cursor on it.
  while (High >= Low) {
    MoveToRow(Low + (High - Low) / 2);
    const int32_t Current = RowID();
    Result = Current < SearchRowID ? -1 : (Current > SearchRowID ? 1 : 0);
    if (Result == 0) break;
    if (Result < 0)
      Low = FRowIndex + 1;
    else
      High = FRowIndex - 1;
  }
  // The last row looked at may be the one before the gap. For 15 among 10, 20, 30 the search ends
  // on 10 with -1, and the cursor moves to row 1; for 25 it ends on 30 with 1 and already stands
  // right.
  if (ForInsert && Result < 0 && FRowIndex < Count) MoveToRow(FRowIndex + 1);
  return Result;
}

int32_t TKVRIndexKey::SearchRow(int32_t SearchRowID) {
  // A unique entry has a single row and no row ID to compare, so it counts as found and the cursor
  // stays.
  if (Unique()) return 0;
  const int32_t Result = FindRow(SearchRowID, false);
  if (Result < 0 && FRowIndex >= RowCount()) LastRow();
  return Result;
}

int32_t TKVRIndexKey::SearchRowForInsert(int32_t SearchRowID) {
  if (Unique()) return 0;
  // A result of 0 means that the row ID is already in the entry and the cursor is on it; otherwise
  // the cursor is on the place for the new row.
  return FindRow(SearchRowID, true);
}

bool TKVRIndexKey::AnyNull(int32_t NumKeyValues) {
  // Only the leading values are tested, and a NumKeyValues above Count is cut to it. With 0 values
  // the answer is false here, but true in AllNull.
  for (int32_t I = 0; I < NumKeyValues && I < Count(); ++I)
    if (Items(I)->Null()) return true;
  return false;
}

bool TKVRIndexKey::AllNull(int32_t NumKeyValues) {
  for (int32_t I = 0; I < NumKeyValues && I < Count(); ++I)
    if (!Items(I)->Null()) return false;
  return true;
}

void TKVRIndexKey::SetNextBitmapValue(TKVRBitmap& Bitmap) {
  const int32_t Last = RowCount() - 1;
  // Marks the current row and those after it in the same entry, and leaves the cursor on the last
  // one. The end is tested after marking, so a unique entry gets its one row marked. Numbers
  // outside 1 to BitCount are passed over.
  while (true) {
    const int32_t Value = Number();
    if (Value >= 1 && Value <= Bitmap.BitCount()) Bitmap.SetBit(Value);
    if (FRowIndex >= Last) break;
    MoveToRow(FRowIndex + 1);
  }
}

void TKVRIndexKey::SetPriorBitmapValue(TKVRBitmap& Bitmap) {
  // The mirror of SetNextBitmapValue: from row 2 it marks rows 2, 1 and 0 and stops on row 0,
  // without going on to the entry before.
  while (true) {
    const int32_t Value = Number();
    if (Value >= 1 && Value <= Bitmap.BitCount()) Bitmap.SetBit(Value);
    if (FRowIndex <= 0) break;
    MoveToRow(FRowIndex - 1);
  }
}

}  // namespace kvr
