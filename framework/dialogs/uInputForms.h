// The framework's small modal input forms: their common base (the product logo at the bottom left, a
// tool-window frame and the input forms' colour); the user log-on form with its change-password form and
// the password scrambler; the database settings form, the business-object export form and the framework
// test selection form. Members build their controls in CreateGUI, which runs once
// the form is made (before its first show); callers keep a form, show it modally and read its public
// state afterwards. GUI thread only.
#pragma once

#include "platform/rtl/rtlpersistent.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class IfwLookupCombo;
class TBitBtn;
class TButton;
class TCheckBox;
class TCheckListBox;
class TComboBox;
class TEdit;
class TImage;
class TKVRQuery;
class TLabel;
class TLabeledEdit;
class TPanel;

// The base's designed look.
inline constexpr TColor fwBaseInputFormColor = RGB(243, 221, 175);
inline constexpr int32_t fwBaseInputFormClientWidth = 587;
inline constexpr int32_t fwBaseInputFormClientHeight = 407;

class TfwBaseInputForm : public TForm {
 public:
  // Builds the designed form with the logo. Members are made with Make (or CreateForm): CreateGUI runs
  // when construction is complete, so a member's own set-up that must follow its CreateGUI goes into
  // its AfterConstruction after the inherited call.
  explicit TfwBaseInputForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBaseInputForm"; }

  // The logo picture (48 × 48, anchored to the left and bottom edges).
  TImage* imgQuorraLogo() const { return FLogo; }

 protected:
  // Names the form Base, or Base + "_1", "_2"… when the owner holds that name already.
  void SetFormName(const std::u16string& Base);
  // Sets the form colour to the installed settings' DialogFormsColor; an override that does not call
  // it keeps the designed colour.
  void CreateGUI() override;
  void AfterConstruction() override;

 private:
  TImage* FLogo = nullptr;
};

// The stored form of a password in the Password column of People. Key holds the first two characters of
// the user's FullName (a missing one counts as code 0). Each password character c becomes the character
// ((k + c) mod 95) + 32, k being the first key character at even positions and the second at odd ones;
// the result is the second key character, those characters, then the first key character, with every
// double quote and apostrophe (framing included) turned into a blank. "x" keyed "Ab" gives "bzA".
std::u16string ScramblePassword(std::u16string_view Password, std::u16string_view Key);

// Asks for the current password and a new one twice; the caller stores the new one when PasswordChanged
// is true after the modal run. Enter presses OK (the default button).
class TfwChangePasswordForm : public TfwBaseInputForm {
 public:
  explicit TfwChangePasswordForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwChangePasswordForm"; }

  // The text of the first new-password edit.
  std::u16string NewPassword() const;

  TBitBtn* btnChangePword = nullptr;
  TBitBtn* btnOK = nullptr;
  TLabeledEdit* lbCurrPassWord = nullptr;
  TLabeledEdit* lbNewPassWord1 = nullptr;
  TLabeledEdit* lbNewPassWord2 = nullptr;
  // The password the caller has checked; the form refuses to open while it is blank.
  std::u16string CurrentPassword;
  // True once the user confirmed a new password in this show: every show starts false, and a change of
  // either new-password edit after the confirmation takes it back.
  bool PasswordChanged = false;

 protected:
  void CreateGUI() override;
  void DoShow() override;

 private:
  void CurrentPasswordExit();
  void ChangeClick();
};

// The log-on of a program's user against the current staff rows of People that have a password: pick the
// name, type the password, Log On (or Enter in the password edit). Caller contract: create, ShowModal,
// then read PasswordOK, AuthorID and SecurityLevel, then free. The names come through the registered
// lookup combo (fwlookupcombo.h); the password check reads People on the services' database and session
// through a query of the form's own; a new password is stored through the services' statement runner.
class TfwDBLogOnForm : public TfwBaseInputForm {
 public:
  explicit TfwDBLogOnForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDBLogOnForm"; }

  // The identity of the chosen user; -1 when nothing is chosen.
  int32_t AuthorID();
  void ClearPassword();
  // Checks the typed password against the chosen user's stored one (the scrambled form, or the initial
  // staff password while that is what is stored) and sets PasswordOK and SecurityLevel; a failure shows
  // "Password Incorrect". Database errors reach the caller.
  bool CheckPassword();
  // The typed password scrambled with the chosen name's first two characters.
  std::u16string ScrambledPassword();

  TLabel* lblPassword = nullptr;
  TEdit* edtPassword = nullptr;
  // Made at the first Change Password that passed the check.
  TfwChangePasswordForm* ChangePasswordForm = nullptr;
  TComboBox* AuthorCombo = nullptr;
  TButton* btnChangePassword = nullptr;
  TButton* btnOK = nullptr;
  TLabel* lblDetails = nullptr;
  TLabel* lblUser = nullptr;
  // True once a password check passed and nothing cleared it.
  bool PasswordOK = false;
  // The user's SecurityLevelID, 0 while not logged on.
  int32_t SecurityLevel = 0;

 protected:
  void CreateGUI() override;
  void DoShow() override;

 private:
  void LogOnClick();
  void ChangePasswordClick();
  void CloseQueryCheck(bool& CanClose);
  // Asks "Incorrect Password, retry?"; true for Yes.
  bool AskRetry();
  // Ends the log-on declined: not logged on, and the form closes without asking again.
  void Decline();
  TKVRQuery* LocalQ = nullptr;
  IfwLookupCombo* FAuthorLookup = nullptr;
  bool FDeclined = false;
};

// The database, password, server address and port, and configuration folder to connect with. Escape
// presses Cancel, Enter presses Apply once a key in an edit (or the caller) enabled it.
class TfwDBSettingsForm : public TfwBaseInputForm {
 public:
  explicit TfwDBSettingsForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDBSettingsForm"; }

  std::u16string DatabaseName() const;
  void SetDatabaseName(const std::u16string& Value);
  std::u16string DBPassword() const;
  void SetDBPassword(const std::u16string& Value);
  std::u16string RemoteIP() const;
  void SetRemoteIP(const std::u16string& Value);
  std::u16string ConfigFolder() const;
  void SetConfigFolder(const std::u16string& Value);
  // 0 for an empty edit; a text that is no whole number is reported in a message and read as its
  // leading digits (0 when none).
  int32_t Port() const;
  void SetPort(int32_t Value);

  TLabel* lblDBName = nullptr;
  TEdit* edtDatabaseName = nullptr;
  TLabel* lbDatabaseDir = nullptr;
  TEdit* edtMainFolder = nullptr;
  TLabel* lbReportsDir = nullptr;
  TEdit* edtRemoteIP = nullptr;
  TEdit* edtPort = nullptr;
  TEdit* edtPassword = nullptr;
  TButton* CancelButton = nullptr;
  // True once the user pressed Apply in the current show; every show starts false, so a Cancel after an
  // earlier Apply reports no Apply.
  bool Apply = false;
  // Captioned "Apply": disabled until a key in an edit (or the caller) enables it, and again once pressed.
  TButton* CloseButton = nullptr;

 protected:
  void CreateGUI() override;
  void DoShow() override;
};

// Which parts of a business object's SQL to export: the caller adds a part for each ticked box when
// ActionConfirmed is true after the modal run. Escape presses Cancel, Enter presses OK.
class TfwBusObjExportForm : public TfwBaseInputForm {
 public:
  explicit TfwBusObjExportForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBusObjExportForm"; }

  // Set by the last button pressed: true for OK, false for Cancel; closing by the frame keeps it.
  bool ActionConfirmed = false;
  TCheckBox* cbFunctions = nullptr;
  TLabel* lbTitle = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TCheckBox* cbCreate = nullptr;
  TCheckBox* cbBO = nullptr;
  TCheckBox* cbTypes = nullptr;
  TCheckBox* cbSearches = nullptr;
  TCheckBox* cbStatus = nullptr;
  TCheckBox* cbResources = nullptr;

 protected:
  void CreateGUI() override;
};

// Which framework self-tests to run, on which business objects. The caller's OnExecute runs the tests
// (Execute disables its button until the run or Close enables it again) and reads the ticks below.
class TfwFrameworkTestSelectionForm : public TfwBaseInputForm {
 public:
  explicit TfwFrameworkTestSelectionForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFrameworkTestSelectionForm"; }

  // The checked business objects in list order, joined with ","; "" when none is checked.
  std::u16string BOList() const;
  // The list becomes the items of Value read as comma text (commas or blanks between items, double
  // quotes around an item that holds them), every one checked.
  void SetBOList(const std::u16string& Value);
  bool ExecuteEnabled() const;
  void SetExecuteEnabled(bool Value);
  const TNotifyEvent& OnExecute() const { return FOnExecute; }
  void SetOnExecute(TNotifyEvent Value) { FOnExecute = std::move(Value); }

  // The ticks, each its box's checked state.
  bool TestDiaryScripts() const;
  bool TestViewScripts() const;
  bool TestListScripts() const;
  bool TestDisplayScripts() const;
  bool TestSummaryScripts() const;
  bool TestSearches() const;
  bool TestSearchesAndOpen() const;
  bool TestResources() const;
  bool ShowResources() const;
  bool TestDatabaseViews() const;
  bool TestDatabaseFunctions() const;
  bool TestDatabaseProcedures() const;
  bool TestInternalSQL() const;
  bool TestAppGrids() const;
  bool TestRelationships() const;
  bool TestImagesGrid() const;
  bool TestUIDDashboard() const;
  bool TestCSVImportUtil() const;
  bool TestDBMgtUtil() const;
  bool TestDBModeller() const;
  bool TestResourcesTree() const;
  bool TestDataUpdateForm() const;
  bool TestEditFormsOpen() const;
  bool TestEditformsDashboards() const;
  bool TestEditformsReports() const;
  bool TestEditFormsEdit() const;
  bool TestEditFormsInsert() const;
  bool TestEditFormsActions() const;

  TLabel* AppUILabel = nullptr;
  TLabel* BusObjLabel = nullptr;
  TLabel* DatabaseSchemaLabel = nullptr;
  TLabel* EditFormsLabel = nullptr;
  TLabel* OtherTestsLabel = nullptr;
  TLabel* TableAttributesLabel = nullptr;
  TLabel* WhatToTest = nullptr;
  TPanel* MainPanel = nullptr;
  TPanel* BusObjPanel = nullptr;
  TButton* ExecuteButton = nullptr;
  TButton* CloseButton = nullptr;
  TButton* SelectUnSelectButton = nullptr;
  TButton* UnselectAllButton = nullptr;
  TCheckListBox* BOListBox = nullptr;
  TCheckBox* cbTestDiaryScripts = nullptr;
  TCheckBox* cbTestViewScripts = nullptr;
  TCheckBox* cbTestListScripts = nullptr;
  TCheckBox* cbTestDisplayScripts = nullptr;
  TCheckBox* cbTestSummaryScripts = nullptr;
  TCheckBox* cbTestSearches = nullptr;
  TCheckBox* cbTestSearchesAndOpen = nullptr;
  TCheckBox* cbTestResources = nullptr;
  TCheckBox* cbShowResources = nullptr;
  TCheckBox* cbTestDatabaseViews = nullptr;
  TCheckBox* cbTestDatabaseFunctions = nullptr;
  TCheckBox* cbTestDatabaseProcedures = nullptr;
  TCheckBox* cbTestInternalSQL = nullptr;
  TCheckBox* cbTestAppGrids = nullptr;
  TCheckBox* cbTestRelationships = nullptr;
  TCheckBox* cbTestImagesGrid = nullptr;
  TCheckBox* cbTestUIDDashboard = nullptr;
  TCheckBox* cbTestCSVImportUtil = nullptr;
  TCheckBox* cbTestDBMgtUtil = nullptr;
  TCheckBox* cbTestDBModeller = nullptr;
  TCheckBox* cbTestResourcesTree = nullptr;
  TCheckBox* cbTestDataUpdateForm = nullptr;
  TCheckBox* cbTestEditFormsOpen = nullptr;
  TCheckBox* cbTestEditformsDashboards = nullptr;
  TCheckBox* cbTestEditformsReports = nullptr;
  TCheckBox* cbTestEditFormsEdit = nullptr;
  TCheckBox* cbTestEditFormsInsert = nullptr;
  TCheckBox* cbTestEditFormsActions = nullptr;

 protected:
  void CreateGUI() override;

 private:
  void ExecuteClick(TObject* Sender);
  void UncheckAll();
  void SelectUnSelect();
  TNotifyEvent FOnExecute;
};

// The unit's start and end: write "uInputForms Initialization" and "uInputForms Finalization".
void InputFormsInitialization();
void InputFormsFinalization();

}  // namespace kvr

// The image viewer belongs to the input forms.
#include "framework/dialogs/fwimageviewer.h"
