/*
 * Keeps the process's single set of engine settings, starts and stops the engine manager that uses
 * them, and shares both among the engine components. Setters change the instance's fields while
 * the engine is stopped; SetActive leads to Start, which copies those fields into the manager and
 * then opens it, so a copied setting takes effect at the next start. For a server engine, lambdas
 * installed on the manager turn its notifications into the instance's event slots. Sessions
 * register in a locked list that Stop walks before closing the manager. The components forward to
 * the shared instance, whose lifetime follows a global count.
 */
#include "engine/components/kvrcompengine.h"

#include <algorithm>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcomperror.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

// Guards the two variables below, that is, the creation and release of the instance. It is not
// recursive, so code that may construct or destroy an engine component must not run while it is
// held.
std::mutex GInstanceLock;
TKVREngineInstance* GInstance = nullptr;
int32_t GEngineCount = 0;


// Blanks and line breaks around a value item of a buffered file setting line.
std::u16string_view TrimItem(std::u16string_view Text) {
  auto IsSpace = [](char16_t C) { return C == u' ' || C == u'\r' || C == u'\n' || C == u'\t'; };
  while (!Text.empty() && IsSpace(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsSpace(Text.back())) Text.remove_suffix(1);
  return Text;
}

// The message lists the items as they were split, one to a line, so a wrong separator or a missing
// value shows up in the text.
[[noreturn]] void RaiseBadBufferedLine(const TStrings& Items) {
  std::u16string List;
  for (int32_t I = 0; I < Items.Count(); ++I) List += Items.Strings(I) + u"\n";
  throw Exception(FormatDatabaseMessage(SKVRInvalidBufferedFileIOSettings, List));
}

// Turns one setting line into an entry: a file item, block size, maximum size, flush age and a
// flush-to-disk flag. For example "*.dat,8192,65536,30,True" gives ("*.dat", 8192, 65536, 30,
// true). Nothing is added unless the whole line parses.
void AddBufferedFileSetting(TKVRBufferedFileIOSettings& Settings, std::u16string_view Line) {
  TStringList Items;
  Items.SetCommaText(Line);
  // The count is checked before any item is read, because the code below indexes items 0 to 4
  // directly.
  if (Items.Count() != 5) RaiseBadBufferedLine(Items);
  int32_t BlockSize = 0, MaxSize = 0, FlushAge = 0;
  bool FlushDisk = false;
  if (!TryStrToInt(TrimItem(Items.Strings(1)), BlockSize) || !TryStrToInt(TrimItem(Items.Strings(2)), MaxSize) ||
      !TryStrToInt(TrimItem(Items.Strings(3)), FlushAge) || !TryStrToBool(TrimItem(Items.Strings(4)), FlushDisk))
    RaiseBadBufferedLine(Items);
  // The first item goes in as it was split; TrimItem was applied just to the four values that are
  // parsed.
  Settings.Add(Items.Strings(0), BlockSize, MaxSize, FlushAge, FlushDisk);
}

}  // namespace

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::u16string_view WithoutTrailingBlanks(std::u16string_view Text) {
  return Text.substr(0, static_cast<size_t>(TrimmedLength(Text)));
}

// "dat" becomes ".dat" and ".dat" stays as it is. An empty value would become a lone ".", which is
// why ChangeExtension filters it out first.
std::u16string SettingExtension(std::u16string_view Value) {
  std::u16string Extension(Value);
  if (Extension.empty() || Extension.front() != u'.') Extension.insert(Extension.begin(), u'.');
  return Extension;
}

// ---- TKVREngineInstance ----

TKVREngineInstance::TKVREngineInstance()
    : FHandle(std::make_unique<TKVREngineManager>()), FTempTablesPath(Environment().TempDirectory()) {
  // The authorized list starts with the single entry "*"; SetServerAuthorizedAddresses replaces
  // the whole list, this entry included.
  FServerAuthorizedAddresses.Add(u"*");
}

// Stopping comes first so that the sessions are closed while the manager is still there; the
// manager itself is freed with the members, after this body.
TKVREngineInstance::~TKVREngineInstance() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the manager's own destructor closes whatever is left.
  }
  // Last is asked again on every pass because deleting a session can change the list. Removing the
  // entry before the delete guarantees that the loop moves on, and the RemoveSession call from the
  // session's own destructor then finds nothing to remove.
  while (TKVRRegisteredSession* Session = FSessions.Last()) {
    FSessions.Remove(Session);
    delete Session;
  }
}

void TKVREngineInstance::CheckStopped() const {
  if (Active()) DatabaseError(SKVREngineStarted);
}

// Equality is tested before the started check, so writing back the current value is accepted on a
// running engine. The setters that use this helper, its overload or ChangeText share that order.
template <class T>
void TKVREngineInstance::ChangeSetting(T& Field, const T& Value) {
  if (Field == Value) return;
  CheckStopped();
  Field = Value;
}

// The raw value is compared, not the raised one. With a minimum of 60 and a field of 60, setting
// 20 differs, so a started engine raises; a stopped one stores max(20, 60) = 60.
void TKVREngineInstance::ChangeSetting(int32_t& Field, int32_t Value, int32_t Minimum) {
  if (Field == Value) return;
  CheckStopped();
  Field = std::max(Value, Minimum);
}

// Compare decides just whether the new text counts as a change. Once it does, Value is stored
// exactly as given, trailing blanks included.
void TKVREngineInstance::ChangeText(std::u16string& Field, std::u16string_view Value, TextCompare Compare) {
  switch (Compare) {
    case TextCompare::Exact:
      if (Field == Value) return;
      break;
    case TextCompare::TrailingBlanks:
      if (WithoutTrailingBlanks(Field) == WithoutTrailingBlanks(Value)) return;
      break;
    case TextCompare::NoCaseTrailingBlanks:
      if (SameTextNoLocale(WithoutTrailingBlanks(Field), WithoutTrailingBlanks(Value))) return;
      break;
  }
  CheckStopped();
  Field = Value;
}

// The dot is added before the comparison, so passing "dat" when the field holds ".dat" is no
// change and is accepted on a started engine.
void TKVREngineInstance::ChangeExtension(std::u16string& Field, std::u16string_view Value) {
  if (Value.empty()) return;
  ChangeText(Field, SettingExtension(Value), TextCompare::Exact);
}

void TKVREngineInstance::SetUseLocalSessionEngineSettings(bool Value) {
  ChangeSetting(FUseLocalSessionEngineSettings, Value);
}

void TKVREngineInstance::SetSignature(std::u16string_view Value) {
  ChangeText(FSignature, Value, TextCompare::TrailingBlanks);
}

void TKVREngineInstance::SetEncryptionPassword(std::u16string_view Value) {
  ChangeText(FEncryptionPassword, Value, TextCompare::TrailingBlanks);
}

void TKVREngineInstance::SetBufferedFileIO(bool Value) {
  ChangeSetting(FBufferedFileIO, Value);
}

void TKVREngineInstance::SetBufferedFileIOFlushInterval(int32_t Value) {
  ChangeSetting(FBufferedFileIOFlushInterval, Value);
}

void TKVREngineInstance::SetCharacterSet(int32_t Value) {
  ChangeSetting(FCharacterSet, Value);
}

void TKVREngineInstance::SetConfigMemory(bool Value) {
  ChangeSetting(FConfigMemory, Value);
}

void TKVREngineInstance::SetConfigPath(std::u16string_view Value) {
  ChangeText(FConfigPath, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetConfigName(std::u16string_view Value) {
  ChangeText(FConfigName, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetConfigExtension(std::u16string_view Value) {
  ChangeExtension(FConfigExtension, Value);
}

void TKVREngineInstance::SetLockExtension(std::u16string_view Value) {
  ChangeExtension(FLockExtension, Value);
}

void TKVREngineInstance::SetLogExtension(std::u16string_view Value) {
  ChangeExtension(FLogExtension, Value);
}

void TKVREngineInstance::SetMaxLogFileSize(int32_t Value) {
  ChangeSetting(FMaxLogFileSize, Value, 262144);
}

void TKVREngineInstance::SetLogCategories(TKVRLogCategories Value) {
  ChangeSetting(FLogCategories, Value);
}

void TKVREngineInstance::SetCatalogName(std::u16string_view Value) {
  ChangeText(FCatalogName, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetCatalogExtension(std::u16string_view Value) {
  ChangeExtension(FCatalogExtension, Value);
}

void TKVREngineInstance::SetBackupExtension(std::u16string_view Value) {
  ChangeExtension(FBackupExtension, Value);
}

void TKVREngineInstance::SetUpdateExtension(std::u16string_view Value) {
  ChangeExtension(FUpdateExtension, Value);
}

void TKVREngineInstance::SetTableExtension(std::u16string_view Value) {
  ChangeExtension(FTableExtension, Value);
}

void TKVREngineInstance::SetTableIndexExtension(std::u16string_view Value) {
  ChangeExtension(FTableIndexExtension, Value);
}

void TKVREngineInstance::SetTableBlobExtension(std::u16string_view Value) {
  ChangeExtension(FTableBlobExtension, Value);
}

void TKVREngineInstance::SetTablePublishExtension(std::u16string_view Value) {
  ChangeExtension(FTablePublishExtension, Value);
}

void TKVREngineInstance::SetTempTablesPath(std::u16string_view Value) {
  ChangeText(FTempTablesPath, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetShowUserPasswords(bool Value) {
  ChangeSetting(FShowUserPasswords, Value);
}

void TKVREngineInstance::SetShowDatabaseCatalogInfo(bool Value) {
  ChangeSetting(FShowDatabaseCatalogInfo, Value);
}

void TKVREngineInstance::SetCacheModules(bool Value) {
  ChangeSetting(FCacheModules, Value);
}

void TKVREngineInstance::SetServerName(std::u16string_view Value) {
  ChangeText(FServerName, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetServerDescription(std::u16string_view Value) {
  ChangeText(FServerDescription, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetServerAddress(std::u16string_view Value) {
  ChangeText(FServerAddress, Value, TextCompare::Exact);
}

void TKVREngineInstance::SetServerPort(int32_t Value) {
  ChangeSetting(FServerPort, Value);
}

void TKVREngineInstance::SetServerThreadCacheSize(int32_t Value) {
  ChangeSetting(FServerThreadCacheSize, Value, 1);
}

void TKVREngineInstance::SetServerEncryptionPassword(std::u16string_view Value) {
  ChangeText(FServerEncryptionPassword, Value, TextCompare::TrailingBlanks);
}

void TKVREngineInstance::SetServerEncryptedOnly(bool Value) {
  ChangeSetting(FServerEncryptedOnly, Value);
}

void TKVREngineInstance::SetServerSessionTimeout(int32_t Value) {
  ChangeSetting(FServerSessionTimeout, Value, 60);
}

void TKVREngineInstance::SetServerDeadSessionInterval(int32_t Value) {
  ChangeSetting(FServerDeadSessionInterval, Value, 30);
}

void TKVREngineInstance::SetServerDeadSessionExpiration(int32_t Value) {
  ChangeSetting(FServerDeadSessionExpiration, Value, 10);
}

void TKVREngineInstance::SetServerMaxDeadSessions(int32_t Value) {
  ChangeSetting(FServerMaxDeadSessions, Value, 1);
}

void TKVREngineInstance::SetServerRunJobs(bool Value) {
  ChangeSetting(FServerRunJobs, Value);
}

// Compared without case or trailing blanks, so on a stopped engine "Nightly" stays as it is when
// "NIGHTLY " is set.
void TKVREngineInstance::SetServerJobCategory(std::u16string_view Value) {
  ChangeText(FServerJobCategory, Value, TextCompare::NoCaseTrailingBlanks);
}

void TKVREngineInstance::SetServerJobRetries(int32_t Value) {
  ChangeSetting(FServerJobRetries, Value);
}

// The lines are not parsed here. A malformed one is accepted now and makes the next start fail, in
// CopySettingsToManager.
void TKVREngineInstance::SetBufferedFileIOSettings(const TStrings& Value) { FBufferedFileIOSettings.Assign(&Value); }

// Lists are not compared with their current content, so even an identical list raises while the
// engine is started.
void TKVREngineInstance::SetServerAuthorizedAddresses(const TStrings& Value) {
  CheckStopped();
  FServerAuthorizedAddresses.Assign(&Value);
}

void TKVREngineInstance::SetServerBlockedAddresses(const TStrings& Value) {
  CheckStopped();
  FServerBlockedAddresses.Assign(&Value);
}

// There is no started check, because tracing may be switched on a running server. The value is
// kept in the field as well as passed on.
void TKVREngineInstance::SetServerTrace(bool Value) {
  if (FEngineType != etServer) return;
  FServerTrace = Value;
  // A running server traces the next request already.
  if (TKVRServerEngineManager* Server = ServerManager()) Server->SetTracing(Value);
}

// The cast relies on FEngineType and the kind of manager in FHandle agreeing; SetEngineType is the
// one place that changes either after construction.
TKVRServerEngineManager* TKVREngineInstance::ServerManager() const {
  return FEngineType == etServer ? static_cast<TKVRServerEngineManager*>(FHandle.get()) : nullptr;
}

// The new manager is fully made and wired before it replaces the old one, and FEngineType is set
// last. If making it fails, the old manager and type stay in step, which the cast in ServerManager
// depends on.
void TKVREngineInstance::SetEngineType(TKVREngineType Value) {
  if (FEngineType == Value) return;
  CheckStopped();
  if (Value == etServer) {
    auto Server = std::make_unique<TKVRServerEngineManager>();
    ConnectServerNotifications(*Server);
    Server->SetTracing(FServerTrace);
    FHandle = std::move(Server);
  } else {
    FHandle = std::make_unique<TKVREngineManager>();
    // Tracing belongs to server engines, so going back to a client drops it; a later switch to a
    // server starts with tracing off.
    FServerTrace = false;
  }
  FEngineType = Value;
}

// Installed once for each server manager. The lambdas look up the event slot at every call, so a
// handler assigned after the manager was made, or even after the start, is used. They capture
// this; the slots are declared ahead of FHandle and therefore outlive the manager that calls them.
void TKVREngineInstance::ConnectServerNotifications(TKVRServerEngineManager& Server) {
  Server.SetOnSessionManagerEvent([this](TKVRServerSessionManagerEventType EventType,
                                         TKVRServerSessionManager* Session) {
    const auto [Handler, Sender] = OnServerSessionEvent.Get();
    if (!Handler || Session == nullptr) return;
    const TKVRServerSession Record = MakeServerSessionRecord(*Session);
    // The handler works on this local pointer, and whatever it holds afterwards is stored back
    // into the session. That lets a host attach its own object in one event and find it again in
    // the next. If the handler throws, the session keeps the old pointer.
    TObject* UserObject = static_cast<TObject*>(Session->UserObject());
    (*Handler)(Sender, static_cast<TKVRServerSessionEventType>(EventType), Record, UserObject);
    Session->SetUserObject(UserObject);
  });
  // The password goes to the host's handler and nowhere else.
  Server.SetOnSessionManagerLoginEvent(
      [this](const std::u16string& UserName, const std::u16string& UserPassword, const std::u16string& Address,
             const std::u16string& ProcessName, int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber,
             bool& AllowLogin) {
        // Without a handler AllowLogin keeps the value the server passed in.
        const auto [Handler, Sender] = OnServerSessionLogin.Get();
        if (Handler)
          (*Handler)(Sender, UserName, UserPassword, Address, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                     AllowLogin);
      });
  Server.SetOnServerEngineManagerTraceEvent([this](const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace) {
    const auto [Handler, Sender] = OnServerTrace.Get();
    // The trace record is built just when there is a handler to receive it.
    if (Handler) (*Handler)(Sender, MakeServerTraceRecord(Client, Trace));
  });
}

// Runs after CopySettingsToManager and before the manager opens; the order matters for the
// communication password set further down.
void TKVREngineInstance::CopyServerSettings(TKVRServerEngineManager& Server) {
  Server.SetName(FServerName);
  Server.SetDescription(FServerDescription);
  Server.SetTimeout(FServerSessionTimeout);
  Server.SetDeadSessionInterval(FServerDeadSessionInterval);
  Server.SetDeadSessionExpiration(FServerDeadSessionExpiration);
  Server.SetMaxDeadSessions(FServerMaxDeadSessions);
  // Each pair joins a server list with the instance's lines that fill it. The list is emptied
  // first, so a restart does not add the same addresses again.
  for (auto [List, Lines] : {std::pair{&Server.AuthorizedAddresses(), &FServerAuthorizedAddresses},
                             std::pair{&Server.BlockedAddresses(), &FServerBlockedAddresses}}) {
    List->clear();
    for (int32_t I = 0; I < Lines->Count(); ++I) List->push_back(Lines->Strings(I));
  }
  Server.SetRunJobs(FServerRunJobs);
  Server.SetJobRunCategory(FServerJobCategory);
  Server.SetJobRunRetries(FServerJobRetries);
  Server.SetAddress(FServerAddress);
  Server.SetPort(FServerPort);
  Server.SetThreadCacheSize(FServerThreadCacheSize);
  // Replaces the communication password that CopySettingsToManager took from the engine password;
  // a server uses its own setting. Copying in the reverse order would put the engine password
  // back.
  Server.Settings().SetCommsEncryptionPassword(FServerEncryptionPassword);
  Server.SetEncryptedOnly(FServerEncryptedOnly);
  // Without a handler the server answers procedure calls as unknown requests rather than with the
  // client's own values; the handler is therefore looked at as the server starts.
  if (OnServerProcedure.Assigned())
    Server.SetOnServerEngineManagerProcedureEvent([this](TKVRServerEngineManagerProcedure& Procedure) {
      // The handler may have been cleared since the start, so it is looked up and tested again for
      // each call.
      const auto [Handler, Sender] = OnServerProcedure.Get();
      if (!Handler) return;
      // Made for this call and freed on every path; a handler's exception reaches the client.
      TKVRServerProcedure ServerProcedure(Procedure);
      (*Handler)(Sender, ServerProcedure);
      // Reached when the handler returns normally; after an exception no output values are copied
      // back.
      StoreOutputParamsToValues(ServerProcedure.Params(), Procedure.ParamValues());
    });
  else
    Server.SetOnServerEngineManagerProcedureEvent(nullptr);
}

// Repeating the current state returns before any event fires, so a second Open on a started engine
// does not run BeforeStart again.
void TKVREngineInstance::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value)
    Start();
  else
    Stop();
}

void TKVREngineInstance::CallEvent(const TKVREngineEvent& Event) {
  if (Event.Handler) Event.Handler(Event.Sender);
}

// Pushes the fields into the manager in one pass before it is opened. It can throw part way, at a
// bad file setting line, which Start handles as a failed start.
void TKVREngineInstance::CopySettingsToManager() {
  TKVREngineManagerSettings& S = FHandle->Settings();
  S.SetSignature(FSignature);
  S.SetEncryptionPassword(FEncryptionPassword);
  // A client engine has one password for both purposes; on a server this value is replaced in
  // CopyServerSettings.
  S.SetCommsEncryptionPassword(FEncryptionPassword);
  S.SetBufferedFileIO(FBufferedFileIO);
  // Emptied first because the manager is kept between starts; otherwise entries from the previous
  // start would remain.
  S.BufferedFileIOSettings().Clear();
  for (int32_t I = 0; I < FBufferedFileIOSettings.Count(); ++I)
    AddBufferedFileSetting(S.BufferedFileIOSettings(), FBufferedFileIOSettings.Strings(I));
  S.SetBufferedFileIOFlushInterval(FBufferedFileIOFlushInterval);
  S.SetCharacterSet(FCharacterSet);
  S.SetConfigMemory(FConfigMemory);
  S.SetConfigPath(FConfigPath);
  S.SetConfigName(FConfigName);
  S.SetConfigExtension(FConfigExtension);
  S.SetLockExtension(FLockExtension);
  S.SetLogExtension(FLogExtension);
  S.SetMaximumLogFileSize(FMaxLogFileSize);
  S.SetLogCategories(FLogCategories);
  S.SetCatalogName(FCatalogName);
  S.SetCatalogExtension(FCatalogExtension);
  S.SetBackupExtension(FBackupExtension);
  S.SetUpdateExtension(FUpdateExtension);
  // The manager calls the table's main file the row file, so TableExtension maps to the row
  // extension here, next to the index, blob and publish ones.
  S.SetRowExtension(FTableExtension);
  S.SetIndexExtension(FTableIndexExtension);
  S.SetBlobExtension(FTableBlobExtension);
  S.SetPublishExtension(FTablePublishExtension);
  S.SetTempTablesPath(FTempTablesPath);
  S.SetShowPasswords(FShowUserPasswords);
  S.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  S.SetCacheModuleLibraries(FCacheModules);
}

// BeforeStart runs before the settings are copied, so its handler can still change them. It also
// runs outside the try: an exception from it cancels the start without any stop events.
void TKVREngineInstance::Start() {
  CallEvent(BeforeStart);
  try {
    CopySettingsToManager();
    if (TKVRServerEngineManager* Server = ServerManager()) CopyServerSettings(*Server);
    FHandle->Open();
    CallEvent(AfterStart);
  } catch (const std::exception& E) {
    // Whatever standard exception was caught leaves as an EKVRError. An exception from AfterStart
    // lands here too, so a handler that throws there undoes the start.
    const EKVRError Error(E);
    // A start that opened the manager before failing leaves it closed again.
    if (FHandle->Opened()) FHandle->Close();
    // BeforeStart has already run, so the stop events are fired to let a host release what it set
    // up there, even if the manager was not opened.
    CallEvent(BeforeStop);
    CallEvent(AfterStop);
    throw Error;
  }
}

// Sessions are disconnected while the manager is still open, and AfterStop sees a closed engine.
// An exception from BeforeStop or from a session leaves before the manager is closed.
void TKVREngineInstance::Stop() {
  CallEvent(BeforeStop);
  CloseAllSessions();
  FHandle->Close();
  CallEvent(AfterStop);
}

void TKVREngineInstance::AddSession(TKVRRegisteredSession* Session) { FSessions.Add(Session); }

void TKVREngineInstance::RemoveSession(TKVRRegisteredSession* Session) { FSessions.Remove(Session); }

// The index in FSessionNumbers is the number, and true means taken. With {true, false, true} the
// answer is 1; with {true, true} the list grows and the answer is 2. Search and marking share one
// lock, so two threads cannot get the same number.
int32_t TKVREngineInstance::AllocateSessionNumber() {
  std::lock_guard<std::recursive_mutex> Guard(FSessions.Lock());
  auto It = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto Number = static_cast<int32_t>(It - FSessionNumbers.begin());
  if (It == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *It = true;
  return Number;
}

// Numbers past the end are ignored as well. The list is not shortened; a freed slot is simply
// found again by the next allocation.
void TKVREngineInstance::ReleaseSessionNumber(int32_t Number) {
  std::lock_guard<std::recursive_mutex> Guard(FSessions.Lock());
  if (Number >= 0 && static_cast<size_t>(Number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// The registry lock is held during the whole walk, so other threads wait to use the registry until
// the last session is closed. The lock is recursive, so a session may remove itself from its own
// CloseSession.
void TKVREngineInstance::CloseAllSessions() {
  FSessions.ForEachLastFirst([](TKVRRegisteredSession* Session) { Session->CloseSession(); });
}

int32_t TKVREngineInstance::SessionCount() const { return FSessions.Count(); }

TKVRRegisteredSession* TKVREngineInstance::Sessions(int32_t Index) const { return FSessions.Items(Index); }

// Names are not required to be unique here; among equal ones the earliest registered wins.
// "default  " finds a session named "Default".
TKVRRegisteredSession* TKVREngineInstance::FindSession(std::u16string_view Name) const {
  const std::u16string_view Wanted = Name.empty() ? std::u16string_view(u"Default") : WithoutTrailingBlanks(Name);
  return FSessions.Find([Wanted](TKVRRegisteredSession* Session) {
    return SameTextNoLocale(WithoutTrailingBlanks(Session->SessionName()), Wanted);
  });
}

void TKVREngineInstance::GetSessionNames(TStrings& List) const {
  // ForEach takes the same lock again, which works because it is recursive. Holding it from here
  // covers the clearing and the filling of List.
  std::lock_guard<std::recursive_mutex> Guard(FSessions.Lock());
  List.Clear();
  FSessions.ForEach([&List](TKVRRegisteredSession* Session) { List.Add(Session->SessionName()); });
}

// ---- TKVREngine ----

TKVREngine::TKVREngine(TComponent* AOwner) : TComponent(AOwner) {
  // Testing, creating and counting happen under one lock, so two threads making their first
  // components share one instance. The count is raised last: if creating the instance throws,
  // nothing has been counted.
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (GInstance == nullptr) GInstance = new TKVREngineInstance();
  FInstance = GInstance;
  ++GEngineCount;
}

// The last component detaches the instance under the lock but deletes it after letting go. The
// deletion runs stop events and session destructors, and one of those calling EngineCount or
// making an engine component would deadlock on the held lock.
TKVREngine::~TKVREngine() {
  TKVREngineInstance* ToFree = nullptr;
  {
    std::lock_guard<std::mutex> Guard(GInstanceLock);
    if (--GEngineCount == 0) {
      ToFree = GInstance;
      // Cleared under the lock, so a component made from now on gets a fresh instance instead of
      // the one about to be deleted.
      GInstance = nullptr;
    }
  }
  delete ToFree;
}

int32_t TKVREngine::EngineCount() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  return GEngineCount;
}

// During loading the wish is put aside and the shared engine is stopped, because the remaining
// properties being loaded go through setters that refuse changes while it runs. This affects the
// other engine components too, since they share the instance.
void TKVREngine::SetActive(bool Value) {
  if (ComponentState().Contains(csLoading)) {
    FStreamedActive = Value;
    FInstance->SetActive(false);
    return;
  }
  FInstance->SetActive(Value);
}

void TKVREngine::Loaded() {
  TComponent::Loaded();
  // The wish is taken and cleared before it is applied, so a start that throws does not leave it
  // behind for a later load.
  const bool Wanted = FStreamedActive;
  FStreamedActive = false;
  FInstance->SetActive(Wanted);
}

TKVRRegisteredSession* TKVREngine::GetSessionByName(std::u16string_view Name) const {
  TKVRRegisteredSession* Session = FindSession(Name);
  if (Session == nullptr) DatabaseErrorFmt(SKVRInvalidSessionName, Name, this);
  return Session;
}

// EndUpdate is called on both paths, so a failure while the names are collected does not leave
// List locked in its update.
void TKVREngine::GetSessionNames(TStrings& List) const {
  List.BeginUpdate();
  try {
    FInstance->GetSessionNames(List);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

std::u16string TKVREngine::GetTempTablesPath() const { return Environment().TempDirectory(); }

// Guards the server operations below. They check this before the engine type, so a stopped client
// engine raises rather than giving the neutral answer.
void TKVREngine::CheckStarted() const {
  if (!Active()) DatabaseError(SKVREngineNotStarted, this);
}

double TKVREngine::GetServerUTCDateTime() const {
  CheckStarted();
  if (EngineType() != etServer) return 0;
  // The argument true asks for UTC; the engine's time stamp is then converted to the date-time
  // form that callers receive as a double.
  return EngineTimeStampToDateTime(GetCurrentTimeStamp(true));
}

// A started client engine gives -1, which keeps it apart from a server that has just begun and may
// report 0.
int64_t TKVREngine::GetServerUpTime() const {
  CheckStarted();
  const TKVRServerEngineManager* Server = FInstance->ServerManager();
  return Server != nullptr ? Server->UpTime() : -1;
}

int32_t TKVREngine::GetServerSessionCount() const {
  CheckStarted();
  TKVRServerEngineManager* Server = FInstance->ServerManager();
  return Server != nullptr ? Server->SessionCount() : 0;
}

int32_t TKVREngine::GetServerConnectedSessionCount() const {
  CheckStarted();
  TKVRServerEngineManager* Server = FInstance->ServerManager();
  return Server != nullptr ? Server->ConnectedSessionCount() : 0;
}

// On a client engine the && stops at the null server and the answer is false. On a server the call
// goes through CallEngine with this component as its context.
bool TKVREngine::DisconnectServerSession(int32_t SessionID) {
  CheckStarted();
  TKVRServerEngineManager* Server = FInstance->ServerManager();
  return Server != nullptr && CallEngine(this, [&] { return Server->DisconnectServerSession(SessionID); });
}

bool TKVREngine::RemoveServerSession(int32_t SessionID) {
  CheckStarted();
  TKVRServerEngineManager* Server = FInstance->ServerManager();
  return Server != nullptr && CallEngine(this, [&] { return Server->RemoveServerSession(SessionID); });
}

}  // namespace kvr
