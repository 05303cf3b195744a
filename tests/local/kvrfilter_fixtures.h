// A real local database for the filter tests: a session with its evaluator and compiler, a database
// on disk, tables made in its catalog with columns and indexes as given, rows stored through the
// table manager (indexes kept), local cursors over them and expression filters made on a cursor.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/local/cursor/kvrfilternav.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrtype.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {

struct TFilterColumn {
  std::u16string Name;
  int32_t DataType = dtInteger;
  int32_t Length = 0;
  int32_t Collation = 0;
};

struct TFilterIndex {
  std::u16string Name;
  int32_t IndexType = itIndex;
  std::vector<std::u16string> Columns;
  std::vector<bool> Descending;
};

class TFilterDatabase {
 public:
  // A configuration in a scratch folder of its own, or in ConfigFolder when given.
  explicit TFilterDatabase(const std::string& ConfigFolder = std::string()) {
    const std::string Path = ConfigFolder.empty() ? Folder.Path() : ConfigFolder;
    Engine.Open();
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Session->Open(u"host:1", u"S", u"");
    TKVRDatabaseContainer* Container = AddDatabase(*Session, u"D", u"d", false, true);
    Database = Session->GetDatabaseManager(Container);
    Database->Open(ltShared);
    Context.SetDatabaseManager(Database);
  }
  ~TFilterDatabase() {
    Cursors.clear();
    if (Database != nullptr) Database->Close(false);
    Session.reset();
  }
  TFilterDatabase(const TFilterDatabase&) = delete;
  TFilterDatabase& operator=(const TFilterDatabase&) = delete;

  // A base table of the default schema, stored in the catalog file.
  TKVRBaseTable* CreateTable(const std::u16string& Name, const std::vector<TFilterColumn>& Columns,
                             const std::vector<TFilterIndex>& Indexes) {
    TKVRLocalDatabaseManager& M = *Database;
    M.CatalogManager().BeginUpdate();
    auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
    std::unique_ptr<TKVRConfigObject> Made(Schema.SchemaTables().GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    Table->SetLockSlot(M.Catalog().GetNewVirtualTableLockSlot());
    Table->CreateSystemColumns();
    Table->GrantDefaultPrivileges();
    for (const TFilterColumn& C : Columns) {
      std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
      auto* Made = static_cast<TKVRCatalogColumn*>(Column.get());
      Made->SetName(C.Name);
      Made->SetDataType(C.DataType);
      if (C.Length > 0) Made->SetLength(C.Length);
      if (C.Collation != 0) Made->SetCollation(C.Collation);
      AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Column));
    }
    for (const TFilterIndex& I : Indexes) {
      std::unique_ptr<TKVRConfigObject> MadeIndex(Table->Indexes().GetNewObject());
      auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
      Index->SetName(I.Name);
      Index->SetIndexType(I.IndexType);
      AddTo<TKVRCatalogIndex>(Table->Indexes(), std::move(MadeIndex));
      for (size_t K = 0; K < I.Columns.size(); ++K) {
        std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
        auto* Key = static_cast<TKVRCatalogIndexColumn*>(Part.get());
        Key->SetSourceColumn(static_cast<TKVRCatalogColumn*>(Table->Columns().FindByName(I.Columns[K], true)));
        if (K < I.Descending.size() && I.Descending[K]) Key->SetDescending(true);
        AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
      }
    }
    Schema.SchemaTables().Add(Table);
    Made.release();
    M.CatalogManager().EndUpdate();
    return Table;
  }

  TKVRTableManager& OpenManager(TKVRBaseTable* Table) {
    return *static_cast<TKVRTableManager*>(Database->TableManagers().Open(Table, ltShared));
  }

  // Stores one row whose values Fill sets (positions as the table's columns: 0 is "__RowID");
  // answers its row number.
  static int32_t Insert(TKVRTableManager& Manager, const std::function<void(TKVRRowValues&)>& Fill) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Values->Clear();
    Fill(*Values);
    int32_t Number = 0, Version = 0, Counter = 0;
    Manager.InsertRow(*Values, Number, Version, Counter, false);
    return Number;
  }

  static void Delete(TKVRTableManager& Manager, int32_t Number) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    ASSERT_TRUE(Manager.CopyRow(Number, *Row));
    Values->SetRow(Row.get());
    int32_t Counter = Row->UpdateCounter();
    Manager.DeleteRow(*Values, Number, Row->Version(), Counter);
  }

  // A cursor over the table; it keeps one use of the table's manager until the fixture ends.
  TKVRLocalCursor& OpenCursor(TKVRBaseTable* Table) {
    TKVRTableManager& Manager = OpenManager(Table);
    Cursors.push_back(std::make_unique<TKVRLocalCursor>(Manager, Table->Name(), true, false));
    Context.SetCurrentTable(Table);
    return *Cursors.back();
  }

  // An expression filter over Text, compiled, prepared and optimised as the cursor makes user
  // filters, its bitmap sized to the table.
  // Adjust, when given, changes the compiled tree before it is prepared.
  std::unique_ptr<TKVRExprFilter> MakeFilter(TKVRLocalCursor& Cursor, const std::u16string& Text,
                                             bool CostOptimization = true,
                                             const std::function<void(TKVRFilterExpr&)>& Adjust = {}) {
    auto Filter = std::make_unique<TKVRExprFilter>(Cursor, Context);
    TKVRFilterExpr& Expr = Filter->Expr();
    Expr.SetExpression(Text);
    Expr.Compile();
    if (Adjust) Adjust(Expr);
    Expr.Normalize(false, true);
    Expr.SetNoIndexThreshhold(2.0);
    Expr.SetCostOptimization(CostOptimization);
    Filter->Prepare(0);
    Filter->Optimize();
    Filter->Bitmap().SetBitCount(Cursor.TableManager().PhysicalRowCount());
    return Filter;
  }

  // Update inside the cursor's read-lock bracket.
  static bool Update(TKVRLocalFilter& Filter, TKVRTokenOperator UpperOperator = toNONE, bool Force = false) {
    TKVRVirtualTableManager& Manager = Filter.TableManager();
    Manager.CheckForChanges(false);
    bool Result = false;
    try {
      Result = Filter.Update(UpperOperator, 0, Force, true);
    } catch (...) {
      Manager.UnlockObject(ltRead);
      throw;
    }
    Manager.UnlockObject(ltRead);
    return Result;
  }

  // Every condition of the tree answered row by row, its cached bitmaps dropped.
  static void Unoptimize(TKVRExprFilter& Filter) {
    std::vector<TKVRExprToken*> Pending{Filter.Expr().Tokens()};
    while (!Pending.empty()) {
      TKVRExprToken* Token = Pending.back();
      Pending.pop_back();
      if (Token == nullptr) continue;
      Token->SetOptimizeType(0);
      Token->SetOptimizeNumber(-1);
      Token->FreeBitmap();
      Pending.push_back(Token->LeftToken());
      Pending.push_back(Token->RightToken());
      for (int32_t I = 0; I < Token->NumArguments(); ++I) Pending.push_back(Token->ArgumentTokens(I));
    }
    Filter.SetOptimizeType(0);
  }

  static std::set<int32_t> Rows(const TKVRSparseBitmap& Bitmap) {
    std::set<int32_t> Result;
    int32_t Value = 0;
    while (Bitmap.NextBitSet(Value)) Result.insert(Value);
    return Result;
  }

  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  TKVREvaluatorContext Context;
  std::vector<std::unique_ptr<TKVRLocalCursor>> Cursors;
};

}  // namespace kvr::test
