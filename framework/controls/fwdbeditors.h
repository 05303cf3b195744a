// The small data-aware editors the layouts place for a record's columns (date, date and time, whole
// number, decimal number, text, check box, web link, file name, colour) and the label of the record's ID.
// The date, spin, calculator, text and date-and-time editors keep a look (bold, pink or green emphasis)
// chosen from their menu, saved per table and column through ISaveable. GUI thread only.
//
// Settings text of a look: section <TableName of the live query><field name> (joined directly), key
// "Color" (integer, default $00FFFFFF) and key "FontBold" (Boolean, default false).
#pragma once

#include "framework/dialogs/fwservices.h"
#include "platform/ui/editors/uidbeditors.h"
#include "platform/ui/uidatectrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TDataSource;
class TFieldDataLink;
class TfwPopupMenu;

inline constexpr TColor fwEmphasisPink = 0x00CCAAFF;
inline constexpr TColor fwEmphasisGreen = 0x0077CC99;
inline constexpr TColor fwEditorWhite = 0x00FFFFFF;
inline constexpr TColor fwEditorSilver = 0x00C0C0C0;
inline constexpr TColor fwURLBackground = 0x00BEFBFC;
inline constexpr TColor fwFileNameBackground = 0x00D6EEF5;

// The look of one saveable editor: its menu ("Set Font Bold", "Set Emphasis Colour Pink", "Set
// Emphasis Colour Green"), its settings text and their load and save. The editor owns it.
class TfwEditorLook {
 public:
  // Editor's colour and font are the look's; Binder answers the link whose source and field name the
  // section (nullptr while none). Changed runs after every change of colour or font.
  TfwEditorLook(TControl& Editor, std::function<TDBBinder*()> Binder, std::function<void()> Changed = {});
  TfwEditorLook(const TfwEditorLook&) = delete;
  TfwEditorLook& operator=(const TfwEditorLook&) = delete;
  ~TfwEditorLook();

  TfwSettingsIni& Ini() { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) { FIni = std::move(Value); }
  // Over a live query only: the colour stored (white when none) and bold when "FontBold" is true; a
  // false one leaves the font as it is.
  void LoadSettings();
  // Over a live query and after a menu click only: writes "Color" and "FontBold".
  void SaveSettings();
  bool NeedToSave() const { return FNeedToSave; }
  TfwPopupMenu* Menu() const { return FMenu; }
  // The menu's clicks: bold alone or no style; white when the colour is Colour now, else Colour.
  void ToggleBold();
  void ToggleColour(TColor Colour);

 private:
  // The section of the bound live query and field; false when the data set is no live query.
  bool Section(std::u16string& Name) const;
  TControl& FEditor;
  std::function<TDBBinder*()> FBinder;
  std::function<void()> FChanged;
  std::unique_ptr<TfwSettingsIni> FIni;
  TfwPopupMenu* FMenu = nullptr;
  bool FNeedToSave = false;
};

// An editor with a look, saveable through it.
template <class TBase>
class TfwSaveableEditor : public TBase, public ISaveable {
 public:
  TfwSettingsIni& Ini() override { return FLook.Ini(); }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override { FLook.SetIni(std::move(Value)); }
  void LoadSettings() override { FLook.LoadSettings(); }
  void SaveSettings() override { FLook.SaveSettings(); }
  TfwEditorLook& Look() { return FLook; }

 protected:
  explicit TfwSaveableEditor(TComponent* AOwner)
      : TBase(AOwner), FLook(*this, [this]() -> TDBBinder* { return &this->Binder(); }) {}
  TfwEditorLook FLook;
};

// A data-aware date edit: the field's day, kept with its time.
class TfwDBDateEditBase : public TDBControl<TDateEdit> {
 public:
  explicit TfwDBDateEditBase(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDBDateEditBase"; }
  // Opens the drop-down calendar; true when it shows.
  bool DropDown();
  bool DroppedDown() const;
};

class TfwDBDateEdit : public TfwSaveableEditor<TfwDBDateEditBase> {
 public:
  // F2 takes a date from the global date picker; Enter or Space opens the calendar.
  TfwDBDateEdit(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
  std::u16string ClassName() const override { return u"TfwDBDateEdit"; }
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
};

class TfwDBSpinEdit : public TfwSaveableEditor<TDBSpinEdit> {
 public:
  // Increment 1, width 60, the GUI font.
  TfwDBSpinEdit(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aDataField);
  std::u16string ClassName() const override { return u"TfwDBSpinEdit"; }
};

class TfwDBCalculatorEdit : public TfwSaveableEditor<TDBCalcEdit> {
 public:
  // Bound by the layout afterwards. Enter or Space opens the calculator.
  explicit TfwDBCalculatorEdit(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDBCalculatorEdit"; }
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
};

class TfwDBTextEdit : public TfwSaveableEditor<TDBTextEdit> {
 public:
  explicit TfwDBTextEdit(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDBTextEdit"; }
};

// One of the picker's two edits: the whole date-time of the field, its day or its time shown.
class TfwDBDateTimeEdit : public TDBControl<TDateTimePicker> {
 public:
  explicit TfwDBDateTimeEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDBDateTimeEdit"; }
};

// A date edit and a time edit of one field in a panel, with one look for both.
class TfwDateTimePicker : public TPanel, public ISaveable {
 public:
  // 172 × 23; the date edit fills the panel left of the 70-wide time edit.
  explicit TfwDateTimePicker(TComponent* aOwner);
  TfwDateTimePicker(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField);
  std::u16string ClassName() const override { return u"TfwDateTimePicker"; }

  TfwSettingsIni& Ini() override { return FLook.Ini(); }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override { FLook.SetIni(std::move(Value)); }
  void LoadSettings() override { FLook.LoadSettings(); }
  void SaveSettings() override { FLook.SaveSettings(); }
  TfwEditorLook& Look() { return FLook; }

  // The colour of both edits (read from the date edit).
  TColor EditColor() const { return DatePick->Color(); }
  void SetEditColor(TColor Value);
  const std::u16string& DataField() const { return DatePick->DataField(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* Datasource() const { return DatePick->DataSource(); }
  void SetDatasource(TDataSource* Value);
  bool ReadOnly() const { return DatePick->ReadOnly(); }
  // Read-only: 145 wide and both edits silver; editable again: 172 wide and white.
  void SetReadOnly(bool Value);

  TfwDBDateTimeEdit* DatePick = nullptr;
  TfwDBDateTimeEdit* TimePick = nullptr;

 private:
  void LookChanged();
  TfwEditorLook FLook;
};

// A web link of a text field; a double click opens it.
class TfwDBURLCombo : public TDBHyperLinkEdit {
 public:
  TfwDBURLCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField);
  std::u16string ClassName() const override { return u"TfwDBURLCombo"; }
};

// A Boolean field: checked true, unchecked false.
class TfwDBCheckBox : public TDBCheckBox {
 public:
  explicit TfwDBCheckBox(TComponent* AOwner);
  TfwDBCheckBox(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
  std::u16string ClassName() const override { return u"TfwDBCheckBox"; }
};

// A file name kept in a record: F2 or the first button opens the file through the desktop, F3 or the
// second picks a file name to store.
class TfwDBFileNameEdit : public TDBButtonEdit {
 public:
  TfwDBFileNameEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
  std::u16string ClassName() const override { return u"TfwDBFileNameEdit"; }
  // Opens the named file through the desktop's opener; a missing file, or a program (an executable
  // file or a desktop entry, which a record shared with other users must not start), is refused with a
  // message, as is a failure of the opener.
  void ShowFile();
  // Stores the file name the open dialog gives; "No Valid File Selected" otherwise.
  void LinkFile();
  void ButtonClick(int32_t Index) override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

  int32_t ShowFileButton = 0;
  int32_t LinkFileButton = 1;
};

// The message for an exit status of the desktop's opener (-1: it could not be started); empty for
// success and for a status that has none.
std::u16string ShellOpenMessage(int32_t aStatus);
// Whether the file would start a program when handed to the desktop's opener: a desktop entry (".desktop",
// any letter case) or a regular file with an execute bit (links followed).
bool IsProgramFile(std::u16string_view aFileName);
// A file name kept in a record that would start a program (IsProgramFile) is never handed to the
// shell: true after telling the user "File \"%s\" is a program and is not opened
// from a record".
bool RefuseProgramFile(std::u16string_view aFileName);

// Shows "<table>: data <field>: <value>" with the value grouped in thousands.
class TfwIDLabel : public TLabel {
 public:
  TfwIDLabel(TComponent* aOwner, const std::u16string& aTableName);
  ~TfwIDLabel() override;
  std::u16string ClassName() const override { return u"TfwIDLabel"; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  TfwPopupMenu* Menu() const { return FMenu; }
  std::u16string TableName;

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  TfwPopupMenu* FMenu = nullptr;
};

// A colour kept as an integer; its menu's "Non-standard colours" picks one through the colour dialog.
class TfwColourEdit : public TDBColorEdit {
 public:
  explicit TfwColourEdit(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwColourEdit"; }
  void NonStandardColoursClick();
  TfwPopupMenu* Menu() const { return FMenu; }

 private:
  TfwPopupMenu* FMenu = nullptr;
};

}  // namespace kvr
