// The framework actions of business objects over the Farmers sample: the child-grid statement, the
// linked-row viewers, the menu headings, running an action by caption, attaching file notes and the
// record dashboard. The edit window, the dashboard and the file dialog are recording stand-ins.
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// ---- The child-grid statement ----

struct TChildSQLCase {
  // Script of the child's view, with a %s where the link condition goes.
  const char16_t* ViewScript;
  // Column that links the child to its parent. A blank one, empty or just spaces, falls back to
  // the parent's table name plus "ID": "Farmers" gives FarmersID.
  const char16_t* LinkField;
  bool Made;
  // Compared character by character. The condition brings its own blank on either side, so a
  // placeholder that stands between blanks leaves two in a row: "Crops %s ORDER" becomes "Crops
  // WHERE ... %d  ORDER".
  const char16_t* SQL;
};

// Each script is joined with the parent "Farmers". The %d in the results is no leftover: the
// statement keeps it as the slot for the parent record's identity, which is not known when the
// statement is built.
TEST(ChildGridSQL, ConditionGoesWhereTheScriptsPlaceholderStands) {
  const TChildSQLCase Cases[] = {
      // No WHERE: the WHERE form, before the ORDER BY where the placeholder stands.
      {u"SELECT * FROM Crops %s ORDER BY Name", u"", true,
       u"SELECT * FROM Crops  WHERE \"FarmersID\" = %d  ORDER BY Name"},
      // A last WHERE after FROM with no "=" after it: the AND form.
      {u"SELECT * FROM Crops WHERE Active %s", u"", true, u"SELECT * FROM Crops WHERE Active  AND \"FarmersID\" = %d "},
      // An "=" after the last WHERE: the WHERE form.
      {u"SELECT * FROM Crops WHERE Hectares = 3 %s", u"  ", true,
       u"SELECT * FROM Crops WHERE Hectares = 3  WHERE \"FarmersID\" = %d "},
      // Other percent signs in the script are not a format: they stay as written.
      {u"SELECT * FROM Crops WHERE Name LIKE '%ai%' %s ORDER BY Name", u"OwnerID", true,
       u"SELECT * FROM Crops WHERE Name LIKE '%ai%'  AND \"OwnerID\" = %d  ORDER BY Name"},
      {u"SELECT * FROM Crops WHERE Name LIKE '%d%s%' AND %s", u"", true,
       u"SELECT * FROM Crops WHERE Name LIKE '%d%s%' AND  AND \"FarmersID\" = %d "},
      // A doubled quote inside a literal keeps it a literal.
      {u"SELECT * FROM Crops WHERE Name <> 'O''Hara %s' %s", u"", true,
       u"SELECT * FROM Crops WHERE Name <> 'O''Hara %s'  AND \"FarmersID\" = %d "},
      // No FROM: nothing made.
      {u"SELECT 1 %s", u"", false, u""},
      {u"", u"", false, u""},
  };
  for (const TChildSQLCase& C : Cases) {
    // Declared inside the loop, so a statement from the case before cannot make this one pass.
    std::u16string SQL;
    EXPECT_EQ(ChildGridSQLFromViewScript(u"Farmers", C.ViewScript, C.LinkField, SQL), C.Made) << U8(C.ViewScript);
    // For a refused script just the return value is part of the contract; what the output string
    // then holds is left open.
    if (C.Made) {
      EXPECT_EQ(U8(SQL), U8(C.SQL)) << U8(C.ViewScript);
    }
  }
}

// ---- Stand-ins ----

class TRecordingBusObjForm : public TRecordingEditWindow, public IfwBusObjForm {
 public:
  // The page control is made along with the form, so PageControl() has a real one to hand out from
  // the start; dashboards and work surfaces are placed on it.
  explicit TRecordingBusObjForm(TComponent* AOwner) : TRecordingEditWindow(AOwner) {
    Pages = Make<TfwPageControl>(this, alClient, pcsNiceColor);
  }
  std::u16string ClassName() const override { return u"TRecordingBusObjForm"; }
  // Writes the call as one line, so a test can compare its arguments with a single string. An
  // empty link table shows as nothing before the first bar: "details |View Order Lines data for
  // Anna Berg|...".
  void ShowLinkTableChildRecordsDetails(const std::u16string& aLinkTable, const std::u16string& aTitle,
                                        const std::u16string& aSQL) override {
    Calls.push_back("details " + U8(aLinkTable) + "|" + U8(aTitle) + "|" + U8(aSQL));
  }
  void ShowChildGrid(const std::u16string& aTableName, const std::u16string& aChildTable,
                     const std::u16string& aSQL) override {
    Calls.push_back("child " + U8(aTableName) + "|" + U8(aChildTable) + "|" + U8(aSQL));
  }
  void ShowCommentsFileNotes(const std::u16string& aCaption) override { Calls.push_back("notes " + U8(aCaption)); }
  TfwPageControl* PageControl() override { return Pages; }

  TfwPageControl* Pages = nullptr;
  // Calls in the order they arrived, one line each. It belongs to the instance, so a count of 1
  // also shows that this very window got the call.
  std::vector<std::string> Calls;
};

// The setters just store their values and Execute() writes them down, so a line in Runs shows what
// had been set by the time the dashboard ran. Made counts constructions: Runs growing while Made
// stands still means that an existing dashboard was used again.
class TRecordingDashboard : public TComponent, public IfwDashboard {
 public:
  explicit TRecordingDashboard(TComponent* AOwner) : TComponent(AOwner) { ++Made; }
  std::u16string ClassName() const override { return u"TRecordingDashboard"; }
  void SetDashboardName(const std::u16string& aName) override { Name = U8(aName); }
  void SetLinkTable(const std::u16string& aTableName) override { LinkTable = U8(aTableName); }
  void SetVariableID(int32_t aID) override { VariableID = aID; }
  void SetCreationParent(TWinControl* aParent) override { Parent = aParent; }
  // Record 2 of Farmers, for example, gives "Farm Overview|Farmers|2".
  void Execute() override { Runs.push_back(Name + "|" + LinkTable + "|" + std::to_string(VariableID)); }

  // Static because the class registry makes the instances and a test has no pointer to them. The
  // values outlive each instance and each test, so SetUp has to reset them.
  static inline int32_t Made = 0;
  static inline std::vector<std::string> Runs;
  std::string Name, LinkTable;
  // Starts at -1 because 0 is a real value here: an entity dashboard is given identity 0, and a
  // call that was left out must not look the same.
  int32_t VariableID = -1;
  TWinControl* Parent = nullptr;
};

// Made shows whether a second export makes a new window or goes back to the first one.
class TRecordingExporter : public TForm, public IfwDataExporterWindow {
 public:
  explicit TRecordingExporter(TComponent* AOwner) : TForm(AOwner) { ++Made; }
  std::u16string ClassName() const override { return u"TRecordingExporter"; }
  void SetBusinessObjectTableName(const std::u16string& aTableName) override { Tables.push_back(U8(aTableName)); }
  static inline int32_t Made = 0;
  std::vector<std::string> Tables;
};

class TRecordingForecastGrid : public TForm, public IfwForecastsEntryGrid {
 public:
  explicit TRecordingForecastGrid(TComponent* AOwner) : TForm(AOwner) { ++Made; }
  std::u16string ClassName() const override { return u"TRecordingForecastGrid"; }
  void SetTableName(const std::u16string& aTableName) override { Table = U8(aTableName); }
  void SetLinkID(int32_t aID) override { LinkID = aID; }
  // Returns mrOk at once without a modal loop, which would leave the test waiting for a user. The
  // line holds the table and identity as they stood when the grid was shown, such as "Farmers:2".
  TModalResult ShowModal() override {
    Shown.push_back(Table + ":" + std::to_string(LinkID));
    return mrOk;
  }
  static inline int32_t Made = 0;
  static inline std::vector<std::string> Shown;
  std::string Table;
  int32_t LinkID = -1;
};

class BOActionBuildersTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    // A resources cache left by an earlier test of the program read another database.
    FreeResourcesQ();
    RegisterClass(fwFrameworkFormClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingBusObjForm>(O);
    });
    RegisterClass(fwDashboardClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingDashboard>(O);
    });
    RegisterClass(fwDataExporterClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingExporter>(O);
    });
    RegisterClass(fwForecastsEntryGridClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingForecastGrid>(O);
    });
    // These counters still hold the values of the test before; without the reset, an expectation
    // such as Made being 1 would depend on which tests ran earlier.
    TRecordingDashboard::Made = 0;
    TRecordingDashboard::Runs.clear();
    TRecordingExporter::Made = 0;
    TRecordingForecastGrid::Made = 0;
    TRecordingForecastGrid::Shown.clear();
    // The builders are installed before a test calls CreateBOsFromDB(), because actions such as
    // "Add FileNote(s)" are already made while the objects are being built.
    InstallBusObjActionBuilders();
    ConnectFarmers(50);
  }
  // Puts default-made values back in the hooks. This matters most for the main window hooks: the
  // dashboard test stores lambdas there that refer to a window on its own stack, which is gone
  // once the test body has ended.
  void TearDown() override {
    BusObjBuildHooks() = TfwBusObjBuildHooks();
    BusObjHooks().ResourceHandler = nullptr;
    BOActionHooks() = TfwBOActionHooks();
    MainWindowHooks() = TfwMainWindowHooks();
    FreeResourcesQ();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // Captions come back in the order of the action list, so a comparison with a fixed vector checks
  // the order as well as the content.
  static std::vector<std::string> Captions(TfwBusinessObject& aBO, TfwActionTarget aTarget, TfwActionType aType) {
    std::vector<std::string> Result;
    TfwActionList* L = aBO.ActionsList();
    for (int32_t I = 0; I < L->ActionCount(); ++I)
      if (auto* A = dynamic_cast<TfwAction*>(L->Actions(I)); A->ActionTarget == aTarget && A->ActionType == aType)
        Result.push_back(U8(A->Caption()));
    return Result;
  }
  static TfwAction* ActionCaptioned(TfwBusinessObject& aBO, std::u16string_view aCaption) {
    return aBO.ActionsList()->ActionByCaption(aCaption);
  }
  // The actions of the resources of those names, as the loaders make them.
  static void AddResourceActions(TfwBusinessObject& aBO, const std::vector<std::u16string>& aNames) {
    // Walks the whole resources query and picks out the wanted rows, so the actions are added in
    // the order of the query and not of aNames. A name with no resource is passed over silently,
    // which is why tests look the action up and check it afterwards.
    TfwResourcesQ* Q = ResourcesQ();
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const TfwResource& R = Q->Resource();
      if (std::find(aNames.begin(), aNames.end(), R.ResName) == aNames.end()) continue;
      // A new source for each row, so no field can carry over from the resource before.
      TfwResourceActionSource S;
      S.ID = R.ID;
      S.ResName = R.ResName;
      S.Component = R.Component;
      S.LinkTable = R.LinkTable;
      S.SecurityLevel = R.SecurityLevel;
      S.ActionTarget = R.ActionTarget;
      // ASSERT_NE returns from the function it stands in, which is why this helper is void. A
      // failure here ends the helper but not the calling test.
      ASSERT_NE(aBO.ActionsList()->AddResource(S), nullptr) << U8(R.ResName);
    }
  }
};

TEST_F(BOActionBuildersTest, ChildGridOverTheChildsViewScriptOrItsListResource) {
  // Inside the SQL literal a quote is written twice, so the stored script reads LIKE '%a%'. Its
  // percent signs have to come through the building of the statement unchanged.
  Run(u"UPDATE BusinessObjects SET ViewScript = 'SELECT * FROM Crops WHERE Name LIKE ''%a%'' %s' WHERE Name = "
      u"'Crops'");
  // This script has the placeholder but no FROM, which makes it the malformed one further down.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript) VALUES "
      u"('Sheds', 'N', 0, 40, 'SELECT ID %s')");
  // Comes after the changes to BusinessObjects, since the objects are built from the rows as they
  // are at this moment.
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);

  // With no link field given, the condition falls on FarmersID.
  TfwAction* Child = Farmers->AddChildGridItem(u"Crops", u"");
  ASSERT_NE(Child, nullptr);
  EXPECT_EQ(U8(Child->Caption()), "Crops linked to this record");
  EXPECT_EQ(U8(Child->SQLStr), "SELECT * FROM Crops WHERE Name LIKE '%a%'  AND \"FarmersID\" = %d ");
  EXPECT_EQ(U8(Child->LinkTable), "Crops");
  EXPECT_EQ(Child->ImageIndex(), 12);
  EXPECT_EQ(Child->ActionType, atChildGrid);
  EXPECT_EQ(Child->ActionTarget, atRecord);

  // The handler hands the statement to the edit window.
  Farmers->SetID(farmers::Anna);
  Child->Execute();
  auto* Form = dynamic_cast<TRecordingBusObjForm*>(Farmers->HolderForm());
  ASSERT_NE(Form, nullptr);
  ASSERT_EQ(Form->Calls.size(), 1u);
  // The %d is still unfilled: the action passes the statement on as built, and putting in Anna's
  // identity is left to the window.
  EXPECT_EQ(Form->Calls[0], "child Farmers|Crops|SELECT * FROM Crops WHERE Name LIKE '%a%'  AND \"FarmersID\" = %d ");

  // No FROM: the message box, and no action.
  const int32_t Before = Farmers->ActionsList()->ActionCount();
  // The expected dialog has to be queued before the call that raises it; VerifyAllUsed() then
  // proves that the box really appeared.
  ScriptedDialogs().Expect(dkMessage,
                           u"Error: \"ViewScript\" provided for \"Farmers\" Child Grid \"Sheds\" is not well formed, "
                           u"please edit the \"BusinessObjects\" record for \"Sheds\". ERR2426");
  EXPECT_EQ(Farmers->AddChildGridItem(u"Sheds", u"FarmersID"), nullptr);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Farmers->ActionsList()->ActionCount(), Before);

  // A "<parent><child>List" resource wins over the view script.
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
      u"('FarmersCropsList', 5, 7, 0, 1, 'SELECT Name FROM Crops WHERE FarmersID = %d')");
  // The resources are cached, and the cache may date from before the INSERT above. Freeing it
  // makes the next lookup read the new row.
  FreeResourcesQ();
  TfwAction* Listed = Farmers->AddChildGridItem(u"Crops", u"");
  ASSERT_NE(Listed, nullptr);
  // The resource's statement is taken over as written. It carries its own condition, so no second
  // WHERE or AND is added to it.
  EXPECT_EQ(U8(Listed->SQLStr), "SELECT Name FROM Crops WHERE FarmersID = %d");

  // A table without a business object, or above the user's level, gives nothing.
  EXPECT_EQ(Farmers->AddChildGridItem(u"Payroll", u""), nullptr);
  // "Nowhere" has no row in BusinessObjects, while "Payroll" above is the table that is out of the
  // user's reach. The answer is null for both, so callers must check it before using the action.
  EXPECT_EQ(Farmers->AddChildGridItem(u"Nowhere", u""), nullptr);
}

TEST_F(BOActionBuildersTest, ViewersNewItemsAndHeadings) {
  // The blank in the name is deliberate: it needs quotes in SQL, and the viewer action treats such
  // a table differently from "Crops".
  Run(u"CREATE TABLE \"Order Lines\" (ID INTEGER GENERATED ALWAYS AS IDENTITY, Qty INTEGER, PRIMARY KEY (ID))");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Order Lines', 'N', 0, 50), "
      u"('FarmerFields', 'N', 0, 51)");
  // The names are the table name plus "Viewer", which is how the statement is found when the
  // caller gives none.
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
      u"('CropsViewer', 5, 7, 0, 1, 'SELECT Name FROM Crops WHERE FarmersID = %d'), "
      u"('Order LinesViewer', 5, 7, 0, 1, 'SELECT Qty FROM \"Order Lines\"')");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);

  struct TViewerCase {
    const char16_t* Table;
    // Statement passed by the caller. One that is empty or just blanks gives way to the table's
    // "Viewer" resource; any other text wins over the resource, as the second "Crops" case shows.
    const char16_t* SQL;
    const char* WantSQL;
    // Empty for "Order Lines": a name with a blank in it is not kept as the link table, though the
    // caption still shows it in full.
    const char* WantLinkTable;
  };
  const TViewerCase Cases[] = {
      {u"Crops", u"  ", "SELECT Name FROM Crops WHERE FarmersID = %d", "Crops"},
      {u"Crops", u"SELECT 2 AS Two FROM Crops", "SELECT 2 AS Two FROM Crops", "Crops"},
      {u"Order Lines", u"", "SELECT Qty FROM \"Order Lines\"", ""},
  };
  for (const TViewerCase& C : Cases) {
    TfwAction* A = Farmers->AddLinkTableDetailsAction(C.Table, 33, C.SQL);
    ASSERT_NE(A, nullptr) << U8(C.Table);
    EXPECT_EQ(U8(A->Caption()), "View " + U8(C.Table));
    EXPECT_EQ(U8(A->SQLStr), C.WantSQL);
    EXPECT_EQ(U8(A->LinkTable), C.WantLinkTable);
    EXPECT_EQ(A->ActionType, atLinkTableGrid);
    EXPECT_EQ(A->ImageIndex(), 33);
  }
  // A statement of the caller's own does not get round the table's security level.
  EXPECT_EQ(Farmers->AddLinkTableDetailsAction(u"Payroll", 33, u"SELECT 1"), nullptr);

  // The viewer of a table with a blank shows its caption in the window's title.
  Farmers->SetID(farmers::Anna);
  ActionCaptioned(*Farmers, u"View Order Lines")->Execute();
  auto* Form = dynamic_cast<TRecordingBusObjForm*>(Farmers->HolderForm());
  ASSERT_EQ(Form->Calls.size(), 1u);
  // The title is the action's caption, " data for " and the name of the current record. Nothing
  // stands before the first bar because this action has no link table.
  EXPECT_EQ(Form->Calls[0], "details |View Order Lines data for Anna Berg|SELECT Qty FROM \"Order Lines\"");

  // New items: the handler and kind follow the link-table flag; the level is the table's.
  TfwAction* Linked = Farmers->AddNewItemAction(u"Crops", 12, true);
  ASSERT_NE(Linked, nullptr);
  EXPECT_EQ(U8(Linked->Caption()), "Add new Crops");
  EXPECT_EQ(Linked->ActionType, atNewLinkTableItem);
  // The 10 comes from the Crops object; no level is passed in the call.
  EXPECT_EQ(Linked->SecurityLevel, 10);
  TfwAction* Child = Farmers->AddNewItemAction(u"Crops", 12, false);
  // With the flag false the new row is a child of this record and not a linked item, so the kind
  // changes while the table and icon stay the same.
  EXPECT_EQ(Child->ActionType, atNewChild);
  EXPECT_EQ(Farmers->AddNewItemAction(u"Payroll", 12, false), nullptr);

  // Headings: only entity actions of four kinds.
  TfwBusinessObject* Fields = BusObjByName(u"FarmerFields");
  ASSERT_NE(Fields, nullptr);
  struct THeadingCase {
    TfwActionType Type;
    TfwActionTarget Target;
    // Null means that no heading may be added. The others are in upper case, with the joined name
    // split at its capital: "FarmerFields" becomes "FARMER FIELDS", then two blanks and the kind.
    const char* Caption;
  };
  const THeadingCase Headings[] = {{atReport, atEntity, "FARMER FIELDS  REPORTS"},
                                   {atAction, atEntity, "FARMER FIELDS  ACTIONS"},
                                   {atSearch, atEntity, "FARMER FIELDS  SEARCHES"},
                                   {atDashboard, atEntity, "FARMER FIELDS  DASHBOARDS"},
                                   {atReport, atRecord, nullptr},
                                   {atChildGrid, atEntity, nullptr}};
  for (const THeadingCase& H : Headings) {
    // A menu of its own for each case, so the count is 0 or 1 and owes nothing to the case before.
    TPopupMenu Menu(nullptr);
    Fields->AddDisabledMenuItem(Menu, H.Type, H.Target);
    if (H.Caption == nullptr) {
      EXPECT_EQ(Menu.Items().Count(), 0);
      continue;
    }
    ASSERT_EQ(Menu.Items().Count(), 1);
    EXPECT_EQ(U8(Menu.Items().Items(0)->Caption()), H.Caption);
    // Disabled, so that the heading is there to be read and cannot be chosen like the actions
    // around it.
    EXPECT_FALSE(Menu.Items().Items(0)->Enabled());
  }
  EXPECT_FALSE(Fields->EntityReportsDashboardsPresent());
  // The last argument, false, makes this an action of the entity and not of a record, so it counts
  // for the check below and turns up under atEntity.
  Fields->AddReport(u"Field list", [](TObject*) {}, false);
  EXPECT_TRUE(Fields->EntityReportsDashboardsPresent());
  EXPECT_EQ(Captions(*Fields, atEntity, atReport), std::vector<std::string>{"Field list"});
}

TEST_F(BOActionBuildersTest, RunActionByNameRunsOnlyAWholeCaption) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  Farmers->SetID(farmers::Bram);
  // Counts the handler's runs. The handler holds these locals by reference, so it must not be run
  // after this test has ended.
  int32_t Runs = 0;
  TObject* SenderSeen = nullptr;
  TfwAction* Mark =
      Farmers->AddAction(u"Mark Paid", [&](TObject* S) { ++Runs, SenderSeen = S; }, atAction, atRecord, 0, -1);

  // "Mark" is the beginning of "Mark Paid". Running the nearest match would start an action the
  // caller never named, so a partial caption must do no more than report.
  Farmers->RunActionByName(u"Mark");
  EXPECT_EQ(Runs, 0);
  EXPECT_EQ(LastTimedMessage(), "Action not found: \"Mark\"");
  Farmers->RunActionByName(u"Mark Paid");
  EXPECT_EQ(Runs, 1);
  // The handler gets the action itself as its sender, the same as after a click.
  EXPECT_EQ(SenderSeen, Mark);
  // The miss is logged as well as the hit, both with Bram's identity 2. The LIKE filter leaves out
  // other kinds of history rows, and ordering by ID shows that they were written in the order of
  // the calls.
  EXPECT_EQ(Rows(u"SELECT ChangeType, LinkID FROM EditHistory WHERE LinkTable = 'Farmers' AND ChangeType LIKE "
                 u"'Action%' ORDER BY ID"),
            (std::vector<std::string>{"Action not found: Mark|2", "Action triggered: Mark Paid|2"}));
}

TEST_F(BOActionBuildersTest, FileNotesAreAddedWithTheirExactNames) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // The row's LinkToComments made the file-note and comments actions.
  TfwAction* Add = ActionCaptioned(*Farmers, u"Add FileNote(s)");
  ASSERT_NE(Add, nullptr);
  EXPECT_EQ(Add->ActionType, atNewLinkTableItem);
  EXPECT_EQ(Add->ImageIndex(), 167);
  ASSERT_NE(ActionCaptioned(*Farmers, u"View Comments and FileNotes"), nullptr);
  ASSERT_NE(ActionCaptioned(*Farmers, u"Add new Comments"), nullptr);
  // AddNewButton: the entity action at the object's level.
  TfwAction* New = ActionCaptioned(*Farmers, u"Add new Farmers");
  ASSERT_NE(New, nullptr);
  EXPECT_EQ(New->ActionTarget, atEntity);
  EXPECT_EQ(New->SecurityLevel, 10);

  Farmers->SetID(farmers::Cara);
  auto* Form = RecordingWindow(*Farmers);
  // The window is fetched first and the count taken after it, so the difference below comes from
  // the action alone.
  const int32_t LoadsBefore = Form->ItemLoads;
  // The dialog gives several files as one string with a line break between them. The second name
  // has an apostrophe, which would end an SQL literal early if it were not escaped, and a blank,
  // which must not split it in two.
  ScriptedDialogs().Expect(dkOpenFile, u"Add FileNote(s)").Value = u"/srv/deeds/plan.pdf\n/srv/deeds/O'Neil map.png";
  Add->Execute();
  ScriptedDialogs().VerifyAllUsed();
  // One row for each file, linked to Cara's identity 3. The apostrophe is stored singly, as in the
  // real file name, with no doubled quote left from the SQL.
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, FileName, AuthorID FROM FileNotes WHERE LinkID = 3 ORDER BY ID"),
            (std::vector<std::string>{"Farmers|3|/srv/deeds/plan.pdf|1", "Farmers|3|/srv/deeds/O'Neil map.png|1"}));
  EXPECT_EQ(LastTimedMessage(), "2 file-note record(s) added \r/srv/deeds/plan.pdf, /srv/deeds/O'Neil map.png");
  // Two files but one reload: the window is refreshed once after the whole batch, not after each
  // row.
  EXPECT_EQ(Form->ItemLoads, LoadsBefore + 1);

  // Cancelled: nothing written.
  ScriptedDialogs().Expect(dkOpenFile, u"Add FileNote(s)").Accept = false;
  Add->Execute();
  ScriptedDialogs().VerifyAllUsed();
  // Still the two rows of the first run.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM FileNotes WHERE LinkID = 3"), std::vector<std::string>{"2"});
}

TEST_F(BOActionBuildersTest, RecordDashboardFollowsTheShownRecord) {
  // The two resources differ where it counts: the first statement has a %d for the shown record,
  // the second has none and counts the whole table.
  Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
      u"SQLStr) VALUES ('Farm Overview', 'Dash', 3, 10, 'Farmers', 0, 1, 'SELECT * FROM Farmers WHERE ID = %d'), "
      u"('Farm Totals', 'Dash', 2, 10, 'Farmers', 0, 1, 'SELECT COUNT(*) FROM Farmers')");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  AddResourceActions(*Farmers, {u"Farm Overview", u"Farm Totals"});
  TfwAction* Record = ActionCaptioned(*Farmers, u"Farm Overview");
  TfwAction* Entity = ActionCaptioned(*Farmers, u"Farm Totals");
  ASSERT_NE(Record, nullptr);
  ASSERT_NE(Entity, nullptr);
  EXPECT_EQ(Record->ActionType, atDashboard);

  Farmers->SetID(farmers::Bram);
  Record->Execute();
  // Bram is record 2, so the dashboard follows the identity set just before and not the one it was
  // built with.
  ASSERT_EQ(TRecordingDashboard::Runs, std::vector<std::string>{"Farm Overview|Farmers|2"});
  auto* Form = dynamic_cast<TRecordingBusObjForm*>(Farmers->HolderForm());
  ASSERT_NE(Form, nullptr);
  // The same dashboard again, now while the self-tests run: the table's greatest identity.
  DBObject()->TestingUnderway = true;
  Record->Execute();
  // The flag sits on the shared database object, so it is turned off as soon as the one call is
  // done; left on, it would change the identity that later runs get.
  DBObject()->TestingUnderway = false;
  // Two runs and one construction: the second run found the dashboard of the first and gave it a
  // new identity.
  EXPECT_EQ(TRecordingDashboard::Made, 1);
  ASSERT_EQ(TRecordingDashboard::Runs.size(), 2u);
  // Bram is still the current record, yet the identity is 3, the highest in Farmers, and not his
  // 2.
  EXPECT_EQ(TRecordingDashboard::Runs[1], "Farm Overview|Farmers|3");
  // Its parent was the edit window's page control.
  bool FoundParent = false;
  // The dashboard is looked for among the components the page control owns, so finding it also
  // shows that it will be freed together with that control.
  for (int32_t I = 0; I < Form->Pages->ComponentCount(); ++I)
    if (auto* D = dynamic_cast<TRecordingDashboard*>(Form->Pages->Components(I))) {
      EXPECT_EQ(D->Parent, Form->Pages);
      FoundParent = true;
    }
  EXPECT_TRUE(FoundParent);

  // The entity dashboard: identity 0, on the main window's page control.
  TForm MainWindow(nullptr);
  auto* MainPages = Make<TfwPageControl>(&MainWindow, alClient, pcsNiceColor);
  // Both lambdas point at objects local to this test, so they are valid just while it runs;
  // TearDown replaces the hooks afterwards.
  MainWindowHooks().MainWindow = [&MainWindow]() -> TCustomForm* { return &MainWindow; };
  MainWindowHooks().PageControl = [MainPages] { return MainPages; };
  Entity->Execute();
  ASSERT_EQ(TRecordingDashboard::Runs.size(), 3u);
  EXPECT_EQ(TRecordingDashboard::Runs[2], "Farm Totals|Farmers|0");
  // A second construction: the dashboard on the edit window is not taken over for another resource
  // on another page control.
  EXPECT_EQ(TRecordingDashboard::Made, 2);
  // The newest component is the last in the list, so the dashboard just made must be found at the
  // end.
  EXPECT_EQ(MainPages->ComponentCount() > 0 &&
                dynamic_cast<TRecordingDashboard*>(MainPages->Components(MainPages->ComponentCount() - 1)) != nullptr,
            true);
}

TEST_F(BOActionBuildersTest, ReportsAndWorkSurfacesRunWithTheRecord) {
  // The second branch registered below goes by the same name as this type.
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface', 'Resources', 'ComponentID')");
  Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
      u"SQLStr) VALUES ('Crop Summary', 'All', 2, 8, 'Farmers', 0, 1, 'SELECT * FROM Crops'), "
      u"('Farm Surface', 'Surface', 3, 12, 'Farmers', 0, 1, 'SELECT * FROM Farmers WHERE ID = %d')");
  // Both branches write here through a reference, so they have to be unregistered before this
  // vector goes out of scope.
  std::vector<std::string> Ran;
  // Stands in for building a real report: it notes the resource, its link table and the identity,
  // and whether a parent was given. The null result means that no control was made.
  RegisterResourceBranch(u"Report", [&Ran](TfwResource& R, TWinControl* aParent) -> TWinControl* {
    Ran.push_back("report " + U8(R.ResName) + "|" + U8(R.LinkTable) + "|" + std::to_string(R.VariableID()) + "|" +
                  (aParent == nullptr ? "no parent" : "parent"));
    return nullptr;
  });
  // A work surface is given a tab sheet as its parent, where a report gets none. The sheet's
  // caption is noted to show that the page is already named after the action when the branch runs.
  RegisterResourceBranch(u"WorkSurface", [&Ran](TfwResource& R, TWinControl* aParent) -> TWinControl* {
    auto* Sheet = dynamic_cast<TTabSheet*>(aParent);
    Ran.push_back("surface " + U8(R.ResName) + "|" + (Sheet != nullptr ? U8(Sheet->Caption()) : "no sheet"));
    return nullptr;
  });
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  AddResourceActions(*Farmers, {u"Farmer Report", u"Crop Summary", u"Farm Surface"});
  Farmers->SetID(farmers::Bram);
  ActionCaptioned(*Farmers, u"Farmer Report")->Execute();
  ActionCaptioned(*Farmers, u"Crop Summary")->Execute();
  // Set for the one report run that follows, so that its identity can be compared with the first
  // run of the same report.
  DBObject()->TestingUnderway = true;
  ActionCaptioned(*Farmers, u"Farmer Report")->Execute();
  DBObject()->TestingUnderway = false;
  TfwAction* Surface = ActionCaptioned(*Farmers, u"Farm Surface");
  ASSERT_NE(Surface, nullptr);
  EXPECT_EQ(Surface->ActionType, atWorkSurface);
  Surface->Execute();
  // A second run only brings the page forward.
  Surface->Execute();
  // A null branch takes the registration away. The table of branches is not part of what TearDown
  // resets, so it has to be done here.
  RegisterResourceBranch(u"Report", nullptr);
  RegisterResourceBranch(u"WorkSurface", nullptr);
  // Five runs but four lines, as the second run of the surface does not reach the branch. "Farmer
  // Report" gets Bram's 2 and then, under the flag, the highest identity 3; "Crop Summary" belongs
  // to the entity and gets 0.
  EXPECT_EQ(Ran, (std::vector<std::string>{"report Farmer Report|Farmers|2|no parent",
                                           "report Crop Summary|Farmers|0|no parent",
                                           "report Farmer Report|Farmers|3|no parent",
                                           "surface Farm Surface|Farm Surface"}));
  auto* Form = dynamic_cast<TRecordingBusObjForm*>(Farmers->HolderForm());
  ASSERT_NE(Form, nullptr);
  ASSERT_NE(Form->Pages->PageByCaption(u"Farm Surface"), nullptr);
  EXPECT_EQ(Form->Pages->ActivePage(), Form->Pages->PageByCaption(u"Farm Surface"));
  // The identity stays on the resource after the run, so whatever the surface reads later still
  // refers to Bram.
  EXPECT_EQ(ResByName(u"Farm Surface")->VariableID(), farmers::Bram);
}

TEST_F(BOActionBuildersTest, LinkedItemsExportsForecastsAndSearches) {
  Run(u"CREATE TABLE Forecasts (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"Amount INTEGER, PRIMARY KEY (ID))");
  // Made before CreateBOsFromDB(), as AddForecasts() builds its child grid from the view script of
  // this object.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript) VALUES "
      u"('Forecasts', 'H', 0, 181, 'SELECT * FROM Forecasts %s')");
  // Chosen to cover the edges: a link table in capitals, a description that is NULL, and a search
  // of another table that must not show up under Farmers.
  Run(u"INSERT INTO Searches (LinkTable, Name, Description, SQLStr, ObjectProperties) VALUES "
      u"('FARMERS', 'Late payers', ' - owing since last season', 'SELECT * FROM Farmers', 'X=1'), "
      u"('Farmers', 'All', NULL, 'SELECT * FROM Farmers', NULL), ('Crops', 'Big', NULL, 'SELECT 1', NULL)");
  // Comments edits through the link-table query.
  RegisterClass(fwLinkTableQueryClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwLinkTableQ>(O, u"Comments");
  });
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  TfwBusinessObject* Comments = BusObjByName(u"Comments");
  ASSERT_NE(Farmers, nullptr);
  ASSERT_NE(Comments, nullptr);
  Farmers->SetID(farmers::Bram);

  // A new comment is linked to the shown farmer.
  ActionCaptioned(*Farmers, u"Add new Comments")->Execute();
  // The cast depends on the class registered at the top of this test: it makes the dataset of
  // Comments a link-table query, which can hold the table and identity of the parent.
  auto* LinkQ = dynamic_cast<TfwLinkTableQ*>(Comments->Dataset());
  ASSERT_NE(LinkQ, nullptr);
  EXPECT_EQ(U8(LinkQ->LinkTable()), "Farmers");
  EXPECT_EQ(LinkQ->LinkID, farmers::Bram);
  EXPECT_EQ(Comments->State(), dsInsert);
  // The insert is dropped again, so that no half-made comment is still pending when the next step
  // posts the farmer.
  Comments->Cancel();
  // A new child row: the farmer is posted first, then the child inserts.
  TfwBusinessObject* Crops = BusObjByName(u"Crops");
  ASSERT_NE(Crops, nullptr);
  TfwAction* NewCrop = Farmers->AddNewItemAction(u"Crops", 12, false);
  ASSERT_NE(NewCrop, nullptr);
  NewCrop->Execute();
  EXPECT_EQ(Crops->State(), dsInsert);
  Crops->Cancel();

  // The exporter is made once and given the table each time.
  TfwAction* Export = Farmers->AddExportDataAction();
  EXPECT_EQ(U8(Export->Caption()), "Export data from \"Farmers\"");
  EXPECT_EQ(Export->ActionTarget, atEntity);
  Export->Execute();
  // The second run is there for the count that follows: it must go back to the existing window.
  Export->Execute();
  EXPECT_EQ(TRecordingExporter::Made, 1);

  // Forecasts: four actions; one grid for the record and the table.
  Farmers->AddForecasts();
  for (const char16_t* Caption : {u"Add new Forecasts", u"Forecasts linked to this record",
                                  u"Insert New Forecasts Linked to this Record", u"Insert New Forecasts Linked to Farmers"})
    ASSERT_NE(ActionCaptioned(*Farmers, Caption), nullptr) << U8(Caption);
  // Forecasts can belong to different tables, so the condition is on the general LinkID column and
  // not on FarmersID as for a plain child grid.
  EXPECT_EQ(U8(ActionCaptioned(*Farmers, u"Forecasts linked to this record")->SQLStr),
            "SELECT * FROM Forecasts  WHERE \"LinkID\" = %d ");
  EXPECT_EQ(ActionCaptioned(*Farmers, u"Insert New Forecasts Linked to Farmers")->SecurityLevel, 70);
  ActionCaptioned(*Farmers, u"Insert New Forecasts Linked to this Record")->Execute();
  ActionCaptioned(*Farmers, u"Insert New Forecasts Linked to Farmers")->Execute();
  EXPECT_EQ(TRecordingForecastGrid::Made, 1);
  // One grid serves both actions, so each has to set the identity afresh: 2 for the shown farmer,
  // then 0 for the table as a whole. A forgotten reset would show "Farmers:2" twice.
  EXPECT_EQ(TRecordingForecastGrid::Shown, (std::vector<std::string>{"Farmers:2", "Farmers:0"}));

  // Searches: the table's rows whatever the letter case of LinkTable, replaced on each refresh.
  for (int Round = 0; Round < 2; ++Round) {
    // The second round is the real check: a refresh that added without removing the old actions
    // would give four captions.
    Farmers->RefreshSearches();
    // The caption is name plus description. "Late payers" and its 26-character description make 37
    // characters, and the last letter is cut off; "All" has a NULL description and stays bare.
    // "All" comes first though it was inserted second.
    EXPECT_EQ(Captions(*Farmers, atEntity, atSearch),
              (std::vector<std::string>{"All", "Late payers - owing since last seaso"}))
        << Round;
  }
  TfwAction* Late = ActionCaptioned(*Farmers, u"Late payers - owing since last seaso");
  EXPECT_EQ(U8(Late->ObjectProperties), "X=1");
  // The row says "FARMERS", but the action carries the object's own spelling, so later comparisons
  // by table name still match.
  EXPECT_EQ(U8(Late->LinkTable), "Farmers");
  // With no view grid registered the search cannot open, which names the clicked search.
  Late->Execute();
  EXPECT_EQ(LastTimedMessage(), "SQLStr for View \"Late payers - owing since last seaso\" badly formated ERR682");
}

}  // namespace
}  // namespace kvr::test
