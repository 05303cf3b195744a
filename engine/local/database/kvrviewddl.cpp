// View, function and procedure DDL on the local database manager. Stored objects change inside a
// catalog update, which every failure cancels; session-scoped temporary views live only in this
// session's catalog object and never reach the catalog file.
#include "engine/local/database/kvrviewddl.h"

#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// Statement texts of the operations, the details of their errors and privilege checks.
struct TKVRSchemaDDLTexts {
  const char16_t* Noun;
  // Create, Alter and Drop take one name; Rename takes the existing name and then the new one.
  const char16_t* Create;
  const char16_t* Alter;
  const char16_t* Drop;
  const char16_t* Rename;
};

// Indexed directly with a TKVRSchemaDDLKind, so the rows must stay in the order of its values:
// view, function, procedure. A new kind needs its row here as well as a case in SchemaDDLList and
// SchemaDDLManagers.
constexpr TKVRSchemaDDLTexts SchemaDDLTexts[] = {
    {u"view", u"CREATE VIEW %s", u"ALTER VIEW %s", u"DROP VIEW %s", u"RENAME VIEW %s TO %s"},
    {u"function", u"CREATE FUNCTION %s", u"ALTER FUNCTION %s", u"DROP FUNCTION %s", u"RENAME FUNCTION %s TO %s"},
    {u"procedure", u"CREATE PROCEDURE %s", u"ALTER PROCEDURE %s", u"DROP PROCEDURE %s",
     u"RENAME PROCEDURE %s TO %s"},
};

// Separates the two ways through drop and rename: a session-scoped object leaves the catalog
// update at once and skips the database privilege check.
bool SessionScoped(const TKVRPrivilegedSchemaObject& Object) { return Object.TemporaryForSession(); }

// Objects keep the objects that depend on them once asked: a dropped object must leave those lists
// before it is freed, or the next dependency check of what it used reads freed memory.
void ForgetDependent(TKVRCatalogSchema& Schema, TKVRConfigObject& Dropped) {
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema.SchemaTables()),
                                  static_cast<TKVRConfigObjects*>(&Schema.SchemaViews()),
                                  static_cast<TKVRConfigObjects*>(&Schema.SchemaProcedures()),
                                  static_cast<TKVRConfigObjects*>(&Schema.SchemaFunctions())})
    for (int32_t I = 0; I < List->Count(); ++I) {
      TKVRConfigObject& Item = *List->Objects(I);
      // Objects that were never asked for their dependents have no list to correct, and testing
      // first avoids asking them now.
      if (Item.HasDependencies()) Item.Dependencies().Remove(&Dropped);
    }
}

}  // namespace

// ---- Shared steps ----

TKVRPrivilegedConfigObjects& TKVRLocalDatabaseManager::SchemaDDLList(TKVRSchemaDDLKind Kind) const {
  TKVRCatalogSchema& Schema = *DefaultSchema();
  // Procedures fall under default, so any kind other than view or function would be treated as a
  // procedure.
  switch (Kind) {
    case sdView: return Schema.SchemaViews();
    case sdFunction: return Schema.SchemaFunctions();
    default: return Schema.SchemaProcedures();
  }
}

TKVRSchemaObjectManagers& TKVRLocalDatabaseManager::SchemaDDLManagers(TKVRSchemaDDLKind Kind) const {
  // Functions and procedures share one set of managers, though the schema keeps them in separate
  // lists.
  if (Kind == sdView) return *FViewManagers;
  return *FRoutineManagers;
}

// A session-scoped temporary view hides a stored view of the same name, so DROP VIEW V removes the
// temporary V first and the stored V on a second call. ForCurrentUser makes the search depend on
// the current user, as drop and rename want it; altering passes false and checks privilege and
// ownership itself.
TKVRPrivilegedSchemaObject& TKVRLocalDatabaseManager::FindSchemaDDLObject(TKVRSchemaDDLKind Kind,
                                                                          std::u16string_view Name,
                                                                          bool ForCurrentUser) {
  if (Kind == sdView) {
    // The query engine's own temporary views are not the user's to change: only session-scoped ones.
    TKVRConfigObject* Temporary = DefaultSchema()->SchemaTemporaryViews().FindByName(Name, false);
    auto* View = dynamic_cast<TKVRPrivilegedSchemaObject*>(Temporary);
    if (View != nullptr && SessionScoped(*View)) return *View;
  }
  TKVRPrivilegedConfigObjects& List = SchemaDDLList(Kind);
  // The qualified call reaches the base class lookup by name alone, past the one that takes a
  // user.
  TKVRConfigObject* Found = ForCurrentUser ? List.FindByName(Name, FSessionManager.CurrentUser(), true)
                                           : List.TKVRConfigObjects::FindByName(Name, true);
  return *static_cast<TKVRPrivilegedSchemaObject*>(Found);
}

// Opens a catalog update and returns an object that is not yet in its list. The caller fills it in
// and must finish with EndCreateSchemaObject or CancelCreateSchemaObject, since either one closes
// the update. If anything throws in here, the object is freed and the guard cancels the update, so
// nothing is left for the caller to cancel.
TKVRPrivilegedSchemaObject* TKVRLocalDatabaseManager::BeginCreateSchemaObject(TKVRSchemaDDLKind Kind,
                                                                             std::u16string_view NewName) {
  const std::u16string Detail = FormatString(SchemaDDLTexts[Kind].Create, NewName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FSessionManager.CheckPrivilege(FDatabase, prCreate, Detail);
  // Adding to a system database is left to the system user.
  if (!FSessionManager.IsSystemUser()) FDatabase->CheckSystemObject();
  TKVRCatalogUpdate Update(*FCatalogManager);
  std::unique_ptr<TKVRPrivilegedSchemaObject> Object(
      static_cast<TKVRPrivilegedSchemaObject*>(SchemaDDLList(Kind).GetNewObject(FSessionManager.CurrentUser())));
  Object->SetName(NewName);
  Object->SetInternalName(NewName);
  // Views draw their lock slot from the numbers for virtual tables, routines from a separate
  // series; the cast relies on Kind matching the list that made the object.
  if (Kind == sdView)
    static_cast<TKVRView&>(*Object).SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
  else
    static_cast<TKVRRoutine&>(*Object).SetLockSlot(FCatalog->GetNewRoutineLockSlot());
  Object->GrantDefaultPrivileges();
  FSessionManager.CreateStatusMessage(KVRStatusStarted, *Object);
  // The caller ends or cancels the update only after a Begin that returned.
  Update.Release();
  return Object.release();
}

// Adding comes before EndUpdate, so the new object is part of what the update saves. If EndUpdate
// throws, the object is already in the list, and CancelCreateSchemaObject sees that by its
// position.
void TKVRLocalDatabaseManager::EndCreateSchemaObject(TKVRSchemaDDLKind Kind, TKVRPrivilegedSchemaObject* NewObject) {
  // On failure the list has not taken the object and the caller still owns it.
  SchemaDDLList(Kind).Add(NewObject);
  FCatalogManager->EndUpdate();
  FSessionManager.CreateStatusMessage(KVRStatusDone, *NewObject);
}

void TKVRLocalDatabaseManager::CancelCreateSchemaObject(TKVRPrivilegedSchemaObject* NewObject) {
  // Null is accepted, and then just the update is cancelled.
  if (NewObject != nullptr) {
    FSessionManager.CreateStatusMessage(KVRStatusFailed, *NewObject);
    // A negative position means the object never entered a list and still belongs to the caller,
    // so it is freed here. One at position 0 or higher is the list's and must not be deleted a
    // second time. The status message above reads the object and therefore comes first.
    if (NewObject->Position() < 0) delete NewObject;
  }
  FCatalogManager->CancelUpdate();
}

// Leaves the catalog update open and, if it could be taken, an exclusive lock on the object until
// EndAlterSchemaObject or CancelAlterSchemaObject. The lock is remembered in FAlterLockedManager,
// a single member, so one alteration can be under way at a time.
TKVRPrivilegedSchemaObject* TKVRLocalDatabaseManager::BeginAlterSchemaObject(TKVRSchemaDDLKind Kind,
                                                                            std::u16string_view ExistingName) {
  const std::u16string Detail = FormatString(SchemaDDLTexts[Kind].Alter, ExistingName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FCatalogManager->BeginUpdate();
  // Cleared before anything can fail, so that the cancel in the handler never unlocks a manager
  // left from an earlier alteration.
  FAlterLockedManager = nullptr;
  TKVRPrivilegedSchemaObject* Object = nullptr;
  try {
    // Assigned before the checks, so that a refused privilege is reported as a failed alteration
    // of this object. If the lookup itself throws, Object stays null and the handler cancels
    // without a status message.
    Object = &FindSchemaDDLObject(Kind, ExistingName, false);
    FSessionManager.AlterStatusMessage(KVRStatusStarted, *Object, u"");
    FSessionManager.CheckPrivilege(FDatabase, prAlter, FormatString(SchemaDDLTexts[Kind].Alter, Object->Name()));
    // Views and routines run as their owner: only he or an administrator rewrites one.
    FSessionManager.CheckOwnerOrAdministrator(*Object, FormatString(SchemaDDLTexts[Kind].Alter, Object->Name()));
    // The engine's own views and routines change only with the engine, as they are dropped and renamed.
    if (!FSessionManager.IsSystemUser()) Object->CheckSystemObject();
    TKVRSchemaObjectManager& Manager = *SchemaDDLManagers(Kind).Get(Object, true);
    // Remembered only if this call took the lock; otherwise End and Cancel have nothing to
    // release.
    if (Manager.LockObject(ltExclusive)) FAlterLockedManager = &Manager;
  } catch (...) {
    Quietly([&] { CancelAlterSchemaObject(Object); });
    throw;
  }
  return Object;
}

void TKVRLocalDatabaseManager::EndAlterSchemaObject(TKVRPrivilegedSchemaObject* ExistingObject) {
  // The member is cleared before the unlock: if UnlockObject throws and the caller then cancels,
  // the same lock is not released twice.
  if (FAlterLockedManager != nullptr) {
    TKVRSchemaObjectManager* Manager = FAlterLockedManager;
    FAlterLockedManager = nullptr;
    Manager->UnlockObject(ltExclusive);
  }
  FCatalogManager->EndUpdate();
  FSessionManager.AlterStatusMessage(KVRStatusDone, *ExistingObject, u"");
}

void TKVRLocalDatabaseManager::CancelAlterSchemaObject(TKVRPrivilegedSchemaObject* ExistingObject) {
  // The lock goes before the catalog is read again.
  if (FAlterLockedManager != nullptr) {
    TKVRSchemaObjectManager* Manager = FAlterLockedManager;
    FAlterLockedManager = nullptr;
    // Quiet, because an error while unlocking must not keep CancelUpdate below from running.
    Quietly([&] { Manager->UnlockObject(ltExclusive); });
  }
  if (ExistingObject != nullptr) FSessionManager.AlterStatusMessage(KVRStatusFailed, *ExistingObject, u"");
  FCatalogManager->CancelUpdate();
}

// Stored objects and session-scoped views share these steps and differ in the privilege check, the
// list they leave and the catalog update. The object outlives its removal from the list: the
// managers, ForgetDependent and the final status message still use it.
void TKVRLocalDatabaseManager::DropSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view Name) {
  const std::u16string Detail = FormatString(SchemaDDLTexts[Kind].Drop, Name);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  // Declared with its guard ahead of Update, so on the way out the update is ended or cancelled
  // first and the object is freed last.
  TKVRPrivilegedSchemaObject* Object = nullptr;
  // An object taken out of its list is freed here at the end, whatever happened.
  TFinally FreeRemoved([&] {
    if (Object != nullptr && Object->Removed()) delete Object;
  });
  TKVRCatalogUpdate Update(*FCatalogManager);
  // Before this line succeeds Object is null and the guard above does nothing.
  Object = &FindSchemaDDLObject(Kind, Name, true);
  const bool Temporary = SessionScoped(*Object);
  // A session-scoped view never reaches the catalog file.
  if (Temporary) Update.Leave();
  const auto Report = [&](int32_t Phase) { FSessionManager.DropStatusMessage(Phase, *Object); };
  WithStatusMessages(Report, [&] {
    // A temporary view belongs to this session, so no right on the database is asked for.
    if (!Temporary)
      FSessionManager.CheckPrivilege(FDatabase, prDrop, FormatString(SchemaDDLTexts[Kind].Drop, Object->Name()));
    if (!FSessionManager.IsSystemUser()) Object->CheckSystemObject();
    // Comes before the lock and the removal, so a refusal leaves the lists untouched.
    Object->CheckDependencies(u"dropped");
    TKVRSchemaObjectManagers& Managers = SchemaDDLManagers(Kind);
    TKVRSchemaObjectManager& Manager = *Managers.Get(Object, true);
    {
      // The lock covers just the removal from the list. The inner block ends before
      // Managers.Remove, because the unlock still needs the manager.
      const bool Locked = Manager.LockObject(ltExclusive);
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      if (Temporary)
        DefaultSchema()->SchemaTemporaryViews().Remove(Object);
      else
        SchemaDDLList(Kind).Remove(Object);
    }
    Managers.Remove(Object);
    // Done while the object is still valid memory, as its address is what is looked for in the
    // lists.
    ForgetDependent(*DefaultSchema(), *Object);
    if (Temporary) InvalidateCatalogInformationTable(u"TemporaryViews");
    Update.End();
  });
}

// Checks everything first, then changes the name under an exclusive lock. The new name goes to the
// dependents, the object, its internal name if it is stored, and a routine's own definition.
void TKVRLocalDatabaseManager::RenameSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view ExistingName,
                                                  std::u16string_view NewName) {
  const std::u16string Detail = FormatString(SchemaDDLTexts[Kind].Rename, ExistingName, NewName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRPrivilegedSchemaObject& Object = FindSchemaDDLObject(Kind, ExistingName, true);
  const bool Temporary = SessionScoped(Object);
  if (Temporary) Update.Leave();
  const auto Report = [&](int32_t Phase) { FSessionManager.RenameStatusMessage(Phase, Object); };
  WithStatusMessages(Report, [&] {
    // Renaming asks for the alter privilege; unlike BeginAlterSchemaObject there is no owner check
    // here.
    if (!Temporary)
      FSessionManager.CheckPrivilege(FDatabase, prAlter,
                                     FormatString(SchemaDDLTexts[Kind].Rename, Object.Name(), NewName));
    if (!FSessionManager.IsSystemUser()) Object.CheckSystemObject();
    // The new name is checked in the list that holds the object, and before any change, so a clash
    // costs nothing to undo.
    if (Temporary)
      DefaultSchema()->SchemaTemporaryViews().CheckRename(&Object, NewName);
    else
      SchemaDDLList(Kind).CheckRename(&Object, NewName);
    // Fetched before the name changes, so the lock is taken and released on the same manager.
    TKVRSchemaObjectManager& Manager = *SchemaDDLManagers(Kind).Get(&Object, true);
    {
      const bool Locked = Manager.LockObject(ltExclusive);
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      // Views and routines that use the object name it in their stored text: they follow first.
      Object.AlterDependencies(NewName);
      Object.SetName(NewName);
      // A session-scoped view keeps the internal name it was created with.
      if (!Temporary) Object.SetInternalName(NewName);
      // A routine's definition carries the name as well, so both must change together; a view has
      // no such definition.
      if (Kind != sdView) static_cast<TKVRRoutine&>(Object).Definition().Rename(NewName);
    }
    Update.End();
  });
}

// ---- Views ----

TKVRView* TKVRLocalDatabaseManager::BeginCreateView(std::u16string_view NewViewName) {
  // The cast holds because the object comes from the view list's own GetNewObject; the function
  // and procedure versions rely on their lists in the same way.
  return static_cast<TKVRView*>(BeginCreateSchemaObject(sdView, NewViewName));
}
void TKVRLocalDatabaseManager::EndCreateView(TKVRView* NewView) { EndCreateSchemaObject(sdView, NewView); }
// No kind is needed to cancel: the object's position tells whether to free it, and the catalog
// update is the same for views and routines.
void TKVRLocalDatabaseManager::CancelCreateView(TKVRView* NewView) { CancelCreateSchemaObject(NewView); }
TKVRView* TKVRLocalDatabaseManager::BeginAlterView(std::u16string_view ExistingViewName) {
  return static_cast<TKVRView*>(BeginAlterSchemaObject(sdView, ExistingViewName));
}
// Needs no kind either, as the manager to unlock was remembered when the alteration began.
void TKVRLocalDatabaseManager::EndAlterView(TKVRView* ExistingView) { EndAlterSchemaObject(ExistingView); }
void TKVRLocalDatabaseManager::CancelAlterView(TKVRView* ExistingView) { CancelAlterSchemaObject(ExistingView); }
void TKVRLocalDatabaseManager::DropView(std::u16string_view ViewName) { DropSchemaObject(sdView, ViewName); }
void TKVRLocalDatabaseManager::RenameView(std::u16string_view ExistingViewName, std::u16string_view NewViewName) {
  RenameSchemaObject(sdView, ExistingViewName, NewViewName);
}

// ---- Functions ----

TKVRFunction* TKVRLocalDatabaseManager::BeginCreateFunction(std::u16string_view NewFunctionName) {
  return static_cast<TKVRFunction*>(BeginCreateSchemaObject(sdFunction, NewFunctionName));
}
// Passes the kind, unlike the cancel, because it has to choose the list that receives the
// function.
void TKVRLocalDatabaseManager::EndCreateFunction(TKVRFunction* NewFunction) {
  EndCreateSchemaObject(sdFunction, NewFunction);
}
void TKVRLocalDatabaseManager::CancelCreateFunction(TKVRFunction* NewFunction) { CancelCreateSchemaObject(NewFunction); }
TKVRFunction* TKVRLocalDatabaseManager::BeginAlterFunction(std::u16string_view ExistingFunctionName) {
  return static_cast<TKVRFunction*>(BeginAlterSchemaObject(sdFunction, ExistingFunctionName));
}
void TKVRLocalDatabaseManager::EndAlterFunction(TKVRFunction* ExistingFunction) {
  EndAlterSchemaObject(ExistingFunction);
}
void TKVRLocalDatabaseManager::CancelAlterFunction(TKVRFunction* ExistingFunction) {
  CancelAlterSchemaObject(ExistingFunction);
}
void TKVRLocalDatabaseManager::DropFunction(std::u16string_view FunctionName) {
  DropSchemaObject(sdFunction, FunctionName);
}
void TKVRLocalDatabaseManager::RenameFunction(std::u16string_view ExistingFunctionName,
                                              std::u16string_view NewFunctionName) {
  RenameSchemaObject(sdFunction, ExistingFunctionName, NewFunctionName);
}

// ---- Procedures ----

TKVRProcedure* TKVRLocalDatabaseManager::BeginCreateProcedure(std::u16string_view NewProcedureName) {
  return static_cast<TKVRProcedure*>(BeginCreateSchemaObject(sdProcedure, NewProcedureName));
}
void TKVRLocalDatabaseManager::EndCreateProcedure(TKVRProcedure* NewProcedure) {
  EndCreateSchemaObject(sdProcedure, NewProcedure);
}
void TKVRLocalDatabaseManager::CancelCreateProcedure(TKVRProcedure* NewProcedure) {
  CancelCreateSchemaObject(NewProcedure);
}
// Returns the stored object itself, not a copy, so the caller's changes apply to it directly, and
// CancelAlterProcedure has to be called to give them up.
TKVRProcedure* TKVRLocalDatabaseManager::BeginAlterProcedure(std::u16string_view ExistingProcedureName) {
  return static_cast<TKVRProcedure*>(BeginAlterSchemaObject(sdProcedure, ExistingProcedureName));
}
void TKVRLocalDatabaseManager::EndAlterProcedure(TKVRProcedure* ExistingProcedure) {
  EndAlterSchemaObject(ExistingProcedure);
}
void TKVRLocalDatabaseManager::CancelAlterProcedure(TKVRProcedure* ExistingProcedure) {
  CancelAlterSchemaObject(ExistingProcedure);
}
void TKVRLocalDatabaseManager::DropProcedure(std::u16string_view ProcedureName) {
  DropSchemaObject(sdProcedure, ProcedureName);
}
void TKVRLocalDatabaseManager::RenameProcedure(std::u16string_view ExistingProcedureName,
                                               std::u16string_view NewProcedureName) {
  RenameSchemaObject(sdProcedure, ExistingProcedureName, NewProcedureName);
}

// ---- Temporary views ----

void TKVRLocalDatabaseManager::AddTemporaryView(TKVRConfigObject* NewView) {
  (void)NewView;
  // Nothing is added to a list here: the call just makes the information table about temporary
  // views out of date.
  InvalidateCatalogInformationTable(u"TemporaryViews");
}

// Sets the caller's pointer to null only when the view was really freed. If it is unchanged
// afterwards, the object was not a view or is still in use, and the caller can try again later.
void TKVRLocalDatabaseManager::RemoveTemporaryView(TKVRConfigObject*& ExistingView) {
  auto* View = dynamic_cast<TKVRView*>(ExistingView);
  if (View == nullptr) return;
  // A handle of 0 means that no manager was ever assigned, so none is looked up.
  TKVRSchemaObjectManager* Manager = View->ManagerHandle() != 0 ? FViewManagers->Get(View, false) : nullptr;
  // A statement still reads through it.
  if (Manager != nullptr && Manager->UseCount() > 0) return;
  // Comes before the delete, so the managers do not keep an entry for a freed view.
  if (Manager != nullptr) FViewManagers->Remove(View);
  TKVRConfigObjects& List = DefaultSchema()->SchemaTemporaryViews();
  // A view may have been created without entering the list, or its position may no longer be
  // right. It is taken out only if the slot really holds this view; otherwise a different one
  // would be dropped.
  if (View->Position() >= 0 && View->Position() < List.Count() && List.Objects(View->Position()) == View)
    List.Delete(View->Position());
  delete View;
  ExistingView = nullptr;
  InvalidateCatalogInformationTable(u"TemporaryViews");
}

// Removes the engine's own temporary views along with the session-scoped ones, and does not look
// at use counts as RemoveTemporaryView does.
void TKVRLocalDatabaseManager::DropAllTemporaryViews() {
  if (DefaultSchema() == nullptr) return;
  TKVRConfigObjects& List = DefaultSchema()->SchemaTemporaryViews();
  for (int32_t I = List.Count() - 1; I >= 0; --I) {
    // Owns the view from here on, so it is freed at the end of the round even if locking fails.
    std::unique_ptr<TKVRView> View(static_cast<TKVRView*>(List.Objects(I)));
    try {
      TKVRSchemaObjectManager& Manager = *FViewManagers->Get(View.get(), true);
      const bool Locked = Manager.LockObject(ltExclusive);
      List.Delete(I);
      if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
    } catch (...) {
      // Closing goes on: the view is let go all the same.
      if (I < List.Count() && List.Objects(I) == View.get()) List.Delete(I);
    }
    // The manager goes before the unique_ptr frees the view, and an error here does not stop the
    // loop.
    Quietly([&] { FViewManagers->Remove(View.get()); });
  }
  // Once after the loop is enough, whatever the number of views removed.
  InvalidateCatalogInformationTable(u"TemporaryViews");
}

}  // namespace kvr
