// The business-object list over the Farmers sample: which class each BusinessObjects row becomes for a
// user's level, the links between masters and extensions and between parents and children, the lookups
// by exact name, single builds, the preloaded scripts and the freeing rules.
#include "framework/model/fwbolist.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwdbtests.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/framework/dialogs/fwtestsupport.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Tests here share the one list that BusObjList() returns. ConnectFarmers comes first, because its
// argument is the user's security level, which decides the rows a full build turns into objects.
class BOListTest : public FarmersDBTest {
 protected:
  // The registered table names in build order.
  static std::string BuiltNames() {
    std::string Result;
    // The separator goes before each name except the first, so an empty list gives an empty string
    // and the text can be compared whole.
    for (int32_t I = 0; I < BusObjList().Count(); ++I)
      Result += (I ? ", " : "") + U8(BusObjList().Items(I)->GetTableName());
    return Result;
  }
};

// What a level-50 user gets, row by row.
struct BuildCase {
  const char16_t* Table;
  const char16_t* Class;  // nullptr: not built
  TBusinessObjectType Kind;
  // Holds "Farmers" for an extension and "Farmers.FarmersID" for a child. It is empty for the
  // other rows, including Phones, which has the child kind but is built as a hidden object without
  // a link.
  const char* Link;  // an extension's master, a child's parent and link column
};

// The built rows stand in build order. Countries and Payroll come last with a null class, and the
// kind written beside them is a filler that is not compared.
const BuildCase Level50Cases[] = {
    {u"Comments", u"TfwHiddenBO", botHidden, ""},
    {u"FileNotes", u"TfwHiddenBO", botHidden, ""},
    {u"EditHistory", u"TfwHiddenBO", botHidden, ""},
    {u"Links", u"TfwHiddenBO", botHidden, ""},
    {u"Status", u"TfwHiddenBO", botHidden, ""},
    {u"Types", u"TfwHiddenBO", botHidden, ""},
    {u"Searches", u"TfwHiddenBO", botHidden, ""},
    {u"Resources", u"TfwHiddenBO", botHidden, ""},
    // System tables keep the kind of their letter but are built once, as hidden objects.
    {u"EmailAddresses", u"TfwHiddenBO", botNormal, ""},
    {u"Addresses", u"TfwHiddenBO", botMaster, ""},
    {u"Phones", u"TfwHiddenBO", botChild, ""},
    {u"CIS", u"TfwHiddenBO", botHidden, ""},
    {u"Farmers", u"TfwMasterBO", botMaster, ""},
    {u"FarmerExtras", u"TfwExtensionBO", botExtension, "Farmers"},
    {u"FarmerBank", u"TfwExtensionBO", botExtension, "Farmers"},
    {u"Staff", u"TfwBusinessObject", botNormal, ""},
    {u"Organisations", u"TfwBusinessObject", botNormal, ""},
    {u"Crops", u"TfwChildBO", botChild, "Farmers.FarmersID"},
    {u"Countries", nullptr, botMaster, ""},
    {u"Payroll", nullptr, botMaster, ""},
};

TEST_F(BOListTest, LevelFiftyUserGetsTheExpectedClassForEachRow) {
  ConnectFarmers(50);
  TTraceCapture Trace;
  BusObjList().CreateBOsFromDB();
  EXPECT_TRUE(BusObjList().BOsAdded);
  for (const BuildCase& C : Level50Cases) {
    SCOPED_TRACE(U8(C.Table));
    TfwBusinessObject* BO = BusObjByName(C.Table);
    if (C.Class == nullptr) {
      EXPECT_EQ(BO, nullptr);
      continue;
    }
    // An assertion rather than an expectation, because the lines below dereference BO. A failure
    // here ends the whole test, not just this row.
    ASSERT_NE(BO, nullptr);
    EXPECT_EQ(U8(BO->ClassName()), U8(C.Class));
    EXPECT_EQ(BO->BusinessObjectType, C.Kind);
    // Stays empty unless one of the casts succeeds, so the comparison below also proves that
    // plain, master and hidden objects are neither extension nor child classes. For Crops the
    // pieces join to "Farmers" + "." + "FarmersID".
    std::string Link;
    if (auto* E = dynamic_cast<TfwExtensionBO*>(BO)) Link = U8(E->MasterTableName());
    if (auto* Ch = dynamic_cast<TfwChildBO*>(BO)) Link = U8(Ch->ParentTableName() + u"." + Ch->ConstraintFieldName);
    EXPECT_EQ(Link, C.Link);
  }
  // Build order is the step order, rows by ID within a step.
  EXPECT_EQ(BuiltNames(),
            "Comments, FileNotes, EditHistory, Links, Status, Types, Searches, Resources, EmailAddresses, Addresses, "
            "Phones, CIS, Farmers, FarmerExtras, FarmerBank, Staff, Organisations, Crops");
  // Each system table was built exactly once.
  for (const char* Table : {"EmailAddresses", "Addresses", "Phones"}) {
    // The text searched for includes the words before the name and the comma after it. Searching
    // for "From BO: Addresses," therefore does not count the line of EmailAddresses, whose name
    // ends the same way.
    int32_t Builds = 0;
    for (const std::u16string& Line : Trace.Lines())
      if (U8(Line).find(std::string("BusinessObject From BO: ") + Table + ",") != std::string::npos) ++Builds;
    EXPECT_EQ(Builds, 1) << Table;
  }
  // Reads the captured lines anew at each call, so the same question can be asked before and after
  // the list is freed.
  auto Traced = [&Trace](const std::string& aText) {
    for (const std::u16string& Line : Trace.Lines())
      if (U8(Line).find(aText) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(Traced("Add Base BusinessObject From BO: Comments, "));
  EXPECT_TRUE(Traced("Add Hidden BusinessObject From BO: Status, "));
  EXPECT_TRUE(Traced("Add Master BusinessObject From BO: Farmers, "));
  EXPECT_TRUE(Traced("Add Extension BusinessObject From BO: FarmerBank, "));
  EXPECT_TRUE(Traced("Add BusinessObject From BO: Staff, "));
  EXPECT_TRUE(Traced("Add Child BusinessObject From BO: Crops, "));
  EXPECT_TRUE(Traced("End of Create for HiddenBO: Comments"));
  // Has to stand before FreeBusObjList, after which destructor lines are expected in the same
  // trace.
  EXPECT_FALSE(Traced("Destructor for HiddenBO: "));
  auto* Farmers = dynamic_cast<TfwMasterBO*>(BusObjByName(u"Farmers"));
  ASSERT_NE(Farmers, nullptr);
  // Both extensions must be present before they are fetched by index below. Their order is the
  // build order, FarmerExtras before FarmerBank.
  ASSERT_EQ(Farmers->ExtensionBOList().Count(), 2);
  EXPECT_EQ(Farmers->ExtensionBO(0), BusObjByName(u"FarmerExtras"));
  EXPECT_EQ(Farmers->ExtensionBO(1), BusObjByName(u"FarmerBank"));
  ASSERT_EQ(Farmers->ChildBOList().Count(), 1);
  EXPECT_EQ(Farmers->GetChildBO(0), BusObjByName(u"Crops"));
  EXPECT_EQ(U8(Farmers->TableNames()), "Farmers, FarmerExtras, FarmerBank");
  // These two counts go by kind, not by class. Addresses counts as a master and EmailAddresses as
  // a normal object although both were built as TfwHiddenBO.
  EXPECT_EQ(BusObjList().MasterLargerBOCount(), 2) << "Farmers and the M row of Addresses";
  EXPECT_EQ(BusObjList().NormalSmallerBOCount(), 3) << "Staff, Organisations and EmailAddresses";
  // Freed by hand while the trace is still capturing, so the destructor lines and the total can be
  // checked. The total of 18 matches the names in the build order above. The Farmers pointer must
  // not be used from here on.
  FreeBusObjList();
  EXPECT_TRUE(Traced("Destructor for HiddenBO: Comments"));
  EXPECT_TRUE(Traced("18 BOs have been freed "));
}

struct LevelCase {
  int32_t Level;
  const char* Names;
};

// Each step up adds rows without dropping any: level 10 brings in Farmers, FarmerExtras, Staff and
// Crops, and level 90 adds FarmerBank, Organisations and Payroll. Crops stays last because
// children are built after normal objects. Countries is missing even at 90, so its absence is not
// a matter of these levels.
const LevelCase LevelCases[] = {
    {0, "Comments, FileNotes, EditHistory, Links, CIS"},
    {1, "Comments, FileNotes, EditHistory, Links, Status, Types, Searches, Resources, EmailAddresses, Addresses, "
        "Phones, CIS"},
    {10, "Comments, FileNotes, EditHistory, Links, Status, Types, Searches, Resources, EmailAddresses, Addresses, "
         "Phones, CIS, Farmers, FarmerExtras, Staff, Crops"},
    {90, "Comments, FileNotes, EditHistory, Links, Status, Types, Searches, Resources, EmailAddresses, Addresses, "
         "Phones, CIS, Farmers, FarmerExtras, FarmerBank, Staff, Organisations, Payroll, Crops"},
};

TEST_F(BOListTest, EachLevelGetsTheObjectsUpToIt) {
  ConnectFarmers(50);
  for (const LevelCase& C : LevelCases) {
    SCOPED_TRACE(C.Level);
    // Replaces the level 50 given at connection. It must be set before the build, which picks its
    // rows by the level in force at that moment.
    DBObject()->SetSecurityLevel(C.Level);
    BusObjList().CreateBOsFromDB();
    EXPECT_EQ(BuiltNames(), C.Names);
    // Without this the next level would build on top of the objects of the previous one, and the
    // names would no longer show that level alone.
    FreeBusObjList();
  }
}

TEST_F(BOListTest, LevelZeroUserStillGetsTheBaseFour) {
  ConnectFarmers(50);
  // CIS is the one row beyond the base four that a level 0 user otherwise gets. Raising it to 5
  // leaves the base four alone in the list.
  Run(u"UPDATE BusinessObjects SET SecurityLevel = 5 WHERE Name = 'CIS'");
  DBObject()->SetSecurityLevel(0);
  BusObjList().CreateBOsFromDB();
  EXPECT_EQ(BuiltNames(), "Comments, FileNotes, EditHistory, Links");
  // The base objects report level 10 and yet exist for a user of level 0, so they are built
  // without regard to the user's level.
  for (int32_t I = 0; I < BusObjList().Count(); ++I) EXPECT_EQ(BusObjList().Items(I)->SecurityLevel(), 10);
}

TEST_F(BOListTest, LookupIsExactAndRaisesOnRequest) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  EXPECT_NE(BusObjByName(u"Farmers"), nullptr);
  // Differs from the call above in the case of one letter. The script lookups of the same list
  // ignore case, so the two must not be mixed up.
  EXPECT_EQ(BusObjByName(u"farmers"), nullptr);
  EXPECT_EQ(BusObjByName(u"people"), nullptr);
  try {
    // The second argument turns the null result of a failed lookup into an exception. The failure
    // line below is reached when nothing is thrown.
    BusObjByName(u"x", true);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "You have tried to access a Business Object called \"x\", which is not defined.");
  }
  EXPECT_TRUE(BusObjList().UserSecurityLevelOK(u"Farmers"));
  // Payroll needs more than this user's 50: the level cases build it at 90 but not at 10.
  EXPECT_FALSE(BusObjList().UserSecurityLevelOK(u"Payroll"));
}

struct SingleBuildCase {
  const char16_t* Table;
  const char16_t* Class;  // nullptr: nothing built
  TBusinessObjectType Kind;
};

const SingleBuildCase SingleBuildCases[] = {
    {u"Countries", u"TfwHiddenBO", botMaster},  // "U": hidden, its kind left at master
    {u"Payroll", u"TfwBusinessObject", botNormal},  // no level check
    {u"CIS", u"TfwHiddenBO", botHidden},
    {u"Odd", nullptr, botMaster},  // a letter of no kind
    {u"NoSuchRow", nullptr, botMaster},
};

TEST_F(BOListTest, CreateBOBuildsOneRowByItsLetter) {
  // Level 20 is deliberately too low for Payroll, which a full build leaves out even at 50.
  // Getting the object here shows that a single build ignores the level.
  ConnectFarmers(20);
  // Gives a row that exists but has an unknown letter. Together with NoSuchRow, which has no row,
  // it covers two different ways to a null result.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Odd', 'X', 0)");
  for (const SingleBuildCase& C : SingleBuildCases) {
    SCOPED_TRACE(U8(C.Table));
    TfwBusinessObject* BO = BusObjList().CreateBO(C.Table);
    if (C.Class == nullptr) {
      EXPECT_EQ(BO, nullptr);
      // A null result must also leave nothing registered under the name.
      EXPECT_EQ(BusObjByName(C.Table), nullptr);
      continue;
    }
    ASSERT_NE(BO, nullptr);
    EXPECT_EQ(BusObjByName(C.Table), BO);
    EXPECT_EQ(U8(BO->ClassName()), U8(C.Class));
    EXPECT_EQ(BO->BusinessObjectType, C.Kind);
  }
  EXPECT_FALSE(ExecQ()->Active()) << "the shared query is closed again";
}

TEST_F(BOListTest, FreeBOsFreesNothingBeforeACompletedBuild) {
  ConnectFarmers(50);
  // A single build does not count as a completed build, so the FreeBOs call that follows leaves
  // this object alone.
  BusObjList().CreateBO(u"Staff");
  BusObjList().FreeBOs();
  EXPECT_NE(BusObjByName(u"Staff"), nullptr);
  // Runs with a Staff object already present. The count of zero after the second FreeBOs covers
  // that earlier object as well.
  BusObjList().CreateBOsFromDB();
  BusObjList().FreeBOs();
  EXPECT_EQ(BusObjList().Count(), 0);
  EXPECT_EQ(BusObjByName(u"Staff"), nullptr);
}

TEST_F(BOListTest, ASecondObjectOfATableTakesItsEntry) {
  ConnectFarmers(50);
  TfwBusinessObject* First = BusObjList().CreateBO(u"Staff");
  TfwBusinessObject* Second = BusObjList().CreateBO(u"Staff");
  EXPECT_NE(First, Second);
  EXPECT_EQ(BusObjByName(u"Staff"), Second);
  // The registry holds one entry per table name, so a second build replaces the entry and neither
  // count grows to 2.
  EXPECT_EQ(BusObjList().Count(), 1);
  EXPECT_EQ(BusObjList().TableNamesList().Count(), 1);
}

TEST_F(BOListTest, AnObjectThatDiesLeavesTheRegistryAndItsParent) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  auto* Farmers = dynamic_cast<TfwMasterBO*>(BusObjByName(u"Farmers"));
  ASSERT_NE(Farmers, nullptr);
  {
    // Made outside the list: its maker frees it.
    auto Own = std::make_unique<TfwChildBO>(u"Crops", nullptr);
    // Constructing the object is enough to register it and attach it to its parent. It takes the
    // name over from the Crops object that the list built.
    EXPECT_EQ(BusObjByName(u"Crops"), Own.get());
    EXPECT_EQ(Farmers->ChildBOList().Count(), 2) << "the old and the new child";
  }
  // The older Crops object is still a child of Farmers, as the next line shows, but its name entry
  // was taken over and is not given back when the newer object dies.
  EXPECT_EQ(BusObjByName(u"Crops"), nullptr);
  EXPECT_EQ(Farmers->ChildBOList().Count(), 1);
}

TEST_F(BOListTest, ScriptsArePreloadedAndFoundIgnoringCase) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  EXPECT_EQ(U8(BusObjList().DisplayScript(u"crops")), "SELECT Name AS FullName FROM Crops WHERE ID = %d");
  EXPECT_EQ(U8(BusObjList().ListScript(u"FARMERS")), "SELECT ID, Name FROM Farmers ORDER BY Name");
  // A blank name gives an empty script without a message, whereas a known object lacking a script
  // reports it, as Staff does below.
  EXPECT_EQ(U8(BusObjList().ListScript(u"  ")), "");
  // Expected dialogs are queued before the call that raises them, since the call needs its answer
  // while it runs.
  ScriptedDialogs().Expect(dkMessage, u"No DisplayScript supplied for BusinessObject \"Staff\"");
  EXPECT_EQ(U8(BusObjList().DisplayScript(u"Staff")), "");
  ScriptedDialogs().Expect(dkMessage, u"No ListScript supplied for BusinessObject \"Staff\"");
  EXPECT_EQ(U8(BusObjList().ListScript(u"Staff")), "");
}

TEST_F(BOListTest, NameListIsWorkedOutOnce) {
  ConnectFarmers(0);
  BusObjList().CreateBOsFromDB();
  const std::string First = U8(BusObjList().BONameList());
  EXPECT_EQ(First, "Comments, FileNotes, EditHistory, Links, CIS");
  // Adds an object after the name list was first asked for. The unchanged text below shows that
  // the first result is kept, so objects built later do not appear in it.
  BusObjList().CreateBO(u"Countries");
  EXPECT_EQ(U8(BusObjList().BONameList()), First);
}

TEST_F(BOListTest, ExtensionWithoutIDKeyStaysUnattachedQuietly) {
  ConnectFarmers(50);
  // The table has a primary key but no foreign key, so nothing points from its ID to a master
  // table.
  Run(u"CREATE TABLE Notes (ID INTEGER NOT NULL, Memo VARCHAR(40), PRIMARY KEY (ID))");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Notes', 'E', 0)");
  BusObjList().CreateBOsFromDB();
  auto* Notes = dynamic_cast<TfwExtensionBO*>(BusObjByName(u"Notes"));
  ASSERT_NE(Notes, nullptr);
  EXPECT_EQ(U8(Notes->MasterTableName()), "");
  // The missing link must raise no message at all, unlike an extension whose master has the wrong
  // kind.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 0u);
}

TEST_F(BOListTest, ExtensionOfANonMasterSaysSo) {
  ConnectFarmers(50);
  Run(u"UPDATE BusinessObjects SET BusObjType = 'N' WHERE Name = 'Farmers'");
  // Level 99 keeps FarmerBank out of a level 50 build. Otherwise a second extension of Farmers
  // would be built, while one message, for FarmerExtras, is expected.
  Run(u"UPDATE BusinessObjects SET SecurityLevel = 99 WHERE Name = 'FarmerBank'");
  ScriptedDialogs().Expect(
      dkMessage,
      u"\"Farmers\" is not set-up as a \"Master\" BusinessObject in the business objects table. \r\nLink "
      u"\"Extension\" BusinessObject FarmerExtras to \"Master\" BusinessObject Farmers will not occur until this is "
      u"changed. \r\nPlease change \"BusinessObjectType\" of \"Farmers\" to \"M\" in the BusinessObjects table.");
  BusObjList().CreateBOsFromDB();
  auto* Extras = dynamic_cast<TfwExtensionBO*>(BusObjByName(u"FarmerExtras"));
  ASSERT_NE(Extras, nullptr);
  // The master's name is still recorded from the key although the message says the link is not
  // made. A filled name therefore does not prove an attached extension.
  EXPECT_EQ(U8(Extras->MasterTableName()), "Farmers");
}

TEST_F(BOListTest, ChildOfAParentAboveTheUserHasNoParent) {
  ConnectFarmers(50);
  // Level 60 puts the parent above the user's 50. Its extensions are raised with it so that they
  // are not built without their master.
  Run(u"UPDATE BusinessObjects SET SecurityLevel = 60 WHERE Name IN ('Farmers', 'FarmerExtras', 'FarmerBank')");
  BusObjList().CreateBOsFromDB();
  auto* Crops = dynamic_cast<TfwChildBO*>(BusObjByName(u"Crops"));
  ASSERT_NE(Crops, nullptr);
  EXPECT_EQ(U8(Crops->ParentTableName()), "");
  // The parent built later by name does not take the child on its own.
  TfwBusinessObject* Farmers = BusObjList().CreateBO(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // Crops was built earlier and found no parent. Linking happens when the child is built, so the
  // order of single builds matters.
  EXPECT_EQ(Farmers->ChildBOList().Count(), 0);
}

TEST_F(BOListTest, LoadersRunInOrderAfterTheBuild) {
  ConnectFarmers(50);
  std::vector<std::string> Ran;
  TfwBOListLoaders& L = BOListLoaders();
  // A copy, while L refers to the shared loaders themselves. The copy is what allows them to be
  // put back afterwards.
  const TfwBOListLoaders Saved = L;
  auto Record = [&Ran](const char* Name) {
    // The name is captured by value because the inner function outlives the call that made it, and
    // the vector by reference so that all the loaders append to the same one. A run adds an entry
    // such as "Resources:18".
    return [&Ran, Name](TfwBusinessObjectList& aList) {
      Ran.push_back(std::string(Name) + ":" + std::to_string(aList.Count()));
    };
  };
  L.PopulateResources = Record("Resources");
  L.PopulateSearches = Record("Searches");
  L.PopulateChildGrids = Record("ChildGrids");
  L.PopulateProcedureActions = Record("Procedures");
  L.PopulateRecentLists = Record("RecentLists");
  L.PopulateTableDescriptions = Record("Descriptions");
  BusObjList().CreateBOsFromDB();
  // The recorders refer to the local vector, so leaving them in place would let a later build
  // write to a vector that no longer exists.
  L = Saved;
  // A count of 18 at the first loader already shows that every object is in the list before any
  // loader runs.
  EXPECT_EQ(Ran, (std::vector<std::string>{"Resources:18", "Searches:18", "ChildGrids:18", "Procedures:18",
                                           "RecentLists:18", "Descriptions:18"}));
}

TEST_F(BOListTest, LowerLayersReachTheObjectsByExactName) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  EXPECT_EQ(LogHooks().BusObjImageIndex(u"Farmers"), 7);
  EXPECT_EQ(LogHooks().BusObjImageIndex(u"farmers"), -1);
  EXPECT_TRUE(LogHooks().BusObjIsExtension(u"FarmerBank"));
  EXPECT_FALSE(LogHooks().BusObjIsExtension(u"Farmers"));
  EXPECT_TRUE(TestRunHooks().BusObjExists(u"Crops"));
  EXPECT_FALSE(LiveQueryHooks().BusObjExists(u"People"));
  std::u16string Name;
  ASSERT_TRUE(LiveQueryHooks().FullNameFromID(u"Crops", farmers::Wheat, Name));
  EXPECT_EQ(U8(Name), "Wheat");
  // An unknown ID of an existing object still returns true and supplies a placeholder text. False
  // is kept for a name without an object, as with People below, so callers cannot take true to
  // mean that the record exists.
  ASSERT_TRUE(LiveQueryHooks().FullNameFromID(u"Crops", 999, Name));
  EXPECT_EQ(U8(Name), " - no item found - ");
  EXPECT_FALSE(LiveQueryHooks().FullNameFromID(u"People", 1, Name));
  // Moves the object to a record first, so that the hook has a current ID to report.
  BusObjByName(u"Farmers")->SetID(farmers::Cara);
  EXPECT_EQ(LiveQueryHooks().BusObjCurrentID(u"Farmers"), farmers::Cara);
  TfwBusObjFacts Facts;
  ASSERT_TRUE(BusObjHooks().FindBusObj(u"Crops", Facts));
  EXPECT_EQ(Facts.ImageIndex, 12);
  EXPECT_EQ(Facts.SecurityLevel, 10);
  FreeBusObjList();
  // Without a list there is no object, and no list is made by asking.
  EXPECT_EQ(LogHooks().BusObjImageIndex(u"Farmers"), -1);
  // Asked after the hook call above, so it also shows that the call did not create a new list.
  EXPECT_FALSE(BusObjListExists());
}

TEST_F(BOListTest, ClosingLeavesExtensionsToTheirMasters) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  // Showing a record in the master opens its extensions too, which is what makes their state after
  // closing worth checking.
  BusObjByName(u"Farmers")->SetID(farmers::Anna);
  BusObjList().CloseBusObjs();
  EXPECT_FALSE(BusObjByName(u"Farmers")->Active());
  EXPECT_TRUE(BusObjByName(u"FarmerExtras")->Active());
  EXPECT_TRUE(BusObjByName(u"FarmerBank")->Active());
  // The second stage of closing: the extensions that CloseBusObjs left open are closed here, and
  // the log-off message follows.
  BusObjList().CheckPostEverything();
  EXPECT_FALSE(BusObjByName(u"FarmerExtras")->Active());
  EXPECT_EQ(LastTimedMessage(), "Full log-off Complete");
}

TEST_F(BOListTest, SavingSettingsKeepsTheRecentListsOfObjectsShowingARecord) {
  ConnectFarmers(50);
  BusObjList().CreateBOsFromDB();
  BusObjByName(u"Farmers")->SetID(farmers::Bram);
  BusObjByName(u"Crops")->SetID(farmers::Maize);
  // Crops has shown a record but is closed again before saving, so no row is expected for it.
  // Farmers stays open and its list is stored.
  BusObjByName(u"Crops")->Close();
  BusObjList().SaveSettings();
  // Each result row joins its columns with "|": the section name, then the stored text, in which
  // Bram Cole's record appears as name=ID.
  EXPECT_EQ(Rows(u"SELECT SectionName, \"Value\" FROM SystemDB.ConfigurationSettings WHERE ElementName = "
                 u"'EntityRecentList' ORDER BY SectionName"),
            (std::vector<std::string>{"Farmers|[RecentList]\r\nBram Cole=2\r\n"}));
}

}  // namespace
}  // namespace kvr::test
