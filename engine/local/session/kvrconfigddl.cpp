// The session's operations on its configuration: Begin, End and Cancel of CREATE and ALTER, DROP and
// RENAME of the nine configuration object kinds, and GRANT and REVOKE of roles and privileges. Each
// runs inside one configuration update, so a failure leaves the configuration file as it was.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrcatalogmgr.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrconfigddl.h"
#include "engine/local/session/kvrlocalstore.h"
#include "engine/local/session/kvrsession.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrjournal.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// Maps a kind to the list that holds its objects. The Begin, DROP and RENAME operations call it
// before BeginUpdate, so an unsupported kind throws while there is no update to cancel.
TKVRConfigObjects& ConfigList(TKVRConfig& Config, int32_t Kind) {
  switch (Kind) {
    case okDatabase: return Config.Databases();
    case okUser: return Config.Users();
    case okRole: return Config.Roles();
    case okJob: return Config.Jobs();
    case okStore: return Config.Stores();
    case okModule: return Config.Modules();
    case okTextFilter: return Config.TextFilters();
    case okWordGenerator: return Config.WordGenerators();
    case okMigrator: return Config.Migrators();
    default:
      throw EKVRException(KVR_ERROR_STATEMENT, FormatString(u"The object kind %d has no configuration list", Kind));
  }
}

// Builds the text that the permission checks report. The name goes in as given, without quoting,
// so the result is for messages and not for parsing.
std::u16string StatementText(std::u16string_view Verb, int32_t Kind, std::u16string_view Name) {
  return std::u16string(Verb) + u" " + std::u16string(ConfigKindWord(Kind)) + u" " + std::u16string(Name);
}

// Kinds whose objects an ALTER, DROP or RENAME locks exclusively.
bool LockedKind(int32_t Kind) {
  // Only BeginAlterConfigObject asks this. DropConfigObject and RenameConfigObject pick their
  // locks kind by kind in their own code, so a new lockable kind has to be added there as well.
  return Kind == okUser || Kind == okJob || Kind == okStore || Kind == okModule;
}

std::u16string TrimRight(std::u16string_view Text) {
  return std::u16string(Text.substr(0, static_cast<size_t>(TrimmedLength(Text))));
}

// Error 200 for a built-in object. Objects of the configuration are named without their parent:
// every one of them lies in the one configuration.
void CheckSystemObject(const TKVRConfigObject* Object) {
  // Object must not be null. Callers pass the result of a FindByName that raises for a missing
  // name.
  if (Object->SystemObject())
    throw EKVRException(KVR_ERROR_SYSTEM_OBJECT,
                        FormatString(SKVRErrorSystemObject, Object->TypeName(), Object->Name()));
}

// Folder as the file system names it, links followed, ending in '/': two spellings of one folder
// give one text.
std::string FolderKey(std::u16string_view Folder) {
  // With an error code weakly_canonical does not throw but returns an empty path on failure. The
  // fallback then only tidies the text and follows no links, so two linked spellings may differ in
  // that case.
  std::error_code Ignored;
  std::filesystem::path Path = std::filesystem::weakly_canonical(Utf16ToUtf8(Folder), Ignored);
  if (Path.empty()) Path = std::filesystem::path(Utf16ToUtf8(Folder)).lexically_normal();
  std::string Text = Path.lexically_normal().string();
  // The closing slash makes the prefix test in WithinFolder stop at folder borders: "/data/a/" is
  // a prefix of "/data/a/db/" but not of "/data/ab/", whereas "/data/a" would match both.
  if (Text.empty() || Text.back() != '/') Text += '/';
  return Text;
}

// Inner is Outer or lies below it.
bool WithinFolder(const std::string& Inner, const std::string& Outer) { return Inner.compare(0, Outer.size(), Outer) == 0; }

// The folder of a database's files; empty for one in memory.
std::u16string DatabaseFolder(const TKVRDatabaseContainer& Database, std::u16string_view ConfigPath) {
  // Callers take the empty text as "no folder" and skip the comparison, so databases in memory
  // never collide with each other or with a store.
  if (Database.InMemory()) return u"";
  const std::u16string Path = NormalizePathSeparators(Database.Path());
  // A relative path counts from the configuration's folder, not from the process's working
  // directory.
  if (!IsRelativePath(Path)) return Path;
  return AddTrailingBackslash(ConfigPath) + Path;
}

}  // namespace

// ---- Folders ----

void TKVRLocalSessionManager::CheckStoreHoldsNoDatabase(const TKVRConfigObject& Store, std::u16string_view StorePath) {
  // Dropping a local store takes its folder away, so the drop is refused when the configuration or
  // a database lives inside. For a store in "/data/st" a database in "/data/st/db1" or in
  // "/data/st" itself blocks it; one in "/data" does not.
  const std::string StoreFolder = FolderKey(StorePath);
  if (WithinFolder(FolderKey(FSettings->ConfigPath()), StoreFolder))
    throw EKVRException(KVR_ERROR_REFERENCED, FormatString(SKVRErrorReferenced, Store.TypeName(), Store.Name(), u"dropped",
                                                           FConfig->TypeName(), FConfig->Name()));
  TKVRDatabaseContainers& Databases = FConfig->Databases();
  for (int32_t I = 0; I < Databases.Count(); ++I) {
    auto* Database = static_cast<TKVRDatabaseContainer*>(Databases.Objects(I));
    const std::u16string Folder = DatabaseFolder(*Database, FSettings->ConfigPath());
    if (!Folder.empty() && WithinFolder(FolderKey(Folder), StoreFolder))
      throw EKVRException(KVR_ERROR_REFERENCED, FormatString(SKVRErrorReferenced, Store.TypeName(), Store.Name(),
                                                             u"dropped", Database->TypeName(), Database->Name()));
  }
}

void TKVRLocalSessionManager::CheckFolderUnused(const TKVRDatabaseContainer& Database, const TKVRConfigObject* Except) {
  // Two databases may not share one folder, or they would write the same files. Only equal folders
  // are refused; one database's folder may lie below another's.
  const std::u16string Folder = DatabaseFolder(Database, FSettings->ConfigPath());
  if (Folder.empty()) return;
  const std::string Key = FolderKey(Folder);
  TKVRDatabaseContainers& Databases = FConfig->Databases();
  for (int32_t I = 0; I < Databases.Count(); ++I) {
    auto* Other = static_cast<TKVRDatabaseContainer*>(Databases.Objects(I));
    // In an ALTER, Database is a separate copy that is not in the list, while the existing
    // definition still is. Except leaves that one out, so a database is not reported as in
    // conflict with itself.
    if (Other == &Database || Other == Except) continue;
    const std::u16string OtherFolder = DatabaseFolder(*Other, FSettings->ConfigPath());
    if (!OtherFolder.empty() && FolderKey(OtherFolder) == Key)
      throw EKVRException(KVR_ERROR_REFERENCED, FormatString(SKVRErrorReferenced, u"folder", Database.Path(), u"used",
                                                             Other->TypeName(), Other->Name()));
  }
}

// ---- Create ----

TKVRConfigObject* TKVRLocalSessionManager::BeginCreateConfigObject(int32_t Kind, std::u16string_view NewName) {
  // Opens a configuration update and hands back a new object that is not yet in any list. On
  // success the update stays open, and the caller must finish with EndCreateConfigObject or
  // CancelCreateConfigObject; after an exception the update is already cancelled and neither may
  // be called.
  const std::u16string Text = StatementText(u"CREATE", Kind, NewName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  TKVRConfigObjects& List = ConfigList(*FConfig, Kind);
  // Outside the try block: when this fails there is no update for the handler to cancel.
  FConfigManager->BeginUpdate();
  std::unique_ptr<TKVRConfigObject> Object;
  try {
    // Asked a second time because the configuration may have changed between the first check and
    // the start of the update.
    CheckAdministrator(Text);
    // Databases have their own GetNewObject that takes the current user, so this kind does not go
    // through the general list.
    if (Kind == okDatabase)
      Object.reset(FConfig->Databases().GetNewObject(FCurrentUser));
    else
      Object.reset(List.GetNewObject());
    Object->SetName(NewName);
    // The four kinds that get a lock slot are the ones LockedKind names. Locking works on that
    // slot, so the object needs it before anyone can find it in the configuration.
    switch (Kind) {
      case okUser:
        static_cast<TKVRUser&>(*Object).SetLockSlot(FConfig->GetNewUserLockSlot());
        break;
      case okJob:
        static_cast<TKVRJob&>(*Object).SetLockSlot(FConfig->GetNewJobLockSlot());
        break;
      case okStore:
        static_cast<TKVRStore&>(*Object).SetLockSlot(FConfig->GetNewStoreLockSlot());
        break;
      case okModule:
        static_cast<TKVRModule&>(*Object).SetLockSlot(FConfig->GetNewModuleLockSlot());
        break;
      default:
        break;
    }
    if (Kind == okDatabase || Kind == okStore)
      static_cast<TKVRPrivilegedConfigObject&>(*Object).GrantDefaultPrivileges();
    CreateStatusMessage(KVRStatusStarted, *Object);
  } catch (...) {
    // The object is freed before the update is cancelled, while the configuration it was made from
    // is still the same.
    Object.reset();
    FConfigManager->CancelUpdate();
    throw;
  }
  // Ownership passes to the caller here and to the list in EndCreateConfigObject.
  return Object.release();
}

void TKVRLocalSessionManager::EndCreateConfigObject(int32_t Kind, TKVRConfigObject* NewObject) {
  // Checked at the end because the path is set between Begin and End. The new database is not in
  // the list yet, so there is no entry to leave out.
  if (Kind == okDatabase) CheckFolderUnused(static_cast<TKVRDatabaseContainer&>(*NewObject), nullptr);
  ConfigList(*FConfig, Kind).Add(NewObject);
  // The role is granted after Add, once the user is part of the configuration, and within the same
  // update, so no user is ever saved without the public role.
  if (Kind == okUser) static_cast<TKVRUser*>(NewObject)->GrantRole(FCurrentUser, FConfig->PublicRole());
  // This writes the change. When it or a step above throws, the caller still has to call
  // CancelCreateConfigObject, which handles an object the list has already taken.
  FConfigManager->EndUpdate();
  CreateStatusMessage(KVRStatusDone, *NewObject);
}

void TKVRLocalSessionManager::CancelCreateConfigObject(int32_t Kind, TKVRConfigObject* NewObject) {
  (void)Kind;
  if (NewObject != nullptr) {
    // Sent first, as the message reads the object and the lines below may free it. A negative
    // position means that no list holds it, so it must be deleted here.
    CreateStatusMessage(KVRStatusFailed, *NewObject);
    // An object the list took is thrown away by the reload below.
    if (NewObject->Position() < 0) delete NewObject;
  }
  FConfigManager->CancelUpdate();
}

// ---- Alter ----

TKVRConfigObject* TKVRLocalSessionManager::BeginAlterConfigObject(int32_t Kind, std::u16string_view ExistingName) {
  // Starts an ALTER on the live object and leaves the update open for EndAlterConfigObject or
  // CancelAlterConfigObject. When it throws it has already called the cancel itself, so the caller
  // must not do so again.
  const std::u16string Text = StatementText(u"ALTER", Kind, ExistingName);
  // Every user may alter himself, to change his password for one.
  const bool Himself =
      Kind == okUser && FCurrentUser != nullptr && SameTextNoLocale(TrimRight(ExistingName), FCurrentUser->Name());
  // The comparison above allows for a null current user, so it can run before this check; a caller
  // who is not logged in is turned away here.
  CheckLoggedIn(Text);
  if (!Himself) CheckAdministrator(Text);
  CheckConfigWritable(Text);
  TKVRConfigObjects& List = ConfigList(*FConfig, Kind);
  FConfigManager->BeginUpdate();
  TKVRConfigObject* Object = nullptr;
  try {
    if (!Himself) CheckAdministrator(Text);
    // The result is used without a null test, so a missing name has to raise here. Object is then
    // still null, and the cancel below reports no failure for an object that was never found.
    Object = List.FindByName(ExistingName, true);
    AlterStatusMessage(KVRStatusStarted, *Object, u"");
    // Built-in databases, users and roles may not be altered, not even by the System user, whom
    // DROP and RENAME let through. The other kinds are not tested here.
    if (Kind == okDatabase || Kind == okUser || Kind == okRole) CheckSystemObject(Object);
    if (LockedKind(Kind) && !Himself) {
      auto* Lockable = dynamic_cast<TKVRLockableObject*>(Object);
      // FConfigAlterLock is set only when the lock was really granted, so End and Cancel release
      // exactly what this call took. A user altering himself takes no lock.
      if (FLockManager->LockObject(Lockable, ltExclusive, -1)) FConfigAlterLock = Lockable;
    }
  } catch (...) {
    CancelAlterConfigObject(Kind, Object);
    throw;
  }
  return Object;
}

void TKVRLocalSessionManager::EndAlterConfigObject(int32_t Kind, TKVRConfigObject* ExistingObject) {
  (void)Kind;
  if (TKVRLockableObject* Locked = FConfigAlterLock) {
    // Cleared before unlocking: if UnlockObject throws, the cancel that follows finds no lock and
    // does not release it twice.
    FConfigAlterLock = nullptr;
    FLockManager->UnlockObject(Locked, ltExclusive);
  }
  FConfigManager->EndUpdate();
  AlterStatusMessage(KVRStatusDone, *ExistingObject, u"");
}

void TKVRLocalSessionManager::CancelAlterConfigObject(int32_t Kind, TKVRConfigObject* ExistingObject) {
  (void)Kind;
  // Null when Begin failed before it found the object; no lock has been taken then either.
  if (ExistingObject != nullptr) {
    if (TKVRLockableObject* Locked = FConfigAlterLock) {
      FConfigAlterLock = nullptr;
      // A failure to unlock is swallowed, because the update below has to be cancelled in any
      // case.
      Quietly([&] { FLockManager->UnlockObject(Locked, ltExclusive); });
    }
    // Sent before CancelUpdate, whose reload may replace the objects and leave this pointer
    // invalid.
    AlterStatusMessage(KVRStatusFailed, *ExistingObject, u"");
  }
  FConfigManager->CancelUpdate();
}

std::unique_ptr<TKVRDatabaseContainer> TKVRLocalSessionManager::CopyDatabaseDefinition(
    const TKVRDatabaseContainer& Existing) {
  // The copy belongs to no list. The changes of an ALTER DATABASE go into it, so the existing
  // definition keeps its old path and encryption setting and EndAlterDatabase can compare the two.
  std::unique_ptr<TKVRDatabaseContainer> Copy(
      static_cast<TKVRDatabaseContainer*>(FConfig->Databases().CreateObject()));
  Copy->Assign(Existing, true);
  return Copy;
}

namespace {

// Copies the whole of one file to a file of the same or another file manager; the target is
// created (replacing nothing: callers check first).
void CopyWholeFile(TKVRFileManager& SourceManager, std::u16string_view Source, TKVRFileManager& TargetManager,
                   std::u16string_view Target) {
  std::unique_ptr<TKVRFileStream> From = SourceManager.OpenFile(Source, TKVRFileOptions{});
  std::unique_ptr<TKVRFileStream> To = TargetManager.CreateFile(Target, TKVRFileOptions{});
  constexpr int32_t Piece = 65536;
  std::vector<uint8_t> Buffer(Piece);
  for (;;) {
    // A file of 150000 bytes is read as 65536, 65536 and 18928, and the short third piece ends the
    // loop. One of exactly 131072 bytes needs a third read, which returns 0. An empty file ends at
    // once and still leaves an empty target.
    const int32_t Count = From->Read(Buffer.data(), Piece);
    if (Count <= 0) break;
    if (To->Write(Buffer.data(), Count) != Count)
      TargetManager.CannotWriteFileError(Target, u"short write");
    if (Count < Piece) break;
  }
  // Flushed before returning, because EndAlterDatabase later deletes the source on the strength of
  // this copy.
  To->FileObject()->Flush(false);
}

// Writes the catalog of Manager (open exclusively) again, enciphered or not as Encrypted says; the
// database takes that setting. A failure leaves database and catalog file as they were.
void RewriteCatalog(TKVRLocalDatabaseManager& Manager, bool Encrypted) {
  TKVRCatalogManager& Catalog = Manager.CatalogManager();
  TKVRDatabaseContainer& Database = Manager.Database();
  const bool Was = Database.EncryptedCatalog();
  // The file is read in its present form first.
  Catalog.BeginUpdate();
  try {
    // The setting changes only after BeginUpdate has read the file; changed earlier, the old file
    // would be read in the wrong form.
    Database.SetEncryptedCatalog(Encrypted);
    // Nothing in the catalog itself has changed, so it is marked as modified to have EndUpdate
    // write it again.
    Manager.Catalog().SetModified(true);
    Catalog.Initialize();
    Catalog.EndUpdate();
  } catch (...) {
    // The old setting goes back first, so that initializing and cancelling work in the form the
    // file still has. Each step is guarded on its own, and the original failure is the one raised.
    Database.SetEncryptedCatalog(Was);
    Quietly([&] { Catalog.Initialize(); });
    Quietly([&] { Catalog.CancelUpdate(); });
    throw;
  }
}

}  // namespace

void TKVRLocalSessionManager::EndAlterDatabase(TKVRDatabaseContainer* ExistingDatabase,
                                               std::unique_ptr<TKVRDatabaseContainer>& NewDatabase) {
  // Finishes ALTER DATABASE in three stages: the catalog is rewritten and the files are copied
  // while the old place stays complete, then EndUpdate commits the new definition, and only after
  // that do the old files go. A failure before the commit is undone here and rethrown with the
  // update still open, so the caller goes on to CancelAlterDatabase.
  TKVRLocalDatabaseManager* Manager = GetDatabaseManager(ExistingDatabase);
  TKVRFileManager& OldFiles = Manager->FileManager();
  const bool FolderExists = OldFiles.PathExists(Manager->GetDatabaseFolder());
  // Compared as text without regard to case, so "Sales" and "SALES" are one place. Moving between
  // memory and disk is a change of place even when the paths are equal.
  const bool SamePlace = ExistingDatabase->InMemory() == NewDatabase->InMemory() &&
                         SameTextNoLocale(ExistingDatabase->Path(), NewDatabase->Path());
  const bool OldEncryption = ExistingDatabase->EncryptedCatalog();
  const bool NewEncryption = NewDatabase->EncryptedCatalog();
  if (!SamePlace) CheckFolderUnused(*NewDatabase, ExistingDatabase);
  // Without a folder no files have been made yet, so a new path or encryption setting needs no
  // work on disk.
  if (!FolderExists || (SamePlace && OldEncryption == NewEncryption)) {
    // Only the configuration changes.
    ExistingDatabase->Assign(*NewDatabase, true);
    NewDatabase.reset();
    FConfigManager->EndUpdate();
    AlterStatusMessage(KVRStatusDone, *ExistingDatabase, u"");
    return;
  }
  // Nobody may use the database while its files change; the lock is held until the configuration
  // names the new place, so nobody opens the old one meanwhile.
  Manager->Open(ltExclusive);
  // These names are worked out now because Assign below gives the definition its new path, and
  // because the manager itself is freed before the last of them is used.
  const std::u16string OldFolder = Manager->GetDatabaseFolder();
  const std::u16string OldLockFile = DatabaseFullFileName(*Manager, Manager->LockManager().FileName());
  const std::u16string OldJournal = DatabaseFullFileName(*Manager, Settings().CatalogName() + KVRJournalExtension);
  const std::u16string OldCatalogCopy =
      AddTrailingBackslash(OldFolder) + Manager->CatalogManager().BackupCopyFileName();
  // This flag and the list below record what has been done so far, so the handler undoes just
  // that.
  bool Rewritten = false;
  // Files copied to the new place, by their full names there, and their sources.
  std::vector<std::pair<std::u16string, std::u16string>> Copied;
  TKVRFileManager& NewFiles = EngineManager().GetFileManagerForDatabase(NewDatabase->InMemory(), NewDatabase->Name());
  try {
    // Done in the old place before any copying, so the copied catalog already has the new form.
    if (OldEncryption != NewEncryption) {
      RewriteCatalog(*Manager, NewEncryption);
      Rewritten = true;
    }
    if (!SamePlace) {
      // The catalog and the files of every table go with it; a file already at the new place (moved
      // by hand) stays and its old copy is left alone.
      TKVRLocalDatabaseManager Target(NewDatabase.get(), &NewFiles, *this, false, FCatalogSchemas);
      // Target is a short-lived manager over the new definition. It serves to work out folder and
      // file names at the new place and does not take over from Manager.
      const std::u16string Folder = Target.GetDatabaseFolder();
      if (!NewFiles.PathExists(Folder) && !NewFiles.CreatePath(Folder)) Target.PathNotFoundError(u"ALTER DATABASE");
      // Three tables give 1 + 3 * 4 = 13 names. Not every table has all four files, so the list is
      // one of candidates, and the copy loop tests whether each exists.
      std::vector<std::u16string> Names{Manager->CatalogManager().FileName()};
      if (auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Manager->Catalog().DefaultSchema())) {
        const std::u16string Extensions[] = {Manager->RowExtension(), Manager->IndexExtension(),
                                             Manager->BlobExtension(), Manager->PublishExtension()};
        for (int32_t I = 0; I < Schema->SchemaTables().Count(); ++I) {
          const std::u16string Internal = Schema->SchemaTables().Objects(I)->InternalName();
          for (const std::u16string& Extension : Extensions) Names.push_back(Internal + Extension);
        }
      }
      for (const std::u16string& Name : Names) {
        const std::u16string Source = DatabaseFullFileName(*Manager, Name);
        const std::u16string Dest = DatabaseFullFileName(Target, Name);
        // Skipped files are not entered in Copied. A file that was already at the new place is
        // therefore neither deleted on failure nor taken as a reason to delete the old one.
        if (!OldFiles.FileExists(Source, TKVRFileOptions{}) || NewFiles.FileExists(Dest, TKVRFileOptions{})) continue;
        // Entered before the copying starts, so that a half-written target is removed as well when
        // the copy fails.
        Copied.emplace_back(Dest, Source);
        CopyWholeFile(OldFiles, Source, NewFiles, Dest);
      }
    }
    ExistingDatabase->Assign(*NewDatabase, true);
    // The point of no return: until this succeeds the old place is valid, and afterwards the
    // configuration names the new one.
    FConfigManager->EndUpdate();
  } catch (...) {
    // The old place stays the database's: copies go, the catalog returns to its old form.
    for (const auto& Copy : Copied) Quietly([&] { NewFiles.DeleteFile(Copy.first); });
    // RewriteCatalog takes the present setting from the database itself, so this works whether or
    // not Assign has already run.
    if (Rewritten) Quietly([&] { RewriteCatalog(*Manager, OldEncryption); });
    Quietly([&] { Manager->Close(false); });
    throw;
  }
  NewDatabase.reset();
  // The change is committed, so a failure to close the database must not stop the tidying up. It
  // is kept and raised at the very end.
  std::exception_ptr Failure;
  try {
    Manager->Close(false);
  } catch (...) {
    Failure = std::current_exception();
  }
  if (!SamePlace) {
    // The files are the new place's now: the old copies, the old lock file and the manager that
    // served the old place go.
    for (const auto& Copy : Copied) Quietly([&] { OldFiles.DeleteFile(Copy.second); });
    // Manager is gone after this line and must not be used again; what follows needs only the
    // saved names and the old file manager.
    FreeDatabaseManager(ExistingDatabase);
    // The lock file can go only now that the database is closed and its manager freed. Failures
    // here are swallowed, since leftover files do not affect the database at its new place.
    Quietly([&] { OldFiles.DeleteFile(OldLockFile); });
    Quietly([&] {
      if (OldFiles.FileExists(OldJournal, TKVRFileOptions{})) OldFiles.DeleteFile(OldJournal);
    });
    Quietly([&] { OldFiles.DeleteFile(OldCatalogCopy); });
    // Only an empty folder goes: files the engine does not know keep it.
    Quietly([&] { OldFiles.DeletePath(OldFolder); });
  }
  // Reported as done even when closing failed, because the new definition is already in force.
  AlterStatusMessage(KVRStatusDone, *ExistingDatabase, u"");
  if (Failure) std::rethrow_exception(Failure);
}

void TKVRLocalSessionManager::CancelAlterDatabase(TKVRDatabaseContainer* ExistingDatabase,
                                                  std::unique_ptr<TKVRDatabaseContainer>& NewDatabase) {
  // The existing definition is reverted by CancelUpdate and not here, also when EndAlterDatabase
  // had already assigned the new values to it.
  NewDatabase.reset();
  if (ExistingDatabase != nullptr) AlterStatusMessage(KVRStatusFailed, *ExistingDatabase, u"");
  FConfigManager->CancelUpdate();
}

// ---- Drop ----

void TKVRLocalSessionManager::DropConfigObject(int32_t Kind, std::u16string_view Name, bool KeepContents) {
  // Drops in two phases: the object is checked, locked and taken out of the configuration inside
  // one update, and its files are removed once that is committed. A failure in the first phase
  // leaves the object in place; one in the second leaves it dropped, with files perhaps remaining.
  const std::u16string Text = StatementText(u"DROP", Kind, Name);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  TKVRConfigObjects& List = ConfigList(*FConfig, Kind);
  const bool System = IsSystemUser();
  FConfigManager->BeginUpdate();
  TKVRConfigObject* Object = nullptr;
  TKVRLockableObject* Locked = nullptr;
  // The database or store whose files go once the configuration no longer names it, held open
  // exclusively meanwhile so that nobody is using it when they go.
  TKVRLocalDatabaseManager* DatabaseManager = nullptr;
  TKVRLocalStoreManager* StoreManager = nullptr;
  // Never throws and clears Locked, so it can be called from the error handler as well as at the
  // normal end.
  const auto Unlock = [&] {
    if (Locked) Quietly([&] { FLockManager->UnlockObject(Locked, ltExclusive); });
    Locked = nullptr;
  };
  // Reads Object when called, so it may only run after FindByName. Locked stays null when no lock
  // was granted.
  const auto Lock = [&] {
    auto* Lockable = dynamic_cast<TKVRLockableObject*>(Object);
    if (FLockManager->LockObject(Lockable, ltExclusive, -1)) Locked = Lockable;
  };
  const auto CloseHeld = [&] {
    if (DatabaseManager) Quietly([&] { DatabaseManager->Close(false); });
    if (StoreManager) Quietly([&] { StoreManager->Close(false); });
  };
  // The failure message needs both a found object and a start message before it; this flag stands
  // for both.
  bool Started = false;
  try {
    Object = List.FindByName(Name, true);
    DropStatusMessage(KVRStatusStarted, *Object);
    Started = true;
    switch (Kind) {
      case okDatabase: {
        // The System user may drop built-in databases, stores, users, roles and jobs. For the
        // remaining kinds the check below applies to him too.
        if (!System) CheckSystemObject(Object);
        auto* Database = static_cast<TKVRDatabaseContainer*>(Object);
        TKVRLocalDatabaseManager* Manager = GetDatabaseManager(Database);
        // With KeepContents, or when the folder was never made, DatabaseManager stays null and the
        // second phase touches no files.
        if (!KeepContents && EngineManager()
                                 .GetFileManagerForDatabase(Database->InMemory(), Database->Name())
                                 .PathExists(Manager->GetDatabaseFolder())) {
          Manager->Open(ltExclusive);
          DatabaseManager = Manager;
        }
        break;
      }
      case okStore: {
        if (!System) CheckSystemObject(Object);
        if (!KeepContents) {
          // A store served by another kind of manager gives null here; only its configuration
          // entry is then dropped.
          auto* Manager = dynamic_cast<TKVRLocalStoreManager*>(GetStoreManager(static_cast<TKVRStore*>(Object)));
          if (Manager && static_cast<TKVRStore*>(Object)->StoreType() == stLocal)
            CheckStoreHoldsNoDatabase(*Object, Manager->GetStorePath());
          if (Manager) {
            Manager->Open(ltExclusive);
            StoreManager = Manager;
          }
        }
        break;
      }
      case okUser:
        if (!System) CheckSystemObject(Object);
        // A user is locked before his dependencies are dropped, so a refused lock changes nothing.
        // A job is locked only after its check, which alters nothing.
        Lock();
        // First the links that may go with the user are removed, then the check refuses the drop
        // over whatever still refers to him. In the other order, links that were about to go would
        // block it.
        Object->DropDependencies();
        Object->CheckDependencies(u"dropped");
        break;
      case okRole:
        if (!System) CheckSystemObject(Object);
        Object->DropDependencies();
        Object->CheckDependencies(u"dropped");
        break;
      case okJob:
        if (!System) CheckSystemObject(Object);
        Object->CheckDependencies(u"dropped");
        Lock();
        break;
      case okModule:
        CheckSystemObject(Object);
        Lock();
        Object->DropDependencies();
        Object->CheckDependencies(u"dropped");
        break;
      case okWordGenerator:
      case okTextFilter:
        // Refused while a text index of a database uses it: its words were made by it and CONTAINS
        // there would find nothing without it. The references found point into catalogs that may
        // be reloaded, so they are not kept.
        CheckSystemObject(Object);
        try {
          Object->CheckDependencies(u"dropped");
        } catch (...) {
          // Cleared on the refused path as well as on the normal one below. The error already
          // carries its text, so it does not need the references.
          Object->ResetReferences();
          throw;
        }
        Object->ResetReferences();
        break;
      default:
        // Of the nine kinds that ConfigList accepts, only migrators arrive here.
        CheckSystemObject(Object);
        Object->CheckDependencies(u"dropped");
        break;
    }
    // From here the list no longer owns the object; this method has to free it, either in the
    // handler or through the unique_ptr further down.
    List.Remove(Object);
    FConfigManager->EndUpdate();
  } catch (...) {
    // Sent before CancelUpdate, while the object is certain to exist, and guarded so that a
    // failing message does not keep the lock or the update open.
    if (Started) Quietly([&] { DropStatusMessage(KVRStatusFailed, *Object); });
    Unlock();
    CloseHeld();
    FConfigManager->CancelUpdate();
    if (Object && Object->Removed()) {
      // The session's manager of a dropped database or store goes with it.
      ConfigObjectRemoved(Object);
      // Reached when the object had left the list but EndUpdate failed, so nobody else would free
      // it.
      delete Object;
    }
    throw;
  }
  // The configuration no longer names the object: only now do its files go.
  std::unique_ptr<TKVRConfigObject> Dropped(Object);
  // The configuration is already saved, so a failure from here on cannot be taken back. It is held
  // until the manager and the lock have been released.
  std::exception_ptr Failure;
  try {
    // The exclusive opening is ended just before the drop. Nobody can newly open the object by
    // then, as the configuration no longer lists it.
    CloseHeld();
    if (DatabaseManager) {
      DatabaseManager->Drop(KeepContents);
    } else if (StoreManager) {
      StoreManager->Drop(KeepContents);
    }
  } catch (...) {
    Failure = std::current_exception();
  }
  // Called before Dropped frees the object at the end of the method; Unlock and the messages below
  // still use it too.
  ConfigObjectRemoved(Object);
  Unlock();
  if (Failure) {
    Quietly([&] { DropStatusMessage(KVRStatusFailed, *Object); });
    std::rethrow_exception(Failure);
  }
  DropStatusMessage(KVRStatusDone, *Object);
}

// ---- Rename ----

void TKVRLocalSessionManager::RenameConfigObject(int32_t Kind, std::u16string_view ExistingName,
                                                 std::u16string_view NewName) {
  // Renames inside one update. The outer try block releases the lock and cancels the update for
  // any failure; the inner one only adds the failure message, and so covers just the part after
  // the start message.
  const std::u16string Text = StatementText(u"RENAME", Kind, ExistingName) + u" TO " + std::u16string(NewName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  TKVRConfigObjects& List = ConfigList(*FConfig, Kind);
  const bool System = IsSystemUser();
  FConfigManager->BeginUpdate();
  TKVRConfigObject* Object = nullptr;
  TKVRLockableObject* Locked = nullptr;
  try {
    Object = List.FindByName(ExistingName, true);
    RenameStatusMessage(KVRStatusStarted, *Object);
    try {
      const bool Exempt = System && (Kind == okDatabase || Kind == okUser || Kind == okRole || Kind == okJob ||
                                     Kind == okStore);
      // For the System user the five kinds above are exempt. Built-in modules, text filters, word
      // generators and migrators are refused to everyone.
      if (!Exempt) CheckSystemObject(Object);
      // Comes before any change, so a name that is not allowed leaves dependencies, files and lock
      // untouched.
      List.CheckRename(Object, NewName);
      // Databases and stores are missing here because their managers take the lock themselves
      // while renaming.
      if (Kind == okUser || Kind == okJob || Kind == okModule) {
        auto* Lockable = dynamic_cast<TKVRLockableObject*>(Object);
        if (FLockManager->LockObject(Lockable, ltExclusive, -1)) Locked = Lockable;
      }
      if (Kind == okUser || Kind == okRole || Kind == okModule || Kind == okWordGenerator)
        Object->AlterDependencies(NewName);
      // The manager renames under an exclusive lock: refused (300) while anyone uses the database or
      // store.
      if (Kind == okDatabase) GetDatabaseManager(static_cast<TKVRDatabaseContainer*>(Object))->Rename(NewName);
      if (Kind == okStore)
        if (auto* Manager = dynamic_cast<TKVRLocalStoreManager*>(GetStoreManager(static_cast<TKVRStore*>(Object))))
          Manager->Rename(NewName);
      // The internal name follows the new name without its trailing blanks, after the manager has
      // done its own renaming under the old one.
      if (Kind == okDatabase || Kind == okStore) Object->SetInternalName(TrimRight(NewName));
      if (Kind == okJob) {
        // The job's text names the job on its first line.
        TKVRJobRoutine& Definition = static_cast<TKVRJob*>(Object)->Definition();
        const std::u16string Old = Definition.Expression();
        // The first line is rebuilt and everything from the line break on is kept: a text whose
        // first line names Nightly, renamed to Backup, gets a new first line with Backup and the
        // same body. A text without a line break is left as it is.
        const size_t LineEnd = Old.find(u"\r\n");
        if (LineEnd != std::u16string::npos)
          Definition.SetExpression(u"JOB " + QuoteIdentifier(TrimRight(NewName)) + Old.substr(LineEnd));
      }
      Object->SetName(NewName);
      if (Locked) {
        TKVRLockableObject* Held = Locked;
        // Cleared before unlocking, so that the outer handler does not release the lock again if
        // UnlockObject throws.
        Locked = nullptr;
        FLockManager->UnlockObject(Held, ltExclusive);
      }
      FConfigManager->EndUpdate();
    } catch (...) {
      Quietly([&] { RenameStatusMessage(KVRStatusFailed, *Object); });
      throw;
    }
  } catch (...) {
    if (Locked) Quietly([&] { FLockManager->UnlockObject(Locked, ltExclusive); });
    FConfigManager->CancelUpdate();
    throw;
  }
  RenameStatusMessage(KVRStatusDone, *Object);
}

// ---- Grants ----

void TKVRLocalSessionManager::GrantRole(std::u16string_view UserName, std::u16string_view RoleName) {
  // Takes the role's name second but looks the user up first, so when both are unknown the error
  // concerns the user. Both lookups happen inside the update and so see the configuration that
  // will be saved.
  const std::u16string Text = FormatString(u"GRANT %s TO %s", RoleName, UserName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  FConfigManager->BeginUpdate();
  try {
    // Again on the configuration as the update found it: the rights may be gone since.
    CheckAdministrator(Text);
    auto* User = static_cast<TKVRUser*>(FConfig->Users().FindByName(UserName, true));
    // Only the System user may change the roles of a built-in user. The role itself is not tested,
    // so built-in roles can be granted.
    if (!IsSystemUser()) CheckSystemObject(User);
    auto* Role = static_cast<TKVRRole*>(FConfig->Roles().FindByName(RoleName, true));
    GrantRoleStatusMessage(KVRStatusStarted, *User, *Role);
    try {
      User->GrantRole(FCurrentUser, Role);
      // Inside the inner try block, so a failure to save is reported as a failed grant and not
      // just a failure to change the object in memory.
      FConfigManager->EndUpdate();
    } catch (...) {
      Quietly([&] { GrantRoleStatusMessage(KVRStatusFailed, *User, *Role); });
      throw;
    }
    GrantRoleStatusMessage(KVRStatusDone, *User, *Role);
  } catch (...) {
    FConfigManager->CancelUpdate();
    throw;
  }
}

void TKVRLocalSessionManager::RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) {
  // Runs the same steps as GrantRole, in the same order and with the same checks; a change to the
  // rules of one belongs in the other too.
  const std::u16string Text = FormatString(u"REVOKE %s FROM %s", RoleName, UserName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  FConfigManager->BeginUpdate();
  try {
    // Again on the configuration as the update found it: the rights may be gone since.
    CheckAdministrator(Text);
    auto* User = static_cast<TKVRUser*>(FConfig->Users().FindByName(UserName, true));
    if (!IsSystemUser()) CheckSystemObject(User);
    auto* Role = static_cast<TKVRRole*>(FConfig->Roles().FindByName(RoleName, true));
    RevokeRoleStatusMessage(KVRStatusStarted, *User, *Role);
    try {
      // Takes no granting user, unlike GrantRole: the role is taken from the user whoever gave it.
      User->RevokeRole(Role);
      FConfigManager->EndUpdate();
    } catch (...) {
      Quietly([&] { RevokeRoleStatusMessage(KVRStatusFailed, *User, *Role); });
      throw;
    }
    RevokeRoleStatusMessage(KVRStatusDone, *User, *Role);
  } catch (...) {
    FConfigManager->CancelUpdate();
    throw;
  }
}

namespace {

// Gives CheckSystemObject the reference signature that ChangeObjectPrivilege is handed as its
// check.
void CheckConfigSystemObject(const TKVRConfigObject& Object) { CheckSystemObject(&Object); }

// GRANT and REVOKE on a database or a store: one configuration update.
void ChangeConfigPrivilege(TKVRLocalSessionManager& Session, const TKVRPrivilegeChange& Change, bool OnStore) {
  // The shared body of GrantPrivilege and RevokePrivilege. The three checks run here first; the
  // change itself is left to ChangeObjectPrivilege, which gets the configuration manager to work
  // with.
  const std::u16string Text = Change.StatementText();
  Session.CheckLoggedIn(Text);
  Session.CheckAdministrator(Text);
  Session.CheckConfigWritable(Text);
  TKVRConfig& Config = *Session.Config();
  // The object is passed as a lookup and not as a pointer, because a pointer found beforehand
  // could be left invalid when the configuration is reloaded.
  ChangeObjectPrivilege(
      Session, *Session.ConfigManager(), Change,
      [&]() -> TKVRPrivilegedConfigObject& {
        // The cast gives both branches of the conditional one common type, the base list, which a
        // reference needs in order to bind to either.
        TKVRConfigObjects& List = OnStore ? static_cast<TKVRConfigObjects&>(Config.Stores()) : Config.Databases();
        return *static_cast<TKVRPrivilegedConfigObject*>(List.FindByName(Change.ObjectName, true));
      },
      CheckConfigSystemObject);
}

}  // namespace

void TKVRLocalSessionManager::GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                             bool OnStore, int32_t PrivilegeToGrant) {
  // The leading true marks a grant and the false in RevokePrivilege a revoke; apart from that the
  // two calls are the same.
  ChangeConfigPrivilege(*this, {true, PrivilegeToGrant, AuthorizationName, ObjectName}, OnStore);
}

void TKVRLocalSessionManager::RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                              bool OnStore, int32_t PrivilegeToRevoke) {
  ChangeConfigPrivilege(*this, {false, PrivilegeToRevoke, AuthorizationName, ObjectName}, OnStore);
}

}  // namespace kvr
