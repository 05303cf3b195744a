// The framework's base data-entry layout: a layout control filled with one item per editor at run time,
// finding, hiding, replacing and restyling editors by field name, with a popup menu for customising and
// saving the arrangement, and the arrangement stored together with the settings of the saveable editors
// inside it. GUI thread only.
//
// Stored settings text: the layout control's arrangement text (its marker line first, see
// platform/ui/layout/uilayouttext.cpp), followed by the INI sections of the saveable editors. The INI
// reader drops lines before the first section, and arrangement lines never start with '[', so the text
// splits back at the first line that starts with '['.
#pragma once

#include "framework/data/fwmemini.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/layout/uilayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwPopupMenu;
class TMenuItem;
class TLabel;
class TPanel;
class TEdit;
class TSpinEdit;
class TDateEdit;
class TMemo;
class TCheckBox;
class TCalcEdit;

// The class name the layout settings form is registered under; "Show Settings Form" shows the one
// shared form (TfwLayoutSettingsForm::ShowGlobal).
inline constexpr char16_t fwLayoutSettingsFormClass[] = u"TfwLayoutSettingsForm";

// The look every framework layout shares, for the program's life. Made on first use: the control's own
// default look, with the settings' layout values applied when the settings text holds them.
TLayoutLookAndFeel& MainLayoutStyle();
// Applies the global settings' label and group fonts (in GUIFontName), background colour and item
// paddings to MainLayoutStyle, and restyles the editors of every framework layout to GUIFontSize in
// EditFontColor, so that every open layout takes them at once.
void SetMainLayoutStyleValues();

// Holds a layout control's passes back until it goes, also on an error.
class TfwLayoutUpdateScope {
 public:
  explicit TfwLayoutUpdateScope(TLayoutControl& L) : Layout(L) { Layout.BeginUpdate(); }
  ~TfwLayoutUpdateScope() { Layout.EndUpdate(); }
  TfwLayoutUpdateScope(const TfwLayoutUpdateScope&) = delete;
  TfwLayoutUpdateScope& operator=(const TfwLayoutUpdateScope&) = delete;

 private:
  TLayoutControl& Layout;
};

class TfwBaseLayout : public TLayoutControl, public ISaveable {
 public:
  // Named "DataLayout" + IniName, IniName being aIniName without blanks and punctuation; the font size
  // is the program's GUIFontSize; saving allowed.
  TfwBaseLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TfwBaseLayout() override;
  std::u16string ClassName() const override { return u"TfwBaseLayout"; }

  // ISaveable: the editors' settings text (the INI part of the stored text).
  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // Reads the stored text (the Resources row SaveID when at least 1, else the settings entry "DataLayout"
  // + IniName / "LayoutSettings" for everybody; the file <documents>/<IniName>.ini while not connected),
  // applies the arrangement in it, restyles to GUIFontSize and hands the text to the saveable editors.
  void LoadSettings() override;
  // Stores the arrangement and the editors' settings where LoadSettings reads them; a frozen layout
  // says "Unable to save, this layout has been frozen." and stores nothing.
  void SaveSettings() override;

  // The whole stored form: the arrangement text followed by Ini's sections.
  std::u16string SettingsText() const;
  // The text that a disconnected layout reads and writes.
  std::u16string LocalFileName() const;

  // One item per control, named "Item" + the control's name; with aCreateGroup inside a group of its
  // own. nullptr is ignored.
  void AddControl(TControl* aControl, bool aShowCaption, bool aCreateGroup);
  // A top label "LayoutTopControl" in the item "ItemTopControl", across the top.
  virtual void AddTopControl(const std::u16string& aText);
  // A sizeable group "Group" + N holding one item "Item" + N, N being aControlName (or aCaption when
  // that is blank) without blanks and punctuation.
  virtual void AddGroupedControl(TControl* aControl, const std::u16string& aCaption, const std::u16string& aControlName);
  // A bold title panel of aFontSize points, 3 × aFontSize − aFontSize div 4 high; answers it.
  TPanel* AddTitle(const std::u16string& aTitle, int32_t aFontSize);
  // A button in the group aGroupName + "Group" (made under the root when missing).
  void AddButtonControl(const std::u16string& aGroupName, int32_t aImageIndex, TNotifyEvent aOnClick,
                        const std::u16string& aHint);
  void AddSplitter(bool aHorizontal);
  // A free-standing editor showing a value, for windows without a data set: named by aItemCaption
  // without blanks and punctuation plus "Edit", "SpinEdit", "Edit", "Memo", "CheckBox", "Edit", in an
  // item of that cleaned name (no "Item" prefix) captioned aItemCaption, always shown. aShowBold makes
  // the font bold (not on a check box); aReadOnly makes the editor read-only (whole-number and date
  // editors and the check box, which have no read-only switch, get a disabled item). Answers the editor.
  TEdit* AddEditWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool aShowCaption,
                          bool aShowBold, bool aReadOnly);
  TSpinEdit* AddSpinEditWithValue(int32_t aValue, const std::u16string& aItemCaption, bool aShowCaption,
                                  bool aShowBold, bool aReadOnly);
  TDateEdit* AddDateEditWithValue(double aValue, const std::u16string& aItemCaption, bool aShowCaption,
                                  bool aShowBold, bool aReadOnly);
  TMemo* AddMemoWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool aShowCaption,
                          bool aShowBold, bool aReadOnly);
  TCheckBox* AddCheckBoxWithValue(bool aValue, const std::u16string& aItemCaption, bool aShowCaption,
                                  bool aShowBold, bool aReadOnly);
  TCalcEdit* AddFloatEditWithValue(double aValue, const std::u16string& aItemCaption, bool aShowCaption,
                                   bool aShowBold, bool aReadOnly);
  // Sets the value of the editor in every item named aItemCaption (as given, or cleaned as the adding
  // operations name it), by the editor's class; other controls are left alone.
  void UpdateControlWithValue(const Variant& aValue, const std::u16string& aItemCaption);
  // Updates the top label's text, when there is one.
  void UpdateTopControlWithValue(const std::u16string& aText);

  // The first item named "Item" + aFieldName, and its control; nullptr when none.
  TLayoutItem* FindItemByFieldName(std::u16string_view aFieldName) const;
  TControl* FindControlByFieldName(std::u16string_view aFieldName) const;
  void HideItemByFieldName(std::u16string_view aFieldName);
  // Puts aControl into every item of the field, freeing the controls they held; false (aControl left
  // without a parent, nothing freed) when there is no such item.
  bool SubstituteControl(TControl* aControl, std::u16string_view aFieldName);
  // Makes the field's editor read-only when it is an editor with a read-only switch.
  virtual void ChangeControlReadOnly(std::u16string_view aFieldName);
  void ChangeFontBold(std::u16string_view aFieldName);
  // Font size 12.
  void ChangeFontLarge(std::u16string_view aFieldName);

  // Frees every control and item.
  void ClearAll();
  // Focuses the control of the visible, enabled item tagged 1.
  void FocusFirstControl();
  // Every held control to font size aFontSize and colour aColor; some classes also get a height.
  void RestyleLayout(int32_t aFontSize, TColor aColor);
  void ControlsLoadSettings();
  void ControlsSaveSettings();

  int32_t FontSize() const { return FFontSize; }
  void SetFontSize(int32_t Value);

  TfwPopupMenu* LayoutMenu() const { return FMenu; }
  TMenuItem* SaveThisLookItem() const { return miSaveThisLook; }

  // False freezes the arrangement: no customising, no saving.
  bool AllowSaveSettings = true;
  std::u16string IniName;
  // At least 1: the Resources row whose ObjectProperties holds the stored text.
  int32_t SaveID = 0;

 protected:
  virtual void CreateGUI();
  // Applies a stored text: its arrangement part (when there is one) to the control, the whole text to Ini.
  void ApplyStoredText(const std::u16string& Text);
  // The text of LocalFileName() (empty when there is none), and its replacement by SettingsText().
  std::u16string ReadLocalFile() const;
  void WriteLocalFile() const;

 private:
  void MenuPopup();
  // Places a value editor named Clean(aItemCaption) + aSuffix in its item.
  TLayoutItem* AddValueEditor(TControl* aEditor, const std::u16string& aItemCaption, const std::u16string& aSuffix,
                      bool aShowBold);

  int32_t FFontSize = 0;
  std::unique_ptr<TfwMemIni> FIni;
  TfwPopupMenu* FMenu = nullptr;
  TMenuItem* miCustomize = nullptr;
  TMenuItem* miSaveThisLook = nullptr;
};

// The kind of text a parameter memo holds.
enum TfwLayoutMemoTextStyle : uint8_t { lmtsText, lmtsSQL, lmtsHTML };

// The value a parameter layout read last, converted on request.
class TfwDataField {
 public:
  // True exactly when the value is the text "true".
  bool AsBoolean() const;
  double AsDate() const;
  double AsFloat() const;
  int32_t AsInteger() const;
  std::u16string AsString() const;
  Variant Value;
};

// A value text's form of one value: a value holding a line break, or one that would read back as a
// quoted value, is written between double quotes with '\\', '"', CR and LF escaped by a backslash;
// every other value is written as it is. UnquoteLayoutValue reverses it.
std::u16string QuoteLayoutValue(std::u16string_view Value);
std::u16string UnquoteLayoutValue(std::u16string_view Stored);

// The parameter layout: named editors holding values without a data set, read one by one, written out
// as INI text, or loaded from and saved to a memo column of a table row. A parameter's name is its
// editor's name; its item is "Item" + name, captioned with the name.
//
// Values text: section <IniName> with "Title" (the title) and "IniData" (the class name, a blank and
// today's date); section "Data" with one key per parameter: check boxes as INI Booleans, texts as
// strings (through QuoteLayoutValue), dates as INI dates, decimal values as INI floats, whole numbers as
// INI integers.
class TfwLayout : public TfwBaseLayout {
 public:
  TfwLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TfwLayout() override;
  std::u16string ClassName() const override { return u"TfwLayout"; }

  void AddBoolean(const std::u16string& aName, bool aValue);
  void AddCurrency(const std::u16string& aName, double aValue);
  void AddFloat(const std::u16string& aName, double aValue);
  void AddDate(const std::u16string& aName, double aValue);
  void AddEdit(const std::u16string& aName, const std::u16string& aValue);
  void AddInteger(const std::u16string& aName, int32_t aValue);
  // lmtsText: a memo; lmtsSQL: an SQL editor; lmtsHTML: the registered data viewer showing the value,
  // which then loads its own settings (a memo while no viewer class is registered). A viewer's value
  // is its content without the style sheet in front of it.
  void AddMemo(const std::u16string& aName, const std::u16string& aValue, TfwLayoutMemoTextStyle aTextStyle);

  // The value of parameter aName ("true" or "false" for a check box; empty for none), in the one data
  // field object the layout keeps.
  TfwDataField& ControlByName(std::u16string_view aName);
  void UpdateControl(std::u16string_view aName, const Variant& Value);
  // Without a values text: "[" + IniName + "]" then "Name=value" per parameter, every line ended by CR
  // alone. Once a values text was loaded, the current values are written into it and it is answered.
  std::u16string AsIniString();

  // Remembers the row and loads its values text from column aSaveFieldName of table aSaveTableName.
  void LoadFromTable(int32_t aSaveID, const std::u16string& aSaveFieldName, const std::u16string& aSaveTableName);
  // Stores the values text into the remembered row; without one, traces "Unable to save layout \"%s\",
  // save-parameters have not been set" and stores nothing.
  void SaveToTable();
  void LoadFromIniStr(std::u16string_view aIniStr);

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);

  std::u16string SaveFieldName;
  std::u16string SaveTableName;

 private:
  void AddLayoutItem(TControl* aControl);
  void AddGroupedLayoutItem(TControl* aControl);
  void WriteValues();
  void ApplyValues();
  TfwMemIni& Values();

  std::unique_ptr<TfwMemIni> IniData;
  TLabel* FTitleLabel = nullptr;
  TfwDataField DataField;
  std::u16string FTitle;
};

}  // namespace kvr
