// The filling steps of the configuration definition statements, and their handlers: CREATE, ALTER,
// DROP and RENAME of databases, users, roles, jobs, stores, modules, text filters, word generators
// and migrators, each a Begin, fill and End (or Cancel) of the session's configuration operations.
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/session/kvrconfigddl.h"
#include "engine/local/session/kvrsession.h"
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

// Clauses sit at fixed argument positions, and a clause left out of the statement is a null
// argument or lies past the end. Both come back as null here, so a null result is how the rest of
// the code asks whether a clause is present.
TKVRExprToken* Slot(const TKVRExprToken& Token, int32_t Index) {
  return Index >= 0 && Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// Reads the token's name without evaluating it, as names of users, modules and objects are not
// expressions. A missing name gives an empty string and raises nothing here, so the lookup that
// receives it has to deal with that.
std::u16string NameAt(const TKVRExprToken& Token, int32_t Index) {
  const TKVRExprToken* Name = Slot(Token, Index);
  return Name != nullptr ? Name->Name() : std::u16string();
}

// Positions of the job statement.
constexpr int32_t JobName = 0;
constexpr int32_t JobRunAs = 1;
constexpr int32_t JobFrom = 2;
constexpr int32_t JobTo = 3;
// The token in this slot is not evaluated: its token ID is the run type, and that decides which of
// the slots from the interval to the months are read.
constexpr int32_t JobSchedule = 4;
constexpr int32_t JobInterval = 5;
constexpr int32_t JobDays = 6;
// Read before JobOccurrence and in place of it: run type 3 looks at the occurrence only when this
// slot is null.
constexpr int32_t JobDayNumber = 7;
constexpr int32_t JobOccurrence = 8;
constexpr int32_t JobMonths = 9;
constexpr int32_t JobStartTime = 10;
constexpr int32_t JobEndTime = 11;
constexpr int32_t JobCategory = 12;
constexpr int32_t JobDescription = 13;
constexpr int32_t JobVersion = 14;
constexpr int32_t JobAttributes = 15;

}  // namespace

// ---- Kinds ----

int32_t ConfigCreateFunctionCode(int32_t Kind) {
  switch (Kind) {
    case okDatabase: return KVRFunctionCreateDatabase;
    case okUser: return KVRFunctionCreateUser;
    case okRole: return KVRFunctionCreateRole;
    case okJob: return KVRFunctionCreateJob;
    case okStore: return KVRFunctionCreateStore;
    case okModule: return KVRFunctionCreateModule;
    case okTextFilter: return KVRFunctionCreateTextFilter;
    case okWordGenerator: return KVRFunctionCreateWordGenerator;
    case okMigrator: return KVRFunctionCreateMigrator;
    default: return -1;
  }
}

// The distance from the CREATE code is not uniform: databases and jobs are 5 higher (30 and 35, 90
// and 95), the other kinds 3 higher (60 and 63). The codes are therefore listed and cannot be
// computed the way ALTER and DROP are.
int32_t ConfigRenameFunctionCode(int32_t Kind) {
  switch (Kind) {
    case okDatabase: return 35;
    case okUser: return 63;
    case okRole: return 73;
    case okJob: return 95;
    case okStore: return 423;
    case okModule: return 23;
    case okTextFilter: return 103;
    case okWordGenerator: return 113;
    case okMigrator: return 117;
    default: return -1;
  }
}

std::u16string_view ConfigKindWord(int32_t Kind) {
  switch (Kind) {
    case okDatabase: return u"DATABASE";
    case okUser: return u"USER";
    case okRole: return u"ROLE";
    case okJob: return u"JOB";
    case okStore: return u"STORE";
    case okModule: return u"MODULE";
    case okTextFilter: return u"TEXT FILTER";
    case okWordGenerator: return u"WORD GENERATOR";
    case okMigrator: return u"MIGRATOR";
    default: return {};
  }
}

// ---- Definitions ----

TKVRExprToken& TKVRConfigDefiner::Evaluated(TKVRExprToken& Token) {
  // The result is stored in the token itself, so the same token is returned and callers can read
  // its value in one expression. The null check spares each of them a test before AsString,
  // AsInteger and the like.
  FEvaluator.EvaluateToken(Token);
  if (Token.Value() == nullptr)
    throw EKVRException(KVR_ERROR_STATEMENT, u"The expression of the definition has no value");
  return Token;
}

// The slot is dereferenced unchecked: call this for a clause the statement must carry, or after
// Slot has shown that it is present. IntegerAt has the same precondition.
std::u16string TKVRConfigDefiner::StringAt(TKVRExprToken& Statement, int32_t Index) {
  return Evaluated(*Slot(Statement, Index)).Value()->AsString();
}

int32_t TKVRConfigDefiner::IntegerAt(TKVRExprToken& Statement, int32_t Index) {
  return Evaluated(*Slot(Statement, Index)).Value()->AsInteger();
}

// Index is the description's slot and the attributes must follow directly at Index + 1. A null
// slot leaves the object's setting as it was, which is what lets ALTER name just the clauses it
// changes.
void TKVRConfigDefiner::AssignDescription(TKVRConfigObject& Object, TKVRExprToken& Statement, int32_t Index) {
  if (Slot(Statement, Index) != nullptr) Object.SetDescription(StringAt(Statement, Index));
  if (Slot(Statement, Index + 1) == nullptr) return;
  // Attributes exist on lockable objects alone. For another kind the clause is passed over without
  // even being evaluated.
  if (auto* Lockable = dynamic_cast<TKVRLockableConfigObject*>(&Object))
    Lockable->SetAttributes(StringAt(Statement, Index + 1));
}

void TKVRConfigDefiner::AssignDatabaseDefinition(TKVRDatabaseContainer& Database, TKVRExprToken& Statement) {
  // The presence of the path slot decides between the two forms, for ALTER as well as CREATE. Both
  // branches write the flag and the path, so a database altered from one form to the other keeps
  // no trace of the former.
  if (Slot(Statement, 1) != nullptr) {
    Database.SetInMemory(false);
    Database.SetPath(StringAt(Statement, 1));
  } else {
    Database.SetInMemory(true);
    Database.SetPath(u"");
  }
  if (Slot(Statement, 2) != nullptr) Database.SetEncryptedCatalog(Evaluated(*Slot(Statement, 2)).Value()->AsBoolean());
  if (Slot(Statement, 3) != nullptr) Database.SetDescription(StringAt(Statement, 3));
  if (Slot(Statement, 4) != nullptr) Database.SetAttributes(StringAt(Statement, 4));
}

void TKVRConfigDefiner::AssignUserDefinition(TKVRUser& User, TKVRExprToken& Statement) {
  // The password slot is read unconditionally, so an ALTER has to carry it too; description and
  // attributes at 2 and 3 may be missing.
  User.SetPassword(StringAt(Statement, 1));
  AssignDescription(User, Statement, 2);
}

void TKVRConfigDefiner::AssignRoleDefinition(TKVRRole& Role, TKVRExprToken& Statement) {
  AssignDescription(Role, Statement, 1);
}

void TKVRConfigDefiner::AssignJobDays(TKVRJob& Job, TKVRExprToken& Statement) {
  const TKVRExprToken* List = Slot(Statement, JobDays);
  // The list is positional: argument Day - 1 is non-null when that day was named. With arguments 0
  // and 2 set, days 1 and 3 become true and the other five false. A list shorter than seven is
  // fine, because Slot answers null past its end.
  for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDays(Day, List == nullptr || Slot(*List, Day - 1) != nullptr);
}

void TKVRConfigDefiner::AssignJobMonths(TKVRJob& Job, TKVRExprToken& Statement) {
  // Works as the weekday list does, with twelve positions: argument 0 is month 1 and argument 11
  // is month 12.
  const TKVRExprToken* List = Slot(Statement, JobMonths);
  for (int32_t Month = 1; Month <= 12; ++Month)
    Job.SetMonths(Month, List == nullptr || Slot(*List, Month - 1) != nullptr);
}

// Used for CREATE and ALTER alike, so fields must be written even when the new schedule has no use
// for them. The object is filled in place and a failing expression leaves it half changed, which
// is why the handlers cancel on any exception.
void TKVRConfigDefiner::AssignJobDefinition(TKVRJob& Job, TKVRExprToken& Statement) {
  Job.Definition().SetExpression(Statement.TokenConstant());
  Job.SetRunUser(static_cast<TKVRUser*>(FConfig.Users().FindByName(NameAt(Statement, JobRunAs), true)));
  // Cleared before the run type is known. Run types 1, 2, 3 and 6 never set an interval and would
  // otherwise keep the one of the former schedule.
  Job.SetInterval(0);
  Job.SetStartDate(Evaluated(*Slot(Statement, JobFrom)).Value()->AsDate());
  Job.SetEndDate(Evaluated(*Slot(Statement, JobTo)).Value()->AsDate());
  // A changed schedule keeps nothing of the old one.
  for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDays(Day, false);
  for (int32_t Month = 1; Month <= 12; ++Month) Job.SetMonths(Month, false);
  Job.SetDayNumber(0);
  Job.SetDayOfWeek(0);
  Job.SetDayOfMonth(0);
  // The clearing above must stay ahead of this switch, because each case writes just the fields
  // its run type uses.
  const int32_t RunType = Slot(Statement, JobSchedule)->TokenID();
  Job.SetRunType(RunType);
  switch (RunType) {
    case 4:
      Job.SetInterval(IntegerAt(Statement, JobInterval));
      break;
    case 5:
    // Run types 5, 7 and 8 need both an interval and weekdays; 4 takes the interval alone, and 1,
    // 2 and 6 the weekdays alone.
    case 7:
    case 8:
      Job.SetInterval(IntegerAt(Statement, JobInterval));
      AssignJobDays(Job, Statement);
      break;
    case 1:
    case 2:
    case 6:
      AssignJobDays(Job, Statement);
      break;
    case 3:
      // A day in the month is given in one of two ways. Either a plain day number is stored, with
      // the day of week and day of month left at 0, or an occurrence is stored and the day number
      // stays 0.
      if (Slot(Statement, JobDayNumber) != nullptr) {
        Job.SetDayNumber(IntegerAt(Statement, JobDayNumber));
      } else {
        // The occurrence token carries two values: its own, stored as the day of month, and its
        // first argument, stored as the day of week. An occurrence of 2 with an argument of 5
        // gives day of month 2, day of week 5 and day number 0.
        TKVRExprToken& Occurrence = Evaluated(*Slot(Statement, JobOccurrence));
        Job.SetDayOfMonth(Occurrence.Value()->AsInteger());
        Job.SetDayOfWeek(Evaluated(*Slot(Occurrence, 0)).Value()->AsInteger());
      }
      AssignJobMonths(Job, Statement);
      break;
    default:
      break;
  }
  Job.SetStartTime(Evaluated(*Slot(Statement, JobStartTime)).Value()->AsTime());
  Job.SetEndTime(Evaluated(*Slot(Statement, JobEndTime)).Value()->AsTime());
  // Unlike the description, version and attributes below, a category left out is reset to empty,
  // so an ALTER has to repeat it to keep it.
  Job.SetRunCategory(Slot(Statement, JobCategory) != nullptr ? StringAt(Statement, JobCategory) : std::u16string());
  if (Slot(Statement, JobDescription) != nullptr) Job.SetDescription(StringAt(Statement, JobDescription));
  if (Slot(Statement, JobVersion) != nullptr)
    Job.SetUserVersion(Evaluated(*Slot(Statement, JobVersion)).Value()->AsCurrency());
  if (Slot(Statement, JobAttributes) != nullptr) Job.SetAttributes(StringAt(Statement, JobAttributes));
  (void)JobName;
}

// A path in slot 1 makes the store type 1, and anything else type 2. Slots 2 to 14 are read for
// type 2 alone; description and attributes in 15 and 16 apply to both.
void TKVRConfigDefiner::AssignStoreDefinition(TKVRStore& Store, TKVRExprToken& Statement, bool Creating) {
  if (Slot(Statement, 1) != nullptr) {
    Store.SetStoreType(1);
    Store.SetInMemory(false);
    Store.SetPath(StringAt(Statement, 1));
  } else {
    Store.SetStoreType(2);
    // Address and host name exclude each other: setting one empties the other, so a store altered
    // from one to the other does not hold both. The address is looked at first. With neither
    // clause the stored pair is left alone.
    if (Slot(Statement, 2) != nullptr) {
      Store.SetAddress(StringAt(Statement, 2));
      Store.SetHostName(u"");
    } else if (Slot(Statement, 3) != nullptr) {
      Store.SetHostName(StringAt(Statement, 3));
      Store.SetAddress(u"");
    }
    // Port and service are alternatives in the same way: a service sets the port to 0, and a port
    // empties the service.
    if (Slot(Statement, 4) != nullptr) {
      Store.SetPort(IntegerAt(Statement, 4));
      Store.SetService(u"");
    } else if (Slot(Statement, 5) != nullptr) {
      Store.SetService(StringAt(Statement, 5));
      Store.SetPort(0);
    }
    // An ALTER that leaves a clause out keeps the store's setting: returning a password or signature
    // to the built-in default behind the administrator's back would weaken the store.
    if (Slot(Statement, 9) != nullptr)
      Store.SetSignature(StringAt(Statement, 9));
    else if (Creating)
      Store.SetSignature(FDefaultSignature);
    // The clause has no value to evaluate; its presence is the setting. CREATE therefore stores
    // true or false, while an ALTER without the clause must skip the call, or it would switch
    // encryption off.
    if (Slot(Statement, 10) != nullptr || Creating) Store.SetEncrypted(Slot(Statement, 10) != nullptr);
    if (Slot(Statement, 11) != nullptr)
      Store.SetEncryptionPassword(StringAt(Statement, 11));
    else if (Creating)
      Store.SetEncryptionPassword(FDefaultEncryptionPassword);
    // The value is passed on as written, with no range check at this point; the same holds for the
    // timeout.
    if (Slot(Statement, 12) != nullptr)
      Store.SetCompression(IntegerAt(Statement, 12));
    else if (Creating)
      Store.SetCompression(KVRStoreDefaultCompression);
    if (Slot(Statement, 13) != nullptr)
      Store.SetTimeout(IntegerAt(Statement, 13));
    else if (Creating)
      Store.SetTimeout(KVRStoreDefaultTimeout);
    // Naming an interval also turns pinging on. An interval of 5 is stored as 10, and 45 stays 45.
    if (Slot(Statement, 14) != nullptr) {
      const int32_t Interval = IntegerAt(Statement, 14);
      Store.SetPing(true);
      Store.SetPingInterval(Interval >= KVRStoreMinPingInterval ? Interval : KVRStoreMinPingInterval);
    } else if (Creating) {
      // A new store does not ping, but still gets an interval of 30 so that the field holds a
      // usable value.
      Store.SetPing(false);
      Store.SetPingInterval(KVRStoreDefaultPingInterval);
    }
    // User name, password and remote store name are set on every remote definition, with no
    // fallback to the stored values. The password slot must be present, since StringAt
    // dereferences it.
    Store.SetUserName(NameAt(Statement, 6));
    Store.SetPassword(StringAt(Statement, 7));
    Store.SetRemoteStore(NameAt(Statement, 8));
  }
  if (Slot(Statement, 15) != nullptr) Store.SetDescription(StringAt(Statement, 15));
  if (Slot(Statement, 16) != nullptr) Store.SetAttributes(StringAt(Statement, 16));
}

void TKVRConfigDefiner::AssignModuleDefinition(TKVRModule& Module, TKVRExprToken& Statement) {
  if (Slot(Statement, 1) != nullptr) Module.SetPath(StringAt(Statement, 1));
  if (Slot(Statement, 2) != nullptr) Module.SetDescription(StringAt(Statement, 2));
  // Has to come after SetPath, as it is the library at the new path that is to be checked. When it
  // raises, the path is already set on the object and the caller's cancel has to undo that.
  Module.CheckModuleLibrary();
}

void TKVRConfigDefiner::AssignModuleUserDefinition(TKVRModuleUser& Object, TKVRExprToken& Statement,
                                                   int32_t TypeOfModule) {
  // A text filter has its TYPE in slot 1, which pushes the module to 2 and the description to 3.
  // Word generators and migrators have the module at 1 and the description at 2.
  const bool TextFilter = TypeOfModule == mtTextFilter;
  if (auto* Filter = dynamic_cast<TKVRTextFilter*>(&Object)) Filter->SetFilterType(StringAt(Statement, 1));
  // The pointer is dereferenced by the type check below, so the lookup must come back with a
  // module.
  auto* Module = static_cast<TKVRModule*>(FConfig.Modules().FindByName(NameAt(Statement, TextFilter ? 2 : 1), true));
  Object.SetModule(Module);
  // The object already refers to the module when its type is checked. A mismatch is undone by the
  // caller cancelling the definition, not here.
  Module->CheckModuleType(TypeOfModule);
  const int32_t Description = TextFilter ? 3 : 2;
  if (Slot(Statement, Description) != nullptr) Object.SetDescription(StringAt(Statement, Description));
}

// ---- Handlers ----

namespace {

// Finds the session through the current database. No current database and one that is not local
// both end in the same error, with an empty name in the first case. Handlers call this before
// Logged, because without a session there is nowhere to log the failure.
TKVRLocalSessionManager& SessionOf(TKVRLocalExprEvaluator& Evaluator, std::u16string_view Operation) {
  TKVREvaluatorDatabase* Current = Evaluator.Context().CurrentDatabaseManager();
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Current);
  if (Database == nullptr)
    throw EKVRException(KVR_ERROR_MUST_BE_OPEN,
                        FormatString(SKVRErrorMustBeOpen, u"database",
                                     Current != nullptr ? Current->EvaluatorDatabaseName() : std::u16string(),
                                     Operation));
  // The local session is the only one a local database is opened by.
  return static_cast<TKVRLocalSessionManager&>(Database->SessionManager());
}

// Runs the work of a statement and records a failure under its function code. The bare throw
// passes on the original exception with its own type, so logging does not change what the caller
// sees. Something thrown that is not a std::exception goes through unlogged.
template <class F>
void Logged(TKVRLocalSessionManager& Session, int32_t FunctionCode, F Work) {
  try {
    Work();
  } catch (const std::exception& Error) {
    Session.LogException(Error, FunctionCode);
    throw;
  }
}

// The filling step of a kind for a new or an altered object.
void Fill(TKVRLocalExprEvaluator& Evaluator, TKVRLocalSessionManager& Session, int32_t Kind,
          TKVRConfigObject& Object, TKVRExprToken& Token, bool Creating) {
  // The definer lives for this one statement and keeps references and string views, not copies, so
  // the session's configuration and settings must stay in place until the filling is done.
  TKVRConfigDefiner Definer(Evaluator, *Session.Config(), Session.Settings().Signature(),
                            Session.Settings().CommsEncryptionPassword());
  switch (Kind) {
    case okDatabase:
      Definer.AssignDatabaseDefinition(static_cast<TKVRDatabaseContainer&>(Object), Token);
      break;
    case okUser:
      Definer.AssignUserDefinition(static_cast<TKVRUser&>(Object), Token);
      break;
    case okRole:
      Definer.AssignRoleDefinition(static_cast<TKVRRole&>(Object), Token);
      break;
    case okJob:
      Definer.AssignJobDefinition(static_cast<TKVRJob&>(Object), Token);
      break;
    case okStore:
      Definer.AssignStoreDefinition(static_cast<TKVRStore&>(Object), Token, Creating);
      break;
    case okModule:
      // The library in use is let go first, so that the new path is what gets loaded.
      if (!Creating) static_cast<TKVRModule&>(Object).UnloadModule();
      Definer.AssignModuleDefinition(static_cast<TKVRModule&>(Object), Token);
      break;
    case okTextFilter:
    case okWordGenerator:
    case okMigrator: {
      if (!Creating) {
        // ALTER sets the description only.
        const int32_t Description = Kind == okTextFilter ? 3 : 2;
        // The slot is the same as in CREATE. The value is tested here without Evaluated, so a
        // description expression that yields nothing leaves the old text and raises no error. A
        // TYPE or MODULE clause in the token is not looked at.
        if (TKVRExprToken* Value = Slot(Token, Description)) {
          Evaluator.EvaluateToken(*Value);
          if (Value->Value() != nullptr) Object.SetDescription(Value->Value()->AsString());
        }
        break;
      }
      // Just three kinds reach this point, so whatever is neither a text filter nor a word
      // generator is a migrator.
      const int32_t Type = Kind == okTextFilter ? mtTextFilter : Kind == okWordGenerator ? mtWordGenerator : mtMigrator;
      Definer.AssignModuleUserDefinition(static_cast<TKVRModuleUser&>(Object), Token, Type);
      break;
    }
    default:
      break;
  }
}

template <int32_t Kind>
TKVRExprToken* CreateConfigObject(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"CREATE");
  Logged(Session, ConfigCreateFunctionCode(Kind), [&] {
    // Begin stands outside the inner try: if it raises there is no object to cancel, and the
    // failure is still logged by Logged.
    TKVRConfigObject* Object = Session.BeginCreateConfigObject(Kind, NameAt(Token, 0));
    try {
      Fill(Evaluator, Session, Kind, *Object, Token, true);
      // End is inside the try, so a definition that was filled correctly but is refused at the end
      // is cancelled as well. The cancel comes before the rethrow, and so before the failure is
      // logged.
      Session.EndCreateConfigObject(Kind, Object);
    } catch (...) {
      Session.CancelCreateConfigObject(Kind, Object);
      throw;
    }
  });
  // Definition statements produce no result token; the other handlers return null for the same
  // reason.
  return nullptr;
}

// Databases are altered through a copy, the other kinds in place. In both cases every Begin that
// succeeds must be followed by End, or by Cancel when anything raises.
template <int32_t Kind>
TKVRExprToken* AlterConfigObject(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"ALTER");
  Logged(Session, ConfigCreateFunctionCode(Kind) + 1, [&] {
    TKVRConfigObject* Object = Session.BeginAlterConfigObject(Kind, NameAt(Token, 0));
    if constexpr (Kind == okDatabase) {
      auto* Existing = static_cast<TKVRDatabaseContainer*>(Object);
      // Declared outside the try so that the handler below can reach it. End and Cancel receive
      // the pointer itself by reference, not a second owner.
      std::unique_ptr<TKVRDatabaseContainer> Copy;
      try {
        Copy = Session.CopyDatabaseDefinition(*Existing);
        // The new clauses are written to the copy, so an expression that fails halfway leaves the
        // existing definition without half of the changes.
        Fill(Evaluator, Session, Kind, *Copy, Token, false);
        Session.EndAlterDatabase(Existing, Copy);
      } catch (...) {
        // Copy is still empty here when the copying itself raised, so the cancel operation must
        // accept a null copy.
        Session.CancelAlterDatabase(Existing, Copy);
        throw;
      }
    } else {
      try {
        Fill(Evaluator, Session, Kind, *Object, Token, false);
        Session.EndAlterConfigObject(Kind, Object);
      } catch (...) {
        Session.CancelAlterConfigObject(Kind, Object);
        throw;
      }
    }
  });
  return nullptr;
}

template <int32_t Kind>
TKVRExprToken* DropConfigObject(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"DROP");
  Logged(Session, ConfigCreateFunctionCode(Kind) + 2, [&] {
    // The extra clause is a flag by its presence and counts for databases and stores alone. For
    // the other kinds the result is false whatever the token holds.
    const bool KeepContents = (Kind == okDatabase || Kind == okStore) && Slot(Token, 1) != nullptr;
    Session.DropConfigObject(Kind, NameAt(Token, 0), KeepContents);
  });
  return nullptr;
}

template <int32_t Kind>
TKVRExprToken* RenameConfigObject(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"RENAME");
  Logged(Session, ConfigRenameFunctionCode(Kind),
         [&] { Session.RenameConfigObject(Kind, NameAt(Token, 0), NameAt(Token, 1)); });
  return nullptr;
}

// An integer clause's value; -1 when the clause is absent.
int32_t OptionalInteger(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token, int32_t Index) {
  TKVRExprToken* Value = Slot(Token, Index);
  if (Value == nullptr) return -1;
  Evaluator.EvaluateToken(*Value);
  // A clause that evaluates to nothing is treated like a missing one. The receiver cannot tell
  // either case from a written -1.
  return Value->Value() != nullptr ? Value->Value()->AsInteger() : -1;
}

TKVRExprToken* EnableStatementLogging(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"ENABLE STATEMENT LOGGING");
  // The two clauses are evaluated inside the logged work, so a failing expression is recorded
  // under the statement's code as well.
  Logged(Session, KVRFunctionEnableStatementLogging, [&] {
    Session.EnableStatementLogging(OptionalInteger(Evaluator, Token, 0), OptionalInteger(Evaluator, Token, 1));
  });
  return nullptr;
}

TKVRExprToken* DisableStatementLogging(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  (void)Token;
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"DISABLE STATEMENT LOGGING");
  Logged(Session, KVRFunctionEnableStatementLogging + 1, [&] { Session.DisableStatementLogging(); });
  return nullptr;
}

// ENABLE and DISABLE JOB, or JOBS without a name: the issuing session checks the rights itself.
template <bool Enable>
TKVRExprToken* SwitchJobs(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, Enable ? u"ENABLE JOB" : u"DISABLE JOB");
  // The codes are 96 for enabling and 97 for disabling, whether one job or all of them are named.
  Logged(Session, Enable ? KVRFunctionEnableJob : KVRFunctionEnableJob + 1, [&] {
    const bool All = Slot(Token, 0) == nullptr;
    // The switch lives in each session's copy of the job; a database server runs jobs from the copy
    // of a session of its own, which the engine manager switches too (nothing in a local engine).
    TKVREngineManager& Engine = Session.EngineManager();
    // The session goes first because it checks the rights: if it raises, the engine manager is
    // never reached and the jobs it runs stay as they were.
    if (Enable) {
      if (All) {
        Session.EnableJobs();
        Engine.EnableJobs();
      } else {
        Session.EnableJob(NameAt(Token, 0));
        Engine.EnableJob(NameAt(Token, 0));
      }
    } else {
      if (All) {
        Session.DisableJobs();
        Engine.DisableJobs();
      } else {
        Session.DisableJob(NameAt(Token, 0));
        Engine.DisableJob(NameAt(Token, 0));
      }
    }
    // Comes after both switches, and is skipped when either raises.
    Session.ResetJobsTable();
  });
  return nullptr;
}

TKVRExprToken* ResetJob(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalSessionManager& Session = SessionOf(Evaluator, u"RESET JOB");
  // Logged under 98, two above ENABLE JOB. This handler works on the session alone and makes no
  // call to the engine manager.
  Logged(Session, KVRFunctionEnableJob + 2, [&] { Session.ResetJob(NameAt(Token, 0)); });
  return nullptr;
}

}  // namespace

// Maps each pair of statement word and object kind to its handler. The nine kinds get four
// handlers each, and five more cover jobs and statement logging, 41 in all.
void TKVRLocalExprEvaluator::FillConfigDDLHandlers() {
  using E = TKVRLocalExprEvaluator;
  // The kind travels as the type of an empty argument because the handlers are templates and need
  // it at compile time; an ordinary int32_t parameter could not be used as K. A new configuration
  // kind needs one more call below, and also its entries in the code functions and in Fill.
  const auto Kind = [this]<int32_t K>(std::integral_constant<int32_t, K>) {
    SetDDLHandler(toCREATE, K, &E::RunDDLFunction<CreateConfigObject<K>>);
    SetDDLHandler(toALTER, K, &E::RunDDLFunction<AlterConfigObject<K>>);
    SetDDLHandler(toDROP, K, &E::RunDDLFunction<DropConfigObject<K>>);
    SetDDLHandler(toRENAME, K, &E::RunDDLFunction<RenameConfigObject<K>>);
  };
  Kind(std::integral_constant<int32_t, okDatabase>{});
  Kind(std::integral_constant<int32_t, okUser>{});
  Kind(std::integral_constant<int32_t, okRole>{});
  Kind(std::integral_constant<int32_t, okJob>{});
  Kind(std::integral_constant<int32_t, okStore>{});
  Kind(std::integral_constant<int32_t, okModule>{});
  Kind(std::integral_constant<int32_t, okTextFilter>{});
  Kind(std::integral_constant<int32_t, okWordGenerator>{});
  Kind(std::integral_constant<int32_t, okMigrator>{});
  SetDDLHandler(toENABLE, okJob, &E::RunDDLFunction<SwitchJobs<true>>);
  SetDDLHandler(toDISABLE, okJob, &E::RunDDLFunction<SwitchJobs<false>>);
  SetDDLHandler(toRESET, okJob, &E::RunDDLFunction<ResetJob>);
  SetDDLHandler(toENABLE, okStatementLogging, &E::RunDDLFunction<EnableStatementLogging>);
  SetDDLHandler(toDISABLE, okStatementLogging, &E::RunDDLFunction<DisableStatementLogging>);
}

}  // namespace kvr
