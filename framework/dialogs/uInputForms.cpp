#include "framework/dialogs/uInputForms.h"

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwlookupcombo.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <limits>
#include <span>

namespace kvr {

namespace {

const TAnchors LeftTopRight{akLeft, akTop, akRight};
const TAnchors RightBottom{akRight, akBottom};

// The value of Text's leading decimal digits, 0 when it starts with none; digits that would pass the
// 32-bit range are not read.
int32_t LeadingDigits(std::u16string_view Text) {
  int32_t Value = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') break;
    const int32_t Digit = C - u'0';
    if (Value > (std::numeric_limits<int32_t>::max() - Digit) / 10) break;
    Value = Value * 10 + Digit;
  }
  return Value;
}

void SetFont(TFont& Font, int32_t Size, TFontStyles Style = {}) {
  Font.SetName(u"Tahoma");
  Font.SetSize(Size);
  Font.SetStyle(Style);
}

// Closes and unprepares the query however the reading ends.
class TQueryReleaser {
 public:
  explicit TQueryReleaser(TKVRQuery& Query) : FQuery(Query) {}
  ~TQueryReleaser() {
    FQuery.Close();
    FQuery.UnPrepare();
  }
  TQueryReleaser(const TQueryReleaser&) = delete;
  TQueryReleaser& operator=(const TQueryReleaser&) = delete;

 private:
  TKVRQuery& FQuery;
};

constexpr char16_t AuthorsSQL[] =
    u" SELECT  FullName, ID \r FROM People WHERE Current = true \r AND NOT Password IS NULL \r ORDER BY FullName ";
constexpr char16_t RetryQuestion[] = u"Incorrect Password, retry?";

}  // namespace

TfwBaseInputForm::TfwBaseInputForm(TComponent* AOwner) : TForm(AOwner) {
  SetName(u"fwBaseInputForm");
  SetClientWidth(fwBaseInputFormClientWidth);
  SetClientHeight(fwBaseInputFormClientHeight);
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetColor(fwBaseInputFormColor);
  Font().SetName(u"Tahoma");
  Font().SetSize(8);
  SetPosition(poScreenCenter);
  FLogo = Make<TImage>(this);
  FLogo->SetName(u"imgQuorraLogo");
  FLogo->SetParent(this);
  FLogo->SetBounds(8, ClientHeight() - 48 - 8, 48, 48);
  FLogo->SetAnchors(TAnchors{akLeft, akBottom});
  FLogo->SetStretch(true);
  std::span<const uint8_t> Logo = FrameworkGlyphResource(u"QUORRALOGO");
  FLogo->Picture().LoadFromBytes(Logo.data(), Logo.size());
}

void TfwBaseInputForm::CreateGUI() { SetColor(SystemSettings().DialogFormsColor); }

void TfwBaseInputForm::AfterConstruction() {
  TForm::AfterConstruction();
  CreateGUIOnce();
}

// ---- ScramblePassword ----

std::u16string ScramblePassword(std::u16string_view Password, std::u16string_view Key) {
  const char16_t K0 = Key.size() > 0 ? Key[0] : u'\0';
  const char16_t K1 = Key.size() > 1 ? Key[1] : u'\0';
  std::u16string Result;
  Result.reserve(Password.size() + 2);
  Result += K1;
  for (size_t I = 0; I < Password.size(); ++I) {
    const uint32_t K = I % 2 == 0 ? K0 : K1;
    Result += static_cast<char16_t>((K + Password[I]) % 95 + 32);
  }
  Result += K0;
  for (char16_t& C : Result) {
    if (C == u'"' || C == u'\'') C = u' ';
  }
  return Result;
}

// ---- TfwChangePasswordForm ----

TfwChangePasswordForm::TfwChangePasswordForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

void TfwChangePasswordForm::CreateGUI() {
  TfwBaseInputForm::CreateGUI();
  imgQuorraLogo()->SetVisible(false);
  SetCaption(u"Change Your Password");
  SetBorderStyle(bsSizeToolWin);
  SetFormStyle(fsNormal);
  SetClientWidth(555);
  SetClientHeight(243);
  Font().SetName(u"Tahoma");
  SetPosition(poScreenCenter);
  struct TEditPlace {
    TLabeledEdit*& Edit;
    const char16_t* Name;
    int32_t Top;
    const char16_t* Label;
    int32_t LabelWidth;
  };
  const TEditPlace Edits[] = {
      {lbCurrPassWord, u"lbCurrPassWord", 50, u"Confirm Your Current Password", 205},
      {lbNewPassWord1, u"lbNewPassWord1", 113, u"Enter Your NEW Password", 173},
      {lbNewPassWord2, u"lbNewPassWord2", 181, u"Re-enter Your NEW Password", 195},
  };
  int32_t Tab = 0;
  for (const TEditPlace& P : Edits) {
    P.Edit = Place<TLabeledEdit>(this, 10, P.Top, 320, 35);
    P.Edit->SetName(P.Name);
    P.Edit->SetText(u"");
    P.Edit->SetPasswordChar(u'*');
    P.Edit->SetTabOrder(Tab++);
    SetFont(P.Edit->Font(), 12);
    TLabel* Label = P.Edit->EditLabel();
    SetFont(Label->Font(), 9, TFontStyles{fsBold});
    Label->SetCaption(P.Label);
    // Sized for its text, at least as designed: the font the system finds for Tahoma may run wider.
    Label->SetWidth(std::max(Label->Width(), P.LabelWidth));
    Label->SetHeight(18);
    P.Edit->PlaceLabel();
  }
  lbCurrPassWord->OnExit = [this](TObject*) { CurrentPasswordExit(); };
  // A confirmed password that is edited again is no longer confirmed.
  lbNewPassWord1->OnChange = [this](TObject*) { PasswordChanged = false; };
  lbNewPassWord2->OnChange = [this](TObject*) {
    PasswordChanged = false;
    // Ready to confirm once the second entry is one character short of the first (checked as each
    // key changes the text).
    if (lbNewPassWord2->Text().size() + 1 == lbNewPassWord1->Text().size()) {
      btnChangePword->SetEnabled(true);
      btnOK->SetEnabled(false);
    }
  };
  btnOK = Place<TBitBtn>(this, 378, 35, 161, 50);
  btnOK->SetName(u"btnOK");
  btnOK->SetKind(bkOK);
  btnOK->SetTabOrder(3);
  btnOK->OnClick = [this](TObject*) {
    // A modal run ends through the button's modal result.
    if (!Modal()) Close();
  };
  btnChangePword = Place<TBitBtn>(this, 378, 107, 161, 51);
  btnChangePword->SetName(u"btnChangePword");
  btnChangePword->SetCaption(u"&Change");
  btnChangePword->SetEnabled(false);
  btnChangePword->SetTabOrder(4);
  btnChangePword->OnClick = [this](TObject*) { ChangeClick(); };
}

void TfwChangePasswordForm::DoShow() {
  PasswordChanged = false;
  TfwBaseInputForm::DoShow();
  if (Trim(CurrentPassword).empty()) {
    ShowMessage(u"Unable to validate user or password, unable to open Change-Password Window");
    Close();
  }
}

std::u16string TfwChangePasswordForm::NewPassword() const { return lbNewPassWord1->Text(); }

void TfwChangePasswordForm::CurrentPasswordExit() {
  if (lbCurrPassWord->Text() != CurrentPassword) {
    MessageDlg(u"The password you have entered does not match the saved one, please retry", mtError,
               TMsgDlgButtons{mbOK});
    lbCurrPassWord->SetFocus();
    return;
  }
  lbNewPassWord1->SetFocus();
}

void TfwChangePasswordForm::ChangeClick() {
  if (lbNewPassWord2->Text().size() <= 5) {
    PasswordChanged = false;
    ShowMessage(u"Password must be more than 5 characters long");
    return;
  }
  if (lbNewPassWord2->Text() != lbNewPassWord1->Text()) {
    MessageDlg(u"The two new passwords you have entered do not match, please retry", mtError, TMsgDlgButtons{mbOK});
    lbNewPassWord1->SetText(u"");
    lbNewPassWord2->SetText(u"");
    PasswordChanged = false;
  } else {
    btnOK->SetCaption(u"&OK ... Log on");
    PasswordChanged = true;
  }
  btnChangePword->SetEnabled(false);
  btnOK->SetEnabled(true);
}

// ---- TfwDBLogOnForm ----

TfwDBLogOnForm::TfwDBLogOnForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetName(u"SecurityPicker");
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetBorderStyle(bsDialog);
  SetClientWidth(550);
  SetClientHeight(200);
  SetFont(Font(), 12);
  SetPosition(poScreenCenter);
  SetCaption(u"Database logon for: " + Application().Title());
  SetFormStyle(fsNormal);
  OnCloseQuery = [this](TObject*, bool& CanClose) { CloseQueryCheck(CanClose); };
  LocalQ = Make<TKVRQuery>(this);
  LocalQ->SetName(u"LocalQ");
  LocalQ->SetDatabaseName(FrameworkServices().DatabaseName());
  LocalQ->SetSessionName(FrameworkServices().SessionName());
}

void TfwDBLogOnForm::CreateGUI() {
  // The designed colour stays: the inherited build is left out.
  lblDetails = Place<TLabel>(this, 70, 160, 450, 50);
  lblDetails->SetName(u"lblDetails");
  lblDetails->SetAutoSize(false);
  lblDetails->SetWordWrap(true);
  SetFont(lblDetails->Font(), 9);
  lblDetails->SetCaption(GlobalDialogs()->ApplicationVersion() + u" (" + FrameworkServices().ConnectionDetails() + u")");
  auto Button = [this](const char16_t* Name, int32_t Top, const char16_t* Caption) {
    auto* B = Place<TButton>(this, 360, Top, 180, 50);
    B->SetName(Name);
    B->SetCaption(Caption);
    B->SetEnabled(false);
    return B;
  };
  btnOK = Button(u"btnOK", 10, u"Log On");
  btnOK->OnClick = [this](TObject*) { LogOnClick(); };
  btnChangePassword = Button(u"btnChangePassword", 100, u"Change Password");
  btnChangePassword->OnClick = [this](TObject*) { ChangePasswordClick(); };
  lblUser = Place<TLabel>(this, 8, 3, 149, 18);
  lblUser->SetName(u"lblUser");
  lblUser->SetCaption(u"Log-on: select name");
  AuthorCombo = MakeLookupCombo(this, AuthorsSQL, FAuthorLookup);
  AuthorCombo->SetName(u"AuthorCombo");
  AuthorCombo->SetParent(this);
  AuthorCombo->SetBounds(8, 30, 250, AuthorCombo->Height());
  // Choosing a name allows Log On; the combo's own change handling (narrowing its list) goes first.
  AuthorCombo->OnChange = [this, Own = AuthorCombo->OnChange](TObject* Sender) {
    if (Own) Own(Sender);
    btnOK->SetEnabled(true);
  };
  lblPassword = Place<TLabel>(this, 8, 65, 149, 18);
  lblPassword->SetName(u"lblPassword");
  lblPassword->SetCaption(u"Enter Password");
  edtPassword = Place<TEdit>(this, 8, 90, 250, 0);
  edtPassword->SetName(u"edtPassword");
  edtPassword->SetBounds(8, 90, 250, AuthorCombo->Height());
  edtPassword->SetText(u"");
  edtPassword->SetPasswordChar(u'*');
  edtPassword->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_TAB) return;
    btnChangePassword->SetEnabled(true);
    if (Key == VK_RETURN) {
      LogOnClick();
      // Enter is not a password character: it is dropped with the system's beep.
      Application().Beep();
      Key = 0;
    }
  };
  // Only the characters 32 to 127 (and backspace) can be typed.
  edtPassword->OnKeyPress = [](TObject*, char16_t& Key) {
    if (Key == u'\b' || (Key >= 32 && Key <= 127)) return;
    Application().Beep();
    Key = 0;
  };
  AuthorCombo->SetTabOrder(0);
  edtPassword->SetTabOrder(1);
  btnOK->SetTabOrder(2);
  btnChangePassword->SetTabOrder(3);
}

void TfwDBLogOnForm::DoShow() {
  FDeclined = false;
  TfwBaseInputForm::DoShow();
  SetActiveControl(AuthorCombo);
}

int32_t TfwDBLogOnForm::AuthorID() { return FAuthorLookup->ID(); }

void TfwDBLogOnForm::ClearPassword() { edtPassword->SetText(u""); }

std::u16string TfwDBLogOnForm::ScrambledPassword() {
  return ScramblePassword(edtPassword->Text(), std::u16string_view(AuthorCombo->Text()).substr(0, 2));
}

bool TfwDBLogOnForm::CheckPassword() {
  const std::u16string& Initial = SystemSettings().InitialStaffPassword;
  const int32_t ID = AuthorID();
  bool Passed = false;
  bool StillInitial = false;
  int32_t Level = 0;
  {
    TQueryReleaser Release(*LocalQ);
    LocalQ->SetSQLText(u"SELECT Password, SecurityLevelID FROM People WHERE ID = :ID");
    LocalQ->Params().ParamByName(u"ID")->SetAsInteger(ID);
    LocalQ->Open();
    if (LocalQ->Active() && !LocalQ->IsEmpty()) {
      const std::u16string Stored = LocalQ->FieldByName(u"Password")->AsString();
      if (!Stored.empty()) {
        StillInitial = Stored == Initial;
        Passed = ScrambledPassword() == Stored || (StillInitial && edtPassword->Text() == Initial);
      }
      if (Passed) Level = LocalQ->FieldByName(u"SecurityLevelID")->AsInteger();
    }
  }
  PasswordOK = Passed;
  SecurityLevel = Level;
  if (!Passed) {
    ShowMessage(u"Password Incorrect");
    return false;
  }
  if (StillInitial)
    ShowMessage(
        u"Password still set to the default, please update your password to avoid being hacked by other users");
  return true;
}

bool TfwDBLogOnForm::AskRetry() { return MessageDlg(RetryQuestion, mtWarning, mbYesNo) == mrYes; }

void TfwDBLogOnForm::Decline() {
  SecurityLevel = 0;
  PasswordOK = false;
  FDeclined = true;
  Close();
}

void TfwDBLogOnForm::LogOnClick() {
  if (edtPassword->Text().empty() && !AskRetry()) {
    Decline();
    return;
  }
  if (CheckPassword()) {
    Close();
    return;
  }
  if (!AskRetry()) {
    Decline();
    FrameworkServices().TerminateProgram();
  }
}

void TfwDBLogOnForm::CloseQueryCheck(bool& CanClose) {
  if (FDeclined || !edtPassword->Text().empty()) return;
  const TModalResult Answer = MessageDlg(RetryQuestion, mtWarning, mbYesNo);
  if (Answer == mrYes) {
    CanClose = false;
  } else if (Answer == mrNo) {
    SecurityLevel = 0;
    PasswordOK = false;
  }
}

void TfwDBLogOnForm::ChangePasswordClick() {
  if (!CheckPassword()) {
    MessageDlg(u"You must enter a valid password in the password field before proceeding to change the password",
               mtError, TMsgDlgButtons{mbOK});
    return;
  }
  if (ChangePasswordForm == nullptr) ChangePasswordForm = Make<TfwChangePasswordForm>(this);
  ChangePasswordForm->CurrentPassword = edtPassword->Text();
  ChangePasswordForm->ShowModal();
  if (!ChangePasswordForm->PasswordChanged) return;
  TfwQueryRunner* Runner = FrameworkServices().ExecQ();
  if (Runner == nullptr) throw EInvalidOperation(u"No database connection to store the password in");
  const std::u16string NewPassword = ChangePasswordForm->NewPassword();
  const std::u16string Stored =
      ScramblePassword(NewPassword, std::u16string_view(AuthorCombo->Text()).substr(0, 2));
  // The password goes in as a parameter, never into the statement's text.
  Runner->Execute(u"UPDATE People SET Password = :Password WHERE ID = :ID",
                  {{u"Password", Stored}, {u"ID", AuthorID()}});
  Runner->Close();
  // Shown only once stored, so that the edit never holds a password the database does not.
  edtPassword->SetText(NewPassword);
}

// ---- TfwDBSettingsForm ----

TfwDBSettingsForm::TfwDBSettingsForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

void TfwDBSettingsForm::CreateGUI() {
  TfwBaseInputForm::CreateGUI();
  SetCaption(u"Select Database");
  SetClientWidth(430);
  SetClientHeight(160);
  SetBorderStyle(bsSizeToolWin);
  auto Label = [this](const char16_t* Name, int32_t Left, int32_t Top, int32_t Width, const char16_t* Caption) {
    auto* L = Place<TLabel>(this, Left, Top, Width, 13);
    L->SetName(Name);
    L->SetCaption(Caption);
    return L;
  };
  lblDBName = Label(u"lblDBName", 6, 12, 126, u"Database / Password:");
  lbReportsDir = Label(u"lbReportsDir", 6, 39, 86, u"Local IP / Port:");
  lbDatabaseDir = Label(u"lbDatabaseDir", 6, 67, 118, u"Main Program Folder");
  const std::u16string ServerHint =
      u"Enter the IP address for the local VUZUDUV.exe running on this computer.Leave blank if not required.";
  auto Edit = [this](const char16_t* Name, int32_t Left, int32_t Top, int32_t Width, int32_t Tab) {
    auto* E = Place<TEdit>(this, Left, Top, Width, 21);
    E->SetName(Name);
    E->SetText(u"");
    E->SetTabOrder(Tab);
    if (Tab > 0) E->SetAnchors(LeftTopRight);
    // Apply waits for a key in an edit; Enter, Escape and Tab only move on, so that Enter on an
    // untouched form does not apply it.
    E->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
      if (Key != VK_RETURN && Key != VK_ESCAPE && Key != VK_TAB) CloseButton->SetEnabled(true);
    };
    return E;
  };
  edtDatabaseName = Edit(u"edtDatabaseName", 130, 10, 140, 0);
  edtPassword = Edit(u"edtPassword", 280, 10, 120, 1);
  edtPassword->SetPasswordChar(u'*');
  edtRemoteIP = Edit(u"edtRemoteIP", 130, 37, 110, 2);
  edtRemoteIP->SetText(u"127.0.0.1");
  edtPort = Edit(u"edtPort", 250, 37, 70, 3);
  edtPort->SetText(u"12010");
  edtMainFolder = Edit(u"edtMainFolder", 130, 65, 270, 4);
  for (TEdit* E : {edtRemoteIP, edtPort, edtPassword}) {
    E->SetHint(ServerHint);
    E->SetShowHint(true);
  }
  auto Button = [this](const char16_t* Name, int32_t Left, const char16_t* Caption, int32_t Tab) {
    auto* B = Place<TButton>(this, Left, 93, 58, 23);
    B->SetName(Name);
    B->SetCaption(Caption);
    B->SetAnchors(RightBottom);
    B->SetTabOrder(Tab);
    return B;
  };
  CancelButton = Button(u"CancelButton", 286, u"Cancel", 5);
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  CancelButton->OnClick = [this](TObject*) { Close(); };
  CloseButton = Button(u"CloseButton", 349, u"Apply", 6);
  CloseButton->SetDefault(true);
  CloseButton->SetEnabled(false);
  CloseButton->OnClick = [this](TObject*) {
    Apply = true;
    Close();
    CloseButton->SetEnabled(false);
  };
}

void TfwDBSettingsForm::DoShow() {
  Apply = false;
  TfwBaseInputForm::DoShow();
}

std::u16string TfwDBSettingsForm::DatabaseName() const { return edtDatabaseName->Text(); }
void TfwDBSettingsForm::SetDatabaseName(const std::u16string& Value) { edtDatabaseName->SetText(Value); }
std::u16string TfwDBSettingsForm::DBPassword() const { return edtPassword->Text(); }
void TfwDBSettingsForm::SetDBPassword(const std::u16string& Value) { edtPassword->SetText(Value); }
std::u16string TfwDBSettingsForm::RemoteIP() const { return edtRemoteIP->Text(); }
void TfwDBSettingsForm::SetRemoteIP(const std::u16string& Value) { edtRemoteIP->SetText(Value); }
std::u16string TfwDBSettingsForm::ConfigFolder() const { return edtMainFolder->Text(); }
void TfwDBSettingsForm::SetConfigFolder(const std::u16string& Value) { edtMainFolder->SetText(Value); }

int32_t TfwDBSettingsForm::Port() const {
  const std::u16string Text = edtPort->Text();
  if (Text.empty()) return 0;
  int32_t Value = 0;
  if (TryStrToInt(Text, Value)) return Value;
  ShowMessage(u"\"Port\" field should contain a number. Please replace text: \"" + Text + u"\" with a number");
  return LeadingDigits(Text);
}

void TfwDBSettingsForm::SetPort(int32_t Value) { edtPort->SetText(IntToStr(Value)); }

void InputFormsInitialization() { DebuggerOutput(u"uInputForms Initialization"); }
void InputFormsFinalization() { DebuggerOutput(u"uInputForms Finalization"); }

}  // namespace kvr
