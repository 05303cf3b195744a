// The built-in runners of the resource kinds over the Farmers sample: the grid window reused and moved,
// the CSV export and its file name, the e-mail queue, the data viewer's style sheet, the kanban and
// work-surface stand-ins made by class name, the script action on the target's rows and the tree
// refusals.
#include "tests/framework/model/fw_farmersfixture.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "engine/base/kvrsqltext.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresourcerunner.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_u8.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

using namespace farmers;

class ResourceRunnerTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    InstallResourceServices();
    // Commands are noted and not run, so offering to open a file starts nothing on the test
    // machine.
    FOldRunner = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string&) {
      std::string Line;
      // Joins the arguments with single blanks: "xdg-open" and "/x/out.csv" become "xdg-open
      // /x/out.csv", the form in which the tests compare them.
      for (const std::string& Arg : Argv) Line += (Line.empty() ? "" : " ") + Arg;
      Commands.push_back(Line);
      return 0;
    });
  }
  void TearDown() override {
    // The runner set above captures this fixture and must not stay behind once the fixture is
    // destroyed.
    SetOSCommandRunner(std::move(FOldRunner));
    CreateEmailSeam() = nullptr;
    // Some tests change the Component of objects got from ResByID. Dropping the resources here
    // keeps such changes from the next test.
    FreeResourcesQ();
    FarmersDBTest::TearDown();
  }
  // A resource of aComponent that is no row.
  static std::unique_ptr<TfwResource> Resource(std::u16string_view aComponent, std::u16string_view aSQL) {
    // Made without an owner component, so the unique_ptr alone frees it, and with it the windows
    // it owns.
    auto R = std::make_unique<TfwResource>(nullptr);
    R->ID = 4711;
    // The name holds a comma and a full stop on purpose: captions and the mail subject have to
    // carry it unchanged, as in "4711, Yard, Crops.".
    R->ResName = u"Yard, Crops.";
    R->Component = aComponent;
    R->SQLStr = aSQL;
    return R;
  }
  // Answers the save dialog with aName in the scratch folder; the path as given.
  std::string SaveAs(const std::string& aName) {
    // An empty name stays empty instead of becoming the folder's path, because an empty answer
    // means that the dialog was cancelled. The result has no extension added, so callers append
    // the one they expect.
    const std::string Path = aName.empty() ? std::string() : Folder.Path() + "/" + aName;
    ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
    return Path;
  }
  static std::string ReadFile(const std::string& Path) {
    // Binary mode keeps the returns and line feeds as written, which the CSV checks depend on. A
    // file that does not exist reads as empty text.
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // The date asked for a "%0:s", answered with aTyped.
  void AnswerDate(const char16_t* aTyped) {
    // Prepares one answer for one run. Asked rises when the window really opens, so comparing it
    // with the number of runs shows a question put twice or not at all.
    ExpectModal<TfwStringInputForm>([this, aTyped](TfwStringInputForm& F) {
      EXPECT_EQ(F.Caption(), u"Please enter a value, probably a date.");
      Type(F.memEnteredText, aTyped);
      ++Asked;
      F.Close();
    });
  }

  static std::string LastTimedMessage() {
    return TimedMessageForm() != nullptr ? U8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }

  std::vector<std::string> Commands;
  int Asked = 0;

 private:
  TOSCommandRunner FOldRunner;
};

TEST_F(ResourceRunnerTest, AGridResourceShowsOneWindowThatMovesIntoTheParentGivenLater) {
  ConnectFarmers(50);
  TfwResource* R = ResByID(ResCropsByFarmer);
  // Queued before the run because the statement of this resource holds a placeholder; the typed 1
  // ends up as "FarmersID = 1" below.
  AnswerDate(u"1");
  TWinControl* First = R->Execute(nullptr);
  EXPECT_EQ(Asked, 1);
  auto* Form = dynamic_cast<TfwListGridForm*>(First);
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(R->GridForm, Form);
  // The grid window belongs to the resource itself, while the cube and chart panels belong to the
  // main window.
  EXPECT_EQ(Form->Owner(), R);
  EXPECT_EQ(Form->Caption(), u"7, Crops By Farmer");
  // Having no parent makes it a window of its own; the second run below changes this.
  EXPECT_EQ(Form->Parent(), nullptr);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(Form->Grid->SaveID(), ResCropsByFarmer);
  // The settings name is the resource name without its blanks, behind "DataGrid", so renaming a
  // resource would lead to other settings.
  EXPECT_EQ(Form->IniName, u"DataGridCropsByFarmer");
  EXPECT_EQ(Form->Grid->Q()->StoredSQLStr, u"SELECT * FROM Crops WHERE FarmersID = 1");
  EXPECT_EQ(Form->SQLStr(), u"SELECT * FROM Crops WHERE FarmersID = 1");
  // The statement reads Crops but the table name is Farmers, so the name is not taken from the
  // SQL.
  EXPECT_EQ(Form->Grid->GetTableName(), u"Farmers");
  ASSERT_NE(Form->Grid->DataSet(), nullptr);
  // Farmer 1 has two crops and farmer 2 has one, so the count shows that the second run really
  // loaded other rows.
  EXPECT_EQ(Form->Grid->DataSet()->RecordCount(), 2);
  EXPECT_EQ(LastTimedMessage(), "Loading grid ...");
  Screenshot(Form, "resourcerunner_grid");

  // The second run asks again, once, and moves the same window into the parent.
  auto* Main = Application().CreateForm<TForm>();
  auto* Holder = Make<TPanel>(Main);
  Holder->SetParent(Main);
  AnswerDate(u"2");
  EXPECT_EQ(R->Execute(Holder), Form);
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(Form->Parent(), Holder);
  // Once placed in a parent the window fills it and loses its border, so it looks like a part of
  // the page.
  EXPECT_EQ(Form->Align(), alClient);
  EXPECT_EQ(Form->BorderStyle(), bsNone);
  EXPECT_EQ(Form->Grid->Q()->StoredSQLStr, u"SELECT * FROM Crops WHERE FarmersID = 2");
  EXPECT_EQ(Form->Grid->DataSet()->RecordCount(), 1);
  // Freed, it is forgotten and the next run makes another.
  delete Form;
  // The resource owns the window, yet a window deleted from outside has to clear the pointer as
  // well, or the next run would use freed memory.
  EXPECT_EQ(R->GridForm, nullptr);
}

TEST_F(ResourceRunnerTest, SaveCSVWritesTheRowsWithAHeaderAndOffersToOpenTheFile) {
  ConnectFarmers(50);
  // Puts quotes inside a value. In the file they have to be doubled within the quoted field: "Anna
  // ""The Hoe"" Berg".
  Run(u"UPDATE Farmers SET Name = 'Anna \"The Hoe\" Berg' WHERE ID = 1");
  auto R = Resource(u"Save CSV", u"SELECT ID, Name FROM Farmers ORDER BY ID");
  struct TCase {
    const char* Given;
    const char* Written;
    bool Open;
  };
  // The extension is added unless the name already ends in lower-case ".csv". So "out" gains it,
  // "out.CSV" becomes "out.CSV.csv" and "kept.csv" stays as it is.
  const TCase Cases[] = {{"out", "out.csv", true}, {"out.CSV", "out.CSV.csv", false}, {"kept.csv", "kept.csv", true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Given);
    // Emptied for each case, since the count below is meant for this case alone.
    Commands.clear();
    SaveAs(C.Given);
    const std::string Written = Folder.Path() + "/" + C.Written;
    ScriptedDialogs().Expect(dkMessage, u"Open \"" + Utf8ToUtf16(Written) + u"\" Now?").Result = C.Open ? mrYes : mrNo;
    EXPECT_EQ(R->Execute(nullptr), nullptr);
    const std::string Text = ReadFile(Written);
    // The header is what stands before the first return, with the column names quoted like the
    // values.
    EXPECT_EQ(Text.substr(0, Text.find('\r')), "\"ID\",\"Name\"");
    // Searching with the line ends on both sides matches the whole line, so an extra column or a
    // missing line break would be noticed.
    EXPECT_NE(Text.find("\r\n\"1\",\"Anna \"\"The Hoe\"\" Berg\"\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\"3\",\"Cara Diaz\""), std::string::npos) << Text;
    EXPECT_EQ(Commands.size(), C.Open ? 1u : 0u);
    // The count above is an EXPECT and does not stop the test, so an empty list has to be ruled
    // out before its first element is read.
    if (C.Open && !Commands.empty()) {
      EXPECT_EQ(Commands[0], "xdg-open " + Written);
    }
  }
  // The name as typed must not exist next to the completed one; this needs a file system that
  // tells upper from lower case.
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/out.CSV"));
  // No name: nothing written, nothing asked.
  SaveAs("");
  // Neither an open question nor any other dialog is scripted here; the cancelled run tells the
  // user through the timed message alone.
  EXPECT_EQ(R->Execute(nullptr), nullptr);
  EXPECT_EQ(LastTimedMessage(), "No file-name returned, cancelling");
}

TEST_F(ResourceRunnerTest, EmailCSVQueuesTheWrittenFile) {
  ConnectFarmers(50);
  auto R = Resource(u"Email CSV", u"SELECT Name FROM Crops ORDER BY ID");
  R->Description = u"Crops of the yard";
  std::vector<std::u16string> Queued;
  CreateEmailSeam() = [&Queued](const std::u16string& aSubject, const std::u16string& aBody,
                                const std::u16string& aAttachment) {
    // Assigning the three texts as a whole means that the list holds the last mail, and stays
    // empty if none was queued.
    Queued = {aSubject, aBody, aAttachment};
  };
  // The path comes back without an extension, hence the ".csv" added in the checks below.
  const std::string Path = SaveAs("mail");
  EXPECT_EQ(R->Execute(nullptr), nullptr);
  // An ASSERT and not an EXPECT, because the next lines index into the list.
  ASSERT_EQ(Queued.size(), 3u);
  EXPECT_EQ(U8(Queued[0]), "Yard, Crops.");
  EXPECT_EQ(Queued[1], u"Crops of the yard");
  EXPECT_EQ(U8(Queued[2]), Path + ".csv");
  EXPECT_NE(ReadFile(Path + ".csv").find("Barley"), std::string::npos);
  // Cancelled: nothing queued.
  Queued.clear();
  SaveAs("");
  R->Execute(nullptr);
  EXPECT_TRUE(Queued.empty());
}

// A data viewer stand-in that records what it is given.
class TRecordingViewer : public TPanel, public IfwDataviewer {
 public:
  explicit TRecordingViewer(TComponent* AOwner) : TPanel(AOwner) {}
  // The panel is itself the control, so what Execute returns can be cast back to this class in the
  // test.
  TWinControl* Control() override { return this; }
  void SetIniName(std::u16string_view aIniName) override { Ini = aIniName; }
  void SetImageManagementType(TDataviewerImageType aType) override { Images = aType; }
  void SetContentType(TDataviewerContentType) override {}
  std::u16string Content() const override { return {}; }
  void SetContent(std::u16string_view) override {}
  std::u16string StyleSheet() const override { return Style; }
  void SetStyleSheet(std::u16string_view aStyleSheet) override { Style = aStyleSheet; }
  void SetTitle(std::u16string_view) override {}
  void SetTableName(std::u16string_view aTableName) override { Table = aTableName; }
  void SetLink(std::u16string_view, int32_t) override {}
  void Execute(std::u16string_view aSQLStr) override { Ran.emplace_back(aSQLStr); }
  void LoadSettings() override {}
  void SaveSettings() override {}
  std::u16string Ini, Style, Table;
  // Starts with a value other than the expected ditIcon, so the check can tell that the runner
  // really set it.
  TDataviewerImageType Images = ditImagesDB;
  // A list and not a single text, so that running the statement twice would show.
  std::vector<std::u16string> Ran;
};

TEST_F(ResourceRunnerTest, ADataViewerTakesTheObjectPropertiesAsStyleSheetOnlyWhenTheyHoldAStyle) {
  ConnectFarmers(50);
  RegisterClass(fwDataviewerClass, [](TComponent* Owner) { return std::make_unique<TRecordingViewer>(Owner); });
  struct TCase {
    const char16_t* Properties;
    const char16_t* Style;
  };
  // A style sheet is taken when both the opening and the closing tag are there. Either one alone,
  // or other markup, leaves the style empty.
  const TCase Cases[] = {{u"<style>p{}</style>", u"<style>p{}</style>"},
                         {u"<style>p{}", u""},
                         {u"p{}</style>", u""},
                         {u"<xml/>", u""}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Properties));
    // A new resource for each case: a viewer kept from the case before could still carry that
    // case's style.
    auto R = Resource(u"Dataviewer", u"SELECT Name FROM Farmers");
    R->ObjectProperties = C.Properties;
    R->TargetTable = u"Farmers";
    auto* Viewer = dynamic_cast<TRecordingViewer*>(R->Execute(nullptr));
    ASSERT_NE(Viewer, nullptr);
    EXPECT_EQ(Viewer->Style, C.Style);
    EXPECT_EQ(Viewer->Table, u"Farmers");
    EXPECT_EQ(Viewer->Images, ditIcon);
    EXPECT_EQ(Viewer->Ran, std::vector<std::u16string>{u"SELECT Name FROM Farmers"});
    ASSERT_NE(R->DataviewerForm, nullptr);
    EXPECT_EQ(Viewer->Parent(), R->DataviewerForm);
    EXPECT_EQ(R->DataviewerForm->Caption(), u"4711, Yard, Crops.");
    EXPECT_TRUE(R->DataviewerForm->Visible());
  }
  // With a parent the viewer lands in it and no window is made.
  auto* Main = Application().CreateForm<TForm>();
  auto R = Resource(u"Dataviewer", u"SELECT 1 AS One FROM Farmers");
  TWinControl* Viewer = R->Execute(Main);
  ASSERT_NE(Viewer, nullptr);
  EXPECT_EQ(Viewer->Parent(), Main);
  // With a parent given, the separate window is not needed and its pointer stays null.
  EXPECT_EQ(R->DataviewerForm, nullptr);
  UnregisterAllClasses();
}

// The kanban and work-surface stand-ins: they record what the runner tells them.
class TRecordingKanban : public TPanel, public IfwResourceKanbanPanel {
 public:
  explicit TRecordingKanban(TComponent* AOwner) : TPanel(AOwner) {}
  void SetResourceID(int32_t aID) override { ResourceID = aID; }
  // Adds to a list instead of overwriting, so the test sees how often and in which order the
  // records were handed over.
  void SetRecordID(int32_t aID) override { Records.push_back(aID); }
  int32_t ResourceID = 0;
  std::vector<int32_t> Records;
};

class TRecordingSurface : public TForm, public IfwResourceWorkSurface, public IfwResourceRecordWindow {
 public:
  explicit TRecordingSurface(TComponent* AOwner) : TForm(AOwner) {}
  void AddAllObjects() override { Calls.push_back("objects"); }
  void SetResourceID(int32_t aID) override { Calls.push_back("resource " + std::to_string(aID)); }
  // Notes whether the form was visible at the moment of the call, which turns the order of showing
  // and loading into something the test can compare.
  void LoadDiagramItems() override { Calls.push_back(std::string("diagram ") + (Visible() ? "shown" : "hidden")); }
  void SetSelectedDate(double aDate) override { Dates.push_back(aDate); }
  void SetSelectedRecordID(int32_t aID) override { Calls.push_back("record " + std::to_string(aID)); }
  std::vector<std::string> Calls;
  std::vector<double> Dates;
};

TEST_F(ResourceRunnerTest, KanbanAndWorkSurfacesAreMadeByClassNameAndToldTheirRecordAndDay) {
  ConnectFarmers(50);
  RegisterClass(fwKanbanPanelClass, [](TComponent* Owner) { return std::make_unique<TRecordingKanban>(Owner); });
  RegisterClass(fwBOWorkSurfaceFormClass,
                [](TComponent* Owner) { return std::make_unique<TRecordingSurface>(Owner); });
  RegisterClass(fwBOCalendarWorkSurfaceFormClass,
                [](TComponent* Owner) { return std::make_unique<TRecordingSurface>(Owner); });

  auto Board = Resource(u"Kanban Board", u"");
  // Set before the first run, so the new panel has to be told the record while it is being set up.
  Board->SetVariableID(12);
  auto* Kanban = dynamic_cast<TRecordingKanban*>(Board->Execute(nullptr));
  ASSERT_NE(Kanban, nullptr);
  EXPECT_EQ(Kanban->ResourceID, 4711);
  EXPECT_EQ(Kanban->Records, std::vector<int32_t>{12});
  ASSERT_NE(Board->KanbanForm, nullptr);
  EXPECT_EQ(Kanban->Parent(), Board->KanbanForm);
  EXPECT_TRUE(Board->KanbanForm->Visible());
  Board->SetVariableID(13);
  EXPECT_EQ(Board->Execute(nullptr), Kanban);
  // The second run adds 13 once and does not repeat 12: the panel is reused and is given the
  // current record only.
  EXPECT_EQ(Kanban->Records, (std::vector<int32_t>{12, 13}));

  auto* Main = Application().CreateForm<TForm>();
  auto Surface = Resource(u"WorkSurface", u"");
  auto* Made = dynamic_cast<TRecordingSurface*>(Surface->Execute(Main));
  ASSERT_NE(Made, nullptr);
  // The order is part of the check. Objects come first, then the resource, and the diagram once
  // the form is shown; loading it earlier would read "diagram hidden".
  EXPECT_EQ(Made->Calls, (std::vector<std::string>{"objects", "resource 4711", "diagram shown"}));
  EXPECT_EQ(Made->Parent(), Main);
  EXPECT_EQ(Made->Align(), alClient);
  // A plain work surface is given no day; that is left to the calendar kind below.
  EXPECT_TRUE(Made->Dates.empty());
  // The surface follows the resource's record.
  Surface->SetVariableID(5);
  // The change reaches the open surface at once, without another Execute.
  EXPECT_EQ(Made->Calls.back(), "record 5");

  // The value counts days, with the time as a fraction: 46000.75 is six in the evening. The
  // calendar has to receive 46000.0, the day without its time.
  TTestClock Clock(46000.75);
  TClock* Old = SetClock(&Clock);
  auto Calendar = Resource(u"Calendar WorkSurface", u"");
  auto* Day = dynamic_cast<TRecordingSurface*>(Calendar->Execute(nullptr));
  // Put back straight after the run and before the next ASSERT, which could leave the test while
  // the global clock still pointed at this local object.
  SetClock(Old);
  ASSERT_NE(Day, nullptr);
  EXPECT_EQ(Day->Dates, std::vector<double>{46000.0});
  // The calendar surface gets its objects and resource but is not told to load a diagram, unlike
  // the plain one.
  EXPECT_EQ(Day->Calls, (std::vector<std::string>{"objects", "resource 4711"}));
  EXPECT_EQ(Day->BorderStyle(), bsSizeable);
  // Also sets up the last step: with the registry empty, the kanban class can no longer be found.
  UnregisterAllClasses();
  // Without the class the user is told and nothing is made.
  auto Missing = Resource(u"Kanban Board", u"");
  ScriptedDialogs().Expect(dkMessage, u"\"TfwKanbanPanel\" is not available in this program");
  EXPECT_EQ(Missing->Execute(nullptr), nullptr);
}

TEST_F(ResourceRunnerTest, AScriptActionRunsOverTheTargetsRowsAndTheTestOnlyCompiles) {
  ConnectFarmers(50);
  // The business objects have to be built from the database first; BusObjByName below looks among
  // them.
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // The script runs over the rows that the target's dataset holds at the time, so narrowing it to
  // farmer 2 decides which farmer changes.
  Farmers->Dataset()->RefreshData(u"SELECT * FROM Farmers WHERE ID = 2");
  // The doubled quotes are quotes inside a Pascal string. For farmer 2 the script runs UPDATE
  // Farmers SET Name = 'Moved ' || CAST(2 AS VARCHAR(9)) WHERE ID = 2, which makes the name "Moved
  // 2".
  const std::u16string Script =
      u"begin RunSQL('UPDATE Farmers SET Name = ''Moved '' || CAST(' + Q.FieldByName('ID').AsString + "
      u"' AS VARCHAR(9)) WHERE ID = ' + Q.FieldByName('ID').AsString); end.";
  // The script is full of single quotes itself, so it is quoted again for this INSERT; pasted in
  // plainly, it would end the literal early.
  Run(u"INSERT INTO Resources (ID, Name, LocationID, ComponentID, TargetTable, SecurityLevel, ObjectProperties) "
      u"VALUES (9301, 'Move Farmer', 3, 11, 'Farmers', 0, " + QuoteSQLString(Script) + u")");
  // The resources may already have been loaded without the new row, so they are dropped and
  // ResByID reads them again.
  FreeResourcesQ();
  TfwResource* R = ResByID(9301);
  ASSERT_EQ(R->ID, 9301);
  R->Component = u"Pascal Script Action";
  EXPECT_EQ(R->Execute(nullptr), nullptr);
  // Farmer 1 keeps her name, which shows that the script went over the dataset's one row and not
  // the whole table.
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers WHERE ID IN (1, 2) ORDER BY ID"),
            (std::vector<std::string>{"Anna Berg", "Moved 2"}));

  // The test compiles the stored script and runs nothing.
  Run(u"UPDATE Farmers SET Name = 'Bram Cole' WHERE ID = 2");
  // A copy of the resource with other text: the test takes the text of the cached resource of its identity.
  auto Copy = Resource(u"Pascal Script Action", u"");
  // Sharing the ID ties the copy to the stored resource. The copy's own text is no valid script,
  // so the OK message can come only from the stored one having been compiled.
  Copy->ID = 9301;
  Copy->TargetTable = u"Farmers";
  Copy->ObjectProperties = u"this is not read";
  ScriptedDialogs().Expect(dkMessage, u"Compiled OK, tests complete");
  Copy->TestScriptClick(nullptr);
  // Had the script run as well, the name would be "Moved 2" again.
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers WHERE ID = 2"), std::vector<std::string>{"Bram Cole"});
}

TEST_F(ResourceRunnerTest, ARapidEntryGridIsMadeOnceForTheResourceAndPlacedAsTheGridIs) {
  ConnectFarmers(50);
  TfwResource* R = ResByID(ResFarmersGrid);
  // Turns the ordinary farmers grid into this kind in memory, so no separate row is needed in the
  // sample.
  R->Component = u"Rapid Entry Grid";
  auto* Form = dynamic_cast<TfwRapidEntryGridForm*>(R->Execute(nullptr));
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(R->RapidEntryGridForm, Form);
  EXPECT_EQ(Form->ResourceID(), ResFarmersGrid);
  EXPECT_EQ(Form->Owner(), R);
  EXPECT_EQ(Form->Parent(), nullptr);
  // A sizeable border as long as it stands alone; the same window loses it below when it is moved
  // into a parent.
  EXPECT_EQ(Form->BorderStyle(), bsSizeable);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(LastTimedMessage(), "Loading rapid entry grid ...");
  auto* Main = Application().CreateForm<TForm>();
  // Nothing is created on the second run: the window kept in RapidEntryGridForm is moved.
  EXPECT_EQ(R->Execute(Main), Form);
  EXPECT_EQ(Form->Parent(), Main);
  EXPECT_EQ(Form->Align(), alClient);
  EXPECT_EQ(Form->BorderStyle(), bsNone);
}

TEST_F(ResourceRunnerTest, TreeResourcesAreRefused) {
  for (const char16_t* Component : {u"Tree", u"Treeview"}) {
    auto R = Resource(Component, u"SELECT 1");
    // Both component names lead to the same text, which says "Tree" even for "Treeview".
    ScriptedDialogs().Expect(dkMessage, u"\"Tree\" resources cannot be previewed, sorry");
    ConnectFarmers(50);
    // A refused resource returns no control, so callers of Execute have to be ready for a null
    // result.
    EXPECT_EQ(R->Execute(nullptr), nullptr) << U8(Component);
  }
}

}  // namespace
}  // namespace kvr::test
