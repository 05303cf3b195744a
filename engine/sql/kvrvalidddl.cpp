// Checks of definition and administration statements. Their options are literals the executor stores
// or applies as written, so each must be a constant of the kind its option holds; routines, views,
// CREATE TABLE ... AS queries and trigger conditions are validated in full.
#include <span>

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

using TConstantKind = TKVRExprValidater::TKVRConstantKind;

// An option of a statement: its argument place and the kind of constant it holds.
struct TOptionCheck {
  int32_t Position;
  TConstantKind Kind;
};

constexpr TConstantKind S = TKVRExprValidater::ckString;
constexpr TConstantKind N = TKVRExprValidater::ckNumeric;
constexpr TConstantKind I = TKVRExprValidater::ckInteger;

// The literal options of CREATE and ALTER by object kind. Routines, views, tables and triggers get
// more checks of their own.
std::span<const TOptionCheck> KindOptions(int32_t Kind) {
  static constexpr TOptionCheck Database[] = {{1, S}, {3, S}, {4, S}};
  static constexpr TOptionCheck Routine[] = {{1, S}, {2, N}, {3, S}};
  static constexpr TOptionCheck Index[] = {{3, S}};
  static constexpr TOptionCheck Job[] = {{2, TKVRExprValidater::ckDate},
                                         {3, TKVRExprValidater::ckDate},
                                         {5, I},
                                         {7, I},
                                         {10, TKVRExprValidater::ckTime},
                                         {11, TKVRExprValidater::ckTime},
                                         {12, S},
                                         {13, S},
                                         {14, N},
                                         {15, S}};
  // PORT, COMPRESSION, TIMEOUT and PING are left to the executor.
  static constexpr TOptionCheck Store[] = {{1, S}, {2, S},  {3, S},  {5, S}, {7, S},
                                           {9, S}, {11, S}, {15, S}, {16, S}};
  static constexpr TOptionCheck Described[] = {{2, S}};
  static constexpr TOptionCheck Role[] = {{1, S}, {2, S}};
  static constexpr TOptionCheck TextFilter[] = {{1, S}, {3, S}};
  static constexpr TOptionCheck TextIndex[] = {{3, S}, {4, I}};
  static constexpr TOptionCheck Trigger[] = {{5, S}};
  static constexpr TOptionCheck User[] = {{1, S}, {2, S}, {3, S}};
  static constexpr TOptionCheck View[] = {{3, S}, {4, N}, {5, S}};
  static constexpr TOptionCheck Module[] = {{1, S}, {2, S}};
  switch (Kind) {
    case okDatabase:
      return Database;
    case okFunction:
    case okProcedure:
      return Routine;
    case okIndex:
      return Index;
    case okJob:
      return Job;
    case okStore:
      return Store;
    case okMigrator:
    case okWordGenerator:
      return Described;
    case okRole:
      return Role;
    case okTextFilter:
      return TextFilter;
    case okTextIndex:
      return TextIndex;
    case okTrigger:
      return Trigger;
    case okUser:
      return User;
    case okView:
      return View;
    case okModule:
      return Module;
    default:
      return {};
  }
}

// The smallest code a user's ERROR CODE may have; lower codes are the engine's own.
constexpr int64_t MinUserErrorCode = 10000;

}  // namespace

// ---- Literal options ----

void TKVRExprValidater::CheckConstant(TKVRExprToken* Value, TKVRConstantKind Kind) {
  if (Value == nullptr) return;
  CheckTokenType(Value, {ttCONST});
  // A literal's own text is checked too (a date that does not exist).
  ValidateExpr(Value);
  switch (Kind) {
    case ckAny:
      break;
    case ckString:
      CheckCharacterExpr(Value);
      break;
    case ckNumeric:
      CheckNumericExpr(Value);
      break;
    case ckInteger:
      CheckIntegerExpr(Value);
      break;
    case ckDate:
      CheckDateExpr(Value);
      break;
    case ckTime:
      CheckTimeExpr(Value);
      break;
  }
}

void TKVRExprValidater::CheckNonEmptyString(TKVRExprToken* Value, std::u16string_view Reason) {
  if (Value == nullptr) return;
  CheckConstant(Value, ckString);
  if (Value->TokenConstant().empty()) InvalidExpressionError(Value, Reason);
}

// ---- CREATE and ALTER ----

void TKVRExprValidater::ValidateCreateAlter(TKVRExprToken* Statement) {
  const int32_t Kind = Statement->TokenID();
  switch (Kind) {
    case okFunction:
    case okProcedure:
    case okJob:
      ValidateRoutine(ArgumentAt(Statement, 0));
      break;
    case okTrigger:
      if (TKVRExprToken* When = ArgumentAt(ArgumentAt(Statement, 4), 0)) {
        ValidateExpr(When);
        CheckConditionExpr(When);
      }
      ValidateRoutine(ArgumentAt(Statement, 0));
      break;
    case okView:
      ValidateQuery(ArgumentAt(Statement, 1), true);
      break;
    case okTable:
      if (TKVRExprToken* As = ArgumentAt(Statement, tblarg::As)) {
        ValidateQuery(ArgumentAt(As, 0), true);
        return;
      }
      ValidateTableElements(Statement);
      ValidateTableOptions(Statement);
      return;
    default:
      break;
  }
  for (const TOptionCheck& Option : KindOptions(Kind))
    CheckConstant(ArgumentAt(Statement, Option.Position), Option.Kind);
}

void TKVRExprValidater::ValidateErrorClause(TKVRExprToken* Clause) {
  TKVRExprToken* Code = ArgumentAt(Clause, 0);
  if (Code == nullptr) return;
  CheckConstant(Code, ckInteger);
  int64_t Value = 0;
  if (!TryStrToLargeInt(Code->TokenConstant(), Value) || Value < MinUserErrorCode)
    InvalidExpressionError(
        Code, FormatString(u"an invalid error code was specified, the error code must be greater "
                           u"than or equal to %s",
                           IntegerToStr(MinUserErrorCode)));
  CheckConstant(ArgumentAt(Clause, 1), ckString);
}

void TKVRExprValidater::ValidateConstraint(TKVRExprToken* Constraint) {
  ValidateErrorClause(ArgumentAt(Constraint, tblarg::ConstraintError));
  CheckConstant(ArgumentAt(Constraint, tblarg::ConstraintDescription), ckString);
}

void TKVRExprValidater::ValidateColumnDefinition(TKVRExprToken* Column) {
  TKVRExprToken* DataType = ArgumentAt(Column, tblarg::ColumnType);
  ValidateDataType(DataType);
  Column->AssignType(*DataType);
  CheckConstant(ArgumentAt(ArgumentAt(Column, tblarg::ColumnCompression), 0), ckInteger);
  TKVRExprToken* Value = ArgumentAt(Column, tblarg::ColumnValue);
  if (Value != nullptr &&
      (Value->TokenOperator() == toIDENTITY || Value->TokenOperator() == toDEFAULTIDENTITY)) {
    CheckIntegerExpr(Column);
    CheckConstant(ArgumentAt(Value, 0), ckInteger);
    CheckConstant(ArgumentAt(Value, 1), ckInteger);
  }
  ValidateErrorClause(ArgumentAt(Column, tblarg::ColumnNotNull));
  // Constraints written with the column carry error codes under the same rule as table constraints.
  if (const TKVRExprToken* Constraints = ArgumentAt(Column, tblarg::ColumnConstraints))
    for (int32_t C = 0; C < Constraints->NumArguments(); ++C)
      ValidateConstraint(Constraints->ArgumentTokens(C));
  CheckConstant(ArgumentAt(Column, tblarg::ColumnDescription), ckString);
  CheckConstant(ArgumentAt(Column, tblarg::ColumnPlace), ckInteger);
}

void TKVRExprValidater::ValidateTableElements(TKVRExprToken* Statement) {
  const TKVRExprToken* Elements = ArgumentAt(Statement, tblarg::Elements);
  for (int32_t E = 0; Elements != nullptr && E < Elements->NumArguments(); ++E) {
    const TKVRExprToken* Element = Elements->ArgumentTokens(E);
    TKVRExprToken* Item = ArgumentAt(Element, 0);
    if (Item == nullptr) continue;
    const TKVRTokenOperator Action = Element->TokenOperator();
    if (Action != toADD && Action != toALTER) continue;
    if (Item->TokenType() == ttCOLUMN) {
      switch (Item->TokenOperator()) {
        case toNONE:
          ValidateColumnDefinition(Item);
          break;
        case toMOVECOLUMN:
          CheckConstant(ArgumentAt(Item, tblarg::ColumnPlace), ckInteger);
          break;
        case toRESTARTIDENTITY:
          CheckConstant(ArgumentAt(Item, tblarg::ColumnRestart), ckInteger);
          break;
        case toSETDESC:
          CheckConstant(ArgumentAt(Item, tblarg::ColumnDescription), ckString);
          break;
        default:
          break;
      }
    } else if (Item->TokenType() == ttCONSTRAINT) {
      // ALTER CONSTRAINT ... DESCRIPTION has only its description; ... AS a whole new body.
      if (Item->TokenOperator() == toSETDESC)
        CheckConstant(ArgumentAt(Item, tblarg::ConstraintDescription), ckString);
      else
        ValidateConstraint(Item);
    }
  }
}

void TKVRExprValidater::ValidateTableOptions(TKVRExprToken* Statement) {
  CheckConstant(ArgumentAt(Statement, tblarg::Description), ckString);
  CheckConstant(ArgumentAt(Statement, tblarg::Version), ckNumeric);
  for (int32_t P = tblarg::FirstSizeOption; P <= tblarg::LastSizeOption; ++P)
    CheckConstant(ArgumentAt(Statement, P), ckInteger);
  CheckConstant(ArgumentAt(Statement, tblarg::Attributes), ckString);
}

// ---- Administration ----

void TKVRExprValidater::ValidateBackup(TKVRExprToken* Statement) {
  CheckConstant(ArgumentAt(Statement, 4), ckString);
  CheckConstant(ArgumentAt(Statement, 5), ckInteger);
}

void TKVRExprValidater::ValidateSaveUpdates(TKVRExprToken* Statement) {
  ValidateBackup(Statement);
}

void TKVRExprValidater::ValidateCompare(TKVRExprToken* Statement) {
  CheckNonEmptyString(ArgumentAt(Statement, 2), u"the statement termination character cannot be empty");
}

void TKVRExprValidater::ValidateMigrate(TKVRExprToken* Statement) {
  const TKVRExprToken* Parameters = ArgumentAt(Statement, 1);
  for (int32_t P = 0; Parameters != nullptr && P < Parameters->NumArguments(); ++P)
    CheckConstant(Parameters->ArgumentTokens(P)->RightToken(), ckAny);
}

void TKVRExprValidater::ValidateImportExport(TKVRExprToken* Statement) {
  CheckNonEmptyString(ArgumentAt(Statement, 5), u"the delimiter character cannot be empty");
  CheckNonEmptyString(ArgumentAt(Statement, 6), u"the quote character cannot be empty");
  CheckConstant(ArgumentAt(Statement, 7), ckString);
  if (TKVRExprToken* TimeFormat = ArgumentAt(Statement, 8)) {
    CheckConstant(TimeFormat, ckString);
    CheckConstant(ArgumentAt(TimeFormat, 0), ckString);
    CheckConstant(ArgumentAt(TimeFormat, 1), ckString);
  }
  CheckNonEmptyString(ArgumentAt(Statement, 9), u"the decimal character cannot be empty");
  if (const TKVRExprToken* Booleans = ArgumentAt(Statement, 10)) {
    CheckConstant(ArgumentAt(Booleans, 0), ckString);
    CheckConstant(ArgumentAt(Booleans, 1), ckString);
  }
  if (TKVRExprToken* MaxRows = ArgumentAt(Statement, 12)) {
    // A sign before a primary stays an operation unless the parser folded it into the number.
    CheckTokenType(MaxRows, {ttCONST, ttUNARY});
    ValidateExpr(MaxRows);
    CheckIntegerExpr(MaxRows);
  }
}

void TKVRExprValidater::ValidateEnable(TKVRExprToken* Statement) {
  if (Statement->TokenID() != okStatementLogging) return;
  for (int32_t P = 0; P < 2; ++P) {
    TKVRExprToken* Value = ArgumentAt(Statement, P);
    if (Value == nullptr) continue;
    ValidateExpr(Value);
    CheckConstant(Value, ckInteger);
  }
}

void TKVRExprValidater::ValidateReset(TKVRExprToken* Statement) {
  if (Statement->TokenID() == okSessionStatistics) CheckConstant(ArgumentAt(Statement, 0), ckInteger);
}

void TKVRExprValidater::ValidateServerSession(TKVRExprToken* Statement) {
  CheckConstant(ArgumentAt(Statement, 0), ckInteger);
}

}  // namespace kvr
