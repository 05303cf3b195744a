// The Resources query over the Farmers sample: a post keeping a loaded report (a stand-in reports list)
// and the cached resource in step, the duplicate-name warning, the ObjectProperties editors (the
// script editor through a stand-in, the text window with its template import), and the static tree
// command with its save adding missing linked resources.
#include "framework/controls/fwsyntaxedit.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/forms/fwsettingseditors.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwresourcesq.h"
#include "framework/model/fwscriptdm.h"
#include "framework/model/fwscripteditorseam.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/script/screngine.h"
#include "platform/ui/report/report.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Resources rows this file adds after the sample's ten.
constexpr int32_t ResBonusScript = 11;
// The Types insert in SetUp names no ID, so this is the number the database is expected to hand
// out. SetUp asserts it, because the Bonus Script row refers to its component by the literal 12;
// another ID would leave that row pointing at the wrong kind.
constexpr int32_t CompScriptAction = 12;

// Gives each test the sample data plus one script-action resource, and a TResourcesQ of its own
// that tests point at a row with SetID. The resource cache, the hooks, the global script unit and
// the class registry outlive a test, so both SetUp and TearDown have to deal with them and not
// just with Q.
class ResourcesQTest : public FarmersDBTest {
 protected:
  // The order matters: the rows and the LinkField column must exist before the cache is dropped
  // and Q is built, and the recording windows must be registered before a test calls
  // CreateBOsFromDB.
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    ConnectFarmers(50);
    Run(u"ALTER TABLE Resources ADD COLUMN LinkField VARCHAR(60)");
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Pascal Script Action', 'Resources', 'ComponentID')");
    Run(u"INSERT INTO Resources (ID, Name, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
        u"ObjectProperties) VALUES (11, 'Bonus Script', 3, 12, 'Farmers', 'Farmers', 0, 'begin end.')");
    ASSERT_EQ(Rows(u"SELECT ID FROM Types WHERE Name = 'Pascal Script Action'"),
              std::vector<std::string>{std::to_string(CompScriptAction)});
    // The cache reads the rows once: start it over these.
    FreeResourcesQ();
    Q = std::make_unique<TResourcesQ>(nullptr);
  }
  // Q goes first, while the database and the registered classes are still there. The hooks are
  // then put back to empty ones, since a test may have set lambdas that capture its locals by
  // reference, and unregistering the classes keeps an editor class chosen by one test out of the
  // next.
  void TearDown() override {
    Q.reset();
    ResourcesQHooks() = TfwResourcesQHooks();
    GlobalUnit().Clear();
    FreeResourcesQ();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  // Leaves the query in edit state with the new value; nothing reaches the database until the
  // caller posts.
  void EditField(std::u16string_view aName, std::u16string_view aValue) {
    Q->Edit();
    Q->FieldByName(aName)->SetAsString(std::u16string(aValue));
  }
  std::unique_ptr<TResourcesQ> Q;
};

// Each case posts the same SQL to the report's row and differs only in what the reports list holds
// beforehand. Only a loaded report whose SQL differs is rewritten, exactly once. The row itself is
// saved in all three cases.
TEST_F(ResourcesQTest, APostKeepsALoadedReportAndTheCachedResourceInStep) {
  struct {
    const char* Case;
    bool Loaded;
    const char16_t* ReportSQL;
    bool ExpectChange;
  } Cases[] = {
      {"NotLoaded", false, u"", false},
      {"LoadedWithTheSameSQL", true, u"SELECT Name FROM Farmers WHERE ID = %d", false},
      {"LoadedWithOtherSQL", true, u"SELECT * FROM Farmers WHERE ID = %d", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    std::map<int32_t, std::u16string> Reports;
    if (C.Loaded) Reports[farmers::ResFarmerReport] = C.ReportSQL;
    int32_t Sets = 0;
    // Returning false means the report is not loaded, and aSQL is then left untouched. With true,
    // aSQL receives the text the post compares against: in the last case "SELECT * ..." against
    // the posted "SELECT Name ...", which leads to one call of the setter below.
    ResourcesQHooks().LoadedReportSQL = [&](int32_t aID, std::u16string& aSQL) {
      auto It = Reports.find(aID);
      if (It == Reports.end()) return false;
      aSQL = It->second;
      return true;
    };
    ResourcesQHooks().SetLoadedReportSQL = [&](int32_t aID, const std::u16string& aSQL) {
      ++Sets;
      Reports[aID] = aSQL;
    };
    // Rows posted by the previous case stay in the table, so the cache is dropped to be read
    // again. Cached must be fetched after this, as a pointer from before would belong to the old
    // cache.
    FreeResourcesQ();
    TfwResource* Cached = ResByID(farmers::ResFarmerReport);
    ASSERT_EQ(Cached->ID, farmers::ResFarmerReport);
    const std::u16string CachedBefore = Cached->SQLStr;
    Q->SetID(farmers::ResFarmerReport);
    ASSERT_TRUE(Q->Active());
    EditField(u"SQLStr", u"SELECT Name FROM Farmers WHERE ID = %d");
    Q->Post();
    EXPECT_EQ(Sets, C.ExpectChange ? 1 : 0);
    // Reads through the pointer taken before the post, so the resource object has to be changed in
    // place; a post that rebuilt the cache would leave this pointer dangling.
    EXPECT_EQ(U8(Cached->SQLStr), C.ExpectChange ? "SELECT Name FROM Farmers WHERE ID = %d" : U8(CachedBefore));
    if (C.Loaded) {
      EXPECT_EQ(U8(Reports[farmers::ResFarmerReport]), "SELECT Name FROM Farmers WHERE ID = %d");
    }
    EXPECT_EQ(Rows(u"SELECT SQLStr FROM Resources WHERE ID = 2"),
              std::vector<std::string>{"SELECT Name FROM Farmers WHERE ID = %d"});
  }
}

// Runs the command twice over business objects already created, answering No and then Yes.
// DashboardsLoaded is cleared beforehand because it is the evidence that the resources were
// attached again: it must stay false after No and be true after Yes.
TEST_F(ResourcesQTest, RefreshResourcesAsksAndReattachesOnYes) {
  BusObjList().CreateBOsFromDB();
  // Marks the list as not yet given its resources; PopulateResources sets the mark.
  BusObjList().DashboardsLoaded = false;
  ScriptedDialogs().Expect(dkMessage, SfwRefreshResourcesQuestion).Result = mrNo;
  Q->RefreshResourcesClick(nullptr);
  // The timed message comes after a No as well, so it says only that the command finished, not
  // that anything was reattached.
  EXPECT_EQ(LastTimedMessage(), "Done");
  EXPECT_FALSE(BusObjList().DashboardsLoaded);
  ScriptedDialogs().Expect(dkMessage, SfwRefreshResourcesQuestion).Result = mrYes;
  Q->RefreshResourcesClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(BusObjList().DashboardsLoaded);
  EXPECT_EQ(LastTimedMessage(), "Done");
}

// The comparison ignores case: "farmers GRID" collides with the name of resource 1. The warning
// lists the other rows' IDs and leaves out the edited row, 2. It is advice only, and the post goes
// through.
TEST_F(ResourcesQTest, ADuplicateNameWarnsAndTheRowIsStillSaved) {
  Q->SetID(farmers::ResFarmerReport);
  EditField(u"Name", u"farmers GRID");
  ScriptedDialogs().Expect(dkMessage, u"Other resources are named \"farmers GRID\": ID1\r"
                                      u"Resource names should be unique, please change this one.");
  Q->Post();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT Name FROM Resources WHERE ID = 2"), std::vector<std::string>{"farmers GRID"});
  // A name of its own warns of nothing.
  EditField(u"Name", u"Farmer Report Two");
  Q->Post();
  // The record count covers the whole test, so one means that the first post's warning is still
  // the only dialog and the second post showed none.
  EXPECT_TRUE(ScriptedDialogs().Records().size() == 1u);
}

// Goes through three outcomes of the same command: no usable editor, a real editor that tests and
// saves a script, and a resource missing from the cache. The business objects are created first
// because the editor's data module works on the dataset of the target, Farmers.
TEST_F(ResourcesQTest, AScriptActionOpensTheScriptEditorOverTheTargetsDataSet) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // Without an editor (here a registered class that is no script editor) the user is told and nothing
  // changes.
  RegisterClass(fwScriptEditorFormClass, [](TComponent* O) { return std::make_unique<TForm>(O); });
  Q->SetID(ResBonusScript);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SNoScriptEditor));
  Q->View_ObjectProperties_For_This_Resource();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(U8(ResByID(ResBonusScript)->ObjectProperties), "begin end.");

  // Replaces the plain form registered above with the real editor class, so the same call now
  // finds an editor it can use.
  RegisterSettingsEditorClasses();
  int32_t Opened = 0;
  // Only sets up what happens when the modal editor opens; the body runs inside the
  // View_ObjectProperties_For_This_Resource call below. Opened proves that it did run, since the
  // expectations inside would otherwise be skipped without notice.
  ExpectModal<TfwScriptEditorForm>([&](TfwScriptEditorForm& E) {
    ++Opened;
    EXPECT_EQ(U8(E.ScriptEdit->Text()), "begin end.");
    EXPECT_EQ(E.ResourceID(), ResBonusScript);
    ASSERT_NE(E.DM, nullptr);
    // The script must see the target's own dataset, not the Resources query that opened the
    // editor.
    EXPECT_EQ(E.DM->Q(), Farmers->Dataset());
    // Test compiles the editor's script over Q and the target's registrations.
    E.ScriptEdit->SetText(u"begin Q.First; ShowMessage(IntToStr(DM.RecordCount)); end.");
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwScriptCompiledOK));
    E.TestClick();
    ScriptedDialogs().VerifyAllUsed();
    E.ScriptEdit->SetText(u"begin ShowMessage('edited'); end.");
    E.btnSave->SetEnabled(true);
    E.SaveClick();
    E.Close();
  });
  Q->View_ObjectProperties_For_This_Resource();
  EXPECT_EQ(Opened, 1);
  // A save has to reach both places: the cached resource, from which ResByID answers, and the row,
  // checked next with a separate select.
  EXPECT_EQ(U8(ResByID(ResBonusScript)->ObjectProperties), "begin ShowMessage('edited'); end.");
  EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = 11"),
            std::vector<std::string>{"begin ShowMessage('edited'); end."});
  // Script actions never go through the text window, so its form must not have been created on the
  // way.
  EXPECT_EQ(Q->SynMemoForm, nullptr);
  // A row the cache does not hold opens nothing.
  Run(u"INSERT INTO Resources (ID, Name, ComponentID, SecurityLevel) VALUES (12, 'Hidden Script', 12, 99)");
  Q->SetID(12);
  Q->View_ObjectProperties_For_This_Resource();
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(Q->SynMemoForm, nullptr);
  RegisterClass(fwScriptEditorFormClass, [](TComponent* O) { return std::make_unique<TForm>(O); });
}

// A report resource is no script action, so its ObjectProperties open in the memo window, which
// stays open while the test works on it. The memo is bound to the field, and the Post button
// carries its text to row 2.
TEST_F(ResourcesQTest, AnotherKindEditsObjectPropertiesInTheTextWindow) {
  Q->SetID(farmers::ResFarmerReport);
  Q->View_ObjectProperties_For_This_Resource();
  ASSERT_NE(Q->SynMemoForm, nullptr);
  EXPECT_TRUE(Q->SynMemoForm->Visible());
  EXPECT_NE(Q->SynMemoForm->MainToolbar->ControlByCaption(u"Import From File"), nullptr);
  EXPECT_NE(Q->SynMemoForm->MainToolbar->ControlByCaption(u"Export to File"), nullptr);
  EXPECT_EQ(U8(Q->SynMemoForm->SyntaxMemo->DataField()), "ObjectProperties");
  Q->SynMemoForm->SyntaxMemo->SetText(u"<KvrReport Version=\"1\" Name=\"Edited\"/>");
  Click(Q->SynMemoForm->tbPost);
  EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = 2"),
            std::vector<std::string>{"<KvrReport Version=\"1\" Name=\"Edited\"/>"});
  // Export writes the editor's text to the file chosen.
  const std::string File = Folder.Path() + "/exported.txt";
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(File);
  Q->ExportToFileClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  std::ifstream In(File);
  std::string Written((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Searching backwards from position 0 makes this a prefix test, so the file may hold something
  // after the text, such as a closing line break.
  EXPECT_EQ(Written.rfind("<KvrReport Version=\"1\" Name=\"Edited\"/>", 0), 0u) << Written;
}

// Import replaces the field's text with what the report engine makes of the file, then waits for a
// post. A prior text is offered to the change log only when it is long enough.
TEST_F(ResourcesQTest, ATemplateIsImportedThroughTheReportEngine) {
  const std::string File = Folder.Path() + "/farmer.kvr";
  {
    std::ofstream Out(File);
    Out << "<KvrReport Version=\"1\" Name=\"Farmer\">\n  <Band Kind=\"ReportTitle\" Name=\"Title\" Height=\"10\">"
           "<Text Name=\"T1\" Width=\"50\" Height=\"5\" Text=\"Farmers\"/></Band>\n</KvrReport>\n";
  }
  // The expected text is the file loaded and saved again by the engine, not the file's own bytes,
  // so differences in layout between the two do not matter.
  TReport Oracle;
  Oracle.LoadFromFile(Utf8ToUtf16(File));
  const std::u16string Expected = Oracle.SaveToString();
  // The two texts sit on either side of the limit: 30 characters are replaced without a question,
  // 31 bring up the one about saving the prior version.
  struct {
    const char* Case;
    const char16_t* Before;
    bool AsksForPriorVersion;
  } Cases[] = {{"ShortText", u"123456789012345678901234567890", false},
               {"LongText", u"1234567890123456789012345678901", true}};
  Q->SetID(farmers::ResFarmerReport);
  Q->View_ObjectProperties_For_This_Resource();
  ASSERT_NE(Q->SynMemoForm, nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    // The window stays open between cases, and the first import has left a whole report in it.
    // Setting the text again gives the second case its exact 31 characters.
    Q->SynMemoForm->SyntaxMemo->SetText(C.Before);
    ScriptedDialogs().Expect(dkMessage, SfwImportTemplateQuestion).Result = mrYes;
    ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(File);
    if (C.AsksForPriorVersion)
      ScriptedDialogs().Expect(dkMessage, u"Save Prior version to System \"ChangeLog\"?").Result = mrNo;
    Q->ImportTemplateClick(nullptr);
    ScriptedDialogs().VerifyAllUsed();
    // The import fills the field of the window's own query and enables Post, but the row changes
    // only with the PostClick below.
    EXPECT_EQ(Q->LocalQ->FieldByName(u"ObjectProperties")->AsString(), Expected);
    EXPECT_TRUE(Q->SynMemoForm->tbPost->Enabled());
    Q->SynMemoForm->PostClick(nullptr);
    EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = 2"), std::vector<std::string>{U8(Expected)});
  }
  // No to the question imports nothing.
  ScriptedDialogs().Expect(dkMessage, SfwImportTemplateQuestion).Result = mrNo;
  Q->ImportTemplateClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
}

// Two nodes in ini form: Crops has ParentID R, the PositionID of Farm, which makes it Farm's
// child. Farm links a resource by name, while the blank ResourceName of Crops links none and so
// has nothing to be looked up.
constexpr char16_t FarmTree[] =
    u"[Farm]\r\nParentID=0\r\nPositionID=R\r\nBOID=-1\r\nStateID=-1\r\nReadOnly=False\r\nTableName=\r\n"
    u"ResourceName=farmers grid\r\n\r\n"
    u"[Crops]\r\nParentID=R\r\nPositionID=C\r\nBOID=-1\r\nStateID=-1\r\nReadOnly=False\r\nTableName=\r\n"
    u"ResourceName=\r\n\r\n";

TEST_F(ResourcesQTest, TheStaticTreeSaveAddsOnlyMissingLinkedResources) {
  // Blank SQL lets row 4 be taken as a tree, and filling both link texts gets the save past its
  // check for them.
  Run(u"UPDATE Resources SET SQLStr = '', LinkTable = 'Farmers', LinkField = 'ID' WHERE ID = 4");
  const std::vector<std::string> Count = Rows(u"SELECT COUNT(*) FROM Resources");
  Q->SetID(farmers::ResBlankLinkTable);
  ScriptedDialogs().Expect(dkMessage, SfwEditAsStaticTree).Result = mrYes;
  Q->Add_or_Edit_Static_Tree_Resource();
  ASSERT_NE(Q->StaticTableCreationForm, nullptr);
  EXPECT_TRUE(Q->StaticTableCreationForm->Visible());
  // Every node names an existing resource (ignoring case): nothing is asked or added.
  Q->StaticTableCreationForm->SetIniStr(FarmTree);
  Q->StaticTableCreationForm->SaveClick(nullptr);
  EXPECT_EQ(U8(Q->FieldByName(u"SQLStr")->AsString()), U8(FarmTree));
  // The save puts the tree into SQLStr and leaves the query editing; the row gets it only from the
  // Post at the end.
  EXPECT_TRUE(Q->State() == dsEdit);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Resources"), Count);
  // A missing one is asked for and added as a bare row; the summary names it.
  std::u16string WithMissing = FarmTree;
  // Searching from the end finds the entry of Crops rather than Farm's. The 13 is the length of
  // "ResourceName=", so the new name lands where the blank was.
  WithMissing.replace(WithMissing.rfind(u"ResourceName="), 13, u"ResourceName=Crop Yields");
  Q->StaticTableCreationForm->SetIniStr(WithMissing);
  ScriptedDialogs()
      .Expect(dkMessage, u"New Tree-Resource contains linked Resource \"Crop Yields\"Add this to the Resources "
                         u"data-table now?")
      .Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"1 new resource-records added, add SQL to them when you have finished "
                                      u"editing the tree.\rCrop Yields, ");
  Q->StaticTableCreationForm->SaveClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // Columns are joined with a bar, so the two empty places after the name show that neither SQL
  // nor a component was filled in.
  EXPECT_EQ(Rows(u"SELECT Name, SQLStr, ComponentID FROM Resources WHERE Name = 'Crop Yields'"),
            std::vector<std::string>{"Crop Yields||"});
  Q->Post();
  EXPECT_EQ(Rows(u"SELECT SQLStr FROM Resources WHERE ID = 4"), std::vector<std::string>{U8(WithMissing)});
}

// Covers the two refusals: a resource with SQL of its own never gets the tree window, and a row
// lacking one link text gets the window but cannot save from it.
TEST_F(ResourcesQTest, TheStaticTreeCommandRefusesSQLAndTheSaveNeedsBothLinkTexts) {
  Q->SetID(farmers::ResFarmersGrid);
  ScriptedDialogs().Expect(dkMessage, SfwNotATreeResource);
  Q->Add_or_Edit_Static_Tree_Resource();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Q->StaticTableCreationForm, nullptr);

  Run(u"UPDATE Resources SET SQLStr = '', LinkTable = 'Farmers', LinkField = NULL WHERE ID = 4");
  Q->SetID(farmers::ResBlankLinkTable);
  ScriptedDialogs().Expect(dkMessage, SfwEditAsStaticTree).Result = mrYes;
  Q->Add_or_Edit_Static_Tree_Resource();
  ASSERT_NE(Q->StaticTableCreationForm, nullptr);
  Q->StaticTableCreationForm->SetIniStr(FarmTree);
  ScriptedDialogs().Expect(dkMessage, SfwLinkFieldsBlank);
  Q->StaticTableCreationForm->SaveClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // The refused save must stop before it touches the field, so the tree text stays in the window
  // alone.
  EXPECT_EQ(Q->FieldByName(u"SQLStr")->AsString(), u"");
  Q->Cancel();
}

}  // namespace
}  // namespace kvr::test
