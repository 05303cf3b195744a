// Index keys: the key values of a row for one index (TKVRIndexKeyValues, values owned by the row),
// owned key values for searches (TKVRContainedIndexKeyValues), and a cursor on one entry and row of an
// index page whose values read and write the page bytes in place (TKVRIndexKey). One thread at a time.
//
// Stored form of one key (KeySize bytes): one slot per index column in index-column order; the slot
// of column i starts at the sum of the IndexSizes (Size + 1) of the columns before it.
//   0   Byte   not-null flag: 1 the column has a value, 0 NULL
//   1   Size   the value; bytes beyond the stored value carry no meaning
// Values after the flag (little-endian; a character is 1 byte in the code page or 2 bytes UTF-16):
//   Char fixed or GUID   exactly Length characters, blank-padded, no count
//   Char variable        Word character count, then at most Length characters (longer text is cut)
//   Byte fixed or GUID   exactly Length bytes; variable: Word count, then at most Length bytes
//   Boolean 1 byte; SmallInt Int16; Integer, Date, Time, year-month interval Int32;
//   BigInt, Timestamp, day-time interval Int64; Float IEEE double; Decimal Int64 value × 10000
//   BLOB and CLOB        nothing (a text index indexes their words instead)
// A text index has one slot holding one word: variable Char of TextWordLength characters, Size
// TextWordLength × character width + 2, so KeySize = TextWordLength × width + 3.
// Example: a key on (INTEGER, VARCHAR(4) ANSI) holding 7, 'ab' is
//   01 07 00 00 00 | 01 02 00 61 62 ?? ??        (KeySize 5 + 7 = 12)
// A page entry is the key followed by Number (Int32) in a unique index, or by RowCount (Word) in a
// non-unique one, whose rows (RowID Int32, Number Int32, ascending by RowID) lie in the page's row
// area (kvrindexpage.h). A unique entry reads RowID 0 and RowCount 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrslotvalue.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

class TKVRBitmap;
class TKVRIndexKey;

// The stored key layout of one index, worked out once from its definition so that key reads and
// compares look nothing up in the catalog. Holds a reference to the index and its source columns,
// which must outlive it.
class TKVRIndexKeyDef {
 public:
  struct TKVRKeyColumn {
    TKVRColumn* Column = nullptr;  // the source column; nullptr in a text index
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;  // TextWordLength in a text index
    int32_t Size = 0;    // bytes after the flag byte
    int32_t Scale = 0;
    int32_t Collation = 0;
    bool Descending = false;
    int32_t SlotOffset = 0;  // offset of the flag byte within the key
  };

  // The layout of Index in CharacterSetToUse. UniqueKeys: entries carry their Number and no rows
  // (primary keys). A text index (IndexType 4) gets one word slot of TextWordLength characters. An
  // index column without a source column raises the index columns' error.
  TKVRIndexKeyDef(TKVRIndex& Index, int32_t CharacterSetToUse, bool UniqueKeys, int32_t TextWordLength);

  TKVRIndex& Index() const { return *FIndex; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool UniqueKeys() const { return FUniqueKeys; }
  bool TextIndex() const { return FTextIndex; }
  int32_t TextWordLength() const { return FTextWordLength; }
  int32_t KeySize() const { return FKeySize; }
  int32_t Count() const { return static_cast<int32_t>(FColumns.size()); }
  const TKVRKeyColumn& Columns(int32_t Index) const { return FColumns[static_cast<size_t>(Index)]; }

 private:
  TKVRIndex* FIndex;
  int32_t FCharacterSet;
  bool FUniqueKeys;
  bool FTextIndex;
  int32_t FTextWordLength;
  int32_t FKeySize = 0;
  std::vector<TKVRKeyColumn> FColumns;
};

// What a key cursor reads of its page: the page's bytes and its entry bookkeeping. The index page
// keeps these up to date; a key only reads them.
class TKVRIndexPageLayout {
 public:
  TKVRIndexPageLayout() = default;
  TKVRIndexPageLayout(const TKVRIndexPageLayout&) = delete;
  TKVRIndexPageLayout& operator=(const TKVRIndexPageLayout&) = delete;

  // The stream holding the page bytes from offset 0.
  TKVRMemoryStream& PageStream() const { return *FPageStream; }
  int32_t HeaderSize() const { return FHeaderSize; }
  int32_t KeyStreamSize() const { return FKeyStreamSize; }
  int32_t RowStreamSize() const { return FRowStreamSize; }
  int32_t KeyCount() const { return FKeyCount; }
  // Rows of entries 0 .. Index - 1 (non-unique pages); Index in 0 .. KeyCount - 1.
  int32_t KeyRowCounts(int32_t Index) const { return FKeyRowCounts[static_cast<size_t>(Index)]; }

 protected:
  explicit TKVRIndexPageLayout(TKVRMemoryStream& PageStreamToUse) : FPageStream(&PageStreamToUse) {}
  ~TKVRIndexPageLayout() = default;

  TKVRMemoryStream* FPageStream = nullptr;
  int32_t FHeaderSize = 0;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FKeyCount = 0;
  std::vector<int32_t> FKeyRowCounts;
};

// The key values of one index taken from a row: the values belong to the row (not owned), the row ID
// is the key's own.
class TKVRIndexKeyValues : public TKVRKeyValues {
 public:
  TKVRIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner);

  const TKVRIndexKeyDef& OwnerIndex() const { return *FOwnerIndex; }
  // The values become NULL, then RowID 0.
  void Clear() override;
  int32_t GetColumnCollation(int32_t Index) override { return FOwnerIndex->Columns(Index).Collation; }
  bool GetColumnDescending(int32_t Index) override { return FOwnerIndex->Columns(Index).Descending; }
  int32_t RowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 protected:
  TKVRIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner, bool OwnsValuesToUse);

 private:
  const TKVRIndexKeyDef* FOwnerIndex;
  int32_t FRowID = 0;
};

// A search value of one index column: typed as the column (a text index: its word), cutting text and
// bytes to the length silently.
class TKVRContainedIndexKeyValue : public TKVRContainedValue {
 public:
  TKVRContainedIndexKeyValue(int32_t CharacterSetToUse, const TKVRIndexKeyDef::TKVRKeyColumn& Column);
};

// Key values that own one value per index column. Count may be set lower (a partial key); every value
// made at construction stays owned until destruction.
class TKVRContainedIndexKeyValues : public TKVRIndexKeyValues {
 public:
  TKVRContainedIndexKeyValues(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner);
  ~TKVRContainedIndexKeyValues() override;

  TKVRValue* CreateValue(int32_t Index) override;
  // Count becomes FromValues' count (at most the index's columns), then values and RowID are copied.
  void Assign(TKVRValues& FromValues) override;

 private:
  // The values made at construction: freeing them must not read the index definition, which a
  // closing table may have freed before the cursor holding these keys.
  int32_t FMadeCount = 0;
};

// One column value of the entry a key cursor stands on, read and written in the page bytes.
class TKVRIndexKeyValue final : public TKVRSlotValue<TKVRIndexKeyValue, TKVRValue> {
 public:
  TKVRIndexKeyValue(TKVRIndexKey& Owner, int32_t BindPosition, int32_t BindOffset);

  int32_t KeyPosition() const { return FKeyPosition; }
  int32_t KeyOffset() const { return FKeyOffset; }
  TKVRColumn* Column() const { return FColumn; }
  int32_t ColumnLength() const { return FColumnLength; }
  int32_t ColumnSize() const { return FColumnSize; }

  // As the general assignment; a non-NULL datum of the key's own integer, date or time type is
  // written straight into the slot (an insert assigns every entry's key).
  void Assign(TKVRValue& FromValue) override;
  bool Null() override;
  void SetNullFlag(bool Value) override;
  int32_t Size() override { return FColumnSize; }
  void SetSize(int32_t Value) override { (void)Value; }
  // Char and Byte: ColumnLength when fixed, else the stored count; other types 0.
  int32_t Length() override;
  void SetLength(int32_t Value) override { (void)Value; }
  TKVRMemoryStream* GetRawBlobStream() override { return nullptr; }
  void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) override;
  // Fixed: exactly ColumnLength units, text blank-padded; variable: count plus at most ColumnLength.
  void WriteRawAnsiString(std::string_view Value) override;
  void WriteRawUnicodeString(std::u16string_view Value) override;
  using TKVRValue::WriteRawBytes;
  void WriteRawBytes(const uint8_t* Bytes, int32_t Count) override;
  // Large objects are not stored in keys.
  void LoadRawBlob(TKVRStream* Stream, int32_t Count) override;

 private:
  bool IsVariable() const { return (FDataType == dtCharacter || FDataType == dtByte) && FSubType == subVarLength; }
  // The slot's flag byte in the page, or nullptr when the page does not hold the whole slot.
  const uint8_t* ReadableSlot() const;
  // The same for writing, growing the page stream to hold the slot; raises without a page.
  uint8_t* WritableSlot();
  // What the shared slot readers and writers ask (kvrslotvalue.h).
  friend class TKVRSlotValue<TKVRIndexKeyValue, TKVRValue>;
  bool HoldsText() const { return FDataType == dtCharacter; }
  int32_t SlotDataSize() const { return FColumnSize; }
  int32_t WritableDataSize() const { return FColumnSize; }
  void DataWritten() {}
  void ToUnicode(std::string_view Text, std::u16string& Result) const;
  void ToAnsi(std::u16string_view Text, std::string& Result) const;
  // Stores Count units of Width bytes: a count first when variable, padding with Pad when fixed.
  void StoreUnits(const void* Data, int32_t Count, int32_t Width, bool BlankPad);

  TKVRIndexKey& FIndexKey;
  int32_t FKeyPosition;
  int32_t FKeyOffset;
  TKVRColumn* FColumn;
  int32_t FColumnLength;
  int32_t FColumnSize;
  std::string FAnsiScratch;
};

// A cursor on one entry (and, non-unique, one row of it) of an index page. Its values read the page
// in place. The page must stay loaded while the key is bound to it; positions are recomputed from
// KeyIndex and RowIndex when the cursor moves.
class TKVRIndexKey : public TKVRKeyValues {
 public:
  // Positions zero, one value per index column bound to its slot; no page yet.
  TKVRIndexKey(int32_t CharacterSetToUse, const TKVRIndexKeyDef& Owner);

  const TKVRIndexKeyDef& OwnerIndex() const { return *FOwnerIndex; }
  TKVRIndexPageLayout* IndexPage() const { return FIndexPage; }
  // The cursor keeps KeyIndex and RowIndex; its offsets are recomputed for the new page.
  void SetIndexPage(TKVRIndexPageLayout* Value);
  int32_t KeyIndex() const { return FKeyIndex; }
  int32_t RowIndex() const { return FRowIndex; }
  int32_t PageOffset() const { return FPageOffset; }
  int32_t KeyOffset() const { return FKeyOffset; }
  int32_t RowIDPageOffset() const { return FRowIDPageOffset; }

  TKVRValue* CreateValue(int32_t Index) override;
  // The key order (kvrvalues.h) of this entry against ValuesToCompare; fixed-width values of the
  // same type compare straight from the page bytes.
  int32_t Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;
  // The search values of one page search, read once: up to four leading values, each NULL or a
  // fixed-width value of its key column's own type. Usable false: Compare must do each step.
  struct TFixedOperand {
    static constexpr int32_t MaxColumns = 4;
    bool Usable = false;
    int32_t Count = 0;
    bool Null[MaxColumns] = {};
    int64_t Integer[MaxColumns] = {};
    double Float[MaxColumns] = {};
  };
  // Reads ValuesToCompare once for compares against this index's entries.
  void CaptureOperand(TKVRValues& ValuesToCompare, TFixedOperand& Operand) const;
  // Compare's result against the captured values; Compare itself when Operand is not usable or the
  // page does not hold the entry's key bytes.
  int32_t CompareOperand(const TFixedOperand& Operand, TKVRValues& ValuesToCompare, int32_t PartialLength,
                       bool CaseInsensitive);
  // CompareOperand's result for entry KeyIndex of the page (0 .. KeyCount - 1), read in place: the key
  // is moved there (MoveTo) only when Compare has to do the step. For the halving of a page search,
  // which moves the key once, to the entry it compared last.
  int32_t CompareOperandOfEntry(const TFixedOperand& Operand, int32_t KeyIndex, TKVRValues& ValuesToCompare,
                                int32_t PartialLength, bool CaseInsensitive);
  // Receives the row numbers (1 and above) a page walk marks, in page order, as runs of consecutive
  // numbers.
  class TRowSink {
   public:
    virtual void Rows(int32_t FirstNumber, int32_t LastNumber) = 0;

   protected:
    ~TRowSink() = default;
  };
  // The rows of a key range on this page, read straight from its bytes: from the current row on,
  // every entry up to the first that sorts after Operand. Each row of an entry whose first
  // NumKeyValues values hold no NULL goes to Sink; entries holding a NULL are passed over. First and
  // Last are the first and last entry marked (-1: none); Stopped tells that an entry after Operand
  // ended the walk, on which the key then stands (row 0). True when the walk ended so or at the
  // page's end (the key on its last row); false when it stands on an entry left to the caller's
  // compare per key (Operand not usable, bytes or rows the page does not hold).
  bool MarkEntriesNotAfter(const TFixedOperand& Operand, int32_t NumKeyValues, TRowSink& Sink, int32_t& First,
                           int32_t& Last, bool& Stopped);
  // Zero-fills the key bytes (every value NULL) and, non-unique, the current row's RowID.
  void Clear() override;
  int32_t GetColumnCollation(int32_t Index) override { return FOwnerIndex->Columns(Index).Collation; }
  bool GetColumnDescending(int32_t Index) override { return FOwnerIndex->Columns(Index).Descending; }
  // Unique: 0, writes ignored; else the current row's RowID.
  int32_t RowID() override;
  void SetRowID(int32_t Value) override;
  // Leaf: the row's buffer number in the row file; internal: the child page number.
  // Inline: a walk reads it several times per step.
  int32_t Number() const {
    if (FIndexPage == nullptr) return 0;
    const int32_t Offset = Unique() ? FPageOffset + FOwnerIndex->KeySize() : FRowIDPageOffset + RowNumberOffset;
    const uint8_t* At = PageAt(Offset, 4);
    return At == nullptr ? 0 : GetUnaligned<int32_t>(At);
  }
  void SetNumber(int32_t Value);
  // Rows of the entry on this page; unique: 1, writes ignored.
  int32_t RowCount() const;
  void SetRowCount(int32_t Value);
  void IncRowCount(int32_t IncrementBy) { SetRowCount(RowCount() + IncrementBy); }
  void DecRowCount(int32_t IncrementBy) { SetRowCount(RowCount() - IncrementBy); }

  // Entry 0, row 0 (RowIDPageOffset 0 on an empty page).
  void First();
  // The last row of the last entry; on an empty page as First.
  void Last();
  // The next row of the entry, else the first row of the next entry; false, unmoved, at the end.
  bool Next();
  // The previous row, else the last row of the previous entry; false, unmoved, at the start.
  bool Prior();
  // Entry NewKeyIndex, row 0.
  void MoveTo(int32_t NewKeyIndex);
  // Row NewRowIndex of the current entry.
  void MoveToRow(int32_t NewRowIndex);
  void FirstRow() { MoveToRow(0); }
  void LastRow();
  // The position of KeyToUse, which stands on the same page.
  void MoveToKey(const TKVRIndexKey& KeyToUse);
  // Unique: 0. Else the entry's row with SearchRowID (0), or the last row compared (-1: its RowID is
  // below, 1: above); past the last row the cursor is left on the last row.
  int32_t SearchRow(int32_t SearchRowID);
  // As SearchRow, but a final -1 leaves the cursor one row on: where SearchRowID would be inserted.
  int32_t SearchRowForInsert(int32_t SearchRowID);
  // Whether any (all) of the first NumKeyValues values is NULL; AllNull(0) is true.
  bool AnyNull(int32_t NumKeyValues);
  bool AllNull(int32_t NumKeyValues);
  // From the current row to the entry's last row (first row), sets bit Number in Bitmap for every
  // Number within the bitmap's bits; ends on the last (first) row.
  void SetNextBitmapValue(TKVRBitmap& Bitmap);
  void SetPriorBitmapValue(TKVRBitmap& Bitmap);

 private:
  friend class TKVRIndexKeyValue;

  // A row of a non-unique entry: RowID, then Number.
  static constexpr int32_t RowNumberOffset = 4;
  bool Unique() const { return FOwnerIndex->UniqueKeys(); }
  uint8_t* PageBytes() const { return FIndexPage->PageStream().Memory(); }
  // Page bytes at Offset for Count bytes, or nullptr when the page does not hold them.
  uint8_t* PageAt(int32_t Offset, int32_t Count) const {
    TKVRMemoryStream& Stream = FIndexPage->PageStream();
    if (Offset < 0 || static_cast<int64_t>(Offset) + Count > Stream.Size()) return nullptr;
    return Stream.Memory() + Offset;
  }
  // CompareOperand for the key bytes at Key, Operand usable.
  int32_t CompareOperandAt(const TFixedOperand& Operand, const uint8_t* Key) const;
  int32_t RowOffsetOf(int32_t KeyIndex, int32_t RowIndex) const;
  void UpdateOffsets();
  int32_t FindRow(int32_t SearchRowID, bool ForInsert);

  const TKVRIndexKeyDef* FOwnerIndex;
  TKVRIndexPageLayout* FIndexPage = nullptr;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  int32_t FPageOffset = 0;
  int32_t FKeyOffset = 0;
  int32_t FRowIDPageOffset = 0;
};

}  // namespace kvr
