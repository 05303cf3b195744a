// The data-manipulation statements: SELECT and TABLE as statements, INSERT, UPDATE, DELETE and
// DELETE FILE. INSERT, UPDATE and DELETE wrap a query token laid out as a SELECT is, so that the
// target table, the assigned columns, the values and the condition stand where a query keeps its
// sources, select list and WHERE clause. Every slot is present whether its clause was written or not:
// the executor reads them by position.
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

// Positions of the DML query token.
constexpr int32_t dmlColumns = 2;
constexpr int32_t dmlValues = 3;
constexpr int32_t dmlSourceQuery = 4;
// Position 5 has no name because none of the three statements fills it: it stays null in each of
// them.
constexpr int32_t dmlTarget = 6;
constexpr int32_t dmlWhere = 7;

// Stores Value at Position of Parent and answers it.
TKVRExprToken& Put(TKVRExprToken& Parent, int32_t Position, TKVRTokenPtr Value) {
  // Value must not be null. The reference is taken while Value still owns the token, and stays
  // usable for as long as Parent keeps the argument.
  TKVRExprToken& Result = *Value;
  Parent.SetArgument(Position, std::move(Value));
  return Result;
}

}  // namespace

TKVRTokenPtr TKVRExprParser::ParseSelectStatement(TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  return ParseQuery(ParseOptions);
}

// The two empty clauses take positions 0 and 1, so the first argument a caller appends lands on
// dmlColumns. Adding or dropping a clause here would shift every DML position.
TKVRTokenPtr TKVRExprParser::NewStatementQuery() {
  TKVRTokenPtr Query = NewToken(ttQUERY, toNONE);
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));
  return Query;
}

TKVRTokenPtr TKVRExprParser::ParseTargetTable(TKVRParseOptions ParseOptions, bool CorrelationName) {
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  TKVRTokenPtr Table = ParseSourceName(ParseOptions);
  Table->AddArgument(nullptr);
  Table->AddArgument(NewToken(ttCLAUSE, toNONE));
  Table->AddArgument(NewToken(ttCLAUSE, toNONE));
  Table->SetPosition(0);
  // INSERT passes false, so a word after its table name is left to be read as VALUES or SELECT.
  // UPDATE and DELETE accept an alias at this point.
  if (CorrelationName) ParseCorrelationName(*Table, false);
  Clause->AddArgument(std::move(Table));
  return Clause;
}

TKVRTokenPtr TKVRExprParser::ParseInsertStatement(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Statement = NewToken(ttDYNSTATEMENT, toINSERT);
  NextToken();
  SkipKeyword(u"INTO");
  TKVRExprToken& Query = *Statement->AddArgument(NewStatementQuery());
  // The slots are appended as null first, so that the clauses can then be set by position in any
  // order. INSERT has no condition and stops at dmlTarget: seven arguments, where UPDATE and
  // DELETE have eight.
  for (int32_t Position = dmlColumns; Position <= dmlTarget; ++Position) Query.AddArgument(nullptr);
  Query.SetArgument(dmlTarget, ParseTargetTable(ParseOptions, false));

  TKVRExprToken& Columns = Put(Query, dmlColumns, NewToken(ttCLAUSE, toNONE));
  // A parenthesis right after the table opens a column list, so a parenthesised source query can
  // only follow such a list. When no list is written, Columns stays an empty clause and not null.
  if (AcceptToken(u'(')) {
    const TKVRParseOptions ColumnOptions{poAllowTableQualifier};
    do {
      if (!IsIdentifier()) ExpectedError(u"column name");
      Columns.AddArgument(ParseColumnRef(ColumnOptions));
    } while (AcceptToken(u','));
    SkipToken(u')');
  }
  TKVRExprToken& Rows = Put(Query, dmlValues, NewToken(ttCLAUSE, toNONE));
  if (AcceptKeyword(u"VALUES")) {
    // poForceRowValues makes a row even of a single value: VALUES (7), (8) gives two ttROWVALUE
    // tokens of one element each, the same shape as VALUES (1, 2).
    const TKVRParseOptions RowOptions =
        IncludeOptions(ParseOptions, {poAllowParameters, poAllowRowValues, poForceRowValues});
    do {
      Rows.AddArgument(ParsePrimary(RowOptions));
    } while (AcceptToken(u','));
    return Statement;
  }
  if (!IsKeyword(u"SELECT") && !IsToken(u'(')) ExpectedError(u"VALUES, SELECT");
  const bool Parenthesised = AcceptToken(u'(');
  // In this form Rows stays an empty clause, while the VALUES form leaves dmlSourceQuery null;
  // that tells the two apart. INTO is not allowed within the source query.
  TKVRExprToken& Source =
      Put(Query, dmlSourceQuery, ParseQuery(ExcludeOptions(ParseOptions, {poAllowInto})));
  if (Parenthesised) {
    Source.SetParentheses(true);
    SkipToken(u')');
  }
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseUpdateStatement(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Statement = NewToken(ttDYNSTATEMENT, toUPDATE);
  NextToken();
  TKVRExprToken& Query = *Statement->AddArgument(NewStatementQuery());
  for (int32_t Position = dmlColumns; Position <= dmlWhere; ++Position) Query.AddArgument(nullptr);
  Query.SetArgument(dmlTarget, ParseTargetTable(ParseOptions, true));

  SkipKeyword(u"SET");
  TKVRExprToken& Targets = Put(Query, dmlColumns, NewToken(ttCLAUSE, toNONE));
  // Targets and Values run in parallel: SET A = 1, (B, C) = (2, 3) adds two arguments to each, the
  // second pair being row values.
  TKVRExprToken& Values = Put(Query, dmlValues, NewToken(ttCLAUSE, toNONE));
  const TKVRParseOptions TargetOptions{poAllowTableQualifier, poAllowRowValues};
  const TKVRParseOptions ValueOptions = IncludeOptions(ParseOptions, {poAllowParameters, poAllowRowValues});
  do {
    // A primary ends before the equals sign. ParseCondition would take A = 1 as a comparison and
    // leave nothing for SkipToken to find.
    Targets.AddArgument(ParsePrimary(TargetOptions));
    SkipToken(u'=');
    Values.AddArgument(ParseCondition(ValueOptions));
  } while (AcceptToken(u','));
  if (IsKeyword(u"WHERE")) Query.SetArgument(dmlWhere, ParseDmlWhere(ParseOptions));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseDeleteStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  if (AcceptKeyword(u"FILE")) {
    TKVRTokenPtr Statement = NewToken(ttDYNSTATEMENT, toDELETEFILE);
    Statement->AddArgument(ParseFileName());
    SkipKeyword(u"FROM");
    SkipKeyword(u"STORE");
    Statement->AddArgument(ParseStoreName());
    return Statement;
  }
  if (!AcceptKeyword(u"FROM")) ExpectedError(u"FROM, FILE");
  TKVRTokenPtr Statement = NewToken(ttDYNSTATEMENT, toDELETE);
  TKVRExprToken& Query = *Statement->AddArgument(NewStatementQuery());
  for (int32_t Position = dmlColumns; Position <= dmlWhere; ++Position) Query.AddArgument(nullptr);
  Query.SetArgument(dmlTarget, ParseTargetTable(ParseOptions, true));
  if (IsKeyword(u"WHERE")) Query.SetArgument(dmlWhere, ParseDmlWhere(ParseOptions));
  return Statement;
}

// Entered with WHERE as the current word, which the callers have tested but not skipped. Without
// the clause they leave dmlWhere null.
TKVRTokenPtr TKVRExprParser::ParseDmlWhere(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Where = NewToken(ttCLAUSE, toNONE);
  NextToken();
  Where->AddArgument(ParseCondition(IncludeOptions(ParseOptions, {poAllowContains, poAllowRowValues})));
  return Where;
}

}  // namespace kvr
