// Helpers of the query executor tests: a session with one open local database whose tables are made
// by SQL statements, rows stored through the table managers, and SELECT text compiled against the
// catalog and run through a query manager into a result cursor whose rows are read back as text.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrcatalog.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {

// The engine's query values, which sub-queries and set operations run through.
inline void InstallTestQueryValues(TKVRLocalExprEvaluator& Evaluator) { InstallQueryValueMakers(Evaluator); }

// One compiled SELECT and its query manager, prepared in the database's context.
class TQueryRun {
 public:
  TQueryRun(TKVRLocalDatabaseManager& Database, std::u16string_view SQL)
      : FDatabase(Database), FStatement(nullptr), FContext(Database.CreateContext()) {
    FStatement.SetCatalog(&Database.Catalog());
    FStatement.SetExpression(SQL);
    FStatement.Compile();
    InstallTestQueryValues(Evaluator());
    TKVRContextFrame Frame(Evaluator(), *FContext);
    FQuery = std::make_unique<TKVRQueryManager>(Evaluator(), FStatement.Tokens());
    FQuery->Prepare();
  }
  ~TQueryRun() {
    FreeCursor();
    FQuery.reset();
    Evaluator().Reset(FStatement.Tokens());
  }

  TKVRLocalExprEvaluator& Evaluator() { return FDatabase.SessionManager().Evaluator(); }
  TKVRQueryManager& Query() { return *FQuery; }
  TKVRLocalCursor* Cursor() { return FCursor; }
  TKVRExprToken& Tokens() { return *FStatement.Tokens(); }

  // One execution with a new cursor (the previous one freed first); answers the execution's result.
  bool Execute(bool Live = false) {
    FreeCursor();
    TKVRContextFrame Frame(Evaluator(), *FContext);
    FQuery->SetWantLiveResult(Live);
    FoundChanges = false;
    return FQuery->Execute(true, u"Result", false, true, FCursor, FoundChanges, true);
  }

  // The rows of the cursor in its order, each "v1|v2|..." over the visible cursor columns ("NULL").
  std::vector<std::string> Rows() {
    std::vector<std::string> Result;
    if (FCursor == nullptr) return Result;
    std::unique_ptr<TKVRCursorRow> Row = FCursor->CreateRow(true);
    TKVRCursorColumns& Columns = FCursor->CursorColumns();
    for (FCursor->First(); !FCursor->EoF(); FCursor->Next()) {
      FCursor->GetCurrentRow(*Row, false);
      std::string Line;
      bool First = true;
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
        if (Column.Hidden()) continue;
        TKVRValue& Value = *Row->Values().Items(Column.SourceColumn()->Position());
        if (!First) Line += "|";
        First = false;
        Line += Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString());
      }
      Result.push_back(Line);
    }
    return Result;
  }

  void FreeCursor() {
    delete FCursor;
    FCursor = nullptr;
  }

  bool FoundChanges = false;

 private:
  TKVRLocalDatabaseManager& FDatabase;
  TKVRCatalogStatement FStatement;
  std::unique_ptr<TKVRManagerContext> FContext;
  std::unique_ptr<TKVRQueryManager> FQuery;
  TKVRLocalCursor* FCursor = nullptr;
};

inline std::vector<std::string> Sorted(std::vector<std::string> Rows) {
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

class QueryTest : public DDLTest {
 protected:
  // Rows stored through the table's manager; nullptr is NULL, any other text is converted into the
  // column's type.
  void Insert(std::u16string_view TableName, const std::vector<std::u16string>& Columns,
              const std::vector<std::vector<const char16_t*>>& Rows) {
    InsertInto(*Database, TableName, Columns, Rows);
  }

  // The same rows stored by another session of the same engine, through its own database manager.
  void InsertFromOtherSession(std::u16string_view TableName, const std::vector<std::u16string>& Columns,
                              const std::vector<std::vector<const char16_t*>>& Rows) {
    auto Other = std::make_unique<TTestSession>(Engine);
    Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Other->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Other->Open(u"host:2", u"S2", u"");
    Other->Login(u"Administrator", KVRDefaultAdminPassword);
    auto* OtherDatabase = static_cast<TKVRLocalDatabaseManager*>(Other->OpenDatabase(u"D", ltShared));
    InsertInto(*OtherDatabase, TableName, Columns, Rows);
    TKVRDatabaseManager* Closing = OtherDatabase;
    Other->CloseDatabase(Closing);
  }

  static void InsertInto(TKVRLocalDatabaseManager& Into, std::u16string_view TableName,
                         const std::vector<std::u16string>& Columns,
                         const std::vector<std::vector<const char16_t*>>& Rows) {
    TKVRBaseTable& Table = *static_cast<TKVRBaseTable*>(
        Into.Catalog().FindTable(Into.Catalog().DefaultSchema(), TableName, nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(Into.TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (const auto& Items : Rows) {
      Values->Clear();
      for (size_t I = 0; I < Columns.size(); ++I) {
        TKVRValue& Value = *Values->Items(Table.Columns().FindByName(Columns[I], true)->Position());
        if (Items[I] == nullptr)
          Value.SetNull(true);
        else
          Value.SetAsString(Items[I]);
      }
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }

  // The rows a SELECT gives through a fresh query manager, sorted unless Ordered.
  std::vector<std::string> Select(std::u16string_view SQL, bool Ordered = false, bool Live = false) {
    TQueryRun Run(*Database, SQL);
    Run.Execute(Live);
    std::vector<std::string> Rows = Run.Rows();
    if (!Ordered) std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
};

}  // namespace kvr::test
