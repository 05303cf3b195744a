// The small modal form that asks for a few typed values, one labelled editor per named item, with OK
// and Cancel; given a table and a WHERE clause, OK writes the entered values into the selected rows
// with one UPDATE whose values are all parameters, and logs the change. Given a data set (or a
// statement through Execute) it makes one editor per field of it. GUI thread only.
#pragma once

#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TDataSet;
class TDateTimePicker;
class TField;
class TfwComboBox;
class TMemo;

enum TfwDataEntryType : uint8_t {
  detAuto,
  detString,
  detFloat,
  detCurrency,
  detDate,
  detInteger,
  detBoolean,
  detLookup,
  detMemo,
  detStringList
};

inline constexpr std::u16string_view SfwConfirmDataEntry = u"Change selected records so fields match new values?";

// One value editor: a date picker, a combo (yes/no, look-up, pick list) or a plain edit.
class TfwDataEdit : public TComponent {
 public:
  // The editor is parented to aParent; aLUString names the resource whose SQL fills a look-up.
  TfwDataEdit(TComponent* aOwner, TWinControl* aParent, const std::u16string& aName, const Variant& aValue,
              TfwDataEntryType aDataType, const std::u16string& aLUString = {});
  // An editor for aField: a look-up over resource aLUString when it is given, else of the field's
  // kind; named after the field and showing its value.
  TfwDataEdit(TComponent* aOwner, TWinControl* aParent, TField* aField, const std::u16string& aLUString = {});
  std::u16string ClassName() const override { return u"TfwDataEdit"; }

  const Variant& DataValue() const { return FDataValue; }
  // Null changes nothing; otherwise shown (a date in the picker, memo and pick lists not at all).
  void SetDataValue(const Variant& Value);
  // A date as "yyyy-mm-dd", a memo as empty, anything else as the editor's text.
  std::u16string AsString() const;

  TWinControl* FCustomEdit = nullptr;
  std::u16string FieldName;
  TfwDataEntryType DataType = detAuto;
  std::u16string LUString;

 private:
  Variant FDataValue;
};

// The editors' panel: a heading, then a label and an editor per row.
class TfwDataEntryPanel : public TPanel {
 public:
  explicit TfwDataEntryPanel(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDataEntryPanel"; }

  TfwDataEdit* AddRow(const std::u16string& aName, const Variant& aValue, TfwDataEntryType aDataType);
  // A closer-set row in the small font for a data set's field.
  TfwDataEdit* AddFieldRow(TField* aField);
  // Frees every row's label and editor; the heading stays.
  void Clear();
  // The AsString of the last editor of that name; "-1" for none or a blank one.
  std::u16string ItemValue(const std::u16string& aFieldName) const;
  // "Name = :Pn" for each editor with a value (memos excepted), joined by ", "; Pn is the n-th term.
  std::u16string SQLStr() const;
  // The editors that give a term, in creation order: parameter Pn is the n-th.
  std::vector<TfwDataEdit*> TermEditors() const;

  int32_t ItemCount = 0;

 private:
  void PlaceRow(TfwDataEdit* aEditor, TLabel* aLabel, int32_t aTop);
  std::vector<TfwDataEdit*> FEditors;
  std::vector<TLabel*> FLabels;
};

class TfwDataEntryForm : public TForm {
 public:
  // aTableName and aWhereClause (which may hold a %d for the identity) say what OK updates; empty, OK
  // only sets DataDone.
  TfwDataEntryForm(TComponent* aOwner, const std::u16string& aTableName, const std::u16string& aWhereClause);
  std::u16string ClassName() const override { return u"TfwDataEntryForm"; }

  void AddItem(const std::u16string& aItemName, const Variant& aDefaultValue, TfwDataEntryType aDataType);
  // A pick-list row over the comma list.
  void AddListItem(const std::u16string& aItemName, const std::u16string& aCommaString);
  std::u16string ItemValue(const std::u16string& aName) const { return DEPanel->ItemValue(aName); }
  // The UPDATE with its parameters unfilled and the identity placeholder left in; empty without a
  // table, a WHERE clause or any value.
  std::u16string ResultSQLStr() const;
  // Confirms (unless NoTestOnClose) and runs the UPDATE; a failing one is shown, logs nothing and
  // leaves DataDone false. Closes in every case.
  virtual void btnOKClick(TObject* Sender);
  virtual void btnCancelClick(TObject* Sender);
  bool ReadOnly() const { return FReadOnly; }
  // Disables OK and Cancel while true; Execute opens its statement read-only then.
  void SetReadOnly(bool Value);

  TDataSet* Dataset() const { return FDataset; }
  // Replaces the rows by one per field of Value (the form does not own it); the form's height becomes
  // 35 for each field.
  virtual void SetDataset(TDataSet* Value);
  virtual void AddFieldItem(TField* aField);
  // Opens DataSQLStr on the shared query (its %d filled with aID, which becomes ID, unless aID is 0)
  // and shows its fields; a timed message and nothing else without a statement. A statement that does
  // not open leaves the rows as they were.
  virtual void Execute(int32_t aID);
  bool CloseDatasetOnClose() const { return FCloseDatasetOnClose; }
  // True: closing the form closes the held data set and makes it writable again.
  void SetCloseDatasetOnClose(bool Value);
  virtual void DoCloseQuery(TObject* Sender, bool& CanClose);
  // Each text is a new line of the help memo beside the buttons, made at the first one.
  void SetHelpMemo(const std::u16string& Value);

  TPanel* ControlsHolderPanel = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TfwDataEntryPanel* DEPanel = nullptr;
  int32_t ID = 0;
  std::u16string TableName;
  std::u16string WhereClause;
  bool DataDone = false;
  bool NoTestOnClose = false;
  // The statement whose fields Execute makes editors of; may hold a %d for the identity.
  std::u16string DataSQLStr;
  TMemo* FHelpMemo = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Runs the UPDATE for ID; false, after showing the error, when it fails.
  bool RunUpdate();
  bool FReadOnly = false;
  bool FCloseDatasetOnClose = false;
  TDataSet* FDataset = nullptr;
};

// The unit's start and end: write "uDataEntryForm Initialization" and "uDataEntryForm Finalization".
void DataEntryFormInitialization();
void DataEntryFormFinalization();

}  // namespace kvr
