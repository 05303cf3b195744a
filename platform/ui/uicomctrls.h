// The bars and containers of a window: the splitter that resizes its neighbour, the status bar and its
// panes (text, clock, progress, free memory, version), and the page control with its tab sheets. The
// models hold the state; the window system only draws it. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TPopupMenu;
class TTimer;

// Resizes the control before it in align order (the neighbour on its aligned side) by a drag; neither
// that control nor the room left for the alClient control goes below MinSize.
class TSplitter : public TControl {
 public:
  explicit TSplitter(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TSplitter"; }
  int32_t MinSize() const { return FMinSize; }
  void SetMinSize(int32_t Value) { FMinSize = Value < 1 ? 1 : Value; }
  // The control the splitter resizes now, or nullptr.
  TControl* FindControl() const;
  // Moves the splitter by Delta pixels (towards the right or bottom when positive), as far as MinSize
  // lets it, and aligns the parent again; answers the distance moved.
  int32_t MoveBy(int32_t Delta);

  TNotifyEvent OnMoved;

 private:
  friend class TSplitterWidget;
  int32_t FMinSize = 30;
  int32_t FDragStart = 0;
  int32_t FDragBase = 0;
};

class TStatusBar;

// One pane of a status bar; the bar owns its panes and lays them out left to right.
class TStatusPane : public TComponent {
 public:
  explicit TStatusPane(TComponent* AOwner);
  ~TStatusPane() override;
  std::u16string ClassName() const override { return u"TStatusPane"; }
  TStatusBar* StatusBar() const { return FStatusBar; }
  // What the pane shows.
  virtual std::u16string Text() const { return FCaption; }
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  // In pixels; 0: the pane takes the room the others leave.
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value) { FHint = Value; }
  // Shown by a right click on the pane, in place of the bar's own menu.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  // Shows the pane again (its text changed).
  void Changed();
  // A left click on the pane.
  TNotifyEvent OnClick;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TStatusBar;
  TStatusBar* FStatusBar = nullptr;
  std::u16string FCaption, FHint;
  int32_t FWidth = 100;
  TAlignment FAlignment = taLeftJustify;
  TPopupMenu* FPopupMenu = nullptr;
};

// The time of day by Clock(), refreshed each second.
class TClockPane : public TStatusPane {
 public:
  explicit TClockPane(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TClockPane"; }
  // "hh:nn:ss" of Clock()'s time.
  std::u16string Text() const override;

 private:
  TTimer* FTimer;
};

class TProgressPane : public TStatusPane {
 public:
  explicit TProgressPane(TComponent* AOwner) : TStatusPane(AOwner) {}
  std::u16string ClassName() const override { return u"TProgressPane"; }
  int32_t Percent() const { return FPercent; }
  // Held between 0 and 100.
  void SetPercent(int32_t Value);
  std::u16string Text() const override;

 private:
  int32_t FPercent = 0;
};

// The figures of the system's memory table (/proc/meminfo): MemTotal and MemAvailable in kB, -1 for a
// line that is missing or unreadable.
struct TMemoryFigures {
  int64_t TotalKB = -1;
  int64_t AvailableKB = -1;
  // MemAvailable as a whole percentage of MemTotal (rounded down); -1 without both figures.
  int32_t FreePercent() const;
};
// Reads the figures out of the memory table's text ("Name:   <n> kB" lines).
TMemoryFigures ParseMemoryFigures(std::string_view Text);

// The machine's free memory, read when shown.
class TResourcePane : public TStatusPane {
 public:
  explicit TResourcePane(TComponent* AOwner) : TStatusPane(AOwner) {}
  std::u16string ClassName() const override { return u"TResourcePane"; }
  // The system's memory table now; both figures -1 when it cannot be read.
  static TMemoryFigures MemoryFigures();
  // Available memory in mebibytes; -1 when it cannot be read.
  static int64_t FreeMemoryMB();
  std::u16string Text() const override;
};

// The program's version: the caption when one is set, else the build's.
class TVersionPane : public TStatusPane {
 public:
  explicit TVersionPane(TComponent* AOwner) : TStatusPane(AOwner) {}
  std::u16string ClassName() const override { return u"TVersionPane"; }
  std::u16string Text() const override;
};

class TStatusBar : public TWinControl {
 public:
  // Bottom-aligned.
  explicit TStatusBar(TComponent* AOwner);
  ~TStatusBar() override;
  std::u16string ClassName() const override { return u"TStatusBar"; }
  // Makes a pane of type T owned by the bar, placed last.
  template <class T>
  T* AddPane() {
    T* Pane = Make<T>(this);
    AddPaneLast(Pane);
    return Pane;
  }
  int32_t PaneCount() const { return static_cast<int32_t>(FPanes.size()); }
  TStatusPane* Panes(int32_t Index) const { return FPanes.at(static_cast<size_t>(Index)); }
  // The text as shown in pane Index.
  std::u16string PaneText(int32_t Index) const;
  // Pane rectangles in the bar, laid out left to right.
  TRect PaneRect(int32_t Index) const;
  // The index of the pane at X (the bar's coordinates); -1 for none.
  int32_t PaneAt(int32_t X) const;
  // Shows every pane again.
  void Refresh();

 protected:
  void Resized() override;

 private:
  friend class TStatusPane;
  void AddPaneLast(TStatusPane* Pane);
  void RemovePane(TStatusPane* Pane);
  std::vector<TStatusPane*> FPanes;
};

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  std::u16string ClassName() const override { return u"TTabSheet"; }
  TPageControl* PageControl() const { return FPageControl; }
  // Moves the sheet, with its caption, colour and children, last into Value (nullptr: into none).
  void SetPageControl(TPageControl* Value);
  // Position among the page control's sheets; setting moves the sheet there.
  int32_t PageIndex() const;
  void SetPageIndex(int32_t Value);
  // A hidden tab keeps its page: only its tab goes.
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool Value);
  TColor TabColor() const { return FTabColor; }
  void SetTabColor(TColor Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);

 protected:
  void TextChanged() override;

 private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
  TColor FTabColor = clBtnFace;
  int32_t FImageIndex = -1;
};

enum TTabStyle : uint8_t { tsDoubleSlant, tsRoundCorners };
using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  std::u16string ClassName() const override { return u"TPageControl"; }
  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  TTabSheet* Pages(int32_t Index) const { return FPages.at(static_cast<size_t>(Index)); }
  // The sheet shown, or nullptr.
  TTabSheet* ActivePage() const { return FActivePage; }
  // Asks OnChanging, then shows Page (a sheet of this control with a visible tab) and runs OnChange;
  // answers whether it is the active page afterwards.
  bool SetActivePage(TTabSheet* Page);
  int32_t ActivePageIndex() const;
  // The sheet about to be shown while OnChanging runs; nullptr otherwise.
  TTabSheet* ChangingTo() const { return FChangingTo; }
  // Activates the next (or previous) sheet with a visible tab, wrapping; Ctrl+Tab and Ctrl+Shift+Tab.
  void SelectNextPage(bool GoForward);
  // The visible tabs in order.
  int32_t VisibleTabCount() const;
  TTabSheet* VisibleTab(int32_t Index) const;
  // Captions of the visible tabs as the tab bar shows them (the window system's view).
  std::vector<std::u16string> ShownTabs() const;

  TTabStyle TabStyle() const { return FTabStyle; }
  void SetTabStyle(TTabStyle Value);
  bool BoldCurrentTab() const { return FBoldCurrentTab; }
  void SetBoldCurrentTab(bool Value);
  TColor UnselectedTabColor() const { return FUnselectedTabColor; }
  void SetUnselectedTabColor(TColor Value);
  TColor UnselectedTextColor() const { return FUnselectedTextColor; }
  void SetUnselectedTextColor(TColor Value);
  // One row of tabs that scrolls when they do not fit.
  bool MultiLine() const { return FMultiLine; }
  void SetMultiLine(bool Value) { FMultiLine = Value; }
  bool ShowTabListMenu() const { return FShowTabListMenu; }
  void SetShowTabListMenu(bool Value) { FShowTabListMenu = Value; }
  int32_t TabHeight() const { return 24; }
  // Where visible tab Index is drawn, in the control's coordinates.
  TRect TabRect(int32_t Index) const;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

  TNotifyEvent OnChange;
  TTabChangingEvent OnChanging;

 protected:
  void Resized() override;

 private:
  friend class TTabSheet;
  void Insert(TTabSheet* Page, int32_t Index);
  void Remove(TTabSheet* Page);
  void Rebuild();
  void PlacePages();
  void TabClicked(int32_t Index);
  void ShowOnly(TTabSheet* Page);
  TTabSheet* FChangingTo = nullptr;

  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
  TTabStyle FTabStyle = tsDoubleSlant;
  bool FBoldCurrentTab = false;
  TColor FUnselectedTabColor = clBtnFace;
  TColor FUnselectedTextColor = clBlack;
  bool FMultiLine = false;
  bool FShowTabListMenu = false;
  bool FRebuilding = false;
};

}  // namespace kvr
