// The evaluator's dispatch and the life of a tree's values: created at the first evaluation, reused
// by every later one, freed by Reset; constants converted once; the tree walks of Initialize and
// Reset; tokens the base class does not compute; operators without a handler.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "tests/values/expr_builder.h"

namespace kvr {
namespace {

using namespace kvr::test;

// Every token of the tree, depth first.
void Collect(TKVRExprToken* Token, std::vector<TKVRExprToken*>& Tokens) {
  if (Token == nullptr) return;
  Collect(Token->LeftToken(), Tokens);
  Collect(Token->RightToken(), Tokens);
  for (int32_t I = 0; I < Token->NumArguments(); ++I) Collect(Token->ArgumentTokens(I), Tokens);
  Tokens.push_back(Token);
}

// A second reference to a row value owned elsewhere.
TToken SharedRef(TKVRValue* Value) {
  auto T = NewToken(ttCOLUMNREF, toNONE, Value->DataType());
  auto Reference = std::make_unique<TParameterValue>(Value);
  Reference->SetDataType(Value->DataType());
  T->SetValue(std::move(Reference));
  return T;
}

// (x + 1) * 2 > 5 AND name LIKE 'a%' AND CAST(x AS VARCHAR(4)) IN ('3', '7'), over a changing row;
// three of its tokens are references whose values the test attaches.
TToken RowCondition(TKVRValue*& X, TKVRValue*& Name) {
  TValuePtr XValue = Int(0);
  TValuePtr NameValue = Text(u"");
  X = XValue.get();
  Name = NameValue.get();
  auto Arithmetic = Compare(toGT, Binary(toMUL, Binary(toADD, Ref(std::move(XValue)), IntC(1), dtInteger), IntC(2), dtInteger),
                            IntC(5));
  auto Like = Ext(toLIKE, Args(Ref(std::move(NameValue)), StrC(u"a%")));
  auto In = Ext(toIN, Args(Cast(SharedRef(X), dtCharacter, subVarLength, 4), StrC(u"3"), StrC(u"7")));
  return Binary(toAND, Binary(toAND, std::move(Arithmetic), std::move(Like), dtBoolean), std::move(In), dtBoolean);
}

TEST(ExprEvaluator, NilTokensDoNothing) {
  TRecordingEvaluator Evaluator;
  Evaluator.Evaluate(nullptr);
  Evaluator.Initialize(nullptr);
  Evaluator.Reset(nullptr);
  EXPECT_TRUE(Evaluator.Calls.empty());
  EXPECT_EQ(Evaluator.ValuesCreated, 0);
}

TEST(ExprEvaluator, ValuesAreCreatedOncePerTree) {
  TRecordingEvaluator Evaluator;
  TKVRValue* X = nullptr;
  TKVRValue* Name = nullptr;
  TToken Root = RowCondition(X, Name);
  std::vector<TKVRExprToken*> Tokens;
  Collect(Root.get(), Tokens);
  Evaluator.Initialize(Root.get());
  // Two passes of 1,000 rows; a token's value is made the first time the token is evaluated (AND
  // skips its right side on some rows), so the second pass must make none.
  int32_t Created = 0;
  std::vector<TKVRValue*> Values;
  for (int Pass = 0; Pass < 2; ++Pass) {
    int32_t Matches = 0;
    int32_t Expected = 0;
    for (int32_t Row = 0; Row < 1000; ++Row) {
      const int32_t XRow = Row % 10;
      X->SetAsInteger(XRow);
      Name->SetAsString(Row % 3 == 0 ? u"abc" : u"xyz");
      if (EvaluateTree(Evaluator, *Root).AsBoolean()) ++Matches;
      if ((XRow + 1) * 2 > 5 && Row % 3 == 0 && (XRow == 3 || XRow == 7)) ++Expected;
    }
    EXPECT_EQ(Matches, Expected);
    EXPECT_GT(Matches, 0);
    if (Pass == 0) {
      Created = Evaluator.ValuesCreated;
      for (TKVRExprToken* T : Tokens) Values.push_back(T->Value());
    }
  }
  // Every token got its value from the evaluator, once, but the three references and the CAST's
  // data-type token, which is never evaluated.
  EXPECT_EQ(Created, static_cast<int32_t>(Tokens.size()) - 4);
  EXPECT_EQ(Evaluator.ValuesCreated, Created);
  for (size_t I = 0; I < Tokens.size(); ++I) EXPECT_EQ(Tokens[I]->Value(), Values[I]) << I;
}

TEST(ExprEvaluator, RowsSeeTheirOwnOperands) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TValuePtr XValue = Int(0);
  TKVRValue* X = XValue.get();
  TToken Root = Compare(toGT, Binary(toMUL, Binary(toADD, Ref(std::move(XValue)), IntC(1), dtInteger), IntC(2), dtInteger),
                        IntC(5));
  int32_t Matches = 0;
  for (int32_t Row = 0; Row < 1000; ++Row) {
    X->SetAsInteger(Row % 10);
    if (EvaluateTree(Evaluator, *Root).AsBoolean()) ++Matches;
  }
  // (x + 1) * 2 > 5 holds for x from 2 to 9.
  EXPECT_EQ(Matches, 800);
}

TEST(ExprEvaluator, ConstantsAreConvertedOnce) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken Root = Binary(toADD, IntC(40), IntC(2), dtInteger);
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), 42);
  // The text is read at the first evaluation only.
  Root->LeftToken()->SetTokenConstant(u"1000");
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), 42);
  // After Reset the constant is converted afresh.
  Evaluator.Reset(Root.get());
  EXPECT_EQ(Root->LeftToken()->Value(), nullptr);
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), 1002);
}

TEST(ExprEvaluator, ConstantsAndNull) {
  RunTreeCases({
      {"NullConstant", [] { return NullC(dtInteger); }, [] { return TValuePtr(); }},
      {"LowerCaseNull", [] { return Const(dtDate, u"null"); }, [] { return TValuePtr(); }},
      // A character constant with the text NULL is text.
      {"TextNull", [] { return StrC(u"NULL"); }, [] { return Text(u"NULL"); }},
      {"DateConstant", [] { return Const(dtDate, u"2024-02-29"); }, [] { return DateOf(2024, 2, 29); }},
      {"DecimalToScale", [] { return DecC(u"1.23456", 2); }, [] { return Dec(12300, 2); }},
      {"RowAllNull", [] { return IsNull(toISNULL, RowValue(Args(NullC(), NullC()))); }, [] { return Bool(true); }},
  });
}

TEST(ExprEvaluator, ConstantThatDoesNotFitRaisesAtEveryEvaluation) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken Root = Binary(toADD, Const(dtInteger, u"12x"), IntC(1), dtInteger);
  for (int Pass = 0; Pass < 2; ++Pass) {
    try {
      Evaluator.Evaluate(Root.get());
      ADD_FAILURE() << "pass " << Pass << " gave " << Utf8(ResultText(*Root->Value()));
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_VALUE);
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(ValueError(u"12x", u"A conversion error occurred with the value 12x")));
    }
    EXPECT_EQ(Root->LeftToken()->Value(), nullptr);
  }
}

TEST(ExprEvaluator, RowValuesOfTheBaseClass) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken AllNull = RowValue(Args(NullC(), NullC()));
  EXPECT_TRUE(EvaluateTree(Evaluator, *AllNull).Null());
  TToken PartlyNull = RowValue(Args(NullC(), IntC(1)));
  EXPECT_FALSE(EvaluateTree(Evaluator, *PartlyNull).Null());
  // Each element keeps its own value.
  EXPECT_EQ(PartlyNull->ArgumentTokens(1)->Value()->AsInteger(), 1);
}

TEST(ExprEvaluator, ReferencesKeepWhatTheirValueHolds) {
  TKVRExprEvaluator Evaluator(csUnicode);
  for (TKVRTokenType Type : {ttCOLUMNREF, ttPARAMREF, ttVARIABLEREF, ttDYNPARAMREF}) {
    TToken Root = Ref(Int(17), Type);
    TKVRValue* Attached = Root->Value();
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), 17) << TokenTypeName(Type);
    EXPECT_EQ(Root->Value(), Attached) << TokenTypeName(Type);
  }
}

TEST(ExprEvaluator, DispatchToTheQueryAndTableHooks) {
  TRecordingEvaluator Evaluator;
  TToken Table = NewToken(ttTABLEREF, toNONE, dtNone);
  TToken Query = NewToken(ttQUERY, toSELECT, dtInteger);
  Evaluator.Evaluate(Table.get());
  Evaluator.Evaluate(Query.get());
  EXPECT_EQ(Evaluator.Calls, (std::vector<std::string>{"TableReference", "Query"}));
}

TEST(ExprEvaluator, InitializeAndResetWalkOperandsFirst) {
  TRecordingEvaluator Evaluator;
  // CAST's absent clauses are empty argument entries, which the walks skip.
  TToken Root = Binary(toADD, Binary(toMUL, IntC(1), IntC(2), dtInteger),
                       Unary(toNEGATE, Cast(IntC(3), dtInteger), dtInteger), dtInteger);
  Evaluator.Initialize(Root.get());
  EXPECT_EQ(Evaluator.Calls, (std::vector<std::string>{"Initialize:toNONE", "Initialize:toNONE", "Initialize:toMUL",
                                                       "Initialize:toNONE", "Initialize:toNONE", "Initialize:toCAST",
                                                       "Initialize:toNEGATE", "Initialize:toADD"}));
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), -1);
  std::vector<TKVRExprToken*> Tokens;
  Collect(Root.get(), Tokens);
  Evaluator.Reset(Root.get());
  for (TKVRExprToken* T : Tokens) EXPECT_EQ(T->Value(), nullptr) << TokenOperatorName(T->TokenOperator());
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsInteger(), -1);
}

// Every operator of the three tables has a handler but the four the compiler never hands over; a
// token with NULL operands is enough to reach it.
TEST(ExprEvaluator, EveryOperatorOfTheTablesHasAHandler) {
  for (int32_t Code = toADD; Code <= toNOTLIKE; ++Code) {
    const auto Operator = static_cast<TKVRTokenOperator>(Code);
    TToken Root;
    if (Code <= toSUBINTERVAL) {
      Root = Binary(Operator, NullC(), NullC(), dtCharacter);
      if (Operator == toNEGATE || Operator == toNOT) Root->SetTokenType(ttUNARY);
    } else if (Code >= toBETWEEN) {
      Root = Ext(Operator, Args(NullC(), NullC(), NullC()));
    } else {
      Root = Func(Operator, Args(NullC(), NullC(), NullC(), NullC(), NullC(), NullC()), dtCharacter, subVarLength, 100);
    }
    TRecordingEvaluator Evaluator;
    const bool Unhandled = Operator == toCASEOPTION || Operator == toCASERESULT || Operator == toEXTRACT || Operator == toTRIM;
    if (Unhandled)
      EXPECT_THROW(Evaluator.Evaluate(Root.get()), Exception) << TokenOperatorName(Operator);
    else
      EXPECT_NO_THROW(Evaluator.Evaluate(Root.get())) << TokenOperatorName(Operator);
  }
}

TEST(ExprEvaluator, OperatorsWithoutAHandlerRaise) {
  struct TCase {
    const char* Name;
    std::function<TToken()> Build;
  };
  const TCase Cases[] = {
      {"CaseOptionList", [] { return Func(toCASEOPTION, Args(BoolC(true)), dtNone); }},
      {"CaseResultList", [] { return Func(toCASERESULT, Args(IntC(1)), dtNone); }},
      {"GenericExtract", [] { return Func(toEXTRACT, Args(IntC(1)), dtInteger); }},
      {"GenericTrim", [] { return Func(toTRIM, Args(StrC(u" "), StrC(u"x")), dtCharacter); }},
      {"PredicateAsBinary", [] { return Binary(toBETWEEN, IntC(1), IntC(2), dtBoolean); }},
      {"FunctionAsPredicate", [] { return Ext(toABS, Args(IntC(1))); }},
      {"StatementAsFunction", [] { return Func(toSELECT, Args(), dtInteger); }},
  };
  for (const TCase& C : Cases) {
    TKVRExprEvaluator Evaluator(csUnicode);
    TToken Root = C.Build();
    EXPECT_THROW(Evaluator.Evaluate(Root.get()), Exception) << C.Name;
  }
}

TEST(ExprEvaluator, ValuesTakeTheEvaluatorsCharacterSetAndNeverRaiseTruncation) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TKVRExprEvaluator Evaluator(CharacterSet);
    TToken Root = Binary(toADD, StrC(u"ab"), StrC(u"cd"), dtCharacter, subVarLength);
    Root->SetLength(3);
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).CharacterSet(), CharacterSet);
    auto* Value = dynamic_cast<TKVRContainedValue*>(Root->Value());
    ASSERT_NE(Value, nullptr);
    EXPECT_FALSE(Value->RaiseTruncationErrors());
    TToken Cut = Cast(StrC(u"abcdef"), dtCharacter, subVarLength, 3);
    EXPECT_EQ(Utf8(EvaluateTree(Evaluator, *Cut).AsString()), "abc");
    // Text operators read 8-bit and UTF-16 texts alike.
    TToken Like = Ext(toLIKE, Args(StrC(u"\u00E4bc"), StrC(u"\u00E4_c")));
    EXPECT_TRUE(EvaluateTree(Evaluator, *Like).AsBoolean()) << CharacterSet;
    TToken Upper = Func(toUPPER, Args(StrC(u"\u00E4bc")), dtCharacter);
    EXPECT_EQ(Utf8(EvaluateTree(Evaluator, *Upper).AsString()), "\u00C4BC") << CharacterSet;
  }
}

}  // namespace
}  // namespace kvr
