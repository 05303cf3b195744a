// Table creation, temporary tables, drop, rename and empty on the local database manager.
#include "engine/base/kvrerror.h"
#include "engine/local/kvrdbmanager.h"

namespace kvr {

namespace {
// Builds the message from Operation: "CREATE TABLE" gives "CREATE TABLE is not available yet".
// Being noreturn, it lets the pointer and bool methods below end without a return statement.
[[noreturn]] void NotYetAvailable(std::u16string_view Operation) {
  throw EKVRException(KVR_ERROR_STATEMENT, std::u16string(Operation) + u" is not available yet");
}
}  // namespace

// Throws before any table exists, so the caller has no pointer to end or cancel.
TKVRBaseTable* TKVRLocalDatabaseManager::BeginCreateTable(std::u16string_view) { NotYetAvailable(u"CREATE TABLE"); }
void TKVRLocalDatabaseManager::EndCreateTable(TKVRBaseTable*) { NotYetAvailable(u"CREATE TABLE"); }
// Cancelling throws too, so a caller cleaning up after another error must catch this one or lose
// the first.
void TKVRLocalDatabaseManager::CancelCreateTable(TKVRBaseTable*) { NotYetAvailable(u"CREATE TABLE"); }
TKVRBaseTable* TKVRLocalDatabaseManager::BeginCreateTemporaryTable(std::u16string_view, bool) {
  NotYetAvailable(u"CREATE TEMPORARY TABLE");
}
void TKVRLocalDatabaseManager::EndCreateTemporaryTable(TKVRBaseTable*) { NotYetAvailable(u"CREATE TEMPORARY TABLE"); }
void TKVRLocalDatabaseManager::CancelCreateTemporaryTable(TKVRBaseTable*) {
  NotYetAvailable(u"CREATE TEMPORARY TABLE");
}
// The caller's pointer is passed by reference but keeps its value.
void TKVRLocalDatabaseManager::RemoveTemporaryTable(TKVRBaseTable*&) { NotYetAvailable(u"Removing a temporary table"); }
// Throws even when there are no temporary tables to drop.
void TKVRLocalDatabaseManager::DropAllTemporaryTables() { NotYetAvailable(u"Dropping temporary tables"); }
void TKVRLocalDatabaseManager::DropTable(std::u16string_view) { NotYetAvailable(u"DROP TABLE"); }
void TKVRLocalDatabaseManager::RenameTable(std::u16string_view, std::u16string_view) { NotYetAvailable(u"RENAME TABLE"); }
void TKVRLocalDatabaseManager::EmptyTable(std::u16string_view, bool) { NotYetAvailable(u"EMPTY TABLE"); }
TKVRBaseTable* TKVRLocalDatabaseManager::BeginAlterTable(std::u16string_view) { NotYetAvailable(u"ALTER TABLE"); }
void TKVRLocalDatabaseManager::EndAlterTable(TKVRBaseTable*, TKVRBaseTable*&) { NotYetAvailable(u"ALTER TABLE"); }
void TKVRLocalDatabaseManager::CancelAlterTable(TKVRBaseTable*, TKVRBaseTable*&) { NotYetAvailable(u"ALTER TABLE"); }
// The refusal is an exception and not a false result, so it cannot be mistaken for a table that
// failed verification.
bool TKVRLocalDatabaseManager::VerifyTable(std::u16string_view, bool) { NotYetAvailable(u"VERIFY TABLE"); }
bool TKVRLocalDatabaseManager::RepairTable(std::u16string_view, bool) { NotYetAvailable(u"REPAIR TABLE"); }
// The arguments are not looked at, so an unknown table name gets the same error.
void TKVRLocalDatabaseManager::OptimizeTable(std::u16string_view, std::u16string_view, bool) {
  NotYetAvailable(u"OPTIMIZE TABLE");
}
TKVRBaseTable* TKVRLocalDatabaseManager::CreateMaintenanceTable(TKVRBaseTable&) {
  NotYetAvailable(u"Maintenance tables");
}

}  // namespace kvr
