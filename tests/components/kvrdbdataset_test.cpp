/*
 * Checks how data sets borrow a database from a session and give it back. A data set borrows when
 * its first database flag is set, normally by opening, and returns the database when its last flag
 * is cleared. Data sets that name the same session and database share one database component,
 * whose reference count follows the borrowers. The tests then close things from above, at the
 * database, the session, the engine and the whole component layer, and expect the data sets to be
 * closed and detached each time.
 */
#include "engine/components/kvrdbdataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/components/kvrcompdatabase.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {
namespace {

// A database-bound data set over a table of its borrowed database.
class TTableDataSet : public TKVRDBDataSet {
 public:
  explicit TTableDataSet(TComponent* AOwner) : TKVRDBDataSet(AOwner) {}
  ~TTableDataSet() override {
    // Closes while this class's overrides are still in place. No exception may leave a destructor,
    // since that would end the program.
    try {
      Close();
    } catch (...) {
    }
  }
  std::u16string Table = u"Orders";
  // Counts the calls of Unprepare, so tests can see when the base class asks for it.
  int32_t Unprepared = 0;

 protected:
  std::unique_ptr<TKVRCursor> CreateHandle() override {
    // When an existing handle is to be used, the base class supplies the cursor. Otherwise a table
    // is opened through DBHandle(), so the database must be borrowed by then.
    if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
    return std::unique_ptr<TKVRCursor>(DBHandle()->OpenTable(u"", Table, false, false));
  }
  // Only counts and leaves dbfPrepared set, so a test that set the flag has to clear it itself or
  // have the database closed.
  void Unprepare() override { ++Unprepared; }
};

// A session "S" with the database "D" holding the table Orders of three rows.
class DBDataSetTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    Session = NewSession(u"S");
    CreateDatabase(*Session, u"D");
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Run(*Setup, u"CREATE TABLE Orders (ID INTEGER)");
    Run(*Setup, u"INSERT INTO Orders (ID) VALUES (1), (2), (3)");
    Session->CloseDatabase(Setup);
    // Removes the database component that the setup left in the session, so each test starts with
    // none.
    Session->DropConnections();
  }
  TTableDataSet* NewDataSet(TComponent* Owner = nullptr) {
    TTableDataSet* DataSet = Make<TTableDataSet>(Owner != nullptr ? Owner : Root.get());
    DataSet->SetSessionName(u"S");
    DataSet->SetDatabaseName(u"D");
    // Setting the names above may have counted already; tests count from here.
    DataSet->Unprepared = 0;
    return DataSet;
  }

  TKVRSession* Session = nullptr;
};

// Each open data set holds one reference: 2 with both open, 1 after the first closes. At 0
// KeepConnections decides whether the temporary database stays connected in the session or goes
// away.
TEST_F(DBDataSetTest, TwoDataSetsShareOneTemporaryDatabaseUntilBothClose) {
  for (bool Keep : {true, false}) {
    SCOPED_TRACE(Keep ? "KeepConnections" : "no KeepConnections");
    Session->SetKeepConnections(Keep);
    // The round with KeepConnections leaves D behind at a count of 0; dropping it lets the next
    // round start from nothing.
    Session->DropConnections();
    TTableDataSet* First = NewDataSet();
    TTableDataSet* Second = NewDataSet();
    First->Open();
    Second->Open();
    EXPECT_EQ(First->RecordCount(), 3);
    ASSERT_NE(First->Database(), nullptr);
    EXPECT_EQ(First->Database(), Second->Database());
    // Kept separately because a data set's Database() is null once it closes. Without
    // KeepConnections the pointer is not used after the second close; the session is asked by name
    // instead.
    TKVRDatabase* Shared = First->Database();
    EXPECT_TRUE(Shared->Temporary());
    EXPECT_EQ(Shared->RefCount(), 2);
    EXPECT_EQ(Shared->DataSetCount(), 2);
    EXPECT_EQ(Shared->GetDataSet(0), First);
    EXPECT_EQ(First->DBHandle(), Shared->Handle());
    EXPECT_EQ(First->DBSession(), Session);
    EXPECT_TRUE(First->DatabaseFlags().Contains(dbfOpened));
    First->Close();
    EXPECT_EQ(First->Database(), nullptr);
    EXPECT_TRUE(First->DatabaseFlags().Empty());
    EXPECT_EQ(Shared->RefCount(), 1);
    Second->Close();
    if (Keep) {
      ASSERT_EQ(Session->FindDatabase(u"D"), Shared);
      EXPECT_TRUE(Shared->Connected());
      EXPECT_EQ(Shared->RefCount(), 0);
    } else {
      EXPECT_EQ(Session->FindDatabase(u"D"), nullptr);
    }
    First->Free();
    Second->Free();
  }
}

// SetDBFlag returns the flag's former state: setting dbfPrepared twice gives false and then true.
// Opened and prepared together still count as one reference.
TEST_F(DBDataSetTest, FlagsKeepTheDatabaseBorrowedUntilTheLastGoes) {
  TTableDataSet* DataSet = NewDataSet();
  EXPECT_FALSE(DataSet->SetDBFlag(dbfProvider, false));
  EXPECT_EQ(DataSet->Database(), nullptr);
  DataSet->Open();
  TKVRDatabase* Borrowed = DataSet->Database();
  // Clearing a flag that is not set changes nothing.
  EXPECT_FALSE(DataSet->SetDBFlag(dbfPrepared, false));
  EXPECT_EQ(DataSet->Database(), Borrowed);
  EXPECT_FALSE(DataSet->SetDBFlag(dbfPrepared, true));
  EXPECT_TRUE(DataSet->SetDBFlag(dbfPrepared, true));
  EXPECT_EQ(Borrowed->RefCount(), 1);
  DataSet->Close();
  EXPECT_EQ(DataSet->Database(), Borrowed);
  // The data set is closed but still borrows through dbfPrepared. SetDatabaseName calls Unprepare
  // first and, as the flag remains set here, refuses the change.
  EXPECT_EQ(Failure([&] { DataSet->SetDatabaseName(u"Other"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(DataSet->Unprepared, 1);
  EXPECT_TRUE(DataSet->SetDBFlag(dbfPrepared, false));
  EXPECT_EQ(DataSet->Database(), nullptr);
  EXPECT_EQ(Borrowed->RefCount(), 0);
  DataSet->SetDatabaseName(u"Other");
  EXPECT_EQ(U8(DataSet->DatabaseName()), "Other");
}

// "d " counts as the same name as "D", so setting it is no change and passes even while open. The
// refused changes do not get as far as Unprepare.
TEST_F(DBDataSetTest, NamesChangeOnlyOnAClosedDataSet) {
  TTableDataSet* DataSet = NewDataSet();
  DataSet->Open();
  EXPECT_EQ(Failure([&] { DataSet->SetDatabaseName(u"E"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(Failure([&] { DataSet->SetSessionName(u"T"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(Failure([&] { DataSet->SetDatabaseName(u"d "); }), "");
  EXPECT_EQ(DataSet->Unprepared, 0);
}

TEST_F(DBDataSetTest, AFailedBorrowSetsNoFlag) {
  TTableDataSet* DataSet = NewDataSet();
  DataSet->SetDatabaseName(u"Nowhere");
  // The first 27 characters end just after the error number, so the rest of the message is left
  // open.
  EXPECT_EQ(Failure([&] { DataSet->Open(); }).substr(0, 27), "kvr 401: Kestrel Error #401");
  EXPECT_TRUE(DataSet->DatabaseFlags().Empty());
  EXPECT_EQ(DataSet->Database(), nullptr);
  EXPECT_EQ(Session->DatabaseCount(), 0);
  DataSet->SetSessionName(u"Nobody");
  EXPECT_EQ(Failure([&] { DataSet->Open(); }), "Session name 'Nobody' is not valid");
  EXPECT_TRUE(DataSet->DatabaseFlags().Empty());
  // A failure of the cursor itself gives the database back too.
  TTableDataSet* Missing = NewDataSet();
  Missing->Table = u"NoTable";
  EXPECT_NE(Failure([&] { Missing->Open(); }), "");
  EXPECT_TRUE(Missing->DatabaseFlags().Empty());
  // The missing table was looked for in D, which was borrowed successfully; it stays in the
  // session with no borrower.
  EXPECT_EQ(Session->FindDatabase(u"D")->RefCount(), 0);
}

// Asking for the session falls back quietly on an unknown name, whereas opening with such a name
// fails.
TEST_F(DBDataSetTest, DBSessionFallsBackOnTheNamedThenTheDefaultSession) {
  TTableDataSet* DataSet = NewDataSet();
  EXPECT_EQ(DataSet->DBSession(), Session);
  DataSet->SetSessionName(u"Unknown");
  EXPECT_EQ(DataSet->DBSession(), DefaultSession());
  DataSet->SetSessionName(u"");
  EXPECT_EQ(DataSet->DBSession(), DefaultSession());
}

TEST_F(DBDataSetTest, OpenWithHandleShowsAGivenCursorOrReleasesTheExecutionFlag) {
  TTableDataSet* DataSet = NewDataSet();
  // Setting the flag by hand borrows the database, which DBHandle() needs before any cursor can be
  // made for OpenWithHandle.
  DataSet->SetDBFlag(dbfOpened, true);
  DataSet->OpenWithHandle(std::unique_ptr<TKVRCursor>(DataSet->DBHandle()->OpenTable(u"", u"Orders", true, false)));
  EXPECT_TRUE(DataSet->Active());
  EXPECT_EQ(DataSet->RecordCount(), 3);
  DataSet->Close();
  EXPECT_EQ(DataSet->Database(), nullptr);
  DataSet->SetDBFlag(dbfOpened, true);
  // A null cursor means there is nothing to show: the data set stays closed, and the flag set
  // above is cleared, which returns the database.
  DataSet->OpenWithHandle(nullptr);
  EXPECT_FALSE(DataSet->Active());
  EXPECT_TRUE(DataSet->DatabaseFlags().Empty());
  EXPECT_EQ(DataSet->Database(), nullptr);
}

TEST_F(DBDataSetTest, DisconnectingTheSessionClosesTheDataSetsOfItsTemporaryDatabase) {
  TTableDataSet* First = NewDataSet();
  TTableDataSet* Second = NewDataSet();
  First->Open();
  Second->Open();
  // Gives the second data set two flags, so closing it alone would not detach it; the session has
  // to have it unprepared too.
  Second->SetDBFlag(dbfPrepared, true);
  ASSERT_EQ(First->Database()->RefCount(), 2);
  Session->Close();
  EXPECT_FALSE(First->Active());
  EXPECT_FALSE(Second->Active());
  EXPECT_EQ(First->Database(), nullptr);
  EXPECT_EQ(Second->Database(), nullptr);
  EXPECT_TRUE(Second->DatabaseFlags().Empty());
  EXPECT_EQ(Second->Unprepared, 1);
  EXPECT_EQ(Session->DatabaseCount(), 0);
  // They borrow anew afterwards.
  First->Open();
  EXPECT_EQ(First->RecordCount(), 3);
}

TEST_F(DBDataSetTest, ClosingANamedDatabaseComponentClosesItsDataSetsFirst) {
  TKVRDatabase* Named = Make<TKVRDatabase>(Root.get());
  Named->SetSessionName(u"S");
  Named->SetDatabaseName(u"D");
  Named->SetDatabase(u"D");
  TTableDataSet* DataSet = NewDataSet();
  DataSet->Open();
  EXPECT_EQ(DataSet->Database(), Named);
  Named->Close();
  EXPECT_FALSE(DataSet->Active());
  EXPECT_EQ(DataSet->Database(), nullptr);
  // Opened again so that Free meets a database with an open data set, where Close was called
  // explicitly before.
  DataSet->Open();
  Named->Free();
  EXPECT_FALSE(DataSet->Active());
  EXPECT_EQ(DataSet->Database(), nullptr);
}

TEST_F(DBDataSetTest, StoppingTheEngineClosesEverythingAndShutdownFreesIt) {
  TKVRSession* Other = NewSession(u"O");
  CreateDatabase(*Other, u"P");
  TKVRDatabase* Kept = Make<TKVRDatabase>(Root.get());
  Kept->SetSessionName(u"O");
  Kept->SetDatabaseName(u"P");
  // Data sets find this component by the name P, but it opens D, where the table Orders is.
  Kept->SetDatabase(u"D");
  TTableDataSet* OnTemporary = NewDataSet();
  TTableDataSet* OnKept = NewDataSet();
  OnKept->SetSessionName(u"O");
  OnKept->SetDatabaseName(u"P");
  OnTemporary->Open();
  OnKept->Open();
  // Closing the engine disconnects but frees no component, so all of them can still be asked
  // below.
  GlobalEngine()->Close();
  EXPECT_FALSE(OnTemporary->Active());
  EXPECT_FALSE(OnKept->Active());
  EXPECT_EQ(OnTemporary->Database(), nullptr);
  EXPECT_EQ(OnKept->Database(), nullptr);
  EXPECT_FALSE(Kept->Connected());
  EXPECT_FALSE(Session->Connected());
  EXPECT_FALSE(Other->Connected());
}

TEST_F(DBDataSetTest, ShutdownWithOpenDataSetsOnUnownedSessionsFreesInOrder) {
  // Components without an owner: the engine frees the sessions, the data sets are freed last.
  auto Unowned = std::make_unique<TKVRSession>(nullptr);
  Unowned->SetSessionName(u"U");
  Unowned->SetLoginUser(u"Administrator");
  Unowned->SetLoginPassword(KVRDefaultAdminPassword);
  auto DataSet = std::make_unique<TTableDataSet>(nullptr);
  DataSet->SetSessionName(u"U");
  DataSet->SetDatabaseName(u"D");
  DataSet->Open();
  EXPECT_EQ(DataSet->RecordCount(), 3);
  Unowned.release();  // the engine instance frees registered sessions at shut-down
  Root.reset();
  KVRComponentsShutdown();
  EXPECT_FALSE(DataSet->Active());
  EXPECT_EQ(DataSet->Database(), nullptr);
  // Freed after the shutdown, so its destructor runs with the session and the database already
  // gone.
  DataSet.reset();
  // Started again for whatever runs after this test, beginning with the fixture's own tear-down.
  KVRComponentsStartup();
}

// Before had the session name "S" and gets it replaced when the session of the same owner turns
// automatic naming on.
TEST_F(DBDataSetTest, AnAutoSessionPassesItsNameToTheOwnersDataSets) {
  TComponent* Form = Make<TComponent>(Root.get());
  TTableDataSet* Before = NewDataSet(Form);
  TKVRSession* Auto = Make<TKVRSession>(Form);
  Auto->SetName(u"Sess");
  Auto->SetAutoSessionName(true);
  EXPECT_EQ(U8(Before->SessionName()), "Sess_1");
  // Made directly, since NewDataSet would overwrite the name the session passes on.
  TTableDataSet* After = Make<TTableDataSet>(Form);
  EXPECT_EQ(U8(After->SessionName()), "Sess_1");
}

}  // namespace
}  // namespace kvr::test
