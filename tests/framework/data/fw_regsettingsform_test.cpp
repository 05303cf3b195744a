// The registry settings window: the confirm flow that saves only what the user saved, the folder picker
// that keeps the path when cancelled, the password reset with its checks, and the stand-alone save and
// find.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwregsettingsform.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uistdctrls.h"

namespace kvr::test {
namespace {

using RegSettingsFormTest = FrameworkDBTest;

// Reads the registry directly, so a test sees what was really written and not what a form or
// settings object holds in memory. The marker text keeps a missing key apart from an empty value,
// and passing false opens the key without creating it.
std::u16string StoredValue(const std::u16string& App, const std::u16string& Name) {
  TRegistry R;
  if (!R.OpenKey(u"\\SOFTWARE\\Quorra\\" + App, false)) return u"(no key)";
  return R.ReadString(Name);
}

TEST_F(RegSettingsFormTest, ConfirmSavesWhatTheUserSavedAndOnlyThen) {
  TfwSysRegSettings Reg(nullptr, u"ZTSys");
  // The handler is queued before ConfirmSettings because that call shows the window modally and
  // returns only after the handler has closed it.
  ExpectModal<TfwSysRegSettingsForm>([&](TfwSysRegSettingsForm& F) {
    EXPECT_EQ(U8(F.Caption()), "Edit and Confirm System Registry Settings for ZTSys");
    EXPECT_EQ(U8(F.DatabaseName()), "Data");
    EXPECT_EQ(U8(F.RemoteIP()), "127.0.0.1");
    EXPECT_EQ(F.Port(), 12010);
    EXPECT_EQ(U8(F.lblPasswordPresent->Caption()), "a password is saved for this application");
    EXPECT_TRUE(F.edtApplication->ReadOnly());
    F.edtDatabaseName->SetText(u"Archive");
    F.edtPort->SetText(u"");
    Click(F.btnSaveSettings);
    // Saving sets this flag while the window is still open; closing comes afterwards as a separate
    // step.
    EXPECT_TRUE(F.ChangesMade);
    Screenshot(&F, "fw_regsettings_form");
    Click(F.btnClose);
  });
  Reg.ConfirmSettings();
  EXPECT_EQ(U8(StoredValue(u"ZTSys", u"DatabaseName")), "Archive");
  // The port edited in the window also reaches the settings object, so the caller need not reload
  // it from the registry.
  EXPECT_EQ(Reg.Port, 0);
  // Closed without saving: nothing is written.
  ExpectModal<TfwSysRegSettingsForm>([&](TfwSysRegSettingsForm& F) {
    F.edtDatabaseName->SetText(u"Other");
    Click(F.btnClose);
  });
  Reg.ConfirmSettings();
  // Still the name from the first round: the edit made in the second window is dropped when it
  // closes unsaved.
  EXPECT_EQ(U8(StoredValue(u"ZTSys", u"DatabaseName")), "Archive");
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "No changes made");
}

TEST_F(RegSettingsFormTest, CancelledFolderPickerKeepsThePath) {
  auto Form = std::make_unique<TfwSysRegSettingsForm>(nullptr);
  Form->SetDatabasePath(u"/srv/quorra");
  // The picker has to be expected before the click, since the click opens it modally and waits for
  // its result.
  ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) { Click(F.btnCancel); });
  Click(Form->btnPickDBFolder);
  EXPECT_EQ(U8(Form->DatabasePath()), "/srv/quorra");
  ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) {
    F.SetSelectedPath(u"/srv/other");
    Click(F.btnGo);
  });
  Click(Form->btnPickDBFolder);
  EXPECT_EQ(U8(Form->DatabasePath()), "/srv/other");
}

TEST_F(RegSettingsFormTest, PasswordResetChecksTheOldOneAndInsistsOnLength) {
  TfwSysRegSettings Reg(nullptr, u"ZTSys");
  auto Form = std::make_unique<TfwSysRegSettingsForm>(nullptr);
  Form->SetAppName(u"ZTSys");
  Form->SetDatabasePassword(u"old-password");
  // Queues the answer to one password prompt. Prompt and Text are captured by value because the
  // handler runs later, inside the button click, when the parameters of this lambda are gone. The
  // caption check ties each answer to its place in the sequence, so the calls must follow the
  // order in which the prompts appear.
  auto Answer = [this](const char16_t* Prompt, const char16_t* Text) {
    ExpectModal<TfwPasswordPromptForm>([this, Prompt, Text](TfwPasswordPromptForm& F) {
      EXPECT_EQ(U8(F.Caption()), U8(Prompt));
      EXPECT_EQ(F.edtPassword->PasswordChar(), u'*');
      F.edtPassword->SetText(Text);
      Click(F.btnOK);
    });
  };
  // A wrong old password: refused, the entered text not repeated.
  Answer(u"Please enter the existing, saved password", u"guess");
  ScriptedDialogs().Expect(dkMessage,
                           u"The password entered does not match the saved password, the new password cannot be set.");
  // Only one prompt is queued here, because a wrong old password ends the reset before a new one
  // is asked for.
  Click(Form->btnResetPassword);
  // The store still decrypts to the default password, because the one set on the form above was
  // put only in the form and not saved.
  EXPECT_EQ(U8(FrameworkFunctions()->DecryptStr(StoredValue(u"ZTSys", u"DBP"), 5)), U8(fwDefaultDatabasePassword));
  // Eight characters are too few: a beep, a warning and one more prompt, whose answer is stored.
  const int32_t Beeps = Application().BeepCount();
  // The old password is accepted although the registry holds the default one, so the check
  // compares with the value in the form.
  Answer(u"Please enter the existing, saved password", u"old-password");
  Answer(u"Enter NEW password (more than 8 characters)", u"12345678");
  ScriptedDialogs().Expect(dkMessage, u"Password should be more than 8 characters long please.");
  Answer(u"Enter NEW password (I told you it needed to be 8 characters)", u"123456789");
  Click(Form->btnResetPassword);
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_EQ(U8(FrameworkFunctions()->DecryptStr(StoredValue(u"ZTSys", u"DBP"), 5)), "123456789");
  // A successful reset updates the form as well as the registry, without a click on the save
  // button.
  EXPECT_EQ(U8(Form->DatabasePassword()), "123456789");
}

TEST_F(RegSettingsFormTest, StandAloneSavesAndFindsAnyProgramsKey) {
  auto Form = std::make_unique<TfwSysRegSettingsForm>(nullptr);
  Form->UseAsStandAloneApp();
  // The find button is used only after the switch to stand-alone mode, so its presence is asserted
  // before anything clicks it.
  ASSERT_NE(Form->btnFindRegistryValues, nullptr);
  ScriptedDialogs().Expect(dkMessage, u"Please add an App Name in the Application field.");
  Click(Form->btnFindRegistryValues);
  Form->edtApplication->SetText(u"BrisaSys");
  // The name is now filled in but has no key yet, so the search answers with a hint and leaves the
  // form open for entering and saving the values.
  ScriptedDialogs().Expect(dkMessage, u"Registry Values not found, please fill in the fields and click \"Save Settings\"");
  Click(Form->btnFindRegistryValues);
  Form->SetDatabaseName(u"Brisa");
  Form->SetDatabasePath(u"/srv/brisa");
  Form->SetRemoteIP(u"");
  Form->SetPort(0);
  Form->SetDatabaseSignature(u"");
  Form->SetDatabasePassword(u"brisa-pass");
  Click(Form->btnSaveSettings);
  EXPECT_EQ(U8(StoredValue(u"BrisaSys", u"DatabaseName")), "Brisa");
  // A second form starts without the values typed into the first, so whatever it shows after the
  // search came from the registry.
  auto Other = std::make_unique<TfwSysRegSettingsForm>(nullptr);
  Other->UseAsStandAloneApp();
  Other->edtApplication->SetText(u"BrisaSys");
  Click(Other->btnFindRegistryValues);
  EXPECT_EQ(U8(Other->DatabasePath()), "/srv/brisa");
  EXPECT_EQ(U8(Other->DatabasePassword()), "brisa-pass");
  EXPECT_EQ(U8(Other->DatabaseSignature()), U8(fwBuiltInSignature));
  EXPECT_EQ(U8(Other->lblPasswordPresent->Caption()), "a password is stored by the system");
  EXPECT_EQ(Other->Port(), 0);
}

}  // namespace
}  // namespace kvr::test
