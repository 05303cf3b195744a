#include "engine/values/kvrrow.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// The Word count in front of a variable-length slot's characters or bytes.
constexpr int32_t CountSize = 2;
// The largest count that Word holds.
constexpr int32_t MaxStoredCount = 0xFFFF;
// Offsets in a large-object slot, after the null flag.
constexpr int32_t BlockNumberOffset = 1;
constexpr int32_t BlobSizeOffset = 5;

template <class C>
int32_t TrimmedCount(std::basic_string_view<C> Text) {
  size_t Count = Text.size();
  while (Count > 0 && Text[Count - 1] == C(' ')) --Count;
  return static_cast<int32_t>(Count);
}

// Code pages whose bytes 0 to 127 are ASCII, so a plain ASCII text needs no converter.
bool IsAsciiCodePage(int32_t CodePage) {
  return CodePage == 0 || (CodePage >= 1250 && CodePage <= 1258) ||
         (CodePage >= 28591 && CodePage <= 28605) || CodePage == 20127 || CodePage == 65001;
}

[[noreturn]] void RaiseNoBuffer() {
  throw Exception(u"The row values are not bound to a row buffer");
}

// Clears a flag when the scope ends, also through an exception.
class TFlagReset {
 public:
  explicit TFlagReset(bool& Flag) : FFlag(Flag) {}
  ~TFlagReset() { FFlag = false; }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;

 private:
  bool& FFlag;
};

int32_t CompareRowItem(TKVRValue& Item, TKVRValue& Other, bool Last, int32_t PartialLength,
                       bool CaseInsensitive) {
  if (IsTextType(Item.DataType(), Item.SubType()))
    return Item.Compare(Other, Last ? PartialLength : 0, CaseInsensitive, Item.Collation());
  return Item.Compare(Other, 0, false, 0);
}

}  // namespace

// ---- TKVRRowValues ----

TKVRRowValues::TKVRRowValues(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse, bool CreateComputed)
    : TKVRValues(CharacterSetToUse), FColumns(ColumnsToUse), FCreateComputedColumns(CreateComputed) {
  TKVRRowValues::CreateValues();
}

TKVRRowValues::TKVRRowValues(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse, bool CreateComputed,
                             TKVRMemoryStream* Stream)
    : TKVRValues(CharacterSetToUse), FColumns(ColumnsToUse), FCreateComputedColumns(CreateComputed) {
  FBufferStream = Stream;
  TKVRRowValues::CreateValues();
  // Stored values took the buffer as they were made; the others hear of it as from SetBufferStream.
  for (int32_t I = 0; I < Count(); ++I)
    if (!Items(I)->Stored()) Items(I)->BufferChanged();
  Reset();
}

TKVRRowValues::~TKVRRowValues() = default;

void TKVRRowValues::CreateValues() {
  Touched();
  ForgetLargeObjects();
  FreeValues();
  const int32_t Count = FColumns.Count();
  SetCapacity(Count);
  // One block for all of them: rows are made for every cursor read and statement.
  ReserveValueBlock(Count, std::max(sizeof(TKVRStaticRowValue), sizeof(TKVRComputedRowValue)));
  // Read before the values are made, as Reset reads it: a layout change meanwhile is seen later.
  const uint32_t Epoch = ColumnLayoutEpoch();
  bool AllStored = true;
  FUnstoredFlags = 0;
  // FlagBit(I), worked out along: the bit moves up one per value until the last one.
  uint64_t Bit = 1;
  for (int32_t I = 0; I < Count; ++I) {
    TKVRValue* Value = MakeValue(I, ValueBlockSlot(I));
    TKVRValues::Add(Value);
    auto* Made = static_cast<TKVRRowValue*>(Value);
    Made->FFlagBit = Bit;
    if (!Made->Stored()) [[unlikely]] {
      AllStored = false;
      FUnstoredFlags |= Bit;
    }
    Bit <<= (Bit >> (FlagBits - 1)) ^ 1;
  }
  // New stored values are as a Reset leaves them (unmodified, nothing loaded, the slot worked out
  // at the first access), so the first Reset has nothing to do.
  FModified = false;
  FFlagged = FUnstoredFlags;
  FResetClean = AllStored;
  FCleanEpoch = Epoch;
  FCleanBuffer = FBufferStream;
}

TKVRValue* TKVRRowValues::CreateValue(int32_t Index) { return MakeValue(Index, nullptr); }

TKVRValue* TKVRRowValues::MakeValue(int32_t Index, void* Place) {
  if (Index < 0 || Index >= FColumns.Count()) return nullptr;
  TKVRColumn& Column = *FColumns.Items(Index);
  if (Column.Computed() && FCreateComputedColumns)
    return Place != nullptr ? new (Place) TKVRComputedRowValue(*this, Column) : new TKVRComputedRowValue(*this, Column);
  return Place != nullptr ? new (Place) TKVRStaticRowValue(*this, Column) : new TKVRStaticRowValue(*this, Column);
}

void TKVRRowValues::SetBufferStream(TKVRMemoryStream* Stream) {
  const uint32_t Epoch = ColumnLayoutEpoch();
  // Values untouched since their last Reset stay so: BufferChanged does all that Reset would redo.
  const bool WasClean = FResetClean && FCleanEpoch == Epoch;
  FBufferStream = Stream;
  // Before Reset, which a subclass may override: no value may go on reading the old buffer.
  for (int32_t I = 0; I < Count(); ++I) Items(I)->BufferChanged();
  if (WasClean) FCleanBuffer = Stream;
  Reset();
}

void TKVRRowValues::SetModified(bool Value) {
  if (Value) {
    for (int32_t I = 0; I < Count(); ++I) Items(I)->SetModified(true);
    FModified = true;
    return;
  }
  // Every change ends here. A value outside FFlagged has both flags clear already: only the
  // others are visited, stored ones inline.
  bool AllClear = true;
  uint64_t Kept = FUnstoredFlags;
  const int32_t Total = Count();
  auto Clear = [&](int32_t I) {
    TKVRRowValue* Item = Items(I);
    if (Item->Stored())
      Item->ClearStoredModified();
    else
      Item->SetModified(false);
    if (Item->Modified()) AllClear = false;
    if (Item->Modified() || Item->LastModified()) Kept |= Item->FFlagBit;
  };
  for (uint64_t Bits = FFlagged; Bits != 0; Bits &= Bits - 1) {
    const int32_t I = std::countr_zero(Bits);
    if (I >= Total) break;
    if (I < FlagBits - 1) {
      Clear(I);
    } else {
      for (int32_t J = I; J < Total; ++J) Clear(J);
    }
  }
  FFlagged = Kept;
  // The flags were all that changed since the last clean Reset: the next one has nothing to do.
  if (AllClear && FFlagsOnly) FResetClean = true;
  FModified = false;
}

void TKVRRowValues::Clear() {
  if (FBufferStream != nullptr && FBufferStream->Size() > 0)
    std::memset(FBufferStream->Memory(), 0, static_cast<size_t>(FBufferStream->Size()));
  Reset();
}

void TKVRRowValues::Assign(TKVRValues& FromValues) {
  TKVRRowValues* From = FromValues.AsRowValues();
  if (From == nullptr) {
    TKVRValues::Assign(FromValues);
    return;
  }
  if (From != this) AssignRow(*From);
}

int32_t TKVRRowValues::Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t Common = std::min(Count(), ValuesToCompare.Count());
  const int32_t Last = ValuesToCompare.Count() - 1;
  for (int32_t I = 0; I < Common; ++I) {
    TKVRRowValue& Item = *Items(I);
    if (Item.Column().Hidden()) continue;
    const int32_t Result = CompareRowItem(Item, *ValuesToCompare.TKVRValues::Items(I), I == Last,
                                          PartialLength, CaseInsensitive);
    if (Result != 0) return Result;
  }
  return 0;
}

int32_t TKVRRowValues::Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                               TKVRColumns& ColumnsToCompare) {
  const int32_t Common = std::min(ColumnsToCompare.Count(), ValuesToCompare.Count());
  const int32_t Last = ColumnsToCompare.Count() - 1;
  for (int32_t I = 0; I < Common; ++I) {
    const int32_t Position = ColumnsToCompare.Items(I)->Position();
    if (Position < 0 || Position >= Count())
      throw Exception(
          FormatString(u"The column %s is not a column of the row", ColumnsToCompare.Items(I)->Name()));
    const int32_t Result = CompareRowItem(*Items(Position), *ValuesToCompare.TKVRValues::Items(I), I == Last,
                                          PartialLength, CaseInsensitive);
    if (Result != 0) return Result;
  }
  return 0;
}

void TKVRRowValues::Save(TKVRMemoryStream& Stream, bool StreamModified) {
  if (FBufferStream == nullptr) RaiseNoBuffer();
  const int32_t Count = FBufferStream->Size() - RowHeaderSize;
  if (Count > 0) Stream.Write(FBufferStream->Memory() + RowHeaderSize, Count);
  if (StreamModified)
    for (int32_t I = 0; I < this->Count(); ++I) Stream.WriteBoolean(Items(I)->Modified());
}

void TKVRRowValues::Load(TKVRMemoryStream& Stream, bool StreamModified) {
  if (FBufferStream == nullptr) RaiseNoBuffer();
  const int32_t DataSize = std::max(0, FBufferStream->Size() - RowHeaderSize);
  const int64_t Needed = static_cast<int64_t>(DataSize) + (StreamModified ? Count() : 0);
  // A short form would leave part of the row from the previous one, or read data bytes as flags; a
  // position before the start would read outside the stream.
  if (Stream.Position() < 0 || Stream.Available() < Needed) RaiseStreamCorrupt(u"row");
  Reset();
  if (DataSize > 0) {
    std::memmove(FBufferStream->Memory() + RowHeaderSize, Stream.Memory() + Stream.Position(),
                 static_cast<size_t>(DataSize));
    Stream.SetPosition(Stream.Position() + DataSize);
  }
  if (!StreamModified) return;
  for (int32_t I = 0; I < Count(); ++I) {
    const bool Flag = Stream.ReadBoolean();
    TKVRRowValue& Item = *Items(I);
    if (Item.Column().Computed() || Item.Column().Generated()) continue;
    Item.SetModified(Flag);
  }
}

void TKVRRowValues::Load(TKVRMemoryStream& Stream) {
  const int32_t Position = Stream.Position();
  bool Whole = Stream.ReadInteger() == Count();
  // Every value's form must be there before any column changes.
  int64_t Offset = Stream.Position();
  for (int32_t I = 0; Whole && I < Count(); ++I) {
    const int64_t Size = Items(I)->StreamFormSize(Stream, Offset);
    Whole = Size >= 0;
    Offset += Size;
  }
  if (!Whole) {
    Stream.SetPosition(Position);
    RaiseStreamCorrupt(u"row");
  }
  for (int32_t I = 0; I < Count(); ++I) Items(I)->Load(Stream);
}

const std::vector<int32_t>& TKVRRowValues::LargeObjectValues() {
  const uint32_t Epoch = ColumnLayoutEpoch();
  if (FLargeObjectsKnown && FLargeObjectsEpoch == Epoch && FLargeObjectsCount == Count()) return FLargeObjects;
  FLargeObjects.clear();
  for (int32_t I = 0; I < Count(); ++I)
    if (Items(I)->DataType() == dtLargeObject) FLargeObjects.push_back(I);
  FLargeObjectsEpoch = Epoch;
  FLargeObjectsCount = Count();
  FLargeObjectsKnown = true;
  return FLargeObjects;
}

void TKVRRowValues::LoadBlobStreams() {
  for (const int32_t I : LargeObjectValues()) Items(I)->LoadBlobStream();
}

void TKVRRowValues::SaveBlobStreams(int32_t RowVersion) {
  // A value saves only contents it holds loaded (or was given): none held at the last save and
  // none loaded since, there is nothing to look at.
  if (!FStreamsLoaded) return;
  bool Loaded = false;
  for (const int32_t I : LargeObjectValues()) {
    TKVRRowValue* Value = Items(I);
    Value->SaveBlobStream(RowVersion);
    // Contents stay loaded past a save, and a reset keeps those no store can give back again.
    if (Value->Stored() && static_cast<TKVRStaticRowValue*>(Value)->BlobStreamLoaded()) Loaded = true;
  }
  FStreamsLoaded = Loaded;
}

void TKVRRowValues::UnloadBlobStreams() {
  for (int32_t I = 0; I < Count(); ++I) Items(I)->UnloadBlobStream();
}

// Out of line, so that the clean row's answer (inline in the header, every step of a walk) stays short.
void TKVRRowValues::ResetValues(uint32_t Epoch) {
  bool AllStored = true;
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRRowValue* Value = Items(I);
    if (Value->Stored()) {
      static_cast<TKVRStaticRowValue*>(Value)->Reset();
    } else {
      Value->Reset();
      AllStored = false;
    }
  }
  FModified = false;
  FResetClean = AllStored;
  FFlagsOnly = AllStored;
  FCleanEpoch = Epoch;
  FCleanBuffer = FBufferStream;
}

void TKVRRowValues::SetBlobBlockNumbers(TKVRRowValues& NewValues) {
  const int32_t Common = std::min(Count(), NewValues.Count());
  for (const int32_t I : LargeObjectValues())
    if (I < Common) Items(I)->SetBlobBlockNumber(NewValues.Items(I)->BlobBlockNumber());
}

void TKVRRowValues::ClearBlobBlockNumbers() {
  for (const int32_t I : LargeObjectValues()) {
    TKVRRowValue* Value = Items(I);
    if (!Value->Stored()) {
      Value->SetBlobBlockNumber(0);
      continue;
    }
    // A slot that lies wholly in the buffer and holds no block already (a freshly cleared row) is
    // left unwritten: the write would change no byte and grow nothing.
    auto* Static = static_cast<TKVRStaticRowValue*>(Value);
    const uint8_t* Slot = Static->ReadableSlot();
    if (Slot != nullptr && GetUnaligned<int32_t>(Slot + BlockNumberOffset) == 0) continue;
    Static->TKVRStaticRowValue::SetBlobBlockNumber(0);
  }
}

// ---- TKVRRowValue ----

TKVRRowValue::TKVRRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse)
    : TKVRValue(Owner.CharacterSet()),
      FRowValues(Owner),
      FColumn(ColumnToUse),
      FOriginalCollation(ColumnToUse.Collation()) {
  // The descriptors straight in: a new value has no direct datum to drop, and the owner is touched
  // once, as the setters would do.
  FDataType = ColumnToUse.DataType();
  FSubType = ColumnToUse.SubType();
  FScale = ColumnToUse.Scale();
  FRowValues.Touched();
  TKVRRowValue::SetCollation(ColumnToUse.Collation());
}

void TKVRRowValue::SetCollation(int32_t Value) {
  TKVRValue::SetCollation(Value);
  FAsciiCodePage = IsAsciiCodePage(FCodePage);
  FMultiByte = FCharacterSet == csAnsi && FDataType == dtCharacter && CodePageMaxCharSize(FCodePage) > 1;
}

void TKVRRowValue::SetModified(bool Value) {
  if (FSettingModified) return;
  FLastModified = FModified;
  FModified = Value;
  if (!Value) return;
  FRowValues.FlagTouched();
  FRowValues.FFlagged |= FFlagBit;
  if (FColumn.HasReferencingColumns()) [[unlikely]]
    MarkReferencingValues();
  FRowValues.FModified = true;
}

void TKVRRowValue::MarkReferencingValues() {
  // A cycle of references comes back to this value while it is being set, and stops here.
  FSettingModified = true;
  TFlagReset Guard(FSettingModified);
  for (TKVRColumn* Referencing : FColumn.ReferencingColumns()) {
    const int32_t Position = Referencing->Position();
    if (Position >= 0 && Position < FRowValues.Count()) FRowValues.Items(Position)->SetModified(true);
  }
}

void TKVRRowValue::ReadOnlyError() {
  RaiseValueError(u"column", FColumn.Name(), SKVRValueReadOnly);
}

void TKVRRowValue::CheckReadOnly() {
  if (FColumn.ReadOnly()) ReadOnlyError();
}

void TKVRRowValue::SetDataType(int32_t Value) {
  TKVRValue::SetDataType(Value);
  FRowValues.Touched();
  FRowValues.ForgetLargeObjects();
}

void TKVRRowValue::SetSubType(int32_t Value) {
  TKVRValue::SetSubType(Value);
  FRowValues.Touched();
}

void TKVRRowValue::Reset() {
  FModified = false;
  UnloadBlobStream();
}

void TKVRRowValue::RaiseTruncationError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"column", FColumn.Name(), ValueErrorDetail(vekTruncation, Text, IncludeValue, u""));
}

void TKVRRowValue::RaiseRangeError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"column", FColumn.Name(),
                  ValueErrorDetail(vekRange, Text, IncludeValue, GetDataTypeName(FDataType, FSubType)));
}

void TKVRRowValue::RaiseConversionError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"column", FColumn.Name(), ValueErrorDetail(vekConversion, Text, IncludeValue, u""));
}

// ---- TKVRStaticRowValueBlobMemoryStream ----

TKVRStaticRowValueBlobMemoryStream::TKVRStaticRowValueBlobMemoryStream(TKVRStaticRowValue& Owner)
    : TKVRMemoryStream(Owner.CharacterSet()), FRowValue(Owner) {}

void TKVRStaticRowValueBlobMemoryStream::Changed() {
  if (!FLoading) FRowValue.ContentChanged();
}

void TKVRStaticRowValueBlobMemoryStream::SetSize(int32_t Value) {
  TKVRMemoryStream::SetSize(Value);
  Changed();
}

int32_t TKVRStaticRowValueBlobMemoryStream::Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t Written = TKVRMemoryStream::Write(Buffer.empty() ? nullptr : Buffer.data() + Offset, Count);
  if (!Buffer.empty() && Count > 0) Changed();
  return Written;
}

int32_t TKVRStaticRowValueBlobMemoryStream::Write(const void* Buffer, int32_t Count) {
  const int32_t Written = TKVRMemoryStream::Write(Buffer, Count);
  if (Buffer != nullptr && Count > 0) Changed();
  return Written;
}

// ---- TKVRStaticRowValue: slot access ----

TKVRStaticRowValue::TKVRStaticRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse)
    : TKVRSlotValue(Owner, ColumnToUse) {
  FStored = true;
  if (HasContentStream()) FBlobStream.emplace(*this);
  // The slot is worked out at the first access (SlotMoved holds until then): a row is made with a
  // value for every column, and a reader often looks at a few of them.
}

TKVRStaticRowValue::~TKVRStaticRowValue() = default;

bool TKVRStaticRowValue::SlotHoldsCount() const {
  if (FDataType != dtCharacter && FDataType != dtByte) return true;
  return !IsVariable() || Column().Size() >= CountSize;
}

void TKVRStaticRowValue::CacheSlot() const {
  const TKVRColumn& Col = Column();
  FSlotOffset = Col.RowOffset();
  FSlotDataSize = Col.Size();
  FSlotComputed = Col.Computed();
  FSlotSubType = FSubType;
  FSlotLength = Col.Length();
  FSlotEnd = static_cast<int64_t>(FSlotOffset) + Col.RowsetSize();
  FSlotColumnType = Col.DataType();
  FSlotReadable = !FSlotComputed && SlotHoldsCount() && FSlotOffset >= RowHeaderSize;
  int32_t Room = FSlotDataSize - (IsVariable() ? CountSize : 0);
  if (FDataType == dtCharacter) {
    const int32_t Width = CharacterWidth(FCharacterSet);
    Room = Width == 0 ? 0 : Room / Width;
  }
  // The slot bounds the length, so a column list of another character set cannot overflow it; a
  // variable slot's Word count bounds it too, or a longer text would come back cut to the count's
  // low 16 bits.
  if (IsVariable()) Room = std::min(Room, MaxStoredCount);
  FSlotCapacity = std::max(0, std::min(Col.Length(), Room));
  // The slot is read in place by IsNull and, for a fixed-size datum, the typed readers.
  // A slot past the largest buffer is never read in place.
  if (FSlotReadable && FSlotEnd <= INT32_MAX) {
    FDirect.Buffer = DirectBuffer();
    FDirect.Offset = FSlotOffset;
    const int32_t Width = GetDataTypeSize(FCharacterSet, FDataType, 0);
    const bool Fixed = FDataType >= dtBoolean && FDataType <= dtDayTimeInterval;
    FDirect.DataType = Fixed && Width > 0 && FSlotDataSize >= Width ? FDataType : -1;
    FDirect.End = static_cast<int32_t>(FSlotEnd);
    const bool UnicodeText = FDataType == dtCharacter && FCharacterSet == csUnicode;
    FDirect.TextEnd = UnicodeText ? static_cast<uint32_t>(FDirect.End) : UINT32_MAX;
    FDirect.TextCounted = UnicodeText && IsVariable();
    FDirect.TextStart = FSlotOffset + 1 + (FDirect.TextCounted ? CountSize : 0);
    FDirect.TextCapacity = UnicodeText ? FSlotCapacity : 0;
  } else {
    FDirect = TKVRDirectDatum();
  }
}

uint8_t* TKVRStaticRowValue::GrownSlot() {
  const TKVRColumn& Col = Column();
  // A computed column has no bytes of its own: its slot would be the next column's.
  if (Col.Computed()) return nullptr;
  TKVRMemoryStream* Buffer = RowValues().FBufferStream;
  if (Buffer == nullptr) RaiseNoBuffer();
  const int32_t Offset = Col.RowOffset();
  const int64_t End = static_cast<int64_t>(Offset) + Col.RowsetSize();
  // A slot too small for its count (a negative length) or beyond any buffer cannot be written.
  if (Offset < RowHeaderSize || End > INT32_MAX || !SlotHoldsCount())
    throw Exception(FormatString(u"The column %s has no place in the row", Col.Name()));
  if (End > Buffer->Size()) Buffer->SetSize(static_cast<int32_t>(End));
  return Buffer->Memory() + Offset;
}


int32_t TKVRStaticRowValue::StoredCount(const uint8_t* SlotBytes) const {
  const int32_t Count = GetUnaligned<uint16_t>(SlotBytes + 1);
  if (Count > Capacity()) RaiseStreamCorrupt(u"row");
  return Count;
}

void TKVRStaticRowValue::ToUnicode(std::string_view Text, std::u16string& Result) const {
  if (FAsciiCodePage &&
      std::all_of(Text.begin(), Text.end(), [](char C) { return static_cast<uint8_t>(C) < 0x80; })) {
    Result.resize(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) Result[I] = static_cast<char16_t>(Text[I]);
    return;
  }
  Result = AnsiToUnicode(Text, FCodePage);
}

void TKVRStaticRowValue::ToAnsi(std::u16string_view Text, std::string& Result) const {
  if (FAsciiCodePage && std::all_of(Text.begin(), Text.end(), [](char16_t C) { return C < 0x80; })) {
    Result.resize(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) Result[I] = static_cast<char>(Text[I]);
    return;
  }
  Result = UnicodeToAnsi(Text, FCodePage);
}

// ---- TKVRStaticRowValue: contents stream ----

TKVRMemoryStream* TKVRStaticRowValue::BlobStream() {
  if (!FBlobStream) return nullptr;
  LoadBlobStream();
  return &*FBlobStream;
}

void TKVRStaticRowValue::LoadBlobStream() {
  if (FBlobStreamLoaded || !FBlobStream) return;
  TKVRStaticRowValueBlobMemoryStream& Stream = *FBlobStream;
  Stream.SetLoading(true);
  try {
    const uint8_t* Slot = ReadableSlot();
    const bool HasValue = Slot != nullptr && Slot[0] != 0;
    if (FDataType == dtLargeObject) {
      const int32_t Block = HasValue ? GetUnaligned<int32_t>(Slot + BlockNumberOffset) : 0;
      if (Block > 0) {
        const int32_t Size = GetUnaligned<int32_t>(Slot + BlobSizeOffset);
        if (Size < 0) RaiseStreamCorrupt(u"row");
        // The size field is not trusted with an allocation: the store knows what the block holds
        // and sizes the stream to it (or raises its own error).
        Stream.SetSizeQuietly(0);
        if (Size > 0) RowValues().ReadBlobStream(Block, Stream, Column().BlobCompression() > 0);
      } else {
        Stream.SetSizeQuietly(0);
      }
    } else if (HasValue) {
      const int32_t Width = FDataType == dtCharacter ? CharacterWidth(FCharacterSet) : 1;
      const int32_t Count = IsVariable() ? StoredCount(Slot) : Capacity();
      const int32_t Bytes = Count * Width;
      Stream.SetSizeQuietly(Bytes);
      if (Bytes > 0)
        std::memcpy(Stream.Memory(), Slot + 1 + (IsVariable() ? CountSize : 0), static_cast<size_t>(Bytes));
    } else {
      Stream.SetSizeQuietly(0);
    }
  } catch (...) {
    Stream.SetSizeQuietly(0);
    Stream.SetLoading(false);
    throw;
  }
  Stream.SetLoading(false);
  NoteBlobStreamLoaded();
  Stream.SetPosition(0);
}

void TKVRStaticRowValue::SaveBlobStream(int32_t RowVersion) {
  if (!FBlobStreamLoaded || !Modified() || FDataType != dtLargeObject) return;
  int32_t Block = BlobBlockNumber();
  int32_t CompressedSize = 0;
  RowValues().WriteBlobStream(RowVersion, Block, *FBlobStream, Column().BlobCompression(), CompressedSize);
  if (uint8_t* Slot = WritableSlot()) {
    PutUnaligned<int32_t>(Slot + BlockNumberOffset, Block);
    PutUnaligned<int32_t>(Slot + BlobSizeOffset, CompressedSize);
  }
}

void TKVRStaticRowValue::UnloadBlobStream() {
  if (!FBlobStream || !FBlobStreamLoaded || Modified()) return;
  // Without an ID the column has no store to read the contents back from.
  if (FDataType == dtLargeObject && Column().ID() <= 0) return;
  FBlobStreamLoaded = false;
  FBlobStream->SetSizeQuietly(0);
}

void TKVRStaticRowValue::DropSlotCopy() {
  if (FBlobStreamLoaded && FDataType != dtLargeObject) {
    FBlobStreamLoaded = false;
    FBlobStream->SetSizeQuietly(0);
  }
}

void TKVRStaticRowValue::ContentChanged() {
  SetModified(true);
  SetNullFlag(false);
  if (FDataType == dtLargeObject)
    if (uint8_t* Slot = WritableSlot()) PutUnaligned<int32_t>(Slot + BlobSizeOffset, FBlobStream->Size());
}

void TKVRStaticRowValue::ReplaceBlobContent(const void* Data, int32_t Count) {
  TKVRStaticRowValueBlobMemoryStream& Stream = *FBlobStream;
  // Data may be the stream's own bytes, which resizing can move.
  TKVRBytes Copy;
  if (Data != nullptr && Stream.Memory() != nullptr && Data >= Stream.Memory() &&
      Data < Stream.Memory() + Stream.Capacity()) {
    Copy.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Count);
    Data = Copy.data();
  }
  const int32_t Position = FBlobStreamLoaded ? Stream.Position() : 0;
  Stream.SetSizeQuietly(Count);
  if (Count > 0) {
    if (Data != nullptr)
      std::memcpy(Stream.Memory(), Data, static_cast<size_t>(Count));
    else
      std::memset(Stream.Memory(), 0, static_cast<size_t>(Count));
  }
  // The whole contents are replaced, so none needs to be read from the store first.
  NoteBlobStreamLoaded();
  Stream.SetPosition(std::min(Position, Count));
  ContentChanged();
}

int32_t TKVRStaticRowValue::BlobBlockNumber() {
  if (FDataType != dtLargeObject) return 0;
  const uint8_t* Slot = ReadableSlot();
  return Slot == nullptr ? 0 : GetUnaligned<int32_t>(Slot + BlockNumberOffset);
}

void TKVRStaticRowValue::SetBlobBlockNumber(int32_t Value) {
  if (FDataType != dtLargeObject) return;
  if (uint8_t* Slot = WritableSlot()) PutUnaligned<int32_t>(Slot + BlockNumberOffset, Value);
}

int32_t TKVRStaticRowValue::BlobSize() {
  if (FDataType != dtLargeObject) return 0;
  const uint8_t* Slot = ReadableSlot();
  return Slot == nullptr ? 0 : GetUnaligned<int32_t>(Slot + BlobSizeOffset);
}

void TKVRStaticRowValue::SetBlobSize(int32_t Value) {
  if (FDataType != dtLargeObject) return;
  if (uint8_t* Slot = WritableSlot()) PutUnaligned<int32_t>(Slot + BlobSizeOffset, Value);
}

// ---- TKVRStaticRowValue: readers ----

void TKVRStaticRowValue::Assign(TKVRValue& FromValue) {
  if (!AssignSlotDatum(FromValue)) TKVRValue::Assign(FromValue);
  SetModified(true);
}

bool TKVRStaticRowValue::AddToInteger(int64_t Delta) {
  if (FDataType != dtInteger || Column().Size() < 4) return false;
  const uint8_t* Datum = DirectFixedDatum();
  if (Datum == nullptr) return false;
  int32_t Stored;
  std::memcpy(&Stored, Datum, sizeof Stored);
  const int64_t Sum = int64_t{Stored} + Delta;
  if (Sum < INT32_MIN || Sum > INT32_MAX) return false;
  // The datum was read in place: the bound buffer holds its whole slot where the column still puts
  // it, which is the place WritableSlot would find.
  TKVRMemoryStream* Buffer = RowValues().FBufferStream;
  uint8_t* Slot = Buffer == FDirect.Buffer && FDirect.Offset == Column().RowOffset() ? Buffer->Memory() + FDirect.Offset
                                                                                    : WritableSlot();
  if (Slot == nullptr) return false;
  PutUnaligned<int32_t>(Slot + 1, static_cast<int32_t>(Sum));
  Slot[0] = 1;
  // The flags as Assign leaves them.
  DataWritten();
  return true;
}

bool TKVRStaticRowValue::AssignSlotDatum(TKVRValue& FromValue) {
  const int32_t Width = PlainDatumWidth(FDataType);
  if (Width == 0) return false;
  if (FromValue.DataType() != FDataType) return false;
  TKVRValue& Source = FromValue.DatumSource();
  if (&Source == this || Source.DataType() != FDataType || Width > Column().Size()) return false;
  const uint8_t* Datum = Source.DirectFixedDatum();
  if (Datum == nullptr) return AssignReadDatum(Source, Width);
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return false;
  // Growing the buffer may have moved the source's bytes when both slots are of one buffer.
  Datum = Source.DirectFixedDatum();
  if (Datum == nullptr) return false;
  // Constant widths, so that the copy is inline.
  switch (Width) {
    case 2: std::memmove(Slot + 1, Datum, 2); break;
    case 4: std::memmove(Slot + 1, Datum, 4); break;
    default: std::memmove(Slot + 1, Datum, 8); break;
  }
  Slot[0] = 1;
  // The flags as the typed writer and the null flag leave them.
  DataWritten();
  return true;
}

bool TKVRStaticRowValue::AssignReadDatum(TKVRValue& Source, int32_t Width) {
  // The datum through the source's raw reader, as the generic assignment reads it; NULL is its case.
  if (Source.Null()) return false;
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return false;
  switch (Width) {
    case 2: PutUnaligned<int16_t>(Slot + 1, Source.ReadRawSmallInt()); break;
    case 4: PutUnaligned<int32_t>(Slot + 1, Source.ReadRawInteger()); break;
    default: PutUnaligned<int64_t>(Slot + 1, Source.ReadRawLargeInt()); break;
  }
  Slot[0] = 1;
  DataWritten();
  return true;
}

bool TKVRStaticRowValue::Null() {
  const uint8_t* Slot = ReadableSlot();
  return Slot == nullptr || Slot[0] == 0;
}

void TKVRStaticRowValue::SetNullFlag(bool Value) {
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return;
  Slot[0] = Value ? 0 : 1;
  SetModified(true);
}

int32_t TKVRStaticRowValue::Size() {
  if (FDataType == dtLargeObject) {
    LoadBlobStream();
    return FBlobStream->Size();
  }
  return Column().Size();
}

int32_t TKVRStaticRowValue::Length() {
  switch (FDataType) {
    case dtCharacter:
    case dtByte: {
      // The column's length, as far as the slot holds it.
      if (!IsVariable()) return Capacity();
      const uint8_t* Slot = ReadableSlot();
      // A NULL slot's count field means nothing, whatever a torn write left in it.
      return Slot == nullptr || Slot[0] == 0 ? 0 : StoredCount(Slot);
    }
    case dtLargeObject: {
      LoadBlobStream();
      const int32_t Size = FBlobStream->Size();
      return FSubType == subCLOB && FCharacterSet == csUnicode ? Size / 2 : Size;
    }
    default:
      return 0;
  }
}

// The readers below call this class's own readers directly: a text read is one virtual call, not three.
void TKVRStaticRowValue::GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) {
  Buffer = nullptr;
  Count = 0;
  switch (FDataType) {
    case dtCharacter:
    case dtByte: {
      const uint8_t* Slot = ReadableSlot();
      const int32_t Width = FDataType == dtCharacter ? CharacterWidth(FCharacterSet) : 1;
      if (Slot == nullptr || Width == 0) return;
      if (IsVariable()) {
        if (Slot[0] == 0) return;
        Count = StoredCount(Slot) * Width;
        Buffer = Slot + 1 + CountSize;
      } else {
        Count = Capacity() * Width;
        Buffer = Slot + 1;
      }
      break;
    }
    case dtLargeObject:
      LoadBlobStream();
      Buffer = FBlobStream->Memory();
      Count = FBlobStream->Size();
      break;
    default:
      return;
  }
  if (Count <= 0) {
    Buffer = nullptr;
    Count = 0;
  }
}

// ---- TKVRStaticRowValue: writers ----

void TKVRStaticRowValue::StoreAnsiText(std::string_view Bytes, std::u16string_view Unicode) {
  std::u16string Converted;
  auto UnicodeForm = [&]() -> std::u16string_view {
    if (!Unicode.empty() || Bytes.empty()) return Unicode;
    Converted = AnsiToUnicode(Bytes, FCodePage);
    return Converted;
  };
  const int32_t Capacity = this->Capacity();
  const int32_t Length = static_cast<int32_t>(Bytes.size());
  const int32_t Trimmed = TrimmedCount(Bytes);
  // Measured in bytes: in a multi-byte code page a text of Length characters can need more.
  if (IsVariable() && RowValues().RaiseTruncationErrors() && Trimmed > Capacity)
    RaiseTruncationError(UnicodeForm(), true);
  std::string_view Stored = Bytes.substr(0, static_cast<size_t>(std::min(Capacity, Length)));
  std::string Cut;
  // A cut inside the trailing blanks lies between characters; any other cut must be placed so.
  if (FMultiByte && static_cast<int32_t>(Stored.size()) < Trimmed) {
    Cut = UnicodeToAnsiPrefix(UnicodeForm(), Capacity, FCodePage);
    Stored = Cut;
  }
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return;
  const int32_t Count = static_cast<int32_t>(Stored.size());
  if (IsVariable()) {
    PutUnaligned<uint16_t>(Slot + 1, static_cast<uint16_t>(Count));
    if (Count > 0) std::memmove(Slot + 1 + CountSize, Stored.data(), static_cast<size_t>(Count));
  } else {
    if (Count > 0) std::memmove(Slot + 1, Stored.data(), static_cast<size_t>(Count));
    std::memset(Slot + 1 + Count, ' ', static_cast<size_t>(Capacity - Count));
  }
  DropSlotCopy();
  SetModified(true);
}

void TKVRStaticRowValue::StoreUnicodeText(std::u16string_view Text, bool NotNull) {
  const int32_t Capacity = this->Capacity();
  const int32_t Length = static_cast<int32_t>(Text.size());
  if (IsVariable() && RowValues().RaiseTruncationErrors() && TrimmedCount(Text) > Capacity)
    RaiseTruncationError(Text, true);
  // Never half of a surrogate pair.
  const int32_t Count = static_cast<int32_t>(Utf16CutLength(Text, static_cast<size_t>(std::min(Capacity, Length))));
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return;
  if (IsVariable()) {
    PutUnaligned<uint16_t>(Slot + 1, static_cast<uint16_t>(Count));
    if (Count > 0) std::memmove(Slot + 1 + CountSize, Text.data(), static_cast<size_t>(Count) * 2);
  } else {
    if (Count > 0) std::memmove(Slot + 1, Text.data(), static_cast<size_t>(Count) * 2);
    for (int32_t I = Count; I < Capacity; ++I) PutUnaligned<char16_t>(Slot + 1 + I * 2, u' ');
  }
  if (NotNull) Slot[0] = 1;
  DropSlotCopy();
  SetModified(true);
}

void TKVRStaticRowValue::StoreString(std::u16string_view Value) {
  if (FDataType == dtCharacter && FCharacterSet == csUnicode)
    StoreUnicodeText(Value, true);
  else
    TKVRValue::StoreString(Value);
}

void TKVRStaticRowValue::StoreInteger(int32_t Value) {
  // A narrower slot takes no datum (WriteData): the plain way then.
  if (static_cast<int32_t>(sizeof(int32_t)) > WritableDataSize()) {
    TKVRValue::StoreInteger(Value);
    return;
  }
  uint8_t* Slot = WritableSlot();
  if (Slot == nullptr) return;
  PutUnaligned<int32_t>(Slot + 1, Value);
  Slot[0] = 1;
  DataWritten();
}

void TKVRStaticRowValue::WriteRawUnicodeString(std::u16string_view Value) {
  if (FDataType == dtCharacter) {
    if (FCharacterSet == csUnicode) {
      StoreUnicodeText(Value);
    } else if (FCharacterSet == csAnsi) {
      ToAnsi(Value, FAnsiScratch);
      StoreAnsiText(FAnsiScratch, Value);
    }
  } else if (FDataType == dtLargeObject) {
    if (FCharacterSet == csUnicode) {
      ReplaceBlobContent(Value.data(), static_cast<int32_t>(Value.size()) * 2);
    } else if (FCharacterSet == csAnsi) {
      ToAnsi(Value, FAnsiScratch);
      ReplaceBlobContent(FAnsiScratch.data(), static_cast<int32_t>(FAnsiScratch.size()));
    }
  }
}

void TKVRStaticRowValue::WriteRawAnsiString(std::string_view Value) {
  if (FDataType == dtCharacter) {
    if (FCharacterSet == csAnsi) {
      StoreAnsiText(Value, std::u16string_view());
    } else if (FCharacterSet == csUnicode) {
      ToUnicode(Value, FTextScratch);
      StoreUnicodeText(FTextScratch);
    }
  } else if (FDataType == dtLargeObject) {
    if (FCharacterSet == csAnsi) {
      ReplaceBlobContent(Value.data(), static_cast<int32_t>(Value.size()));
    } else if (FCharacterSet == csUnicode) {
      ToUnicode(Value, FTextScratch);
      ReplaceBlobContent(FTextScratch.data(), static_cast<int32_t>(FTextScratch.size()) * 2);
    }
  }
}

void TKVRStaticRowValue::WriteRawBytes(const uint8_t* Bytes, int32_t Count) {
  if (Bytes == nullptr || Count < 0) Count = 0;
  if (FDataType == dtLargeObject) {
    ReplaceBlobContent(Bytes, Count);
    return;
  }
  if (FDataType != dtCharacter && FDataType != dtByte) return;
  const int32_t Width = FDataType == dtCharacter ? CharacterWidth(FCharacterSet) : 1;
  if (Width == 0) return;
  const int32_t Capacity = this->Capacity();
  if (IsVariable()) {
    const int32_t Items = Count / Width;
    if (RowValues().RaiseTruncationErrors() && Items > Capacity)
      RaiseTruncationError(BytesToHexStr(std::span<const uint8_t>(Bytes, static_cast<size_t>(Count))), true);
    const int32_t Stored = std::min(Items, Capacity);
    uint8_t* Slot = WritableSlot();
    if (Slot == nullptr) return;
    PutUnaligned<uint16_t>(Slot + 1, static_cast<uint16_t>(Stored));
    if (Stored > 0) std::memmove(Slot + 1 + CountSize, Bytes, static_cast<size_t>(Stored) * Width);
  } else {
    const int32_t Total = Capacity * Width;
    const int32_t Copied = std::min(Count, Total);
    uint8_t* Slot = WritableSlot();
    if (Slot == nullptr) return;
    if (Copied > 0) std::memmove(Slot + 1, Bytes, static_cast<size_t>(Copied));
    std::memset(Slot + 1 + Copied, 0, static_cast<size_t>(Total - Copied));
  }
  DropSlotCopy();
  SetModified(true);
}

void TKVRStaticRowValue::LoadRawBlob(TKVRStream* Stream, int32_t Count) {
  if (FDataType != dtLargeObject) return;
  if (Count < 0) RaiseStreamCorrupt(u"BLOB");
  if (Stream == nullptr) {
    ReplaceBlobContent(nullptr, Count);
    return;
  }
  if (FBlobStream && Stream == &*FBlobStream) return;
  if (Count == 0) {
    Stream->SetPosition(0);
    const int64_t Whole = Stream->Size();
    if (Whole > INT32_MAX) throw std::bad_alloc();
    Count = static_cast<int32_t>(Whole);
  } else if (Stream->Position() < 0 || Stream->Size() - Stream->Position() < Count) {
    RaiseStreamCorrupt(u"BLOB");
  }
  TKVRStaticRowValueBlobMemoryStream& Blob = *FBlobStream;
  Blob.SetSizeQuietly(Count);
  const int32_t Read = Count > 0 ? Stream->Read(Blob.Memory(), Count) : 0;
  if (Read < Count) Blob.SetSizeQuietly(std::max(Read, 0));
  NoteBlobStreamLoaded();
  Blob.SetPosition(0);
  ContentChanged();
}

// ---- Computed values ----

std::u16string TKVRComputedRowValueExpr::TypeName() const {
  return FRowValue.Column().ComputeExpr().TypeName();
}

TKVRComputedRowValue::TKVRComputedRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse)
    : TKVRRowValue(Owner, ColumnToUse) {
  FExpr = std::make_unique<TKVRComputedRowValueExpr>(*this);
  FExpr->Assign(ColumnToUse.ComputeExpr(), true);
  FValue = std::make_unique<TKVRContainedRowExprValue>(Owner.CharacterSet());
  FValue->SetRaiseTruncationErrors(false);
  FValue->SetDataType(ColumnToUse.DataType());
  FValue->SetSubType(ColumnToUse.SubType());
  FValue->SetLength(ColumnToUse.Length());
  FValue->SetScale(ColumnToUse.Scale());
  FValue->SetCollation(Collation());
  FEvaluated = false;
}

TKVRComputedRowValue::~TKVRComputedRowValue() = default;

void TKVRComputedRowValue::SetEvaluated(bool Value) {
  if (FEvaluating || FLoading) return;
  FEvaluating = true;
  TFlagReset Guard(FEvaluating);
  if (Value == FEvaluated) return;
  if (Value) {
    RowValues().EvaluateExpression(FExpr->Tokens(), *FValue);
    FBlobPositioned = false;
  }
  FEvaluated = Value;
}

void TKVRComputedRowValue::SetCollation(int32_t Value) {
  TKVRRowValue::SetCollation(Value);
  if (FValue) FValue->SetCollation(Value);
}

void TKVRComputedRowValue::SetModified(bool Value) {
  SetEvaluated(false);
  TKVRRowValue::SetModified(Value);
}

void TKVRComputedRowValue::Reset() {
  SetEvaluated(false);
  TKVRRowValue::Reset();
}

void TKVRComputedRowValue::Save(TKVRMemoryStream& Stream) {
  TKVRValue::Save(Stream);
}

void TKVRComputedRowValue::Load(TKVRMemoryStream& Stream) {
  FLoading = true;
  try {
    TKVRValue::Load(Stream);
  } catch (...) {
    FEvaluated = true;
    FLoading = false;
    throw;
  }
  FEvaluated = true;
  FLoading = false;
}

TKVRMemoryStream* TKVRComputedRowValue::BlobStream() {
  TKVRMemoryStream* Stream = Result().GetRawBlobStream();
  if (Stream != nullptr && !FBlobPositioned) {
    Stream->SetPosition(0);
    FBlobPositioned = true;
  }
  return Stream;
}

bool TKVRComputedRowValue::Null() {
  return Result().Null();
}
int32_t TKVRComputedRowValue::Size() {
  return Result().Size();
}
int32_t TKVRComputedRowValue::Length() {
  return Result().Length();
}
void TKVRComputedRowValue::ReadRawString(std::u16string& Value) {
  Result().ReadRawString(Value);
}
void TKVRComputedRowValue::ReadRawAnsiString(std::string& Value) {
  Result().ReadRawAnsiString(Value);
}
void TKVRComputedRowValue::ReadRawUnicodeString(std::u16string& Value) {
  Result().ReadRawUnicodeString(Value);
}
void TKVRComputedRowValue::GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) {
  Result().GetRawAnsiBuffer(Buffer, Count);
}
void TKVRComputedRowValue::GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) {
  Result().GetRawUnicodeBuffer(Buffer, Count);
}
void TKVRComputedRowValue::ReadRawBytes(TKVRBytes& Value) {
  Result().ReadRawBytes(Value);
}
void TKVRComputedRowValue::GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) {
  Result().GetRawByteBuffer(Buffer, Count);
}
bool TKVRComputedRowValue::ReadRawBoolean() {
  return Result().ReadRawBoolean();
}
int16_t TKVRComputedRowValue::ReadRawSmallInt() {
  return Result().ReadRawSmallInt();
}
int32_t TKVRComputedRowValue::ReadRawInteger() {
  return Result().ReadRawInteger();
}
int64_t TKVRComputedRowValue::ReadRawLargeInt() {
  return Result().ReadRawLargeInt();
}
Currency TKVRComputedRowValue::ReadRawCurrency() {
  return Result().ReadRawCurrency();
}
double TKVRComputedRowValue::ReadRawDouble() {
  return Result().ReadRawDouble();
}

void TKVRComputedRowValue::SetNullFlag(bool Value) {
  if (FLoading) FValue->SetNullFlag(Value);
}
void TKVRComputedRowValue::SetSize(int32_t Value) {
  if (FLoading) FValue->SetSize(Value);
}
void TKVRComputedRowValue::SetLength(int32_t Value) {
  if (FLoading) FValue->SetLength(Value);
}
void TKVRComputedRowValue::WriteRawString(std::u16string_view Value) {
  if (FLoading) FValue->WriteRawString(Value);
}
void TKVRComputedRowValue::WriteRawAnsiString(std::string_view Value) {
  if (FLoading) FValue->WriteRawAnsiString(Value);
}
void TKVRComputedRowValue::WriteRawUnicodeString(std::u16string_view Value) {
  if (FLoading) FValue->WriteRawUnicodeString(Value);
}
void TKVRComputedRowValue::WriteRawBytes(const uint8_t* Bytes, int32_t Count) {
  if (FLoading) FValue->WriteRawBytes(Bytes, Count);
}
void TKVRComputedRowValue::LoadRawBlob(TKVRStream* Stream, int32_t Count) {
  if (FLoading) FValue->LoadRawBlob(Stream, Count);
}
void TKVRComputedRowValue::WriteRawBoolean(bool Value) {
  if (FLoading) FValue->WriteRawBoolean(Value);
}
void TKVRComputedRowValue::WriteRawSmallInt(int16_t Value) {
  if (FLoading) FValue->WriteRawSmallInt(Value);
}
void TKVRComputedRowValue::WriteRawInteger(int32_t Value) {
  if (FLoading) FValue->WriteRawInteger(Value);
}
void TKVRComputedRowValue::WriteRawLargeInt(int64_t Value) {
  if (FLoading) FValue->WriteRawLargeInt(Value);
}
void TKVRComputedRowValue::WriteRawCurrency(Currency Value) {
  if (FLoading) FValue->WriteRawCurrency(Value);
}
void TKVRComputedRowValue::WriteRawDouble(double Value) {
  if (FLoading) FValue->WriteRawDouble(Value);
}

}  // namespace kvr
