// The query grammar (SELECT with its clauses, set operations, optimiser hints and the TABLE
// shorthand), FROM sources and their joins, and the shared declarations: data types, collation names
// and conversion-format clauses.
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Words that end a FROM source instead of naming its alias.
constexpr std::u16string_view SourceEndWords[] = {u"SET",
                                                  u"LEFT",
                                                  u"RIGHT",
                                                  u"INNER",
                                                  u"JOIN",
                                                  u"ON",
                                                  u"WHERE",
                                                  u"ORDER",
                                                  u"GROUP",
                                                  u"HAVING",
                                                  u"RANGE",
                                                  u"NOJOINOPTIMIZE",
                                                  u"JOINOPTIMIZECOSTS",
                                                  u"JOININDEXTHRESHHOLD",
                                                  u"UNION",
                                                  u"INTERSECT",
                                                  u"EXCEPT",
                                                  u"DESCRIPTION",
                                                  u"VERSION",
                                                  u"ATTRIBUTES",
                                                  u"WITH",
                                                  u"WITHOUT"};

// Words that end a select item instead of naming its alias.
constexpr std::u16string_view SelectEndWords[] = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};

}  // namespace

// The three condition wrappers differ only in the options they add before calling ParseCondition.
// ParseQuery hands them options with poAllowAggregates removed, so an aggregate is accepted in
// HAVING, where the option is put back, and not through the WHERE or ON wrapper.
TKVRTokenPtr TKVRExprParser::ParseJoinCondition(TKVRParseOptions ParseOptions) {
  return ParseCondition(IncludeOptions(ParseOptions, {poAllowRowValues}));
}

TKVRTokenPtr TKVRExprParser::ParseWhereCondition(TKVRParseOptions ParseOptions) {
  return ParseCondition(IncludeOptions(ParseOptions, {poAllowRowValues, poAllowContains}));
}

TKVRTokenPtr TKVRExprParser::ParseHavingCondition(TKVRParseOptions ParseOptions) {
  return ParseCondition(IncludeOptions(ParseOptions, {poAllowRowValues, poAllowAggregates}));
}

// IsKeyword matches only unquoted identifiers, so a quoted word never counts as one of Words. That
// is why FROM t "ORDER" gives t the alias ORDER, while FROM t ORDER ends the source.
bool TKVRExprParser::IsOneOfKeywords(std::span<const std::u16string_view> Words) const {
  for (std::u16string_view Word : Words)
    if (IsKeyword(Word)) return true;
  return false;
}

// Builds a ttQUERY token whose first twelve arguments have fixed positions: 0 and 1 are empty
// clauses, 2 the select list, 3 and 4 null, 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY, 9 HAVING, 10 the
// set operand and 11 ORDER BY. An absent clause must still add a null, or the later ones shift.
// RANGE and the hints follow from 12 on, only when written, so they have to be told apart by
// operator and not by position.
TKVRTokenPtr TKVRExprParser::ParseQuery(TKVRParseOptions ParseOptions) {
  // Declared first so that it covers the whole call, including the recursion through derived
  // tables and set operands.
  const TKVRNestingGuard Nesting(*this);
  // Aggregates are switched off for the query as a whole; ParseSelectColumn and
  // ParseHavingCondition switch them on again for their own expressions. A subquery therefore does
  // not inherit the permission from the place it stands in.
  const TKVRParseOptions Base = ExcludeOptions(ParseOptions, {poAllowAggregates});
  if (IsKeyword(u"TABLE")) return ParseTableQuery(Base);
  if (!IsKeyword(u"SELECT")) ExpectedError(u"SELECT, TABLE");
  // NewToken records the position of the current token, so it has to run before NextToken for the
  // query to point at its SELECT word. The clauses below keep the same order.
  TKVRTokenPtr Query = NewToken(ttQUERY, toNONE);
  NextToken();
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));

  TKVRTokenPtr Select = NewToken(ttCLAUSE, toALL);
  if (AcceptKeyword(u"DISTINCT")) {
    Select->SetTokenOperator(toDISTINCT);
  } else {
    // ALL is the default and toALL is already set, so the word is only consumed.
    AcceptKeyword(u"ALL");
  }
  // The reference stays usable after the move because ownership passes to Query while the token
  // itself stays where it is on the heap. The clauses below are attached first and filled
  // afterwards in the same way.
  TKVRExprToken& SelectList = *Select;
  Query->AddArgument(std::move(Select));
  do {
    TKVRTokenPtr Column = NewToken(ttSELECTCOLUMN, toNONE);
    TKVRExprToken& Item = *Column;
    SelectList.AddArgument(std::move(Column));
    ParseSelectColumn(Item, Base);
  } while (AcceptToken(u','));
  Query->AddArgument(nullptr);
  Query->AddArgument(nullptr);

  if (IsKeyword(u"INTO")) {
    // Tested against ParseOptions before the word is consumed, so the error quotes INTO itself.
    // Derived tables and set operands are parsed without poAllowInto and end here if they contain
    // the clause.
    if (!ParseOptions.Contains(poAllowInto)) InvalidError(u"INTO clause not allowed");
    TKVRTokenPtr Into = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TKVRExprToken& Targets = *Into;
    Query->AddArgument(std::move(Into));
    do {
      // A fresh option set replaces the caller's: the targets get poAllowParameters and nothing
      // else.
      Targets.AddArgument(ParsePrimary(TKVRParseOptions{poAllowParameters}));
    } while (AcceptToken(u','));
  } else {
    Query->AddArgument(nullptr);
  }

  const bool HasFrom = IsKeyword(u"FROM");
  if (HasFrom) {
    ParseFromClause(*Query, Base);
    if (IsKeyword(u"WHERE")) {
      TKVRTokenPtr Where = NewToken(ttCLAUSE, toNONE);
      NextToken();
      TKVRExprToken& Clause = *Where;
      Query->AddArgument(std::move(Where));
      Clause.AddArgument(ParseWhereCondition(Base));
    } else {
      Query->AddArgument(nullptr);
    }
    if (IsKeyword(u"GROUP")) {
      TKVRTokenPtr GroupBy = NewToken(ttCLAUSE, toNONE);
      NextToken();
      TKVRExprToken& Clause = *GroupBy;
      Query->AddArgument(std::move(GroupBy));
      SkipKeyword(u"BY");
      do {
        Clause.AddArgument(ParseGroupByItem());
      } while (AcceptToken(u','));
    } else {
      Query->AddArgument(nullptr);
    }
    // HAVING has no ttCLAUSE wrapper: position 9 holds the condition itself, unlike WHERE, whose
    // condition is argument 0 of a clause.
    Query->AddArgument(AcceptKeyword(u"HAVING") ? ParseHavingCondition(Base) : nullptr);
  } else {
    // Without FROM the four dependent positions are filled with null and their words are not
    // looked for. In SELECT 1 WHERE x = 1 the word WHERE stays the current token for the caller to
    // deal with.
    for (int32_t Position = 6; Position <= 9; ++Position) Query->AddArgument(nullptr);
  }

  const bool SetOperation = IsKeyword(u"UNION") || IsKeyword(u"INTERSECT") || IsKeyword(u"EXCEPT");
  // An ORDER BY after a chain belongs to the outermost query. In SELECT a FROM t UNION SELECT b
  // FROM u ORDER BY 1 the second SELECT is parsed with poNoOrderBy, stops at ORDER, and the first
  // SELECT reads the clause.
  const TKVRParseOptions Chain = SetOperation ? IncludeOptions(Base, {poNoOrderBy}) : Base;
  Query->AddArgument(ParseSetOperation(Chain));
  // ORDER BY, RANGE and the hints are read only for a query with FROM. The null fills position 11,
  // so this return also leaves twelve arguments.
  if (!HasFrom) {
    Query->AddArgument(nullptr);
    return Query;
  }

  TKVRParseOptions Final = Chain;
  // Chain may have gained poNoOrderBy just for the operand. It is taken off again unless the
  // caller had set it, so a SELECT in the middle of a chain still leaves ORDER to the outer one.
  if (!ParseOptions.Contains(poNoOrderBy)) Final.Exclude(poNoOrderBy);
  if (!Final.Contains(poNoOrderBy) && IsKeyword(u"ORDER")) {
    TKVRTokenPtr OrderBy = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TKVRExprToken& Clause = *OrderBy;
    Query->AddArgument(std::move(OrderBy));
    SkipKeyword(u"BY");
    do {
      Clause.AddArgument(ParseOrderByItem());
    } while (AcceptToken(u','));
  } else {
    Query->AddArgument(nullptr);
  }

  if (IsKeyword(u"RANGE")) {
    if (Final.Contains(poNoRange)) InvalidError(u"RANGE clause not allowed");
    // The bounds may be parameters even where the caller's options do not allow them. Without a
    // RANGE nothing is added, not even a null.
    Query->AddArgument(ParseRange(IncludeOptions(Final, {poAllowParameters})));
  }
  // The hints are read only in this order; another order leaves the rest to the caller.
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    Query->AddArgument(NewToken(ttCLAUSE, toNOJOINOPTIMIZE));
    NextToken();
  }
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    Query->AddArgument(NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS));
    NextToken();
  }
  if (IsKeyword(u"JOININDEXTHRESHHOLD")) {
    TKVRTokenPtr Hint = NewToken(ttCLAUSE, toJOININDEXTHRESHHOLD);
    NextToken();
    TKVRExprToken& Clause = *Hint;
    Query->AddArgument(std::move(Hint));
    Clause.AddArgument(ParsePrimary(Final));
  }
  return Query;
}

// Produces the same twelve positions as ParseQuery, as if SELECT * FROM had been written before
// the source, so code that walks a query needs no separate case. ParseQuery has already checked
// that the current word is TABLE.
TKVRTokenPtr TKVRExprParser::ParseTableQuery(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Query = NewToken(ttQUERY, toNONE);
  NextToken();
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));
  Query->AddArgument(NewToken(ttCLAUSE, toNONE));
  TKVRTokenPtr Select = NewToken(ttCLAUSE, toALL);
  TKVRTokenPtr Column = NewToken(ttSELECTCOLUMN, toNONE);
  Column->SetTokenConstant(u"*");
  TKVRTokenPtr All = NewToken(ttCOLUMNREF, toNONE);
  // The wildcard is a column reference named *, with two null arguments, and the column text is *
  // too, which matches what ParseSelectColumn stores for a written wildcard.
  All->SetName(u"*");
  All->AddArgument(nullptr);
  All->AddArgument(nullptr);
  Column->AddArgument(std::move(All));
  Select->AddArgument(std::move(Column));
  Query->AddArgument(std::move(Select));
  for (int32_t Position = 3; Position <= 5; ++Position) Query->AddArgument(nullptr);
  TKVRTokenPtr From = NewToken(ttCLAUSE, toNONE);
  TKVRExprToken& Sources = *From;
  Query->AddArgument(std::move(From));
  TKVRTokenPtr Source = ParseSource(ParseOptions);
  // The same completion as in AddFromSource: the two empty clauses become arguments 1 and 2, and
  // as the only source it has position 0.
  Source->AddArgument(NewToken(ttCLAUSE, toNONE));
  Source->AddArgument(NewToken(ttCLAUSE, toNONE));
  Source->SetPosition(0);
  Sources.AddArgument(std::move(Source));
  // Positions 7 to 11 are null: WHERE, GROUP BY, HAVING, a set operation and ORDER BY are not read
  // after the shorthand.
  for (int32_t Position = 7; Position <= 11; ++Position) Query->AddArgument(nullptr);
  return Query;
}

// Fills a flat list of sources and hangs the joins on the sources themselves: argument 2 of a
// source lists the joins that start from it, each pointing at its target. For FROM a JOIN b ON ..
// JOIN c ON .., d the sources are a, b, c, d at positions 0 to 3; a holds the join to b and then
// the cross join to d, and b holds the join to c.
void TKVRExprParser::ParseFromClause(TKVRExprToken& Query, TKVRParseOptions ParseOptions) {
  TKVRTokenPtr From = NewToken(ttCLAUSE, toNONE);
  NextToken();
  TKVRExprToken& Sources = *From;
  Query.AddArgument(std::move(From));
  // The first source of the group before the last comma owns the cross join to the next group.
  TKVRExprToken* GroupFirst = nullptr;
  for (;;) {
    TKVRExprToken& First = AddFromSource(Sources, ParseOptions);
    if (GroupFirst) {
      TKVRTokenPtr Cross = NewToken(ttJOIN, toCROSSJOIN);
      // The link is a plain pointer to a token owned by Sources, so a source must not be removed
      // or replaced while a join still points at it.
      Cross->SetTargetToken(&First);
      TKVRExprToken& Joins = *GroupFirst->ArgumentTokens(2);
      // The position is the count before adding. In the example above a already has its join to b,
      // so the cross join gets 1.
      Cross->SetPosition(Joins.NumArguments());
      Joins.AddArgument(std::move(Cross));
    }
    GroupFirst = &First;
    TKVRExprToken* Current = &First;
    // One pass for each join of the group. Current moves to the newest source, so joins form a
    // chain from source to source and do not all start at the first one.
    for (;;) {
      if (IsKeyword(u"FULL")) InvalidError(u"FULL OUTER JOINs not supported");
      TKVRTokenOperator Operator;
      if (AcceptKeyword(u"JOIN")) {
        Operator = toINNERJOIN;
      } else if (AcceptKeyword(u"INNER")) {
        SkipKeyword(u"JOIN");
        Operator = toINNERJOIN;
      } else if (IsKeyword(u"LEFT") || IsKeyword(u"RIGHT")) {
        Operator = IsKeyword(u"LEFT") ? toLEFTOUTERJOIN : toRIGHTOUTERJOIN;
        NextToken();
        AcceptKeyword(u"OUTER");
        SkipKeyword(u"JOIN");
      } else {
        break;
      }
      TKVRTokenPtr Join = NewToken(ttJOIN, Operator);
      TKVRExprToken& JoinRef = *Join;
      TKVRExprToken& Joins = *Current->ArgumentTokens(2);
      Join->SetPosition(Joins.NumArguments());
      // The join is attached to the previous source before its target is parsed. Its operator is
      // known by now, but target and condition are filled in only once AddFromSource and ON have
      // been read.
      Joins.AddArgument(std::move(Join));
      TKVRExprToken& Target = AddFromSource(Sources, ParseOptions);
      JoinRef.SetTargetToken(&Target);
      Current = &Target;
      // ON is required after these joins, and its condition becomes argument 0 of the join. A
      // cross join made from a comma has no arguments.
      SkipKeyword(u"ON");
      JoinRef.AddArgument(ParseJoinCondition(ParseOptions));
    }
    if (!AcceptToken(u',')) break;
  }
}

// Completes a parsed source so that it has three arguments: 0 the derived query or null, 1 and 2
// empty clauses, of which ParseFromClause fills 2 with joins. Sources owns the token; the returned
// reference is for linking only.
TKVRExprToken& TKVRExprParser::AddFromSource(TKVRExprToken& Sources, TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Source = ParseSource(ParseOptions);
  Source->AddArgument(NewToken(ttCLAUSE, toNONE));
  Source->AddArgument(NewToken(ttCLAUSE, toNONE));
  Source->SetPosition(Sources.NumArguments());
  TKVRExprToken& Result = *Source;
  Sources.AddArgument(std::move(Source));
  return Result;
}

// Stores the expression as argument 0 and its source text as the token constant. Parameters are
// swapped for query parameters, and aggregates and wildcards are allowed here.
void TKVRExprParser::ParseSelectColumn(TKVRExprToken& Column, TKVRParseOptions ParseOptions) {
  BeginLiteral();
  Column.AddArgument(
      ParseCondition(IncludeOptions(ExcludeOptions(ParseOptions, {poAllowParameters}),
                                    {poAllowAggregates, poAllowAllColumns, poAllowQueryParameters})));
  // The capture has to end before the alias is read, or the alias would become part of the text.
  // In SELECT a + b AS c it holds a + b and the blank before AS.
  Column.SetTokenConstant(EndLiteral());
  const TKVRExprToken* Expression = Column.ArgumentTokens(0);
  if (AcceptKeyword(u"AS")) {
    CheckNoWildcard(Expression);
    if (!IsIdentifier()) ExpectedError(u"column correlation name");
    Column.SetCorrelationName(GetTokenText());
    // Without AS an unquoted word is an alias unless it ends the item, so in SELECT a FROM t the
    // word FROM is left alone. A quoted name is taken whatever it spells.
    NextToken();
  } else if (IsToken(tkQuotedIdentifier) || (IsToken(tkIdentifier) && !IsOneOfKeywords(SelectEndWords))) {
    // A wildcard takes no alias, written with AS or without.
    CheckNoWildcard(Expression);
    Column.SetCorrelationName(GetTokenText());
    NextToken();
  }
  // A wildcard gets the bare text *, replacing the captured source, which may carry trailing
  // blanks or a qualifier.
  if (Expression->TokenType() == ttCOLUMNREF && Expression->Name() == u"*") Column.SetTokenConstant(u"*");
}

TKVRTokenPtr TKVRExprParser::ParseSource(TKVRParseOptions ParseOptions) {
  if (!IsToken(u'(')) {
    TKVRTokenPtr Source = ParseSourceName(ParseOptions);
    // Null stands in for the derived query at argument 0; without it the join list added by
    // AddFromSource would not be at index 2.
    Source->AddArgument(nullptr);
    ParseCorrelationName(*Source, false);
    return Source;
  }
  TKVRTokenPtr Source = NewToken(ttTABLEREF, toDERIVED);
  NextToken();
  if (!IsKeyword(u"SELECT")) ExpectedError(u"SELECT");
  if (!ParseOptions.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  BeginLiteral();
  // poNoOrderBy is lifted because the parentheses end any enclosing chain, so a derived table
  // inside a set operand may have its own ORDER BY. INTO is refused.
  Source->AddArgument(ParseQuery(ExcludeOptions(ParseOptions, {poNoOrderBy, poAllowInto})));
  // Taken while the closing parenthesis is still the current token, so the text covers the query
  // without its parentheses.
  Source->SetTokenConstant(EndLiteral());
  Source->SetParentheses(true);
  SkipToken(u')');
  ParseCorrelationName(*Source, true);
  // A derived table has no name of its own; its required alias serves as both name and correlation
  // name.
  Source->SetName(Source->CorrelationName());
  return Source;
}

// Reads one to three names, shifting them left as each further one appears. For db.s.t the first
// two give source db and name s; the third moves them to database db, source s and name t. With
// two names, sales.orders ends as database sales, an empty source name and name orders, while
// Information.x keeps Information as its source name.
TKVRTokenPtr TKVRExprParser::ParseSourceName(TKVRParseOptions ParseOptions) {
  if (!IsIdentifier()) ExpectedError(u"table name");
  TKVRTokenPtr Source = NewToken(ttTABLEREF, toNONE);
  Source->SetName(GetTokenText());
  NextToken();
  if (!IsToken(u'.')) return Source;
  if (!ParseOptions.Contains(poAllowSchemaQualifier)) InvalidError(u"schema qualifier not allowed");
  NextToken();
  if (!IsIdentifier()) ExpectedError(u"table name");
  Source->SetSourceName(Source->Name());
  Source->SetName(GetTokenText());
  NextToken();
  if (IsToken(u'.')) {
    if (!ParseOptions.Contains(poAllowDatabaseQualifier)) InvalidError(u"database qualifier not allowed");
    NextToken();
    if (!IsIdentifier()) ExpectedError(u"table name");
    Source->SetDatabaseName(Source->SourceName());
    Source->SetSourceName(Source->Name());
    Source->SetName(GetTokenText());
    NextToken();
  } else if (!SameTextNoLocale(Source->SourceName(), u"Information") &&
             !SameTextNoLocale(Source->SourceName(), u"Default")) {
    // Two names are database.table unless the first is one of the two schemas.
    Source->SetDatabaseName(Source->SourceName());
    Source->SetSourceName(u"");
  }
  return Source;
}

// After AS a name must follow. Without AS an unquoted word counts as an alias only if it is not in
// SourceEndWords, so a new clause or join word that can follow a source has to be added there, or
// it would be taken as the alias.
void TKVRExprParser::ParseCorrelationName(TKVRExprToken& Token, bool Required) {
  constexpr std::u16string_view Expected = u"table or query correlation name";
  if (AcceptKeyword(u"AS")) {
    if (!IsIdentifier()) ExpectedError(Expected);
  } else if (!IsToken(tkQuotedIdentifier) && !(IsToken(tkIdentifier) && !IsOneOfKeywords(SourceEndWords))) {
    if (Required) ExpectedError(Expected);
    return;
  }
  Token.SetCorrelationName(GetTokenText());
  NextToken();
}

// Uses a fixed option set and ignores the query's own, so neither parameters nor aggregates are
// enabled here. ParseOrderByItem differs only in passing poAllowDirection for the column options.
TKVRTokenPtr TKVRExprParser::ParseGroupByItem() {
  TKVRTokenPtr Item = NewToken(ttSELECTCOLUMNREF, toNONE);
  Item->AddArgument(
      ParseCondition(TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  ParseIndexColumnOptions(*Item, TKVRParseOptions{});
  return Item;
}

TKVRTokenPtr TKVRExprParser::ParseOrderByItem() {
  TKVRTokenPtr Item = NewToken(ttSELECTCOLUMNREF, toNONE);
  Item->AddArgument(
      ParseCondition(TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  ParseIndexColumnOptions(*Item, TKVRParseOptions{poAllowDirection});
  return Item;
}

// Returns null when no set word is present, which fills position 10 of the query. The words tested
// must match those ParseQuery looks for when it sets poNoOrderBy.
TKVRTokenPtr TKVRExprParser::ParseSetOperation(TKVRParseOptions ParseOptions) {
  TKVRTokenOperator Operator;
  if (AcceptKeyword(u"UNION")) {
    Operator = AcceptKeyword(u"ALL") ? toUNIONALL : toUNION;
  } else if (AcceptKeyword(u"EXCEPT")) {
    Operator = AcceptKeyword(u"ALL") ? toEXCEPTALL : toEXCEPT;
  } else if (AcceptKeyword(u"INTERSECT")) {
    Operator = AcceptKeyword(u"ALL") ? toINTERSECTALL : toINTERSECT;
  } else {
    return nullptr;
  }
  return ParseSetOperand(ParseOptions, Operator);
}

// The operand goes through ParseQuery, which reads any further set operation itself, so a chain
// without parentheses nests to the right: in a UNION b EXCEPT c the query b holds c, and the text
// captured for b includes the EXCEPT part.
TKVRTokenPtr TKVRExprParser::ParseSetOperand(TKVRParseOptions ParseOptions, TKVRTokenOperator SetOperator) {
  const bool Parenthesised = AcceptToken(u'(');
  BeginLiteral();
  TKVRTokenPtr Query = ParseQuery(ExcludeOptions(ParseOptions, {poAllowInto}));
  Query->SetTokenConstant(EndLiteral());
  // The operator is kept on the right-hand query, in the empty clause at argument 1, and not on
  // the query to its left. ParseTableQuery makes that clause as well, so a TABLE operand works
  // here too.
  Query->ArgumentTokens(1)->SetTokenOperator(SetOperator);
  if (Parenthesised) {
    Query->SetParentheses(true);
    SkipToken(u')');
  }
  return Query;
}

// Adds two arguments: the first bound, then the one after TO, or null when TO is missing.
TKVRTokenPtr TKVRExprParser::ParseRange(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Range = NewToken(ttCLAUSE, toRANGE);
  NextToken();
  Range->AddArgument(ParsePrimary(ParseOptions));
  Range->AddArgument(AcceptKeyword(u"TO") ? ParsePrimary(ParseOptions) : nullptr);
  return Range;
}

// ---- Declarations ----

TKVRTokenPtr TKVRExprParser::ParseCollationRef() {
  if (!IsIdentifier()) ExpectedError(u"collation name");
  TKVRTokenPtr Collation = NewToken(ttCOLLATIONREF, toNONE);
  Collation->SetName(GetTokenText());
  NextToken();
  return Collation;
}

// The current token must be the opening parenthesis. DECIMAL(10) adds one argument and DECIMAL(10,
// 2) adds two, so code that reads a scale has to check the count.
void TKVRExprParser::ParseTypeParameters(TKVRExprToken& Token) {
  NextToken();
  Token.AddArgument(ParsePrimary(TKVRParseOptions{}));
  if (AcceptToken(u',')) Token.AddArgument(ParsePrimary(TKVRParseOptions{}));
  SkipToken(u')');
  Token.SetParentheses(true);
}

// Adds exactly one argument or raises an error, so that a collation added next has a steady place.
// CHAR alone becomes length 1; a varying type without a length fails if LengthRequired is set and
// otherwise gets null.
void TKVRExprParser::ParseTypeLength(TKVRExprToken& Token, bool Fixed, bool LengthRequired) {
  if (IsToken(u'(')) {
    NextToken();
    Token.AddArgument(ParsePrimary(TKVRParseOptions{}));
    SkipToken(u')');
    Token.SetParentheses(true);
  } else if (Fixed) {
    Token.AddArgument(NewConstant(dtInteger, u"1"));
  } else if (LengthRequired) {
    ExpectedTokenError(u'(');
  } else {
    Token.AddArgument(nullptr);
  }
}

void TKVRExprParser::ParseTypeCollation(TKVRExprToken& Token) {
  if (AcceptKeyword(u"COLLATE")) {
    Token.AddArgument(ParseCollationRef());
  } else {
    Token.AddArgument(nullptr);
  }
}

// Returns false only when Optional is set and no type word matches; no token has been consumed
// then and Token is unchanged. Otherwise it fills Token and returns true, or raises an error.
bool TKVRExprParser::ParseDataType(TKVRExprToken& Token, TKVRParseOptions /*ParseOptions*/, bool Optional,
                                   bool LengthRequired) {
  // Saved before the words are consumed. Only the first one is kept, as the user wrote it: DOUBLE
  // PRECISION leaves DOUBLE.
  const std::u16string FirstWord = GetRawTokenText();
  int32_t Type = dtNone;
  int32_t SubType = 0;
  // What follows the type words: nothing, (p [, s]), a length with a collation, a length alone.
  enum { None, Precision, OptionalPrecision, Text, Bytes, Collated } Tail = None;
  bool Fixed = false;
  if (AcceptKeyword(u"BOOLEAN") || AcceptKeyword(u"BOOL")) {
    Type = dtBoolean;
  } else if (AcceptKeyword(u"SMALLINT")) {
    Type = dtSmallInt;
  } else if (AcceptKeyword(u"INTEGER") || AcceptKeyword(u"INT")) {
    Type = dtInteger;
  } else if (AcceptKeyword(u"BIGINT")) {
    Type = dtBigInt;
  } else if (AcceptKeyword(u"DECIMAL") || AcceptKeyword(u"NUMERIC")) {
    Type = dtDecimal;
    Tail = Precision;
  } else if (AcceptKeyword(u"FLOAT")) {
    Type = dtFloat;
    Tail = OptionalPrecision;
  } else if (AcceptKeyword(u"DOUBLE")) {
    SkipKeyword(u"PRECISION");
    Type = dtFloat;
  } else if (AcceptKeyword(u"CHARACTER") || AcceptKeyword(u"CHAR")) {
    Type = dtCharacter;
    Tail = Text;
    if (AcceptKeyword(u"VARYING")) {
      SubType = subVarLength;
    } else if (AcceptKeyword(u"LARGE")) {
      SkipKeyword(u"OBJECT");
      // CHAR LARGE OBJECT is a CLOB in longer form, so type, subtype and tail are all replaced
      // with the values the CLOB branch uses.
      Type = dtLargeObject;
      SubType = subCLOB;
      Tail = Collated;
    } else {
      SubType = subFixedLength;
      Fixed = true;
    }
  } else if (AcceptKeyword(u"VARCHAR")) {
    Type = dtCharacter;
    Tail = Text;
  } else if (AcceptKeyword(u"CLOB")) {
    Type = dtLargeObject;
    SubType = subCLOB;
    Tail = Collated;
  } else if (AcceptKeyword(u"GUID")) {
    Type = dtCharacter;
    SubType = subGUID;
    Tail = Collated;
  } else if (AcceptKeyword(u"BYTE")) {
    Type = dtByte;
    Tail = Bytes;
    if (!AcceptKeyword(u"VARYING")) {
      SubType = subFixedLength;
      Fixed = true;
    }
  } else if (AcceptKeyword(u"VARBYTE")) {
    Type = dtByte;
    Tail = Bytes;
  } else if (AcceptKeyword(u"BINARY")) {
    SkipKeyword(u"LARGE");
    SkipKeyword(u"OBJECT");
    Type = dtLargeObject;
  } else if (AcceptKeyword(u"BLOB")) {
    Type = dtLargeObject;
  } else if (AcceptKeyword(u"DATE")) {
    Type = dtDate;
  } else if (AcceptKeyword(u"TIME")) {
    Type = dtTime;
  } else if (AcceptKeyword(u"TIMESTAMP")) {
    Type = dtTimeStamp;
  } else if (AcceptKeyword(u"INTERVAL")) {
    Token.SetTokenConstant(FirstWord);
    if (!ParseIntervalQualifier(Token)) ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    // Returns before the shared assignments below, which would store dtNone over the type.
    return true;
  } else {
    if (Optional) return false;
    ExpectedError(u"data type");
  }
  Token.SetTokenConstant(FirstWord);
  Token.SetDataType(Type);
  Token.SetSubType(SubType);
  switch (Tail) {
    case Precision:
      if (IsToken(u'(')) {
        ParseTypeParameters(Token);
      } else {
        // DECIMAL without parentheses gets two nulls for precision and scale, whereas FLOAT
        // without them gets no arguments.
        Token.AddArgument(nullptr);
        Token.AddArgument(nullptr);
      }
      break;
    case OptionalPrecision:
      if (IsToken(u'(')) ParseTypeParameters(Token);
      break;
    case Text:
      ParseTypeLength(Token, Fixed, LengthRequired);
      ParseTypeCollation(Token);
      break;
    case Bytes:
      ParseTypeLength(Token, Fixed, LengthRequired);
      break;
    case Collated:
      // These types take no length here, but the null keeps the collation second, as it is for
      // CHAR and VARCHAR.
      Token.AddArgument(nullptr);
      ParseTypeCollation(Token);
      break;
    case None:
      break;
  }
  return true;
}

// Adds exactly four arguments, for DATE, TIME, DECIMAL and BOOLEAN, with null for a clause not
// written. The clauses are read only in this order: after TIME FORMAT a DATE clause is no longer
// looked for and stays the current token.
void TKVRExprParser::ParseFormatClauses(TKVRExprToken& Token) {
  const TKVRParseOptions NoOptions;
  if (AcceptKeyword(u"DATE")) {
    SkipKeyword(u"FORMAT");
    Token.AddArgument(ParsePrimary(NoOptions));
  } else {
    Token.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"TIME")) {
    SkipKeyword(u"FORMAT");
    TKVRTokenPtr Format = ParsePrimary(NoOptions);
    TKVRExprToken& FormatRef = *Format;
    Token.AddArgument(std::move(Format));
    if (AcceptKeyword(u"AM")) {
      SkipKeyword(u"LITERAL");
      // The AM and PM literals become arguments of the time format token itself, not of Token;
      // both are given or both are null.
      FormatRef.AddArgument(ParsePrimary(NoOptions));
      SkipKeyword(u"PM");
      SkipKeyword(u"LITERAL");
      FormatRef.AddArgument(ParsePrimary(NoOptions));
    } else {
      FormatRef.AddArgument(nullptr);
      FormatRef.AddArgument(nullptr);
    }
  } else {
    Token.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"DECIMAL")) {
    SkipKeyword(u"CHAR");
    Token.AddArgument(ParsePrimary(NoOptions));
  } else {
    Token.AddArgument(nullptr);
  }
  if (IsKeyword(u"BOOLEAN")) {
    TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TKVRExprToken& ClauseRef = *Clause;
    Token.AddArgument(std::move(Clause));
    SkipKeyword(u"TRUE");
    SkipKeyword(u"LITERAL");
    // Argument 0 is the text for true and argument 1 the text for false; no comma is read between
    // them.
    ClauseRef.AddArgument(ParsePrimary(NoOptions));
    SkipKeyword(u"FALSE");
    SkipKeyword(u"LITERAL");
    ClauseRef.AddArgument(ParsePrimary(NoOptions));
  } else {
    Token.AddArgument(nullptr);
  }
}

}  // namespace kvr
