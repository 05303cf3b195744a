#include "framework/data/fwbackup.h"

#include "engine/base/kvrerror.h"
#include "framework/data/uDB.h"

namespace kvr {

std::u16string ProposedBackupName(std::u16string_view aDatabaseName, double aDate) {
  (void)aDatabaseName;
  (void)aDate;
  throw EKVRException(0, u"not yet");
}

bool ValidBackupName(std::u16string_view aName) {
  (void)aName;
  throw EKVRException(0, u"not yet");
}

std::u16string InvalidBackupNameMessage(std::u16string_view aName) {
  (void)aName;
  throw EKVRException(0, u"not yet");
}

void TfwDBObject::BackupDatabase() { throw EKVRException(0, u"not yet"); }

}  // namespace kvr
