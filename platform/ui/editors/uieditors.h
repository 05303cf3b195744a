// The editors set: text, memo, calculator, button, hyperlink, colour, pop-up, image combo, token and
// image editors, each with a style (colour, font, border), ReadOnly, Text and a typed value. Their
// data-aware twins are in uidbeditors.h. GUI thread only.
#pragma once

#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

class TCustomForm;
class TImageList;

enum TEditBorderStyle : uint8_t { ebsNone, ebsSingle };

// The look an editor shows: its colour, font and border. A change applies at once.
class TEditStyle {
 public:
  explicit TEditStyle(TWinControl& Editor);
  TEditStyle(const TEditStyle&) = delete;
  TEditStyle& operator=(const TEditStyle&) = delete;
  TColor Color() const { return FEditor.Color(); }
  void SetColor(TColor Value) { FEditor.SetColor(Value); }
  TFont& Font() { return FEditor.Font(); }
  TEditBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TEditBorderStyle Value);

 private:
  TWinControl& FEditor;
  TEditBorderStyle FBorderStyle = ebsSingle;
};

// A one-line text editor.
class TTextEdit : public TEdit {
 public:
  explicit TTextEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TTextEdit"; }
  TEditStyle& Style() { return FStyle; }
  // The typed value: the text.
  std::u16string Value() const { return Text(); }
  void SetValue(const std::u16string& V) { SetText(V); }

 private:
  TEditStyle FStyle;
};

// A multi-line text editor.
class TMemoEdit : public TMemo {
 public:
  explicit TMemoEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TMemoEdit"; }
  TEditStyle& Style() { return FStyle; }
  std::u16string Value() const { return Text(); }
  void SetValue(const std::u16string& V) { SetText(V); }

 private:
  TEditStyle FStyle;
};

// One button of a button editor.
struct TEditButton {
  std::u16string Caption;
  std::u16string Hint;
  bool Visible = true;
  bool Enabled = true;
};

// A text editor with a row of buttons at its right end; a click on one runs OnButtonClick with its
// index (only while it is visible and enabled).
class TButtonEdit : public TTextEdit {
 public:
  explicit TButtonEdit(TComponent* AOwner);
  ~TButtonEdit() override;
  std::u16string ClassName() const override { return u"TButtonEdit"; }
  int32_t ButtonCount() const { return static_cast<int32_t>(FButtons.size()); }
  const TEditButton& Buttons(int32_t Index) const;
  // Appends a button and answers its index.
  int32_t AddButton(const TEditButton& Button);
  void SetButtons(int32_t Index, const TEditButton& Button);
  void ClearButtons();
  // Where button Index is drawn, in the editor's coordinates (empty when hidden).
  TRect ButtonRect(int32_t Index) const;
  // What a click on button Index does.
  virtual void ButtonClick(int32_t Index);

  std::function<void(TObject* Sender, int32_t ButtonIndex)> OnButtonClick;

 private:
  struct TActions;
  void ShowButton(int32_t Index);
  std::vector<TEditButton> FButtons;
  std::unique_ptr<TActions> FActions;
};

// A text that is a link: Ctrl+Enter or its button opens it through the
// desktop's open service. A text without a scheme opens with DefaultScheme put in front ("http://"),
// one that holds '@' and no scheme as "mailto:".
class THyperLinkEdit : public TButtonEdit {
 public:
  explicit THyperLinkEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"THyperLinkEdit"; }
  const std::u16string& DefaultScheme() const { return FDefaultScheme; }
  void SetDefaultScheme(const std::u16string& Value) { FDefaultScheme = Value; }
  // The link the text opens as; empty for an empty text.
  std::u16string Link() const;
  // Opens the link; false when there is none or the desktop could not open it.
  bool OpenLink();
  void ButtonClick(int32_t Index) override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

 private:
  std::u16string FDefaultScheme = u"http://";
};

// A colour chosen through the colour dialog (its button or F4); the text names it as "#RRGGBB".
class TColorEdit : public TButtonEdit {
 public:
  explicit TColorEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TColorEdit"; }
  TColor ColorValue() const { return FColorValue; }
  void SetColorValue(TColor Value);
  // Asks Dialogs().PickColour; true when a colour was chosen (and OnChange ran).
  bool PickColour();
  void ButtonClick(int32_t Index) override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
  // The text a colour is shown as.
  static std::u16string ColorText(TColor Value);

 protected:
  // The user picked a colour (it is shown by now).
  virtual void ColorPicked() {}

 private:
  TColor FColorValue = clBlack;
};

// A text editor that opens any control as its pop-up below itself: F4 or its button opens it
// (OnInitPopup first, OnPopup once shown); in the pop-up Escape closes it with OnCloseUp(false) and
// Enter with OnCloseUp(true); the handler of an accepted close takes the pop-up's value. The editor's
// text is never changed by closing itself.
class TPopupEdit : public TButtonEdit {
 public:
  explicit TPopupEdit(TComponent* AOwner);
  ~TPopupEdit() override;
  std::u16string ClassName() const override { return u"TPopupEdit"; }
  // The control shown in the pop-up; the editor does not own it, a freed one is forgotten.
  TWinControl* PopupControl() const { return FPopupControl; }
  void SetPopupControl(TWinControl* Value);
  bool DroppedDown() const;
  void DropDown();
  void CloseUp(bool Accept);
  // The window that holds the pop-up control while it is open.
  TCustomForm* PopupForm() const { return FPopupForm; }
  void ButtonClick(int32_t Index) override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

  TNotifyEvent OnInitPopup;
  TNotifyEvent OnPopup;
  std::function<void(TObject* Sender, bool Accept)> OnCloseUp;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Run before OnInitPopup and before OnCloseUp: a derived editor readies its pop-up and takes its
  // value here.
  virtual void DoInitPopup();
  virtual void DoCloseUp(bool Accept);

 private:
  TWinControl* FPopupControl = nullptr;
  TCustomForm* FPopupForm = nullptr;
};

// The calculator of a calculator edit: digits, the point, + - * /, = and C (clear), by its buttons or
// typed (through its own OnKeyPress). Operations run left to right as typed; a division by zero shows "Error" and reads 0.
class TCalculator : public TWinControl {
 public:
  explicit TCalculator(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TCalculator"; }
  double Value() const;
  void SetValue(double Value);
  // What the display shows.
  std::u16string Display() const { return FError ? u"Error" : FDisplay; }
  // One key of the calculator: '0'–'9', '.', '+', '-', '*', '/', '=', 'C'; others are ignored.
  void Press(char16_t Key);
  // The button of Key, or nullptr.
  TButton* ButtonOf(char16_t Key) const;

 private:
  void Show();
  void ApplyPending();
  std::u16string FDisplay = u"0";
  double FAccumulator = 0;
  char16_t FPending = 0;
  bool FFresh = true;
  bool FError = false;
  TLabel* FDisplayLabel;
  std::vector<std::pair<char16_t, TButton*>> FKeys;
};

// A number with a calculator pop-up: an accepted calculation becomes the value.
class TCalcEdit : public TPopupEdit {
 public:
  explicit TCalcEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TCalcEdit"; }
  // The text as a number (C locale); 0 for a text that is none.
  double Value() const;
  void SetValue(double Value);
  // Digits after the point shown; -1 (default) for as many as the value needs.
  int32_t Decimals() const { return FDecimals; }
  void SetDecimals(int32_t Value);
  TCalculator& Calculator() { return *FCalculator; }

 protected:
  void DoInitPopup() override;
  void DoCloseUp(bool Accept) override;

 private:
  TCalculator* FCalculator;
  int32_t FDecimals = -1;
};

struct TImageComboItem {
  std::u16string Description;
  int32_t ImageIndex = -1;
  Variant Value;
};

// A drop-down list of items, each with a picture of Images and a value.
class TImageComboBox : public TComboBox {
 public:
  explicit TImageComboBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TImageComboBox"; }
  TEditStyle& Style() { return FStyle; }
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  int32_t ItemCount() const { return static_cast<int32_t>(FComboItems.size()); }
  const TImageComboItem& ComboItems(int32_t Index) const;
  int32_t AddItem(const TImageComboItem& Item);
  void ClearItems();
  // The chosen item's value; Null for none.
  Variant Value() const;
  // Chooses the first item whose value equals Value (compared as text); none when no item has it.
  void SetValue(const Variant& Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void Rebuild();
  TEditStyle FStyle;
  TImageList* FImages = nullptr;
  std::vector<TImageComboItem> FComboItems;
  // The choice a read-only combo goes back to.
  int32_t FShownIndex = -1;
  bool FReadOnly = false;
};

// A pair the tokens look their values up in.
struct TTokenLookup {
  std::u16string Text;
  Variant Value;
};
struct TToken {
  std::u16string Text;
  // The lookup pair's value, Null when no pair has the token's text.
  Variant Value;
};

// Tokens typed one after another: the separator (or Enter) ends a token, Backspace in an empty input
// removes the last one. Text() is the tokens joined by the separator; each token's value comes from
// the lookup pair of the same text (compared ignoring case).
class TTokenEdit : public TWinControl {
 public:
  explicit TTokenEdit(TComponent* AOwner);
  ~TTokenEdit() override;
  std::u16string ClassName() const override { return u"TTokenEdit"; }
  TEditStyle& Style() { return FStyle; }
  char16_t Separator() const { return FSeparator; }
  void SetSeparator(char16_t Value) { FSeparator = Value; }
  std::vector<TTokenLookup>& Lookup() { return FLookup; }
  const std::vector<TToken>& Tokens() const { return FTokens; }
  std::u16string Text() const;
  // The tokens of Value's separated texts (blank ones dropped), values looked up.
  void SetText(const std::u16string& Value);
  // The tokens' values (the typed value).
  std::vector<Variant> Values() const;
  void AddToken(const std::u16string& Text);
  void RemoveToken(int32_t Index);
  // What is typed and not yet a token.
  std::u16string InputText() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

  TNotifyEvent OnChange;

 protected:
  // The tokens changed by the user or by AddToken / RemoveToken (not by SetText); runs before OnChange.
  virtual void TokensChanged() {}
  // Leaving makes what is typed a token.
  void DoExit() override;
  // What is typed becomes a token.
  void CommitInput();

 private:
  struct TView;
  TToken MakeToken(const std::u16string& Part) const;
  // Appends a token for each non-blank separated part of Text.
  void AppendParts(std::u16string_view Text);
  void InputChanged();
  void ShowTokens();
  void Changed();
  TEditStyle FStyle;
  char16_t FSeparator = u';';
  std::vector<TTokenLookup> FLookup;
  std::vector<TToken> FTokens;
  std::unique_ptr<TView> FView;
  bool FReadOnly = false;
  bool FSyncing = false;
};

// A picture editor: load, clear, paste and copy, with a style.
class TImageEdit : public TPictureEdit {
 public:
  explicit TImageEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TImageEdit"; }
  TEditStyle& Style() { return FStyle; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

 protected:
  bool Editable() const override { return !FReadOnly; }

 private:
  TEditStyle FStyle;
  bool FReadOnly = false;
};

}  // namespace kvr
