// Statement entries: the handler table of the statements, INSERT, UPDATE and DELETE, and the release
// walk of a statement. The handlers of definition and administration statements are in
// kvrvalidddl.cpp; routines and procedural statements in kvrvalidproc.cpp.
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

constexpr std::u16string_view SKVRInsertCountMismatch =
    u"the number of INSERT values does not match the number of columns";

// These kinds keep their routine in argument 0 of the CREATE or ALTER statement, which is where
// UnlockStatement looks for it.
bool IsRoutineKind(int32_t Kind) {
  return Kind == okFunction || Kind == okJob || Kind == okProcedure || Kind == okTrigger;
}

}  // namespace

// The table is indexed by the operator's distance from toFirstStatement, so an operator entered
// here must not lie before that one. ValidateStatement finds the handlers through this table; a
// new statement needs its entry here to be validated at all.
void TKVRExprValidater::FillStatementsTable() {
  const auto Set = [this](TKVRTokenOperator Operator, TKVRValidateMethod Method) {
    FStatementsTable[Operator - toFirstStatement] = Method;
  };
  Set(toALTER, &TKVRExprValidater::ValidateCreateAlter);
  Set(toCREATE, &TKVRExprValidater::ValidateCreateAlter);
  Set(toBACKUPDB, &TKVRExprValidater::ValidateBackup);
  Set(toCOMPAREDB, &TKVRExprValidater::ValidateCompare);
  Set(toDELETE, &TKVRExprValidater::ValidateDelete);
  Set(toDISCONNECTSESSION, &TKVRExprValidater::ValidateServerSession);
  Set(toREMOVESESSION, &TKVRExprValidater::ValidateServerSession);
  Set(toENABLE, &TKVRExprValidater::ValidateEnable);
  Set(toEXPORTTABLE, &TKVRExprValidater::ValidateImportExport);
  Set(toIMPORTTABLE, &TKVRExprValidater::ValidateImportExport);
  Set(toINSERT, &TKVRExprValidater::ValidateInsert);
  Set(toMIGRATEDB, &TKVRExprValidater::ValidateMigrate);
  Set(toRESET, &TKVRExprValidater::ValidateReset);
  Set(toSAVEDBUPDATES, &TKVRExprValidater::ValidateSaveUpdates);
  Set(toSETDYN, &TKVRExprValidater::IgnoreStatement);
  Set(toUPDATE, &TKVRExprValidater::ValidateUpdate);
}

// A statement whose operator has no handler is accepted as it stands, without an error.
void TKVRExprValidater::ValidateStatement(TKVRExprToken* Statement) {
  if (const TKVRValidateMethod Handler = StatementHandler(Statement->TokenOperator()))
    (this->*Handler)(Statement);
}

// ---- DML ----

TKVRExprToken* TKVRExprValidater::ValidateDmlTarget(TKVRExprToken* Query) {
  TKVRExprToken* Params = ArgumentAt(Query, dmlarg::Params);
  // Only a negative position is replaced; a parameter list that already has a place in the text
  // keeps it.
  if (Params != nullptr && Params->Position() < 0) Params->SetPosition(0);
  TKVRExprToken* Target = ArgumentAt(ArgumentAt(Query, dmlarg::Target), 0);
  // The database that the target names is opened before the table is bound in it. UnlockDml later
  // releases the same token.
  FExpr->OpenQualifiedDatabase(Target);
  BindSymbol(Target, ttTABLEREF, true);
  return Target;
}

// The column list is settled first, because both the query form and the VALUES form are matched
// against its length and its types.
void TKVRExprValidater::ValidateInsert(TKVRExprToken* Statement) {
  TKVRExprToken* Query = ArgumentAt(Statement, 0);
  TKVRExprToken* Target = ValidateDmlTarget(Query);
  TKVRExprToken* Columns = ArgumentAt(Query, dmlarg::Columns);
  if (Columns->NumArguments() > 0) {
    for (int32_t I = 0; I < Columns->NumArguments(); ++I) ValidateExpr(Columns->ArgumentTokens(I));
  } else {
    FExpr->ExpandInsertColumns(Target, Columns);
  }
  // Read after the expansion: for an INSERT without a column list the count would still be 0
  // before it.
  const int32_t ColumnCount = Columns->NumArguments();

  if (TKVRExprToken* Source = ArgumentAt(Query, dmlarg::SourceQuery)) {
    ValidateQuery(Source, true);
    TKVRExprToken* Select = ArgumentAt(Source, qarg::SelectList);
    // With three target columns, a select list of three visible items and one hidden item passes.
    // The loop below indexes both lists up to ColumnCount, so it depends on this test coming
    // first.
    if (VisibleCount(Select) != ColumnCount) InvalidExpressionError(Select, SKVRInsertCountMismatch);
    // Hidden columns follow the visible ones, so the first ColumnCount are the values.
    for (int32_t I = 0; I < ColumnCount; ++I)
      CheckAssignment(Select->ArgumentTokens(I), Columns->ArgumentTokens(I));
    return;
  }

  // Parameters of VALUES both receive the value and report it back.
  const TKVRSettingRestorer<TKVRTokenOperator> InOut(FParamOperator, toINPUTOUTPUT);
  TKVRExprToken* Rows = ArgumentAt(Query, dmlarg::Values);
  // Rows is null when the statement has no VALUES list, and the loop then does nothing.
  for (int32_t R = 0; Rows != nullptr && R < Rows->NumArguments(); ++R) {
    TKVRExprToken* Row = Rows->ArgumentTokens(R);
    CheckTokenType(Row, {ttROWVALUE});
    ValidateExpr(Row);
    // The length is tested row by row, so a short second row is reported at that row. The
    // assignment loop relies on the error ending the method.
    if (Row->NumArguments() != ColumnCount) InvalidExpressionError(Row, SKVRInsertCountMismatch);
    for (int32_t I = 0; I < ColumnCount; ++I)
      CheckAssignment(Row->ArgumentTokens(I), Columns->ArgumentTokens(I));
  }
}

void TKVRExprValidater::ValidateUpdate(TKVRExprToken* Statement) {
  TKVRExprToken* Query = ArgumentAt(Statement, 0);
  ValidateDmlTarget(Query);
  TKVRExprToken* Targets = ArgumentAt(Query, dmlarg::Columns);
  TKVRExprToken* Values = ArgumentAt(Query, dmlarg::Values);
  for (int32_t I = 0; I < Targets->NumArguments(); ++I) {
    TKVRExprToken* Target = Targets->ArgumentTokens(I);
    ValidateExpr(Target);
    // A target may be a group such as (A, B); then its members must be columns, not the group
    // itself.
    if (Target->TokenType() == ttROWVALUE)
      CheckArgumentTokenTypes(Target, {ttCOLUMNREF});
    else
      CheckTokenType(Target, {ttCOLUMNREF});
  }
  // The loop counts the values but also indexes the targets, so there must be at least as many
  // targets as values.
  for (int32_t I = 0; I < Values->NumArguments(); ++I) {
    TKVRExprToken* Value = Values->ArgumentTokens(I);
    ValidateExpr(Value);
    CheckAssignment(Value, Targets->ArgumentTokens(I));
  }
  // The condition is validated before it is taken apart: the join conditions are pushed down next,
  // and what remains is combined last. ValidateDelete keeps the same order.
  ValidateWhere(Query);
  PushDownJoinConditions(Query);
  CombineConditions(Query);
}

void TKVRExprValidater::ValidateDelete(TKVRExprToken* Statement) {
  TKVRExprToken* Query = ArgumentAt(Statement, 0);
  ValidateDmlTarget(Query);
  ValidateWhere(Query);
  PushDownJoinConditions(Query);
  CombineConditions(Query);
}

// ---- Release ----

void TKVRExprValidater::UnlockDml(TKVRExprToken* Statement) {
  TKVRExprToken* Query = ArgumentAt(Statement, 0);
  if (Query == nullptr) return;
  UnlockSource(ArgumentAt(ArgumentAt(Query, dmlarg::Target), 0));
  UnlockQuery(ArgumentAt(Query, dmlarg::SourceQuery));
  // A SET target written as a function call opened its database before it was refused.
  for (const int32_t List : {dmlarg::Columns, dmlarg::Values})
    if (const TKVRExprToken* Items = ArgumentAt(Query, List))
      for (int32_t I = 0; I < Items->NumArguments(); ++I) UnlockExpr(Items->ArgumentTokens(I));
  if (const TKVRExprToken* Where = ArgumentAt(Query, dmlarg::Where))
    for (int32_t I = 0; I < Where->NumArguments(); ++I) UnlockExpr(Where->ArgumentTokens(I));
}

// Walks the parts of a statement that may hold opened databases or routines. A new place for an
// expression or query in a statement has to be added here too, or it is not released.
void TKVRExprValidater::UnlockStatement(TKVRExprToken* Statement) {
  switch (Statement->TokenOperator()) {
    case toINSERT:
    case toUPDATE:
    case toDELETE:
      UnlockDml(Statement);
      return;
    // What these two hold depends on the kind of object, so they leave the switch for the tests
    // below it.
    case toCREATE:
    case toALTER:
      break;
    default:
      // Options validated as expressions (ENABLE's limits, a signed MAX ROWS) may call functions.
      for (int32_t I = 0; I < Statement->NumArguments(); ++I) UnlockExpr(Statement->ArgumentTokens(I));
      return;
  }
  // For CREATE and ALTER the token ID carries the object kind. Kinds other than routines, tables
  // and views release nothing here.
  const int32_t Kind = Statement->TokenID();
  if (IsRoutineKind(Kind)) {
    // A trigger's WHEN condition stands beside its routine.
    if (Kind == okTrigger) UnlockExpr(ArgumentAt(ArgumentAt(Statement, 4), 0));
    UnlockRoutine(ArgumentAt(Statement, 0));
  } else if (Kind == okTable) {
    // The query of a table created from one lies a level deeper, inside the As argument, while a
    // view holds its query directly as argument 1.
    UnlockQuery(ArgumentAt(ArgumentAt(Statement, tblarg::As), 0));
  } else if (Kind == okView) {
    UnlockQuery(ArgumentAt(Statement, 1));
  }
}

}  // namespace kvr
