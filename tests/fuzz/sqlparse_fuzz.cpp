// The SQL scanner and the parsers of expressions, queries, statements and routine bodies over outside
// text: every refusal is compile error 700 at a place in the text, and what parses and has a text
// form (expressions, queries, INSERT, UPDATE and DELETE) is written as canonical text that parses
// again to the same tree and writes back unchanged; the routine texts definitions keep build their
// routines again.
#include "engine/base/kvrerror.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

class TFuzzSubject : public TKVRParseSubject {
 public:
  explicit TFuzzSubject(std::u16string Text) : FText(std::move(Text)) {}
  const std::u16string& ParseText() const override { return FText; }

 private:
  std::u16string FText;
};

// The option sets the grammar's callers pass.
const TKVRParseOptions OptionSets[] = {
    TKVRParseOptions{},
    TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains},
    TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseQualifier,
                     poAllowParameters, poAllowAggregates, poAllowAllColumns},
    TKVRParseOptions{poAllowExceptionHandling, poAllowDirection, poCheckForNotNull, poNoUDFs,
                     poForceRowValues, poAllowRowValues},
};

// The option sets of the statement and routine entries' callers.
const TKVRParseOptions StatementOptionSets[] = {
    TKVRParseOptions{poAllowParameters, poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                     poAllowInto},
    TKVRParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier},
    TKVRParseOptions{poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier, poRequireLineTerm},
    TKVRParseOptions{poAllowTableQualifier},
};
const TKVRParseOptions RoutineOptionSets[] = {
    TKVRParseOptions{poCheckEndRoutine, poAllowCursorReturn, poAllowTableQualifier, poAllowSchemaQualifier,
                     poAllowDatabaseUse},
    TKVRParseOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier, poNoParameters,
                     poAllowExceptionHandling, poAllowRetry},
    TKVRParseOptions{poCheckEndRoutine, poAllowCursorReturn, poConvertDynamic},
    TKVRParseOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseUse,
                     poNoParameters, poConvertDynamic},
};

// What the input is read as: bits 3 to 5 of the control byte.
enum TFuzzKind { fkExpression, fkStatement, fkFunction, fkProcedure, fkScript, fkJob, fkTrigger, fkKindCount };

// Parses Text; nullptr after a refusal, which must be error 700 at a place in the text.
TKVRTokenPtr ParseText(const std::u16string& Text, TFuzzKind Kind, bool Query, TKVRParseOptions Options) {
  TFuzzSubject Subject(Text);
  TKVRExprParser Parser;
  try {
    Parser.Initialize(&Subject);
    TKVRTokenPtr Tree;
    switch (Kind) {
      case fkExpression:
        Tree = Query ? Parser.ParseQuery(Options) : Parser.ParseExpr(Options);
        if (Query && !Parser.IsToken(tkEnd)) return nullptr;
        break;
      case fkStatement:
        Tree = Parser.ParseStatement(Options);
        break;
      case fkFunction:
        Tree = Parser.ParseFunctionRoutine(Options);
        break;
      case fkProcedure:
        Tree = Parser.ParseProcedureRoutine(Options);
        break;
      case fkScript:
        Tree = Parser.ParseScriptRoutine(Options);
        break;
      case fkJob:
        Tree = Parser.ParseJobRoutine(Options);
        break;
      default:
        Tree = Parser.ParseTriggerRoutine(Options);
        break;
    }
    KVR_FUZZ_CHECK(Tree != nullptr);
    return Tree;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_COMPILE);
    KVR_FUZZ_CHECK(E.ErrorLine() >= 1 && E.ErrorColumn() >= 1);
    return nullptr;
  }
}

std::u16string Build(const TKVRExprToken* Tree, bool Query) {
  TKVRExprBuilder Builder;
  if (Query) {
    Builder.BuildQuery(Tree, true);
  } else {
    Builder.BuildStatement(Tree);
  }
  return Builder.ExpressionLiteral();
}

// A routine always keeps its six slots; every statement of its body is a procedural statement or a
// named block.
void CheckRoutine(const TKVRExprToken& Routine) {
  KVR_FUZZ_CHECK(Routine.NumArguments() == 6);
  KVR_FUZZ_CHECK(Routine.ArgumentTokens(0) != nullptr && Routine.ArgumentTokens(0)->TokenType() == ttCLAUSE);
  const TKVRExprToken* Body = Routine.ArgumentTokens(5);
  KVR_FUZZ_CHECK(Body != nullptr || Routine.ArgumentTokens(4) != nullptr);
  if (!Body) return;
  KVR_FUZZ_CHECK(Body->TokenType() == ttBLOCK && Body->NumArguments() == 4);
}

// The source text a CREATE or ALTER of a routine, trigger or job keeps, read by the routine entry of
// its kind with the options the statement's body was read with, gives the routine's slots again.
void CheckStoredRoutine(const TKVRExprToken& Statement, TKVRParseOptions Options) {
  if (Statement.TokenOperator() != toCREATE && Statement.TokenOperator() != toALTER) return;
  const int32_t Kind = Statement.TokenID();
  if (Kind != okJob && Kind != okTrigger && Kind != okFunction && Kind != okProcedure) return;
  const TKVRExprToken& Routine = *Statement.ArgumentTokens(0);
  TKVRParseOptions RoutineOptions = IncludeOptions(Options, {poCheckEndRoutine});
  if (Kind == okJob) RoutineOptions.Include(poAllowDatabaseUse);
  if (Kind == okProcedure) RoutineOptions.Include(poAllowCursorReturn);
  if (Kind == okTrigger && Routine.TokenOperator() == toERROR)
    RoutineOptions = IncludeOptions(RoutineOptions, {poAllowExceptionHandling, poAllowRetry});
  TFuzzSubject Subject(Statement.TokenConstant());
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Again;
  if (Kind == okJob) {
    Again = Parser.ParseJobRoutine(RoutineOptions);
  } else if (Kind == okTrigger) {
    Again = Parser.ParseTriggerRoutine(RoutineOptions);
  } else if (Kind == okFunction) {
    Again = Parser.ParseFunctionRoutine(RoutineOptions);
  } else {
    Again = Parser.ParseProcedureRoutine(RoutineOptions);
  }
  KVR_FUZZ_CHECK(Parser.IsToken(tkEnd));
  KVR_FUZZ_CHECK(Again->Name() == Routine.Name());
  KVR_FUZZ_CHECK(Again->NumArguments() == Routine.NumArguments());
  for (int32_t I = 0; I < Routine.NumArguments(); ++I)
    KVR_FUZZ_CHECK(SameTokenTree(Again->ArgumentTokens(I), Routine.ArgumentTokens(I)));
}

}  // namespace

KVR_FUZZ_TARGET(sqlparse) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint8_t Control = Input.Byte();
  const auto Kind = static_cast<TFuzzKind>(((Control >> 3) & 7) % fkKindCount);
  bool Query = (Control & 1) != 0;
  TKVRParseOptions Options = OptionSets[(Control >> 1) % std::size(OptionSets)];
  if (Kind == fkStatement) Options = StatementOptionSets[(Control >> 1) % std::size(StatementOptionSets)];
  if (Kind > fkStatement) Options = RoutineOptionSets[(Control >> 1) % std::size(RoutineOptionSets)];
  const std::u16string Text = Input.Text();
  TKVRTokenPtr Tree = ParseText(Text, Kind, Query, Options);
  if (!Tree) return 0;
  if (Kind > fkStatement) {
    CheckRoutine(*Tree);
    return 0;
  }
  // Statements without a text form (DELETE FILE, definitions, administration) have nothing to write
  // back; the routine texts that definitions keep must build the same routine again.
  if (Kind == fkStatement) {
    if (Tree->TokenType() == ttDYNSTATEMENT && Tree->TokenOperator() != toINSERT &&
        Tree->TokenOperator() != toUPDATE && Tree->TokenOperator() != toDELETE) {
      CheckStoredRoutine(*Tree, Options);
      return 0;
    }
    Query = Tree->TokenType() == ttQUERY;
  }
  // The canonical text of what parsed reads back, and writes back the same.
  const std::u16string Canonical = Build(Tree.get(), Query);
  // The builder writes no terminator.
  const TKVRParseOptions Reread = ExcludeOptions(Options, {poRequireLineTerm});
  TKVRTokenPtr Again = ParseText(Canonical, Kind, Query, Reread);
  KVR_FUZZ_CHECK(Again != nullptr);
  KVR_FUZZ_CHECK(SameTokenTree(Tree.get(), Again.get()));
  KVR_FUZZ_CHECK(Build(Again.get(), Query) == Canonical);
  return 0;
}
