// The administration statements: switches, settings, backup and restore, comparison and migration,
// table maintenance, import and export, server sessions, privileges and roles, publishing and
// updates, and file copies. None keeps a source text; every position a reader may find empty is
// present as nullptr, and markers and backup flags are tested for presence only.
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// ParseGrantOrRevoke tests only the first word after the verb against this list to tell privileges
// from roles. A privilege missing here would have its statement read as a list of role names.
constexpr std::u16string_view GrantWords[] = {u"ALL",   u"SELECT", u"INSERT",   u"UPDATE", u"DELETE",
                                              u"CREATE", u"ALTER", u"DROP",     u"MAINTAIN", u"BACKUP",
                                              u"RESTORE", u"EXECUTE"};

// Fills the positions of clauses that were not written, so that the arguments after them keep
// their fixed index.
void AddNils(TKVRExprToken& Token, int32_t Count) {
  for (int32_t I = 0; I < Count; ++I) Token.AddArgument(nullptr);
}

}  // namespace

// The token carries no name or value: a reader learns that the clause was written from the pointer
// not being nullptr.
TKVRTokenPtr TKVRExprParser::NewMarker() const { return NewToken(ttCLAUSE, toNONE); }

// Readers test the backup and restore flags for presence only, so their type is left unset.
TKVRTokenPtr TKVRExprParser::NewBackupFlag() const { return NewConstant(dtNone, u"TRUE"); }

// ---- Switches and settings ----

TKVRTokenPtr TKVRExprParser::ParseSwitchStatement(TKVRTokenOperator Operator, TKVRParseOptions ParseOptions) {
  // The verb is still the current token on entry. The word after it selects the object kind, which
  // NewStatement receives along with the operator, so ENABLE and DISABLE give trees of the same
  // shape, except for statement logging.
  NextToken();
  const TKVRParseOptions TableOptions = ExcludeOptions(ParseOptions, {poAllowSchemaQualifier});
  TKVRTokenPtr Statement;
  if (AcceptKeyword(u"TRIGGER")) {
    Statement = NewStatement(Operator, okTrigger);
    Statement->AddArgument(ParseTriggerName());
    // An unused position between the trigger name and the table. TRIGGER and TRIGGERS thus both
    // have the table at index 2, and with the same kind okTrigger only a nullptr at index 0 tells
    // the plural form.
    Statement->AddArgument(nullptr);
    SkipKeyword(u"ON");
    Statement->AddArgument(ParseTableName(TableOptions, u""));
  } else if (AcceptKeyword(u"TRIGGERS")) {
    Statement = NewStatement(Operator, okTrigger);
    AddNils(*Statement, 2);
    SkipKeyword(u"ON");
    Statement->AddArgument(ParseTableName(TableOptions, u""));
  } else if (AcceptKeyword(u"JOB")) {
    Statement = NewStatement(Operator, okJob);
    Statement->AddArgument(ParseJobName());
  } else if (AcceptKeyword(u"JOBS")) {
    Statement = NewStatement(Operator, okJob);
    // JOBS shares the kind okJob with JOB; the nullptr in place of the name is the only difference
    // between the two trees.
    Statement->AddArgument(nullptr);
  } else if (IsKeyword(u"DEFAULTS") || IsKeyword(u"GENERATED")) {
    // The kind has to be worked out before NextToken, because afterwards the word that decides it
    // is no longer the current one.
    const int32_t Kind = IsKeyword(u"DEFAULTS") ? okTableDefaults : okTableGenerated;
    NextToken();
    Statement = NewStatement(Operator, Kind);
    SkipKeyword(u"ON");
    Statement->AddArgument(ParseTableName(TableOptions, u""));
  } else if (AcceptKeyword(u"STATEMENT")) {
    SkipKeyword(u"LOGGING");
    Statement = NewStatement(Operator, okStatementLogging);
    // Only ENABLE has the two limits, minimum at index 0 and maximum at index 1. DISABLE STATEMENT
    // LOGGING has no arguments at all, so a reader must look at the operator before it asks for
    // them. The order is fixed: with only MAXIMUM LOGGED 100 written, index 0 is nullptr and index
    // 1 holds the 100.
    if (Operator == toENABLE) {
      TKVRTokenPtr Minimum;
      if (AcceptKeyword(u"MINIMUM")) {
        SkipKeyword(u"EXECUTION");
        Minimum = ParsePrimary(TKVRParseOptions{});
      }
      Statement->AddArgument(std::move(Minimum));
      TKVRTokenPtr Maximum;
      if (AcceptKeyword(u"MAXIMUM")) {
        SkipKeyword(u"LOGGED");
        Maximum = ParsePrimary(TKVRParseOptions{});
      }
      Statement->AddArgument(std::move(Maximum));
    }
  } else {
    ExpectedError(u"TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT");
  }
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseEnableStatement(TKVRParseOptions ParseOptions) {
  return ParseSwitchStatement(toENABLE, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseDisableStatement(TKVRParseOptions ParseOptions) {
  return ParseSwitchStatement(toDISABLE, ParseOptions);
}

// Each form gives toSETDYN with one argument, and the kind tells whether that argument is a store,
// a collation or a migrator.
TKVRTokenPtr TKVRExprParser::ParseSetStatement(TKVRParseOptions /*ParseOptions*/) {
  NextToken();
  TKVRTokenPtr Statement;
  if (IsKeyword(u"BACKUPS") || IsKeyword(u"FILES") || IsKeyword(u"UPDATES")) {
    const int32_t Kind = IsKeyword(u"BACKUPS") ? okBackupsStore : IsKeyword(u"FILES") ? okFilesStore : okUpdatesStore;
    NextToken();
    SkipKeyword(u"STORE");
    Statement = NewStatement(toSETDYN, Kind);
    SkipKeyword(u"TO");
    Statement->AddArgument(ParseStoreName());
  } else if (AcceptKeyword(u"INFORMATION")) {
    SkipKeyword(u"COLLATE");
    Statement = NewStatement(toSETDYN, okInformationCollation);
    SkipKeyword(u"TO");
    // No name after TO goes back to the default collation.
    Statement->AddArgument(IsIdentifier() ? ParseCollationRef() : nullptr);
  } else if (AcceptKeyword(u"MIGRATOR")) {
    Statement = NewStatement(toSETDYN, okMigrator);
    SkipKeyword(u"TO");
    Statement->AddArgument(ParseMigratorName());
  } else {
    ExpectedError(u"BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR");
  }
  return Statement;
}

// ---- Backup, restore, comparison and migration ----

TKVRTokenPtr TKVRExprParser::ParseBackupStatement(TKVRParseOptions /*ParseOptions*/) {
  // Argument positions: 0 database, 1 backup name, 2 store, 3 table list, 4 description, 5
  // compression, 6 INCLUDE CATALOG, 7 ONLY, 8 EXCLUDE. The optional clauses are tried once each in
  // this order, so one written too early or too late is not picked up here.
  NextToken();
  SkipKeyword(u"DATABASE");
  TKVRTokenPtr Statement = NewStatement(toBACKUPDB, 0);
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  SkipKeyword(u"AS");
  Statement->AddArgument(ParseBackupName());
  SkipKeyword(u"TO");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  // AddArgument hands back the token it stored, so this is false when ParseTableList found no
  // list. The answer is needed further down, where ONLY is refused next to a table list.
  const bool Tables = Statement->AddArgument(ParseTableList(Database.Name())) != nullptr;
  Statement->AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement->AddArgument(ParseOptionalPrimary(u"COMPRESSION"));
  ParseIncludeCatalog(*Statement, Tables, false);
  TKVRTokenPtr Exclude;
  if (IsKeyword(u"EXCLUDE")) {
    Exclude = NewBackupFlag();
    NextToken();
    SkipKeyword(u"PUBLISHED");
    SkipKeyword(u"UPDATES");
  }
  Statement->AddArgument(std::move(Exclude));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseRestoreStatement(TKVRParseOptions /*ParseOptions*/) {
  // Argument positions: 0 database, 1 backup name, 2 store, 3 table list, 4 INCLUDE CATALOG, 5
  // ONLY, 6 RESET. The first four agree with the backup statement; after them the two differ,
  // since a restore has no description or compression.
  NextToken();
  SkipKeyword(u"DATABASE");
  TKVRTokenPtr Statement = NewStatement(toRESTOREDB, 0);
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  SkipKeyword(u"FROM");
  Statement->AddArgument(ParseBackupName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  const bool Tables = Statement->AddArgument(ParseTableList(Database.Name())) != nullptr;
  ParseIncludeCatalog(*Statement, Tables, true);
  return Statement;
}

// Appends exactly two arguments for a backup and three for a restore, whatever was written. The
// callers count on that number, because what they add next must land on its own index.
void TKVRExprParser::ParseIncludeCatalog(TKVRExprToken& Statement, bool Tables, bool Restore) {
  if (!IsKeyword(u"INCLUDE")) {
    AddNils(Statement, Restore ? 3 : 2);
    return;
  }
  Statement.AddArgument(NewBackupFlag());
  NextToken();
  SkipKeyword(u"CATALOG");
  TKVRTokenPtr Only;
  if (IsKeyword(u"ONLY")) {
    // ONLY asks for the catalog without table contents being chosen, which contradicts a list of
    // tables, so the pair is rejected while parsing.
    if (Tables) InvalidError(u"the ONLY clause can only be specified when the TABLES clause is not specified");
    Only = NewBackupFlag();
    NextToken();
  }
  Statement.AddArgument(std::move(Only));
  // A backup has no RESET position. Adding a nullptr for it here would push the EXCLUDE flag of
  // ParseBackupStatement from index 8 to 9.
  if (!Restore) return;
  TKVRTokenPtr Reset;
  // This is reached only after INCLUDE CATALOG; without that clause the method has already
  // returned, and a RESET in the text stays unread.
  if (IsKeyword(u"RESET")) {
    Reset = NewBackupFlag();
    NextToken();
    SkipKeyword(u"PUBLISHED");
    SkipKeyword(u"TABLES");
  }
  Statement.AddArgument(std::move(Reset));
}

// The result has three arguments: the two databases in the order written, then the terminator
// character's expression or nullptr.
TKVRTokenPtr TKVRExprParser::ParseCompareStatement(TKVRParseOptions /*ParseOptions*/) {
  NextToken();
  SkipKeyword(u"DATABASE");
  TKVRTokenPtr Statement = NewStatement(toCOMPAREDB, 0);
  Statement->AddArgument(ParseDatabaseName());
  SkipKeyword(u"TO");
  Statement->AddArgument(ParseDatabaseName());
  TKVRTokenPtr Terminator;
  if (AcceptKeyword(u"STATEMENT")) {
    SkipKeyword(u"TERM");
    SkipKeyword(u"CHAR");
    Terminator = ParsePrimary(TKVRParseOptions{});
  }
  Statement->AddArgument(std::move(Terminator));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseMigrateStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  SkipKeyword(u"DATABASE");
  TKVRTokenPtr Statement = NewStatement(toMIGRATEDB, 0);
  SkipKeyword(u"FROM");
  Statement->AddArgument(ParseMigratorName());
  // Unlike the other optional parts, this clause is present even without USING and is then simply
  // empty, so a reader can loop over it without a null test. The text USING A = 1, B = 2 gives two
  // pairs, each with the name on the left and the value on the right.
  TKVRExprToken& Parameters = *Statement->AddArgument(NewToken(ttCLAUSE, toNONE));
  if (AcceptKeyword(u"USING")) {
    do {
      TKVRExprToken& Pair = *Parameters.AddArgument(NewToken(ttCLAUSE, toNONE));
      Pair.SetLeftToken(ParseParameterName());
      SkipToken(u'=');
      Pair.SetRightToken(ParsePrimary(TKVRParseOptions{}));
    } while (AcceptToken(u','));
  }
  // WITH NO DATA and no WITH clause give the same tree: a marker at index 2 appears for WITH DATA
  // alone.
  TKVRTokenPtr WithData;
  if (AcceptKeyword(u"WITH")) {
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
    } else {
      WithData = NewMarker();
      SkipKeyword(u"DATA");
    }
  }
  Statement->AddArgument(std::move(WithData));
  // Index 3, nullptr when no START AT TABLE was written.
  TKVRTokenPtr StartTable;
  if (AcceptKeyword(u"START")) {
    SkipKeyword(u"AT");
    SkipKeyword(u"TABLE");
    StartTable = ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u"");
  }
  Statement->AddArgument(std::move(StartTable));
  return Statement;
}

// ---- Table maintenance ----

TKVRTokenPtr TKVRExprParser::ParseTableMaintenance(TKVRTokenOperator Operator, TKVRParseOptions ParseOptions) {
  // Shared by REPAIR, VERIFY, OPTIMIZE and EMPTY TABLE. The table is at index 0 in all four; what
  // follows depends on the operator, so indexes from 1 up can only be read together with it.
  NextToken();
  SkipKeyword(u"TABLE");
  TKVRTokenPtr Statement = NewStatement(Operator, 0);
  Statement->AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
  // A marker for Words when they are written next, else nil.
  const auto AddMarker = [this, &Statement](std::u16string_view First, std::u16string_view Second) {
    TKVRTokenPtr Marker;
    if (IsKeyword(First)) {
      Marker = NewMarker();
      NextToken();
      // An empty Second stands for a clause of one word, such as STATISTICS.
      if (!Second.empty()) SkipKeyword(Second);
    }
    Statement->AddArgument(std::move(Marker));
  };
  switch (Operator) {
    case toREPAIRTABLE:
      // REPAIR TABLE with only STATISTICS written gives nullptr at index 1 and a marker at index
      // 2. With both written, STRUCTURE ONLY has to come first.
      AddMarker(u"STRUCTURE", u"ONLY");
      AddMarker(u"STATISTICS", u"");
      break;
    case toVERIFYTABLE:
      AddMarker(u"STRUCTURE", u"ONLY");
      break;
    case toOPTIMIZETABLE:
      Statement->AddArgument(AcceptKeyword(u"USING") ? ParseIndexName() : nullptr);
      ParseNoBackupFiles(*Statement);
      break;
    default:
      // EMPTY TABLE arrives here. A new operator passed to this method needs a case of its own, or
      // it would be parsed with this clause.
      AddMarker(u"IGNORE", u"CONSTRAINTS");
      break;
  }
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseRepairStatement(TKVRParseOptions ParseOptions) {
  return ParseTableMaintenance(toREPAIRTABLE, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseVerifyStatement(TKVRParseOptions ParseOptions) {
  return ParseTableMaintenance(toVERIFYTABLE, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseOptimizeStatement(TKVRParseOptions ParseOptions) {
  return ParseTableMaintenance(toOPTIMIZETABLE, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseEmptyStatement(TKVRParseOptions ParseOptions) {
  return ParseTableMaintenance(toEMPTYTABLE, ParseOptions);
}

// ---- Import and export ----

TKVRTokenPtr TKVRExprParser::ParseImportExport(bool Import, TKVRParseOptions ParseOptions) {
  // Import and export share one layout: 0 table, 1 file, 2 store, 3 column list, 4 encoding, 5
  // delimiter, 6 quote, then what ParseFormatClauses adds, then the headers marker and the row
  // limit. They differ in the operator, in FROM or TO, and in the word before HEADERS.
  NextToken();
  SkipKeyword(u"TABLE");
  TKVRTokenPtr Statement = NewStatement(Import ? toIMPORTTABLE : toEXPORTTABLE, 0);
  Statement->AddArgument(ParseTableName(ParseOptions, u""));
  SkipKeyword(Import ? u"FROM" : u"TO");
  Statement->AddArgument(ParseFileName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  Statement->AddArgument(ParseColumnList(TKVRParseOptions{}));

  // The file format stands in the statement's id: 0 delimited, 1 XML.
  if (AcceptKeyword(u"FORMAT")) {
    // DELIMITED is consumed by the test in the else branch and leaves the id at 0, the same as
    // when FORMAT is not written.
    if (AcceptKeyword(u"XML")) {
      Statement->SetTokenID(1);
    } else if (!AcceptKeyword(u"DELIMITED")) {
      ExpectedError(u"DELIMITED, XML");
    }
  }
  TKVRExprToken& Encoding = *Statement->AddArgument(NewToken(ttCLAUSE, toNONE));
  // -1 means that no fixed encoding was named, either because ENCODING is absent or because AUTO
  // was written. 0 and 1 are the numbers GetCharacterSetName knows as ANSI and Unicode.
  Encoding.SetTokenID(-1);
  if (AcceptKeyword(u"ENCODING")) {
    if (AcceptKeyword(u"ANSI")) {
      Encoding.SetTokenID(0);
    } else if (AcceptKeyword(u"UNICODE")) {
      Encoding.SetTokenID(1);
    } else if (!AcceptKeyword(u"AUTO")) {
      ExpectedError(u"AUTO, ANSI, UNICODE");
    }
  }
  TKVRTokenPtr Delimiter;
  // The format must already be known here, which is why FORMAT is read first. For XML the
  // delimiter clause is not accepted and index 5 stays nullptr, while QUOTE CHAR below is accepted
  // with either format.
  if (Statement->TokenID() == 0 && AcceptKeyword(u"DELIMITER")) {
    SkipKeyword(u"CHAR");
    Delimiter = ParsePrimary(TKVRParseOptions{});
  }
  Statement->AddArgument(std::move(Delimiter));
  TKVRTokenPtr Quote;
  if (AcceptKeyword(u"QUOTE")) {
    SkipKeyword(u"CHAR");
    Quote = ParsePrimary(TKVRParseOptions{});
  }
  Statement->AddArgument(std::move(Quote));
  ParseFormatClauses(*Statement);
  TKVRTokenPtr Headers;
  // An import says USE HEADERS, an export INCLUDE HEADERS; both end up as the same marker.
  if (IsKeyword(Import ? u"USE" : u"INCLUDE")) {
    Headers = NewMarker();
    NextToken();
    SkipKeyword(u"HEADERS");
  }
  Statement->AddArgument(std::move(Headers));
  TKVRTokenPtr MaxRows;
  if (AcceptKeyword(u"MAX")) {
    SkipKeyword(u"ROWS");
    MaxRows = ParseFactor(TKVRParseOptions{});
  }
  Statement->AddArgument(std::move(MaxRows));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseImportStatement(TKVRParseOptions ParseOptions) {
  return ParseImportExport(true, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseExportStatement(TKVRParseOptions ParseOptions) {
  return ParseImportExport(false, ParseOptions);
}

// ---- Server sessions ----

TKVRTokenPtr TKVRExprParser::ParseServerSession(TKVRTokenOperator Operator) {
  NextToken();
  SkipKeyword(u"SERVER");
  SkipKeyword(u"SESSION");
  TKVRTokenPtr Statement = NewStatement(Operator, 0);
  // The session is read as a value expression and not as a name.
  Statement->AddArgument(ParsePrimary(TKVRParseOptions{}));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseDisconnectStatement(TKVRParseOptions /*ParseOptions*/) {
  return ParseServerSession(toDISCONNECTSESSION);
}

TKVRTokenPtr TKVRExprParser::ParseRemoveStatement(TKVRParseOptions /*ParseOptions*/) {
  return ParseServerSession(toREMOVESESSION);
}

// There are two forms, told apart by the kind: RESET JOB with a job name, and RESET SERVER SESSION
// STATISTICS with a session, in which the word SERVER may be left out.
TKVRTokenPtr TKVRExprParser::ParseResetStatement(TKVRParseOptions /*ParseOptions*/) {
  NextToken();
  TKVRTokenPtr Statement;
  if (AcceptKeyword(u"JOB")) {
    Statement = NewStatement(toRESET, okJob);
    Statement->AddArgument(ParseJobName());
    return Statement;
  }
  if (AcceptKeyword(u"SERVER")) {
    // SESSION is only checked here and remains the current token, as it does when SERVER is
    // omitted, so the single NextToken below steps over it in both cases.
    ExpectKeyword(u"SESSION");
  } else if (!IsKeyword(u"SESSION")) {
    ExpectedError(u"SERVER SESSION STATISTICS, JOB");
  }
  NextToken();
  SkipKeyword(u"STATISTICS");
  Statement = NewStatement(toRESET, okSessionStatistics);
  Statement->AddArgument(ParsePrimary(TKVRParseOptions{}));
  return Statement;
}

// ---- Privileges and roles ----

TKVRTokenPtr TKVRExprParser::ParseGrantOrRevoke(bool Grant, TKVRParseOptions ParseOptions) {
  NextToken();
  const std::u16string_view Direction = Grant ? u"TO" : u"FROM";
  // The operator stays toNONE until the next word shows whether roles or privileges follow. The
  // operator must be read before the arguments: the role form has 0 roles and 1 users, the
  // privilege form 0 privileges, 1 object and 2 grantees.
  TKVRTokenPtr Statement = NewStatement(toNONE, 0);
  TKVRExprToken& Granted = *Statement->AddArgument(NewToken(ttCLAUSE, toNONE));
  if (!IsOneOfKeywords(GrantWords)) {
    // Anything else, a quoted name included, starts a list of roles.
    Statement->SetTokenOperator(Grant ? toGRANTROLES : toREVOKEROLES);
    do {
      Granted.AddArgument(ParseRoleName());
    } while (AcceptToken(u','));
    SkipKeyword(Direction);
    TKVRExprToken& Users = *Statement->AddArgument(NewToken(ttCLAUSE, toNONE));
    do {
      Users.AddArgument(ParseUserName());
    } while (AcceptToken(u','));
    return Statement;
  }
  Statement->SetTokenOperator(Grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
  // ALL PRIVILEGES stands alone: no comma is looked for after it, so it cannot be combined with
  // single privileges. It is stored as one privilege token named ALL, which lets a reader treat
  // the clause as a list in either case.
  if (IsKeyword(u"ALL")) {
    TKVRExprToken& All = *Granted.AddArgument(NewToken(ttPRIVILEGE, toNONE));
    All.SetName(u"ALL");
    NextToken();
    SkipKeyword(u"PRIVILEGES");
  } else {
    do {
      Granted.AddArgument(ParsePrivilege());
    } while (AcceptToken(u','));
  }
  SkipKeyword(u"ON");
  if (AcceptKeyword(u"DATABASE")) {
    Statement->AddArgument(ParseDatabaseName());
  } else if (AcceptKeyword(u"STORE")) {
    Statement->AddArgument(ParseStoreName());
  } else if (AcceptKeyword(u"TABLE")) {
    Statement->AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
  } else if (AcceptKeyword(u"VIEW")) {
    Statement->AddArgument(ParseViewName());
  } else if (AcceptKeyword(u"PROCEDURE")) {
    Statement->AddArgument(ParseProcedureName());
  } else if (AcceptKeyword(u"FUNCTION")) {
    Statement->AddArgument(ParseFunctionName());
  } else {
    ExpectedError(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  }
  SkipKeyword(Direction);
  // Grantees are read by ParseAuthorizationName, whereas the role form above reads its receivers
  // by ParseUserName.
  TKVRExprToken& Grantees = *Statement->AddArgument(NewToken(ttCLAUSE, toNONE));
  do {
    Grantees.AddArgument(ParseAuthorizationName());
  } while (AcceptToken(u','));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseGrantStatement(TKVRParseOptions ParseOptions) {
  return ParseGrantOrRevoke(true, ParseOptions);
}

TKVRTokenPtr TKVRExprParser::ParseRevokeStatement(TKVRParseOptions ParseOptions) {
  return ParseGrantOrRevoke(false, ParseOptions);
}

// ---- Publishing and updates ----

TKVRTokenPtr TKVRExprParser::ParsePublishStatement(TKVRParseOptions /*ParseOptions*/) {
  NextToken();
  TKVRTokenPtr Statement = NewStatement(toPUBLISH, 0);
  SkipKeyword(u"DATABASE");
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  Statement->AddArgument(ParseTableList(Database.Name()));
  // Index 2 has three states: nullptr without BY, a clause with id 1 for BY ROW, and a clause
  // whose id is left as created for BY COLUMN.
  TKVRTokenPtr By;
  if (AcceptKeyword(u"BY")) {
    By = NewToken(ttCLAUSE, toNONE);
    if (AcceptKeyword(u"ROW")) {
      By->SetTokenID(1);
    } else if (!AcceptKeyword(u"COLUMN")) {
      ExpectedError(u"COLUMN, ROW");
    }
  }
  Statement->AddArgument(std::move(By));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseUnpublishStatement(TKVRParseOptions /*ParseOptions*/) {
  // Database and table list have the same indexes, 0 and 1, as in the publish statement; there is
  // no BY clause.
  NextToken();
  TKVRTokenPtr Statement = NewStatement(toUNPUBLISH, 0);
  SkipKeyword(u"DATABASE");
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  Statement->AddArgument(ParseTableList(Database.Name()));
  return Statement;
}

// Argument positions: 0 database, 1 updates name, 2 store, 3 table list, 4 description, 5
// compression, 6 the IF NOT EMPTY marker.
TKVRTokenPtr TKVRExprParser::ParseSaveStatement(TKVRParseOptions /*ParseOptions*/) {
  NextToken();
  SkipKeyword(u"UPDATES");
  TKVRTokenPtr Statement = NewStatement(toSAVEDBUPDATES, 0);
  SkipKeyword(u"FOR");
  SkipKeyword(u"DATABASE");
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  SkipKeyword(u"AS");
  Statement->AddArgument(ParseUpdatesName());
  SkipKeyword(u"TO");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  Statement->AddArgument(ParseTableList(Database.Name()));
  Statement->AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement->AddArgument(ParseOptionalPrimary(u"COMPRESSION"));
  TKVRTokenPtr NotEmpty;
  if (IsKeyword(u"IF")) {
    NotEmpty = NewMarker();
    NextToken();
    SkipKeyword(u"NOT");
    SkipKeyword(u"EMPTY");
  }
  Statement->AddArgument(std::move(NotEmpty));
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseLoadStatement(TKVRParseOptions /*ParseOptions*/) {
  // The first four arguments match the save statement. After them come the markers: 4 MERGE, 5
  // IGNORE, 6 INSERT and 7 DISABLE TRIGGERS.
  NextToken();
  SkipKeyword(u"UPDATES");
  TKVRTokenPtr Statement = NewStatement(toLOADDBUPDATES, 0);
  SkipKeyword(u"FOR");
  SkipKeyword(u"DATABASE");
  const TKVRExprToken& Database = *Statement->AddArgument(ParseDatabaseName());
  SkipKeyword(u"FROM");
  Statement->AddArgument(ParseUpdatesName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  Statement->AddArgument(ParseTableList(Database.Name()));
  // The four load options, in the order of their markers' positions.
  const auto AddMarker = [this, &Statement](std::u16string_view First, std::u16string_view Second,
                                            std::u16string_view Third) {
    TKVRTokenPtr Marker;
    if (IsKeyword(First)) {
      Marker = NewMarker();
      NextToken();
      SkipKeyword(Second);
      if (!Third.empty()) SkipKeyword(Third);
    }
    Statement->AddArgument(std::move(Marker));
  };
  AddMarker(u"MERGE", u"DUPLICATE", u"INSERTS");
  AddMarker(u"IGNORE", u"MISSING", u"UPDATES");
  // IGNORE and INSERT MISSING UPDATES exclude each other: after IGNORE, INSERT is left over.
  if (Statement->ArgumentTokens(5)) {
    Statement->AddArgument(nullptr);
  } else {
    AddMarker(u"INSERT", u"MISSING", u"UPDATES");
  }
  AddMarker(u"DISABLE", u"TRIGGERS", u"");
  return Statement;
}

// ---- Files ----

TKVRTokenPtr TKVRExprParser::ParseCopyStatement(TKVRParseOptions /*ParseOptions*/) {
  // Argument positions: 0 source file, 1 source store, 2 target file, 3 target store. Only the
  // target store may be left out, and it is then nullptr.
  NextToken();
  SkipKeyword(u"FILE");
  TKVRTokenPtr Statement = NewStatement(toCOPYFILE, 0);
  Statement->AddArgument(ParseFileName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  Statement->AddArgument(ParseStoreName());
  SkipKeyword(u"TO");
  Statement->AddArgument(ParseFileName());
  TKVRTokenPtr TargetStore;
  if (AcceptKeyword(u"IN")) {
    SkipKeyword(u"STORE");
    TargetStore = ParseStoreName();
  }
  Statement->AddArgument(std::move(TargetStore));
  return Statement;
}

}  // namespace kvr
