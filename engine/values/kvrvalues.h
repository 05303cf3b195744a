// Ordered lists of typed values (parameter lists, rows, IN lists, cursor columns, routine arrays) and
// the key-value list of one index entry with its row identifier. A list either owns its values or
// references values owned elsewhere; that is fixed at creation. One thread at a time.
//
// Stream form of a list: Integer count, then each value's stream form (kvrvalue.h) in order.
// A key-value list adds its row identifier as an Integer after the values: the key (Integer 5, NULL)
// with row identifier 7 is 02 00 00 00 | 00 05 00 00 00 | 01 | 07 00 00 00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

using TKVRValuesArray = std::vector<TKVRValue*>;

class TKVRKeyValues;
class TKVRRowValues;

class TKVRValues : public TKVRBaseObject {
 public:
  // An empty list (capacity 0) that owns its values; new values get CharacterSetToUse.
  explicit TKVRValues(int32_t CharacterSetToUse);
  // An owning list frees its values, last first.
  ~TKVRValues() override;
  TKVRValues(const TKVRValues&) = delete;
  TKVRValues& operator=(const TKVRValues&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  bool OwnsValues() const { return FOwnsValues; }
  int32_t Count() const { return FCount; }
  // The value in slot Index (0 to Capacity - 1); nullptr for an empty slot.
  TKVRValue* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  // Always a multiple of 8.
  int32_t Capacity() const { return FCapacity; }
  // The new capacity is Value rounded up to a multiple of 8. A capacity below the count frees the values
  // beyond it in an owning list (last first) and makes it the count; new slots are empty. A capacity
  // past the 32-bit range raises std::bad_alloc and changes nothing.
  void SetCapacity(int32_t Value);

  // A new value for slot Index, owned by the caller until stored; the base makes none (nullptr).
  virtual TKVRValue* CreateValue(int32_t Index);
  // Only sets the count: no value is made or freed and the capacity is unchanged, so the caller keeps
  // Count within the capacity.
  virtual void SetCount(int32_t Count);
  // Appends Value (the capacity grows in steps of 8).
  virtual void Add(TKVRValue* Value);
  // Inserts Value at InsertPos (0 to Count), moving the later values up.
  virtual void Insert(int32_t InsertPos, TKVRValue* Value);
  // Removes the value at DeletePos (below Count), moving the later values down. Never frees it, even
  // in an owning list: the caller frees what it removes. Nothing for an empty list.
  virtual void Delete(int32_t DeletePos);
  // Empties every slot in use (freeing nothing); Count becomes 0.
  virtual void DeleteAll();
  // Every value becomes NULL (and cleared).
  virtual void Clear();
  // An owning list assigns, with conversion, each source value to its own value at the same index below
  // the smaller count. A referencing list takes the source's value objects into its first slots (the
  // count is left alone: callers set it first).
  virtual void Assign(TKVRValues& FromValues);
  // Value by value below the smaller count: the first non-zero comparison decides, 0 when all are equal
  // (a longer list does not sort after its prefix). Text compares under each value's own collation, and
  // only its last value against ValuesToCompare's last one uses PartialLength.
  virtual int32_t Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive);
  // The stream form (top of this file).
  virtual void Save(TKVRMemoryStream& Stream);
  // Reads the stream form into the list: values beyond the stored count are freed (owning list) or their
  // slots emptied; missing values are made with CreateValue. Raises the corrupt-stream error (601),
  // changing nothing (the stream's position included), for a count or a value form the remaining bytes
  // cannot hold; and a plain exception for a slot with no value to load into (a referencing list, or a
  // CreateValue that makes none), before anything is read into it: the list then holds the values
  // before that slot only.
  virtual void Load(TKVRMemoryStream& Stream);
  // This list when it is a row's values or an index entry's key values, else nullptr: the per-row
  // copies ask it instead of searching the type at run time.
  virtual TKVRRowValues* AsRowValues() { return nullptr; }
  virtual TKVRKeyValues* AsKeyValues() { return nullptr; }

  // Binary search of a list sorted ascending under FindCollation: 0 with ValueIndex at a value equal to
  // Value; otherwise -1 or 1 with ValueIndex at the position where Value would be inserted.
  int32_t FindValue(TKVRValue& Value, int32_t FindCollation, int32_t& ValueIndex);
  // Sorts the values in use ascending under SortCollation (not stable). Values that order inconsistently
  // (NaN) leave the order undefined but never take the sort outside the list.
  void Sort(int32_t SortCollation);
  // An owning list frees all its values, last first; the list is empty afterwards. A referencing list
  // only empties its slots.
  void FreeValues();

 protected:
  // For lists that reference values owned elsewhere (OwnsValuesToUse false) or decide it themselves.
  TKVRValues(int32_t CharacterSetToUse, bool OwnsValuesToUse);
  // Load, with TrailerSize more bytes that must follow the values (a subclass's own fields).
  void LoadValues(TKVRMemoryStream& Stream, int32_t TrailerSize);
  // A block of the list's own with room for Count values of at most SlotSize bytes each, for a
  // subclass that makes its values in place (placement new at ValueBlockSlot) instead of one
  // allocation each. A value in the block is freed by its destructor alone, wherever the list frees
  // it. No value may live in the old block when it is replaced.
  void ReserveValueBlock(int32_t Count, size_t SlotSize);
  // The place of value Index (below the reserved count) in the block.
  void* ValueBlockSlot(int32_t Index) const { return FValueBlock.get() + static_cast<size_t>(Index) * FValueSlotSize; }

 private:
  // Frees an owned value: in place when it lives in the block, else with delete.
  void FreeValue(TKVRValue* Value);
  void QuickSort(int32_t Low, int32_t High, int32_t SortCollation);

  int32_t FCharacterSet;
  bool FOwnsValues;
  // The slots: the first eight inside the list (the capacity of most rows, keys and parameter
  // lists, which then allocate nothing for them), a larger capacity on the heap.
  static constexpr int32_t InlineSlots = 8;
  TKVRValue* FInlineItems[InlineSlots] = {};
  std::vector<TKVRValue*> FMoreItems;
  TKVRValue** FItems = FInlineItems;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
  std::unique_ptr<std::byte[]> FValueBlock;
  size_t FValueSlotSize = 0;
  size_t FValueBlockSize = 0;
};

// The key column values of one index entry and its row identifier. The values are referenced, not
// owned (unless a subclass says otherwise); the subclass that sits on an index gives each column's
// collation and direction and keeps the row identifier.
class TKVRKeyValues : public TKVRValues {
 public:
  explicit TKVRKeyValues(int32_t CharacterSetToUse) : TKVRValues(CharacterSetToUse, false) {}

  // The list assignment, then the row identifier when FromValues is a key-value list too.
  void Assign(TKVRValues& FromValues) override;
  TKVRKeyValues* AsKeyValues() override { return this; }
  // Column by column below the smaller count under each column's collation; a descending column turns
  // its result around. -1 when either list is empty; the row identifier takes no part.
  int32_t Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;
  // The list's stream form, then the row identifier.
  void Save(TKVRMemoryStream& Stream) override;
  void Load(TKVRMemoryStream& Stream) override;

  virtual int32_t GetColumnCollation(int32_t Index) = 0;
  virtual bool GetColumnDescending(int32_t Index) = 0;
  virtual int32_t RowID() = 0;
  virtual void SetRowID(int32_t Value) = 0;

 protected:
  TKVRKeyValues(int32_t CharacterSetToUse, bool OwnsValuesToUse) : TKVRValues(CharacterSetToUse, OwnsValuesToUse) {}
};

}  // namespace kvr
