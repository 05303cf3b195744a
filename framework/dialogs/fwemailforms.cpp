/*
 * Builds two settings windows for mail and moves values between their controls and the settings
 * store. The controls are the state: accessors read and write them directly, so CreateGUI has to
 * run before an accessor is used. For the larger window the path is Execute, which builds the
 * controls, loads the store into them, shows the window and writes them back; the smaller one
 * writes from its own button handler. Both use the same UserDetails keys for address and password,
 * and both seal the password before their first write, so that a failure to seal leaves the store
 * untouched.
 */
#include "framework/dialogs/fwemailforms.h"

#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

#include <memory>

namespace kvr {

namespace {

constexpr char16_t PickDownloadNote[] =
    u"Please pick an email directory, note that this directory must be accessible from all parts of the network, "
    u"do not choose the sub-directory for month and year, \n\rthe programme will add the month and year "
    u"subdirectories automatically";
constexpr char16_t PickUploadNote[] =
    u"Please pick an email directory for attachments that will be sent by the server, note that this directory "
    u"must be accessible from all parts of the network, do not choose the sub-directory for month and year, "
    u"\n\rthe programme will add the month and year subdirectories automatically";
constexpr char16_t PickCaption[] = u"Pick directory / folder for Attachment-File down-loads";
// The inner size 13 fits the longest entry, "Simple Login", with its 12 characters and the closing
// zero. These texts are also what the settings store holds, and SetSMTPAuthType looks them up by
// text, so a reworded entry no longer matches values saved earlier.
constexpr char16_t AuthTypes[3][13] = {u"None", u"Simple Login", u"SASL"};

TLabel* MailLabel(TWinControl* Parent, int32_t Left, int32_t Top, const std::u16string& Caption) {
  auto* Label = Place<TLabel>(Parent, Left, Top, 0, 0);
  Label->SetCaption(Caption);
  return Label;
}

}  // namespace

std::u16string DefaultEmailDownloadDir() { return OSDocumentsDirectory() + u"/EmailDownloads/"; }
std::u16string DefaultEmailUploadDir() { return OSDocumentsDirectory() + u"/EmailUploads"; }

// A password character of 0 means plain text. Anything else counts as masked and turns to 0, and 0
// turns to an asterisk.
void ToggleMasking(TEdit& Edit) { Edit.SetPasswordChar(Edit.PasswordChar() == 0 ? u'*' : 0); }

// ---- TfwEmailSettingsForm ----

TfwEmailSettingsForm::TfwEmailSettingsForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetCaption(u"Set your email settings");
}

TfwEmailSettingsForm::~TfwEmailSettingsForm() { DebugTrace(ClassName() + u" Destroy"); }

// Makes the controls that LoadSettings, SaveSettings and the accessors work on; until this has run
// their pointers are null. The texts put into the edits here are starting values that LoadSettings
// overwrites.
void TfwEmailSettingsForm::CreateGUI() {
  SetBorderStyle(bsToolWindow);
  SetClientWidth(500);
  SetClientHeight(430);
  Font().SetName(u"Tahoma");
  Font().SetSize(9);

  btnOK = Place<TButton>(this, 380, 2, 90, 35);
  btnOK->SetCaption(u"&Save");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnOK->SetAnchors(TAnchors{akRight, akBottom});
  // The modal result ends a modal show, and this handler covers a form shown without one. Neither
  // stores anything: the values reach the store through SaveSettings, which Execute calls after
  // the form has closed.
  btnOK->OnClick = [this](TObject*) { CloseUnlessModal(*this); };

  pcSetup = Make<TfwPageControl>(this, alNone, pcsNiceColor);
  pcSetup->SetBounds(10, 40, 480, 200);
  tsPOP = pcSetup->NewTab(u"POP3 settings", -1, false);
  tsSMTP = pcSetup->NewTab(u"SMTP settings", 1, false);

  lbPOPServer = MailLabel(tsPOP, 12, 24, u"Incoming Mail Server (POP)");
  lbPOPPort = MailLabel(tsPOP, 12, 48, u"Port");
  edtPOPServerName = Place<TEdit>(tsPOP, 210, 20, 212, 24);
  edtPOPServerName->SetText(fwPlaceholderMailHost);
  edtPOPServerPort = Place<TEdit>(tsPOP, 210, 50, 60, 24);
  edtPOPServerPort->SetText(u"110");
  cbDeleteByDefault = Place<TCheckBox>(tsPOP, 210, 100, 200, 17);
  cbDeleteByDefault->SetCaption(u"Delete By Default");
  cbDeleteByDefault->SetChecked(true);
  cbMakeEmergencyBackups = Place<TCheckBox>(tsPOP, 210, 126, 200, 17);
  cbMakeEmergencyBackups->SetCaption(u"Make Emergency Backups");
  cbMakeEmergencyBackups->SetChecked(true);

  lbSMTPServer = MailLabel(tsSMTP, 8, 20, u"Outgoing Mail Server (SMTP)");
  lbSMTPPort = MailLabel(tsSMTP, 8, 48, u"Port");
  lblAuthenticationType = MailLabel(tsSMTP, 8, 76, u"Authentication Type");
  lbEmailAddress = MailLabel(tsSMTP, 8, 104, u"Email Address");
  lbPWD = MailLabel(tsSMTP, 8, 132, u"Password");
  edtSMTPServerName = Place<TEdit>(tsSMTP, 210, 20, 212, 24);
  edtSMTPServerName->SetText(fwPlaceholderMailHost);
  edtSMTPServerPort = Place<TEdit>(tsSMTP, 210, 48, 60, 24);
  edtSMTPServerPort->SetText(u"587");
  cboSMTPAuthType = Place<TComboBox>(tsSMTP, 210, 76, 212, 30);
  cboSMTPAuthType->SetStyle(csDropDownList);
  // The list must be filled before the selection below is made, because SetSMTPAuthType searches
  // these items; on an empty list it would find nothing and leave the box unselected.
  for (const char16_t* Type : AuthTypes) cboSMTPAuthType->Items().Add(Type);
  // Unlike the edits, this box starts from the stored value, so it shows the user's choice even if
  // LoadSettings is not called. LoadSettings reads the same key again with the same default.
  SetSMTPAuthType(SettingsStore().ReadString(u"Smtp", u"SMTPAuthenticationType", u"Simple Login", true));
  edtEmailAddress = Place<TEdit>(tsSMTP, 210, 104, 212, 24);
  edtEmailAddress->SetText(fwSampleEmailAddress);
  edtPWD = Place<TEdit>(tsSMTP, 210, 132, 212, 24);
  edtPWD->SetPasswordChar(u'*');
  edtPWD->SetText(fwDefaultEmailPassword);
  // A click in the password edit itself switches between asterisks and plain text, so placing the
  // caret with the mouse also changes the masking.
  edtPWD->OnClick = [this](TObject*) { ToggleMasking(*edtPWD); };
  pcSetup->SetActivePage(tsPOP);

  lbDownloadDir = Place<TLabel>(this, 12, 260, 120, 14);
  lbDownloadDir->SetCaption(u"Download Directory");
  edtDownloadDir = Place<TEdit>(this, 12, 280, 400, 24);
  edtDownloadDir->SetHint(u"Download Directory where attachments are saved.");
  btnPickDownLoad = Place<TButton>(this, 420, 280, 60, 24);
  btnPickDownLoad->SetCaption(u"&Pick");
  btnPickDownLoad->SetAnchors(TAnchors{akRight, akBottom});
  // The handler reads the edit's pointer when the button is clicked, and the note differs from the
  // one for uploads while the picking code is shared.
  btnPickDownLoad->OnClick = [this](TObject*) { PickDirectory(edtDownloadDir, PickDownloadNote); };
  lbUploadDir = MailLabel(this, 12, 310, u"Upload Directory");
  edtUploadDir = Place<TEdit>(this, 12, 330, 400, 22);
  edtUploadDir->SetHint(u"Upload Directory where attachments are saved");
  btnPickUpload = Place<TButton>(this, 420, 330, 60, 24);
  btnPickUpload->SetCaption(u"Pi&ck");
  btnPickUpload->SetAnchors(TAnchors{akRight, akBottom});
  btnPickUpload->OnClick = [this](TObject*) { PickDirectory(edtUploadDir, PickUploadNote); };

  btnOK->SetTabOrder(0);
  pcSetup->SetTabOrder(1);
  edtDownloadDir->SetTabOrder(2);
  btnPickDownLoad->SetTabOrder(3);
  edtUploadDir->SetTabOrder(4);
  btnPickUpload->SetTabOrder(5);
}

void TfwEmailSettingsForm::PickDirectory(TEdit* Edit, const std::u16string& Note) {
  ShowMessage(Note);
  // The picker opens at the folder now in the edit. With an empty edit GetDirectory starts from
  // the working directory instead.
  const std::u16string Chosen = GlobalDialogs()->GetDirectory(PickCaption, Edit->Text());
  // A cancelled choice answers empty: the folder typed before stays.
  if (!Chosen.empty()) Edit->SetText(Chosen);
}

// The form has no owner, so the unique_ptr is what frees it, also when SaveSettings throws.
// CreateGUIOnce must come before LoadSettings, which writes straight into the controls.
void TfwEmailSettingsForm::Execute() {
  auto Form = std::make_unique<TfwEmailSettingsForm>(nullptr);
  Form->CreateGUIOnce();
  Form->LoadSettings(SettingsStore());
  Form->ShowModal();
  Form->SaveSettings(SettingsStore());
}

// The folders and the backup choice are stored under the application's title, the servers and user
// details under fixed section names. A program whose title changes therefore reads its folders
// from a new section and gets the defaults again, while the server settings stay.
void TfwEmailSettingsForm::LoadSettings(TfwSettingsStore& Store) {
  const std::u16string App = Application().Title();
  SetPOPServerName(Store.ReadString(u"Pop3", u"ServerName", fwDefaultPOPServer, true));
  SetPOPServerPort(Store.ReadInteger(u"Pop3", u"ServerPort", 110, true));
  SetSMTPServerName(Store.ReadString(u"Smtp", u"ServerName", fwDefaultSMTPServer, true));
  SetSMTPServerPort(Store.ReadInteger(u"Smtp", u"ServerPort", 587, true));
  SetSMTPAuthType(Store.ReadString(u"Smtp", u"SMTPAuthenticationType", u"Simple Login", true));
  SetDownloadDir(Store.ReadString(App, u"EmailDownloadDir", DefaultEmailDownloadDir(), true));
  SetUploadDir(Store.ReadString(App, u"EmailUploadDir", DefaultEmailUploadDir(), true));
  // The default here is false although CreateGUI ticks the box, so with nothing stored the box
  // ends up cleared once the settings are loaded.
  SetMakeEmergencyBackups(Store.ReadBool(App, u"MakeEmergencyBackups", false, true));
  SetEmailAddress(Store.ReadString(u"UserDetails", u"EmailAddress", fwSampleEmailAddress, true));
  // The store holds the password as SaveSettings sealed it, so it has to be opened before it goes
  // into the edit; otherwise the next save would seal the sealed text again.
  SetPWD(RevealSecret(Store.ReadString(u"UserDetails", u"EmailPassword", fwDefaultEmailPassword, true)));
}

// Section and key names pair up with those in LoadSettings, so a name changed in one must change
// in the other or the value is lost at the next load.
void TfwEmailSettingsForm::SaveSettings(TfwSettingsStore& Store) {
  // Read (and sealed) first: a port that is no number, or a password that cannot be sealed, writes nothing.
  const int32_t POPPort = POPServerPort();
  const int32_t SMTPPort = SMTPServerPort();
  const std::u16string SealedPassword = ProtectSecret(PWD());
  const std::u16string App = Application().Title();
  Store.WriteString(u"Pop3", u"ServerName", POPServerName(), true);
  Store.WriteInteger(u"Pop3", u"ServerPort", POPPort, true);
  Store.WriteString(u"Smtp", u"ServerName", SMTPServerName(), true);
  Store.WriteInteger(u"Smtp", u"ServerPort", SMTPPort, true);
  Store.WriteString(u"Smtp", u"SMTPAuthenticationType", SMTPAuthType(), true);
  Store.WriteString(App, u"EmailDownloadDir", DownloadDir(), true);
  Store.WriteString(App, u"EmailUploadDir", UploadDir(), true);
  Store.WriteBool(App, u"MakeEmergencyBackups", MakeEmergencyBackups(), true);
  Store.WriteString(u"UserDetails", u"EmailAddress", EmailAddress(), true);
  Store.WriteString(u"UserDetails", u"EmailPassword", SealedPassword, true);
}

// The accessors from here on keep no copy of their own: a getter answers what the user has typed
// or ticked so far, saved or not.
bool TfwEmailSettingsForm::DeleteByDefault() const { return cbDeleteByDefault->Checked(); }
void TfwEmailSettingsForm::SetDeleteByDefault(bool Value) { cbDeleteByDefault->SetChecked(Value); }
bool TfwEmailSettingsForm::MakeEmergencyBackups() const { return cbMakeEmergencyBackups->Checked(); }
void TfwEmailSettingsForm::SetMakeEmergencyBackups(bool Value) { cbMakeEmergencyBackups->SetChecked(Value); }
std::u16string TfwEmailSettingsForm::POPServerName() const { return edtPOPServerName->Text(); }
void TfwEmailSettingsForm::SetPOPServerName(const std::u16string& Value) { edtPOPServerName->SetText(Value); }
std::u16string TfwEmailSettingsForm::SMTPServerName() const { return edtSMTPServerName->Text(); }
void TfwEmailSettingsForm::SetSMTPServerName(const std::u16string& Value) { edtSMTPServerName->SetText(Value); }
std::u16string TfwEmailSettingsForm::UploadDir() const { return edtUploadDir->Text(); }
void TfwEmailSettingsForm::SetUploadDir(const std::u16string& Value) { edtUploadDir->SetText(Value); }
std::u16string TfwEmailSettingsForm::DownloadDir() const { return edtDownloadDir->Text(); }
void TfwEmailSettingsForm::SetDownloadDir(const std::u16string& Value) { edtDownloadDir->SetText(Value); }
std::u16string TfwEmailSettingsForm::EmailAddress() const { return edtEmailAddress->Text(); }
void TfwEmailSettingsForm::SetEmailAddress(const std::u16string& Value) { edtEmailAddress->SetText(Value); }
std::u16string TfwEmailSettingsForm::PWD() const { return edtPWD->Text(); }
void TfwEmailSettingsForm::SetPWD(const std::u16string& Value) { edtPWD->SetText(Value); }

std::u16string TfwEmailSettingsForm::SMTPAuthType() const {
  const int32_t Index = cboSMTPAuthType->ItemIndex();
  // ItemIndex is -1 when nothing is selected, and asking the list for that entry would be out of
  // range, so the answer is an empty text.
  return Index >= 0 ? cboSMTPAuthType->Items().Strings(Index) : std::u16string();
}

void TfwEmailSettingsForm::SetSMTPAuthType(const std::u16string& Value) {
  // IndexOf gives -1 for a text that is not in the list, which clears the selection. A stored
  // "Basic", for example, loads as no selection, reads back as an empty text and is saved as such.
  cboSMTPAuthType->SetItemIndex(cboSMTPAuthType->Items().IndexOf(Value));
}

// The conversion happens at the call, not while the user types, so an edit holding "58x" raises
// its error here. SaveSettings relies on that by asking for both ports before its first write.
int32_t TfwEmailSettingsForm::POPServerPort() const { return StrToInt(edtPOPServerPort->Text()); }
void TfwEmailSettingsForm::SetPOPServerPort(int32_t Value) { edtPOPServerPort->SetText(IntToStr(Value)); }
int32_t TfwEmailSettingsForm::SMTPServerPort() const { return StrToInt(edtSMTPServerPort->Text()); }
void TfwEmailSettingsForm::SetSMTPServerPort(int32_t Value) { edtSMTPServerPort->SetText(IntToStr(Value)); }

// ---- TfwUserEmailDetailsForm ----

TfwUserEmailDetailsForm::TfwUserEmailDetailsForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

// Nothing is read from the store here: both edits start empty, and a caller who wants to show
// current values sets them through the accessors after this has run.
void TfwUserEmailDetailsForm::CreateGUI() {
  SetName(u"fmUserDetails");
  // With this position the form uses the Left and Top set next instead of a place chosen when it
  // is shown.
  SetPosition(poDesigned);
  SetLeft(0);
  SetTop(0);
  SetClientWidth(550);
  SetClientHeight(150);

  lblEmailAddress = Place<TLabel>(this, 16, 17, 70, 13);
  lblEmailAddress->SetCaption(u"Email Address:");
  lblEmailAddress->Font().SetSize(11);
  lblPassword = Place<TLabel>(this, 16, 54, 50, 13);
  lblPassword->SetCaption(u"Password:");
  lblPassword->Font().SetSize(11);
  // The password edit is made further down, but the handler looks at the member only when the
  // label is double-clicked, and by then it is set.
  lblPassword->OnDblClick = [this](TObject*) { ToggleMasking(*edtPassword); };
  btnOK = Place<TButton>(this, 452, 12, 87, 38);
  btnOK->SetCaption(u"&OK");
  btnOK->Font().SetSize(12);
  btnOK->SetAnchors(TAnchors{akTop, akRight});
  btnOK->SetModalResult(mrOk);
  btnOK->OnClick = [this](TObject*) {
    // Sealed before anything is written, so that a failure stores neither value.
    const std::u16string Sealed = ProtectSecret(Password());
    // These are the same keys that TfwEmailSettingsForm loads and saves, so a change made in one
    // form shows up in the other at its next load.
    SettingsStore().WriteString(u"UserDetails", u"EmailPassword", Sealed, true);
    SettingsStore().WriteString(u"UserDetails", u"EmailAddress", EmailAddress(), true);
    CloseUnlessModal(*this);
  };
  edtEmailAddress = Place<TEdit>(this, 125, 14, 310, 26);
  edtEmailAddress->Font().SetSize(12);
  edtEmailAddress->SetAnchors(TAnchors{akLeft, akTop, akRight});
  edtPassword = Place<TEdit>(this, 125, 51, 310, 26);
  edtPassword->Font().SetSize(12);
  edtPassword->SetAnchors(TAnchors{akLeft, akTop, akRight});
  edtPassword->SetPasswordChar(u'*');
  btnOK->SetTabOrder(0);
  edtEmailAddress->SetTabOrder(1);
  edtPassword->SetTabOrder(2);
}

std::u16string TfwUserEmailDetailsForm::EmailAddress() const { return edtEmailAddress->Text(); }
void TfwUserEmailDetailsForm::SetEmailAddress(const std::u16string& Value) { edtEmailAddress->SetText(Value); }
std::u16string TfwUserEmailDetailsForm::Password() const { return edtPassword->Text(); }
void TfwUserEmailDetailsForm::SetPassword(const std::u16string& Value) { edtPassword->SetText(Value); }

}  // namespace kvr
