// Opening tables and preparing statements, procedures and scripts of a local database.
#include <stdexcept>

#include "engine/local/kvrdbmanager.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {
[[noreturn]] void NotAvailable(const char* What) {
  throw std::logic_error(std::string(What) + " is not available in this build of the local database manager");
}
}  // namespace

TKVRCursor* TKVRLocalDatabaseManager::OpenTable(std::u16string_view, std::u16string_view, bool, bool) {
  NotAvailable("Opening a table");
}

TKVRStatementManager* TKVRLocalDatabaseManager::PrepareStatement(std::u16string_view) {
  NotAvailable("Preparing a statement");
}

TKVRProcedureManager* TKVRLocalDatabaseManager::PrepareProcedure(std::u16string_view) {
  NotAvailable("Preparing a procedure");
}

TKVRScriptManager* TKVRLocalDatabaseManager::PrepareScript(std::u16string_view) { NotAvailable("Preparing a script"); }

TKVRManagerEvaluator& TKVRLocalDatabaseManager::Evaluator() { NotAvailable("The session's evaluator"); }

std::unique_ptr<TKVRCursor> TKVRLocalDatabaseManager::CreateLocalCursor(TKVRVirtualTableManager&, std::u16string_view,
                                                                        bool, bool, bool) {
  NotAvailable("A local cursor");
}

}  // namespace kvr
