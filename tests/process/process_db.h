// The database that the process tests and their worker program share: an engine on
// <Folder>/config, a local session logged in as the administrator, and the database "Shared" whose
// files live in <Folder>/data. Everything goes through the engine's public managers and SQL text; the
// engine may be of the caller's kind (the power-cut tests give one whose disk is in memory).
// One object per process (or per check in the test program); single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {

constexpr std::u16string_view SharedDatabase = u"Shared";

// The counter run: one counter row, and one row per committed transaction of either worker with the
// counter value that transaction saw after its own increment.
constexpr const char* CounterTables[] = {
    "CREATE TABLE Counter (ID INTEGER NOT NULL, N INTEGER NOT NULL, PRIMARY KEY (ID))",
    "INSERT INTO Counter (ID, N) VALUES (1, 0)",
    // No key on (Worker, Seq): a row written twice must show up as two rows, not as a key violation.
    "CREATE TABLE Keys (Worker INTEGER NOT NULL, Seq INTEGER NOT NULL, Seen INTEGER)",
    "CREATE INDEX ByWorker ON Keys (Worker, Seq)",
};
constexpr const char* CounterIncrement = "UPDATE Counter SET N = N + 1 WHERE ID = 1";
constexpr const char* CounterRead = "SELECT N FROM Counter WHERE ID = 1";
constexpr const char* CounterInsertKey = "INSERT INTO Keys (Worker, Seq, Seen) VALUES (?, ?, ?)";
// The Worker of the rows the remote holder writes.
constexpr int32_t HolderWorker = 9;

// One value of a query row: Integer for numbers, Text for characters and CLOBs, Bytes for bytes and
// BLOBs; nothing else is set when Null.
struct TProcessValue {
  bool Null = true;
  int64_t Integer = 0;
  std::u16string Text;
  TKVRBytes Bytes;
};

// A statement prepared through the database manager and freed through it.
class TProcessStatement {
 public:
  TProcessStatement(TKVRDatabaseManager& Database, std::u16string_view SQL)
      : FDatabase(Database), FManager(Database.PrepareStatement(SQL)) {}
  TProcessStatement(TKVRDatabaseManager& Database, const char* SQL) : TProcessStatement(Database, Utf8ToUtf16(SQL)) {}
  ~TProcessStatement() { FDatabase.FreeStatementManager(FManager); }
  TProcessStatement(const TProcessStatement&) = delete;
  TProcessStatement& operator=(const TProcessStatement&) = delete;

  TKVRValue& Param(int32_t Index) { return *FManager->ParamValues().Items(Index); }
  void Run() { std::unique_ptr<TKVRCursor>(FManager->Execute()); }
  // VERIFY and REPAIR TABLE: whether the last run found errors.
  bool Result() { return FManager->StmtResult(); }
  // INSERT, UPDATE and DELETE: the rows the last run inserted, changed or deleted.
  int32_t AffectedRows() { return FManager->AffectedRowCount(); }
  // Runs the query and hands Take the values of the visible columns of each row, in order.
  void ForEachRow(const std::function<void(const std::vector<TKVRValue*>&)>& Take) {
    std::unique_ptr<TKVRCursor> Cursor(FManager->Execute());
    if (!Cursor) throw std::runtime_error("the query gave no cursor");
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    std::vector<int32_t> Positions;
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
      if (!Column.Hidden()) Positions.push_back(Column.SourceColumn()->Position());
    }
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    std::vector<TKVRValue*> Values(Positions.size());
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      for (size_t I = 0; I < Positions.size(); ++I) Values[I] = Row->Values().Items(Positions[I]);
      Take(Values);
    }
  }
  // Runs the query: every visible column of every row, as 64-bit integers (NULL as -1).
  std::vector<std::vector<int64_t>> Rows() {
    std::vector<std::vector<int64_t>> Result;
    ForEachRow([&Result](const std::vector<TKVRValue*>& Values) {
      std::vector<int64_t>& Out = Result.emplace_back();
      for (TKVRValue* Value : Values) Out.push_back(Value->IsNull() ? -1 : Value->AsLargeInt());
    });
    return Result;
  }
  // Runs the query: every visible column of every row as it reads (integers, text, bytes).
  std::vector<std::vector<TProcessValue>> Values() {
    std::vector<std::vector<TProcessValue>> Result;
    ForEachRow([&Result](const std::vector<TKVRValue*>& Values) {
      std::vector<TProcessValue>& Out = Result.emplace_back();
      for (TKVRValue* Value : Values) {
        TProcessValue& Read = Out.emplace_back();
        Read.Null = Value->IsNull();
        if (Read.Null) continue;
        const int32_t Type = Value->DataType();
        if (Type == dtCharacter || (Type == dtLargeObject && Value->SubType() == subCLOB))
          Read.Text = Value->AsString();
        else if (Type == dtByte || Type == dtLargeObject)
          Read.Bytes = Value->AsBytes();
        else
          Read.Integer = Value->AsLargeInt();
      }
    });
    return Result;
  }

 private:
  TKVRDatabaseManager& FDatabase;
  TKVRStatementManager* FManager;
};

// How TProcessDatabase opens the shared folder.
struct TProcessDatabaseOptions {
  bool FlushWrites = false;
  // Creates the configuration, the database and Tables; otherwise opens what is there.
  bool Create = false;
  std::vector<const char*> Tables;
};

// An engine and a session of this process on the shared folder, with the shared database open.
class TProcessDatabase {
 public:
  // Creates the configuration, the database and Tables when Create, else opens what is there.
  TProcessDatabase(const std::string& Folder, std::u16string_view SessionName, bool FlushWrites, bool Create = false,
                   const std::vector<const char*>& Tables = {})
      : TProcessDatabase(std::make_unique<TKVREngineManager>(), Folder, SessionName,
                         TProcessDatabaseOptions{FlushWrites, Create, Tables}) {}
  // The same on Engine, not yet open; Folder is a name of Engine's disk file manager.
  TProcessDatabase(std::unique_ptr<TKVREngineManager> Engine, const std::string& Folder,
                   std::u16string_view SessionName, const TProcessDatabaseOptions& Options)
      : FEngine(std::move(Engine)) {
    FEngine->Open();
    if (Options.Create) {
      // Through the engine's own manager, so that an engine whose disk is not the file system finds them.
      TKVRFileManager& Files = FEngine->GetConfigFileManager(false);
      for (const char* Part : {"/config", "/tmp"})
        if (!Files.CreatePath(Utf8ToUtf16(Folder + Part))) throw std::runtime_error("cannot create " + Folder + Part);
    }
    FSession = std::make_unique<TKVRLocalSessionManager>(*FEngine, false, false);
    FSession->Settings().SetConfigPath(Utf8ToUtf16(Folder + "/config/"));
    FSession->Settings().SetTempTablesPath(Utf8ToUtf16(Folder + "/tmp/"));
    FSession->Open(u"localhost", SessionName, u"");
    FSession->Login(u"Administrator", KVRDefaultAdminPassword);
    FSession->SetFlushWrites(Options.FlushWrites);
    FSession->SetWantLogMessages(true);
    FSession->SetOnLogMessage([this](const std::u16string& Message) { FMessages += Utf16ToUtf8(Message) + "\n"; });
    if (Options.Create)
      FSession->ConfigDatabaseManager()->ExecuteStatement(
          Utf8ToUtf16("CREATE DATABASE Shared PATH '" + Folder + "/data'"));
    FDatabase = FSession->OpenDatabase(SharedDatabase, ltShared);
    for (const char* SQL : Options.Tables) TProcessStatement(*FDatabase, SQL).Run();
  }
  ~TProcessDatabase() {
    if (FDatabase != nullptr) FSession->CloseDatabase(FDatabase);
    FSession.reset();
  }
  TProcessDatabase(const TProcessDatabase&) = delete;
  TProcessDatabase& operator=(const TProcessDatabase&) = delete;

  TKVREngineManager& Engine() { return *FEngine; }
  TKVRLocalSessionManager& Session() { return *FSession; }
  TKVRLocalDatabaseManager& Database() { return static_cast<TKVRLocalDatabaseManager&>(*FDatabase); }
  // Rolls back a transaction still open, then closes the database and the session, dropping every
  // failure: for a session whose disk refuses all writes (after a power cut), whose closing writes
  // cannot succeed. Only the engine is left, closed when this object goes.
  void CloseDroppingFailures() {
    if (FDatabase != nullptr) {
      try {
        if (Database().InTransaction()) Database().Rollback();
      } catch (...) {
      }
      try {
        FSession->CloseDatabase(FDatabase);
      } catch (...) {
      }
      FDatabase = nullptr;
    }
    FSession.reset();
  }
  std::vector<std::vector<int64_t>> Rows(const char* SQL) { return TProcessStatement(*FDatabase, SQL).Rows(); }
  // The log messages of the session so far (what VERIFY and REPAIR found), one a line; emptied.
  std::string TakeMessages() { return std::exchange(FMessages, {}); }
  // VERIFY or REPAIR TABLE Name: whether it found errors.
  bool Maintain(const char* Verb, const std::string& Name) {
    TProcessStatement Statement(*FDatabase, Utf8ToUtf16(std::string(Verb) + " TABLE " + Name));
    Statement.Run();
    return Statement.Result();
  }

 private:
  std::unique_ptr<TKVREngineManager> FEngine;
  std::unique_ptr<TKVRLocalSessionManager> FSession;
  TKVRDatabaseManager* FDatabase = nullptr;
  std::string FMessages;
};

// Whether E is one of the engine's lock failures, which a transaction meets when another session
// holds what it needs: a lock on a configuration or catalog object (a table, the database) or on a row.
inline bool IsLockFailure(const EKVRException& E) {
  return E.ErrorCode() == KVR_ERROR_LOCK || E.ErrorCode() == KVR_ERROR_ROW_LOCK;
}

}  // namespace kvr::test
