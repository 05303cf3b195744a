// Hand-made token trees for the SQL compiler tests: small constructors for nodes in the shapes the
// parsers build, so writers and rewrites can be tested apart from the parser.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::sqltest {

using TTokenPtr = std::unique_ptr<TKVRExprToken>;

inline std::string Utf8(std::u16string_view S) {
  return Utf16ToUtf8(S);
}

inline TTokenPtr Node(TKVRTokenType Type, TKVRTokenOperator Operator = toNONE, std::u16string Name = {}) {
  auto N = std::make_unique<TKVRExprToken>();
  N->SetTokenType(Type);
  N->SetTokenOperator(Operator);
  N->SetName(std::move(Name));
  return N;
}

// Appends each argument in order (nullptr gives an empty entry).
template <class... A>
TTokenPtr WithArgs(TTokenPtr N, A&&... Arguments) {
  (N->AddArgument(std::forward<A>(Arguments)), ...);
  return N;
}

inline TTokenPtr Const(std::u16string Text, int32_t DataType, int32_t SubType = 0) {
  auto N = Node(ttCONST);
  N->SetTokenConstant(std::move(Text));
  N->SetDataType(DataType);
  if (SubType != 0) N->SetSubType(SubType);
  return N;
}
inline TTokenPtr Str(std::u16string Text) {
  return Const(std::move(Text), dtCharacter);
}
inline TTokenPtr Int(std::u16string Text) {
  return Const(std::move(Text), dtInteger);
}
inline TTokenPtr Null() {
  return Const(u"NULL", dtNone);
}

inline TTokenPtr Col(std::u16string Name, std::u16string Source = {}) {
  auto N = Node(ttCOLUMNREF, toNONE, std::move(Name));
  N->SetSourceName(std::move(Source));
  return WithArgs(std::move(N), nullptr, nullptr);
}

inline TTokenPtr Paren(TTokenPtr N) {
  N->SetParentheses(true);
  return N;
}

inline TTokenPtr Bin(TKVRTokenOperator Operator, TTokenPtr Left, TTokenPtr Right) {
  auto N = Node(ttBINARY, Operator);
  N->SetDataType(IsComparisonOperator(Operator) || Operator == toAND || Operator == toOR ? dtBoolean
                                                                                         : Left->DataType());
  N->SetLeftToken(std::move(Left));
  N->SetRightToken(std::move(Right));
  return N;
}

inline TTokenPtr Un(TKVRTokenOperator Operator, TTokenPtr Operand) {
  auto N = Node(ttUNARY, Operator);
  N->SetLeftToken(std::move(Operand));
  return N;
}

template <class... A>
TTokenPtr Ext(TKVRTokenOperator Operator, A&&... Arguments) {
  auto N = Node(ttEXTBINARY, Operator);
  N->SetDataType(dtBoolean);
  return WithArgs(std::move(N), std::forward<A>(Arguments)...);
}

template <class... A>
TTokenPtr Func(TKVRTokenOperator Operator, A&&... Arguments) {
  return WithArgs(Node(ttFUNCREF, Operator), std::forward<A>(Arguments)...);
}

template <class... A>
TTokenPtr Clause(TKVRTokenOperator Operator, A&&... Arguments) {
  return WithArgs(Node(ttCLAUSE, Operator), std::forward<A>(Arguments)...);
}

// A query with its twelve fixed positions: two empty clauses, the select list, nothing else.
inline TTokenPtr Query(bool Distinct = false) {
  auto Q = Node(ttQUERY);
  Q->AddArgument(Clause(toNONE));
  Q->AddArgument(Clause(toNONE));
  Q->AddArgument(Clause(Distinct ? toDISTINCT : toALL));
  Q->SetNumArguments(12);
  return Q;
}

inline TKVRExprToken* AddColumn(TKVRExprToken* Q, TTokenPtr Expression, std::u16string Alias = {}) {
  auto Column = Node(ttSELECTCOLUMN);
  Column->SetCorrelationName(std::move(Alias));
  Column->AddArgument(std::move(Expression));
  return Q->ArgumentTokens(2)->AddArgument(std::move(Column));
}

// A FROM source with its empty condition clause and join list, added to the query's FROM clause.
inline TKVRExprToken* AddSource(TKVRExprToken* Q, std::u16string Name, std::u16string Alias = {}) {
  if (Q->ArgumentTokens(6) == nullptr) Q->SetArgument(6, Clause(toNONE));
  auto Source = Node(ttTABLEREF, toNONE, std::move(Name));
  Source->SetCorrelationName(std::move(Alias));
  Source->AddArgument(nullptr);
  Source->AddArgument(Clause(toNONE));
  Source->AddArgument(Clause(toNONE));
  Source->SetPosition(Q->ArgumentTokens(6)->NumArguments());
  return Q->ArgumentTokens(6)->AddArgument(std::move(Source));
}

// A join of that kind from Source to Target, with the conditions as its arguments.
template <class... A>
TKVRExprToken* AddJoin(TKVRExprToken* Source, TKVRTokenOperator Operator, TKVRExprToken* Target,
                       A&&... Conditions) {
  auto Join = WithArgs(Node(ttJOIN, Operator), std::forward<A>(Conditions)...);
  Join->SetTargetToken(Target);
  return Source->ArgumentTokens(2)->AddArgument(std::move(Join));
}

inline void SetWhere(TKVRExprToken* Q, TTokenPtr Condition) {
  Q->SetArgument(7, Clause(toNONE, std::move(Condition)));
}

}  // namespace kvr::sqltest
