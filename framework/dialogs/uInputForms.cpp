#include "framework/dialogs/uInputForms.h"

#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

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
