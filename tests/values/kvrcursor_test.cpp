/*
 * Checks a cursor layer against a small in-memory cursor: how rows are stored and streamed, how
 * keys and bookmarks follow the active index, how columns are mapped and found by name, and how
 * filtering, locking and cloning behave. TMemoryCursor supplies just the storage and position
 * primitives, so filter walks, key population and BLOB loading run through the inherited code and
 * call back into it. Moves go in two steps, first changing the raw position and then letting
 * ApplyRowFilter settle on an accepted row. The fixtures add columns before mapping them, and map
 * them before any lookup by name. The tests observe the cursor through public counters and
 * recorded pointers, and compare streams byte by byte. The last part uses bare statement and
 * script managers to check defaults and parameter creation.
 */
#include "engine/values/kvrcursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"
#include "engine/values/kvrtype.h"
#include "expr_builder.h"
#include "tests/values/inert_cursor.h"
#include "value_fixtures.h"

namespace kvr {
namespace {

using test::Hex;

// A cursor over rows kept in memory, in insertion order; the position runs from -1 (before the first
// row) to the row count (after the last). BLOB contents live in a block map.
class TMemoryCursor : public test::TInertCursor {
 public:
  // The fixed name Orders shows up again in the text of cursor errors, which
  // ReadOnlyAndFilterErrors compares in full.
  explicit TMemoryCursor(int32_t CharacterSetToUse = csUnicode, bool ReadOnlyToUse = false)
      : TInertCursor(u"Orders", CharacterSetToUse, ReadOnlyToUse, false) {}

  // IDs start at 1 because the count is taken after the add, while value positions start at 0: the
  // third column has ID 3 and is read with Items(2). The first column is made hidden, so it must
  // be the row identifier; default mapping skips it.
  TKVRColumn* AddColumn(std::u16string_view Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    TKVRColumn* Column = Columns().Add();
    Column->SetID(Columns().Count());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    Column->SetSubType(SubType);
    Column->SetLength(Length);
    if (Columns().Count() == 1) Column->SetHidden(true);
    return Column;
  }
  // Appends a row with the given integer values after the row identifier (its row number).
  TKVRCursorRow& AddRow(std::initializer_list<int32_t> IntValues) {
    // The row must be made after all columns are added, since its values are laid out from the
    // cursor's columns. Passing more integers than there are columns after the first would index
    // past the row's values.
    Rows.push_back(CreateRow(true));
    TKVRCursorRow& Row = *Rows.back();
    Row.SetNumber(static_cast<int32_t>(Rows.size()));
    Row.Values().Items(0)->SetAsInteger(Row.Number());
    int32_t I = 1;
    for (int32_t V : IntValues) Row.Values().Items(I++)->SetAsInteger(V);
    // The reference stays valid when later rows are added: growing the vector moves the owning
    // pointers, not the rows they point to.
    return Row;
  }
  int32_t Count() const { return static_cast<int32_t>(Rows.size()); }
  // Takes a 0-based position and bypasses the filter, so a test can put the cursor on a rejected
  // row: Goto(2) stands on row number 3.
  void Goto(int32_t Position) { FPos = Position; }
  int32_t Position() const { return FPos; }
  // Public access to the helpers implementations use.
  using TKVRCursor::ApplyRowFilter;
  using TKVRCursor::CheckReadOnly;
  using TKVRCursor::CurrentRowMatches;
  using TKVRCursor::GetPartialKeyLength;

  int32_t ActiveIndex() override { return FActive; }
  void SetActiveIndex(int32_t Value) override {
    // The base call comes first, so ActiveIndex still gives the old value while it runs. A value
    // outside -1 to the last index leaves FActive as it was.
    TKVRCursor::SetActiveIndex(Value);
    if (Value >= -1 && Value < Indexes().Count()) FActive = Value;
  }
  // A cursor without rows is at both ends at once, whatever FPos holds.
  bool QueryBoF() override { return Rows.empty() || FPos < 0; }
  bool QueryEoF() override { return Rows.empty() || FPos >= Count(); }
  // Turns the 0-based position into a 1-based row number, with 0 for a position before the first
  // or after the last row.
  int32_t RowNumber() override { return OnRow() ? FPos + 1 : 0; }
  void SetRowNumber(int32_t Value) override { FPos = Value - 1; }
  int32_t RowCount() override { return Count(); }
  int32_t TotalRowCount() override { return Count(); }
  void ReadCurrentRow(TKVRCursorRow& Row) override {
    // Counted so that a test can prove that no row was read, as when there is no filter handler.
    ++Reads;
    if (OnRow()) {
      Row.Assign(*Rows[static_cast<size_t>(FPos)]);
      return;
    }
    // Off a row, the target is cleared along with its whole header, so nothing of the row read
    // before survives. Number 0 is what filter handlers test to recognise this state.
    Row.Values().Clear();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  }
  void MoveNext() override {
    // Stops at the row count, one past the last row, so repeated calls at the end do not drift and
    // a single MovePrior gets back onto the last row.
    if (FPos < Count()) ++FPos;
  }
  void MovePrior() override {
    // Stops at -1, the position before the first row, which mirrors the limit in MoveNext.
    if (FPos >= 0) --FPos;
  }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override {
    (void)Decompress;
    ++BlobReads;
    LastRowVersion = RowVersion;
    // An unknown block number throws std::out_of_range instead of adding an empty entry, so a
    // value with a wrong block number fails its test.
    const TKVRBytes& Content = Blobs.at(BlockNumber);
    BlobStream.SetSize(static_cast<int32_t>(Content.size()));
    // An empty vector may return a null data pointer, which must not be handed to memcpy even for
    // zero bytes.
    if (!Content.empty()) std::memcpy(BlobStream.Memory(), Content.data(), Content.size());
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override {
    (void)RowVersion;
    (void)BlobCompression;
    // Zero stands for a BLOB that has no block yet. It gets the next free number, handed back
    // through the reference; any other number overwrites its existing block.
    if (BlockNumber == 0) BlockNumber = NextBlock++;
    Blobs[BlockNumber].assign(BlobStream.Memory(), BlobStream.Memory() + BlobStream.Size());
    // Nothing is compressed here, so the size reported equals the stream's own size.
    CompressedSize = BlobStream.Size();
  }
  // Computes the tree with the engine's evaluator, remembering which row asked.
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) override {
    // Recorded before the null check, so a request without an expression is noticed too.
    EvaluatedFor = &RowValues;
    if (Tokens == nullptr) {
      Result.SetNull(true);
      return;
    }
    Evaluator.EvaluateToken(*Tokens);
    // The evaluator leaves its result in the root token; it is copied from there into the caller's
    // value.
    Result.Assign(*Tokens->Value());
  }
  std::u16string GetCollationName(int32_t ID) override { return Environment().GetCollationName(ID, CharacterSet()); }
  void First() override {
    // With no rows the position goes to -1, otherwise to row 1. The filter then walks forward
    // until it finds a row its handler accepts.
    FPos = Rows.empty() ? -1 : 0;
    ApplyRowFilter(fdForward);
  }
  void Next() override {
    MoveNext();
    ApplyRowFilter(fdForward);
  }
  void Prior() override {
    MovePrior();
    // The walk continues in the direction of the move. A forward walk here could return to the row
    // the caller just left.
    ApplyRowFilter(fdBackward);
  }
  void Last() override {
    // With no rows this gives -1, the same resting position that First uses.
    FPos = Count() - 1;
    ApplyRowFilter(fdBackward);
  }
  // The filter is the left operand, so it runs and may move the cursor before the fixed false is
  // returned. Swapping the operands would skip the filter.
  bool Refresh() override { return ApplyRowFilter(0) && false; }
  void GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) override {
    // Reading comes before locking because the lock is recorded under the row number that the read
    // puts into CurrentRow.
    ReadCurrentRow(CurrentRow);
    if (LockIt) LockRow(CurrentRow, 0, 0);
  }
  bool Insert(TKVRCursorRow& NewRow) override {
    // Raises on a read-only cursor before anything is stored, so a refused insert leaves the rows
    // and the position unchanged.
    CheckReadOnly();
    Rows.push_back(CreateRow(true));
    Rows.back()->Assign(NewRow);
    // Assign copies the header too, so the number has to be set after it. The count already
    // includes the new row, which makes this its 1-based number.
    Rows.back()->SetNumber(Count());
    FPos = Count() - 1;
    // The new row may be rejected by the filter, in which case the cursor ends up on another row,
    // yet the insert still counts as done.
    ApplyRowFilter(0);
    return true;
  }
  bool Update(TKVRCursorRow& ExistingRow) override {
    CheckReadOnly();
    // Row numbers are 1-based. A row with number 0, such as a cleared one, turns into a huge
    // index, and at() throws instead of touching another row.
    Rows.at(static_cast<size_t>(ExistingRow.Number() - 1))->Assign(ExistingRow);
    // True means that the cursor stayed on an accepted row; false means that the filter had to
    // move it.
    return ApplyRowFilter(0);
  }
  bool Delete(TKVRCursorRow&) override {
    CheckReadOnly();
    return false;
  }
  void Cancel(TKVRCursorRow& ExistingRow) override { ExistingRow.Values().SetModified(false); }
  void SetToSequenceNumber(int32_t Value) override { FPos = Value - 1; }
  // A linear search from the first row; the hook may then move on.
  bool Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override {
    bool Found = false;
    // The increment also runs after the pass that finds a match, so FPos ends one past the
    // matching row. A match on row 2 is found at FPos 1 and leaves the loop with FPos 2.
    for (FPos = 0; FPos < Count() && !Found; ++FPos) {
      UpdateBoFEoF();
      Found = CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
    }
    // Steps back onto the matching row. Without a match FPos stays at the row count, after the
    // last row.
    if (Found) --FPos;
    // True means the filter did not move the cursor, so the search result still describes the
    // current row.
    if (ApplyRowFilter(0)) return Found;
    // The filter moved the cursor, so the earlier result belongs to a row it has left. The row it
    // landed on is compared afresh, and the answer can be either way.
    return CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  }
  void Empty(bool) override { Rows.clear(); }

  // The row with number N is held at index N - 1. Rows are held by pointer so that references
  // given out by AddRow survive growth.
  std::vector<std::unique_ptr<TKVRCursorRow>> Rows;
  std::map<int32_t, TKVRBytes> Blobs;
  // Starts at 1 because WriteBlobStream takes block number 0 as not yet allocated.
  int32_t NextBlock = 1;
  int32_t BlobReads = 0;
  // Starts at -1, so a test can tell that no BLOB read has happened from a read for version 0.
  int32_t LastRowVersion = -1;
  int32_t Reads = 0;
  TKVRExprEvaluator Evaluator{csUnicode};
  // Not owned, and kept for comparing addresses: it shows which row's values asked for an
  // evaluation.
  TKVRRowValues* EvaluatedFor = nullptr;

 private:
  bool OnRow() const { return FPos >= 0 && FPos < Count(); }

  // Valid from -1 to the row count, both included; OnRow is true strictly between those two ends.
  int32_t FPos = -1;
  // -1 means that no index is active, which is how a new cursor starts.
  int32_t FActive = -1;
};

// ColumnIDs are the 1-based IDs given by AddColumn, in key order. One collation and one direction
// apply to all columns of the index.
TKVRIndex* AddIndex(TKVRCursor& Cursor, std::u16string_view Name, int32_t IndexType,
                    std::initializer_list<int32_t> ColumnIDs, int32_t Collation = 0, bool Descending = false) {
  TKVRIndex* Index = Cursor.Indexes().Add();
  Index->SetName(Name);
  Index->SetIndexType(IndexType);
  for (int32_t ID : ColumnIDs) {
    TKVRIndexColumn* Column = Index->IndexColumns().Add();
    Column->SetSourceColumnID(ID);
    Column->SetCollation(Collation);
    Column->SetDescending(Descending);
  }
  return Index;
}

// Returns 0 when the action completes without raising, and then leaves Message untouched.
// Exceptions of other types pass through and fail the test.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// ---- Cursor rows ----

TEST(CursorRowTest, StreamFormBeginsWithTheRowHeader) {
  // The expected bytes are the number (4), status (1), version (4), update counter (4) and
  // internal counter (4), 17 in all. Two Integer slots of 5 bytes follow, a non-NULL marker and
  // then the value with its low byte first, which makes 27 bytes.
  TMemoryCursor Cursor(csUnicode);
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"N", dtInteger);
  auto Row = Cursor.CreateRow(true);
  Row->SetNumber(3);
  Row->SetStatus(1);
  Row->SetVersion(2);
  Row->SetUpdateCounter(4);
  Row->SetInternalCounter(5);
  Row->Values().Items(0)->SetAsInteger(3);
  Row->Values().Items(1)->SetAsInteger(9);
  TKVRMemoryStream Stream(csUnicode);
  Row->Save(Stream);
  EXPECT_EQ(Hex(Stream), "03 00 00 00 01 02 00 00 00 04 00 00 00 05 00 00 00 01 03 00 00 00 01 09 00 00 00");
  TKVRMemoryStream WithFlags(csUnicode);
  // Clearing this one flag makes the two flag bytes differ, 00 then 01, so the expected stream
  // also fixes their order.
  Row->Values().Items(0)->SetModified(false);
  Row->Save(WithFlags, true, true);
  // Flags: __RowID not modified, N modified; then no BLOBs.
  EXPECT_EQ(Hex(WithFlags),
            "03 00 00 00 01 02 00 00 00 04 00 00 00 05 00 00 00 01 03 00 00 00 01 09 00 00 00 00 01 00 00 00 00");

  auto Copy = Cursor.CreateRow(true);
  // Saving leaves the position behind the last byte, so the stream has to be rewound before it is
  // loaded.
  Stream.SetPosition(0);
  Copy->Load(Stream);
  EXPECT_EQ(Copy->Number(), 3);
  EXPECT_EQ(Copy->Status(), 1);
  EXPECT_EQ(Copy->Version(), 2);
  EXPECT_EQ(Copy->UpdateCounter(), 4);
  EXPECT_EQ(Copy->InternalCounter(), 5);
  EXPECT_EQ(Copy->Values().Items(1)->AsInteger(), 9);
  EXPECT_TRUE(Copy->Compare(*Row));
}

// A new row's values read the row's own buffer from the start: bytes laid into it (as a read of a
// stored row lays them) are its values at once, NULL included, and a write lands in that buffer.
TEST(CursorRowTest, ANewRowsValuesReadItsOwnBuffer) {
  TMemoryCursor Cursor(csUnicode);
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"N", dtInteger);
  Cursor.AddColumn(u"B", dtBigInt);
  auto Source = Cursor.CreateRow(true);
  // Written through another row, so the bytes copied below have exactly the layout the engine
  // itself produces.
  Source->Values().Items(1)->SetAsInteger(-7);
  auto Row = Cursor.CreateRow(true);
  for (int32_t I = 0; I < Row->Values().Count(); ++I) EXPECT_TRUE(Row->Values().Items(I)->Null()) << I;
  // An ASSERT, not an EXPECT, because the memcpy below would write past the buffer if the sizes
  // differed.
  ASSERT_EQ(Row->BufferStream().Size(), Source->BufferStream().Size());
  std::memcpy(Row->BufferStream().Memory(), Source->BufferStream().Memory(),
              static_cast<size_t>(Source->BufferStream().Size()));
  // Nothing was called on this value since the copy. It stops being NULL because the marker byte
  // in front of its data was copied as well.
  EXPECT_FALSE(Row->Values().Items(1)->Null());
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), -7);
  EXPECT_EQ(Row->Values().Items(1)->AsLargeInt(), -7);
  EXPECT_TRUE(Row->Values().Items(2)->Null());
  // 2 to the power 40 sets just bit 0 of the sixth data byte, so the expected text, marker
  // included, is 01, five zero bytes, 01 and two zero bytes.
  Row->Values().Items(2)->SetAsLargeInt(int64_t{1} << 40);
  const int32_t Offset = Cursor.Columns().Items(2)->RowOffset();
  // Hex writes three characters per byte, two digits and a space. Offset times 3 is therefore
  // where the slot starts, and its 9 bytes take 9 * 3 - 1 = 26 characters without the final space.
  EXPECT_EQ(Hex(Row->BufferStream()).substr(static_cast<size_t>(Offset) * 3, 26), "01 00 00 00 00 00 01 00 00");
  // The rows hold equal bytes but separate buffers, so a write to one must not show in the other.
  EXPECT_TRUE(Source->Values().Items(2)->Null());
}

TEST(CursorRowTest, ShortStreamsRaiseBeforeTheRowChanges) {
  TMemoryCursor Cursor;
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"N", dtInteger);
  auto Row = Cursor.CreateRow(true);
  Row->SetNumber(42);
  // A full row here takes 17 header bytes and 10 value bytes. The sizes are nothing at all, one
  // byte short of the header, the header alone, and one byte short of the whole row.
  for (int32_t Size : {0, 16, 17, 26}) {
    SCOPED_TRACE(Size);
    TKVRMemoryStream Stream(csUnicode);
    for (int32_t I = 0; I < Size; ++I) Stream.WriteByte(1);
    Stream.SetPosition(0);
    EXPECT_EQ(ErrorCodeOf([&] { Row->Load(Stream); }), KVR_ERROR_CORRUPT);
    // The length is checked before anything is taken over: the number stays 42 instead of the
    // 0x01010101 that four bytes of 1 would give, and the stream is not advanced.
    EXPECT_EQ(Row->Number(), 42);
    EXPECT_EQ(Stream.Position(), 0);
  }
}

// [__RowID, Photo BLOB, Notes CLOB].
struct TBlobCursor {
  // Column IDs are 1 to 3 here, while BLOB entries in a stream name a column by its 0-based
  // position, so Notes is position 2.
  TMemoryCursor Cursor;
  TBlobCursor() {
    Cursor.AddColumn(u"__RowID", dtInteger);
    Cursor.AddColumn(u"Photo", dtLargeObject, subBLOB);
    Cursor.AddColumn(u"Notes", dtLargeObject, subCLOB);
  }
};

TEST(CursorRowTest, OnlyModifiedBlobsTravelAndLoadWithoutBeingMarkedAgain) {
  TBlobCursor Sender;
  auto Row = Sender.Cursor.CreateRow(true);
  // Photo is left untouched, so the stream should carry a single BLOB entry. The text takes 4
  // bytes because csUnicode stores two bytes per character.
  Row->Values().Items(2)->SetAsString(u"hi");
  TKVRMemoryStream Stream(csUnicode);
  Row->Save(Stream, true, true);
  // After 17 header bytes and 3 slots (5 + 9 + 9 bytes) and 3 flags: n = 1, position 2, 4 bytes, "hi".
  TKVRMemoryStream Tail(csUnicode);
  // Skips the header and the slots to compare just the part holding flags and BLOBs.
  Tail.Write(Stream.Memory() + 17 + 23, Stream.Size() - 17 - 23);
  EXPECT_EQ(Hex(Tail), "00 00 01 01 00 00 00 02 00 00 00 04 00 00 00 68 00 69 00");

  TBlobCursor Receiver;
  auto Loaded = Receiver.Cursor.CreateRow(true);
  Stream.SetPosition(0);
  Loaded->Load(Stream, true, true);
  // All 59 bytes must be used up: 40 for header and slots, 3 flags, 4 for the entry count, 8 for
  // position and size, and 4 of content.
  EXPECT_EQ(Stream.Available(), 0);
  auto* Notes = static_cast<TKVRStaticRowValue*>(Loaded->Values().Items(2));
  // The flag comes from the sender's stream. Photo staying unmodified shows that the load does not
  // mark values by itself.
  EXPECT_TRUE(Notes->Modified());
  EXPECT_FALSE(Loaded->Values().Items(1)->Modified());
  EXPECT_TRUE(Notes->BlobStreamLoaded());
  EXPECT_EQ(Notes->AsString(), u"hi");
  // Reading the text above was served from the contents in the stream; the receiving cursor holds
  // no blocks at all, so a read would have failed.
  EXPECT_EQ(Receiver.Cursor.BlobReads, 0);
}

TEST(CursorRowTest, CorruptBlobEntriesRaise) {
  struct TCase {
    const char* Name;
    int32_t Count;
    int32_t Position;
    int32_t Bytes;
  };
  // The valid positions are 0 to 2, and just 1 and 2 are BLOBs. The first two cases claim zero
  // bytes of content, so the position is the one thing that can be rejected.
  const TCase Cases[] = {{"position past the columns", 1, 9, 0},
                         {"position of a non-BLOB column", 1, 0, 0},
                         {"count past the data", 1, 1, 1000},
                         {"negative count", 1, 1, -1},
                         {"entry count past the data", 1000, 1, 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBlobCursor Blobs;
    auto Row = Blobs.Cursor.CreateRow(true);
    TKVRMemoryStream Stream(csUnicode);
    // Saved without flags or BLOBs, the stream ends right after the slots, so the three integers
    // written next stand where the BLOB part is expected.
    Row->Save(Stream, false, false);
    Stream.WriteInteger(Case.Count);
    Stream.WriteInteger(Case.Position);
    Stream.WriteInteger(Case.Bytes);
    Stream.SetPosition(0);
    EXPECT_EQ(ErrorCodeOf([&] { Row->Load(Stream, false, true); }), KVR_ERROR_CORRUPT);
  }
}

TEST(CursorRowTest, GeneratedColumnFlagsAreIgnoredOnLoad) {
  TMemoryCursor Cursor;
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"A", dtInteger);
  Cursor.AddColumn(u"G", dtInteger)->SetGenerated(true);
  auto Row = Cursor.CreateRow(true);
  Row->Values().SetModified(true);
  TKVRMemoryStream Stream(csUnicode);
  Row->Save(Stream, true, false);
  auto Loaded = Cursor.CreateRow(true);
  Stream.SetPosition(0);
  Loaded->Load(Stream, true, false);
  // A's flag arriving as true proves that the flags were read at all, which gives the false for G
  // below its meaning.
  EXPECT_TRUE(Loaded->Values().Items(1)->Modified());
  EXPECT_FALSE(Loaded->Values().Items(2)->Modified());
}

TEST(CursorRowTest, CompareIgnoresTheRowIdentifierButNotTheHeader) {
  TMemoryCursor Cursor;
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"N", dtInteger);
  TKVRCursorRow& A = Cursor.AddRow({5});
  TKVRCursorRow& B = Cursor.AddRow({5});
  // AddRow gave the rows different numbers as well as different identifiers. Making the numbers
  // equal leaves the identifier value as the sole difference.
  B.SetNumber(A.Number());
  EXPECT_NE(A.Values().Items(0)->AsInteger(), B.Values().Items(0)->AsInteger());
  EXPECT_TRUE(A.Compare(B));
  // The values are unchanged here, so the header alone has to make the rows differ. It is reset
  // afterwards to test a changed value in the same way.
  B.SetUpdateCounter(1);
  EXPECT_FALSE(A.Compare(B));
  B.SetUpdateCounter(0);
  B.Values().Items(1)->SetAsInteger(6);
  EXPECT_FALSE(A.Compare(B));
  // Assign copies header and values.
  B.Assign(A);
  EXPECT_EQ(B.Values().Items(1)->AsInteger(), 5);
  EXPECT_TRUE(A.Compare(B));
  B.Initialize();
  EXPECT_TRUE(B.Values().Items(1)->Null());
}

TEST(CursorRowTest, ComputedColumnsEvaluateThroughTheCursor) {
  TMemoryCursor Cursor;
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"A", dtInteger);
  TKVRColumn* Total = Cursor.AddColumn(u"Total", dtInteger);
  Total->SetComputed(true);
  test::TToken Tree = test::Binary(toADD, test::IntC(40), test::IntC(2), dtInteger);
  Total->ComputeExpr().SetTokens(Tree.get());
  auto Row = Cursor.CreateRow(true);
  EXPECT_EQ(Row->Values().Items(2)->AsInteger(), 42);
  // Compares addresses: the evaluation must be asked for with this row's own values, not with
  // those of some other row.
  EXPECT_EQ(Cursor.EvaluatedFor, &Row->Values());
  // Without computed values the column reads NULL and nothing is evaluated.
  Cursor.EvaluatedFor = nullptr;
  auto Plain = Cursor.CreateRow(false);
  EXPECT_TRUE(Plain->Values().Items(2)->Null());
  EXPECT_EQ(Cursor.EvaluatedFor, nullptr);
}

TEST(CursorRowTest, BlobReadsPassTheRowVersion) {
  TBlobCursor Blobs;
  // Seeds the block directly, without going through WriteBlobStream, so the number 7 is chosen by
  // the test.
  Blobs.Cursor.Blobs[7] = {1, 2, 3};
  auto Row = Blobs.Cursor.CreateRow(true);
  Row->SetVersion(12);
  // These three calls give the value the state of a stored BLOB, non-NULL with a block number and
  // a size. The contents are fetched when AsBytes asks for them.
  Row->Values().Items(1)->SetNull(false);
  Row->Values().Items(1)->SetBlobBlockNumber(7);
  Row->Values().Items(1)->SetBlobSize(3);
  EXPECT_EQ(Row->Values().Items(1)->AsBytes(), TKVRBytes({1, 2, 3}));
  EXPECT_EQ(Blobs.Cursor.LastRowVersion, 12);
}

// ---- Key values and bookmarks ----

// [__RowID, A Integer, Name VarChar(20)], indexes: PK on A, plain index on Name (ignore case,
// descending), text index on Name.
struct TIndexedCursor {
  TMemoryCursor Cursor;
  TIndexedCursor() {
    Cursor.AddColumn(u"__RowID", dtInteger);
    Cursor.AddColumn(u"A", dtInteger);
    Cursor.AddColumn(u"Name", dtCharacter, subVarLength, 20);
    // Must come after the columns are added, since the mapping covers the columns present at the
    // call.
    Cursor.MapDefaultTableColumns();
    // The order fixes the index positions used in the tests: ByText is 0, PK is 1 and ByName is 2.
    // With the text index first, a choice that simply took the first index would be caught.
    AddIndex(Cursor, u"ByText", itTextIndex, {3});
    AddIndex(Cursor, u"PK", itPrimaryKey, {2});
    int32_t IgnoreCase = 0;
    // Sets the option bit in the variable it is given, so the collation must start from a defined
    // value.
    IncludeCollationOption(IgnoreCase, CollationIgnoreCase);
    AddIndex(Cursor, u"ByName", itIndex, {3}, IgnoreCase, true);
  }
};

TEST(CursorKeyValuesTest, RowIDAndCollationsFollowTheActiveIndex) {
  TIndexedCursor T;
  TKVRCursorRow& Row = T.Cursor.AddRow({10});
  Row.Values().Items(2)->SetAsString(u"ab");
  // 77 differs from the row number 1, so the tests can tell that the row ID of a key is taken from
  // the identifier column.
  Row.Values().Items(0)->SetAsInteger(77);
  // No active index yet.
  EXPECT_EQ(Row.KeyValues().RowID(), 0);
  T.Cursor.SetActiveIndexName(u"PK");
  ASSERT_EQ(T.Cursor.ActiveIndex(), 1);
  auto Contained = std::make_unique<TKVRContainedCursorKeyValues>(T.Cursor);
  ASSERT_EQ(Contained->Count(), 1);
  EXPECT_EQ(Contained->Items(0)->DataType(), dtInteger);
  // Under the primary key the row ID is left at 0; under the plain index ByName it is the row's
  // identifier. A primary key value identifies a row alone, while a plain index may hold
  // duplicates.
  EXPECT_EQ(Row.KeyValues().RowID(), 0);
  EXPECT_EQ(Row.KeyValues().GetColumnCollation(0), 0);
  EXPECT_FALSE(Row.KeyValues().GetColumnDescending(0));
  // Written in lower case on purpose: index names are matched without regard to case, and
  // ActiveIndexName gives the stored spelling.
  T.Cursor.SetActiveIndexName(u"byname");
  EXPECT_EQ(T.Cursor.ActiveIndexName(), u"ByName");
  EXPECT_EQ(Row.KeyValues().RowID(), 77);
  EXPECT_TRUE(CollationOptionSet(Row.KeyValues().GetColumnCollation(0), CollationIgnoreCase));
  EXPECT_TRUE(Row.KeyValues().GetColumnDescending(0));
  // The contained list reports the new index's flags but keeps the values it was made with.
  EXPECT_TRUE(Contained->GetColumnDescending(0));
  EXPECT_EQ(Contained->Items(0)->DataType(), dtInteger);
  Contained->SetRowID(5);
  EXPECT_EQ(Contained->RowID(), 5);
  // Past the index's columns: neutral answers.
  EXPECT_EQ(Row.KeyValues().GetColumnCollation(3), 0);
  EXPECT_FALSE(Row.KeyValues().GetColumnDescending(-1));
}

TEST(CursorKeyValuesTest, PopulateKeyTakesTheRowsOwnValues) {
  TMemoryCursor Cursor;
  Cursor.AddColumn(u"__RowID", dtInteger);
  Cursor.AddColumn(u"A", dtInteger);
  Cursor.AddColumn(u"B", dtInteger);
  // The columns are listed against their table order, so key value 0 must be B and key value 1
  // must be A.
  AddIndex(Cursor, u"AB", itIndex, {3, 2});
  TKVRCursorRow& Row = Cursor.AddRow({1, 2});
  // The second argument is how many leading key columns to take. -1 takes them all, and a count
  // above the index's size, such as 9 for two columns, is cut down to it.
  Cursor.PopulateKey(Row, -1);
  EXPECT_EQ(Row.KeyValues().Count(), 0);  // no active index
  Cursor.SetActiveIndex(0);
  Cursor.PopulateKey(Row, -1);
  ASSERT_EQ(Row.KeyValues().Count(), 2);
  // Compares pointers: the key refers to the row's own values, so a later change to the row shows
  // in its key without another call.
  EXPECT_EQ(Row.KeyValues().Items(0), Row.Values().Items(2));
  EXPECT_EQ(Row.KeyValues().Items(1), Row.Values().Items(1));
  Cursor.PopulateKey(Row, 1);
  EXPECT_EQ(Row.KeyValues().Count(), 1);
  Cursor.PopulateKey(Row, 9);
  EXPECT_EQ(Row.KeyValues().Count(), 2);
}

TEST(CursorKeyValuesTest, ContainedColumnValuesAreTypedAsTheSourceColumns) {
  TIndexedCursor T;
  TKVRContainedCursorColumnValues Values(T.Cursor.CursorColumns());
  ASSERT_EQ(Values.Count(), 2);
  EXPECT_EQ(Values.Items(0)->DataType(), dtInteger);
  EXPECT_EQ(Values.Items(1)->DataType(), dtCharacter);
  EXPECT_EQ(Values.Items(1)->Length(), 0);  // variable: the stored count
  EXPECT_TRUE(Values.Items(1)->Null());
}

// ---- Cursor columns ----

TEST(CursorColumnsTest, DefaultMappingSkipsHiddenColumns) {
  TIndexedCursor T;
  TKVRCursorColumns& Columns = T.Cursor.CursorColumns();
  ASSERT_EQ(Columns.Count(), 2);
  EXPECT_EQ(Columns.Items(0)->Name(), u"A");
  EXPECT_EQ(Columns.Items(0)->SourceColumn(), T.Cursor.Columns().Items(1));
  // The source column is named by its 1-based ID, 3 for Name, while Position counts mapped columns
  // from 0, giving 1 because the hidden column is left out.
  EXPECT_EQ(Columns.Items(1)->SourceColumnID(), 3);
  EXPECT_EQ(Columns.Items(1)->Position(), 1);
}

TEST(CursorColumnsTest, DefaultMappingTakesTheColumnsThereAtTheCall) {
  // Each case: columns before the first call, columns added between, a second call, columns after.
  struct TCase {
    int32_t Before;
    int32_t Between;
    bool Again;
    int32_t After;
    std::vector<std::u16string> Expected;
  };
  const TCase Cases[] = {
      {3, 0, false, 0, {u"C1", u"C2"}},
      // Columns added after the call are not mapped, though no one asked for the list in between.
      {3, 2, false, 0, {u"C1", u"C2"}},
      // A second call maps the columns there by then, after the first call's.
      {2, 1, true, 1, {u"C1", u"C1", u"C2"}},
      {1, 2, true, 0, {u"C1", u"C2"}},
      // Only the hidden row identifier at the call: nothing to map.
      {1, 0, false, 2, {}},
  };
  for (const TCase& Case : Cases) {
    TMemoryCursor Cursor;
    // Runs on across calls of Add, so names never repeat within a case. In the case 2, 1, true, 1
    // the first call maps C1, C2 is added, the second call maps C1 and C2, and C3 comes too late.
    int32_t Made = 0;
    const auto Add = [&](int32_t Count) {
      for (int32_t I = 0; I < Count; ++I, ++Made)
        Cursor.AddColumn(Made == 0 ? std::u16string(u"__RowID") : u"C" + IntegerToStr(Made), dtInteger);
    };
    Add(Case.Before);
    Cursor.MapDefaultTableColumns();
    Add(Case.Between);
    if (Case.Again) Cursor.MapDefaultTableColumns();
    Add(Case.After);
    // Asked before the list is made, the first column is the one the list then starts with.
    const TKVRColumn* First = Cursor.FirstCursorColumnSource();
    std::vector<std::u16string> Names;
    for (int32_t I = 0; I < Cursor.CursorColumns().Count(); ++I) {
      TKVRCursorColumn* Column = Cursor.CursorColumns().Items(I);
      Names.push_back(Column->Name());
      EXPECT_EQ(Column->SourceColumn()->Name(), Column->Name());
    }
    EXPECT_EQ(Names, Case.Expected) << Case.Before << " " << Case.Between << " " << Case.Again;
    // With nothing mapped the first source is null; otherwise it must agree with the list, both
    // before the list was made and, as checked next, after it.
    EXPECT_EQ(First, Names.empty() ? nullptr : Cursor.CursorColumns().Items(0)->SourceColumn());
    EXPECT_EQ(Cursor.FirstCursorColumnSource(), First);
    // Asked again, the list stays as it is.
    EXPECT_EQ(Cursor.CursorColumns().Count(), static_cast<int32_t>(Case.Expected.size()));
  }
  // A lookup by name sees the mapped columns without the list asked for first.
  TIndexedCursor T;
  EXPECT_EQ(T.Cursor.GetColumnsForNames(u"Name")->Items(0)->SourceColumn(), T.Cursor.Columns().Items(2));
}

TEST(CursorColumnsTest, GetColumnsForNames) {
  TIndexedCursor T;
  // The spellings vary the trailing semicolon, the letter case and the blanks around names. All
  // must give the same two columns in the same order.
  for (std::u16string_view Names : {u"A; Name", u"A; Name;", u"a;NAME", u"  A;  Name  "}) {
    SCOPED_TRACE(test::Utf8(Names));
    auto Mapped = T.Cursor.GetColumnsForNames(Names);
    ASSERT_EQ(Mapped->Count(), 2);
    // Pointer equality shows that a mapped list refers to the cursor's own columns instead of
    // holding copies.
    EXPECT_EQ(Mapped->Items(0), T.Cursor.CursorColumns().Items(0));
    EXPECT_EQ(Mapped->Items(1), T.Cursor.CursorColumns().Items(1));
  }
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { T.Cursor.GetColumnsForNames(u"A; Missing; Name"); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The column Missing does not exist");
  // The array form takes a name exactly as given. Blanks are not trimmed, which is why " A" is
  // refused below although the semicolon form accepts it.
  auto FromArray = T.Cursor.GetColumnsForNames(TKVRStringsArray{u"Name", u"A"});
  ASSERT_EQ(FromArray->Count(), 2);
  EXPECT_EQ(FromArray->Items(0)->Name(), u"Name");
  EXPECT_EQ(ErrorCodeOf([&] { T.Cursor.GetColumnsForNames(TKVRStringsArray{u" A"}); }), KVR_ERROR_DOES_NOT_EXIST);
  // The hidden row identifier is no cursor column.
  EXPECT_EQ(ErrorCodeOf([&] { T.Cursor.GetColumnsForNames(u"__RowID"); }), KVR_ERROR_DOES_NOT_EXIST);
}

TEST(CursorColumnsTest, MappedListsTravelByPosition) {
  TIndexedCursor Sender;
  auto Mapped = Sender.Cursor.GetColumnsForNames(u"Name;A");
  TKVRMemoryStream Stream(csUnicode);
  Mapped->Save(Stream);
  // The count 2, then the positions 1 for Name and 0 for A: the order of the request is kept, and
  // names do not travel.
  EXPECT_EQ(Hex(Stream), "02 00 00 00 01 00 00 00 00 00 00 00");
  TIndexedCursor Receiver;
  TKVRMappedCursorColumns Loaded(Receiver.Cursor);
  Stream.SetPosition(0);
  Loaded.Load(Stream);
  ASSERT_EQ(Loaded.Count(), 2);
  EXPECT_EQ(Loaded.Items(0), Receiver.Cursor.CursorColumns().Items(1));
  EXPECT_EQ(Loaded.Items(1), Receiver.Cursor.CursorColumns().Items(0));
  // Positions that are no cursor column, or a count the bytes cannot hold.
  for (auto Values : {std::vector<int32_t>{1, 2}, std::vector<int32_t>{1, -1}, std::vector<int32_t>{5, 0}}) {
    // The first integer is the count and the rest are positions. The cases are position 2 when
    // just 0 and 1 exist, position -1, and five entries announced with bytes for one.
    TKVRMemoryStream Bad(csUnicode);
    for (int32_t V : Values) Bad.WriteInteger(V);
    Bad.SetPosition(0);
    EXPECT_EQ(ErrorCodeOf([&] { Loaded.Load(Bad); }), KVR_ERROR_CORRUPT);
    // A refused load must leave the list as the earlier good load filled it.
    EXPECT_EQ(Loaded.Count(), 2);
  }
  // A mapped list makes no columns of its own.
  EXPECT_THROW(Loaded.Add(), std::logic_error);
}

TEST(CursorColumnsTest, CursorColumnAssignCompareAndStream) {
  TIndexedCursor T;
  TKVRCursorColumn& A = *T.Cursor.CursorColumns().Items(0);
  A.SetID(4);
  A.SetDescription(u"amount");
  TKVRCursorColumn Copy;
  Copy.Assign(A, true);
  EXPECT_TRUE(Copy.Compare(A, true));
  EXPECT_EQ(Copy.SourceColumnID(), 2);
  // Names compare equal despite the different letter case and the trailing blanks.
  Copy.SetName(u"a  ");
  EXPECT_TRUE(Copy.Compare(A, true));
  // The flag passed to Compare decides whether the column ID takes part, so the same pair differs
  // with true and matches with false.
  Copy.SetID(5);
  EXPECT_FALSE(Copy.Compare(A, true));
  EXPECT_TRUE(Copy.Compare(A, false));
  TKVRCursorColumn& Name = *T.Cursor.CursorColumns().Items(1);
  Name.SetName(u"A");
  EXPECT_FALSE(Name.Compare(A, false));  // another source column

  // With csAnsi each character takes one byte, so A is written as the length 1 and the byte 41.
  TKVRMemoryStream Stream(csAnsi);
  A.Save(Stream, false);
  EXPECT_EQ(Hex(Stream), "04 00 00 00 01 00 00 00 41 06 00 00 00 61 6D 6F 75 6E 74 00 00 02 00 00 00");
  TKVRCursorColumn Loaded;
  Stream.SetPosition(0);
  Loaded.Load(Stream);
  EXPECT_TRUE(Loaded.Compare(A, true));
  TKVRMemoryStream Crc(csAnsi);
  // With true the stream drops the column ID 4 and the text amount but still holds the name and
  // the source column ID 2, so changing a description does not alter these bytes.
  A.Save(Crc, true);
  EXPECT_EQ(Hex(Crc), "01 00 00 00 41 00 02 00 00 00");
}

// ---- Active index ----

TEST(CursorIndexTest, ActiveIndexNameSelectsAndUpdatesBookmarks) {
  TIndexedCursor T;
  auto Filter = T.Cursor.CreateRow(true);
  // Registered before the index is chosen, so that a change of index has a row whose bookmark
  // values it must refresh.
  T.Cursor.SetFilterRow(Filter.get());
  T.Cursor.SetActiveIndexName(u"ByName");
  EXPECT_EQ(T.Cursor.ActiveIndex(), 2);
  EXPECT_TRUE(T.Cursor.BookmarkRowID());
  ASSERT_EQ(T.Cursor.BookmarkColumns().Count(), 1);
  EXPECT_EQ(T.Cursor.BookmarkColumns().Items(0)->SourceColumn(), T.Cursor.Columns().Items(2));
  EXPECT_EQ(T.Cursor.BookmarkColumns().Items(0)->TypeName(), u"bookmark column");
  ASSERT_EQ(Filter->BookmarkValues().Count(), 1);
  // The bookmark values are the filter row's own values, not copies. They switch from Name to A
  // when the primary key is selected below.
  EXPECT_EQ(Filter->BookmarkValues().Items(0), Filter->Values().Items(2));
  // The empty name picks the primary key.
  T.Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(T.Cursor.ActiveIndex(), 1);
  EXPECT_EQ(T.Cursor.ActiveIndexName(), u"PK");
  EXPECT_FALSE(T.Cursor.BookmarkRowID());
  EXPECT_EQ(Filter->BookmarkValues().Items(0), Filter->Values().Items(1));
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { T.Cursor.SetActiveIndexName(u"Nope"); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The index Nope does not exist");
  // The unknown name raised before anything changed, so the primary key is still active.
  EXPECT_EQ(T.Cursor.ActiveIndex(), 1);
  // Without a primary key the empty name picks the first plain index.
  TMemoryCursor Plain;
  Plain.AddColumn(u"__RowID", dtInteger);
  Plain.AddColumn(u"A", dtInteger);
  AddIndex(Plain, u"T", itTextIndex, {2});
  AddIndex(Plain, u"I", itIndex, {2});
  // Starting from the text index makes the next call do real work: it has to pass over position 0
  // and choose position 1.
  Plain.SetActiveIndexName(u"T");
  Plain.SetActiveIndexName(u"");
  EXPECT_EQ(Plain.ActiveIndexName(), u"I");
}

TEST(CursorIndexTest, ColumnsForIndexAndIndexForColumns) {
  TIndexedCursor T;
  // With no active index the result is an empty list, not a null pointer.
  EXPECT_EQ(T.Cursor.GetColumnsForActiveIndex()->Count(), 0);
  auto ByName = T.Cursor.GetColumnsForIndex(2);
  ASSERT_EQ(ByName->Count(), 1);
  EXPECT_EQ(ByName->Items(0)->Name(), u"Name");
  // The text index over Name is skipped; the match needs the ignore-case bit.
  EXPECT_EQ(T.Cursor.GetIndexForColumns(*ByName, true), T.Cursor.Indexes().Items(2));
  EXPECT_EQ(T.Cursor.GetIndexForColumns(*ByName, false), nullptr);
  auto A = T.Cursor.GetColumnsForNames(u"A");
  // A non-text column matches whatever the case flag.
  EXPECT_EQ(T.Cursor.GetIndexForColumns(*A, true), T.Cursor.Indexes().Items(1));
  auto Both = T.Cursor.GetColumnsForNames(u"A;Name");
  // Both columns are indexed, but separately. A match needs one index that covers the requested
  // columns in order.
  EXPECT_EQ(T.Cursor.GetIndexForColumns(*Both, false), nullptr);
  // An empty list of columns asks for no particular order, and the primary key is the answer.
  TKVRMappedCursorColumns None(T.Cursor);
  EXPECT_EQ(T.Cursor.GetIndexForColumns(None, false), T.Cursor.Indexes().Items(1));
}

TEST(CursorIndexTest, PartialKeyLengthCountsTheLastTextValue) {
  TIndexedCursor T;
  TKVRCursorRow& Row = T.Cursor.AddRow({10});
  Row.Values().Items(2)->SetAsString(u"abc");
  EXPECT_EQ(T.Cursor.GetPartialKeyLength(Row.KeyValues()), 0);
  T.Cursor.SetActiveIndexName(u"ByName");
  EXPECT_EQ(T.Cursor.GetPartialKeyLength(Row.KeyValues()), 0);  // no values
  // Changing the index does not fill the key, so it has to be populated again after each switch
  // before the length means anything.
  T.Cursor.PopulateKey(Row, -1);
  EXPECT_EQ(T.Cursor.GetPartialKeyLength(Row.KeyValues()), 3);
  T.Cursor.SetActiveIndexName(u"PK");
  T.Cursor.PopulateKey(Row, -1);
  EXPECT_EQ(T.Cursor.GetPartialKeyLength(Row.KeyValues()), 0);  // an Integer key column
}

// ---- Filter-row hook ----

struct TNumberedCursor {
  TMemoryCursor Cursor;
  // Declared after Cursor and therefore destroyed before it, so the row is gone before the column
  // lists it was made from.
  std::unique_ptr<TKVRCursorRow> Filter;
  TNumberedCursor() {
    Cursor.AddColumn(u"__RowID", dtInteger);
    Cursor.AddColumn(u"N", dtInteger);
    Cursor.MapDefaultTableColumns();
    for (int32_t I = 1; I <= 5; ++I) Cursor.AddRow({I * 10});
    Filter = Cursor.CreateRow(true);
    Cursor.SetFilterRow(Filter.get());
  }
  // Accepts the rows whose N is in Accepted.
  void AcceptOnly(std::vector<int32_t> Accepted) {
    // The handler holds its own copy of Accepted, so callers may pass a temporary. It also
    // captures this, so the fixture must stay in place for as long as the handler is set.
    Cursor.SetOnFilterRow([this, Accepted](bool& Accept) {
      Accept = false;
      // Number 0 means that the cursor stands off the rows and the values were cleared, so there
      // is nothing to compare.
      if (Filter->Number() == 0) return;
      for (int32_t V : Accepted) Accept = Accept || Filter->Values().Items(1)->AsInteger() == V;
    });
  }
};

TEST(CursorFilterTest, WithoutAHandlerMovesAnswerThemselves) {
  TNumberedCursor T;
  T.Cursor.First();
  EXPECT_TRUE(T.Cursor.ApplyRowFilter(0));
  EXPECT_FALSE(T.Cursor.BoF());
  EXPECT_EQ(T.Cursor.RowNumber(), 1);
  T.Cursor.Last();
  T.Cursor.Next();
  EXPECT_TRUE(T.Cursor.EoF());
  EXPECT_FALSE(T.Cursor.BoF());
  // Without a handler there is nobody to show a row to, so the filter row is not filled and moving
  // costs no reads.
  EXPECT_EQ(T.Cursor.Reads, 0);
}

TEST(CursorFilterTest, RejectingEveryRowLeavesBothFlagsSet) {
  TNumberedCursor T;
  T.AcceptOnly({});
  T.Cursor.First();
  EXPECT_TRUE(T.Cursor.BoF());
  EXPECT_TRUE(T.Cursor.EoF());
  // Stands on row 3, so this walk starts from the middle, while First started from the beginning.
  // Both end with no acceptable row on either side.
  T.Cursor.Goto(2);
  EXPECT_FALSE(T.Cursor.ApplyRowFilter(fdBackward));
  EXPECT_TRUE(T.Cursor.BoF() && T.Cursor.EoF());
}

TEST(CursorFilterTest, MovesSkipRejectedRowsAndTurnBackAtTheEnd) {
  TNumberedCursor T;
  // N is ten times the row number, so rows 2 and 4 are the accepted ones.
  T.AcceptOnly({20, 40});
  T.Cursor.First();
  EXPECT_EQ(T.Cursor.RowNumber(), 2);
  T.Cursor.Next();
  EXPECT_EQ(T.Cursor.RowNumber(), 4);
  T.Cursor.Prior();
  EXPECT_EQ(T.Cursor.RowNumber(), 2);
  T.Cursor.Last();
  EXPECT_EQ(T.Cursor.RowNumber(), 4);
  // Forward from the last accepted row: past the end, then back to it.
  T.Cursor.Next();
  EXPECT_EQ(T.Cursor.RowNumber(), 4);
  EXPECT_TRUE(T.Cursor.EoF());
  // Staying on an accepted row answers true; having to move answers false.
  T.Cursor.Goto(1);
  EXPECT_TRUE(T.Cursor.ApplyRowFilter(0));
  T.Cursor.Goto(2);
  EXPECT_FALSE(T.Cursor.ApplyRowFilter(0));
  EXPECT_EQ(T.Cursor.RowNumber(), 4);
}

TEST(CursorFilterTest, AHandlerErrorLeavesTheCursorWhereTheWalkStopped) {
  TNumberedCursor T;
  T.Cursor.SetOnFilterRow([&](bool& Accept) {
    // Rows 1 and 2 are rejected quietly and row 3 throws, so the number checked at the end shows
    // that the walk is not undone.
    if (T.Filter->Values().Items(1)->AsInteger() == 30) throw std::runtime_error("filter failed");
    Accept = false;
  });
  EXPECT_THROW(T.Cursor.First(), std::runtime_error);
  EXPECT_EQ(T.Cursor.RowNumber(), 3);
}

TEST(CursorFilterTest, SearchResultsAfterTheHookComeFromTheRowItLandsOn) {
  TNumberedCursor T;
  T.Cursor.Rows[3]->Values().Items(1)->SetAsInteger(20);  // rows N: 10 20 30 20 50
  auto Columns = T.Cursor.GetColumnsForNames(u"N");
  TKVRContainedCursorColumnValues Values(*Columns);
  Values.Items(0)->SetAsInteger(20);
  // No handler is set yet, so the plain search result stands: the first 20 is in row 2.
  EXPECT_TRUE(T.Cursor.Locate(*Columns, Values, 0, false));
  EXPECT_EQ(T.Cursor.RowNumber(), 2);
  // The hook moves from row 2 to row 4, which still matches.
  T.AcceptOnly({20});
  // Replaces the handler set just above. The search still finds row 2, the filter rejects rows 2
  // and 3, and row 4 is compared again and holds 20.
  T.Cursor.SetOnFilterRow([&](bool& Accept) { Accept = T.Filter->Number() >= 4; });
  EXPECT_TRUE(T.Cursor.Locate(*Columns, Values, 0, false));
  EXPECT_EQ(T.Cursor.RowNumber(), 4);
  // Moved onto row 5, which does not.
  T.Cursor.SetOnFilterRow([&](bool& Accept) { Accept = T.Filter->Number() == 5; });
  EXPECT_FALSE(T.Cursor.Locate(*Columns, Values, 0, false));
  EXPECT_EQ(T.Cursor.RowNumber(), 5);
  // No row left: no match.
  T.Cursor.SetOnFilterRow([](bool& Accept) { Accept = false; });
  EXPECT_FALSE(T.Cursor.Locate(*Columns, Values, 0, false));
}

// ---- Rows, locks, errors ----

TEST(CursorTest, CloneCurrentRowCarriesTheBlobContentsAsANewRow) {
  TBlobCursor Blobs;
  Blobs.Cursor.Blobs[3] = {9, 8, 7};
  TKVRCursorRow& Source = Blobs.Cursor.AddRow({});
  Source.SetUpdateCounter(6);
  Source.SetVersion(2);
  Source.Values().Items(0)->SetAsInteger(41);
  Source.Values().Items(1)->SetNull(false);
  Source.Values().Items(1)->SetBlobBlockNumber(3);
  Source.Values().Items(1)->SetBlobSize(3);
  // Clears the flags on the source, so the flags found on the clone must have been set by the
  // cloning.
  Source.Values().SetModified(false);
  Blobs.Cursor.Goto(0);
  auto Clone = Blobs.Cursor.CreateRow(true);
  Blobs.Cursor.CloneCurrentRow(*Clone);
  EXPECT_EQ(Clone->Number(), 0);
  EXPECT_EQ(Clone->UpdateCounter(), 0);
  // The number and the update counter start again from 0 but the version is kept, as is the
  // identifier's reset from 41 to 0 checked next.
  EXPECT_EQ(Clone->Version(), 2);
  EXPECT_EQ(Clone->Values().Items(0)->AsInteger(), 0);
  auto* Photo = static_cast<TKVRStaticRowValue*>(Clone->Values().Items(1));
  EXPECT_TRUE(Photo->BlobStreamLoaded());
  EXPECT_TRUE(Photo->Modified());
  // The contents were fetched once while cloning. The count stays at 1 after AsBytes, so the clone
  // no longer depends on the source's block.
  EXPECT_EQ(Blobs.Cursor.BlobReads, 1);
  EXPECT_EQ(Photo->AsBytes(), TKVRBytes({9, 8, 7}));
  EXPECT_EQ(Blobs.Cursor.BlobReads, 1);
  // Notes is NULL in the source and still marked: as a new row, the clone has all its columns to
  // store, not just those with contents.
  EXPECT_TRUE(Clone->Values().Items(2)->Modified());
}

TEST(CursorTest, RowLocksAreRecordedPerRowNumber) {
  TNumberedCursor T;
  T.Cursor.Goto(1);
  EXPECT_FALSE(T.Cursor.RowLocked());
  auto Row = T.Cursor.CreateRow(true);
  T.Cursor.GetCurrentRow(*Row, true);
  EXPECT_TRUE(T.Cursor.RowLocked());
  TKVRRowLock* Lock = nullptr;
  // Locks are filed under the 1-based row number, so position 1 is found as 2.
  ASSERT_TRUE(T.Cursor.RowLocks().Find(2, Lock));
  EXPECT_EQ(Lock->Owner(), &T.Cursor);
  EXPECT_TRUE(Lock->KeepTransaction());
  T.Cursor.UnlockRow(*Row);
  EXPECT_FALSE(T.Cursor.RowLocked());
  // Row still holds number 2 from the earlier read, so this locks row 2 again even though it was
  // unlocked. The read of row 3 below then adds a second lock.
  T.Cursor.LockRow(*Row, 0, 0);
  T.Cursor.Goto(2);
  T.Cursor.GetCurrentRow(*Row, true);
  EXPECT_EQ(T.Cursor.RowLocks().Count(), 2);
  T.Cursor.UnlockAllRows();
  EXPECT_EQ(T.Cursor.RowLocks().Count(), 0);
}

TEST(CursorTest, AFreedCursorsSearchRowLocksAndBookmarksGoBeforeItsLists) {
  // Every object the cursor made over its own lists (a search's row and columns, the bookmark
  // columns of the active index, row locks) is freed with it, before the lists it refers to: the
  // sanitizers fail the test otherwise.
  auto T = std::make_unique<TNumberedCursor>();
  TMemoryCursor& Cursor = T->Cursor;
  AddIndex(Cursor, u"ByN", itIndex, {1});
  Cursor.SetActiveIndexName(u"ByN");
  ASSERT_EQ(Cursor.BookmarkColumns().Count(), 1);
  {
    // The caller's own objects over the cursor go before it, as callers must see to.
    auto Columns = Cursor.GetColumnsForNames(u"N");
    TKVRContainedCursorColumnValues Values(*Columns);
    Values.Items(0)->SetAsInteger(30);
    ASSERT_TRUE(Cursor.Locate(*Columns, Values, 0, false));
    EXPECT_EQ(Cursor.RowNumber(), 3);
    auto Row = Cursor.CreateRow(true);
    // Takes a lock that is deliberately not released, so that one is still recorded when the
    // cursor is destroyed.
    Cursor.GetCurrentRow(*Row, true);
    EXPECT_EQ(Cursor.RowLocks().Count(), 1);
  }
  T.reset();
}

TEST(CursorTest, ReadOnlyAndFilterErrors) {
  TMemoryCursor ReadOnly(csUnicode, true);
  ReadOnly.AddColumn(u"__RowID", dtInteger);
  auto Row = ReadOnly.CreateRow(true);
  std::u16string Message;
  // Insert calls CheckReadOnly first, so the error is raised before the row is copied.
  EXPECT_EQ(ErrorCodeOf([&] { ReadOnly.Insert(*Row); }, &Message), KVR_ERROR_CURSOR);
  EXPECT_EQ(Message, u"An error occurred with the cursor Orders (An attempt was made to update a read-only cursor)");
  EXPECT_EQ(ErrorCodeOf([&] { ReadOnly.FilterError(u"Bad token"); }, &Message), KVR_ERROR_FILTER);
  EXPECT_EQ(Message, u"A filter error occurred (Bad token)");
  TMemoryCursor Writable;
  Writable.AddColumn(u"__RowID", dtInteger);
  auto New = Writable.CreateRow(true);
  Writable.InitializeRow(*New);
  EXPECT_TRUE(Writable.Insert(*New));
  EXPECT_EQ(Writable.RowCount(), 1);
  EXPECT_EQ(Writable.RowsToRead(), 1);
  EXPECT_EQ(Writable.Name(), u"Orders");
  EXPECT_EQ(Writable.Columns().CharacterSet(), csUnicode);
  EXPECT_EQ(Writable.Indexes().CharacterSet(), csUnicode);
}

// ---- Prepared managers ----

class TTestStatement : public TKVRStatementManager {
 public:
  TKVRCursor* Execute() override { return nullptr; }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override {
    // Uses another character set than the script manager below, so a test can tell which override
    // created the parameters.
    return std::make_unique<TKVRParamValues>(csUnicode);
  }
  uint32_t GetElapsedTime() override { return 12; }
  // Echoes the requested setting, as if each request for a live result were granted.
  bool GetLiveResult() override { return WantLiveResult(); }
  std::u16string GetExecutionPlan() override { return u""; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }
};

class TTestScript : public TKVRScriptManager {
 public:
  TKVRCursor* Execute() override { return nullptr; }
  bool SetBreakpoint(int32_t) override { return false; }
  bool BreakpointSet(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return false; }
  void Debug() override {}
  TKVRCursor* GetDebugCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(TKVRStringsList& VariableNames) override { VariableNames.Add(u"x"); }
  TKVRVariableData GetVariableData(std::u16string_view VariableName) override {
    // An unknown name gives a default-constructed record, which callers recognise by the variable
    // type -1 and the empty name, not by an exception.
    if (VariableName != u"x") return {};
    return {u"x", 1, 2, 5, u"INTEGER", 0, u"NULL"};
  }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(csAnsi); }
  uint32_t GetElapsedTime() override { return 0; }
};

TEST(PreparedManagerTest, NewManagersHaveTheirDefaultsAndTheirOwnParameterKind) {
  TTestStatement Statement;
  EXPECT_TRUE(Statement.WantLiveResult());
  EXPECT_FALSE(Statement.WantConstrained() || Statement.WantExecutionPlan() || Statement.WantProgress() ||
               Statement.WantStatusMessages() || Statement.WantLogMessages());
  EXPECT_EQ(Statement.ParamValues().Count(), 0);
  EXPECT_EQ(Statement.ParamValues().CharacterSet(), csUnicode);
  // Repeated calls must return the same object, or parameters added through one call would be lost
  // to the next. A base constructor cannot reach the derived CreateParamValues, so the list has to
  // be made later, on request.
  EXPECT_EQ(&Statement.ParamValues(), &Statement.ParamValues());
  Statement.ParamValues().CreateNew()->SetName(u"P1");
  // Added as P1 and looked up as p1: parameter names are matched without regard to case.
  EXPECT_NE(Statement.ParamValues().FindByName(u"p1"), nullptr);
  EXPECT_EQ(Statement.ElapsedTime(), 12u);
  TTestScript Script;
  EXPECT_FALSE(Script.WantDebug() || Script.WantDebugExceptions());
  EXPECT_EQ(Script.ParamValues().CharacterSet(), csAnsi);
  TKVRVariableData None = Script.GetVariableData(u"y");
  EXPECT_EQ(None.VariableType, -1);
  EXPECT_TRUE(None.Name.empty() && None.DataType.empty() && None.Value.empty());
  EXPECT_EQ(None.Line + None.Column + None.Count, 0);
}

}  // namespace
}  // namespace kvr
