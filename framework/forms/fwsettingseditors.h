// The input forms that hold the framework's own controls: the script editor of a resource's script, the
// larger spreadsheet window over a spreadsheet field, and the layout settings form that restyles every
// data-entry layout at once. The framework's lower units make the first two by registered class name;
// the layout menu shows the third through ShowGlobal. GUI thread only.
#pragma once

#include "framework/controls/fwspreadsheet.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/model/fwscripteditorseam.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TAction;
class TActionList;
class TButton;
class TColorEdit;
class TComboBox;
class TDataSource;
class TDM;
class TfwBaseLayout;
class TfwBaseSyntaxEdit;
class TfwDBSpreadSheet;
class TfwPopupMenu;
class TPanel;
class TSheetFormulaBar;
class TSpinEdit;

inline constexpr std::u16string_view SfwNoScriptResourceID = u"Unable to save Script, no ResourceID provided";
inline constexpr std::u16string_view SfwScriptSaved = u"Script saved";
inline constexpr std::u16string_view SfwScriptChangedQuestion =
    u"Script has been changed, are you sure you want to exit?";
inline constexpr std::u16string_view SfwSheetChangedQuestion = u"Data has been changed, post to database?";
inline constexpr std::u16string_view SfwNotConnectedNoQuery = u"Not connected to database, unable to run query";
// Where the layout settings form keeps its arrangement (for every user).
inline constexpr std::u16string_view SfwLayoutSettingsSection = u"DataLayoutSettingsLayout";
inline constexpr std::u16string_view SfwLayoutSettingsKey = u"LayoutSettings";

// Edits the script that a resource keeps in the ObjectProperties column of Resources: Test compiles it
// on the caller's script module, Save writes it to the row and the cached resource. Test is disabled
// while no module is given; Save is disabled until a key is pressed in the editor, and again after a
// save. Closing with unsaved edits asks first.
class TfwScriptEditorForm : public TfwBaseInputForm, public IfwScriptEditorForm {
 public:
  explicit TfwScriptEditorForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwScriptEditorForm"; }

  int32_t ResourceID() const { return FResourceID; }
  // Stores the identity; while connected, a cached resource of that identity puts its ObjectProperties
  // into the editor through SetScriptContent.
  void SetResourceID(int32_t aID) override;
  // The text last written here or saved (edits that were not saved do not change it).
  std::u16string ScriptContent() const override { return FScriptContent; }
  // Stores the text and shows it in the editor.
  void SetScriptContent(const std::u16string& aScript) override;
  // The module Test compiles on (not owned; nullptr: none, and Test is disabled).
  void SetDataModule(TDM* aDM) override;

  // Gives DM the editor and its text and compiles the text: a success shows "Compiled OK, tests
  // complete" in a message box, a failure the module's own box with the compiler's error.
  void TestClick();
  // Raises SfwNoScriptResourceID for an identity below 1, SfwNotConnectedNoQuery without a database;
  // otherwise writes the editor's text to the row (text and identity as parameters) and the cached
  // resource, shows "Script saved" and disables Save. Database errors reach the caller.
  void SaveClick();

  TButton* btnClose = nullptr;
  TButton* btnTest = nullptr;
  TfwBaseSyntaxEdit* ScriptEdit = nullptr;
  TButton* btnSave = nullptr;
  // Given by the caller, not owned.
  TDM* DM = nullptr;

 private:
  void CloseQueryCheck(bool& CanClose);

  int32_t FResourceID = 0;
  std::u16string FScriptContent;
};

// The larger, stay-on-top window over a spreadsheet kept in a database field: a formula bar, the
// alignment and wrap actions on the current cell (in the "..." menu and the bar's context menu) and the
// sheet. Closing while the field's data set is being edited asks whether to post it.
class TfwSpreadsheetForm : public TfwBaseInputForm, public IfwSpreadsheetForm {
 public:
  explicit TfwSpreadsheetForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSpreadsheetForm"; }

  // Passed through to SpreadSheet.
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  std::u16string DataField() const;
  void SetDataField(const std::u16string& Value);
  void SetDataBinding(TDataSource* aDataSource, const std::u16string& aDataField) override;

  TActionList* ActionList = nullptr;
  TPanel* ToolPanel = nullptr;
  TSheetFormulaBar* SpreadSheetFormulaBar = nullptr;
  TAction* AlignVerticalTop = nullptr;
  TAction* AlignVerticalCenter = nullptr;
  TAction* AlignVerticalBottom = nullptr;
  TAction* AlignHorizontalLeft = nullptr;
  TAction* AlignHorizontalCenter = nullptr;
  TAction* AlignHorizontalRight = nullptr;
  // Turns the current cell's wrap over.
  TAction* TextWrap = nullptr;
  // Opens PopUpMenu at the mouse pointer.
  TButton* btnMenu = nullptr;
  TfwPopupMenu* PopUpMenu = nullptr;
  TfwDBSpreadSheet* SpreadSheet = nullptr;

 private:
  TAction* AddSheetAction(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aExecute);
  // Changes the current cell's style through Change.
  void RestyleCurrentCell(const std::function<void(TSheetStyle&)>& Change);
  void CloseQueryCheck(bool& CanClose);
};

// The global look of every data-entry layout: fonts, colours and paddings of the settings, applied to
// the shared layout look at each change and saved only by "Update and Close". One shared form for the
// program's life; its edits are filled once, when it is made.
class TfwLayoutSettingsForm : public TfwBaseInputForm {
 public:
  explicit TfwLayoutSettingsForm(TComponent* AOwner);
  ~TfwLayoutSettingsForm() override;
  std::u16string ClassName() const override { return u"TfwLayoutSettingsForm"; }

  // Makes the shared form on first use (owned by the main form, else the application) and shows it
  // without waiting; Sender is ignored (a menu handler).
  static void ShowGlobal(TObject* Sender = nullptr);
  // The shared form; nullptr before the first ShowGlobal and after it was freed.
  static TfwLayoutSettingsForm* Global();

  // Copies every edit into its setting and re-applies the shared layout look; saves nothing. Ignored
  // until SetupDone.
  void ApplySettings();
  // Opens the colour dialog at aEdit's colour and puts the answer into it (which applies it).
  void PickNonStandardColour(TColorEdit* aEdit);
  // Saves the global settings and closes the form.
  void UpdateStyleClick();

  TfwBaseLayout* SettingsLayout = nullptr;
  TColorEdit* edBackgroundColor = nullptr;
  TColorEdit* edGroupFontColor = nullptr;
  TColorEdit* edLabelFontColor = nullptr;
  TColorEdit* edEditTextColor = nullptr;
  TSpinEdit* edGroupFontSize = nullptr;
  TSpinEdit* edPadRight = nullptr;
  TSpinEdit* edPadLeft = nullptr;
  TSpinEdit* edPadTop = nullptr;
  TSpinEdit* edPadBottom = nullptr;
  TSpinEdit* edLabelFontSize = nullptr;
  TSpinEdit* edEditFontSize = nullptr;
  TComboBox* edFontName = nullptr;
  TButton* btnUpdateStyle = nullptr;
  // The edits hold the settings; changes before that are not applied.
  bool SetupDone = false;

 private:
  TColorEdit* AddColorEdit(const std::u16string& aName);
  TSpinEdit* AddSpinEdit(const std::u16string& aName);
  void FillEdits();
  // Stores the built-in arrangement when the settings store holds none.
  void StoreDefaultArrangement();
};

// The built-in arrangement of the layout settings form, in the layout control's text form.
std::u16string fwDefaultLayoutSettingsArrangement();

// Registers the script editor, the spreadsheet window and the layout settings form under their class
// names.
void RegisterSettingsEditorClasses();

}  // namespace kvr
