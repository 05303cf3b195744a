/*
 * Ties a data set's opening, closing and provider work to a database component borrowed from a
 * named session. InternalOpen, InternalClose, statement execution and the transaction calls go
 * through SetDBFlag, whose flag set decides when OpenDatabase and CloseDatabase run. FDatabase is
 * therefore valid only between the first flag set and the last one cleared. PSStartTransaction
 * leaves its flag set on success, so PSEndTransaction must follow to release it. When the
 * component itself is removed, Notification drops flags and link without a give-back.
 */
#include "engine/components/kvrdbdataset.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrupdatesql.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbparams.h"

namespace kvr {

TKVRDBDataSet::TKVRDBDataSet(TComponent* AOwner) : TKVRDataSet(AOwner) {}

TKVRDBDataSet::~TKVRDBDataSet() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the flags below are released whatever the close did.
  }
  // Close releases only dbfOpened, so a database is still held here if another flag, such as
  // dbfProvider from an unfinished transaction, remains set.
  if (FDatabase != nullptr) {
    TKVRDatabase* Borrowed = FDatabase;
    FDatabaseFlags = {};
    FDatabase = nullptr;
    Borrowed->UnRegisterClient(this);
    Borrowed->RemoveFreeNotification(this);
    try {
      CloseDatabase(Borrowed);
    } catch (...) {
    }
  }
}

TKVRDatabaseManager* TKVRDBDataSet::DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

TKVRSession* TKVRDBDataSet::DBSession() const {
  if (FDatabase != nullptr) return FDatabase->Session();
  // A null result or a session of another class falls through to the default session, whereas
  // OpenDatabase raises when there is no engine.
  if (TKVREngine* Engine = GlobalEngine())
    if (auto* Named = dynamic_cast<TKVRSession*>(Engine->FindSession(FSessionName))) return Named;
  return DefaultSession();
}

TKVRDatabase* TKVRDBDataSet::OpenDatabase() {
  TKVREngine* Engine = GlobalEngine();
  if (Engine == nullptr) DatabaseErrorFmt(SKVRInvalidSessionName, FSessionName, this);
  auto* Session = dynamic_cast<TKVRSession*>(Engine->GetSessionByName(FSessionName));
  return Session->OpenDatabase(FDatabaseName);
}

void TKVRDBDataSet::CloseDatabase(TKVRDatabase* Database) {
  if (Database == nullptr || Database->Session() == nullptr) return;
  Database->Session()->CloseDatabase(Database);
}

// Flags are a set, not counters: setting one twice still needs only one clear. Example: dbfOpened
// on an empty set borrows the database, dbfProvider then just joins it; clearing dbfOpened leaves
// dbfProvider, so the database stays, and clearing dbfProvider gives it back.
bool TKVRDBDataSet::SetDBFlag(TKVRDatabaseFlag Flag, bool Value) {
  const bool Was = FDatabaseFlags.Contains(Flag);
  if (Value) {
    if (Was) return true;
    if (FDatabaseFlags.Empty()) {
      // Opened before the flag is included, so an exception here leaves the flag set empty.
      TKVRDatabase* Opened = OpenDatabase();
      FDatabase = Opened;
      FDatabase->FreeNotification(this);
      FDatabase->RegisterClient(this);
    }
    FDatabaseFlags.Include(Flag);
    return false;
  }
  if (!Was) return false;
  FDatabaseFlags.Exclude(Flag);
  if (FDatabaseFlags.Empty() && FDatabase != nullptr) {
    TKVRDatabase* Borrowed = FDatabase;
    // The link is cleared before the calls below, so the data set no longer refers to a component
    // it is giving back.
    FDatabase = nullptr;
    Borrowed->UnRegisterClient(this);
    Borrowed->RemoveFreeNotification(this);
    CloseDatabase(Borrowed);
  }
  return true;
}

void TKVRDBDataSet::OpenWithHandle(std::unique_ptr<TKVRCursor> Cursor) {
  if (Cursor == nullptr) {
    SetDBFlag(dbfOpened, false);
    return;
  }
  FExistingHandle = std::move(Cursor);
  FUseExistingHandle = true;
  try {
    Open();
  } catch (...) {
    FUseExistingHandle = false;
    // Frees the cursor if the open failed before CreateHandle took it; otherwise the pointer is
    // already empty.
    FExistingHandle.reset();
    throw;
  }
  FUseExistingHandle = false;
}

std::unique_ptr<TKVRCursor> TKVRDBDataSet::CreateHandle() {
  // Ownership moves out, so a second call during the same open would answer nullptr.
  if (FUseExistingHandle) return std::move(FExistingHandle);
  return nullptr;
}

void TKVRDBDataSet::Disconnect() { Close(); }

void TKVRDBDataSet::InternalOpen() {
  // Remembers whether the flag was already held, so that a failed open releases only what this
  // call took.
  const bool Was = SetDBFlag(dbfOpened, true);
  try {
    TKVRDataSet::InternalOpen();
  } catch (...) {
    // The close step that follows a failed open runs only for an open cursor.
    if (!Was && !IsCursorOpen()) SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TKVRDBDataSet::InternalClose() {
  try {
    TKVRDataSet::InternalClose();
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
  // Cleared only after the base has closed, which keeps the database borrowed while the cursor
  // goes.
  SetDBFlag(dbfOpened, false);
}

void TKVRDBDataSet::SetDatabaseName(std::u16string_view Value) {
  if (ComponentState().Contains(csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (SameKVRName(FDatabaseName, Value)) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  // Comes before the borrowed check so that a subclass can drop its statement first; what still
  // holds the database afterwards, such as a provider transaction, makes the change fail.
  Unprepare();
  if (FDatabase != nullptr) DatabaseError(SKVRDatabaseOpen, this);
  FDatabaseName = Value;
  DataEvent(dePropertyChange, 0);
}

void TKVRDBDataSet::SetSessionName(std::u16string_view Value) {
  if (ComponentState().Contains(csLoading)) {
    FSessionName = Value;
    return;
  }
  if (FSessionName == Value) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  Unprepare();
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

void TKVRDBDataSet::DatabaseGone() {
  // Emptied before Close, so the SetDBFlag call in InternalClose finds dbfOpened unset and returns
  // without touching the departing component.
  FDatabaseFlags = {};
  FDatabase = nullptr;
  // Normally closed by the database component already; a data set still open lets its cursor go.
  if (Active()) {
    try {
      Close();
    } catch (...) {
    }
  }
  Unprepare();
}

void TKVRDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TKVRDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDatabase) DatabaseGone();
}

// ---- Provider support ----

int32_t TKVRDBDataSet::PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                                          std::unique_ptr<TDataSet>* ResultSet) {
  // Inside a provider transaction Previous is true, so restoring it keeps the database borrowed;
  // for a lone statement it is false and the database goes back.
  const bool Previous = SetDBFlag(dbfProvider, true);
  try {
    // Parameters without a direction become inputs, changed in the caller's own list.
    if (AParams != nullptr)
      for (int32_t I = 0; I < AParams->Count(); ++I)
        if (AParams->Items(I)->ParamType() == ptUnknown) AParams->Items(I)->SetParamType(ptInput);
    TParams* Params = AParams != nullptr && AParams->Count() > 0 ? AParams : nullptr;
    int32_t Rows = 0;
    if (ResultSet != nullptr) {
      // Created without an owner and handed over only after Execute succeeds; on failure the
      // unique_ptr frees it and ResultSet stays untouched.
      auto Query = std::make_unique<TKVRQuery>(nullptr);
      Rows = FDatabase->Execute(ASQL, Params, Query.get());
      *ResultSet = std::move(Query);
    } else {
      Rows = FDatabase->Execute(ASQL, Params);
    }
    SetDBFlag(dbfProvider, Previous);
    return Rows;
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfProvider, Previous);
    } catch (...) {
      // The statement's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
}

bool TKVRDBDataSet::PSInTransaction() {
  TKVREngine* Engine = GlobalEngine();
  if (Engine == nullptr) DatabaseErrorFmt(SKVRInvalidSessionName, FSessionName, this);
  auto* Session = dynamic_cast<TKVRSession*>(Engine->GetSessionByName(FSessionName));
  // Looks the database up instead of borrowing it, so asking sets no flag; one that is not found
  // counts as not in a transaction.
  TKVRDatabase* Found = Session != nullptr ? Session->FindDatabase(FDatabaseName) : nullptr;
  return Found != nullptr && Found->InTransaction();
}

void TKVRDBDataSet::PSStartTransaction() {
  SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(TKVRStringsArray{}, -1);
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfProvider, false);
    } catch (...) {
      // The start's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
}

void TKVRDBDataSet::PSEndTransaction(bool Commit) {
  try {
    // The link is null if the component went away during the transaction; then there is nothing to
    // end, and clearing the flag has no effect.
    if (FDatabase != nullptr) FDatabase->EndTransaction(Commit, true);
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfProvider, false);
    } catch (...) {
      // The commit's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
  SetDBFlag(dbfProvider, false);
}

bool TKVRDBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
  if (TKVRDataSet::PSUpdateRecord(UpdateKind, Delta)) return true;
  auto* Update = dynamic_cast<TKVRUpdateSQL*>(UpdateObject());
  // False tells the caller that neither the base nor an update object applied the change.
  if (Update == nullptr) return false;
  TDataSet* Former = Update->DataSet();
  Update->SetDataSet(&Delta);
  // Both names are set before Apply so that the update object works in this data set's database
  // and session; unlike the data set link, they are not put back afterwards.
  Update->SetDatabaseName(FDatabaseName);
  Update->SetSessionName(FSessionName);
  try {
    Update->Apply(UpdateKind);
  } catch (...) {
    Update->SetDataSet(Former);
    throw;
  }
  Update->SetDataSet(Former);
  return true;
}

}  // namespace kvr
