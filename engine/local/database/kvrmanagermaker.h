// The seam through which a local database gets its prepared statement, procedure and script managers
// and its local cursors: the statement executors install one maker in the session, and the database's
// prepare and open operations ask it for a manager compiled from a text or a cursor over a table or
// view manager. Used by the thread holding the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

class TKVRCursor;
class TKVRLocalDatabaseManager;
class TKVRVirtualTableManager;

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
  // A local cursor of Database over Manager's rows, indexed or plain, named and flagged as given, with
  // no index active and no column mapped. The cursor registers itself in Database's and its session's
  // cursor tables and takes over the use of Manager its opener holds: it closes Manager once when
  // freed. By default the engine's own local cursor, as Database's session makes it (CreateDefaultCursor);
  // a database whose session has no maker makes the same.
  virtual std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRLocalDatabaseManager& Database,
                                                        TKVRVirtualTableManager& Manager,
                                                        std::u16string_view CursorName, bool OpenReadOnly,
                                                        bool OpenExclusive, bool Indexed);
};

}  // namespace kvr
