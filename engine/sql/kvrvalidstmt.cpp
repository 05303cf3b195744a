// Entries for statements, routines and blocks: the dispatch to the statement and procedural handlers,
// the declarations of a block and the release walks. The statement handlers of the tables arrive with
// statement validation; until then a statement without a handler passes unchecked.
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// Calls Visit for each statement of a block's lists: its statements (1), its RETURN (2) and its
// FINALLY or EXCEPTION list (3).
template <class F>
void ForEachBlockStatement(TKVRExprToken* Block, F&& Visit) {
  for (int32_t Part = 1; Part <= 3; ++Part) {
    TKVRExprToken* Entry = ArgumentOrNull(Block, Part);
    if (Entry == nullptr) continue;
    if (Entry->TokenType() == ttCONTROL) {
      Visit(Entry);
      continue;
    }
    for (int32_t I = 0; I < Entry->NumArguments(); ++I)
      if (Entry->ArgumentTokens(I) != nullptr) Visit(Entry->ArgumentTokens(I));
  }
}

}  // namespace

void TKVRExprValidater::ValidateStatement(TKVRExprToken* Statement) {
  if (const TKVRValidateMethod Handler = StatementHandler(Statement->TokenOperator())) (this->*Handler)(Statement);
}

void TKVRExprValidater::ValidateRoutine(TKVRExprToken* Routine) {
  if (TKVRExprToken* Params = ArgumentOrNull(Routine, 0)) ValidateParamTypes(Params);
  if (TKVRExprToken* Result = ArgumentOrNull(Routine, 2)) ValidateParamTypes(Result);
  if (TKVRExprToken* Body = ArgumentOrNull(Routine, 5)) ValidateBlock(Body);
}

void TKVRExprValidater::ValidateBlock(TKVRExprToken* Block) {
  if (Block == nullptr) return;
  if (TKVRExprToken* Declarations = ArgumentOrNull(Block, 0)) ValidateDeclarations(Declarations);
  ForEachBlockStatement(Block, [this](TKVRExprToken* Statement) {
    if (Statement->TokenType() == ttBLOCK)
      ValidateBlock(Statement);
    else
      ValidateControl(Statement);
  });
}

void TKVRExprValidater::ValidateDeclarations(TKVRExprToken* Declarations) {
  for (int32_t D = 0; D < Declarations->NumArguments(); ++D) {
    TKVRExprToken* Declaration = Declarations->ArgumentTokens(D);
    TKVRExprToken* DataType = ArgumentOrNull(Declaration, 1);
    if (DataType == nullptr || DataType->TokenType() != ttDATATYPE) continue;
    ValidateDataType(DataType);
    TKVRExprToken* Names = ArgumentOrNull(Declaration, 0);
    for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N)
      if (Names->ArgumentTokens(N) != nullptr) Names->ArgumentTokens(N)->AssignType(*DataType);
    if (TKVRExprToken* Default = ArgumentOrNull(Declaration, 3)) {
      ValidateExpr(Default);
      CheckAssignment(Default, DataType);
    }
  }
}

void TKVRExprValidater::ValidateControl(TKVRExprToken* Statement) {
  if (Statement->TokenType() == ttBLOCK) {
    ValidateBlock(Statement);
    return;
  }
  if (const TKVRValidateMethod Handler = ControlHandler(Statement->TokenOperator())) (this->*Handler)(Statement);
}

void TKVRExprValidater::UnlockStatement(TKVRExprToken* Statement) {
  for (int32_t I = 0; I < Statement->NumArguments(); ++I) UnlockExpr(Statement->ArgumentTokens(I));
}

void TKVRExprValidater::UnlockRoutine(TKVRExprToken* Routine) {
  UnlockBlock(ArgumentOrNull(Routine, 5));
}

void TKVRExprValidater::UnlockBlock(TKVRExprToken* Block) {
  if (Block == nullptr) return;
  ForEachBlockStatement(Block, [this](TKVRExprToken* Statement) {
    if (Statement->TokenType() == ttBLOCK)
      UnlockBlock(Statement);
    else
      UnlockControl(Statement);
  });
}

void TKVRExprValidater::UnlockControl(TKVRExprToken* Statement) {
  if (Statement->TokenOperator() == toUSEDB) FExpr->EndUseDatabase(ArgumentOrNull(Statement, 0));
  for (int32_t I = 0; I < Statement->NumArguments(); ++I) {
    TKVRExprToken* Argument = Statement->ArgumentTokens(I);
    if (Argument == nullptr) continue;
    if (Argument->TokenType() == ttBLOCK)
      UnlockBlock(Argument);
    else
      UnlockExpr(Argument);
  }
}

}  // namespace kvr
