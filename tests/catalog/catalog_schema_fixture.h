// A catalog with its own schemas: tables are made and added through the default schema's lists, so
// names, IDs, lock slots and the list of all tables and views behave as in a database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrschema.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {

// The names of List's items in order.
inline std::vector<std::u16string> NamesOf(const TKVRConfigObjects& List) {
  std::vector<std::u16string> Names;
  for (int32_t I = 0; I < List.Count(); ++I) Names.push_back(List.Objects(I)->Name());
  return Names;
}

struct TCatalogSchemaFixture : TTablesFixture {
  explicit TCatalogSchemaFixture(int32_t CharacterSet = csAnsi) : TTablesFixture(CharacterSet) {
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
  }
  ~TCatalogSchemaFixture() {
    Config.SetParser(nullptr);
    Config.SetValidater(nullptr);
    Config.SetBuilder(nullptr);
  }

  TKVRSchema& Default() { return *static_cast<TKVRSchema*>(Catalog.DefaultSchema()); }
  TKVRSchema& Information() { return *static_cast<TKVRSchema*>(Catalog.InformationSchema()); }

  // A table of List holding only its hidden __RowID column, made by the list and added to it.
  TKVRBaseTable* AddTableTo(TKVRPrivilegedConfigObjects& List, const std::u16string& Name, int32_t LockSlot = 0) {
    std::unique_ptr<TKVRConfigObject> Made(List.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    Table->SetLockSlot(LockSlot);
    Table->CreateSystemColumns();
    return AddTo<TKVRBaseTable>(List, std::move(Made));
  }
  TKVRBaseTable* AddSchemaTable(const std::u16string& Name, int32_t LockSlot = 0) {
    return AddTableTo(Default().Tables(), Name, LockSlot);
  }

  // A routine of List's kind named Name with the body Text, added to List.
  template <class R>
  R* AddRoutine(TKVRPrivilegedConfigObjects& List, const std::u16string& Name, const std::u16string& Text) {
    std::unique_ptr<TKVRConfigObject> Made(List.GetNewObject(nullptr));
    auto* Routine = static_cast<R*>(Made.get());
    Routine->SetName(Name);
    Routine->Definition().SetExpression(Text);
    return AddTo<R>(List, std::move(Made));
  }

  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
};

}  // namespace kvr::test
