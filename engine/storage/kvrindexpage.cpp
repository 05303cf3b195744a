/*
 * Edits and searches one index page held as raw bytes: a header, the key entries in order and, for
 * a non-unique index, a row area behind them with 8 bytes per row. After Load a page must pass
 * Bind, which works out sizes and running row counts from the bytes; changes then keep these in
 * step. Searches move a caller's key cursor and answer how the entry compared with the sought
 * values: negative before them, 0 equal, positive after. Inner pages leave the cursor on the entry
 * to descend through, leaves on the entry sought or its place. Inserts take the cursor and answer
 * of SearchKeyForInsert.
 */
#include "engine/storage/kvrindexpage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrindexfile.h"

namespace kvr {

namespace {

// A non-unique entry ends in its row count, stored in two bytes; EntryRowCount and
// SetEntryRowCount read and write it as uint16_t.
constexpr int32_t RowCountSize = 2;

// The four bytes of difference are the prior page number, which Save and Load handle for leaves
// only. A type byte outside the known ones gets the leaf size here; Bind rejects it.
int32_t HeaderSizeOf(uint8_t PageType) { return PageType == ptRoot || PageType == ptInternal ? 7 : 11; }

}  // namespace

// An unknown type byte answers an empty name instead of raising an error, so the name can be asked
// for a page that Bind would reject.
const char16_t* IndexPageTypeName(uint8_t PageType) {
  switch (PageType) {
    case ptRoot:
      return u"Root Page";
    case ptInternal:
      return u"Internal Page";
    case ptExternal:
      return u"External Page";
    case ptRootExternal:
      return u"Root/External Page";
    default:
      return u"";
  }
}

// The layout base works on the buffer base's own stream, so both see the same bytes. Initialize is
// called by its qualified name, since a constructor does not dispatch to a more derived class.
TKVRIndexPage::TKVRIndexPage(TKVRIndexManager& Owner)
    : TKVRTableFileBuffer(Owner), TKVRIndexPageLayout(TKVRTableFileBuffer::BufferStream()) {
  TKVRIndexPage::Initialize();
}

// Unlike the other constructor this passes Unfilled to the buffer base; Fill and AssignPrefix both
// give a stream of size 0 its full size when the page is first needed.
TKVRIndexPage::TKVRIndexPage(TKVRIndexManager& Owner, TUnfilled Unfilled)
    : TKVRTableFileBuffer(Owner, Unfilled), TKVRIndexPageLayout(TKVRTableFileBuffer::BufferStream()) {
  TKVRIndexPage::Initialize();
}

void TKVRIndexPage::Fill() {
  if (FPageStream->Size() == 0) FPageStream->SetSize(IndexManager().BufferStreamSize());
}

// The static cast holds because both constructors accept only a TKVRIndexManager as owner.
TKVRIndexManager& TKVRIndexPage::IndexManager() const { return static_cast<TKVRIndexManager&>(TableFileManager()); }

int32_t TKVRIndexPage::BufferSize() const { return IndexManager().BufferSize(); }

// For a non-unique index this counts entries of one row each, so entries with more rows fit in
// smaller number. With a 4096-byte buffer, a leaf header of 11 and a key size of 8: unique (4096 -
// 11) / 12 = 340, non-unique 4085 / 18 = 226. Without an index the entry size is 0 and so is the
// answer.
int32_t TKVRIndexPage::MaxKeyCount() const {
  const int32_t Entry = FKeyStreamSize + FRowStreamSize;
  return Entry <= 0 ? 0 : (BufferSize() - FHeaderSize) / Entry;
}

// Depends on the page type and the index, so it must run again when either changes. A unique entry
// is the key and its 4-byte number; a non-unique one is the key and its row count, with its rows
// kept apart. A key size of 8 gives 12 and 0, or 10 and 8.
void TKVRIndexPage::ComputeSizes() {
  FHeaderSize = HeaderSizeOf(FPageType);
  if (FOwnerIndex == nullptr) {
    FKeyStreamSize = 0;
    FRowStreamSize = 0;
    return;
  }
  FKeyStreamSize = FOwnerIndex->KeySize() + (Unique() ? 4 : RowCountSize);
  FRowStreamSize = Unique() ? 0 : 8;
}

int32_t TKVRIndexPage::EntryRowCount(int32_t KeyIndex) const {
  uint16_t Value;
  // Copied by memcpy because an entry can begin at an odd offset, such as 11, where a direct
  // 16-bit read would be misaligned.
  std::memcpy(&Value, FPageStream->Memory() + FHeaderSize + KeyIndex * FKeyStreamSize + FOwnerIndex->KeySize(), 2);
  return Value;
}

void TKVRIndexPage::SetEntryRowCount(int32_t KeyIndex, int32_t Value) {
  const uint16_t Stored = static_cast<uint16_t>(Value);
  std::memcpy(Bytes() + FHeaderSize + KeyIndex * FKeyStreamSize + FOwnerIndex->KeySize(), &Stored, 2);
}

// Derives FKeyRowCounts, FRowCount and FTotalPageSize from FKeyCount and the entries. Each running
// count is the number of rows before its entry: entries with 2, 1 and 3 rows give 0, 2, 3 and a
// row count of 6. Check is for bytes just loaded; Split and Merge pass false, as a page being
// worked on may exceed the buffer size. A false answer can leave the fields half computed, which
// Bind clears up.
bool TKVRIndexPage::ComputeBookkeeping(bool Check) {
  if (FOwnerIndex == nullptr || FKeyStreamSize <= 0) {
    FKeyRowCounts.clear();
    FRowCount = 0;
    FTotalPageSize = FHeaderSize;
    // Without an index the entries cannot be measured, so only a page with no keys is consistent.
    return FKeyCount == 0;
  }
  // Keys are read from the bytes below, so they must lie within them first.
  const int64_t KeyEnd = FHeaderSize + static_cast<int64_t>(FKeyCount) * FKeyStreamSize;
  if (Check && KeyEnd > std::min(BufferSize(), FPageStream->Size())) return false;
  if (Unique()) {
    // One row per entry: the running counts are never read, and an empty list is not copied with
    // the page.
    FKeyRowCounts.clear();
    FRowCount = FKeyCount;
  } else {
    FKeyRowCounts.resize(static_cast<size_t>(FKeyCount));
    int32_t Rows = 0;
    for (int32_t K = 0; K < FKeyCount; ++K) {
      FKeyRowCounts[static_cast<size_t>(K)] = Rows;
      const int32_t Count = EntryRowCount(K);
      // An entry lives only as long as it has a row: DeleteKey removes it with its last one, so a
      // stored count of 0 means damage.
      if (Check && Count < 1) return false;
      Rows += Count;
    }
    FRowCount = Rows;
  }
  const int64_t Total = KeyEnd + static_cast<int64_t>(FRowCount) * FRowStreamSize;
  if (Check && Total > std::min(BufferSize(), FPageStream->Size())) return false;
  FTotalPageSize = static_cast<int32_t>(Total);
  return true;
}

// Makes a loaded page usable under Index, or reports it as corrupt. A page already bound to the
// same index returns at once, so calling this repeatedly costs little.
void TKVRIndexPage::Bind(const TKVRIndexKeyDef* Index) {
  if (FBound && Index == FOwnerIndex) return;
  Fill();
  // Cleared before the checks and set only after them, so that a check left by an exception is run
  // again at the next Bind.
  FBound = false;
  FOwnerIndex = Index;
  if (FPageType > ptRootExternal) {
    FKeyRowCounts.clear();
    IndexManager().CorruptError(FormatString(u"Invalid %s type (%s)", SKVRIndexPageName, static_cast<int32_t>(FPageType)));
  }
  ComputeSizes();
  if (!ComputeBookkeeping(true)) {
    FKeyRowCounts.clear();
    FRowCount = 0;
    IndexManager().CorruptError(FormatString(SKVRInvalidKeyCount, SKVRIndexPageName, Number(), FKeyCount));
  }
  FBound = true;
}

// A change between a leaf and an inner type moves the start of the entries by 4 bytes in the
// computed sizes, but the bytes themselves are not moved here.
void TKVRIndexPage::SetPageType(uint8_t Value) {
  if (Value == FPageType) return;
  FPageType = Value;
  ComputeSizes();
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  SetModified(true);
}

void TKVRIndexPage::SetPriorNumber(int32_t Value) {
  if (Value == FPriorNumber) return;
  FPriorNumber = Value;
  SetModified(true);
}

// Only the count and the length of the running list change; FRowCount, FTotalPageSize and the
// values of new list elements are not computed here.
void TKVRIndexPage::SetKeyCount(int32_t Value) {
  if (Value == FKeyCount) return;
  FKeyCount = Value;
  if (!Unique()) FKeyRowCounts.resize(static_cast<size_t>(std::max(Value, 0)));
  SetModified(true);
}

// Writes the header in the order Load reads it. The type goes first because it decides whether a
// prior page number follows.
void TKVRIndexPage::Save(TKVRMemoryStream& Stream) {
  TKVRTableFileBuffer::Save(Stream);
  Stream.WriteByte(FPageType);
  if (IsLeaf()) Stream.WriteInteger(FPriorNumber);
  Stream.WriteWord(static_cast<uint16_t>(FKeyCount));
}

void TKVRIndexPage::Load(TKVRMemoryStream& Stream) {
  TKVRTableFileBuffer::Load(Stream);
  FPageType = Stream.ReadByte();
  FPriorNumber = IsLeaf() ? Stream.ReadInteger() : 0;
  FKeyCount = Stream.ReadWord();
  // The sizes and running counts still describe the former content, so the next Bind must compute
  // them even for the same index.
  FBound = false;
}

// Leaves an empty page that is root and leaf at once, as a tree of one page needs. It counts as
// bound, since zero keys leave nothing to check, and it takes the manager's active index, which
// must therefore be selected before a page is made.
void TKVRIndexPage::Initialize() {
  TKVRTableFileBuffer::Initialize();
  FOwnerIndex = IndexManager().ActiveIndex();
  FPageType = ptRootExternal;
  ComputeSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  FRowCount = 0;
  FKeyRowCounts.clear();
  FTotalPageSize = FHeaderSize;
  FBound = true;
}

void TKVRIndexPage::Assign(const TKVRTableFileBuffer& FromBuffer) {
  AssignPrefix(FromBuffer, std::numeric_limits<int32_t>::max());
}

// Bytes and Skipped bound only the copying done by AssignFields. The counts and sizes below are
// taken whole, so after a partial copy FTotalPageSize can cover bytes that were not copied.
void TKVRIndexPage::AssignPrefix(const TKVRTableFileBuffer& FromBuffer, int32_t Bytes, TKVRByteRange Skipped) {
  // Copied at every insert's undo copy and every navigator's position: the usual exact type is
  // told apart without a dynamic cast.
  const auto* From = typeid(FromBuffer) == typeid(TKVRIndexPage) ? static_cast<const TKVRIndexPage*>(&FromBuffer)
                                                                 : dynamic_cast<const TKVRIndexPage*>(&FromBuffer);
  // A navigator's first copy of a leaf would zero a whole page only for the copy to overwrite its
  // head and leave the rest unread.
  if (FPageStream->Size() == 0) FPageStream->SetSizeForOverwrite(IndexManager().BufferStreamSize());
  // A page may hold more than a buffer in memory until it is split.
  if (From != nullptr && From->FPageStream->Size() > FPageStream->Size()) FPageStream->SetSize(From->FPageStream->Size());
  AssignFields(FromBuffer, Bytes, Skipped);
  // A buffer that is not an index page has no layout fields to take over.
  if (From == nullptr) return;
  FOwnerIndex = From->FOwnerIndex;
  FBound = From->FBound;
  FPageType = From->FPageType;
  FHeaderSize = From->FHeaderSize;
  FKeyStreamSize = From->FKeyStreamSize;
  FRowStreamSize = From->FRowStreamSize;
  FPriorNumber = From->FPriorNumber;
  FKeyCount = From->FKeyCount;
  FRowCount = From->FRowCount;
  FTotalPageSize = From->FTotalPageSize;
  FKeyRowCounts = From->FKeyRowCounts;
}

bool TKVRIndexPage::Compare(const TKVRTableFileBuffer& BufferToCompare) const {
  if (!TKVRTableFileBuffer::Compare(BufferToCompare)) return false;
  const auto* Other = dynamic_cast<const TKVRIndexPage*>(&BufferToCompare);
  return Other != nullptr && FPageType == Other->FPageType && FPriorNumber == Other->FPriorNumber &&
         FKeyCount == Other->FKeyCount && FRowCount == Other->FRowCount;
}

// ---- Searches ----

void TKVRIndexPage::CheckEntries() {
  // The searches that call this need at least one entry: with none, FKeyCount - 1 would put the
  // cursor at -1 and Probe would answer without moving it.
  if (FKeyCount == 0) IndexManager().CorruptError(FormatString(SKVRIndexEmpty, SKVRIndexPageName));
}

// Halves the entries and leaves the key on the last one compared, with that comparison as the
// answer. A positive answer means the first entry after the values, a negative one the last before
// them. With emLeft or emRight the search goes on past equal entries, so it can end just beside
// them: 5 sought in 3, 5, 5 with emLeft compares entry 1 (equal), then entry 0, and answers
// negative there. Callers make up for this with StepAndCompare.
int32_t TKVRIndexPage::Probe(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& Key,
                             TEqualMove Move) {
  int32_t Low = 0;
  int32_t High = FKeyCount - 1;
  int32_t Result = 1;
  // Read once rather than at every step of the halving.
  TKVRIndexKey::TFixedOperand Operand;
  // With a single entry there is just one comparison, so reading the operand in advance would save
  // nothing.
  if (High > 0) Key.CaptureOperand(Values, Operand);
  // The entries are compared where they lie; the key goes to the last one compared, once.
  int32_t Probed = -1;
  while (Low <= High) {
    Probed = Low + (High - Low) / 2;
    Result = Key.CompareOperandOfEntry(Operand, Probed, Values, PartialLength, CaseInsensitive);
    if (Result < 0) {
      Low = Probed + 1;
    } else if (Result > 0) {
      High = Probed - 1;
    } else if (Move == emStop) {
      break;
    } else if (Move == emLeft) {
      High = Probed - 1;
    } else {
      Low = Probed + 1;
    }
  }
  if (Probed >= 0) Key.MoveTo(Probed);
  return Result;
}

// Compares entry by entry from the first, for searches where the halving cannot be used.
// StopOnEqual ends on the first equal entry; without it equal entries are passed, and the key ends
// on the first one after the values or, if there is none, on the last entry.
int32_t TKVRIndexPage::Sequential(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, TKVRIndexKey& Key,
                                  bool StopOnEqual) {
  int32_t Result = 1;
  for (int32_t K = 0; K < FKeyCount; ++K) {
    Key.MoveTo(K);
    Result = Key.Compare(Values, PartialLength, CaseInsensitive);
    if (Result > 0 || (StopOnEqual && Result == 0)) break;
  }
  return Result;
}

// Moves from an entry not after the values to the one following it. Going to the entry's last row
// first makes Next leave the entry instead of visiting its other rows. On an inner page the key
// stays on that last row, whose child is the one to descend into. At the end of a leaf the old
// Result is answered, and a negative one tells the navigator to go on to the next leaf.
int32_t TKVRIndexPage::StepAndCompare(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive,
                                      TKVRIndexKey& Key, int32_t Result) {
  Key.LastRow();
  if (IsLeaf() && Key.Next()) return Key.Compare(Values, PartialLength, CaseInsensitive);
  return Result;
}

int32_t TKVRIndexPage::Search(TKVRValues& SearchValues, bool CaseInsensitive, TKVRIndexKey& SearchKey) {
  CheckEntries();
  const int32_t Result = Probe(SearchValues, 0, CaseInsensitive, SearchKey, emStop);
  if (Result < 0) return StepAndCompare(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  // An inner entry after the values leads to a child that starts too late, so the descent goes
  // through the entry before it.
  if (Result > 0 && !IsLeaf()) SearchKey.Prior();
  return Result;
}

// Finds the first entry whose leading part is not before the values, hence emLeft, or a stop at
// the first equal entry when run sequentially.
int32_t TKVRIndexPage::SearchPartial(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                     TKVRIndexKey& SearchKey, bool UseSequentialSearch) {
  CheckEntries();
  const int32_t Result = UseSequentialSearch
                             ? Sequential(SearchValues, PartialLength, CaseInsensitive, SearchKey, true)
                             : Probe(SearchValues, PartialLength, CaseInsensitive, SearchKey, emLeft);
  if (Result < 0) return StepAndCompare(SearchValues, PartialLength, CaseInsensitive, SearchKey, Result);
  // Also done on an equal entry: further matches may already begin near the end of the child
  // before it.
  if (!IsLeaf()) SearchKey.Prior();
  return Result;
}

// Finds the first entry after the values. An equal entry is treated like one before them:
// StepAndCompare passes all its rows, or on an inner page descends by its last row.
int32_t TKVRIndexPage::SearchNext(TKVRValues& SearchValues, bool CaseInsensitive, TKVRIndexKey& SearchKey) {
  CheckEntries();
  const int32_t Result = Probe(SearchValues, 0, CaseInsensitive, SearchKey, emStop);
  if (Result <= 0) return StepAndCompare(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  if (!IsLeaf()) SearchKey.Prior();
  return Result;
}

int32_t TKVRIndexPage::SearchNextPartial(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                         TKVRIndexKey& SearchKey, bool UseSequentialSearch) {
  CheckEntries();
  // Equal entries must be passed here, so the sequential search runs without StopOnEqual and the
  // halving moves right on a match.
  const int32_t Result = UseSequentialSearch
                             ? Sequential(SearchValues, PartialLength, CaseInsensitive, SearchKey, false)
                             : Probe(SearchValues, PartialLength, CaseInsensitive, SearchKey, emRight);
  if (Result <= 0) return StepAndCompare(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  if (!IsLeaf()) SearchKey.Prior();
  return Result;
}

// Case-sensitive, and goes to the first of several equal entries, so that a range beginning with
// equal keys includes all of them.
int32_t TKVRIndexPage::SearchRangeStartKey(TKVRValues& SearchKeyValues, TKVRIndexKey& SearchKey) {
  CheckEntries();
  const int32_t Result = Probe(SearchKeyValues, 0, false, SearchKey, emLeft);
  if (Result < 0) return StepAndCompare(SearchKeyValues, 0, false, SearchKey, Result);
  if (!IsLeaf()) SearchKey.Prior();
  return Result;
}

// Ends on the last row not after the values, on leaves as well as inner pages. With keys 10, 20,
// 30 and an end of 25, entry 1 compares before and entry 2 after, and Prior returns to 20. The
// answer is still the positive one from 30, not a comparison of the row the key then stands on.
int32_t TKVRIndexPage::SearchRangeEndKey(TKVRValues& SearchKeyValues, TKVRIndexKey& SearchKey) {
  CheckEntries();
  const int32_t Result = Probe(SearchKeyValues, 0, false, SearchKey, emRight);
  if (Result <= 0)
    SearchKey.LastRow();
  else
    SearchKey.Prior();
  return Result;
}

int32_t TKVRIndexPage::SearchKey(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey) {
  CheckEntries();
  const int32_t Result = Probe(SearchKeyValues, 0, false, SearchKey, emStop);
  if (Result < 0) return StepAndCompare(SearchKeyValues, 0, false, SearchKey, Result);
  if (Result > 0) {
    if (!IsLeaf()) SearchKey.Prior();
    return Result;
  }
  // The key values are equal, so the RowID decides among the entry's rows and its comparison
  // becomes the answer. The answer stays as it is when the key then moves on or back, so 0 still
  // means exactly this row was found.
  const int32_t RowResult = SearchKey.SearchRow(SearchKeyValues.RowID());
  if (RowResult < 0 && IsLeaf()) SearchKey.Next();
  if (RowResult > 0 && !IsLeaf()) SearchKey.Prior();
  return RowResult;
}

// Finds where a new entry or row belongs and may leave the key at FKeyCount, one past the last
// entry. The answer is that of the key values alone: 0 tells InsertKeyAt to add a row to the
// existing entry, anything else to open a new one. In 10, 20, 30 the value 25 gives place 2 and 35
// gives place 3.
int32_t TKVRIndexPage::SearchKeyForInsert(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey,
                                          bool AfterLastFirst) {
  if (FKeyCount == 0) {
    SearchKey.First();
    return 1;
  }
  // Keys that grow with each row (a counter, a date) go after the last entry: one comparison finds
  // that place.
  if (AfterLastFirst) {
    SearchKey.MoveTo(FKeyCount - 1);
    const int32_t Last = SearchKey.Compare(SearchKeyValues, 0, false);
    if (Last < 0) {
      SearchKey.MoveTo(FKeyCount);
      return Last;
    }
  }
  const int32_t Result = Probe(SearchKeyValues, 0, false, SearchKey, emStop);
  if (Result < 0) {
    // Probe ended on the last entry before the values, so the new one goes right behind it.
    SearchKey.MoveTo(SearchKey.KeyIndex() + 1);
    return Result;
  }
  // The key comparison decides: an equal key gets the row at its place among the entry's rows.
  if (Result == 0) SearchKey.SearchRowForInsert(SearchKeyValues.RowID());
  return Result;
}

int32_t TKVRIndexPage::SearchKeyAfterLastFirst(TKVRKeyValues& SearchKeyValues, TKVRIndexKey& SearchKey) {
  CheckEntries();
  // Where SearchKey's halving ends for values after every entry, reached with one comparison.
  SearchKey.MoveTo(FKeyCount - 1);
  const int32_t Last = SearchKey.Compare(SearchKeyValues, 0, false);
  if (Last < 0) return StepAndCompare(SearchKeyValues, 0, false, SearchKey, Last);
  // An equal last entry comes here too, because its rows must still be told apart by RowID. The
  // parameter hides the method of the same name, hence this->.
  return this->SearchKey(SearchKeyValues, SearchKey);
}

// Takes the last entry without comparing; the constant 0 gives it the same form of answer as the
// other searches.
int32_t TKVRIndexPage::SearchLast(TKVRIndexKey& SearchKey) {
  CheckEntries();
  SearchKey.MoveTo(FKeyCount - 1);
  return 0;
}

// ---- Changes ----

void TKVRIndexPage::Reserve(int32_t Size) {
  const int32_t Old = FPageStream->Size();
  if (Size <= Old) return;
  FPageStream->SetSize(Size);
  std::memset(Bytes() + Old, 0, static_cast<size_t>(Size - Old));
}

// Works from FTotalPageSize, which must be right beforehand. The gap is cleared because the
// callers write only parts of it and rely on the rest being zero. The key, row and running counts
// are left to the caller.
void TKVRIndexPage::OpenGap(int32_t Offset, int32_t Count) {
  Reserve(FTotalPageSize + Count);
  if (FTotalPageSize > Offset)
    std::memmove(Bytes() + Offset + Count, Bytes() + Offset, static_cast<size_t>(FTotalPageSize - Offset));
  std::memset(Bytes() + Offset, 0, static_cast<size_t>(Count));
  FTotalPageSize += Count;
}

// The reverse of OpenGap: the bytes freed at the end are cleared, so that no removed entry stays
// behind the content.
void TKVRIndexPage::CloseGap(int32_t Offset, int32_t Count) {
  if (FTotalPageSize > Offset + Count)
    std::memmove(Bytes() + Offset, Bytes() + Offset + Count, static_cast<size_t>(FTotalPageSize - Offset - Count));
  FTotalPageSize -= Count;
  std::memset(Bytes() + FTotalPageSize, 0, static_cast<size_t>(Count));
}

// Keeps the manager's totals in step with a change on this page. Leaves count as external keys,
// the number the navigator reports as its rows; an inner root changes neither total.
void TKVRIndexPage::CountRow(int32_t Delta) {
  TKVRIndexManager& Manager = IndexManager();
  if (IsLeaf())
    Manager.SetExternalKeys(Manager.ExternalKeys() + Delta);
  else if (FPageType == ptInternal)
    Manager.SetInternalKeys(Manager.InternalKeys() + Delta);
  SetModified(true);
}

void TKVRIndexPage::InsertKey(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey) {
  NewKey.SetIndexPage(this);
  InsertKeyAt(NewValues, NewNumber, NewKey, SearchKeyForInsert(NewValues, NewKey));
}

// Adds the entry without CountRow, so that a caller adding several can count them in one go; each
// caller must do so afterwards.
inline void TKVRIndexPage::PlaceUniqueEntry(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey, int32_t Entry) {
  // The gap comes zeroed: the key's bytes need no clearing before its values go in.
  OpenGap(FHeaderSize + Entry * FKeyStreamSize, FKeyStreamSize);
  ++FKeyCount;
  ++FRowCount;
  NewKey.MoveTo(Entry);
  NewKey.TKVRValues::Assign(NewValues);
  NewKey.SetNumber(NewNumber);
}

// NewKey and Found must come from SearchKeyForInsert on this same, unchanged page.
void TKVRIndexPage::InsertKeyAt(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRIndexKey& NewKey, int32_t Found) {
  const int32_t Entry = NewKey.KeyIndex();
  if (Unique()) {
    if (Found == 0) IndexManager().IndexCorruptError(SKVRIndexDuplicateKeys);
    PlaceUniqueEntry(NewValues, NewNumber, NewKey, Entry);
    CountRow(1);
    return;
  }
  if (Found != 0) {
    // Read before the counts change. Take stride 12, header 11, row counts 2, 1, 3 and a new entry
    // 1: its row goes to position 2, the entry's gap opens at 23, the row's at 11 + 4 * 12 + 2 * 8
    // = 75, and the running counts become 0, 2, 3, 4.
    const int32_t RowPosition = Entry < FKeyCount ? FKeyRowCounts[static_cast<size_t>(Entry)] : FRowCount;
    OpenGap(FHeaderSize + Entry * FKeyStreamSize, FKeyStreamSize);
    // Raised between the two gaps, since the row area now begins one entry later and the second
    // offset must include that.
    ++FKeyCount;
    OpenGap(FHeaderSize + FKeyCount * FKeyStreamSize + RowPosition * FRowStreamSize, FRowStreamSize);
    ++FRowCount;
    FKeyRowCounts.insert(FKeyRowCounts.begin() + Entry, RowPosition);
    for (size_t K = static_cast<size_t>(Entry) + 1; K < FKeyRowCounts.size(); ++K) ++FKeyRowCounts[K];
    // Both gaps come zeroed, as the unique entry's.
    NewKey.MoveTo(Entry);
    NewKey.SetRowCount(1);
    NewKey.TKVRValues::Assign(NewValues);
    NewKey.SetRowID(NewValues.RowID());
    NewKey.SetNumber(NewNumber);
    CountRow(1);
    return;
  }
  const int32_t Row = NewKey.RowIndex();
  const int32_t EntryRows = EntryRowCount(Entry);
  // Row may lie one past the entry's last row, where there is no number to compare, so the range
  // is tested first.
  if (Row < EntryRows && NewKey.Number() == NewNumber) {
    // One row lists a word once, however often the text holds it.
    if (FOwnerIndex->TextIndex()) return;
    IndexManager().IndexCorruptError(SKVRIndexDuplicateKeys);
  }
  const int32_t RowPosition = FKeyRowCounts[static_cast<size_t>(Entry)] + Row;
  OpenGap(FHeaderSize + FKeyCount * FKeyStreamSize + RowPosition * FRowStreamSize, FRowStreamSize);
  ++FRowCount;
  for (size_t K = static_cast<size_t>(Entry) + 1; K < FKeyRowCounts.size(); ++K) ++FKeyRowCounts[K];
  SetEntryRowCount(Entry, EntryRows + 1);
  NewKey.MoveToRow(Row);
  NewKey.SetRowID(NewValues.RowID());
  NewKey.SetNumber(NewNumber);
  CountRow(1);
}

// Needs a unique index, entries in ascending order that sort after the page's last, and room for
// them. With Count 5 an integer key writes four entries directly and PlaceUniqueEntry adds the
// fifth.
void TKVRIndexPage::AppendUniqueKeys(TKVRIndexRunSource& Source, int32_t From, int32_t Count,
                                     TKVRKeyValues& NewValues, TKVRIndexKey& NewKey) {
  int32_t Added = 0;
  try {
    // An integer key's entry is its flag byte, its datum and its number in a zeroed gap, as the key
    // values' assignment writes them: written so for all but the last, which leaves NewValues and
    // NewKey as the one-by-one way does.
    const TKVRIndexKeyDef& Def = *FOwnerIndex;
    int32_t Key = 0, Number = 0;
    if (Count > 1 && Def.Count() == 1 && Def.Columns(0).DataType == dtInteger && Def.Columns(0).Size >= 4 &&
        Source.IntegerEntry(From, Key, Number)) {
      const int32_t Slot = Def.Columns(0).SlotOffset;
      const int32_t NumberAt = Def.KeySize();
      const int32_t Start = FHeaderSize + FKeyCount * FKeyStreamSize;
      // One gap for the whole run at the end of the content, so no entry has to be moved.
      OpenGap(Start, (Count - 1) * FKeyStreamSize);
      uint8_t* Entry = Bytes() + Start;
      for (; Added < Count - 1; ++Added, Entry += FKeyStreamSize) {
        // The first entry's key and number were already read by the condition above.
        if (Added > 0) Source.IntegerEntry(From + Added, Key, Number);
        Entry[Slot] = 1;
        PutUnaligned<int32_t>(Entry + Slot + 1, Key);
        PutUnaligned<int32_t>(Entry + NumberAt, Number);
      }
      FKeyCount += Added;
      FRowCount += Added;
    }
    for (; Added < Count; ++Added) {
      const int32_t Number = Source.SetEntry(From + Added, NewValues);
      PlaceUniqueEntry(NewValues, Number, NewKey, FKeyCount);
    }
  } catch (...) {
    // When SetEntry throws, the entries placed before it stay on the page, so they are counted
    // before the exception goes on.
    if (Added > 0) CountRow(Added);
    throw;
  }
  if (Added > 0) CountRow(Added);
}

// Answers the larger stretch of content that the coming insert leaves as it is; call it before
// InsertKeyAt. A new entry shifts everything from its place on, so only the entries before it
// qualify. For a row added to entry 0 of three, with header 11, stride 12 and row position 1,
// Before is empty and Between runs from 23 to 55.
TKVRByteRange TKVRIndexPage::InsertUnchanged(const TKVRIndexKey& NewKey, int32_t Found) const {
  const int32_t Entry = NewKey.KeyIndex();
  const TKVRByteRange Before{FHeaderSize, FHeaderSize + Entry * FKeyStreamSize};
  if (Unique() || Found != 0 || Entry >= FKeyCount) return Before;
  // Of the entries only the new row's own changes (its row count); the rows move from its place on.
  const TKVRByteRange Between{Before.To + FKeyStreamSize,
                              FHeaderSize + FKeyCount * FKeyStreamSize + GetKeyPosition(NewKey) * FRowStreamSize};
  return Between.To - Between.From > Before.To - Before.From ? Between : Before;
}

// Moves the upper part to NewPage, which must be empty and of the same index. Rows only change
// pages, so the manager's totals are not touched. A unique page of 7 entries keeps 4 and moves 3.
void TKVRIndexPage::Split(TKVRIndexPage& NewPage) {
  if (Unique()) {
    const int32_t Moving = FKeyCount / 2;
    const int32_t Staying = FKeyCount - Moving;
    NewPage.Reserve(NewPage.FHeaderSize + Moving * FKeyStreamSize);
    std::memcpy(NewPage.Bytes() + NewPage.FHeaderSize, Bytes() + FHeaderSize + Staying * FKeyStreamSize,
                static_cast<size_t>(Moving) * FKeyStreamSize);
    NewPage.FKeyCount = Moving;
    NewPage.ComputeBookkeeping(false);
    NewPage.SetModified(true);
    FKeyCount = Staying;
    ComputeBookkeeping(false);
    SetModified(true);
    return;
  }
  const int32_t Size = BufferSize();
  // Rows is the number of rows that stay, starting at half rounded up.
  int32_t Rows = FRowCount - FRowCount / 2;
  int32_t Entry = 0;
  int32_t Offset = 0;
  bool Cut = false;
  // Each step moves the cut one row towards the side that overflows; a page overflowed by one row
  // always has a cut, so more steps than rows mean the page is damaged.
  for (int32_t Step = 0; Step <= FRowCount && Rows >= 1 && Rows < FRowCount; ++Step) {
    const auto It = std::upper_bound(FKeyRowCounts.begin(), FKeyRowCounts.end(), Rows);
    // The entry holding the first row to move. With running counts 0, 2, 3, a cut at 4 gives entry
    // 2 and Offset 1: that entry is divided and its key stored on both pages. A cut at 3 gives
    // Offset 0, and the entry moves whole.
    Entry = static_cast<int32_t>(It - FKeyRowCounts.begin()) - 1;
    Offset = Rows - FKeyRowCounts[static_cast<size_t>(Entry)];
    const int32_t Moving = FKeyCount - Entry;
    const int32_t Kept = Offset > 0 ? Entry + 1 : Entry;
    const int64_t NewSize =
        NewPage.FHeaderSize + static_cast<int64_t>(Moving) * FKeyStreamSize + static_cast<int64_t>(FRowCount - Rows) * FRowStreamSize;
    const int64_t KeptSize = FHeaderSize + static_cast<int64_t>(Kept) * FKeyStreamSize + static_cast<int64_t>(Rows) * FRowStreamSize;
    if (NewSize > Size) {
      ++Rows;
    } else if (KeptSize > Size) {
      --Rows;
    } else {
      Cut = true;
      break;
    }
  }
  if (!Cut) IndexManager().CorruptError(FormatString(SKVRInvalidKeyCount, SKVRIndexPageName, Number(), FKeyCount));
  const int32_t Moving = FKeyCount - Entry;
  const int32_t MovingRows = FRowCount - Rows;
  const int32_t EntryRows = EntryRowCount(Entry);
  const int32_t RowArea = FHeaderSize + FKeyCount * FKeyStreamSize;
  NewPage.Reserve(NewPage.FHeaderSize + Moving * FKeyStreamSize + MovingRows * FRowStreamSize);
  std::memcpy(NewPage.Bytes() + NewPage.FHeaderSize, Bytes() + FHeaderSize + Entry * FKeyStreamSize,
              static_cast<size_t>(Moving) * FKeyStreamSize);
  std::memcpy(NewPage.Bytes() + NewPage.FHeaderSize + Moving * FKeyStreamSize, Bytes() + RowArea + Rows * FRowStreamSize,
              static_cast<size_t>(MovingRows) * FRowStreamSize);
  NewPage.FKeyCount = Moving;
  NewPage.FKeyRowCounts.resize(static_cast<size_t>(Moving));
  NewPage.SetEntryRowCount(0, EntryRows - Offset);
  NewPage.ComputeBookkeeping(false);
  NewPage.SetModified(true);

  // Only now, after the entry was copied with its full count. With Offset 0 the entry is dropped
  // through Kept, so this zero is never counted.
  SetEntryRowCount(Entry, Offset);
  const int32_t Kept = Offset > 0 ? Entry + 1 : Entry;
  const int32_t NewRowArea = FHeaderSize + Kept * FKeyStreamSize;
  // The kept rows slide down over the entries that left; source and target can overlap, hence
  // memmove.
  std::memmove(Bytes() + NewRowArea, Bytes() + RowArea, static_cast<size_t>(Rows) * FRowStreamSize);
  const int32_t NewTotal = NewRowArea + Rows * FRowStreamSize;
  std::memset(Bytes() + NewTotal, 0, static_cast<size_t>(FTotalPageSize - NewTotal));
  FKeyCount = Kept;
  ComputeBookkeeping(false);
  SetModified(true);
}

// Removes the row ExistingKey stands on, and a non-unique entry along with its last row. The
// cursor is not moved, so the caller must place it again before using it.
void TKVRIndexPage::DeleteKey(TKVRIndexKey& ExistingKey) {
  const int32_t Entry = ExistingKey.KeyIndex();
  if (Unique()) {
    CloseGap(FHeaderSize + Entry * FKeyStreamSize, FKeyStreamSize);
    --FKeyCount;
    --FRowCount;
  } else {
    const int32_t EntryRows = EntryRowCount(Entry);
    const int32_t RowPosition = FKeyRowCounts[static_cast<size_t>(Entry)] + ExistingKey.RowIndex();
    // The row goes before the entry: its offset is computed with the old FKeyCount, and closing
    // the entry first would shift the row area.
    CloseGap(FHeaderSize + FKeyCount * FKeyStreamSize + RowPosition * FRowStreamSize, FRowStreamSize);
    --FRowCount;
    if (EntryRows < 2) {
      CloseGap(FHeaderSize + Entry * FKeyStreamSize, FKeyStreamSize);
      --FKeyCount;
      FKeyRowCounts.erase(FKeyRowCounts.begin() + Entry);
      for (size_t K = static_cast<size_t>(Entry); K < FKeyRowCounts.size(); ++K) --FKeyRowCounts[K];
    } else {
      SetEntryRowCount(Entry, EntryRows - 1);
      for (size_t K = static_cast<size_t>(Entry) + 1; K < FKeyRowCounts.size(); ++K) --FKeyRowCounts[K];
    }
  }
  CountRow(-1);
}

// Appends this page's content to MergePage and leaves this page empty; its entries must sort after
// those there. MergeAdjustKeyCount is how many leading entries are already covered by the merge
// page's last entry, whose count the caller raised. If that entry had 2 rows and the same key here
// has 3, the caller sets 5 and passes 1: the key is skipped, but its 3 rows still follow the old
// ones.
void TKVRIndexPage::Merge(TKVRIndexPage& MergePage, int32_t MergeAdjustKeyCount) {
  if (Unique()) {
    const int32_t Count = FKeyCount * FKeyStreamSize;
    MergePage.OpenGap(MergePage.FHeaderSize + MergePage.FKeyCount * FKeyStreamSize, Count);
    std::memcpy(MergePage.Bytes() + MergePage.FHeaderSize + MergePage.FKeyCount * FKeyStreamSize,
                Bytes() + FHeaderSize, static_cast<size_t>(Count));
    MergePage.FKeyCount += FKeyCount;
  } else {
    // The merge page's row area still holds its rows before the caller raised its last entry.
    const int32_t OldRows = MergePage.FRowCount;
    const int32_t Added = FKeyCount - MergeAdjustKeyCount;
    if (Added > 0) {
      const int32_t At = MergePage.FHeaderSize + MergePage.FKeyCount * FKeyStreamSize;
      MergePage.OpenGap(At, Added * FKeyStreamSize);
      std::memcpy(MergePage.Bytes() + At, Bytes() + FHeaderSize + MergeAdjustKeyCount * FKeyStreamSize,
                  static_cast<size_t>(Added) * FKeyStreamSize);
      MergePage.FKeyCount += Added;
    }
    const int32_t RowsAt = MergePage.FHeaderSize + MergePage.FKeyCount * FKeyStreamSize + OldRows * FRowStreamSize;
    MergePage.OpenGap(RowsAt, FRowCount * FRowStreamSize);
    std::memcpy(MergePage.Bytes() + RowsAt, Bytes() + FHeaderSize + FKeyCount * FKeyStreamSize,
                static_cast<size_t>(FRowCount) * FRowStreamSize);
  }
  MergePage.ComputeBookkeeping(false);
  MergePage.SetModified(true);
  FKeyCount = 0;
  ComputeBookkeeping(false);
  SetModified(true);
}

// Counts rows whose numbers run on without a break, within this page only: numbers 7, 8, 9, 12
// forward from 7 give 3. Any Direction but 1 counts backward. Key is moved along, so it should not
// be a cursor whose position matters.
int32_t TKVRIndexPage::GetReadAhead(TKVRIndexKey& Key, int32_t Direction, int32_t MaxReadAhead) {
  CheckEntries();
  const int32_t Start = Key.Number();
  int32_t Count = 0;
  while (Count < MaxReadAhead && Key.Number() == (Direction == 1 ? Start + Count : Start - Count)) {
    ++Count;
    if (!(Direction == 1 ? Key.Next() : Key.Prior())) break;
  }
  return Count;
}

// The row's place from 0 among the page's rows. A key past the last entry, as SearchKeyForInsert
// can leave it, answers the row count.
int32_t TKVRIndexPage::GetKeyPosition(const TKVRIndexKey& Key) const {
  if (Unique()) return Key.KeyIndex();
  if (Key.KeyIndex() >= FKeyCount) return FRowCount;
  return FKeyRowCounts[static_cast<size_t>(Key.KeyIndex())] + Key.RowIndex();
}

}  // namespace kvr
