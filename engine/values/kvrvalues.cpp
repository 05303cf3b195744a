#include "engine/values/kvrvalues.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr int32_t CapacityBlock = 8;

// Text values compare under a collation and may compare partially; others compare plainly.
int32_t CompareItem(TKVRValue& Item, TKVRValue& Other, bool Last, int32_t PartialLength, bool CaseInsensitive,
                    int32_t Collation) {
  if (IsTextType(Item.DataType(), Item.SubType()))
    return Item.Compare(Other, Last ? PartialLength : 0, CaseInsensitive, Collation);
  return Item.Compare(Other, 0, false, 0);
}

}  // namespace

TKVRValues::TKVRValues(int32_t CharacterSetToUse) : TKVRValues(CharacterSetToUse, true) {}

TKVRValues::TKVRValues(int32_t CharacterSetToUse, bool OwnsValuesToUse)
    : FCharacterSet(CharacterSetToUse), FOwnsValues(OwnsValuesToUse) {}

TKVRValues::~TKVRValues() {
  if (FOwnsValues)
    for (int32_t I = FCount - 1; I >= 0; --I) FreeValue(FItems[static_cast<size_t>(I)]);
}

void TKVRValues::SetCapacity(int32_t Value) {
  const int64_t Rounded = RoundUpToMultiple(Value < 0 ? 0 : Value, CapacityBlock);
  // The count and the slot indexes are 32-bit; refused before anything changes.
  if (Rounded > INT32_MAX) throw std::bad_alloc();
  const int32_t NewCapacity = static_cast<int32_t>(Rounded);
  if (NewCapacity == FCapacity) return;
  if (NewCapacity < FCount) {
    for (int32_t I = FCount - 1; I >= NewCapacity; --I) {
      TKVRValue*& Slot = FItems[static_cast<size_t>(I)];
      if (FOwnsValues) FreeValue(Slot);
      Slot = nullptr;
    }
    FCount = NewCapacity;
  }
  if (NewCapacity <= InlineSlots) {
    if (FItems != FInlineItems) {
      std::copy(FItems, FItems + NewCapacity, FInlineItems);
      FItems = FInlineItems;
      std::vector<TKVRValue*>().swap(FMoreItems);
    }
    std::fill(FInlineItems + NewCapacity, FInlineItems + InlineSlots, nullptr);
  } else if (FItems == FInlineItems) {
    // Made before anything changes: a failed allocation leaves the list as it was.
    std::vector<TKVRValue*> More(static_cast<size_t>(NewCapacity), nullptr);
    std::copy(FInlineItems, FInlineItems + InlineSlots, More.begin());
    FMoreItems.swap(More);
    std::fill(FInlineItems, FInlineItems + InlineSlots, nullptr);
    FItems = FMoreItems.data();
  } else {
    FMoreItems.resize(static_cast<size_t>(NewCapacity), nullptr);
    FItems = FMoreItems.data();
  }
  FCapacity = NewCapacity;
}

void TKVRValues::FreeValue(TKVRValue* Value) {
  const auto* Address = reinterpret_cast<const std::byte*>(Value);
  if (Value != nullptr && FValueBlock && Address >= FValueBlock.get() && Address < FValueBlock.get() + FValueBlockSize)
    Value->~TKVRValue();
  else
    delete Value;
}

void TKVRValues::ReserveValueBlock(int32_t Count, size_t SlotSize) {
  constexpr size_t Alignment = alignof(std::max_align_t);
  SlotSize = (SlotSize + Alignment - 1) / Alignment * Alignment;
  const size_t Size = static_cast<size_t>(Count < 0 ? 0 : Count) * SlotSize;
  FValueSlotSize = SlotSize;
  if (FValueBlock && Size <= FValueBlockSize) return;
  FValueBlock.reset();
  FValueBlockSize = 0;
  if (Size == 0) return;
  FValueBlock.reset(new std::byte[Size]);
  FValueBlockSize = Size;
}

TKVRValue* TKVRValues::CreateValue(int32_t Index) {
  (void)Index;
  return nullptr;
}

void TKVRValues::SetCount(int32_t Count) { FCount = Count; }

void TKVRValues::Add(TKVRValue* Value) {
  // Room that SetCapacity would keep as it is (rows fill their reserved slots this way).
  if (FCount < FCapacity && FCount + 1 > FCapacity - CapacityBlock) {
    FItems[static_cast<size_t>(FCount++)] = Value;
    return;
  }
  // The capacity first: when it cannot grow, the count is still the old one.
  SetCapacity(FCount + 1);
  ++FCount;
  FItems[static_cast<size_t>(FCount - 1)] = Value;
}

void TKVRValues::Insert(int32_t InsertPos, TKVRValue* Value) {
  const int32_t OldCount = FCount;
  SetCapacity(FCount + 1);
  ++FCount;
  for (int32_t I = OldCount; I > InsertPos; --I) FItems[static_cast<size_t>(I)] = FItems[static_cast<size_t>(I - 1)];
  FItems[static_cast<size_t>(InsertPos)] = Value;
}

void TKVRValues::Delete(int32_t DeletePos) {
  if (FCount == 0) return;
  for (int32_t I = DeletePos; I < FCount - 1; ++I) FItems[static_cast<size_t>(I)] = FItems[static_cast<size_t>(I + 1)];
  FItems[static_cast<size_t>(FCount - 1)] = nullptr;
  --FCount;
}

void TKVRValues::DeleteAll() {
  for (int32_t I = 0; I < FCount; ++I) FItems[static_cast<size_t>(I)] = nullptr;
  FCount = 0;
}

void TKVRValues::FreeValues() {
  for (int32_t I = FCount - 1; I >= 0; --I) {
    TKVRValue*& Slot = FItems[static_cast<size_t>(I)];
    if (FOwnsValues) FreeValue(Slot);
    Slot = nullptr;
  }
  FCount = 0;
}

void TKVRValues::Clear() {
  for (int32_t I = 0; I < FCount; ++I)
    if (TKVRValue* Value = FItems[static_cast<size_t>(I)]) Value->SetNull(true);
}

void TKVRValues::Assign(TKVRValues& FromValues) {
  if (FOwnsValues) {
    const int32_t Count = FCount < FromValues.FCount ? FCount : FromValues.FCount;
    for (int32_t I = 0; I < Count; ++I) Items(I)->Assign(*FromValues.Items(I));
    return;
  }
  SetCapacity(FromValues.FCount);
  for (int32_t I = 0; I < FromValues.FCount; ++I) FItems[static_cast<size_t>(I)] = FromValues.Items(I);
  for (int32_t I = FCount; I < FCapacity; ++I) FItems[static_cast<size_t>(I)] = nullptr;
}

int32_t TKVRValues::Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t Count = FCount < ValuesToCompare.FCount ? FCount : ValuesToCompare.FCount;
  for (int32_t I = 0; I < Count; ++I) {
    TKVRValue& Item = *Items(I);
    const int32_t Result = CompareItem(Item, *ValuesToCompare.Items(I), I == ValuesToCompare.FCount - 1,
                                       PartialLength, CaseInsensitive, Item.Collation());
    if (Result != 0) return Result;
  }
  return 0;
}

int32_t TKVRValues::FindValue(TKVRValue& Value, int32_t FindCollation, int32_t& ValueIndex) {
  ValueIndex = 0;
  if (FCount == 0) return 1;
  int32_t Low = 0;
  int32_t High = FCount - 1;
  int32_t Result = 1;
  while (Low <= High) {
    const int32_t Mid = Low + (High - Low) / 2;
    ValueIndex = Mid;
    Result = Items(Mid)->Compare(Value, 0, false, FindCollation);
    if (Result < 0)
      Low = Mid + 1;
    else if (Result == 0)
      break;
    else
      High = Mid - 1;
  }
  if (Result < 0 && ValueIndex < FCount) ++ValueIndex;
  return Result;
}

void TKVRValues::Sort(int32_t SortCollation) {
  if (FCount > 1) QuickSort(0, FCount - 1, SortCollation);
}

void TKVRValues::QuickSort(int32_t Low, int32_t High, int32_t SortCollation) {
  while (Low < High) {
    int32_t I = Low;
    int32_t J = High;
    TKVRValue& Pivot = *Items(Low + (High - Low) / 2);
    do {
      // The scans are bounded: a value that orders inconsistently (NaN sorts after everything, itself
      // included) must not carry an index past the part being sorted.
      while (I < High && Items(I)->Compare(Pivot, 0, false, SortCollation) < 0) ++I;
      while (J > Low && Items(J)->Compare(Pivot, 0, false, SortCollation) > 0) --J;
      if (I <= J) {
        std::swap(FItems[static_cast<size_t>(I)], FItems[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    // Recurse into the smaller part and loop on the larger one, so the depth stays logarithmic.
    if (J - Low < High - I) {
      if (Low < J) QuickSort(Low, J, SortCollation);
      Low = I;
    } else {
      if (I < High) QuickSort(I, High, SortCollation);
      High = J;
    }
  }
}

void TKVRValues::Save(TKVRMemoryStream& Stream) {
  Stream.WriteInteger(FCount);
  for (int32_t I = 0; I < FCount; ++I) Items(I)->Save(Stream);
}

void TKVRValues::Load(TKVRMemoryStream& Stream) { LoadValues(Stream, 0); }

void TKVRValues::LoadValues(TKVRMemoryStream& Stream, int32_t TrailerSize) {
  const int32_t Start = Stream.Position();
  const int32_t Count = Stream.ReadInteger();
  // Every stored value takes at least its null byte.
  if (Count < 0 || Count > Stream.Available()) {
    Stream.SetPosition(Start);
    RaiseStreamCorrupt(u"value list");
  }
  // Every value's form is measured, with the value that will read it, before any value changes: a
  // form cut short would otherwise leave part of the list loaded and part of it zeros.
  std::vector<std::unique_ptr<TKVRValue>> Made(static_cast<size_t>(Count));
  int64_t Offset = Stream.Position();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRValue* Value = I < FCount ? FItems[static_cast<size_t>(I)] : nullptr;
    if (Value == nullptr && FOwnsValues) {
      Made[static_cast<size_t>(I)].reset(CreateValue(I));
      Value = Made[static_cast<size_t>(I)].get();
    }
    // The empty slot raises below, once the values before it are loaded.
    if (Value == nullptr) break;
    const int64_t Size = Value->StreamFormSize(Stream, Offset);
    if (Size < 0) {
      Stream.SetPosition(Start);
      RaiseStreamCorrupt(u"value list");
    }
    Offset += Size;
    if (I == Count - 1 && Stream.Size() - Offset < TrailerSize) {
      Stream.SetPosition(Start);
      RaiseStreamCorrupt(u"value list");
    }
  }
  if (Count == 0 && Stream.Available() < TrailerSize) {
    Stream.SetPosition(Start);
    RaiseStreamCorrupt(u"value list");
  }
  SetCapacity(Count);
  if (Count < FCount) {
    for (int32_t I = FCount - 1; I >= Count; --I) {
      TKVRValue*& Slot = FItems[static_cast<size_t>(I)];
      if (FOwnsValues) FreeValue(Slot);
      Slot = nullptr;
    }
  }
  FCount = Count;
  for (int32_t I = 0; I < Count; ++I) {
    TKVRValue*& Slot = FItems[static_cast<size_t>(I)];
    if (Slot == nullptr && FOwnsValues) Slot = Made[static_cast<size_t>(I)].release();
    // Skipping the slot would leave its bytes to be read as the next value's. The list then keeps only
    // the values before the empty slot, so that no empty slot stays in use; the ones after it go as
    // for a Load of fewer values.
    if (Slot == nullptr) {
      for (int32_t J = Count - 1; J > I; --J) {
        TKVRValue*& Rest = FItems[static_cast<size_t>(J)];
        if (FOwnsValues) FreeValue(Rest);
        Rest = nullptr;
      }
      FCount = I;
      throw Exception(FormatString(u"The value list has no value at position %s to load", I));
    }
    Slot->Load(Stream);
  }
}

// ---- Key values ----

void TKVRKeyValues::Assign(TKVRValues& FromValues) {
  TKVRValues::Assign(FromValues);
  if (TKVRKeyValues* Keys = FromValues.AsKeyValues()) SetRowID(Keys->RowID());
}

int32_t TKVRKeyValues::Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t Common = Count() < ValuesToCompare.Count() ? Count() : ValuesToCompare.Count();
  if (Common == 0) return -1;
  for (int32_t I = 0; I < Common; ++I) {
    const int32_t Result = CompareItem(*Items(I), *ValuesToCompare.Items(I), I == ValuesToCompare.Count() - 1,
                                       PartialLength, CaseInsensitive, GetColumnCollation(I));
    if (Result != 0) return GetColumnDescending(I) ? -Result : Result;
  }
  return 0;
}

void TKVRKeyValues::Save(TKVRMemoryStream& Stream) {
  TKVRValues::Save(Stream);
  Stream.WriteInteger(RowID());
}

void TKVRKeyValues::Load(TKVRMemoryStream& Stream) {
  LoadValues(Stream, 4);
  SetRowID(Stream.ReadInteger());
}

}  // namespace kvr
