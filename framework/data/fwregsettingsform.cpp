/*
 * Shows the registry settings of one program in a window and asks for passwords in a small modal
 * prompt. It works in two modes. Opened by the settings object, Save only raises ChangesMade, and
 * the caller reads the getters and writes the registry after the window closes. After
 * UseAsStandAloneApp the program name can be typed, and the form finds and writes the key itself.
 * A password reset is written to the registry at once in both modes. The edits hold the current
 * values, except the password, which lives in FDatabasePassword and is shown only as present or
 * not.
 */
#include "framework/data/fwregsettingsform.h"

#include "platform/ui/uimenus.h"  // before the toolbars, which use its menu items
#include "framework/controls/uToolbars.h"
#include "framework/data/fwregsettings.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwhints.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// Serves twice in the constructor: as the label's first caption and as the general text handed to
// the hint manager. Each \r breaks the line in the label.
constexpr std::u16string_view SGeneralHint =
    u"Use this screen to set the network and local computer locations \rfor the Database system. \rNote that if a "
    u"password has been stored it will NOT be shown here, \ryou can type a new password into the \"System "
    u"Password\" field \rif you need to update or change the password.";

// Has to give the same path as the settings object builds from MainRegistryKey, or the two would
// work on different keys for one program. The leading backslash counts the path from the root.
std::u16string KeyFor(std::u16string_view aAppName) {
  return u"\\" + std::u16string(fwMakerRegistryKey) + u"\\" + std::u16string(aAppName);
}

}  // namespace

// ---- TfwPasswordPromptForm ----

TfwPasswordPromptForm::TfwPasswordPromptForm(TComponent* AOwner, std::u16string_view aCaption,
                                             std::u16string_view aPrompt)
    : TForm(AOwner) {
  SetCaption(std::u16string(aCaption));
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(320);
  SetClientHeight(110);
  lblPrompt = Place<TLabel>(this, 10, 10, 300, 16);
  lblPrompt->SetCaption(std::u16string(aPrompt));
  edtPassword = Place<TEdit>(this, 10, 32, 300, 22);
  // Only the display is masked; Text still answers the characters typed.
  edtPassword->SetPasswordChar(u'*');
  btnOK = Place<TButton>(this, 150, 72, 75, 25);
  btnOK->SetCaption(u"OK");
  btnOK->SetDefault(true);
  // The modal result alone ends ShowModal with mrOk, so the buttons need no click handlers. As
  // default and cancel buttons they also answer Enter and Esc.
  btnOK->SetModalResult(mrOk);
  btnCancel = Place<TButton>(this, 235, 72, 75, 25);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
}

// A cancelled prompt and an empty entry both answer "", so a caller cannot tell them apart.
std::u16string PasswordQuery(std::u16string_view aCaption, std::u16string_view aPrompt) {
  TfwPasswordPromptForm Prompt(nullptr, aCaption, aPrompt);
  return Prompt.ShowModal() == mrOk ? Prompt.edtPassword->Text() : std::u16string();
}

// ---- TfwSysRegSettingsForm ----

TfwSysRegSettingsForm::TfwSysRegSettingsForm(TComponent* AOwner) : TfwForm(AOwner, u"SysRegSettingsForm") {
  MainToolbar->SetVisible(false);
  SetClientWidth(580);
  SetClientHeight(350);
  // Constraints is read, changed and set back as a whole, so limits not named here keep their
  // values. The minimum of 450 by 300 lies below the initial 580 by 350, which leaves room to
  // shrink the window.
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 300;
  Limits.MinWidth = 450;
  SetConstraints(Limits);

  pnlHintInfo = Place<TPanel>(this, 0, 230, 580, 120);
  pnlHintInfo->SetAlign(alBottom);
  pnlHintInfo->SetColor(0xDCE2BA);
  lblHintInfo = Place<TLabel>(pnlHintInfo, 10, 10, 400, 100);
  lblHintInfo->SetWordWrap(true);
  lblHintInfo->Font().SetSize(10);
  lblHintInfo->SetCaption(std::u16string(SGeneralHint));
  btnSaveSettings = Place<TButton>(pnlHintInfo, 420, 40, 150, 28);
  btnSaveSettings->SetCaption(u"Save Settings");
  btnClose = Place<TButton>(pnlHintInfo, 420, 76, 150, 28);
  btnClose->SetCaption(u"Close");

  // Places one caption and its edit and answers the edit. The label sits 3 pixels lower than the
  // edit so that their texts line up: Row(40, ...) puts the label at 43 and the edit at 40. Rows
  // follow every 30 pixels.
  auto Row = [this](int32_t Top, const char16_t* Caption) {
    auto* Label = Place<TLabel>(this, 10, Top + 3, 130, 16);
    Label->SetCaption(Caption);
    return Place<TEdit>(this, 145, Top, 330, 22);
  };
  edtApplication = Row(10, u"Application:");
  edtApplication->SetReadOnly(true);
  edtApplication->SetTabStop(false);
  edtDatabaseName = Row(40, u"Database Name:");
  edtDatabaseName->SetTabOrder(0);
  edtDatabasePath = Row(70, u"DB Path / Folder:");
  btnPickDBFolder = Place<TButton>(this, 485, 69, 85, 24);
  btnPickDBFolder->SetCaption(u"&Pick");
  edtRemoteIP = Row(100, u"Server IP Address:");
  edtPort = Row(130, u"Port:");
  edtSignature = Row(160, u"Signature:");
  lblSystemPassword = Place<TLabel>(this, 10, 193, 130, 16);
  lblSystemPassword->SetCaption(u"System Password:");
  lblPasswordPresent = Place<TLabel>(this, 145, 193, 250, 16);
  lblPasswordPresent->Font().SetColor(0x000080);
  // The starting text for a form that is given no password; SetDatabasePassword changes it only
  // for a nonempty one.
  lblPasswordPresent->SetCaption(u"no password");
  btnResetPassword = Place<TButton>(this, 485, 189, 85, 24);
  btnResetPassword->SetCaption(u"&Reset");

  // Created after lblHintInfo, which it is handed to write into, and the links below follow the
  // controls they name. A control added later needs its own AddHintLink, as UseAsStandAloneApp
  // does for its button.
  FHints = Make<TfwHintManager>(this, lblHintInfo, std::u16string(SGeneralHint));
  FHints->AddHintLink(edtDatabaseName, u"\"Database Name\" the default value for this is \"Data\" \rOnly change "
                                       u"this in very specialized situations");
  FHints->AddHintLink(edtDatabasePath,
                      u"\"App DB Folder\" shows the location for the database catalog files for your App "
                      u"database.\rThis is also used as the root-folder for saved reports, PDFs and other "
                      u"Application files.");
  FHints->AddHintLink(btnPickDBFolder,
                      u"Open a window to allow selection of the \"App DB Folder\".\rThis folder contains the "
                      u"database catelog files for your App database\rThis is also used as the root-folder for "
                      u"saved reports, PDFs and other Application files.");
  FHints->AddHintLink(edtRemoteIP,
                      u"Enter the IP address of the QraServer.exe program serving the database: usually the local "
                      u"machine's loopback address 127.0.0.1 when the server is local, or the office server's "
                      u"address.\rLeave blank when running in \"file-server\" mode.");
  FHints->AddHintLink(edtPort,
                      u"Enter the Port number for the QraServer.exe running your database.\rThis is usually set to "
                      u"12010, 12011 or a similar number. \rYou can find the number in the \"QraServer.ini\" file "
                      u"in the Utils folder, if the QraServer is local.\rLeave blank if running in \"file-server\" "
                      u"mode, without QraServer.");
  FHints->AddHintLink(edtSignature,
                      u"The signature is used to encrypt the database; the usual default is the built-in engine "
                      u"signature. All installations of the same database must use the same signature.");
  FHints->AddHintLink(btnResetPassword,
                      u"Click here to reset the database password stored in the registry.\rNote that this does NOT "
                      u"change the database password, it only changes the password used by the App to log-on.\rIf "
                      u"you need to change the database password do this from QraServer.");
  FHints->AddHintLink(btnClose, u"Close this window");

  btnPickDBFolder->OnClick = [this](TObject*) { PickFolderClick(); };
  btnResetPassword->OnClick = [this](TObject*) { ResetPasswordClick(); };
  btnSaveSettings->OnClick = [this](TObject*) { SaveSettingsClick(); };
  btnClose->OnClick = [this](TObject*) { Close(); };
  // Hints are switched off before the close is decided, the counterpart of DoShow switching them
  // on. CanClose is passed on by reference, so DoCloseQuery still has its say.
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) {
    FHints->SetActive(false);
    DoCloseQuery(Sender, CanClose);
  };
  DebugTrace(u"TfwSysRegSettingsForm Create");
}

void TfwSysRegSettingsForm::DoShow() {
  TfwForm::DoShow();
  FHints->SetActive(true);
  // Cleared at each showing, so values set by the caller beforehand do not count as changes. Only
  // SaveSettingsClick raises it again, and it must be read after ShowModal returns.
  ChangesMade = false;
}

// The edit's text wins over FAppName, because in stand-alone mode the user may type another name
// and FAppName does not follow the typing.
std::u16string TfwSysRegSettingsForm::AppName() const {
  return edtApplication != nullptr ? edtApplication->Text() : FAppName;
}

void TfwSysRegSettingsForm::SetAppName(std::u16string_view Value) {
  SetCaption(u"Edit and Confirm System Registry Settings for " + std::u16string(Value));
  edtApplication->SetText(std::u16string(Value));
  FAppName = Value;
}

std::u16string TfwSysRegSettingsForm::DatabaseName() const { return edtDatabaseName->Text(); }
void TfwSysRegSettingsForm::SetDatabaseName(std::u16string_view Value) { edtDatabaseName->SetText(std::u16string(Value)); }

// Keeps the password out of the edits: the label only tells that there is one. ResetPasswordClick
// compares against this copy, and the save paths take it from here.
void TfwSysRegSettingsForm::SetDatabasePassword(std::u16string_view Value) {
  FDatabasePassword = Value;
  if (!Value.empty()) lblPasswordPresent->SetCaption(u"a password is saved for this application");
}

std::u16string TfwSysRegSettingsForm::DatabasePath() const { return edtDatabasePath->Text(); }
void TfwSysRegSettingsForm::SetDatabasePath(std::u16string_view Value) { edtDatabasePath->SetText(std::u16string(Value)); }
// SaveStandAlone writes this value, while ConfirmSettings does not read it back.
std::u16string TfwSysRegSettingsForm::DatabaseSignature() const { return edtSignature->Text(); }
void TfwSysRegSettingsForm::SetDatabaseSignature(std::u16string_view Value) {
  edtSignature->SetText(std::u16string(Value));
}
std::u16string TfwSysRegSettingsForm::RemoteIP() const { return edtRemoteIP->Text(); }
void TfwSysRegSettingsForm::SetRemoteIP(std::u16string_view Value) { edtRemoteIP->SetText(std::u16string(Value)); }

// Blanks around the number are dropped and an empty box means 0, the way to leave the port out in
// file-server mode. " 12010 " gives 12010, while "12x" raises EConvertError, so a caller must
// expect an exception from this getter.
int32_t TfwSysRegSettingsForm::Port() const {
  const std::u16string Text(Trim(edtPort->Text()));
  if (Text.empty()) return 0;
  int32_t Value = 0;
  if (!TryStrToInt(Text, Value)) throw EConvertError(u"'" + Text + u"' is not a valid integer value");
  return Value;
}

// A port of 0 appears as "0" rather than as an empty box; Port reads both as 0.
void TfwSysRegSettingsForm::SetPort(int32_t Value) { edtPort->SetText(IntToStr(Value)); }

// Call it once, on a constructed form: it needs pnlHintInfo and FHints, and each call places
// another button. The new button takes the free space above Save Settings, from 8 to 36 in a
// column where that one starts at 40.
void TfwSysRegSettingsForm::UseAsStandAloneApp() {
  edtApplication->SetReadOnly(false);
  edtApplication->SetTabStop(true);
  btnFindRegistryValues = Place<TButton>(pnlHintInfo, 420, 8, 150, 28);
  btnFindRegistryValues->SetCaption(u"Find Registry Values");
  FHints->AddHintLink(btnFindRegistryValues,
                      u"Click this button to fetch values stored in the Registry for the Application named in the "
                      u"\"Application\" field.");
  btnFindRegistryValues->OnClick = [this](TObject*) { FindRegistryValuesClick(); };
  // From here on SaveSettingsClick writes the registry itself instead of leaving that to the
  // caller.
  IsStandAlone = true;
}

void TfwSysRegSettingsForm::PickFolderClick() {
  const std::u16string Folder = GlobalDialogs()->GetDirectory(u"Please pick a folder", u"");
  // A cancelled picker answers nothing: the path stays as it was.
  if (!Folder.empty()) edtDatabasePath->SetText(Folder);
}

void TfwSysRegSettingsForm::ResetPasswordClick() {
  const std::u16string Existing = PasswordQuery(u"Please enter the existing, saved password", u"Password: ");
  // With no password held there is nothing to compare, so any answer to the first prompt passes.
  // Otherwise the match is exact, including case.
  if (Existing != FDatabasePassword && !FDatabasePassword.empty()) {
    ShowMessage(u"The password entered does not match the saved password, the new password cannot be set.");
    return;
  }
  std::u16string Fresh = PasswordQuery(u"Enter NEW password (more than 8 characters)", u"Password: ");
  // Eight characters are refused and nine accepted, counted in UTF-16 units.
  if (Fresh.size() <= 8) {
    Application().Beep();
    ShowMessage(u"Password should be more than 8 characters long please.");
    Fresh = PasswordQuery(u"Enter NEW password (I told you it needed to be 8 characters)", u"Password: ");
  }
  SetRegistryPassword(Fresh);
}

void TfwSysRegSettingsForm::SetRegistryPassword(std::u16string_view aPWD) {
  TRegistry Reg;
  // The name is read once and used for both the key path and the scrambling number, which is its
  // length: "Sales" gives 5. Decrypting later relies on a name of the same length.
  const std::u16string Name = AppName();
  // Opened without creating, so a password can be stored only for a program that already has a
  // key. The held password changes after this test, and a failed open leaves it as it was.
  if (!Reg.OpenKey(KeyFor(Name), false)) {
    ShowMessage(FormatValues(
        u"Unable to open registry key: \"\\HKEY_CURRENT_USER\\SOFTWARE\\Quorra\\%s\", cannot save changed password", Name));
    return;
  }
  SetDatabasePassword(aPWD);
  Reg.WriteString(u"DBP", FrameworkFunctions()->EncryptStr(aPWD, RegistryPasswordKey(Name)));
  ShowTimedMessage(
      FormatValues(u"Done, password saved to Registry location \"\\HKEY_CURRENT_USER\\SOFTWARE\\Quorra\\%s\"", Name));
}

// Under a calling settings object this only marks the form as changed and leaves it open. The
// values are read after closing, so edits made between this click and the close are saved too.
void TfwSysRegSettingsForm::SaveSettingsClick() {
  if (!IsStandAlone) {
    ChangesMade = true;
    ShowTimedMessage(u"Changes will be saved when you close");
    return;
  }
  if (!Trim(DatabasePath()).empty() && !Trim(DatabaseName()).empty()) {
    SaveStandAlone();
    return;
  }
  // Blank path or name is allowed, but only after the user confirms it; a refusal writes nothing
  // and keeps the window open.
  if (GlobalDialogs()->SimpleCheck(u"You have left the Database Path or Name Blank.\rAre you sure you want to continue?"))
    SaveStandAlone();
}

void TfwSysRegSettingsForm::SaveStandAlone() {
  TRegistry Reg;
  const std::u16string Name = AppName();
  if (!Reg.OpenKey(KeyFor(Name), true)) {
    ShowMessage(FormatValues(u"Unable to create registry key \"%s\" cannot save-settings needed for the database",
                             std::u16string(fwMakerRegistryKey) + u"\\" + Name));
    return;
  }
  Reg.WriteString(u"DatabasePath", DatabasePath());
  Reg.WriteString(u"DatabaseName", DatabaseName());
  Reg.WriteInteger(u"Port", Port());
  Reg.WriteString(u"RemoteIP", RemoteIP());
  Reg.WriteString(u"Signature", DatabaseSignature());
  // The password is scrambled afresh for the name now in the edit. If values were found under
  // "Sales" and the name is then changed to "Stock1", the number goes from 5 to 6, so copying the
  // old DBP text across would not decrypt.
  Reg.WriteString(u"DBP", FrameworkFunctions()->EncryptStr(FDatabasePassword, RegistryPasswordKey(Name)));
  ShowTimedMessage(u"New settings saved to the computer's Registry");
}

void TfwSysRegSettingsForm::FindRegistryValuesClick() {
  const std::u16string Name = AppName();
  if (Name.empty()) {
    ShowMessage(u"Please add an App Name in the Application field.");
    return;
  }
  TRegistry Reg;
  // Read-only, so looking up a mistyped name does not leave an empty key behind. Nothing in the
  // form has been touched yet when this fails.
  if (!Reg.OpenKeyReadOnly(KeyFor(Name))) {
    ShowMessage(u"Registry Values not found, please fill in the fields and click \"Save Settings\"");
    return;
  }
  SetDatabasePath(Reg.ReadString(u"DatabasePath"));
  SetRemoteIP(Reg.ReadString(u"RemoteIP"));
  SetDatabaseName(Reg.ReadString(u"DatabaseName"));
  const std::u16string DBP = Reg.ReadString(u"DBP");
  // Set directly rather than through SetDatabasePassword, since the label is written below for
  // both outcomes. It has to be able to return to "no password" when a second lookup finds a
  // program without one.
  FDatabasePassword = FrameworkFunctions()->DecryptStr(DBP, RegistryPasswordKey(Name));
  const std::u16string Signature = Reg.ReadString(u"Signature");
  SetDatabaseSignature(Signature.empty() ? std::u16string(fwBuiltInSignature) : Signature);
  lblPasswordPresent->SetCaption(DBP.empty() ? u"no password" : u"a password is stored by the system");
  // A Port that raises ERegistryException leaves 0 in the box. LoadSettings differs here: with a
  // server address it falls back to 12010.
  int32_t Stored = 0;
  try {
    Stored = Reg.ReadInteger(u"Port");
  } catch (const ERegistryException&) {
  }
  SetPort(Stored);
}

}  // namespace kvr
