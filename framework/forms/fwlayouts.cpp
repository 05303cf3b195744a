#include "framework/forms/fwlayouts.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwselectors.h"
#include "framework/controls/fwtokenedit.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwresources.h"
#include "platform/os/osfile.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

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
std::vector<TLayoutItem*> HeldItems(const TLayoutControl& Layout) {
  std::vector<TLayoutItem*> Items;
  for (int32_t I = 0; I < Layout.AbsoluteItemCount(); ++I)
    if (auto* Item = dynamic_cast<TLayoutItem*>(Layout.AbsoluteItems(I)); Item != nullptr && Item->Control() != nullptr)
      Items.push_back(Item);
  return Items;
}

// Holds the layout's passes back until it goes, also on an error.
struct TUpdateScope {
  explicit TUpdateScope(TLayoutControl& L) : Layout(L) { Layout.BeginUpdate(); }
  ~TUpdateScope() { Layout.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;
  TLayoutControl& Layout;
};

}  // namespace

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
  CreateGUI();
  SetFontSize(SystemSettings().GUIFontSize);
  AllowSaveSettings = true;
}

TfwBaseLayout::~TfwBaseLayout() = default;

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
      u"Show Settings Form", [](TObject*) {}, u"", 246, true);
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
  TUpdateScope Update(*this);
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
  TUpdateScope Update(*this);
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
  TUpdateScope Update(*this);
  const int32_t S = aFontSize;
  for (TLayoutItem* Item : HeldItems(*this)) {
    TControl* Control = Item->Control();
    auto Font = [&] {
      Control->Font().SetSize(S);
      Control->Font().SetColor(aColor);
    };
    if (dynamic_cast<TfwTopLabel*>(Control) != nullptr) {
      Font();
      Control->SetHeight(static_cast<int32_t>(S * 2.5));
    } else if (dynamic_cast<TfwTokenEdit*>(Control) != nullptr) {
      Font();
      Control->SetHeight(5 * S + 5);
    } else if (dynamic_cast<TButton*>(Control) != nullptr) {
      Control->Font().SetSize(S);
      Control->SetHeight(4 * S - 10);
    } else if (dynamic_cast<TEdit*>(Control) != nullptr || dynamic_cast<TCustomNumberEdit*>(Control) != nullptr ||
               dynamic_cast<TCustomDateEdit*>(Control) != nullptr || dynamic_cast<TCheckBox*>(Control) != nullptr ||
               dynamic_cast<TLabel*>(Control) != nullptr) {
      Font();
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

void TfwBaseLayout::LoadSettings() {
  TUpdateScope Update(*this);
  std::u16string Text;
  if (FrameworkServices().DBConnected()) {
    if (SaveID < 1)
      Text = FrameworkServices().SysIni().ReadString(std::u16string(SSection) + IniName, SKey, u"", false);
    else
      Text = ResByID(SaveID)->ObjectProperties;
  } else {
    std::string Bytes;
    TOSFileSnapshot Snapshot;
    Snapshot.Read(LocalFileName(), Bytes);
    if (Bytes.rfind("\xEF\xBB\xBF", 0) == 0) Bytes.erase(0, 3);
    Text = Utf8ToUtf16(Bytes);
  }
  if (!Text.empty()) ApplyStoredText(Text);
  RestyleLayout(SystemSettings().GUIFontSize, 0);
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
    OSReplaceFile(LocalFileName(), Utf16ToUtf8(SettingsText()));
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

}  // namespace kvr
