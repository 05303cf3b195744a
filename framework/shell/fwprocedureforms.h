// The parameter layout windows: a layout of generated editors with OK and Cancel (TfwLayoutForm), one
// editor per input parameter of a parameter list (TfwParamsForm), and the window that asks for a
// stored procedure's parameters before it runs, with a command to edit the procedure's catalog
// properties (TfwDBProcedureForm). The parameter and procedure windows are single instances, rebuilt
// at each use. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlvariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TControl;
class TfwDBProperties;
class TfwLayout;
class TKVRStoredProc;
class TLabel;
class TParam;
class TParams;
class TToolButton;

// The caption of a parameter window given no title.
inline constexpr char16_t SfwAutomatedParamsCaption[] = u"Automated Procedure Parameters Form";
// Names a parameter (or property) whose data type has no editor.
inline constexpr char16_t SfwNoControlForParameter[] = u"Unable to assigned control for parameter: \"%s\"";
inline constexpr char16_t SfwUnableToEncode[] =
    u"Unable to encode parameters, they may have been entered incorrectly.\r\rERROR UserMessage: \r";

// A layout of editors with OK (the main toolbar's Close button) and Cancel, and a message line on top.
class TfwLayoutForm : public TfwForm {
 public:
  // Centred on the main form, 480 wide; Close becomes "&OK", a "&Cancel" button follows.
  TfwLayoutForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwLayoutForm() override;
  std::u16string ClassName() const override { return u"TfwLayoutForm"; }

  // The message line (made once per rebuild) shows aText and the window grows by MessageGrowth();
  // an empty text adds nothing.
  virtual void SetUserMessage(const std::u16string& aText);
  // "name=value" CR LF for each named editor tagged above 0, in the layout's order. A value that
  // cannot be encoded says so, clears GoodToGo and answers what was encoded before it.
  virtual std::u16string ControlsToString();
  // An editor's value as text: edit, calculator and spin editors their text, a check box "true" or
  // "false", a date editor the engine's SQL date text, a memo its lines. Raises on a date the engine
  // cannot write; false for a control that is no editor.
  static bool EncodeControl(TControl* aControl, std::u16string& aText);

  // The editor tagged aTag, nullptr when none.
  TControl* EditorByTag(int32_t aTag) const;

  bool GoodToGo = false;
  TfwLayout* Layout = nullptr;
  TLabel* lblMessage = nullptr;
  TToolButton* tbCancel = nullptr;

 protected:
  // Frees the message line and every editor; client height 40.
  void Clear();
  // Places aEditor named after aName (cleaned) and tagged aPosition, with its name as caption.
  void AddEditor(TControl* aEditor, const std::u16string& aName, int32_t aPosition);
  // The editor for a value of aDataType, set to aValue (Null: empty, today for dates); nullptr for a
  // data type without one.
  TControl* MakeEditor(TFieldType aDataType, const Variant& aValue);
  virtual int32_t MessageGrowth() const { return 70; }
  virtual void CancelClick(TObject* Sender);

 private:
  void FreeMessage();
};

class TfwParamsForm : public TfwLayoutForm {
 public:
  TfwParamsForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwParamsForm() override;
  std::u16string ClassName() const override { return u"TfwParamsForm"; }

  // Keeps aParams (not owned) and rebuilds: height 28 + 28 per parameter + 30 per memo parameter,
  // one editor per input or input-output parameter; a data type without an editor is named in a
  // message.
  void SetParams(TParams* aParams);
  TParams* Params() const { return FParams; }
  // Name " = " value CR for every parameter.
  std::u16string ParamsAsString() const;
  void SetControlsReadOnly() {}
  // OK: GoodToGo, every parameter with an editor takes its encoded text, then closes.
  void tbCloseClick(TObject* Sender) override;

  // Asks for aParams in the one parameters window ("ParamsForm"); true when OK was used.
  static bool Execute(TParams& aParams, const std::u16string& aTitle, const std::u16string& aMessage);
  // The one parameters window, nullptr before its first use.
  static TfwParamsForm* Instance();

 protected:
  void ReadBack();
  TParams* FParams = nullptr;
};

class TfwDBProcedureForm : public TfwParamsForm {
 public:
  TfwDBProcedureForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwDBProcedureForm() override;
  std::u16string ClassName() const override { return u"TfwDBProcedureForm"; }

  // Asks for the input parameters of aStoredProc (prepared: its Params hold the procedure's) in the one
  // procedure window ("ParamsForm"). A parameter named "ID" holding a record of aTableName above 0 gets
  // the record's full name shown above the editors. True only when OK was used in this run: a window
  // closed otherwise (Cancel, its close box) answers false. aSomeParamsSet changes nothing.
  static bool Execute(TKVRStoredProc& aStoredProc, const std::u16string& aTitle, const std::u16string& aUserMessage,
                      const std::u16string& aTableName = {}, bool aSomeParamsSet = false);
  // The one procedure window, nullptr before its first use.
  static TfwDBProcedureForm* Instance();

  void SetStoredProc(TKVRStoredProc* aStoredProc);
  // Keeps the name and adds "Edit the procedure" once, enabled for security levels above 50.
  void SetProcedureName(const std::u16string& aName);
  const std::u16string& ProcedureName() const { return FProcedureName; }
  // After a confirmation, edits the procedure's catalog properties in the properties window.
  void EditPropertiesClick(TObject* Sender);

  TToolButton* tbEditProcedure = nullptr;

 private:
  std::u16string FProcedureName;
  std::unique_ptr<TfwDBProperties> FProperties;
  TKVRStoredProc* FStoredProc = nullptr;
};

// Installs the procedure window as the database object's procedure parameter window, and has
// Disconnect free the single parameter and procedure windows.
void InstallProcedureForms();
void FreeProcedureForms();

}  // namespace kvr
