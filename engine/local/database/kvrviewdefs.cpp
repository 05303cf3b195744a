// The handlers of CREATE, ALTER, DROP and RENAME of views, functions and procedures, and the steps
// that fill a view or routine from its statement.
#include <functional>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfigobj.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "engine/local/database/kvrviewddl.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {

// Argument positions of the statements.
constexpr int32_t viewName = 0, viewQuery = 1, viewCheck = 2, viewDescription = 3, viewVersion = 4,
                  viewAttributes = 5;
constexpr int32_t routineName = 0, routineDescription = 1, routineVersion = 2, routineAttributes = 3;

// The value of an option clause, evaluated.
TKVRValue& OptionValue(TKVRExprEvaluator& Evaluator, TKVRExprToken& Option) {
  Evaluator.EvaluateToken(Option);
  if (Option.Value() == nullptr)
    throw EKVRException(KVR_ERROR_STATEMENT, u"The option of the definition has no value");
  return *Option.Value();
}

// DESCRIPTION, VERSION and ATTRIBUTES, each when present.
void AssignOptions(TKVRExprEvaluator& Evaluator, TKVRPrivilegedSchemaObject& Object, TKVRExprToken& Statement,
                   int32_t DescriptionAt, int32_t VersionAt, int32_t AttributesAt) {
  if (TKVRExprToken* Description = DDLArgument(Statement, DescriptionAt))
    Object.SetDescription(OptionValue(Evaluator, *Description).AsString());
  if (TKVRExprToken* Version = DDLArgument(Statement, VersionAt))
    Object.SetUserVersion(OptionValue(Evaluator, *Version).AsCurrency());
  if (TKVRExprToken* Attributes = DDLArgument(Statement, AttributesAt))
    Object.SetAttributes(OptionValue(Evaluator, *Attributes).AsString());
}

// The pattern of the CREATE and ALTER handlers: Begin, fill, End; a failure of filling or ending
// cancels, and every failure is logged under FunctionCode.
template <class TObject>
void Define(TKVRLocalDatabaseManager& Database, int32_t FunctionCode, const std::function<TObject*()>& Begin,
            const std::function<void(TObject&)>& Fill, const std::function<void(TObject*)>& End,
            const std::function<void(TObject*)>& Cancel) {
  RunLoggedDDL(Database.SessionManager(), FunctionCode, [&] {
    TObject* Object = Begin();
    try {
      Fill(*Object);
      End(Object);
    } catch (...) {
      Cancel(Object);
      throw;
    }
  });
}

// ---- Views ----

TKVRExprToken* CreateView(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE VIEW");
  Define<TKVRView>(
      Database, KVRFunctionCreateView, [&] { return Database.BeginCreateView(DDLName(Token, viewName)); },
      [&](TKVRView& View) { AssignViewDefinition(Evaluator, View, Token); },
      [&](TKVRView* View) { Database.EndCreateView(View); }, [&](TKVRView* View) { Database.CancelCreateView(View); });
  return nullptr;
}

TKVRExprToken* AlterView(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER VIEW");
  Define<TKVRView>(
      Database, KVRFunctionAlterView, [&] { return Database.BeginAlterView(DDLName(Token, viewName)); },
      [&](TKVRView& View) { AssignViewDefinition(Evaluator, View, Token); },
      [&](TKVRView* View) { Database.EndAlterView(View); }, [&](TKVRView* View) { Database.CancelAlterView(View); });
  return nullptr;
}

TKVRExprToken* DropView(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP VIEW");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropView, [&] { Database.DropView(DDLName(Token, 0)); });
  return nullptr;
}

TKVRExprToken* RenameView(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME VIEW");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameView,
               [&] { Database.RenameView(DDLName(Token, 0), DDLName(Token, 1)); });
  return nullptr;
}

// ---- Functions ----

TKVRExprToken* CreateFunction(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE FUNCTION");
  Define<TKVRFunction>(
      Database, KVRFunctionCreateFunction,
      [&] { return Database.BeginCreateFunction(DDLName(Token, routineName)); },
      [&](TKVRFunction& Function) { AssignRoutineDefinition(Evaluator, Function, Token); },
      [&](TKVRFunction* Function) { Database.EndCreateFunction(Function); },
      [&](TKVRFunction* Function) { Database.CancelCreateFunction(Function); });
  return nullptr;
}

TKVRExprToken* AlterFunction(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER FUNCTION");
  Define<TKVRFunction>(
      Database, KVRFunctionAlterFunction, [&] { return Database.BeginAlterFunction(DDLName(Token, routineName)); },
      [&](TKVRFunction& Function) { AssignRoutineDefinition(Evaluator, Function, Token); },
      [&](TKVRFunction* Function) { Database.EndAlterFunction(Function); },
      [&](TKVRFunction* Function) { Database.CancelAlterFunction(Function); });
  return nullptr;
}

TKVRExprToken* DropFunction(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP FUNCTION");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropFunction, [&] { Database.DropFunction(DDLName(Token, 0)); });
  return nullptr;
}

TKVRExprToken* RenameFunction(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME FUNCTION");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameFunction,
               [&] { Database.RenameFunction(DDLName(Token, 0), DDLName(Token, 1)); });
  return nullptr;
}

// ---- Procedures ----

TKVRExprToken* CreateProcedure(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE PROCEDURE");
  Define<TKVRProcedure>(
      Database, KVRFunctionCreateProcedure,
      [&] { return Database.BeginCreateProcedure(DDLName(Token, routineName)); },
      [&](TKVRProcedure& Procedure) { AssignRoutineDefinition(Evaluator, Procedure, Token); },
      [&](TKVRProcedure* Procedure) { Database.EndCreateProcedure(Procedure); },
      [&](TKVRProcedure* Procedure) { Database.CancelCreateProcedure(Procedure); });
  return nullptr;
}

TKVRExprToken* AlterProcedure(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER PROCEDURE");
  Define<TKVRProcedure>(
      Database, KVRFunctionAlterProcedure,
      [&] { return Database.BeginAlterProcedure(DDLName(Token, routineName)); },
      [&](TKVRProcedure& Procedure) { AssignRoutineDefinition(Evaluator, Procedure, Token); },
      [&](TKVRProcedure* Procedure) { Database.EndAlterProcedure(Procedure); },
      [&](TKVRProcedure* Procedure) { Database.CancelAlterProcedure(Procedure); });
  return nullptr;
}

TKVRExprToken* DropProcedure(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP PROCEDURE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropProcedure,
               [&] { Database.DropProcedure(DDLName(Token, 0)); });
  return nullptr;
}

TKVRExprToken* RenameProcedure(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME PROCEDURE");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameProcedure,
               [&] { Database.RenameProcedure(DDLName(Token, 0), DDLName(Token, 1)); });
  return nullptr;
}

}  // namespace

// ---- Filling steps ----

void AssignViewDefinition(TKVRExprEvaluator& Evaluator, TKVRView& View, TKVRExprToken& Statement) {
  // The source text runs on to the next clause: its trailing blanks are no part of the query.
  const std::u16string Text = TrimText(Statement.TokenConstant());
  if (Text != View.Definition().Expression()) {
    TKVRExprToken* Query = DDLArgument(Statement, viewQuery);
    TKVRCatalog* Catalog = View.Catalog();
    if (Query == nullptr || Catalog == nullptr)
      throw EKVRException(KVR_ERROR_STATEMENT, u"The view " + View.Name() + u" has no query");
    // Indexes first: their key parts refer to the columns.
    View.Indexes().Clear();
    View.Columns().Clear();
    View.Definition().SetExpression(Text);
    int32_t LiveIndex = -1;
    if (Catalog->ReturnsLiveResult(*Query, LiveIndex)) {
      Catalog->BuildLiveResultTable(*Query, View);
      View.SetUpdateable(true);
    } else {
      Catalog->BuildResultTable(*Query, View, false, true);
      View.SetUpdateable(false);
    }
  }
  if (TKVRExprToken* Check = DDLArgument(Statement, viewCheck))
    View.SetWithCheck(OptionValue(Evaluator, *Check).AsBoolean());
  AssignOptions(Evaluator, View, Statement, viewDescription, viewVersion, viewAttributes);
}

void AssignRoutineDefinition(TKVRExprEvaluator& Evaluator, TKVRRoutine& Routine, TKVRExprToken& Statement) {
  Routine.Definition().SetExpression(Statement.TokenConstant());
  // Every opening of the routine reads the stored text with the routine parser, which allows less
  // than a statement does (no sub-query, no parameter marker): what it refuses is refused now rather
  // than at the first call.
  Routine.Definition().ParseTokens();
  TKVRExprToken* Name = DDLArgument(Statement, routineName);
  if (Name == nullptr)
    throw EKVRException(KVR_ERROR_STATEMENT, u"The " + Routine.GetTypeName() + u" " + Routine.Name() + u" has no definition");
  Routine.BuildParams(*Name);
  Routine.BuildResultParam(*Name);
  Routine.BuildModule(*Name);
  AssignOptions(Evaluator, Routine, Statement, routineDescription, routineVersion, routineAttributes);
}

void TKVRLocalExprEvaluator::FillViewDDLHandlers() {
  using E = TKVRLocalExprEvaluator;
  SetDDLHandler(toCREATE, okView, &E::RunDDLFunction<CreateView>);
  SetDDLHandler(toALTER, okView, &E::RunDDLFunction<AlterView>);
  SetDDLHandler(toDROP, okView, &E::RunDDLFunction<DropView>);
  SetDDLHandler(toRENAME, okView, &E::RunDDLFunction<RenameView>);
  SetDDLHandler(toCREATE, okFunction, &E::RunDDLFunction<CreateFunction>);
  SetDDLHandler(toALTER, okFunction, &E::RunDDLFunction<AlterFunction>);
  SetDDLHandler(toDROP, okFunction, &E::RunDDLFunction<DropFunction>);
  SetDDLHandler(toRENAME, okFunction, &E::RunDDLFunction<RenameFunction>);
  SetDDLHandler(toCREATE, okProcedure, &E::RunDDLFunction<CreateProcedure>);
  SetDDLHandler(toALTER, okProcedure, &E::RunDDLFunction<AlterProcedure>);
  SetDDLHandler(toDROP, okProcedure, &E::RunDDLFunction<DropProcedure>);
  SetDDLHandler(toRENAME, okProcedure, &E::RunDDLFunction<RenameProcedure>);
}

}  // namespace kvr
