// The help link of windows, panels and business objects: TfwHelpContext finds the help page (a
// HelpItems row whose CodeClassName names the object's class, a parent class or the business object's
// table) and adds a "Show Help" item to the object's popup menu that opens the help window on it.
// Every name help was offered for joins the system settings' HelpContextClassNames. GUI thread only.
//
// Help-class cache: "<CodeClassName>=<ID>" per HelpItems row with a class name, read once per
// connection; lookups ignore case and the first entry of a name wins.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TCustomForm;
class TMenuItem;
class TPopupMenu;

inline constexpr int32_t fwHelpMenuImage = 46;
// The most parent classes the help of a class is looked for in.
inline constexpr int32_t fwHelpAncestorLimit = 4;
inline constexpr char16_t SfwGeneralDataEditHelp[] =
    u"Show general Help about how to use the system data-edit window ... ";

class TfwHelpContext;

// What windows, layouts, dashboards, trees, charts and data viewers expose of their help link.
class IfwHelpContext {
 public:
  IfwHelpContext() = default;
  IfwHelpContext(const IfwHelpContext&) = delete;
  IfwHelpContext& operator=(const IfwHelpContext&) = delete;
  virtual ~IfwHelpContext() = default;
  virtual TfwHelpContext* HelpContext() = 0;
};

// A window whose help item belongs on another menu than its own popup menu (the business-object edit
// window: its data layout's menu) answers that menu.
class IfwHelpMenuHolder {
 public:
  IfwHelpMenuHolder() = default;
  IfwHelpMenuHolder(const IfwHelpMenuHolder&) = delete;
  IfwHelpMenuHolder& operator=(const IfwHelpMenuHolder&) = delete;
  virtual ~IfwHelpMenuHolder() = default;
  virtual TPopupMenu* HelpMenu() = 0;
};

// The identity of the help page of aName from the help-class cache (filled on first use through the
// shared query); -1 when the name has no entry or its value is no whole number, or while not connected.
int32_t HelpIDForClassName(std::u16string_view aName);
// Forgets the cache; the next lookup reads HelpItems again (disconnect, program end).
void FreeHelpClassCache();

// The class hierarchy the help lookup climbs: aClassName's parent class is aParentName. Classes
// register their parent where help may be written for a base class; the framework's own base windows
// are registered already.
void RegisterHelpClassParent(std::u16string_view aClassName, std::u16string_view aParentName);
// The parent class registered for aClassName (ignoring case); empty for none.
std::u16string HelpClassParent(std::u16string_view aClassName);

class TfwHelpContext : public TComponent {
 public:
  explicit TfwHelpContext(TComponent* aOwner = nullptr);
  std::u16string ClassName() const override { return u"TfwHelpContext"; }

  // Each AddHelp sets SetUpDone first and does nothing more while the data database has no HelpItems
  // table. Adding again to the same menu renames the help item instead of adding another.
  // The help of the named topic: "Show Help for \"<readable name>\"" when it has a page.
  void AddHelp(std::u16string_view aClassName, TPopupMenu* aMenu);
  // The help of Sender's class ("Show Help for: \"…\"" for a page of identity 2 or more), else of its
  // nearest parent class with one among four ("Show General Help information for: \"…\""). A page of
  // identity 1 adds nothing. Nothing without a menu.
  void AddHelp(TObject* Sender, TPopupMenu* aMenu);
  // A separator and the help of the database object (or, without a page, the general help of the
  // data-edit window, "TfwFrameworkForm") on the window's help menu: an IfwHelpMenuHolder's, else its
  // popup menu when it is a framework popup menu; nothing without one.
  void AddHelp(TCustomForm* Sender, std::u16string_view aClassOrBOName);
  // Shows the help window, on the page ContextID when it is 1 or more.
  void ShowHelpClick(TObject* Sender);

  // The help page's identity; below 1 for none.
  int32_t ContextID = -1;
  bool SetUpDone = false;

 private:
  // The menu's help item (its first top-level item of image fwHelpMenuImage) captioned aCaption, made
  // when the menu has none.
  void SetHelpItem(TPopupMenu& aMenu, const std::u16string& aCaption);
  TMenuItem* NewHelpItem(TPopupMenu& aMenu, const std::u16string& aCaption);
  // True when the HelpItems table exists (SetUpDone set either way).
  bool StartSetUp();
};

}  // namespace kvr
