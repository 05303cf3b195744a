// The seam through which a local database gets its prepared statement, procedure and script managers:
// the statement executors install one maker in the session, and the database's prepare operations ask
// it for a manager compiled from a text. Used by the thread holding the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

class TKVRLocalDatabaseManager;

class TKVRLocalManagerMaker {
 public:
  virtual ~TKVRLocalManagerMaker() = default;
  // A manager of Database compiled from the text (a statement whose error positions count from
  // StartLine and StartColumn, a procedure call, a script). Raises the compiler's errors, having freed
  // what it made.
  virtual std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager& Database,
                                                                 std::u16string_view StatementToPrepare,
                                                                 int32_t StartLine, int32_t StartColumn) = 0;
  virtual std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager& Database,
                                                                 std::u16string_view ProcedureToPrepare) = 0;
  virtual std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager& Database,
                                                           std::u16string_view ScriptToPrepare) = 0;
};

}  // namespace kvr
