/*
 * Binds a database component to a session by name and opens, closes and runs transactions on the
 * engine database behind it. Connecting first resolves the session, then has its manager open the
 * database; FHandle is non-null only while that is open. Disconnecting closes the data sets before
 * the handle and resets the reference count and transaction flag. The session keeps a list of its
 * databases, so a change of session goes through Unbind, and the loss of one falls back to the
 * default session.
 */
#include "engine/components/kvrcompdatabase.h"

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsessionmgr.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrdbdataset.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/data/dberrors.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// The session registered under Name (an empty name is the default session); nullptr for none, or
// once the components are shut down.
TKVRSession* FindSessionNamed(std::u16string_view Name) {
  TKVREngine* Engine = GlobalEngine();
  if (Engine == nullptr) return nullptr;
  // The cast also yields nullptr when the engine's session is not a TKVRSession.
  return dynamic_cast<TKVRSession*>(Engine->FindSession(Name));
}

}  // namespace

TKVRDatabase::TKVRDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  // An owner that is itself a session wins over the default one. Its name is copied so that a
  // later BindSession finds the same session again.
  FSession = dynamic_cast<TKVRSession*>(AOwner);
  if (FSession == nullptr) FSession = DefaultSession();
  if (FSession != nullptr) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
    FSession->FreeNotification(this);
  }
}

TKVRDatabase::~TKVRDatabase() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the engine database is closed whatever failed.
  }
  Unbind();
}

void TKVRDatabase::Unbind() {
  if (FSession == nullptr) return;
  TKVRSession* Old = FSession;
  // Cleared before the old session is called, so a removal notice arriving meanwhile no longer
  // matches FSession, and a second Unbind does nothing.
  FSession = nullptr;
  Old->RemoveDatabase(this);
  Old->RemoveFreeNotification(this);
}

void TKVRDatabase::SessionGone(TKVRSession* Gone) {
  try {
    // Closing comes before Unbind because DoDisconnect needs FSession to reach the manager that
    // closes the handle.
    Close();
  } catch (...) {
    // The session is going whatever the engine answers.
  }
  Unbind();
  FSessionName.clear();
  TKVRSession* Default = FindSessionNamed(u"");
  // The default session may be the very one going away; the database then stays unbound.
  if (Default != nullptr && Default != Gone) {
    FSession = Default;
    Default->AddDatabase(this);
    Default->FreeNotification(this);
  }
}

// With Connect false, a session that is not found leaves the database unbound without an error,
// which suits loading and property changes. With Connect true, a missing engine raises, and the
// session found is connected as well.
void TKVRDatabase::BindSession(bool Connect) {
  if (ComponentState().Contains(csDestroying)) {
    Unbind();
    return;
  }
  TKVRSession* Found = nullptr;
  if (Connect) {
    TKVREngine* Engine = GlobalEngine();
    if (Engine == nullptr) DatabaseErrorFmt(SKVRInvalidSessionName, FSessionName, this);
    Found = dynamic_cast<TKVRSession*>(Engine->GetSessionByName(FSessionName));
  } else {
    Found = FindSessionNamed(FSessionName);
  }
  if (Found != FSession) {
    Unbind();
    if (Found != nullptr) {
      FSession = Found;
      Found->FreeNotification(this);
      Found->AddDatabase(this);
    }
  }
  try {
    // Checked after binding because ValidateName searches the databases of the current FSession.
    // On a clash the name is cleared before the error goes on, while the new session stays bound.
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (Connect && FSession != nullptr) FSession->SetConnected(true);
}

void TKVRDatabase::ValidateName(std::u16string_view Name) {
  if (Name.empty() || FSession == nullptr) return;
  TKVRDatabase* Other = FSession->FindDatabase(Name);
  if (Other == nullptr || Other == this) return;
  // Only a temporary database with no references gives up its name: at a count of 0 it is freed or
  // closed here, at 1 the duplicate-name error is raised.
  if (!Other->Temporary() || Other->FRefCount > 0) DatabaseErrorFmt(SKVRDuplicateDatabaseName, Name, this);
  if (Other->Owner() != nullptr)
    Other->Free();
  else
    Other->Close();
}

void TKVRDatabase::Loaded() {
  try {
    // A component streamed as connected is not bound here; DoConnect binds it when the connection
    // is made.
    if (!StreamedConnected()) BindSession(false);
  } catch (...) {
    // The inherited step runs even when binding fails, so loading is still completed before the
    // error is passed on.
    TCustomConnection::Loaded();
    throw;
  }
  TCustomConnection::Loaded();
}

void TKVRDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSession && FSession != nullptr) SessionGone(FSession);
}

// ---- Connecting ----

void TKVRDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty()) DatabaseError(SKVRDatabaseNameMissing, this);
  // Binding may raise for the session or a duplicate name; it comes before the open, so no handle
  // exists yet if it fails.
  BindSession(true);
  FSession->SetConnected(true);
  TKVRSessionManager* Manager = FSession->Handle();
  FHandle = CallEngine(this, [&] { return Manager->OpenDatabase(FDatabase, ltShared); });
}

void TKVRDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  try {
    // Data sets work on the open database, so they go first. FHandle is tested again afterwards,
    // so a disconnect nested in this call does not close the handle twice.
    CloseDataSets();
    if (FHandle != nullptr && FSession != nullptr && FSession->Connected())
      FSession->Handle()->CloseDatabase(FHandle);
    FHandle = nullptr;
  } catch (const EKVRAbortException&) {
    FHandle = nullptr;
  } catch (const EAbort&) {
    FHandle = nullptr;
  } catch (const std::exception& E) {
    // State is reset before rethrowing, so the component counts as closed even when the engine
    // reports a failure. Database errors pass unchanged; others are wrapped with the component's
    // name.
    FHandle = nullptr;
    FRefCount = 0;
    FInTransaction = false;
    if (dynamic_cast<const EDatabaseError*>(&E) != nullptr) throw;
    throw EKVRError(E, Name());
  }
  FRefCount = 0;
  FInTransaction = false;
}

void TKVRDatabase::CheckOpen() const {
  if (FHandle == nullptr) DatabaseError(SKVRDatabaseClosed, this);
}

// ---- Properties ----

void TKVRDatabase::SetDatabaseName(std::u16string_view Value) {
  if (ComponentState().Contains(csLoading)) {
    // Stored unchecked while loading, since the session name may not have been read yet;
    // BindSession validates it later.
    FDatabaseName = Value;
    return;
  }
  if (SameKVRName(FDatabaseName, Value)) return;
  if (Connected()) DatabaseError(SKVRDatabaseOpen, this);
  ValidateName(Value);
  FDatabaseName = Value;
}

// This is the value handed to OpenDatabase, whereas FDatabaseName is the name looked up within the
// session.
void TKVRDatabase::SetDatabase(std::u16string_view Value) {
  if (SameKVRName(FDatabase, Value)) return;
  if (Connected()) DatabaseError(SKVRDatabaseOpen, this);
  FDatabase = Value;
}

void TKVRDatabase::SetSessionName(std::u16string_view Value) {
  if (ComponentState().Contains(csLoading)) {
    FSessionName = Value;
    return;
  }
  if (FSessionName == Value) return;
  if (Connected()) DatabaseError(SKVRDatabaseOpen, this);
  FSessionName = Value;
  // Rebinding also checks the database name against the new session, so this setter can raise a
  // duplicate-name error.
  BindSession(false);
}

void TKVRDatabase::SetKeepConnection(bool Value) {
  if (FKeepConnection == Value) return;
  FKeepConnection = Value;
  // With 2 references the database stays open although the property is now off; with 0 it closes
  // at once.
  if (!Value && FRefCount == 0) Close();
}

// ---- Transactions ----

void TKVRDatabase::StartTransaction(const TKVRStringsArray& Tables, int32_t Timeout) {
  CheckOpen();
  if (FInTransaction) DatabaseErrorFmt(SKVRActiveTransaction, FDatabaseName, this);
  CallEngine(this, [&] { FHandle->StartTransaction(Tables, Timeout); });
  // Recorded only after the engine has started the transaction, so a failure leaves the previous
  // state. An empty list is later read as covering the whole database.
  FTransactionTables = Tables;
  FInTransaction = true;
}

void TKVRDatabase::StartTransaction(const std::vector<Variant>& Tables, int32_t Timeout) {
  TKVRStringsArray Names;
  Names.reserve(Tables.size());
  for (size_t I = 0; I < Tables.size(); ++I) {
    const Variant& Each = Tables[I];
    switch (Each.VarType()) {
      case vtOleStr:
      case vtUString:
        Names.push_back(Each.Text());
        break;
      case vtString:
        Names.push_back(AnsiToUnicode(Each.AnsiText()));
        break;
      default:
        // The message carries the zero-based position: a number in the second place reports 1.
        // Conversion finishes before the start, so a bad entry starts nothing.
        DatabaseErrorFmt(SKVRInvalidTransactionTable, IntegerToStr(static_cast<int64_t>(I)), this);
    }
  }
  StartTransaction(Names, Timeout);
}

void TKVRDatabase::Commit(bool ForceFlush) {
  CheckOpen();
  EndTransaction(true, ForceFlush);
}

void TKVRDatabase::Rollback() {
  CheckOpen();
  EndTransaction(false, false);
}

void TKVRDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  if (FHandle == nullptr || !FInTransaction) DatabaseErrorFmt(SKVRNoActiveTransaction, FDatabaseName, this);
  try {
    if (Commit)
      FHandle->Commit(ForceFlush, false);
    else
      FHandle->Rollback();
  } catch (const EKVRAbortException& E) {
    // The caller hears of the abort; the engine has ended the transaction.
    FInTransaction = false;
    throw EAbort(E.Message());
  } catch (...) {
    // FInTransaction stays true on this path, so after a failed commit the caller can still call
    // Rollback.
    RaiseComponentError(this);
  }
  FInTransaction = false;
}

bool TKVRDatabase::TableInTransaction(std::u16string_view TableName) {
  CheckOpen();
  // Needed before the list is read, because FTransactionTables keeps its names after a transaction
  // ends.
  if (!FInTransaction) return false;
  if (!FTransactionTables.empty()) {
    for (const std::u16string& Each : FTransactionTables)
      if (SameKVRName(Each, TableName)) return true;
    return false;
  }
  // Without a list, the answer is whether the database has such a table: Information.Tables is
  // scanned until a name matches, so an unknown table gives false.
  return CallEngine(this, [&] {
    TKVRStatementManager* Statement = FHandle->PrepareStatement(u"SELECT * FROM Information.Tables");
    bool Found = false;
    try {
      Statement->SetWantLiveResult(true);
      TKVRCursor* Cursor = Statement->Execute();
      if (Cursor != nullptr) {
        std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
        for (Cursor->First(); !Found && !Cursor->EoF(); Cursor->Next()) {
          Cursor->GetCurrentRow(*Row, false);
          Found = SameKVRName(Row->Values().Items(1)->AsString(), TableName);
        }
      }
    } catch (...) {
      // The statement is freed on the error path too, as the manager that prepared it must take it
      // back.
      FHandle->FreeStatementManager(Statement);
      throw;
    }
    FHandle->FreeStatementManager(Statement);
    return Found;
  });
}

// ---- Data sets ----

void TKVRDatabase::CloseDataSets() {
  while (DataSetCount() > 0) {
    // Works from the last client and rereads the count each round, since one disconnect may remove
    // several. With 3 clients, client 2 is disconnected; if the count is still 3, it is
    // unregistered by force.
    const int32_t Before = DataSetCount();
    TComponent* Client = DataSets(Before - 1);
    if (auto* DataSet = dynamic_cast<TKVRDBDataSet*>(Client)) DataSet->Disconnect();
    // A client that stays registered after its disconnect is let go, so the loop always ends.
    if (DataSetCount() == Before) UnRegisterClient(Client);
  }
}

TKVRDBDataSet* TKVRDatabase::GetDataSet(int32_t Index) const {
  // Gives nullptr for a registered client of another class, so callers must test the result.
  return dynamic_cast<TKVRDBDataSet*>(DataSets(Index));
}

}  // namespace kvr
