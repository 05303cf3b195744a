/*
 * Writes the current Status or Types row as an INSERT script and hands it to the SQL editor. The
 * two public script functions differ only in their table, header word and column list;
 * RowToSQLScript does the work for both. It builds the column names and the values in one pass, so
 * the two lists stay in step when the row lacks a column. The commands pass their script function
 * to ReverseEngineerRow, which asks the questions and checks that the query is open.
 */
#include "framework/model/fwstatussql.h"

#include "engine/base/kvrstredit.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsearchesq.h"
#include "framework/model/fwstatustypes.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <initializer_list>
#include <string_view>

namespace kvr {

namespace {

struct TScriptColumn {
  // As written in the column list; the row's field is the name without quotes.
  std::u16string_view Written;
  // True writes the value as a quoted literal, false writes the field's text bare, as for a
  // number.
  bool Text;
};

// A comment line ends at a line break: any in a name would put the rest of it into the statement.
std::u16string OneLine(std::u16string Text) {
  for (char16_t& C : Text)
    if (C == u'\r' || C == u'\n') C = u' ';
  return Text;
}

std::u16string ScriptValue(const TField& aField, bool aText) {
  // Tested before the kind of column, so a null text is exported as NULL and not as a quoted
  // literal.
  if (aField.IsNull()) return u"NULL";
  return aText ? QuoteString(aField.AsString(), u'\'') : aField.AsString();
}

std::u16string RowToSQLScript(TDataSet& aRow, std::u16string_view aTable, std::u16string_view aKind,
                              std::initializer_list<TScriptColumn> aColumns, bool aIncludeID) {
  std::u16string Names, Values;
  // Adds one column to both lists, or to neither when the row has no such field. A separator is
  // written only once a name is there, so skipping the first columns leaves no leading comma.
  auto Add = [&](std::u16string_view aWritten, bool aText) {
    std::u16string FieldName(aWritten);
    // The lookup needs the bare name: "Name" in quotes is looked up as Name, but goes into the
    // column list with its quotes. The written name must not be empty, since its first character
    // is read.
    if (FieldName.front() == u'"') FieldName = FieldName.substr(1, FieldName.size() - 2);
    const TField* Field = aRow.FindField(FieldName);
    if (Field == nullptr) return;
    if (!Names.empty()) {
      Names += u", ";
      Values += u", ";
    }
    Names += aWritten;
    Values += ScriptValue(*Field, aText);
  };
  // Goes first so that ID leads the column list. An ID of 7 and a LogicalOrder of 3 give "(ID,
  // LogicalOrder" and "(7, 3".
  if (aIncludeID) Add(u"ID", false);
  for (const TScriptColumn& Column : aColumns) Add(Column.Written, Column.Text);
  // These serve the header only; a missing field leaves its place there empty.
  const TField* Name = aRow.FindField(u"Name");
  const TField* LinkTable = aRow.FindField(u"LinkTable");
  const std::u16string Header = u"-- QUORRA AUTOMATED SQL FOR " + OneLine(Name ? Name->AsString() : u"") + u" " +
                                OneLine(UpperCaseStr(LinkTable ? LinkTable->AsString() : u"")) + u" " +
                                std::u16string(aKind) + u" --\r";
  return Header + u"INSERT INTO " + std::u16string(aTable) + u" \r(" + Names + u")\r VALUES\r(" + Values + u") \r!\r";
}

// Asks both questions and hands the script of the query's row to the SQL editor.
template <class Q>
void ReverseEngineerRow(Q& aQuery, std::u16string (*aScript)(TDataSet&, bool)) {
  if (!fwAdminConfirmed(SfwExportRecordToSQL)) {
    ShowTimedMessage(u"Process cancelled");
    return;
  }
  const bool IncludeID = MessageDlg(SfwIncludeIDQuestion, mtConfirmation, mbYesNo) == mrYes;
  // Reading a row needs an open query; with a closed one the command ends here without a script.
  if (!aQuery.Active()) return;
  fwAddSQLToEditor(aScript(aQuery, IncludeID));
}

}  // namespace

std::u16string StatusRowToSQLScript(TDataSet& aRow, bool aIncludeID) {
  // LogicalOrder and Color go in bare, the other three as quoted text.
  return RowToSQLScript(aRow, u"Status", u"Status",
                        {{u"LogicalOrder", false},
                         {u"\"Name\"", true},
                         {u"LinkTable", true},
                         {u"Description", true},
                         {u"Color", false}},
                        aIncludeID);
}

std::u16string TypesRowToSQLScript(TDataSet& aRow, bool aIncludeID) {
  // The table is Types but the header word is "Type". LinkField is exported too, because a type
  // belongs to a field of a table.
  return RowToSQLScript(aRow, u"Types", u"Type",
                        {{u"\"Name\"", true},
                         {u"LinkTable", true},
                         {u"LinkField", true},
                         {u"Description", true},
                         {u"Color", false}},
                        aIncludeID);
}

void TStatusQ::Reverse_Engineer_To_SQL() { ReverseEngineerRow(*this, &StatusRowToSQLScript); }

void TTypesQ::Reverse_Engineer_To_SQL() { ReverseEngineerRow(*this, &TypesRowToSQLScript); }

void RegisterStatusTypesRecordCommands() {
  // Each class gets its own entry, with the same command name and security level.
  RegisterRecordCommands<TStatusQ>(
      u"TStatusQ", {{u"Reverse_Engineer_To_SQL", &TStatusQ::Reverse_Engineer_To_SQL, fwReverseEngineerSecurityLevel}});
  RegisterRecordCommands<TTypesQ>(
      u"TTypesQ", {{u"Reverse_Engineer_To_SQL", &TTypesQ::Reverse_Engineer_To_SQL, fwReverseEngineerSecurityLevel}});
}

}  // namespace kvr
