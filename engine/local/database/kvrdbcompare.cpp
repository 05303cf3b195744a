// Comparison of this database's schema with another database's: the statements that turn one into
// the other, kept in the default schema's SchemaDifference (the session runs COMPARE DATABASE on it).
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// A difference shows the definition of everything it compares: outside the administrators, only
// what the user may read is compared, and anything else answers 401 as a missing object would.
void CheckComparable(TKVRSessionServices& Session, TKVRLocalDatabaseManager& Manager, TKVRSchema* Stored) {
  if (Session.IsAdministrator()) return;
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Stored);
  if (Schema == nullptr) return;
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaViews()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaProcedures()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaFunctions())})
    for (int32_t I = 0; I < List->Count(); ++I) {
      auto* Object = dynamic_cast<TKVRPrivilegedConfigObject*>(List->Objects(I));
      if (Object == nullptr || Object->ObjectVisible(Session.CurrentUser())) continue;
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                          FormatString(SKVRErrorDoesNotExistIn, Object->TypeName(), Object->Name(),
                                       Manager.Database().TypeName(), Manager.Database().Name()));
    }
}

}  // namespace

bool TKVRLocalDatabaseManager::Compare(TKVRLocalDatabaseManager& TargetDatabaseManager, char16_t StatementTerminator) {
  Open(ltShared);
  TFinally CloseSource([this] { Quietly([this] { Close(false); }); });
  TargetDatabaseManager.Open(ltShared);
  // Declared last, so the target is closed first.
  TFinally CloseTarget([&] { Quietly([&] { TargetDatabaseManager.Close(false); }); });
  TKVRSchema* Source = StoredDefaultSchema();
  TKVRSchema* Target = TargetDatabaseManager.StoredDefaultSchema();
  if (Source == nullptr || Target == nullptr) return true;
  FCatalogManager->BeginRead();
  TFinally EndSourceRead([this] { FCatalogManager->EndRead(); });
  // A database compared with itself is read once.
  const bool Other = &TargetDatabaseManager != this;
  if (Other) TargetDatabaseManager.CatalogManager().BeginRead();
  TFinally EndTargetRead([&] {
    if (Other) TargetDatabaseManager.CatalogManager().EndRead();
  });
  CheckComparable(FSessionManager, *this, Source);
  if (Other) CheckComparable(FSessionManager, TargetDatabaseManager, Target);
  // Both selections are made afresh: the schemas may have changed since they were last built.
  Source->SchemaObjects().Clear();
  Target->SchemaObjects().Clear();
  Source->SchemaDifference().Build(Source->SchemaObjects(), Target->SchemaObjects(), StatementTerminator);
  // The information table is rebuilt from the difference at its next read.
  if (auto* Information = dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema()))
    if (auto* Table = dynamic_cast<TKVRBaseTable*>(Information->SchemaTables().FindByName(u"SchemaDifference", false)))
      Table->SetTableLoaded(false);
  return true;
}

}  // namespace kvr
