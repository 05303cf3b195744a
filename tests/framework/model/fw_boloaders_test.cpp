// The business-object list's metadata loaders over the Farmers sample with the rows they read added:
// resources turned into actions (and replaced on a second run), saved searches, child grids of the
// "Parent" and "Default" keys, procedure commands, stored recent lists and the tables' [Properties].
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwboloaders.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// What the loaders read, added to the sample: saved searches, a work-surface component and
// resources beside the sample's, a "Default" child table, procedures that declare themselves
// commands, and table descriptions.
const std::vector<std::u16string_view>& LoadersScript() {
  static const std::vector<std::u16string_view> Script = {
      u"INSERT INTO Searches (LinkTable, Name, Description, SQLStr, ObjectProperties) VALUES "
      u"('Farmers', 'All records', 'Every farmer in the cooperative ledger', 'SELECT * FROM Farmers', 'Cols=2'), "
      u"('Farmers', 'Active', NULL, 'SELECT * FROM Farmers WHERE StatusID = 1', NULL), "
      u"('Crops', 'Big', 'Over ten', 'SELECT * FROM Crops WHERE Hectares > 10', NULL), "
      u"('Nobody', 'Ghost', 'No object', 'SELECT 1', NULL)",
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface', 'Resources', 'ComponentID')",
      u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
      u"SQLStr) VALUES "
      u"('Farmers Grid', 'Same name again', 2, 7, 'Farmers', 0, 1, 'SELECT * FROM Farmers'), "
      u"('Farmers Excel', 'Export', 2, 9, 'Farmers', 0, 1, 'SELECT * FROM Farmers'), "
      u"('Farm Surface', 'Surface', 3, 12, 'Farmers', 0, 1, 'SELECT * FROM Farmers WHERE ID = %d'), "
      u"('Ghost Report', 'Unbuilt table', 2, 8, 'Countries', 0, 1, 'SELECT 1')",
      u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, Note VARCHAR(60), "
      u"PRIMARY KEY (ID), "
      u"CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") REFERENCES Farmers (\"ID\") DESCRIPTION 'Default')",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript) VALUES "
      u"('Visits', 'N', 0, 60, 'SELECT * FROM Visits %s ORDER BY ID')",
      u"UPDATE BusinessObjects SET ViewScript = 'SELECT * FROM Crops %s' WHERE Name = 'Crops'",
      u"CREATE PROCEDURE \"MarkPaid\" () BEGIN END DESCRIPTION '[Properties]\r\nType=Record\r\nLinkTable=Farmers\r\n"
      u"Title=Mark Paid\r\nSecurityLevel=20\r\nImageIndex=44\r\nCheckFirst=0'",
      u"CREATE PROCEDURE \"Recount\" () BEGIN END DESCRIPTION '[Properties]\r\nType=Entity\r\nLinkTable=Crops'",
      u"CREATE PROCEDURE \"NoTable\" () BEGIN END DESCRIPTION '[Properties]\r\nType=Record\r\nTitle=No Table'",
      u"CREATE PROCEDURE \"Spaced\" () BEGIN END DESCRIPTION '[Properties]\r\nType = Record\r\nLinkTable=Farmers'",
      u"ALTER TABLE Farmers DESCRIPTION '[Properties]\r\nAddDuplicateRecord=1\r\nHideEditFormSearchPanel=1\r\n"
      u"SecurityLevelEdit=30\r\nShowShortcutLinksBar=0'",
      u"ALTER TABLE Visits DESCRIPTION '[Properties]\r\nHideEditFormSearchPanel=1\r\nAddDataExport=1'",
  };
  return Script;
}

class BOLoadersTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    // A resources cache left by an earlier test of the program read another database.
    FreeResourcesQ();
    RegisterRecordingEditWindows();
    InstallBusObjActionBuilders();
    InstallBusObjLoaders();
    ConnectFarmers(50);
    for (std::u16string_view Statement : LoadersScript()) Run(Statement);
  }
  void TearDown() override {
    BusObjBuildHooks() = TfwBusObjBuildHooks();
    BusObjHooks().ResourceHandler = nullptr;
    BOListLoaders() = TfwBOListLoaders();
    FreeResourcesQ();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // "target/type/caption" of every action, sorted.
  static std::vector<std::string> Actions(TfwBusinessObject& aBO) {
    std::vector<std::string> Result;
    TfwActionList* L = aBO.ActionsList();
    for (int32_t I = 0; I < L->ActionCount(); ++I) {
      auto* A = dynamic_cast<TfwAction*>(L->Actions(I));
      Result.push_back(std::to_string(A->ActionTarget) + "/" + std::to_string(A->ActionType) + "/" + U8(A->Caption()));
    }
    std::sort(Result.begin(), Result.end());
    return Result;
  }
  static std::string Act(TfwActionTarget aTarget, TfwActionType aType, const char* aCaption) {
    return std::to_string(aTarget) + "/" + std::to_string(aType) + "/" + aCaption;
  }
};

TEST_F(BOLoadersTest, TheBuildAttachesEveryKindOfAction) {
  ScriptedDialogs().Expect(dkMessage, u"No BusinessObject named \"Countries\" in the system.");
  BusObjList().CreateBOsFromDB();
  ScriptedDialogs().VerifyAllUsed();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  TfwBusinessObject* Crops = BusObjByName(u"Crops");
  TfwBusinessObject* Visits = BusObjByName(u"Visits");
  ASSERT_NE(Farmers, nullptr);
  ASSERT_NE(Crops, nullptr);
  ASSERT_NE(Visits, nullptr);
  std::vector<std::string> Want = {
      // The row's flags: comments and file notes, the new-record button.
      Act(atRecord, atNewLinkTableItem, "Add new Comments"), Act(atRecord, atNewLinkTableItem, "Add FileNote(s)"),
      Act(atRecord, atLinkTableGrid, "View Comments and FileNotes"), Act(atEntity, atNew, "Add new Farmers"),
      // Resources: the second "Farmers Grid" is skipped.
      Act(atEntity, atDashboard, "Farmers Grid"), Act(atRecord, atReport, "Farmer Report"),
      Act(atEntity, atAction, "Farmers Excel"), Act(atRecord, atWorkSurface, "Farm Surface"),
      // Searches: name, then ": " and the description cut to 25 characters together.
      Act(atEntity, atSearch, "All records: Every farmer in the coo"), Act(atEntity, atSearch, "Active"),
      // Child grids of the "Parent" and the "Default" key.
      Act(atRecord, atChildGrid, "Crops linked to this record"), Act(atRecord, atNewChild, "Add new Crops"),
      Act(atRecord, atChildGrid, "Visits linked to this record"), Act(atRecord, atNewChild, "Add new Visits"),
      // The procedure naming Farmers; "Type = Record" is not selected, "NoTable" names no table.
      Act(atRecord, atAction, "Mark Paid"),
      // The table description.
      Act(atRecord, atAction, "Duplicate this record"),
  };
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Actions(*Farmers), Want);

  TfwAction* Search = Farmers->ActionsList()->ActionByCaption(u"All records: Every farmer in the coo");
  EXPECT_EQ(U8(Search->SQLStr), "SELECT * FROM Farmers");
  EXPECT_EQ(U8(Search->ObjectProperties), "Cols=2");
  EXPECT_EQ(U8(Search->LinkTable), "Farmers");
  EXPECT_GT(Search->ResourceID, 0);
  TfwAction* Child = Farmers->ActionsList()->ActionByCaption(u"Visits linked to this record");
  EXPECT_EQ(U8(Child->SQLStr), "SELECT * FROM Visits  WHERE \"FarmersID\" = %d  ORDER BY ID");
  EXPECT_EQ(Farmers->ActionsList()->ActionByCaption(u"Add new Visits")->ImageIndex(), 60);
  TfwAction* Proc = Farmers->ActionsList()->ActionByCaption(u"Mark Paid");
  EXPECT_EQ(U8(Proc->Name()), "MarkPaid");
  EXPECT_EQ(Proc->SecurityLevel, 20);
  EXPECT_EQ(Proc->ImageIndex(), 44);
  EXPECT_FALSE(Proc->CheckFirst);
  EXPECT_NE(Proc->Description.find(u"Title=Mark Paid"), std::u16string::npos);

  std::vector<std::string> WantCrops = {Act(atRecord, atDashboard, "Crops By Farmer"),
                                        Act(atEntity, atAction, "Recount"), Act(atEntity, atSearch, "Big: Over ten")};
  std::sort(WantCrops.begin(), WantCrops.end());
  EXPECT_EQ(Actions(*Crops), WantCrops);
  EXPECT_EQ(Actions(*Visits), std::vector<std::string>{Act(atEntity, atAction, "Export data from \"Visits\"")});

  // [Properties]: levels and flags; the search panel hides only with a list script.
  EXPECT_EQ(Farmers->SecurityLevelEdit, 30);
  EXPECT_FALSE(Farmers->ShowShortcutLinksBar);
  EXPECT_TRUE(Farmers->HideEditFormSearchPanel);
  EXPECT_FALSE(Visits->HideEditFormSearchPanel);
  EXPECT_TRUE(Visits->ShowShortcutLinksBar);
  EXPECT_TRUE(BusObjList().DashboardsLoaded);

  // Run again, as after an edit of resources or searches: each action stays once, the procedure's too.
  for (int Round = 0; Round < 2; ++Round) {
    ScriptedDialogs().Expect(dkMessage, u"No BusinessObject named \"Countries\" in the system.");
    PopulateResources(BusObjList());
    PopulateSearches(BusObjList());
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Actions(*Farmers), Want) << Round;
  }
  // A resource added meanwhile is picked up; one taken away goes.
  Run(u"DELETE FROM Resources WHERE Name = 'Farmers Excel'");
  Run(u"UPDATE Resources SET Name = 'Farmer Report 2' WHERE Name = 'Farmer Report'");
  ScriptedDialogs().Expect(dkMessage, u"No BusinessObject named \"Countries\" in the system.");
  PopulateResources(BusObjList());
  ScriptedDialogs().VerifyAllUsed();
  std::vector<std::string> After = Actions(*Farmers);
  EXPECT_EQ(std::count(After.begin(), After.end(), Act(atEntity, atAction, "Farmers Excel")), 0);
  EXPECT_EQ(std::count(After.begin(), After.end(), Act(atRecord, atReport, "Farmer Report 2")), 1);
  EXPECT_EQ(std::count(After.begin(), After.end(), Act(atRecord, atReport, "Farmer Report")), 0);
  EXPECT_EQ(std::count(After.begin(), After.end(), Act(atRecord, atAction, "Mark Paid")), 1);
  EXPECT_EQ(std::count(After.begin(), After.end(), Act(atRecord, atAction, "Duplicate this record")), 1);
}

TEST_F(BOLoadersTest, StoredRecentListsLoadAndAnUnreadableOneIsNotKept) {
  SystemDB()->Execute(u"INSERT INTO ConfigurationSettings (SectionName, ElementName, \"Value\", StaffID) VALUES "
                      u"('Farmers', 'EntityRecentList', '[RecentList]\r\nAnna Berg=1\r\nCara Diaz=3\r\n', 1), "
                      u"('Crops', 'EntityRecentList', '[RecentList]\r\nnot an entry\r\n', 1), "
                      u"('Farmers', 'EntityRecentList', '[RecentList]\r\nSomeone else=2\r\n', 7)");
  ScriptedDialogs().Expect(dkMessage, u"No BusinessObject named \"Countries\" in the system.");
  BusObjList().CreateBOsFromDB();
  ScriptedDialogs().VerifyAllUsed();
  TfwRecentList* Farmers = BusObjByName(u"Farmers")->RecentList();
  ASSERT_EQ(Farmers->Count(), 2);
  EXPECT_EQ(Farmers->ID(0), 1);
  EXPECT_EQ(Farmers->ID(1), 3);
  EXPECT_EQ(BusObjByName(u"Crops")->RecentList()->Count(), 0);
  // The unreadable text is gone from the store; the other user's row is untouched.
  TKVRQuery* Q = SystemDB()->LocalQ();
  Q->Close();
  Q->SetSQLText(u"SELECT SectionName, \"Value\", StaffID FROM ConfigurationSettings WHERE ElementName = "
                u"'EntityRecentList' ORDER BY StaffID, SectionName");
  Q->Open();
  std::vector<std::string> Stored;
  for (Q->First(); !Q->Eof(); Q->Next())
    Stored.push_back(U8(Q->Fields(0)->AsString() + u"|" + Q->Fields(1)->AsString() + u"|" + Q->Fields(2)->AsString()));
  Q->Close();
  for (const std::string& Row : Stored) EXPECT_EQ(Row.find("not an entry"), std::string::npos) << Row;
  EXPECT_NE(std::find(Stored.begin(), Stored.end(), "Farmers|[RecentList]\r\nSomeone else=2\r\n|7"), Stored.end());
}

}  // namespace
}  // namespace kvr::test
