// The configuration information tables of a local session: read-only tables of the database
// "Configuration" that show the configuration and the engine's run-time state, filled when read with
// the rows the reader may see; and the built-in data types and collations they list.
#include "engine/local/session/kvrconfigtables.h"

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/base/kvrcollate.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrlog.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfiginfo.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrlocalstore.h"
#include "engine/local/session/kvrsession.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// ---- Built-in data types ----

struct TBuiltInType {
  // Name is also the key by which AddDataTypes tells whether the type is already in the
  // configuration.
  const char16_t* Name;
  const char16_t* Description;
  // DataType and SubType go unchanged into the TKVRDataType. Several names share one DataType and
  // differ in SubType alone, as Char (1, 130), VarChar (1, 0) and GUID (1, 140) do.
  int32_t DataType;
  int32_t SubType;
};

// The interval subtypes are sums of one bit per unit. Day is 128, hour 64 and minute 32, so
// Interval Day To Minute is 128 + 64 + 32 = 224; year 4 and month 2 give 6 for Interval Year To
// Month. Year and month intervals use type 13, the shorter units type 14. A new range must include
// the bits of the units between its ends.
constexpr TBuiltInType BuiltInTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds", 14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

// ---- Table definitions ----

struct TInfoTableEntry {
  // A function and not a reference, so the definition is fetched when CreateInformationTables runs
  // and this array does not depend on the order in which static objects are set up.
  const TKVRInfoTable& (*Definition)();
  // Handed to SetAlwaysLoadTable. It is set for tables whose content changes without a change of
  // the configuration, such as statistics, backups and sessions, and for the jobs.
  bool AlwaysLoad;
  // Handed to SetNonCatalogTableLoad. The entry for jobs is the one that sets AlwaysLoad without
  // this flag.
  bool NonCatalog;
};

// In the order of definition; names as KVRConfigInformationTables lists them.
const TInfoTableEntry InfoTableEntries[] = {
    {&TKVRDataTypes::TableDefinition, false, false},
    {&TKVRCollations::TableDefinition, false, false},
    {&TKVRModules::TableDefinition, false, false},
    {&TKVRTextFilters::TableDefinition, false, false},
    {&TKVRWordGenerators::TableDefinition, false, false},
    {&TKVRMigrators::TableDefinition, false, false},
    {&TKVRMigratorParams::TableDefinition, false, false},
    {&TKVRMigratorTables::TableDefinition, false, false},
    {&TKVRMigratorViews::TableDefinition, false, false},
    {&TKVRMigratorFunctions::TableDefinition, false, false},
    {&TKVRMigratorProcedures::TableDefinition, false, false},
    {&TKVRFileIOStatistics::TableDefinition, true, true},
    {&TKVRSessionStatistics::TableDefinition, true, true},
    {&TKVRLogEvents::TableDefinition, false, false},
    {&TKVRStatementsLogged::TableDefinition, true, true},
    {&TKVRBackups::TableDefinition, true, true},
    {&TKVRServerSessions::TableDefinition, true, true},
    {&TKVRServerSessionLocks::TableDefinition, true, true},
    {&TKVRServerStatistics::TableDefinition, true, true},
    {&TKVRUpdates::TableDefinition, true, true},
    {&TKVRUsers::TableDefinition, false, false},
    {&TKVRRoles::TableDefinition, false, false},
    {&TKVRUserRoles::TableDefinition, false, false},
    {&TKVRDatabaseContainers::TableDefinition, false, false},
    {&TKVRDatabasePrivileges::TableDefinition, false, false},
    {&TKVRJobs::TableDefinition, true, false},
    {&TKVRStores::TableDefinition, false, false},
    {&TKVRStoreFiles::TableDefinition, true, true},
    {&TKVRStorePrivileges::TableDefinition, false, false},
};

// The catalog of the configuration database when the session has made its manager; nullptr before.
TKVRCatalog* ConfigCatalog(TKVRLocalSessionManager& Session) {
  // Looks for a manager that exists already and makes none, unlike GetDatabaseManager. Callers
  // must therefore be ready for nullptr.
  const TKVRDatabaseContainer* Database = Session.Config() ? Session.Config()->ConfigDatabase() : nullptr;
  if (!Database || Database->ManagerHandle() == 0) return nullptr;
  auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Session.DatabaseManagers().FindObject(Database->ManagerHandle()));
  return Manager ? &Manager->Catalog() : nullptr;
}

// ---- Storing rows ----

// ---- Loaders ----

// What every loader works with: the session, the reader (the user the rows are built for) and the
// rows.
struct TLoad {
  // The references are borrowed for one load; PopulateInformationRows builds this on its stack and
  // nothing here is owned.
  TKVRLocalSessionManager& Session;
  TKVRConfig& Config;
  // May be nullptr when there is no calling user. The loaders then show no users, roles or
  // privileged objects, since Admin is false as well.
  TKVRUser* Reader;
  // Worked out once before the load, so that all rows of one load are built under the same answer.
  bool Admin;
  TKVRInfoRowSink& Rows;
};

// Name, description, create and drop texts of an object; the create text restricted unless Full.
void SetObjectTexts(TKVRInfoRow& Row, TKVRConfigObject& Object, bool Full) {
  // Callers may set one of these columns again afterwards, as LoadStores does with CreateSQL, so
  // this call has to come first in a loader.
  Row.SetText(u"Name", Object.Name());
  Row.SetText(u"Description", Object.Description());
  // Other kinds of object have no attributes, and their column stays unset.
  if (auto* Lockable = dynamic_cast<TKVRLockableConfigObject*>(&Object)) Row.SetText(u"Attributes", Lockable->Attributes());
  Row.SetText(u"CreateSQL", Object.GetCreateSQL(true, false, !Full));
  Row.SetText(u"DropSQL", Object.GetDropSQL(true, false));
}

// Shown to every reader alike, as there is nothing of a user in the built-in types.
void LoadDataTypes(TLoad& L) {
  TKVRDataTypes& Types = L.Config.DataTypes();
  for (int32_t I = 0; I < Types.Count(); ++I) {
    TKVRDataType* Type = Types.GetDataType(I);
    TKVRInfoRow Row;
    Row.SetText(u"Name", Type->Name());
    Row.SetText(u"Description", Type->Description());
    // Integers are widened to 64 bits before they go into a row; the braces make a narrowing
    // conversion a compile error.
    Row.Set(u"BinarySize", int64_t{Type->BinarySize()});
    L.Rows.AddRow(Row);
  }
}

// Lists what AddCollations put into the configuration, for every reader alike.
void LoadCollations(TLoad& L) {
  TKVRCollations& Collations = L.Config.Collations();
  for (int32_t I = 0; I < Collations.Count(); ++I) {
    TKVRInfoRow Row;
    Row.SetText(u"Name", Collations.GetCollation(I)->Name());
    Row.SetText(u"Description", Collations.GetCollation(I)->Description());
    L.Rows.AddRow(Row);
  }
}

// Reading the list loads no library: what only the library can tell is shown for modules already
// loaded by their use.
void LoadModules(TLoad& L) {
  TKVRModules& Modules = L.Config.Modules();
  for (int32_t I = 0; I < Modules.Count(); ++I) {
    auto* Module = static_cast<TKVRModule*>(Modules.Objects(I));
    TKVRInfoRow Row;
    // A reader who is not an administrator gets the restricted create text, and the path of the
    // library is left out below as well.
    SetObjectTexts(Row, *Module, L.Admin);
    if (L.Admin) Row.SetText(u"FilePath", Module->Path());
    // Tested first because asking an unloaded module for its version or type would need its
    // library.
    if (Module->ModuleLoaded()) {
      // The columns are set one by one, so those read before a failure stay in the row, which is
      // still added.
      try {
        Row.SetText(u"FileVersion", Module->ModuleVersion());
        Row.SetText(u"FileDescription", Module->ModuleDescription());
        Row.SetText(u"Type", Module->ModuleTypeName());
        Row.SetText(u"CharacterSet", Module->ModuleCharSetName());
      } catch (...) {
        // A module that cannot answer leaves the rest of its row unset.
      }
    }
    L.Rows.AddRow(Row);
  }
}

// Text filters, word generators and migrators.
void LoadModuleObjects(TLoad& L, TKVRConfigObjects& List, bool WithType) {
  // WithType is true for text filters and false for word generators and migrators; it governs both
  // the Type column and whether system objects show their module.
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRConfigObject* Object = List.Objects(I);
    TKVRInfoRow Row;
    SetObjectTexts(Row, *Object, true);
    // SetObjectTexts may have set the attributes. The empty value takes them out again, since
    // these tables show none.
    Row.Set(u"Attributes", std::monostate{});
    if (auto* Filter = dynamic_cast<TKVRTextFilter*>(Object); Filter && WithType) Row.SetText(u"Type", Filter->FilterType());
    auto* User = dynamic_cast<TKVRModuleUser*>(Object);
    // A text filter shows its module name in any case. A word generator or migrator shows it
    // unless it is a system object, whose column then stays unset.
    if (User && (WithType || !Object->SystemObject())) Row.SetText(u"ModuleName", User->ModuleName());
    L.Rows.AddRow(Row);
  }
}

void LoadUsers(TLoad& L) {
  for (int32_t I = 0; I < L.Config.Users().Count(); ++I) {
    auto* User = static_cast<TKVRUser*>(L.Config.Users().Objects(I));
    // Users who are not administrators find just their own row. The comparison is by object, so a
    // null Reader matches no user.
    if (!L.Admin && User != L.Reader) continue;
    TKVRInfoRow Row;
    SetObjectTexts(Row, *User, true);
    // The password is never shown, to anyone.
    Row.Set(u"Password", std::monostate{});
    // Zero stands for no recorded change, and the column is left unset instead of showing the time
    // that zero would give.
    if (User->PasswordChanged() != 0) Row.Set(u"PasswordLastChanged", TKVRInfoTimeStamp{User->PasswordChanged()});
    L.Rows.AddRow(Row);
  }
}

void LoadRoles(TLoad& L) {
  for (int32_t I = 0; I < L.Config.Roles().Count(); ++I) {
    auto* Role = static_cast<TKVRRole*>(L.Config.Roles().Objects(I));
    // Others than administrators see the roles granted to them. Reader is tested first because it
    // may be null.
    if (!L.Admin && !(L.Reader && L.Reader->HasBeenGrantedRole(Role))) continue;
    TKVRInfoRow Row;
    SetObjectTexts(Row, *Role, true);
    L.Rows.AddRow(Row);
  }
}

// Goes through the users and, within each, through the grants, so a user with three roles gives
// three rows and a user without roles gives none.
void LoadUserRoles(TLoad& L) {
  for (int32_t I = 0; I < L.Config.Users().Count(); ++I) {
    auto* User = static_cast<TKVRUser*>(L.Config.Users().Objects(I));
    if (!L.Admin && User != L.Reader) continue;
    for (int32_t J = 0; J < User->UserRoles().Count(); ++J) {
      TKVRUserRole* Grant = User->UserRoles().GetUserRole(J);
      TKVRInfoRow Row;
      // A grant whose role cannot be found still gives a row, with Name left unset.
      if (TKVRRole* Role = Grant->Role()) Row.SetText(u"Name", Role->Name());
      Row.SetText(u"GrantedTo", User->Name());
      Row.SetText(u"GrantedBy", Grant->GrantedByName());
      Row.SetText(u"CreateSQL", Grant->GetCreateSQL(true, false, false));
      Row.SetText(u"DropSQL", Grant->GetDropSQL(true, false));
      L.Rows.AddRow(Row);
    }
  }
}

// An administrator sees every object without a further test; without a reader nothing is visible.
bool Visible(TLoad& L, TKVRPrivilegedConfigObject& Object) { return L.Admin || (L.Reader && Object.ObjectVisible(L.Reader)); }

// The character set and version of the database's catalog, read through its manager; a manager made
// for this is freed again unless it is open afterwards.
void SetCatalogInfo(TLoad& L, TKVRDatabaseContainer& Database, TKVRInfoRow& Row) {
  // Must be read before GetDatabaseManager, which makes a manager when there is none. A handle
  // that the table does not know counts as no manager.
  const bool Had = Database.ManagerHandle() != 0 && L.Session.DatabaseManagers().FindObject(Database.ManagerHandle());
  TKVRLocalDatabaseManager* Manager = L.Session.GetDatabaseManager(&Database);
  // The destructor does the cleaning up, so a manager made here is freed even when reading the
  // catalog throws.
  struct TFree {
    TLoad& L;
    TKVRDatabaseContainer& Database;
    TKVRLocalDatabaseManager* Manager;
    bool Had;
    ~TFree() {
      // A manager that was there before belongs to others and stays; so does one that is open, as
      // it is in use.
      if (!Had && !Manager->Opened()) L.Session.FreeDatabaseManager(&Database);
    }
  } Free{L, Database, Manager, Had};
  // Both columns are read through the manager, which therefore has to live until the end of this
  // function.
  Row.SetText(u"CatalogCharacterSet", CharacterSetName(Manager->CatalogCharacterSet()));
  Row.Set(u"CatalogVersion", Manager->CatalogVersion());
}

void LoadDatabases(TLoad& L) {
  TKVRDatabaseContainers& Databases = L.Config.Databases();
  for (int32_t I = 0; I < Databases.Count(); ++I) {
    auto* Database = static_cast<TKVRDatabaseContainer*>(Databases.Objects(I));
    // The configuration and cache databases are internal and are left out for administrators too.
    if (Database == L.Config.ConfigDatabase() || Database == L.Config.CacheDatabase() || !Visible(L, *Database))
      continue;
    TKVRInfoRow Row;
    SetObjectTexts(Row, *Database, L.Admin);
    // The folder is shown to administrators, and not for system databases.
    if (L.Admin && !Database->SystemObject()) Row.SetText(u"Path", Database->Path());
    Row.Set(u"InMemory", Database->InMemory());
    Row.Set(u"EncryptedCatalog", Database->EncryptedCatalog());
    Row.SetText(u"DefaultCollation", L.Session.GetCollationName(Database->DefaultCollation()));
    // This goes through the manager of each listed database, so it is done just when the setting
    // asks for it.
    if (L.Session.Settings().ShowCatalogInfo()) SetCatalogInfo(L, *Database, Row);
    L.Rows.AddRow(Row);
  }
}

// The privileges of the objects the reader may see; a reader who is not an administrator sees the
// privileges granted to him or to his roles.
void LoadPrivileges(TLoad& L, TKVRConfigObjects& List, std::function<bool(TKVRPrivilegedConfigObject&)> Skip) {
  // Skip is asked before Visible, so an object it names gives no rows even to an administrator.
  for (int32_t I = 0; I < List.Count(); ++I) {
    auto* Object = static_cast<TKVRPrivilegedConfigObject*>(List.Objects(I));
    if (Skip(*Object) || !Visible(L, *Object)) continue;
    // Seeing the object is not enough to see all its privileges: Reader and Admin are passed on so
    // that the rows can be narrowed to the reader's own grants.
    AddPrivilegeRows(L.Rows, *Object, L.Reader, L.Admin);
  }
}

// Indexed directly by the run type in LoadJobs, so the order must follow the values of the jr
// constants, and a new type needs its name at the matching place.
constexpr const char16_t* JobTypeNames[] = {u"Once",          u"Daily",  u"Weekly",       u"Monthly",
                                             u"Every X Days",  u"Every X Weeks", u"Hourly", u"Every X Hours",
                                             u"Every X Minutes", u"At Server Start"};

void LoadJobs(TLoad& L) {
  // Other readers get an empty table and no error.
  if (!L.Admin) return;
  for (int32_t I = 0; I < L.Config.Jobs().Count(); ++I) {
    auto* Job = static_cast<TKVRJob*>(L.Config.Jobs().Objects(I));
    TKVRInfoRow Row;
    SetObjectTexts(Row, *Job, true);
    Row.Set(u"Version", Job->UserVersion());
    Row.SetText(u"Category", Job->RunCategory());
    Row.SetText(u"UserName", Job->RunUserName());
    // A zero date means that none is set and leaves the column unset. The two times below are
    // written whatever their value.
    if (Job->StartDate() != 0) Row.Set(u"StartDate", TKVRInfoDate{Job->StartDate()});
    if (Job->EndDate() != 0) Row.Set(u"EndDate", TKVRInfoDate{Job->EndDate()});
    Row.Set(u"StartTime", TKVRInfoTime{Job->StartTime()});
    Row.Set(u"EndTime", TKVRInfoTime{Job->EndTime()});
    const int32_t Type = Job->RunType();
    // The range test protects the array index. A run type outside it leaves Type unset and falls
    // to the default case below.
    if (Type >= jrOnce && Type <= jrAtStart) Row.SetText(u"Type", JobTypeNames[Type]);
    // Fills just the columns that the kind of schedule uses. A job run every 6 hours gets Interval
    // 6 and its days, while one run every 6 days gets the interval alone.
    switch (Type) {
      case jrDaily:
      case jrWeekly:
      case jrHourly:
        Row.SetText(u"Days", Job->DayNames());
        break;
      case jrMonthly:
        // A month's day is given either by name or by number. The name wins when there is one, so
        // a row holds one of the two columns and never both.
        if (!Job->DayOfMonthName().empty())
          Row.SetText(u"DayOfMonth", Job->DayOfMonthName());
        else
          Row.Set(u"DayNumber", int64_t{Job->DayNumber()});
        Row.SetText(u"Months", Job->MonthNames());
        break;
      case jrEveryDays:
        Row.Set(u"Interval", int64_t{Job->Interval()});
        break;
      case jrEveryWeeks:
      case jrEveryHours:
      case jrEveryMinutes:
        Row.Set(u"Interval", int64_t{Job->Interval()});
        Row.SetText(u"Days", Job->DayNames());
        break;
      default:
        break;
    }
    Row.SetText(u"Definition", Job->Definition().Expression());
    if (Job->LastRun() != 0) Row.Set(u"LastRun", TKVRInfoTimeStamp{Job->LastRun()});
    // Whether a job is enabled is asked of the engine by the job's name; it is not kept in the job
    // object.
    const bool Enabled = L.Session.EngineManager().JobEnabled(Job->Name());
    Row.Set(u"Enabled", Enabled);
    // A job that is not enabled has no next run to show, and zero from GetNextRun leaves the
    // column unset too.
    if (Enabled)
      if (const int64_t Next = Job->GetNextRun(); Next != 0) Row.Set(u"NextRun", TKVRInfoTimeStamp{Next});
    L.Rows.AddRow(Row);
  }
}

void LoadLoggedStatements(TLoad& L) {
  if (!L.Admin) return;
  TKVRLoggedStatements& Statements = L.Session.EngineManager().LoggedStatements();
  // The list belongs to the engine and is shared, so it is held for reading through the whole loop
  // and released on both ways out.
  Statements.BeginRead();
  try {
    for (int32_t I = 0; I < Statements.Count(); ++I) {
      const TKVRLoggedStatement& S = Statements.Statements(I);
      TKVRInfoRow Row;
      Row.Set(u"ExecutedOn", TKVRInfoTimeStamp{S.DateTime()});
      Row.SetText(u"User", S.UserName());
      Row.SetText(u"Process", S.ProcessName());
      Row.Set(u"SessionID", int64_t{S.SessionID()});
      Row.SetText(u"SessionName", S.SessionName());
      Row.SetText(u"SessionDescription", S.SessionDescription());
      Row.SetText(u"DatabaseName", S.DatabaseName());
      Row.SetText(u"SQL", S.SQL());
      // Divided as floating point so that the fraction is kept: 1500 becomes 1.5, where an integer
      // division would give 1.
      Row.Set(u"ExecutionTime", static_cast<double>(S.ExecutionTime()) / 1000.0);
      Row.Set(u"RowsAffected", int64_t{S.RowsAffected()});
      L.Rows.AddRow(Row);
    }
  } catch (...) {
    Statements.EndRead();
    throw;
  }
  Statements.EndRead();
}

// A remote store's create text without its user password and encryption password.
std::u16string StoreCreateSQL(TKVRStore& Store, bool Restricted) {
  // Stores that are not remote carry no passwords to take out, so their text is made directly.
  if (Store.StoreType() != stRemote) return Store.GetCreateSQL(true, false, Restricted);
  // The passwords are blanked in a copy because the store itself goes on using them; it must not
  // be changed by a mere listing.
  TKVRStore Copy(Store.Config());
  Copy.Assign(Store, false);
  Copy.SetPassword(u"");
  Copy.SetEncryptionPassword(u"");
  std::u16string SQL = Copy.GetCreateSQL(true, false, Restricted);
  // Blanking the password can still leave an empty clause in the text. It is cut out together with
  // its leading line break, so no blank line stays behind. The line break in the pattern also
  // keeps it from matching the word PASSWORD further along a line. The text must be exactly what
  // GetCreateSQL writes, or nothing is cut.
  const std::u16string Clause = u"\r\nPASSWORD ''";
  const size_t At = SQL.find(Clause);
  if (At != std::u16string::npos) SQL.erase(At, Clause.size());
  return SQL;
}

void LoadStores(TLoad& L) {
  TKVRStores& Stores = L.Config.Stores();
  for (int32_t I = 0; I < Stores.Count(); ++I) {
    TKVRStore* Store = Stores.GetStore(I);
    // The temporary store is internal and hidden from administrators as well.
    if (Store == L.Config.TemporaryStore() || !Visible(L, *Store)) continue;
    TKVRInfoRow Row;
    SetObjectTexts(Row, *Store, L.Admin);
    // Replaces the text that SetObjectTexts has just set, which for a remote store may hold its
    // passwords. This line must stay after that call.
    Row.SetText(u"CreateSQL", StoreCreateSQL(*Store, !L.Admin));
    const bool Remote = Store->StoreType() == stRemote;
    Row.SetText(u"Type", Remote ? u"Remote" : u"Local");
    // Local stores show a path and remote ones the connection columns below, in both cases to
    // administrators alone.
    if (!Remote && L.Admin && !Store->SystemObject()) Row.SetText(u"Path", Store->Path());
    // The two passwords of the store are deliberately absent from these columns; a column added
    // here must not bring them in.
    if (Remote && L.Admin) {
      Row.SetText(u"Address", Store->Address());
      Row.SetText(u"Host", Store->HostName());
      Row.Set(u"Port", int64_t{Store->Port()});
      Row.SetText(u"Service", Store->Service());
      Row.SetText(u"UserName", Store->UserName());
      Row.SetText(u"RemoteStore", Store->RemoteStore());
      Row.SetText(u"Signature", Store->Signature());
      Row.Set(u"Encrypted", Store->Encrypted());
      Row.Set(u"Compression", int64_t{Store->Compression()});
      Row.Set(u"Timeout", int64_t{Store->Timeout()});
      Row.Set(u"Ping", Store->Ping());
      Row.Set(u"PingInterval", int64_t{Store->PingInterval()});
    }
    L.Rows.AddRow(Row);
  }
}

// The files of a default store matching Mask, through its manager under a shared lock.
void LoadStoreFiles(TLoad& L, const std::u16string& StoreName, std::u16string_view Mask,
                    const std::function<void(TKVRStoreFile&)>& AddFile) {
  // An empty name means that the session has no such store set, which gives an empty table and no
  // error.
  if (StoreName.empty()) return;
  // From here on every way out must go through CloseStore, or the shared lock would stay.
  TKVRStoreManager* Manager = L.Session.OpenStore(StoreName, ltShared, false);
  try {
    // The list has to be refreshed before it is walked, as it holds the files found by the last
    // refresh and its mask.
    Manager->RefreshFiles(Mask);
    for (int32_t I = 0; I < Manager->FilesList().NumStoreFiles(); ++I) AddFile(*Manager->FilesList().StoreFiles(I));
  } catch (...) {
    // If closing fails too, that failure is dropped and the one from reading the files is passed
    // on.
    try {
      L.Session.CloseStore(Manager);
    } catch (...) {
    }
    throw;
  }
  L.Session.CloseStore(Manager);
}

// Serves both Backups and Updates, which differ in the store, the extension and the two catalog
// columns.
void LoadFileHeaders(TLoad& L, const std::u16string& StoreName, const std::u16string& Extension, bool Backups) {
  LoadStoreFiles(L, StoreName, u"*" + Extension, [&](TKVRStoreFile& File) {
    TKVRInfoRow Row;
    // Cuts the extension off by length, relying on the mask for the name to end in it. With the
    // extension .abc a file Sales.abc has 9 characters, 4 are cut and Sales remains. The minimum
    // keeps the unsigned subtraction from wrapping when a name is shorter than the extension; such
    // a name becomes empty.
    Row.SetText(u"Name", File.Name().substr(0, File.Name().size() - std::min(File.Name().size(), Extension.size())));
    Row.SetText(u"Description", File.Description());
    Row.SetText(u"DatabaseName", File.DatabaseName());
    Row.SetText(u"DatabasePath", File.DatabasePath());
    Row.Set(u"CreatedOn", TKVRInfoTimeStamp{File.CreatedOn()});
    Row.SetText(u"CreatedBy", File.CreatedBy());
    Row.Set(u"CompressionLevel", int64_t{File.CompressionLevel()});
    Row.Set(u"Size", File.Size());
    // These columns are set for backups and left alone for updates.
    if (Backups) {
      Row.Set(u"IncludesCatalog", File.IncludesCatalog());
      Row.Set(u"CatalogVersion", File.CatalogVersion());
    }
    Row.Set(u"NumTables", int64_t{File.NumTables()});
    std::u16string Tables;
    // The line break goes before each name but the first, so two tables A and B give two lines
    // with no empty one at the end.
    for (const std::u16string& Table : File.Tables()) Tables += (Tables.empty() ? u"" : u"\r\n") + Table;
    Row.SetText(u"Tables", Tables);
    L.Rows.AddRow(Row);
  });
}

void LoadFiles(TLoad& L) {
  // Lists every file of the store without reading a header, so there are just the name, times and
  // size to show.
  LoadStoreFiles(L, L.Session.FilesStore(), u"*.*", [&](TKVRStoreFile& File) {
    TKVRInfoRow Row;
    Row.SetText(u"Name", File.Name());
    Row.Set(u"CreatedOn", TKVRInfoTimeStamp{File.CreatedOn()});
    Row.Set(u"ModifiedOn", TKVRInfoTimeStamp{File.ModifiedOn()});
    Row.Set(u"Size", File.Size());
    L.Rows.AddRow(Row);
  });
}

void LoadLogEvents(TLoad& L) {
  if (!L.Admin) return;
  TKVRLocalLogManager& Log = *L.Session.LogManager();
  // The log stays held for reading from the first event to the last, so that the walk below goes
  // over a steady file. EndRead follows on the failing path too.
  Log.BeginRead();
  try {
    // One event object is filled anew by First and Next, so the row has to take its values before
    // the loop moves on.
    TKVRLogEvent Event(&Log);
    for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
      TKVRInfoRow Row;
      Row.SetText(u"Category", Event.CategoryName());
      Row.SetText(u"Function", Event.FunctionName());
      // An error code has a meaning for events of the error category alone; for others, or when it
      // is zero, the column is left unset.
      if (Event.Category() == lcError && Event.ErrorCode() != 0) Row.Set(u"ErrorCode", int64_t{Event.ErrorCode()});
      Row.SetText(u"Description", Event.Description());
      Row.Set(u"LogTimeStamp", TKVRInfoTimeStamp{Event.DateTime()});
      Row.Set(u"Version", Event.Version());
      Row.Set(u"Build", int64_t{Event.Build()});
      Row.SetText(u"ProductType", Event.ProductType());
      Row.SetText(u"User", Event.UserName());
      Row.SetText(u"Process", Event.ProcessName());
      Row.Set(u"ThreadID", int64_t{Event.ThreadID()});
      Row.Set(u"SessionID", int64_t{Event.SessionID()});
      Row.SetText(u"SessionName", Event.SessionName());
      Row.SetText(u"SessionDescription", Event.SessionDescription());
      Row.SetText(u"IPAddress", Event.Address());
      Row.Set(u"Encrypted", Event.Encrypted());
      L.Rows.AddRow(Row);
    }
  } catch (...) {
    Log.EndRead();
    throw;
  }
  Log.EndRead();
}

void LoadFileIOStatistics(TLoad& L) {
  if (!L.Admin) return;
  TKVRIOStatisticsArray Statistics;
  // The figures are gathered into a local array first, and the rows are then built from that array
  // without going back to the engine.
  L.Session.EngineManager().GetAllBufferedFileIOStatistics(Statistics);
  for (const TKVRIOStatistics& S : Statistics) {
    TKVRInfoRow Row;
    Row.SetText(u"FileName", S.FileName);
    // Some columns are named differently from the fields they show: BlockSize is the size of one
    // buffer, MaxSize the greatest number of buffers and TotalAllocated the number allocated now.
    Row.Set(u"BlockSize", int64_t{S.BufferSize});
    Row.Set(u"MaxSize", S.MaxBuffers);
    Row.Set(u"Hits", S.Hits);
    Row.Set(u"Misses", S.Misses);
    Row.Set(u"HitRatio", S.HitRatio);
    Row.Set(u"Reads", S.Reads);
    Row.Set(u"BytesRead", S.BytesRead);
    Row.Set(u"AvgRead", S.AvgRead);
    Row.Set(u"Writes", S.Writes);
    Row.Set(u"BytesWritten", S.BytesWritten);
    Row.Set(u"AvgWrite", S.AvgWrite);
    Row.Set(u"TotalAllocated", S.AllocatedBuffers);
    Row.Set(u"TotalDirty", S.DirtyBuffers);
    Row.Set(u"TotalFlushes", S.Flushes);
    L.Rows.AddRow(Row);
  }
}

// ---- The session's migrator ----

// Runs Fill with the session's migrator, its module opened for the rows and closed again when this
// opened it; nothing when no migrator is set or it has left the configuration.
void WithMigrator(TLoad& L, const std::function<void(TKVRMigrator&)>& Fill) {
  if (L.Session.Migrator().empty()) return;
  // The session keeps the migrator by name, so it is looked up at each use; with false a missing
  // name gives nullptr.
  auto* Migrator = static_cast<TKVRMigrator*>(L.Config.Migrators().FindByName(L.Session.Migrator(), false));
  if (!Migrator) return;
  // Noted before OpenModule, which would make the handle nonzero in any case.
  const bool WasOpen = Migrator->ModuleHandle() != 0;
  Migrator->OpenModule();
  try {
    Fill(*Migrator);
  } catch (...) {
    // A module that was open already is in use elsewhere in the session and stays open, on this
    // path and on the normal one.
    if (!WasOpen) Migrator->CloseModule();
    throw;
  }
  if (!WasOpen) Migrator->CloseModule();
}

void LoadMigratorParams(TLoad& L) {
  WithMigrator(L, [&](TKVRMigrator& Migrator) {
    // Has to come before ParamValues is read, as it asks the module for its parameters.
    Migrator.GetParams();
    TKVRParamValues& Params = Migrator.ParamValues();
    for (int32_t I = 0; I < Params.Count(); ++I) {
      TKVRParamValue& Param = *Params.Items(I);
      TKVRInfoRow Row;
      Row.SetText(u"Name", Param.Name());
      Row.SetText(u"Mode", InfoParamModeName(Param.ParamType()));
      // The type columns are built from the parameter's type data, and the function passed in
      // turns a collation ID into the name the session gives it.
      SetInfoTypeColumns(Row, {Param.DataType(), Param.SubType(), Param.DefinedLength(), Param.Scale(), Param.Collation()},
                         true, [&](int32_t ID) { return L.Session.GetCollationName(ID); });
      // A null value means that there is no default, which an unset column keeps apart from an
      // empty text.
      if (!Param.IsNull()) Row.SetText(u"DefaultValue", Param.AsString());
      L.Rows.AddRow(Row);
    }
  });
}

// One row per name the migrator's module lists through Get.
void LoadMigratorNames(TLoad& L, void (TKVRMigrator::*Get)(TKVRStringsList&)) {
  // Get is a pointer to one of the migrator's listing methods, so tables, views, functions and
  // procedures share this loader.
  WithMigrator(L, [&](TKVRMigrator& Migrator) {
    TKVRStringsList Names;
    (Migrator.*Get)(Names);
    for (int32_t I = 0; I < Names.Count(); ++I) {
      TKVRInfoRow Row;
      Row.SetText(u"Name", Names.Strings(I));
      L.Rows.AddRow(Row);
    }
  });
}

// Chooses the loader by the table's name. A table added to InfoTableEntries needs a branch here or
// in LoadSessionTableRows under the name in its definition, or it stays empty without an error.
void LoadRows(std::u16string_view TableName, TLoad& L) {
  const auto Is = [&](std::u16string_view Name) { return SameTextNoLocale(TableName, Name); };
  // Returns false for every object, so LoadPrivileges passes none over on its account.
  const auto NotSystem = [](TKVRPrivilegedConfigObject&) { return false; };
  if (Is(u"DataTypes")) return LoadDataTypes(L);
  if (Is(u"Collations")) return LoadCollations(L);
  if (Is(u"Modules")) return LoadModules(L);
  if (Is(u"TextFilters")) return LoadModuleObjects(L, L.Config.TextFilters(), true);
  if (Is(u"WordGenerators")) return LoadModuleObjects(L, L.Config.WordGenerators(), false);
  if (Is(u"Migrators")) return LoadModuleObjects(L, L.Config.Migrators(), false);
  if (Is(u"MigratorParams")) return LoadMigratorParams(L);
  if (Is(u"MigratorTables")) return LoadMigratorNames(L, &TKVRMigrator::GetTableNames);
  if (Is(u"MigratorViews")) return LoadMigratorNames(L, &TKVRMigrator::GetViewNames);
  if (Is(u"MigratorFunctions")) return LoadMigratorNames(L, &TKVRMigrator::GetFunctionNames);
  if (Is(u"MigratorProcedures")) return LoadMigratorNames(L, &TKVRMigrator::GetProcedureNames);
  if (Is(u"FileIOStatistics")) return LoadFileIOStatistics(L);
  if (Is(u"LogEvents")) return LoadLogEvents(L);
  if (Is(u"LoggedStatements")) return LoadLoggedStatements(L);
  if (Is(u"Backups"))
    return LoadFileHeaders(L, L.Session.BackupsStore(), L.Session.Settings().BackupExtension(), true);
  if (Is(u"Updates"))
    return LoadFileHeaders(L, L.Session.UpdatesStore(), L.Session.Settings().UpdateExtension(), false);
  if (Is(u"Users")) return LoadUsers(L);
  if (Is(u"Roles")) return LoadRoles(L);
  if (Is(u"UserRoles")) return LoadUserRoles(L);
  if (Is(u"Databases")) return LoadDatabases(L);
  if (Is(u"DatabasePrivileges"))
    return LoadPrivileges(L, L.Config.Databases(), [&](TKVRPrivilegedConfigObject& Object) {
      // The same two databases that LoadDatabases leaves out, so that no privilege row speaks of a
      // database missing from that list.
      return &Object == L.Config.ConfigDatabase() || &Object == L.Config.CacheDatabase();
    });
  if (Is(u"Jobs")) return LoadJobs(L);
  if (Is(u"Stores")) return LoadStores(L);
  if (Is(u"Files")) return LoadFiles(L);
  if (Is(u"StorePrivileges")) return LoadPrivileges(L, L.Config.Stores(), NotSystem);
  // Names not matched above are left to the session. Its result is not looked at, so an unknown
  // name ends as an empty table.
  L.Session.LoadSessionTableRows(TableName, L.Admin, L.Rows);
}

}  // namespace

// ---- The session tables ----

void ForEachListedSession(TKVRLocalSessionManager& Session, const std::function<void(TKVREngineSessionManager&)>& Visit) {
  TKVREngineManager& Engine = Session.EngineManager();
  // The calling session is part of the walk but is treated apart: it is not unlocked below, since
  // the walk does not lock it.
  const int32_t Own = Session.Handle();
  // Opens the walk over the engine's sessions. It must be closed on every way out, which is why
  // the loop stands in a try block.
  Engine.BeginSessionManagerLoop();
  try {
    int32_t Handle = 0;
    TKVREngineSessionManager* Listed = nullptr;
    // Starts from handle 0 and moves on by handle. Another session comes back locked and is held
    // during Visit, so Visit should be short and must not keep the pointer.
    while (Engine.NextSessionManager(Handle, Listed, Own, true, KVRSessionReportWait)) {
      try {
        Visit(*Listed);
      } catch (...) {
        // The visited session is unlocked before the exception goes on; otherwise it would stay
        // blocked after the walk.
        if (Handle != Own) Listed->Unlock();
        throw;
      }
      if (Handle != Own) Listed->Unlock();
    }
  } catch (...) {
    // Runs after the inner handler has unlocked the session, so the walk ends with no session
    // still held by it.
    Engine.EndSessionManagerLoop();
    throw;
  }
  Engine.EndSessionManagerLoop();
}

void AddSessionStatisticsRows(TKVRLocalSessionManager& Listed, TKVRInfoRowSink& Rows) {
  // Declared before GetStatistics is called, so the listed session's statistics are cleared even
  // when gathering them or adding a row throws.
  struct TClear {
    TKVRLocalSessionManager& Session;
    ~TClear() { Session.ClearStatisticsList(); }
  } Clear{Listed};
  // Fills the list that the loop below reads. For a session other than the caller's, the lock
  // taken by ForEachListedSession must be held here.
  Listed.GetStatistics();
  for (const TKVRStatistics& S : Listed.Statistics()) {
    TKVRInfoRow Row;
    Row.Set(u"SessionID", int64_t{Listed.Handle()});
    Row.SetText(u"SessionName", Listed.Name());
    Row.SetText(u"DatabaseName", S.DatabaseName);
    Row.SetText(u"TableName", S.TableName);
    Row.SetText(u"BufferMgr", S.BufferManagerName);
    Row.Set(u"MaxBufferSize", int64_t{S.MaxBufferSize});
    Row.Set(u"CurrentBufferSize", int64_t{S.CurrentBufferSize});
    Row.Set(u"Hits", S.Hits);
    Row.Set(u"Misses", S.Misses);
    Row.Set(u"HitRatio", S.HitRatio);
    Row.Set(u"Reads", S.Reads);
    Row.Set(u"BytesRead", S.BytesRead);
    Row.Set(u"Writes", S.Writes);
    Row.Set(u"BytesWritten", S.BytesWritten);
    Rows.AddRow(Row);
  }
}

bool TKVRLocalSessionManager::LoadSessionTableRows(std::u16string_view TableName, bool Admin, TKVRInfoRowSink& Rows) {
  const auto Is = [&](std::u16string_view Name) { return SameTextNoLocale(TableName, Name); };
  // The result tells whether the name is a session table, not whether rows were added. The three
  // server tables are recognised here but get no rows from a local session.
  if (!Is(u"SessionStatistics")) return Is(u"ServerSessions") || Is(u"ServerSessionLocks") || Is(u"ServerSessionStatistics");
  // Each local session's buffer statistics, the other sessions each held locked while they report.
  if (Admin)
    ForEachListedSession(*this, [&](TKVREngineSessionManager& Listed) {
      // Sessions in the engine that are not local ones are passed over.
      if (auto* Session = dynamic_cast<TKVRLocalSessionManager*>(&Listed)) AddSessionStatisticsRows(*Session, Rows);
    });
  // Also returned when the reader is not an administrator; the table is known and merely stays
  // empty.
  return true;
}

// ---- Built-in lists ----

void TKVRLocalSessionManager::AddDataTypes() {
  TKVRDataTypes& Types = FConfig->DataTypes();
  for (const TBuiltInType& Entry : BuiltInTypes) {
    // Types already present are left as they are, so a repeated call adds no duplicates.
    if (Types.FindByName(Entry.Name, false)) continue;
    auto Type = std::make_unique<TKVRDataType>(FConfig.get());
    Type->SetName(Entry.Name);
    Type->SetDescription(Entry.Description);
    Type->SetDataType(Entry.DataType);
    Type->SetSubType(Entry.SubType);
    // The pointer is released after Add has returned. If Add throws, the type is freed here; once
    // it succeeds, the list has it.
    Types.Add(Type.get());
    Type.release();
  }
}

void TKVRLocalSessionManager::AddCollations() {
  TKVRCollations& Collations = FConfig->Collations();
  const auto Add = [&](int32_t ID, std::u16string_view Name, std::u16string_view Description) {
    // A name already listed is skipped, so the first entry under a name wins and the binary
    // collation added first cannot be displaced by a locale.
    for (int32_t I = 0; I < Collations.Count(); ++I)
      if (SameTextNoLocale(Collations.GetCollation(I)->Name(), Name)) return;
    auto Collation = std::make_unique<TKVRCollation>(FConfig.get());
    Collation->SetID(ID);
    Collation->SetName(Name);
    Collation->SetDescription(Description);
    // Same handing over as in AddDataTypes: released only when the list has taken it.
    Collations.Add(Collation.get());
    Collation.release();
  };
  // The binary collation has the ID 0 in both cases and is named after the session's character
  // set. SetInformationCollation relies on the same 0 for ANSI and UNI.
  if (GetCharacterSet() == csUnicode)
    Add(0, u"UNI", u"Unicode (Binary)");
  else
    Add(0, u"ANSI", u"ANSI (Binary)");
  const TKVREnvironment& Env = Environment();
  for (int32_t I = 0; I < Env.NumLocales(); ++I) {
    const TKVRLocale* Locale = Env.Locales(I);
    // The locale's short name becomes the name used to find the collation, and its full name is
    // the description.
    Add(Locale->ID(), Locale->ShortName(), Locale->Name());
  }
}

// ---- The tables ----

void TKVRLocalSessionManager::CreateInformationTables() {
  // Does nothing unless the session is to have these tables.
  if (!FCreateConfigInformation) return;
  TKVRLocalDatabaseManager& Manager =
      FConfigDatabaseManager ? *FConfigDatabaseManager : *GetDatabaseManager(FConfig->ConfigDatabase());
  TKVRCatalog& Catalog = Manager.Catalog();
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Catalog.DefaultSchema());
  if (!Schema) return;
  // While this is set, PopulateInformationTable and PopulateInformationRows return false, so a
  // table touched during its creation is not filled halfway.
  FCreatingConfigDatabase = true;
  TKVRDatabaseContainer& Database = Manager.Database();
  const bool ReadOnly = Database.ReadOnly();
  // Puts both the read-only state and the flag back on every way out. It is declared before the
  // effective user, so it runs after that one has ended.
  struct TRestore {
    bool& Creating;
    TKVRDatabaseContainer& Database;
    bool ReadOnly;
    ~TRestore() {
      Database.SetReadOnly(ReadOnly);
      Creating = false;
    }
  } Restore{FCreatingConfigDatabase, Database, ReadOnly};
  // The catalog is changed in the name of the system user until this function ends, so the rights
  // of the user who opened the session do not matter.
  TKVREffectiveUser System(*this, FConfig->SystemUser());
  // The database may be read-only, which would stand in the way of adding tables; the earlier
  // state is restored above.
  Database.SetReadOnly(false);
  TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
  TKVRCatalogManager& Updates = Manager.CatalogManager();
  // One catalog update for all missing tables: each update of its own rewrote the whole catalog file
  // once per table at every open. A failure takes back every table made here.
  std::vector<TKVRBaseTable*> Added;
  // With the space reserved, push_back below cannot fail for lack of memory, so a table released
  // from its unique_ptr always reaches Added.
  Added.reserve(std::size(InfoTableEntries));
  bool Updating = false;
  try {
    for (const TInfoTableEntry& Entry : InfoTableEntries) {
      const TKVRInfoTable& Definition = Entry.Definition();
      // Tables that exist already are kept. The qualified name calls the lookup of the base class
      // and not one declared closer to this list's type.
      if (Tables.TKVRConfigObjects::FindByName(Definition.Name, false)) continue;
      // The update starts at the first missing table. When all are there, the catalog is neither
      // updated nor written.
      if (!Updating) {
        Updates.BeginUpdate();
        Updating = true;
      }
      // Holds the new table until it is in both lists, so that it is freed if one of the settings
      // below throws.
      std::unique_ptr<TKVRConfigObject> Made(Tables.GetNewObject(nullptr));
      auto* Table = static_cast<TKVRBaseTable*>(Made.get());
      Table->SetName(Definition.Name);
      Table->SetInternalName(Definition.Name);
      Table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
      // The table keeps a pointer to the definition, which must therefore outlive it.
      // InformationTable recognises these tables by this pointer.
      Table->SetTableLoadClass(&Definition);
      Table->SetAlwaysLoadTable(Entry.AlwaysLoad);
      Table->SetNonCatalogTableLoad(Entry.NonCatalog);
      Table->SetSystemObject(true);
      Table->SetReadOnly(true);
      Table->SetDynamicCreation(true);
      // The table goes into the schema and into Added before CheckDynamicCreation, so a failure
      // there finds it in both and can take it back.
      Tables.Add(Table);
      Added.push_back(static_cast<TKVRBaseTable*>(Made.release()));
      Added.back()->CheckDynamicCreation();
    }
    // Inside the try block on purpose: when completing the update fails, the tables made here are
    // taken back as well.
    if (Updating) Updates.EndUpdate();
  } catch (...) {
    // The tables go before the update is cancelled, so that no half-made table stays behind.
    for (TKVRBaseTable* Table : Added) {
      // Looks for the table by its address, from the end down, so that a deletion does not shift
      // entries still to be looked at. The entry leaves the list before the object is deleted.
      for (int32_t I = Tables.Count() - 1; I >= 0; --I)
        if (Tables.Objects(I) == Table) Tables.Delete(I);
      delete Table;
    }
    if (Updating) {
      // A failing cancel is dropped, so that the caller learns why the creation failed.
      try {
        Updates.CancelUpdate();
      } catch (...) {
      }
    }
    throw;
  }
}

TKVRBaseTable* TKVRLocalSessionManager::InformationTable(std::u16string_view TableName) {
  // Gives nullptr while the configuration database has no manager, and this method then reports
  // the table as absent without making one.
  TKVRCatalog* Catalog = ConfigCatalog(*this);
  if (!Catalog || !Catalog->DefaultSchema()) return nullptr;
  auto* Table = dynamic_cast<TKVRBaseTable*>(Catalog->FindTable(Catalog->DefaultSchema(), TableName, nullptr, false, false));
  // A table without a load class is not filled by the session and is treated as not found.
  return Table && Table->TableLoadClass() ? Table : nullptr;
}

void TKVRLocalSessionManager::InvalidateInformationTable(std::u16string_view TableName) {
  // A table that does not exist has nothing to invalidate. Otherwise it is merely marked as not
  // loaded; its rows are not touched here.
  if (TKVRBaseTable* Table = InformationTable(TableName)) Table->SetTableLoaded(false);
}

bool TKVRLocalSessionManager::PopulateInformationTable(TKVRTableManager& Manager) {
  // False means that nothing was filled. The test stands before the row sink is built on the
  // manager and is repeated in PopulateInformationRows, which can also be called directly.
  if (FCreatingConfigDatabase || FDroppingConfigDatabase || FPopulatingConfigDatabase) return false;
  TKVRInfoTableRows Rows(Manager);
  return PopulateInformationRows(Manager.Table(), Rows);
}

bool TKVRLocalSessionManager::PopulateInformationRows(TKVRBaseTable& Table, TKVRInfoRowSink& Rows) {
  if (FCreatingConfigDatabase || FDroppingConfigDatabase || FPopulatingConfigDatabase) return false;
  // Stops a nested fill: a loader that causes another information table to be read gets false
  // there instead of starting a second load inside the first.
  FPopulatingConfigDatabase = true;
  struct TClear {
    bool& Flag;
    ~TClear() { Flag = false; }
  } Clear{FPopulatingConfigDatabase};
  // The table counts as not loaded until all rows are in, so a load that throws is not taken for a
  // complete one.
  Table.SetTableLoaded(false);
  // Must come before the switch to the system user below, or the table would be recorded as loaded
  // for that user and not for the one reading.
  Table.SetTableLoadUserName(GetEffectiveUserName());
  TKVREffectiveUser System(*this, FConfig->SystemUser());
  // The effective user is the system user by now, so the reader is taken from the calling user.
  // The rows are thus gathered with full rights but chosen for the reader.
  TKVRUser* Reader = GetCallingUser();
  // Reader is tested before IsAdministrator is asked, so a missing reader counts as no
  // administrator.
  TLoad Load{*this, *FConfig, Reader, Reader != nullptr && FConfig->IsAdministrator(Reader), Rows};
  LoadRows(Table.Name(), Load);
  // Reached only when LoadRows has returned normally.
  Table.SetTableLoaded(true);
  return true;
}

}  // namespace kvr
