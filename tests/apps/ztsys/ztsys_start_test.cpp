/*
 * Checks how ZTSys starts, from its script splitter and command-line parser up to whole runs of
 * StartZTSys. StartZTSys shows its windows and questions before it returns, so a test first queues
 * the answers, in the order the dialogs will come, then calls it, and afterwards checks the
 * returned state, the trace and the files in the data folder. Tests that begin from an existing
 * installation call InstallFromTemplate; the others meet an empty folder and go through the
 * creation of the database.
 */
#include "apps/ztsys/ztsysscripts.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwprogressforms.h"
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace kvr::test {
namespace {

struct TSplitCase {
  const char16_t* Text;
  std::vector<std::u16string> Statements;
};

TEST(ZTSysScripts, StatementsSplitAtLinesOfABangAloneAndCommentsAreDropped) {
  // The third case holds most of the rules: the bang inside the quoted text splits nothing, the
  // one with blanks around it does, and the empty stretch up to the next bang gives no statement.
  // Two statements are left, without their carriage returns.
  const TSplitCase Cases[] = {
      {u"SELECT 1\n!\nSELECT 2", {u"SELECT 1", u"SELECT 2"}},
      {u"-- heading\nCREATE FUNCTION F () RETURNS INTEGER\nBEGIN\n  RETURN 1;\nEND\n!\n", 
       {u"CREATE FUNCTION F () RETURNS INTEGER\nBEGIN\n  RETURN 1;\nEND"}},
      {u"SELECT '!' AS A\r\n  !  \r\n\r\n!\r\nSELECT 3\r\n", {u"SELECT '!' AS A", u"SELECT 3"}},
      {u"", {}},
      {u"  -- only a comment\n", {}},
  };
  for (const TSplitCase& Case : Cases) EXPECT_EQ(SplitZTSysScript(Case.Text), Case.Statements) << U8(Case.Text);
  for (std::u16string_view Name : ZTSysCreationScripts()) EXPECT_GT(ZTSysScriptStatements(Name).size(), 3u);
  // An unknown name throws, so a misspelt script cannot pass for one without statements.
  EXPECT_THROW(ZTSysScriptStatements(u"NoSuchScript"), Exception);
}

struct TCommandLineCase {
  std::vector<std::u16string> Arguments;
  // Where this is false the remaining fields are not compared; the case then only asks for an
  // error text.
  bool Valid;
  std::u16string Folder;
  bool Version, Help;
};

TEST(ZTSysCommandLine, TheDataFolderVersionAndHelpOptions) {
  // Both spellings of the option are taken, and a trailing slash is cut, so "/tmp/zt/" becomes
  // "/tmp/zt". An empty folder is refused just like a missing one.
  const TCommandLineCase Cases[] = {
      {{}, true, u"", false, false},
      {{u"--data-folder", u"/tmp/zt/"}, true, u"/tmp/zt", false, false},
      {{u"--data-folder=/srv/data"}, true, u"/srv/data", false, false},
      {{u"--version"}, true, u"", true, false},
      {{u"--help"}, true, u"", false, true},
      {{u"--data-folder"}, false, u"", false, false},
      {{u"--data-folder", u""}, false, u"", false, false},
      {{u"--colour"}, false, u"", false, false},
  };
  for (const TCommandLineCase& Case : Cases) {
    std::u16string Error;
    const auto Parsed = ParseZTSysCommandLine(Case.Arguments, Error);
    ASSERT_EQ(Parsed.has_value(), Case.Valid) << U8(Error);
    if (!Parsed) {
      EXPECT_FALSE(Error.empty());
      continue;
    }
    EXPECT_EQ(Parsed->DataFolder, Case.Folder);
    EXPECT_EQ(Parsed->ShowVersion, Case.Version);
    EXPECT_EQ(Parsed->ShowHelp, Case.Help);
  }
}

TEST_F(ZTSysTest, TheFirstStartMakesTheDatabaseOnceAndShowsTheMainWindow) {
  // The splash made beforehand, so that its showing can be watched; its picture lies beside the program.
  GlobalDialogs()->ShowSplashNoClose(u"", std::u16string(ZTSysSplashPicture));
  // Closed before OnShow is set, so this showing is not counted in Shown. The form itself outlives
  // the closing, and the start-up uses the same one again.
  GlobalDialogs()->CloseSplash();
  TfwSplashForm* Splash = GlobalDialogs()->SplashForm();
  ASSERT_NE(Splash, nullptr);
  EXPECT_EQ(Splash->ClientWidth(), 480 + 8);
  std::vector<std::u16string> Shown;
  Splash->OnShow = [&](TObject*) { Shown.push_back(Splash->Information()); };
  // A mismatch is refused; the second try goes through.
  ExpectModal<TZTSysAdminPasswordForm>([this](TZTSysAdminPasswordForm& F) {
    Type(F.edtPassword, ztsys_test::AdminPassword);
    Type(F.edtRepeat, u"other");
    ScriptedDialogs().Expect(dkMessage, u"The two passwords differ, please type them again");
    Click(F.btnOK);
    // With mrNone the window stays open for another try. Only the repeat box was emptied, so only
    // that one is typed again.
    EXPECT_EQ(F.ModalResult(), mrNone);
    EXPECT_EQ(F.edtRepeat->Text(), u"");
    Type(F.edtRepeat, ztsys_test::AdminPassword);
    Click(F.btnOK);
  });
  ScriptedDialogs().Expect(dkMessage, ztsys_test::ExamplesQuestion).Result = mrNo;
  // The start-up builds every page without a message: an unscripted one would fail the test.
  ExpectLogOn(ztsys_test::AdminPassword);
  // What the splash shows at each pause of the start-up, and how long each pause was.
  struct TSplashSeen {
    uint32_t Milliseconds;
    std::u16string Caption;
  };
  std::vector<TSplashSeen> Seen;
  uint32_t Before = Clock().TickCount();
  // Runs within a pause of the start-up and arms itself again at its end, so that the next pause
  // is seen too. It holds itself and the lists by reference, so they must live as long as it is
  // armed.
  std::function<void()> Watch = [&] {
    const bool Showing = Splash != nullptr && Splash->Visible();
    // The clock's advance since the last call is the length of the current pause. A hidden splash
    // is noted with an empty caption, which the check below skips.
    Seen.push_back({Clock().TickCount() - Before, Showing ? Splash->Information() : u""});
    if (Seen.back().Caption == ZTSysWelcomeCaption) Screenshot(Splash, "ztsys_welcome_splash");
    Before = Clock().TickCount();
    DuringSleep(Watch);
  };
  DuringSleep(Watch);
  ASSERT_EQ(StartZTSys(Options()), zsMainWindow);
  // Watch is still armed here and refers to locals of this test, so the harness clock is cleared
  // before the test goes on.
  HarnessClock().Clear();
  ScriptedDialogs().VerifyAllUsed();
  // "Connecting" from the good log-on on, then the welcome for 2 seconds, then the main window.
  EXPECT_EQ(GlobalDialogs()->SplashForm(), Splash);
  EXPECT_FALSE(Splash->Visible());
  // One entry means the splash was shown once: the welcome replaces the caption on the visible
  // form. Captions below holds only the welcome because no pause falls while "Connecting" is up.
  EXPECT_EQ(Shown, std::vector<std::u16string>{std::u16string(ZTSysConnectingCaption)});
  std::vector<std::u16string> Captions;
  for (const TSplashSeen& S : Seen) {
    if (S.Caption.empty()) continue;
    // Several pauses in a row under one caption count as one entry.
    if (Captions.empty() || Captions.back() != S.Caption) Captions.push_back(S.Caption);
    if (S.Caption == ZTSysWelcomeCaption) {
      EXPECT_EQ(S.Milliseconds, 2000u);
    }
  }
  EXPECT_EQ(Captions, std::vector<std::u16string>{std::u16string(ZTSysWelcomeCaption)});
  EXPECT_TRUE(Traced(u"Running script \"ZTSysTables\""));
  EXPECT_TRUE(Traced(u"ZTSys database created in"));
  EXPECT_TRUE(Traced(u"Register Classes"));
  EXPECT_TRUE(Traced(u"OUT OF MainForm.Create"));
  // The log is in the data folder.
  std::ifstream Log(Folder.Path() + "/data/ztsys.log");
  std::stringstream LogText;
  LogText << Log.rdbuf();
  EXPECT_NE(LogText.str().find("Running script \"ZTSysRows\""), std::string::npos);
  // The password is stored scrambled only.
  EXPECT_EQ(LogText.str().find(U8(ztsys_test::AdminPassword)), std::string::npos);
  // The database does the comparison, so the stored value never reaches the test's output. A
  // missing administrator would give an empty list and fail as well.
  EXPECT_EQ(Rows(u"SELECT Password = 'Tr33-Frog!' FROM People WHERE FullName = 'Administrator'"),
            std::vector<std::string>{"False"});

  auto* Main = dynamic_cast<TMainForm*>(Application().MainForm());
  ASSERT_NE(Main, nullptr);
  ASSERT_NE(Main->MainApp, nullptr);
  EXPECT_EQ(Main->MainApp->Parent(), Main);
  EXPECT_EQ(DBObject()->AuthorID(), 1);
  EXPECT_EQ(DBObject()->SecurityLevel(), ZTSysAdministratorLevel);
  Main->Show();
  EXPECT_EQ(Main->MainApp->PageControl->ActivePage()->Caption(), u"System Entities");
  Screenshot(Main, "ztsys_main_window");

  // No price for today: the message at every read, and 0.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoValueOfBagMessage));
  // A price that was not found is not kept: the second read asks again, and so needs a second
  // scripted message.
  EXPECT_EQ(Main->ValueOfBag(), 0);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoValueOfBagMessage));
  EXPECT_EQ(Main->ValueOfBag(), 0);
  ScriptedDialogs().VerifyAllUsed();

  // "Close ZTSys": No keeps it open, Yes closes.
  ScriptedDialogs().Expect(dkMessage, u"Close ZTSys").Result = mrNo;
  EXPECT_FALSE(Main->CloseQuery());
  ScriptedDialogs().Expect(dkMessage, u"Close ZTSys").Result = mrYes;
  EXPECT_TRUE(Main->CloseQuery());
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(ZTSysTest, ASecondStartRunsNoScriptAndReadsTheBagPriceOnce) {
  InstallFromTemplate();
  ExpectLogOn(ztsys_test::AdminPassword);
  ASSERT_EQ(StartZTSys(Options()), zsMainWindow);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(Traced(u"Running script"));
  EXPECT_FALSE(Traced(u"creating the ZTSys database"));
  // A price for today: read once, then kept.
  auto* Main = dynamic_cast<TMainForm*>(Application().MainForm());
  ASSERT_NE(Main, nullptr);
  // A start this early, with no end, makes the period hold today whatever the test clock says.
  ExecSQL(u"INSERT INTO Prices (Name, DateStart, ValueOfBag) VALUES ('Old', DATE '1800-01-01', 750)");
  EXPECT_EQ(Main->ValueOfBag(), 750);
  ExecSQL(u"DELETE FROM Prices");
  // With the rows gone, 750 can only be the value kept from the first read.
  EXPECT_EQ(Main->ValueOfBag(), 750);
}

TEST_F(ZTSysTest, AnEndingSessionClosesTheMainWindowWithoutAsking) {
  InstallFromTemplate();
  // In a fresh process of its own: the signal's mark stays for the rest of the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 1 the start, 2 the closing question was asked, 3 the
  // window stayed open, 4 the settings were not traced as saved. The threadsafe style runs the
  // test program anew up to EXPECT_EXIT, so the installation above is made in the child too.
  const auto EndTheSession = [this]() -> int {
    ExpectLogOn(ztsys_test::AdminPassword);
    if (StartZTSys(Options()) != zsMainWindow) return 1;
    TCustomForm* Main = Application().MainForm();
    Main->Show();
    std::raise(SIGTERM);
    // The signal by itself need not close the window at once; the check waits until the clock has
    // moved on 500 ms.
    Advance(500);
    for (const TDialogRecord& R : ScriptedDialogs().Records())
      if (R.Text == u"Close ZTSys") return 2;
    if (Main->Visible()) return 3;
    return Traced(u"Out of TZTSysAppForm SaveSettings") ? 0 : 4;
  };
  // _exit: the rest of the test is the parent's to run.
  EXPECT_EXIT(_exit(EndTheSession()), testing::ExitedWithCode(0), "");
}

TEST_F(ZTSysTest, AConfigurationWithoutDataShowsExactlyTheConnectionMessage) {
  InstallFromTemplate();
  KVRComponentsShutdown();
  KVRComponentsStartup();
  {
    // The configuration stays, the database "Data" goes.
    GlobalEngine()->SetCharacterSet(0);
    GlobalEngine()->SetConfigPath(DataFolder() + u"/");
    auto Session = std::make_unique<TKVRSession>(nullptr);
    Session->SetSessionName(u"dropper");
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(RegistryPassword());
    Session->SetLocalConfigPath(DataFolder() + u"/");
    Session->Open();
    Session->Execute(u"DROP DATABASE \"Data\" KEEP CONTENTS");
    Session->Close();
    GlobalEngine()->Close();
  }
  ScriptedDialogs().Expect(dkMessage, u"Connection Failed for \"Data\" Database");
  EXPECT_EQ(StartZTSys(Options()), zsConnectionFailed);
  ScriptedDialogs().VerifyAllUsed();
  // VerifyAllUsed proves that the message came, this count that no other dialog did.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u);
  EXPECT_EQ(Application().MainForm(), nullptr);
}

TEST_F(ZTSysTest, ACancelledLogOnEndsWithoutAMainWindow) {
  InstallFromTemplate();
  ExpectModal<TfwDBLogOnForm>([this](TfwDBLogOnForm& F) {
    // Only the name is chosen. OK with no password typed brings the retry question, and No there
    // ends the log-on.
    Choose(F, std::u16string(ZTSysAdministratorName));
    ScriptedDialogs().Expect(dkMessage, u"Incorrect Password, retry?").Result = mrNo;
    Click(F.btnOK);
  });
  ScriptedDialogs().Expect(dkMessage, std::u16string(fwLogOnFailed));
  EXPECT_EQ(StartZTSys(Options()), zsLogOnFailed);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Traced(u"Log on failed. "));
  EXPECT_EQ(Application().MainForm(), nullptr);
  // The main form's class is already registered by the time the log-on fails, though no form was
  // made.
  EXPECT_FALSE(FindClass(u"TMainForm") == nullptr);
}

TEST_F(ZTSysTest, AFailedFirstStartLeavesNoHalfMadeDatabase) {
  // A file where the system database's folder goes stops the creation part-way.
  const std::filesystem::path Data = Folder.Path() + "/data";
  std::filesystem::create_directories(Data);
  std::ofstream(Data / "SystemDB") << "in the way";
  // Both dialogs come before the creation is tried, so they need answers even though the start
  // fails.
  ExpectAdminPassword(ztsys_test::AdminPassword, ztsys_test::AdminPassword);
  ScriptedDialogs().Expect(dkMessage, ztsys_test::ExamplesQuestion).Result = mrNo;
  EXPECT_EQ(StartZTSys(Options()), zsFailed);
  EXPECT_TRUE(Traced(u"Creating the ZTSys database failed"));
  EXPECT_FALSE(ZTSysConfigurationExists(DataFolder()));
  EXPECT_FALSE(std::filesystem::exists(Data / "Data"));
  // The clean-up takes away what the start made, but leaves the file it found and the log that
  // tells of the failure.
  EXPECT_TRUE(std::filesystem::is_regular_file(Data / "SystemDB"));
  EXPECT_TRUE(std::filesystem::exists(Data / "ztsys.log"));
  EXPECT_EQ(Application().MainForm(), nullptr);
}

TEST_F(ZTSysTest, ACancelledFirstStartMakesNothing) {
  // No answer is queued for the examples question: after Cancel it must not be asked.
  ExpectModal<TZTSysAdminPasswordForm>([this](TZTSysAdminPasswordForm& F) { Click(F.btnCancel); });
  EXPECT_EQ(StartZTSys(Options()), zsSetupCancelled);
  EXPECT_FALSE(ZTSysConfigurationExists(DataFolder()));
}

}  // namespace
}  // namespace kvr::test
