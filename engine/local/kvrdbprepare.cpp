// Opening tables and preparing statements, procedures and scripts of a local database.
#include <stdexcept>

#include "engine/local/kvrdbmanager.h"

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

}  // namespace kvr
