// Statement entry: the dispatch of a statement on its verb and of a procedural statement on its
// first word, the routine entries with their parameter lists, and the parsers that read one object
// name into a name token.
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

// Text for the error ParseStatement raises when the verb has no method; the dispatch goes by
// FStatementsTable, so editing this list changes the message and not what is accepted. Adjacent
// literals are joined with nothing between them, so each piece has to end with its own space.
constexpr std::u16string_view StatementVerbList =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET "
    u"BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, "
    u"SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

// The list ParseControl shows when poAllowExceptionHandling is not set. It differs from
// ControlWordListWithRaise by the word RAISE alone, so a change to one list usually belongs in
// both.
constexpr std::u16string_view ControlWordList =
    u"BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

constexpr std::u16string_view ControlWordListWithRaise =
    u"BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    u"COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

}  // namespace

// ---- Dispatch tables ----

void TKVRExprParser::FillStatementsTable() {
  // The slot is the operator's distance from FirstStatementOperator, the same subtraction
  // StatementMethod makes when it reads: an operator three places after the first goes to slot 3.
  // Nothing is range-checked here, so a newly registered operator must lie in the block the table
  // was sized for.
  const auto Set = [this](TKVRTokenOperator Operator, TKVRParseMethod Method) {
    FStatementsTable[Operator - FirstStatementOperator] = Method;
  };
  Set(toSELECT, &TKVRExprParser::ParseSelectStatement);
  Set(toINSERT, &TKVRExprParser::ParseInsertStatement);
  Set(toUPDATE, &TKVRExprParser::ParseUpdateStatement);
  Set(toDELETE, &TKVRExprParser::ParseDeleteStatement);
  Set(toCREATE, &TKVRExprParser::ParseCreateStatement);
  Set(toALTER, &TKVRExprParser::ParseAlterStatement);
  Set(toRENAME, &TKVRExprParser::ParseRenameStatement);
  Set(toDROP, &TKVRExprParser::ParseDropStatement);
  Set(toENABLE, &TKVRExprParser::ParseEnableStatement);
  Set(toDISABLE, &TKVRExprParser::ParseDisableStatement);
  // This SET has an operator of its own, apart from the toSET that FillControlsTable maps to
  // ParseSet, so a SET met as a statement and one met inside a procedure reach different parsers.
  Set(toSETDYN, &TKVRExprParser::ParseSetStatement);
  Set(toBACKUPDB, &TKVRExprParser::ParseBackupStatement);
  Set(toRESTOREDB, &TKVRExprParser::ParseRestoreStatement);
  Set(toCOMPAREDB, &TKVRExprParser::ParseCompareStatement);
  Set(toMIGRATEDB, &TKVRExprParser::ParseMigrateStatement);
  Set(toREPAIRTABLE, &TKVRExprParser::ParseRepairStatement);
  Set(toVERIFYTABLE, &TKVRExprParser::ParseVerifyStatement);
  Set(toOPTIMIZETABLE, &TKVRExprParser::ParseOptimizeStatement);
  Set(toEMPTYTABLE, &TKVRExprParser::ParseEmptyStatement);
  Set(toIMPORTTABLE, &TKVRExprParser::ParseImportStatement);
  Set(toEXPORTTABLE, &TKVRExprParser::ParseExportStatement);
  Set(toDISCONNECTSESSION, &TKVRExprParser::ParseDisconnectStatement);
  Set(toREMOVESESSION, &TKVRExprParser::ParseRemoveStatement);
  Set(toRESET, &TKVRExprParser::ParseResetStatement);
  Set(toGRANT, &TKVRExprParser::ParseGrantStatement);
  Set(toREVOKE, &TKVRExprParser::ParseRevokeStatement);
  Set(toPUBLISH, &TKVRExprParser::ParsePublishStatement);
  Set(toUNPUBLISH, &TKVRExprParser::ParseUnpublishStatement);
  Set(toSAVEDBUPDATES, &TKVRExprParser::ParseSaveStatement);
  Set(toLOADDBUPDATES, &TKVRExprParser::ParseLoadStatement);
  Set(toCOPYFILE, &TKVRExprParser::ParseCopyStatement);
}

void TKVRExprParser::FillControlsTable() {
  // Same scheme as the statements table but counted from FirstControlOperator, so a slot number
  // means nothing without knowing which of the two tables it belongs to.
  const auto Set = [this](TKVRTokenOperator Operator, TKVRControlMethod Method) {
    FControlsTable[Operator - FirstControlOperator] = Method;
  };
  Set(toABORT, &TKVRExprParser::ParseAbort);
  Set(toCALL, &TKVRExprParser::ParseCall);
  Set(toCASE, &TKVRExprParser::ParseCaseStatement);
  Set(toCLOSE, &TKVRExprParser::ParseClose);
  Set(toCOMMIT, &TKVRExprParser::ParseCommit);
  Set(toDECLARE, &TKVRExprParser::ParseDeclare);
  // DELETE, INSERT and UPDATE as control words carry the cursor operators and lead to the cursor
  // parsers; toDELETE, toINSERT and toUPDATE stay with the statements table.
  Set(toDELETECURSOR, &TKVRExprParser::ParseCursorDelete);
  Set(toEXECUTE, &TKVRExprParser::ParseExecute);
  Set(toFETCH, &TKVRExprParser::ParseFetch);
  Set(toIF, &TKVRExprParser::ParseIfStatement);
  Set(toINSERTCURSOR, &TKVRExprParser::ParseCursorInsert);
  Set(toITERATE, &TKVRExprParser::ParseIterate);
  Set(toLEAVE, &TKVRExprParser::ParseLeave);
  Set(toLOGEVENT, &TKVRExprParser::ParseLog);
  Set(toLOOP, &TKVRExprParser::ParseLoop);
  Set(toOPEN, &TKVRExprParser::ParseOpen);
  Set(toPREPARE, &TKVRExprParser::ParsePrepare);
  Set(toRAISE, &TKVRExprParser::ParseRaise);
  Set(toREFRESH, &TKVRExprParser::ParseRefresh);
  Set(toREPEAT, &TKVRExprParser::ParseRepeat);
  Set(toRETRY, &TKVRExprParser::ParseRetry);
  Set(toROLLBACK, &TKVRExprParser::ParseRollback);
  Set(toSET, &TKVRExprParser::ParseSet);
  Set(toSTARTTRANS, &TKVRExprParser::ParseStartTransaction);
  Set(toUNPREPARE, &TKVRExprParser::ParseUnprepare);
  Set(toUPDATECURSOR, &TKVRExprParser::ParseCursorUpdate);
  Set(toUSEDB, &TKVRExprParser::ParseUse);
  Set(toWHILE, &TKVRExprParser::ParseWhile);
}

// Gives nullptr for an operator outside the table, which ParseStatement treats like a verb it does
// not know. The pointer has to be called on a parser object, as in (this->*Method)(...).
TKVRExprParser::TKVRParseMethod TKVRExprParser::StatementMethod(TKVRTokenOperator Operator) const {
  // The signed cast lets an operator that precedes the block come out negative and be caught by
  // the first test, instead of wrapping to a large index.
  const int32_t Index = static_cast<int32_t>(Operator) - FirstStatementOperator;
  if (Index < 0 || Index >= static_cast<int32_t>(FStatementsTable.size())) return nullptr;
  return FStatementsTable[Index];
}

// The counterpart of StatementMethod for procedural statements, with the same nullptr answer for
// anything outside its own block.
TKVRExprParser::TKVRControlMethod TKVRExprParser::ControlMethod(TKVRTokenOperator Operator) const {
  const int32_t Index = static_cast<int32_t>(Operator) - FirstControlOperator;
  if (Index < 0 || Index >= static_cast<int32_t>(FControlsTable.size())) return nullptr;
  return FControlsTable[Index];
}

// ---- Entries ----

TKVRTokenPtr TKVRExprParser::ParseStatement(TKVRParseOptions ParseOptions) {
  // The verb picks the parse method, and an unknown verb ends in ExpectedError. That call must not
  // return, since the next step would go through a null member pointer.
  const TKVRParseMethod Method = StatementMethod(LookupStatement());
  if (!Method) ExpectedError(StatementVerbList);
  TKVRTokenPtr Statement = (this->*Method)(ParseOptions);
  const char16_t Terminator = LineTerm();
  // With poRequireLineTerm the terminator has to be there; without it a terminator is taken if
  // present and its absence is no error.
  if (ParseOptions.Contains(poRequireLineTerm)) {
    SkipToken(Terminator);
  } else {
    AcceptToken(Terminator);
  }
  // One call reads exactly one statement. After the optional terminator the text must be used up,
  // so a second statement following the first ends in this error.
  if (!IsToken(tkEnd)) ExpectedError(u"end of expression");
  return Statement;
}

// Reads one procedural statement and returns its tree. LabelName is handed through to the method,
// whichever one the first word selects.
TKVRTokenPtr TKVRExprParser::ParseControl(TKVRParseOptions ParseOptions, const std::u16string& LabelName) {
  // Has to come before the lookup and the parse method, which go on to read the statement; placed
  // after them it would run when the statement is already behind.
  MarkControlLine();
  const TKVRControlMethod Method = ControlMethod(LookupControl());
  if (!Method)
    ExpectedError(ParseOptions.Contains(poAllowExceptionHandling) ? ControlWordListWithRaise : ControlWordList);
  // Reached with a method in hand only if ExpectedError does not return, the same reliance as in
  // ParseStatement.
  TKVRTokenPtr Statement = (this->*Method)(ParseOptions, LabelName);
  // Without poRequireLineTerm the terminator is left unread for the caller, and the end of the
  // text is not checked, because further statements may follow in the enclosing block.
  if (ParseOptions.Contains(poRequireLineTerm)) SkipToken(LineTerm());
  return Statement;
}

// ---- Routine entries ----

namespace {

// Appends nil arguments until Routine has Count of them.
void FillArguments(TKVRExprToken& Routine, int32_t Count) {
  while (Routine.NumArguments() < Count) Routine.AddArgument(nullptr);
}

}  // namespace

// The name token becomes the root of the routine's tree. Two option sets go to
// ParseRoutineDefinition: one with poAllowOutParameters added, and the caller's own without that
// addition, so the permission for OUT does not spread to everything else.
TKVRTokenPtr TKVRExprParser::ParseFunctionRoutine(TKVRParseOptions ParseOptions) {
  SkipKeyword(u"FUNCTION");
  TKVRTokenPtr Routine = ParseFunctionName();
  ParseRoutineDefinition(*Routine, IncludeOptions(ParseOptions, {poAllowOutParameters}), ParseOptions);
  return Routine;
}

TKVRTokenPtr TKVRExprParser::ParseProcedureRoutine(TKVRParseOptions ParseOptions) {
  SkipKeyword(u"PROCEDURE");
  TKVRTokenPtr Routine = ParseProcedureName();
  ParseRoutineDefinition(*Routine, IncludeOptions(ParseOptions, {poAllowOutParameters}), ParseOptions);
  return Routine;
}

// A script has no name to read, so its root token is made here. Its arguments are the parameter
// list at 0, nils at 1 to 4, and the block at 5.
TKVRTokenPtr TKVRExprParser::ParseScriptRoutine(TKVRParseOptions ParseOptions) {
  SkipKeyword(u"SCRIPT");
  TKVRTokenPtr Routine = NewToken(ttSCRIPT, toNONE);
  Routine->AddArgument(ParseParameterList(IncludeOptions(ParseOptions, {poAllowOutParameters})));
  // One argument is present at this point, so four nils are added and the block appended next
  // becomes argument 5. Job and trigger routines pad to the same count, which keeps the body at
  // one position for all three.
  FillArguments(*Routine, 5);
  Routine->AddArgument(ParseNamedBlock(ParseOptions));
  return Routine;
}

TKVRTokenPtr TKVRExprParser::ParseJobRoutine(TKVRParseOptions ParseOptions) {
  SkipKeyword(u"JOB");
  TKVRTokenPtr Routine = ParseJobName();
  // An empty clause takes the place that a script's parameter list has, so argument 0 is a clause
  // here too although a job declares no parameters.
  Routine->AddArgument(NewToken(ttCLAUSE, toNONE));
  FillArguments(*Routine, 5);
  Routine->AddArgument(ParseNamedBlock(ParseOptions));
  return Routine;
}

TKVRTokenPtr TKVRExprParser::ParseTriggerRoutine(TKVRParseOptions ParseOptions) {
  SkipKeyword(u"TRIGGER");
  TKVRTokenPtr Routine = ParseTriggerName();
  Routine->AddArgument(NewToken(ttCLAUSE, toNONE));
  // Every trigger body sees both rows, old first, whether it uses them or not.
  Routine->AddArgument(NewTriggerRows());
  // The clause and the rows fill positions 0 and 1, so three nils follow and the block again lands
  // at 5. The rows must be added before this padding to keep position 1.
  FillArguments(*Routine, 5);
  Routine->AddArgument(ParseNamedBlock(ParseOptions));
  return Routine;
}

// ---- Parameters ----

TKVRTokenPtr TKVRExprParser::ParseParameterDefinition(TKVRParseOptions ParseOptions) {
  TKVRTokenOperator Mode = toINPUT;
  // IsKeyword looks without consuming, so the refusal is raised while the parser still stands on
  // the offending word, and the mode can be told from that same word before NextToken moves on.
  if (IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
    if (!ParseOptions.Contains(poAllowOutParameters)) InvalidError(u"output parameters not allowed");
    Mode = IsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
    NextToken();
  } else {
    // IN is optional and changes nothing: "IN a" and "a" both leave the mode at toINPUT.
    AcceptKeyword(u"IN");
  }
  TKVRTokenPtr Parameter = ParseParameterName();
  // The mode replaces the operator ParseParameterName gave the token, so it can be set only after
  // the name has been read.
  Parameter->SetTokenOperator(Mode);
  return Parameter;
}

TKVRTokenPtr TKVRExprParser::ParseParameterList(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr List = NewToken(ttCLAUSE, toNONE);
  // A missing list gives an empty clause, not null, so callers can count its arguments without a
  // check. With poNoParameters the test stops before AcceptToken, and an opening parenthesis stays
  // unread for whoever parses next.
  if (ParseOptions.Contains(poNoParameters) || !AcceptToken(u'(')) return List;
  if (AcceptToken(u')')) return List;
  do {
    // The parameter is put into the list first and completed through the reference, so the list
    // owns it while its type and description are read. Argument 0 becomes the type and argument 1
    // the description.
    TKVRExprToken& Parameter = *List->AddArgument(ParseParameterDefinition(ParseOptions));
    TKVRExprToken& Type = *Parameter.AddArgument(NewToken(ttDATATYPE, toNONE));
    ParseDataType(Type, ParseOptions, false, false);
    // A nil is stored when no DESCRIPTION is given, so each parameter has two arguments: "a
    // INTEGER" yields the type and a nil.
    Parameter.AddArgument(AcceptKeyword(u"DESCRIPTION") ? ParsePrimary(TKVRParseOptions{}) : nullptr);
  } while (AcceptToken(u','));
  SkipToken(u')');
  return List;
}

// Shapes the return type like a list of one parameter, so it can be walked as such: a clause
// holding a ttPARAM marked toRESULT, with the type as argument 0. The name Result is set here and
// not read from the text.
TKVRTokenPtr TKVRExprParser::ParseResultClause(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  TKVRExprToken& Result = *Clause->AddArgument(NewToken(ttPARAM, toRESULT));
  Result.SetName(u"Result");
  TKVRExprToken& Type = *Result.AddArgument(NewToken(ttDATATYPE, toNONE));
  ParseDataType(Type, ParseOptions, false, false);
  return Clause;
}

// ---- Names ----

TKVRTokenPtr TKVRExprParser::ParseBackupName() { return ParseNamedReference(ttBACKUP, u"backup name"); }
// These readers differ in the token type and the wording they pass to ParseNamedReference; the
// type decides how the rest of the program sees the name.
TKVRTokenPtr TKVRExprParser::ParseDatabaseName() { return ParseNamedReference(ttDATABASE, u"database name"); }
TKVRTokenPtr TKVRExprParser::ParseUpdatesName() { return ParseNamedReference(ttUPDATES, u"updates name"); }
TKVRTokenPtr TKVRExprParser::ParseTextFilterName() {
  return ParseNamedReference(ttTEXTFILTER, u"text filter name");
}
TKVRTokenPtr TKVRExprParser::ParseWordGeneratorName() {
  return ParseNamedReference(ttWORDGEN, u"word generator name");
}
TKVRTokenPtr TKVRExprParser::ParseMigratorName() { return ParseNamedReference(ttMIGRATOR, u"migrator name"); }
TKVRTokenPtr TKVRExprParser::ParseModuleName() { return ParseNamedReference(ttMODULE, u"module name"); }
TKVRTokenPtr TKVRExprParser::ParseJobName() { return ParseNamedReference(ttJOB, u"job name"); }
TKVRTokenPtr TKVRExprParser::ParseStoreName() { return ParseNamedReference(ttSTORE, u"store name"); }
TKVRTokenPtr TKVRExprParser::ParseFileName() { return ParseNamedReference(ttFILE, u"file name"); }
TKVRTokenPtr TKVRExprParser::ParseUserName() { return ParseNamedReference(ttUSER, u"user name"); }
TKVRTokenPtr TKVRExprParser::ParseRoleName() { return ParseNamedReference(ttROLE, u"role name"); }
// Where the syntax allows a user or a role, the word alone does not tell which, so the token gets
// a type of its own instead of ttUSER or ttROLE.
TKVRTokenPtr TKVRExprParser::ParseAuthorizationName() {
  return ParseNamedReference(ttAUTHORIZATION, u"user or role name");
}
TKVRTokenPtr TKVRExprParser::ParseVariableName() { return ParseNamedReference(ttVARIABLE, u"variable name"); }
TKVRTokenPtr TKVRExprParser::ParseStatementName() { return ParseNamedReference(ttSTATEMENT, u"statement name"); }
// Shares its wording with ParseStatementName but yields ttSTATEMENTREF, which keeps a use of a
// statement apart from its declaration in the tree.
TKVRTokenPtr TKVRExprParser::ParseStatementRef() {
  return ParseNamedReference(ttSTATEMENTREF, u"statement name");
}
TKVRTokenPtr TKVRExprParser::ParseColumnName() { return ParseNamedReference(ttCOLUMN, u"column name"); }
TKVRTokenPtr TKVRExprParser::ParseConstraintName() {
  return ParseNamedReference(ttCONSTRAINT, u"constraint name");
}
TKVRTokenPtr TKVRExprParser::ParseViewName() { return ParseNamedReference(ttVIEW, u"view name"); }
TKVRTokenPtr TKVRExprParser::ParseProcedureName() {
  return ParseNamedReference(ttPROCEDURE, u"procedure name");
}
TKVRTokenPtr TKVRExprParser::ParseFunctionName() { return ParseNamedReference(ttFUNCTION, u"function name"); }
TKVRTokenPtr TKVRExprParser::ParseIndexName() { return ParseNamedReference(ttINDEX, u"index name"); }
TKVRTokenPtr TKVRExprParser::ParseTriggerName() { return ParseNamedReference(ttTRIGGER, u"trigger name"); }
TKVRTokenPtr TKVRExprParser::ParseCursorName() { return ParseNamedReference(ttCURSORREF, u"cursor name"); }
TKVRTokenPtr TKVRExprParser::ParseParameterName() { return ParseNamedReference(ttPARAM, u"parameter name"); }

}  // namespace kvr
