// The configuration information tables of a local session: read-only tables of the database
// "Configuration" that show the configuration and the engine's run-time state, filled when read with
// the rows the reader may see.
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrsession.h"

namespace kvr {

namespace {
// The catalog of the configuration database when the session has made its manager; nullptr before.
TKVRCatalog* ConfigCatalog(TKVRLocalSessionManager& Session) {
  const TKVRDatabaseContainer* Database = Session.Config() ? Session.Config()->ConfigDatabase() : nullptr;
  if (!Database || Database->ManagerHandle() == 0) return nullptr;
  auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Session.DatabaseManagers().FindObject(Database->ManagerHandle()));
  return Manager ? &Manager->Catalog() : nullptr;
}
}  // namespace

void TKVRLocalSessionManager::InvalidateInformationTable(std::u16string_view TableName) {
  TKVRCatalog* Catalog = ConfigCatalog(*this);
  if (!Catalog || !Catalog->DefaultSchema()) return;
  if (auto* Table = dynamic_cast<TKVRBaseTable*>(Catalog->FindTable(Catalog->DefaultSchema(), TableName, nullptr, false, false)))
    Table->SetTableLoaded(false);
}

}  // namespace kvr
