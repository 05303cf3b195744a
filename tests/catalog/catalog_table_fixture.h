// A small table for the column and index tests: a configuration, a catalog, and a stand-in table
// that owns a column list (starting with the hidden __RowID column) and an index list, answers its
// index page size, and passes the dependency traffic to both lists as a base table does.
#pragma once

#include <memory>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrindex.h"
#include "engine/values/kvrtype.h"

namespace kvr::test {

class TTestTable : public TKVRConfigObject, public TKVRIndexPageOwner {
 public:
  TTestTable(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
      : TKVRConfigObject(OwnerConfig),
        Columns(OwnerConfig, OwnerCatalog),
        Indexes(OwnerConfig, OwnerCatalog) {
    SetName(u"T");
    Columns.SetParent(this);
    Indexes.SetParent(this);
    Indexes.SetColumns(&Columns);
  }
  std::u16string GetTypeName() const override { return u"table"; }
  int32_t IndexPageSize() const override { return PageSize; }
  void UpdateDependency(TKVRConfigObject* Source) override {
    Columns.UpdateDependency(Source);
    Indexes.UpdateDependency(Source);
  }

  TKVRCatalogColumns Columns;
  TKVRCatalogIndexes Indexes;
  int32_t PageSize = 8192;
};

struct TTableFixture {
  explicit TTableFixture(int32_t CharacterSet = csAnsi) {
    Config.SetCharacterSet(CharacterSet);
    Table = std::make_unique<TTestTable>(&Config, &Catalog);
    AddColumn(std::u16string(KVRRowIDColumnName), dtInteger)->SetHidden(true);
  }

  // A new column of the table, added (and so validated) after Setup ran on it.
  template <class F>
  TKVRCatalogColumn* AddColumn(const std::u16string& Name, int32_t DataType, F Setup) {
    std::unique_ptr<TKVRConfigObject> Made(Table->Columns.GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    Setup(*Column);
    Table->Columns.Add(Column);
    Made.release();
    return Column;
  }
  TKVRCatalogColumn* AddColumn(const std::u16string& Name, int32_t DataType) {
    return AddColumn(Name, DataType, [](TKVRCatalogColumn&) {});
  }
  TKVRCatalogColumn* AddVarChar(const std::u16string& Name, int32_t Length) {
    return AddColumn(Name, dtCharacter, [Length](TKVRCatalogColumn& C) { C.SetLength(Length); });
  }

  struct TKeyPart {
    TKVRCatalogColumn* Column;
    bool Descending = false;
  };
  // A new index of that kind over the key parts, added to the table.
  TKVRCatalogIndex* AddIndex(const std::u16string& Name, int32_t IndexType, std::initializer_list<TKeyPart> Keys) {
    std::unique_ptr<TKVRConfigObject> Made(Table->Indexes.GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(Name);
    Index->SetIndexType(IndexType);
    Table->Indexes.Add(Index);
    Made.release();
    for (const TKeyPart& Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
      auto* IndexColumn = static_cast<TKVRCatalogIndexColumn*>(Part.get());
      IndexColumn->SetSourceColumn(Key.Column);
      IndexColumn->SetDescending(Key.Descending);
      Index->IndexColumns().Add(IndexColumn);
      Part.release();
    }
    return Index;
  }

  TKVRConfig Config;
  TKVRCatalog Catalog{&Config};
  std::unique_ptr<TTestTable> Table;
};

}  // namespace kvr::test
