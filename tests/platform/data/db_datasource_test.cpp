/*
 * Tests what sits between a data set and its users: field links, plain data links, bookmarks, blob
 * streams and parameters filled from fields. A link reaches the data set through a source; edits
 * and control values go in that way, and changes and window positions come back. Two of the field
 * link tests share a struct whose handlers log the callbacks. The link tests also check that the
 * record window follows the largest link and that reading another record leaves the current one in
 * place.
 */
#include "platform/data/dbdatasource.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/dbdataset.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstream.h"
#include "tests/platform/data/db_test_dataset.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

struct TLinked {
  explicit TLinked(int32_t Rows) {
    TTestDataSet::FillNumbers(D, Rows);
    S.SetDataSet(&D);
    L.SetFieldName(u"ID");
    L.SetDataSource(&S);
    L.OnDataChange = [this] { Log.push_back("DataChange"); };
    L.OnEditingChange = [this] { Log.push_back("EditingChange"); };
    // Plays the edit control: when the link asks for its value, Typed is written to the field.
    L.OnUpdateData = [this] {
      Log.push_back("UpdateData");
      L.Field()->SetAsInteger(Typed);
    };
    L.OnActiveChange = [this] { Log.push_back("ActiveChange"); };
  }
  // Closes while Log and Typed are alive. Both are declared after the link and so destroyed before
  // it, and the handlers write to Log.
  ~TLinked() { D.Close(); }
  TTestDataSet D{nullptr};
  TDataSource S{nullptr};
  TFieldDataLink L;
  std::vector<std::string> Log;
  int32_t Typed = 0;
};

TEST(FieldDataLinkTest, EditObeysAutoEdit) {
  for (bool AutoEdit : {true, false}) {
    TLinked T(2);
    T.S.SetAutoEdit(AutoEdit);
    T.D.Open();
    EXPECT_EQ(T.L.Edit(), AutoEdit);
    EXPECT_EQ(T.D.State(), AutoEdit ? dsEdit : dsBrowse);
    EXPECT_EQ(T.S.State(), T.D.State());
  }
}

TEST(FieldDataLinkTest, ModifiedControlValueIsWrittenAtPostAndResetDropsIt) {
  TLinked T(2);
  T.D.Open();
  ASSERT_TRUE(T.L.Edit());
  T.Typed = 77;
  // Marks a value as waiting in the control. Post then has OnUpdateData run before the row is
  // stored, which is why UpdateData heads the log and 77 arrives.
  T.L.Modified();
  T.Log.clear();
  T.D.Post();
  EXPECT_EQ(T.D.FieldByName(u"ID")->AsInteger(), 77);
  EXPECT_EQ(T.Log.front(), "UpdateData");
  // A change thrown away never reaches the field.
  T.L.Edit();
  T.Typed = 5;
  T.L.Modified();
  T.L.Reset();
  T.D.Post();
  EXPECT_EQ(T.D.FieldByName(u"ID")->AsInteger(), 77);
  // UpdateRecord writes at once, and only once.
  T.L.Edit();
  T.Typed = 6;
  T.L.Modified();
  T.Log.clear();
  T.L.UpdateRecord();
  // The first call wrote the value and cleared the mark, so this one has nothing to ask for.
  T.L.UpdateRecord();
  EXPECT_EQ(T.D.FieldByName(u"ID")->AsInteger(), 6);
  int32_t Updates = 0;
  for (const auto& E : T.Log) Updates += E == "UpdateData";
  EXPECT_EQ(Updates, 1);
}

TEST(FieldDataLinkTest, HearsOnlyItsOwnFieldChanges) {
  TTestDataSet D(nullptr);
  D.AddColumn(u"A", ftInteger);
  D.AddColumn(u"B", ftInteger);
  TDataSource S(nullptr);
  S.SetDataSet(&D);
  TFieldDataLink L;
  int32_t Changes = 0;
  L.OnDataChange = [&] { ++Changes; };
  L.SetFieldName(u"B");
  L.SetDataSource(&S);
  D.Open();
  D.Append();
  // Opening and appending can report changes too, so the count starts over here.
  Changes = 0;
  D.FieldByName(u"A")->SetAsInteger(1);
  EXPECT_EQ(Changes, 0);
  D.FieldByName(u"B")->SetAsInteger(2);
  EXPECT_EQ(Changes, 1);
  D.Cancel();
}

TEST(DataLinkTest, DataSetKeepsTheLargestWindowOfItsLinks) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 50);
  TDataSource S(nullptr);
  S.SetDataSet(&D);
  D.Open();
  EXPECT_EQ(D.BufferCount(), 1);
  auto Big = std::make_unique<TRecordingLink>();
  TRecordingLink Small;
  Big->SetDataSource(&S);
  Small.SetDataSource(&S);
  Big->SetBufferCount(10);
  Small.SetBufferCount(4);
  EXPECT_EQ(D.BufferCount(), 10);
  EXPECT_EQ(D.WindowRecordCount(), 10);
  // From row 1 this makes row 13 current. The ten-record window then holds rows 4 to 13 with the
  // active one last, at index 9.
  D.MoveBy(12);
  EXPECT_LT(Small.ActiveRecord(), 4);
  EXPECT_EQ(Big->ActiveRecord(), 9);
  // With the largest link gone the window shrinks to the next largest, 4, and row 13 has to stay
  // current although it stood at index 9, outside a window of four.
  Big.reset();
  EXPECT_EQ(D.BufferCount(), 4);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 13);
  EXPECT_EQ(D.WindowRecordCount(), 4);
  D.Next();
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 14);
  D.Close();
}

TEST(DataLinkTest, ReadRecordShowsARecordOfTheWindowWithoutMovingOrTelling) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 20);
  TDataSource S(nullptr);
  S.SetDataSet(&D);
  D.Open();
  TRecordingLink L;
  L.SetDataSource(&S);
  L.SetBufferCount(5);
  D.MoveBy(7);
  ASSERT_EQ(D.FieldByName(u"ID")->AsInteger(), 8);
  const int32_t Active = L.ActiveRecord();
  ASSERT_EQ(L.RecordCount(), 5);
  L.Notices.clear();
  std::vector<int32_t> Seen;
  for (int32_t I = 0; I < L.RecordCount(); ++I) {
    EXPECT_TRUE(L.ReadRecord(I, [&] { Seen.push_back(D.FieldByName(u"ID")->AsInteger()); }));
  }
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(Seen[static_cast<size_t>(I)], 8 - Active + I) << I;
  bool Ran = false;
  for (int32_t Outside : {-1, 5, 40}) EXPECT_FALSE(L.ReadRecord(Outside, [&] { Ran = true; }));
  EXPECT_FALSE(Ran);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 8);
  EXPECT_EQ(L.ActiveRecord(), Active);
  EXPECT_TRUE(L.Notices.empty()) << L.Joined();

  // During an edit the other records read as they are, and the edit stays, also when the reader raises.
  D.Edit();
  D.FieldByName(u"ID")->SetAsInteger(99);
  int32_t Other = 0;
  EXPECT_TRUE(L.ReadRecord(0, [&] { Other = D.FieldByName(u"ID")->AsInteger(); }));
  EXPECT_EQ(Other, 8 - Active);
  // The reader's exception passes through, but the edited row and its unposted 99 are current
  // again afterwards.
  EXPECT_THROW(L.ReadRecord(0, [] { throw std::runtime_error("reader failed"); }), std::runtime_error);
  EXPECT_EQ(D.State(), dsEdit);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 99);
  D.Cancel();
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 8);
  D.Close();
  EXPECT_FALSE(L.ReadRecord(0, [&] { Ran = true; }));
  EXPECT_FALSE(Ran);
}

TEST(BookmarkTest, BookmarksLeadBackAndCompare) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 30);
  D.Open();
  D.MoveBy(7);
  const TBookmark Eight = D.GetBookmark();
  D.MoveBy(10);
  const TBookmark Eighteen = D.GetBookmark();
  ASSERT_FALSE(Eight.empty());
  EXPECT_TRUE(D.BookmarkValid(Eight));
  EXPECT_EQ(D.CompareBookmarks(Eight, Eight), 0);
  EXPECT_NE(D.CompareBookmarks(Eight, Eighteen), 0);
  D.GotoBookmark(Eight);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 8);
  // The row after the deleted one, 9, becomes current. The bookmark of row 8 is then invalid, and
  // the failed GotoBookmark leaves the data set on 9.
  D.Delete();
  EXPECT_FALSE(D.BookmarkValid(Eight));
  EXPECT_THROW(D.GotoBookmark(Eight), EDatabaseError);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 9);
  // An empty bookmark is none: going there changes nothing.
  D.GotoBookmark({});
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 9);
  D.Append();
  EXPECT_TRUE(D.GetBookmark().empty());
  D.Cancel();
}

TEST(BlobFieldTest, ContentGoesThroughTheStreamAndOnlyAPostKeepsIt) {
  TTestDataSet D(nullptr);
  D.AddColumn(u"ID", ftInteger);
  D.AddColumn(u"Notes", ftMemo);
  D.Open();
  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(1);
  TField* Notes = D.FieldByName(u"Notes");
  EXPECT_TRUE(Notes->IsNull());
  Notes->SetAsString(u"caf\u00e9");
  D.Post();
  EXPECT_EQ(Notes->AsString(), u"caf\u00e9");
  {
    std::unique_ptr<TStream> S = D.CreateBlobStream(*Notes, bmRead);
    // Four characters give a size of 4, so the accented letter takes one byte in the stream; UTF-8
    // would make it five.
    EXPECT_EQ(S->Size(), 4);
  }
  D.Edit();
  Notes->SetAsString(u"other");
  EXPECT_EQ(Notes->AsString(), u"other");
  D.Cancel();
  EXPECT_EQ(Notes->AsString(), u"caf\u00e9");
  // After Cancel the data set is back in dsBrowse, where a blob stream for writing is refused.
  EXPECT_THROW(D.CreateBlobStream(*Notes, bmWrite), EDatabaseError);
  D.Close();
}

TEST(ParamFromFieldTest, AssignFieldTakesNameTypeSizeAndValue) {
  TTestDataSet D(nullptr);
  D.AddColumn(u"Name", ftString, 12);
  D.AddColumn(u"Amount", ftBCD, 2);
  D.Open();
  D.Append();
  D.FieldByName(u"Name")->SetAsString(u"Widget");
  TParams Params;
  TParam* P = Params.CreateParam(ftUnknown, u"X", ptInput);
  // The parameter starts as X with no known type; the field overwrites name, type, size and value.
  P->AssignField(*D.FieldByName(u"Name"));
  EXPECT_EQ(P->Name(), u"Name");
  EXPECT_EQ(P->DataType(), ftString);
  EXPECT_EQ(P->Size(), 12);
  EXPECT_EQ(P->AsString(), u"Widget");
  EXPECT_TRUE(P->Bound());
  // The field is NULL: so is the parameter.
  TParam* Q = Params.CreateParam(ftUnknown, u"Y", ptInput);
  Q->AssignField(*D.FieldByName(u"Amount"));
  EXPECT_EQ(Q->DataType(), ftBCD);
  EXPECT_TRUE(Q->IsNull());
  // The type comes from the field given here and the value from the variant, replacing ftBCD and
  // NULL; the field's own Widget is not used.
  Q->AssignFieldValue(*D.FieldByName(u"Name"), Variant::FromUString(u"Gadget"));
  EXPECT_EQ(Q->Name(), u"Amount");  // the name AssignField gave it stays
  EXPECT_EQ(Q->DataType(), ftString);
  EXPECT_EQ(Q->AsString(), u"Gadget");
  D.Cancel();
}

}  // namespace
}  // namespace kvr
