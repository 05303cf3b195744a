// Name resolution and scopes: column references searched through the enclosing queries, variables and
// parameters of blocks and routines, dynamic parameters, cursors, declared statements, labels,
// collations, the binding of FROM sources, and the release walk that undoes what binding opened.
#include <algorithm>
#include <memory>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

// A null token and an index past the end both give nullptr, so nested calls can reach through
// optional levels without a test at each one. A slot inside the list may also hold null, so
// callers test the answer either way.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// Argument 0 of a reference is its index clause, and the index expression sits one level deeper,
// as argument 0 of that clause.
bool HasIndexArgument(const TKVRExprToken* Token) {
  return ArgumentOrNull(Token, 0) != nullptr;
}

// The collation of a COLLATE clause among the token's arguments (argument 1); nullptr when none.
const TKVRExprToken* CollateClauseName(const TKVRExprToken* Token) {
  const TKVRExprToken* Clause = ArgumentOrNull(Token, 1);
  if (Clause == nullptr || Clause->TokenOperator() != toCOLLATE) return nullptr;
  return ArgumentOrNull(Clause, 0);
}

// Argument 1 of a query carries its set operator. The clause may be present with toNONE, so its
// presence alone does not make the query a right side.
bool IsSetOperationRight(const TKVRExprToken* Query) {
  const TKVRExprToken* SetClause = ArgumentOrNull(Query, 1);
  return SetClause != nullptr && SetClause->TokenOperator() != toNONE;
}

bool IsDerivedSource(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttTABLEREF && Token->TokenOperator() == toDERIVED;
}

bool IsCreateStatement(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenOperator() == toCREATE;
}

// A correlation name hides the table name: FROM T A, T B gives the names A and B, which do not
// clash, while FROM T, T gives T twice.
const std::u16string& EffectiveName(const TKVRExprToken* Source) {
  return Source->CorrelationName().empty() ? Source->Name() : Source->CorrelationName();
}

bool IsLoopStatement(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttCONTROL &&
         (Token->TokenOperator() == toLOOP || Token->TokenOperator() == toREPEAT ||
          Token->TokenOperator() == toWHILE);
}

}  // namespace

void TKVRExprValidater::FillNameControls() {
  // The table is indexed by the distance from toFirstControl, so an operator entered here must not
  // come before it in the enumeration.
  for (TKVRTokenOperator Operator : {toITERATE, toLEAVE, toRETRY})
    FControlsTable[Operator - toFirstControl] = &TKVRExprValidater::ValidateLabelControl;
  FControlsTable[toUSEDB - toFirstControl] = &TKVRExprValidater::ValidateUseDb;
}

void TKVRExprValidater::ValidateLabelControl(TKVRExprToken* Statement) {
  ResolveLabel(Statement);
}

void TKVRExprValidater::ValidateUseDb(TKVRExprToken* Statement) {
  FExpr->BeginUseDatabase(ArgumentOrNull(Statement, 0));
  // The release walk ends only the switches that began, also after a failed validation.
  Statement->SetDatabaseOpen(true);
}

// Inside a block an unqualified name is tried as a variable, then as a parameter, and only then as
// a column, so a variable hides a column of the same name. A qualified name skips the first two.
void TKVRExprValidater::ValidateColumnRef(TKVRExprToken* Token) {
  if (Token->Name() == u"*") {
    // A bare star stays unbound because it stands for no single source; a qualified one such as
    // A.* is bound to the source it names.
    if (!Token->SourceName().empty()) ResolveColumnSource(Token);
    return;
  }
  if (Token->SourceName().empty() && Token->OwnerBlock() != nullptr) {
    bool Found = ResolveVariable(Token, false);
    if (Found) {
      // Argument 0 is the index clause and its own argument 0 the expression. It is validated here
      // because this path returns before any of the column steps.
      if (TKVRExprToken* Index = ArgumentOrNull(Token, 0)) ValidateExpr(ArgumentOrNull(Index, 0));
    } else if (ResolveParam(Token, false)) {
      Token->SetTokenType(ttPARAMREF);
      Found = true;
    }
    if (Found) {
      // The order matters: the lookup has already assigned the declared type, ResolveCollations
      // then binds the name in the COLLATE clause, and only after that is the collation read from
      // that name and set on the reference.
      ResolveCollations(Token);
      if (const TKVRExprToken* Collation = CollateClauseName(Token)) Token->SetCollation(Collation->Collation());
      if (FTransformBooleans) TransformBoolean(Token);
      return;
    }
  }
  if (Token->TokenType() == ttCOLUMNREF) {
    // This call can change the token's type, which is why the type is tested again below. A token
    // that became a row column needs a source by now; one that is still a plain column without a
    // source goes on to the FROM search.
    FExpr->ResolveRowColumn(Token);
    if (Token->TokenType() == ttROWCOLUMNREF && Token->SourceToken() == nullptr)
      InvalidExpressionError(Token, u"the column reference must be prefaced with a row identifier");
  }
  if (Token->TokenType() == ttCOLUMNREF && Token->SourceToken() == nullptr) ResolveColumnSource(Token);
  // The token's own type is passed as the accepted kind, so a column and a row column both go
  // through, whichever the steps above left.
  BindSymbol(Token, Token->TokenType(), true);
  ResolveCollations(Token);
  if (const TKVRExprToken* Collation = CollateClauseName(Token)) Token->SetCollation(Collation->Collation());
  FExpr->ColumnFound(Token);
  if (FTransformBooleans) TransformBoolean(Token);
}

// An array's index is validated first, then the name is looked up as a variable and after that as
// a parameter. A token already marked as a parameter is looked up among the parameters alone.
void TKVRExprValidater::ValidateVariableRef(TKVRExprToken* Token) {
  if (Token->TokenType() == ttARRAYELEMENTREF) ValidateExpr(ArgumentOrNull(ArgumentOrNull(Token, 0), 0));
  if (Token->TokenType() == ttPARAMREF) {
    ResolveParam(Token, true);
    return;
  }
  if (ResolveVariable(Token, false)) return;
  if (ResolveParam(Token, false)) {
    Token->SetTokenType(ttPARAMREF);
    return;
  }
  // Both quiet lookups have failed by now; the variable search is repeated just to raise its
  // error, so the message speaks of a variable and not of a parameter.
  ResolveVariable(Token, true);
}

void TKVRExprValidater::BindSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) {
  // An unqualified column that ResolveColumnSource could not place arrives here with no source,
  // since that search raises an error for qualified names only. With a default schema or table
  // name it still goes on to ResolveSymbol.
  if (Token->TokenType() == ttCOLUMNREF && Token->SourceToken() == nullptr && Token->SourceName().empty() &&
      FExpr->GetDefaultSchemaName(Token).empty() && FExpr->GetDefaultTableName(Token).empty()) {
    // No scope and no default table names it: the reference is of no kind the place accepts. The
    // message quotes the reference as written, so its kind is cleared only afterwards.
    const std::u16string Text = TokenText(Token);
    Token->SetTokenType(ttNONE);
    // Within a query a column was expected; outside one, only a variable, an array or an array
    // element could have stood there.
    const std::u16string Expected = Token->OwnerQuery() != nullptr
                                        ? GetTokenTypesText({ttCOLUMNREF})
                                        : GetTokenTypesText({ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
    const TKVRExprToken* Place = Token->FirstTokenInText();
    FExpr->ExprError(FormatString(SKVRExpectedFound, Expected, Text), Place->Line(), Place->Col());
    return;
  }
  CheckTokenType(Token, {Kind});
  FExpr->ResolveSymbol(Token, Kind, IncludeTemporary);
}

// Pass 1 compares the qualifier with the correlation name, or with the table name where there is
// none; pass 2 compares it with the table name alone. For FROM T A and the reference T.X, pass 1
// compares A with T and fails, and pass 2 matches. Pass 1 goes through all reachable queries
// first, so an outer source visible as T wins over an inner T renamed to A.
void TKVRExprValidater::ResolveColumnSource(TKVRExprToken* Token) {
  const bool Qualified = !Token->SourceName().empty();
  const bool AllColumns = Token->Name() == u"*";
  for (int32_t Pass = 1; Pass <= (Qualified ? 2 : 1); ++Pass) {
    TKVRExprToken* Query = Token->OwnerQuery();
    while (Query != nullptr) {
      if (TKVRExprToken* From = ArgumentOrNull(Query, 6)) {
        for (int32_t I = 0; I < From->NumArguments(); ++I) {
          TKVRExprToken* Source = From->ArgumentTokens(I);
          if (Source == nullptr) continue;
          bool Found;
          // Sources are tried in FROM order and the first that has the column is taken; a later
          // source with the same column is not looked at.
          if (!Qualified)
            Found = AllColumns || FExpr->SourceHasColumn(Source, Token);
          else if (Pass == 1)
            Found = Source->CorrelationName().empty() ? SameTextNoLocale(Source->Name(), Token->SourceName())
                                                      : SameTextNoLocale(Source->CorrelationName(), Token->SourceName());
          else
            Found = SameTextNoLocale(Source->Name(), Token->SourceName());
          if (Found) {
            Token->SetSourceToken(Source);
            return;
          }
        }
      }
      const TKVRExprToken* Upper = Query->UpperToken();
      const bool RightSide = IsSetOperationRight(Query);
      // The search climbs from a subquery to its outer query, but not out of a derived table or a
      // query under CREATE, whose columns cannot depend on the rows around them. The right side of
      // a set operation has its own branch below.
      if (Upper != nullptr && !IsDerivedSource(Upper) && !IsCreateStatement(Upper) &&
          !IsCreateStatement(Upper->UpperToken()) && !RightSide) {
        TKVRExprToken* Outer = Query->OwnerQuery();
        if (Outer != nullptr) Query->SetTokenOperator(toCORRELATED);
        Query = Outer;
      } else if (RightSide) {
        Query = OwnerBaseQuery(Query);
      } else {
        Query = nullptr;
      }
    }
  }
  // An unqualified name that was not found is left without a source and without an error here;
  // BindSymbol decides what becomes of it.
  if (Qualified) ExpectedTokenTypesError(Token, {ttCOLUMNREF});
}

// Blocks are searched from the innermost outwards and the first fitting declaration wins, so an
// inner variable hides an outer one. A block's argument 0 is its declaration list, and argument 0
// of a declaration is its list of names. On success the token gets its kind, its declaration and
// the declared type; on failure it is left unchanged, so callers can try another kind.
bool TKVRExprValidater::ResolveVariable(TKVRExprToken* Token, bool RaiseIfMissing) {
  const bool Indexed = HasIndexArgument(Token);
  for (TKVRExprToken* Block = Token->OwnerBlock(); Block != nullptr; Block = Block->OwnerBlock()) {
    const TKVRExprToken* Declarations = ArgumentOrNull(Block, 0);
    for (int32_t D = 0; Declarations != nullptr && D < Declarations->NumArguments(); ++D) {
      const TKVRExprToken* Names = ArgumentOrNull(Declarations->ArgumentTokens(D), 0);
      for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N) {
        TKVRExprToken* Declared = Names->ArgumentTokens(N);
        if (Declared == nullptr || !SameTextNoLocale(Declared->Name(), Token->Name())) continue;
        if (Declared->TokenType() == ttARRAY) {
          // The array's name alone refers to the whole array, and with an index to one element.
          Token->SetTokenType(Indexed ? ttARRAYELEMENTREF : ttARRAYREF);
        } else if (Declared->TokenType() == ttVARIABLE && !Indexed) {
          Token->SetTokenType(ttVARIABLEREF);
        } else {
          // A scalar with an index, or a declaration of another kind, does not end the search:
          // X[1] passes over an inner scalar X and can still reach an array X in an outer block.
          continue;
        }
        Token->SetSourceToken(Declared);
        Token->AssignType(*Declared);
        return true;
      }
    }
  }
  if (RaiseIfMissing) InvalidExpressionError(Token, u"the referenced variable does not exist");
  return false;
}

// Sets the declaration and its type but not the token's kind; callers whose token is not yet a
// parameter reference set ttPARAMREF themselves. Outside a routine there is no list, and the
// lookup fails like one for an unknown name.
bool TKVRExprValidater::ResolveParam(TKVRExprToken* Token, bool RaiseIfMissing) {
  const TKVRExprToken* Params = ArgumentOrNull(Token->OwnerRoutine(), 0);
  for (int32_t I = 0; Params != nullptr && I < Params->NumArguments(); ++I) {
    TKVRExprToken* Param = Params->ArgumentTokens(I);
    if (Param == nullptr || !SameTextNoLocale(Param->Name(), Token->Name())) continue;
    Token->SetSourceToken(Param);
    Token->AssignType(*Param);
    return true;
  }
  if (RaiseIfMissing) InvalidExpressionError(Token, u"the referenced parameter does not exist");
  return false;
}

// Each marker adds a parameter of its own to the statement query's list, where the list's Position
// says at which place the next one goes. With three entries and Position 1, the new one becomes
// entry 1, the old entries 1 and 2 become 2 and 3, and Position becomes 2.
void TKVRExprValidater::ResolveDynamicParam(TKVRExprToken* Token) {
  TKVRExprToken* StatementQuery = OwnerStatementQuery(Token);
  TKVRExprToken* List = ArgumentOrNull(StatementQuery, 0);
  if (List != nullptr) {
    auto Param = std::make_unique<TKVRExprToken>();
    Param->SetTokenType(ttDYNPARAM);
    Param->SetTokenOperator(FParamOperator);
    // The number comes from the validater's running count and not from the place in the list, so a
    // name need not agree with the parameter's index.
    Param->SetName(u"Parameter" + IntegerToStr(FParamNum));
    Param->AssignPos(*Token);
    const int32_t Position = std::max(List->Position(), 0);
    Param->SetPosition(Position);
    // Position may lie beyond the entries present; the insertion then goes to the end of the list.
    const int32_t Index = std::min(Position, List->NumArguments());
    Token->SetSourceToken(List->InsertArgument(Index, std::move(Param)));
    // Parameters after the new one moved up a place; their positions follow, so each is its index.
    for (int32_t I = Index + 1; I < List->NumArguments(); ++I)
      if (List->ArgumentTokens(I) != nullptr) List->ArgumentTokens(I)->SetPosition(I);
    List->SetPosition(Position + 1);
    ++FParamNum;
  }
  // Without a parameter list, only a token that already had its source gets past this point.
  if (Token->SourceToken() == nullptr)
    InvalidExpressionError(Token, u"the referenced dynamic parameter does not exist");
}

void TKVRExprValidater::ResolveCursor(TKVRExprToken* Token) {
  for (TKVRExprToken* Block = Token->OwnerBlock(); Block != nullptr; Block = Block->OwnerBlock()) {
    const TKVRExprToken* Declarations = ArgumentOrNull(Block, 0);
    for (int32_t D = 0; Declarations != nullptr && D < Declarations->NumArguments(); ++D) {
      // Only the first name of a declaration is examined, as a cursor is expected to stand there.
      TKVRExprToken* First = ArgumentOrNull(ArgumentOrNull(Declarations->ArgumentTokens(D), 0), 0);
      if (First != nullptr && First->TokenType() == ttCURSOR && SameTextNoLocale(First->Name(), Token->Name())) {
        Token->SetSourceToken(First);
        return;
      }
    }
  }
  InvalidExpressionError(Token, u"the referenced cursor does not exist");
}

void TKVRExprValidater::ResolveStatement(TKVRExprToken* Token) {
  for (TKVRExprToken* Block = Token->OwnerBlock(); Block != nullptr; Block = Block->OwnerBlock()) {
    const TKVRExprToken* Declarations = ArgumentOrNull(Block, 0);
    for (int32_t D = 0; Declarations != nullptr && D < Declarations->NumArguments(); ++D) {
      const TKVRExprToken* Names = ArgumentOrNull(Declarations->ArgumentTokens(D), 0);
      TKVRExprToken* First = ArgumentOrNull(Names, 0);
      if (First != nullptr && First->TokenType() == ttCURSOR) {
        // A cursor carries its statement as argument 1. The name is compared with that
        // statement's, not the cursor's, and the token is bound to the statement inside the
        // cursor.
        TKVRExprToken* Statement = ArgumentOrNull(First, 1);
        if (Statement != nullptr && SameTextNoLocale(Statement->Name(), Token->Name())) {
          Token->SetSourceToken(Statement);
          return;
        }
        continue;
      }
      for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N) {
        TKVRExprToken* Declared = Names->ArgumentTokens(N);
        if (Declared != nullptr && Declared->TokenType() == ttSTATEMENT &&
            SameTextNoLocale(Declared->Name(), Token->Name())) {
          Token->SetSourceToken(Declared);
          return;
        }
      }
    }
  }
  InvalidExpressionError(Token, u"the referenced statement does not exist");
}

// RETRY ignores labels and takes the outermost block. ITERATE and LEAVE climb block by block and
// stop at the first fitting target; with an empty label, the nearest named block or loop fits.
void TKVRExprValidater::ResolveLabel(TKVRExprToken* Token) {
  const TKVRTokenOperator Operator = Token->TokenOperator();
  const std::u16string& Label = Token->Name();
  TKVRExprToken* Target = nullptr;
  TKVRExprToken* Outermost = nullptr;
  for (TKVRExprToken* Block = Token->OwnerBlock(); Block != nullptr && Target == nullptr;
       Block = Block->OwnerBlock()) {
    Outermost = Block;
    if (Operator == toRETRY) continue;
    const bool Named = Block->TokenOperator() == toNAMED;
    // A block that is unnamed or has another label can still be the body of a loop. The loop is
    // reached through the block's upper token, and the label is then compared with the loop's
    // name. With an empty label, any such loop will do.
    if (!Named || (!Label.empty() && !SameTextNoLocale(Label, Block->Name()))) {
      TKVRExprToken* Owner = Block->UpperToken();
      if (IsLoopStatement(Owner) && (Label.empty() || SameTextNoLocale(Owner->Name(), Label))) Target = Owner;
    } else if (Operator == toLEAVE) {
      Target = Block;
    } else {
      InvalidExpressionError(Token, u"ITERATE not allowed in non-looping statement block");
    }
  }
  if (Target == nullptr && Operator == toRETRY) Target = Outermost;
  if (Target == nullptr)
    InvalidExpressionError(Token, Label.empty() ? u"ITERATE or LEAVE not allowed outside of block"
                                                : u"the referenced label does not exist");
  Token->SetSourceToken(Target);
}

// Binds the collation name of each COLLATE clause among the arguments; callers run it before they
// read the collation from that name.
void TKVRExprValidater::ResolveCollations(TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Clause = Token->ArgumentTokens(I);
    if (Clause == nullptr || Clause->TokenOperator() != toCOLLATE) continue;
    if (TKVRExprToken* Name = ArgumentOrNull(Clause, 0)) BindSymbol(Name, ttCOLLATIONREF, true);
  }
}

void TKVRExprValidater::CheckDuplicateSource(TKVRExprToken* Query, TKVRExprToken* Source) {
  const TKVRExprToken* From = ArgumentOrNull(Query, 6);
  for (int32_t I = 0; From != nullptr && I < From->NumArguments(); ++I) {
    const TKVRExprToken* Earlier = From->ArgumentTokens(I);
    // Reaching the source itself ends the comparison, so it is checked against earlier ones only,
    // and in FROM T, T the error points at the second T.
    if (Earlier == Source) return;
    if (Earlier != nullptr && SameTextNoLocale(EffectiveName(Earlier), EffectiveName(Source)))
      InvalidExpressionError(Source, u"duplicate table or table correlation name found");
  }
}

// Gives each source its FROM index as position, validates a derived table's query before binding
// the derived table itself, and opens a qualified database before the table name is resolved.
// UnlockSource closes that database again.
void TKVRExprValidater::ValidateSources(TKVRExprToken* Query, bool IncludeTemporary) {
  TKVRExprToken* From = ArgumentOrNull(Query, 6);
  if (From == nullptr) return;
  if (From->NumArguments() == 0) ExpectedError(From, u"table name");
  for (int32_t I = 0; I < From->NumArguments(); ++I) {
    TKVRExprToken* Source = From->ArgumentTokens(I);
    Source->SetPosition(I);
    if (IsDerivedSource(Source) && ArgumentOrNull(Source, 0) != nullptr)
      ValidateQuery(Source->ArgumentTokens(0), true);
    FExpr->OpenQualifiedDatabase(Source);
    BindSymbol(Source, ttTABLEREF, IncludeTemporary);
    FExpr->TableFound(Source);
  }
}

void TKVRExprValidater::UnlockExpr(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttBINARY: {
      // A long AND or OR chain nests to the left, so it is walked in a loop, and recursion goes
      // only into the operands. For A AND B AND C the deepest node comes last in the chain: A is
      // released first, then B from that node, then C from the top.
      const auto Chain = LeftChain(Token);
      UnlockExpr(Chain.back()->LeftToken());
      for (size_t I = Chain.size(); I-- > 0;) UnlockExpr(Chain[I]->RightToken());
      break;
    }
    case ttEXTBINARY:
    case ttROWVALUE:
    case ttFUNCREF:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) UnlockExpr(Token->ArgumentTokens(I));
      // A toUDF function may hold a qualified database of its own, which is closed after its
      // arguments have been released.
      if (Token->TokenType() == ttFUNCREF && Token->TokenOperator() == toUDF) FExpr->CloseQualifiedDatabase(Token);
      break;
    case ttUNARY: UnlockExpr(Token->LeftToken()); break;
    case ttQUERY: UnlockQuery(Token); break;
    default: break;
  }
}

// Conditions are walked here as well as in UnlockQuery because push-down moves them out of WHERE
// into source and join lists; a subquery that moved along would otherwise not be released. The
// source's own database is closed last.
void TKVRExprValidater::UnlockSource(TKVRExprToken* Source) {
  if (Source == nullptr) return;
  if (const TKVRExprToken* Conditions = ArgumentOrNull(Source, 1))
    for (int32_t C = 0; C < Conditions->NumArguments(); ++C) UnlockExpr(Conditions->ArgumentTokens(C));
  if (const TKVRExprToken* Joins = ArgumentOrNull(Source, 2))
    for (int32_t J = 0; J < Joins->NumArguments(); ++J) {
      const TKVRExprToken* Join = Joins->ArgumentTokens(J);
      for (int32_t C = 0; Join != nullptr && C < Join->NumArguments(); ++C) UnlockExpr(Join->ArgumentTokens(C));
    }
  if (IsDerivedSource(Source)) UnlockQuery(ArgumentOrNull(Source, 0));
  FExpr->CloseQualifiedDatabase(Source);
}

// Reaches what binding opened through the select list (argument 2), the sources (6) and WHERE (7).
// The absent clauses of a partly built query are skipped, so the walk also works after a failed
// validation.
void TKVRExprValidater::UnlockQuery(TKVRExprToken* Query) {
  if (Query == nullptr) return;
  if (const TKVRExprToken* Select = ArgumentOrNull(Query, 2))
    for (int32_t I = 0; I < Select->NumArguments(); ++I) UnlockExpr(ArgumentOrNull(Select->ArgumentTokens(I), 0));
  if (const TKVRExprToken* From = ArgumentOrNull(Query, 6))
    for (int32_t I = 0; I < From->NumArguments(); ++I) UnlockSource(From->ArgumentTokens(I));
  if (const TKVRExprToken* Where = ArgumentOrNull(Query, 7))
    for (int32_t I = 0; I < Where->NumArguments(); ++I) UnlockExpr(Where->ArgumentTokens(I));
  // Argument 10 may hold a further query, which is released in the same way; the recursion ends
  // where there is none.
  UnlockQuery(ArgumentOrNull(Query, 10));
}

}  // namespace kvr
