// The handlers of the administrative statements: backup and restore, publishing and update files,
// comparison and migration of databases, import and export of tables, store files, roles and
// privileges, and the server-session statements. Each reads its clauses from
// the statement token, calls one operation of the session (or of the current database) and, for the
// whole-database operations, writes an information event to the session's log. A failure is logged
// under the statement's function code and passes on. Used by the thread holding the session.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfigobj.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// Function codes of the statements.
constexpr int32_t KVRFunctionBackupDatabase = 51;
constexpr int32_t KVRFunctionRestoreDatabase = 53;
constexpr int32_t KVRFunctionCompareDatabase = 36;
constexpr int32_t KVRFunctionMigrateDatabase = 54;
constexpr int32_t KVRFunctionImportTable = 126;
constexpr int32_t KVRFunctionExportTable = 127;
constexpr int32_t KVRFunctionPublishDatabase = 55;
constexpr int32_t KVRFunctionUnpublishDatabase = 56;
constexpr int32_t KVRFunctionSaveUpdates = 57;
constexpr int32_t KVRFunctionLoadUpdates = 59;
constexpr int32_t KVRFunctionCopyFile = 410;
constexpr int32_t KVRFunctionRenameFile = 411;
constexpr int32_t KVRFunctionDeleteFile = 412;

// Compression a backup or update file gets without a COMPRESSION clause.
constexpr int32_t KVRDefaultFileCompression = 6;

// The session of the current database, taken before anything else of the statement is read.
TKVRSessionServices& AdminSession(TKVRLocalExprEvaluator& Evaluator, std::u16string_view Operation) {
  return DDLDatabase(Evaluator, Operation).SessionManager();
}

bool Present(const TKVRExprToken& Token, int32_t Index) { return DDLArgument(Token, Index) != nullptr; }

std::u16string YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

// The names of a list clause (tables, columns); empty (every one) when it is absent.
std::vector<std::u16string> ListNames(const TKVRExprToken& Token, int32_t Index) {
  std::vector<std::u16string> Names;
  if (const TKVRExprToken* List = DDLArgument(Token, Index))
    for (int32_t I = 0; I < List->NumArguments(); ++I)
      if (const TKVRExprToken* Item = List->ArgumentTokens(I)) Names.push_back(Item->Name());
  return Names;
}

// The tables of an event text: the names joined by ", ", or "All Tables".
std::u16string TablesText(const std::vector<std::u16string>& Names) {
  if (Names.empty()) return u"All Tables";
  std::u16string Text;
  for (const std::u16string& Name : Names) {
    if (!Text.empty()) Text += u", ";
    Text += Name;
  }
  return Text;
}

// The evaluated text of an expression clause; Default when the clause is absent or NULL.
std::u16string TextAt(TKVRLocalExprEvaluator& Evaluator, const TKVRExprToken& Token, int32_t Index,
                      std::u16string_view Default) {
  TKVRExprToken* Value = DDLArgument(Token, Index);
  if (Value == nullptr) return std::u16string(Default);
  Evaluator.EvaluateToken(*Value);
  return Value->Value() != nullptr && !Value->Value()->IsNull() ? Value->Value()->AsString() : std::u16string(Default);
}

// The first character of an expression clause's text: Default when the clause is absent, character 0
// (none) for an empty text.
char16_t CharacterAt(TKVRLocalExprEvaluator& Evaluator, const TKVRExprToken& Token, int32_t Index,
                     char16_t Default) {
  if (DDLArgument(Token, Index) == nullptr) return Default;
  const std::u16string Text = TextAt(Evaluator, Token, Index, u"");
  return Text.empty() ? u'\0' : Text[0];
}

int32_t IntegerAt(TKVRLocalExprEvaluator& Evaluator, const TKVRExprToken& Token, int32_t Index, int32_t Default) {
  TKVRExprToken* Value = DDLArgument(Token, Index);
  if (Value == nullptr) return Default;
  Evaluator.EvaluateToken(*Value);
  return Value->Value() != nullptr && !Value->Value()->IsNull() ? Value->Value()->AsInteger() : Default;
}

// Runs Work inside the statement's logging step, then writes the statement's information event.
template <class F>
void LoggedWithEvent(TKVRSessionServices& Session, int32_t FunctionCode, F Work) {
  RunLoggedDDL(Session, FunctionCode, [&] {
    const std::u16string Event = Work();
    Session.LogEvent(lcInformation, FunctionCode, 0, Event);
  });
}

// ---- Backup, restore, publishing and update files ----

TKVRExprToken* BackupDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"BACKUP DATABASE");
  LoggedWithEvent(Session, KVRFunctionBackupDatabase, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 3);
    const std::u16string Description = TextAt(Evaluator, Token, 4, u"");
    const int32_t Compression = IntegerAt(Evaluator, Token, 5, KVRDefaultFileCompression);
    const bool Catalog = Present(Token, 6);
    const bool UpdatesExcluded = Present(Token, 8);
    Session.BackupDatabase(DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), Tables, Description, Compression,
                           Catalog, Present(Token, 7), !UpdatesExcluded);
    return FormatString(
        u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s Compression: %s "
        u"Catalog Included: %s Published Updates Excluded: %s",
        DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), TablesText(Tables), Description,
        IntegerToStr(Compression), YesNo(Catalog), YesNo(UpdatesExcluded));
  });
  return nullptr;
}

TKVRExprToken* RestoreDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"RESTORE DATABASE");
  LoggedWithEvent(Session, KVRFunctionRestoreDatabase, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 3);
    const bool Catalog = Present(Token, 4);
    const bool Reset = Present(Token, 6);
    Session.RestoreDatabase(DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), Tables, Catalog,
                            Present(Token, 5), Reset);
    return FormatString(
        u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s Published Tables Reset: %s",
        DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), TablesText(Tables), YesNo(Catalog), YesNo(Reset));
  });
  return nullptr;
}

TKVRExprToken* PublishDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"PUBLISH DATABASE");
  LoggedWithEvent(Session, KVRFunctionPublishDatabase, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 1);
    const TKVRExprToken* By = DDLArgument(Token, 2);
    Session.PublishDatabase(DDLName(Token, 0), Tables, By != nullptr ? By->TokenID() : 0);
    return FormatString(u"Database: %s Tables: %s", DDLName(Token, 0), TablesText(Tables));
  });
  return nullptr;
}

TKVRExprToken* UnpublishDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"UNPUBLISH DATABASE");
  LoggedWithEvent(Session, KVRFunctionUnpublishDatabase, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 1);
    Session.UnpublishDatabase(DDLName(Token, 0), Tables);
    return FormatString(u"Database: %s Tables: %s", DDLName(Token, 0), TablesText(Tables));
  });
  return nullptr;
}

TKVRExprToken* SaveUpdates(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"SAVE UPDATES");
  LoggedWithEvent(Session, KVRFunctionSaveUpdates, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 3);
    const std::u16string Description = TextAt(Evaluator, Token, 4, u"");
    const int32_t Compression = IntegerAt(Evaluator, Token, 5, KVRDefaultFileCompression);
    // The statement has no clause to keep them: saved updates always leave the tables.
    Session.SaveDatabaseUpdates(DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), Tables, true, Description,
                                Compression, Present(Token, 6));
    return FormatString(u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s Compression: %s",
                        DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), TablesText(Tables), Description,
                        IntegerToStr(Compression));
  });
  return nullptr;
}

TKVRExprToken* LoadUpdates(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"LOAD UPDATES");
  LoggedWithEvent(Session, KVRFunctionLoadUpdates, [&] {
    const std::vector<std::u16string> Tables = ListNames(Token, 3);
    TKVRLoadUpdatesOptions Options;
    const TKVRLoadUpdatesOption ByPosition[] = {loMergeDuplicateInserts, loIgnoreMissingUpdates,
                                                loInsertMissingUpdates, loDisableTriggers};
    for (int32_t I = 0; I < 4; ++I)
      if (Present(Token, 4 + I)) Options.Include(ByPosition[I]);
    Session.LoadDatabaseUpdates(DDLName(Token, 0), DDLName(Token, 1), DDLName(Token, 2), Tables, Options);
    return FormatString(u"Database: %s Updates Name: %s Destination: %s Tables: %s", DDLName(Token, 0),
                        DDLName(Token, 1), DDLName(Token, 2), TablesText(Tables));
  });
  return nullptr;
}

// ---- Comparison and migration ----

TKVRExprToken* CompareDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"COMPARE DATABASE");
  RunLoggedDDL(Session, KVRFunctionCompareDatabase, [&] {
    const std::u16string Terminator = TextAt(Evaluator, Token, 2, u"!");
    Session.CompareDatabase(DDLName(Token, 0), DDLName(Token, 1), Terminator.empty() ? u'!' : Terminator[0]);
  });
  return nullptr;
}

TKVRExprToken* MigrateDatabase(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"MIGRATE DATABASE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionMigrateDatabase, [&] {
    // The migrator evaluates the values of the USING pairs itself, from the clause token.
    Database.Migrate(DDLName(Token, 0), DDLArgument(Token, 1), Present(Token, 2), DDLName(Token, 3));
  });
  return nullptr;
}

// ---- Import and export of tables ----

// The file options of an IMPORT or EXPORT TABLE statement; an absent clause keeps the default.
TKVRTextFileOptions TextFileOptions(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRTextFileOptions Options;
  Options.FileName = DDLName(Token, 1);
  Options.StoreName = DDLName(Token, 2);
  Options.Columns = ListNames(Token, 3);
  Options.Format = Token.TokenID();
  if (const TKVRExprToken* Encoding = DDLArgument(Token, 4)) Options.Encoding = Encoding->TokenID();
  Options.DelimiterChar = CharacterAt(Evaluator, Token, 5, Options.DelimiterChar);
  Options.QuoteChar = CharacterAt(Evaluator, Token, 6, Options.QuoteChar);
  Options.DateFormatStr = TextAt(Evaluator, Token, 7, Options.DateFormatStr);
  if (const TKVRExprToken* Time = DDLArgument(Token, 8)) {
    Options.TimeFormatStr = TextAt(Evaluator, Token, 8, Options.TimeFormatStr);
    Options.AMStr = TextAt(Evaluator, *Time, 0, Options.AMStr);
    Options.PMStr = TextAt(Evaluator, *Time, 1, Options.PMStr);
  }
  // No number is read or written without a decimal character: an empty one keeps the default.
  if (const char16_t Decimal = CharacterAt(Evaluator, Token, 9, Options.DecimalChar)) Options.DecimalChar = Decimal;
  if (const TKVRExprToken* Booleans = DDLArgument(Token, 10)) {
    Options.TrueStr = TextAt(Evaluator, *Booleans, 0, Options.TrueStr);
    Options.FalseStr = TextAt(Evaluator, *Booleans, 1, Options.FalseStr);
  }
  Options.Headers = Present(Token, 11);
  Options.MaxRows = IntegerAt(Evaluator, Token, 12, Options.MaxRows);
  return Options;
}

// A table qualified with a database name is read or filled in that database, opened shared and
// current for the statement only; whatever database was current before is current again afterwards
// (a database chosen with USE stays chosen and open).
template <bool Import>
TKVRExprToken* TransferTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Current = DDLDatabase(Evaluator, Import ? u"IMPORT TABLE" : u"EXPORT TABLE");
  TKVRSessionServices& Session = Current.SessionManager();
  TKVREvaluatorContext& Context = Evaluator.Context();
  TKVREvaluatorDatabase* Previous = Context.CurrentDatabaseManager();
  const TKVRExprToken* Table = DDLArgument(Token, 0);
  if (Table == nullptr) return nullptr;
  TKVRDatabaseManager* Opened = nullptr;
  TKVRLocalDatabaseManager* Database = &Current;
  if (!Table->DatabaseName().empty()) {
    Opened = Session.OpenDatabase(Table->DatabaseName(), ltShared);
    Database = dynamic_cast<TKVRLocalDatabaseManager*>(Opened);
    if (Database != nullptr) Context.SetCurrentDatabaseManager(Database);
  }
  TFirstFailure Failure;
  Failure.Run([&] {
    if (Database == nullptr)
      throw EKVRException(KVR_ERROR_MUST_BE_OPEN, FormatString(SKVRErrorMustBeOpen, u"database", Table->DatabaseName(),
                                                               Import ? u"IMPORT TABLE" : u"EXPORT TABLE"));
    RunLoggedDDL(Session, Import ? KVRFunctionImportTable : KVRFunctionExportTable, [&] {
      const TKVRTextFileOptions Options = TextFileOptions(Evaluator, Token);
      if (Import)
        Database->ImportTable(Table->SourceName(), Table->Name(), Options);
      else
        Database->ExportTable(Table->SourceName(), Table->Name(), Options);
    });
  });
  if (Opened != nullptr)
    Failure.Run([&] {
      Context.SetCurrentDatabaseManager(Previous);
      Session.CloseDatabase(Opened);
    });
  Failure.Raise();
  return nullptr;
}

// ---- Store files ----

TKVRExprToken* CopyFile(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"COPY FILE");
  RunLoggedDDL(Session, KVRFunctionCopyFile, [&] {
    Session.CopyStoreFile(DDLName(Token, 1), DDLName(Token, 0), DDLName(Token, 2), DDLName(Token, 3));
  });
  return nullptr;
}

TKVRExprToken* RenameFile(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"RENAME FILE");
  RunLoggedDDL(Session, KVRFunctionRenameFile,
               [&] { Session.RenameStoreFile(DDLName(Token, 1), DDLName(Token, 0), DDLName(Token, 2)); });
  return nullptr;
}

TKVRExprToken* DeleteFile(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"DELETE FILE");
  RunLoggedDDL(Session, KVRFunctionDeleteFile,
               [&] { Session.DeleteStoreFile(DDLName(Token, 1), DDLName(Token, 0)); });
  return nullptr;
}

// ---- Roles ----

// Every role of [0] to every user of [1], roles outermost; the calls made before a failure stay.
template <bool Grant>
TKVRExprToken* SwitchRoles(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, Grant ? u"GRANT" : u"REVOKE");
  RunLoggedDDL(Session, Grant ? KVRFunctionGrantRoles : KVRFunctionRevokeRoles, [&] {
    const TKVRExprToken* Roles = DDLArgument(Token, 0);
    const TKVRExprToken* Users = DDLArgument(Token, 1);
    if (Roles == nullptr || Users == nullptr) return;
    for (int32_t R = 0; R < Roles->NumArguments(); ++R)
      for (int32_t U = 0; U < Users->NumArguments(); ++U) {
        if (Grant)
          Session.GrantRole(Users->ArgumentTokens(U)->Name(), Roles->ArgumentTokens(R)->Name());
        else
          Session.RevokeRole(Users->ArgumentTokens(U)->Name(), Roles->ArgumentTokens(R)->Name());
      }
  });
  return nullptr;
}

// ---- Privileges ----

// Every privilege of [0] on the object [1] to every user or role of [2], privileges outermost: a
// database or store through the session, a table, view, procedure or function through the current
// database. Each privilege's calls are one logged step; the calls made before a failure stay.
template <bool Grant>
TKVRExprToken* SwitchPrivileges(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, Grant ? u"GRANT" : u"REVOKE");
  TKVRSessionServices& Session = Database.SessionManager();
  const TKVRExprToken* Privileges = DDLArgument(Token, 0);
  const TKVRExprToken* Object = DDLArgument(Token, 1);
  const TKVRExprToken* Grantees = DDLArgument(Token, 2);
  if (Privileges == nullptr || Object == nullptr || Grantees == nullptr) return nullptr;
  const auto Change = [&](std::u16string_view Grantee, int32_t Privilege) {
    const std::u16string& Name = Object->Name();
    const auto OnCatalog = [&](TKVRPrivilegedCatalogObjectType Type) {
      if (Grant)
        Database.GrantPrivilege(Grantee, Name, Type, Privilege);
      else
        Database.RevokePrivilege(Grantee, Name, Type, Privilege);
    };
    switch (Object->TokenType()) {
      case ttDATABASE:
      case ttSTORE: {
        const bool OnStore = Object->TokenType() == ttSTORE;
        if (Grant)
          Session.GrantPrivilege(Grantee, Name, OnStore, Privilege);
        else
          Session.RevokePrivilege(Grantee, Name, OnStore, Privilege);
        break;
      }
      case ttTABLE: OnCatalog(otTable); break;
      case ttVIEW: OnCatalog(otView); break;
      case ttPROCEDURE: OnCatalog(otProcedure); break;
      case ttFUNCTION: OnCatalog(otFunction); break;
      default: break;
    }
  };
  for (int32_t P = 0; P < Privileges->NumArguments(); ++P) {
    const int32_t Privilege = PrivilegeTypeFromName(Privileges->ArgumentTokens(P)->Name());
    RunLoggedDDL(Session, Grant ? KVRFunctionGrantPrivileges : KVRFunctionRevokePrivileges, [&] {
      for (int32_t G = 0; G < Grantees->NumArguments(); ++G) Change(Grantees->ArgumentTokens(G)->Name(), Privilege);
    });
  }
  return nullptr;
}

// ---- Server sessions: nothing in a local session; a server's sessions do the work ----

template <void (TKVRSessionServices::*Operation)(int32_t)>
TKVRExprToken* ServerSession(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = AdminSession(Evaluator, u"SERVER SESSION");
  (Session.*Operation)(IntegerAt(Evaluator, Token, 0, 0));
  return nullptr;
}

}  // namespace

void TKVRLocalExprEvaluator::FillAdminHandlers() {
  using E = TKVRLocalExprEvaluator;
  SetStatementHandler(toBACKUPDB, &E::RunDDLFunction<BackupDatabase>);
  SetStatementHandler(toRESTOREDB, &E::RunDDLFunction<RestoreDatabase>);
  SetStatementHandler(toPUBLISH, &E::RunDDLFunction<PublishDatabase>);
  SetStatementHandler(toUNPUBLISH, &E::RunDDLFunction<UnpublishDatabase>);
  SetStatementHandler(toSAVEDBUPDATES, &E::RunDDLFunction<SaveUpdates>);
  SetStatementHandler(toLOADDBUPDATES, &E::RunDDLFunction<LoadUpdates>);
  SetStatementHandler(toCOMPAREDB, &E::RunDDLFunction<CompareDatabase>);
  SetStatementHandler(toMIGRATEDB, &E::RunDDLFunction<MigrateDatabase>);
  SetStatementHandler(toIMPORTTABLE, &E::RunDDLFunction<TransferTable<true>>);
  SetStatementHandler(toEXPORTTABLE, &E::RunDDLFunction<TransferTable<false>>);
  SetStatementHandler(toCOPYFILE, &E::RunDDLFunction<CopyFile>);
  SetStatementHandler(toRENAMEFILE, &E::RunDDLFunction<RenameFile>);
  SetStatementHandler(toDELETEFILE, &E::RunDDLFunction<DeleteFile>);
  SetStatementHandler(toGRANTPRIVILEGES, &E::RunDDLFunction<SwitchPrivileges<true>>);
  SetStatementHandler(toREVOKEPRIVILEGES, &E::RunDDLFunction<SwitchPrivileges<false>>);
  SetStatementHandler(toGRANTROLES, &E::RunDDLFunction<SwitchRoles<true>>);
  SetStatementHandler(toREVOKEROLES, &E::RunDDLFunction<SwitchRoles<false>>);
  SetStatementHandler(toDISCONNECTSESSION,
                      &E::RunDDLFunction<ServerSession<&TKVRSessionServices::DisconnectServerSession>>);
  SetStatementHandler(toREMOVESESSION,
                      &E::RunDDLFunction<ServerSession<&TKVRSessionServices::RemoveServerSession>>);
}

}  // namespace kvr
