// ALTER, RENAME and DROP. ALTER of most kinds reads the complete body CREATE reads, so a changed
// object is described as fully as a new one; ALTER TABLE reads a list of column and constraint
// changes instead. Every position a reader may find empty is present as nullptr.
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

// Ties a keyword to its object kind. The table holds kinds spelled as one word; WORD GENERATOR,
// TEXT FILTER and TEXT INDEX need a second word, so ParseObjectKind reads them after this table
// has failed to match.
struct TKindWord {
  std::u16string_view Word;
  TKVRObjectKind Kind;
};

constexpr TKindWord KindWords[] = {
    {u"DATABASE", okDatabase}, {u"USER", okUser},       {u"ROLE", okRole},         {u"JOB", okJob},
    {u"MODULE", okModule},     {u"MIGRATOR", okMigrator}, {u"TABLE", okTable},     {u"VIEW", okView},
    {u"INDEX", okIndex},       {u"TRIGGER", okTrigger},   {u"FUNCTION", okFunction}, {u"PROCEDURE", okProcedure},
    {u"STORE", okStore},
};

constexpr std::u16string_view AlterKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
constexpr std::u16string_view RenameKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

constexpr std::u16string_view AlterationWords[] = {u"ADD", u"ALTER", u"RENAME", u"DROP"};
constexpr std::u16string_view ConstraintWords[] = {u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"};

void AddNils(TKVRExprToken& Token, int32_t Count) {
  for (int32_t I = 0; I < Count; ++I) Token.AddArgument(nullptr);
}

}  // namespace

// Consumes the word or words that name a kind and returns its code. KindList feeds the error text
// and does not limit what is accepted. AllowTextIndex decides how TEXT goes on: when false FILTER
// has to follow, when true INDEX and FILTER are both tried. No value is returned after the last
// ExpectedError, so the function relies on that call not coming back.
int32_t TKVRExprParser::ParseObjectKind(bool AllowTextIndex, std::u16string_view KindList) {
  for (const TKindWord& Entry : KindWords)
    if (AcceptKeyword(Entry.Word)) return Entry.Kind;
  if (AcceptKeyword(u"WORD")) {
    SkipKeyword(u"GENERATOR");
    return okWordGenerator;
  }
  if (AcceptKeyword(u"TEXT")) {
    if (!AllowTextIndex) {
      SkipKeyword(u"FILTER");
      return okTextFilter;
    }
    if (AcceptKeyword(u"INDEX")) return okTextIndex;
    if (AcceptKeyword(u"FILTER")) return okTextFilter;
    ExpectedError(u"INDEX, FILTER");
  }
  ExpectedError(KindList);
}

// The default branch reads a store name for whatever kind has no case, tables included. RENAME and
// DROP therefore handle tables before calling this, and a new kind needs its own case here.
TKVRTokenPtr TKVRExprParser::ParseKindName(int32_t Kind) {
  switch (Kind) {
    case okDatabase:
      return ParseDatabaseName();
    case okUser:
      return ParseUserName();
    case okRole:
      return ParseRoleName();
    case okJob:
      return ParseJobName();
    case okModule:
      return ParseModuleName();
    case okTextFilter:
      return ParseTextFilterName();
    case okWordGenerator:
      return ParseWordGeneratorName();
    case okMigrator:
      return ParseMigratorName();
    case okView:
      return ParseViewName();
    case okIndex:
      return ParseIndexName();
    case okTrigger:
      return ParseTriggerName();
    case okFunction:
      return ParseFunctionName();
    case okProcedure:
      return ParseProcedureName();
    default:
      return ParseStoreName();
  }
}

// The kind becomes the token ID of the statement, and ParseDefinition switches on it. Passing true
// changes the reading for tables, word generators, migrators and text filters; the other kinds are
// read just as for CREATE.
TKVRTokenPtr TKVRExprParser::ParseAlterStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  const int32_t Kind = ParseObjectKind(true, AlterKindList);
  TKVRTokenPtr Statement = NewStatement(toALTER, Kind);
  ParseDefinition(*Statement, ParseOptions, true);
  return Statement;
}

// The old name comes first and the new name last, with the table between them for indexes and
// triggers. RENAME INDEX I ON T TO J gives I, T, J; the same for a trigger gives I, nullptr, T, J,
// so the new name stands at 2 for an index and at 3 for a trigger.
TKVRTokenPtr TKVRExprParser::ParseRenameStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  const TKVRParseOptions TableOptions = ExcludeOptions(ParseOptions, {poAllowSchemaQualifier});
  // FILE has no object kind, so it is tested before ParseObjectKind could reject it. Its statement
  // carries kind 0 and is told apart by the operator toRENAMEFILE.
  if (AcceptKeyword(u"FILE")) {
    TKVRTokenPtr Statement = NewStatement(toRENAMEFILE, 0);
    Statement->AddArgument(ParseFileName());
    SkipKeyword(u"IN");
    SkipKeyword(u"STORE");
    Statement->AddArgument(ParseStoreName());
    SkipKeyword(u"TO");
    Statement->AddArgument(ParseFileName());
    return Statement;
  }
  const int32_t Kind = ParseObjectKind(false, RenameKindList);
  TKVRTokenPtr Statement = NewStatement(toRENAME, Kind);
  switch (Kind) {
    case okTable:
      Statement->AddArgument(ParseTableName(TableOptions, u""));
      SkipKeyword(u"TO");
      Statement->AddArgument(ParseTableName(TableOptions, u""));
      break;
    case okIndex:
    case okTrigger:
      Statement->AddArgument(ParseKindName(Kind));
      // A trigger's table stands where CREATE TRIGGER puts it.
      if (Kind == okTrigger) Statement->AddArgument(nullptr);
      SkipKeyword(u"ON");
      Statement->AddArgument(ParseTableName(TableOptions, u""));
      SkipKeyword(u"TO");
      Statement->AddArgument(ParseKindName(Kind));
      break;
    default:
      Statement->AddArgument(ParseKindName(Kind));
      SkipKeyword(u"TO");
      Statement->AddArgument(ParseKindName(Kind));
      break;
  }
  return Statement;
}

TKVRTokenPtr TKVRExprParser::ParseDropStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  const int32_t Kind = ParseObjectKind(false, AlterKindList);
  TKVRTokenPtr Statement = NewStatement(toDROP, Kind);
  switch (Kind) {
    case okDatabase:
    case okStore: {
      Statement->AddArgument(ParseKindName(Kind));
      TKVRTokenPtr Keep;
      // The clause has no children: its presence at position 1 says KEEP CONTENTS was written, and
      // nullptr says it was not.
      if (IsKeyword(u"KEEP")) {
        Keep = NewToken(ttCLAUSE, toNONE);
        NextToken();
        SkipKeyword(u"CONTENTS");
      }
      Statement->AddArgument(std::move(Keep));
      break;
    }
    case okTable:
      Statement->AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
      break;
    case okIndex:
    case okTrigger:
      Statement->AddArgument(ParseKindName(Kind));
      if (Kind == okTrigger) Statement->AddArgument(nullptr);
      SkipKeyword(u"FROM");
      Statement->AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
      // Name and table fill 0 and 1, and five empty positions fill 2 to 6, so the backup flag
      // lands at 7, where ParseIndexDefinition puts it as well.
      if (Kind == okIndex) {
        // The positions of CREATE INDEX.
        AddNils(*Statement, 5);
        ParseNoBackupFiles(*Statement);
      }
      break;
    default:
      Statement->AddArgument(ParseKindName(Kind));
      break;
  }
  return Statement;
}

void TKVRExprParser::ParseTableAlterations(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  // Positions 1 and 2 belong to the AS and FROM clauses of CREATE TABLE. Keeping them empty puts
  // the list of changes at 3, where CREATE has its elements, and lets ParseTableOptions start at 4
  // for both statements.
  AddNils(Statement, 2);
  TKVRExprToken& Alterations = *Statement.AddArgument(NewToken(ttCLAUSE, toNONE));
  // The list may be empty, leaving only table options.
  if (!IsOneOfKeywords(AlterationWords)) return;
  // A continue in this loop jumps to the comma test at the bottom, not to the top, so a change
  // that ends early still needs a comma before the next one is read.
  do {
    TKVRTokenOperator Action = toNONE;
    if (IsKeyword(u"ADD")) {
      Action = toADD;
    } else if (IsKeyword(u"ALTER")) {
      Action = toALTER;
    } else if (IsKeyword(u"RENAME")) {
      Action = toRENAME;
    } else if (IsKeyword(u"DROP")) {
      Action = toDROP;
    } else {
      ExpectedError(u"ADD, ALTER, RENAME, DROP");
    }
    TKVRExprToken& Alteration = *Alterations.AddArgument(NewToken(ttCLAUSE, Action));
    NextToken();

    // ADD takes a complete constraint, named or not. The other actions work on an existing one, so
    // they go on to read the word CONSTRAINT and a name; for DROP the bare name is all there is.
    if (IsOneOfKeywords(ConstraintWords)) {
      if (Action == toADD) {
        Alteration.AddArgument(ParseTableConstraint(ParseOptions));
        continue;
      }
      SkipKeyword(u"CONSTRAINT");
      TKVRExprToken& Constraint = *Alteration.AddArgument(ParseConstraintName());
      if (Action == toALTER) {
        if (AcceptKeyword(u"AS")) {
          ParseConstraintBody(Constraint, IncludeOptions(ParseOptions, {poColumnsRequired}));
          Constraint.AddArgument(ParseConstraintError());
          Constraint.AddArgument(ParseConstraintDescription());
        } else {
          SkipKeyword(u"DESCRIPTION");
          Constraint.SetTokenOperator(toSETDESC);
          // A constraint body fills 0 to 4 and the error clause 5, so six empty positions put the
          // new description at 6, where ParseTableConstraint has it.
          AddNils(Constraint, 6);
          Constraint.AddArgument(ParsePrimary(TKVRParseOptions{}));
        }
      } else if (Action == toRENAME) {
        SkipKeyword(u"TO");
        Constraint.AddArgument(ParseConstraintName());
      }
      continue;
    }

    AcceptKeyword(u"COLUMN");
    TKVRExprToken& Column = *Alteration.AddArgument(ParseColumnName());
    if (Action == toADD) {
      ParseColumnDefinition(Column, ParseOptions, true);
      // The definition has filled 0 to 5. AT goes to 6, and 7 is kept empty because a RESTART WITH
      // value stands there.
      Column.AddArgument(ParseOptionalPrimary(u"AT"));
      Column.AddArgument(nullptr);
    } else if (Action == toALTER) {
      if (AcceptKeyword(u"AS")) {
        ParseColumnDefinition(Column, ParseOptions, true);
        AddNils(Column, 2);
        continue;
      }
      // These eight positions mirror a full definition plus its two additions: 2 is the default, 5
      // the description, 6 the place to move to, 7 the restart value. The branches below fill at
      // most one, and the operator tells which change was asked for.
      AddNils(Column, 8);
      if (AcceptKeyword(u"SET")) {
        Column.SetTokenOperator(toSETDEFAULT);
        Column.SetArgument(2, ParseColumnDefault(false));
      } else if (AcceptKeyword(u"DROP")) {
        SkipKeyword(u"DEFAULT");
        Column.SetTokenOperator(toDROPDEFAULT);
      } else if (AcceptKeyword(u"MOVE")) {
        SkipKeyword(u"TO");
        Column.SetTokenOperator(toMOVECOLUMN);
        Column.SetArgument(6, ParsePrimary(TKVRParseOptions{}));
      } else if (AcceptKeyword(u"DESCRIPTION")) {
        Column.SetTokenOperator(toSETDESC);
        Column.SetArgument(5, ParsePrimary(TKVRParseOptions{}));
      } else if (AcceptKeyword(u"RESTART")) {
        SkipKeyword(u"WITH");
        Column.SetTokenOperator(toRESTARTIDENTITY);
        Column.SetArgument(7, ParsePrimary(TKVRParseOptions{}));
      } else {
        ExpectedError(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
      }
    } else if (Action == toRENAME) {
      SkipKeyword(u"TO");
      Column.AddArgument(ParseColumnName());
    }
  } while (AcceptToken(u','));
}

}  // namespace kvr
