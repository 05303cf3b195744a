/*
 * Pins down what a data set does, and in which order, when it is opened, moved, edited, posted,
 * deleted and closed. A rig joins a test data set to a source and a recording link, so a test can
 * compare events, link notices and hook calls with the final state. Three parameter tables cover
 * normal order, refusal by a Before event, and hook failures. Later tests check the record window
 * against a simple position model, disabled controls, objects freed in different orders, silent
 * walks and failing fetches. Rig tests that compare logs call Reset after their setup, so they see
 * the operation alone.
 */
#include "platform/data/dbdataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dbdatasource.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/platform/data/db_test_dataset.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

// A data set of Rows numbered rows, a source and a recording link, opened.
struct TRig {
  explicit TRig(int32_t Rows, int32_t LinkBuffers = 1) {
    TTestDataSet::FillNumbers(D, Rows);
    Source.SetDataSet(&D);
    Link.SetDataSource(&Source);
    Link.SetBufferCount(LinkBuffers);
  }
  // Both failure switches are cleared before Close: the BeforeClose case leaves AbortIn set, and
  // an exception leaving a destructor would end the program. Closing in the body also happens
  // while the link and the log still exist.
  ~TRig() {
    Log.AbortIn.clear();
    D.FailHooks.clear();
    D.Close();
  }
  void Reset() {
    Log.Events.clear();
    Link.Notices.clear();
    D.HookLog.clear();
  }
  TTestDataSet D{nullptr};
  TDataSource Source{nullptr};
  TRecordingLink Link;
  TEventLog Log{D};
};

// One row of the order table. A null Setup runs Operation on the closed data set. FinalId is
// compared in dsBrowse and dsEdit and left unused in other states.
struct TOrderCase {
  const char* Name;
  int32_t Rows;
  std::function<void(TRig&)> Setup;  // before the logs are cleared
  std::function<void(TRig&)> Operation;
  const char* Events;
  const char* Notices;
  TDataSetState FinalState;
  int32_t FinalRows;
  int32_t FinalId;  // 0: empty or closed
};

void OpenIt(TRig& R) { R.D.Open(); }
// Leaves the first row in dsEdit with an unposted ID of 100, so a following close, insert, post or
// cancel has a pending change to deal with.
void EditFirst(TRig& R) {
  R.D.Open();
  R.D.Edit();
  R.D.FieldByName(u"ID")->SetAsInteger(100);
}

// The last two rows differ in when the end is found. With two rows, the first Next reaches row 2
// and the second finds nothing beyond it and sets Eof. If that second Next is the operation,
// BeforeScroll has already run and the link hears Scrolled(0), but AfterScroll is left out; a
// third Next stops at Eof with no event. Deleting row 1 of 3 makes row 2 current, while deleting
// row 3 falls back to row 2. An insert not yet posted is not counted, so
// InsertWhileEditingPostsFirst still ends with 3 rows.
const TOrderCase OrderCases[] = {
    {"OpenNonEmpty", 3, nullptr, OpenIt, "BeforeOpen AfterOpen AfterScroll", "Active", dsBrowse, 3, 1},
    {"OpenEmpty", 0, nullptr, OpenIt, "BeforeOpen AfterOpen", "Active", dsBrowse, 0, 0},
    {"CloseWhileEditingCancels", 3, EditFirst, [](TRig& R) { R.D.Close(); },
     "BeforeClose BeforeCancel AfterCancel AfterClose", "CheckBrowse NotEditing Changed Inactive", dsInactive, 3, 0},
    {"InsertWhileEditingPostsFirst", 3, EditFirst, [](TRig& R) { R.D.Insert(); },
     "BeforePost AfterPost BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll",
     "CheckBrowse UpdateData CheckBrowse NotEditing Changed Editing Changed", dsInsert, 3, 0},
    {"EditTwiceOneEvent", 3, OpenIt, [](TRig& R) { R.D.Edit(); R.D.Edit(); }, "BeforeEdit AfterEdit",
     "CheckBrowse Editing Record", dsEdit, 3, 1},
    {"DeleteTheOnly", 1, OpenIt, [](TRig& R) { R.D.Delete(); }, "BeforeDelete BeforeScroll AfterDelete AfterScroll",
     "CheckBrowse Changed", dsBrowse, 0, 0},
    {"DeleteTheFirst", 3, OpenIt, [](TRig& R) { R.D.Delete(); }, "BeforeDelete BeforeScroll AfterDelete AfterScroll",
     "CheckBrowse Changed", dsBrowse, 2, 2},
    {"DeleteTheLast", 3, [](TRig& R) { R.D.Open(); R.D.Last(); }, [](TRig& R) { R.D.Delete(); },
     "BeforeDelete BeforeScroll AfterDelete AfterScroll", "CheckBrowse Changed", dsBrowse, 2, 2},
    {"NextAtTheEndIsNoMove", 2, [](TRig& R) { R.D.Open(); R.D.Next(); R.D.Next(); }, [](TRig& R) { R.D.Next(); }, "",
     "CheckBrowse", dsBrowse, 2, 2},
    {"NextPastTheLastRowIsNoMove", 2, [](TRig& R) { R.D.Open(); R.D.Next(); }, [](TRig& R) { R.D.Next(); },
     "BeforeScroll", "CheckBrowse Scrolled(0)", dsBrowse, 2, 2},
};

class EventOrderTest : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(EventOrderTest, EventsNoticesAndFinalState) {
  const TOrderCase& C = GetParam();
  TRig R(C.Rows);
  if (C.Setup) C.Setup(R);
  R.Reset();
  C.Operation(R);
  EXPECT_EQ(R.Log.Joined(), C.Events);
  EXPECT_EQ(R.Link.Joined(), C.Notices);
  EXPECT_EQ(R.D.State(), C.FinalState);
  EXPECT_EQ(R.D.RowCount(), C.FinalRows);
  if (C.FinalState == dsBrowse || C.FinalState == dsEdit) {
    if (C.FinalId == 0)
      EXPECT_TRUE(R.D.IsEmpty());
    else
      EXPECT_EQ(Id(R.D), C.FinalId);
  }
  // Closing never posts: the stored first row keeps its number.
  if (C.FinalState == dsInactive) {
    for (const auto& H : R.D.HookLog) EXPECT_NE(H, "InternalPost");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EventOrderTest, ::testing::ValuesIn(OrderCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TAbortCase {
  const char* Event;
  std::function<void(TRig&)> Setup;
  std::function<void(TRig&)> Operation;
  const char* Events;  // logged up to and with the refusing event
};

const TAbortCase AbortCases[] = {
    {"BeforeOpen", nullptr, OpenIt, "BeforeOpen"},
    {"BeforeClose", OpenIt, [](TRig& R) { R.D.Close(); }, "BeforeClose"},
    {"BeforeInsert", OpenIt, [](TRig& R) { R.D.Insert(); }, "BeforeInsert"},
    {"BeforeEdit", OpenIt, [](TRig& R) { R.D.Edit(); }, "BeforeEdit"},
    {"BeforePost", EditFirst, [](TRig& R) { R.D.Post(); }, "BeforePost"},
    {"BeforeCancel", EditFirst, [](TRig& R) { R.D.Cancel(); }, "BeforeCancel"},
    {"BeforeDelete", OpenIt, [](TRig& R) { R.D.Delete(); }, "BeforeDelete"},
    {"BeforeScroll", OpenIt, [](TRig& R) { R.D.Next(); }, "BeforeScroll"},
};

class BeforeEventAbortTest : public ::testing::TestWithParam<TAbortCase> {};

TEST_P(BeforeEventAbortTest, AbortEndsTheOperationWithNothingChanged) {
  const TAbortCase& C = GetParam();
  TRig R(3);
  if (C.Setup) C.Setup(R);
  const TDataSetState State = R.D.State();
  const int32_t Before = R.D.Active() ? Id(R.D) : 0;
  R.Reset();
  // Set after Setup, whose own events have to pass.
  R.Log.AbortIn = C.Event;
  EXPECT_THROW(C.Operation(R), EAbort);
  EXPECT_EQ(R.Log.Joined(), C.Events);
  EXPECT_EQ(R.D.State(), State);
  EXPECT_EQ(R.D.RowCount(), 3);
  if (R.D.Active()) {
    EXPECT_EQ(Id(R.D), Before);
  }
  // GetRecord just reads, so it may appear; another hook here would mean work was done before the
  // event could refuse it.
  for (const auto& H : R.D.HookLog) EXPECT_TRUE(H == "GetRecord") << H;
}

INSTANTIATE_TEST_SUITE_P(Table, BeforeEventAbortTest, ::testing::ValuesIn(AbortCases),
                         [](const auto& Info) { return std::string(Info.param.Event); });

// One row of the failure table. Event is a pointer to member, which lets a single test body
// install its handler on the edit, post or delete error event. StateAfterFailure applies to daFail
// and daAbort, StateAfterSuccess to daRetry.
struct TErrorCase {
  const char* Name;
  const char* Hook;
  TDataAction Action;
  TDataSetErrorEvent TDataSet::*Event;
  std::function<void(TRig&)> Setup;
  std::function<void(TRig&)> Operation;
  TDataSetState StateAfterFailure;
  TDataSetState StateAfterSuccess;
};

// Each of three operations is run with all three actions. A failed edit or delete leaves dsBrowse,
// while a failed post stays in dsEdit, so the edit is still open for another post or a cancel.
const TErrorCase ErrorCases[] = {
    {"EditFail", "InternalEdit", daFail, &TDataSet::OnEditError, OpenIt, [](TRig& R) { R.D.Edit(); }, dsBrowse, dsEdit},
    {"EditAbort", "InternalEdit", daAbort, &TDataSet::OnEditError, OpenIt, [](TRig& R) { R.D.Edit(); }, dsBrowse, dsEdit},
    {"EditRetry", "InternalEdit", daRetry, &TDataSet::OnEditError, OpenIt, [](TRig& R) { R.D.Edit(); }, dsBrowse, dsEdit},
    {"PostFail", "InternalPost", daFail, &TDataSet::OnPostError, EditFirst, [](TRig& R) { R.D.Post(); }, dsEdit, dsBrowse},
    {"PostAbort", "InternalPost", daAbort, &TDataSet::OnPostError, EditFirst, [](TRig& R) { R.D.Post(); }, dsEdit, dsBrowse},
    {"PostRetry", "InternalPost", daRetry, &TDataSet::OnPostError, EditFirst, [](TRig& R) { R.D.Post(); }, dsEdit, dsBrowse},
    {"DeleteFail", "InternalDelete", daFail, &TDataSet::OnDeleteError, OpenIt, [](TRig& R) { R.D.Delete(); }, dsBrowse, dsBrowse},
    {"DeleteAbort", "InternalDelete", daAbort, &TDataSet::OnDeleteError, OpenIt, [](TRig& R) { R.D.Delete(); }, dsBrowse, dsBrowse},
    {"DeleteRetry", "InternalDelete", daRetry, &TDataSet::OnDeleteError, OpenIt, [](TRig& R) { R.D.Delete(); }, dsBrowse, dsBrowse},
};

class ErrorActionTest : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(ErrorActionTest, ActionDecidesWhatTheCallerSees) {
  const TErrorCase& C = GetParam();
  TRig R(3);
  C.Setup(R);
  R.D.FailHooks.insert(C.Hook);
  int32_t Calls = 0;
  std::u16string Seen;
  R.D.*C.Event = [&](TDataSet&, EDatabaseError& E, TDataAction& Action) {
    ++Calls;
    Seen = E.Message();
    Action = C.Action;
    // Without this the repeated hook would fail again and the handler would be called more than
    // once.
    if (C.Action == daRetry) R.D.FailHooks.clear();
  };
  R.Reset();
  const int32_t RowsBefore = R.D.RowCount();
  switch (C.Action) {
    case daFail: {
      const EDatabaseError E = CatchDatabaseError([&] { C.Operation(R); });
      EXPECT_EQ(E.Message(), Utf8ToUtf16(std::string(C.Hook) + " failed"));
      EXPECT_EQ(R.D.State(), C.StateAfterFailure);
      EXPECT_EQ(R.D.RowCount(), RowsBefore);
      break;
    }
    case daAbort:
      EXPECT_THROW(C.Operation(R), EAbort);
      EXPECT_EQ(R.D.State(), C.StateAfterFailure);
      EXPECT_EQ(R.D.RowCount(), RowsBefore);
      break;
    case daRetry: {
      C.Operation(R);
      EXPECT_EQ(R.D.State(), C.StateAfterSuccess);
      int32_t Runs = 0;
      for (const auto& H : R.D.HookLog) Runs += H == C.Hook;
      // The failing run and its repeat: the hook is logged even when it fails.
      EXPECT_EQ(Runs, 2);
      break;
    }
  }
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Seen, Utf8ToUtf16(std::string(C.Hook) + " failed"));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorActionTest, ::testing::ValuesIn(ErrorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The window over 1,000 rows under a 25-buffer link, against a plain position oracle.
TEST(DataSetWindowTest, MoveByNearBothEndsKeepsFlagsAndRowsExact) {
  constexpr int32_t N = 1000;
  TRig R(N, 25);
  R.D.Open();
  ASSERT_EQ(R.D.BufferCount(), 25);
  int32_t Pos = 0;
  bool Bof = true, Eof = false;
  // Traced at the ends: -5 from position 3 wants -2, so it moves -3, lands on 0 and sets Bof.
  // Later 38 from 990 wants 1028, moves 9 to 999 and sets Eof, and the two steps of 1 after it are
  // refused. The -2 from position 2 lands exactly on 0 and leaves Bof false.
  const int32_t Moves[] = {-1, 3, -5, 24, 1, -26, 30, 500, 440, 20, 38, 1, 1, -1, -24, -25, 7, -3, 100, -997, -2, 998, 5};
  for (int32_t K : Moves) {
    const int32_t Wanted = Pos + K;
    // Once a flag is set, a further step in that direction returns 0 and keeps both flags, so the
    // model is left alone.
    const bool Refused = (K > 0 && Eof) || (K < 0 && Bof);
    const int32_t Moved = R.D.MoveBy(K);
    if (!Refused) {
      Bof = Wanted < 0;
      Eof = Wanted > N - 1;
      const int32_t NewPos = std::clamp(Wanted, 0, N - 1);
      EXPECT_EQ(Moved, NewPos - Pos) << "MoveBy(" << K << ")";
      Pos = NewPos;
    } else {
      EXPECT_EQ(Moved, 0);
    }
    ASSERT_EQ(R.D.Bof(), Bof) << "after MoveBy(" << K << ") at " << Pos;
    ASSERT_EQ(R.D.Eof(), Eof) << "after MoveBy(" << K << ") at " << Pos;
    ASSERT_EQ(Id(R.D), Pos + 1);
    // The link's window is 25 consecutive rows holding the active one at its ActiveRecord.
    const int32_t A = R.Link.ActiveRecord();
    ASSERT_GE(A, 0);
    ASSERT_LT(A, 25);
    ASSERT_EQ(R.Link.RecordCount(), 25);
    // Buffer 0 lies A rows above the active one: with Pos at 30 and A at 24 it holds row 7, and
    // buffer 24 holds row 31.
    for (int32_t I = 0; I < 25; ++I) ASSERT_EQ(R.D.WindowId(I), Pos + 1 - A + I) << "buffer " << I;
  }
  // A cancelled insert leaves the window as it was.
  R.D.MoveBy(-3);
  std::vector<int32_t> Window;
  for (int32_t I = 0; I < 25; ++I) Window.push_back(R.D.WindowId(I));
  const int32_t Active = R.Link.ActiveRecord();
  R.D.Insert();
  EXPECT_EQ(R.D.State(), dsInsert);
  EXPECT_TRUE(R.D.FieldByName(u"ID")->IsNull());
  R.D.Cancel();
  for (int32_t I = 0; I < 25; ++I) EXPECT_EQ(R.D.WindowId(I), Window[I]) << "buffer " << I;
  EXPECT_EQ(R.Link.ActiveRecord(), Active);
  EXPECT_EQ(R.D.RowCount(), N);
}

TEST(DataSetWindowTest, PostedInsertLandsBeforeTheActiveRow) {
  TRig R(5, 3);
  R.D.Open();
  // Makes row 3 current, so the new 99 goes between 2 and 3, and Next from it returns to 3.
  R.D.MoveBy(2);
  R.D.Insert();
  R.D.FieldByName(u"ID")->SetAsInteger(99);
  R.D.Post();
  EXPECT_EQ(Id(R.D), 99);
  R.D.Next();
  EXPECT_EQ(Id(R.D), 3);
  R.D.First();
  std::vector<int32_t> Ids;
  // Reaching row 5 does not set Eof; the Next after it does, so the last row is collected too.
  while (!R.D.Eof()) {
    Ids.push_back(Id(R.D));
    R.D.Next();
  }
  EXPECT_EQ(Ids, (std::vector<int32_t>{1, 2, 99, 3, 4, 5}));
}

// The guards hold back link notices but not the data set's events. When the inner guard ends, the
// outer one still holds, so nothing is sent until the exception unwinds it; then three moves, an
// edit and a cancel reach the link as one Changed.
TEST(DisableControlsTest, NestedGuardsWithAnExceptionSendOneChangeAndKeepScrollEvents) {
  TRig R(10, 3);
  R.D.Open();
  R.Reset();
  try {
    TControlsDisabled Outer(R.D);
    {
      TControlsDisabled Inner(R.D);
      R.D.Next();
      R.D.Next();
      R.D.Edit();
      R.D.Cancel();
    }
    R.D.Next();
    EXPECT_TRUE(R.Link.Notices.empty()) << R.Link.Joined();
    throw EAbort();
  } catch (const EAbort&) {
  }
  EXPECT_FALSE(R.D.ControlsDisabled());
  EXPECT_EQ(R.Link.Joined(), "Changed");
  EXPECT_EQ(R.Log.Joined(),
            "BeforeScroll AfterScroll BeforeScroll AfterScroll BeforeEdit AfterEdit BeforeCancel AfterCancel "
            "BeforeScroll AfterScroll");
  EXPECT_EQ(Id(R.D), 4);
}

// The link drops its field at close and finds it by name at the next open, so L.Field() has to be
// asked for again after a reopen rather than kept in a variable.
TEST(DataSetLifetimeTest, FieldLinkLosesItsFieldAtCloseAndFindsItAgain) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 3);
  TDataSource S(nullptr);
  S.SetDataSet(&D);
  TFieldDataLink L;
  int32_t Changes = 0;
  L.OnDataChange = [&] { ++Changes; };
  L.SetFieldName(u"ID");
  L.SetDataSource(&S);
  EXPECT_EQ(L.Field(), nullptr);
  D.Open();
  ASSERT_NE(L.Field(), nullptr);
  EXPECT_EQ(L.Field()->AsInteger(), 1);
  D.Close();
  EXPECT_EQ(L.Field(), nullptr);
  D.Open();
  ASSERT_NE(L.Field(), nullptr);
  D.Next();
  EXPECT_EQ(L.Field()->AsInteger(), 2);
  EXPECT_GE(Changes, 3);
}

TEST(DataSetLifetimeTest, DataSetDestroyedWithSourceAndLinksAttached) {
  auto D = std::make_unique<TTestDataSet>(nullptr);
  TTestDataSet::FillNumbers(*D, 3);
  TDataSource S(nullptr);
  S.SetDataSet(D.get());
  TRecordingLink L;
  TFieldDataLink F;
  F.SetFieldName(u"ID");
  L.SetDataSource(&S);
  F.SetDataSource(&S);
  D->Open();
  ASSERT_NE(F.Field(), nullptr);
  // Destroyed while still open and attached. The source and both links must let go of it, or they
  // would keep dangling pointers.
  D.reset();
  EXPECT_EQ(S.DataSet(), nullptr);
  EXPECT_EQ(S.State(), dsInactive);
  EXPECT_FALSE(L.Active());
  EXPECT_EQ(F.Field(), nullptr);
  EXPECT_EQ(L.Joined(), "Active Inactive");
}

TEST(DataSetLifetimeTest, SourceFreedBeforeItsLinks) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 2);
  auto S = std::make_unique<TDataSource>(nullptr);
  S->SetDataSet(&D);
  TRecordingLink L;
  L.SetDataSource(S.get());
  D.Open();
  S.reset();
  EXPECT_EQ(L.DataSource(), nullptr);
  EXPECT_FALSE(L.Active());
  D.Next();  // nobody left to tell
  EXPECT_EQ(Id(D), 2);
}

TEST(WalkRecordsTest, VisitsThePassingRowsSilently) {
  TRig R(20, 4);
  // Of 20 rows, 3 to 18 in steps of three pass, so the first Next goes from 3 to 6.
  R.D.OnFilterRecord = [](TDataSet& DS, bool& Accept) { Accept = Id(DS) % 3 == 0; };
  R.D.SetFiltered(true);
  R.D.Open();
  R.D.Next();
  const int32_t Active = R.D.ActiveRecord();
  R.Reset();
  std::vector<int32_t> Seen;
  std::vector<TBookmark> Marks;
  // While a visit runs, the visited row can be read as the current one, and the bookmark handed in
  // belongs to it. Afterwards row 6 is current again at the same ActiveRecord.
  R.D.WalkRecords([&](const TBookmark& B) {
    Seen.push_back(Id(R.D));
    Marks.push_back(B);
  });
  EXPECT_EQ(Seen, (std::vector<int32_t>{3, 6, 9, 12, 15, 18}));
  EXPECT_TRUE(R.Log.Events.empty()) << R.Log.Joined();
  EXPECT_TRUE(R.Link.Notices.empty()) << R.Link.Joined();
  EXPECT_EQ(Id(R.D), 6);
  EXPECT_EQ(R.D.ActiveRecord(), Active);
  EXPECT_FALSE(R.D.Modified());
  // The bookmarks lead back to the rows they were visited with, and the cursor is where it belongs.
  R.D.GotoBookmark(Marks[3]);
  EXPECT_EQ(Id(R.D), 12);
  R.D.Next();
  EXPECT_EQ(Id(R.D), 15);
}

TEST(WalkRecordsTest, RefusedWhileEditing) {
  TRig R(3);
  R.D.Open();
  R.D.Edit();
  int32_t Visits = 0;
  CatchDatabaseError([&] { R.D.WalkRecords([&](const TBookmark&) { ++Visits; }); });
  EXPECT_EQ(Visits, 0);
  EXPECT_EQ(R.D.State(), dsEdit);
}

// The parameter sets FetchThrows, so the same checks run for both ways a fetch can report its
// failure.
class FetchFailureTest : public ::testing::TestWithParam<bool> {};

TEST_P(FetchFailureTest, NextRaisesTheKeptErrorNeverTheEnd) {
  TRig R(10, 1);
  R.D.FetchThrows = GetParam();
  R.D.Open();
  R.D.MoveBy(2);
  // Rows are counted from 0 here, so 3 means the fourth row, the one Next needs from the third.
  // With a one-record window it cannot have been buffered already.
  R.D.FailFetchAtRow = 3;
  R.Reset();
  const EDatabaseError E = CatchDatabaseError([&] { R.D.Next(); });
  EXPECT_EQ(E.Message(), u"Fetch broke");
  // A failed read must not look like the end, or a loop running until Eof would stop early as if
  // all rows had been read.
  EXPECT_FALSE(R.D.Eof());
  EXPECT_TRUE(R.D.Active());
  EXPECT_EQ(Id(R.D), 3);
  EXPECT_EQ(R.Log.Joined(), "BeforeScroll");
  // Once the source reads again, the move goes on from where it stood.
  R.D.FailFetchAtRow = -1;
  R.D.Next();
  EXPECT_EQ(Id(R.D), 4);
}

INSTANTIATE_TEST_SUITE_P(ThrownOrAnswered, FetchFailureTest, ::testing::Bool());

// The open raises the error but is not undone: the fetch fails at the third row, and the window of
// five keeps the two rows read before it.
TEST(FetchFailureTest, OpenThatCannotReadStaysOpenWithWhatItHad) {
  TRig R(10, 5);
  R.D.FailFetchAtRow = 2;
  const EDatabaseError E = CatchDatabaseError([&] { R.D.Open(); });
  EXPECT_EQ(E.Message(), u"Fetch broke");
  EXPECT_TRUE(R.D.Active());
  EXPECT_FALSE(R.D.Eof());
  EXPECT_EQ(R.D.WindowRecordCount(), 2);
  EXPECT_EQ(Id(R.D), 1);
}

}  // namespace
}  // namespace kvr
