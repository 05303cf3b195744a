/*
 * Builds the SELECT statement for exporting chosen fields of a business object. Setting the object
 * lists its table and, for a master, each extension, and composes the FROM part at once; selecting
 * fields then only flips flags, and SQLStr puts the parts together on demand. Aliases are not
 * stored but derived from a table's position in TableNameList, so the list must keep its order
 * between setting the object and calling SQLStr.
 */
#include "framework/model/fwboexporter.h"

#include "engine/sql/kvrsqlbuild.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlformat.h"

#include <algorithm>
#include <array>
#include <memory>

namespace kvr {

namespace {

// Words that open or close a part of a query, or that the framework's own statements always quote as
// names: bare, they read as the keyword to people and to other readers of the text.
constexpr std::array<std::u16string_view, 34> ExportClauseWords = {
    u"ALL",   u"AND",   u"AS",     u"BY",     u"CROSS",     u"CURRENT", u"DISTINCT", u"ELSE",  u"END",
    u"EXCEPT", u"FALSE", u"FROM",  u"FULL",   u"GROUP",     u"HAVING",  u"IN",       u"INNER", u"INTERSECT",
    u"INTO",  u"JOIN",  u"LEFT",   u"NOT",    u"NULL",      u"ON",      u"OR",       u"ORDER", u"OUTER",
    u"RIGHT", u"SELECT", u"TOP",   u"TRUE",   u"UNION",     u"VALUE",   u"WHERE"};

}  // namespace

// Clause words are compared without regard to letter case, so a field named Order or ORDER is
// quoted alike.
std::u16string ExportIdentifier(std::u16string_view aName) {
  const bool ClauseWord = std::any_of(ExportClauseWords.begin(), ExportClauseWords.end(),
                                      [&](std::u16string_view Word) { return CompareText(Word, aName) == 0; });
  if (IsPlainIdentifier(aName) && !ClauseWord) return std::u16string(aName);
  return QuoteIdentifier(aName);
}

TfwBusObjDataExporter::TfwBusObjDataExporter(TComponent* AOwner) : TComponent(AOwner) {}

// Withdraws the request for notice, so that a business object outliving the exporter does not
// notify a destroyed component.
TfwBusObjDataExporter::~TfwBusObjDataExporter() {
  if (FBusinessObject != nullptr) FBusinessObject->RemoveFreeNotification(this);
}

void TfwBusObjDataExporter::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FBusinessObject) FBusinessObject = nullptr;
}

// Emptying the list frees the field lists it owns, so references obtained from GetFieldList end
// here. WHEREClause belongs to the caller and is kept.
void TfwBusObjDataExporter::Clear() {
  FROMClause.clear();
  TableNameList.Clear();
}

// The position keeps aliases apart when tables begin with the same letter: Customers at 0 becomes
// C1 and Contacts at 1 becomes C2.
std::u16string TfwBusObjDataExporter::Alias(int32_t Index) const {
  const std::u16string& Table = TableNameList.Strings(Index);
  return ExportIdentifier(Table.substr(0, 1) + IntToStr(Index + 1));
}

void TfwBusObjDataExporter::AddTable(TfwBusinessObject& aBO) {
  auto Fields = std::make_unique<TBusObjFieldList>();
  TStringList Names;
  Names.SetCommaText(aBO.FieldsList());
  for (int32_t I = 0; I < Names.Count(); ++I) Fields->Fields.push_back({Names.Strings(I), false});
  // Ownership passes from the unique_ptr to TableNameList, which frees the field list with its
  // entry.
  TableNameList.Add(aBO.GetTableName(), Fields.release());
}

void TfwBusObjDataExporter::SetBusinessObject(TfwBusinessObject* Value) {
  if (Value == nullptr) return;
  // Setting the same object again registers no second notice but still rebuilds the lists, which
  // drops the selection.
  if (Value != FBusinessObject) {
    if (FBusinessObject != nullptr) FBusinessObject->RemoveFreeNotification(this);
    Value->FreeNotification(this);
  }
  FBusinessObject = Value;
  Clear();
  AddTable(*Value);
  const std::u16string MainAlias = Alias(0);
  FROMClause = u"FROM " + ExportIdentifier(Value->GetTableName()) + u" " + MainAlias + u"\r";
  auto* Master = dynamic_cast<TfwMasterBO*>(Value);
  if (Master == nullptr) return;
  for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I) {
    TfwBusinessObject* Extension = Master->ExtensionBO(I);
    if (Extension == nullptr) continue;
    AddTable(*Extension);
    // Taken from the list's count, not from I, because a missing extension is skipped and the two
    // would then differ. The left join keeps main rows that have no extension row.
    const std::u16string ExtensionAlias = Alias(TableNameList.Count() - 1);
    FROMClause += u"  LEFT JOIN " + ExportIdentifier(Extension->GetTableName()) + u" " + ExtensionAlias + u" ON " +
                  MainAlias + u".ID = " + ExtensionAlias + u".ID\r";
  }
}

// The cast holds because AddTable stores nothing but TBusObjFieldList objects; code adding entries
// to the public list must do the same.
TBusObjFieldList& TfwBusObjDataExporter::GetFieldList(int32_t Index) const {
  return *static_cast<TBusObjFieldList*>(TableNameList.Objects(Index));
}

void TfwBusObjDataExporter::SelectField(const std::u16string& aTableName, const std::u16string& aFieldName,
                                        bool aSelected) {
  const int32_t Index = TableNameList.IndexOf(aTableName);
  if (Index < 0) return;
  for (TBusObjField& Field : GetFieldList(Index).Fields)
    if (Field.FieldName == aFieldName) Field.Selected = aSelected;
}

// Each selected field ends in a comma and a line break, so the last comma is the second character
// from the end: "  C1.ID,\r" has 9 characters and loses the one at index 7.
std::u16string TfwBusObjDataExporter::SQLStr() const {
  std::u16string Select;
  for (int32_t I = 0; I < TableNameList.Count(); ++I) {
    const std::u16string TableAlias = Alias(I);
    for (const TBusObjField& Field : GetFieldList(I).Fields)
      if (Field.Selected) Select += u"  " + TableAlias + u"." + ExportIdentifier(Field.FieldName) + u",\r";
  }
  // The last comma goes; its line break stays.
  if (Select.size() >= 2) Select.erase(Select.size() - 2, 1);
  return u"SELECT\r" + Select + u"\r" + FROMClause + u"\r" + WHEREClause;
}

}  // namespace kvr
