// The mail settings forms over a settings store in memory: defaults from an empty store, the list of
// authentication types, saving on every close of Execute, the strict port conversion, the folder
// pickers, the password masks, and the password kept only in sealed form that RevealSecret opens; the
// sealed form itself (fresh nonces, damage, another user's key, older plain values).
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uistdctrls.h"
#include "tests/base/kvr_test_process.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvr {
namespace {

// Runs the mail settings form and the user details form against services whose settings store
// lives in memory, so what a form saves can be read straight back. The fixture installs those
// services after the base set-up and restores the previous ones before the base tear-down. Sealing
// a password needs a key from the per-user registry file, so a TConfigHome member first points
// XDG_CONFIG_HOME at a scratch folder. The form tests load, type, click and close, then compare
// controls with stored text and open sealed values with RevealSecret. The tests at the end call
// ProtectSecret and RevealSecret without a form.
class TStoreServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwSettingsStore& SysIni() override { return Store; }
  TfwSystemSettings Settings;
  TfwMemSettingsStore Store;
};

// Points the per-user registry file (and so the secrets' key) at a folder of the test's own.
class TConfigHome {
 public:
  // The old value is copied into FOld before Use changes the environment, because the pointer from
  // getenv need not stay valid after setenv. FHad keeps an unset variable apart from one that was
  // set to empty text.
  TConfigHome() {
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    FHad = Old != nullptr;
    if (FHad) FOld = Old;
    Use(FFolder.Path());
  }
  // An unset variable has to be unset again, since setenv with an empty FOld would leave it
  // defined. This body runs before the members are destroyed, so the variable has left the scratch
  // folder by the time FFolder goes.
  ~TConfigHome() {
    if (FHad)
      setenv("XDG_CONFIG_HOME", FOld.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  // The last argument makes setenv replace a value that is already there. FFolder is not touched,
  // so Path() still names the first folder and a test can switch away and come back.
  void Use(const std::string& Path) { setenv("XDG_CONFIG_HOME", Path.c_str(), 1); }
  const std::string& Path() const { return FFolder.Path(); }

 private:
  TScratchFolder FFolder;
  std::string FOld;
  bool FHad = false;
};

// GoogleTest builds a new fixture object for each test, so each one starts with an empty store and
// a key folder of its own.
class EmailFormsTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    Previous = SetFrameworkServices(&Services);
  }
  // Services is a member of this fixture, so the framework's pointer to it must be replaced before
  // the fixture is destroyed.
  void TearDown() override {
    SetFrameworkServices(Previous);
    TDialogsTest::TearDown();
  }
  std::u16string Stored(const char16_t* Section, const char16_t* Key) {
    return Services.Store.ReadString(Section, Key, u"<none>", true);
  }
  TConfigHome Config;
  TStoreServices Services;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(EmailFormsTest, AnEmptyStoreLoadsTheDefaults) {
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  EXPECT_EQ(Form->Caption(), u"Set your email settings");
  Form->LoadSettings(Services.Store);
  EXPECT_EQ(Form->POPServerName(), u"pop.mail.example");
  EXPECT_EQ(Form->POPServerPort(), 110);
  EXPECT_EQ(Form->SMTPServerName(), u"smtp.mail.example");
  EXPECT_EQ(Form->SMTPServerPort(), 587);
  EXPECT_EQ(Form->SMTPAuthType(), u"Simple Login");
  EXPECT_EQ(Form->cboSMTPAuthType->Text(), u"Simple Login");
  // Only the download default ends in a slash. The comparison is exact, so tidying the paths to
  // one style would fail here.
  EXPECT_EQ(Form->DownloadDir(), OSDocumentsDirectory() + u"/EmailDownloads/");
  EXPECT_EQ(Form->UploadDir(), OSDocumentsDirectory() + u"/EmailUploads");
  // The designed form has this box checked, so false shows that loading sets it from the default.
  // The delete option below is left at its preset instead.
  EXPECT_FALSE(Form->MakeEmergencyBackups());
  EXPECT_TRUE(Form->DeleteByDefault()) << "not stored: the form's own preset";
  EXPECT_EQ(Form->EmailAddress(), u"someone@example.com");
  EXPECT_EQ(Form->PWD(), u"~^~^~");
  // The mask shows one asterisk per character: the default password has five characters, hence
  // five asterisks.
  EXPECT_EQ(Form->edtPWD->DisplayText(), u"*****");
  // The capture starts after the form was made and loaded, so it holds the lines of the
  // destruction alone.
  TTraceCapture Trace;
  Form->Free();
  // The form's line comes first, before its page control goes.
  EXPECT_EQ(Trace.Lines(), (std::vector<std::u16string>{u"ZTSys TfwEmailSettingsForm Destroy" + std::u16string(TraceStamp),
                                                         u"Into TfwPageControl.Destroy 09:30:00",
                                                         u"Out of TfwPageControl.Destroy 09:30:00"}));
}

// LoadSettings is not called here, so the texts are the designed ones: both server names read
// mail.example.com, not the defaults that an empty store gives.
TEST_F(EmailFormsTest, TheDesignedFormAndItsPages) {
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  EXPECT_EQ(Form->ClientWidth(), 500);
  EXPECT_EQ(Form->ClientHeight(), 430);
  EXPECT_EQ(Form->Font().Name(), u"Tahoma");
  EXPECT_EQ(Form->Font().Size(), 9);
  EXPECT_EQ(Form->Color(), fwBaseInputFormColor) << "its CreateGUI leaves the inherited colour out";
  EXPECT_EQ(Form->btnOK->BoundsRect(), Bounds(380, 2, 90, 35));
  EXPECT_EQ(Form->btnOK->Caption(), u"&Save");
  EXPECT_TRUE(Form->btnOK->Default());
  EXPECT_EQ(Form->pcSetup->BoundsRect(), Bounds(10, 40, 480, 200));
  EXPECT_EQ(Form->pcSetup->ActivePage(), Form->tsPOP);
  EXPECT_EQ(Form->pcSetup->ShownTabs(), (std::vector<std::u16string>{u"POP3 settings", u"SMTP settings"}));
  EXPECT_EQ(Form->tsSMTP->ImageIndex(), 1);
  EXPECT_EQ(Form->edtPOPServerName->Text(), u"mail.example.com");
  EXPECT_EQ(Form->edtSMTPServerName->Text(), u"mail.example.com");
  EXPECT_TRUE(Form->cbMakeEmergencyBackups->Checked());
  EXPECT_EQ(Form->cboSMTPAuthType->Style(), csDropDownList);
  EXPECT_EQ(Form->cboSMTPAuthType->Items().Count(), 3);
  EXPECT_EQ(Form->edtDownloadDir->Hint(), u"Download Directory where attachments are saved.");
  EXPECT_EQ(Form->btnPickUpload->Caption(), u"Pi&ck");
  // A control's place in this list is its expected TabOrder, from 0 for btnOK to 5 for
  // btnPickUpload.
  const std::vector<TWinControl*> Order = {Form->btnOK, Form->pcSetup, Form->edtDownloadDir, Form->btnPickDownLoad,
                                           Form->edtUploadDir, Form->btnPickUpload};
  for (size_t I = 0; I < Order.size(); ++I) EXPECT_EQ(Order[I]->TabOrder(), static_cast<int32_t>(I));
  Form->Show();
  Screenshot(Form, "emailforms_settings_pop");
  ASSERT_TRUE(Form->pcSetup->SetActivePage(Form->tsSMTP));
  Screenshot(Form, "emailforms_settings_smtp");
}

// The stored text is looked up in the list without regard to case, and the getter returns the
// list's own spelling: "sasl" selects index 2 and reads back as "SASL". "Other" matches nothing,
// so the index is -1 and the getter gives empty text.
TEST_F(EmailFormsTest, AuthenticationTypesOutsideTheListLeaveNoSelection) {
  struct TCase {
    const char16_t* Stored;
    int32_t Index;
    const char16_t* Read;
  };
  const TCase Cases[] = {{u"None", 0, u"None"}, {u"SASL", 2, u"SASL"}, {u"Other", -1, u""}, {u"sasl", 2, u"SASL"}};
  for (const TCase& C : Cases) {
    Services.Store.WriteString(u"Smtp", u"SMTPAuthenticationType", C.Stored, true);
    // A new form for each case keeps the selection of the case before from passing for the result
    // of this load.
    auto* Form = Make<TfwEmailSettingsForm>(Main);
    Form->LoadSettings(Services.Store);
    EXPECT_EQ(Form->cboSMTPAuthType->ItemIndex(), C.Index) << U8(C.Stored);
    EXPECT_EQ(Form->SMTPAuthType(), C.Read) << U8(C.Stored);
    Form->Free();
  }
}

TEST_F(EmailFormsTest, ExecuteSavesWhicheverWayTheFormClosed) {
  struct TCase {
    bool CloseBox;
    const char16_t* Server;
  };
  // Both rounds share one store. The server names differ, so the value saved in the first round
  // cannot satisfy the check in the second.
  for (const TCase& C : {TCase{true, u"pop.closebox.example"}, TCase{false, u"pop.saved.example"}}) {
    // Execute makes its own form and runs it modally, so the handler that works and closes that
    // form has to be queued before the call.
    ExpectModal<TfwEmailSettingsForm>([&](TfwEmailSettingsForm& F) {
      EXPECT_EQ(F.Owner(), nullptr);
      F.SetPOPServerName(C.Server);
      F.SetSMTPServerPort(2525);
      F.SetMakeEmergencyBackups(true);
      F.SetPWD(u"s3cret");
      if (C.CloseBox)
        F.Close();
      else
        Click(F.btnOK);
    });
    TfwEmailSettingsForm::Execute();
    EXPECT_EQ(Stored(u"Pop3", u"ServerName"), C.Server);
    EXPECT_EQ(Stored(u"Smtp", u"ServerPort"), u"2525");
    EXPECT_EQ(Stored(u"ZTSys", u"MakeEmergencyBackups"), u"1");
    // The handler sets neither this folder nor the address, so these are the loaded defaults,
    // written out together with the changed values.
    EXPECT_EQ(Stored(u"ZTSys", u"EmailDownloadDir"), OSDocumentsDirectory() + u"/EmailDownloads/");
    EXPECT_EQ(Stored(u"UserDetails", u"EmailAddress"), u"someone@example.com");
    const std::u16string Sealed = Stored(u"UserDetails", u"EmailPassword");
    EXPECT_TRUE(Sealed.starts_with(u"enc1:")) << U8(Sealed);
    // The prefix alone would not prove sealing, so the stored text must also not contain the
    // password in the clear.
    EXPECT_EQ(Sealed.find(u"s3cret"), std::u16string::npos);
    EXPECT_EQ(RevealSecret(Sealed), u"s3cret");
    EXPECT_FALSE(Services.Store.ValueExists(u"Pop3", u"ServerName", false)) << "kept for the current user";
  }
}

TEST_F(EmailFormsTest, APortThatIsNoWholeNumberRaisesAndSavesNothing) {
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  Form->Show();
  for (TEdit* Edit : {Form->edtPOPServerPort, Form->edtSMTPServerPort}) {
    Services.Store.Clear();
    // Clearing and reloading puts both ports back to good defaults, so only the edit under test is
    // bad. Without it the POP edit would still hold 11x in the second round, and SaveSettings
    // could throw for the wrong port.
    Form->LoadSettings(Services.Store);
    Edit->SetText(u"");
    Type(Edit, u"11x");
    try {
      // The conditional expression only picks which getter to run; its result is dropped because
      // the conversion error is what counts.
      Edit == Form->edtPOPServerPort ? Form->POPServerPort() : Form->SMTPServerPort();
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& E) {
      EXPECT_EQ(U8(E.Message()), "'11x' is not a valid integer value");
    }
    // Both entries must be absent even when the bad port is the SMTP one, so the two conversions
    // have to come before these writes. A save that converted as it went would leave half the
    // settings stored.
    EXPECT_THROW(Form->SaveSettings(Services.Store), EConvertError);
    EXPECT_FALSE(Services.Store.ValueExists(u"Pop3", u"ServerName", true));
    EXPECT_FALSE(Services.Store.ValueExists(u"UserDetails", u"EmailPassword", true));
  }
}

TEST_F(EmailFormsTest, PickButtonsExplainThenAskForAFolder) {
  TScratchFolder Folder;
  const std::u16string Chosen = Utf8ToUtf16(Folder.Path());
  struct TCase {
    bool Download;
    const char16_t* Note;
  };
  // The notes are matched as exact text, including the \n\r in that order, so a change of wording
  // or line break in the form has to be made here too.
  const TCase Cases[] = {
      {true,
       u"Please pick an email directory, note that this directory must be accessible from all parts of the network, "
       u"do not choose the sub-directory for month and year, \n\rthe programme will add the month and year "
       u"subdirectories automatically"},
      {false,
       u"Please pick an email directory for attachments that will be sent by the server, note that this directory "
       u"must be accessible from all parts of the network, do not choose the sub-directory for month and year, "
       u"\n\rthe programme will add the month and year subdirectories automatically"}};
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  Form->Show();
  for (const TCase& C : Cases) {
    TEdit* Edit = C.Download ? Form->edtDownloadDir : Form->edtUploadDir;
    TButton* Pick = C.Download ? Form->btnPickDownLoad : Form->btnPickUpload;
    // The preset path lets the handler check that the selector opens on what the edit holds.
    Edit->SetText(u"/tmp");
    // The message and the modal handler are both queued before the click, as one click brings up
    // the note and then the selector.
    ScriptedDialogs().Expect(dkMessage, C.Note);
    ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) {
      EXPECT_EQ(F.Caption(), u"Pick directory / folder for Attachment-File down-loads");
      EXPECT_EQ(F.SelectedPath(), u"/tmp");
      F.SetSelectedPath(Chosen);
      Click(F.btnGo);
    });
    Click(Pick);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Edit->Text(), Chosen);
    // A cancelled choice keeps what the edit held.
    ScriptedDialogs().Expect(dkMessage, C.Note);
    // The note appears again on the second click, so it was expected anew above. Cancelling must
    // then leave Chosen in the edit, not /tmp or empty text.
    ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) { Click(F.btnCancel); });
    Click(Pick);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Edit->Text(), Chosen);
  }
}

TEST_F(EmailFormsTest, AClickInThePasswordEditSwitchesItsMask) {
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  Form->Show();
  // The form opens on tsPOP, so the test turns to the page with the password edit before clicking
  // in it.
  ASSERT_TRUE(Form->pcSetup->SetActivePage(Form->tsSMTP));
  Form->SetPWD(u"abc");
  EXPECT_EQ(Form->edtPWD->DisplayText(), u"***");
  Click(Form->edtPWD);
  EXPECT_EQ(Form->edtPWD->DisplayText(), u"abc");
  Click(Form->edtPWD);
  EXPECT_EQ(Form->edtPWD->DisplayText(), u"***");
}

TEST_F(EmailFormsTest, APlainPasswordStoredEarlierIsReadAndSealedAtTheNextSave) {
  // Without the enc1: prefix the value counts as plain text and is handed back unchanged. Only the
  // save that follows replaces it with a sealed one.
  Services.Store.WriteString(u"UserDetails", u"EmailPassword", u"old-plain", true);
  auto* Form = Make<TfwEmailSettingsForm>(Main);
  Form->LoadSettings(Services.Store);
  EXPECT_EQ(Form->PWD(), u"old-plain");
  Form->SaveSettings(Services.Store);
  const std::u16string Sealed = Stored(u"UserDetails", u"EmailPassword");
  EXPECT_TRUE(IsProtectedSecret(Sealed));
  EXPECT_EQ(RevealSecret(Sealed), u"old-plain");
  // A sealed value that does not open reads as empty.
  Services.Store.WriteString(u"UserDetails", u"EmailPassword", u"enc1:AAAA", true);
  // The prefix marks this value as sealed, so it must not be shown as if it were the password. The
  // same form is loaded again, so the empty text has to replace old-plain in the edit.
  Form->LoadSettings(Services.Store);
  EXPECT_EQ(Form->PWD(), u"");
}

TEST_F(EmailFormsTest, UserDetailsStoreTheAddressAndTheSealedPasswordOnOK) {
  auto* Form = Make<TfwUserEmailDetailsForm>(Main);
  EXPECT_EQ(Form->Name(), u"fmUserDetails");
  EXPECT_EQ(Form->ClientWidth(), 550);
  EXPECT_EQ(Form->ClientHeight(), 150);
  EXPECT_EQ(Form->Left(), 0);
  EXPECT_EQ(Form->Top(), 0);
  EXPECT_EQ(Form->btnOK->BoundsRect(), Bounds(452, 12, 87, 38));
  EXPECT_EQ(Form->edtPassword->BoundsRect(), Bounds(125, 51, 310, 26));
  EXPECT_EQ(Form->lblPassword->Caption(), u"Password:");
  EXPECT_EQ(Form->btnOK->TabOrder(), 0);
  EXPECT_EQ(Form->edtEmailAddress->TabOrder(), 1);
  EXPECT_EQ(Form->edtPassword->TabOrder(), 2);
  Form->Show();
  Type(Form->edtEmailAddress, u"ada@example.org");
  // The quotes and the space check that the password goes through the store unaltered. It is 11
  // characters long, which gives the 11 asterisks below.
  Type(Form->edtPassword, u"pass \"word\"");
  EXPECT_EQ(Form->edtPassword->DisplayText(), u"***********");
  // A double click on the label switches the mask of the edit beside it: the first shows the text,
  // the second hides it again.
  DoubleClickAt(Form->lblPassword, TPoint{5, 5});
  EXPECT_EQ(Form->edtPassword->DisplayText(), u"pass \"word\"");
  Screenshot(Form, "emailforms_userdetails");
  DoubleClickAt(Form->lblPassword, TPoint{5, 5});
  EXPECT_EQ(Form->edtPassword->DisplayText(), u"***********");
  Click(Form->btnOK);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Stored(u"UserDetails", u"EmailAddress"), u"ada@example.org");
  const std::u16string Sealed = Stored(u"UserDetails", u"EmailPassword");
  EXPECT_NE(Sealed, u"pass \"word\"");
  EXPECT_EQ(RevealSecret(Sealed), u"pass \"word\"");
  EXPECT_FALSE(Services.Store.ValueExists(u"UserDetails", u"EmailAddress", false));
}

// These tests need only the redirected key folder, so they use neither the dialog fixture nor the
// services.
class SecretsTest : public ::testing::Test {
 protected:
  TConfigHome Config;
};

TEST_F(SecretsTest, SealedValuesOpenOnlyWhole) {
  // The samples cover empty text, a single character, text beyond ASCII with a surrogate pair, and
  // a long run of 300 characters.
  const std::u16string Texts[] = {u"", u"a", u"p\u00e4ss \"word\" \U0001F600", std::u16string(300, u'x')};
  for (const std::u16string& Plain : Texts) {
    const std::u16string One = ProtectSecret(Plain), Two = ProtectSecret(Plain);
    EXPECT_TRUE(One.starts_with(u"enc1:"));
    EXPECT_NE(One, Two) << "a fresh nonce each time";
    EXPECT_EQ(RevealSecret(One), Plain);
    EXPECT_EQ(RevealSecret(Two), Plain);
  }
  const std::u16string Sealed = ProtectSecret(u"secret");
  // Damage anywhere: a changed character of the body, a cut, base64 that is none, no body at all.
  std::u16string Flipped = Sealed;
  // The prefix takes indexes 0 to 4, so index 10 is the sixth character of the body. Choosing
  // between A and B makes sure the character really changes.
  Flipped[10] = Flipped[10] == u'A' ? u'B' : u'A';
  // Four characters are one whole base64 group, so the shortened body still has a length that can
  // be decoded and the loss must be noticed by other means.
  const std::u16string Damaged[] = {Flipped, Sealed.substr(0, Sealed.size() - 4), u"enc1:***", u"enc1:"};
  for (const std::u16string& D : Damaged) EXPECT_EQ(RevealSecret(D), u"") << U8(D);
  EXPECT_EQ(RevealSecret(u"plain text"), u"plain text");
}

TEST_F(SecretsTest, TheKeyIsTheUsersOwnAndKeptPrivate) {
  const std::u16string Sealed = ProtectSecret(u"mine");
  // Sealing the value above is what creates this file, so ProtectSecret has to run before stat.
  const std::string File = Config.Path() + "/Quorra/registry.ini";
  struct stat St {};
  ASSERT_EQ(stat(File.c_str(), &St), 0);
  // The mask drops the file type bits. What remains must be 0600: the owner may read and write,
  // group and others have no access.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Another user (another registry file) has another key: the value does not open there.
  TScratchFolder Other;
  Config.Use(Other.Path());
  EXPECT_EQ(RevealSecret(Sealed), u"") << "no key there yet";
  // Sealing here creates a key in the second folder. The check after it then fails to open the
  // first value because of a different key, not for want of one.
  EXPECT_EQ(RevealSecret(ProtectSecret(u"theirs")), u"theirs");
  EXPECT_EQ(RevealSecret(Sealed), u"");
  Config.Use(Config.Path());
  // Going back opens the value again, so the key follows the variable's current folder and making
  // the second key left the first one alone.
  EXPECT_EQ(RevealSecret(Sealed), u"mine");
  // A registry folder that cannot be written: nothing is sealed, and nothing pretends it was.
  TScratchFolder Blocked;
  const std::string NoFolder = Blocked.Path() + "/file";
  { std::ofstream(NoFolder) << "x"; }
  // The path names an ordinary file, so no folder can be made beneath it, whatever rights the test
  // runs with. ProtectSecret must then raise, not return text that a caller would store as sealed.
  Config.Use(NoFolder);
  EXPECT_THROW(ProtectSecret(u"lost"), EfwSecretError);
}

}  // namespace
}  // namespace kvr
