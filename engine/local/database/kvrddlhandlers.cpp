// The handlers of the table definition statements, the table maintenance statements and the session's
// SET and RESET statements, and their places in the evaluator's tables.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrparser.h"

namespace kvr {

// Runs the table definition, table maintenance and session setting statements by turning the slots
// of a parsed token into calls on the local database manager. FillDDLHandlers files the handlers
// under their statements. A handler fetches its arguments with DDLArgument and DDLName, gets the
// open database from DDLDatabase and, except for the statistics reset, works inside RunLoggedDDL
// so that a failure is logged on its way out. CREATE and ALTER TABLE bracket their work with the
// manager's Begin, End and Cancel calls, while the other table statements are a single call.
TKVRExprToken* DDLArgument(const TKVRExprToken& Token, int32_t Index) {
  return Index >= 0 && Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

std::u16string DDLName(const TKVRExprToken& Token, int32_t Index) {
  const TKVRExprToken* Name = DDLArgument(Token, Index);
  return Name != nullptr ? Name->Name() : std::u16string();
}

// The cast yields null both when no database is current and when the current one is not a local
// database, so either case raises the same error; only the second has a database name to put in
// it.
TKVRLocalDatabaseManager& DDLDatabase(TKVRLocalExprEvaluator& Evaluator, std::u16string_view Operation) {
  TKVREvaluatorDatabase* Current = Evaluator.Context().CurrentDatabaseManager();
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Current);
  if (Database == nullptr)
    throw EKVRException(KVR_ERROR_MUST_BE_OPEN,
                        FormatString(SKVRErrorMustBeOpen, u"database",
                                     Current != nullptr ? Current->EvaluatorDatabaseName() : std::u16string(),
                                     Operation));
  return *Database;
}

// The bare throw raises the original exception object again, so its derived type and error code
// survive, where throwing Error would cut it down to std::exception. Something thrown that does
// not derive from std::exception passes through unlogged.
void RunLoggedDDL(TKVRSessionServices& Session, int32_t FunctionCode, const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& Error) {
    Session.LogException(Error, FunctionCode);
    throw;
  }
}

namespace {

// ---- Tables ----

TKVRExprToken* CreateTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE TABLE");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionCreateTable, [&] {
    const TKVRExprToken& Name = *DDLArgument(Token, 0);
    TKVRExprToken* As = DDLArgument(Token, 1);
    TKVRExprToken* From = DDLArgument(Token, 2);
    // The token ID of the name clause, not a slot of its own, marks a temporary table. The same
    // flag has to pick the matching Begin, End and Cancel calls.
    const bool Temporary = Name.TokenID() == 1;
    TKVRBaseTable* Table =
        Temporary ? Database.BeginCreateTemporaryTable(Name.Name(), true) : Database.BeginCreateTable(Name.Name());
    try {
      if (As != nullptr) {
        Database.Catalog().BuildResultTable(*DDLArgument(*As, 0), *Table, true, false);
        // Names of the definition list rename the result's columns after the system column.
        if (const TKVRExprToken* Names = DDLArgument(Token, 3))
          for (int32_t I = 0; I < Names->NumArguments() && I + 1 < Table->Columns().Count(); ++I)
            if (const TKVRExprToken* Column = DDLArgument(*Names->ArgumentTokens(I), 0))
              Table->Columns().GetColumn(I + 1)->SetName(Column->Name());
      } else if (From != nullptr) {
        Database.Catalog().BuildUpdatesTable(*Table);
      } else {
        TKVRTableDefiner Definer(Evaluator, Session.CurrentUser(), &Session);
        Definer.DefineTable(*Table, Token);
      }
      if (Temporary)
        Database.EndCreateTemporaryTable(Table);
      else
        Database.EndCreateTable(Table);
      // WITH DATA: the query's rows go into the new table, which stays when copying fails.
      if (As != nullptr && DDLArgument(*As, 1) != nullptr)
        Session.FillTableFromQuery(Evaluator, *DDLArgument(*As, 0), *Table);
      // FROM ...: one row per change of the update file, or of the logs of the published tables
      // listed (all of them when none is); the table stays when filling it fails.
      if (From != nullptr) {
        // Slot 1 of the FROM clause decides the source: when present it names an update file, and
        // otherwise slot 0 may list published tables.
        if (DDLArgument(*From, 1) != nullptr) {
          Database.LoadUpdatesIntoTable(DDLName(*From, 1), DDLName(*From, 2), {}, Table);
        } else {
          std::vector<std::u16string> Tables;
          if (const TKVRExprToken* List = DDLArgument(*From, 0))
            for (int32_t I = 0; I < List->NumArguments(); ++I)
              if (const TKVRExprToken* Item = List->ArgumentTokens(I)) Tables.push_back(Item->Name());
          Database.LoadPublishedUpdatesIntoTable(Tables, Table);
        }
      }
    } catch (...) {
      if (Temporary)
        Database.CancelCreateTemporaryTable(Table);
      else
        Database.CancelCreateTable(Table);
      throw;
    }
  });
  return nullptr;
}

// The changes are applied to a maintenance copy, so the definer can still read the old definition
// from Existing. BeginAlterTable stands before the try because there is nothing to cancel when it
// raises. Copy starts as null since CancelAlterTable is also reached when making the copy fails.
TKVRExprToken* AlterTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER TABLE");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionAlterTable, [&] {
    TKVRBaseTable* Existing = Database.BeginAlterTable(DDLName(Token, 0));
    TKVRBaseTable* Copy = nullptr;
    try {
      Copy = Database.CreateMaintenanceTable(*Existing);
      // The definer only adds flags to the alter state, and the manager decides from the sum what
      // to rebuild, so anything left in it from before would ask for work this statement does not
      // need.
      Copy->SetAlterState(TKVRAlterStates{});
      TKVRTableDefiner Definer(Evaluator, Session.CurrentUser(), &Session);
      Definer.AlterTable(*Existing, *Copy, Token);
      Database.EndAlterTable(Existing, Copy);
    } catch (...) {
      Database.CancelAlterTable(Existing, Copy);
      throw;
    }
  });
  return nullptr;
}

TKVRExprToken* DropTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropTable, [&] { Database.DropTable(DDLName(Token, 0)); });
  return nullptr;
}

TKVRExprToken* RenameTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameTable,
         [&] { Database.RenameTable(DDLName(Token, 0), DDLName(Token, 1)); });
  return nullptr;
}

// ---- Table maintenance ----

TKVRExprToken* EmptyTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"EMPTY TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionEmptyTable,
         [&] { Database.EmptyTable(DDLName(Token, 0), DDLArgument(Token, 1) != nullptr); });
  return nullptr;
}

// The manager's return value becomes the statement result in the evaluator's context. When
// VerifyTable raises, no result is set.
TKVRExprToken* VerifyTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"VERIFY TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionVerifyTable, [&] {
    Evaluator.Context().SetStatementResult(Database.VerifyTable(DDLName(Token, 0), DDLArgument(Token, 1) != nullptr));
  });
  return nullptr;
}

TKVRExprToken* RepairTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"REPAIR TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRepairTable, [&] {
    Evaluator.Context().SetStatementResult(Database.RepairTable(DDLName(Token, 0), DDLArgument(Token, 1) != nullptr));
  });
  return nullptr;
}

// The third slot works the other way round from the flags of EMPTY, VERIFY and REPAIR: leaving it
// out passes true, writing it passes false. An omitted second name arrives as an empty string.
TKVRExprToken* OptimizeTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"OPTIMIZE TABLE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionOptimizeTable,
         [&] { Database.OptimizeTable(DDLName(Token, 0), DDLName(Token, 1), DDLArgument(Token, 2) == nullptr); });
  return nullptr;
}

// ---- Session settings ----

template <void (TKVRSessionServices::*Setter)(std::u16string_view), int32_t FunctionCode>
TKVRExprToken* SetSessionName(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  // The setter and the function code are template arguments, so each pair makes a separate
  // function that can itself be a template argument of RunDDLFunction. An absent name clause hands
  // the setter an empty string.
  TKVRSessionServices& Session = DDLDatabase(Evaluator, u"SET").SessionManager();
  RunLoggedDDL(Session, FunctionCode, [&] { (Session.*Setter)(DDLName(Token, 0)); });
  return nullptr;
}

// The session number is an expression, so it must be evaluated before its Value is read. Without
// the argument, or when Value is null, 0 is passed on.
TKVRExprToken* ResetSessionStatistics(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRSessionServices& Session = DDLDatabase(Evaluator, u"RESET SERVER SESSION STATISTICS").SessionManager();
  int32_t SessionID = 0;
  if (TKVRExprToken* Value = DDLArgument(Token, 0)) {
    Evaluator.EvaluateToken(*Value);
    if (Value->Value() != nullptr) SessionID = Value->Value()->AsInteger();
  }
  Session.ResetServerSessionStatistics(SessionID);
  return nullptr;
}

}  // namespace

// SetDDLHandler files a handler under statement and object kind together, so toSETDYN can lead to
// five different setters, while the maintenance statements need only their statement token. View
// and index handlers are added by their own fill functions.
void TKVRLocalExprEvaluator::FillDDLHandlers() {
  using E = TKVRLocalExprEvaluator;
  SetDDLHandler(toCREATE, okTable, &E::RunDDLFunction<CreateTable>);
  SetDDLHandler(toALTER, okTable, &E::RunDDLFunction<AlterTable>);
  SetDDLHandler(toDROP, okTable, &E::RunDDLFunction<DropTable>);
  SetDDLHandler(toRENAME, okTable, &E::RunDDLFunction<RenameTable>);

  SetDDLHandler(toSETDYN, okBackupsStore,
                &E::RunDDLFunction<SetSessionName<&TKVRSessionServices::SetBackupsStore, KVRFunctionSetBackupsStore>>);
  SetDDLHandler(toSETDYN, okFilesStore,
                &E::RunDDLFunction<SetSessionName<&TKVRSessionServices::SetFilesStore, KVRFunctionSetFilesStore>>);
  SetDDLHandler(toSETDYN, okUpdatesStore,
                &E::RunDDLFunction<SetSessionName<&TKVRSessionServices::SetUpdatesStore, KVRFunctionSetUpdatesStore>>);
  SetDDLHandler(toSETDYN, okMigrator,
                &E::RunDDLFunction<SetSessionName<&TKVRSessionServices::SetMigrator, KVRFunctionSetMigrator>>);
  SetDDLHandler(
      toSETDYN, okInformationCollation,
      &E::RunDDLFunction<
          SetSessionName<&TKVRSessionServices::SetInformationCollation, KVRFunctionSetInformationCollate>>);
  SetDDLHandler(toRESET, okSessionStatistics, &E::RunDDLFunction<ResetSessionStatistics>);

  SetStatementHandler(toEMPTYTABLE, &E::RunDDLFunction<EmptyTable>);
  SetStatementHandler(toVERIFYTABLE, &E::RunDDLFunction<VerifyTable>);
  SetStatementHandler(toREPAIRTABLE, &E::RunDDLFunction<RepairTable>);
  SetStatementHandler(toOPTIMIZETABLE, &E::RunDDLFunction<OptimizeTable>);
  FillViewDDLHandlers();
  FillIndexDDLHandlers();
}

}  // namespace kvr
