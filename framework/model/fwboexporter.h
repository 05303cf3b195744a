// The data exporter of a business object: the fields of its table (and, for a master, of each
// extension, joined on ID) offered one by one, and the SELECT statement of the fields chosen. The
// data-export window sets the object, ticks fields through SelectField, sets WHEREClause and runs
// SQLStr. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwBusinessObject;

struct TBusObjField {
  std::u16string FieldName;
  bool Selected = false;
};

// One table's fields, in the order of the table's field list; held as the object of its table's entry
// in TableNameList, which owns it.
class TBusObjFieldList : public TObject {
 public:
  std::u16string ClassName() const override { return u"TBusObjFieldList"; }
  std::vector<TBusObjField> Fields;
};

// The name as it stands in the statement: bare when it is one plain word that is no clause word of a
// query (SELECT, FROM, ORDER, ...), else a quoted identifier, so that the statement runs as written.
std::u16string ExportIdentifier(std::u16string_view aName);

class TfwBusObjDataExporter : public TComponent {
 public:
  explicit TfwBusObjDataExporter(TComponent* AOwner);
  ~TfwBusObjDataExporter() override;
  std::u16string ClassName() const override { return u"TfwBusObjDataExporter"; }

  TfwBusinessObject* BusinessObject() const { return FBusinessObject; }
  // Stores Value (not owned; forgotten when it is freed) and rebuilds the field lists and the FROM part
  // with nothing selected; nullptr changes nothing.
  void SetBusinessObject(TfwBusinessObject* Value);
  // Selects (or clears) every field named exactly aFieldName of the table aTableName (letter case
  // ignored for the table); an unknown table changes nothing.
  void SelectField(const std::u16string& aTableName, const std::u16string& aFieldName, bool aSelected);
  // Tables listed: the main table first, then a master's extensions in order.
  int32_t TableNameCount() const { return TableNameList.Count(); }
  // The fields of the table at Index (0-based); ERangeError outside the list.
  TBusObjFieldList& FieldList(int32_t Index) const { return GetFieldList(Index); }
  TBusObjFieldList& GetFieldList(int32_t Index) const;
  // "SELECT\r", each selected field as "  <alias>.<name>,\r" with the last comma dropped, "\r", the FROM
  // part, "\r", WHEREClause.
  std::u16string SQLStr() const;

  // Table names, each with its TBusObjFieldList (owned).
  TStringList TableNameList{true};
  // Appended as it stands; may be empty.
  std::u16string WHEREClause;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The table at Index's alias: its first character and its 1-based position.
  std::u16string Alias(int32_t Index) const;
  void AddTable(TfwBusinessObject& aBO);
  void Clear();

  std::u16string FROMClause;
  TfwBusinessObject* FBusinessObject = nullptr;
};

}  // namespace kvr
