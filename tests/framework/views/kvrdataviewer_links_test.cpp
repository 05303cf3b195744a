// The data viewer's link commands, one table of links over the viewer's table, the records they open,
// the resources and dashboards they run and the files they hand to the desktop's opener (a recording
// command runner in place of xdg-open).
#include "framework/data/fwlivequery.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbdataset.h"
#include "platform/os/ossystem.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/views/kvrdataviewer_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// What the links caused, in order.
std::vector<std::string>& Events() {
  // One list for the whole process, made on first use. The command runner, the resource branch,
  // the recording dashboard and CollectRecords append to it, and the tests compare it whole, so an
  // extra or misplaced line fails as surely as a missing one.
  static std::vector<std::string> List;
  return List;
}

// A dashboard that records how it was asked to run.
class TRecordingDashboard : public TComponent, public IfwDashboard {
 public:
  explicit TRecordingDashboard(TComponent* Owner) : TComponent(Owner) {}
  void SetDashboardName(const std::u16string& aName) override { Name = U8(aName); }
  void SetLinkTable(const std::u16string& aTableName) override { LinkTable = U8(aTableName); }
  void SetVariableID(int32_t aID) override { VariableID = aID; }
  void SetCreationParent(TWinControl*) override {}
  // The setters only store their values and this alone writes an event. A dashboard that is made
  // but not run leaves no trace, and the line shows what had been set by the time it ran, as in
  // "dashboard Sales Farm2Fields 9".
  void Execute() override {
    Events().push_back("dashboard " + Name + " " + LinkTable + " " + std::to_string(VariableID));
  }
  std::string Name, LinkTable;
  int32_t VariableID = 0;
};

class DataviewerLinksTest : public DataviewerDBTest {
 protected:
  void SetUp() override {
    DataviewerDBTest::SetUp();
    Events().clear();
    // The scratch path comes from the test database's folder, so the base SetUp has to run first.
    Scratch = Database->Folder.Path() + "/files";
    // Makes both levels in one call. The blank in the folder's name serves the cases that write
    // My_Docs in the link and expect My Docs to reach the opener.
    std::filesystem::create_directories(Scratch + "/My Docs");
    MakeFile(Scratch + "/My Docs/a.pdf", 0644);
    MakeFile(Scratch + "/notes.txt", 0644);
    // The mode makes this one a program. The desktop entry below has no execute bit, so its
    // refusal must rest on its name, and the capital D shows that the case of the extension does
    // not matter.
    MakeFile(Scratch + "/run.sh", 0755);
    MakeFile(Scratch + "/app.Desktop", 0644);
    // The runner reads OpenerStatus at each call, so a case sets it just before the click. It
    // holds this fixture's address, which is why the former runner is kept and put back in
    // TearDown.
    OldRunner = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string&) {
      std::string Line;
      for (const std::string& A : Argv) Line += (Line.empty() ? "" : " ") + A;
      Events().push_back(Line);
      return OpenerStatus;
    });
    // Resources rows reach this branch through the Types row named Recorder, whose identity 5 is
    // the ComponentID of the rows the suite adds. It records the identity, table and record it was
    // given and returns no control.
    RegisterResourceBranch(u"Recorder", [](TfwResource& R, TWinControl*) -> TWinControl* {
      Events().push_back("resource " + std::to_string(R.ID) + " " + U8(R.LinkTable) + " " +
                         std::to_string(R.VariableID()));
      return nullptr;
    });
    // Only the name is set here. The table and the record in the event therefore come from the
    // code that asked the hook for a dashboard.
    BOActionHooks().DashboardByName = [this](const std::u16string& aName) -> TComponent* {
      auto* D = Make<TRecordingDashboard>(&Application());
      D->SetDashboardName(aName);
      return D;
    };
  }
  void TearDown() override {
    SetOSCommandRunner(OldRunner);
    RegisterResourceBranch(u"Recorder", {});
    BOActionHooks().DashboardByName = nullptr;
    // The business objects are built once for the suite, so a record left open would reach the
    // next test. Cancel comes before Close because a test may end with an unsaved insert, as the
    // one for the new linked record does.
    for (const char16_t* Table : {u"Farm2Fields", u"FarmFields", u"FarmNotes"}) {
      BO(Table).Cancel();
      BO(Table).Close();
    }
    DataviewerDBTest::TearDown();
  }
  static void MakeFile(const std::string& Path, int Mode) {
    // The stream is a temporary that closes at the end of this statement, so the file is written
    // before its mode changes.
    std::ofstream(Path) << "x";
    chmod(Path.c_str(), static_cast<mode_t>(Mode));
  }
  // The records the links opened or started, as "open <table> <id> floating|docked" and
  // "insert <table>", each object closed again.
  static void CollectRecords() {
    // Events are added in the order of this table list and not of opening, which is enough for
    // cases that open one record at most. Closing each object keeps its record out of the next
    // case.
    for (const char16_t* Table : {u"Farm2Fields", u"FarmFields", u"FarmNotes"}) {
      TfwBusinessObject& B = BO(Table);
      if (B.State() == dsInsert) {
        Events().push_back("insert " + U8(Table));
        B.Cancel();
      } else if (B.Active() && B.ID() > 0) {
        // Floating means that the edit window exists and has no parent. An object without a window
        // is reported as docked.
        const bool Floating = B.HolderForm() != nullptr && B.HolderForm()->Parent() == nullptr;
        Events().push_back("open " + U8(Table) + " " + std::to_string(B.ID()) + (Floating ? " floating" : " docked"));
      }
      B.Close();
    }
  }

  std::string Scratch;
  int OpenerStatus = 0;
  TOSCommandRunner OldRunner;
};

// The link cases below write identities such as 7 as plain text, so this test pins the identities
// the inserts produced. If the sample gains a row, it fails here first and shows why the others
// do.
TEST_F(DataviewerLinksTest, TheSuiteHasItsResourcesWhereTheLinksExpectThem) {
  EXPECT_EQ(Scalar(u"SELECT ID FROM Resources WHERE Name = 'Sales'"), std::to_string(dataviewer::ResSales));
  EXPECT_EQ(Scalar(u"SELECT ID FROM Resources WHERE Name = 'Recorded Resource'"),
            std::to_string(dataviewer::ResRecorded));
  EXPECT_EQ(Scalar(u"SELECT ID FROM Types WHERE Name = 'Recorder'"), "5");
}

// Each case gets a new viewer with parent record Farmers 2 and own record 9, so an event ending in
// "Farm2Fields 9" shows that the viewer's record was passed on and not the parent's.
TEST_F(DataviewerLinksTest, EachLinkRunsTheFirstRuleThatApplies) {
  // {dir} stands for the scratch folder of the files.
  struct TCase {
    const char16_t* TableName;
    std::u16string Href;
    // The message box the link shows, none when empty.
    std::u16string Message;
    std::vector<std::string> Events;
    int OpenerStatus = 0;
  };
  const TCase Cases[] = {
      // 1: a new record of the viewer's table, linked to the parent record.
      {u"FarmNotes", u"New Record", u"Insert new record into: \"FarmNotes\"", {"insert FarmNotes"}},
      {u"FarmNotes", u"No Records", u"Insert new record into: \"FarmNotes\"", {"insert FarmNotes"}},
      {u"", u"New Record", u"", {}},
      // 2: web pages are only named.
      {u"Farm2Fields", u"https://example.org/15", u"Navigate to web-page: \"https://example.org/15\"", {}},
      {u"Farm2Fields", u"www.example.org", u"Navigate to web-page: \"www.example.org\"", {}},
      // 3: files, through the opener, its exit status told.
      {u"", u"FileName={dir}/notes.txt", u"", {"xdg-open {dir}/notes.txt"}},
      {u"", u"FileName={dir}/My_Docs/a.pdf", u"", {"xdg-open {dir}/My Docs/a.pdf"}},
      {u"", u"FileName=C:\\My_Docs\\a.pdf",
       u"Unable to find file: \"C:\\My Docs\\a.pdf\" inclusion of under-score characters in the file name may have "
       u"confused the system.",
       {}},
      {u"", u"FileName={dir}/missing.pdf", u"The specified file or link was not found: \r\"{dir}/missing.pdf\"", {}},
      {u"", u"FileName={dir}/notes.txt",
       u"There is no application associated with the given filename extension.\r\"{dir}/notes.txt\"",
       {"xdg-open {dir}/notes.txt"}, 3},
      {u"", u"FileName={dir}/notes.txt", u"The filename association is incomplete or invalid.\r\"{dir}/notes.txt\"",
       {"xdg-open {dir}/notes.txt"}, 4},
      {u"", u"FileName={dir}/notes.txt", u"The specified file or link was not found: \r\"{dir}/notes.txt\"",
       {"xdg-open {dir}/notes.txt"}, 2},
      {u"", u"FileName=", u"No valid filename included in link:\r\"FileName=\"", {}},
      // Never a program: an executable, a desktop entry, a folder.
      {u"", u"FileName={dir}/run.sh", u"Refusing to open a program file: \"{dir}/run.sh\"", {}},
      {u"", u"FileName={dir}/app.Desktop", u"Refusing to open a program file: \"{dir}/app.Desktop\"", {}},
      {u"", u"FileName={dir}/My Docs", u"Refusing to open a program file: \"{dir}/My Docs\"", {}},
      // 4: a resource by identity, for the viewer's table and record; 0 is no identity.
      {u"Farm2Fields", u"ResourcesID=7", u"", {"resource 7 Farm2Fields 9"}},
      {u"Farm2Fields", u"ResourcesID=0", u"", {}},
      // 5: a dashboard by name, when a resource bears it.
      {u"Farm2Fields", u"Resource=Sales", u"", {"dashboard Sales Farm2Fields 9"}},
      {u"Farm2Fields", u"resource=Sales", u"", {}},
      {u"Farm2Fields", u"Resource=Nowhere",
       u"Request to show dashboard / resource: \"Nowhere\", but no resource of this name was found in the "
       u"Resources data-table",
       {}},
      // 6: a record of a named table, either way round; the table's digits stay its own.
      {u"", u"123, Farm2Fields", u"", {"open Farm2Fields 123 floating"}},
      {u"", u"Farm2Fields,123", u"", {"open Farm2Fields 123 floating"}},
      {u"", u"Farm2Fields,15", u"", {"open Farm2Fields 15 floating"}},
      {u"FarmFields", u"Farm2Fields , 15", u"", {"open Farm2Fields 15 floating"}},
      // 7: a record of the viewer's table; a table nobody has falls through to it.
      {u"Farm2Fields", u"15", u"", {"open Farm2Fields 15 floating"}},
      {u"Farm2Fields", u"7, NoSuchTable", u"", {"open Farm2Fields 7 floating"}},
      // 8: nothing.
      {u"", u"15", u"", {}},
      {u"", u"", u"", {}},
  };
  const auto Fill = [this](std::u16string Text) {
    const std::u16string Dir = Utf8ToUtf16(Scratch);
    // Each pass searches from the start and replaces the five characters of the marker. The loop
    // ends because the inserted path does not itself hold the marker.
    for (size_t At; (At = Text.find(u"{dir}")) != std::u16string::npos;) Text.replace(At, 5, Dir);
    return Text;
  };
  for (const TCase& C : Cases) {
    const std::u16string Href = Fill(C.Href);
    SCOPED_TRACE(U8(Href) + " in a viewer of \"" + U8(C.TableName) + "\"");
    TfwDataviewer* Viewer = NewViewer();
    Viewer->SetTableName(C.TableName);
    Viewer->SetLink(u"Farmers", 2);
    // The template must be set before SetID, which shows a "No SQL Str" message when there is
    // none, and no case expects that dialog.
    Viewer->SQLStr = u"SELECT ID, Name FROM Farm2Fields WHERE ID = %d";
    Viewer->SetID(9);
    // Cleared after the viewer is set up, so that only the click is measured.
    Events().clear();
    OpenerStatus = C.OpenerStatus;
    // The dialog is scripted before the click that raises it. VerifyAllUsed below then fails the
    // case if the announced message never came.
    if (!C.Message.empty()) ScriptedDialogs().Expect(dkMessage, Fill(C.Message));
    Viewer->URLClick(Href);
    // Opened records do not report themselves as the runner and the dashboards do, so they are
    // gathered from the business objects before the comparison.
    CollectRecords();
    ScriptedDialogs().VerifyAllUsed();
    std::vector<std::string> Expected;
    for (const std::string& E : C.Events) Expected.push_back(U8(Fill(Utf8ToUtf16(E))));
    EXPECT_EQ(Events(), Expected);
    Viewer->Free();
  }
}

TEST_F(DataviewerLinksTest, ANewLinkedRecordBelongsToTheParentRecord) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->SetTableName(u"FarmNotes");
  Viewer->SetLink(u"Farmers", 3);
  ScriptedDialogs().Expect(dkMessage, u"Insert new record into: \"FarmNotes\"");
  Viewer->URLClick(u"New Record");
  // The cast shows that FarmNotes got the link-table dataset, which holds the parent's table and
  // identity beside the fields.
  auto* Q = dynamic_cast<TfwLinkTableQ*>(BO(u"FarmNotes").Dataset());
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(U8(Q->LinkTable()), "Farmers");
  EXPECT_EQ(Q->LinkID, 3);
  EXPECT_EQ(U8(Viewer->CurrentlyOpenTableName), "FarmNotes");
  ASSERT_EQ(BO(u"FarmNotes").State(), dsInsert);
  // The record is still unsaved here, so both values were filled in when the insert began and not
  // on posting. TearDown cancels the insert.
  EXPECT_EQ(U8(Q->FieldByName(u"LinkTable")->AsString()), "Farmers");
  EXPECT_EQ(Q->FieldByName(u"LinkID")->AsInteger(), 3);
}

TEST_F(DataviewerLinksTest, AFileReachesTheOpenerFoundOnThePath) {
  // The real spawn, of a stand-in opener placed first on PATH that logs its argument and answers 3.
  SetOSCommandRunner({});
  const std::string Bin = Database->Folder.Path() + "/bin", Log = Database->Folder.Path() + "/opener.log";
  std::filesystem::create_directories(Bin);
  // The doubled backslash leaves \n for the shell's printf to turn into a line end. The quotes
  // around $1 keep a path with blanks in one piece, and exit status 3 is the one that leads to the
  // message about a missing association.
  std::ofstream(Bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << Log << "'\nexit 3\n";
  chmod((Bin + "/xdg-open").c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string OldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (Bin + ":" + OldPath).c_str(), 1);
  TfwDataviewer* Viewer = NewViewer();
  const std::u16string File = Utf8ToUtf16(Scratch + "/notes.txt");
  ScriptedDialogs().Expect(dkMessage,
                           u"There is no application associated with the given filename extension.\r\"" + File + u"\"");
  Viewer->URLClick(u"FileName=" + File);
  // Nothing above can leave the test early, so the old path is put back on every run before the
  // log is judged.
  setenv("PATH", OldPath.c_str(), 1);
  std::ifstream In(Log);
  std::string Line;
  std::getline(In, Line);
  EXPECT_EQ(Line, Scratch + "/notes.txt");
}

TEST_F(DataviewerLinksTest, ReadingALinkSplitsAtItsComma) {
  // Without a comma the digits and the letters are gathered apart, so Farm2Fields reads as 2 and
  // FarmFields. A number too large for 32 bits gives -1 while the text stays. The
  // control-character row is written as two literals because a hex escape would otherwise swallow
  // the F of Farmers.
  const struct {
    std::u16string Href;
    int32_t N;
    std::string T;
  } Cases[] = {
      {u"123, Farmers", 123, "Farmers"},
      {u"Farmers,123", 123, "Farmers"},
      {u"Farm2Fields,15", 15, "Farm2Fields"},
      {u"12, Farmers, Sales", 12, "FarmersSales"},
      {u"Links,5", 5, "Links"},
      {u"Farm2Fields", 2, "FarmFields"},
      {u"a1,b2", -1, ""},
      {u"99999999999, Farmers", -1, "Farmers"},
      {u"ResourcesID=7", 7, "ResourcesID"},
      {u"FileName=C:\\f1.pdf", -1, ""},
      {u"7\x14" u"Farmers", -1, ""},
      {u"", -1, ""},
  };
  for (const auto& C : Cases) {
    const TfwDataviewerLink Link = ReadDataviewerLink(C.Href);
    EXPECT_EQ(Link.N, C.N) << U8(C.Href);
    EXPECT_EQ(U8(Link.T), C.T) << U8(C.Href);
  }
}

}  // namespace
}  // namespace kvr::test
