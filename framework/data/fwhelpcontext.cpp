/*
 * Finds a help page for a class or topic name and hangs a menu item on it. An AddHelp call checks
 * StartSetUp, notes the name in the system settings, stores the page found by HelpIDForClassName
 * in ContextID and adds or renames the item; the click later reads ContextID. As a context holds a
 * single ContextID, its latest AddHelp decides what its items open. The page cache and the parent
 * table are static and shared by all contexts.
 */
#include "framework/data/fwhelpcontext.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwhelpform.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <map>
#include <memory>
#include <optional>

namespace kvr {

namespace {

// Folded class name to help-page identity text, first entry of a name kept.
std::optional<std::map<std::u16string, std::u16string>>& HelpClassCache() {
  // The optional tells a cache not yet read from one read and found empty, so a table without
  // named pages is not queried again at each lookup.
  static std::optional<std::map<std::u16string, std::u16string>> Cache;
  return Cache;
}

// Keys are folded for lookup, while the parents keep their spelling because AddHelp shows them in
// captions. The seed is laid down on first use, before any registration is added.
std::map<std::u16string, std::u16string>& HelpClassParents() {
  static std::map<std::u16string, std::u16string> Parents = [] {
    std::map<std::u16string, std::u16string> Seed;
    for (auto [Class, Parent] : {std::pair{u"TfwForm", u"TfwNamedForm"}, {u"TfwNamedForm", u"TForm"},
                                 {u"TForm", u"TCustomForm"}, {u"TCustomForm", u"TWinControl"},
                                 {u"TWinControl", u"TControl"}, {u"TControl", u"TComponent"}})
      Seed.emplace(FoldCase(Class), Parent);
    return Seed;
  }();
  return Parents;
}

void FillHelpClassCache(std::map<std::u16string, std::u16string>& aCache) {
  // This is the shared query, so a result the caller still has open in it would be lost; a lookup
  // that may fill the cache must not run in the middle of reading it.
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT CodeClassName, ID FROM HelpItems WHERE CodeClassName IS NOT NULL AND CodeClassName <> ''");
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) aCache.emplace(FoldCase(Q->Fields(0)->AsString()), Q->Fields(1)->AsString());
  Q->CloseUnprepare();
}

std::u16string ReadableName(std::u16string_view aClassName) {
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  return Functions != nullptr ? Functions->NiceClassName(aClassName) : std::u16string(aClassName);
}

void NoteHelpClass(std::u16string_view aClassName) { SystemSettingsObject().AddHelpClass(aClassName); }

}  // namespace

int32_t HelpIDForClassName(std::u16string_view aName) {
  auto& Cache = HelpClassCache();
  if (!Cache.has_value()) {
    // Returns before the cache is made, so that the first lookup after connecting still reads the
    // table.
    if (!DatabaseConnected) return -1;
    Cache.emplace();
    FillHelpClassCache(*Cache);
  }
  const auto Found = Cache->find(FoldCase(aName));
  int32_t ID = -1;
  if (Found == Cache->end() || !TryStrToInt(Found->second, ID)) return -1;
  return ID;
}

void FreeHelpClassCache() { HelpClassCache().reset(); }

void RegisterHelpClassParent(std::u16string_view aClassName, std::u16string_view aParentName) {
  // A second registration of a class replaces its parent, unlike the page cache, where the first
  // entry stays.
  HelpClassParents()[FoldCase(aClassName)] = std::u16string(aParentName);
}

std::u16string HelpClassParent(std::u16string_view aClassName) {
  const auto& Parents = HelpClassParents();
  const auto Found = Parents.find(FoldCase(aClassName));
  return Found == Parents.end() ? std::u16string() : Found->second;
}

TfwHelpContext::TfwHelpContext(TComponent* aOwner) : TComponent(aOwner) {}

bool TfwHelpContext::StartSetUp() {
  SetUpDone = true;
  return DatabaseConnected && DBObject()->TableExists(u"HelpItems", false);
}

TMenuItem* TfwHelpContext::NewHelpItem(TPopupMenu& aMenu, const std::u16string& aCaption) {
  auto* Item = Make<TMenuItem>(&aMenu);
  Item->SetCaption(aCaption);
  Item->SetImageIndex(fwHelpMenuImage);
  Item->SetEnabled(true);
  // The handler keeps a pointer to this context, which must therefore live as long as the item can
  // be clicked.
  Item->OnClick = [this](TObject* Sender) { ShowHelpClick(Sender); };
  aMenu.Items().Add(Item);
  return Item;
}

void TfwHelpContext::SetHelpItem(TPopupMenu& aMenu, const std::u16string& aCaption) {
  TMenuItem& Root = aMenu.Items();
  for (int32_t I = 0; I < Root.Count(); ++I)
    if (Root.Items(I)->ImageIndex() == fwHelpMenuImage) {
      // Only the caption changes. An item made by this context needs no new handler, since
      // ShowHelpClick reads ContextID at the click and so opens the new page.
      Root.Items(I)->SetCaption(aCaption);
      return;
    }
  NewHelpItem(aMenu, aCaption);
}

void TfwHelpContext::AddHelp(std::u16string_view aClassName, TPopupMenu* aMenu) {
  if (!StartSetUp() || aMenu == nullptr) return;
  NoteHelpClass(aClassName);
  ContextID = HelpIDForClassName(aClassName);
  if (ContextID > 0) SetHelpItem(*aMenu, u"Show Help for \"" + ReadableName(aClassName) + u"\"");
}

void TfwHelpContext::AddHelp(TObject* Sender, TPopupMenu* aMenu) {
  if (!StartSetUp() || Sender == nullptr || aMenu == nullptr) return;
  const std::u16string Class = Sender->ClassName();
  NoteHelpClass(Class);
  std::u16string Caption;
  ContextID = HelpIDForClassName(Class);
  if (ContextID >= 2) Caption = u"Show Help for: \"" + ReadableName(Class) + u"\"";
  std::u16string Ancestor = Class;
  // Climbs until a page is found, no parent is registered or the limit is reached. With a limit of
  // 4, TfwForm tries TfwNamedForm, TForm, TCustomForm and TWinControl, but not TControl. A page of
  // 1 also ends the climb, with Caption left empty, and the test after the loop then adds no item.
  for (int32_t Level = 0; Level < fwHelpAncestorLimit && ContextID < 1; ++Level) {
    Ancestor = HelpClassParent(Ancestor);
    if (Ancestor.empty()) break;
    ContextID = HelpIDForClassName(Ancestor);
    if (ContextID >= 2) Caption = u"Show General Help information for: \"" + ReadableName(Ancestor) + u"\"";
  }
  if (ContextID > 1) SetHelpItem(*aMenu, Caption);
}

void TfwHelpContext::AddHelp(TCustomForm* Sender, std::u16string_view aClassOrBOName) {
  if (!StartSetUp() || Sender == nullptr) return;
  NoteHelpClass(aClassOrBOName);
  ContextID = HelpIDForClassName(aClassOrBOName);
  TPopupMenu* Menu = nullptr;
  // A holder's answer is final: when it returns no menu, the window's popup menu is not tried
  // instead.
  if (auto* Holder = dynamic_cast<IfwHelpMenuHolder*>(Sender))
    Menu = Holder->HelpMenu();
  else
    Menu = dynamic_cast<TfwPopupMenu*>(PopupMenuOf(Sender));
  if (Menu == nullptr) return;
  auto* Separator = Make<TMenuItem>(Menu);
  Separator->SetCaption(u"-");
  Menu->Items().Add(Separator);
  if (ContextID > 1) {
    NewHelpItem(*Menu, u"Show Help for the \"" + std::u16string(aClassOrBOName) + u"\" database object");
  } else if (ContextID < 1) {
    // ContextID takes the general page, so the click opens that one; if it has no page either, the
    // item stays and the click just shows the help window.
    ContextID = HelpIDForClassName(u"TfwFrameworkForm");
    NewHelpItem(*Menu, SfwGeneralDataEditHelp);
  }
}

void TfwHelpContext::ShowHelpClick(TObject*) {
  TfwHelpSystemForm* Form = HelpSystemForm();
  if (ContextID >= 1)
    Form->FindNodeID(ContextID);
  else
    Form->Show();
}

}  // namespace kvr
