// The small modal form that asks for a few typed values, one labelled editor per named item, with OK
// and Cancel; given a table and a WHERE clause, OK writes the entered values into the selected rows
// with one UPDATE whose values are all parameters, and logs the change. GUI thread only.
#pragma once

#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TDateTimePicker;
class TfwComboBox;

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
  // The AsString of the last editor of that name; "-1" for none or a blank one.
  std::u16string ItemValue(const std::u16string& aFieldName) const;
  // "Name = :Pn" for each editor with a value (memos excepted), joined by ", "; Pn is the n-th term.
  std::u16string SQLStr() const;
  // The editors that give a term, in creation order: parameter Pn is the n-th.
  std::vector<TfwDataEdit*> TermEditors() const;

  int32_t ItemCount = 0;

 private:
  std::vector<TfwDataEdit*> FEditors;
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
  // Disables OK and Cancel while true.
  void SetReadOnly(bool Value);

  TPanel* ControlsHolderPanel = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TfwDataEntryPanel* DEPanel = nullptr;
  int32_t ID = 0;
  std::u16string TableName;
  std::u16string WhereClause;
  bool DataDone = false;
  bool NoTestOnClose = false;

 private:
  // Runs the UPDATE for ID; false, after showing the error, when it fails.
  bool RunUpdate();
  bool FReadOnly = false;
};

}  // namespace kvr
