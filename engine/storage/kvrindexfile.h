// The index file of a table: the B-trees of all its indexes in pages of one size (kvrindexpage.h),
// one header entry per index after the common header, pages taken from and given back to the file's
// free chain, per-index page and row counters, and the index-level operations of the table manager:
// create, alter and drop an index's storage, space figures, a read-cost estimate, a text dump and
// the structural verification. Works on one index at a time, the one IndexNumber selects. Used on
// the owning session's thread only (kvrtablefile.h).
//
// Header: the common 54 bytes (kvrtablefile.h), then one entry of 20 bytes per index of the table in
// index-list order (all Integer, little-endian):
//   0  RootNumber     page of the index's root; 0 for an empty index
//   4  InternalPages  pages of type 1 (a root of type 0 is not counted)
//   8  InternalKeys   rows held by pages of type 1
//  12  ExternalPages  leaf pages (types 2 and 3)
//  16  ExternalKeys   rows held by leaves: the index's row count
// ActualHeaderSize = RoundUpToMultiple(54 + 20 × indexes, 8). Page 1 starts at AvailableHeaderSize,
// 8192 (1024 for a system table), page N at AvailableHeaderSize + (N - 1) × IndexPageSize; so a table
// has at most 406 indexes (48 for a system table), and more are refused rather than let the header
// run into page 1.
// Pages on the free chain keep their old bytes; only their NextNumber counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrtablefile.h"

namespace kvr {

class TKVRIndexPage;
class TKVRSparseBitmap;

// Bytes of one index header entry.
constexpr int32_t KVRIndexHeaderSize = 20;

// Texts of the index file.
constexpr const char16_t* SKVRIndexPageName = u"index page";
constexpr const char16_t* SKVRIndexEmpty = u"The %s is empty";
constexpr const char16_t* SKVRIndexDuplicateKeys = u"The index %s contains duplicate keys";
constexpr const char16_t* SKVRIndexMissingKey = u"The index %s is missing a required key";
constexpr const char16_t* SKVRVerifyingIndex = u"Verifying %s %s (structure-only)";
constexpr const char16_t* SKVRInvalidRootPointer = u"Invalid root %s pointer (%s)";
constexpr const char16_t* SKVRInvalidRecursiveRootPointer = u"Invalid recursive root %s pointer (%s)";
constexpr const char16_t* SKVRErrorAccessing = u"Error accessing %s (%s)";
constexpr const char16_t* SKVRInvalidPageNextPointer = u"Invalid next %s %s pointer (%s)";
constexpr const char16_t* SKVRInvalidPriorPointer = u"Invalid prior %s %s pointer (%s)";
constexpr const char16_t* SKVRInvalidKeyCount = u"Invalid %s %s key count (%s)";
constexpr const char16_t* SKVRInvalidKeyValue = u"Invalid %s %s key value (%s)";
constexpr const char16_t* SKVRInvalidKeyRowPointer = u"Invalid %s %s key row pointer (%s)";
constexpr const char16_t* SKVRDuplicateKeyRowPointer = u"Duplicate %s %s key row pointer (%s)";
constexpr const char16_t* SKVRInvalidKeyPagePointer = u"Invalid %s %s key page pointer (%s)";
constexpr const char16_t* SKVRInvalidRecursiveKeyPagePointer = u"Invalid recursive %s %s key page pointer (%s)";
constexpr const char16_t* SKVRInvalidInternalCount = u"Invalid internal %s count (%s)";
constexpr const char16_t* SKVRInvalidInternalKeyCount = u"Invalid internal %s key count (%s)";
constexpr const char16_t* SKVRInvalidExternalCount = u"Invalid external %s count (%s)";
constexpr const char16_t* SKVRInvalidExternalKeyCount = u"Invalid external %s key count (%s)";

// The most indexes an index file header holds: 406, or 48 for a system table. The catalog refuses
// more; storage is the one home of the figure.
int32_t MaxIndexCount(bool SystemObject);

// The counters of one index as the header stores them.
struct TKVRIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  bool operator==(const TKVRIndexHeader&) const = default;
};

// What the index file needs of the table's indexes; the table manager implements it. Index numbers
// are positions in the table's index list.
class TKVRIndexFileTable {
 public:
  virtual ~TKVRIndexFileTable() = default;

  // Bytes of one page, and of the file's cache.
  virtual int32_t IndexPageSize() = 0;
  virtual int64_t MaxIndexBufferSize() = 0;
  // The engine's extension of index files (".KVRIdx" by default).
  virtual std::u16string IndexExtension() = 0;
  virtual int32_t IndexCount() = 0;
  // The stored key layout of the index at IndexNumber; it stays valid while the index is listed.
  virtual const TKVRIndexKeyDef& IndexKeyDef(int32_t IndexNumber) = 0;
  // The index's kind word in messages ("primary key", "index", ...).
  virtual std::u16string IndexTypeName(int32_t IndexNumber) = 0;
  // Marks the index for a rebuild by the table manager.
  virtual void SetRequiresRebuild(int32_t IndexNumber, bool Value) = 0;
  // LastNumber of the table's row file: the highest row number a leaf may point to.
  virtual int32_t RowFileLastNumber() = 0;
  // Enters the entries the table kept back for the index at IndexNumber, which the index file
  // marked unbuilt (TKVRIndexManager::SetIndexUnbuilt) and has just unmarked.
  virtual void BuildUnbuiltIndex(int32_t IndexNumber) { (void)IndexNumber; }
};

// The index file manager.
class TKVRIndexManager : public TKVRTableFileManager {
 public:
  TKVRIndexManager(TKVRStorageOwner& Owner, TKVRIndexFileTable& IndexTable);
  ~TKVRIndexManager() override;

  TKVRIndexFileTable& IndexTable() const { return FIndexTable; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // Selects the index the counters and page operations work on.
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  const std::vector<TKVRIndexHeader>& IndexHeaders() const { return FIndexHeaders; }
  // The selected index's layout; nullptr when the table has no index at IndexNumber.
  const TKVRIndexKeyDef* ActiveIndex();

  // Counters of the selected index; a changed value marks the header modified.
  int32_t RootNumber() const { return Header().RootNumber; }
  void SetRootNumber(int32_t Value) { SetCounter(&TKVRIndexHeader::RootNumber, Value); }
  int32_t InternalPages() const { return Header().InternalPages; }
  void SetInternalPages(int32_t Value) { SetCounter(&TKVRIndexHeader::InternalPages, Value); }
  int32_t InternalKeys() const { return Header().InternalKeys; }
  void SetInternalKeys(int32_t Value) { SetCounter(&TKVRIndexHeader::InternalKeys, Value); }
  int32_t ExternalPages() const { return Header().ExternalPages; }
  void SetExternalPages(int32_t Value) { SetCounter(&TKVRIndexHeader::ExternalPages, Value); }
  int32_t ExternalKeys() const { return Header().ExternalKeys; }
  void SetExternalKeys(int32_t Value) { SetCounter(&TKVRIndexHeader::ExternalKeys, Value); }
  // Rows per page of each kind, 0 without pages of the kind.
  int32_t AverageInternalKeys() const;
  int32_t AverageExternalKeys() const;
  // A change reaches an index only after a reader built it (StartWriting and every descent do).
  void IncInternalPages() { SetInternalPages(StoredHeader().InternalPages + 1); }
  void DecInternalPages() { SetInternalPages(StoredHeader().InternalPages - 1); }
  void IncInternalKeys() { SetInternalKeys(StoredHeader().InternalKeys + 1); }
  void DecInternalKeys() { SetInternalKeys(StoredHeader().InternalKeys - 1); }
  void IncExternalKeys() { SetExternalKeys(StoredHeader().ExternalKeys + 1); }
  void DecExternalKeys() { SetExternalKeys(StoredHeader().ExternalKeys - 1); }

  std::u16string GetDefaultExtension() override { return FIndexTable.IndexExtension(); }
  int32_t AvailableHeaderSize() override { return Table().SystemObject() ? 1024 : 8192; }
  // Error 405 when the table has more indexes than AvailableHeaderSize holds.
  int32_t ActualHeaderSize() override;
  int32_t BufferSize() override { return FIndexTable.IndexPageSize(); }
  int32_t BufferStreamSize() override { return FIndexTable.IndexPageSize(); }
  int32_t GetMaxBufferCount() override;
  int32_t GetMaxReadAheadBufferCount() override { return 8; }
  std::u16string BufferName() override { return SKVRIndexPageName; }
  std::unique_ptr<TKVRTableFileBuffer> CreateBuffer() override;
  std::unique_ptr<TKVRTableFileBuffer> CreateBufferToRead() override;
  // The base, then one zeroed header per index.
  void InitializeFile() override;
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  void KeepHeaderFields() override;
  void RestoreHeaderFields() override;
  // The base checks, then every root pointer within the file.
  bool VerifyHeader(bool& FoundErrors, bool Repair) override;
  // The free chain and every index tree; the stored counters against the walked ones. A damaged
  // tree marks every index for rebuilding (after emptying the file when repairing). False when the
  // progress check stopped it.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;
  // The table's check of the keys an index holds against the keys its rows give (one per live row,
  // or a live row's words for a text index): against the keys the last VerifyBuffers walked in the
  // index's leaves. A difference means keys of rows that are gone, logged and the index marked for
  // rebuilding. Nothing for an index that walk did not find whole.
  void VerifyKeyCount(int32_t IndexNumberToVerify, int64_t RowKeys, bool& FoundErrors, bool Repair);

  // A page outside the cache, owned by the caller, bound to the selected index; its bytes are made
  // when it is first copied into or bound.
  std::unique_ptr<TKVRIndexPage> CreateNewPage();
  // Page PageNumber from the cache, held and bound to the selected index. The first form passes on
  // no change answer: only for callers holding the table for writing after a refresh. The second
  // answers nullptr with FoundChanges set when another session changed the file. A page whose
  // bytes do not make a page of the selected index raises 601 and is not left held.
  TKVRIndexPage* GetPage(int32_t PageNumber);
  TKVRIndexPage* GetPage(int32_t PageNumber, bool& FoundChanges);
  // A page for the selected index, held, empty, of NewPageType: the head of the free chain, or a new
  // page at the end of the file (407 when full). Counted in the page counters.
  TKVRIndexPage* GetNextFreePage(uint8_t NewPageType);
  // Puts a held page at the head of the free chain and uncounts it; the caller still puts it back.
  void SetNextFreePage(TKVRIndexPage& FreePage);
  // Gives a held page back to the cache; nullptr is ignored.
  void PutPage(TKVRIndexPage* Page);
  // Moves whenever a page may have changed its place in a tree or its index: a page taken from or
  // given to the free chain, the header loaded, restored or emptied, an index made, altered, dropped
  // or repaired. A page a descent found stays where it was found while the count stands.
  uint32_t PageMoves() const { return FPageMoves; }

  // The catalog lists the new index last: one zeroed header for it, written with a flush.
  void CreateIndex(int32_t IndexNumberToCreate);
  // Every page of the index back on the free chain and its header zeroed, written with a flush.
  // When the progress check stops the release, the changes are cancelled and nothing is lost or
  // left unreferenced; the answer is then false.
  bool AlterIndex(int32_t IndexNumberToAlter);
  // Every page of the index released and its header entry removed (later ones move down), written
  // with a flush; IndexNumber 0. False, with the changes cancelled, when the progress check stopped
  // the release.
  bool DropIndex(int32_t IndexNumberToDrop);
  // Over every page of the tree: bytes in use; bytes unused; pages of type 1. 0 for an empty index.
  int32_t CalculateSpace(int32_t IndexNumberToCalculate);
  int32_t CalculateSlackSpace(int32_t IndexNumberToCalculate);
  int32_t CalculateInternalPages(int32_t IndexNumberToCalculate);
  // A text of every page of the tree, root first; rows listed when RowIDs. Empty for an empty index.
  std::u16string DumpIndex(int32_t IndexNumberToDump, bool RowIDs);
  // Estimated bytes read for Value rows of the selected index.
  int64_t GetCostForCount(int32_t Value);

  // Marks the empty index at IndexNumber as not built yet: its table keeps its entries back, and
  // the first reader of any of its counters (a descent, a row count, a cost estimate), or any
  // change of the file's list of indexes or its verification, has the table build it first
  // (TKVRIndexFileTable::BuildUnbuiltIndex). Only for a private file whose rows no statement
  // changes; emptying the file forgets the mark.
  void SetIndexUnbuilt(int32_t IndexNumber);
  bool IndexUnbuilt(int32_t IndexNumber) const;
  // Builds every index still marked unbuilt.
  void BuildUnbuiltIndexes() {
    if (FUnbuiltCount != 0) BuildEveryUnbuilt();
  }
  // Unmarks every index without building it, for a caller about to empty the file.
  void ForgetUnbuiltIndexes();

  // Error 601 through CorruptError with the detail Pattern filled with the selected index's name.
  [[noreturn]] void IndexCorruptError(const char16_t* Pattern);

 private:
  struct TVerifyState;

  // The selected index's counters. Every reader comes here first: an index not built yet is
  // built now.
  const TKVRIndexHeader& Header() const {
    if (static_cast<uint32_t>(FIndexNumber) >= FHeaderLimit) [[unlikely]]
      return CheckedHeader();
    return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
  }
  // The counters as they stand, for the changes of an index already built.
  const TKVRIndexHeader& StoredHeader() const {
    static const TKVRIndexHeader None;
    if (FIndexNumber < 0 || FIndexNumber >= static_cast<int32_t>(FIndexHeaders.size())) return None;
    return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
  }
  // Unmarks and builds the index at IndexNumber, leaving the selected index as it was.
  void BuildUnbuilt(int32_t IndexNumber);
  // Header past FHeaderLimit: the empty header outside the list, else the index built first when
  // it waits to be; FHeaderLimit moves up again once no index waits.
  [[gnu::noinline]] const TKVRIndexHeader& CheckedHeader() const;
  void BuildEveryUnbuilt();
  void SetCounter(int32_t TKVRIndexHeader::*Field, int32_t Value);
  void CheckIndexCount(int32_t Count);
  // Binds a page just taken from the cache, giving it back when its bytes do not bind.
  TKVRIndexPage* BindPage(TKVRIndexPage* Page);
  // Releases the subtree at PageNumber to the free chain (see the .cpp).
  bool ReleasePage(int32_t PageNumber, int32_t& Count, int32_t TotalKeys);
  // The release of AlterIndex and DropIndex: true when complete; else the changes are cancelled.
  bool ReleaseIndex();
  void WalkSpace(int32_t PageNumber, int64_t& Used, int64_t& Slack, int32_t& Internal);
  void DumpPage(int32_t PageNumber, bool RowIDs, std::u16string& Text);
  bool VerifyPage(int32_t PageNumber, TKVRIndexKey* ParentKey, TVerifyState& State);

  TKVRIndexFileTable& FIndexTable;
  int32_t FIndexNumber = 0;
  std::vector<TKVRIndexHeader> FIndexHeaders;
  // FIndexHeaders as BeginChange found them.
  std::vector<TKVRIndexHeader> FKeptIndexHeaders;
  // Per index, the leaf keys the last VerifyBuffers walked; -1 where it found the tree damaged.
  std::vector<int64_t> FVerifiedKeys;
  uint32_t FPageMoves = 0;
  // Per index, whether it waits to be built (SetIndexUnbuilt); FUnbuiltCount of them are marked.
  std::vector<uint8_t> FUnbuilt;
  int32_t FUnbuiltCount = 0;
  // Header answers straight from FIndexHeaders below this index number: 0 while an index waits to
  // be built, never above FIndexHeaders' size (whatever resizes it sets 0).
  mutable uint32_t FHeaderLimit = 0;
};

}  // namespace kvr
