// The procedural language of routine and script bodies: blocks with declarations, statement lists,
// RETURN and the FINALLY and EXCEPTION clauses, labels, and one parse routine per procedural
// statement. The executor walks the tree by argument position, so an absent part keeps its slot.
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Words that stand where a statement starts and so are never read as its label.
constexpr std::u16string_view StatementStartWords[] = {
    u"BEGIN", u"END",      u"DECLARE", u"RAISE",    u"RETRY",  u"SET",     u"LOG",     u"ABORT",
    u"IF",    u"ELSE",     u"CASE",    u"ITERATE",  u"LEAVE",  u"LOOP",    u"REPEAT",  u"WHILE",
    u"FOR",   u"USE",      u"START",   u"ROLLBACK", u"COMMIT", u"OPEN",    u"CLOSE",   u"REFRESH",
    u"FETCH", u"CALL",     u"PREPARE", u"EXECUTE",  u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"};

// The words a labelled statement may begin with.
constexpr std::u16string_view LabelledWords[] = {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"};

// Words that end the statement list of a named block, of an unnamed one (a branch or a loop body, and
// a FINALLY clause) and of an EXCEPTION clause.
constexpr std::u16string_view NamedListEnd[] = {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"};
// ELSEIF, ELSE, WHEN and UNTIL belong to the IF, CASE or REPEAT around the list. They stop it
// unread, so that the owning statement can test for them itself.
constexpr std::u16string_view UnnamedListEnd[] = {u"END",  u"FINALLY", u"EXCEPTION", u"ELSEIF",
                                                  u"ELSE", u"WHEN",    u"UNTIL",     u"RETURN"};
// The branch words are needed here too, because an unnamed block may carry a handler. FINALLY is
// not among them: ParseBlock takes either a FINALLY or an EXCEPTION clause for one block, not
// both.
constexpr std::u16string_view ExceptionListEnd[] = {u"END",  u"EXCEPTION", u"ELSEIF", u"ELSE",
                                                    u"WHEN", u"UNTIL",     u"RETURN"};

}  // namespace

// ---- Blocks and lists ----

std::u16string TKVRExprParser::ParseLabel() {
  // An empty result means that no label was written, and nothing has been consumed in that case.
  // Either way the current token on return is the word that begins the statement.
  if (IsOneOfKeywords(StatementStartWords)) return std::u16string();
  if (!IsIdentifier()) ExpectedError(u"label name");
  // The text has to be taken before NextToken moves on to the colon.
  std::u16string Label = GetTokenText();
  NextToken();
  SkipToken(u':');
  // Only blocks and loops can carry a label, so "X: SET ..." ends in an error here. The word
  // itself is checked but not consumed.
  if (!IsOneOfKeywords(LabelledWords)) ExpectedError(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
  return Label;
}

// Appends one argument to Clause per statement and stops in front of the first end word, which the
// caller has to consume. An empty list is accepted and leaves Clause without arguments. Since
// RETURN is in each of the end lists, it is never parsed as an ordinary statement but is left for
// ParseBlock.
void TKVRExprParser::ParseStatementList(TKVRExprToken& Clause, TKVRParseOptions ParseOptions,
                                        std::span<const std::u16string_view> EndWords) {
  while (!IsOneOfKeywords(EndWords)) {
    const std::u16string Label = ParseLabel();
    if (IsKeyword(u"BEGIN")) {
      // BEGIN goes straight to ParseBlock, because a block written as a statement is a named one,
      // even when it has no label. The option is added for this call only and does not reach the
      // sibling statements.
      Clause.AddArgument(ParseBlock(IncludeOptions(ParseOptions, {poRequireNamedBlock}), Label));
    } else {
      Clause.AddArgument(ParseControl(ParseOptions, Label));
    }
  }
}

// Builds the same four slots for both kinds of block: declarations, statements, RETURN and the
// FINALLY or EXCEPTION clause. The first two are always clauses, possibly empty, and the last two
// may be null. A named block is enclosed in BEGIN and END. An unnamed one has neither and leaves
// its closing word to the statement that contains it.
TKVRTokenPtr TKVRExprParser::ParseBlock(TKVRParseOptions ParseOptions, const std::u16string& LabelName) {
  const TKVRNestingGuard Nesting(*this);
  const bool Named = ParseOptions.Contains(poRequireNamedBlock);
  TKVRTokenPtr Block;
  if (Named) {
    // This only checks for BEGIN. The word stays current until NextToken below.
    ExpectKeyword(u"BEGIN");
    Block = NewToken(ttBLOCK, toNAMED);
    Block->SetName(LabelName);
    NextToken();
  } else {
    Block = NewToken(ttBLOCK, toNONE);
  }
  // An unnamed block gets this clause too, always empty, so that the statements are at position 1
  // in both kinds.
  TKVRExprToken& Declarations = *Block->AddArgument(NewToken(ttBLOCKCLAUSE, toNONE));
  if (Named) {
    // Declarations are allowed only in this leading run. The options for the statement list drop
    // poAllowDeclarations again, so a DECLARE after the first statement is refused by the check in
    // ParseDeclare.
    const TKVRParseOptions DeclarationOptions =
        IncludeOptions(ParseOptions, {poAllowDeclarations, poRequireLineTerm});
    while (IsKeyword(u"DECLARE")) Declarations.AddArgument(ParseControl(DeclarationOptions, std::u16string()));
  }

  // Everything inside a block needs a line terminator, even if the block itself does not.
  // poRequireNamedBlock is dropped because it describes this block alone, and ParseStatementList
  // adds it again where it meets a BEGIN.
  TKVRParseOptions Nested =
      ExcludeOptions(IncludeOptions(ParseOptions, {poRequireLineTerm}), {poAllowDeclarations, poRequireNamedBlock});
  // The RETURN test below reads ParseOptions, not Nested. A branch may therefore end in RETURN
  // itself, while the statements inside that branch no longer receive the option.
  if (!Named) Nested.Exclude(poRequireReturn);
  TKVRExprToken& Statements = *Block->AddArgument(NewToken(ttBLOCKCLAUSE, toNONE));
  if (Named) {
    ParseStatementList(Statements, Nested, NamedListEnd);
  } else {
    ParseStatementList(Statements, Nested, UnnamedListEnd);
  }

  if (IsKeyword(u"RETURN")) {
    // Despite its name the option permits RETURN rather than demanding it: a block without one
    // just gets a null slot. RETURN can only follow the statement list, and it comes before a
    // FINALLY or EXCEPTION clause.
    if (!ParseOptions.Contains(poRequireReturn)) InvalidError(u"RETURN statement not allowed");
    // Called while RETURN is still the current token, before NextToken moves on to the expression.
    MarkControlLine();
    TKVRExprToken& Return = *Block->AddArgument(NewToken(ttCONTROL, toRETURN));
    NextToken();
    Return.AddArgument(ParseCondition(ParseOptions));
    SkipToken(LineTerm());
  } else {
    Block->AddArgument(nullptr);
  }

  if (IsKeyword(u"FINALLY")) {
    TKVRExprToken& Finally = *Block->AddArgument(NewToken(ttBLOCKCLAUSE, toNONE));
    NextToken();
    ParseStatementList(Finally, Nested, UnnamedListEnd);
  } else if (IsKeyword(u"EXCEPTION")) {
    TKVRExprToken& Handler = *Block->AddArgument(NewToken(ttBLOCKCLAUSE, toNONE));
    // Both clauses share slot 3 and the same token type, so this ID is what marks the clause as an
    // EXCEPTION handler.
    Handler.SetTokenID(1);
    NextToken();
    // poAllowExceptionHandling is what lets a plain RAISE through in ParseRaise. It is passed down
    // to blocks nested in the handler, but a FINALLY clause does not add it.
    ParseStatementList(Handler, IncludeOptions(Nested, {poAllowExceptionHandling}), ExceptionListEnd);
  } else {
    Block->AddArgument(nullptr);
  }

  // The word that ended an unnamed block, such as END, ELSE or UNTIL, is still current here and
  // belongs to the enclosing statement.
  if (!Named) return Block;
  SkipKeyword(u"END");
  // The line terminator has precedence. A nested block inherits poCheckEndRoutine but always has
  // poRequireLineTerm as well, so the end-of-input check applies only to a block that was started
  // without the latter.
  if (ParseOptions.Contains(poRequireLineTerm)) {
    SkipToken(LineTerm());
  } else if (ParseOptions.Contains(poCheckEndRoutine) && !IsToken(tkEnd)) {
    ExpectedError(u"end of expression");
  }
  return Block;
}

// Entry for a block that has no label, such as a whole body. The current token must be BEGIN.
TKVRTokenPtr TKVRExprParser::ParseNamedBlock(TKVRParseOptions ParseOptions) {
  return ParseBlock(IncludeOptions(ParseOptions, {poRequireNamedBlock}), std::u16string());
}

// Parses the body of an IF, CASE or loop as an unnamed block and leaves its end word current.
// Callers must then consume END, ELSE, UNTIL or whichever word their syntax expects.
TKVRTokenPtr TKVRExprParser::ParseBranch(TKVRParseOptions ParseOptions) {
  // A label written here labels nothing: the branch's first statement counts as unlabelled. A
  // branch that is empty or holds only RETURN has no label to read.
  if (!IsOneOfKeywords(UnnamedListEnd)) ParseLabel();
  // poRequireNamedBlock has to go, or ParseBlock would demand a BEGIN. A body that does start with
  // BEGIN still works, as that becomes the first statement in the list.
  return ParseBlock(ExcludeOptions(ParseOptions, {poRequireNamedBlock}), std::u16string());
}

// Checks what follows END LOOP, END REPEAT or END WHILE. The label may be repeated there, but only
// if the loop has one and the two match. A line terminator is left unread for the caller.
void TKVRExprParser::ParseLoopEnd(const std::u16string& LabelName) {
  if (IsToken(LineTerm()) || IsToken(tkEnd)) return;
  if (!LabelName.empty() && IsIdentifier() && SameTextNoLocale(GetTokenText(), LabelName)) {
    NextToken();
    return;
  }
  ExpectedError(LabelName);
}

// ---- Declarations ----

TKVRTokenPtr TKVRExprParser::ParseDeclare(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  // Must come before anything is consumed. The option is set by ParseBlock for the declarations at
  // the head of a named block.
  if (!ParseOptions.Contains(poAllowDeclarations)) InvalidError(u"declarations not allowed");
  TKVRTokenPtr Declare = NewToken(ttCONTROL, toDECLARE);
  NextToken();
  TKVRExprToken& Names = *Declare->AddArgument(NewToken(ttCLAUSE, toNONE));
  // Only one name is read before the cursor test, so a cursor is declared alone, while variables
  // and statements can share a comma-separated list.
  TKVRExprToken& First = *Names.AddArgument(ParseVariableName());

  // The value -1 means that no sensitivity word was written. Any of the three words commits the
  // declaration to CURSOR, which must then follow.
  int32_t Sensitivity = -1;
  if (AcceptKeyword(u"SENSITIVE")) {
    Sensitivity = 1;
  } else if (AcceptKeyword(u"INSENSITIVE")) {
    Sensitivity = 2;
  } else if (AcceptKeyword(u"ASENSITIVE")) {
    Sensitivity = 0;
  }
  if (Sensitivity >= 0 || IsKeyword(u"CURSOR")) {
    SkipKeyword(u"CURSOR");
    // A cursor declaration has the name list as its only argument, and the details hang on the
    // name itself: a result marker or null first, then the statement name. A cursor without a
    // sensitivity word gets ID 1, the same as SENSITIVE.
    First.SetTokenType(ttCURSOR);
    First.SetTokenID(Sensitivity >= 0 ? Sensitivity : 1);
    if (IsKeyword(u"WITH")) {
      if (!ParseOptions.Contains(poAllowCursorReturn)) InvalidError(u"result cursor declarations not allowed");
      NextToken();
      SkipKeyword(u"RETURN");
      // The empty token is just a flag for WITH RETURN. WITHOUT RETURN and no clause at all both
      // give null in this slot.
      First.AddArgument(NewToken(ttSTATEMENT, toNONE));
    } else {
      if (AcceptKeyword(u"WITHOUT")) SkipKeyword(u"RETURN");
      First.AddArgument(nullptr);
    }
    SkipKeyword(u"FOR");
    First.AddArgument(ParseStatementName());
    return Declare;
  }

  while (AcceptToken(u',')) Names.AddArgument(ParseVariableName());
  if (AcceptKeyword(u"STATEMENT")) {
    // The type comes after the names, so names already in the tree are retyped here. For DECLARE
    // A, B STATEMENT both A and B become ttSTATEMENT, and no data type argument is added.
    for (int32_t I = 0; I < Names.NumArguments(); ++I) Names.ArgumentTokens(I)->SetTokenType(ttSTATEMENT);
    return Declare;
  }
  // A variable declaration has four arguments: names, data type, array size or null, and default
  // or null. The type and any size or default apply to all names in the list.
  TKVRExprToken& Type = *Declare->AddArgument(NewToken(ttDATATYPE, toNONE));
  ParseDataType(Type, ParseOptions, false, false);
  if (AcceptKeyword(u"ARRAY")) {
    SkipToken(u'[');
    Declare->AddArgument(ParsePrimary(TKVRParseOptions{}));
    SkipToken(u']');
    for (int32_t I = 0; I < Names.NumArguments(); ++I) Names.ArgumentTokens(I)->SetTokenType(ttARRAY);
  } else {
    Declare->AddArgument(nullptr);
  }
  Declare->AddArgument(AcceptKeyword(u"DEFAULT") ? ParseCondition(ParseOptions) : nullptr);
  return Declare;
}

// ---- Simple statements ----

TKVRTokenPtr TKVRExprParser::ParseRaise(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  // Plain RAISE passes the current exception on, which only a handler has.
  if (!ParseOptions.Contains(poAllowExceptionHandling) && !PeekKeyword(u"ERROR"))
    InvalidError(SKVRExceptionHandlingNotAllowed);
  // The arguments are the error code and the message. RAISE ERROR fills both and is accepted
  // anywhere, while plain RAISE leaves both null, and that is how the two can be told apart. The
  // check above peeks because RAISE is still the current token.
  TKVRTokenPtr Raise = NewToken(ttCONTROL, toRAISE);
  NextToken();
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    Raise->AddArgument(ParseValue(ParseOptions));
    SkipKeyword(u"MESSAGE");
    Raise->AddArgument(ParseValue(ParseOptions));
  } else {
    Raise->AddArgument(nullptr);
    Raise->AddArgument(nullptr);
  }
  return Raise;
}

TKVRTokenPtr TKVRExprParser::ParseSet(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Set = NewToken(ttCONTROL, toSET);
  NextToken();
  // The special forms are tested before any assignment target is parsed, because their first word
  // would otherwise be taken for a name.
  const bool StatementCache = IsKeyword(u"STATEMENT");
  if (StatementCache || IsKeyword(u"PROCEDURE")) {
    NextToken();
    SkipKeyword(u"CACHE");
    SkipKeyword(u"TO");
    Set->SetTokenOperator(toSETCACHE);
    // The ID tells the two caches apart, since both use the operator toSETCACHE.
    Set->SetTokenID(StatementCache ? 2 : 8);
    Set->AddArgument(ParsePrimary(TKVRParseOptions{}));
    return Set;
  }
  TKVRTokenOperator Message = toNONE;
  if (AcceptKeyword(u"LOG")) {
    SkipKeyword(u"MESSAGE");
    Message = toSETLOGMSG;
  } else if (AcceptKeyword(u"PROGRESS")) {
    // Unlike LOG and STATUS, PROGRESS is followed directly by TO, without MESSAGE.
    Message = toSETPROGRESS;
  } else if (AcceptKeyword(u"STATUS")) {
    SkipKeyword(u"MESSAGE");
    Message = toSETSTATUSMSG;
  }
  if (Message != toNONE) {
    SkipKeyword(u"TO");
    Set->SetTokenOperator(Message);
    Set->AddArgument(ParsePredicate(ParseOptions));
    return Set;
  }
  do {
    TKVRExprToken& Pair = *Set->AddArgument(NewToken(ttCLAUSE, toNONE));
    // The target is parsed as a primary so that parsing stops before the equals sign.
    // ParseCondition would read "A = 1" as a comparison. On the right side it is wanted: SET A = B
    // = 1 assigns the result of B = 1 to A.
    Pair.SetLeftToken(ParsePrimary(TKVRParseOptions{poAllowTableQualifier}));
    SkipToken(u'=');
    Pair.SetRightToken(ParseCondition(ParseOptions));
  } while (AcceptToken(u','));
  return Set;
}

// The severity is kept in the token ID, 1 for a warning and 2 for an error. LOG without a severity
// word builds the same tree as LOG INFORMATION EVENT, as neither sets the ID.
TKVRTokenPtr TKVRExprParser::ParseLog(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Log = NewToken(ttCONTROL, toLOGEVENT);
  NextToken();
  if (AcceptKeyword(u"INFORMATION")) {
    SkipKeyword(u"EVENT");
  } else if (AcceptKeyword(u"WARNING")) {
    SkipKeyword(u"EVENT");
    Log->SetTokenID(1);
  } else if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"EVENT");
    Log->SetTokenID(2);
  }
  Log->AddArgument(ParsePredicate(ParseOptions));
  return Log;
}

TKVRTokenPtr TKVRExprParser::ParseAbort(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Abort = NewToken(ttCONTROL, toABORT);
  NextToken();
  return Abort;
}

// ---- Control flow ----

TKVRTokenPtr TKVRExprParser::ParseIfStatement(TKVRParseOptions ParseOptions,
                                              const std::u16string& /*LabelName*/) {
  TKVRTokenPtr If = NewToken(ttCONTROL, toIF);
  NextToken();
  // Conditions and branches are parallel lists, matched by index. IF A THEN ... ELSEIF B THEN ...
  // ELSE ... gives the conditions A, B, null and three branches. The null condition marks ELSE and
  // can only be last.
  TKVRExprToken& Conditions = *If->AddArgument(NewToken(ttCLAUSE, toIFOPTION));
  TKVRExprToken& Branches = *If->AddArgument(NewToken(ttCLAUSE, toIFRESULT));
  do {
    Conditions.AddArgument(ParseCondition(ParseOptions));
    SkipKeyword(u"THEN");
    Branches.AddArgument(ParseBranch(ParseOptions));
  } while (AcceptKeyword(u"ELSEIF"));
  if (AcceptKeyword(u"ELSE")) {
    Conditions.AddArgument(nullptr);
    Branches.AddArgument(ParseBranch(ParseOptions));
  }
  SkipKeyword(u"END");
  SkipKeyword(u"IF");
  return If;
}

TKVRTokenPtr TKVRExprParser::ParseCaseStatement(TKVRParseOptions ParseOptions,
                                                const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Case = NewToken(ttCONTROL, toCASE);
  NextToken();
  // Same parallel layout as in ParseIfStatement, with a null condition for ELSE.
  TKVRExprToken& Conditions = *Case->AddArgument(NewToken(ttCLAUSE, toCASEOPTION));
  TKVRExprToken& Branches = *Case->AddArgument(NewToken(ttCLAUSE, toCASERESULT));
  // The selector is compared afresh in every condition; it is not kept itself.
  TKVRTokenPtr Selector = IsKeyword(u"WHEN") ? nullptr : ParseCondition(ParseOptions);
  // At least one WHEN is required. The loop starts behind the word, and its own test consumes the
  // next one.
  SkipKeyword(u"WHEN");
  do {
    if (Selector) {
      // CASE X WHEN 1 ... WHEN 2 becomes the conditions X = 1 and X = 2. Each node gets its own
      // copy of the selector tree, so no two conditions share tokens. The node is made by hand, so
      // its Boolean type is set here too.
      TKVRExprToken& Condition = *Conditions.AddArgument(NewToken(ttBINARY, toEQ));
      Condition.SetDataType(dtBoolean);
      Condition.SetLeftToken(CopyTokenTree(Selector.get()));
      Condition.SetRightToken(ParseCondition(ParseOptions));
    } else {
      Conditions.AddArgument(ParseCondition(ParseOptions));
    }
    SkipKeyword(u"THEN");
    Branches.AddArgument(ParseBranch(ParseOptions));
  } while (AcceptKeyword(u"WHEN"));
  if (AcceptKeyword(u"ELSE")) {
    Conditions.AddArgument(nullptr);
    Branches.AddArgument(ParseBranch(ParseOptions));
  }
  SkipKeyword(u"END");
  SkipKeyword(u"CASE");
  return Case;
}

TKVRTokenPtr TKVRExprParser::ParseLoop(TKVRParseOptions ParseOptions, const std::u16string& LabelName) {
  TKVRTokenPtr Loop = NewToken(ttCONTROL, toLOOP);
  Loop->SetName(LabelName);
  NextToken();
  // The body is the only argument, as this loop has no condition of its own.
  Loop->AddArgument(ParseBranch(ParseOptions));
  SkipKeyword(u"END");
  SkipKeyword(u"LOOP");
  ParseLoopEnd(LabelName);
  return Loop;
}

TKVRTokenPtr TKVRExprParser::ParseRepeat(TKVRParseOptions ParseOptions, const std::u16string& LabelName) {
  TKVRTokenPtr Repeat = NewToken(ttCONTROL, toREPEAT);
  Repeat->SetName(LabelName);
  NextToken();
  // The arguments follow the source order, so the body is at 0 and the condition at 1, the reverse
  // of WHILE. UNTIL is one of the words that end an unnamed block, which is why the body stops
  // there.
  Repeat->AddArgument(ParseBranch(ParseOptions));
  SkipKeyword(u"UNTIL");
  Repeat->AddArgument(ParseCondition(ParseOptions));
  SkipKeyword(u"END");
  SkipKeyword(u"REPEAT");
  ParseLoopEnd(LabelName);
  return Repeat;
}

TKVRTokenPtr TKVRExprParser::ParseWhile(TKVRParseOptions ParseOptions, const std::u16string& LabelName) {
  TKVRTokenPtr While = NewToken(ttCONTROL, toWHILE);
  While->SetName(LabelName);
  NextToken();
  // The condition is at position 0 and the body at 1.
  While->AddArgument(ParseCondition(ParseOptions));
  SkipKeyword(u"DO");
  While->AddArgument(ParseBranch(ParseOptions));
  SkipKeyword(u"END");
  SkipKeyword(u"WHILE");
  ParseLoopEnd(LabelName);
  return While;
}

namespace {

// ITERATE and LEAVE: the statement word, then the label of the loop when one follows.
TKVRTokenPtr ParseLoopJump(TKVRTokenPtr Jump, TKVRExprParser& Parser) {
  // The caller has made the token while the statement word was current, and this steps past it.
  // Without a label the token's name is left unset. A label is stored as written and is not
  // compared with the enclosing loops here.
  Parser.NextToken();
  if (Parser.IsIdentifier()) {
    Jump->SetName(Parser.GetTokenText());
    Parser.NextToken();
  }
  return Jump;
}

}  // namespace

TKVRTokenPtr TKVRExprParser::ParseIterate(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  return ParseLoopJump(NewToken(ttCONTROL, toITERATE), *this);
}

TKVRTokenPtr TKVRExprParser::ParseLeave(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  return ParseLoopJump(NewToken(ttCONTROL, toLEAVE), *this);
}

TKVRTokenPtr TKVRExprParser::ParseRetry(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  // RETRY has its own option, separate from the one for plain RAISE. ParseBlock neither adds nor
  // removes it but passes on what it was given.
  if (!ParseOptions.Contains(poAllowRetry)) InvalidError(SKVRExceptionHandlingNotAllowed);
  TKVRTokenPtr Retry = NewToken(ttCONTROL, toRETRY);
  NextToken();
  return Retry;
}

TKVRTokenPtr TKVRExprParser::ParseCall(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Call = NewToken(ttCONTROL, toCALL);
  NextToken();
  if (!IsIdentifier()) ExpectedError(u"procedure name");
  // poAllowAllColumns is taken out so that a setting meant for the surrounding context does not
  // reach the procedure reference.
  Call->AddArgument(ParseProcedureRef(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  return Call;
}

// ---- Databases and transactions ----

TKVRTokenPtr TKVRExprParser::ParseUse(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  if (!ParseOptions.Contains(poAllowDatabaseUse)) InvalidError(u"database operations not allowed");
  TKVRTokenPtr Use = NewToken(ttCONTROL, toUSEDB);
  NextToken();
  // USE directly followed by the line terminator is valid and gives a null name.
  Use->AddArgument(IsToken(LineTerm()) ? nullptr : ParseDatabaseName());
  return Use;
}

// Under poConvertDynamic, turns a bare name that was parsed as a column or function reference into
// a character constant with the same text. ON TABLES Orders, for instance, yields the constant
// 'Orders'. Items of another type, such as ones that are constants already, stay as they are.
void TKVRExprParser::ConvertDynamic(TKVRExprToken& Item, TKVRParseOptions ParseOptions, bool ClearDatabase) {
  if (!ParseOptions.Contains(poConvertDynamic)) return;
  if (Item.TokenType() != ttCOLUMNREF && Item.TokenType() != ttFUNCREF) return;
  Item.SetTokenType(ttCONST);
  // The name must be copied before the next line clears it, or the constant would be empty.
  Item.SetTokenConstant(Item.Name());
  Item.SetName(std::u16string());
  if (ClearDatabase) Item.SetDatabaseName(std::u16string());
  Item.SetDataType(dtCharacter);
}

TKVRTokenPtr TKVRExprParser::ParseStartTransaction(TKVRParseOptions ParseOptions,
                                                   const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Start = NewToken(ttCONTROL, toSTARTTRANS);
  NextToken();
  SkipKeyword(u"TRANSACTION");
  if (AcceptKeyword(u"ON")) {
    SkipKeyword(u"TABLES");
    TKVRExprToken& Tables = *Start->AddArgument(NewToken(ttCLAUSE, toNONE));
    do {
      // The item is added first and then converted in place. Table names also drop their database
      // name, which cursor columns keep.
      ConvertDynamic(*Tables.AddArgument(ParseValue(ParseOptions)), ParseOptions, true);
    } while (AcceptToken(u','));
  } else {
    Start->AddArgument(nullptr);
  }
  // The timeout is always at position 1, because a missing ON TABLES clause has already put null
  // at 0.
  Start->AddArgument(AcceptKeyword(u"TIMEOUT") ? ParsePrimary(TKVRParseOptions{}) : nullptr);
  return Start;
}

TKVRTokenPtr TKVRExprParser::ParseCommit(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Commit = NewToken(ttCONTROL, toCOMMIT);
  NextToken();
  AcceptKeyword(u"WORK");
  if (IsKeyword(u"NO")) {
    // The empty clause serves as a flag for NO FLUSH, and null means an ordinary commit.
    Commit->AddArgument(NewToken(ttCLAUSE, toNONE));
    NextToken();
    SkipKeyword(u"FLUSH");
  } else {
    Commit->AddArgument(nullptr);
  }
  return Commit;
}

TKVRTokenPtr TKVRExprParser::ParseRollback(TKVRParseOptions /*ParseOptions*/,
                                           const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Rollback = NewToken(ttCONTROL, toROLLBACK);
  NextToken();
  AcceptKeyword(u"WORK");
  return Rollback;
}

// ---- Dynamic SQL ----

TKVRTokenPtr TKVRExprParser::ParseUsingClause(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Using = NewToken(ttCLAUSE, toNONE);
  // Without USING the result is an empty clause, not null, so the slot of EXECUTE or OPEN can be
  // read by its argument count alone.
  if (!AcceptKeyword(u"USING")) return Using;
  const TKVRParseOptions ValueOptions = IncludeOptions(ParseOptions, {poAllowTableQualifier});
  do {
    Using->AddArgument(ParseCondition(ValueOptions));
  } while (AcceptToken(u','));
  return Using;
}

TKVRTokenPtr TKVRExprParser::ParseExecute(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Execute = NewToken(ttCONTROL, toEXECUTE);
  NextToken();
  if (AcceptKeyword(u"IMMEDIATE")) {
    // The operator tells what argument 0 is: an expression giving the statement text for EXECUTE
    // IMMEDIATE, otherwise a reference to a declared statement. The USING clause is argument 1 in
    // both forms.
    Execute->SetTokenOperator(toEXECUTEIMMEDIATE);
    Execute->AddArgument(ParseValue(TKVRParseOptions{poAllowTableQualifier}));
  } else {
    Execute->AddArgument(ParseStatementRef());
  }
  Execute->AddArgument(ParseUsingClause(ParseOptions));
  return Execute;
}

TKVRTokenPtr TKVRExprParser::ParsePrepare(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Prepare = NewToken(ttCONTROL, toPREPARE);
  NextToken();
  Prepare->AddArgument(ParseStatementRef());
  SkipKeyword(u"FROM");
  // The statement text is parsed with a fixed option set, as in EXECUTE IMMEDIATE, and not with
  // the options of the surrounding body.
  Prepare->AddArgument(ParseValue(TKVRParseOptions{poAllowTableQualifier}));
  return Prepare;
}

TKVRTokenPtr TKVRExprParser::ParseUnprepare(TKVRParseOptions /*ParseOptions*/,
                                            const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Unprepare = NewToken(ttCONTROL, toUNPREPARE);
  NextToken();
  Unprepare->AddArgument(ParseStatementRef());
  return Unprepare;
}

// ---- Cursors ----

TKVRTokenPtr TKVRExprParser::ParseOpen(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Open = NewToken(ttCONTROL, toOPEN);
  NextToken();
  Open->AddArgument(ParseCursorName());
  // This slot always holds a clause, which is empty when OPEN has no USING.
  Open->AddArgument(ParseUsingClause(ParseOptions));
  return Open;
}

TKVRTokenPtr TKVRExprParser::ParseClose(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Close = NewToken(ttCONTROL, toCLOSE);
  NextToken();
  Close->AddArgument(ParseCursorName());
  return Close;
}

TKVRTokenPtr TKVRExprParser::ParseRefresh(TKVRParseOptions /*ParseOptions*/, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Refresh = NewToken(ttCONTROL, toREFRESH);
  NextToken();
  Refresh->AddArgument(ParseCursorName());
  return Refresh;
}

// Reads an optional column list and makes one pair per column with only the left side set. The
// right sides are filled in later by position through PairAt. If there is no opening parenthesis,
// Pairs is left empty and nothing is consumed.
void TKVRExprParser::ParseCursorColumns(TKVRExprToken& Pairs, TKVRParseOptions ParseOptions) {
  if (!AcceptToken(u'(')) return;
  do {
    TKVRExprToken& Pair = *Pairs.AddArgument(NewToken(ttCLAUSE, toNONE));
    TKVRTokenPtr Column = ParseValue(ParseOptions);
    ConvertDynamic(*Column, ParseOptions, false);
    Pair.SetLeftToken(std::move(Column));
  } while (AcceptToken(u','));
  SkipToken(u')');
}

namespace {

// The pair at Index of Pairs, made (with no left side) when the list is shorter.
TKVRExprToken& PairAt(TKVRExprParser& Parser, TKVRExprToken& Pairs, int32_t Index) {
  // Callers must count Index up from 0 without gaps. A new pair is appended at the end, which is
  // position Index only when the list holds exactly Index pairs.
  if (Index < Pairs.NumArguments()) return *Pairs.ArgumentTokens(Index);
  return *Pairs.AddArgument(Parser.NewToken(ttCLAUSE, toNONE));
}

}  // namespace

TKVRTokenPtr TKVRExprParser::ParseFetch(TKVRParseOptions ParseOptions, const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Fetch = NewToken(ttCONTROL, toFETCH);
  NextToken();
  TKVRExprToken& Direction = *Fetch->AddArgument(NewToken(ttCLAUSE, toNONE));
  constexpr std::u16string_view Directions[] = {u"NEXT", u"PRIOR", u"FIRST", u"LAST", u"ABSOLUTE", u"RELATIVE"};
  for (int32_t I = 0; I < static_cast<int32_t>(std::size(Directions)); ++I) {
    if (!AcceptKeyword(Directions[I])) continue;
    // NEXT to RELATIVE give the IDs 1 to 6, so the order of the array matters. Without a direction
    // word the ID is not set.
    Direction.SetTokenID(I + 1);
    // ABSOLUTE and RELATIVE, at indexes 4 and 5, are the two directions followed by a position or
    // offset. The words must stay last in the array for this test to hold.
    if (I >= 4) Direction.AddArgument(ParsePrimary(TKVRParseOptions{}));
    break;
  }
  SkipKeyword(u"FROM");
  Fetch->AddArgument(ParseCursorName());
  // FETCH may just move the cursor, in which case slot 2 is null. Once a column list has been
  // opened, INTO becomes mandatory.
  if (!IsToken(u'(') && !IsKeyword(u"INTO")) {
    Fetch->AddArgument(nullptr);
    return Fetch;
  }
  TKVRExprToken& Pairs = *Fetch->AddArgument(NewToken(ttCLAUSE, toNONE));
  ParseCursorColumns(Pairs, ParseOptions);
  SkipKeyword(u"INTO");
  int32_t Index = 0;
  do {
    TKVRTokenPtr Target = ParsePrimary(ParseOptions);
    // FETCH FROM C (A, B) INTO X, Y completes the two existing pairs as A with X and B with Y.
    // With INTO X, Y alone, two pairs are made that have no left side.
    PairAt(*this, Pairs, Index++).SetRightToken(std::move(Target));
  } while (AcceptToken(u','));
  return Fetch;
}

TKVRTokenPtr TKVRExprParser::ParseCursorInsert(TKVRParseOptions ParseOptions,
                                               const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Insert = NewToken(ttCONTROL, toINSERTCURSOR);
  NextToken();
  SkipKeyword(u"INTO");
  Insert->AddArgument(ParseCursorName());
  // The pairs are filled as in ParseFetch: columns on the left, then values on the right by
  // position, with no left side when the column list is left out.
  TKVRExprToken& Pairs = *Insert->AddArgument(NewToken(ttCLAUSE, toNONE));
  ParseCursorColumns(Pairs, ParseOptions);
  SkipKeyword(u"VALUES");
  SkipToken(u'(');
  int32_t Index = 0;
  do {
    TKVRTokenPtr Value = ParseCondition(ParseOptions);
    PairAt(*this, Pairs, Index++).SetRightToken(std::move(Value));
  } while (AcceptToken(u','));
  SkipToken(u')');
  return Insert;
}

TKVRTokenPtr TKVRExprParser::ParseCursorUpdate(TKVRParseOptions ParseOptions,
                                               const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Update = NewToken(ttCONTROL, toUPDATECURSOR);
  NextToken();
  Update->AddArgument(ParseCursorName());
  SkipKeyword(u"SET");
  TKVRExprToken& Pairs = *Update->AddArgument(NewToken(ttCLAUSE, toNONE));
  do {
    // Each column stands next to its value here, so a pair is completed in one pass and PairAt is
    // not needed. ConvertDynamic applies to the column only, and a name on the right side remains
    // a reference.
    TKVRExprToken& Pair = *Pairs.AddArgument(NewToken(ttCLAUSE, toNONE));
    TKVRTokenPtr Column = ParseValue(ParseOptions);
    ConvertDynamic(*Column, ParseOptions, false);
    Pair.SetLeftToken(std::move(Column));
    SkipToken(u'=');
    Pair.SetRightToken(ParseCondition(ParseOptions));
  } while (AcceptToken(u','));
  return Update;
}

TKVRTokenPtr TKVRExprParser::ParseCursorDelete(TKVRParseOptions /*ParseOptions*/,
                                               const std::u16string& /*LabelName*/) {
  TKVRTokenPtr Delete = NewToken(ttCONTROL, toDELETECURSOR);
  NextToken();
  SkipKeyword(u"FROM");
  // The cursor name is the only argument, as no condition is read after it.
  Delete->AddArgument(ParseCursorName());
  return Delete;
}

}  // namespace kvr
