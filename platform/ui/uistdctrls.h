// The basic controls: labels, edits, memos, buttons, check boxes, combo and list boxes (a list box may be
// virtual, asking OnData for its items), panels and progress bars. GUI thread only.
#pragma once

#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TLabel"; }
  // Takes the focus when the caption's accelerator is pressed with Alt.
  TWinControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);
  // When on (the default), the label's size follows its caption.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // Where the caption stands in the label's box: across (taLeftJustify by default) and up and down
  // (tlTop by default).
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);

 protected:
  void TextChanged() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void AdjustSize();
  TWinControl* FFocusControl = nullptr;
  void ApplyAlignment();
  bool FAutoSize = true;
  bool FWordWrap = false;
  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
};

class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TEdit"; }
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  // The text as the screen shows it: PasswordChar in place of each character when one is set.
  std::u16string DisplayText() const;
  char16_t PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char16_t Value);
  int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  void SelectAll();
  // The selection as character positions (0-based) of Text(); the caret is at its end. Setting holds
  // it inside the text.
  int32_t SelStart() const;
  int32_t SelLength() const;
  void SetSelection(int32_t Start, int32_t Length);
  std::u16string SelText() const;
  // Puts Value in place of the selection (or at the caret), read-only or not; the caret follows it.
  void SetSelText(const std::u16string& Value);

  TNotifyEvent OnChange;

 private:
  char16_t FPasswordChar = 0;
  int32_t FMaxLength = 0;
  bool FReadOnly = false;
};

// A multi-line edit; Lines() is its text, kept in step both ways.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  std::u16string ClassName() const override { return u"TMemo"; }
  TStrings& Lines() { return *FLines; }
  // Lines joined by line breaks, without a final one.
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // On (the default): Enter makes a new line instead of pressing the form's default button.
  bool WantReturns() const { return FWantReturns; }
  void SetWantReturns(bool Value) { FWantReturns = Value; }
  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool Value) { FWantTabs = Value; }
  bool WantsKey(uint16_t Key) const override;
  // The selection as character positions (0-based) of Text(), a line break counting one; the caret is
  // at its end. Setting holds it inside the text and scrolls the caret into view.
  int32_t SelStart() const;
  int32_t SelLength() const;
  void SetSelection(int32_t Start, int32_t Length);
  std::u16string SelText() const;
  // Puts Value in place of the selection (or at the caret), read-only or not; the caret follows it.
  void SetSelText(const std::u16string& Value);
  // Where the caret would stand before character Position: one line high, in the memo's coordinates.
  TRect PositionRect(int32_t Position) const;

  TNotifyEvent OnChange;

 private:
  void LinesChanged();
  void EditorChanged();
  std::unique_ptr<TStringList> FLines;
  bool FReadOnly = false;
  bool FWantReturns = true;
  bool FWantTabs = false;
  bool FSyncing = false;
};

// What buttons and check boxes share: Default, Cancel and ModalResult.
class TButtonControl : public TWinControl {
 public:
  std::u16string ClassName() const override { return u"TButtonControl"; }
  // Pressed by Enter on its form (unless the focused control keeps Enter).
  bool Default() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  // Pressed by Escape on its form.
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  // Set on the form by Click, before OnClick runs.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  void Click() override;

 protected:
  explicit TButtonControl(TComponent* AOwner) : TWinControl(AOwner) {}

 private:
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TButton"; }

 protected:
  void TextChanged() override;
};

enum TBitBtnKind : uint8_t { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

// A button with a kind that gives its caption, ModalResult, Default and Cancel.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* AOwner) : TButton(AOwner) {}
  std::u16string ClassName() const override { return u"TBitBtn"; }
  TBitBtnKind Kind() const { return FKind; }
  void SetKind(TBitBtnKind Value);

 private:
  TBitBtnKind FKind = bkCustom;
};

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TCheckBox"; }
  bool Checked() const { return FState == cbChecked; }
  void SetChecked(bool Value) { SetState(Value ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return FState; }
  // Runs OnClick when the state changes.
  void SetState(TCheckBoxState Value);
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool Value) { FAllowGrayed = Value; }
  // Toggles (through cbGrayed when AllowGrayed).
  void Toggle();
  void Click() override;

 protected:
  void TextChanged() override;

 private:
  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;
  bool FInClick = false;
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;
  std::u16string ClassName() const override { return u"TComboBox"; }
  TStrings& Items() { return *FItems; }
  // -1 for none.
  int32_t ItemIndex() const;
  void SetItemIndex(int32_t Value);
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  int32_t DropDownCount() const { return FDropDownCount; }
  void SetDropDownCount(int32_t Value);
  // Whether the list is open below the box; setting it opens or closes the list.
  bool DroppedDown() const;
  void SetDroppedDown(bool Value);
  // On (the default), typed text completes to the first item that starts with it.
  bool AutoComplete() const { return FAutoComplete; }
  void SetAutoComplete(bool Value);

  TNotifyEvent OnChange;
  TNotifyEvent OnSelect;

  // The widget's side: the list is about to open, respectively has been hidden.
  void PopupOpening();
  void PopupHidden();
  void ItemActivated();

 protected:
  // True while the list is shown again after a change of Items: text changes then are not the user's.
  bool Syncing() const { return FSyncing; }
  // The list is about to open (by the user, a key or SetDroppedDown).
  virtual void DoDropDown() {}
  // The list has closed, after the item picked in it (if any) became the box's choice.
  virtual void DoCloseUp() {}

 private:
  void ItemsChanged();
  void FlushCloseUp();
  std::unique_ptr<TStringList> FItems;
  bool FCloseUpPending = false;
  TComboBoxStyle FStyle = csDropDown;
  int32_t FDropDownCount = 8;
  bool FSyncing = false;
  bool FAutoComplete = true;
};

enum TListBoxStyle : uint8_t { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual };
using TLBGetDataEvent = std::function<void(TWinControl* Control, int32_t Index, std::u16string& Data)>;

// A list; virtual (lbVirtual) it holds no items but Count() and asks OnData for the shown ones. A double
// click on a row runs OnDblClick.
class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;
  std::u16string ClassName() const override { return u"TListBox"; }
  TStrings& Items() { return *FItems; }
  TListBoxStyle Style() const { return FStyle; }
  void SetStyle(TListBoxStyle Value);
  // The number of rows: Items().Count(), or the virtual count.
  int32_t Count() const;
  // Sets the number of rows of a virtual list.
  void SetCount(int32_t Value);
  // The text of row Index (OnData's answer for a virtual list).
  std::u16string ItemText(int32_t Index) const;
  int32_t ItemIndex() const;
  void SetItemIndex(int32_t Value);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value);
  // On (the default), typed letters move to the next row starting with them; off, typed text reaches
  // only OnKeyPress.
  bool IncrementalSearch() const { return FIncrementalSearch; }
  void SetIncrementalSearch(bool Value) { FIncrementalSearch = Value; }
  bool Selected(int32_t Index) const;
  void SetSelected(int32_t Index, bool Value);
  int32_t TopIndex() const;
  // Where row Index is shown, in the list's coordinates (empty when not laid out).
  TRect ItemRect(int32_t Index) const;
  // The row at Pos (the list's coordinates); -1 for none, or with Existing false the row count when
  // Pos is below the last row.
  int32_t ItemAtPos(TPoint Pos, bool Existing) const;

  // What a check list adds to each row, asked by the view: its box (-1 for none, else a
  // TCheckBoxState), whether the row takes clicks, and the user's click on its box.
  virtual int32_t RowCheckState(int32_t Index) const { (void)Index; return -1; }
  virtual bool RowEnabled(int32_t Index) const { (void)Index; return true; }
  virtual void RowCheckClicked(int32_t Index) { (void)Index; }

  TLBGetDataEvent OnData;

 protected:
  // Shows every row again.
  void RowsChanged();
  // The user clicked row Index (before OnClick); BoxToggled when the click toggled its box already.
  virtual void RowClicked(int32_t Index, bool BoxToggled) { (void)Index; (void)BoxToggled; }

 private:
  void ItemsChanged();
  std::unique_ptr<TStringList> FItems;
  TListBoxStyle FStyle = lbStandard;
  int32_t FVirtualCount = 0;
  bool FMultiSelect = false;
  bool FIncrementalSearch = true;
};

enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TPanel"; }
  TPanelBevel BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TPanelBevel Value);

 protected:
  void TextChanged() override;

 private:
  TPanelBevel FBevelOuter = bvRaised;
};

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TProgressBar"; }
  int32_t Min() const { return FMin; }
  int32_t Max() const { return FMax; }
  int32_t Position() const { return FPosition; }
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  // Held between Min and Max.
  void SetPosition(int32_t Value);
  void StepBy(int32_t Delta) { SetPosition(FPosition + Delta); }
  // The filled part's colour; clDefault: the style's own.
  TColor BarColor() const { return FBarColor; }
  void SetBarColor(TColor Value);

 protected:
  // A caption is the text shown on the bar in place of the percentage.
  void TextChanged() override { Apply(); }

 private:
  void Apply();
  TColor FBarColor = clDefault;
  int32_t FMin = 0;
  int32_t FMax = 100;
  int32_t FPosition = 0;
};

}  // namespace kvr
