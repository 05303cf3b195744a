// Index pages: one node of an index's B-tree in one buffer of the index file (kvrindexfile.h), with
// the searches inside one page and the in-page changes tree maintenance rests on: insert an entry,
// split a full page, delete an entry, merge a page into its left neighbour. Used on the owning
// session's thread only.
//
// Page layout (little-endian):
//   0   Integer  NextNumber    leaves: next leaf in key order (0 for the last); free pages: next
//                              free page; internal pages: 0
//   4   Byte     PageType      0 root of a taller tree, 1 internal, 2 leaf, 3 root and only leaf
//   5   Integer  PriorNumber   leaves only (types 2 and 3): previous leaf, 0 for the first
//   5/9 Word     KeyCount      entries on the page
//   HeaderSize (7 for types 0 and 1, 11 for 2 and 3): KeyCount entries in ascending key order,
//        KeyStreamSize bytes each: the key (kvrindexkey.h), then Number (unique) or RowCount (Word)
//   then (non-unique only) the rows, RowStreamSize = 8 bytes each: the rows of entry 0, then of
//        entry 1, ...; within an entry ascending by RowID: RowID (Integer), Number (Integer)
//   then unused bytes up to the page size.
// Number is a row number of the row file on leaves and a child page number on internal pages. Every
// entry row of an internal page equals (key values and RowID) the first row of its child. Equal key
// values are stored once per page; they may continue on the next leaf.
// Example: a unique leaf (page 3, after page 2, last) with one INTEGER entry 5 pointing at row 12:
//   00 00 00 00 03 02 00 00 00 01 00 01 05 00 00 00 0C 00 00 00
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/kvrbuffercache.h"
#include "engine/storage/kvrindexkey.h"

namespace kvr {

class TKVRIndexManager;

// The entries of a run added in key order (TKVRIndexPage::AppendUniqueKeys): SetEntry puts entry
// I's key values and RowID into Values and answers the row number it points at.
class TKVRIndexRunSource {
 public:
  virtual int32_t SetEntry(int32_t I, TKVRKeyValues& Values) = 0;
  // For an index of one integer column: entry I's (non-NULL) key and row number as SetEntry would
  // give them, true; false where the source gives its entries only through SetEntry (the same
  // answer for every entry of a source).
  virtual bool IntegerEntry(int32_t I, int32_t& Key, int32_t& Number) noexcept {
    (void)I;
    (void)Key;
    (void)Number;
    return false;
  }

 protected:
  ~TKVRIndexRunSource() = default;
};

// Page types.
constexpr uint8_t ptRoot = 0;
constexpr uint8_t ptInternal = 1;
constexpr uint8_t ptExternal = 2;
constexpr uint8_t ptRootExternal = 3;

// The dump's name of a page type ("Root Page" ...); empty for an unknown type.
const char16_t* IndexPageTypeName(uint8_t PageType);

class TKVRIndexPage : public TKVRTableFileBuffer, public TKVRIndexPageLayout {
 public:
  // An empty page of type 3 bound to Owner's selected index.
  explicit TKVRIndexPage(TKVRIndexManager& Owner);
  // The same page whose bytes are cleared only when first needed: at the first copy into it or
  // binding of it (a navigator's private copy that may never be used).
  TKVRIndexPage(TKVRIndexManager& Owner, TUnfilled);

  TKVRIndexManager& IndexManager() const;
  // The layout the page's bytes are read with; nullptr when the file's table has no index.
  const TKVRIndexKeyDef* OwnerIndex() const { return FOwnerIndex; }
  // Binds the page to Index: sizes and the entry bookkeeping are worked out again from the page's
  // fields and bytes. Raises 601 (the page stays unbound) when they do not make a page of Index.
  void Bind(const TKVRIndexKeyDef* Index);
  bool Bound() const { return FBound; }

  uint8_t PageType() const { return FPageType; }
  // A different type recomputes the sizes and marks the page modified.
  void SetPageType(uint8_t Value);
  bool IsLeaf() const { return FPageType >= ptExternal; }
  bool IsRoot() const { return FPageType == ptRoot || FPageType == ptRootExternal; }
  int32_t PriorNumber() const { return FPriorNumber; }
  void SetPriorNumber(int32_t Value);
  void SetKeyCount(int32_t Value);
  // Rows of all entries (unique: KeyCount).
  int32_t RowCount() const { return FRowCount; }
  // HeaderSize + KeyCount × KeyStreamSize + RowCount × RowStreamSize.
  int32_t TotalPageSize() const { return FTotalPageSize; }
  int32_t BufferSize() const;
  int32_t MaxKeyCount() const;
  int32_t MinKeyCount() const { return MaxKeyCount() / 2; }
  bool Overflowed() const { return FTotalPageSize > BufferSize(); }
  bool Underflowed() const { return FRowCount < MinKeyCount(); }

  int32_t HeaderSize() const override { return FHeaderSize; }
  // The base header, then PageType, PriorNumber (leaves) and KeyCount.
  void Save(TKVRMemoryStream& Stream) override;
  // The same fields back; the page is bound again before use (the manager does so).
  void Load(TKVRMemoryStream& Stream) override;
  // Empty, type 3, bound to the manager's selected index.
  void Initialize() override;
  // The base copy, then the index, type, sizes, counts and bookkeeping.
  void Assign(const TKVRTableFileBuffer& FromBuffer) override;
  // Assign with only the first Bytes bytes copied, those of Skipped left out. An unfilled page gets
  // no zeros first: the bytes left out are undefined until written (such a copy reads only those
  // copied).
  void AssignPrefix(const TKVRTableFileBuffer& FromBuffer, int32_t Bytes, TKVRByteRange Skipped = {}) override;
  // The base comparison and equal type, prior page, key count and row count.
  bool Compare(const TKVRTableFileBuffer& BufferToCompare) const override;

  // ---- Searches ----
  // Raises 601 "The index page is empty" when the page has no entries.
  void CheckEntries();
  // Each leaves SearchKey (bound to this page) on the entry and row found and answers the last
  // comparison of the page's key with the search values (-1 before, 0 equal, 1 after). All but
  // SearchKeyForInsert raise 601 "The index page is empty" on a page without entries.
  int32_t Search(TKVRValues& SearchValues, bool CaseInsensitive, TKVRIndexKey& SearchKey);
  // The first entry not before the values (internal pages: the child that may hold it).
  int32_t SearchPartial(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& SearchKey,
                        bool UseSequentialSearch);
  int32_t SearchNext(TKVRValues& SearchValues, bool CaseInsensitive, TKVRIndexKey& SearchKey);
  // The first entry after the values.
  int32_t SearchNextPartial(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                            TKVRIndexKey& SearchKey, bool UseSequentialSearch);
  int32_t SearchRangeStartKey(TKVRValues& SearchKeyValues, TKVRIndexKey& SearchKey);
  int32_t SearchRangeEndKey(TKVRValues& SearchKeyValues, TKVRIndexKey& SearchKey);
  // By key values, then the values' RowID.
  int32_t SearchKey(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey);
  // The place the values (and RowID) would be inserted at; 0 when the key values are there already
  // (the key then stands on the first of the entry's rows whose RowID is not below the values').
  // With AfterLastFirst, the place after the last entry is tried before the halving.
  int32_t SearchKeyForInsert(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey, bool AfterLastFirst = false);
  // SearchKey on the way down to an insert's leaf, the place after the last entry tried first.
  int32_t SearchKeyAfterLastFirst(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey);
  // The first row of the last entry.
  int32_t SearchLast(TKVRIndexKey& SearchKey);

  // ---- Changes ----
  // Inserts the values (and, non-unique, the row NewValues.RowID) with Number NewNumber in order and
  // counts the row in the index header; NewKey ends on it. A duplicate (unique index, or the same row
  // again outside a text index) raises 601 and changes nothing; the same word of the same row in a
  // text index is skipped. The page may be left overflowed.
  void InsertKey(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey);
  // The same with NewKey already on this page where SearchKeyForInsert left it, Found its answer.
  void InsertKeyAt(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey, int32_t Found);
  // InsertKeyAt after the last entry of a unique index's page, for Count entries that each sort
  // after the one before and for which the page has room: Source puts entry From + I's values into
  // NewValues and answers its Number; NewKey (on this page) ends on the last entry added. The rows
  // added are counted once, also when Source raises (the entries added before it stay).
  void AppendUniqueKeys(TKVRIndexRunSource& Source, int32_t From, int32_t Count, TKVRKeyValues& NewValues,
                        TKVRIndexKey& NewKey);
  // Bytes that InsertKeyAt with the same NewKey and Found leaves as they are when the page does not
  // overflow: the entries before the new one or, for another row of an entry already on a
  // non-unique page, those between that entry and the new row's place, whichever is larger.
  TKVRByteRange InsertUnchanged(const TKVRIndexKey& NewKey, int32_t Found) const;
  // Moves the upper half of the rows (whole entries when unique) to the empty NewPage of the same
  // kind, so that neither page exceeds the page size.
  void Split(TKVRIndexPage& NewPage);
  // Removes the row under ExistingKey, and its entry with its last row; uncounts it.
  void DeleteKey(TKVRIndexKey& ExistingKey);
  // Appends every entry and row to MergePage (the leaf before this one, CanMerge checked) and empties
  // this page. MergeAdjustKeyCount 1: this page's first entry continues MergePage's last entry, whose
  // RowCount the caller has raised already.
  void Merge(TKVRIndexPage& MergePage, int32_t MergeAdjustKeyCount);
  // Whether Page's bytes in use fit into this page's unused bytes.
  bool CanMerge(const TKVRIndexPage& Page) const { return BufferSize() - FTotalPageSize >= Page.FTotalPageSize; }
  // The run of consecutive row numbers from Key onwards (Direction 1) or backwards, at most
  // MaxReadAhead; Key is moved.
  int32_t GetReadAhead(TKVRIndexKey& Key, int32_t Direction, int32_t MaxReadAhead);
  // The row position of Key on the page.
  int32_t GetKeyPosition(const TKVRIndexKey& Key) const;

 private:
  enum TEqualMove { emStop, emLeft, emRight };

  // Gives an unfilled page its zero bytes.
  void Fill();

  bool Unique() const { return FOwnerIndex != nullptr && FOwnerIndex->UniqueKeys(); }
  void ComputeSizes();
  // KeyRowCounts, RowCount and TotalPageSize from KeyCount and the entries' RowCounts; with Check,
  // false when they do not fit the page.
  bool ComputeBookkeeping(bool Check);
  // Binary (or sequential) search over the entries; the key ends on the last probe.
  int32_t Probe(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& Key, TEqualMove Move);
  int32_t Sequential(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& Key,
                     bool StopOnEqual);
  // After a last comparison of -1 on a leaf: on to the next row and compare again.
  int32_t StepAndCompare(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& Key,
                         int32_t Result);
  uint8_t* Bytes() { return FPageStream->Memory(); }
  // Room for at least Size bytes.
  void Reserve(int32_t Size);
  // Moves the bytes from Offset up to TotalPageSize by Count (up: a gap; down: closes one).
  void OpenGap(int32_t Offset, int32_t Count);
  void CloseGap(int32_t Offset, int32_t Count);
  // The entry's stored RowCount (non-unique).
  int32_t EntryRowCount(int32_t KeyIndex) const;
  void SetEntryRowCount(int32_t KeyIndex, int32_t Value);
  void CountRow(int32_t Delta);
  // A unique index's entry Entry made and filled with the values and Number, NewKey on it; not counted.
  // Inlined: each insert of a unique key takes it.
  [[gnu::always_inline]] inline void PlaceUniqueEntry(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey,
                                                      int32_t Entry);

  const TKVRIndexKeyDef* FOwnerIndex = nullptr;
  bool FBound = false;
  uint8_t FPageType = ptRootExternal;
  int32_t FPriorNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalPageSize = 0;
};

}  // namespace kvr
