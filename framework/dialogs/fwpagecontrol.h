// The framework's tabbed container: two looks (soft rotating tab colours, or white formal tabs), pages
// found, shown and hidden by caption, and a tab menu that closes a page or pops it out into a window of
// its own (the class registered as "TfwTabSheetHolderForm"), which puts it back when it closes. GUI
// thread only.
#pragma once

#include "platform/ui/uicomctrls.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TMenuItem;
class TPopupMenu;

enum TPageControlStyle : uint8_t { pcsNiceColor, pcsFormal };

// The nice colours, handed out from entry 1 on and wrapping.
inline constexpr TColor fwNiceColors[10] = {RGB(0xC8, 0xD7, 0xF0), RGB(0xD7, 0xD2, 0xDC), RGB(0xF5, 0xE6, 0xC8),
                                            RGB(0xEB, 0xD2, 0xDC), RGB(0xD7, 0xF5, 0xC8), RGB(0xC8, 0xC8, 0xFF),
                                            RGB(0xDF, 0xDE, 0xA8), RGB(0xC0, 0xDC, 0xDC), RGB(0xD9, 0xCC, 0xF9),
                                            RGB(0xD4, 0xD4, 0xD4)};

// The registered name of the pop-out window's class, its settings name and the message of a pop-out
// without a page.
inline constexpr char16_t fwTabSheetHolderClass[] = u"TfwTabSheetHolderForm";
inline constexpr char16_t fwPopOutSettingsName[] = u"PageControlPopOutForm";
inline constexpr char16_t fwNoPageToPopOut[] = u"No page yet assigned ... cancelling";

class TfwTabSheet : public TTabSheet {
 public:
  explicit TfwTabSheet(TComponent* AOwner);
  ~TfwTabSheet() override;
  std::u16string ClassName() const override { return u"TfwTabSheet"; }

  // The page control the sheet came from while it lives in a pop-out window; cleared when that control
  // is freed.
  TPageControl* OriginalPageControl() const { return FOriginalPageControl; }
  void SetOriginalPageControl(TPageControl* Value);

  // Whether the tab menu's "Close" applies to the sheet.
  bool Closeable = true;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TPageControl* FOriginalPageControl = nullptr;
};

// What a page control asks of its pop-out window. The registered class makes a form that implements it.
class IfwTabSheetHolder {
 public:
  virtual ~IfwTabSheetHolder() = default;
  // The name the window keeps its placement under.
  virtual void SetSettingsName(std::u16string_view Name) = 0;
  // Takes Sheet (of page control PageIndex's) into the window's own page control as its active page;
  // the window's closing puts it back (TfwHeldSheets does both).
  virtual void Add(TfwTabSheet* Sheet, int32_t PageIndex) = 0;
};

// The held-sheets list of a pop-out window, owned by the window. A held sheet that is freed leaves it.
class TfwHeldSheets : public TComponent {
 public:
  explicit TfwHeldSheets(TComponent* AOwner) : TComponent(AOwner) {}
  ~TfwHeldSheets() override;
  std::u16string ClassName() const override { return u"TfwHeldSheets"; }

  // Records Sheet's page control as its original one unless one is recorded, keeps PageIndex in its
  // tag, moves it into Into as the active page (with Into's tab menu) and holds it.
  void Add(TfwTabSheet* Sheet, int32_t PageIndex, TPageControl& Into);
  // Puts every held sheet that has an original page control back into it at its former index (0 when
  // that index is no longer one of its pages), the last one added first, and empties the list.
  void ReturnAll();
  const std::vector<TfwTabSheet*>& Sheets() const { return FSheets; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::vector<TfwTabSheet*> FSheets;
};

class TfwPageControl : public TPageControl {
 public:
  // Placed in aOwner (its owner and parent, a windowed control) with aAlign and the look aStyle; its tab menu holds
  // "Pop Out", a spacer and "Close" (disabled until a pop-up finds a closeable page).
  TfwPageControl(TComponent* aOwner, TAlign aAlign, TPageControlStyle aStyle);
  ~TfwPageControl() override;
  std::u16string ClassName() const override { return u"TfwPageControl"; }

  TPageControlStyle PCStyle() const { return FPCStyle; }
  void SetPCStyle(TPageControlStyle Value);

  // A sheet owned by the control, placed last, with the next colour, the tab menu and hints off.
  TfwTabSheet* NewTab(const std::u16string& aCaption, int32_t aImageIndex, bool aCloseable);
  // NewTab; aColor clNone takes the next colour again (the index moves on twice), else aColor; aControl
  // (when given) moves into the sheet filling it.
  TfwTabSheet* AddTab(const std::u16string& aCaption, TWinControl* aControl, int32_t aImageIndex, TColor aColor,
                      bool aCloseable);
  // The next nice colour (white in the formal look).
  TColor GetNiceColor();

  // The first page whose caption is aCaption (case-sensitive), or nullptr.
  TTabSheet* PageByCaption(std::u16string_view aCaption) const;
  bool PageExists(std::u16string_view aCaption) const { return PageByCaption(aCaption) != nullptr; }
  // Every page with that caption gets its tab back; with aGoToIt each becomes active in turn (the last
  // one stays). False when none has it.
  bool ShowPage(std::u16string_view aCaption, bool aGoToIt);
  bool SendFocusToPage(std::u16string_view aCaption) { return ShowPage(aCaption, true); }
  // Every page with that caption is hidden with its tab, then page 0 becomes active; false (the active
  // page kept) when none has it.
  bool HidePage(std::u16string_view aCaption);
  // Page Index (from 0) among those whose tab is visible, or nullptr.
  TTabSheet* GetVisiblePages(int32_t Index) const { return VisibleTab(Index); }
  // Hides the active page with its tab and goes to "System Entities".
  void ReturnToViewEntities(TObject* Sender);

  // The tab menu and its "Close" item.
  TPopupMenu* TabMenu() const { return FTabMenu; }
  TMenuItem* miCloseTab = nullptr;
  // Whether new tabs get nice colours (the nice-colour look).
  bool NiceColors = true;
  int32_t NiceColorIndex = 0;
  // The pop-out window once made (owned by the control), else nullptr.
  TCustomForm* PopOutForm = nullptr;

  // The tab menu's commands: hide the active page; move it into the pop-out window.
  void CloseTab();
  void PopOut();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void MenuPopup();
  TCustomForm* MakePopOutForm();

  TPageControlStyle FPCStyle = pcsNiceColor;
  TPopupMenu* FTabMenu = nullptr;
};

}  // namespace kvr
