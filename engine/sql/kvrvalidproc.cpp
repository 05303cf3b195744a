// Routines and their bodies: parameters and results, blocks and their declarations, CALL, dynamic SQL
// and cursor statements, and the release walks of routines, blocks and procedural statements.
#include <memory>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

// FormatString puts the offending name in place of %s. The variable text also serves duplicate
// parameters, and the result cursor text serves both places where a second returning cursor is
// found.
constexpr std::u16string_view SKVRDuplicateVariable = u"duplicate variable declaration %s found";
constexpr std::u16string_view SKVRDuplicateCursor = u"duplicate cursor declaration %s found";
constexpr std::u16string_view SKVRDuplicateResultCursor = u"duplicate result cursor declaration %s found";
constexpr std::u16string_view SKVRDuplicateStatement = u"duplicate statement declaration %s found";

// Gives the first earlier token with the same name, compared without the locale, or nullptr. A
// caller must search before it adds the new name to the list, or the name would find itself.
const TKVRExprToken* FindNamed(const std::vector<TKVRExprToken*>& Earlier, const std::u16string& Name) {
  for (const TKVRExprToken* Token : Earlier)
    if (SameTextNoLocale(Token->Name(), Name)) return Token;
  return nullptr;
}

// Arrays count as variables, so an array and a plain variable of the same name clash, and both
// take a type and a default.
bool IsVariableName(const TKVRExprToken* Token) {
  return Token->TokenType() == ttVARIABLE || Token->TokenType() == ttARRAY;
}

}  // namespace

void TKVRExprValidater::FillStatementControls() {
  // The table is indexed by the distance from toFirstControl, so an operator registered here must
  // not lie below toFirstControl or past the table's end.
  const auto Set = [this](TKVRTokenOperator Operator, TKVRValidateMethod Method) {
    FControlsTable[Operator - toFirstControl] = Method;
  };
  Set(toCALL, &TKVRExprValidater::ValidateCall);
  Set(toEXECUTEIMMEDIATE, &TKVRExprValidater::ValidateExecuteImmediate);
  Set(toPREPARE, &TKVRExprValidater::ValidatePrepare);
  Set(toUNPREPARE, &TKVRExprValidater::ValidateUnprepare);
  Set(toEXECUTE, &TKVRExprValidater::ValidateExecute);
  Set(toOPEN, &TKVRExprValidater::ValidateOpen);
  Set(toCLOSE, &TKVRExprValidater::ValidateClose);
  Set(toFETCH, &TKVRExprValidater::ValidateFetch);
  Set(toREFRESH, &TKVRExprValidater::ValidateRefresh);
  Set(toINSERTCURSOR, &TKVRExprValidater::ValidateCursorInsert);
  Set(toUPDATECURSOR, &TKVRExprValidater::ValidateCursorUpdate);
  Set(toDELETECURSOR, &TKVRExprValidater::ValidateCursorDelete);
}

// ---- Routines and blocks ----

void TKVRExprValidater::CheckDuplicateParam(TKVRExprToken* Params, int32_t Index) {
  // Only parameters before Index are compared, so the error falls on the later of two equal names:
  // Index 2 is held against 0 and 1. Earlier slots may be empty, but the one at Index must be
  // filled.
  TKVRExprToken* Param = Params->ArgumentTokens(Index);
  for (int32_t I = 0; I < Index; ++I) {
    const TKVRExprToken* Earlier = Params->ArgumentTokens(I);
    if (Earlier != nullptr && SameTextNoLocale(Earlier->Name(), Param->Name()))
      InvalidExpressionError(Param, FormatString(SKVRDuplicateVariable, Param->Name()));
  }
}

void TKVRExprValidater::ValidateRoutine(TKVRExprToken* Routine) {
  if (Routine == nullptr) return;
  // Parameters and result get their types before the body is walked, because a RETURN in the body
  // is checked against the result.
  if (TKVRExprToken* Params = ArgumentAt(Routine, rarg::Params)) ValidateParamTypes(Params);
  if (TKVRExprToken* Result = ArgumentAt(Routine, rarg::Result)) ValidateParamTypes(Result);
  // A routine that names a module has no body to check here. UnlockRoutine makes the same test, so
  // both walks cover the same routines.
  if (ArgumentAt(Routine, rarg::Module) == nullptr) ValidateBlock(ArgumentAt(Routine, rarg::Body));
}

void TKVRExprValidater::ValidateBlock(TKVRExprToken* Block) {
  if (Block == nullptr) return;
  // Declarations go first: they give the variables the types that the statements, the RETURN and
  // the handler are then checked with.
  if (TKVRExprToken* Declarations = ArgumentAt(Block, barg::Declarations)) ValidateDeclarations(Declarations);
  const auto ValidateList = [this](const TKVRExprToken* List) {
    for (int32_t I = 0; List != nullptr && I < List->NumArguments(); ++I)
      if (TKVRExprToken* Statement = List->ArgumentTokens(I)) ValidateControl(Statement);
  };
  ValidateList(ArgumentAt(Block, barg::Statements));
  if (TKVRExprToken* Return = ArgumentAt(Block, barg::Return)) {
    // The value must have been validated before CheckAssignment below holds it against the type of
    // the result.
    ValidateControl(Return);
    // Every RETURN of a function, in a branch as much as at the end of its body, gives its result.
    TKVRExprToken* Result = ArgumentAt(ArgumentAt(Return->OwnerRoutine(), rarg::Result), 0);
    TKVRExprToken* Value = ArgumentAt(Return, 0);
    // A routine without a result, or a RETURN without a value, leaves nothing to compare.
    if (Result != nullptr && Value != nullptr) CheckAssignment(Value, Result);
  }
  ValidateList(ArgumentAt(Block, barg::Handler));
}

void TKVRExprValidater::ValidateDeclarations(TKVRExprToken* Declarations) {
  for (int32_t D = 0; D < Declarations->NumArguments(); ++D) {
    TKVRExprToken* Declaration = Declarations->ArgumentTokens(D);
    const TKVRExprToken* Names = ArgumentAt(Declaration, barg::DeclaredNames);
    // The first name decides the kind of the whole declaration. Cursors and statements have no
    // type or default to handle here, so they wait for CheckDeclaredNames.
    const TKVRExprToken* First = ArgumentAt(Names, 0);
    if (First == nullptr || !IsVariableName(First)) continue;
    TKVRExprToken* DataType = ArgumentAt(Declaration, barg::DeclaredType);
    ValidateDataType(DataType);
    if (First->TokenType() == ttARRAY) CheckConstant(ArgumentAt(Declaration, barg::ArraySize), ckInteger);
    TKVRExprToken* Default = ArgumentAt(Declaration, barg::Default);
    // The default is shared by the names of one declaration, so it is validated once before the
    // loop and then checked against each name. With two names and DEFAULT 1 there is one
    // validation and two assignment checks.
    ValidateExpr(Default);
    for (int32_t N = 0; N < Names->NumArguments(); ++N) {
      TKVRExprToken* Name = Names->ArgumentTokens(N);
      // The name needs its type first, since it is the target in the assignment check that
      // follows.
      Name->AssignType(*DataType);
      if (Default != nullptr) CheckAssignment(Default, Name);
    }
  }
  CheckDeclaredNames(Declarations);
}

void TKVRExprValidater::CheckDeclaredNames(TKVRExprToken* Declarations) {
  // Names are taken in the order of declaration, and an error falls on the later duplicate.
  // Variables, cursors and statements have separate lists, so a cursor may bear the name of a
  // variable.
  TKVRExprToken* Routine = Declarations->OwnerRoutine();
  const TKVRExprToken* Params = ArgumentAt(Routine, rarg::Params);
  std::vector<TKVRExprToken*> Variables;
  std::vector<TKVRExprToken*> Cursors;
  std::vector<TKVRExprToken*> ResultCursors;
  // The statements declared so far, by DECLARE ... STATEMENT or as a cursor's statement.
  std::vector<TKVRExprToken*> Statements;
  // Both kinds of statement name go into one list, so two cursors that use the same statement name
  // clash as two DECLARE ... STATEMENT would.
  const auto CheckStatementName = [&](TKVRExprToken* Name) {
    if (FindNamed(Statements, Name->Name()) != nullptr)
      InvalidExpressionError(Name, FormatString(SKVRDuplicateStatement, Name->Name()));
    Statements.push_back(Name);
  };
  for (int32_t D = 0; D < Declarations->NumArguments(); ++D) {
    const TKVRExprToken* Names = ArgumentAt(Declarations->ArgumentTokens(D), barg::DeclaredNames);
    for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N) {
      TKVRExprToken* Name = Names->ArgumentTokens(N);
      if (Name == nullptr) continue;
      if (IsVariableName(Name)) {
        bool Duplicate = FindNamed(Variables, Name->Name()) != nullptr;
        // Parameters and variables share one set of names. The loop condition tests Duplicate, so
        // the search ends at the first match and is skipped when a variable has matched already.
        for (int32_t P = 0; !Duplicate && Params != nullptr && P < Params->NumArguments(); ++P)
          Duplicate = SameTextNoLocale(Params->ArgumentTokens(P)->Name(), Name->Name());
        if (Duplicate) InvalidExpressionError(Name, FormatString(SKVRDuplicateVariable, Name->Name()));
        Variables.push_back(Name);
      } else if (Name->TokenType() == ttSTATEMENT) {
        CheckStatementName(Name);
      } else if (Name->TokenType() == ttCURSOR) {
        const bool WithReturn = ArgumentAt(Name, barg::CursorReturn) != nullptr;
        if (FindNamed(Cursors, Name->Name()) != nullptr)
          InvalidExpressionError(Name, FormatString(SKVRDuplicateCursor, Name->Name()));
        // ResultCursors covers this list of declarations. A returning cursor in another block of
        // the same routine is caught further down, by the routine's result slot being filled
        // already.
        if (WithReturn && !ResultCursors.empty())
          InvalidExpressionError(Name, FormatString(SKVRDuplicateResultCursor, Name->Name()));
        Cursors.push_back(Name);
        if (WithReturn) ResultCursors.push_back(Name);
        TKVRExprToken* Statement = ArgumentAt(Name, barg::CursorStatement);
        if (Statement != nullptr) CheckStatementName(Statement);
        // Without a routine, or with one whose arguments end before the result slot, there is
        // nowhere to record the statement, so the cursor has just its names checked.
        if (!WithReturn || Routine == nullptr || Routine->NumArguments() <= rarg::ResultStatement) continue;
        // The routine returns the rows of this cursor's statement; it can return one statement's only.
        if (ArgumentAt(Routine, rarg::ResultStatement) != nullptr)
          InvalidExpressionError(Name, FormatString(SKVRDuplicateResultCursor, Name->Name()));
        // The reference takes the name and position of the cursor's statement, which itself stays
        // in the cursor's tree. A cursor without a statement leaves the reference nameless with a
        // null source, but the slot is filled all the same, so a second returning cursor is still
        // noticed.
        auto Result = std::make_unique<TKVRExprToken>();
        Result->SetTokenType(ttSTATEMENTREF);
        if (Statement != nullptr) {
          Result->SetName(Statement->Name());
          Result->AssignPos(*Statement);
        }
        Result->SetSourceToken(Statement);
        Routine->SetArgument(rarg::ResultStatement, std::move(Result));
      }
    }
  }
}

void TKVRExprValidater::ValidateControl(TKVRExprToken* Statement) {
  // A block is known by its token type and has no entry among the handlers. Other statements go by
  // operator, and one for which ControlHandler gives null passes without a check. Statement must
  // not be null; ValidateBlock filters out empty entries.
  if (Statement->TokenType() == ttBLOCK) {
    ValidateBlock(Statement);
    return;
  }
  if (const TKVRValidateMethod Handler = ControlHandler(Statement->TokenOperator()))
    (this->*Handler)(Statement);
}

// ---- CALL ----

void TKVRExprValidater::ValidateCall(TKVRExprToken* Statement) {
  // This token carries the procedure's name and also holds the arguments of the call as its own
  // arguments.
  TKVRExprToken* Procedure = ArgumentAt(Statement, 0);
  // A routine that calls itself may not be in the catalog yet: its own parameters stand for it.
  TKVRExprToken* Routine = Statement->OwnerRoutine();
  const bool Recursive = Routine != nullptr && SameTextNoLocale(Routine->Name(), Procedure->Name());
  if (!Recursive) {
    // The database of a qualified name is opened before the name is bound. UnlockControl closes it
    // again through CloseQualifiedDatabase.
    FExpr->OpenQualifiedDatabase(Procedure);
    BindSymbol(Procedure, ttPROCREF, false);
  }
  // Arguments are validated in a pass of their own, so that they have their types when the second
  // pass compares them with the parameters.
  for (int32_t I = 0; I < Procedure->NumArguments(); ++I) ValidateExpr(Procedure->ArgumentTokens(I));
  for (int32_t I = 0; I < Procedure->NumArguments(); ++I) {
    TKVRExprToken* Argument = Procedure->ArgumentTokens(I);
    // Found owns a parameter fetched from the catalog for one turn of the loop, while a recursive
    // call borrows the parameter from the routine's tree. Param must therefore not be kept beyond
    // the turn.
    std::unique_ptr<TKVRExprToken> Found;
    TKVRExprToken* Param = nullptr;
    if (Recursive) {
      Param = GetRoutineArgument(Routine, I);
    } else {
      Found = FExpr->FindRoutineParam(Procedure->Name(), I);
      Param = Found.get();
    }
    // No parameter at this index means too many arguments: in a call with three arguments to a
    // procedure with two parameters, index 2 finds none and the third argument is reported.
    if (Param == nullptr) InvalidExpressionError(Argument, u"invalid number of parameters specified");
    CheckAssignment(Argument, Param);
  }
  FExpr->ProcedureFound(Procedure);
}

// ---- Dynamic SQL ----

void TKVRExprValidater::ValidateUsing(TKVRExprToken* Using) {
  // The USING clause is optional, so a null one stands for no values.
  for (int32_t I = 0; Using != nullptr && I < Using->NumArguments(); ++I)
    ValidateExpr(Using->ArgumentTokens(I));
}

void TKVRExprValidater::ValidateExecuteImmediate(TKVRExprToken* Statement) {
  TKVRExprToken* Text = ArgumentAt(Statement, 0);
  ValidateExpr(Text);
  // The type can be tested only after ValidateExpr has worked it out, so the two calls must keep
  // this order.
  CheckCharacterExpr(Text);
  ValidateUsing(ArgumentAt(Statement, 1));
}

void TKVRExprValidater::ValidatePrepare(TKVRExprToken* Statement) {
  // Argument 0 is the statement being prepared and argument 1 is the text it is prepared from,
  // which must be a character expression.
  ValidateExpr(ArgumentAt(Statement, 0));
  TKVRExprToken* Text = ArgumentAt(Statement, 1);
  ValidateExpr(Text);
  CheckCharacterExpr(Text);
}

void TKVRExprValidater::ValidateUnprepare(TKVRExprToken* Statement) {
  ValidateExpr(ArgumentAt(Statement, 0));
}

void TKVRExprValidater::ValidateExecute(TKVRExprToken* Statement) {
  ValidateExpr(ArgumentAt(Statement, 0));
  ValidateUsing(ArgumentAt(Statement, 1));
}

// ---- Cursors ----

void TKVRExprValidater::ValidateOpen(TKVRExprToken* Statement) {
  // OPEN has the layout of EXECUTE: what it acts on in argument 0 and an optional USING list in
  // argument 1.
  ValidateExecute(Statement);
}

void TKVRExprValidater::ValidateClose(TKVRExprToken* Statement) {
  // CLOSE, REFRESH and the cursor DELETE need just argument 0 validated, exactly as UNPREPARE
  // does.
  ValidateUnprepare(Statement);
}

void TKVRExprValidater::ValidateRefresh(TKVRExprToken* Statement) {
  ValidateUnprepare(Statement);
}

void TKVRExprValidater::ValidateCursorDelete(TKVRExprToken* Statement) {
  ValidateUnprepare(Statement);
}

void TKVRExprValidater::ValidateFetch(TKVRExprToken* Statement) {
  const TKVRExprToken* Direction = ArgumentAt(Statement, 0);
  // ABSOLUTE (5) and RELATIVE (6) carry the row to move to.
  if (TKVRExprToken* Position = ArgumentAt(Direction, 0)) {
    ValidateExpr(Position);
    CheckIntegerExpr(Position);
  }
  ValidateExpr(ArgumentAt(Statement, 1));
  const TKVRExprToken* Pairs = ArgumentAt(Statement, 2);
  // Each pair holds a column on the left and its target on the right. The column may be missing,
  // and columns and targets then match by place alone. A column without a target, as in two
  // columns for one variable, shows up as a null right side.
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->NumArguments(); ++I) {
    TKVRExprToken* Column = Pairs->ArgumentTokens(I)->LeftToken();
    TKVRExprToken* Target = Pairs->ArgumentTokens(I)->RightToken();
    if (Column != nullptr) {
      ValidateExpr(Column);
      // The column is given by an expression that yields its name, hence the demand for a
      // character type.
      CheckCharacterExpr(Column);
    }
    if (Target == nullptr)
      InvalidExpressionError(Column,
                             u"the number of FETCH target variables does not match the number of columns");
    ValidateExpr(Target);
    CheckAssignmentTarget(Target, Column);
  }
}

void TKVRExprValidater::ValidateCursorInsert(TKVRExprToken* Statement) {
  ValidateExpr(ArgumentAt(Statement, 0));
  const TKVRExprToken* Pairs = ArgumentAt(Statement, 1);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->NumArguments(); ++I) {
    TKVRExprToken* Column = Pairs->ArgumentTokens(I)->LeftToken();
    TKVRExprToken* Value = Pairs->ArgumentTokens(I)->RightToken();
    // Values may come without column names, but a named column must have its value.
    if (Column != nullptr) {
      ValidateExpr(Column);
      CheckCharacterExpr(Column);
    }
    if (Value == nullptr)
      InvalidExpressionError(Column, u"the number of INSERT values does not match the number of columns");
    ValidateExpr(Value);
  }
}

void TKVRExprValidater::ValidateCursorUpdate(TKVRExprToken* Statement) {
  ValidateExpr(ArgumentAt(Statement, 0));
  const TKVRExprToken* Pairs = ArgumentAt(Statement, 1);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->NumArguments(); ++I) {
    // An update sets named columns, so the name is validated in each pair and not treated as
    // optional.
    TKVRExprToken* Column = Pairs->ArgumentTokens(I)->LeftToken();
    ValidateExpr(Column);
    CheckCharacterExpr(Column);
    ValidateExpr(Pairs->ArgumentTokens(I)->RightToken());
  }
}

// ---- Release ----

void TKVRExprValidater::UnlockRoutine(TKVRExprToken* Routine) {
  // The module test matches ValidateRoutine, so a body is released under the same condition as it
  // is validated.
  if (Routine != nullptr && ArgumentAt(Routine, rarg::Module) == nullptr)
    UnlockBlock(ArgumentAt(Routine, rarg::Body));
}

void TKVRExprValidater::UnlockBlock(TKVRExprToken* Block) {
  if (Block == nullptr) return;
  // Defaults of declarations are validated, so they may have opened a database as well.
  if (const TKVRExprToken* Declarations = ArgumentAt(Block, barg::Declarations))
    for (int32_t D = 0; D < Declarations->NumArguments(); ++D)
      UnlockExpr(ArgumentAt(Declarations->ArgumentTokens(D), barg::Default));
  // These are the parts ValidateBlock walks, in the same order. UnlockTree accepts null, so absent
  // parts need no test.
  UnlockTree(ArgumentAt(Block, barg::Statements));
  UnlockTree(ArgumentAt(Block, barg::Return));
  UnlockTree(ArgumentAt(Block, barg::Handler));
}

void TKVRExprValidater::UnlockControl(TKVRExprToken* Statement) {
  if (Statement->TokenType() == ttBLOCK) {
    UnlockBlock(Statement);
    return;
  }
  switch (Statement->TokenOperator()) {
    case toCALL:
      if (TKVRExprToken* Procedure = ArgumentAt(Statement, 0)) {
        // The arguments are released before the database of the procedure's qualified name is
        // closed.
        for (int32_t I = 0; I < Procedure->NumArguments(); ++I) UnlockExpr(Procedure->ArgumentTokens(I));
        FExpr->CloseQualifiedDatabase(Procedure);
      }
      return;
    case toUSEDB:
      if (Statement->DatabaseOpen()) {
        // The flag is cleared before the database is given up, so a second walk over the same
        // statement does not end its use twice.
        Statement->SetDatabaseOpen(false);
        FExpr->EndUseDatabase(ArgumentAt(Statement, 0));
      }
      return;
    default:
      // The remaining statements have no release of their own. UnlockTree sorts their arguments by
      // token type, which is how blocks and statements nested in them are reached.
      for (int32_t I = 0; I < Statement->NumArguments(); ++I) UnlockTree(Statement->ArgumentTokens(I));
  }
}

void TKVRExprValidater::UnlockTree(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttBLOCK:
      UnlockBlock(Token);
      break;
    case ttCONTROL:
      UnlockControl(Token);
      break;
    // A clause can keep parts in its left and right tokens as well as in its arguments, so a walk
    // over the arguments alone would miss them.
    case ttCLAUSE:
    case ttBLOCKCLAUSE:
      UnlockTree(Token->LeftToken());
      UnlockTree(Token->RightToken());
      for (int32_t I = 0; I < Token->NumArguments(); ++I) UnlockTree(Token->ArgumentTokens(I));
      break;
    // Any other token is taken as the root of an expression, and UnlockExpr does the rest of the
    // walk below it.
    default:
      UnlockExpr(Token);
      break;
  }
}

}  // namespace kvr
