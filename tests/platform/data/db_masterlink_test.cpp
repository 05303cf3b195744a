/*
 * Tests how data sets follow one another and how subclasses and update errors plug in. A master's
 * events pass through a data source to the link inside the detail, which resolves the linked
 * fields and then raises a change or disable notice; counters in the detail show how many arrived.
 * Further tests cover the refusal of circular links, a subclass that keeps a key buffer of its
 * own, and the wrapping of failures into update errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "tests/platform/data/db_test_dataset.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

// A test data set that follows a master through a master link and counts the link's two notices.
class TDetailTestDataSet : public TTestDataSet {
 public:
  // The handlers capture this, which holds because the link is a member and goes away with the
  // object.
  explicit TDetailTestDataSet(TComponent* AOwner) : TTestDataSet(AOwner), MasterLink(this) {
    MasterLink.OnMasterChange = [this](TMasterDataLink& Link) {
      EXPECT_EQ(&Link, &MasterLink);
      ++Changes;
    };
    MasterLink.OnMasterDisable = [this](TMasterDataLink&) { ++Disables; };
  }
  // Closes while MasterLink and this class's overrides still exist. In the base destructor,
  // virtual calls would no longer reach them.
  ~TDetailTestDataSet() override { Close(); }
  TDataSource* GetDataSource() const override { return MasterLink.DataSource(); }
  void SetMasterSource(TDataSource* Value) { MasterLink.SetMasterSource(Value); }

  TMasterDataLink MasterLink;
  int32_t Changes = 0;
  int32_t Disables = 0;
};

// A master of five numbered rows with a Name column, and a detail of three rows linked on "ID".
struct TMasterDetail {
  // The detail opens first, so it hears the master's opening, and Changes is 1 when a test starts.
  // Field names are set before the source, while there is no master to look them up in.
  TMasterDetail() {
    TTestDataSet::FillNumbers(Master, 5);
    Master.AddColumn(u"Name", ftString, 10);
    MasterSource.SetDataSet(&Master);
    TTestDataSet::FillNumbers(Detail, 3);
    Detail.MasterLink.SetFieldNames(u"ID");
    Detail.SetMasterSource(&MasterSource);
    Detail.Open();
    Master.Open();
  }
  // The detail goes first; once closed, it takes no notice of the master's closing.
  ~TMasterDetail() {
    Detail.Close();
    Master.Close();
  }
  // The master is of the detail type too, so that the circle test can try to give it a master
  // source.
  TDetailTestDataSet Master{nullptr};
  TDataSource MasterSource{nullptr};
  TDetailTestDataSet Detail{nullptr};
};

TEST(MasterDataLinkTest, ResolvesItsFieldsWhenActive) {
  TMasterDetail R;
  ASSERT_EQ(R.Detail.MasterLink.Fields().size(), 1u);
  EXPECT_EQ(R.Detail.MasterLink.Fields()[0], R.Master.FieldByName(u"ID"));
  EXPECT_EQ(R.Detail.Changes, 1);  // the master's opening
  R.Detail.MasterLink.SetFieldNames(u"ID; Name");
  EXPECT_EQ(R.Detail.MasterLink.Fields().size(), 2u);
  // One unknown name voids the whole list: the two fields resolved before are gone, and "ID" is
  // not kept either.
  const EDatabaseError E = CatchDatabaseError([&] { R.Detail.MasterLink.SetFieldNames(u"ID;Nope"); });
  EXPECT_EQ(E.Message(), u"Field 'Nope' not found");
  EXPECT_TRUE(R.Detail.MasterLink.Fields().empty());
  R.Master.Close();
  EXPECT_TRUE(R.Detail.MasterLink.Fields().empty());
}

TEST(MasterDataLinkTest, TheMastersOpeningReachesTheDetailWithItsFirstRecordRead) {
  TDetailTestDataSet Master{nullptr};
  TTestDataSet::FillNumbers(Master, 5);
  TDataSource Source{nullptr};
  Source.SetDataSet(&Master);
  TDetailTestDataSet Detail{nullptr};
  TTestDataSet::FillNumbers(Detail, 3);
  Detail.MasterLink.SetFieldNames(u"ID");
  Detail.SetMasterSource(&Source);
  std::vector<int32_t> Seen;
  Detail.MasterLink.OnMasterChange = [&](TMasterDataLink& Link) {
    // Stores -1 when the field is still null, which is what a notice sent before the first record
    // was read would show. The field is taken from the link each time, since default fields do not
    // outlive a Close.
    Seen.push_back(Link.Fields()[0]->IsNull() ? -1 : Link.Fields()[0]->AsInteger());
  };
  Detail.Open();
  // The second round shows that reopening sends the same single notice as the first opening.
  for (int Round = 0; Round < 2; ++Round) {
    Master.Open();
    EXPECT_EQ(Seen, std::vector<int32_t>{1}) << "round " << Round;
    Master.Close();
    Seen.clear();
  }
  Detail.Close();
}

TEST(MasterDataLinkTest, TellsTheDetailOncePerMasterMoveAndNeverForItsOwn) {
  TMasterDetail R;
  struct TCase {
    const char* Name;
    std::function<void(TMasterDetail&)> Step;
    int32_t Changes;
  };
  // The steps share one pair of data sets and build on each other, so their order matters. The
  // master goes to rows 1, 2, 4 and 5, stays there when Next finds no further row, and then steps
  // back to 4. The edit of the linked field leaves the master in edit state for the two steps
  // after it, the last of which posts.
  const TCase Cases[] = {
      {"master First", [](TMasterDetail& M) { M.Master.First(); }, 1},
      {"master Next", [](TMasterDetail& M) { M.Master.Next(); }, 1},
      {"master MoveBy(2)", [](TMasterDetail& M) { M.Master.MoveBy(2); }, 1},
      {"master Last", [](TMasterDetail& M) { M.Master.Last(); }, 1},
      {"master Next at the end", [](TMasterDetail& M) { M.Master.Next(); }, 0},
      {"master Prior", [](TMasterDetail& M) { M.Master.Prior(); }, 1},
      {"master GotoBookmark", [](TMasterDetail& M) {
         M.Master.First();
         const TBookmark B = M.Master.GetBookmark();
         M.Master.Last();
         // Drops the notices from the moves that set the bookmark up, so the count covers
         // GotoBookmark alone.
         M.Detail.Changes = 0;
         M.Master.GotoBookmark(B);
       }, 1},
      {"master edit of a linked field", [](TMasterDetail& M) {
         M.Master.Edit();
         // Leaves out whatever Edit itself may send; the expected notice is that of the changed
         // link field.
         M.Detail.Changes = 0;
         M.Master.FieldByName(u"ID")->SetAsInteger(10);
       }, 1},
      {"master edit of another field", [](TMasterDetail& M) { M.Master.FieldByName(u"Name")->SetAsString(u"n"); }, 0},
      {"master post", [](TMasterDetail& M) { M.Master.Post(); }, 1},
      {"detail Next", [](TMasterDetail& M) { M.Detail.Next(); }, 0},
      {"detail Last", [](TMasterDetail& M) { M.Detail.Last(); }, 0},
      {"detail First", [](TMasterDetail& M) { M.Detail.First(); }, 0},
      {"detail edit and post", [](TMasterDetail& M) {
         M.Detail.Edit();
         M.Detail.FieldByName(u"ID")->SetAsInteger(30);
         M.Detail.Post();
       }, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    R.Detail.Changes = 0;
    C.Step(R);
    EXPECT_EQ(R.Detail.Changes, C.Changes);
    EXPECT_EQ(R.Detail.Disables, 0);
  }
}

TEST(MasterDataLinkTest, AMasterMovePostsTheDetailsEdit) {
  TMasterDetail R;
  R.Detail.Edit();
  R.Detail.FieldByName(u"ID")->SetAsInteger(77);
  // The detail's pending edit is saved, not dropped: it is back in browse state and its first row
  // reads 77.
  R.Master.Next();
  EXPECT_EQ(R.Detail.State(), dsBrowse);
  R.Detail.First();
  EXPECT_EQ(Id(R.Detail), 77);
}

TEST(MasterDataLinkTest, DisablesTheDetailWhenTheMasterCloses) {
  TMasterDetail R;
  R.Master.Close();
  EXPECT_EQ(R.Detail.Disables, 1);
  // A closed detail hears nothing.
  R.Detail.Close();
  // Sets the count to zero before the master reopens and moves. Disables is left at 1 from the
  // first closing, so the last check shows that the second one added nothing.
  R.Detail.Changes = 0;
  R.Master.Open();
  R.Master.Next();
  EXPECT_EQ(R.Detail.Changes, 0);
  R.Master.Close();
  EXPECT_EQ(R.Detail.Disables, 1);
}

TEST(MasterDataLinkTest, RefusesACircleOfLinks) {
  TMasterDetail R;
  R.Detail.SetName(u"Detail");
  TDataSource DetailSource(nullptr);
  DetailSource.SetDataSet(&R.Detail);
  TDetailTestDataSet GrandChild(nullptr);
  GrandChild.SetName(u"GrandChild");
  GrandChild.SetMasterSource(&DetailSource);
  TDataSource GrandChildSource(nullptr);
  GrandChildSource.SetDataSet(&GrandChild);

  // IsLinkedTo follows a source back through its data sets. GrandChildSource leads to GrandChild,
  // Detail and at last Master, so the answer is true; MasterSource ends at Master and does not
  // reach GrandChild.
  EXPECT_TRUE(R.Master.IsLinkedTo(&GrandChildSource));
  EXPECT_TRUE(R.Detail.IsLinkedTo(&DetailSource));
  EXPECT_FALSE(GrandChild.IsLinkedTo(&R.MasterSource));
  EXPECT_FALSE(R.Master.IsLinkedTo(nullptr));

  struct TCase {
    const char* Name;
    TDetailTestDataSet* Detail;
    TDataSource* Source;
    // The component name expected in the error is that of the data set refusing the source. The
    // master was given no name, hence the empty text.
    const char16_t* Component;
  };
  const TCase Refused[] = {
      {"master to its grandchild", &R.Master, &GrandChildSource, u""},
      {"master to its detail", &R.Master, &DetailSource, u""},
      {"detail to itself", &R.Detail, &DetailSource, u"Detail"},
      {"detail to its child", &R.Detail, &GrandChildSource, u"Detail"},
  };
  for (const TCase& C : Refused) {
    SCOPED_TRACE(C.Name);
    // A refused source must leave the link as it was, so the old one is kept for comparison.
    TDataSource* Before = C.Detail->MasterLink.DataSource();
    const EDatabaseError E = CatchDatabaseError([&] { C.Detail->SetMasterSource(C.Source); });
    EXPECT_EQ(E.Message(), SCircularDataLink);
    EXPECT_EQ(E.ComponentName(), C.Component);
    EXPECT_EQ(C.Detail->MasterLink.DataSource(), Before);
  }
  // A source beside the chain is fine.
  TTestDataSet Other(nullptr);
  TDataSource OtherSource(nullptr);
  OtherSource.SetDataSet(&Other);
  GrandChild.SetMasterSource(&OtherSource);
  EXPECT_EQ(GrandChild.GetDataSource(), &OtherSource);
  // OtherSource is destroyed before GrandChild, so the link lets go of it first.
  GrandChild.SetMasterSource(nullptr);
}

// A data set with a key buffer of its own: key entry writes there, and its Post and Cancel end it.
class TKeyTestDataSet : public TTestDataSet {
 public:
  explicit TKeyTestDataSet(TComponent* AOwner) : TTestDataSet(AOwner) {}
  ~TKeyTestDataSet() override { Close(); }
  // The buffer is sized and zeroed before the state changes, because from dsSetKey on it is the
  // active record. It is as long as a record with its calculated fields, so field offsets fit it
  // unchanged. The event then tells linked controls to read again.
  void SetKey() {
    CheckBrowseMode();
    Key.assign(static_cast<size_t>(GetRecordSize() + CalcFieldsSize()), std::byte{0});
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
  }
  TRecordBuffer GetActiveRecordBuffer() const override {
    if (State() == dsSetKey) return const_cast<std::byte*>(Key.data());
    return TTestDataSet::GetActiveRecordBuffer();
  }
  // In key state the base Post is not called, so no record is written; the state simply returns to
  // browse.
  void Post() override {
    if (State() != dsSetKey) return TTestDataSet::Post();
    Ended.push_back("post");
    SetState(dsBrowse);
  }
  void Cancel() override {
    if (State() != dsSetKey) return TTestDataSet::Cancel();
    Ended.push_back("cancel");
    SetState(dsBrowse);
  }
  bool GetIsIndexField(const TField& Field) const override { return Field.FieldName() == u"ID"; }
  int32_t KeyId() const {
    int32_t V = 0;
    // The ID's four bytes start at offset 1, which is not aligned for an int32_t, so they are
    // copied out.
    std::memcpy(&V, Key.data() + 1, 4);
    return V;
  }
  std::vector<std::string> Ended;
  std::vector<TDataEvent> Heard;

 protected:
  // Notes the event before passing it on, so the list keeps the order in which events arrived.
  void DataEvent(TDataEvent Event, intptr_t Info) override {
    Heard.push_back(Event);
    TTestDataSet::DataEvent(Event, Info);
  }

 private:
  std::vector<std::byte> Key;
};

TEST(KeyEntryTest, TheSubclassServesAndEndsTheKeyState) {
  TKeyTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 3);
  TDataSource S(nullptr);
  S.SetDataSet(&D);
  TRecordingLink Link;
  Link.SetDataSource(&S);
  D.Open();
  EXPECT_TRUE(D.FieldByName(u"ID")->IsIndexField());

  D.SetKey();
  // The data source reports the state of its data set, and the link counts key entry as editing.
  EXPECT_EQ(S.State(), dsSetKey);
  EXPECT_TRUE(Link.Editing());
  // Forgets the events of opening and SetKey, so that the field write is seen to send exactly one.
  D.Heard.clear();
  D.FieldByName(u"ID")->SetAsInteger(42);
  EXPECT_EQ(D.KeyId(), 42);
  EXPECT_EQ(D.Heard, (std::vector<TDataEvent>{deFieldChange}));
  // A move ends the key entry through the subclass's Post; the record was never touched.
  D.Next();
  EXPECT_EQ(D.Ended, (std::vector<std::string>{"post"}));
  EXPECT_EQ(D.State(), dsBrowse);
  EXPECT_EQ(Id(D), 2);
  D.First();
  EXPECT_EQ(Id(D), 1);
  // Closing during key entry cancels it through the subclass.
  D.SetKey();
  D.Close();
  EXPECT_EQ(D.Ended, (std::vector<std::string>{"post", "cancel"}));
}

TEST(ProviderSupportTest, UpdateErrorsCarryTheFailureAndThePreviousCode) {
  TTestDataSet D(nullptr);
  D.SetName(u"Orders");
  // Its code 7 is what must come back as PreviousError; a case without a previous error expects 0.
  const EUpdateError Prev(u"earlier", u"", 7, 0, nullptr);
  struct TCase {
    const char* Name;
    std::exception_ptr Failure;
    const EUpdateError* Prev;
    const char16_t* Message;
    int32_t PreviousError;
  };
  const TCase Cases[] = {
      {"database error", std::make_exception_ptr(EDatabaseError(u"Key violation")), &Prev, u"Key violation", 7},
      {"platform error", std::make_exception_ptr(EConvertError(u"'x' is not a number")), nullptr,
       u"'x' is not a number", 0},
      {"standard error", std::make_exception_ptr(std::runtime_error("disk full")), nullptr, u"disk full", 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The message is taken from the failure whatever its type, and the component name from the
    // data set. ErrorCode is 0 because none of these failures has a code to give.
    const EUpdateError E = D.PSGetUpdateException(C.Failure, C.Prev);
    EXPECT_EQ(E.Message(), C.Message);
    EXPECT_EQ(E.ErrorCode(), 0);
    EXPECT_EQ(E.PreviousError(), C.PreviousError);
    // Equal pointers mean the very same exception object, not a copy of it.
    EXPECT_EQ(E.OriginalException(), C.Failure);
    EXPECT_EQ(E.ComponentName(), u"Orders");
  }
  // The test data set brings no statement execution of its own, so both calls raise.
  EXPECT_EQ(CatchDatabaseError([&] { D.PSExecuteStatement(u"DELETE FROM T", nullptr, nullptr); }).Message(),
            SNotSupported);
  EXPECT_EQ(CatchDatabaseError([&] { D.PSExecute(); }).Message(), SNotSupported);
}

}  // namespace
}  // namespace kvr
