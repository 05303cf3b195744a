// A catalog with a list of base tables for the table, constraint and trigger tests: tables are made
// through the list (so IDs come from the catalog and lookups by ID find their neighbours), with
// helpers for columns, indexes, keys, foreign keys and triggers.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/values/kvrtype.h"
#include "tests/catalog/catalog_fixtures.h"

namespace kvr::test {

class TTestTables : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRBaseTable* GetTable(int32_t Index) const { return static_cast<TKVRBaseTable*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"table"; }
  TKVRConfigObject* CreateObject() override { return new TKVRBaseTable(Config(), nullptr, Catalog()); }
};

// Takes a freshly made item and adds it; the list owns it afterwards.
template <class T>
T* AddTo(TKVRConfigObjects& List, std::unique_ptr<TKVRConfigObject> Made) {
  auto* Item = static_cast<T*>(Made.get());
  List.Add(Item);
  Made.release();
  return Item;
}

struct TTablesFixture {
  explicit TTablesFixture(int32_t CharacterSet = csAnsi) {
    Config.SetCharacterSet(CharacterSet);
    Tables.SetParent(&Catalog);
  }

  // A table holding only its hidden __RowID column.
  TKVRBaseTable* AddTable(const std::u16string& Name) {
    std::unique_ptr<TKVRConfigObject> Made(new TKVRBaseTable(&Config, nullptr, &Catalog));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    Table->CreateSystemColumns();
    return AddTo<TKVRBaseTable>(Tables, std::move(Made));
  }

  TKVRCatalogColumn* AddColumn(TKVRBaseTable* Table, const std::u16string& Name, int32_t DataType,
                               int32_t Length = 0) {
    std::unique_ptr<TKVRConfigObject> Made(Table->Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    if (Length > 0) Column->SetLength(Length);
    return AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Made));
  }

  TKVRCatalogIndex* AddIndex(TKVRBaseTable* Table, const std::u16string& Name, int32_t IndexType,
                             std::initializer_list<TKVRCatalogColumn*> Keys) {
    std::unique_ptr<TKVRConfigObject> Made(Table->Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(Name);
    Index->SetIndexType(IndexType);
    AddTo<TKVRCatalogIndex>(Table->Indexes(), std::move(Made));
    for (TKVRCatalogColumn* Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
      static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Key);
      AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
    }
    return Index;
  }

  // A constraint of that kind over Keys (none for a check), not yet added to the table.
  std::unique_ptr<TKVRConstraint> NewConstraint(TKVRBaseTable* Table, const std::u16string& Name, int32_t Kind,
                                                std::initializer_list<TKVRCatalogColumn*> Keys) {
    std::unique_ptr<TKVRConstraint> Made(static_cast<TKVRConstraint*>(Table->Constraints().GetNewObject()));
    Made->SetName(Name);
    Made->SetConstraintType(Kind);
    // Key columns look their column up through the constraint's table, so the constraint hangs there
    // before it is added.
    Made->SetParent(&Table->Constraints());
    for (TKVRCatalogColumn* Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Made->ConstraintColumns()->GetNewObject());
      static_cast<TKVRConstraintColumn*>(Part.get())->SetColumn(Key);
      AddTo<TKVRConstraintColumn>(*Made->ConstraintColumns(), std::move(Part));
    }
    return Made;
  }

  TKVRConstraint* AddConstraint(TKVRBaseTable* Table, const std::u16string& Name, int32_t Kind,
                                std::initializer_list<TKVRCatalogColumn*> Keys) {
    std::unique_ptr<TKVRConfigObject> Made(NewConstraint(Table, Name, Kind, Keys).release());
    return AddTo<TKVRConstraint>(Table->Constraints(), std::move(Made));
  }

  // A foreign key of Table over Keys that references Target's columns; the key it references is
  // found by those columns and told of the new foreign key.
  TKVRConstraint* AddForeignKey(TKVRBaseTable* Table, const std::u16string& Name,
                                std::initializer_list<TKVRCatalogColumn*> Keys, TKVRBaseTable* Target,
                                std::initializer_list<TKVRCatalogColumn*> TargetColumns) {
    std::unique_ptr<TKVRConstraint> Made = NewConstraint(Table, Name, ctForeignKey, Keys);
    Made->SetTargetTable(Target);
    for (TKVRCatalogColumn* Column : TargetColumns) {
      std::unique_ptr<TKVRConfigObject> Part(Made->TargetTableColumns()->GetNewObject());
      static_cast<TKVRTargetTableColumn*>(Part.get())->SetTargetColumn(Column);
      AddTo<TKVRTargetTableColumn>(*Made->TargetTableColumns(), std::move(Part));
    }
    TKVRConstraint* Key = Target->GetConstraintForColumns(*Made->TargetTableColumns());
    Made->SetTargetTableConstraint(Key);
    TKVRConstraint* Added = AddTo<TKVRConstraint>(Table->Constraints(), std::unique_ptr<TKVRConfigObject>(Made.release()));
    std::unique_ptr<TKVRConfigObject> Link(Key->SourceConstraints()->GetNewObject());
    static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTable(Table);
    static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTableConstraint(Added);
    AddTo<TKVRSourceConstraint>(*Key->SourceConstraints(), std::move(Link));
    return Added;
  }

  TKVRTrigger* NewTrigger(TKVRBaseTable* Table, const std::u16string& Name, int32_t Time, int32_t Type,
                          const std::u16string& Body = u"") {
    auto* Trigger = static_cast<TKVRTrigger*>(Table->Triggers().GetNewObject());
    Trigger->SetName(Name);
    Trigger->SetActionTime(Time);
    Trigger->SetActionType(Type);
    Trigger->Definition().SetExpression(Body.empty() ? u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\nEND" : Body);
    return Trigger;
  }

  TKVRTrigger* AddTrigger(TKVRBaseTable* Table, const std::u16string& Name, int32_t Time, int32_t Type,
                          const std::u16string& Body = u"") {
    return AddTo<TKVRTrigger>(Table->Triggers(),
                              std::unique_ptr<TKVRConfigObject>(NewTrigger(Table, Name, Time, Type, Body)));
  }

  TKVRConfig Config;
  TKVRCatalog Catalog{&Config};
  TTestTables Tables{&Config, &Catalog};
};

// The saved form of Object as hex bytes.
inline std::string SavedHex(TKVRConfigObject& Object, int32_t CharacterSet = csAnsi, bool CRCOnly = false) {
  TKVRMemoryStream Stream(CharacterSet);
  Object.Save(Stream, CRCOnly);
  return HexDump(Stream);
}

// Value as the four little-endian bytes of a stored Integer, in hex.
inline std::string HexInt(int32_t Value) {
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(Value);
  return HexDump(Stream);
}

// The message of the EKVRException Action raises; "(none)" when it raises nothing.
template <class F>
std::u16string ErrorOf(F Action, int32_t* Code = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Code) *Code = E.ErrorCode();
    return E.ErrorMsg();
  }
  return u"(none)";
}

}  // namespace kvr::test
