#include "framework/data/fwdataupdates.h"

#include "engine/base/kvrerror.h"
#include "framework/data/fwupdatethreads.h"
#include "framework/data/uDB.h"

namespace kvr {

bool IsLoopbackAddress(std::u16string_view aAddress) { return aAddress == u"127.0.0.1"; }
bool SessionIsLocal(const TKVRSession& aSession) { return IsLoopbackAddress(aSession.RemoteAddress()); }
bool StoreExists(std::u16string_view aStoreName) {
  (void)aStoreName;
  throw EKVRException(0, u"not yet");
}
std::u16string DownloadSource() { throw EKVRException(0, u"not yet"); }
std::vector<TfwStoreFile> UpdateFilesOfStore(std::u16string_view aStoreName) {
  (void)aStoreName;
  throw EKVRException(0, u"not yet");
}
TfwUpdateFilesSize UpdateFilesSize(const std::vector<TfwStoreFile>& aFiles) {
  TfwUpdateFilesSize Result;
  for (const TfwStoreFile& File : aFiles) {
    ++Result.Count;
    Result.Bytes += File.Size;
  }
  return Result;
}
std::u16string UpdatesExecuteScript(int32_t aAuthorID) {
  (void)aAuthorID;
  throw EKVRException(0, u"not yet");
}

void TfwDBObject::UpdatesExecute() { throw EKVRException(0, u"not yet"); }
void TfwDBObject::RunThreadedDataUpdate() { ThreadCaller()->ExecuteDataUpdates(); }
TfwThreadCaller* TfwDBObject::ThreadCaller() {
  if (FThreadCaller == nullptr) FThreadCaller = Make<TfwThreadCaller>(this);
  return FThreadCaller;
}
void TfwDBObject::SetUpdateInProgress(bool Value) {
  FUpdateInProgress = Value;
  if (FOnNotifyUpdateEvent) FOnNotifyUpdateEvent(Value);
}
void TfwDBObject::TestForUpgrades() { throw EKVRException(0, u"not yet"); }
void TfwDBObject::ForceRecordUpdate(std::u16string_view aTablename, int32_t aID) {
  (void)aTablename;
  (void)aID;
  throw EKVRException(0, u"not yet");
}

}  // namespace kvr
