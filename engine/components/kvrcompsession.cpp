/*
 * Implements the session component, which opens the engine's session manager, logs in and keeps
 * track of the databases bound to it. Settings are held in fields, many of them copied from the
 * engine at construction, and are passed on when MakeSessionManager builds a local or a remote
 * manager. Most setters therefore refuse a change while connected, while the lock settings and
 * some remote ones are also passed to the open manager. FHandle owns that manager from Connect
 * until Disconnect, which closes the databases before logging out. Catalog lists, server calls and
 * store file transfers all work through it.
 */
#include "engine/components/kvrcompsession.h"

#include <algorithm>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsessionmgr.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrdbdataset.h"
#include "engine/components/kvrstmtdataset.h"
#include "engine/components/kvrstreamwrapper.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrcomms.h"
#include "engine/remote/kvrmixedsession.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

constexpr std::u16string_view SKVRComponentsNotStarted = u"The data-access components have not been started";

// DatabaseError raises, so the engine is dereferenced only when it exists. The constructor calls
// this in its initializer list, which means that no session can be built before the components
// have been started.
TKVREngineInstance& RequireEngine() {
  TKVREngine* Engine = GlobalEngine();
  if (Engine == nullptr) DatabaseError(SKVRComponentsNotStarted);
  return Engine->Instance();
}

// Engine failures of the session's own work: an abort stays silent, anything else EKVRError.
template <class F>
decltype(auto) SessionCall(const TKVRSession* Session, F&& Call) {
  return CallEngine(Session, std::forward<F>(Call));
}

}  // namespace

// Gives for example "BOX7:4120" for process 4120 on computer BOX7. Connect passes it to the
// manager's Open beside the session's own name.
std::u16string KVRProcessName() {
  return Environment().ComputerName() + u":" + IntegerToStr(static_cast<int64_t>(Environment().ProcessID()));
}

// Trailing blanks do not count, so "Sales" and "Sales  " name the same thing; leading blanks do
// count. FindDatabase uses this to match database names.
bool SameKVRName(std::u16string_view A, std::u16string_view B) {
  return SameTextNoLocale(WithoutTrailingBlanks(A), WithoutTrailingBlanks(B));
}

// ---- Life cycle ----

TKVRSession::TKVRSession(TComponent* AOwner) : TComponent(AOwner), FEngine(&RequireEngine()) {
  // One half of a rule: a session that names itself must be the only session of its owner. This
  // stops a second session from joining one; SetAutoSessionName stops the switch from being turned
  // on beside another.
  if (AOwner != nullptr)
    for (int32_t I = 0; I < AOwner->ComponentCount(); ++I) {
      auto* Other = dynamic_cast<TKVRSession*>(AOwner->Components(I));
      if (Other != nullptr && Other->AutoSessionName()) DatabaseError(SKVRAutoSessionExists);
    }
  // The engine's settings are copied, so a later change to the engine does not reach a session
  // that already exists. The copies are starting values that the setters below may replace while
  // the session is closed.
  const TKVREngineInstance& E = *FEngine;
  FCharacterSet = E.CharacterSet();
  FLocalSignature = E.Signature();
  FLocalEncryptionPassword = E.EncryptionPassword();
  FLocalConfigMemory = E.ConfigMemory();
  FLocalConfigPath = E.ConfigPath();
  FLocalConfigName = E.ConfigName();
  FLocalConfigExtension = E.ConfigExtension();
  FLocalLockExtension = E.LockExtension();
  FLocalLogExtension = E.LogExtension();
  FLocalCatalogExtension = E.CatalogExtension();
  FLocalBackupExtension = E.BackupExtension();
  FLocalUpdateExtension = E.UpdateExtension();
  FLocalTableExtension = E.TableExtension();
  FLocalTableIndexExtension = E.TableIndexExtension();
  FLocalTableBlobExtension = E.TableBlobExtension();
  FLocalTablePublishExtension = E.TablePublishExtension();
  FLocalMaxLogFileSize = E.MaxLogFileSize();
  FLocalLogCategories = E.LogCategories();
  FLocalCatalogName = E.CatalogName();
  FLocalTempTablesPath = E.TempTablesPath();
  FLocalShowUserPasswords = E.ShowUserPasswords();
  FLocalShowDatabaseCatalogInfo = E.ShowDatabaseCatalogInfo();
  FLocalCacheModules = E.CacheModules();
  // The remote pair starts from the same engine values as the local pair but lives in its own
  // fields, so it can be changed to suit a server without touching local access.
  FRemoteSignature = E.Signature();
  FRemoteEncryptionPassword = E.EncryptionPassword();
  // Registration comes last: if the constructor raises before this, the destructor does not run,
  // and nothing would take the entry out of the engine's list again.
  FEngine->AddSession(this);
}

TKVRSession::~TKVRSession() {
  try {
    // Disconnect runs in full here, events included, so BeforeDisconnect and AfterDisconnect
    // handlers may be called during destruction. Its exceptions have to stop here, because one
    // leaving a destructor ends the program.
    if (Connected()) Disconnect();
  } catch (...) {
    // A destructor cannot report; the session manager is gone whatever failed.
  }
  // Disconnect may have raised before it took the manager over, for instance from a
  // BeforeDisconnect handler; this drops the manager in that case too.
  FHandle.reset();
  // A number of -1 means that none is held. A held one goes back to the engine so that another
  // session can get it.
  if (FAutoSessionNumber >= 0) FEngine->ReleaseSessionNumber(FAutoSessionNumber);
  // Components bound here that outlive the session move to the default session now, while this
  // object is whole, rather than from the base destructor's notification.
  while (TKVRDatabase* Bound = FDatabases.Last()) {
    // A database this session owns is freed here, except when its own destruction is already under
    // way. The others belong to someone else and are only told that the session is going.
    if (Bound->Owner() == this && !Bound->ComponentState().Contains(csDestroying))
      Bound->Free();
    else
      Bound->SessionGone(this);
    // Makes the loop end even where the calls above left the entry in the list, since Last would
    // otherwise hand out the same database again.
    RemoveDatabase(Bound);
  }
  if (DefaultSession() == this) ForgetDefaultSession();
  FEngine->RemoveSession(this);
}

void TKVRSession::CloseSession() { SetConnected(false); }

void TKVRSession::SetConnected(bool Value) {
  // While the component is being loaded its other properties may not be set yet, so the wish to
  // connect is kept and carried out by Loaded.
  if (ComponentState().Contains(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  // Setting the present state again does nothing, so no connect or disconnect event is raised for
  // it.
  if (Value == Connected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

void TKVRSession::Loaded() {
  // The base call has to come first: it ends the loading state, during which
  // PassNameToOwnedComponents returns at once and SetConnected merely records its argument.
  TComponent::Loaded();
  if (FAutoSessionName) PassNameToOwnedComponents();
  const bool Wanted = FStreamedConnected;
  // Cleared before connecting, so a connect that raises leaves no old wish behind.
  FStreamedConnected = false;
  if (Wanted) SetConnected(true);
}

// Connects on demand, so a mere request for the handle can run the connect events and the log-in,
// and can raise. During loading SetConnected only records the wish and the result can be nullptr.
// The session keeps ownership, and the pointer is dead after Disconnect.
TKVRSessionManager* TKVRSession::Handle() {
  if (!Connected()) SetConnected(true);
  return FHandle.get();
}

std::u16string TKVRSession::CurrentUser() const {
  return FHandle != nullptr ? FHandle->CurrentUserName() : std::u16string();
}

// Returns the manager without the session's settings; MakeSessionManager applies them to whatever
// comes back from here.
std::unique_ptr<TKVRLocalSessionManager> TKVRSession::CreateLocalSessionManager() {
  return std::make_unique<TKVRMixedSessionManager>(FEngine->Handle(), false, true);
}

// Prepares the manager completely before Connect opens it. The callbacks capture this session, so
// the manager must not outlive it; FHandle and the destructor see to that. They go through the Do
// methods, which look up the event at the time of the call, so a handler assigned after connecting
// is still reached.
std::unique_ptr<TKVRSessionManager> TKVRSession::MakeRemoteSessionManager() {
  auto Manager = std::make_unique<TKVRRemoteSessionManager>(FEngine->Handle(), false);
  Manager->Settings().SetCharacterSet(FCharacterSet);
  Manager->SetCompression(FRemoteCompression);
  Manager->Settings().SetSignature(FRemoteSignature);
  Manager->SetEncrypted(FRemoteEncryption);
  Manager->Settings().SetCommsEncryptionPassword(FRemoteEncryptionPassword);
  Manager->SetHost(FRemoteHost);
  Manager->SetAddress(FRemoteAddress);
  Manager->SetPort(FRemotePort);
  Manager->SetService(FRemoteService);
  Manager->SetTracing(FRemoteTrace);
  Manager->SetConnectionTimeout(FRemoteConnectionTimeout);
  Manager->SetPing(FRemotePing);
  Manager->SetPingInterval(FRemotePingInterval);
  Manager->SetTimeout(FRemoteTimeout);
  Manager->SetOnSendProgress([this](int32_t NumBytes, int32_t PercentDone) { DoRemoteSendProgress(NumBytes, PercentDone); });
  Manager->SetOnReceiveProgress(
      [this](int32_t NumBytes, int32_t PercentDone) { DoRemoteReceiveProgress(NumBytes, PercentDone); });
  Manager->SetOnTrace([this](const TKVRCommsTrace& Trace) {
    // One record is reused for every trace. A handler gets a reference to it and must copy
    // whatever it wants to keep, because the next trace overwrites the fields.
    TKVRRemoteTrace& Record = FRemoteTraceRecord;
    Record.DateTime = EngineTimeStampToDateTime(Trace.DateTime());
    Record.ElapsedTime = static_cast<uint32_t>(Trace.ElapsedTime());
    Record.Compression = Trace.Compression();
    Record.FunctionCode = Trace.FunctionCode();
    Record.FunctionName = Trace.FunctionName();
    Record.ResultCode = Trace.ResultCode();
    Record.Size = Trace.Size();
    Record.Info = Trace.Info();
    DoRemoteTrace(Record);
  });
  Manager->SetOnTimeout([this](bool& StayConnected) { DoRemoteTimeout(StayConnected); });
  Manager->SetOnReconnect([this](bool& Handled, bool& Continue, bool& StopAsking) {
    // The event is tested here as well as in DoRemoteReconnect because Handled may be set only
    // when somebody answers. Without a handler all three flags stay as the manager passed them.
    if (!OnRemoteReconnect) return;
    Handled = true;
    DoRemoteReconnect(Continue, StopAsking);
  });
  return Manager;
}

// Builds the manager and gives it all settings before it is opened. Exactly one of the two
// pointers is filled: the local one has its own type because the engine settings further down are
// reached through it, while Common covers what both kinds share.
std::unique_ptr<TKVRSessionManager> TKVRSession::MakeSessionManager() {
  std::unique_ptr<TKVRSessionManager> Manager;
  std::unique_ptr<TKVRLocalSessionManager> Local;
  if (FSessionType == TKVRSessionType::stRemote)
    Manager = MakeRemoteSessionManager();
  else
    Local = CreateLocalSessionManager();
  TKVRSessionManager& Common = Manager != nullptr ? *Manager : *Local;
  Common.SetKeepTablesOpen(FKeepTablesOpen);
  // A plain cast, so the component's and the engine's lock protocol enums must keep the same
  // numeric values. ApplyRowLockSettings depends on this as well.
  Common.SetRowLockProtocol(static_cast<TKVRRowLockProtocol>(FRecordLockProtocol));
  Common.SetRowLockRetries(FRecordLockRetryCount);
  Common.SetRowLockWait(FRecordLockWaitTime);
  Common.SetDetectRowChanges(FRecordChangeDetection);
  Common.SetFlushWrites(FForceBufferFlush);
  Common.SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
  Common.SetStatementCacheSize(FSQLStmtCacheSize);
  Common.SetProcedureCacheSize(FFuncProcCacheSize);
  // With the engine's switch off, a local manager gets none of the settings in this block, and
  // values assigned to the FLocal fields or to FCharacterSet have no effect on it from here.
  if (Local != nullptr && FEngine->UseLocalSessionEngineSettings()) {
    TKVREngineManagerSettings& S = Local->Settings();
    S.SetCharacterSet(FCharacterSet);
    S.SetSignature(FLocalSignature);
    S.SetEncryptionPassword(FLocalEncryptionPassword);
    // There is one local password property, and it serves both the engine's encryption and its
    // communications. A remote session has a password field of its own.
    S.SetCommsEncryptionPassword(FLocalEncryptionPassword);
    S.SetConfigMemory(FLocalConfigMemory);
    S.SetConfigPath(FLocalConfigPath);
    S.SetConfigName(FLocalConfigName);
    S.SetConfigExtension(FLocalConfigExtension);
    S.SetLockExtension(FLocalLockExtension);
    S.SetLogExtension(FLocalLogExtension);
    S.SetMaximumLogFileSize(FLocalMaxLogFileSize);
    S.SetLogCategories(FLocalLogCategories);
    S.SetCatalogName(FLocalCatalogName);
    S.SetCatalogExtension(FLocalCatalogExtension);
    S.SetBackupExtension(FLocalBackupExtension);
    S.SetUpdateExtension(FLocalUpdateExtension);
    // The component speaks of tables where the engine speaks of rows: the table extension goes to
    // the row files, and the table's index, blob and publish extensions go to their counterparts.
    S.SetRowExtension(FLocalTableExtension);
    S.SetIndexExtension(FLocalTableIndexExtension);
    S.SetBlobExtension(FLocalTableBlobExtension);
    S.SetPublishExtension(FLocalTablePublishExtension);
    S.SetTempTablesPath(FLocalTempTablesPath);
    S.SetShowPasswords(FLocalShowUserPasswords);
    S.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
    S.SetCacheModuleLibraries(FLocalCacheModules);
  }
  if (Local != nullptr) return Local;
  return Manager;
}

// Runs in a fixed order: engine start, BeforeConnect, name check, opening, log-in, AfterConnect. A
// failure from the opening onwards undoes what was done and passes on the first error.
void TKVRSession::Connect() {
  // Checked before the engine is activated, so this refusal leaves the engine as it was and raises
  // no event.
  if (FEngine->EngineType() == etServer && FSessionType == TKVRSessionType::stRemote)
    DatabaseError(SKVRRemoteWithServerEngine, this);
  FEngine->SetActive(true);
  DoBeforeConnect();
  // Tested after BeforeConnect, so a handler of that event can still supply the name; the session
  // is closed at that point and SetSessionName accepts it.
  if (FSessionName.empty()) DatabaseError(SKVRSessionNameMissing, this);
  try {
    SessionCall(this, [&] {
      std::unique_ptr<TKVRSessionManager> Manager = MakeSessionManager();
      // Up to here the manager is held by the local pointer alone. If Open raises, it is destroyed
      // with that pointer and FHandle stays empty.
      Manager->Open(KVRProcessName(), FSessionName, FSessionDescription);
      // Set before Login, which may need it to ask for a user and password.
      Manager->SetOnLogin([this](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
        // No remote log-in dialog exists in this build: without OnLogin the request is unhandled.
        if (!OnLogin) return;
        Handled = true;
        OnLogin(this, UserName, Password, Continue);
      });
      // The manager moves into FHandle before the log-in, so a log-in that fails leaves it there
      // for the catch block below to take down.
      FHandle = std::move(Manager);
      FHandle->Login(FLoginUser, FLoginPassword);
    });
    // Stands inside the try block on purpose: an AfterConnect handler that raises also has the
    // connection taken down again.
    DoAfterConnect();
  } catch (...) {
    // The clean-up uses the normal Disconnect, so its events are raised for a failed connect too.
    // The exception it may raise is swallowed in the inner block, and the throw below therefore
    // passes on the original one.
    if (Connected()) {
      try {
        Disconnect();
      } catch (...) {
        // The failure to connect is the one the caller hears of.
      }
      // Needed when Disconnect raised before it had taken the manager out of FHandle; the session
      // would otherwise still look connected.
      FHandle.reset();
    }
    throw;
  }
}

// A BeforeDisconnect handler that raises stops everything here, with the databases and the manager
// still open. After that the databases go first, because closing them still needs the manager.
void TKVRSession::Disconnect() {
  DoBeforeDisconnect();
  FDatabases.ForEachLastFirst([this](TKVRDatabase* Database) {
    // A temporary database goes even while data sets borrow it: freeing it closes them and they
    // drop their link to it first.
    if (Database->Temporary())
      FreeDatabase(Database);
    else
      Database->Close();
  });
  if (FHandle != nullptr) {
    // The manager leaves FHandle before Logout, so the session is no longer connected whatever the
    // next two calls raise, and the manager is destroyed at the end of this block.
    std::unique_ptr<TKVRSessionManager> Manager = std::move(FHandle);
    try {
      Manager->Logout();
      // An engine abort here is dropped, and AfterDisconnect still runs. Any other failure leaves
      // as EKVRError carrying the component's name, and AfterDisconnect is then skipped.
      Manager->Close();
    } catch (const EKVRAbortException&) {
    } catch (const std::exception& E) {
      throw EKVRError(E, Name());
    }
  }
  DoAfterDisconnect();
}

// Frees a database only when this session owns it; one owned elsewhere is closed and stays with
// its owner. The first test prevents a second Free while the database is already being destroyed.
void TKVRSession::FreeDatabase(TKVRDatabase* Database) {
  if (Database->ComponentState().Contains(csDestroying)) return;
  if (Database->Owner() == this)
    Database->Free();
  else
    Database->Close();
}

// This and the methods below call an event if it has a handler and otherwise do nothing. What a
// handler raises passes to the caller, and Connect and Disconnect react to it differently
// depending on where the event stands.
void TKVRSession::DoBeforeConnect() {
  if (BeforeConnect) BeforeConnect(this);
}
void TKVRSession::DoAfterConnect() {
  if (AfterConnect) AfterConnect(this);
}
void TKVRSession::DoBeforeDisconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
}
void TKVRSession::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}
// Without a handler Continue keeps the value the caller put in it, so the default answer is the
// caller's choice. The same holds for the flags of the timeout and reconnect events below.
void TKVRSession::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TKVRSession::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TKVRSession::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}
void TKVRSession::DoRemoteTimeout(bool& StayConnected) {
  if (OnRemoteTimeout) OnRemoteTimeout(this, StayConnected);
}
void TKVRSession::DoRemoteReconnect(bool& Continue, bool& StopAsking) {
  if (OnRemoteReconnect) OnRemoteReconnect(this, Continue, StopAsking);
}
void TKVRSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
}
void TKVRSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
}
void TKVRSession::DoRemoteTrace(const TKVRRemoteTrace& Trace) {
  if (OnRemoteTrace) OnRemoteTrace(this, Trace);
}

// ---- Names ----

void TKVRSession::SetSessionName(std::u16string_view Value) {
  // An exact comparison, so a change of letter case alone is still a change and passes the checks
  // below.
  if (FSessionName == Value) return;
  // While the session names itself, UpdateAutoSessionName is the one way to a new name, and it
  // sets FUpdatingAutoName to get past this line. Assigning the present name is harmless and has
  // already returned above.
  if (FAutoSessionName && !FUpdatingAutoName) DatabaseError(SKVRAutoSessionOpen, this);
  CheckClosed();
  // An empty name is accepted here and needs no search for duplicates; Connect is what refuses it.
  // Finding this session itself under the new name is no clash.
  if (!Value.empty()) {
    TKVRRegisteredSession* Other = FEngine->FindSession(Value);
    if (Other != nullptr && Other != this) DatabaseErrorFmt(SKVRDuplicateSessionName, Value, this);
  }
  FSessionName = Value;
}

void TKVRSession::SetSessionDescription(std::u16string_view Value) {
  ChangeClosedText(FSessionDescription, Value, false);
}

void TKVRSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckClosed();
    // The counterpart of the check in the constructor: any other session of the same owner
    // prevents the switch.
    if (Owner() != nullptr)
      for (int32_t I = 0; I < Owner()->ComponentCount(); ++I) {
        TComponent* Other = Owner()->Components(I);
        if (Other != this && dynamic_cast<TKVRSession*>(Other) != nullptr) DatabaseError(SKVRAutoSessionOnly, this);
      }
    // The number must be there before UpdateAutoSessionName, which builds the name from it. If
    // naming fails, the number is returned and the switch is off again.
    FAutoSessionNumber = FEngine->AllocateSessionNumber();
    FAutoSessionName = true;
    try {
      UpdateAutoSessionName();
    } catch (...) {
      FEngine->ReleaseSessionNumber(FAutoSessionNumber);
      FAutoSessionNumber = -1;
      FAutoSessionName = false;
      throw;
    }
  } else {
    // Turning the switch off gives back the number but leaves the last automatic name in place;
    // from then on it is an ordinary name that can be set.
    FEngine->ReleaseSessionNumber(FAutoSessionNumber);
    FAutoSessionNumber = -1;
    FAutoSessionName = false;
  }
}

// The component's name is part of an automatic session name, so renaming the component renames the
// session. The base call comes first because UpdateAutoSessionName reads Name.
void TKVRSession::SetName(const std::u16string& Value) {
  TComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TKVRSession::UpdateAutoSessionName() {
  // Opens SetSessionName for the one call below. It is reset on both ways out, since a flag left
  // on would let any caller rename a session that names itself.
  FUpdatingAutoName = true;
  try {
    // Numbers start at 0 in the engine and at 1 in the name: component "Session1" with number 0
    // becomes "Session1_1".
    SetSessionName(Name() + u"_" + IntegerToStr(FAutoSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoName = false;
    throw;
  }
  FUpdatingAutoName = false;
  PassNameToOwnedComponents();
}

void TKVRSession::PassNameToOwnedComponents() {
  // During loading the siblings may not have been read yet, so nothing is passed on; Loaded
  // repeats the call once loading is over.
  if (Owner() == nullptr || ComponentState().Contains(csLoading)) return;
  for (int32_t I = 0; I < Owner()->ComponentCount(); ++I) TakeOwnedComponent(Owner()->Components(I));
}

void TKVRSession::TakeOwnedComponent(TComponent* AComponent) {
  // The name is written only when it differs in more than letter case, which spares components
  // that already belong to this session a needless change. Components of other kinds are left
  // alone.
  if (auto* Database = dynamic_cast<TKVRDatabase*>(AComponent)) {
    if (!SameTextNoLocale(Database->SessionName(), FSessionName)) Database->SetSessionName(FSessionName);
  } else if (auto* DataSet = dynamic_cast<TKVRDBDataSet*>(AComponent)) {
    if (!SameTextNoLocale(DataSet->SessionName(), FSessionName)) DataSet->SetSessionName(FSessionName);
  }
}

void TKVRSession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Limits the hand-over to components that share this session's owner, so that insertions
  // elsewhere do not bind foreign databases to it. While loading, the work is left to Loaded.
  if (Operation == opInsert && FAutoSessionName && AComponent != this && Owner() != nullptr &&
      AComponent->Owner() == Owner() && !ComponentState().Contains(csLoading))
    TakeOwnedComponent(AComponent);
}

// ---- Settings ----

void TKVRSession::CheckClosed() const {
  // Guards settings that are read when the manager is built: a change made later would sit in the
  // field without reaching the open manager.
  if (Connected()) DatabaseError(SKVRSessionOpen, this);
}

void TKVRSession::CheckConnected() const {
  if (!Connected()) DatabaseError(SKVRSessionClosed, this);
}

// The comparison comes before the check, so assigning the present value to a connected session
// raises nothing. T is deduced from both arguments, which must therefore have the same type.
template <class T>
void TKVRSession::ChangeClosed(T& Field, const T& Value) {
  if (Field == Value) return;
  CheckClosed();
  Field = Value;
}

void TKVRSession::ChangeClosedText(std::u16string& Field, std::u16string_view Value, bool IgnoreTrailingBlanks) {
  // With IgnoreTrailingBlanks, a field "abc" given "abc  " counts as unchanged and keeps its old
  // text, even on a closed session. Signatures and encryption passwords are compared this way.
  if (IgnoreTrailingBlanks ? WithoutTrailingBlanks(Field) == WithoutTrailingBlanks(Value) : Field == Value) return;
  CheckClosed();
  Field = Value;
}

void TKVRSession::ChangeClosedExtension(std::u16string& Field, std::u16string_view Value) {
  // An empty extension is ignored, so the earlier one stays in force. The comparison uses the form
  // SettingExtension returns, the one that is stored, so another spelling with the same result is
  // no change.
  if (Value.empty()) return;
  ChangeClosedText(Field, SettingExtension(Value), false);
}

void TKVRSession::ApplyRowLockSettings() {
  // With no manager there is nothing to update; the fields wait for MakeSessionManager, which
  // passes the same four values.
  if (FHandle == nullptr) return;
  FHandle->SetRowLockProtocol(static_cast<TKVRRowLockProtocol>(FRecordLockProtocol));
  FHandle->SetRowLockRetries(FRecordLockRetryCount);
  FHandle->SetRowLockWait(FRecordLockWaitTime);
  FHandle->SetDetectRowChanges(FRecordChangeDetection);
}

// The setters that go through the ChangeClosed helpers raise on a connected session if the value
// really changes.
void TKVRSession::SetSessionType(TKVRSessionType Value) { ChangeClosed(FSessionType, Value); }
void TKVRSession::SetCharacterSet(int32_t Value) { ChangeClosed(FCharacterSet, Value); }
void TKVRSession::SetLoginUser(std::u16string_view Value) { ChangeClosedText(FLoginUser, Value, false); }
void TKVRSession::SetLoginPassword(std::u16string_view Value) { ChangeClosedText(FLoginPassword, Value, false); }
void TKVRSession::SetKeepTablesOpen(bool Value) { ChangeClosed(FKeepTablesOpen, Value); }
void TKVRSession::SetForceBufferFlush(bool Value) { ChangeClosed(FForceBufferFlush, Value); }

// The four record lock setters skip the closed check and store first, so they can be used at any
// time: an open manager gets the new values at once.
void TKVRSession::SetRecordLockProtocol(TKVRRecordLockProtocol Value) {
  FRecordLockProtocol = Value;
  ApplyRowLockSettings();
}
void TKVRSession::SetRecordLockRetryCount(int32_t Value) {
  // Negative counts become 0, so -5 is stored as 0; the wait time below is treated the same way.
  FRecordLockRetryCount = std::max(Value, 0);
  ApplyRowLockSettings();
}
void TKVRSession::SetRecordLockWaitTime(int32_t Value) {
  FRecordLockWaitTime = std::max(Value, 0);
  ApplyRowLockSettings();
}
void TKVRSession::SetRecordChangeDetection(bool Value) {
  FRecordChangeDetection = Value;
  ApplyRowLockSettings();
}

void TKVRSession::SetProgressTimeInterval(int32_t Value) {
  if (Value == FProgressTimeInterval) return;
  CheckClosed();
  // Intervals below 100 are raised to 100, so 40 is stored as 100. This also keeps the cast to
  // unsigned in MakeSessionManager from seeing a negative number that was set here.
  FProgressTimeInterval = std::max(Value, 100);
}
void TKVRSession::SetSQLStmtCacheSize(int32_t Value) { ChangeClosed(FSQLStmtCacheSize, Value); }
void TKVRSession::SetFuncProcCacheSize(int32_t Value) { ChangeClosed(FFuncProcCacheSize, Value); }

void TKVRSession::SetLocalSignature(std::u16string_view Value) { ChangeClosedText(FLocalSignature, Value, true); }
void TKVRSession::SetLocalEncryptionPassword(std::u16string_view Value) {
  ChangeClosedText(FLocalEncryptionPassword, Value, true);
}
void TKVRSession::SetLocalConfigMemory(bool Value) { ChangeClosed(FLocalConfigMemory, Value); }
void TKVRSession::SetLocalConfigPath(std::u16string_view Value) { ChangeClosedText(FLocalConfigPath, Value, false); }
void TKVRSession::SetLocalConfigName(std::u16string_view Value) { ChangeClosedText(FLocalConfigName, Value, false); }
void TKVRSession::SetLocalConfigExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalConfigExtension, Value); }
void TKVRSession::SetLocalLockExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalLockExtension, Value); }
void TKVRSession::SetLocalLogExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalLogExtension, Value); }
void TKVRSession::SetLocalCatalogExtension(std::u16string_view Value) {
  ChangeClosedExtension(FLocalCatalogExtension, Value);
}
void TKVRSession::SetLocalBackupExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalBackupExtension, Value); }
void TKVRSession::SetLocalUpdateExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalUpdateExtension, Value); }
void TKVRSession::SetLocalTableExtension(std::u16string_view Value) { ChangeClosedExtension(FLocalTableExtension, Value); }
void TKVRSession::SetLocalTableIndexExtension(std::u16string_view Value) {
  ChangeClosedExtension(FLocalTableIndexExtension, Value);
}
void TKVRSession::SetLocalTableBlobExtension(std::u16string_view Value) {
  ChangeClosedExtension(FLocalTableBlobExtension, Value);
}
void TKVRSession::SetLocalTablePublishExtension(std::u16string_view Value) {
  ChangeClosedExtension(FLocalTablePublishExtension, Value);
}
void TKVRSession::SetLocalMaxLogFileSize(int32_t Value) { ChangeClosed(FLocalMaxLogFileSize, Value); }
void TKVRSession::SetLocalLogCategories(TKVRLogCategories Value) { ChangeClosed(FLocalLogCategories, Value); }
void TKVRSession::SetLocalCatalogName(std::u16string_view Value) { ChangeClosedText(FLocalCatalogName, Value, false); }
void TKVRSession::SetLocalTempTablesPath(std::u16string_view Value) {
  ChangeClosedText(FLocalTempTablesPath, Value, false);
}
void TKVRSession::SetLocalShowUserPasswords(bool Value) { ChangeClosed(FLocalShowUserPasswords, Value); }
void TKVRSession::SetLocalShowDatabaseCatalogInfo(bool Value) { ChangeClosed(FLocalShowDatabaseCatalogInfo, Value); }
void TKVRSession::SetLocalCacheModules(bool Value) { ChangeClosed(FLocalCacheModules, Value); }

void TKVRSession::SetRemoteSignature(std::u16string_view Value) { ChangeClosedText(FRemoteSignature, Value, true); }
void TKVRSession::SetRemoteEncryption(bool Value) { ChangeClosed(FRemoteEncryption, Value); }
void TKVRSession::SetRemoteEncryptionPassword(std::u16string_view Value) {
  ChangeClosedText(FRemoteEncryptionPassword, Value, true);
}
// Goes by the manager that is open and not by FSessionType. The result is nullptr both for a
// closed session and for a local one, so callers who must tell them apart call CheckConnected
// first.
TKVRRemoteSessionManager* TKVRSession::RemoteHandle() const {
  return dynamic_cast<TKVRRemoteSessionManager*>(FHandle.get());
}

// The 0 covers a closed session as well as a local one; neither case raises.
int32_t TKVRSession::CurrentRemoteID() const {
  const TKVRRemoteSessionManager* Remote = RemoteHandle();
  return Remote != nullptr ? Remote->ServerHandle() : 0;
}

// Passes on the remote settings that may change during a connection. Host, address, port and
// service are absent because their setters refuse a connected session. A closed or local session
// just keeps the fields for the next remote connect.
void TKVRSession::ApplyRemoteSettings() {
  TKVRRemoteSessionManager* Remote = RemoteHandle();
  if (Remote == nullptr) return;
  SessionCall(this, [&] {
    Remote->SetCompression(FRemoteCompression);
    Remote->SetTracing(FRemoteTrace);
    Remote->SetConnectionTimeout(FRemoteConnectionTimeout);
    Remote->SetPing(FRemotePing);
    Remote->SetPingInterval(FRemotePingInterval);
    Remote->SetTimeout(FRemoteTimeout);
  });
}

void TKVRSession::SetRemoteCompression(int32_t Value) {
  // Limited to 0 to 9 at both ends, so 12 is stored as 9 and -1 as 0.
  FRemoteCompression = std::clamp(Value, 0, 9);
  ApplyRemoteSettings();
}
void TKVRSession::SetRemoteTrace(bool Value) {
  FRemoteTrace = Value;
  ApplyRemoteSettings();
}
void TKVRSession::SetRemotePing(bool Value) {
  FRemotePing = Value;
  ApplyRemoteSettings();
}
void TKVRSession::SetRemoteHost(std::u16string_view Value) { ChangeClosedText(FRemoteHost, Value, false); }
void TKVRSession::SetRemoteAddress(std::u16string_view Value) { ChangeClosedText(FRemoteAddress, Value, false); }
void TKVRSession::SetRemotePort(int32_t Value) { ChangeClosed(FRemotePort, Value); }
void TKVRSession::SetRemoteService(std::u16string_view Value) { ChangeClosedText(FRemoteService, Value, false); }
void TKVRSession::SetRemoteConnectionTimeout(int32_t Value) {
  // The remote times have lower limits: at least 1 here, 10 for the ping interval and 60 for the
  // timeout. A smaller value is raised without an error, so 5 given as the ping interval becomes
  // 10.
  FRemoteConnectionTimeout = std::max(Value, 1);
  ApplyRemoteSettings();
}
void TKVRSession::SetRemotePingInterval(int32_t Value) {
  FRemotePingInterval = std::max(Value, 10);
  ApplyRemoteSettings();
}
void TKVRSession::SetRemoteTimeout(int32_t Value) {
  FRemoteTimeout = std::max(Value, 60);
  ApplyRemoteSettings();
}

// ---- Databases ----

TKVRDatabase* TKVRSession::OpenDatabase(std::u16string_view DatabaseName) {
  // Finds or makes the database, opens it and counts the caller as a borrower. Connecting comes
  // first, so this call can run the log-in and raise its errors.
  SetConnected(true);
  TKVRDatabase* Database = FindDatabase(DatabaseName);
  const bool Made = Database == nullptr;
  if (Made) {
    // A database made here is owned by the session and marked temporary, which is what lets
    // CloseDatabase, DropConnections and Disconnect free it. The one name given serves both as the
    // component's database name and as the engine's database.
    Database = Make<TKVRDatabase>(this);
    Database->SetTemporary(true);
    Database->SetDatabaseName(DatabaseName);
    Database->SetDatabase(DatabaseName);
    Database->SetKeepConnection(FKeepConnections);
  }
  try {
    Database->Open();
  } catch (...) {
    // A database made for this call is freed when it cannot be opened; one that existed before is
    // left to its owner.
    if (Made) Database->Free();
    throw;
  }
  // Counted after Open has succeeded, so a failed call must not be matched by CloseDatabase, while
  // each successful one needs exactly one.
  ++Database->FRefCount;
  return Database;
}

void TKVRSession::CloseDatabase(TKVRDatabase* Database) {
  if (Database == nullptr) return;
  // The count stops at 0, so a database that was opened directly and never counted can be passed
  // in as well.
  if (Database->FRefCount > 0) --Database->FRefCount;
  // Stays open while others borrow it or it is set to keep its connection. After two OpenDatabase
  // calls the first close leaves a count of 1 and returns here; the second reaches 0 and goes on
  // if KeepConnection is off.
  if (Database->FRefCount > 0 || Database->KeepConnection()) return;
  if (Database->Temporary())
    FreeDatabase(Database);
  else
    Database->Close();
}

void TKVRSession::DropConnections() {
  // Removes the temporary databases that KeepConnection held open after their last borrower had
  // left. The walk goes from the last to the first, as in Disconnect, because FreeDatabase can
  // shorten the list on the way.
  FDatabases.ForEachLastFirst([this](TKVRDatabase* Database) {
    if (Database->Temporary() && Database->FRefCount == 0) FreeDatabase(Database);
  });
}

TKVRDatabase* TKVRSession::FindDatabase(std::u16string_view DatabaseName) const {
  return FDatabases.Find(
      [DatabaseName](TKVRDatabase* Database) { return SameKVRName(Database->DatabaseName(), DatabaseName); });
}

int32_t TKVRSession::DatabaseCount() const { return FDatabases.Count(); }

TKVRDatabase* TKVRSession::Databases(int32_t Index) const { return FDatabases.Items(Index); }

void TKVRSession::AddDatabase(TKVRDatabase* Database) { FDatabases.Add(Database); }

void TKVRSession::RemoveDatabase(TKVRDatabase* Database) { FDatabases.Remove(Database); }

// ---- Catalog lists ----

void TKVRSession::GetDatabaseNames(TStrings& List) const {
  // Lists the databases bound to this session without connecting, unlike GetDatabases, which asks
  // the engine. The names are gathered and sorted apart, and List is replaced in one step.
  TStringList Names;
  Names.SetSorted(true);
  FDatabases.ForEach([&Names](TKVRDatabase* Database) { Names.Add(Database->DatabaseName()); });
  List.Assign(&Names);
}

namespace {

// The second value of each row of SQL's result on Manager, added to Names.
void AddResultNames(TKVRDatabaseManager& Manager, std::u16string_view SQL, TStrings& Names) {
  TKVRStatementManager* Statement = Manager.PrepareStatement(SQL);
  try {
    Statement->SetWantLiveResult(true);
    TKVRCursor* Cursor = Statement->Execute();
    // A statement that yields no cursor adds no names and is not an error.
    if (Cursor != nullptr) {
      // The row lives inside this block, so it is gone before the statement that produced its
      // cursor is freed below.
      std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
      for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        // Values count from 0, so item 1 is the second column. The queries passed in select every
        // column and depend on the name standing in that place.
        Names.Add(Row->Values().Items(1)->AsString());
      }
    }
  } catch (...) {
    // The statement is given back on both ways out, here before the exception goes on and below
    // after a normal end.
    Manager.FreeStatementManager(Statement);
    throw;
  }
  Manager.FreeStatementManager(Statement);
}

}  // namespace

void TKVRSession::GetDatabases(TStrings& List) {
  // Cleared at the start and filled at the very end, so a failure leaves an empty list and not
  // half of one.
  List.Clear();
  SetConnected(true);
  TStringList Names;
  Names.SetSorted(true);
  SessionCall(this, [&] {
    // Opened directly on the manager, without a TKVRDatabase component or a borrower count, so it
    // has to be closed by hand on both paths.
    TKVRDatabaseManager* Configuration = FHandle->OpenDatabase(u"Configuration", ltShared);
    try {
      AddResultNames(*Configuration, u"SELECT * FROM Databases", Names);
    } catch (...) {
      FHandle->CloseDatabase(Configuration);
      throw;
    }
    FHandle->CloseDatabase(Configuration);
  });
  List.Assign(&Names);
}

// Borrows the database through OpenDatabase, runs each statement on it and returns it through
// CloseDatabase whether or not a statement raised. A database that had to be made for this is
// freed again unless connections are kept.
void TKVRSession::GetObjectNames(std::u16string_view DatabaseName,
                                 std::initializer_list<std::u16string_view> Statements, TStrings& List) {
  List.Clear();
  TKVRDatabase* Database = nullptr;
  try {
    Database = OpenDatabase(DatabaseName);
  } catch (const EKVRError& E) {
    // Only a database that is not there (or not visible to the user) answers an empty list.
    if (E.ErrorCode() == KVR_ERROR_DOES_NOT_EXIST) return;
    throw;
  }
  TStringList Names;
  Names.SetSorted(true);
  try {
    SessionCall(this, [&] {
      // All statements add to the same sorted list, so their names come out merged, with nothing
      // to show which query a name came from.
      for (std::u16string_view SQL : Statements) AddResultNames(*Database->Handle(), SQL, Names);
    });
  } catch (...) {
    CloseDatabase(Database);
    throw;
  }
  CloseDatabase(Database);
  List.Assign(&Names);
}

void TKVRSession::GetTableNames(std::u16string_view DatabaseName, TStrings& List) {
  // Views are listed among the tables, in one alphabetical order.
  GetObjectNames(DatabaseName, {u"SELECT * FROM Information.Tables", u"SELECT * FROM Information.Views"}, List);
}

void TKVRSession::GetStoredProcNames(std::u16string_view DatabaseName, TStrings& List) {
  // Functions are listed together with the procedures in the same way.
  GetObjectNames(DatabaseName, {u"SELECT * FROM Information.Procedures", u"SELECT * FROM Information.Functions"},
                 List);
}

// ---- Connected-session operations ----

void TKVRSession::FreeCachedSQLStmts(std::u16string_view DatabaseName) {
  // Does not connect on demand as the catalog lists do: a closed session raises here, and FHandle
  // can be used below.
  CheckConnected();
  SessionCall(this, [&] { FHandle->FreeCachedStatementManagers(DatabaseName); });
}

void TKVRSession::FreeCachedFuncProcs(std::u16string_view DatabaseName) {
  CheckConnected();
  SessionCall(this, [&] { FHandle->FreeCachedProcedureManagers(DatabaseName); });
}

// The server's identity and clock: a local session has none; an engine abort answers as one.
std::u16string TKVRSession::GetRemoteServerVersion() const {
  CheckConnected();
  const TKVRRemoteSessionManager* Remote = RemoteHandle();
  if (Remote == nullptr) return {};
  // The pattern shows at least two and at most four decimals, so version 2.5 with build 7 reads
  // "2.50 Build 7".
  return FormatFloat(u"0.00##", Remote->ServerEngineVersion().ToDouble()) + u" Build " +
         IntegerToStr(static_cast<int64_t>(Remote->ServerEngineBuild()));
}

// Puts a question to the server's manager and returns an empty T when there is none. SessionCall
// turns an engine abort into EAbort, which is caught here and gives the same empty answer; other
// failures pass on as EKVRError. A closed session raises before any of this.
template <class T, class F>
T TKVRSession::AskServer(F&& Ask) const {
  CheckConnected();
  TKVRRemoteSessionManager* Remote = RemoteHandle();
  if (Remote == nullptr) return T();
  try {
    return SessionCall(this, [&] { return Ask(*Remote); });
  } catch (const EAbort&) {
    return T();
  }
}

std::u16string TKVRSession::GetRemoteServerName() const {
  return AskServer<std::u16string>([](TKVRRemoteSessionManager& Remote) { return Remote.GetRemoteServerName(); });
}

std::u16string TKVRSession::GetRemoteServerDescription() const {
  return AskServer<std::u16string>(
      [](TKVRRemoteSessionManager& Remote) { return Remote.GetRemoteServerDescription(); });
}

// For a local session or an aborted request the answer is 0, which read as a host date-time is
// 1899-12-30 and not the present time.
double TKVRSession::GetRemoteDateTime() const {
  return AskServer<double>([](TKVRRemoteSessionManager& Remote) { return Remote.GetRemoteDateTime(); });
}

double TKVRSession::GetRemoteUTCDateTime() const {
  return AskServer<double>([](TKVRRemoteSessionManager& Remote) { return Remote.GetRemoteUTCDateTime(); });
}

// Sends FRemoteParams to a server procedure and takes the output values back into them. It needs a
// remote manager, and unlike the questions above a local session is an error here.
void TKVRSession::CallRemoteProcedure(std::u16string_view Name) {
  CheckConnected();
  TKVRRemoteSessionManager* Remote = RemoteHandle();
  if (Remote == nullptr) DatabaseError(SKVRRemoteSessionRequired, this);
  // The manager keeps no handler of this call, however it ends.
  struct TClearHandlers {
    TKVRRemoteSessionManager& Manager;
    ~TClearHandlers() {
      Manager.SetOnProgress(nullptr);
      Manager.SetOnStatusMessage(nullptr);
      Manager.SetOnLogMessage(nullptr);
    }
  } Clear{*Remote};
  Remote->SetOnProgress([this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); });
  Remote->SetOnStatusMessage([this](const std::u16string& Text) { DoStatusMessage(Text); });
  Remote->SetOnLogMessage([this](const std::u16string& Text) { DoLogMessage(Text); });
  // Rebuilds the manager's value list from the parameters on each call, so nothing of an earlier
  // call is left in it.
  LoadValuesFromParams(FRemoteParams, Remote->ParamValues());
  Remote->CallServerProcedure(Name);
  // Reached only when the call succeeded; after an exception FRemoteParams keeps the values it
  // had. Input parameters are not written back.
  AssignOutputValuesToParams(FRemoteParams, Remote->ParamValues());
}

// ---- Store files ----

template <class F>
void TKVRSession::WithTransferEvents(F&& Transfer) {
  // Runs a transfer with this session's progress and status events connected. The check comes
  // first because FHandle is dereferenced on the next line.
  CheckConnected();
  TKVRSessionManager& Manager = *FHandle;
  // What was routed and wished for before the transfer is back after it, also when it raises or when
  // it runs inside another component's handler.
  struct TWants {
    TKVRSessionManager& Manager;
    bool Progress, Status, Log;
    ~TWants() {
      Manager.SetWantProgress(Progress);
      Manager.SetWantStatusMessages(Status);
      Manager.SetWantLogMessages(Log);
    }
  } Wants{Manager, Manager.WantProgress(), Manager.WantStatusMessages(), Manager.WantLogMessages()};
  TKVRSessionEventRoute::THandlers Handlers;
  // A handler is given only for an event that is assigned, and the wishes below follow the same
  // test, so the manager is not asked for messages that nobody would receive.
  if (OnProgress) Handlers.Progress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (OnStatusMessage) Handlers.StatusMessage = [this](const std::u16string& Text) { DoStatusMessage(Text); };
  Manager.SetWantProgress(static_cast<bool>(OnProgress));
  Manager.SetWantStatusMessages(static_cast<bool>(OnStatusMessage));
  // Log messages have no handler in this route, so they are switched off for the length of the
  // transfer.
  Manager.SetWantLogMessages(false);
  // Must remain a named local variable: it has to last until the transfer on the next line has
  // finished.
  TKVRSessionEventRoute Route(Manager, nullptr, std::move(Handlers));
  SessionCall(this, std::forward<F>(Transfer));
}

void TKVRSession::SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                        TStream& DestStream) {
  // The wrapper lets the engine write to the caller's stream and lives just as long as the call.
  // DestStream stays the caller's, and a transfer that fails may already have written part of the
  // data to it.
  WithTransferEvents([&] {
    TKVRStreamWrapper Wrapper(DestStream);
    FHandle->SaveStoreFileToStream(StoreName, FileName, Wrapper);
  });
}

void TKVRSession::SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                        TStream& SourceStream) {
  // Works in the opposite direction with the same wrapper: the engine reads SourceStream and
  // stores it under FileName.
  WithTransferEvents([&] {
    TKVRStreamWrapper Wrapper(SourceStream);
    FHandle->SaveStreamToStoreFile(StoreName, FileName, Wrapper);
  });
}

uint32_t TKVRSession::CalculateCRC32ForStream(TStream& Stream) {
  // A connection is required although the calculation works on the wrapped stream and not through
  // the manager. No transfer events are raised, and a failure leaves as EKVRError naming this
  // session.
  CheckConnected();
  TKVRStreamWrapper Wrapper(Stream);
  return SessionCall(this, [&] { return Wrapper.CalculateCRC32(0); });
}

}  // namespace kvr
