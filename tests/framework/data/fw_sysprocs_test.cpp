// The system database's procedure runner and its free query, over real procedures made in the
// system database of one installation connected once for the suite.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/components/kvrquery.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/data/fwdbstatements.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"

namespace kvr::test {
namespace {

// The result window's stand-in: records what it was given.
class TSysProcGridStandIn : public TForm, public IfwGridForm {
 public:
  explicit TSysProcGridStandIn(TComponent* Owner) : TForm(Owner) {}
  void SetSettingsName(const std::u16string& Value) override { SettingsName = Value; }
  // Rows is set back to 0 for each data set, because two results are shown in the same window one
  // after the other. Without that, two results of three rows would count as six.
  void SetDataSet(TDataSet* aDataSet) override {
    DataSet = aDataSet;
    Columns.clear();
    Rows = 0;
    if (aDataSet == nullptr) return;
    for (int32_t I = 0; I < aDataSet->FieldCount(); ++I) Columns.push_back(aDataSet->Fields(I)->FieldName());
    for (aDataSet->First(); !aDataSet->Eof(); aDataSet->Next()) ++Rows;
  }
  std::u16string SettingsName;
  TDataSet* DataSet = nullptr;
  std::vector<std::u16string> Columns;
  int Rows = 0;
};

// One installation, connected once; the procedures live in its system database.
struct TSysProcsInstallation {
  // The order matters: the environment and the configuration path are set first, the template
  // files are copied next, and only then does Connect open the installation. The procedures come
  // last, as they need the open system database.
  TSysProcsInstallation() {
    Application().SetTitle(u"ZTSys");
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    HadHome = Old != nullptr;
    // The old value is copied into a string, since the setenv call that follows may invalidate the
    // pointer from getenv.
    if (HadHome) OldHome = Old;
    // XDG_CONFIG_HOME is where programs look for the user's settings. Pointing it into the scratch
    // folder keeps the tests away from the real ones.
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(TemplateInstallation() + "/cfg", Folder.Path() + "/cfg",
                          std::filesystem::copy_options::recursive);
    InstallDataServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Folder.Path() + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
    TfwSystemDB* Sys = SystemDB();
    Sys->Execute(u"CREATE TABLE Tick (ID INTEGER, Note VARCHAR(20))");
    // Each run inserts one row into Tick, so the number of rows there tells how often Stamp has
    // run.
    Sys->Execute(u"CREATE PROCEDURE Stamp ()\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO Tick VALUES (1, ''ran'')';\nEND");
    // ResultFirst and MessageFirst have the same body and differ in the order of their parameters,
    // so a difference in what is reported can only come from that order.
    Sys->Execute(u"CREATE PROCEDURE ResultFirst (IN Amount INTEGER, OUT Result VARCHAR(40), OUT UserMessage "
                 u"VARCHAR(40))\nBEGIN\n  SET Result = 'result ' + CAST(Amount AS VARCHAR(10));\n"
                 u"  SET UserMessage = 'message ' + CAST(Amount AS VARCHAR(10));\nEND");
    Sys->Execute(u"CREATE PROCEDURE MessageFirst (OUT UserMessage VARCHAR(40), IN Amount INTEGER, OUT Result "
                 u"VARCHAR(40))\nBEGIN\n  SET Result = 'result ' + CAST(Amount AS VARCHAR(10));\n"
                 u"  SET UserMessage = 'message ' + CAST(Amount AS VARCHAR(10));\nEND");
    Sys->Execute(u"CREATE PROCEDURE Sections ()\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR s;\n"
                 u"  PREPARE s FROM 'SELECT ID, Note FROM Tick ORDER BY ID';\n  OPEN c;\nEND");
    // Gives one constant row for each row in Tick, with three columns instead of the two of
    // Sections, so a window that kept its old columns would be noticed.
    Sys->Execute(u"CREATE PROCEDURE Tables ()\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR s;\n"
                 u"  PREPARE s FROM 'SELECT Name, Description, ID FROM (SELECT ''a'' AS Name, ''b'' AS Description, "
                 u"7 AS ID FROM Tick) t';\n  OPEN c;\nEND");
    // The statement is held as text and runs only when the procedure is called, so creating it
    // succeeds and calling it fails.
    Sys->Execute(u"CREATE PROCEDURE Broken ()\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE NoSuchTable SET A = 1';\nEND");
  }
  // Undoes the constructor: the database objects go before the component shutdown, and the hooks
  // are put back to their defaults. Folder is a member, so it is destroyed only after this body
  // has finished.
  ~TSysProcsInstallation() {
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    // A variable that was not set before is removed again instead of being left with an empty
    // value.
    if (HadHome)
      setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

class SystemDBProcsTest : public TGuiTest {
 protected:
  // The installation is made once for all tests of the suite, so whatever one test leaves in the
  // system database is seen by the next. SetUp and TearDown therefore clear the rows, the hook,
  // the window and the free query.
  static void SetUpTestSuite() { Installation = new TSysProcsInstallation; }
  static void TearDownTestSuite() {
    delete Installation;
    Installation = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    ASSERT_TRUE(DatabaseConnected);
    RegisterClass(fwGridFormClass, [](TComponent* Owner) { return std::make_unique<TSysProcGridStandIn>(Owner); });
    DBHooks().ExecuteProcedureForm = [this](TKVRStoredProc& Proc, const std::u16string& Title,
                                            const std::u16string& Message) {
      Asked.push_back(Title + u"|" + Message);
      if (!Answer) return false;
      // The parameter is found by name because Amount comes first in ResultFirst and second in
      // MessageFirst. Procedures without it are left alone.
      if (TParam* Amount = Proc.Params().FindParam(u"Amount")) Amount->SetAsInteger(Value);
      return true;
    };
    // Rows outlive a test here, so Tick is emptied for the counts to start at 0.
    SystemDB()->Execute(u"DELETE FROM Tick");
  }
  // The hook captured this fixture object and has to go before the object does. Closing the window
  // releases the procedure's rows, and the free query is closed for the next test.
  void TearDown() override {
    DBHooks().ExecuteProcedureForm = nullptr;
    if (TCustomForm* Grid = SystemDB()->ProcGrid()) Grid->Close();
    SystemDB()->CloseQuery();
    TGuiTest::TearDown();
  }
  static std::u16string Completed(const std::u16string& Name, const std::u16string& Result) {
    const double Now = Clock().Now();
    return FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", Name,
                        FrameworkFunctions()->SQLDurationIntervalMessage(Now, Now, false), Result);
  }
  // Counts through the system database's own free query and closes it again, so a query a test had
  // open there is replaced.
  static int32_t Ticks() {
    SystemDB()->RefreshData(u"SELECT COUNT(*) AS N FROM Tick");
    const int32_t N = SystemDB()->FieldByName(u"N")->AsInteger();
    SystemDB()->CloseQuery();
    return N;
  }

  // Made in SetUpTestSuite and deleted in TearDownTestSuite; it is null outside that span.
  static inline TSysProcsInstallation* Installation = nullptr;
  std::vector<std::u16string> Asked;
  bool Answer = true;
  int32_t Value = 4;
};

// Stamp has neither parameters nor rows, so the form hook is not called and no window is made. The
// single row in Tick shows that it ran exactly once.
TEST_F(SystemDBProcsTest, AProcedureWithoutParametersOrRowsRunsAtOnceAndIsClosedAfter) {
  ScriptedDialogs().Expect(dkMessage, Completed(u"Stamp", u""));
  EXPECT_EQ(U8(SystemDB()->ExecuteProcByName(u"Stamp", u"", false, u"")), "");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Asked.empty());
  EXPECT_EQ(Ticks(), 1);
  EXPECT_FALSE(SystemDB()->StoredProc()->Active());
  EXPECT_FALSE(SystemDB()->StoredProc()->Prepared());
  EXPECT_EQ(SystemDB()->ProcGrid(), nullptr);
  // The data database's component is another one.
  EXPECT_NE(SystemDB()->StoredProc(), DBObject()->StoredProc());
  // The component is bound to the system database by name, so the procedures are looked up there
  // and not in the data database.
  EXPECT_EQ(SystemDB()->StoredProc()->DatabaseName(), SystemDB()->DatabaseName());
}

// Both procedures set both outputs, yet the answer names just the one declared last. For
// ResultFirst that is "USERMESSAGE\rmessage 4\r", and the value set for Result is dropped. The
// first case also passes a blank title, which is replaced by the default one.
TEST_F(SystemDBProcsTest, OnlyTheLaterOfResultAndUserMessageIsReported) {
  struct {
    const char16_t* Name;
    const char16_t* Title;
    const char* AskedAs;
    const char16_t* Expected;
  } Cases[] = {
      {u"ResultFirst", u"  ", "Running Procedure: ResultFirst|Say how many", u"USERMESSAGE\rmessage 4\r"},
      {u"MessageFirst", u"Totals", "Totals|Say how many", u"RESULT\rresult 4\r"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Name));
    // Both cases use the same fixture object, so the list is cleared to let the size check below
    // count this run's form alone.
    Asked.clear();
    ScriptedDialogs().Expect(dkMessage, Completed(Case.Name, Case.Expected));
    EXPECT_EQ(U8(SystemDB()->ExecuteProcByName(Case.Name, Case.Title, false, u"Say how many")), U8(Case.Expected));
    ScriptedDialogs().VerifyAllUsed();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(U8(Asked[0]), Case.AskedAs);
    EXPECT_FALSE(SystemDB()->StoredProc()->Prepared());
  }
}

// A No to the question and a cancelled form both return an empty text and leave the component
// unprepared. The last step answers Yes, to show that a refused run does not block a later one.
TEST_F(SystemDBProcsTest, NoToTheQuestionOrACancelledFormRunsNothing) {
  ScriptedDialogs().Expect(dkMessage, u"Execute Procedure: \"Stamp\"?").Result = mrNo;
  EXPECT_EQ(U8(SystemDB()->ExecuteProcByName(u"Stamp", u"", true, u"")), "");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Ticks(), 0);
  EXPECT_FALSE(SystemDB()->StoredProc()->Prepared());
  Answer = false;
  EXPECT_EQ(U8(SystemDB()->ExecuteProcByName(u"ResultFirst", u"", false, u"")), "");
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Procedure cancelled");
  EXPECT_FALSE(SystemDB()->StoredProc()->Prepared());
  // The cancelled run must not leave a busy cursor behind.
  EXPECT_EQ(Screen().Cursor(), crDefault);
  // Yes runs it.
  ScriptedDialogs().Expect(dkMessage, u"Execute Procedure: \"Stamp\"?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, Completed(u"Stamp", u""));
  SystemDB()->ExecuteProcByName(u"Stamp", u"", true, u"");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Ticks(), 1);
}

// A missing procedure and one that fails while running both raise here. The data database's runner
// reports the second kind in a dialog instead, so callers of this one need their own handling.
TEST_F(SystemDBProcsTest, FailuresReachTheCallerWithTheCursorRestored) {
  EXPECT_THROW(SystemDB()->ExecuteProcByName(u"NoSuchProc", u"", false, u""), std::exception);
  EXPECT_THROW(SystemDB()->ExecuteProcByName(u"Broken", u"", false, u""), std::exception);
  EXPECT_EQ(Screen().Cursor(), crDefault);
  ScriptedDialogs().VerifyAllUsed();
}

// The first run creates the window and the second has to reuse it, replacing the caption, the
// columns and the rows.
TEST_F(SystemDBProcsTest, TwoRunsWithRowsShareOneWindowWhoseColumnsFollowTheSecond) {
  SystemDB()->Execute(u"INSERT INTO Tick VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  ScriptedDialogs().Expect(dkMessage, Completed(u"Sections", u""));
  SystemDB()->ExecuteProcByName(u"Sections", u"Ticks", false, u"");
  auto* Grid = dynamic_cast<TSysProcGridStandIn*>(SystemDB()->ProcGrid());
  ASSERT_NE(Grid, nullptr);
  // The window belongs to the system database object, which keeps it between runs.
  EXPECT_EQ(Grid->Owner(), SystemDB());
  EXPECT_EQ(U8(Grid->SettingsName), "DBProcGrid");
  EXPECT_EQ(U8(Grid->Caption()), "Ticks");
  // The window fits on the screen.
  EXPECT_EQ(Grid->Height(), Screen().Height() * 2 / 3);
  EXPECT_EQ(Grid->Width(), Screen().Width() / 2);
  EXPECT_TRUE(Grid->Visible());
  EXPECT_EQ(Grid->Columns, (std::vector<std::u16string>{u"ID", u"Note"}));
  EXPECT_EQ(Grid->Rows, 3);
  // The window shows the live procedure result, so the component stays open after the call
  // returns.
  EXPECT_TRUE(SystemDB()->StoredProc()->Active());
  ScriptedDialogs().Expect(dkMessage, Completed(u"Tables", u""));
  SystemDB()->ExecuteProcByName(u"Tables", u"", false, u"");
  ScriptedDialogs().VerifyAllUsed();
  // The same pointer means that no second window was made. The second run passed an empty title,
  // so the caption changes from "Ticks" to the default text.
  EXPECT_EQ(SystemDB()->ProcGrid(), Grid);
  EXPECT_EQ(U8(Grid->Caption()), "Running Procedure: Tables");
  EXPECT_EQ(Grid->Columns, (std::vector<std::u16string>{u"Name", u"Description", u"ID"}));
  // Tables returns one row for each of the three rows in Tick, so 3 is a fresh count and not one
  // added to the earlier 3.
  EXPECT_EQ(Grid->Rows, 3);
  // Closing the window lets the rows go.
  Grid->Close();
  EXPECT_EQ(Grid->DataSet, nullptr);
  EXPECT_FALSE(SystemDB()->StoredProc()->Active());
  ScriptedDialogs().Expect(dkMessage,
                           u"Procedure returned no record, or procedure is not active, cannot show data-grid");
  // Once the window has released the rows, asking to show them brings up a message instead of an
  // empty window.
  SystemDB()->ShowProcDataGrid(u"none");
  ScriptedDialogs().VerifyAllUsed();
}

// Reading a field raises a different error for a closed query than for an open one that lacks the
// field, and the second error names the field.
TEST_F(SystemDBProcsTest, TheFreeQueryGuardsItsFieldsAndCountsItsRows) {
  struct {
    const char* What;
    // Brings the query into the state the case needs. The "closed" case does nothing and must come
    // first, because the next one leaves the query open.
    std::function<void()> Step;
    const char* Raised;
  } Raising[] = {
      {"closed", [] {}, "SystemDB LocalQ not yet open"},
      {"missing field", [] { SystemDB()->RefreshData(u"SELECT ID, Note FROM Tick"); },
       "SystemDB LocalQ does not include the field: Nothing"},
  };
  for (const auto& Case : Raising) {
    SCOPED_TRACE(Case.What);
    Case.Step();
    try {
      SystemDB()->FieldByName(u"Nothing");
      // Reached only when FieldByName did not raise. ADD_FAILURE records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& E) {
      EXPECT_EQ(U8(fwErrorText(E)), Case.Raised);
    }
  }
  // Open but empty, then closed: -1 both times.
  EXPECT_EQ(SystemDB()->RecordCount(), -1);
  SystemDB()->CloseQuery();
  EXPECT_EQ(SystemDB()->RecordCount(), -1);
  SystemDB()->Execute(u"INSERT INTO Tick VALUES (5, 'five'), (6, 'six'), (7, 'seven')");
  // The 6 replaces %d before the query opens, so of the IDs 5, 6 and 7 the last two remain.
  SystemDB()->RefreshData(u"SELECT ID, Note FROM Tick WHERE ID >= %d ORDER BY ID", 6);
  EXPECT_EQ(SystemDB()->RecordCount(), 2);
  EXPECT_EQ(U8(SystemDB()->FieldByName(u"Note")->AsString()), "six");
  // Moves from ID 6 to ID 7, following the ORDER BY.
  SystemDB()->NextRecord();
  EXPECT_EQ(SystemDB()->FieldByName(u"ID")->AsInteger(), 7);
  SystemDB()->CloseQuery();
  EXPECT_EQ(SystemDB()->RecordCount(), -1);
  EXPECT_FALSE(SystemDB()->LocalQ()->Prepared());
}

// Asking for the component of a closed system database raises instead of creating one, and the
// runner raises as well.
TEST_F(SystemDBProcsTest, TheProcedureComponentIsRefusedWhileTheSystemDatabaseIsClosed) {
  SystemDB()->Close();
  try {
    SystemDB()->StoredProc();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& E) {
    EXPECT_EQ(U8(fwErrorText(E)), "Database is not yet connected, cannot access Stored Procedure Object.");
  }
  EXPECT_THROW(SystemDB()->ExecuteProcByName(u"Stamp", u"", false, u""), std::exception);
  // The installation is shared by the whole suite, so the database must be open again before this
  // test ends; the next SetUp deletes rows in it.
  SystemDB()->Open();
  EXPECT_NE(SystemDB()->StoredProc(), nullptr);
}

}  // namespace
}  // namespace kvr::test
