// The procedure actions of business objects over the Farmers sample: real procedures of the data
// database run for the shown record, through the real procedure window, with the question, the
// completion message, NewID and the result rows. One connected copy serves the suite.
#include "engine/components/kvrstoredproc.h"
#include "framework/data/fwdbstatements.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwboprocedures.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwprocedureforms.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs stored procedures of a scratch database through actions of the Plots object and checks the
// dialogs, the rows written to Runs, the record shown afterwards and the state of the shared
// stored procedure. The installation is built once for the suite, while SetUp empties both tables,
// puts the same two plots back and shows record 2. A test makes its action with ProcAction and
// scripts the expected dialogs before it calls ExecuteProcedure, because that call runs through
// them before it returns. The grid class takes the place of the result window and keeps the column
// names it was given.
class TProcActionGridStandIn : public TForm, public IfwGridForm {
 public:
  explicit TProcActionGridStandIn(TComponent* Owner) : TForm(Owner) {}
  void SetSettingsName(const std::u16string&) override {}
  // The names are copied, so a test can compare them without touching the data set again. A new
  // data set replaces the earlier names, and a null one leaves the list empty.
  void SetDataSet(TDataSet* aDataSet) override {
    Columns.clear();
    if (aDataSet == nullptr) return;
    for (int32_t I = 0; I < aDataSet->FieldCount(); ++I) Columns.push_back(aDataSet->Fields(I)->FieldName());
  }
  std::vector<std::u16string> Columns;
};

// One copy of the sample, connected as the test user at level 50, with the Plots table and the
// procedures over it.
struct TProcActionsInstallation {
  TProcActionsInstallation() {
    Application().SetTitle(u"ZTSys");
    // The pointer from getenv may stop being valid once setenv runs, so the text is copied first.
    // HadHome tells a variable that was unset from one that was set to an empty text.
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    HadHome = Old != nullptr;
    if (HadHome) OldHome = Old;
    // The settings folder is moved into the scratch folder before the components start, so that
    // nothing they look up there comes from the real home of the user running the tests.
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    const std::string& Source = FarmersInstallation();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    // The tables and procedures below are created in this copy, which keeps them out of the sample
    // that FarmersInstallation hands out. The copy has to be in place before Connect opens the
    // folder.
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
    InstallDataServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Folder.Path() + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
    DBObject()->SetAuthorID(farmers::TestUser);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
    TKVRDatabase* DB = DBObject()->DB();
    DB->Execute(u"CREATE TABLE Plots (ID INTEGER NOT NULL, Name VARCHAR(40), Worked INTEGER, PRIMARY KEY (ID))");
    // Runs is the log the procedures write to: Who is the user and Plot the record. A test reads
    // from it whether a procedure ran and with which values.
    DB->Execute(u"CREATE TABLE Runs (Who INTEGER, Plot INTEGER)");
    DB->Execute(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Plots', 'N', 0, 40)");
    // Tick has no parameters and writes a fixed row, so one run shows up in Runs() as "0|0".
    DB->Execute(u"CREATE PROCEDURE Tick ()\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO Runs VALUES (0, 0)';\nEND");
    // The parameter names matter: CurrentUser and ID are filled from the user and the shown
    // record. Both outputs get a value, but UserMessage is declared last, and its text is the one
    // the completion message is expected to show.
    DB->Execute(u"CREATE PROCEDURE Work (IN CurrentUser INTEGER, IN ID INTEGER, OUT Result VARCHAR(40), "
                u"OUT UserMessage VARCHAR(40))\nBEGIN\n"
                u"  DECLARE s STATEMENT;\n"
                u"  PREPARE s FROM 'INSERT INTO Runs VALUES (?, ?)';\n"
                u"  EXECUTE s USING CurrentUser, ID;\n"
                u"  SET Result = 'worked';\n"
                u"  SET UserMessage = 'plot ' + CAST(ID AS VARCHAR(10)) + ' worked';\nEND");
    // Here the outputs stand the other way round, with Result last, so "made 57" is expected in
    // the message and "split" is not. NewID is 57, a plot that SetUp inserts.
    DB->Execute(u"CREATE PROCEDURE Split (IN ID INTEGER, OUT UserMessage VARCHAR(40), OUT NewID INTEGER, "
                u"OUT Result VARCHAR(40))\nBEGIN\n"
                u"  SET UserMessage = 'split';\n  SET NewID = 57;\n  SET Result = 'made 57';\nEND");
    // The bad statement is a text that is run at call time, so the procedure can be created and
    // fails when it is executed.
    DB->Execute(u"CREATE PROCEDURE Broken ()\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE NoSuchTable SET A = 1';\nEND");
    // The cursor is left open on purpose: WITH RETURN hands its rows to the caller. For record 2
    // the condition ID <> 2 leaves plot 57.
    DB->Execute(u"CREATE PROCEDURE Listing (IN ID INTEGER)\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR s;\n"
                u"  PREPARE s FROM 'SELECT ID, Name FROM Plots WHERE ID <> ? ORDER BY ID';\n  OPEN c USING ID;\nEND");
  }
  // The business objects go before the database object they were read through, and the component
  // registry goes last. Folder is a member, so it outlives this body and the database files are
  // still there while the connection is closed.
  ~TProcActionsInstallation() {
    FreeBusObjList();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    if (HadHome)
      setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

class ProcedureActionsTest : public TGuiTest {
 protected:
  // A plain pointer ties the end of the installation to TearDownTestSuite rather than to the
  // destruction of statics at program exit, when the globals it shuts down might already be gone.
  static void SetUpTestSuite() { Installation = new TProcActionsInstallation; }
  static void TearDownTestSuite() {
    delete Installation;
    Installation = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    RegisterRecordingEditWindows();
    // Registering under the class name of the grid form makes the result window an object of the
    // recording class, which the last test relies on when it casts ProcGrid().
    RegisterClass(fwGridFormClass, [](TComponent* O) { return std::make_unique<TProcActionGridStandIn>(O); });
    InstallProcedureActions();
    // The tables are emptied before each test rather than after it, so a test that stopped halfway
    // leaves no rows for the next one.
    Run(u"DELETE FROM Runs");
    Run(u"DELETE FROM Plots");
    Run(u"INSERT INTO Plots (ID, Name) VALUES (2, 'Near'), (57, 'Far meadow')");
    BusObjList().CreateBOsFromDB();
    Plots().SetID(2);
    ASSERT_EQ(Plots().ID(), 2);
  }
  // A result window left open by a test is closed while the business objects still exist.
  // ProcGrid() may be null, as not every test gets that far.
  void TearDown() override {
    BOActionHooks() = TfwBOActionHooks();
    if (TCustomForm* Grid = DBObject()->ProcGrid()) Grid->Close();
    FreeBusObjList();
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  // The object is looked up on each call because the list is freed and rebuilt for every test; a
  // kept reference would dangle.
  static TfwBusinessObject& Plots() { return *BusObjByName(u"Plots", true); }
  // An action of Plots running procedure aName.
  static TfwAction* ProcAction(const std::u16string& aName, const std::u16string& aCaption, bool aCheckFirst = false) {
    TfwBusinessObject& BO = Plots();
    TfwAction* A = BO.AddAction(aCaption, [&BO](TObject* S) { BO.ExecuteProcedure(S); }, atAction, atRecord, 0, -1);
    // The name selects the procedure and the caption is what the user reads. The completion
    // message quotes the caption ("Tick it"), the failure message the name ("Broken").
    A->SetName(aName);
    A->SetHint(u"Check the values");
    A->CheckFirst = aCheckFirst;
    return A;
  }
  static std::u16string Completed(const std::u16string& aCaption, const std::u16string& aResult) {
    // The same reading serves as start and end, so the expected text holds a duration of zero. It
    // matches as long as the test clock stands still while the procedure runs.
    const double Now = Clock().Now();
    return FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", aCaption,
                        FrameworkFunctions()->SQLDurationIntervalMessage(Now, Now, false), aResult);
  }
  static std::vector<std::string> Runs() {
    std::vector<std::string> Result;
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT Who, Plot FROM Runs ORDER BY Who");
    for (Q->First(); !Q->Eof(); Q->Next())
      Result.push_back(U8(Q->Fields(0)->AsString()) + "|" + U8(Q->Fields(1)->AsString()));
    Q->CloseUnprepare();
    return Result;
  }
  static inline TProcActionsInstallation* Installation = nullptr;
};

TEST_F(ProcedureActionsTest, AProcedureWithoutParametersRunsAtOnce) {
  TfwAction* A = ProcAction(u"Tick", u"Tick it");
  ScriptedDialogs().Expect(dkMessage, Completed(u"Tick it", u""));
  Plots().ExecuteProcedure(A);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Runs(), std::vector<std::string>{"0|0"});
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST_F(ProcedureActionsTest, TheRecordFillsTheParametersBeforeTheWindowAndTheLaterOutputIsShown) {
  TfwAction* A = ProcAction(u"Work", u"Work the plot");
  bool Shown = false;
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
    Shown = true;
    EXPECT_EQ(U8(F.Caption()), "Work the plot");
    ASSERT_NE(F.lblMessage, nullptr);
    EXPECT_EQ(U8(F.lblMessage->Caption()), "Check the values");
    // The user's AuthorID and the shown record's ID are there before the window opens.
    EXPECT_EQ(DBObject()->StoredProc()->ParamByName(u"CurrentUser")->AsInteger(), farmers::TestUser);
    EXPECT_EQ(DBObject()->StoredProc()->ParamByName(u"ID")->AsInteger(), 2);
    // In this window tbClose is the go-ahead: the procedure runs after the click. tbCancel is the
    // button that refuses.
    Click(F.MainToolbar->tbClose);
  });
  ScriptedDialogs().Expect(dkMessage, Completed(u"Work the plot", u"USERMESSAGE\rplot 2 worked\r"));
  Plots().ExecuteProcedure(A);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Shown);
  EXPECT_EQ(Runs(), std::vector<std::string>{"1|2"});
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
}

TEST_F(ProcedureActionsTest, AReturnedNewIDIsTheRecordShownAfterwards) {
  TfwAction* A = ProcAction(u"Split", u"Split the plot");
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) { Click(F.MainToolbar->tbClose); });
  ScriptedDialogs().Expect(dkMessage, Completed(u"Split the plot", u"RESULT\rmade 57\r"));
  Plots().ExecuteProcedure(A);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Plots().ID(), 57);
  // The name is checked as well as the ID, which shows that the row of plot 57 was really loaded.
  EXPECT_EQ(U8(Plots().FieldByName(u"Name")->AsString()), "Far meadow");
}

TEST_F(ProcedureActionsTest, RefusingTheQuestionOrTheWindowRunsNothingAndKeepsTheCursor) {
  // A cursor other than the default is set first, so that putting the old cursor back can be told
  // from merely resetting it to crDefault.
  Screen().SetCursor(crCross);
  TfwAction* Asked = ProcAction(u"Tick", u"Tick it", true);
  ScriptedDialogs().Expect(dkMessage, u"Tick it\rAre you Sure?").Result = mrNo;
  Plots().ExecuteProcedure(Asked);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "cancelled ...");
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  EXPECT_EQ(Screen().Cursor(), crCross);
  TfwAction* Windowed = ProcAction(u"Work", u"Work the plot");
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) { Click(F.tbCancel); });
  Plots().ExecuteProcedure(Windowed);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Procedure cancelled");
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  EXPECT_EQ(Screen().Cursor(), crCross);
  // SetUp emptied the log and nothing clears it in between, so this one check covers both
  // refusals.
  EXPECT_TRUE(Runs().empty());
  Screen().SetCursor(crDefault);
}

TEST_F(ProcedureActionsTest, AFailingProcedureIsShownWithItsErrorAndTheRecordStays) {
  std::u16string Engine;
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  Proc->SetStoredProcName(u"Broken");
  // The procedure is first run directly to obtain the engine's own error text, so the expected
  // message need not spell it out.
  try {
    Proc->ExecProc();
  } catch (const std::exception& E) {
    Engine = fwErrorText(E);
  }
  Proc->Close();
  // The stored procedure object is shared with the action below, so the failed direct run is
  // closed and unprepared before the action uses it.
  Proc->UnPrepare();
  ASSERT_FALSE(Engine.empty());
  TfwAction* A = ProcAction(u"Broken", u"Break it");
  ScriptedDialogs().Expect(dkMessage, u"Unable to execute procedure \"Broken\"\r" + Engine);
  Plots().ExecuteProcedure(A);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Plots().ID(), 2);
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST_F(ProcedureActionsTest, ReturnedRowsAreShownInTheResultWindow) {
  TfwAction* A = ProcAction(u"Listing", u"Other plots");
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) { Click(F.MainToolbar->tbClose); });
  ScriptedDialogs().Expect(dkMessage, Completed(u"Other plots", u""));
  Plots().ExecuteProcedure(A);
  ScriptedDialogs().VerifyAllUsed();
  auto* Grid = dynamic_cast<TProcActionGridStandIn*>(DBObject()->ProcGrid());
  ASSERT_NE(Grid, nullptr);
  EXPECT_TRUE(Grid->Visible());
  EXPECT_EQ(U8(Grid->Caption()), "Other plots");
  EXPECT_EQ(Grid->Columns, (std::vector<std::u16string>{u"ID", u"Name"}));
  // Unlike after the other procedures, the stored procedure stays open here, because the window is
  // still showing its rows.
  EXPECT_TRUE(DBObject()->StoredProc()->Active());
}

}  // namespace
}  // namespace kvr::test
