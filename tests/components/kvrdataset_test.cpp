// The data set over an in-memory cursor that logs its calls and fails on request: opening without a
// cursor, how fetching moves the cursor at the edges, the read size, the error rule of each
// operation, record numbers and bookmarks.
#include "engine/components/kvrdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "platform/data/dberrors.h"
#include "tests/components/kvrdataset_fixtures.h"

namespace kvr::test {
namespace {

// A space is put in only once something has been joined, so {"First", "Read"} gives "First Read"
// and an empty log gives "", the form the expected call strings are written in.
std::string Joined(const std::vector<std::string>& Items) {
  std::string Out;
  for (const std::string& Item : Items) Out += (Out.empty() ? "" : " ") + Item;
  return Out;
}

// A data set over a list cursor of Rows rows that the test keeps a pointer to.
struct TListDataSet {
  // Null until the first opening, and set again by each one. The data set owns the cursor, so this
  // pointer is good only while the data set is open.
  TListCursor* Cursor = nullptr;
  int32_t Rows;
  TTestDataSet DataSet;
  // The maker captures this and reads Rows when the data set opens, so the object has to stay
  // where it was built.
  explicit TListDataSet(int32_t RowCount)
      : Rows(RowCount), DataSet([this] {
          auto Made = std::make_unique<TListCursor>(Rows);
          Cursor = Made.get();
          return Made;
        }) {
    // The name comes back as the component name in an EKVRError; the error cases expect "Items"
    // there.
    DataSet.SetName(u"Items");
  }
  int32_t N() { return DataSet.FieldByName(u"N")->AsInteger(); }
  // The calls since the last look.
  std::string Calls() {
    // Looking empties the log, so two looks in a row give the calls and then "". The cursor must
    // exist, which means after Open.
    std::string Out = Joined(Cursor->Log);
    Cursor->Log.clear();
    return Out;
  }
};

// A null maker makes CreateHandle return a null cursor, and Open has to turn that into a database
// error.
TEST(KVRDataSetTest, OpeningWithoutACursorFailsAndStaysClosed) {
  TTestDataSet DataSet(nullptr);
  try {
    DataSet.Open();
    FAIL() << "opened";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Error creating table handle");
  }
  // Active() is redeclared in TTestDataSet and returns the active record's buffer, so this checks
  // that there is none.
  EXPECT_FALSE(DataSet.Active());
  EXPECT_EQ(DataSet.Handle(), nullptr);
}

// Value is compared only when Rows is above zero, since an empty data set has no record to read N
// from.
struct TFetchCase {
  int32_t Rows;
  const char* Action;
  // The cursor's calls for the action, then what the data set shows.
  const char* Calls;
  int32_t Value;
  bool Bof;
  bool Eof;
};

// The window is one record: every move past it fetches.
const TFetchCase FetchCases[] = {
    {0, "open", "First", 0, true, true},
    {1, "open", "First Read Next SetToBookmark", 10, true, false},
    {3, "open", "First Read Next Prior", 10, true, false},
    {0, "First", "First", 0, true, true},
    {1, "First", "First Read Next SetToBookmark", 10, true, false},
    {3, "First", "First Read Next Prior", 10, true, false},
    // The cursor stands on the last record read: one step finds the edge.
    {0, "Next at the end", "", 0, true, true},
    {1, "Next at the end", "Next", 10, false, true},
    {3, "Next at the end", "Next", 30, false, true},
    {0, "Prior at the start", "", 0, true, true},
    {1, "Prior at the start", "Prior", 10, true, false},
    {3, "Prior at the start", "Prior", 10, true, false},
    {0, "Last", "Last", 0, true, true},
    {1, "Last", "Last Read Prior SetToBookmark", 10, false, true},
    {3, "Last", "Last Read Prior Next", 30, false, true},
};

// The expected calls show a probe and a return. With three rows, opening reads 10, Next steps on
// to 20, and Prior brings the cursor back to the record shown. With one row Next meets the end at
// once, so there is no step to undo and the cursor returns by bookmark. Last does the same in the
// other direction.
TEST(KVRDataSetTest, FetchingAtTheEdges) {
  for (const TFetchCase& Case : FetchCases) {
    SCOPED_TRACE(std::to_string(Case.Rows) + " rows, " + Case.Action);
    TListDataSet L(Case.Rows);
    L.DataSet.Open();
    const std::string Action = Case.Action;
    // Serves the "open" cases as it is, and empties the log so that the other actions are judged
    // by their own calls alone.
    std::string Calls = L.Calls();
    if (Action == "First") {
      L.DataSet.First();
      Calls = L.Calls();
    } else if (Action == "Last") {
      L.DataSet.Last();
      Calls = L.Calls();
    } else if (Action == "Next at the end") {
      // The move that finds no more records.
      while (!L.DataSet.Eof()) {
        // Clearing before each move leaves only the calls of the last one, the move that set Eof.
        // With no rows Eof is already set, the loop never runs and the log stays "".
        L.Calls();
        L.DataSet.Next();
      }
      Calls = L.Calls();
    } else if (Action == "Prior at the start") {
      L.DataSet.Last();
      // Needed for the empty data set: Bof is true already, so the loop below does not clear the
      // log and "Last" would remain in it.
      L.Calls();
      while (!L.DataSet.Bof()) {
        L.Calls();
        L.DataSet.Prior();
      }
      Calls = L.Calls();
    }
    EXPECT_EQ(Calls, Case.Calls);
    EXPECT_EQ(L.DataSet.Bof(), Case.Bof);
    EXPECT_EQ(L.DataSet.Eof(), Case.Eof);
    EXPECT_EQ(L.DataSet.IsEmpty(), Case.Rows == 0);
    if (Case.Rows > 0) {
      EXPECT_EQ(L.N(), Case.Value);
    }
  }
}

// Five records are wanted and one exists. The fill must notice the end without reading the row a
// second time.
TEST(KVRDataSetTest, OneRowIsReadOnceAndReturnedToByBookmark) {
  TListDataSet L(1);
  TWindow Window(L.DataSet, 5);
  L.DataSet.Open();
  const std::vector<std::string>& Log = L.Cursor->Log;
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "Read"), 1) << Joined(Log);
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "SetToBookmark"), 1) << Joined(Log);
  EXPECT_EQ(L.Cursor->Pos, 0);
  // SetToBookmark clears both edge flags while First would set BoF, so a false BoF shows which way
  // the cursor came back.
  EXPECT_FALSE(L.Cursor->BoF());
  EXPECT_EQ(L.N(), 10);
}

// While the window fills, the cursor is told to read the larger of the read size and the window:
// 25 when the size is 10, and 40 when the size is 40. After the fill it holds the plain read size
// again.
TEST(KVRDataSetTest, ReadSizeIgnoresValuesNotAboveZeroAndCoversTheWindowWhileFilling) {
  TListDataSet L(60);
  EXPECT_EQ(L.DataSet.RemoteReadSize(), 10);
  for (int32_t Value : {0, -1}) {
    L.DataSet.SetRemoteReadSize(Value);
    EXPECT_EQ(L.DataSet.RemoteReadSize(), 10) << Value;
  }
  TWindow Window(L.DataSet, 25);
  std::vector<int32_t> SeenWhileReading;
  L.DataSet.Open();
  EXPECT_EQ(L.Cursor->RowsToRead(), 10);
  // Fail serves as a probe here and raises nothing. It can be set only after Open, which makes the
  // cursor.
  L.Cursor->Fail = [&](const std::string& Operation) {
    if (Operation == "Next") SeenWhileReading.push_back(L.Cursor->RowsToRead());
  };
  L.DataSet.Last();
  L.DataSet.First();
  // Without a sample the loop below would pass while checking nothing.
  ASSERT_FALSE(SeenWhileReading.empty());
  for (int32_t Seen : SeenWhileReading) EXPECT_EQ(Seen, 25);
  EXPECT_EQ(L.Cursor->RowsToRead(), 10);
  L.DataSet.SetRemoteReadSize(40);
  EXPECT_EQ(L.Cursor->RowsToRead(), 40);
  SeenWhileReading.clear();
  L.DataSet.First();
  for (int32_t Seen : SeenWhileReading) EXPECT_EQ(Seen, 40);
  // A value of zero is ignored on an open data set as well, so the cursor keeps its 40.
  L.DataSet.SetRemoteReadSize(0);
  EXPECT_EQ(L.Cursor->RowsToRead(), 40);
}

// fAbort raises the engine's abort exception, fEngine an engine error with code 1005.
enum TFault { fAbort, fEngine };

// Raises the fault in the named operation from now on.
void Inject(TListDataSet& L, const std::string& Operation, TFault Fault) {
  // The captures are copies because the function outlives this call. The cursor logs an operation
  // before it asks Fail, so a call that fails is still in the log.
  L.Cursor->Fail = [Operation, Fault](const std::string& Called) {
    if (Called != Operation) return;
    if (Fault == fAbort) throw EKVRAbortException(u"Cancelled");
    throw EKVRException(1005, u"Kestrel Error #1005 The row is locked");
  };
}

// What a call raised: "abort", "EKVRError <code> <component>", another exception's message, or "".
template <class F>
std::string Outcome(F&& Call) {
  // Handlers are tried in order, so the general Exception stands last and catches only what the
  // two before it did not.
  try {
    Call();
  } catch (const EAbort&) {
    return "abort";
  } catch (const EKVRError& E) {
    return "EKVRError " + std::to_string(E.ErrorCode()) + " " + U8(E.ComponentName());
  } catch (const Exception& E) {
    return U8(E.Message());
  }
  return "";
}

// Operation is what the test asks of the data set, CursorCall the cursor operation that fails
// under it. An empty Outcome means that the caller sees no exception.
struct TErrorCase {
  const char* Operation;
  const char* CursorCall;
  TFault Fault;
  const char* Outcome;
};

const TErrorCase ErrorCases[] = {
    {"open", "First", fAbort, "abort"},
    {"open", "First", fEngine, "EKVRError 1005 Items"},
    {"First", "First", fAbort, ""},
    {"First", "First", fEngine, "EKVRError 1005 Items"},
    {"Last", "Last", fAbort, ""},
    {"Last", "Last", fEngine, "EKVRError 1005 Items"},
    {"RecNo", "SetToSequenceNumber", fAbort, ""},
    {"RecNo", "SetToSequenceNumber", fEngine, "EKVRError 1005 Items"},
    {"FlushBuffers", "Flush", fAbort, ""},
    {"FlushBuffers", "Flush", fEngine, "EKVRError 1005 Items"},
    // A fetch that fails is no end of the data: its failure reaches the caller.
    {"Next", "Next", fAbort, "abort"},
    {"Next", "Next", fEngine, "EKVRError 1005 Items"},
    {"RecordCount", "RowCount", fEngine, "EKVRError 1005 Items"},
};

// An engine error reaches the caller as an EKVRError that carries the code and the component's
// name. An abort is swallowed by First, Last, RecNo and FlushBuffers, but it passes through open
// and Next, where silence would look like success or like the end of the data.
TEST(KVRDataSetTest, ErrorRuleOfEachOperation) {
  for (const TErrorCase& Case : ErrorCases) {
    SCOPED_TRACE(std::string(Case.Operation) + (Case.Fault == fAbort ? " abort" : " engine error"));
    TListDataSet L(5);
    const std::string Operation = Case.Operation;
    if (Operation == "open") {
      // The cursor fails as soon as the data set asks it anything.
      L.DataSet.Maker = [&L, Case] {
        auto Made = std::make_unique<TListCursor>(5);
        L.Cursor = Made.get();
        // Inject writes through L.Cursor, so the pointer is set first. The list cursor calls First
        // in its own constructor, before Fail is set, so the fault meets only the data set's
        // calls.
        Inject(L, Case.CursorCall, Case.Fault);
        return Made;
      };
      EXPECT_EQ(Outcome([&] { L.DataSet.Open(); }), Case.Outcome);
      EXPECT_FALSE(L.DataSet.Active());
      continue;
    }
    L.DataSet.Open();
    // Moves to row 2 of 5, away from both edges, before the fault is armed. A further Next then
    // has to fetch from the cursor.
    L.DataSet.Next();
    Inject(L, Case.CursorCall, Case.Fault);
    std::string Got;
    if (Operation == "First") Got = Outcome([&] { L.DataSet.First(); });
    if (Operation == "Last") Got = Outcome([&] { L.DataSet.Last(); });
    if (Operation == "RecNo") Got = Outcome([&] { L.DataSet.SetRecNo(4); });
    if (Operation == "FlushBuffers") Got = Outcome([&] { L.DataSet.FlushBuffers(); });
    if (Operation == "Next") Got = Outcome([&] { L.DataSet.Next(); });
    if (Operation == "RecordCount") Got = Outcome([&] { (void)L.DataSet.RecordCount(); });
    EXPECT_EQ(Got, Case.Outcome);
    EXPECT_TRUE(L.DataSet.Active());
    if (Operation == "Next") {
      EXPECT_FALSE(L.DataSet.Eof()) << "a failed fetch read as the end";
    }
  }
}

// GetCurrentRecord reports a failed read by returning false; the engine error does not reach the
// caller.
TEST(KVRDataSetTest, CurrentRecordReadFailsQuietly) {
  TListDataSet L(3);
  L.DataSet.Open();
  TRecordBuffer Buffer = L.DataSet.Active();
  EXPECT_TRUE(L.DataSet.GetCurrentRecord(Buffer));
  Inject(L, "Read", fEngine);
  EXPECT_FALSE(L.DataSet.GetCurrentRecord(Buffer));
}

// Without a sequence field RecNo reads -1, yet setting it still works through the cursor's
// sequence number: 4 leads to the row of 40. Once N is the sequence field, RecNo is that field's
// value, and setting it calls OnSetSequence with the number asked for.
TEST(KVRDataSetTest, RecordNumbersWithoutASequenceField) {
  TListDataSet L(5);
  TWindow Window(L.DataSet, 3);
  L.DataSet.Open();
  EXPECT_EQ(L.DataSet.RecNo(), -1);
  L.DataSet.SetRecNo(4);
  EXPECT_EQ(L.N(), 40);
  EXPECT_EQ(L.DataSet.RecordCount(), 5);
  L.DataSet.SetSequenceField(u"N");
  EXPECT_TRUE(L.DataSet.IsSequenced());
  EXPECT_EQ(L.DataSet.RecNo(), 40);
  int32_t Asked = 0;
  L.DataSet.OnSetSequence = [&](TKVRDataSet&, int32_t Value) { Asked = Value; };
  L.DataSet.SetRecNo(2);
  EXPECT_EQ(Asked, 2);
}

// A bookmark is five bytes here: the null byte and the four bytes of the integer key, lowest
// first. An empty bookmark compares as greater than a filled one and equal to another empty one.
TEST(KVRDataSetTest, BookmarksCompareAndGoStale) {
  TListDataSet L(4);
  TWindow Window(L.DataSet, 2);
  L.DataSet.Open();
  EXPECT_EQ(L.DataSet.BookmarkSize(), 5);
  const TBookmark First = L.DataSet.GetBookmark();
  L.DataSet.Next();
  const TBookmark Second = L.DataSet.GetBookmark();
  ASSERT_EQ(First.size(), 5u);
  // Null byte, then the key image of 10 and of 20.
  EXPECT_EQ(First, (TBookmark{std::byte{0}, std::byte{10}, std::byte{0}, std::byte{0}, std::byte{0}}));
  EXPECT_EQ(L.DataSet.CompareBookmarks({}, First), 1);
  EXPECT_EQ(L.DataSet.CompareBookmarks(First, {}), -1);
  EXPECT_EQ(L.DataSet.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(L.DataSet.CompareBookmarks(First, Second), -1);
  EXPECT_EQ(L.DataSet.CompareBookmarks(Second, First), 1);
  EXPECT_EQ(L.DataSet.CompareBookmarks(Second, Second), 0);
  // A bookmark of another size or an unterminated one is no bookmark of this data set.
  EXPECT_FALSE(L.DataSet.BookmarkValid(TBookmark(First.begin(), First.begin() + 3)));
  EXPECT_TRUE(L.DataSet.BookmarkValid(First));
  // Leaves the record of 20 so that GotoBookmark has to find it again.
  L.DataSet.Last();
  L.DataSet.GotoBookmark(Second);
  EXPECT_EQ(L.N(), 20);
  // Takes the row out of the cursor's list behind the data set's back. The cursor looks bookmarks
  // up by key value and not by position, so 20 is still found although it has moved up.
  std::erase(L.Cursor->Values, 10);
  EXPECT_FALSE(L.DataSet.BookmarkValid(First));
  EXPECT_TRUE(L.DataSet.BookmarkValid(Second));
  // The check moved the cursor; the active record is still the one shown.
  EXPECT_EQ(L.N(), 20);
}

TEST(KVRDataSetTest, ClosingFreesTheRowPoolAndReopens) {
  TListDataSet L(40);
  TWindow Window(L.DataSet, 20);
  L.DataSet.Open();
  // 20 window records, the spare, and the calc, filter and old-record buffers.
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), 24);
  EXPECT_EQ(L.DataSet.CursorRowsCapacity(), 32);
  L.DataSet.Close();
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), 0);
  EXPECT_EQ(L.DataSet.NumCursorRows(), 0);
  EXPECT_EQ(L.DataSet.CursorRowsCapacity(), 0);
  EXPECT_EQ(L.DataSet.Handle(), nullptr);
  L.DataSet.Open();
  EXPECT_EQ(L.N(), 10);
  // Shrinking the window gives rows back but keeps their slots: 5 window records and the 4 others
  // make 9 in use out of 24. Growing to 8 then gives 12 without a new slot.
  Window.Link.SetBufferCount(5);
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), 9);
  EXPECT_EQ(L.DataSet.NumCursorRows(), 24);
  Window.Link.SetBufferCount(8);
  // Empty slots are used again before the pool grows.
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), 12);
  EXPECT_EQ(L.DataSet.NumCursorRows(), 24);
  // Discarding the record buffers must not leak rows: after the refill 12 are in use, as before.
  L.DataSet.ResetRecordBuffers();
  L.DataSet.First();
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), 12);
  EXPECT_EQ(L.N(), 10);
}

// The numbers are made by CursorFileFormat and CursorFileEncoding; Export and Import must hand the
// options on unchanged.
TEST(KVRDataSetTest, FileEncodingsReachTheCursorAsItNumbersThem) {
  const std::pair<TKVRFileEncoding, int32_t> Cases[] = {{feAuto, -1}, {feAnsi, 0}, {feUnicode, 1}};
  for (const auto& [Encoding, CursorNumber] : Cases) {
    TListDataSet L(2);
    L.DataSet.Open();
    TKVRTextFileOptions Options;
    Options.FileName = u"f.txt";
    Options.StoreName = u"S";
    Options.Format = CursorFileFormat(ffXML);
    Options.Encoding = CursorFileEncoding(Encoding);
    Options.MaxRows = 7;
    L.DataSet.Export(Options);
    EXPECT_EQ(L.Cursor->File.Encoding, CursorNumber);
    EXPECT_EQ(L.Cursor->File.Format, 1);
    EXPECT_EQ(U8(L.Cursor->File.FileName), "f.txt");
    EXPECT_EQ(L.Cursor->File.MaxRows, 7);
    // Cleared so that the import checks cannot pass on what the export left behind.
    L.Cursor->File = {};
    L.DataSet.Import(Options);
    EXPECT_EQ(L.Cursor->File.Encoding, CursorNumber);
    EXPECT_EQ(U8(L.Cursor->File.StoreName), "S");
  }
}

// The walk starts at the first record wherever the data set stands, and inside the callback field
// reads give the walked record. Afterwards the active record is the former one.
TEST(KVRDataSetTest, WalkingRecordsBorrowsOneRowAndGivesItBack) {
  TListDataSet L(5);
  TWindow Window(L.DataSet, 2);
  L.DataSet.Open();
  // Standing on 20 tells a restored position from one left at the first record.
  L.DataSet.Next();
  const int32_t Used = L.DataSet.NumUsedCursorRows();
  std::vector<int32_t> Seen;
  L.DataSet.WalkRecords([&](const TBookmark&) {
    Seen.push_back(L.N());
    EXPECT_EQ(L.DataSet.NumUsedCursorRows(), Used + 1);
  });
  EXPECT_EQ(Seen, (std::vector<int32_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(L.DataSet.NumUsedCursorRows(), Used);
  EXPECT_EQ(L.N(), 20);
}

}  // namespace
}  // namespace kvr::test
