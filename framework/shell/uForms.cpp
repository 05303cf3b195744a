/*
 * Gives windows a settings name, a toolbar with a Close button, and a colour and place on screen
 * that are kept in the database settings. The name given to the constructor serves as component
 * name and as the key of the stored values. LoadSettings reads them into the window, DoShow pulls
 * back a window that would open off the screen, and the close query writes them again. Until
 * LoadSettings or CreateGUI has set SettingsLoaded, SaveSettings writes nothing.
 */
#include "framework/shell/uForms.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"

namespace kvr {

// ---- TfwNamedForm ----

TfwNamedForm::TfwNamedForm(TComponent* AOwner, std::u16string_view aIniName)
    : TForm(AOwner), IniName(FrameworkFunctions()->RemoveSpacesCommasStops(aIniName)) {
  SetClientWidth(388);
  SetClientHeight(448);
  SetLeft(629);
  SetTop(101);
  SetColor(0xC0FAF1);
  Font().SetName(u"Tahoma");
  Font().SetSize(9);
  SetShowHint(true);
  SetHint(u" ");
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetName(IniName);
}

TfwNamedForm::~TfwNamedForm() { DebugTrace(ClassName() + u" destructor" + IniName); }

bool TfwNamedForm::OverlapsForegroundWindow() const {
  const TCustomForm* Foreground = Screen().ActiveForm();
  if (Foreground == nullptr || Foreground == this) return false;
  const TRect A = Foreground->BoundsRect();
  const TRect B = BoundsRect();
  // Strict comparisons leave out touching edges: a window whose left edge is at 100 doesn't
  // overlap an active form whose right edge is at 100.
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

void TfwNamedForm::HandleMessage(uint32_t Msg) {
  if (Msg == fwJustShownMessage && OnJustBeforeShow) OnJustBeforeShow(this);
  TForm::HandleMessage(Msg);
}

void TfwNamedForm::DoShow() {
  // Posted, not called, so OnJustBeforeShow runs from the message loop after DoShow has returned.
  PostMessage(this, fwJustShownMessage);
  TForm::DoShow();
}

// ---- TfwForm ----

TfwForm::TfwForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwNamedForm(AOwner, aIniName), FIni(std::make_unique<TfwMemIni>()) {
  MainToolbar = Make<TfwToolbar>(this);
  MainToolbar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  // The lambda calls the virtual DoCloseQuery, so overrides are reached; assigning another
  // OnCloseQuery would also cut off the saving of settings.
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { DoCloseQuery(Sender, CanClose); };
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 50;
  Limits.MinWidth = 50;
  SetConstraints(Limits);
  DebugTrace(u"\"%s\" %s: Out of TfwForm Create", ClassName(), std::u16string(aIniName));
}

TfwForm::~TfwForm() {
  DebugTrace(u"Into TfwForm destructor, \"%s\" destroy", ClassName());
  FIni.reset();
  DebugTrace(u"Through TfwForm destructor, \"%s\" destroy", ClassName());
}

void TfwForm::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  AdoptSettingsIni(FIni, std::move(Value));
}

void TfwForm::CreateGUI() {
  SettingsLoaded = true;
  DebugTrace(u"\"%s\" %s: Start of TfwForm CreateGUI, first virtual call.", ClassName(), IniName);
  kvr::SetPopupMenu(this, Make<TfwPopupMenu>(this));
}

void TfwForm::DoShow() {
  TfwNamedForm::DoShow();
  DebugTrace(u"\"%s\" %s: Start of TfwForm DoShow", ClassName(), IniName);
  // On a screen 1080 high a top of 990 becomes 100 while 980 stays; a negative top becomes 100, a
  // negative left 0.
  if (Top() > Screen().Height() - 100) SetTop(100);
  if (Top() < 0) SetTop(100);
  if (Left() > Screen().Width()) SetLeft(100);
  if (Left() < 0) SetLeft(0);
  if (MainToolbar != nullptr) {
    const int32_t Options = MainToolbar->TextOptions();
    MainToolbar->SetTextOptions(0);
    MainToolbar->SetTextOptions(Options);
  }
  DebugTrace(u"\"%s\" %s: End of TfwForm DoShow", ClassName(), IniName);
}

void TfwForm::LoadSettings() {
  DebugTrace(u"\"%s\" %s: Start of TfwForm LoadSettings.", ClassName(), IniName);
  if (!DatabaseConnected) {
    DebugTrace(u"System attempted to load settings for TfwForm, database not connected. uForms line 656.");
    return;
  }
  if (Trim(IniName).empty()) IniName = Name();
  if (!IniName.empty()) {
    FIni->LoadFromConfigSettings(IniName, u"FormSettings", false);
    // Colour falls back to the system setting, but position and size fall back to their present
    // values, so a window with nothing stored stays where it was built.
    SetColor(FIni->ReadInteger(IniName, u"Color", SystemSettingsObject().ListFormsColor));
    SetTop(FIni->ReadInteger(IniName, u"Top", Top()));
    SetLeft(FIni->ReadInteger(IniName, u"Left", Left()));
    SetHeight(FIni->ReadInteger(IniName, u"Height", Height()));
    SetWidth(FIni->ReadInteger(IniName, u"Width", Width()));
  }
  SettingsLoaded = true;
}

void TfwForm::SaveSettings() {
  // Without the SettingsLoaded test a window closed early would overwrite the stored place with
  // its constructor defaults.
  if (!DatabaseConnected || !SettingsLoaded || IniName.empty()) return;
  FIni->WriteInteger(IniName, u"Color", Color());
  FIni->WriteInteger(IniName, u"Top", Top());
  FIni->WriteInteger(IniName, u"Left", Left());
  FIni->WriteInteger(IniName, u"Height", Height());
  FIni->WriteInteger(IniName, u"Width", Width());
  FIni->Save();
}

// CanClose is left as it came, and a failing save is swallowed, so a database error can't keep the
// window open.
void TfwForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  (void)Sender;
  (void)CanClose;
  if (!DatabaseConnected) return;
  try {
    SaveSettings();
  } catch (const std::exception&) {
  }
}

void TfwForm::tbCloseClick(TObject* Sender) {
  (void)Sender;
  Close();
}

void TfwForm::SetPosition(int32_t aTop, int32_t aLeft, int32_t aHeight, int32_t aWidth) {
  SetTop(aTop);
  SetLeft(aLeft);
  SetHeight(aHeight);
  SetWidth(aWidth);
}

}  // namespace kvr
