// Helpers of the tests that move table data through a real local database (backups, update files,
// loading updates): tables with typed columns and a primary key saved to the catalog, rows written
// and read through the table managers, and the database's files as bytes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"
#include "tests/storage/table_row_fixture.h"

namespace kvr {

struct TColumnSpec {
  const char16_t* Name;
  int32_t DataType;
  int32_t Length = 0;
  int32_t SubType = 0;
};

// A local session with stores, as the whole-database operations need.
class TDataSession : public TKVRLocalSessionManager {
 public:
  explicit TDataSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, false) {}
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

// Runs Change inside one catalog update of M, cancelling the update when it fails.
template <class F>
void ChangeCatalog(TKVRLocalDatabaseManager& M, F Change) {
  M.CatalogManager().BeginUpdate();
  try {
    Change();
    M.CatalogManager().EndUpdate();
  } catch (...) {
    M.CatalogManager().CancelUpdate();
    throw;
  }
}

inline TKVRCatalogColumn* AddColumnTo(TKVRBaseTable& Table, const TColumnSpec& Spec) {
  std::unique_ptr<TKVRConfigObject> Made(Table.Columns().GetNewObject());
  auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
  Column->SetName(Spec.Name);
  Column->SetDataType(Spec.DataType);
  if (Spec.Length > 0) Column->SetLength(Spec.Length);
  if (Spec.SubType != 0) Column->SetSubType(Spec.SubType);
  Table.Columns().Add(Column);
  Made.release();
  return Column;
}

// A primary key on Key, enforced by an index of the same name.
inline void AddPrimaryKey(TKVRBaseTable& Table, TKVRCatalogColumn* Key) {
  std::unique_ptr<TKVRConfigObject> MadeIndex(Table.Indexes().GetNewObject());
  auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
  Index->SetName(u"Key");
  Index->SetIndexType(itPrimaryKey);
  Table.Indexes().Add(Index);
  MadeIndex.release();
  std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
  static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Key);
  Index->IndexColumns().Add(Part.get());
  Part.release();
  std::unique_ptr<TKVRConstraint> Constraint(static_cast<TKVRConstraint*>(Table.Constraints().GetNewObject()));
  Constraint->SetName(u"Key");
  Constraint->SetConstraintType(ctPrimaryKey);
  Constraint->SetParent(&Table.Constraints());
  std::unique_ptr<TKVRConfigObject> KeyColumn(Constraint->ConstraintColumns()->GetNewObject());
  static_cast<TKVRConstraintColumn*>(KeyColumn.get())->SetColumn(Key);
  Constraint->ConstraintColumns()->Add(KeyColumn.get());
  KeyColumn.release();
  Constraint->SetEnforcingIndex(Index);
  Table.Constraints().Add(Constraint.get());
  Constraint.release();
}

// A foreign key of Table on Column referencing Target's primary key, enforced by an index of its own;
// Table's checksum follows. Inside a catalog update.
inline void AddReference(TKVRBaseTable& Table, TKVRCatalogColumn* Column, TKVRBaseTable& Target) {
  std::unique_ptr<TKVRConfigObject> MadeIndex(Table.Indexes().GetNewObject());
  auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
  Index->SetName(u"Ref");
  Index->SetIndexType(itForeignKey);
  Table.Indexes().Add(Index);
  MadeIndex.release();
  std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
  static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Column);
  Index->IndexColumns().Add(Part.get());
  Part.release();
  std::unique_ptr<TKVRConstraint> Made(static_cast<TKVRConstraint*>(Table.Constraints().GetNewObject()));
  Made->SetName(u"Ref");
  Made->SetConstraintType(ctForeignKey);
  Made->SetParent(&Table.Constraints());
  std::unique_ptr<TKVRConfigObject> Own(Made->ConstraintColumns()->GetNewObject());
  static_cast<TKVRConstraintColumn*>(Own.get())->SetColumn(Column);
  Made->ConstraintColumns()->Add(Own.get());
  Own.release();
  Made->SetTargetTable(&Target);
  auto* TargetKey = static_cast<TKVRCatalogColumn*>(Target.Columns().GetColumn(1));
  std::unique_ptr<TKVRConfigObject> Other(Made->TargetTableColumns()->GetNewObject());
  static_cast<TKVRTargetTableColumn*>(Other.get())->SetTargetColumn(TargetKey);
  Made->TargetTableColumns()->Add(Other.get());
  Other.release();
  TKVRConstraint* Key = Target.GetConstraintForColumns(*Made->TargetTableColumns());
  Made->SetTargetTableConstraint(Key);
  Made->SetEnforcingIndex(Index);
  TKVRConstraint* Added = Made.get();
  Table.Constraints().Add(Made.release());
  std::unique_ptr<TKVRConfigObject> Link(Key->SourceConstraints()->GetNewObject());
  static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTable(&Table);
  static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTableConstraint(Added);
  Key->SourceConstraints()->Add(Link.get());
  Link.release();
  Table.SetCheckSum();
}

// A table of the default schema with Columns after its row key, the first of them its primary key
// unless not Keyed; saved to the catalog with the checksum of that definition.
inline TKVRBaseTable* CreateKeyedTable(TKVRLocalDatabaseManager& M, std::u16string_view Name,
                                       const std::vector<TColumnSpec>& Columns, bool Keyed = true) {
  TKVRBaseTable* Table = CreateTable(M, Name);
  ChangeCatalog(M, [&] {
    TKVRCatalogColumn* Key = nullptr;
    for (const TColumnSpec& Spec : Columns) {
      TKVRCatalogColumn* Column = AddColumnTo(*Table, Spec);
      if (!Key) Key = Column;
    }
    if (Keyed) AddPrimaryKey(*Table, Key);
    Table->SetCheckSum();
  });
  return Table;
}

// A LOAD UPDATE trigger of Table with Body between BEGIN and END, saved to the catalog.
inline void AddLoadTrigger(TKVRLocalDatabaseManager& M, TKVRBaseTable& Table, const std::u16string& Name,
                           int32_t Time, const std::u16string& Body) {
  ChangeCatalog(M, [&] {
    std::unique_ptr<TKVRConfigObject> Made(Table.Triggers().GetNewObject());
    auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
    Trigger->SetName(Name);
    Trigger->SetActionTime(Time);
    Trigger->SetActionType(tatLoadUpdate);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\n" + Body + u"\r\nEND");
    Table.Triggers().Add(Trigger);
    Made.release();
  });
}


// The live row whose first column reads Key as text: its number, or 0.
inline int32_t RowWithKey(TKVRTableManager& Manager, const std::u16string& Key) {
  TTableRow Row(Manager);
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    if (Row.Read(Manager, Number) && Row.Values->Items(1)->AsString() == Key) return Number;
  }
  return 0;
}

// Sets column Position of the row with Key to Text, or deletes the row when Remove.
inline void ChangeRow(TKVRTableManager& Manager, const std::u16string& Key, int32_t Position,
                      const std::u16string& Text, bool Remove = false) {
  const int32_t Number = RowWithKey(Manager, Key);
  if (Number == 0) throw std::logic_error("no such row");
  TTableRow Old(Manager);
  Old.Read(Manager, Number);
  int32_t Counter = Old.Row->UpdateCounter();
  if (Remove) {
    Manager.DeleteRow(*Old.Values, Number, Old.Row->Version(), Counter);
  } else {
    Old.Values->Items(Position)->SetAsString(Text);
    Manager.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
  }
}

// Every live row as its values joined by '/' (NULL as '-'), sorted, one per line.
inline std::string TableRows(TKVRTableManager& Manager) {
  std::vector<std::string> Lines;
  TTableRow Row(Manager);
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    if (!Row.Read(Manager, Number)) continue;
    std::u16string Line;
    for (int32_t I = 1; I < Row.Values->Count(); ++I)
      Line += (I > 1 ? u"/" : u"") + (Row.Values->Items(I)->IsNull() ? std::u16string(u"-") : Row.Values->Items(I)->AsString());
    Lines.push_back(Utf8(Line));
  }
  std::sort(Lines.begin(), Lines.end());
  std::string Result;
  for (const std::string& Line : Lines) Result += Line + "\n";
  return Result;
}

// The sample tables of the update and backup file seeds: Parts (Code, Name, Qty), published by row,
// with rows 1 and 2, and Notes (Code, Note CLOB) with row 1; the same definitions give the same
// checksums in any database.
inline void MakeSampleTables(TKVRLocalDatabaseManager& M) {
  CreateKeyedTable(M, u"Parts", {{u"Code", dtInteger}, {u"Name", dtCharacter, 20}, {u"Qty", dtInteger}});
  CreateKeyedTable(M, u"Notes", {{u"Code", dtInteger}, {u"Note", dtLargeObject, 0, subCLOB}});
  if (!M.Publish({u"Parts"}, 1)) throw std::logic_error("not published");
  for (const auto& [Name, Values] : std::vector<std::pair<std::u16string, std::vector<std::u16string>>>{
           {u"Parts", {u"1", u"one", u"10"}}, {u"Parts", {u"2", u"two", u"20"}}, {u"Notes", {u"1", u"a note"}}}) {
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, Name), ltShared));
    InsertValues(Manager, Values);
    Manager.Close(false, true, true);
  }
}

// Every file below Folder (lock files left out) with its bytes.
inline std::map<std::string, std::string> FolderFiles(const std::string& Folder) {
  std::map<std::string, std::string> Result;
  if (!std::filesystem::exists(Folder)) return Result;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!Entry.is_regular_file()) continue;
    const std::string Name = Entry.path().lexically_relative(Folder).string();
    if (Name.size() >= 7 && Name.substr(Name.size() - 7) == ".KVRLck") continue;
    Result[Name] = FileBytes(Entry.path().string());
  }
  return Result;
}

}  // namespace kvr
