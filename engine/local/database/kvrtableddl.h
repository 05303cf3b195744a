// Helpers shared by the table definition operations of the local database manager (creation,
// temporary tables, drop, rename, empty, alteration and maintenance). Used on the session's thread.
#pragma once

#include <type_traits>

#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

// Sends Report(KVRStatusStarted), runs Work, then Report(KVRStatusDone); a Work that answers a
// Boolean reports KVRStatusFailed instead when it answers false, and WithStatusMessages answers the
// same. When Work or the closing report raises, Report(KVRStatusFailed) is sent and the error passes on.
template <class R, class F>
auto WithStatusMessages(R Report, F Work) {
  Report(KVRStatusStarted);
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<F>, bool>) {
      const bool Completed = Work();
      Report(Completed ? KVRStatusDone : KVRStatusFailed);
      return Completed;
    } else {
      Work();
      Report(KVRStatusDone);
    }
  } catch (...) {
    Report(KVRStatusFailed);
    throw;
  }
}

class TKVRCatalogManager;

// One update of the database's catalog around a definition operation. The constructor begins it
// (raising as BeginUpdate does, with nothing to undo); while it stays this frame's, the destructor
// cancels it, quietly, so that the catalog goes back to its file on every failure path.
class TKVRCatalogUpdate {
 public:
  explicit TKVRCatalogUpdate(TKVRCatalogManager& Catalog);
  ~TKVRCatalogUpdate();
  TKVRCatalogUpdate(const TKVRCatalogUpdate&) = delete;
  TKVRCatalogUpdate& operator=(const TKVRCatalogUpdate&) = delete;

  // Whether the update is still this frame's to end or cancel.
  bool Open() const { return FOpen; }
  // Writes the catalog (EndUpdate). When writing fails the update stays open and is cancelled.
  void End();
  // Gives the update up at once without writing: the object concerned never reaches the catalog file.
  void Leave();
  // The update is no longer this frame's: a step ended it, or the caller's End or Cancel operation will.
  void Release() { FOpen = false; }

 private:
  TKVRCatalogManager& FCatalog;
  bool FOpen = true;
};

}  // namespace kvr
