// A small builder of token trees for the evaluator tests. It sets only the token fields the compiler
// sets (kind, operator, declared type, constant text, operands, arguments), so the trees have the
// compiler's layouts and its real trees can stand in for them unchanged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"
#include "tests/values/value_fixtures.h"

namespace kvr::test {

using TToken = std::unique_ptr<TKVRExprToken>;

inline TToken NewToken(TKVRTokenType Type, TKVRTokenOperator Operator, int32_t DataType, int32_t SubType = 0,
                       int32_t Length = 0, int32_t Scale = 0) {
  auto T = std::make_unique<TKVRExprToken>();
  T->SetTokenType(Type);
  T->SetTokenOperator(Operator);
  T->SetDataType(DataType);
  T->SetSubType(SubType);
  T->SetLength(Length);
  T->SetScale(Scale);
  return T;
}

// A constant as the compiler writes it: its text, converted by the evaluator at first use.
inline TToken Const(int32_t DataType, std::u16string Text, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0) {
  auto T = NewToken(ttCONST, toNONE, DataType, SubType, Length, Scale);
  T->SetTokenConstant(std::move(Text));
  return T;
}
inline TToken IntC(int32_t I) { return Const(dtInteger, std::u16string(IntegerToStr(I))); }
inline TToken BigC(int64_t I) { return Const(dtBigInt, std::u16string(LargeIntToStr(I))); }
inline TToken SmallC(int16_t I) { return Const(dtSmallInt, std::u16string(IntegerToStr(I))); }
inline TToken FltC(std::u16string Text) { return Const(dtFloat, std::move(Text)); }
inline TToken DecC(std::u16string Text, int32_t Scale = 4) { return Const(dtDecimal, std::move(Text), 0, 0, Scale); }
inline TToken StrC(std::u16string Text, int32_t Collation = 0) {
  auto T = Const(dtCharacter, Text, subVarLength, static_cast<int32_t>(Text.size()));
  T->SetCollation(Collation);
  return T;
}
inline TToken BoolC(bool B) { return Const(dtBoolean, B ? u"TRUE" : u"FALSE"); }
// The NULL constant (of any type but character: a character 'NULL' is text).
inline TToken NullC(int32_t DataType = dtInteger) { return Const(DataType, u"NULL"); }

// A reference whose value the test supplies (a column or parameter as the evaluator sees it): the
// base evaluator keeps whatever it holds. The token is declared as the value is typed.
inline TToken Ref(TValuePtr Value, TKVRTokenType Type = ttCOLUMNREF) {
  auto T = NewToken(Type, toNONE, Value->DataType(), Value->SubType(), Value->Length(), Value->Scale());
  T->SetCollation(Value->Collation());
  T->SetValue(std::move(Value));
  return T;
}

// A "?" parameter marker reading the evaluator's parameter Index (a TRecordingEvaluator's).
inline TToken Param(int32_t Index, int32_t DataType) {
  auto T = NewToken(ttDYNPARAMREF, toNONE, DataType);
  T->SetTokenID(Index);
  return T;
}

// A NULL text operand.
inline TToken NullText() { return Ref(NullOf(dtCharacter)); }

inline TToken Binary(TKVRTokenOperator Operator, TToken Left, TToken Right, int32_t DataType, int32_t SubType = 0,
                     int32_t Scale = 0) {
  auto T = NewToken(ttBINARY, Operator, DataType, SubType, 0, Scale);
  T->SetLeftToken(std::move(Left));
  T->SetRightToken(std::move(Right));
  return T;
}
inline TToken Compare(TKVRTokenOperator Operator, TToken Left, TToken Right) {
  return Binary(Operator, std::move(Left), std::move(Right), dtBoolean);
}
inline TToken Unary(TKVRTokenOperator Operator, TToken Operand, int32_t DataType, int32_t SubType = 0,
                    int32_t Scale = 0) {
  auto T = NewToken(ttUNARY, Operator, DataType, SubType, 0, Scale);
  T->SetLeftToken(std::move(Operand));
  return T;
}

inline std::vector<TToken> Args() { return {}; }
template <class... R>
std::vector<TToken> Args(TToken First, R... Rest) {
  std::vector<TToken> List;
  List.push_back(std::move(First));
  (List.push_back(std::move(Rest)), ...);
  return List;
}

// A node of Type with the given arguments (nullptr entries stay empty).
inline TToken WithArgs(TToken T, std::vector<TToken> Arguments) {
  T->SetNumArguments(static_cast<int32_t>(Arguments.size()));
  for (size_t I = 0; I < Arguments.size(); ++I) T->SetArgument(static_cast<int32_t>(I), std::move(Arguments[I]));
  return T;
}
inline TToken Ext(TKVRTokenOperator Operator, std::vector<TToken> Arguments) {
  return WithArgs(NewToken(ttEXTBINARY, Operator, dtBoolean), std::move(Arguments));
}
inline TToken Func(TKVRTokenOperator Operator, std::vector<TToken> Arguments, int32_t DataType, int32_t SubType = 0,
                   int32_t Length = 0, int32_t Scale = 0) {
  return WithArgs(NewToken(ttFUNCREF, Operator, DataType, SubType, Length, Scale), std::move(Arguments));
}
inline TToken RowValue(std::vector<TToken> Elements) {
  return WithArgs(NewToken(ttROWVALUE, toNONE, dtNone), std::move(Elements));
}
// x IS [NOT] NULL: x and a NULL constant.
inline TToken IsNull(TKVRTokenOperator Operator, TToken X) { return Ext(Operator, Args(std::move(X), NullC())); }

// CASE: the conditions (the ELSE marker last when Else is given) and the results, position by position.
inline TToken Case(std::vector<std::pair<TToken, TToken>> Whens, TToken Else, int32_t DataType, int32_t Length = 0) {
  std::vector<TToken> Conditions;
  std::vector<TToken> Results;
  for (auto& [Condition, Result] : Whens) {
    Conditions.push_back(std::move(Condition));
    Results.push_back(std::move(Result));
  }
  auto Marker = BoolC(true);
  Marker->SetTokenOperator(toDEFAULT);
  Conditions.push_back(std::move(Marker));
  Results.push_back(Else ? std::move(Else) : NullC(DataType));
  auto Options = WithArgs(NewToken(ttFUNCREF, toCASEOPTION, dtNone), std::move(Conditions));
  auto ResultList = WithArgs(NewToken(ttFUNCREF, toCASERESULT, dtNone), std::move(Results));
  return Func(toICASE, Args(std::move(Options), std::move(ResultList)), DataType, 0, Length);
}

// A clause node holding the given texts as its arguments (AM and PM, or TRUE and FALSE).
inline TToken Clause(std::vector<TToken> Texts) {
  return WithArgs(NewToken(ttCLAUSE, toNONE, dtNone), std::move(Texts));
}

// CAST(x AS type ...) with its six arguments; absent clauses are nullptr.
struct TCastClauses {
  TToken DateFormat = nullptr;
  TToken TimeFormat = nullptr;  // its arguments 0 and 1, when set, are the AM and PM texts
  TToken DecimalChar = nullptr;
  TToken BooleanTexts = nullptr;  // a clause with the TRUE and FALSE texts
};
inline TToken Cast(TToken X, int32_t DataType, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0,
                   TCastClauses Clauses = {}) {
  std::vector<TToken> Arguments;
  Arguments.push_back(std::move(X));
  Arguments.push_back(NewToken(ttDATATYPE, toNONE, DataType, SubType, Length, Scale));
  Arguments.push_back(std::move(Clauses.DateFormat));
  Arguments.push_back(std::move(Clauses.TimeFormat));
  Arguments.push_back(std::move(Clauses.DecimalChar));
  Arguments.push_back(std::move(Clauses.BooleanTexts));
  return Func(toCAST, std::move(Arguments), DataType, SubType, Length, Scale);
}

// The root's value after one evaluation.
inline TKVRValue& EvaluateTree(TKVRExprEvaluator& Evaluator, TKVRExprToken& Root) {
  Evaluator.Evaluate(&Root);
  return *Root.Value();
}

// The result as text for table comparisons: "NULL" for a NULL value.
inline std::u16string ResultText(TKVRValue& Value) { return Value.Null() ? std::u16string(u"NULL") : Value.AsString(); }

// The value a statement evaluator attaches to a row value: AnyNull when any element is NULL, and
// comparison element by element.
class TRowValueValue : public TKVRContainedValue {
 public:
  TRowValueValue(int32_t CharacterSetToUse, TKVRExprToken& Token) : TKVRContainedValue(CharacterSetToUse), FToken(Token) {}
  bool AnyNull() override {
    for (int32_t I = 0; I < FToken.NumArguments(); ++I)
      if (FToken.ArgumentTokens(I)->Value()->Null()) return true;
    return Null();
  }
  int32_t Compare(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) override {
    auto& Other = dynamic_cast<TRowValueValue&>(ValueToCompare);
    for (int32_t I = 0; I < FToken.NumArguments() && I < Other.FToken.NumArguments(); ++I) {
      const int32_t C = FToken.ArgumentTokens(I)->Value()->Compare(*Other.FToken.ArgumentTokens(I)->Value(),
                                                                   PartialLength, CaseInsensitive, CompareCollation);
      if (C != 0) return C;
    }
    return 0;
  }

 private:
  TKVRExprToken& FToken;
};

// A value that counts how often it is compared with another (as the left side).
class TCountingValue : public TKVRContainedValue {
 public:
  explicit TCountingValue(int32_t* Counter) : TKVRContainedValue(csUnicode), FCounter(Counter) {}
  int32_t Compare(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) override {
    ++*FCounter;
    return TKVRContainedValue::Compare(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
  }

 private:
  int32_t* FCounter;
};

// A dynamic parameter's value as the statement evaluator attaches it: it reads the current parameter.
class TParameterValue : public TKVRReferenceValue {
 public:
  explicit TParameterValue(TKVRValue* Parameter) : TKVRReferenceValue(csUnicode), FParameter(Parameter) {}
  TKVRValue* GetReferencedValue() override { return FParameter; }

 private:
  TKVRValue* FParameter;
};

// An evaluator standing in for the statement evaluator: it records every hook it is called with (by
// name), answers the subquery and full-text hooks with preset results, keeps aggregate totals in the
// hidden arguments' values, and can attach counting values to constants.
class TRecordingEvaluator : public TKVRExprEvaluator {
 public:
  TRecordingEvaluator() : TKVRExprEvaluator(csUnicode) {}

  std::vector<std::string> Calls;
  int32_t ValuesCreated = 0;
  // When set, every constant's value counts its comparisons here.
  int32_t* ConstantCompares = nullptr;
  // What the subquery, IN-subquery, EXISTS and CONTAINS hooks answer.
  bool QueryAnswer = true;
  // The rows the aggregate hooks fold in, one per evaluation: the current row's value.
  TKVRValue* CurrentRow = nullptr;
  // The parameters that "?" tokens read, by the token's TokenID.
  std::vector<TKVRValue*> Parameters;

  std::unique_ptr<TKVRValue> CreateTokenValue(TKVRExprToken& Token) override {
    ++ValuesCreated;
    if (Token.TokenType() == ttROWVALUE) return std::make_unique<TRowValueValue>(CharacterSet(), Token);
    if (Token.TokenType() == ttCONST && ConstantCompares != nullptr) {
      auto V = std::make_unique<TCountingValue>(ConstantCompares);
      V->SetRaiseTruncationErrors(false);
      return V;
    }
    return TKVRExprEvaluator::CreateTokenValue(Token);
  }
  // A "?" gets a value that reads its parameter; everything else the base allocation.
  void AllocateTokenValue(TKVRExprToken& Token) override {
    if (Token.TokenType() != ttDYNPARAMREF || Token.Value() != nullptr) {
      TKVRExprEvaluator::AllocateTokenValue(Token);
      return;
    }
    TKVRValue* Parameter = Parameters.at(static_cast<size_t>(Token.TokenID()));
    auto Value = std::make_unique<TParameterValue>(Parameter);
    Value->SetDataType(Parameter->DataType());
    Value->SetSubType(Parameter->SubType());
    Value->SetScale(Parameter->Scale());
    Value->SetCollation(Parameter->Collation());
    Token.SetValue(std::move(Value));
  }
  void EvaluateQuery(TKVRExprToken& Token) override {
    Calls.push_back("Query");
    Token.Value()->SetAsBoolean(QueryAnswer);
  }
  void EvaluateInQuery(TKVRExprToken&, int32_t PartialLength, TKVRExprToken&, TKVRExprToken& InToken) override {
    Calls.push_back("InQuery/" + std::to_string(PartialLength));
    InToken.Value()->SetAsBoolean(QueryAnswer);
  }
  void EvaluateExists(TKVRExprToken&, TKVRExprToken& ExistsToken) override {
    Calls.push_back("Exists");
    ExistsToken.Value()->SetAsBoolean(QueryAnswer);
  }
  void EvaluateContains(TKVRExprToken& Column, TKVRExprToken& Search, TKVRExprToken& Token) override {
    Calls.push_back("Contains:" + Utf16ToUtf8(Column.Value()->AsString()) + "/" + Utf16ToUtf8(Search.Value()->AsString()));
    Token.Value()->SetAsBoolean(QueryAnswer);
  }
  void EvaluateContainsAny(TKVRExprToken& Column, TKVRExprToken& Search, TKVRExprToken& Token) override {
    Calls.push_back("ContainsAny:" + Utf16ToUtf8(Column.Value()->AsString()) + "/" +
                    Utf16ToUtf8(Search.Value()->AsString()));
    Token.Value()->SetAsBoolean(QueryAnswer);
  }
  // The aggregates fold CurrentRow into their own value, as the statement evaluator keeps totals.
  void EvaluateSum(TKVRExprToken& Token) override {
    Calls.push_back("Sum");
    TKVRValue& Total = *Token.Value();
    if (CurrentRow == nullptr || CurrentRow->Null()) return;
    if (Token.DataType() == dtFloat || Token.DataType() == dtDecimal)
      Total.SetAsDouble(Total.AsDouble() + CurrentRow->AsDouble());
    else
      Total.SetAsLargeInt(Total.AsLargeInt() + CurrentRow->AsLargeInt());
  }
  void EvaluateSumSquare(TKVRExprToken& Token) override {
    Calls.push_back("SumSquare");
    if (CurrentRow == nullptr || CurrentRow->Null()) return;
    const double X = CurrentRow->AsDouble();
    Token.Value()->SetAsDouble(Token.Value()->AsDouble() + X * X);
  }
  void EvaluateCount(TKVRExprToken& Token) override {
    Calls.push_back("Count");
    if (CurrentRow == nullptr || CurrentRow->Null()) {
      if (Token.Value()->Null()) Token.Value()->SetAsInteger(0);
      return;
    }
    Token.Value()->SetAsInteger(Token.Value()->AsInteger() + 1);
  }
  void EvaluateList(TKVRExprToken&) override { Calls.push_back("List"); }
  void EvaluateMax(TKVRExprToken&) override { Calls.push_back("Max"); }
  void EvaluateMin(TKVRExprToken&) override { Calls.push_back("Min"); }
  void EvaluateTableReference(TKVRExprToken&) override { Calls.push_back("TableReference"); }
  void EvaluateUserFunction(TKVRExprToken&) override { Calls.push_back("UserFunction"); }
  void EvaluateErrorFunction(TKVRExprToken&) override { Calls.push_back("ErrorFunction"); }
  void EvaluateCursorFunction(TKVRExprToken&) override { Calls.push_back("CursorFunction"); }
  void EvaluateStatementFunction(TKVRExprToken&) override { Calls.push_back("StatementFunction"); }
  void EvaluateCardinality(TKVRExprToken&) override { Calls.push_back("Cardinality"); }
  void EvaluateCurrentComputer(TKVRExprToken&) override { Calls.push_back("CurrentComputer"); }
  void EvaluateCurrentDatabase(TKVRExprToken&) override { Calls.push_back("CurrentDatabase"); }
  void EvaluateCurrentSessionID(TKVRExprToken&) override { Calls.push_back("CurrentSessionID"); }
  void EvaluateCurrentUser(TKVRExprToken&) override { Calls.push_back("CurrentUser"); }
  void EvaluateCurrentVersion(TKVRExprToken&) override { Calls.push_back("CurrentVersion"); }
  void EvaluateInTransaction(TKVRExprToken&) override { Calls.push_back("InTransaction"); }
  void EvaluateLastIdentity(TKVRExprToken&) override { Calls.push_back("LastIdentity"); }
  void EvaluateLoadingUpdates(TKVRExprToken&) override { Calls.push_back("LoadingUpdates"); }
  void EvaluateOperation(TKVRExprToken&) override { Calls.push_back("Operation"); }
  void InitializeToken(TKVRExprToken& Token) override {
    Calls.push_back("Initialize:" + std::string(TokenOperatorName(Token.TokenOperator())));
  }
};

// One row of a table of trees: the tree, and the value its root must hold (nullptr: NULL).
struct TTreeCase {
  const char* Name;
  std::function<TToken()> Build;
  std::function<TValuePtr()> Expected;
};

// Root holds Expected: NULL for nullptr, otherwise the same type and a value comparing equal.
inline void ExpectValue(TKVRValue& Actual, TValuePtr Expected, const char* Name) {
  if (Expected == nullptr) {
    EXPECT_TRUE(Actual.Null()) << Name << ": " << Utf16ToUtf8(Actual.AsString());
    return;
  }
  ASSERT_FALSE(Actual.Null()) << Name;
  EXPECT_EQ(Actual.DataType(), Expected->DataType()) << Name;
  EXPECT_EQ(Actual.Compare(*Expected, 0, false, 0), 0)
      << Name << ": " << Utf16ToUtf8(Actual.AsString()) << " instead of " << Utf16ToUtf8(Expected->AsString());
}

// Evaluates each case's tree twice (the second time on the values of the first) and checks both results.
inline void RunTreeCases(const std::vector<TTreeCase>& Cases) {
  for (const TTreeCase& C : Cases) {
    TRecordingEvaluator Evaluator;
    TToken Root = C.Build();
    Evaluator.Initialize(Root.get());
    for (int Pass = 0; Pass < 2; ++Pass) {
      Evaluator.Evaluate(Root.get());
      ExpectValue(*Root->Value(), C.Expected(), C.Name);
    }
    Evaluator.Reset(Root.get());
    EXPECT_EQ(Root->Value(), nullptr) << C.Name;
  }
}

}  // namespace kvr::test
