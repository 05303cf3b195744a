// Publishing the database's tables, and saving and loading update files (the format is described at
// the top of kvrdbbackup.cpp).
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/local/kvrdbmanager.h"

namespace kvr {

void TKVRLocalDatabaseManager::PublishError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_PUBLISH, FormatString(SKVRErrorPublish, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::UnpublishError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_UNPUBLISH,
                      FormatString(SKVRErrorUnpublish, FDatabase->TypeName(), DatabaseName(), Detail));
}

}  // namespace kvr
