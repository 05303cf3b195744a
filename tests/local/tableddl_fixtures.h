// A logged-in session over one database on disk for the table definition tests: tables made the
// way CREATE TABLE makes them, rows stored and read through the table managers, the database folder's
// files with their bytes, and the session's status and log lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrschema.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrtype.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {

// A session of its own over the configuration in Path, logged in as User.
inline std::unique_ptr<TTestSession> DDLSession(TKVREngineManager& Engine, const std::string& Path,
                                                std::u16string_view Name, std::u16string_view User = u"Administrator",
                                                std::u16string_view Password = KVRDefaultAdminPassword) {
  auto Result = std::make_unique<TTestSession>(Engine);
  Result->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
  Result->Settings().SetTempTablesPath(Utf8ToUtf16(Path + "/tmp/"));
  Result->Open(u"host:1", Name, u"");
  Result->Login(User, Password);
  return Result;
}

// Columns of a new table: name and data type (dtCharacter with a length of 20).
struct TColumnDef {
  std::u16string Name;
  int32_t DataType;
};

class TTableDDLFixture : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* M = nullptr;
  std::vector<std::u16string> Status;
  std::vector<std::u16string> Log;

  void SetUp() override {
    Engine.Open();
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    {
      // The database is added to the configuration file, so that other sessions find it.
      auto Maker = std::make_unique<TTestSession>(Engine);
      Maker->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
      Maker->Open(u"host:1", u"Maker", u"");
      AddDatabase(*Maker, u"D", u"d", false, true);
    }
    Session = DDLSession(Engine, Folder.Path(), u"S");
    Watch(*Session, Status, Log);
    M = Open(*Session);
  }

  static void Watch(TTestSession& S, std::vector<std::u16string>& StatusLines, std::vector<std::u16string>& LogLines) {
    S.SetWantStatusMessages(true);
    S.SetWantLogMessages(true);
    S.SetOnStatusMessage([&StatusLines](const std::u16string& Text) { StatusLines.push_back(Text); });
    S.SetOnLogMessage([&LogLines](const std::u16string& Text) { LogLines.push_back(Text); });
  }

  static TKVRLocalDatabaseManager* Open(TTestSession& S) {
    TKVRLocalDatabaseManager* Result = S.GetDatabaseManager(FindDatabase(S, u"D"));
    Result->Open(ltShared);
    return Result;
  }

  // CREATE TABLE Name with an integer ID (the hidden row key is its primary key) and the given columns, through the manager.
  static TKVRBaseTable* MakeTable(TKVRLocalDatabaseManager& D, std::u16string_view Name,
                                  const std::vector<TColumnDef>& Columns = {{u"Amount", dtInteger}}) {
    TKVRBaseTable* Table = D.BeginCreateTable(Name);
    try {
      Fill(*Table, Columns);
      D.EndCreateTable(Table);
    } catch (...) {
      D.CancelCreateTable(Table);
      throw;
    }
    return Table;
  }

  // What the CREATE TABLE handler does between Begin and End.
  static void Fill(TKVRBaseTable& Table, const std::vector<TColumnDef>& Columns) {
    Table.CreateSystemColumns();
    AddColumn(Table, u"ID", dtInteger);
    for (const TColumnDef& Def : Columns) AddColumn(Table, Def.Name, Def.DataType);
    Table.Compile();
    Table.Decompile();
    Table.CheckForPrimaryKeyConstraint();
    Table.Validate();
  }

  static TKVRCatalogColumn* AddColumn(TKVRBaseTable& Table, std::u16string_view Name, int32_t DataType) {
    std::unique_ptr<TKVRConfigObject> Made(Table.Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    if (DataType == dtCharacter) Column->SetLength(20);
    Table.Columns().Add(Column);
    Made.release();
    return Column;
  }

  static TKVRConstraint* AddConstraint(TKVRBaseTable& Table, std::u16string_view Name, int32_t Type,
                                       std::u16string_view CheckText = u"") {
    std::unique_ptr<TKVRConfigObject> Made(Table.Constraints().GetNewObject());
    auto* Constraint = static_cast<TKVRConstraint*>(Made.get());
    Constraint->SetName(Name);
    Constraint->SetConstraintType(Type);
    if (!CheckText.empty()) Constraint->SetCheckText(CheckText);
    Table.Constraints().Add(Constraint);
    Made.release();
    return Constraint;
  }

  // Rows (ID, Amount) stored through the table's manager.
  static void Insert(TKVRLocalDatabaseManager& D, std::u16string_view TableName,
                     const std::vector<std::pair<int32_t, int32_t>>& Rows) {
    auto& Table = *static_cast<TKVRBaseTable*>(
        D.Catalog().FindTable(D.Catalog().DefaultSchema(), TableName, nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(D.TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (const auto& [ID, Amount] : Rows) {
      Values->Clear();
      Values->Items(Table.Columns().FindByName(u"ID", true)->Position())->SetAsInteger(ID);
      Values->Items(Table.Columns().FindByName(u"Amount", true)->Position())->SetAsInteger(Amount);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }

  // "ID:Amount" of every live row in row order.
  static std::vector<std::string> Rows(TKVRLocalDatabaseManager& D, std::u16string_view TableName) {
    D.CatalogManager().BeginRead();
    auto& Table = *static_cast<TKVRBaseTable*>(
        D.Catalog().FindTable(D.Catalog().DefaultSchema(), TableName, nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(D.TableManagers().Open(&Table, ltShared));
    std::vector<std::string> Result;
    const int32_t IDAt = Table.Columns().FindByName(u"ID", true)->Position();
    const int32_t AmountAt = Table.Columns().FindByName(u"Amount", true)->Position();
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount() && Manager.GotoRow(Number); ++Number) {
      if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
      Result.push_back(std::to_string(Values.Items(IDAt)->AsInteger()) + ":" +
                       std::to_string(Values.Items(AmountAt)->AsInteger()));
    }
    Manager.Close(false, true, true);
    D.CatalogManager().EndRead();
    return Result;
  }

  std::string DatabasePath() const { return Folder.Path() + "/d"; }

  // The files of a folder (the database's by default) with their bytes; the lock file left out.
  std::map<std::string, std::string> Files(const std::string& Path = "") const {
    std::map<std::string, std::string> Result;
    const std::string Where = Path.empty() ? DatabasePath() : Path;
    for (const auto& Entry : std::filesystem::directory_iterator(Where)) {
      const std::string Name = Entry.path().filename().string();
      if (!Entry.is_regular_file() || Name.ends_with(".KVRLck")) continue;
      Result[Name] = FileBytes(Entry.path().string());
    }
    return Result;
  }
  // The names alone.
  std::vector<std::string> FileNames(const std::string& Path = "") const {
    std::vector<std::string> Result;
    for (const auto& [Name, Bytes] : Files(Path)) Result.push_back(Name);
    return Result;
  }
  std::string CatalogBytes() const { return FileBytes(DatabasePath() + "/KVRDatabase.KVRCat"); }

  // The error events of the session's log, as "<function> <code>".
  std::vector<std::string> Errors() {
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }

  bool Said(std::u16string_view Text) const {
    for (const std::u16string& Line : Status)
      if (Line == Text) return true;
    return false;
  }
};

}  // namespace kvr
