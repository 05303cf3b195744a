// The password scrambler against hand-worked values, and the log-on and change-password forms driven by
// keys and clicks over a People table in an engine database: the list of users, password checks against
// scrambled and initial passwords, the retry questions, the key filter and a password change stored
// through a parameterised statement.
#include "framework/controls/fwcombobox.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uInputForms.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/components/kvrcompsession_fixtures.h"
#include "tests/framework/dialogs/fwenginequery.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// ---- ScramblePassword ----

TEST(ScramblePasswordTest, MatchesHandWorkedValues) {
  // The cases fit one rule: add the code of the name's first or second character in turn, take the
  // remainder by 95 and add 32, then put the name's second character in front and its first
  // behind. For "x" with "Ab", 120 + 65 = 185, remainder 90, plus 32 is 122, which is "z", so the
  // result is "bzA".
  struct TCase {
    std::u16string Password;
    std::u16string Key;
    std::u16string Stored;
  };
  const TCase Cases[] = {
      {u"x", u"Ab", u"bzA"},
      // 37 + 65 = 102 → 7 + 32 = 39, an apostrophe, stored as a blank.
      {u"%", u"Ab", u"b A"},
      {u"secret1", u"An", u"nu5eBgD3A"},
      {u"%sec%et", u"An", u"n Cg3 5vA"},
      // A one-character name keys its odd positions with code 0, and frames the text with it.
      {u"ab", u"A", std::u16string(1, u'\0') + u"c#A"},
      {u"", u"Ab", u"bA"},
      // The codes add in 32 bits: 0xFFFF + 0xFFFF = 131070 → 65 + 32.
      {u"\uFFFF", u"\uFFFF\uFFFF", u"\uFFFFa\uFFFF"},
      // Quotes of the frame become blanks too.
      {u"x", u"'\"", u" ` "},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ScramblePassword(C.Password, C.Key), C.Stored);
}

TEST(ScramblePasswordTest, EveryScrambledCharacterIsPrintableAndNoneIsAQuote) {
  std::u16string Password;
  // Every seventh code from 0 to 65534. As 7 and 95 share no factor, all 95 remainders come up,
  // including 2 and 7, which would give the two quote characters. The counter is 32 bits wide
  // because a 16-bit one would never reach 0x10000.
  for (char32_t C = 0; C < 0x10000; C += 7) Password += static_cast<char16_t>(C);
  for (const std::u16string Key : {u"Ab", u"\u00E9\u4E2D", u"~~"}) {
    const std::u16string Stored = ScramblePassword(Password, Key);
    ASSERT_EQ(Stored.size(), Password.size() + 2);
    // The first and last characters are skipped: they are taken from the name, not scrambled, and
    // with the second key they lie outside the printable range.
    for (size_t I = 1; I + 1 < Stored.size(); ++I) {
      EXPECT_GE(Stored[I], 32);
      EXPECT_LE(Stored[I], 126);
      EXPECT_NE(Stored[I], u'"');
      EXPECT_NE(Stored[I], u'\'');
    }
  }
  // The same password stores differently for names that begin differently.
  EXPECT_NE(ScramblePassword(u"secret1", u"An"), ScramblePassword(u"secret1", u"Bo"));
}

// ---- The forms over People ----

class TLogOnServices : public TfwFrameworkServices {
 public:
  // The runner is borrowed: the fixture owns it and must keep it alive while these services are
  // installed.
  explicit TLogOnServices(TfwQueryRunner* Runner) : FRunner(Runner) {}
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwQueryRunner* ExecQ() override { return FRunner; }
  std::u16string DatabaseName() override { return u"D"; }
  std::u16string SessionName() override { return u"S"; }
  std::u16string ConnectionDetails() override { return u"Local: D"; }
  // Counts the request instead of ending the process, so a test can check that the program would
  // have ended.
  void TerminateProgram() override { ++Terminations; }
  // Public so that a test can change a setting, such as the initial password, between two checks.
  TfwSystemSettings Settings;
  int Terminations = 0;

 private:
  TfwQueryRunner* FRunner;
};

// Compared with whole entries in Log, so it must equal the statement the form sends, character for
// character.
constexpr char16_t UpdateSQL[] = u"UPDATE People SET Password = :Password WHERE ID = :ID";
constexpr char16_t Retry[] = u"Incorrect Password, retry?";
constexpr char16_t Incorrect[] = u"Password Incorrect";
constexpr char16_t StillDefault[] =
    u"Password still set to the default, please update your password to avoid being hacked by other users";
constexpr char16_t MustBeValid[] =
    u"You must enter a valid password in the password field before proceeding to change the password";

// The engine, its session and the People table are made once for the suite; each test starts from the
// same rows.
class LogOnFormTest : public TDialogsTest {
 protected:
  static void SetUpTestSuite() {
    // Exec works through Shared->Session, so both must be set before the table can be created.
    Shared = new TShared;
    Shared->Session = test::StartSessionWithDatabase(Shared->Root.get(), Shared->Folder.Path());
    Exec(u"CREATE TABLE People (ID INTEGER, FullName VARCHAR(40), Password VARCHAR(40), \"Current\" BOOLEAN,"
         u" SecurityLevelID INTEGER)");
  }
  static void TearDownTestSuite() {
    // Members are destroyed in reverse order, so Root and the session it owns go before the
    // scratch folder. The components are shut down after both.
    delete Shared;
    Shared = nullptr;
    KVRComponentsShutdown();
  }
  void SetUp() override {
    TDialogsTest::SetUp();
    RegisterComboBoxClasses();
    // Ann has set "secret1"; Bob never set one; Cy has left; Dee and Eve cannot log on.
    Exec(u"DELETE FROM People");
    // The security levels all differ, so reading the wrong person's row would show in
    // SecurityLevel. Ann and Cy start with the same stored password, which lets a later test
    // notice an update that hits more than one row.
    Exec(u"INSERT INTO People VALUES (1, 'Ann Archer', 'nu5eBgD3A', true, 3), (2, 'Bob Brown', '~^~^~', true, 5),"
         u" (3, 'Cy Old', 'nu5eBgD3A', false, 7), (4, 'Dee Nopass', NULL, true, 2), (5, 'Eve Empty', '', true, 4)");
    Query = NewQuery(u"SELECT 1");
    Runner = std::make_unique<TParamQueryRunner>(*Query, Log);
    Services = std::make_unique<TLogOnServices>(Runner.get());
    Previous = SetFrameworkServices(Services.get());
  }
  // The forms are taken down while the test's services are still installed. Then the earlier
  // services return, and only after that does the runner go, followed by the query it was built
  // on.
  void TearDown() override {
    FreeListIDStore();
    TDialogsTest::TearDown();
    SetFrameworkServices(Previous);
    Runner.reset();
    Query->Free();
  }
  static void Exec(std::u16string_view SQL) {
    TKVRDatabase* Setup = Shared->Session->OpenDatabase(u"D");
    Setup->Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Setup->Handle()).ExecuteStatement(SQL);
    Shared->Session->CloseDatabase(Setup);
  }
  // The owner is the root shared by the whole suite, so a query not freed by its user would stay
  // until the last test has run.
  static TKVRQuery* NewQuery(std::u16string_view SQL) {
    auto* Made = Make<TKVRQuery>(Shared->Root.get());
    Made->SetSessionName(u"S");
    Made->SetDatabaseName(u"D");
    Made->SetSQLText(SQL);
    return Made;
  }
  // Reads with a query of its own, outside the runner, so a check of the stored value adds nothing
  // to Log. The row must exist.
  std::u16string StoredPassword(int32_t ID) {
    TKVRQuery* Read = NewQuery(u"SELECT Password FROM People WHERE ID = " + IntToStr(ID));
    Read->Open();
    std::u16string Result = Read->Fields(0)->AsString();
    Read->Free();
    return Result;
  }
  // Keeps the pointer in Form as well, so a test can still look at the form after ShowModal has
  // returned.
  TfwDBLogOnForm* NewForm() {
    Form = Make<TfwDBLogOnForm>(Main);
    return Form;
  }
  // Chooses the user by the arrow keys, as a user would.
  void Choose(TfwDBLogOnForm& F, const std::u16string& Name) {
    F.AuthorCombo->SetFocus();
    const int32_t Rows = F.AuthorCombo->Items().Count();
    // As many Up keys as there are rows reach the top from any starting row. The Down keys then
    // stop at the name, or after the same number of steps if it is not there.
    for (int I = 0; I < Rows; ++I) Key(VK_UP, {}, F.AuthorCombo);
    for (int I = 0; I < Rows && F.AuthorCombo->Text() != Name; ++I) Key(VK_DOWN, {}, F.AuthorCombo);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(F.AuthorCombo->Text(), Name);
  }
  void Retype(TEdit* Edit, const std::u16string& Text) {
    // The old text is cleared directly, but the new one arrives as keys, so the edit's key
    // handling still runs.
    Edit->SetText(u"");
    Type(Edit, Text);
  }
  static std::vector<std::u16string> Names(TComboBox& Combo) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Combo.Items().Count(); ++I) Result.push_back(Combo.Items().Strings(I));
    return Result;
  }

  struct TShared {
    TScratchFolder Folder;
    std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
    TKVRSession* Session = nullptr;
  };
  // One pointer for all tests of the suite, set before the first and cleared after the last.
  static inline TShared* Shared = nullptr;
  TKVRQuery* Query = nullptr;
  std::vector<std::u16string> Log;
  std::unique_ptr<TParamQueryRunner> Runner;
  std::unique_ptr<TLogOnServices> Services;
  TfwFrameworkServices* Previous = nullptr;
  TfwDBLogOnForm* Form = nullptr;
};

TEST_F(LogOnFormTest, ListsCurrentUsersWithAPasswordAndEnablesItsButtonsByUse) {
  NewForm();
  EXPECT_EQ(Form->Name(), u"SecurityPicker");
  EXPECT_EQ(Form->Caption(), u"Database logon for: ZTSys");
  EXPECT_EQ(Form->ClientWidth(), 550);
  EXPECT_EQ(Form->ClientHeight(), 200);
  EXPECT_EQ(Form->BorderStyle(), bsDialog);
  EXPECT_EQ(Form->Font().Size(), 12);
  EXPECT_EQ(Form->Color(), fwBaseInputFormColor);
  EXPECT_EQ(Form->lblUser->Caption(), u"Log-on: select name");
  EXPECT_EQ(Form->lblPassword->Caption(), u"Enter Password");
  EXPECT_EQ(Form->lblDetails->Caption(), GlobalDialogs()->ApplicationVersion() + u" (Local: D)");
  EXPECT_EQ(Form->edtPassword->PasswordChar(), u'*');
  // Cy is missing because he is not current, Dee because her password is NULL. Eve's empty text is
  // not NULL, so she is listed although no password lets her in. The first row is five blanks and
  // stands for no user.
  EXPECT_EQ(Names(*Form->AuthorCombo), (std::vector<std::u16string>{u"     ", u"Ann Archer", u"Bob Brown", u"Eve Empty"}));
  EXPECT_FALSE(Form->btnOK->Enabled());
  EXPECT_FALSE(Form->btnChangePassword->Enabled());
  EXPECT_FALSE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 0);
  EXPECT_EQ(Form->AuthorID(), -1);

  Form->Show();
  EXPECT_EQ(Form->ActiveControl(), Form->AuthorCombo);
  Choose(*Form, u"Bob Brown");
  EXPECT_TRUE(Form->btnOK->Enabled());
  EXPECT_EQ(Form->AuthorID(), 2);
  EXPECT_FALSE(Form->btnChangePassword->Enabled());
  // One typed character is enough to enable the change button. It must be enabled for the walk
  // below, since Tab passes over disabled controls.
  Type(Form->edtPassword, u"s");
  EXPECT_TRUE(Form->btnChangePassword->Enabled());
  Form->AuthorCombo->SetFocus();
  std::vector<TWinControl*> Walk;
  for (int I = 0; I < 4; ++I) {
    // Notes the focus before each Tab, so the four entries start with the combo itself.
    Walk.push_back(Form->ActiveControl());
    Key(VK_TAB);
  }
  EXPECT_EQ(Walk, (std::vector<TWinControl*>{Form->AuthorCombo, Form->edtPassword, Form->btnOK, Form->btnChangePassword}));
  Screenshot(Form, "inputforms_logon");
  Form->edtPassword->SetText(u"");
  // Hidden without a password: the close question, answered No.
  ScriptedDialogs().Expect(dkMessage, Retry).Result = mrNo;
  Form->Close();
  EXPECT_FALSE(Form->Visible());
}

TEST_F(LogOnFormTest, RightPasswordLogsOnWithTheUsersSecurityLevel) {
  NewForm();
  // The steps are handed over first because ShowModal does not return until the form closes; they
  // run while it is open.
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    Choose(F, u"Ann Archer");
    Type(F.edtPassword, u"secret1");
    Click(F.btnOK);
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->Visible());
  EXPECT_TRUE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 3);
  EXPECT_EQ(Form->AuthorID(), 1);
  EXPECT_EQ(Services->Terminations, 0);
}

TEST_F(LogOnFormTest, WrongPasswordAsksToRetryAndNoEndsTheProgram) {
  for (TModalResult Answer : {mrYes, mrNo}) {
    SCOPED_TRACE(Answer == mrYes ? "Yes" : "No");
    // The services outlive both rounds, so the count of the first must not carry over into the
    // second.
    Services->Terminations = 0;
    NewForm();
    ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
      Choose(F, u"Ann Archer");
      Type(F.edtPassword, u"secret2");
      ScriptedDialogs().Expect(dkMessage, Incorrect);
      ScriptedDialogs().Expect(dkMessage, Retry).Result = Answer;
      Click(F.btnOK);
      // Checked inside the callback, so both messages are known to come from this click and not
      // from a later close.
      ScriptedDialogs().VerifyAllUsed();
      if (Answer == mrYes) {
        EXPECT_TRUE(F.Visible());
        EXPECT_EQ(F.ModalResult(), mrNone);
        // The retry that passes.
        Retype(F.edtPassword, u"secret1");
        Click(F.btnOK);
      }
    });
    Form->ShowModal();
    EXPECT_FALSE(Form->Visible());
    // After Yes the form stays open and the right password logs on at level 3. After No it closes
    // at level 0 and asks once for the program to end.
    EXPECT_EQ(Form->PasswordOK, Answer == mrYes);
    EXPECT_EQ(Form->SecurityLevel, Answer == mrYes ? 3 : 0);
    EXPECT_EQ(Services->Terminations, Answer == mrYes ? 0 : 1);
    Form->Free();
  }
}

TEST_F(LogOnFormTest, InitialPasswordServesOnlyWhileItIsStored) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Typed;
    bool Passes;
  };
  const TCase Cases[] = {
      {u"Bob Brown", u"~^~^~", true},
      {u"Bob Brown", u"~^~^", false},
      {u"Ann Archer", u"~^~^~", false},
      {u"Eve Empty", u"", false},
      {u"Eve Empty", u"x", false},
      // The blank first row carries no identity.
      {u"     ", u"secret1", false},
  };
  NewForm();
  Form->Show();
  // All cases use one form, so the failure right after Bob's pass also shows that a failed check
  // takes PasswordOK and SecurityLevel back to false and 0.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
    Choose(*Form, C.Name);
    Form->edtPassword->SetText(C.Typed);
    ScriptedDialogs().Expect(dkMessage, C.Passes ? StillDefault : Incorrect);
    EXPECT_EQ(Form->CheckPassword(), C.Passes);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Form->PasswordOK, C.Passes);
    // Bob is the only one who passes in this table, hence the fixed level 5.
    EXPECT_EQ(Form->SecurityLevel, C.Passes ? 5 : 0);
  }
  // Another initial password in the settings: the stored "~^~^~" is then an ordinary stored text.
  Services->Settings.InitialStaffPassword = u"start!";
  Choose(*Form, u"Bob Brown");
  Form->edtPassword->SetText(u"~^~^~");
  ScriptedDialogs().Expect(dkMessage, Incorrect);
  EXPECT_FALSE(Form->CheckPassword());
  Form->Hide();
}

TEST_F(LogOnFormTest, EnterInThePasswordLogsOnAndBeeps) {
  NewForm();
  // Beeps are compared as a difference from this count, so earlier ones do not matter.
  const int32_t Beeps = Application().BeepCount();
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    Choose(F, u"Bob Brown");
    Type(F.edtPassword, u"~^~^~");
    ScriptedDialogs().Expect(dkMessage, StillDefault);
    Key(VK_RETURN, {}, F.edtPassword);
  });
  Form->ShowModal();
  EXPECT_TRUE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 5);
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_EQ(Form->edtPassword->Text(), u"~^~^~");
}

TEST_F(LogOnFormTest, CharactersAbove127AreRefusedWithABeep) {
  NewForm();
  Form->Show();
  const int32_t Beeps = Application().BeepCount();
  Form->edtPassword->SetFocus();
  // Typed while the GUI thread sleeps, the keys are queued as the window system would send them.
  DuringSleep([&] { Type(Form->edtPassword, u"a\u00E9b\u4E2D~"); });
  Application().Sleep(1);
  Application().ProcessMessages();
  EXPECT_EQ(Form->edtPassword->Text(), u"ab~");
  // Two of the five characters lie above 127 and are refused, one beep each. "~" has code 126 and
  // still gets in.
  EXPECT_EQ(Application().BeepCount(), Beeps + 2);
  // Backspace must pass the filter too, or a typing slip could not be corrected.
  Key(VK_BACK, {}, Form->edtPassword);
  EXPECT_EQ(Form->edtPassword->Text(), u"ab");
  Form->Hide();
}

TEST_F(LogOnFormTest, EmptyPasswordDeclinedEndsTheLogOnWithoutAnotherQuestion) {
  NewForm();
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    Choose(F, u"Ann Archer");
    // Only this one question: neither a check of the empty text nor the close question follows.
    ScriptedDialogs().Expect(dkMessage, Retry).Result = mrNo;
    Click(F.btnOK);
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 0);
  // Unlike No after a wrong password, No to the empty one only closes the form; no end of the
  // program is asked for.
  EXPECT_EQ(Services->Terminations, 0);
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u);
}

TEST_F(LogOnFormTest, ClosingAsksOnlyWhileThePasswordIsEmpty) {
  NewForm();
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    ScriptedDialogs().Expect(dkMessage, Retry).Result = mrYes;
    F.Close();
    // Pending messages are worked off before the form is looked at, so a close that took effect a
    // little later would be noticed.
    Application().ProcessMessages();
    Application().CheckModal();
    EXPECT_TRUE(F.Visible());
    // A password typed but never checked: the form closes without a question, not logged on.
    Choose(F, u"Ann Archer");
    Type(F.edtPassword, u"secret1");
    F.Close();
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->Visible());
  // Closing the form does not check the password: even the right one logs nobody on until it has
  // been checked.
  EXPECT_FALSE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 0);
}

TEST_F(LogOnFormTest, ChangePasswordNeedsAPasswordThatPasses) {
  NewForm();
  Form->Show();
  Choose(*Form, u"Ann Archer");
  Type(Form->edtPassword, u"nope");
  // The normal check speaks first and the change button adds its own error after it. The change
  // form is not even created.
  ScriptedDialogs().Expect(dkMessage, Incorrect);
  ScriptedDialogs().Expect(dkMessage, MustBeValid);
  Click(Form->btnChangePassword);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ScriptedDialogs().Records().back().DlgType, mtError);
  EXPECT_EQ(Form->ChangePasswordForm, nullptr);
  // The test for an empty log comes first because back() must not be called on an empty vector.
  EXPECT_TRUE(Log.empty() || Log.back() != UpdateSQL);
  Form->Hide();
}

TEST_F(LogOnFormTest, ChangedPasswordIsStoredScrambledThroughParametersAndLogsOn) {
  NewForm();
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    Choose(F, u"Ann Archer");
    Type(F.edtPassword, u"secret1");
    // Registered inside the first callback and before the click, because the click on the change
    // button returns only after this second modal form has closed.
    ExpectModal<TfwChangePasswordForm>([&](TfwChangePasswordForm& C) {
      EXPECT_EQ(C.CurrentPassword, u"secret1");
      EXPECT_FALSE(C.imgQuorraLogo()->Visible());
      // A wrong current password keeps the focus.
      Type(C.lbCurrPassWord, u"secret");
      ScriptedDialogs().Expect(dkMessage, u"The password you have entered does not match the saved one, please retry");
      Key(VK_TAB, {}, C.lbCurrPassWord);
      ScriptedDialogs().VerifyAllUsed();
      EXPECT_EQ(C.ActiveControl(), C.lbCurrPassWord);
      // The box still holds "secret" and the focus, so this one character completes "secret1".
      Type(C.lbCurrPassWord, u"1");
      Key(VK_TAB, {}, C.lbCurrPassWord);
      EXPECT_EQ(C.ActiveControl(), C.lbNewPassWord1);
      // Five characters, repeated alike: too short.
      Type(C.lbNewPassWord1, u"abcde");
      Type(C.lbNewPassWord2, u"abcde");
      // Text in both new boxes enables the change button and disables OK. Once the boxes are
      // emptied again, the two swap back.
      EXPECT_TRUE(C.btnChangePword->Enabled());
      EXPECT_FALSE(C.btnOK->Enabled());
      ScriptedDialogs().Expect(dkMessage, u"Password must be more than 5 characters long");
      Click(C.btnChangePword);
      EXPECT_FALSE(C.PasswordChanged);
      // Six that differ: both emptied.
      Retype(C.lbNewPassWord1, u"abcdef");
      Retype(C.lbNewPassWord2, u"abcdeX");
      ScriptedDialogs().Expect(dkMessage, u"The two new passwords you have entered do not match, please retry");
      Click(C.btnChangePword);
      EXPECT_EQ(C.lbNewPassWord1->Text(), u"");
      EXPECT_EQ(C.lbNewPassWord2->Text(), u"");
      EXPECT_FALSE(C.btnChangePword->Enabled());
      EXPECT_TRUE(C.btnOK->Enabled());
      // Six alike: accepted.
      Type(C.lbNewPassWord1, u"newpass");
      Type(C.lbNewPassWord2, u"newpass");
      Click(C.btnChangePword);
      EXPECT_TRUE(C.PasswordChanged);
      EXPECT_EQ(C.btnOK->Caption(), u"&OK ... Log on");
      Screenshot(&C, "inputforms_changepassword");
      // OK is the form's default button, so Return in an edit presses it and closes the form.
      Key(VK_RETURN, {}, C.lbNewPassWord2);
    });
    Click(F.btnChangePassword);
    EXPECT_TRUE(F.Visible());
    // The log-on form takes over the new password, so the OK below is checked against the row just
    // updated without any retyping.
    EXPECT_EQ(F.edtPassword->Text(), u"newpass");
    // Keyed by "An", the start of the name: the stored text opens with "n" and closes with "A".
    EXPECT_EQ(StoredPassword(1), u"np5y@cCuA");
    // The password went in as a parameter: the statement's text holds none.
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), UpdateSQL);
    Click(F.btnOK);
  });
  Form->ShowModal();
  EXPECT_TRUE(Form->PasswordOK);
  EXPECT_EQ(Form->SecurityLevel, 3);
  // Another user's row is untouched.
  EXPECT_EQ(StoredPassword(3), u"nu5eBgD3A");
}

TEST_F(LogOnFormTest, ChangeFormReportsOnlyTheChangeOfItsOwnShow) {
  NewForm();
  Form->Show();
  Choose(*Form, u"Ann Archer");
  Type(Form->edtPassword, u"secret1");
  ExpectModal<TfwChangePasswordForm>([&](TfwChangePasswordForm& C) {
    Type(C.lbCurrPassWord, u"secret1");
    Key(VK_TAB, {}, C.lbCurrPassWord);
    // Six characters are the shortest length that passes "more than 5".
    Type(C.lbNewPassWord1, u"second");
    Type(C.lbNewPassWord2, u"second");
    Click(C.btnChangePword);
    Click(C.btnOK);
  });
  Click(Form->btnChangePassword);
  EXPECT_EQ(StoredPassword(1), ScramblePassword(u"second", u"An"));
  // Marks the end of the log so far, so the loop below looks only at what the second showing adds.
  const size_t Statements = Log.size();
  // Shown again: a new entry typed but never confirmed, then OK. Nothing is stored.
  ExpectModal<TfwChangePasswordForm>([&](TfwChangePasswordForm& C) {
    // The form is opened a second time, and the flag raised by the first change must already be
    // down, or plain OK would store again.
    EXPECT_FALSE(C.PasswordChanged);
    Retype(C.lbNewPassWord1, u"unconfirmed");
    Click(C.btnOK);
  });
  Click(Form->btnChangePassword);
  EXPECT_EQ(StoredPassword(1), ScramblePassword(u"second", u"An"));
  for (size_t I = Statements; I < Log.size(); ++I) EXPECT_NE(Log[I], UpdateSQL);
  // The log-on form keeps the last confirmed password, not the text typed and left unconfirmed.
  EXPECT_EQ(Form->edtPassword->Text(), u"second");
  Form->Hide();
}

TEST_F(LogOnFormTest, ChangeFormWillNotOpenWithoutACheckedPassword) {
  auto* Change = Make<TfwChangePasswordForm>(Main);
  EXPECT_EQ(Change->Caption(), u"Change Your Password");
  EXPECT_EQ(Change->ClientWidth(), 555);
  EXPECT_EQ(Change->ClientHeight(), 243);
  EXPECT_EQ(Change->lbCurrPassWord->EditLabel()->Caption(), u"Confirm Your Current Password");
  EXPECT_EQ(Change->btnOK->Caption(), u"OK");
  EXPECT_TRUE(Change->btnOK->Default());
  EXPECT_FALSE(Change->btnChangePword->Enabled());
  // Blanks alone count as no password.
  Change->CurrentPassword = u"  ";
  // The callback does nothing, so the form has to close by itself after its message for ShowModal
  // to return.
  ExpectModal<TfwChangePasswordForm>([&](TfwChangePasswordForm&) {});
  ScriptedDialogs().Expect(dkMessage, u"Unable to validate user or password, unable to open Change-Password Window");
  Change->ShowModal();
  EXPECT_FALSE(Change->Visible());
  EXPECT_FALSE(Change->PasswordChanged);
}

}  // namespace
}  // namespace kvr
