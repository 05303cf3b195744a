/*
 * Turns a database-bound memo into an editor whose menu follows its text. Each pop-up runs
 * MenuPopup, which scans the text for bracketed tags, frees the old items and builds the menu
 * anew; a click on a tag item then selects that tag through FindTag. When there are tags, the
 * selection is also parsed into FDynamicLink, and OpenLinkClick reads it later, so the link opened
 * is the one found at the last parsing pop-up.
 */
#include "framework/controls/fwmemo.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsearchactions.h"
#include "framework/dialogs/fwservices.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr TColor ReadOnlyMemoColor = 0x00DDDDDD;
constexpr TColor EditableMemoColor = 0x00FFFFFF;

// The global large font size; the normal size while none is set.
int32_t LargeFontSize() {
  const int32_t Large = SystemSettingsObject().GUILargeFontSize;
  return Large > 0 ? Large : SystemSettings().GUIFontSize;
}

void EraseFirst(std::u16string& Text, char16_t C) {
  const size_t At = Text.find(C);
  if (At != std::u16string::npos) Text.erase(At, 1);
}

}  // namespace

// In "[a [b] c]" the "[" at index 0 finds the "]" at 5 and gives "[a [b]" at position 1; the "["
// at 3 reuses that "]" and gives "[b]" at position 4.
std::vector<TfwTextTag> ScanTags(std::u16string_view aText) {
  std::vector<TfwTextTag> Tags;
  if (aText.find(u"<html>") != std::u16string_view::npos) return Tags;
  size_t Close = std::u16string_view::npos;
  for (size_t Open = aText.find(u'['); Open != std::u16string_view::npos; Open = aText.find(u'[', Open + 1)) {
    // Tags nested in one another end at the same "]": look it up again only once it lies behind.
    if (Close == std::u16string_view::npos || Close < Open) Close = aText.find(u']', Open);
    if (Close == std::u16string_view::npos) break;
    const size_t Length = std::min<size_t>(Close - Open + 1, fwMaxTagLength);
    Tags.push_back(TfwTextTag{std::u16string(aText.substr(Open, Length)), static_cast<int32_t>(Open) + 1});
  }
  return Tags;
}

// The table must be a known business object before the number is read, so a plain bracketed remark
// whose first word is no table ends as lpNoLink, not as lpBadIdentity. TableName keeps its former
// value when no blank is found, so callers must go by the result.
TfwLinkParse ParseRecordLink(std::u16string_view aSelection, TfwRecordLink& Link) {
  Link.ID = 0;
  Link.SearchText.clear();
  if (aSelection.empty()) return lpNoLink;
  std::u16string S(aSelection);
  EraseFirst(S, u'[');
  EraseFirst(S, u']');
  const size_t Blank = S.find(u' ');
  if (Blank == std::u16string::npos) return lpNoLink;
  Link.TableName = S.substr(0, Blank);
  if (!FrameworkServices().BusObjExists(Link.TableName)) return lpNoLink;
  // Quotes are looked up in aSelection, not in S, so a bracket between them survives the erasing
  // above. In [Farmers "Anna"] they stand at 9 and 14, which gives the 4 characters from 10; a
  // missing second quote leaves SearchText empty and the result lpNoLink.
  const size_t Quote = aSelection.find(u'"');
  if (Quote == std::u16string_view::npos) {
    int32_t ID = 0;
    if (!TryStrToInt(std::u16string_view(S).substr(Blank + 1), ID)) return lpBadIdentity;
    Link.ID = ID;
  } else {
    const size_t Second = aSelection.find(u'"', Quote + 1);
    if (Second != std::u16string_view::npos) Link.SearchText = aSelection.substr(Quote + 1, Second - Quote - 1);
  }
  return Link.ID > 0 || !Link.SearchText.empty() ? lpRecordLink : lpNoLink;
}

// Made with the application as owner, the player is found by the loop on the next call. An object
// of the registered class that is no player is freed at once, since otherwise each call would add
// another.
IfwSpeechPlayer* SpeechPlayer() {
  TComponent& Owner = Application();
  for (int32_t I = 0; I < Owner.ComponentCount(); ++I)
    if (auto* Player = dynamic_cast<IfwSpeechPlayer*>(Owner.Components(I))) return Player;
  std::shared_ptr<const TComponentClass> Class = FindClass(fwSpeechPlayerClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, &Owner);
  auto* Player = dynamic_cast<IfwSpeechPlayer*>(Made);
  if (Player == nullptr) Made->Free();
  return Player;
}

// ---- TfwDBCLOBEditor ----

TfwDBCLOBEditor::TfwDBCLOBEditor(TComponent* aOwner) : TDBMemoEdit(aOwner) {
  FMenu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, FMenu);
  Font().SetName(SystemSettings().GUIFontName);
  Font().SetSize(LargeFontSize());
  BuildMenu();
  SetTagSearching(true);
  if (DatabaseConnected) Style().Font().SetSize(ReadMemoFontSize(SystemSettings().GUIFontSize));
}

void TfwDBCLOBEditor::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FMenu) {
      FMenu = nullptr;
      miOpenLink = nullptr;
    }
    if (AComponent == miOpenLink) miOpenLink = nullptr;
  }
  TDBMemoEdit::Notification(AComponent, Operation);
}

// Only appends, so the menu must be empty: the constructor calls it on the new menu, MenuPopup
// after freeing the old items.
void TfwDBCLOBEditor::BuildMenu() {
  FMenu->AddItem(u"Pick Font Size", [this](TObject*) { PickFontSizeClick(); }, u"", 82, true);
  FMenu->AddSpacer();
  TfwSystemActionList& Actions = SystemActionList();
  FMenu->AddActionItem(Actions.SearchFind);
  FMenu->AddActionItem(Actions.SearchFindNext);
  FMenu->AddActionItem(Actions.SearchReplace);
  FMenu->AddSpacer();
  FMenu->AddItem(u"Speak the text in this window", [this](TObject*) { SpeakClick(); }, u"", 368, true);
}

void TfwDBCLOBEditor::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FBinder.SetReadOnly(Value);
  Style().SetColor(Value ? ReadOnlyMemoColor : EditableMemoColor);
}

void TfwDBCLOBEditor::SetTagSearching(bool Value) {
  FTagSearching = Value;
  if (FMenu == nullptr) return;
  if (Value)
    FMenu->OnPopup = [this](TObject*) { MenuPopup(); };
  else
    FMenu->OnPopup = nullptr;
}

void TfwDBCLOBEditor::MenuPopup() {
  if (!FTagSearching || FMenu == nullptr) return;
  FTagsList = ScanTags(Text());
  TMenuItem& Root = FMenu->Items();
  while (Root.Count() > 0) Root.Items(Root.Count() - 1)->Free();
  miOpenLink = nullptr;
  BuildMenu();
  // Without tags the selection is not parsed, so a text holding "<html>" offers no link even when
  // one is selected.
  if (FTagsList.empty()) return;
  const std::u16string Selected = SelText();
  const TfwLinkParse Parsed = ParseRecordLink(Selected, FDynamicLink);
  if (Parsed == lpBadIdentity) {
    ShowMessage(u"Error trying to parse this record's data: \r" + Selected +
                u"\rSearch Text must either contain text surrounded by double-quotes, or a valid \"ID\" number value.");
  } else if (Parsed == lpRecordLink) {
    FMenu->AddSpacer();
    miOpenLink = FMenu->AddItem(u"Open Selected: \"" + FDynamicLink.TableName + u"\" record",
                                [this](TObject*) { OpenLinkClick(); }, u"", 30, true);
    // The item belongs to the menu, not to this memo, so the memo has to ask to be told of its
    // removal; Notification then clears miOpenLink.
    FreeNotification(miOpenLink);
  }
  FMenu->AddSpacer();
  FMenu->AddItem(u"TAGS PRESENT IN THIS DATA", nullptr, u"", 364, false);
  FMenu->AddSpacer();
  for (const TfwTextTag& Tag : FTagsList) {
    TMenuItem* Item = FMenu->AddItem(Tag.Text, [this](TObject* Sender) { FindTag(Sender); }, u"", -1, true);
    Item->SetTag(Tag.Position);
  }
}

// Position 4 and caption "[b]" select 3 characters from index 3, as the selection counts from 0.
// The caption must stay the exact tag text, since its length is the length selected.
void TfwDBCLOBEditor::FindTag(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  SetSelection(static_cast<int32_t>(Item->Tag()) - 1, static_cast<int32_t>(Item->Caption().size()));
}

void TfwDBCLOBEditor::PickFontSizeClick() { Style().Font().SetSize(PickMemoFontSize(Style().Font().Size())); }

// Speaks the selection, or the whole text when nothing is selected. The text has to be handed over
// before PlaySpeech, which speaks what was last set.
void TfwDBCLOBEditor::SpeakClick() {
  IfwSpeechPlayer* Player = SpeechPlayer();
  if (Player == nullptr) return;
  const std::u16string Selected = SelText();
  Player->SetTextToSpeak(Selected.empty() ? Text() : Selected);
  if (auto* Window = dynamic_cast<TCustomForm*>(Player)) Window->Show();
  Player->PlaySpeech();
}

void TfwDBCLOBEditor::OpenLinkClick() {
  TfwFrameworkServices& Services = FrameworkServices();
  if (!Services.BusObjExists(FDynamicLink.TableName)) return;
  if (FDynamicLink.ID > 0)
    Services.OpenRecordFloating(FDynamicLink.TableName, FDynamicLink.ID);
  else if (!FDynamicLink.SearchText.empty())
    Services.SearchRecordFloating(FDynamicLink.TableName, FDynamicLink.SearchText);
}

}  // namespace kvr
