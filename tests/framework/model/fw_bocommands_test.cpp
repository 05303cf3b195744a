// The record commands of business objects over the Farmers sample: inserting into a closed data set,
// the delete checks and question, posting children and the duplicate-key repair, closing with a failing
// post, duplicating a record with its child and extension rows, and the master's joint delete.
#include "framework/data/fwlivequery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Barns rows get their ID from whoever inserts them; the query can be told to fail its posts.
int32_t DuplicateKeyPosts = 0;
// Like DuplicateKeyPosts, this is a global because the query is built by the registered factory,
// so a test has no instance to configure. SetUp resets both, since they outlive a single test.
bool FailEveryPost = false;

// Barns query whose posts fail on demand, before anything reaches the database. It is registered
// under the name that ClassName returns; the two must stay equal.
class TBarnsQ : public TfwLiveQuery {
 public:
  explicit TBarnsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Barns") {}
  std::u16string ClassName() const override { return u"TBarnsQ"; }

 protected:
  // FailEveryPost is tested first and does not use up the counter. Otherwise each failing post
  // lowers DuplicateKeyPosts by one, so with a value of 1 the first post throws "Duplicate key 6
  // found" for ID 6 and the second goes through to the inherited handler.
  void OnBeforePost(TDataSet& DataSet) override {
    if (FailEveryPost) throw Exception(u"Name must not be empty");
    if (DuplicateKeyPosts > 0) {
      --DuplicateKeyPosts;
      throw Exception(FormatValues(u"Duplicate key %d found", FieldByName(u"ID")->AsInteger()));
    }
    TfwLiveQuery::OnBeforePost(DataSet);
  }
};

// Adds two tables to the farmers sample: Sheds, which has a Complete column, and Barns, whose
// posts can be made to fail. Most tests drive a business object and then check the stored rows
// with Rows, so the result does not rest on the object's own state.
class BOCommandsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    DuplicateKeyPosts = 0;
    FailEveryPost = false;
    RegisterRecordingEditWindows();
    RegisterClass(u"TBarnsQ",
                  [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TBarnsQ>(O); });
    ConnectFarmers(50);
    // The generated identities make 'North' record 1, which is complete, and 'South' record 2,
    // which is not. The delete test relies on these numbers.
    Run(u"CREATE TABLE Sheds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), Complete BOOLEAN, "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Sheds (Name, Complete) VALUES ('North', TRUE), ('South', FALSE)");
    Run(u"CREATE TABLE Barns (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))");
    Run(u"INSERT INTO Barns (ID, Name) VALUES (5, 'Old barn')");
    // The new tables need their BusinessObjects rows before CreateBOsFromDB runs, because that
    // call builds the objects from the database and BO() then looks them up by name.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Sheds', 'N', 0, 40), "
        u"('Barns', 'N', 0, 41)");
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // The cast is to a reference, so it throws std::bad_cast if Farmers is not a master object,
  // instead of handing out a null pointer.
  static TfwMasterBO& Farmers() { return dynamic_cast<TfwMasterBO&>(BO(u"Farmers")); }
  // Returns a copy in list order, so a test can keep it and compare after a command. The latest
  // entry is the last one.
  static std::vector<int32_t> RecentIDs(TfwBusinessObject& aBO) {
    std::vector<int32_t> IDs;
    for (int32_t I = 0; I < aBO.RecentList()->Count(); ++I) IDs.push_back(aBO.RecentList()->ID(I));
    return IDs;
  }
};

// Insert needs an open data set, so on a closed object it first loads the record with ID 1 and
// then starts the new one. The two tables cover that record being absent and present.
TEST_F(BOCommandsTest, InsertOnAClosedDataSetLoadsRecordOneFirst) {
  // Staff has no rows: record 1 is missing and the insert still goes ahead.
  const struct {
    const char16_t* Table;
    bool RecordOneExists;
  } Cases[] = {{u"Staff", false}, {u"Crops", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Table));
    TfwBusinessObject& Target = BO(C.Table);
    ASSERT_FALSE(Target.Active());
    Target.Insert();
    EXPECT_EQ(Target.State(), dsInsert);
    EXPECT_EQ(Target.PriorID, -1) << "the set-up load came first, from a closed data set";
    // The space after the 1 keeps the search from matching a longer number such as 10.
    EXPECT_NE(U8(Target.Dataset()->SQL().Text()).find("WHERE ID = 1 "), std::string::npos);
    TRecordingEditWindow* Window = RecordingWindow(Target);
    ASSERT_NE(Window, nullptr);
    ASSERT_FALSE(Window->DataButtons.empty());
    EXPECT_TRUE(Window->DataButtons.back());
    EXPECT_TRUE(Window->Visible());
    EXPECT_GE(Window->ItemLoads, 1);
    Target.Cancel();
    // Cancelling the insert falls back to what the set-up load found: record 1 for Crops, nothing
    // for Staff.
    EXPECT_EQ(Target.DataPresent(), C.RecordOneExists);
  }
}

TEST_F(BOCommandsTest, InsertUnparentFloatsTheWindowFirst) {
  TfwBusinessObject& Crops = BO(u"Crops");
  Crops.SetID(farmers::Wheat);
  TForm* Host = Make<TForm>(&Application());
  Crops.SetParent(Host);
  ASSERT_EQ(Crops.HolderForm()->Parent(), Host);
  Crops.InsertUnparent();
  // A null parent means that the window floats. InsertUnparent must have detached it from Host as
  // well as started the insert.
  EXPECT_EQ(Crops.HolderForm()->Parent(), nullptr);
  EXPECT_EQ(Crops.State(), dsInsert);
  Crops.Cancel();
}

// Record 1 is complete and is refused with a message. Record 2 is asked about twice: No must leave
// the row and both recent lists as they were, and Yes must remove the row.
TEST_F(BOCommandsTest, DeleteChecksCompleteThenAsks) {
  TfwBusinessObject& Sheds = BO(u"Sheds");
  Sheds.SetID(1);
  // Refused before any question: an unexpected question would fail the test.
  ScriptedDialogs().Expect(dkMessage, u"Record is marked \"Complete\" cannot delete.");
  EXPECT_FALSE(Sheds.Delete());
  ScriptedDialogs().VerifyAllUsed();
  Sheds.SetID(2);
  // Taken before the question so that a cancelled delete can be shown to leave the recent list
  // unchanged.
  const std::vector<int32_t> Recent = RecentIDs(Sheds);
  ASSERT_FALSE(Recent.empty());
  ScriptedDialogs().Expect(dkMessage, u"Delete Sheds Record, are you sure?").Result = mrNo;
  EXPECT_FALSE(Sheds.Delete());
  EXPECT_EQ(LastTimedMessage(), "cancelled");
  EXPECT_EQ(RecentIDs(Sheds), Recent);
  EXPECT_EQ(U8(Sheds.RecentList()->Name(Sheds.RecentList()->Count() - 1)), "Sheds, ID: 2");
  EXPECT_TRUE(BusObjList().RecentlyOpenedRecordsList().Exists(2));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Sheds"), (std::vector<std::string>{"2"}));
  ScriptedDialogs().Expect(dkMessage, u"Delete Sheds Record, are you sure?").Result = mrYes;
  EXPECT_TRUE(Sheds.Delete());
  EXPECT_EQ(Rows(u"SELECT ID FROM Sheds"), (std::vector<std::string>{"1"}));
  // The object's own recent list keeps the entry and marks it as deleted, whereas the list shared
  // by all objects drops it.
  EXPECT_EQ(U8(Sheds.RecentList()->Name(Sheds.RecentList()->Count() - 1)), "[DELETED] Sheds, ID: 2");
  EXPECT_FALSE(BusObjList().RecentlyOpenedRecordsList().Exists(2));
}

// The object's level is raised to 60, above the 50 given to ConnectFarmers. The refusal comes as a
// message without any question, and all three crops remain.
TEST_F(BOCommandsTest, DeleteBelowTheObjectLevelIsRefused) {
  TfwBusinessObject& Crops = BO(u"Crops");
  Crops.SetID(farmers::Wheat);
  Crops.SetSecurityLevel(60);
  ScriptedDialogs().Expect(dkMessage, u"sorry you do not have adequate security to delete this item");
  EXPECT_FALSE(Crops.Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Crops"), (std::vector<std::string>{"3"}));
}

// The master has no change of its own, so Post could return early on seeing dsBrowse. It must not:
// the edited Crops record would then stay unsaved.
TEST_F(BOCommandsTest, PostWhileBrowsingStillPostsEveryChild) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Anna);
  TfwBusinessObject& Crops = BO(u"Crops");
  Crops.SetID(farmers::Maize);
  Crops.StartEditing();
  ASSERT_EQ(Crops.State(), dsEdit);
  Crops.FieldByName(u"Name")->SetAsString(u"Sweet maize");
  // Without this check the test could pass through the ordinary path of a master that is itself
  // being edited.
  ASSERT_EQ(Master.State(), dsBrowse);
  Master.Post();
  EXPECT_EQ(Crops.State(), dsBrowse);
  EXPECT_EQ(Rows(u"SELECT Name FROM Crops WHERE ID = 1"), (std::vector<std::string>{"Sweet maize"}));
  EXPECT_EQ(Master.State(), dsBrowse);
}

TEST_F(BOCommandsTest, APostedInsertEntersBothRecentLists) {
  TfwBusinessObject& Crops = BO(u"Crops");
  Crops.SetID(farmers::Wheat);
  Crops.Insert();
  Crops.FieldByName(u"Name")->SetAsString(u"Oats");
  Crops.FieldByName(u"FarmersID")->SetAsInteger(farmers::Cara);
  Crops.Post();
  // The database assigns the identity, so the row is found by its name and its ID compared with
  // the one the object now shows.
  const std::vector<std::string> Made = Rows(u"SELECT ID FROM Crops WHERE Name = 'Oats'");
  ASSERT_EQ(Made.size(), 1u);
  EXPECT_EQ(std::to_string(Crops.ID()), Made[0]);
  EXPECT_EQ(Crops.State(), dsBrowse);
  ASSERT_FALSE(RecentIDs(Crops).empty());
  EXPECT_EQ(RecentIDs(Crops).back(), Crops.ID());
  EXPECT_EQ(U8(Crops.RecentList()->Name(Crops.RecentList()->Count() - 1)), "Oats");
  EXPECT_TRUE(BusObjList().RecentlyOpenedRecordsList().Exists(Crops.ID()));
}

// No barn 6 exists, so the conflict comes purely from the counter. The first post throws and
// brings the counter to 0; the repair logs a DUP-KEY row with the old identity 6, takes another
// identity and posts again, which succeeds.
TEST_F(BOCommandsTest, ADuplicateKeyAtPostIsRepairedOnceUnderAFreshIdentity) {
  TfwBusinessObject& Barns = BO(u"Barns");
  Barns.SetID(5);
  Barns.Insert();
  Barns.FieldByName(u"ID")->SetAsInteger(6);
  Barns.FieldByName(u"Name")->SetAsString(u"New barn");
  DuplicateKeyPosts = 1;
  Barns.Post();
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory WHERE ChangeType = 'DUP-KEY'"),
            (std::vector<std::string>{"Barns|DUP-KEY|-1|6"}));
  const std::vector<std::string> Saved = Rows(u"SELECT ID FROM Barns WHERE Name = 'New barn'");
  ASSERT_EQ(Saved.size(), 1u);
  EXPECT_NE(Saved[0], "6");
  EXPECT_EQ(std::to_string(Barns.ID()), Saved[0]) << "the row saved under the fresh identity is loaded";
  EXPECT_EQ(Barns.State(), dsBrowse);
}

// With a count of 2, both the first post and the repaired one fail. A third attempt would succeed,
// so the exception shows that there is none, and the single DUP-KEY row shows that one repair was
// made.
TEST_F(BOCommandsTest, ASecondDuplicateKeyIsNotRepairedAgain) {
  TfwBusinessObject& Barns = BO(u"Barns");
  Barns.SetID(5);
  Barns.Insert();
  Barns.FieldByName(u"ID")->SetAsInteger(6);
  Barns.FieldByName(u"Name")->SetAsString(u"New barn");
  DuplicateKeyPosts = 2;
  EXPECT_THROW(Barns.Post(), std::exception);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'DUP-KEY'"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Barns"), (std::vector<std::string>{"1"}));
  Barns.Cancel();
}

// Close posts pending changes first. When that fails it raises its own message in place of the
// query's "Name must not be empty" and leaves the data set open, so the entry is not lost.
TEST_F(BOCommandsTest, CloseWithAFailingPostRaisesAndStaysOpen) {
  TfwBusinessObject& Barns = BO(u"Barns");
  Barns.SetID(5);
  Barns.StartEditing();
  ASSERT_EQ(Barns.State(), dsEdit);
  Barns.FieldByName(u"Name")->SetAsString(u"");
  FailEveryPost = true;
  try {
    Barns.Close();
    ADD_FAILURE() << "Close went through";
  } catch (const std::exception& E) {
    EXPECT_EQ(U8(fwErrorText(E)),
              "Unable to close, cannot \"post\" data to the database. Please correct data entry and retry.");
  }
  EXPECT_TRUE(Barns.Active());
  // The edit is still pending after the failed Close, so the name can be corrected without another
  // StartEditing and the second Close saves it.
  FailEveryPost = false;
  Barns.FieldByName(u"Name")->SetAsString(u"Red barn");
  Barns.Close();
  EXPECT_FALSE(Barns.Active());
  EXPECT_EQ(Rows(u"SELECT Name FROM Barns"), (std::vector<std::string>{"Red barn"}));
}

// The new farmer, each crop and both extension rows are copied. Names of farmers and crops gain "
// - copy", while other values such as Hectares stay the same. The crops point to the new farmer
// through FarmersID.
TEST_F(BOCommandsTest, DuplicatingAFarmerCopiesItsCropsAndExtensions) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Anna);
  ScriptedDialogs()
      .Expect(dkMessage, u"Duplicate 2 \"Child\" records in the \"Crops\" table for the new record?")
      .Result = mrYes;
  Master.DuplicateRecord();
  ScriptedDialogs().VerifyAllUsed();
  const std::vector<std::string> Copy = Rows(u"SELECT ID FROM Farmers WHERE Name = 'Anna Berg - copy'");
  ASSERT_EQ(Copy.size(), 1u);
  EXPECT_EQ(std::to_string(Master.ID()), Copy[0]) << "the copy is opened";
  EXPECT_EQ(Rows(u"SELECT Name, Hectares FROM Crops WHERE FarmersID = " + Utf8ToUtf16(Copy[0]) + u" ORDER BY Name"),
            (std::vector<std::string>{"Barley - copy|12", "Maize - copy|30"}));
  // Extension rows share the farmer's ID instead of having a link column, so the copies are looked
  // up by the new farmer's ID directly.
  EXPECT_EQ(Rows(u"SELECT Acres, Soil FROM FarmerExtras WHERE ID = " + Utf8ToUtf16(Copy[0])),
            (std::vector<std::string>{"120|Clay"}));
  EXPECT_EQ(Rows(u"SELECT BankName FROM FarmerBank WHERE ID = " + Utf8ToUtf16(Copy[0])),
            (std::vector<std::string>{"Rural Savings"}));
  // The two original crops must still belong to Anna: the children are copied, not moved.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Crops WHERE FarmersID = 1"), (std::vector<std::string>{"2"}));
}

// Answering No skips the crops but does not cancel the command; the farmer itself is still copied.
TEST_F(BOCommandsTest, DuplicatingWithoutCopyingTheChildren) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Bram);
  ScriptedDialogs()
      .Expect(dkMessage, u"Duplicate 1 \"Child\" records in the \"Crops\" table for the new record?")
      .Result = mrNo;
  Master.DuplicateRecord();
  const std::vector<std::string> Copy = Rows(u"SELECT ID FROM Farmers WHERE Name = 'Bram Cole - copy'");
  ASSERT_EQ(Copy.size(), 1u);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Crops WHERE FarmersID = " + Utf8ToUtf16(Copy[0])),
            (std::vector<std::string>{"0"}));
}

// No table is linked to Payroll, so no question is asked and the message consists of its heading
// alone.
TEST_F(BOCommandsTest, ChildCopiesWithoutParentKeysReportNothing) {
  Farmers().DuplicateChildRecords(u"Payroll", 1, 9);
  EXPECT_EQ(LastTimedMessage(), "Completed child-data creation ... \r");
}

// The table name contains a space and would break the SQL if left unquoted. The link column is
// called FarmerRef, not FarmersID, so it has to come from the foreign key and cannot be built from
// the parent's name.
TEST_F(BOCommandsTest, ChildTablesAndLinkColumnsFromTheCatalogAreQuoted) {
  Run(u"CREATE TABLE \"Field Notes\" (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmerRef INTEGER, "
      u"Note VARCHAR(40), PRIMARY KEY (ID), CONSTRAINT FarmerRef FOREIGN KEY (FarmerRef) REFERENCES "
      u"Farmers (\"ID\") DESCRIPTION 'Parent')");
  Run(u"INSERT INTO \"Field Notes\" (FarmerRef, Note) VALUES (3, 'Dry corner')");
  ScriptedDialogs()
      .Expect(dkMessage, u"Duplicate 1 \"Child\" records in the \"Field Notes\" table for the new record?")
      .Result = mrYes;
  // The children of Cara (3) are copied to Bram (2), so the note appears once under each. Cara has
  // no crops, which is why no question about Crops is expected.
  Farmers().DuplicateChildRecords(u"Farmers", farmers::Cara, farmers::Bram);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT FarmerRef, Note FROM \"Field Notes\" ORDER BY ID"),
            (std::vector<std::string>{"3|Dry corner", "2|Dry corner"}));
  EXPECT_EQ(LastTimedMessage(), "Completed child-data creation ... \r1 records added to \"Field Notes\", \r");
}

// Anna has a row in both extension tables. A No to the first question does not end the command:
// the second is still asked, and only then is the delete cancelled, with the farmer and both rows
// kept.
TEST_F(BOCommandsTest, TheMastersDeleteAsksEveryExtensionBeforeCancelling) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Anna);
  ScriptedDialogs().Expect(dkMessage, u"Delete linked-record from table: FarmerExtras ").Result = mrNo;
  ScriptedDialogs().Expect(dkMessage, u"Delete linked-record from table: FarmerBank ").Result = mrNo;
  EXPECT_FALSE(Master.Delete());
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "Cancelled");
  EXPECT_EQ(Rows(u"SELECT (SELECT COUNT(*) FROM FarmerExtras WHERE ID = 1), (SELECT COUNT(*) FROM FarmerBank WHERE "
                 u"ID = 1) FROM Farmers WHERE ID = 1"),
            (std::vector<std::string>{"1|1"}));
}

// Cara has no extension rows, so there is nothing to ask about per table and the ordinary delete
// question is used instead.
TEST_F(BOCommandsTest, AMasterWithoutExtensionRowsAsksOnceAndDeletes) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Cara);
  ScriptedDialogs().Expect(dkMessage, u"Delete Farmers Record, are you sure?").Result = mrYes;
  EXPECT_TRUE(Master.Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Farmers WHERE ID = 3"), (std::vector<std::string>{"0"}));
}

// The integer overload looks for an identity in the master's own table. The text overload looks in
// the named table for the current record's identity, so Bram must be loaded before the array below
// is built, as its initialisers make the calls.
TEST_F(BOCommandsTest, RecordExistsByIdentityAndByTable) {
  TfwMasterBO& Master = Farmers();
  Master.SetID(farmers::Bram);
  const struct {
    const char* Name;
    bool Found;
    bool Expected;
  } Cases[] = {
      {"Anna", Master.RecordExists(farmers::Anna), true},
      {"Missing", Master.RecordExists(99), false},
      {"ExtrasOfBram", Master.RecordExists(u"FarmerExtras"), true},
      {"BankOfBram", Master.RecordExists(u"FarmerBank"), false},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Found, C.Expected) << C.Name;
}

// After posting, the object must still be on the same record, Barley, and the new value is checked
// in the table itself.
TEST_F(BOCommandsTest, StopEditingPostsAndReloads) {
  TfwBusinessObject& Crops = BO(u"Crops");
  Crops.SetID(farmers::Barley);
  Crops.StartEditing();
  Crops.FieldByName(u"Hectares")->SetAsInteger(14);
  Crops.StopEditing();
  EXPECT_EQ(Crops.State(), dsBrowse);
  EXPECT_EQ(Crops.ID(), farmers::Barley);
  EXPECT_EQ(Rows(u"SELECT Hectares FROM Crops WHERE ID = 2"), (std::vector<std::string>{"14"}));
}

}  // namespace
}  // namespace kvr::test
