// The resources over the Farmers sample: which rows a user sees, the lookups by name and identity, the
// filled SQL of a resource (typed text never leaving its string literal), a run through a recorded
// branch or into the error panel, and the recreation script run on a second database.
#include "tests/framework/model/fw_farmersfixture.h"

#include "engine/base/kvrsqlscan.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwdbscript.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

using namespace farmers;

// Every test here shares process-wide state: the branches registered by component, the resource
// hooks and the one resources query. TearDown puts that state back, so a test that registers a
// branch must enter the component's name in Registered, which RecordBranch does for it.
class ResourcesTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    InstallResourceServices();
  }
  void TearDown() override {
    // An empty function takes the place of each recorded branch. The recording lambda holds this
    // fixture's pointer, which dangles once the test object is gone.
    for (const std::u16string& Component : Registered) RegisterResourceBranch(Component, {});
    // Default hooks drop a PickID lambda that holds a reference to a local vector of the test that
    // set it.
    ResourceHooks() = TfwResourceHooks();
    // Undone in the reverse order of SetUp: the query goes first, then the base class takes down
    // what the query was built on.
    FreeResourcesQ();
    FarmersDBTest::TearDown();
  }
  // The names of the query's rows in its order.
  static std::vector<std::string> VisibleNames() {
    std::vector<std::string> Names;
    // Walks the shared query itself, so its cursor stands at the end afterwards and a caller that
    // needs a row has to position it again.
    TfwResourcesQ* Q = ResourcesQ();
    for (Q->First(); !Q->Eof(); Q->Next()) Names.push_back(U8(Q->FieldByName(u"Name")->AsString()));
    return Names;
  }
  // A branch that records its runs and answers Made.
  void RecordBranch(const std::u16string& Component, TWinControl* Made = nullptr) {
    // Noted before the registration, so TearDown finds the name whatever the test does next. Made
    // is held as a plain pointer and handed back on each run without passing ownership.
    Registered.push_back(Component);
    RegisterResourceBranch(Component, [this, Made](TfwResource& aResource, TWinControl* aParent) {
      // The address of the resource is kept, not a copy, so a test can check that the very object
      // it executed reached the branch.
      Runs.push_back({&aResource, aParent});
      return Made;
    });
  }

  struct TRun {
    TfwResource* Resource;
    TWinControl* Parent;
  };
  std::vector<TRun> Runs;
  std::vector<std::u16string> Registered;
};

// Two levels decide together: the row's own and that of the business object its link table names.
// "Farmers Grid" appears at 50 but not at 5 because its object needs 10, and "Payroll Chart" stays
// hidden at 80 because its object needs 90.
TEST_F(ResourcesTest, AUserSeesTheRowsHisLevelAndTheirBusinessObjectsLevelAllow) {
  struct TCase {
    int32_t Level;
    std::vector<std::string> Visible;
  };
  // Hidden throughout: "Blank Link Table", whose LinkTable is '' rather than NULL.
  const TCase Cases[] = {
      // Farmers and Crops need level 10.
      {5, {"All Crops Excel", "Odd Component"}},
      // "Secret Report" is level 80, "Payroll Chart" belongs to a level-90 object.
      {50, {"All Crops Excel", "Crops By Farmer", "Farmer Report", "Farmers Grid", "Odd Component"}},
      {80, {"All Crops Excel", "Crops By Farmer", "Farmer Report", "Farmers Grid", "Odd Component", "Secret Report"}},
      {90,
       {"All Crops Excel", "Crops By Farmer", "Farmer Report", "Farmers Grid", "Odd Component", "Payroll Chart",
        "Secret Report"}},
  };
  ConnectFarmers(50);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Level);
    // Freed before the level changes, so the next ResourcesQ() builds its rows under the new level
    // instead of answering with those of the previous case.
    FreeResourcesQ();
    DBObject()->SetSecurityLevel(Case.Level);
    EXPECT_EQ(VisibleNames(), Case.Visible);
    EXPECT_FALSE(ResourcesQ()->ResExists(u"Blank Link Table"));
    // The one row whose visibility turns between the last two cases: false at 80, true at 90.
    EXPECT_EQ(ResourcesQ()->ResExists(u"Payroll Chart"), Case.Level >= 90);
  }
}

// The two added reports get the identities 9 and 10 and join the sample's report 2, which gives
// the count of 3. The added "Farmers Grid" repeats a name as well, but its component is 7 and not
// the report's 8, so the warning leaves it out.
TEST_F(ResourcesTest, ReportsSharingANameAreShownToAnAdministratorOnly) {
  ConnectFarmers(50);
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SQLStr) VALUES ('Farmer Report', 1, 8, 'SELECT 1'), "
      u"('Farmer Report', 1, 8, 'SELECT 2'), ('Farmers Grid', 1, 7, 'SELECT 3')");
  // Level 50: no message (an unexpected one fails the test).
  EXPECT_TRUE(ResourcesQ()->Active());
  // The duplicates are looked for when the query is built, so the query of the level 50 user has
  // to go before the administrator's can warn.
  FreeResourcesQ();
  DBObject()->SetSecurityLevel(81);
  // Scripted before ResourcesQ() is called, because the message comes up during that call.
  ScriptedDialogs().Expect(dkMessage,
                           u"WARNING: Report-Records found with duplicate Names the in \"Resources\" framework table.\r"
                           u"Please ask your administrator to rename these resources to remove duplications:\r\r"
                           u"Name: Farmer Report,Count: 3,IDs: 2,9,10\r\n");
  EXPECT_TRUE(ResourcesQ()->Active());
}

// Covers the identity of the objects handed out as well as their contents: callers keep these
// pointers, so it matters which lookups share an object and which make a new one.
TEST_F(ResourcesTest, LookupsByNameAndIdentity) {
  ConnectFarmers(50);
  TfwResourcesQ* Q = ResourcesQ();
  // A missing name, or one differing in case, gives the shared resource cleared.
  for (const char16_t* Name : {u"missing", u"farmers grid", u"Farmers Grid "}) {
    SCOPED_TRACE(U8(Name));
    TfwResource* Missing = ResByName(Name);
    // The object behind this pointer is filled again as soon as the query moves to a row, so a
    // caller must test ID or Populated at once and not keep the pointer as a marker for a missing
    // resource.
    EXPECT_EQ(Missing, &Q->Resource());
    EXPECT_EQ(Missing->ID, -1);
    EXPECT_EQ(Missing->ComponentID, -1);
    EXPECT_TRUE(Missing->ResName.empty());
    EXPECT_TRUE(Missing->SQLStr.empty());
    EXPECT_FALSE(Missing->Populated);
    EXPECT_FALSE(Q->ResExists(Name));
  }
  TfwResource* Grid = ResByName(u"Farmers Grid");
  // A found row gets an object of its own, apart from the shared one, and the lookups by name and
  // by identity below return that same object.
  EXPECT_NE(Grid, &Q->Resource());
  EXPECT_EQ(Grid->ID, ResFarmersGrid);
  EXPECT_TRUE(Q->ResExists(u"Farmers Grid"));
  EXPECT_EQ(ResByName(u"Farmers Grid"), Grid);
  EXPECT_EQ(ResByID(ResFarmersGrid), Grid);
  // An emptied cache builds a new object from the row; the old one lives on with the query.
  Q->ClearList();
  TfwResource* Fresh = ResByID(ResFarmersGrid);
  EXPECT_NE(Fresh, Grid);
  EXPECT_EQ(Fresh->ResName, u"Farmers Grid");
  EXPECT_EQ(Grid->ResName, u"Farmers Grid");
  // A hidden or unknown identity: a new cleared resource each time, never cached.
  for (int32_t Hidden : {ResBlankLinkTable, ResSecretReport, 999}) {
    TfwResource* First = ResByID(Hidden);
    EXPECT_EQ(First->ID, -1);
    // This differs from ResByName, which answers a failed lookup with the shared resource. Here
    // two failed lookups give two objects, so changing one cannot show up in the other.
    EXPECT_NE(ResByID(Hidden), First);
  }
  // The shared resource keeps the row it showed while a lookup moves through the rows.
  Q->First();
  const std::u16string Shown = Q->Resource().ResName;
  EXPECT_EQ(Shown, u"All Crops Excel");
  // The cache was emptied above and this row has not been looked up since, so the call has to
  // search the rows instead of answering from the cache. That makes it a real test of the cursor's
  // effect on the shared resource.
  ResByID(ResCropsByFarmer);
  EXPECT_EQ(Q->Resource().ResName, Shown);
  Q->First();
  Q->Next();
  // An ordinary move still refills the shared resource, so the lookup has not left it detached
  // from the cursor.
  EXPECT_EQ(Q->Resource().ResName, u"Crops By Farmer");
}

// Uses one row with both tables set and one with neither, to show how a NULL table name arrives in
// the object: as an empty string.
TEST_F(ResourcesTest, AResourceIsFilledFromItsRow) {
  ConnectFarmers(50);
  const TfwResource* Report = ResByID(ResFarmerReport);
  EXPECT_EQ(Report->ResName, u"Farmer Report");
  EXPECT_EQ(Report->Description, u"One farmer");
  EXPECT_EQ(Report->Location, u"Record");
  EXPECT_EQ(Report->ActionTarget, atRecord);
  EXPECT_EQ(Report->Component, u"Report");
  EXPECT_EQ(Report->ComponentID, CompReport);
  EXPECT_EQ(Report->LinkTable, u"Farmers");
  EXPECT_EQ(Report->TargetTable, u"Farmers");
  EXPECT_EQ(Report->SecurityLevel, 10);
  EXPECT_EQ(Report->AuthorID, TestUser);
  EXPECT_EQ(Report->SQLStr, u"SELECT * FROM Farmers WHERE ID = %d");
  EXPECT_TRUE(Report->Populated);
  // A resource fresh from its row has no record chosen; -1 stands for that and makes the fill of
  // %d look elsewhere for an identity.
  EXPECT_EQ(Report->VariableID(), -1);
  EXPECT_EQ(U8(Report->Details()), "Record Report (Farmers/Farmers) \"Farmer Report\"");
  const TfwResource* Excel = ResByID(ResAllCropsExcel);
  EXPECT_TRUE(Excel->LinkTable.empty());
  EXPECT_EQ(Excel->ActionTarget, atProgramResource);
  // Without link and target table the parentheses stay, holding just the slash.
  EXPECT_EQ(U8(Excel->Details()), "Program Resource Save Excel (/) \"All Crops Excel\"");

  const struct {
    const char16_t* Location;
    TfwActionTarget Target;
  } Locations[] = {{u"Program Resource", atProgramResource}, {u"Entity", atEntity}, {u"Record", atRecord},
                   {u"Scheduler", atScheduler}, {u"System", atSystem}, {u"Treeview", atTreeview},
                   {u"entity", atUnknown}, {u"Entity ", atUnknown}, {u"", atUnknown}};
  // The location is compared exactly: "entity" in lower case and "Entity " with a trailing blank
  // both give atUnknown, as the empty string does.
  for (const auto& Case : Locations) EXPECT_EQ(ActionTargetOfLocation(Case.Location), Case.Target) << U8(Case.Location);
}

TEST_F(ResourcesTest, ImagesOfTheComponentNames) {
  // 135 is the answer for a name that is not known and also the image of "Tree", so it cannot be
  // used to tell whether a component exists. Case counts here too: "Grid" gives 31, "grid" gives
  // 135.
  const struct {
    const char16_t* Component;
    int32_t Image;
  } Cases[] = {{u"Grid", 31},       {u"Cube", 42},         {u"Chart", 40},          {u"Save PDF", 143},
               {u"Report", 29},     {u"Tree", 135},        {u"Kanban Board", 145},  {u"Dataviewer", 33},
               {u"WorkSurface", 180}, {u"Calendar WorkSurface", 180}, {u"Save CSV", 184}, {u"Save Excel", 184},
               {u"Rapid Entry Grid", 186}, {u"Pascal Script Action", 159}, {u"Email PDF", 143}, {u"Email CSV", 184},
               {u"Treeview", 48},   {u"Gizmo", 135},       {u"grid", 135},          {u"", 135}};
  for (const auto& Case : Cases) EXPECT_EQ(ComponentImageIndex(Case.Component), Case.Image) << U8(Case.Component);
  ConnectFarmers(50);
  // The member takes the component from the row and not the resource's name: this row is a "Save
  // Excel" and the next one a "Gizmo".
  EXPECT_EQ(ResByName(u"All Crops Excel")->ImageIndex(), 184);
  EXPECT_EQ(ResByName(u"Odd Component")->ImageIndex(), 135);
}

// ---- The placeholders of a resource's SQL ----

struct TFillCase {
  // Names the case in a failure's trace, since the cases share one loop.
  const char* Title;
  std::u16string SQL;
  // Fills %0:s and the plain %s, and MaxDate fills %1:s. In spite of the names both take free
  // text, such as a person's name or a number.
  std::u16string MinDate;
  std::u16string MaxDate;
  // The record that replaces %d and %0:d. In the cases below neither -1 nor 0 is filled in as an
  // identity.
  int32_t VariableID;
  // The table whose [BO ...] token may be replaced. A token naming another table is left as
  // written.
  std::u16string TargetTable;
  std::u16string Expected;
};

// A value becomes one SQL literal. Inside quotes its own quotes are doubled; outside quotes it is
// wrapped in quotes first, unless it is a plain number. Breaking either half would let typed text
// change the structure of the statement.
TEST_F(ResourcesTest, PlaceholdersAreFilledAndTextStaysInsideOneLiteral) {
  // A number may have a minus sign and a fraction: 12 and -3.5 go in bare, while "1.", "1e5" and a
  // lone "-" become text. For example x' OR '1'='1 placed in '%s' gives 'x'' OR ''1''=''1', still
  // one literal. The scan has to know comments and quoted identifiers, because the apostrophe in
  // "it's" opens no literal there.
  const TFillCase Cases[] = {
      {"one value in its quotes", u"SELECT * FROM T WHERE D >= '%0:s'", u"2024-03-07", u"", -1, u"",
       u"SELECT * FROM T WHERE D >= '2024-03-07'"},
      {"a plain %s", u"WHERE D = DATE '%s'", u"2024-03-07", u"", -1, u"", u"WHERE D = DATE '2024-03-07'"},
      {"an unquoted placeholder gets quotes", u"WHERE D >= %0:s", u"2024-03-07", u"", -1, u"",
       u"WHERE D >= '2024-03-07'"},
      {"two values", u"WHERE D BETWEEN '%0:s' AND %1:s", u"2024-01-01", u"2024-12-31", -1, u"",
       u"WHERE D BETWEEN '2024-01-01' AND '2024-12-31'"},
      {"an index used twice", u"WHERE A = '%0:s' OR B = '%0:s' OR C = %1:s", u"x", u"y", -1, u"",
       u"WHERE A = 'x' OR B = 'x' OR C = 'y'"},
      {"quotes doubled", u"WHERE Name = '%0:s'", u"O'Brien", u"", -1, u"", u"WHERE Name = 'O''Brien'"},
      {"a typed closing quote stays text", u"WHERE Name = '%s' AND Level < 5", u"x' OR '1'='1", u"", -1, u"",
       u"WHERE Name = 'x'' OR ''1''=''1' AND Level < 5"},
      {"unquoted text with a quote", u"WHERE Name = %s", u"1 OR Name <> 'z'", u"", -1, u"",
       u"WHERE Name = '1 OR Name <> ''z'''"},
      {"an unquoted number stays a number", u"WHERE FarmersID = %0:s AND Amount > %1:s", u"12", u"-3.5", -1, u"",
       u"WHERE FarmersID = 12 AND Amount > -3.5"},
      {"a number inside quotes stays text", u"WHERE Code = '%s'", u"12", u"", -1, u"", u"WHERE Code = '12'"},
      {"anything more than a number is text", u"WHERE FarmersID = %0:s OR A = %1:s", u"1 OR 1 = 1", u"1.", -1,
       u"", u"WHERE FarmersID = '1 OR 1 = 1' OR A = '1.'"},
      {"an exponent or a sign alone is text", u"WHERE A = %0:s OR B = %1:s", u"1e5", u"-", -1, u"",
       u"WHERE A = '1e5' OR B = '-'"},
      {"a doubled quote inside the literal", u"WHERE A = 'it''s %s'", u"b'c", u"", -1, u"",
       u"WHERE A = 'it''s b''c'"},
      {"%% is a percent sign", u"WHERE Name LIKE '%%%s%%'", u"an", u"", -1, u"", u"WHERE Name LIKE '%an%'"},
      {"comments keep their placeholders and quotes", u"SELECT 1 -- it's %s\r FROM T /* '%s' */ WHERE A = %s",
       u"v", u"", -1, u"", u"SELECT 1 -- it's %s\r FROM T /* '%s' */ WHERE A = 'v'"},
      {"a quoted identifier holding a quote", u"SELECT \"it's\" FROM T WHERE A = %s", u"v", u"", -1, u"",
       u"SELECT \"it's\" FROM T WHERE A = 'v'"},
      {"a second value alone is no placeholder", u"WHERE A = '%1:s'", u"x", u"y", -1, u"", u"WHERE A = '%1:s'"},
      {"the record identity", u"WHERE ID = %d OR ParentID = %0:d", u"", u"", 12, u"",
       u"WHERE ID = 12 OR ParentID = 12"},
      {"an identity placeholder is no text placeholder", u"WHERE ID = %d AND Name LIKE 'a%%'", u"", u"", 7,
       u"Farmers", u"WHERE ID = 7 AND Name LIKE 'a%'"},
      {"no business objects: the identity stays open", u"WHERE ID = %d", u"", u"", -1, u"Farmers",
       u"WHERE ID = %d"},
      {"no identity and no target: unchanged", u"WHERE ID = %d", u"", u"", 0, u"", u"WHERE ID = %d"},
      {"the target's [BO] token", u"WHERE FarmersID = [BO Farmers] AND CropID <> [BO Crops]", u"", u"", 3,
       u"Farmers", u"WHERE FarmersID = 3 AND CropID <> [BO Crops]"},
      {"a [BO] token without target stays", u"WHERE FarmersID = [BO Farmers]", u"", u"", 3, u"",
       u"WHERE FarmersID = [BO Farmers]"},
      {"nothing to fill", u"SELECT 100 * 2 AS \"%\" FROM T", u"x", u"y", 5, u"Farmers",
       u"SELECT 100 * 2 AS \"%\" FROM T"},
  };
  for (const TFillCase& Case : Cases) {
    SCOPED_TRACE(Case.Title);
    // Built without an owner and without a query behind it, so the fill depends on nothing but the
    // fields set here.
    auto Resource = std::make_unique<TfwResource>(nullptr);
    Resource->SQLStr = Case.SQL;
    Resource->MinDate = Case.MinDate;
    Resource->MaxDate = Case.MaxDate;
    // No connection is made in this test, so no business object can supply a record. That is why
    // the case with -1 and the target Farmers keeps its %d open.
    Resource->SetVariableID(Case.VariableID);
    Resource->TargetTable = Case.TargetTable;
    // The result is a new string built on each call, so the same resource can be filled again with
    // other values.
    EXPECT_EQ(U8(Resource->SQLStrWithIDOrDates()), U8(Case.Expected));
    // The stored SQL stays as it was.
    EXPECT_EQ(Resource->SQLStr, Case.SQL);
  }
}

TEST_F(ResourcesTest, MissingValuesAreTypedByTheUser) {
  auto Resource = std::make_unique<TfwResource>(nullptr);
  // Queues the answer to one dialog. It has to be called before the fill that opens the dialog,
  // and for two dialogs in the order they appear, because the fill does not return until they are
  // closed.
  const auto Answer = [this](const char16_t* Caption, const char16_t* Typed) {
    ExpectModal<TfwStringInputForm>([this, Caption, Typed](TfwStringInputForm& F) {
      EXPECT_EQ(F.Caption(), Caption);
      Type(F.memEnteredText, Typed);
      // Closing the form ends the modal loop, and the fill goes on with the typed text.
      F.Close();
    });
  };
  Resource->SQLStr = u"WHERE Name = %0:s";
  Answer(u"Please enter a value, probably a date.", u"O'Brien");
  // Typed text goes through the same quoting as a value set beforehand: the placeholder had no
  // quotes, so the literal is added and the apostrophe doubled.
  EXPECT_EQ(Resource->SQLStrWithIDOrDates(), u"WHERE Name = 'O''Brien'");
  // Two values are asked for both when one of them is missing.
  Resource->SQLStr = u"WHERE D BETWEEN '%0:s' AND '%1:s'";
  // MaxDate is still empty, which brings up both questions. The 2023-01-01 typed for the first
  // takes the place of this value, so 2024-01-01 does not appear in the result.
  Resource->MinDate = u"2024-01-01";
  Answer(u"Please enter first value, probably a date.", u"2023-01-01");
  Answer(u"Please enter second value, probably a date.", u"2023-02-01");
  EXPECT_EQ(Resource->SQLStrWithIDOrDates(), u"WHERE D BETWEEN '2023-01-01' AND '2023-02-01'");
}

// Runs the filled statements on the engine, which the comparison of strings above cannot replace:
// a statement with a broken literal would fail to open, and one with an altered condition would
// return extra rows.
TEST_F(ResourcesTest, AFilledStatementRunsAndTypedSQLFindsNothing) {
  ConnectFarmers(50);
  // The engine compares text with text and numbers with numbers: a typed number stays a number.
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SQLStr) VALUES ('Crop By Name', 1, 7, "
      u"'SELECT Name FROM Crops WHERE Name = %0:s ORDER BY ID'), ('Crops Of Farmer', 1, 7, "
      u"'SELECT Name FROM Crops WHERE CAST(FarmersID AS VARCHAR(10)) = ''%s'' ORDER BY ID'), ('Crops Of Number', 1, "
      u"7, 'SELECT Name FROM Crops WHERE FarmersID = %s ORDER BY ID')");
  // The doubled quotes around %s in the rows above belong to the INSERT's own literal; the stored
  // SQL reads '%s'. "Crops Of Farmer" therefore compares text, and "Crops Of Number" has a bare %s
  // that lets the 1 stay a number.
  struct {
    const char16_t* Resource;
    std::u16string Typed;
    std::vector<std::string> Names;
  } Cases[] = {{u"Crop By Name", u"Maize", {"Maize"}},
               {u"Crop By Name", u"x' OR '1'='1", {}},
               {u"Crop By Name", u"Maize' OR Name <> '", {}},
               {u"Crop By Name", u"Maize OR 1 = 1", {}},
               {u"Crops Of Farmer", u"1", {"Maize", "Barley"}},
               {u"Crops Of Farmer", u"1' OR '1' = '1", {}},
               {u"Crops Of Farmer", u"1'; DELETE FROM Crops; --", {}},
               {u"Crops Of Number", u"1", {"Maize", "Barley"}}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Typed));
    TfwResource* Resource = ResByName(Case.Resource);
    ASSERT_TRUE(Resource->Populated);
    // A repeated name gives the same cached object, so the value of the case before is still in it
    // until this line replaces it.
    Resource->MinDate = Case.Typed;
    // Every filled statement opens: the typed text is one text value.
    EXPECT_EQ(Rows(Resource->SQLStrWithIDOrDates()), Case.Names);
  }
  // The typed DELETE was compared as text: 1'; DELETE FROM Crops; -- became the literal '1'';
  // DELETE FROM Crops; --', and the three crops are still there.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Crops"), std::vector<std::string>{"3"});
}

// Fixes the order in which a record is looked for: the resource's own VariableID, then the record
// of the target's visible window, then the user's pick. The number of entries in Picked tells
// whether the last step was reached.
TEST_F(ResourcesTest, TheTargetsRecordIsTheOneItsWindowShowsElseOneTheUserPicks) {
  ConnectFarmers(50);
  // The target is looked up among the business objects, so they have to exist before the first
  // fill.
  BusObjList().CreateBOsFromDB();
  std::vector<std::string> Picked;
  // Takes the place of the pick dialog and answers 2, an identity that differs from those used for
  // the window (3) and the resource (1), so the SQL shows where the number came from.
  ResourceHooks().PickID = [&Picked](TfwBusinessObject& aBO) {
    Picked.push_back(U8(aBO.GetTableName()));
    return 2;
  };
  TfwResource* Report = ResByID(ResFarmerReport);
  ASSERT_EQ(Report->TargetTable, u"Farmers");
  // A resource without a row, for the [BO Farmers] form of the placeholder. It has to follow the
  // same order as the %d of the report.
  auto Token = std::make_unique<TfwResource>(nullptr);
  Token->SQLStr = u"SELECT Name FROM Crops WHERE FarmersID = [BO Farmers]";
  Token->TargetTable = u"Farmers";
  // Nothing shown: the user picks.
  EXPECT_EQ(U8(Report->SQLStrWithIDOrDates()), "SELECT * FROM Farmers WHERE ID = 2");
  EXPECT_EQ(U8(Token->SQLStrWithIDOrDates()), "SELECT Name FROM Crops WHERE FarmersID = 2");
  // Two fills asked twice: a pick serves the one statement and is not remembered in the resource.
  EXPECT_EQ(Picked, (std::vector<std::string>{"Farmers", "Farmers"}));
  // A record loaded behind a hidden window is not the one the user looks at.
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  Farmers->SetID(Cara);
  ASSERT_EQ(Farmers->ID(), Cara);
  Farmers->SetVisible(false);
  EXPECT_EQ(U8(Report->SQLStrWithIDOrDates()), "SELECT * FROM Farmers WHERE ID = 2");
  // One more pick than before, since only the report was filled while the window was hidden.
  EXPECT_EQ(Picked.size(), 3u);
  Farmers->SetVisible(true);
  EXPECT_EQ(U8(Report->SQLStrWithIDOrDates()), "SELECT * FROM Farmers WHERE ID = 3");
  EXPECT_EQ(U8(Token->SQLStrWithIDOrDates()), "SELECT Name FROM Crops WHERE FarmersID = 3");
  EXPECT_EQ(Picked.size(), 3u);
  // The resource's own record wins.
  Report->SetVariableID(Anna);
  Token->SetVariableID(Anna);
  EXPECT_EQ(U8(Report->SQLStrWithIDOrDates()), "SELECT * FROM Farmers WHERE ID = 1");
  EXPECT_EQ(U8(Token->SQLStrWithIDOrDates()), "SELECT Name FROM Crops WHERE FarmersID = 1");
  // Without this reset the report would go on using its own record, and closing the window's query
  // below would have no effect on the result.
  Report->SetVariableID(-1);
  // A window whose query is closed shows no record: picked.
  Farmers->Close();
  EXPECT_EQ(U8(Report->SQLStrWithIDOrDates()), "SELECT * FROM Farmers WHERE ID = 2");
  EXPECT_EQ(Picked.size(), 4u);
  // A target that is no business object of this user fills nothing and asks nothing.
  Token->SetVariableID(-1);
  // Payroll belongs to a level 90 object and the user has level 50, so no business object is found
  // for this target. Both placeholders stay open and the pick hook is not called.
  Token->TargetTable = u"Payroll";
  Token->SQLStr = u"SELECT * FROM Payroll WHERE StaffID = %d OR ID = [BO Payroll]";
  EXPECT_EQ(Token->SQLStrWithIDOrDates(), Token->SQLStr);
  EXPECT_EQ(Picked.size(), 4u);
}

// ---- Running ----

TEST_F(ResourcesTest, ARunIsLoggedAndGoesToTheBranchOfItsComponent) {
  ConnectFarmers(50);
  // Has to exist before Execute, because it collects the lines written from then on.
  TTraceCapture Trace;
  auto* Main = Application().CreateForm<TForm>();
  auto* Made = Make<TPanel>(Main);
  RecordBranch(u"Grid", Made);
  TfwResource* Grid = ResByID(ResFarmersGrid);
  // Execute hands back the control made by the branch unchanged, so the caller can place or free
  // it.
  EXPECT_EQ(Grid->Execute(Main), Made);
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Resource, Grid);
  EXPECT_EQ(Runs[0].Parent, Main);
  // ChangeType joins the component and the resource's name, and LinkID is the resource's identity.
  // The -1 is the StatusID written for a run.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory"),
            std::vector<std::string>{"Resources|Grid Farmers Grid|-1|1|1"});
  EXPECT_EQ(U8(Application().Hint()), "\"Farmers Grid\" Grid Resource run. ID=1");
  const std::vector<std::u16string> Lines = Trace.Lines();
  EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [](const std::u16string& Line) {
    return Line.find(u"Resource.Execute Grid ID:1 \"Farmers Grid\"") != std::u16string::npos;
  }));
  // The grid branch also runs directly, without a run's record.
  EXPECT_EQ(Grid->ShowGrid(nullptr), Made);
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(Runs[1].Parent, nullptr);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory"), std::vector<std::string>{"1"});
}

// The wording depends on whether the resource has a row: one with an identity names itself and its
// ID, while one without is taken for a resource that has not been loaded yet.
TEST_F(ResourcesTest, AComponentWithoutBranchGetsTheErrorPanel) {
  ConnectFarmers(50);
  auto* Main = Application().CreateForm<TForm>();
  // The first form created becomes the main form, and the panel is expected to be owned by it when
  // no parent is given.
  ASSERT_EQ(Application().MainForm(), Main);
  const std::u16string KnownMessage =
      u"Sorry, unable to process: \"Odd Component\" Resource, ID: 8, it does not have a correctly set "
      u"\"ComponentID\"\rPlease ask your Developer to fix this.";
  const std::u16string UnknownMessage =
      u"Sorry, unable to process resource, it has probably just been added to the system. \rPlease try exiting "
      u"your App and restarting, this should reload the resources.";
  struct {
    TfwResource* Resource;
    // A reference, so the text must outlive the array; both messages are named constants above for
    // that reason.
    const std::u16string& Message;
  } Cases[] = {{ResByID(ResOddComponent), KnownMessage}, {ResByName(u"missing"), UnknownMessage},
               {ResByID(999), UnknownMessage}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Message));
    ScriptedDialogs().Expect(dkMessage, Case.Message);
    TWinControl* Panel = Case.Resource->Execute(nullptr);
    ASSERT_NE(dynamic_cast<TPanel*>(Panel), nullptr);
    EXPECT_EQ(Panel->Caption(), Case.Message);
    // Execute was given no parent, yet the panel still has an owner, which frees it with the main
    // window.
    EXPECT_EQ(Panel->Owner(), Main);
  }
  // Only the row with an identity leaves an edit-history row.
  EXPECT_EQ(Rows(u"SELECT ChangeType, LinkID FROM EditHistory"), std::vector<std::string>{"Gizmo Odd Component|8"});
  // Names that have an image but no branch are no exception.
  for (const char16_t* Component : {u"Email Excel", u"Tree view", u"grid"}) {
    auto Resource = std::make_unique<TfwResource>(nullptr);
    Resource->Component = Component;
    // These resources are made by hand and have no row, so they get the second wording although a
    // component is set.
    ScriptedDialogs().Expect(dkMessage, UnknownMessage);
    EXPECT_NE(Resource->Execute(nullptr), nullptr) << U8(Component);
  }
  // A tree resource is refused with a message and makes nothing.
  auto Tree = std::make_unique<TfwResource>(nullptr);
  Tree->Component = u"Tree";
  ScriptedDialogs().Expect(dkMessage, u"\"Tree\" resources cannot be previewed, sorry");
  // Execute can return null, so a caller has to check before using the control.
  EXPECT_EQ(Tree->Execute(nullptr), nullptr);
}

// A work-surface window that follows records.
class TRecordWindow : public TForm, public IfwResourceRecordWindow {
 public:
  explicit TRecordWindow(TComponent* AOwner) : TForm(AOwner) {}
  // Notes each call in order, including one with -1, so a test sees that the loss of a record is
  // passed on too.
  void SetSelectedRecordID(int32_t aID) override { Selected.push_back(aID); }
  std::vector<int32_t> Selected;
};

// The resource holds plain pointers to the windows it opened. Each must be cleared when its window
// goes, or the next run would use a freed one.
TEST_F(ResourcesTest, WindowsOfTheRunsAreForgottenWhenFreedAndFollowTheRecord) {
  auto Resource = std::make_unique<TfwResource>(nullptr);
  // Owned by the resource, so it is freed with it and reports its end to the resource without a
  // separate request, as an owned component does.
  auto* Surface = Make<TRecordWindow>(Resource.get());
  Resource->WorkSurfaceForm = Surface;
  Resource->GridForm = Make<TForm>(Resource.get());
  Resource->SetVariableID(42);
  Resource->SetVariableID(-1);
  // Both changes arrived, 42 and then -1: the window is told as well when no record is chosen any
  // more.
  EXPECT_EQ(Surface->Selected, (std::vector<int32_t>{42, -1}));
  EXPECT_EQ(Resource->VariableID(), -1);
  Resource->GridForm->Free();
  EXPECT_EQ(Resource->GridForm, nullptr);
  // Freeing one window must clear its own pointer and leave the others alone.
  EXPECT_EQ(Resource->WorkSurfaceForm, Surface);
  // A chart panel belongs to the main window: the resource follows it by free notification.
  auto* Main = Application().CreateForm<TForm>();
  auto* Chart = Make<TPanel>(Main);
  Resource->ChartPanel = Chart;
  Resource->FreeNotification(Chart);
  Chart->Free();
  EXPECT_EQ(Resource->ChartPanel, nullptr);
}

// ---- Rows written back and recreated ----

TEST_F(ResourcesTest, UpdatesWriteTheRowOnlyForARowsIdentity) {
  ConnectFarmers(50);
  TfwResource* Grid = ResByID(ResFarmersGrid);
  // Quotes and line breaks have to arrive as data, so the text is compared both in the object and
  // as read back from the row.
  Grid->UpdateObjectProperties(u"[Grid]\r\nColumns=3\r\nNote='quoted'");
  Grid->UpdateSQLStr(u"SELECT Name FROM Farmers WHERE Name <> 'x'");
  EXPECT_EQ(Grid->ObjectProperties, u"[Grid]\r\nColumns=3\r\nNote='quoted'");
  EXPECT_EQ(Rows(u"SELECT ObjectProperties, SQLStr FROM Resources WHERE ID = 1"),
            std::vector<std::string>{"[Grid]\r\nColumns=3\r\nNote='quoted'|SELECT Name FROM Farmers WHERE Name <> 'x'"});
  TfwResource* Missing = ResByName(u"missing");
  Missing->UpdateObjectProperties(u"lost");
  Missing->UpdateSQLStr(u"lost");
  // Searches the whole table for the text, so a write that landed in some other row would be found
  // too.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Resources WHERE ObjectProperties = 'lost' OR SQLStr = 'lost'"),
            std::vector<std::string>{"0"});
}

// Types have other identities on the second database, so the script names them by TypeID('...')
// and the comparison reads type names instead of numbers.
TEST_F(ResourcesTest, TheRecreationScriptRebuildsTheRowsOnASecondDatabase) {
  ConnectFarmers(50);
  TfwResource* Report = ResByID(ResFarmerReport);
  // Quotes, the script separator and line breaks inside the texts.
  Report->UpdateSQLStr(u"SELECT 'It''s done!' AS T\r\n\tFROM Farmers WHERE ID = %d");
  Report->UpdateObjectProperties(u"<?xml version=\"1.0\"?>\r\n<report name='a!b'/>");
  const int32_t Ids[] = {ResFarmerReport, ResAllCropsExcel, ResCropsByFarmer};
  std::u16string Script;
  for (int32_t Id : Ids) Script += ResByID(Id)->ReverseEngineerSQL();
  // Fixes the difference between NULL and '': the tables are NULL in the row and stay so, while
  // the empty ObjectProperties are written as ''. Writing '' for a table would change which users
  // see the row.
  EXPECT_EQ(U8(ResByID(ResAllCropsExcel)->ReverseEngineerSQL()),
            "INSERT INTO Resources (ID, \"Name\", LocationID, ComponentID, SQLStr, \"Description\", ObjectProperties, "
            "SecurityLevel, LinkTable, TargetTable) VALUES (3, 'All Crops Excel', TypeID('Program Resource'), "
            "TypeID('Save Excel'), 'SELECT * FROM Crops', 'Every crop', '', 0, NULL, NULL)!\r");
  // Used unchanged on both databases. The marker '<null>' keeps a NULL table apart from an empty
  // one, which would otherwise read alike as text.
  const char16_t Columns[] =
      u"SELECT R.ID, R.Name, T.Name, T1.Name, R.SQLStr, R.Description, R.ObjectProperties, R.SecurityLevel, "
      u"COALESCE(R.LinkTable, '<null>'), COALESCE(R.TargetTable, '<null>') FROM Resources R "
      u"LEFT JOIN Types T ON T.ID = R.LocationID LEFT JOIN Types T1 ON T1.ID = R.ComponentID "
      u"WHERE R.ID IN (2, 3, 7) ORDER BY R.ID";
  const std::vector<std::string> Original = Rows(Columns);
  ASSERT_EQ(Original.size(), 3u);

  // The second database: the framework's tables, its types in another order (other identities).
  DBObject()->Sess()->Execute(u"CREATE DATABASE Second PATH 'Second'");
  auto Second = std::make_unique<TKVRDatabase>(nullptr);
  // The same session, since that is where the CREATE DATABASE above was run.
  Second->SetSessionName(DBObject()->SessionName());
  Second->SetDatabaseName(u"fwSecond");
  Second->SetDatabase(u"Second");
  Second->Open();
  for (std::u16string_view Statement : DataDBScript()) Second->Execute(Statement);
  // The types must be in place before the script runs, because its TypeID calls look them up by
  // name.
  Second->Execute(u"INSERT INTO Types (Name) VALUES ('Gizmo'), ('Save Excel'), ('Grid'), ('Report'), ('Record'), "
                  u"('Program Resource')");
  // The position counts from 1 and is moved past each statement by NextSQLStatement, which is how
  // the loop advances.
  int32_t Position = 1;
  int32_t Statements = 0;
  for (;;) {
    const std::u16string Statement = NextSQLStatement(Script, Position, u'!');
    // After the last "!" just a carriage return is left. It trims to nothing and ends the loop.
    if (Trim(Statement).empty()) break;
    Second->Execute(Statement);
    ++Statements;
  }
  // A splitter that stopped at the "!" inside done! or a!b would have cut the first statement into
  // pieces.
  EXPECT_EQ(Statements, 3);
  auto Q = std::make_unique<TKVRQuery>(nullptr);
  Q->SetSessionName(DBObject()->SessionName());
  Q->SetDatabaseName(u"fwSecond");
  Q->SetSQLText(Columns);
  Q->Open();
  std::vector<std::string> Copied;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    std::string Line;
    // Joins the fields with "|" to match the form in which Rows gave the original.
    for (int32_t I = 0; I < Q->FieldCount(); ++I) Line += (I ? "|" : "") + U8(Q->Fields(I)->AsString());
    Copied.push_back(Line);
  }
  // The query is closed and freed before the database it reads from.
  Q->Close();
  Q.reset();
  Second->Close();
  Second.reset();
  // The rows agree in content and in order, as both lists come from the same ORDER BY.
  EXPECT_EQ(Copied, Original);
}

// ---- The services over the cache ----

TEST_F(ResourcesTest, QueriesAndDialogsReachTheResourcesByName) {
  // Asked before there is a connection, the service gives null, whereas ResourcesQ() itself raises
  // an exception.
  EXPECT_EQ(FrameworkServices().ResByName(u"All Crops Excel"), nullptr);
  try {
    ResourcesQ();
    ADD_FAILURE() << "made without a connection";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "Attempt to access ResourcesQ prior to database connection");
  }
  ConnectFarmers(50);
  const TfwResourceText* Found = FrameworkServices().ResByName(u"All Crops Excel");
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->SQLStr, u"SELECT * FROM Crops");
  EXPECT_EQ(FrameworkServices().ResByName(u"missing"), nullptr);
  TfwQuery* Q = ExecQ();
  Q->RefreshFromResource(u"All Crops Excel");
  // The query took its SQL from the resource by name and opened it: three crops.
  EXPECT_EQ(Q->RecordCount(), 3);
  Q->CloseUnprepare();
  // A disconnect frees the cache: the next connection reads the rows at the new user's level.
  EXPECT_FALSE(ResourcesQ()->ResExists(u"Secret Report"));
  DBObject()->Disconnect();
  // Level 85 is enough for the level 80 report that was hidden a moment ago. FreeResourcesQ is not
  // called in between, so the change proves that the disconnect did it.
  ConnectFarmers(85);
  EXPECT_TRUE(ResourcesQ()->ResExists(u"Secret Report"));
}

}  // namespace
}  // namespace kvr::test
