/*
 * Builds a family of input dialogs in code instead of from a stored design, all resting on one
 * base form that sets the common look and starts the control build after construction. A caller
 * constructs a dialog, fills its fields through setters, shows it, and then reads public flags and
 * accessors that look straight into the controls. The logon dialog checks the typed password
 * against the People table and drives the change-password dialog, which collects a new password
 * but leaves the storing to the logon dialog. The remaining dialogs gather database settings,
 * export choices and framework test choices, and act on none of them themselves.
 */
#include "framework/dialogs/uInputForms.h"

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwdialogform.h"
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
  // Reads up to the first character that is not a digit, so "80a" gives 80 and "a80" gives 0. A
  // minus sign also ends the reading, so the result is never negative.
  int32_t Value = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') break;
    const int32_t Digit = C - u'0';
    // Tests before multiplying, because signed overflow is undefined. After 214748364 a 7 still
    // fits and gives 2147483647, while an 8 stops the loop and leaves 214748364.
    if (Value > (std::numeric_limits<int32_t>::max() - Digit) / 10) break;
    Value = Value * 10 + Digit;
  }
  return Value;
}

// Leaving out Style clears bold and the rest, since the default is an empty set and not the font's
// current style.
void SetFont(TFont& Font, int32_t Size, TFontStyles Style = {}) {
  Font.SetName(u"Tahoma");
  Font.SetSize(Size);
  Font.SetStyle(Style);
}

// Closes and unprepares the query however the reading ends.
class TQueryReleaser {
 public:
  // Keeps a reference and does not own the query, so the query has to outlive this object.
  explicit TQueryReleaser(TKVRQuery& Query) : FQuery(Query) {}
  ~TQueryReleaser() {
    // The destructor also runs when opening or reading throws, which leaves the shared query
    // closed and ready for the next SQL text.
    FQuery.Close();
    FQuery.UnPrepare();
  }
  // A copy would close and unprepare the same query a second time, so copying is ruled out.
  TQueryReleaser(const TQueryReleaser&) = delete;
  TQueryReleaser& operator=(const TQueryReleaser&) = delete;

 private:
  TKVRQuery& FQuery;
};

// Offers current people who have a password on record. The filter tests for NULL and not for an
// empty string; CheckPassword turns an empty stored value down itself.
constexpr char16_t AuthorsSQL[] =
    u" SELECT  FullName, ID \r FROM People WHERE Current = true \r AND NOT Password IS NULL \r ORDER BY FullName ";
constexpr char16_t RetryQuestion[] = u"Incorrect Password, retry?";

}  // namespace

// Sets the design values that the dialogs start from; derived constructors and CreateGUI then
// override size, border, font or caption as they need. The controls of a derived dialog do not
// exist yet at this point.
TfwBaseInputForm::TfwBaseInputForm(TComponent* AOwner) : TForm(AOwner) {
  SetFormName(u"fwBaseInputForm");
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
  // A 48 by 48 picture kept 8 pixels from the left and bottom edges. The bottom anchor matters
  // because derived dialogs change the client height later, and the logo has to follow the lower
  // edge.
  FLogo->SetBounds(8, ClientHeight() - 48 - 8, 48, 48);
  FLogo->SetAnchors(TAnchors{akLeft, akBottom});
  FLogo->SetStretch(true);
  std::span<const uint8_t> Logo = FrameworkGlyphResource(u"QUORRALOGO");
  FLogo->Picture().LoadFromBytes(Logo.data(), Logo.size());
}

void TfwBaseInputForm::SetFormName(const std::u16string& Base) {
  // With the base name taken the form becomes Base_1, then Base_2 and so on until a name is free
  // under the owner. Without an owner there is nothing to clash with and the base name is used as
  // it is.
  std::u16string Candidate = Base;
  // A second form made from the same design under one owner is numbered, as forms loaded twice are.
  for (int32_t N = 1; Owner() != nullptr && Owner()->FindComponent(Candidate) != nullptr; ++N)
    Candidate = Base + u"_" + IntToStr(N);
  SetName(Candidate);
}

// Replaces the design colour from the constructor with the configured one. An override that does
// not call this method keeps the design colour.
void TfwBaseInputForm::CreateGUI() { SetColor(SystemSettings().DialogFormsColor); }

// The build starts here and not in the constructor because a virtual call made while the base
// constructor runs would not reach the derived class. It also means that derived constructors have
// finished, so their setup can be relied on during the build.
void TfwBaseInputForm::AfterConstruction() {
  TForm::AfterConstruction();
  CreateGUIOnce();
}

// ---- ScramblePassword ----

std::u16string ScramblePassword(std::u16string_view Password, std::u16string_view Key) {
  // A key with fewer than two characters is accepted: each missing character counts as code 0
  // instead of being read past the end.
  const char16_t K0 = Key.size() > 0 ? Key[0] : u'\0';
  const char16_t K1 = Key.size() > 1 ? Key[1] : u'\0';
  std::u16string Result;
  // Two more than the password, for the key characters placed before and after it.
  Result.reserve(Password.size() + 2);
  // The second key character goes in front and the first one at the end, so the result is two
  // characters longer than the password. Stored values depend on this layout, and changing it
  // would stop them from matching.
  Result += K1;
  for (size_t I = 0; I < Password.size(); ++I) {
    const uint32_t K = I % 2 == 0 ? K0 : K1;
    // Even positions add the first key character, odd ones the second, and the sum is folded into
    // the codes 32 to 126. Key "Jo" and password "abc": 74+97=171, mod 95 is 76, plus 32 is 108
    // 'l'; 111+98=209 gives 51 '3'; 74+99=173 gives 110 'n'. With the key characters around it the
    // result is "ol3nJ".
    Result += static_cast<char16_t>((K + Password[I]) % 95 + 32);
  }
  Result += K0;
  // Runs over the whole result, the two key characters included, so a quote in the name is
  // replaced as well. Entered and stored passwords pass through the same replacement, which keeps
  // them comparable.
  for (char16_t& C : Result) {
    if (C == u'"' || C == u'\'') C = u' ';
  }
  return Result;
}

// ---- TfwChangePasswordForm ----

TfwChangePasswordForm::TfwChangePasswordForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

// Builds three password edits on the left and the OK and Change buttons on the right. The handlers
// set here carry the state of the dialog: Change confirms the entries, any later edit of a new
// password withdraws the confirmation.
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
    // A reference to the form's member pointer, so that assigning through the table in the loop
    // below fills lbCurrPassWord and the two others directly.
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
    // Comes after the caption, font and size are set, so that the label is placed with its final
    // measurements.
    P.Edit->PlaceLabel();
  }
  // Runs each time the focus leaves the current-password edit, so a wrong entry is reported before
  // the user gets on to the new password.
  lbCurrPassWord->OnExit = [this](TObject*) { CurrentPasswordExit(); };
  // A confirmed password that is edited again is no longer confirmed.
  lbNewPassWord1->OnChange = [this](TObject*) { PasswordChanged = false; };
  lbNewPassWord2->OnChange = [this](TObject*) {
    PasswordChanged = false;
    // Ready to confirm once the second entry is one character short of the first (checked as each
    // key changes the text).
    if (lbNewPassWord2->Text().size() + 1 == lbNewPassWord1->Text().size()) {
      // With "secret1" as the first entry, the sixth character of the second one makes 6 + 1 == 7
      // and swaps the buttons. Change then stays enabled while the last character is typed;
      // whether the entries really match is decided in ChangeClick.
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
  // Starts disabled; the second new-password edit enables it.
  btnChangePword->SetEnabled(false);
  btnChangePword->SetTabOrder(4);
  btnChangePword->OnClick = [this](TObject*) { ChangeClick(); };
}

void TfwChangePasswordForm::DoShow() {
  // Clears the answer of an earlier run, since the logon dialog keeps one instance and shows it
  // again.
  PasswordChanged = false;
  TfwBaseInputForm::DoShow();
  // The caller has to set CurrentPassword before showing the form. Without it no entry could be
  // checked, so the form reports this and closes again.
  if (Trim(CurrentPassword).empty()) {
    ShowMessage(u"Unable to validate user or password, unable to open Change-Password Window");
    Close();
  }
}

// Returns the first new entry whether or not it has been confirmed, so a caller should look at
// PasswordChanged before using it.
std::u16string TfwChangePasswordForm::NewPassword() const { return lbNewPassWord1->Text(); }

void TfwChangePasswordForm::CurrentPasswordExit() {
  // Compares plain text with plain text: CurrentPassword holds what was typed in the logon dialog,
  // not the scrambled value from the database. Upper and lower case count as different.
  if (lbCurrPassWord->Text() != CurrentPassword) {
    MessageDlg(u"The password you have entered does not match the saved one, please retry", mtError,
               TMsgDlgButtons{mbOK});
    lbCurrPassWord->SetFocus();
    return;
  }
  lbNewPassWord1->SetFocus();
}

// Checks length first and equality second, and sets PasswordChanged only when both hold. It stores
// nothing; the flag tells the logon dialog to do so after the modal run.
void TfwChangePasswordForm::ChangeClick() {
  // Five characters are refused and six accepted. The early return leaves both buttons as they
  // are, so Change can be pressed again once the entry is longer.
  if (lbNewPassWord2->Text().size() <= 5) {
    PasswordChanged = false;
    ShowMessage(u"Password must be more than 5 characters long");
    return;
  }
  if (lbNewPassWord2->Text() != lbNewPassWord1->Text()) {
    MessageDlg(u"The two new passwords you have entered do not match, please retry", mtError, TMsgDlgButtons{mbOK});
    // Both entries are emptied because it is not known which of them was mistyped.
    lbNewPassWord1->SetText(u"");
    lbNewPassWord2->SetText(u"");
    PasswordChanged = false;
  } else {
    btnOK->SetCaption(u"&OK ... Log on");
    PasswordChanged = true;
  }
  // Reached after a match as well as after a mismatch. OK therefore lets the user leave in either
  // case, and PasswordChanged, not the button, says whether there is a new password.
  btnChangePword->SetEnabled(false);
  btnOK->SetEnabled(true);
}

// ---- TfwDBLogOnForm ----

TfwDBLogOnForm::TfwDBLogOnForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  // Replaces the name given by the base constructor, with the same numbering if another logon form
  // exists under the owner.
  SetFormName(u"SecurityPicker");
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetBorderStyle(bsDialog);
  SetClientWidth(550);
  SetClientHeight(200);
  SetFont(Font(), 12);
  SetPosition(poScreenCenter);
  SetCaption(u"Database logon for: " + Application().Title());
  SetFormStyle(fsNormal);
  // Covers the ways of closing that do not pass through Log On, such as the system menu.
  OnCloseQuery = [this](TObject*, bool& CanClose) { CloseQueryCheck(CanClose); };
  // One query serves each password check. It takes its database and session from the framework
  // services here, so those have to be set up before this form is constructed.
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
  // Both buttons start disabled: choosing a name enables Log On, and a key in the password edit
  // enables Change Password.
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
  // The call also sets FAuthorLookup, from which AuthorID later reads the ID of the chosen person.
  AuthorCombo = MakeLookupCombo(this, AuthorsSQL, FAuthorLookup);
  AuthorCombo->SetName(u"AuthorCombo");
  AuthorCombo->SetParent(this);
  AuthorCombo->SetBounds(8, 30, 250, AuthorCombo->Height());
  // Choosing a name allows Log On; the combo's own change handling (narrowing its list) goes first.
  AuthorCombo->OnChange = [this, Own = AuthorCombo->OnChange](TObject* Sender) {
    // Own is a copy taken before the new handler is assigned, so this reaches the combo's earlier
    // handler and does not call itself. It may be empty, hence the test.
    if (Own) Own(Sender);
    btnOK->SetEnabled(true);
  };
  lblPassword = Place<TLabel>(this, 8, 65, 149, 18);
  lblPassword->SetName(u"lblPassword");
  lblPassword->SetCaption(u"Enter Password");
  edtPassword = Place<TEdit>(this, 8, 90, 250, 0);
  edtPassword->SetName(u"edtPassword");
  // Takes the height from the combo so that the two fields look alike; the 0 passed at creation is
  // a placeholder for it.
  edtPassword->SetBounds(8, 90, 250, AuthorCombo->Height());
  edtPassword->SetText(u"");
  edtPassword->SetPasswordChar(u'*');
  edtPassword->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    // Tab merely moves the focus and does not count as typing a password.
    if (Key == VK_TAB) return;
    btnChangePassword->SetEnabled(true);
    if (Key == VK_RETURN) {
      LogOnClick();
      // Enter is not a password character: it is dropped with the system's beep.
      Application().Beep();
      // A zero key tells the control that the key has been dealt with.
      Key = 0;
    }
  };
  // Only the characters 32 to 127 (and backspace) can be typed.
  edtPassword->OnKeyPress = [](TObject*, char16_t& Key) {
    if (Key == u'\b' || (Key >= 32 && Key <= 127)) return;
    Application().Beep();
    Key = 0;
  };
  // Set at the end because the buttons are created before the combo and the edit, while the user
  // should move from name to password to Log On.
  AuthorCombo->SetTabOrder(0);
  edtPassword->SetTabOrder(1);
  btnOK->SetTabOrder(2);
  btnChangePassword->SetTabOrder(3);
}

void TfwDBLogOnForm::DoShow() {
  // A refusal from an earlier run would otherwise keep CloseQueryCheck from asking its question in
  // this one.
  FDeclined = false;
  TfwBaseInputForm::DoShow();
  SetActiveControl(AuthorCombo);
}

int32_t TfwDBLogOnForm::AuthorID() { return FAuthorLookup->ID(); }

void TfwDBLogOnForm::ClearPassword() { edtPassword->SetText(u""); }

std::u16string TfwDBLogOnForm::ScrambledPassword() {
  // The key is the first two characters of the chosen name as the combo shows it. A stored
  // password therefore matches only while the name begins with the same two characters. The view
  // is used within this one expression, so a temporary returned by Text() lives long enough.
  return ScramblePassword(edtPassword->Text(), std::u16string_view(AuthorCombo->Text()).substr(0, 2));
}

// Reads the stored password and security level of the chosen person, compares, and leaves the
// outcome in PasswordOK and SecurityLevel. Log On and Change Password both go through here, so
// each call replaces the result of the one before and tells the user about a failure.
bool TfwDBLogOnForm::CheckPassword() {
  const std::u16string& Initial = SystemSettings().InitialStaffPassword;
  const int32_t ID = AuthorID();
  bool Passed = false;
  bool StillInitial = false;
  int32_t Level = 0;
  {
    // The inner block ends the query's use before any message box opens, so nothing stays open
    // while the user reads it.
    TQueryReleaser Release(*LocalQ);
    LocalQ->SetSQLText(u"SELECT Password, SecurityLevelID FROM People WHERE ID = :ID");
    LocalQ->Params().ParamByName(u"ID")->SetAsInteger(ID);
    LocalQ->Open();
    // An ID without a row in People leaves Passed false and ends as an incorrect password.
    if (LocalQ->Active() && !LocalQ->IsEmpty()) {
      const std::u16string Stored = LocalQ->FieldByName(u"Password")->AsString();
      // An empty stored password matches nothing, not even an empty entry.
      if (!Stored.empty()) {
        StillInitial = Stored == Initial;
        // Two ways to pass: the scrambled entry equals the stored value, or the stored value is
        // still the initial password, which is kept unscrambled, and the entry equals it as typed.
        Passed = ScrambledPassword() == Stored || (StillInitial && edtPassword->Text() == Initial);
      }
      if (Passed) Level = LocalQ->FieldByName(u"SecurityLevelID")->AsInteger();
    }
  }
  // Both members are set together, also on failure, when the level becomes 0. No level from an
  // earlier successful check survives a failed one.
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

// Anything but Yes counts as no, including closing the message box.
bool TfwDBLogOnForm::AskRetry() { return MessageDlg(RetryQuestion, mtWarning, mbYesNo) == mrYes; }

// Ends the dialog as not logged on. FDeclined has to be set before Close, because CloseQueryCheck
// would otherwise put the retry question again when the password edit is empty.
void TfwDBLogOnForm::Decline() {
  SecurityLevel = 0;
  PasswordOK = false;
  FDeclined = true;
  Close();
}

// A refusal after an empty entry just closes the dialog with PasswordOK false. A refusal after a
// failed check also ends the program. Answering Yes after a failed check leaves the dialog open
// for another try.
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
  // A refusal has been answered already, and a successful logon leaves text in the edit, so
  // neither leads to a further question.
  if (FDeclined || !edtPassword->Text().empty()) return;
  const TModalResult Answer = MessageDlg(RetryQuestion, mtWarning, mbYesNo);
  if (Answer == mrYes) {
    // Yes keeps the form open. No clears the result first and lets it close, so the caller finds
    // nobody logged on.
    CanClose = false;
  } else if (Answer == mrNo) {
    SecurityLevel = 0;
    PasswordOK = false;
  }
}

void TfwDBLogOnForm::ChangePasswordClick() {
  // The old password has to pass first. This check also ensures that edtPassword holds the valid
  // plain text that is handed on below.
  if (!CheckPassword()) {
    MessageDlg(u"You must enter a valid password in the password field before proceeding to change the password",
               mtError, TMsgDlgButtons{mbOK});
    return;
  }
  // Created on first use and owned by this form, then reused for later changes.
  if (ChangePasswordForm == nullptr) ChangePasswordForm = Make<TfwChangePasswordForm>(this);
  // Has to come before ShowModal, since the dialog closes itself at once when it is shown with a
  // blank CurrentPassword.
  ChangePasswordForm->CurrentPassword = edtPassword->Text();
  ChangePasswordForm->ShowModal();
  // The dialog can be left without a confirmed change; the database and the password edit then
  // stay as they were.
  if (!ChangePasswordForm->PasswordChanged) return;
  TfwQueryRunner* Runner = FrameworkServices().ExecQ();
  // Raised before anything is written, so a confirmed password is not silently lost when there is
  // no query runner.
  if (Runner == nullptr) throw EInvalidOperation(u"No database connection to store the password in");
  const std::u16string NewPassword = ChangePasswordForm->NewPassword();
  // Uses the same key as ScrambledPassword. With any other key the next CheckPassword would not
  // recognise the new password.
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

// Lays out the connection fields with their starting values and the Cancel and Apply buttons. The
// setters can replace these values once the build has run.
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
    // The first edit keeps its default anchors; the others are tied to both sides and widen with
    // the form.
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
  // The same hint is shared by the local address, port and password edits.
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
  // Enter presses the default button, but it starts disabled, so Enter does nothing until a field
  // has been typed in. Values put in through the setters do not enable it, because that is tied to
  // key presses.
  CloseButton->SetDefault(true);
  CloseButton->SetEnabled(false);
  CloseButton->OnClick = [this](TObject*) {
    // Set before closing, so that the caller finds the answer as soon as the form is gone.
    // Disabling the button afterwards makes the next showing wait for a key again.
    Apply = true;
    Close();
    CloseButton->SetEnabled(false);
  };
}

void TfwDBSettingsForm::DoShow() {
  // Each showing starts as not applied, so Cancel, Escape and the system menu need no code of
  // their own to withdraw an earlier Apply.
  Apply = false;
  TfwBaseInputForm::DoShow();
}

// These accessors work on the edits themselves and keep no second copy. After a cancelled run they
// still return what was typed, so Apply has to be looked at before the values are used. They need
// the edits that CreateGUI makes.
std::u16string TfwDBSettingsForm::DatabaseName() const { return edtDatabaseName->Text(); }
void TfwDBSettingsForm::SetDatabaseName(const std::u16string& Value) { edtDatabaseName->SetText(Value); }
std::u16string TfwDBSettingsForm::DBPassword() const { return edtPassword->Text(); }
void TfwDBSettingsForm::SetDBPassword(const std::u16string& Value) { edtPassword->SetText(Value); }
std::u16string TfwDBSettingsForm::RemoteIP() const { return edtRemoteIP->Text(); }
void TfwDBSettingsForm::SetRemoteIP(const std::u16string& Value) { edtRemoteIP->SetText(Value); }
std::u16string TfwDBSettingsForm::ConfigFolder() const { return edtMainFolder->Text(); }
void TfwDBSettingsForm::SetConfigFolder(const std::u16string& Value) { edtMainFolder->SetText(Value); }

// An empty field gives 0 without a message. Text that is not a number is reported and its leading
// digits are used: "80a" gives 80, "abc" gives 0. The field is not corrected, so every further
// call with the same text shows the message again.
int32_t TfwDBSettingsForm::Port() const {
  const std::u16string Text = edtPort->Text();
  if (Text.empty()) return 0;
  int32_t Value = 0;
  if (TryStrToInt(Text, Value)) return Value;
  ShowMessage(u"\"Port\" field should contain a number. Please replace text: \"" + Text + u"\" with a number");
  return LeadingDigits(Text);
}

void TfwDBSettingsForm::SetPort(int32_t Value) { edtPort->SetText(IntToStr(Value)); }

// ---- TfwBusObjExportForm ----

TfwBusObjExportForm::TfwBusObjExportForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

void TfwBusObjExportForm::CreateGUI() {
  // The designed colour stays: the inherited build is left out.
  SetCaption(u"Pick What to Export");
  SetClientWidth(314);
  SetClientHeight(350);
  Font().SetSize(10);
  lbTitle = Place<TLabel>(this, 8, 16, 276, 23);
  lbTitle->SetName(u"lbTitle");
  lbTitle->Font().SetSize(16);
  lbTitle->Font().SetStyle(TFontStyles{fsBold});
  lbTitle->SetAutoSize(true);
  lbTitle->SetCaption(u"Business Objects SQL Export");
  struct TBox {
    // A pointer to a member and not to a control: the table is static and shared by all instances,
    // so it cannot refer to the fields of one form.
    TCheckBox* TfwBusObjExportForm::*Field;
    const char16_t* Name;
    int32_t Top;
    const char16_t* Caption;
    // The boxes skip 1 and 2, which belong to OK and Cancel, so Tab goes from the first box to the
    // buttons and then to the other boxes.
    int32_t Tab;
  };
  static const TBox Boxes[] = {
      {&TfwBusObjExportForm::cbFunctions, u"cbFunctions", 56, u"Functions Called by Table", 0},
      {&TfwBusObjExportForm::cbCreate, u"cbCreate", 87, u"Table CREATE SQL", 3},
      {&TfwBusObjExportForm::cbBO, u"cbBO", 118, u"Business Objects Insert SQL", 4},
      {&TfwBusObjExportForm::cbSearches, u"cbSearches", 149, u"Insert Searches", 6},
      {&TfwBusObjExportForm::cbTypes, u"cbTypes", 180, u"Insert Types", 5},
      {&TfwBusObjExportForm::cbStatus, u"cbStatus", 211, u"Insert Status", 7},
      {&TfwBusObjExportForm::cbResources, u"cbResources", 242, u"INSERT Resources", 8},
  };
  for (const TBox& B : Boxes) {
    // Fills the client width less 8 pixels on each side, here 314 - 16 = 298, and so relies on the
    // client width having been set above.
    TCheckBox* Box = Place<TCheckBox>(this, 8, B.Top, ClientWidth() - 16, 17);
    Box->SetName(B.Name);
    Box->SetCaption(B.Caption);
    // Everything is exported unless the user unticks it.
    Box->SetChecked(true);
    Box->SetTabOrder(B.Tab);
    this->*B.Field = Box;
  }
  auto Button = [this](const char16_t* Name, int32_t Top, const char16_t* Caption, int32_t Tab, bool Confirms) {
    auto* B = Place<TButton>(this, 191, Top, 105, 27);
    B->SetName(Name);
    B->SetCaption(Caption);
    B->SetTabOrder(Tab);
    B->SetAnchors(RightBottom);
    B->OnClick = [this, Confirms](TObject*) {
      // The two buttons differ in this value alone. The caller reads ActionConfirmed once the form
      // has closed, and then the boxes.
      ActionConfirmed = Confirms;
      Close();
    };
    return B;
  };
  btnOK = Button(u"btnOK", 271, u"OK", 1, true);
  btnOK->SetDefault(true);
  btnCancel = Button(u"btnCancel", 304, u"Cancel", 2, false);
  btnCancel->SetCancel(true);
}

// ---- TfwFrameworkTestSelectionForm ----

TfwFrameworkTestSelectionForm::TfwFrameworkTestSelectionForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetCaption(u"Quorra Application Framework Testing Form");
}

void TfwFrameworkTestSelectionForm::CreateGUI() {
  // The designed colour stays: the inherited build is left out.
  SetHeight(730);
  // Has to be done before ButtonLeft is worked out, as that is measured from the client width.
  SetWidth(Width() + 40);
  SetBorderStyle(bsSizeable);
  const TAnchors TopRight{akTop, akRight};
  auto Panel = [this](const char16_t* Name, TAlign Align) {
    auto* P = Make<TPanel>(this);
    P->SetName(Name);
    P->SetCaption(u"");
    P->SetParent(this);
    P->SetAlign(Align);
    return P;
  };
  // The bottom panel first, so that the client panel fills what it leaves.
  BusObjPanel = Panel(u"BusObjPanel", alBottom);
  BusObjPanel->SetHeight(310);
  MainPanel = Panel(u"MainPanel", alClient);
  // 120 pixels of button and a margin of 24 to the right edge. The top right anchors keep that
  // margin when the form is resized.
  const int32_t ButtonLeft = ClientWidth() - 144;
  auto Button = [&](TWinControl* Parent, const char16_t* Name, int32_t Top, const char16_t* Caption) {
    auto* B = Place<TButton>(Parent, ButtonLeft, Top, 120, 32);
    B->SetName(Name);
    B->SetCaption(Caption);
    B->SetAnchors(TopRight);
    return B;
  };
  auto Heading = [](TWinControl* Parent, const char16_t* Name, int32_t Left, int32_t Top, const char16_t* Caption,
                    int32_t Size) {
    auto* L = Place<TLabel>(Parent, Left, Top, 190, 17);
    // A null name leaves the label unnamed, and a size of 0 keeps the font size it already has.
    if (Name != nullptr) L->SetName(Name);
    if (Size != 0) L->Font().SetSize(Size);
    L->Font().SetStyle(TFontStyles{fsBold});
    L->SetAutoSize(true);
    L->SetCaption(Caption);
    return L;
  };
  BusObjLabel = Heading(BusObjPanel, u"BusObjLabel", 10, 12, u"Shift-Click to select the Business Objects to test", 12);
  SelectUnSelectButton = Button(BusObjPanel, u"SelectUnSelectButton", 8, u"&Select/UnSelect");
  SelectUnSelectButton->OnClick = [this](TObject*) { SelectUnSelect(); };
  BOListBox = Make<TCheckListBox>(this);
  BOListBox->SetName(u"BOListBox");
  BOListBox->SetParent(BusObjPanel);
  BOListBox->SetAlign(alBottom);
  BOListBox->SetHeight(260);
  BOListBox->SetColumns(5);
  BOListBox->SetMultiSelect(true);
  // Keeps the business objects in alphabetical order whatever order SetBOList receives. The cast
  // is not checked at run time and relies on the list box holding its items in a TStringList.
  static_cast<TStringList&>(BOListBox->Items()).SetSorted(true);
  BOListBox->SetHint(u"Business-Object Items that are checked on this list will be tested");
  BOListBox->SetShowHint(true);

  ExecuteButton = Button(MainPanel, u"ExecuteButton", 8, u"&Execute");
  ExecuteButton->OnClick = [this](TObject* Sender) { ExecuteClick(Sender); };
  UnselectAllButton = Button(MainPanel, u"UnselectAllButton", 48, u"&Uncheck All");
  UnselectAllButton->OnClick = [this](TObject*) { UncheckAll(); };
  CloseButton = Button(MainPanel, u"CloseButton", 88, u"&Close");
  CloseButton->OnClick = [this](TObject*) {
    // ExecuteClick leaves the button disabled, so closing this way makes it usable for the next
    // showing.
    ExecuteButton->SetEnabled(true);
    Close();
  };
  WhatToTest = Heading(MainPanel, u"WhatToTest", 10, 9, u"Framework SQL Tests:", 12);
  TableAttributesLabel = Heading(MainPanel, u"TableAttributesLabel", 10, 35, u"Business Object SQL Scripts", 0);
  OtherTestsLabel = Heading(MainPanel, u"OtherTestsLabel", 10, 159, u"Other System SQL Scripts", 0);
  DatabaseSchemaLabel = Heading(MainPanel, u"DatabaseSchemaLabel", 10, 264, u"Database Schema Elements", 0);
  Heading(MainPanel, nullptr, 260, 9, u"Application Tests", 12);
  AppUILabel = Heading(MainPanel, u"AppUILabel", 260, 35, u"Application User Elements", 0);
  EditFormsLabel = Heading(MainPanel, u"EditFormsLabel", 260, 231, u"Edit Form Tests", 0);
  struct TBox {
    // As in the export form, a member pointer lets one static table serve every instance.
    TCheckBox* TfwFrameworkTestSelectionForm::*Field;
    const char16_t* Name;
    const char16_t* Caption;
    int32_t Left;
    int32_t Top;
    int32_t Width;
    bool Checked;
  };
  static const TBox Boxes[] = {
      {&TfwFrameworkTestSelectionForm::cbTestDiaryScripts, u"cbTestDiaryScripts", u"Diary Scripts", 10, 53, 97, true},
      {&TfwFrameworkTestSelectionForm::cbTestViewScripts, u"cbTestViewScripts", u"View Scripts", 10, 72, 97, true},
      {&TfwFrameworkTestSelectionForm::cbTestListScripts, u"cbTestListScripts", u"List Scripts", 10, 91, 97, true},
      {&TfwFrameworkTestSelectionForm::cbTestDisplayScripts, u"cbTestDisplayScripts", u"Display Scripts", 10, 110, 97, true},
      {&TfwFrameworkTestSelectionForm::cbTestSummaryScripts, u"cbTestSummaryScripts", u"Summary Scripts", 10, 129, 97, true},
      {&TfwFrameworkTestSelectionForm::cbTestSearches, u"cbTestSearches", u"Test Selected Bus Obj \"Searches\" SQL", 10, 177, 249, false},
      {&TfwFrameworkTestSelectionForm::cbTestSearchesAndOpen, u"cbTestSearchesAndOpen", u"And Open View Grid", 20, 196, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestResources, u"cbTestResources", u"Test the \"Resources\" Table SQL", 10, 215, 217, false},
      {&TfwFrameworkTestSelectionForm::cbShowResources, u"cbShowResources", u"Open all \"Resources\" (caution)", 10, 234, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestDatabaseViews, u"cbTestDatabaseViews", u"Database Views", 10, 280, 217, true},
      {&TfwFrameworkTestSelectionForm::cbTestDatabaseFunctions, u"cbTestDatabaseFunctions", u"Database Functions (\"prepare\" only)", 10, 299, 249, false},
      {&TfwFrameworkTestSelectionForm::cbTestDatabaseProcedures, u"cbTestDatabaseProcedures", u"Database Procedures (\"prepare\" only)", 10, 318, 249, false},
      {&TfwFrameworkTestSelectionForm::cbTestInternalSQL, u"cbTestInternalSQL", u"Internal Framework SQL", 10, 337, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestAppGrids, u"cbTestAppGrids", u"Open 10 View-Grids with minimal SQL", 260, 53, 217, true},
      {&TfwFrameworkTestSelectionForm::cbTestRelationships, u"cbTestRelationships", u"Test Parent/Detail/Child Relationships", 260, 72, 217, true},
      {&TfwFrameworkTestSelectionForm::cbTestImagesGrid, u"cbTestImagesGrid", u"Open the \"Images Grid\"", 260, 91, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestUIDDashboard, u"cbTestUIDDashboard", u"Open the \"UID Dashboard\"", 260, 110, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestCSVImportUtil, u"cbTestCSVImportUtil", u"Open the \"CSV Data-Import utility\"", 260, 129, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestDBMgtUtil, u"cbTestDBMgtUtil", u"Open the \"DB Management Utility\"", 260, 148, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestDBModeller, u"cbTestDBModeller", u"Open the \"DB Modeller\"", 260, 167, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestResourcesTree, u"cbTestResourcesTree", u"Open the \"Resources Treeview\"", 260, 186, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestDataUpdateForm, u"cbTestDataUpdateForm", u"Open the \"Data Update Form\"", 260, 205, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditFormsOpen, u"cbTestEditFormsOpen", u"Open Selected Edit-Forms", 260, 255, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditformsDashboards, u"cbTestEditformsDashboards", u"Open Selected Edit-Form Data-Dashboards", 260, 274, 297, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditformsReports, u"cbTestEditformsReports", u"Open Selected Edit-Form Reports", 260, 293, 297, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditFormsEdit, u"cbTestEditFormsEdit", u"Edit data in Selected Edit-Forms", 260, 311, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditFormsInsert, u"cbTestEditFormsInsert", u"Insert Data in Selected Edit-Form Windows", 260, 330, 217, false},
      {&TfwFrameworkTestSelectionForm::cbTestEditFormsActions, u"cbTestEditFormsActions", u"Call \"Actions\" in Selected Edit-Forms", 260, 349, 217, false},
  };
  // Used for measuring captions and may be null, in which case the boxes keep their designed
  // widths.
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  for (const TBox& B : Boxes) {
    TCheckBox* Box = Place<TCheckBox>(MainPanel, B.Left, B.Top, B.Width, 17);
    // As wide as the caption needs where the font runs wider than designed, short of the next column
    // and of the buttons.
    const int32_t Room = (B.Left < 260 ? 250 : B.Top < 130 ? ButtonLeft - 4 : ClientWidth() - 4) - B.Left;
    // Room depends on the place of the box. In the left column it ends at 250, so a box at 10 has
    // 240. In the right column, boxes above 130 stop short of the buttons, the lowest of which
    // ends at 88 + 32 = 120; those further down may run to the edge of the form.
    const int32_t Needed = Functions != nullptr ? Functions->GetTextWidth(B.Caption, Box->Font()) + 24 : 0;
    // The designed width is the minimum and wins over Room. A box at 10 designed 97 wide that
    // needs 124 gets 124; one designed 249 wide that needs 260 is cut to 240 by Room and so stays
    // at 249.
    Box->SetWidth(std::max(B.Width, std::min(Needed, Room)));
    Box->SetName(B.Name);
    Box->SetCaption(B.Caption);
    Box->SetChecked(B.Checked);
    this->*B.Field = Box;
  }
  // Leaving the searches test out leaves out opening its grids.
  auto SearchesLeft = [this](TObject*) {
    if (!cbTestSearches->Checked()) cbTestSearchesAndOpen->SetChecked(false);
  };
  // Handled on click and again on leaving the box, so the dependent tick is also removed when it
  // was set while the searches test was off.
  cbTestSearches->OnClick = SearchesLeft;
  cbTestSearches->OnExit = SearchesLeft;
  for (TCheckBox* Box : {cbTestEditFormsEdit, cbTestEditFormsInsert, cbTestEditFormsActions}) {
    // Captures its own box by value, because the loop variable is gone by the time of the click.
    // The message is a warning: the tick stays, and unticking passes without a word.
    Box->OnClick = [Box](TObject*) {
      if (!Box->Checked()) return;
      ShowMessage(u"Take care, running the \"" + Box->Caption() +
                  u"\" test will permanently alter data, only run this test on a trial NOT production database. "
                  u"\rNOTE\rSome of these processes may require user interaction, so these tests CANNOT be run "
                  u"unattended");
    };
  }
}

// These accessors read the boxes at the moment of the call, so they follow later clicks and need
// the boxes that CreateGUI makes.
bool TfwFrameworkTestSelectionForm::TestDiaryScripts() const { return cbTestDiaryScripts->Checked(); }
bool TfwFrameworkTestSelectionForm::TestViewScripts() const { return cbTestViewScripts->Checked(); }
bool TfwFrameworkTestSelectionForm::TestListScripts() const { return cbTestListScripts->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDisplayScripts() const { return cbTestDisplayScripts->Checked(); }
bool TfwFrameworkTestSelectionForm::TestSummaryScripts() const { return cbTestSummaryScripts->Checked(); }
bool TfwFrameworkTestSelectionForm::TestSearches() const { return cbTestSearches->Checked(); }
bool TfwFrameworkTestSelectionForm::TestSearchesAndOpen() const { return cbTestSearchesAndOpen->Checked(); }
bool TfwFrameworkTestSelectionForm::TestResources() const { return cbTestResources->Checked(); }
bool TfwFrameworkTestSelectionForm::ShowResources() const { return cbShowResources->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDatabaseViews() const { return cbTestDatabaseViews->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDatabaseFunctions() const { return cbTestDatabaseFunctions->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDatabaseProcedures() const { return cbTestDatabaseProcedures->Checked(); }
bool TfwFrameworkTestSelectionForm::TestInternalSQL() const { return cbTestInternalSQL->Checked(); }
bool TfwFrameworkTestSelectionForm::TestAppGrids() const { return cbTestAppGrids->Checked(); }
bool TfwFrameworkTestSelectionForm::TestRelationships() const { return cbTestRelationships->Checked(); }
bool TfwFrameworkTestSelectionForm::TestImagesGrid() const { return cbTestImagesGrid->Checked(); }
bool TfwFrameworkTestSelectionForm::TestUIDDashboard() const { return cbTestUIDDashboard->Checked(); }
bool TfwFrameworkTestSelectionForm::TestCSVImportUtil() const { return cbTestCSVImportUtil->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDBMgtUtil() const { return cbTestDBMgtUtil->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDBModeller() const { return cbTestDBModeller->Checked(); }
bool TfwFrameworkTestSelectionForm::TestResourcesTree() const { return cbTestResourcesTree->Checked(); }
bool TfwFrameworkTestSelectionForm::TestDataUpdateForm() const { return cbTestDataUpdateForm->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditFormsOpen() const { return cbTestEditFormsOpen->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditformsDashboards() const { return cbTestEditformsDashboards->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditformsReports() const { return cbTestEditformsReports->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditFormsEdit() const { return cbTestEditFormsEdit->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditFormsInsert() const { return cbTestEditFormsInsert->Checked(); }
bool TfwFrameworkTestSelectionForm::TestEditFormsActions() const { return cbTestEditFormsActions->Checked(); }

// Joins the ticked items in list order, which is sorted, with commas and without quoting. With
// Jobs and Orders ticked and People not, the result is "Jobs,Orders"; with nothing ticked it is
// empty.
std::u16string TfwFrameworkTestSelectionForm::BOList() const {
  std::u16string Result;
  for (int32_t I = 0; I < BOListBox->Items().Count(); ++I) {
    if (!BOListBox->Checked(I)) continue;
    if (!Result.empty()) Result += u',';
    Result += BOListBox->Items().Strings(I);
  }
  return Result;
}

void TfwFrameworkTestSelectionForm::SetBOList(const std::u16string& Value) {
  // Replaces the whole list and ticks every item, so it is not the mirror of BOList: passing the
  // result of BOList back in drops the unticked items from the list.
  BOListBox->Items().SetCommaText(Value);
  for (int32_t I = 0; I < BOListBox->Items().Count(); ++I) BOListBox->SetChecked(I, true);
}

bool TfwFrameworkTestSelectionForm::ExecuteEnabled() const { return ExecuteButton->Enabled(); }
// Lets the caller enable the button again when its tests are done, since ExecuteClick does not.
void TfwFrameworkTestSelectionForm::SetExecuteEnabled(bool Value) { ExecuteButton->SetEnabled(Value); }

void TfwFrameworkTestSelectionForm::ExecuteClick(TObject* Sender) {
  // Disabled before the handler runs, so a second click cannot start the tests again while they
  // are under way. It stays disabled afterwards until SetExecuteEnabled or the Close button
  // enables it.
  ExecuteButton->SetEnabled(false);
  // The tests themselves belong to whoever sets FOnExecute. With no handler set the user gets a
  // message instead of a call through an empty function.
  if (FOnExecute)
    FOnExecute(Sender);
  else
    ShowMessage(u"No code associated with this button click, sorry");
}

void TfwFrameworkTestSelectionForm::UncheckAll() {
  // The form's own boxes; the business-object list keeps its ticks.
  for (int32_t I = 0; I < ComponentCount(); ++I) {
    // The cast yields null for panels, labels and buttons, which are passed over. A check box
    // added to the form later is covered without a change here.
    if (auto* Box = dynamic_cast<TCheckBox*>(Components(I))) Box->SetChecked(false);
  }
}

void TfwFrameworkTestSelectionForm::SelectUnSelect() {
  bool AllChecked = true;
  // Stops at the first unticked item. If two of three are ticked, all three become ticked, and the
  // next press clears them all. On an empty list neither loop does anything.
  for (int32_t I = 0; AllChecked && I < BOListBox->Items().Count(); ++I) AllChecked = BOListBox->Checked(I);
  for (int32_t I = 0; I < BOListBox->Items().Count(); ++I) BOListBox->SetChecked(I, !AllChecked);
}

// Neither this nor its counterpart sets up or releases any state; they just write a trace line to
// the debugger.
void InputFormsInitialization() { DebuggerOutput(u"uInputForms Initialization"); }
void InputFormsFinalization() { DebuggerOutput(u"uInputForms Finalization"); }

}  // namespace kvr
