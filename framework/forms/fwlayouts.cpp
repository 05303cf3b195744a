#include "framework/forms/fwlayouts.h"

#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/fwselectors.h"
#include "framework/controls/fwtokenedit.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwsettingseditors.h"
#include "framework/shell/fwresources.h"
#include "platform/os/osfile.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kvr {

namespace {

constexpr std::u16string_view SSection = u"DataLayout";
constexpr std::u16string_view SKey = u"LayoutSettings";
// Child settings are handled only below this many members of the root group.
constexpr int32_t MaxSaveableChildren = 1000;

std::u16string Clean(std::u16string_view Text) { return FrameworkFunctions()->RemoveSpacesCommasStops(Text); }

// The arrangement part of a stored text: everything before the first line starting with '['.
std::u16string ArrangementPart(std::u16string_view Text) {
  size_t Pos = 0;
  while (Pos < Text.size()) {
    if (Text[Pos] == u'[') break;
    const size_t End = Text.find(u'\n', Pos);
    if (End == std::u16string_view::npos) return std::u16string(Text);
    Pos = End + 1;
  }
  return std::u16string(Text.substr(0, Pos));
}

// Every layout item holding a control, in the layout's item order.
// The data viewer a parameter's control is, or nullptr.
IfwDataviewer* ViewerOf(TControl* C) { return dynamic_cast<IfwDataviewer*>(C); }

// A viewer's value: its content without the style sheet it puts in front, so that the value written
// back in is the one read out.
std::u16string ViewerValue(const IfwDataviewer& Viewer) {
  std::u16string Content = Viewer.Content();
  const std::u16string Prefix = Viewer.StyleSheet() + u"\r\r";
  if (Content.starts_with(Prefix)) Content.erase(0, Prefix.size());
  return Content;
}

std::vector<TLayoutItem*> HeldItems(const TLayoutControl& Layout) {
  std::vector<TLayoutItem*> Items;
  for (int32_t I = 0; I < Layout.AbsoluteItemCount(); ++I)
    if (auto* Item = dynamic_cast<TLayoutItem*>(Layout.AbsoluteItems(I)); Item != nullptr && Item->Control() != nullptr)
      Items.push_back(Item);
  return Items;
}

}  // namespace

// ---- The shared look ----

namespace {

// The framework layouts that exist, restyled together when the settings change.
std::vector<TfwBaseLayout*>& LiveBaseLayouts() {
  static std::vector<TfwBaseLayout*> Layouts;
  return Layouts;
}

}  // namespace

TLayoutLookAndFeel& MainLayoutStyle() {
  static const std::unique_ptr<TLayoutLookAndFeel> Style = std::make_unique<TLayoutLookAndFeel>(nullptr);
  static bool Applied = false;
  if (!Applied) {
    Applied = true;
    // Until layout settings are stored, layouts keep the control's own look.
    if (SystemSettingsObject().MemIni().SectionExists(std::u16string(fwLayoutSettingsSection))) SetMainLayoutStyleValues();
  }
  return *Style;
}

void SetMainLayoutStyleValues() {
  TLayoutLookAndFeel& Style = MainLayoutStyle();
  TfwSystemSettingsObject& S = SystemSettingsObject();
  const TfwLayoutSettings& L = S.LayoutSettings;
  Style.LabelFont().SetName(S.GUIFontName);
  Style.LabelFont().SetSize(L.LabelFontSize);
  Style.LabelFont().SetColor(L.LabelFontColor);
  Style.GroupCaptionFont().SetName(S.GUIFontName);
  Style.GroupCaptionFont().SetSize(L.GroupFontSize);
  Style.GroupCaptionFont().SetColor(L.GroupFontColor);
  Style.SetContentColor(L.BackgroundColor);
  Style.SetGroupColor(L.BackgroundColor);
  Style.SetItemPadding(L.PadLeft, L.PadTop, L.PadRight, L.PadBottom);
  // The editors' font is the layouts' own, not the look's.
  const std::vector<TfwBaseLayout*> Layouts = LiveBaseLayouts();
  for (TfwBaseLayout* Layout : Layouts) Layout->RestyleLayout(S.GUIFontSize, L.EditFontColor);
}

TfwBaseLayout::TfwBaseLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TLayoutControl(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  IniName = Clean(aIniName);
  SetName(u"DataLayout" + IniName);
  SetAlign(alClient);
  Root()->SetShowCaption(false);
  Root()->SetHidden(true);
  Root()->SetAlignHorz(ahClient);
  Root()->SetAlignVert(avClient);
  OnLog = [](TObject*, const std::u16string& Message) { DebugTrace(Message); };
  SetLookAndFeel(&MainLayoutStyle());
  CreateGUI();
  SetFontSize(SystemSettings().GUIFontSize);
  AllowSaveSettings = true;
  LiveBaseLayouts().push_back(this);
}

TfwBaseLayout::~TfwBaseLayout() { std::erase(LiveBaseLayouts(), this); }

void TfwBaseLayout::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

void TfwBaseLayout::CreateGUI() {
  FMenu = Make<TfwPopupMenu>(this);
  FMenu->OnPopup = [this](TObject*) { MenuPopup(); };
  miCustomize = FMenu->AddItem(
      u"Customize and arrange fields",
      [this](TObject*) {
        if (!GlobalDialogs()->SimpleCheck(u"Redesign the user interface of this window.\rAre You Sure?")) return;
        SetCustomization(true);
        miSaveThisLook->SetEnabled(true);
      },
      u"", 171, true);
  FMenu->AddItem(
      u"Show Settings Form",
      [](TObject* Sender) { TfwLayoutSettingsForm::ShowGlobal(Sender); },
      u"", 246, true);
  miSaveThisLook = FMenu->AddItem(
      u"&Save This Look", [this](TObject*) { SaveSettings(); }, u"", 60, true);
  FMenu->AddSpacer();
  SetPopupMenu(this, FMenu);
}

void TfwBaseLayout::MenuPopup() {
  if (miCustomize != nullptr) miCustomize->SetEnabled(AllowSaveSettings);
}

void TfwBaseLayout::AddControl(TControl* aControl, bool aShowCaption, bool aCreateGroup) {
  if (aControl == nullptr) return;
  TLayoutGroup* Group = Root();
  if (aCreateGroup) {
    Group = Root()->CreateGroup();
    Group->SetShowCaption(false);
    Group->SetAlignHorz(ahClient);
    Group->SetAlignVert(avClient);
  }
  TLayoutItem* Item = Group->CreateItem(aControl, u"Item" + aControl->Name());
  Item->SetShowCaption(aShowCaption);
  if (aShowCaption) Item->SetCaption(aControl->Name());
  Item->SetAlignHorz(ahClient);
}

void TfwBaseLayout::AddTopControl(const std::u16string& aText) {
  auto* Label = Make<TfwTopLabel>(this);
  Label->SetName(u"LayoutTopControl");
  Label->SetCaption(aText);
  TLayoutItem* Item = Root()->CreateItem(Label, u"ItemTopControl");
  Item->SetCaption(aText);
  Item->SetShowCaption(false);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avTop);
}

void TfwBaseLayout::AddGroupedControl(TControl* aControl, const std::u16string& aCaption,
                                      const std::u16string& aControlName) {
  const std::u16string N = Clean(Trim(aControlName).empty() ? aCaption : aControlName);
  TLayoutGroup* Group = Root()->CreateGroup(u"Group" + N);
  Group->SetCaption(aCaption);
  Group->SetAlignHorz(ahClient);
  Group->SetAlignVert(avClient);
  Group->SetSizeableHorz(true);
  Group->SetSizeableVert(true);
  TLayoutItem* Item = Group->CreateItem(aControl, u"Item" + N);
  Item->SetShowCaption(false);
  Item->SetSizeableHorz(true);
  Item->SetSizeableVert(true);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avClient);
}

TPanel* TfwBaseLayout::AddTitle(const std::u16string& aTitle, int32_t aFontSize) {
  auto* Panel = Make<TPanel>(this);
  Panel->SetName(Clean(aTitle));
  Panel->SetBevelOuter(bvNone);
  Panel->SetHeight(aFontSize * 3 - aFontSize / 4);
  Panel->Font().SetName(SystemSettings().GUIFontName);
  Panel->Font().SetSize(aFontSize);
  Panel->Font().SetStyle(TFontStyles{fsBold});
  Panel->Font().SetColor(0x00225173);
  Panel->SetCaption(aTitle);
  Panel->SetPadding(TMargins{4, 4, 4, 4});
  TLayoutItem* Item = Root()->CreateItem(Panel, u"Item" + Panel->Name());
  Item->SetCaption(aTitle);
  Item->SetShowCaption(false);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avTop);
  return Panel;
}

void TfwBaseLayout::AddButtonControl(const std::u16string& aGroupName, int32_t aImageIndex, TNotifyEvent aOnClick,
                                     const std::u16string& aHint) {
  auto* Group = dynamic_cast<TLayoutGroup*>(FindItem(aGroupName + u"Group"));
  if (Group == nullptr) {
    Group = Root()->CreateGroup(aGroupName + u"Group");
    Group->SetCaption(aGroupName);
  }
  Group->Buttons().push_back(TLayoutGroupButton{aImageIndex, aHint, std::move(aOnClick)});
  LayoutChanged();
}

void TfwBaseLayout::AddSplitter(bool aHorizontal) {
  TLayoutSplitterItem* Splitter = Root()->CreateSplitter();
  Splitter->SetAlignHorz(aHorizontal ? ahClient : ahLeft);
  Splitter->SetAlignVert(aHorizontal ? avTop : avClient);
}

TLayoutItem* TfwBaseLayout::AddValueEditor(TControl* aEditor, const std::u16string& aItemCaption, const std::u16string& aSuffix,
                                   bool aShowBold) {
  const std::u16string Name = Clean(aItemCaption);
  aEditor->SetName(Name + aSuffix);
  if (aShowBold) {
    TFontStyles Style = aEditor->Font().Style();
    Style.Include(fsBold);
    aEditor->Font().SetStyle(Style);
  }
  TLayoutItem* Item = Root()->CreateItem(aEditor, Name);
  Item->SetCaption(aItemCaption);
  Item->SetShowCaption(true);
  return Item;
}

namespace {
void UseGUIFont(TControl& Control, int32_t Size = 0) {
  Control.Font().SetName(SystemSettings().GUIFontName);
  Control.Font().SetSize(Size > 0 ? Size : SystemSettings().GUIFontSize);
}
}  // namespace

TEdit* TfwBaseLayout::AddEditWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool,
                                       bool aShowBold, bool aReadOnly) {
  auto* Edit = Make<TEdit>(this);
  Edit->SetWidth(200);
  UseGUIFont(*Edit);
  Edit->SetText(aValue);
  Edit->SetReadOnly(aReadOnly);
  AddValueEditor(Edit, aItemCaption, u"Edit", aShowBold);
  return Edit;
}

TSpinEdit* TfwBaseLayout::AddSpinEditWithValue(int32_t aValue, const std::u16string& aItemCaption, bool,
                                               bool aShowBold, bool aReadOnly) {
  auto* Edit = Make<TSpinEdit>(this);
  Edit->SetWidth(60);
  UseGUIFont(*Edit);
  Edit->SetNumberValue(aValue);
  // Without a read-only switch the item is disabled: the layout hands its state to the control.
  AddValueEditor(Edit, aItemCaption, u"SpinEdit", aShowBold)->SetEnabled(!aReadOnly);
  return Edit;
}

TDateEdit* TfwBaseLayout::AddDateEditWithValue(double aValue, const std::u16string& aItemCaption, bool,
                                               bool aShowBold, bool aReadOnly) {
  auto* Edit = Make<TDateEdit>(this);
  Edit->SetWidth(100);
  UseGUIFont(*Edit);
  Edit->SetDate(aValue);
  AddValueEditor(Edit, aItemCaption, u"Edit", aShowBold)->SetEnabled(!aReadOnly);
  return Edit;
}

TMemo* TfwBaseLayout::AddMemoWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool,
                                       bool aShowBold, bool aReadOnly) {
  auto* Memo = Make<TMemo>(this);
  UseGUIFont(*Memo, SystemSettingsObject().GUILargeFontSize);
  Memo->SetText(aValue);
  Memo->SetReadOnly(aReadOnly);
  // Inside a layout the item decides the placement: the memo fills the room left.
  TLayoutItem* Item = AddValueEditor(Memo, aItemCaption, u"Memo", aShowBold);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avClient);
  return Memo;
}

TCheckBox* TfwBaseLayout::AddCheckBoxWithValue(bool aValue, const std::u16string& aItemCaption, bool, bool,
                                               bool aReadOnly) {
  auto* Box = Make<TCheckBox>(this);
  Box->SetCaption(u"");
  Box->SetWidth(30);
  Box->SetChecked(aValue);
  AddValueEditor(Box, aItemCaption, u"CheckBox", false)->SetEnabled(!aReadOnly);
  return Box;
}

TCalcEdit* TfwBaseLayout::AddFloatEditWithValue(double aValue, const std::u16string& aItemCaption, bool,
                                                bool aShowBold, bool aReadOnly) {
  auto* Edit = Make<TCalcEdit>(this);
  Edit->SetWidth(100);
  UseGUIFont(*Edit);
  Edit->SetValue(aValue);
  Edit->SetReadOnly(aReadOnly);
  AddValueEditor(Edit, aItemCaption, u"Edit", aShowBold);
  return Edit;
}

void TfwBaseLayout::UpdateControlWithValue(const Variant& aValue, const std::u16string& aItemCaption) {
  const std::u16string Cleaned = Clean(aItemCaption);
  for (TLayoutItem* Item : HeldItems(*this)) {
    if (Item->Name() != aItemCaption && Item->Name() != Cleaned) continue;
    TControl* C = Item->Control();
    // The calculator edit is also an edit: it is asked first.
    if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) Calc->SetValue(VarToDouble(aValue));
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) Edit->SetText(VarToStr(aValue));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) Box->SetChecked(VarToBool(aValue));
    else if (auto* Date = dynamic_cast<TDateEdit*>(C)) Date->SetDate(VarToDouble(aValue));
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) Memo->SetText(VarToStr(aValue));
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C)) Spin->SetNumberValue(static_cast<double>(VarToInt64(aValue)));
  }
}

void TfwBaseLayout::UpdateTopControlWithValue(const std::u16string& aText) {
  for (TLayoutItem* Item : HeldItems(*this)) {
    if (Item->Name() != u"ItemTopControl") continue;
    if (auto* Label = dynamic_cast<TfwTopLabel*>(Item->Control())) {
      Label->SetCaption(aText);
      return;
    }
  }
}

TLayoutItem* TfwBaseLayout::FindItemByFieldName(std::u16string_view aFieldName) const {
  const std::u16string Name = u"Item" + std::u16string(aFieldName);
  for (int32_t I = 0; I < AbsoluteItemCount(); ++I)
    if (auto* Item = dynamic_cast<TLayoutItem*>(AbsoluteItems(I)); Item != nullptr && Item->Name() == Name)
      return Item;
  return nullptr;
}

TControl* TfwBaseLayout::FindControlByFieldName(std::u16string_view aFieldName) const {
  TLayoutItem* Item = FindItemByFieldName(aFieldName);
  return Item != nullptr ? Item->Control() : nullptr;
}

void TfwBaseLayout::HideItemByFieldName(std::u16string_view aFieldName) {
  const std::u16string Name = u"Item" + std::u16string(aFieldName);
  TfwLayoutUpdateScope Update(*this);
  for (int32_t I = 0; I < AbsoluteItemCount(); ++I)
    if (AbsoluteItems(I)->Name() == Name) AbsoluteItems(I)->SetVisible(false);
}

bool TfwBaseLayout::SubstituteControl(TControl* aControl, std::u16string_view aFieldName) {
  aControl->SetParent(nullptr);
  const std::u16string Name = u"Item" + std::u16string(aFieldName);
  bool Found = false;
  for (int32_t I = 0; I < AbsoluteItemCount(); ++I) {
    auto* Item = dynamic_cast<TLayoutItem*>(AbsoluteItems(I));
    if (Item == nullptr || Item->Name() != Name) continue;
    Found = true;
    TControl* Old = Item->Control();
    Item->SetControl(aControl);
    if (Old != nullptr && Old != aControl) Old->Free();
  }
  return Found;
}

void TfwBaseLayout::ChangeControlReadOnly(std::u16string_view aFieldName) {
  TControl* Control = FindControlByFieldName(aFieldName);
  if (auto* Edit = dynamic_cast<TEdit*>(Control)) Edit->SetReadOnly(true);
  else if (auto* Memo = dynamic_cast<TMemo*>(Control)) Memo->SetReadOnly(true);
  else if (auto* Tokens = dynamic_cast<TTokenEdit*>(Control)) Tokens->SetReadOnly(true);
}

void TfwBaseLayout::ChangeFontBold(std::u16string_view aFieldName) {
  if (TControl* Control = FindControlByFieldName(aFieldName)) {
    TFontStyles Style = Control->Font().Style();
    Style.Include(fsBold);
    Control->Font().SetStyle(Style);
  }
}

void TfwBaseLayout::ChangeFontLarge(std::u16string_view aFieldName) {
  if (TControl* Control = FindControlByFieldName(aFieldName)) Control->Font().SetSize(12);
}

void TfwBaseLayout::ClearAll() {
  TfwLayoutUpdateScope Update(*this);
  std::vector<TLayoutItem*> Items = HeldItems(*this);
  for (auto It = Items.rbegin(); It != Items.rend(); ++It) {
    TControl* Control = (*It)->Control();
    (*It)->SetControl(nullptr);
    Control->Free();
  }
  // Members other than the root, last first; freeing a group frees none of its members.
  for (int32_t I = AbsoluteItemCount() - 1; I >= 0; --I)
    if (AbsoluteItems(I) != Root()) AbsoluteItems(I)->Free();
}

void TfwBaseLayout::FocusFirstControl() {
  for (TLayoutItem* Item : HeldItems(*this)) {
    if (Item->Tag() != 1 || !Item->Showing() || !Item->Enabled()) continue;
    if (Item->Control()->Visible() && Item->Control()->Enabled())
      if (auto* Win = dynamic_cast<TWinControl*>(Item->Control()); Win != nullptr && Win->CanFocus()) Win->SetFocus();
  }
}

void TfwBaseLayout::RestyleLayout(int32_t aFontSize, TColor aColor) {
  TfwLayoutUpdateScope Update(*this);
  const int32_t S = aFontSize;
  const int32_t LineHeight = static_cast<int32_t>(S * 2.5);
  const auto SetFont = [&](TControl* C, int32_t Size) {
    C->Font().SetSize(Size);
    C->Font().SetColor(aColor);
  };
  // A View button beside a combo or lookup: a smaller font, four font sizes wide.
  const auto StyleViewButton = [&](TButton* Button) {
    if (Button == nullptr) return;
    SetFont(Button, S - 2);
    Button->SetWidth(4 * S);
  };
  // A control matching several rows gets each of them, in this order.
  for (TLayoutItem* Item : HeldItems(*this)) {
    TControl* Control = Item->Control();
    if (dynamic_cast<TEdit*>(Control) != nullptr || dynamic_cast<TCustomNumberEdit*>(Control) != nullptr ||
        dynamic_cast<TCustomDateEdit*>(Control) != nullptr || dynamic_cast<TCheckBox*>(Control) != nullptr ||
        dynamic_cast<TLabel*>(Control) != nullptr)
      SetFont(Control, S);
    if (auto* Dependent = dynamic_cast<TfwDBDependentLookup*>(Control)) {
      SetFont(Dependent, S);
      StyleViewButton(Dependent->ViewButton);
    }
    if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(Control)) {
      SetFont(Panel, S);
      if (auto* Held = dynamic_cast<TfwDBLookup*>(Panel->MainControl)) {
        StyleViewButton(Held->ViewButton);
        SetFont(Panel, S - 2);
        SetFont(Held->SearchableCombo, S);
      }
    }
    if (dynamic_cast<TfwTopLabel*>(Control) != nullptr) Control->SetHeight(LineHeight);
    if (dynamic_cast<TfwTokenEdit*>(Control) != nullptr) {
      SetFont(Control, S);
      Control->SetHeight(5 * S + 5);
    }
    if (dynamic_cast<TfwDBProgressBar*>(Control) != nullptr) {
      SetFont(Control, S);
      Control->SetHeight(3 * S);
    }
    if (auto* Combo = dynamic_cast<TfwBaseComboBox*>(Control)) {
      SetFont(Combo, S);
      StyleViewButton(Combo->ViewButton);
    }
    if (auto* Lookup = dynamic_cast<TfwDBLookup*>(Control)) {
      StyleViewButton(Lookup->ViewButton);
      if (Lookup->ViewButton != nullptr) Lookup->ViewButton->SetHeight(LineHeight);
      SetFont(Lookup, S);
      SetFont(Lookup->SearchableCombo, S);
      Lookup->SetHeight(LineHeight);
    }
    if (dynamic_cast<TButton*>(Control) != nullptr) {
      Control->Font().SetSize(S);
      Control->SetHeight(4 * S - 10);
    }
  }
}

void TfwBaseLayout::SetFontSize(int32_t Value) {
  FFontSize = Value;
  RestyleLayout(Value, 0);
}

std::u16string TfwBaseLayout::LocalFileName() const { return OSDocumentsDirectory() + u"/" + IniName + u".ini"; }

std::u16string TfwBaseLayout::SettingsText() const {
  std::u16string Text = SaveToText();
  if (!Text.empty() && Text.back() != u'\n') Text += u'\n';
  return Text + FIni->AsString();
}

void TfwBaseLayout::ApplyStoredText(const std::u16string& Text) {
  const std::u16string Arrangement = ArrangementPart(Text);
  // A text without an arrangement keeps the built one; the editors' sections are still read.
  if (!Arrangement.empty()) LoadFromText(Arrangement);
  FIni->SetAsString(Text);
}

std::u16string TfwBaseLayout::ReadLocalFile() const {
  std::string Bytes;
  TOSFileSnapshot Snapshot;
  Snapshot.Read(LocalFileName(), Bytes);
  if (Bytes.rfind("\xEF\xBB\xBF", 0) == 0) Bytes.erase(0, 3);
  return Utf8ToUtf16(Bytes);
}

void TfwBaseLayout::WriteLocalFile() const { OSReplaceFile(LocalFileName(), Utf16ToUtf8(SettingsText())); }

void TfwBaseLayout::LoadSettings() {
  TfwLayoutUpdateScope Update(*this);
  std::u16string Text;
  if (FrameworkServices().DBConnected()) {
    if (SaveID < 1)
      Text = FrameworkServices().SysIni().ReadString(std::u16string(SSection) + IniName, SKey, u"", false);
    else
      Text = ResByID(SaveID)->ObjectProperties;
  } else {
    Text = ReadLocalFile();
  }
  if (!Text.empty()) ApplyStoredText(Text);
  RestyleLayout(SystemSettings().GUIFontSize, SystemSettingsObject().LayoutSettings.EditFontColor);
  ControlsLoadSettings();
}

void TfwBaseLayout::SaveSettings() {
  if (!AllowSaveSettings) {
    ShowTimedMessage(u"Unable to save, this layout has been frozen.");
    return;
  }
  if (FrameworkServices().DBConnected()) {
    ControlsSaveSettings();
    const std::u16string Text = SettingsText();
    if (SaveID < 1)
      FrameworkServices().SysIni().WriteString(std::u16string(SSection) + IniName, SKey, Text, false);
    else
      ResByID(SaveID)->UpdateObjectProperties(Text);
  } else {
    ShowTimedMessage(u"No database, layout saved to \"ini\" file on-disk");
    ControlsSaveSettings();
    WriteLocalFile();
  }
}

void TfwBaseLayout::ControlsLoadSettings() {
  if (Root()->Count() >= MaxSaveableChildren) return;
  const std::u16string Text = FIni->AsString();
  for (TLayoutItem* Item : HeldItems(*this)) {
    auto* Saveable = dynamic_cast<ISaveable*>(Item->Control());
    if (Saveable == nullptr) continue;
    try {
      Saveable->Ini().SetAsString(Text);
      Saveable->LoadSettings();
    } catch (const std::exception&) {
      DebugTrace(u"Layout load-settings failed in interface for %s uLayoutControllers ln944", Item->Control()->Name());
    }
  }
}

void TfwBaseLayout::ControlsSaveSettings() {
  if (Root()->Count() >= MaxSaveableChildren) return;
  for (TLayoutItem* Item : HeldItems(*this)) {
    auto* Saveable = dynamic_cast<ISaveable*>(Item->Control());
    if (Saveable == nullptr) continue;
    Saveable->Ini().SetAsString(FIni->AsString());
    Saveable->SaveSettings();
    FIni->SetAsString(Saveable->Ini().AsString());
  }
}

// ---- Parameter layout ----

bool TfwDataField::AsBoolean() const { return VarToStr(Value) == u"true"; }
double TfwDataField::AsDate() const { return VarToDateTime(Value); }
double TfwDataField::AsFloat() const { return VarToDouble(Value); }
int32_t TfwDataField::AsInteger() const { return static_cast<int32_t>(VarToInt64(Value)); }
std::u16string TfwDataField::AsString() const { return VarToStr(Value); }

std::u16string QuoteLayoutValue(std::u16string_view Value) {
  const bool Multiline = Value.find_first_of(u"\r\n") != std::u16string_view::npos;
  const bool LooksQuoted = Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"';
  if (!Multiline && !LooksQuoted) return std::u16string(Value);
  std::u16string Out(1, u'"');
  for (char16_t C : Value) {
    switch (C) {
      case u'\\': Out += u"\\\\"; break;
      case u'"': Out += u"\\\""; break;
      case u'\r': Out += u"\\r"; break;
      case u'\n': Out += u"\\n"; break;
      default: Out += C;
    }
  }
  return Out + u'"';
}

std::u16string UnquoteLayoutValue(std::u16string_view Stored) {
  if (Stored.size() < 2 || Stored.front() != u'"' || Stored.back() != u'"') return std::u16string(Stored);
  std::u16string Out;
  const std::u16string_view Body = Stored.substr(1, Stored.size() - 2);
  for (size_t I = 0; I < Body.size(); ++I) {
    if (Body[I] != u'\\' || I + 1 == Body.size()) {
      Out += Body[I];
      continue;
    }
    const char16_t N = Body[++I];
    Out += N == u'r' ? u'\r' : N == u'n' ? u'\n' : N;
  }
  return Out;
}

namespace {

constexpr std::u16string_view SDataSection = u"Data";

// The parameter items: every item whose name begins with "Item", with the name after it.
std::vector<std::pair<std::u16string, TLayoutItem*>> ParameterItems(const TLayoutControl& Layout) {
  std::vector<std::pair<std::u16string, TLayoutItem*>> Items;
  for (int32_t I = 0; I < Layout.AbsoluteItemCount(); ++I) {
    auto* Item = dynamic_cast<TLayoutItem*>(Layout.AbsoluteItems(I));
    if (Item != nullptr && Item->Name().rfind(u"Item", 0) == 0) Items.emplace_back(Item->Name().substr(4), Item);
  }
  return Items;
}

double Today() { return std::floor(Clock().Now()); }

}  // namespace

TfwLayout::TfwLayout(TComponent* aOwner, const std::u16string& aIniName) : TfwBaseLayout(aOwner, aIniName) {}

TfwLayout::~TfwLayout() = default;

void TfwLayout::AddLayoutItem(TControl* aControl) {
  TfwLayoutUpdateScope Update(*this);
  TLayoutItem* Item = Root()->CreateItem(aControl, u"Item" + aControl->Name());
  Item->SetCaption(aControl->Name());
  Item->SetShowCaption(true);
  Item->SetAlignHorz(ahClient);
}

void TfwLayout::AddGroupedLayoutItem(TControl* aControl) {
  TfwLayoutUpdateScope Update(*this);
  TLayoutGroup* Group = Root()->CreateGroup(u"Group" + aControl->Name());
  Group->SetCaption(aControl->Name());
  Group->SetAlignHorz(ahClient);
  Group->SetAlignVert(avClient);
  Group->SetSizeableHorz(true);
  Group->SetSizeableVert(true);
  TLayoutItem* Item = Group->CreateItem(aControl, u"Item" + aControl->Name());
  Item->SetCaption(aControl->Name());
  Item->SetShowCaption(false);
  Item->SetSizeableHorz(true);
  Item->SetSizeableVert(true);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avClient);
}

void TfwLayout::AddBoolean(const std::u16string& aName, bool aValue) {
  auto* Box = Make<TCheckBox>(this);
  Box->SetName(aName);
  Box->SetCaption(u"");
  Box->SetWidth(30);
  Box->SetChecked(aValue);
  AddLayoutItem(Box);
}

void TfwLayout::AddCurrency(const std::u16string& aName, double aValue) { AddFloat(aName, aValue); }

void TfwLayout::AddFloat(const std::u16string& aName, double aValue) {
  auto* Edit = Make<TCalcEdit>(this);
  Edit->SetName(aName);
  UseGUIFont(*Edit);
  Edit->SetWidth(100);
  Edit->SetValue(aValue);
  AddLayoutItem(Edit);
}

void TfwLayout::AddDate(const std::u16string& aName, double aValue) {
  auto* Picker = Make<TDateTimePicker>(this);
  Picker->SetName(aName);
  Picker->SetWidth(130);
  UseGUIFont(*Picker);
  Picker->SetDate(aValue);
  AddLayoutItem(Picker);
}

void TfwLayout::AddEdit(const std::u16string& aName, const std::u16string& aValue) {
  auto* Edit = Make<TEdit>(this);
  Edit->SetName(aName);
  Edit->SetWidth(130);
  UseGUIFont(*Edit);
  Edit->SetText(aValue);
  AddLayoutItem(Edit);
}

void TfwLayout::AddInteger(const std::u16string& aName, int32_t aValue) {
  auto* Edit = Make<TSpinEdit>(this);
  Edit->SetName(aName);
  Edit->SetWidth(130);
  UseGUIFont(*Edit);
  Edit->SetNumberValue(aValue);
  AddLayoutItem(Edit);
}

void TfwLayout::AddMemo(const std::u16string& aName, const std::u16string& aValue, TfwLayoutMemoTextStyle aTextStyle) {
  TControl* Control = nullptr;
  IfwDataviewer* Viewer = aTextStyle == lmtsHTML ? fwMakeDataviewer(this, this, aName, alClient, ditImagesDB) : nullptr;
  std::u16string Hint = u" Edit data for: " + aName;
  if (Viewer != nullptr) {
    Viewer->SetContent(aValue);
    Control = Viewer->Control();
    Hint = u"Data for: " + aName;
  } else if (aTextStyle == lmtsSQL) {
    auto* Editor = Make<TfwSyntaxEdit>(this, stSQL);
    Editor->SetText(aValue);
    Control = Editor;
  } else {
    // Without a data viewer in the program an HTML value is edited as text, so that it is still kept.
    auto* Memo = Make<TMemo>(this);
    UseGUIFont(*Memo);
    Memo->SetText(aValue);
    Control = Memo;
  }
  Control->SetName(aName);
  Control->SetAlign(alClient);
  Control->SetShowHint(SystemSettings().ApplicationShowHint);
  Control->SetHint(Hint);
  AddGroupedLayoutItem(Control);
  if (Viewer != nullptr) Viewer->LoadSettings();
}

void TfwLayout::SetTitle(const std::u16string& Value) {
  if (Value == FTitle) return;
  if (FTitleLabel == nullptr) {
    TfwLayoutUpdateScope Update(*this);
    FTitleLabel = Make<TLabel>(this);
    FTitleLabel->Font().SetName(SystemSettings().GUIFontName);
    FTitleLabel->Font().SetSize(SystemSettingsObject().GUILargeFontSize);
    FTitleLabel->Font().SetStyle(TFontStyles{fsBold});
    TLayoutItem* Item = Root()->CreateItem(FTitleLabel, u"ItemTitle");
    Item->Move(Root(), 0);
    Item->SetCaption(u"Title");
    Item->SetShowCaption(false);
    Item->SetAlignHorz(ahClient);
    Item->SetAlignVert(avTop);
  }
  FTitleLabel->SetCaption(Value);
  FTitle = Value;
}

TfwDataField& TfwLayout::ControlByName(std::u16string_view aName) {
  DataField.Value = Variant::FromUString(u"");
  const std::u16string Name = u"Item" + std::u16string(aName);
  for (auto& [Key, Item] : ParameterItems(*this)) {
    if (Item->Name() != Name) continue;
    TControl* C = Item->Control();
    if (auto* Viewer = ViewerOf(C)) DataField.Value = Variant::FromUString(ViewerValue(*Viewer));
    else if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) DataField.Value = Variant::FromDouble(Calc->Value());
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) DataField.Value = Variant::FromUString(Memo->Text());
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) DataField.Value = Variant::FromUString(Edit->Text());
    else if (auto* Code = dynamic_cast<TfwSyntaxEdit*>(C)) DataField.Value = Variant::FromUString(Code->Text());
    else if (auto* Picker = dynamic_cast<TDateTimePicker*>(C)) DataField.Value = Variant::FromDouble(Picker->Date());
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C))
      DataField.Value = Variant::FromInteger(static_cast<int32_t>(std::lround(Spin->NumberValue())));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) DataField.Value = Variant::FromUString(Box->Checked() ? u"true" : u"false");
  }
  return DataField;
}

void TfwLayout::UpdateControl(std::u16string_view aName, const Variant& Value) {
  const std::u16string Name = u"Item" + std::u16string(aName);
  for (auto& [Key, Item] : ParameterItems(*this)) {
    if (Item->Name() != Name) continue;
    TControl* C = Item->Control();
    if (auto* Viewer = ViewerOf(C)) Viewer->SetContent(VarToStr(Value));
    else if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) Calc->SetValue(VarToDouble(Value));
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) Memo->SetText(VarToStr(Value));
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) Edit->SetText(VarToStr(Value));
    else if (auto* Code = dynamic_cast<TfwSyntaxEdit*>(C)) Code->SetText(VarToStr(Value));
    else if (auto* Picker = dynamic_cast<TDateTimePicker*>(C)) Picker->SetDate(VarToDouble(Value));
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C)) Spin->SetNumberValue(static_cast<double>(VarToInt64(Value)));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) Box->SetChecked(VarToStr(Value) == u"true");
  }
}

std::u16string TfwLayout::AsIniString() {
  if (IniData != nullptr) {
    WriteValues();
    return IniData->AsString();
  }
  std::u16string Text = u"[" + IniName + u"]\r";
  for (auto& [Key, Item] : ParameterItems(*this)) {
    if (Key == u"Title") Text += Key + u"=" + QuoteLayoutValue(FTitle) + u"\r";
    TControl* C = Item->Control();
    std::u16string V;
    if (auto* Viewer = ViewerOf(C)) V = QuoteLayoutValue(ViewerValue(*Viewer));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) V = Box->Checked() ? u"-1" : u"0";
    else if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) V = FloatToStr(Calc->Value());
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) V = QuoteLayoutValue(Memo->Text());
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) V = QuoteLayoutValue(Edit->Text());
    else if (auto* Code = dynamic_cast<TfwSyntaxEdit*>(C)) V = QuoteLayoutValue(Code->Text());
    else if (auto* Picker = dynamic_cast<TDateTimePicker*>(C)) V = DateToStr(Picker->Date());
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C)) V = Utf8ToUtf16(std::to_string(std::lround(Spin->NumberValue())));
    else continue;
    Text += Key + u"=" + V + u"\r";
  }
  return Text;
}

TfwMemIni& TfwLayout::Values() {
  if (IniData == nullptr) IniData = std::make_unique<TfwMemIni>();
  return *IniData;
}

void TfwLayout::WriteValues() {
  TfwMemIni& Ini = Values();
  Ini.WriteString(IniName, u"Title", QuoteLayoutValue(FTitle));
  Ini.WriteString(IniName, u"IniData", ClassName() + u" " + DateToStr(Today()));
  const std::u16string Data(SDataSection);
  for (auto& [Key, Item] : ParameterItems(*this)) {
    TControl* C = Item->Control();
    if (auto* Viewer = ViewerOf(C)) Ini.WriteString(Data, Key, QuoteLayoutValue(ViewerValue(*Viewer)));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) Ini.WriteBool(Data, Key, Box->Checked());
    else if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) Ini.WriteFloat(Data, Key, Calc->Value());
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) Ini.WriteString(Data, Key, QuoteLayoutValue(Memo->Text()));
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) Ini.WriteString(Data, Key, QuoteLayoutValue(Edit->Text()));
    else if (auto* Code = dynamic_cast<TfwSyntaxEdit*>(C)) Ini.WriteString(Data, Key, QuoteLayoutValue(Code->Text()));
    else if (auto* Picker = dynamic_cast<TDateTimePicker*>(C)) Ini.WriteDate(Data, Key, Picker->Date());
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C))
      Ini.WriteInteger(Data, Key, static_cast<int32_t>(std::lround(Spin->NumberValue())));
  }
}

void TfwLayout::ApplyValues() {
  TfwMemIni& Ini = Values();
  SetTitle(UnquoteLayoutValue(Ini.ReadString(IniName, u"Title", u"")));
  const std::u16string Data(SDataSection);
  for (auto& [Key, Item] : ParameterItems(*this)) {
    TControl* C = Item->Control();
    if (auto* Viewer = ViewerOf(C)) Viewer->SetContent(UnquoteLayoutValue(Ini.ReadString(Data, Key, u"")));
    else if (auto* Box = dynamic_cast<TCheckBox*>(C)) Box->SetChecked(Ini.ReadBool(Data, Key, false));
    else if (auto* Calc = dynamic_cast<TCalcEdit*>(C)) Calc->SetValue(Ini.ReadFloat(Data, Key, 0));
    else if (auto* Memo = dynamic_cast<TMemo*>(C)) Memo->SetText(UnquoteLayoutValue(Ini.ReadString(Data, Key, u"")));
    else if (auto* Edit = dynamic_cast<TEdit*>(C)) Edit->SetText(UnquoteLayoutValue(Ini.ReadString(Data, Key, u"")));
    else if (auto* Code = dynamic_cast<TfwSyntaxEdit*>(C)) Code->SetText(UnquoteLayoutValue(Ini.ReadString(Data, Key, u"")));
    else if (auto* Picker = dynamic_cast<TDateTimePicker*>(C)) Picker->SetDate(Ini.ReadDate(Data, Key, Today()));
    else if (auto* Spin = dynamic_cast<TSpinEdit*>(C)) Spin->SetNumberValue(Ini.ReadInteger(Data, Key, 0));
  }
}

void TfwLayout::LoadFromTable(int32_t aSaveID, const std::u16string& aSaveFieldName, const std::u16string& aSaveTableName) {
  SaveID = aSaveID;
  SaveFieldName = aSaveFieldName;
  SaveTableName = aSaveTableName;
  Values().LoadFromTable(SaveID, SaveFieldName, SaveTableName);
  ApplyValues();
}

void TfwLayout::SaveToTable() {
  if (SaveID <= 0 || SaveFieldName.empty() || SaveTableName.empty()) {
    DebugTrace(u"Unable to save layout \"%s\", save-parameters have not been set", ClassName());
    return;
  }
  WriteValues();
  IniData->SaveToTable(SaveID, SaveFieldName, SaveTableName);
}

void TfwLayout::LoadFromIniStr(std::u16string_view aIniStr) {
  Values().SetAsString(aIniStr);
  ApplyValues();
}

}  // namespace kvr
