// Helpers of the routine call tests: a session whose clock moves at every reading, routines made by
// SQL on a real local database and called as a client calls them (prepared by name through the
// database, parameters set and read by position, the result cursor kept), queries run through the
// database's prepared statements, the status messages the session sends, and the database's
// privileges changed in its catalog.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrprivilege.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/local/interp/kvrlocalprocmgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrdml_fixtures.h"

namespace kvr::test {

// A session whose clock moves Step milliseconds at every reading, so every timed run lasts.
class TClockSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  uint32_t GetTickCount() override { return Ticks += Step; }
  uint32_t Ticks = 0;
  uint32_t Step = 7;
};

// The visible columns of each row of Cursor from its first, "v1|v2" ("NULL").
inline std::vector<std::string> CursorRows(TKVRCursor& Cursor) {
  std::vector<std::string> Result;
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  TKVRCursorColumns& Columns = Cursor.CursorColumns();
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    std::string Line;
    bool First = true;
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
      if (Column.Hidden()) continue;
      TKVRValue& Value = *Row->Values().Items(Column.SourceColumn()->Position());
      Line += (First ? "" : "|") + (Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString()));
      First = false;
    }
    Result.push_back(Line);
  }
  return Result;
}

inline std::string ValueText(TKVRValue& Value) { return Value.IsNull() ? "NULL" : Utf8(Value.AsString()); }

class ProcTest : public DMLTest {
 protected:
  void SetUp() override {
    Engine.Open();
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    auto Made = std::make_unique<TClockSession>(Engine);
    Clock = Made.get();
    Session = std::move(Made);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetOnStatusMessage([this](const std::u16string& Message) { Status.push_back(Utf8(Message)); });
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
  }
  void TearDown() override {
    Cursor.reset();
    DMLTest::TearDown();
  }

  // One top-level call as a client makes it: prepared by name, Inputs set by position (nullptr is
  // NULL; parameters past Inputs are left alone), executed; every parameter afterwards as text. The
  // result cursor is kept in Cursor, the elapsed time in Elapsed; Status holds the call's messages.
  std::vector<std::string> Call(std::u16string_view Name, const std::vector<const char16_t*>& Inputs = {}) {
    Cursor.reset();
    Status.clear();
    TKVRProcedureManager* Manager = Database->PrepareProcedure(Name);
    struct TFree {
      TKVRLocalDatabaseManager& Database;
      TKVRProcedureManager*& Manager;
      ~TFree() { Database.FreeProcedureManager(Manager); }
    } Free{*Database, Manager};
    TKVRParamValues& Params = Manager->ParamValues();
    for (size_t I = 0; I < Inputs.size() && static_cast<int32_t>(I) < Params.Count(); ++I) {
      if (Inputs[I] == nullptr)
        Params.Items(static_cast<int32_t>(I))->SetNull(true);
      else
        Params.Items(static_cast<int32_t>(I))->SetAsString(Inputs[I]);
    }
    Cursor.reset(Manager->Execute());
    Elapsed = Manager->ElapsedTime();
    std::vector<std::string> Result;
    for (int32_t I = 0; I < Params.Count(); ++I) Result.push_back(ValueText(*Params.Items(I)));
    return Result;
  }
  // The message and code of what a call raises ("" and 0 when it succeeds).
  std::pair<std::u16string, int32_t> CallError(std::u16string_view Name, const std::vector<const char16_t*>& Inputs = {}) {
    return Raised([&] { Call(Name, Inputs); });
  }

  // The rows of a query run through the database's prepared statements.
  std::vector<std::string> Select(std::u16string_view SQL) {
    TKVRStatementManager* Manager = Database->PrepareStatement(SQL);
    std::vector<std::string> Rows;
    try {
      std::unique_ptr<TKVRCursor> Result(Manager->Execute());
      if (Result) Rows = CursorRows(*Result);
    } catch (...) {
      Database->FreeStatementManager(Manager);
      throw;
    }
    Database->FreeStatementManager(Manager);
    return Rows;
  }

  // The status messages of the last call about routines ("procedure" or "function" in them), oldest
  // first.
  std::vector<std::string> RoutineStatus() const {
    std::vector<std::string> Result;
    for (const std::string& Message : Status)
      if (Message.find(" procedure") != std::string::npos || Message.find(" function") != std::string::npos)
        Result.push_back(Message);
    return Result;
  }

  TKVRRoutine& RoutineNamed(std::u16string_view Name) {
    auto& Schema = dynamic_cast<TKVRCatalogSchema&>(*Database->Catalog().DefaultSchema());
    TKVRConfigObject* Found = Schema.SchemaProcedures().TKVRConfigObjects::FindByName(Name, false);
    if (Found == nullptr) Found = Schema.SchemaFunctions().TKVRConfigObjects::FindByName(Name, false);
    if (Found == nullptr) throw std::runtime_error("no routine " + Utf8(std::u16string(Name)));
    return dynamic_cast<TKVRRoutine&>(*Found);
  }
  // Changes the privileges of Object in the database's catalog, saved.
  template <class F>
  void ChangePrivileges(F Change) {
    Database->CatalogManager().BeginUpdate();
    try {
      Change();
    } catch (...) {
      Database->CatalogManager().CancelUpdate();
      throw;
    }
    Database->CatalogManager().EndUpdate();
  }

  TClockSession* Clock = nullptr;
  std::vector<std::string> Status;
  std::unique_ptr<TKVRCursor> Cursor;
  uint32_t Elapsed = 0;
};

}  // namespace kvr::test
