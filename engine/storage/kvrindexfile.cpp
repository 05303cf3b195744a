/*
 * Keeps the index trees of one table in a single file of shared, numbered pages. Page access and
 * the counters work on the index selected by FIndexNumber, so callers select one first, and the
 * public operations here leave their index selected. Pages come from and return to one free chain
 * that all the indexes use, and each index has a header with its root page and page and key
 * counts, saved behind the common file header. An index may be marked unbuilt, and is then filled
 * when its header is first read. Verification marks pages from the free chain and the trees in one
 * bitmap.
 */
#include "engine/storage/kvrindexfile.h"

#include <algorithm>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexpage.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/values/kvrnavigate.h"

namespace kvr {

namespace {

const std::u16string Rule(30, u'=');

// The key values of Key as text, NULL as "NULL", joined by Separator.
std::u16string KeyText(TKVRIndexKey& Key, std::u16string_view Separator) {
  std::u16string Text;
  for (int32_t I = 0; I < Key.Count(); ++I) {
    if (I > 0) Text += Separator;
    TKVRValue& Value = *Key.Items(I);
    Text += Value.Null() ? std::u16string(u"NULL") : Value.AsString();
  }
  return Text;
}

}  // namespace

// The division drops a partial index header, so the result is the number of whole ones that fit
// behind the common header.
int32_t MaxIndexCount(bool SystemObject) {
  const int32_t Available = SystemObject ? 1024 : 8192;
  // The header is padded to a multiple of 8, which the room left over always covers.
  return (Available - KVRCommonHeaderSize) / KVRIndexHeaderSize;
}

// What the walk of one index's tree in VerifyBuffers carries along.
struct TKVRIndexManager::TVerifyState {
  // Counted afresh during the walk, then compared with the stored header by VerifyBuffers.
  TKVRIndexHeader Computed;
  // One map for the free chain and all the trees, so that a page reached from two places is
  // noticed.
  TKVRSparseBitmap* PageMap;
  // Cleared before each index is walked, because the same rows appear again in the next index.
  TKVRSparseBitmap* RowMap;
  // Taken from the stored counters and used for the progress percentage alone, so a wrong count
  // does no harm to the walk.
  int64_t TotalPages = 0;
  bool Errors = false;
  bool Repair = false;
  std::u16string TypeName;
  std::u16string Name;
};

TKVRIndexManager::TKVRIndexManager(TKVRStorageOwner& Owner, TKVRIndexFileTable& IndexTable)
    : TKVRTableFileManager(Owner), FIndexTable(IndexTable) {
  SetFileExtension(GetDefaultExtension());
}

// Closing happens here, while this class's members still exist, so virtual calls made on the way
// still reach the overrides above the base class.
TKVRIndexManager::~TKVRIndexManager() { CloseQuietly(); }

// Gives null when the selected number is not in the index list; IndexCorruptError then reports an
// empty name.
const TKVRIndexKeyDef* TKVRIndexManager::ActiveIndex() {
  if (FIndexNumber < 0 || FIndexNumber >= FIndexTable.IndexCount()) return nullptr;
  return &FIndexTable.IndexKeyDef(FIndexNumber);
}

// With no valid selection the result is a shared empty header, so the counters read as 0 instead
// of failing. Otherwise it refers into FIndexHeaders and must not be kept across a call that
// resizes or reassigns that vector.
const TKVRIndexHeader& TKVRIndexManager::CheckedHeader() const {
  static const TKVRIndexHeader None;
  if (FIndexNumber < 0 || FIndexNumber >= static_cast<int32_t>(FIndexHeaders.size())) return None;
  // The headers are this manager's own state; only the const readers of a counter come here.
  if (IndexUnbuilt(FIndexNumber)) const_cast<TKVRIndexManager*>(this)->BuildUnbuilt(FIndexNumber);
  // The limit becomes nonzero once no index is unbuilt; marking an index unbuilt or replacing the
  // headers sets it back to 0, so that readers come through this method again.
  if (FUnbuiltCount == 0) FHeaderLimit = static_cast<uint32_t>(FIndexHeaders.size());
  return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
}

// A number already marked is ignored, so FUnbuiltCount counts each index once. BuildUnbuilt lowers
// it by one for each mark it clears.
void TKVRIndexManager::SetIndexUnbuilt(int32_t IndexNumber) {
  if (IndexNumber < 0 || IndexNumber >= static_cast<int32_t>(FIndexHeaders.size()) || IndexUnbuilt(IndexNumber))
    return;
  FUnbuilt.resize(FIndexHeaders.size(), 0);
  FUnbuilt[static_cast<size_t>(IndexNumber)] = 1;
  ++FUnbuiltCount;
  FHeaderLimit = 0;
}

bool TKVRIndexManager::IndexUnbuilt(int32_t IndexNumber) const {
  return IndexNumber >= 0 && static_cast<size_t>(IndexNumber) < FUnbuilt.size() &&
         FUnbuilt[static_cast<size_t>(IndexNumber)] != 0;
}

void TKVRIndexManager::BuildUnbuilt(int32_t IndexNumber) {
  // The mark goes before the build starts: the build may read this index's counters, and with the
  // mark still set CheckedHeader would start the build again without end.
  FUnbuilt[static_cast<size_t>(IndexNumber)] = 0;
  --FUnbuiltCount;
  const int32_t Selected = FIndexNumber;
  // The caller may be in the middle of work on another index, so its selection returns even when
  // the build throws.
  TFinally Reselect([this, Selected] { FIndexNumber = Selected; });
  FIndexNumber = IndexNumber;
  FIndexTable.BuildUnbuiltIndex(IndexNumber);
}

void TKVRIndexManager::BuildEveryUnbuilt() {
  // Size and count are read again on each turn, since building one index may itself cause others
  // to be built.
  for (int32_t I = 0; FUnbuiltCount != 0 && I < static_cast<int32_t>(FUnbuilt.size()); ++I)
    if (FUnbuilt[static_cast<size_t>(I)] != 0) BuildUnbuilt(I);
}

void TKVRIndexManager::ForgetUnbuiltIndexes() {
  FUnbuilt.clear();
  FUnbuiltCount = 0;
}

// Writes one field of the selected header. An equal value leaves FModified alone, so setting a
// counter to what it already holds causes no header write.
void TKVRIndexManager::SetCounter(int32_t TKVRIndexHeader::*Field, int32_t Value) {
  if (FIndexNumber < 0 || FIndexNumber >= static_cast<int32_t>(FIndexHeaders.size())) return;
  int32_t& Stored = FIndexHeaders[static_cast<size_t>(FIndexNumber)].*Field;
  if (Stored == Value) return;
  Stored = Value;
  FModified = true;
}

int32_t TKVRIndexManager::AverageInternalKeys() const {
  return InternalPages() < 1 ? 0 : InternalKeys() / InternalPages();
}

// Whole division, rounded down: 7 keys on 2 pages give 3. Without pages the result is 0, which
// GetCostForCount checks before it divides.
int32_t TKVRIndexManager::AverageExternalKeys() const {
  return ExternalPages() < 1 ? 0 : ExternalKeys() / ExternalPages();
}

void TKVRIndexManager::CheckIndexCount(int32_t Count) {
  const int32_t Max = MaxIndexCount(Table().SystemObject());
  if (Count > Max)
    throw EKVRException(KVR_ERROR_MAXIMUM_REACHED,
                        FormatString(SKVRErrorMaximumReachedIn, u"index", Table().TypeName(), Table().Name(), Max));
}

// Uses the same index count as SaveHeader, so the headers written there fit the size computed
// here. Too many indexes throw before a size is returned.
int32_t TKVRIndexManager::ActualHeaderSize() {
  const int32_t Count = FIndexTable.IndexCount();
  CheckIndexCount(Count);
  return static_cast<int32_t>(RoundUpToMultiple(KVRCommonHeaderSize + KVRIndexHeaderSize * static_cast<int64_t>(Count), 8));
}

int32_t TKVRIndexManager::GetMaxBufferCount() {
  // The lower bound of 1 avoids a division by zero while no buffer size is set. With 4096-byte
  // pages a budget of 65536 bytes gives 16 buffers; one of 16384 gives 4, which is raised to 8.
  const int64_t Count = FIndexTable.MaxIndexBufferSize() / std::max(BufferSize(), 1);
  return static_cast<int32_t>(std::clamp<int64_t>(Count, 8, INT32_MAX));
}

std::unique_ptr<TKVRTableFileBuffer> TKVRIndexManager::CreateBuffer() { return std::make_unique<TKVRIndexPage>(*this); }

// A page about to be read needs no cleared bytes, so it starts unfilled, unlike the one from
// CreateBuffer.
std::unique_ptr<TKVRTableFileBuffer> TKVRIndexManager::CreateBufferToRead() { return CreateNewPage(); }

void TKVRIndexManager::InitializeFile() {
  // Goes up when the headers are replaced, as here, and when a page is taken from or put on the
  // free chain.
  ++FPageMoves;
  // An emptied file holds no index whose entries are kept back.
  ForgetUnbuiltIndexes();
  // Checked before the base class initializes the file, so too many indexes throw while the file
  // still has its old content.
  CheckIndexCount(FIndexTable.IndexCount());
  TKVRTableFileManager::InitializeFile();
  FIndexHeaders.assign(static_cast<size_t>(FIndexTable.IndexCount()), TKVRIndexHeader{});
  FHeaderLimit = 0;
}

void TKVRIndexManager::LoadHeader() {
  ++FPageMoves;
  TKVRTableFileManager::LoadHeader();
  TKVRMemoryStream& S = FHeaderStream;
  // The number of headers comes from the index list, not from the file, so the list must already
  // match the file when this runs.
  FIndexHeaders.assign(static_cast<size_t>(FIndexTable.IndexCount()), TKVRIndexHeader{});
  FHeaderLimit = 0;
  // The base class has read the common fields and left the stream behind them. The order of the
  // five fields must stay the same as in SaveHeader.
  for (TKVRIndexHeader& H : FIndexHeaders) {
    H.RootNumber = S.ReadInteger();
    H.InternalPages = S.ReadInteger();
    H.InternalKeys = S.ReadInteger();
    H.ExternalPages = S.ReadInteger();
    H.ExternalKeys = S.ReadInteger();
  }
}

void TKVRIndexManager::SaveHeader(bool IncUpdateCounter) {
  TKVRTableFileManager::SaveHeader(IncUpdateCounter);
  TKVRMemoryStream& S = FHeaderStream;
  // While a dropped index is still listed its place is written empty.
  const int32_t Count = FIndexTable.IndexCount();
  for (int32_t I = 0; I < Count; ++I) {
    // After DropIndex there may be fewer headers than listed indexes. With 4 listed and 3 left,
    // places 0 to 2 take the remaining headers and place 3 is written as zeros.
    const TKVRIndexHeader H = I < static_cast<int32_t>(FIndexHeaders.size()) ? FIndexHeaders[static_cast<size_t>(I)]
                                                                              : TKVRIndexHeader{};
    S.WriteInteger(H.RootNumber);
    S.WriteInteger(H.InternalPages);
    S.WriteInteger(H.InternalKeys);
    S.WriteInteger(H.ExternalPages);
    S.WriteInteger(H.ExternalKeys);
  }
}

// The copy made here is what RestoreHeaderFields puts back, so both must cover the same fields.
void TKVRIndexManager::KeepHeaderFields() {
  TKVRTableFileManager::KeepHeaderFields();
  FKeptIndexHeaders.assign(FIndexHeaders.begin(), FIndexHeaders.end());
}

void TKVRIndexManager::RestoreHeaderFields() {
  ++FPageMoves;
  TKVRTableFileManager::RestoreHeaderFields();
  // As LoadHeader reads them: one per listed index, a place beyond the kept ones empty.
  FIndexHeaders.assign(FKeptIndexHeaders.begin(), FKeptIndexHeaders.end());
  FIndexHeaders.resize(static_cast<size_t>(FIndexTable.IndexCount()), TKVRIndexHeader{});
  FHeaderLimit = 0;
}

// ---- Pages ----

std::unique_ptr<TKVRIndexPage> TKVRIndexManager::CreateNewPage() {
  return std::make_unique<TKVRIndexPage>(*this, TKVRIndexPage::TUnfilled{});
}

// The keys of a page are read through the definition of the selected index, so FIndexNumber must
// be right before a page is fetched. If binding fails the page is given back here, as the caller
// never receives it.
TKVRIndexPage* TKVRIndexManager::BindPage(TKVRIndexPage* Page) {
  try {
    Page->Bind(ActiveIndex());
  } catch (...) {
    PutBuffer(Page);
    throw;
  }
  return Page;
}

// Null means the buffer could not be had because changes were found; the caller may then try
// again, as the overload below does. A page returned is held and must go back through PutPage
// once.
TKVRIndexPage* TKVRIndexManager::GetPage(int32_t PageNumber, bool& FoundChanges) {
  // A number past the last page would append one; only GetNextFreePage may do that.
  if (PageNumber < 1 || PageNumber > LastNumber()) InvalidNumberError();
  TKVRTableFileBuffer* Buffer = GetBuffer(PageNumber, false, ndNone, 0, FoundChanges);
  if (Buffer == nullptr) return nullptr;
  return BindPage(static_cast<TKVRIndexPage*>(Buffer));
}

TKVRIndexPage* TKVRIndexManager::GetPage(int32_t PageNumber) {
  bool FoundChanges = false;
  TKVRIndexPage* Page = GetPage(PageNumber, FoundChanges);
  // The check re-read the header and dropped the cache; the second read finds it current.
  if (Page == nullptr) Page = GetPage(PageNumber, FoundChanges);
  if (Page == nullptr) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
  return Page;
}

TKVRIndexPage* TKVRIndexManager::GetNextFreePage(uint8_t NewPageType) {
  ++FPageMoves;
  const int32_t Number = NextFreeNumber();
  // A number equal to FNextNumber is allowed: no free page is left and GetBuffer appends one.
  // Anything higher would leave a gap in the file.
  if (Number < 1 || Number > FNextNumber) CorruptError(FormatString(SKVRInvalidFreePointer, BufferName(), Number));
  bool FoundChanges = false;
  TKVRTableFileBuffer* Buffer = GetBuffer(Number, false, ndNone, 0, FoundChanges);
  if (Buffer == nullptr) Buffer = GetBuffer(Number, false, ndNone, 0, FoundChanges);
  if (Buffer == nullptr) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
  auto* Page = static_cast<TKVRIndexPage*>(Buffer);
  // The chain moves on before Initialize, which sets the page's NextNumber to 0 and would lose the
  // rest of the free chain.
  SetNextFreeNumber(Page->NextNumber());
  Page->Initialize();
  Page->SetPageType(NewPageType);
  Page->SetModified(true);
  // Pages of other types enter neither counter. SetNextFreePage and VerifyPage follow the same
  // rule, and the three must change together.
  if (NewPageType == ptInternal)
    IncInternalPages();
  else if (NewPageType == ptExternal || NewPageType == ptRootExternal)
    SetExternalPages(ExternalPages() + 1);
  return Page;
}

// Puts the page at the head of the free chain. With 7 at the head, freeing page 4 makes 4 point to
// 7 and become the head, so GetNextFreePage hands out 4 next. The counters lowered are those of
// the selected index, which must be the page's owner.
void TKVRIndexManager::SetNextFreePage(TKVRIndexPage& FreePage) {
  ++FPageMoves;
  if (FreePage.IsLeaf())
    SetExternalPages(ExternalPages() - 1);
  else if (FreePage.PageType() == ptInternal)
    DecInternalPages();
  FreePage.SetNextNumber(NextFreeField());
  FreePage.SetModified(true);
  SetNextFreeNumber(FreePage.Number());
}

void TKVRIndexManager::PutPage(TKVRIndexPage* Page) { PutBuffer(Page); }

void TKVRIndexManager::IndexCorruptError(const char16_t* Pattern) {
  const TKVRIndexKeyDef* Index = ActiveIndex();
  TKVRTableFileManager::CorruptError(FormatString(Pattern, Index != nullptr ? Index->Index().Name() : std::u16string()));
}

// ---- Index operations ----

void TKVRIndexManager::CreateIndex(int32_t IndexNumberToCreate) {
  // Index numbers move, and these read the headers whole.
  BuildUnbuiltIndexes();
  ++FPageMoves;
  const int32_t Count = FIndexTable.IndexCount();
  CheckIndexCount(Count);
  FIndexNumber = IndexNumberToCreate;
  // New places are added at the end and the existing headers do not shift, so a new index belongs
  // last in the list.
  FIndexHeaders.resize(static_cast<size_t>(Count));
  FHeaderLimit = 0;
  if (IndexNumberToCreate >= 0 && IndexNumberToCreate < Count)
    FIndexHeaders[static_cast<size_t>(IndexNumberToCreate)] = TKVRIndexHeader{};
  FModified = true;
  WriteChanges(true);
}

// Frees a subtree, children before their parent. Count gathers the rows of the leaves freed, for
// the progress against TotalKeys. False means the progress check asked to stop, with part of the
// tree already freed; ReleaseIndex undoes that.
bool TKVRIndexManager::ReleasePage(int32_t PageNumber, int32_t& Count, int32_t TotalKeys) {
  // A pointer outside the file leads to nothing that could be freed, so it counts as done and the
  // rest of the tree is still released.
  if (PageNumber < 1 || PageNumber > LastNumber()) return true;
  TKVRIndexPage* Page = GetPage(PageNumber);
  // A count above 1 means the page is already held, as a parent on the path down is. Skipping it
  // ends the walk in a damaged tree whose pages point back up.
  if (Page->UseCount() != 1) {
    PutPage(Page);
    return true;
  }
  bool Result = true;
  try {
    if (Page->IsLeaf()) {
      Count += Page->RowCount();
      SetNextFreePage(*Page);
    } else {
      TKVRIndexKey Key(Page->OwnerIndex()->CharacterSet(), *Page->OwnerIndex());
      Key.SetIndexPage(Page);
      Key.First();
      for (bool More = Page->KeyCount() > 0; More; More = Key.Next()) {
        Result = ReleasePage(Key.Number(), Count, TotalKeys);
        if (Result) Result = FOwner.CheckProgressInterval(ProgressPercent(Count, TotalKeys));
        if (!Result) break;
      }
      // The page is freed last, since Key reads the child numbers from it during the loop.
      if (Result) SetNextFreePage(*Page);
    }
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
  return Result;
}

bool TKVRIndexManager::ReleaseIndex() {
  int32_t Count = 0;
  if (!ReleasePage(RootNumber(), Count, ExternalKeys())) {
    // Pages released so far would be referenced by nothing: everything goes back as it was.
    CancelChanges();
    return false;
  }
  return true;
}

// Empties the index but keeps its place in the list. On false the walk was stopped, its changes
// were cancelled and the header keeps its root.
bool TKVRIndexManager::AlterIndex(int32_t IndexNumberToAlter) {
  BuildUnbuiltIndexes();
  ++FPageMoves;
  FIndexNumber = IndexNumberToAlter;
  if (RootNumber() > 0 && !ReleaseIndex()) return false;
  if (IndexNumberToAlter >= 0 && IndexNumberToAlter < static_cast<int32_t>(FIndexHeaders.size()))
    FIndexHeaders[static_cast<size_t>(IndexNumberToAlter)] = TKVRIndexHeader{};
  FModified = true;
  WriteChanges(true);
  return true;
}

bool TKVRIndexManager::DropIndex(int32_t IndexNumberToDrop) {
  // Unbuilt marks are kept by index number and are not shifted below, so none may be left when the
  // numbers change.
  BuildUnbuiltIndexes();
  ++FPageMoves;
  FIndexNumber = IndexNumberToDrop;
  if (RootNumber() > 0) {
    if (!ReleaseIndex()) return false;
    SetRootNumber(0);
  }
  if (IndexNumberToDrop >= 0 && IndexNumberToDrop < static_cast<int32_t>(FIndexHeaders.size()))
    FIndexHeaders.erase(FIndexHeaders.begin() + IndexNumberToDrop);
  FHeaderLimit = 0;
  FModified = true;
  WriteChanges(true);
  // The old number may now mean another index or none.
  FIndexNumber = 0;
  return true;
}

// Adds up the subtree under a page. The page stays held while its children are walked, which both
// keeps Key readable and lets the check below recognize it.
void TKVRIndexManager::WalkSpace(int32_t PageNumber, int64_t& Used, int64_t& Slack, int32_t& Internal) {
  TKVRIndexPage* Page = GetPage(PageNumber);
  try {
    Used += Page->TotalPageSize();
    // A 4096-byte page with 3000 bytes in use adds 3000 to Used and 1096 to Slack.
    Slack += Page->BufferSize() - Page->TotalPageSize();
    if (Page->PageType() == ptInternal) ++Internal;
    if (!Page->IsLeaf() && Page->KeyCount() > 0) {
      TKVRIndexKey Key(Page->OwnerIndex()->CharacterSet(), *Page->OwnerIndex());
      Key.SetIndexPage(Page);
      Key.First();
      do {
        // A child held already lies on the path down: a damaged tree, walked once.
        const int32_t Child = Key.Number();
        if (Child >= 1 && Child <= LastNumber() && !(LookupBuffer(Child) && LookupBuffer(Child)->UseCount() > 0))
          WalkSpace(Child, Used, Slack, Internal);
      } while (Key.Next());
    }
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
}

int32_t TKVRIndexManager::CalculateSpace(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  if (RootNumber() < 1) return 0;
  int64_t Used = 0, Slack = 0;
  int32_t Internal = 0;
  WalkSpace(RootNumber(), Used, Slack, Internal);
  // The sum is kept in 64 bits and capped, so a very large index reports INT32_MAX instead of a
  // negative size.
  return static_cast<int32_t>(std::min<int64_t>(Used, INT32_MAX));
}

int32_t TKVRIndexManager::CalculateSlackSpace(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  if (RootNumber() < 1) return 0;
  int64_t Used = 0, Slack = 0;
  int32_t Internal = 0;
  WalkSpace(RootNumber(), Used, Slack, Internal);
  return static_cast<int32_t>(std::min<int64_t>(Slack, INT32_MAX));
}

// Counts the pages in the tree itself and does not rely on the stored InternalPages.
int32_t TKVRIndexManager::CalculateInternalPages(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  if (RootNumber() < 1) return 0;
  int64_t Used = 0, Slack = 0;
  int32_t Internal = 0;
  WalkSpace(RootNumber(), Used, Slack, Internal);
  return Internal;
}

// Estimates the bytes read to fetch Value keys, in whole leaf pages. With 100 keys per page on
// average, 250 keys need 2 full pages and 1 for the rest, so 3 times BufferSize. An index without
// an average costs one page.
int64_t TKVRIndexManager::GetCostForCount(int32_t Value) {
  const int32_t Average = AverageExternalKeys();
  if (Average == 0 || Value <= Average) return BufferSize();
  return (static_cast<int64_t>(Value / Average) + (Value % Average != 0 ? 1 : 0)) * BufferSize();
}

void TKVRIndexManager::DumpPage(int32_t PageNumber, bool RowIDs, std::u16string& Text) {
  TKVRIndexPage* Page = GetPage(PageNumber);
  // Child numbers are collected first and followed after the page is given back, so the dump holds
  // one page at a time however deep the tree is.
  std::vector<int32_t> Children;
  try {
    Text += u"\r\n\r\n";
    Text += IndexPageTypeName(Page->PageType());
    Text += u" # " + IntegerToStr(PageNumber);
    Text += u"\r\n" + Rule;
    Text += u"\r\nPrior Page #: " + IntegerToStr(Page->PriorNumber());
    Text += u"\r\nNext Page #: " + IntegerToStr(Page->NextNumber());
    Text += u"\r\nKey Count: " + IntegerToStr(Page->KeyCount());
    Text += u"\r\nRow Count: " + IntegerToStr(Page->RowCount());
    Text += u"\r\nTotal Page Size: " + IntegerToStr(Page->TotalPageSize());
    Text += u"\r\n" + Rule + u"\r\n";
    const TKVRIndexKeyDef& Def = *Page->OwnerIndex();
    TKVRIndexKey Key(Def.CharacterSet(), Def);
    Key.SetIndexPage(Page);
    for (int32_t K = 0; K < Page->KeyCount(); ++K) {
      Key.MoveTo(K);
      Text += u"\r\n" + KeyText(Key, u"|");
      Text += u"\r\n";
      // With unique keys a key has one pointer: a row on a leaf, a child page elsewhere. Otherwise
      // a key carries a list of rows, and on an inner page each entry of that list has its own
      // child.
      if (Def.UniqueKeys()) {
        Text += u"\r\nRow/Page Pointer: " + IntegerToStr(Key.Number());
        if (!Page->IsLeaf()) Children.push_back(Key.Number());
      } else {
        Text += u"\r\nRow Count: " + IntegerToStr(Key.RowCount());
        Text += u"\r\nFirst Row ID: " + IntegerToStr(Key.RowID());
        Text += u"\r\nFirst Row/Page Pointer: " + IntegerToStr(Key.Number());
        for (int32_t R = 0; R < Key.RowCount(); ++R) {
          Key.MoveToRow(R);
          // The entries form one line of row ID and pointer pairs, such as 5-12|6-14.
          if (RowIDs) Text += (R == 0 ? u"\r\n" : u"|") + IntegerToStr(Key.RowID()) + u"-" + IntegerToStr(Key.Number());
          if (!Page->IsLeaf()) Children.push_back(Key.Number());
        }
      }
      Text += u"\r\n";
    }
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
  for (int32_t Child : Children) DumpPage(Child, RowIDs, Text);
}

std::u16string TKVRIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs) {
  FIndexNumber = IndexNumberToDump;
  std::u16string Text;
  if (RootNumber() < 1) return Text;
  DumpPage(RootNumber(), RowIDs, Text);
  return Text;
}

// ---- Verification ----

bool TKVRIndexManager::VerifyHeader(bool& FoundErrors, bool Repair) {
  BuildUnbuiltIndexes();
  if (!TKVRTableFileManager::VerifyHeader(FoundErrors, Repair)) return false;
  for (int32_t I = 0; I < static_cast<int32_t>(FIndexHeaders.size()); ++I) {
    TKVRIndexHeader& H = FIndexHeaders[static_cast<size_t>(I)];
    // Root 0 is valid and stands for an empty index.
    if (H.RootNumber >= 0 && H.RootNumber <= LastNumber()) continue;
    VerifyError(FormatString(SKVRInvalidRootPointer, BufferName(), H.RootNumber), Repair, FIndexTable.IndexTypeName(I),
                FIndexTable.IndexKeyDef(I).Index().Name());
    FoundErrors = true;
    if (Repair) {
      // Only the root is cleared. A later VerifyBuffers then counts nothing for this index and
      // corrects the remaining counters if they are not 0.
      H.RootNumber = 0;
      FModified = true;
    }
  }
  return true;
}

// Checks a page and, through recursion, what lies below it. Damage is recorded in State.Errors;
// the result is false only when the progress check asked to stop, so callers must look at both.
bool TKVRIndexManager::VerifyPage(int32_t PageNumber, TKVRIndexKey* ParentKey, TVerifyState& State) {
  const std::u16string Name = BufferName();
  auto Finding = [&](const std::u16string& Text) {
    VerifyError(Text, State.Repair, State.TypeName, State.Name);
    State.Errors = true;
  };
  TKVRIndexPage* Page = nullptr;
  bool Result = true;
  try {
    Page = GetPage(PageNumber);
    // Marked before the descent, so a child pointer back to this page or to one above it is found
    // instead of followed.
    State.PageMap->SetBit(PageNumber);
    const TKVRIndexKeyDef& Def = *Page->OwnerIndex();
    TKVRIndexKey Key(Def.CharacterSet(), Def);
    Key.SetIndexPage(Page);
    Key.First();
    const int32_t Last = LastNumber();
    const int32_t Next = Page->NextNumber();
    if (Next < 0 || Next > Last) {
      Finding(FormatString(SKVRInvalidPageNextPointer, Name, PageNumber, Next));
    } else if (Next != 0 && State.PageMap->BitSet(Next)) {
      Finding(FormatString(SKVRRecursiveNextPointer, Name, Next));
    } else if (Page->IsLeaf() && (Page->PriorNumber() < 0 || Page->PriorNumber() > Last)) {
      Finding(FormatString(SKVRInvalidPriorPointer, Name, PageNumber, Page->PriorNumber()));
    } else if (Page->KeyCount() == 0) {
      Finding(FormatString(SKVRInvalidKeyCount, Name, PageNumber, Page->KeyCount()));
    } else if (ParentKey != nullptr && ParentKey->Compare(Key, 0, false) != 0) {
      Finding(FormatString(SKVRInvalidKeyValue, Name, PageNumber, KeyText(Key, u",")));
    } else if (Page->IsLeaf()) {
      const bool TextIndex = Def.TextIndex();
      do {
        const int32_t Row = Key.Number();
        if (Row < 1 || Row > State.RowMap->BitCount()) {
          Finding(FormatString(SKVRInvalidKeyRowPointer, Name, PageNumber, Row));
          break;
        }
        // In a text index one row may stand under many keys; elsewhere a row found twice in the
        // same index is damage.
        if (!TextIndex) {
          if (State.RowMap->BitSet(Row)) {
            Finding(FormatString(SKVRDuplicateKeyRowPointer, Name, PageNumber, Row));
            break;
          }
          State.RowMap->SetBit(Row);
        }
      } while (Key.Next());
      ++State.Computed.ExternalPages;
      State.Computed.ExternalKeys += Page->RowCount();
    } else {
      do {
        const int32_t Child = Key.Number();
        if (Child < 1 || Child > Last) {
          Finding(FormatString(SKVRInvalidKeyPagePointer, Name, PageNumber, Child));
          break;
        }
        if (State.PageMap->BitSet(Child)) {
          Finding(FormatString(SKVRInvalidRecursiveKeyPagePointer, Name, PageNumber, Child));
          break;
        }
        Result = VerifyPage(Child, &Key, State);
        // One finding is enough, because the index will be rebuilt as a whole.
        if (!Result || State.Errors) break;
        const int64_t Done = static_cast<int64_t>(State.Computed.InternalPages) + State.Computed.ExternalPages;
        if (!FOwner.CheckProgressInterval(ProgressPercent(Done, State.TotalPages))) {
          Result = false;
          break;
        }
      } while (Key.Next());
      if (Page->PageType() == ptInternal) {
        ++State.Computed.InternalPages;
        State.Computed.InternalKeys += Page->RowCount();
      }
    }
  } catch (const std::exception&) {
    VerifyError(FormatString(SKVRErrorAccessing, Name, PageNumber), State.Repair);
    State.Errors = true;
  }
  PutPage(Page);
  return Result;
}

// Walks the free chain first, then the tree of each index. Structural damage stops the walk and
// marks every listed index for rebuild, because they share the pages and the chain; wrong counters
// in a sound tree are corrected in place when Repair is set.
bool TKVRIndexManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  BuildUnbuiltIndexes();
  ++FPageMoves;
  bool Result = TKVRTableFileManager::VerifyBuffers(FoundErrors, Repair);
  const std::u16string Name = BufferName();
  const int32_t Count = std::min<int32_t>(FIndexTable.IndexCount(), static_cast<int32_t>(FIndexHeaders.size()));
  for (int32_t I = 0; I < FIndexTable.IndexCount(); ++I) FIndexTable.SetRequiresRebuild(I, false);
  // The value -1 means no usable count, and VerifyKeyCount skips such an index.
  FVerifiedKeys.assign(static_cast<size_t>(FIndexTable.IndexCount()), -1);
  const int32_t Last = LastNumber();
  TKVRSparseBitmap PageMap(true, false, 0);
  PageMap.SetBitCount(Last);
  TKVRSparseBitmap RowMap(true, false, 0);
  bool Rebuild = false;

  // The free chain; a finding ends the walk, which would otherwise go round a loop for ever.
  int32_t Number = NextFreeField();
  int32_t Walked = 0;
  while (Number > 0 && Number <= Last) {
    TKVRTableFileBuffer* Free = nullptr;
    bool Stop = false;
    try {
      bool FoundChanges = false;
      Free = GetBuffer(Number, false, ndNone, 0, FoundChanges);
      if (Free == nullptr) Free = GetBuffer(Number, false, ndNone, 0, FoundChanges);
      if (Free == nullptr) CorruptError(FormatString(SKVRCacheNotFound, Name));
      const int32_t Next = Free->NextNumber();
      // With 10 pages a next number of 11 is valid: it is the page to be appended next, and the
      // loop condition then ends the walk.
      const bool Invalid = Next < 0 || Next > Last + 1;
      if (Invalid || (Next != 0 && PageMap.BitSet(Next))) {
        VerifyError(FormatString(Invalid ? SKVRInvalidNextFreePointer : SKVRRecursiveNextPointer, Name, Next), Repair);
        FoundErrors = true;
        Rebuild = true;
        Stop = true;
        if (Repair) Free->SetNextNumber(0);
      }
      // Set after the test above, so a page linking to itself passes once and is found on the
      // second turn.
      PageMap.SetBit(Number);
      Number = Free->NextNumber();
    } catch (const std::exception&) {
      VerifyError(FormatString(SKVRErrorAccessing, Name, Number), Repair);
      FoundErrors = true;
      Rebuild = true;
      Stop = true;
    }
    PutBuffer(Free);
    FOwner.CheckProgressInterval(ProgressPercent(++Walked, Last));
    if (Stop) break;
  }

  for (int32_t I = 0; I < Count && !Rebuild; ++I) {
    FIndexNumber = I;
    TVerifyState State;
    State.PageMap = &PageMap;
    State.RowMap = &RowMap;
    State.Repair = Repair;
    State.TypeName = FIndexTable.IndexTypeName(I);
    State.Name = FIndexTable.IndexKeyDef(I).Index().Name();
    FOwner.VerifyStatusMessage(0, FormatString(SKVRVerifyingIndex, State.TypeName, State.Name));
    FOwner.StartProgress();
    // Ends the progress on each way out of this turn, including the early return, the continue and
    // an exception.
    struct TEnd {
      TKVRStorageOwner& O;
      ~TEnd() { O.EndProgress(); }
    } End{FOwner};
    const TKVRIndexHeader Stored = FIndexHeaders[static_cast<size_t>(I)];
    bool Walk = true;
    if (Stored.RootNumber == 0) {
      // Nothing to walk.
    } else if (PageMap.BitSet(Stored.RootNumber)) {
      VerifyError(FormatString(SKVRInvalidRecursiveRootPointer, Name, Stored.RootNumber), Repair, State.TypeName, State.Name);
      State.Errors = true;
    } else {
      RowMap.ClearBits();
      RowMap.SetBitCount(FIndexTable.RowFileLastNumber());
      State.TotalPages = static_cast<int64_t>(Stored.InternalPages) + Stored.ExternalPages;
      Walk = VerifyPage(Stored.RootNumber, nullptr, State);
    }
    if (!Walk) return false;
    if (State.Errors) {
      Rebuild = true;
      FoundErrors = true;
      continue;
    }
    const TKVRIndexHeader& C = State.Computed;
    // Kept for VerifyKeyCount, which compares it with the number of keys the rows should have.
    FVerifiedKeys[static_cast<size_t>(I)] = C.ExternalKeys;
    const struct {
      int32_t TKVRIndexHeader::*Field;
      const char16_t* Pattern;
    } Counters[] = {{&TKVRIndexHeader::InternalPages, SKVRInvalidInternalCount},
                    {&TKVRIndexHeader::InternalKeys, SKVRInvalidInternalKeyCount},
                    {&TKVRIndexHeader::ExternalPages, SKVRInvalidExternalCount},
                    {&TKVRIndexHeader::ExternalKeys, SKVRInvalidExternalKeyCount}};
    for (const auto& Counter : Counters) {
      // With a stored count of 12 and 10 found, the message names 12 and a repair stores 10.
      if (Stored.*Counter.Field == C.*Counter.Field) continue;
      VerifyError(FormatString(Counter.Pattern, Name, Stored.*Counter.Field), Repair, State.TypeName, State.Name);
      FoundErrors = true;
      if (Repair) SetCounter(Counter.Field, C.*Counter.Field);
    }
  }
  if (Rebuild) {
    if (Repair) Empty();
    for (int32_t I = 0; I < FIndexTable.IndexCount(); ++I) FIndexTable.SetRequiresRebuild(I, true);
    FVerifiedKeys.assign(FVerifiedKeys.size(), -1);
  }
  return Result;
}

// Needs the counts from VerifyBuffers and reports a difference from RowKeys. If the walk found
// 1003 keys and the rows account for 1000, the index is marked for rebuild.
void TKVRIndexManager::VerifyKeyCount(int32_t IndexNumberToVerify, int64_t RowKeys, bool& FoundErrors, bool Repair) {
  BuildUnbuiltIndexes();
  const auto Slot = static_cast<size_t>(IndexNumberToVerify);
  if (IndexNumberToVerify < 0 || Slot >= FVerifiedKeys.size() || FVerifiedKeys[Slot] < 0) return;
  if (FVerifiedKeys[Slot] == RowKeys) return;
  // The walk found no key twice for one row and the row check found every row's keys, so the keys
  // over are keys of rows that are gone: a later insert into such a row's slot would index it twice.
  VerifyError(FormatString(SKVRInvalidExternalKeyCount, BufferName(), FVerifiedKeys[Slot]), Repair,
              FIndexTable.IndexTypeName(IndexNumberToVerify), FIndexTable.IndexKeyDef(IndexNumberToVerify).Index().Name());
  FoundErrors = true;
  // A second call for the same index then returns at once and does not report it again.
  FVerifiedKeys[Slot] = -1;
  FIndexTable.SetRequiresRebuild(IndexNumberToVerify, true);
}

}  // namespace kvr
