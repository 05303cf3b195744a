// The pieces of the definition statements (names, privileges, table options, column definitions,
// constraints, trigger conditions, job schedules) and the CREATE statement with the definition of each
// kind. Every position a reader may find empty is present as nullptr: the executor and the catalog
// read the tree by position, never by count.
#include <string>

#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr std::u16string_view PrivilegeWords[] = {u"SELECT", u"INSERT", u"UPDATE",   u"DELETE",
                                                  u"CREATE", u"ALTER",  u"DROP",     u"MAINTAIN",
                                                  u"BACKUP", u"RESTORE", u"EXECUTE"};
// Repeats PrivilegeWords as error text, so a word added to one has to be added to the other.
constexpr std::u16string_view PrivilegeList =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE";

// The order carries meaning: the index is the slot in a day list, and the index plus one is the
// number ParseDayOfWeek produces, so Mon is 1 and Sun is 7.
constexpr std::u16string_view DayNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
// The index of a name is its slot in the month list, from 0 for Jan to 11 for Dec.
constexpr std::u16string_view MonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// The words after which the column constraints of a column end, besides a comma, the terminator and
// the end of the text (and a closing parenthesis in CREATE TABLE).
constexpr std::u16string_view CreateColumnEndWords[] = {
    u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB",    u"PUBLISH",  u"MAX",       u"ATTRIBUTES"};
// ALTER TABLE has no closing parenthesis after its columns, so the table options can follow the
// last column directly; NO is here because it opens NO BACKUP FILES, and AT because it opens the
// place of an added column. A word missing from this list would be handed to ParseConstraint and
// rejected there.
constexpr std::u16string_view AlterColumnEndWords[] = {
    u"DESCRIPTION", u"AT",   u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB", u"PUBLISH", u"MAX",      u"ATTRIBUTES", u"NO"};

constexpr std::u16string_view TableConstraintWords[] = {u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN",
                                                        u"CHECK"};

// The order fixes the position of each size in the statement: ROW is stored at the first MAX
// position, PUBLISH three further on.
constexpr std::u16string_view MaxOptionWords[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
// The order fixes the child positions 0 to 5 of a LIKE table, so reordering the words changes the
// tree.
constexpr std::u16string_view LikeOptionWords[] = {u"IDENTITY",    u"DEFAULTS", u"GENERATED",
                                                   u"CONSTRAINTS", u"INDEXES",  u"TRIGGERS"};

constexpr std::u16string_view CreateKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT "
    u"INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";

// The words of Words whose positions from First in Token are still empty, as an expected list.
std::u16string MissingWords(const TKVRExprToken& Token, int32_t First, std::span<const std::u16string_view> Words) {
  // An empty result means that all the positions are filled. The option loops use that as their
  // stopping test and use the same list as the text of their errors.
  std::u16string List;
  for (size_t I = 0; I < Words.size(); ++I)
    if (!Token.ArgumentTokens(First + static_cast<int32_t>(I))) List = TKVRExprParser::AppendListItem(List, Words[I]);
  return List;
}

void AddNils(TKVRExprToken& Token, int32_t Count) {
  for (int32_t I = 0; I < Count; ++I) Token.AddArgument(nullptr);
}

}  // namespace

// ---- Helpers ----

TKVRTokenPtr TKVRExprParser::ParseOptionalPrimary(std::u16string_view Word) {
  // An absent word yields nullptr and consumes nothing, so a caller can add the result as it comes
  // and the position is kept either way.
  if (!AcceptKeyword(Word)) return nullptr;
  return ParsePrimary(TKVRParseOptions{});
}

// Together with nullptr for an option that was not written, this gives three states. Callers that
// pass IsKeyword as the value do so before NextToken, while the deciding word is still current.
TKVRTokenPtr TKVRExprParser::NewFlag(bool Value) const {
  return NewConstant(dtBoolean, Value ? u"TRUE" : u"FALSE");
}

bool TKVRExprParser::BeginSourceText() {
  // Call this with the first token of the expression current, before parsing it. The returned flag
  // has to be kept for EndSourceText, because by then the parser stands behind the expression.
  BeginLiteral();
  return IsToken(tkBinary);
}

std::u16string TKVRExprParser::EndSourceText(bool StartsWithBinary) {
  // The recorded start of a hexadecimal literal is its quote.
  std::u16string Text = EndLiteral();
  // For DEFAULT X'0A' the recorded text is '0A' with its quotes, and without the prefix it would
  // read back as an ordinary string.
  return StartsWithBinary ? u"X" + Text : Text;
}

// The object kind travels as the token ID, which ParseDefinition uses to choose the reader.
TKVRTokenPtr TKVRExprParser::NewStatement(TKVRTokenOperator Operator, int32_t Kind) const {
  TKVRTokenPtr Statement = NewToken(ttDYNSTATEMENT, Operator);
  Statement->SetTokenID(Kind);
  return Statement;
}

// Builds the two row variables a trigger body can name, OldRow as child 0 and NewRow as child 1.
// NewRow also gets token ID 1, which tells the two apart without their names.
TKVRTokenPtr TKVRExprParser::NewTriggerRows() const {
  TKVRTokenPtr Rows = NewToken(ttCLAUSE, toNONE);
  TKVRTokenPtr OldRow = NewToken(ttROWVARIABLE, toNONE);
  OldRow->SetName(u"OldRow");
  TKVRTokenPtr NewRow = NewToken(ttROWVARIABLE, toNONE);
  NewRow->SetName(u"NewRow");
  NewRow->SetTokenID(1);
  Rows->AddArgument(std::move(OldRow));
  Rows->AddArgument(std::move(NewRow));
  return Rows;
}

// ---- Names and privileges ----

TKVRTokenPtr TKVRExprParser::ParsePrivilege() {
  if (!IsOneOfKeywords(PrivilegeWords)) ExpectedError(PrivilegeList);
  TKVRTokenPtr Privilege = NewToken(ttPRIVILEGE, toNONE);
  // The text has to be taken before NextToken, which replaces the current word.
  Privilege->SetName(GetTokenText());
  NextToken();
  return Privilege;
}

TKVRTokenPtr TKVRExprParser::ParseTableName(TKVRParseOptions ParseOptions, const std::u16string& DatabaseName) {
  // The qualifier rules are those of a query's source.
  TKVRTokenPtr Table = ParseSourceName(ParseOptions);
  // ParseSourceName builds the token for a query source, so its type is changed here. DatabaseName
  // is a default: a qualifier written in the text wins over it.
  Table->SetTokenType(ttTABLE);
  if (Table->DatabaseName().empty()) Table->SetDatabaseName(DatabaseName);
  return Table;
}

// ---- Table options ----

void TKVRExprParser::ParseNoBackupFiles(TKVRExprToken& Statement) {
  // NO BACKUP FILES can only switch backup off, so the flag is TRUE when the phrase stands there
  // and nullptr otherwise; there is no spelling that yields FALSE.
  if (!IsKeyword(u"NO")) {
    Statement.AddArgument(nullptr);
    return;
  }
  TKVRTokenPtr Flag = NewFlag(true);
  NextToken();
  SkipKeyword(u"BACKUP");
  SkipKeyword(u"FILES");
  Statement.AddArgument(std::move(Flag));
}

// Appends fourteen positions, starting at 4 for both CREATE TABLE and ALTER TABLE: description,
// version, read-only, encrypted, index page size, blob block size, publish block size, publish
// compression, four MAX sizes, attributes, and the backup flag at 17. Apart from the MAX group the
// options are tried once each in this order, so an option written too early leaves the ones before
// it unread.
void TKVRExprParser::ParseTableOptions(TKVRExprToken& Statement) {
  // Adds TRUE for the first word, FALSE for the second and nullptr when neither is there, so a
  // reader can tell an explicit READWRITE from an option left out.
  const auto AddFlag = [this, &Statement](std::u16string_view Yes, std::u16string_view No) {
    TKVRTokenPtr Flag;
    if (IsKeyword(Yes) || IsKeyword(No)) {
      Flag = NewFlag(IsKeyword(Yes));
      NextToken();
    }
    Statement.AddArgument(std::move(Flag));
  };
  // A phrase of words ending in a primary.
  const auto AddSized = [this, &Statement](std::u16string_view First, std::u16string_view Second) {
    TKVRTokenPtr Value;
    if (AcceptKeyword(First)) {
      SkipKeyword(Second);
      SkipKeyword(u"SIZE");
      Value = ParsePrimary(TKVRParseOptions{});
    }
    Statement.AddArgument(std::move(Value));
  };
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"VERSION"));
  AddFlag(u"READONLY", u"READWRITE");
  AddFlag(u"ENCRYPTED", u"UNENCRYPTED");
  AddSized(u"INDEX", u"PAGE");
  AddSized(u"BLOB", u"BLOCK");

  TKVRTokenPtr BlockSize;
  TKVRTokenPtr Compression;
  // Both options begin with PUBLISH, so the word after it decides. When both are given, the block
  // size comes first and PUBLISH is repeated before COMPRESSION. The values wait in locals so that
  // each reaches its own position even if just one was written.
  if (AcceptKeyword(u"PUBLISH")) {
    if (AcceptKeyword(u"BLOCK")) {
      SkipKeyword(u"SIZE");
      BlockSize = ParsePrimary(TKVRParseOptions{});
      if (AcceptKeyword(u"PUBLISH")) {
        SkipKeyword(u"COMPRESSION");
        Compression = ParsePrimary(TKVRParseOptions{});
      }
    } else if (AcceptKeyword(u"COMPRESSION")) {
      Compression = ParsePrimary(TKVRParseOptions{});
    } else {
      ExpectedError(u"BLOCK, COMPRESSION");
    }
  }
  Statement.AddArgument(std::move(BlockSize));
  Statement.AddArgument(std::move(Compression));

  // The four MAX options come in any order, each once.
  const int32_t FirstMax = Statement.NumArguments();
  // All four positions are made before the loop, because the sizes may arrive in any order. With
  // the first at 12, MAX BLOB BUFFER SIZE is stored at 14 whatever came before it.
  AddNils(Statement, 4);
  // The test for missing words comes first, so once all four are set a further MAX is left
  // unconsumed here.
  while (!MissingWords(Statement, FirstMax, MaxOptionWords).empty() && AcceptKeyword(u"MAX")) {
    int32_t Found = -1;
    // A word whose position is already filled does not count as found, so a repeated MAX ROW ends
    // in the error below, which lists the sizes still open.
    for (int32_t I = 0; I < 4; ++I)
      if (!Statement.ArgumentTokens(FirstMax + I) && IsKeyword(MaxOptionWords[I])) Found = I;
    if (Found < 0) ExpectedError(MissingWords(Statement, FirstMax, MaxOptionWords));
    NextToken();
    SkipKeyword(u"BUFFER");
    SkipKeyword(u"SIZE");
    Statement.SetArgument(FirstMax + Found, ParsePrimary(TKVRParseOptions{}));
  }
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
  ParseNoBackupFiles(Statement);
}

// ---- Column definitions ----

TKVRTokenPtr TKVRExprParser::ParseColumnCompression() {
  if (!IsKeyword(u"COMPRESSION")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  NextToken();
  Clause->AddArgument(ParsePrimary(TKVRParseOptions{}));
  return Clause;
}

TKVRTokenPtr TKVRExprParser::ParseColumnDefault(bool DefaultWordRequired) {
  // With DefaultWordRequired the clause is optional and the word DEFAULT decides; without it the
  // value is taken to begin at the current token and a clause is always built. The parsed value
  // becomes the child and its source text the constant of the clause.
  if (DefaultWordRequired && !IsKeyword(u"DEFAULT")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toDEFAULT);
  if (DefaultWordRequired) NextToken();
  const bool Binary = BeginSourceText();
  Clause->AddArgument(ParseValue(TKVRParseOptions{}));
  Clause->SetTokenConstant(EndSourceText(Binary));
  return Clause;
}

TKVRTokenPtr TKVRExprParser::ParseNotNull() {
  // nullptr means that NOT NULL was not written. A clause has two children in either case, error
  // code and message, and both are empty when no custom error was given.
  if (!IsKeyword(u"NOT")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  NextToken();
  SkipKeyword(u"NULL");
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    Clause->AddArgument(ParsePrimary(TKVRParseOptions{}));
    SkipKeyword(u"MESSAGE");
    Clause->AddArgument(ParsePrimary(TKVRParseOptions{}));
  } else {
    AddNils(*Clause, 2);
  }
  return Clause;
}

// The clause starts as toIDENTITY, which stands for ALWAYS AS IDENTITY, and the other two forms
// replace the operator. Read the operator before the children: toGENERATED has one child, the
// expression, while the identity forms have two, start and increment.
TKVRTokenPtr TKVRExprParser::ParseGeneratedClause() {
  if (!IsKeyword(u"GENERATED")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toIDENTITY);
  NextToken();
  if (AcceptKeyword(u"ALWAYS")) {
    SkipKeyword(u"AS");
    if (!AcceptKeyword(u"IDENTITY")) {
      Clause->SetTokenOperator(toGENERATED);
      // Reached when IDENTITY does not follow ALWAYS AS, so whatever stands here is read as an
      // expression. Its source text is kept beside the parsed form.
      const bool Binary = BeginSourceText();
      Clause->AddArgument(ParseCondition(TKVRParseOptions{poCheckForNotNull}));
      Clause->SetTokenConstant(EndSourceText(Binary));
      return Clause;
    }
  } else if (AcceptKeyword(u"BY")) {
    SkipKeyword(u"DEFAULT");
    SkipKeyword(u"AS");
    SkipKeyword(u"IDENTITY");
    Clause->SetTokenOperator(toDEFAULTIDENTITY);
  } else {
    ExpectedError(u"ALWAYS, BY");
  }
  // Both positions stay empty if no parenthesis follows. (START WITH 10, INCREMENT BY 5) fills
  // them with 10 and 5; (START WITH 10) fills the first alone. An increment cannot be given
  // without a start.
  AddNils(*Clause, 2);
  if (AcceptToken(u'(')) {
    SkipKeyword(u"START");
    SkipKeyword(u"WITH");
    Clause->SetArgument(0, ParsePrimary(TKVRParseOptions{}));
    if (!AcceptToken(u')')) {
      SkipToken(u',');
      SkipKeyword(u"INCREMENT");
      SkipKeyword(u"BY");
      Clause->SetArgument(1, ParsePrimary(TKVRParseOptions{}));
      SkipToken(u')');
    }
  }
  return Clause;
}

TKVRTokenPtr TKVRExprParser::ParseComputedClause() {
  if (!IsKeyword(u"COMPUTED")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toCOMPUTED);
  NextToken();
  SkipKeyword(u"ALWAYS");
  SkipKeyword(u"AS");
  const bool Binary = BeginSourceText();
  // Computed expressions are parsed with poNoUDFs in addition to the option generated ones get, so
  // the two clauses do not accept quite the same expressions.
  Clause->AddArgument(ParseCondition(TKVRParseOptions{poNoUDFs, poCheckForNotNull}));
  Clause->SetTokenConstant(EndSourceText(Binary));
  return Clause;
}

TKVRTokenPtr TKVRExprParser::ParseColumnDescription() { return ParseOptionalPrimary(u"DESCRIPTION"); }
TKVRTokenPtr TKVRExprParser::ParseConstraintDescription() { return ParseOptionalPrimary(u"DESCRIPTION"); }

// Adds six children to the column name: 0 type, 1 compression, 2 default, generated or computed
// clause, 3 NOT NULL, 4 constraints, 5 description. The three forms at 2 exclude one another and
// are told apart by the operator of the clause. ParseTableAlterations writes to these numbers
// directly, so a change of order here has to be made there too.
void TKVRExprParser::ParseColumnDefinition(TKVRExprToken& Column, TKVRParseOptions ParseOptions, bool AlterTable) {
  TKVRExprToken& Type = *Column.AddArgument(NewToken(ttDATATYPE, toNONE));
  ParseDataType(Type, ParseOptions, false, true);
  Column.AddArgument(ParseColumnCompression());
  if (IsKeyword(u"GENERATED")) {
    Column.AddArgument(ParseGeneratedClause());
  } else if (IsKeyword(u"COMPUTED")) {
    Column.AddArgument(ParseComputedClause());
  } else {
    Column.AddArgument(ParseColumnDefault(true));
  }
  Column.AddArgument(ParseNotNull());

  // Nothing marks the end of a column's constraints, so the loop below stops at a separator or at
  // a word that opens a later clause. A closing parenthesis counts in CREATE TABLE alone, since
  // ALTER TABLE does not wrap its columns.
  const auto AtColumnEnd = [this, AlterTable]() {
    if (IsToken(u',') || IsToken(LineTerm()) || IsToken(tkEnd)) return true;
    if (AlterTable) return IsOneOfKeywords(AlterColumnEndWords);
    return IsToken(u')') || IsOneOfKeywords(CreateColumnEndWords);
  };
  if (AtColumnEnd()) {
    Column.AddArgument(nullptr);
  } else {
    TKVRExprToken& Constraints = *Column.AddArgument(NewToken(ttCLAUSE, toNONE));
    // The column is already known, so its constraints may not list columns of their own.
    // poColumnsRequired is taken out because the option also shuts off the short REFERENCES form
    // in ParseConstraintBody.
    const TKVRParseOptions ConstraintOptions =
        IncludeOptions(ExcludeOptions(ParseOptions, {poColumnsRequired}), {poColumnsNotAllowed});
    do {
      TKVRExprToken& Constraint = *Constraints.AddArgument(ParseConstraint(ConstraintOptions));
      Constraint.AddArgument(ParseConstraintError());
    } while (!AtColumnEnd());
  }
  // In ALTER TABLE a DESCRIPTION straight after the last column is taken here as the column's,
  // before ParseTableOptions gets to look for the table's.
  Column.AddArgument(ParseColumnDescription());
}

// ---- Constraints ----

TKVRTokenPtr TKVRExprParser::ParseColumnList(TKVRParseOptions ParseOptions) {
  // There are three modes: not allowed gives nullptr without looking at the text, required insists
  // on a parenthesis, and with neither option the list is read if one opens. Not allowed is tested
  // first, so it wins if both are set.
  if (ParseOptions.Contains(poColumnsNotAllowed)) return nullptr;
  if (ParseOptions.Contains(poColumnsRequired)) {
    ExpectToken(u'(');
  } else if (!IsToken(u'(')) {
    return nullptr;
  }
  TKVRTokenPtr List = NewToken(ttCLAUSE, toNONE);
  NextToken();
  do {
    List->AddArgument(ParseColumnName());
  } while (AcceptToken(u','));
  SkipToken(u')');
  return List;
}

void TKVRExprParser::ParseReferentialAction(TKVRExprToken& Constraint) {
  TKVRTokenPtr Action = NewToken(ttCLAUSE, toNONE);
  if (AcceptKeyword(u"CASCADE")) {
    Action->SetTokenOperator(toCASCADE);
  } else if (AcceptKeyword(u"SET")) {
    if (AcceptKeyword(u"NULL")) {
      Action->SetTokenOperator(toSETNULL);
    } else if (AcceptKeyword(u"DEFAULT")) {
      Action->SetTokenOperator(toSETDEFAULT);
    } else {
      ExpectedError(u"NULL, DEFAULT");
    }
  } else if (AcceptKeyword(u"RESTRICT")) {
    Action->SetTokenOperator(toRESTRICT);
  } else if (AcceptKeyword(u"NO")) {
    SkipKeyword(u"ACTION");
    // NO ACTION is dropped to nullptr, so in the tree it equals an action that was not written.
    Action.reset();
  } else {
    ExpectedError(u"CASCADE, SET, RESTRICT, NO");
  }
  Constraint.AddArgument(std::move(Action));
}

// Adds exactly two children, the update action and then the delete action. If both are written ON
// UPDATE has to come first. ON DELETE CASCADE alone gives nullptr followed by a toCASCADE clause.
void TKVRExprParser::ParseReferentialActions(TKVRExprToken& Constraint) {
  if (!AcceptKeyword(u"ON")) {
    AddNils(Constraint, 2);
    return;
  }
  if (AcceptKeyword(u"UPDATE")) {
    ParseReferentialAction(Constraint);
    if (AcceptKeyword(u"ON")) {
      SkipKeyword(u"DELETE");
      ParseReferentialAction(Constraint);
    } else {
      Constraint.AddArgument(nullptr);
    }
  } else if (AcceptKeyword(u"DELETE")) {
    Constraint.AddArgument(nullptr);
    ParseReferentialAction(Constraint);
  } else {
    ExpectedError(u"UPDATE, DELETE");
  }
}

// Each branch sets the operator and adds exactly five children: own columns or the check
// condition, referenced table, referenced columns, update action, delete action. Kinds without a
// reference pad with four empty ones. The error clause and the description are appended by the
// callers and rely on that count to land at 5 and 6.
void TKVRExprParser::ParseConstraintBody(TKVRExprToken& Constraint, TKVRParseOptions ParseOptions) {
  const auto ParseReferences = [this, &Constraint, ParseOptions]() {
    Constraint.AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
    // The options in force describe the constraint's own columns, so both column options are
    // cleared first: a column constraint forbids its own list yet has to name the referenced
    // columns in parentheses.
    Constraint.AddArgument(ParseColumnList(
        IncludeOptions(ExcludeOptions(ParseOptions, {poColumnsRequired, poColumnsNotAllowed}), {poColumnsRequired})));
    ParseReferentialActions(Constraint);
  };
  if (AcceptKeyword(u"PRIMARY")) {
    SkipKeyword(u"KEY");
    Constraint.SetTokenOperator(toPRIMARYKEY);
    Constraint.AddArgument(ParseColumnList(ParseOptions));
    AddNils(Constraint, 4);
  } else if (AcceptKeyword(u"UNIQUE")) {
    Constraint.SetTokenOperator(toUNIQUE);
    Constraint.AddArgument(ParseColumnList(ParseOptions));
    AddNils(Constraint, 4);
  } else if (AcceptKeyword(u"FOREIGN")) {
    SkipKeyword(u"KEY");
    Constraint.SetTokenOperator(toFOREIGNKEY);
    Constraint.AddArgument(ParseColumnList(ParseOptions));
    SkipKeyword(u"REFERENCES");
    ParseReferences();
  } else if (!ParseOptions.Contains(poColumnsRequired) && AcceptKeyword(u"REFERENCES")) {
    // This form is open to column constraints only. It takes no column list, so an empty one keeps
    // the referenced table at position 1, as in the FOREIGN KEY branch.
    Constraint.SetTokenOperator(toFOREIGNKEY);
    Constraint.AddArgument(nullptr);
    ParseReferences();
  } else if (AcceptKeyword(u"CHECK")) {
    Constraint.SetTokenOperator(toCHECK);
    const bool Binary = BeginSourceText();
    Constraint.AddArgument(ParseCondition(TKVRParseOptions{}));
    Constraint.SetTokenConstant(EndSourceText(Binary));
    AddNils(Constraint, 4);
  } else {
    ExpectedError(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
}

// The token that carries the body is either the name itself or, for an unnamed constraint, a fresh
// ttCONSTRAINT token; the body is attached the same way to both.
TKVRTokenPtr TKVRExprParser::ParseConstraint(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Constraint;
  if (AcceptKeyword(u"CONSTRAINT")) {
    Constraint = ParseConstraintName();
  } else {
    Constraint = NewToken(ttCONSTRAINT, toNONE);
  }
  ParseConstraintBody(*Constraint, ParseOptions);
  return Constraint;
}

TKVRTokenPtr TKVRExprParser::ParseConstraintError() {
  // No ERROR word gives nullptr. Once it is there, code and message are both read, so a clause
  // from here has two filled children.
  if (!IsKeyword(u"ERROR")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  NextToken();
  SkipKeyword(u"CODE");
  Clause->AddArgument(ParsePrimary(TKVRParseOptions{}));
  SkipKeyword(u"MESSAGE");
  Clause->AddArgument(ParsePrimary(TKVRParseOptions{}));
  return Clause;
}

// Makes the full seven children: five from the body, then the error clause and the description.
// Column constraints go through ParseConstraint instead and get the error clause but no
// description.
TKVRTokenPtr TKVRExprParser::ParseTableConstraint(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Constraint = ParseConstraint(IncludeOptions(ParseOptions, {poColumnsRequired}));
  Constraint->AddArgument(ParseConstraintError());
  Constraint->AddArgument(ParseConstraintDescription());
  return Constraint;
}

// ---- Triggers and schedules ----

TKVRTokenPtr TKVRExprParser::ParseTriggerWhen(TKVRParseOptions ParseOptions) {
  if (!IsKeyword(u"WHEN")) return nullptr;
  TKVRTokenPtr Clause = NewToken(ttCLAUSE, toNONE);
  NextToken();
  // WHEN has been consumed by now, so the stored text holds the condition without it.
  const bool Binary = BeginSourceText();
  Clause->AddArgument(ParseCondition(ParseOptions));
  Clause->SetTokenConstant(EndSourceText(Binary));
  return Clause;
}

namespace {

// Position of the current word in Names ignoring case, -1 when it is none of them.
template <size_t N>
int32_t FindName(const TKVRExprParser& Parser, const std::u16string_view (&Names)[N]) {
  // Looks at the current word without consuming it, so callers can still raise an error on it or
  // have to step past it themselves.
  for (size_t I = 0; I < N; ++I)
    if (Parser.IsKeyword(Names[I])) return static_cast<int32_t>(I);
  return -1;
}

}  // namespace

// Each day goes to its own slot, so the order of writing is lost: Wed, Mon fills 2 and 0 and
// leaves the other five empty. A filled slot reveals a duplicate, and a comma with no day behind
// it raises the same error as an empty list.
TKVRTokenPtr TKVRExprParser::ParseDayList() {
  TKVRTokenPtr List = NewToken(ttCLAUSE, toNONE);
  AddNils(*List, 7);
  do {
    const int32_t Day = FindName(*this, DayNames);
    if (Day < 0) InvalidError(u"at least one day must be specified");
    if (List->ArgumentTokens(Day)) InvalidError(u"duplicate day specified");
    List->SetArgument(Day, NewConstant(dtNone, std::u16string(DayNames[Day])));
    NextToken();
  } while (AcceptToken(u','));
  return List;
}

// Works like ParseDayList with twelve slots: Mar, Jan fills 2 and 0.
TKVRTokenPtr TKVRExprParser::ParseMonthList() {
  TKVRTokenPtr List = NewToken(ttCLAUSE, toNONE);
  AddNils(*List, 12);
  do {
    const int32_t Month = FindName(*this, MonthNames);
    if (Month < 0) InvalidError(u"at least one month must be specified");
    if (List->ArgumentTokens(Month)) InvalidError(u"duplicate month specified");
    List->SetArgument(Month, NewConstant(dtNone, std::u16string(MonthNames[Month])));
    NextToken();
  } while (AcceptToken(u','));
  return List;
}

TKVRTokenPtr TKVRExprParser::ParseDayOfWeek() {
  const int32_t Day = FindName(*this, DayNames);
  if (Day < 0) InvalidError(u"a day must be specified");
  // One character is enough, as the index runs from 0 to 6: Fri is at 4 and becomes the constant
  // 5. ParseDayList differs in that it stores names by slot.
  TKVRTokenPtr Constant = NewConstant(dtInteger, std::u16string(1, static_cast<char16_t>(u'1' + Day)));
  NextToken();
  return Constant;
}

// ---- CREATE ----

namespace {

// Positions of the job statement.
constexpr int32_t jobSchedule = 4;
// Schedule positions that ParseJobDefinition creates empty in one go and fills according to the
// run type. They have to stay consecutive, because their number is worked out from jobInterval and
// jobMonths.
constexpr int32_t jobInterval = 5;
constexpr int32_t jobDays = 6;
constexpr int32_t jobDayOfMonth = 7;
constexpr int32_t jobOccurrence = 8;
constexpr int32_t jobMonths = 9;

// The index plus one is stored as the occurrence, so FIRST is 1, FOURTH is 4 and LAST is 5.
constexpr std::u16string_view OrdinalWords[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};

}  // namespace

TKVRTokenPtr TKVRExprParser::ParseCreateStatement(TKVRParseOptions ParseOptions) {
  NextToken();
  TKVRTokenPtr Statement;
  // TEMPORARY is not a kind of its own: it leads to an ordinary table statement, and the
  // difference is recorded once the table name has been read.
  const bool Temporary = AcceptKeyword(u"TEMPORARY");
  if (Temporary) {
    SkipKeyword(u"TABLE");
    Statement = NewStatement(toCREATE, okTable);
  } else if (AcceptKeyword(u"WORD")) {
    // This one statement token stands at its second kind word.
    Statement = NewStatement(toCREATE, okWordGenerator);
    SkipKeyword(u"GENERATOR");
  } else {
    const int32_t Kind = ParseObjectKind(true, CreateKindList);
    Statement = NewStatement(toCREATE, Kind);
  }
  ParseDefinition(*Statement, ParseOptions, false);
  // Has to wait for ParseDefinition, which creates the table name as argument 0. Token ID 1 on
  // that name marks the table as temporary.
  if (Temporary) Statement->ArgumentTokens(0)->SetTokenID(1);
  return Statement;
}

// Shared by CREATE and ALTER and driven by the token ID set in NewStatement. The branches for
// small objects build their children here, the others hand over to a reader of their own.
void TKVRExprParser::ParseDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions, bool Alter) {
  switch (Statement.TokenID()) {
    case okDatabase:
      ParseDatabaseDefinition(Statement, ParseOptions);
      break;
    case okUser:
      ParseUserDefinition(Statement, ParseOptions);
      break;
    case okRole:
      ParseRoleDefinition(Statement, ParseOptions);
      break;
    case okJob:
      ParseJobDefinition(Statement, ParseOptions);
      break;
    case okModule:
      Statement.AddArgument(ParseModuleName());
      SkipKeyword(u"PATH");
      Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
      Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
      break;
    case okWordGenerator:
    case okMigrator:
      Statement.AddArgument(Statement.TokenID() == okMigrator ? ParseMigratorName() : ParseWordGeneratorName());
      if (Alter) {
        // An altered word generator or migrator keeps its module, so the position is left empty
        // and the description stays at 2.
        Statement.AddArgument(nullptr);
      } else {
        SkipKeyword(u"MODULE");
        Statement.AddArgument(ParseModuleName());
      }
      Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
      break;
    case okTextFilter:
      Statement.AddArgument(ParseTextFilterName());
      if (Alter) {
        // Type and module cannot be given when altering a text filter; two empty positions keep
        // the description at 3.
        AddNils(Statement, 2);
      } else {
        SkipKeyword(u"TYPE");
        Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
        SkipKeyword(u"MODULE");
        Statement.AddArgument(ParseModuleName());
      }
      Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
      break;
    case okTable:
      if (Alter) {
        Statement.AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
        ParseTableAlterations(Statement, ParseOptions);
      } else {
        ParseTableDefinition(Statement, ParseOptions);
      }
      // Both branches leave exactly four children behind, so the options begin at position 4 for
      // either statement.
      ParseTableOptions(Statement);
      break;
    case okView:
      ParseViewDefinition(Statement, ParseOptions);
      break;
    case okIndex:
      ParseIndexDefinition(Statement, ParseOptions);
      break;
    case okTextIndex:
      ParseTextIndexDefinition(Statement, ParseOptions);
      break;
    case okTrigger:
      ParseTriggerDefinition(Statement, ParseOptions);
      break;
    case okFunction:
      ParseFunctionDefinition(Statement, ParseOptions);
      break;
    case okProcedure:
      ParseProcedureDefinition(Statement, ParseOptions);
      break;
    case okStore:
      ParseStoreDefinition(Statement, ParseOptions);
      break;
    default:
      break;
  }
}

void TKVRExprParser::ParseDatabaseDefinition(TKVRExprToken& Statement, TKVRParseOptions /*ParseOptions*/) {
  Statement.AddArgument(ParseDatabaseName());
  if (AcceptKeyword(u"PATH")) {
    Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
  } else if (AcceptKeyword(u"IN")) {
    SkipKeyword(u"MEMORY");
    // An empty path at position 1 is how IN MEMORY is expressed; one of the two forms has to be
    // written.
    Statement.AddArgument(nullptr);
  } else {
    ExpectedError(u"PATH, IN");
  }
  TKVRTokenPtr Encrypted;
  if (IsKeyword(u"ENCRYPTED") || IsKeyword(u"UNENCRYPTED")) {
    // ENCRYPTED gives TRUE and UNENCRYPTED gives FALSE, each followed by the word CATALOG. With
    // neither, position 2 is nullptr.
    Encrypted = NewFlag(IsKeyword(u"ENCRYPTED"));
    NextToken();
    SkipKeyword(u"CATALOG");
  }
  Statement.AddArgument(std::move(Encrypted));
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

void TKVRExprParser::ParseUserDefinition(TKVRExprToken& Statement, TKVRParseOptions /*ParseOptions*/) {
  Statement.AddArgument(ParseUserName());
  SkipKeyword(u"PASSWORD");
  Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

void TKVRExprParser::ParseRoleDefinition(TKVRExprToken& Statement, TKVRParseOptions /*ParseOptions*/) {
  Statement.AddArgument(ParseRoleName());
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

// Argument 0 is the job name, which doubles as the routine holding the body. Then come user, start
// and end, the schedule at 4, its details at 5 to 9, the two BETWEEN limits at 10 and 11,
// category, description, version and attributes. The kind of schedule is a number in the token ID
// of argument 4 and decides which details are filled.
void TKVRExprParser::ParseJobDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  TKVRExprToken& Routine = *Statement.AddArgument(ParseJobName());
  Routine.AddArgument(NewToken(ttCLAUSE, toNONE));
  // One clause and four empty positions put the block at child 5, the same place it has in
  // triggers, functions and procedures.
  AddNils(Routine, 4);
  SkipKeyword(u"RUN");
  SkipKeyword(u"AS");
  Statement.AddArgument(ParseUserName());
  SkipKeyword(u"FROM");
  Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
  SkipKeyword(u"TO");
  Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));

  TKVRExprToken& Schedule = *Statement.AddArgument(NewToken(ttCLAUSE, toNONE));
  // 9 - 5 + 1 makes five empty positions, 5 to 9, so SetArgument has a place to write to and the
  // BETWEEN limits land at 10 and 11 for all run types.
  AddNils(Statement, jobMonths - jobInterval + 1);
  const auto RunType = [&Schedule](int32_t Type) { Schedule.SetTokenID(Type); };
  const auto OptionalDays = [this, &Statement]() {
    if (AcceptKeyword(u"ON")) Statement.SetArgument(jobDays, ParseDayList());
  };
  if (AcceptKeyword(u"ONCE")) {
    RunType(0);
  } else if (AcceptKeyword(u"DAILY")) {
    RunType(1);
    OptionalDays();
  } else if (AcceptKeyword(u"WEEKLY")) {
    RunType(2);
    SkipKeyword(u"ON");
    Statement.SetArgument(jobDays, ParseDayList());
  } else if (AcceptKeyword(u"MONTHLY")) {
    RunType(3);
    SkipKeyword(u"ON");
    // DAY takes a day number; otherwise an ordinal and a weekday are read. MONTHLY ON LAST Fri OF
    // Jan, Mar gives run type 3, the constant 5 at position 8 with a child 5 for Fri, and slots 0
    // and 2 of the month list.
    if (AcceptKeyword(u"DAY")) {
      Statement.SetArgument(jobDayOfMonth, ParsePrimary(TKVRParseOptions{}));
    } else {
      const int32_t Ordinal = FindName(*this, OrdinalWords);
      TKVRTokenPtr Occurrence =
          NewConstant(dtInteger, Ordinal < 0 ? std::u16string() : std::u16string(1, static_cast<char16_t>(u'1' + Ordinal)));
      if (Ordinal >= 0) NextToken();
      Occurrence->AddArgument(ParseDayOfWeek());
      Statement.SetArgument(jobOccurrence, std::move(Occurrence));
    }
    SkipKeyword(u"OF");
    Statement.SetArgument(jobMonths, ParseMonthList());
  } else if (AcceptKeyword(u"EVERY")) {
    // The count stands before its unit, so it is stored first and the unit then settles the run
    // type: EVERY 2 WEEKS ON Mon puts 2 at position 5, sets type 5 and fills slot 0 of the day
    // list.
    Statement.SetArgument(jobInterval, ParsePrimary(TKVRParseOptions{}));
    if (AcceptKeyword(u"MINUTES")) {
      RunType(8);
      OptionalDays();
    } else if (AcceptKeyword(u"HOURS")) {
      RunType(7);
      OptionalDays();
    } else if (AcceptKeyword(u"DAYS")) {
      RunType(4);
    } else if (AcceptKeyword(u"WEEKS")) {
      RunType(5);
      SkipKeyword(u"ON");
      Statement.SetArgument(jobDays, ParseDayList());
    } else {
      ExpectedError(u"DAYS, WEEKS");
    }
  } else if (AcceptKeyword(u"HOURLY")) {
    RunType(6);
    OptionalDays();
  } else if (AcceptKeyword(u"AT")) {
    SkipKeyword(u"SERVER");
    SkipKeyword(u"START");
    RunType(9);
  } else {
    ExpectedError(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }

  // The time window is read after every kind of schedule, ONCE and AT SERVER START included.
  SkipKeyword(u"BETWEEN");
  Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
  SkipKeyword(u"AND");
  Statement.AddArgument(ParsePrimary(TKVRParseOptions{}));
  Statement.AddArgument(ParseOptionalPrimary(u"CATEGORY"));
  // The stored text is the body exactly as the grammar found it.
  BeginLiteral();
  Routine.AddArgument(ParseNamedBlock(IncludeOptions(ParseOptions, {poAllowDatabaseUse})));
  // The text has to be closed before the trailing options are read, which keeps DESCRIPTION,
  // VERSION and ATTRIBUTES out of the stored body. The name is quoted anew instead of being copied
  // from the source.
  Statement.SetTokenConstant(u"JOB " + QuoteIdentifier(Routine.Name()) + u"\r\n" + EndLiteral());
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"VERSION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

// Reads one of three forms into a fixed layout: table name at 0, AS query at 1, FROM clause at 2,
// element list at 3. The AS and FROM forms return early and leave the element list present but
// empty. The table options follow in ParseDefinition whichever form was used.
void TKVRExprParser::ParseTableDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  Statement.AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
  AddNils(Statement, 2);
  TKVRExprToken& Elements = *Statement.AddArgument(NewToken(ttCLAUSE, toNONE));

  if (IsKeyword(u"AS")) {
    TKVRTokenPtr As = NewToken(ttCLAUSE, toNONE);
    NextToken();
    // The parentheses around the query are optional, but an opened one has to be closed before
    // WITH. INTO, ordering and range are turned off for this query.
    const bool Parenthesised = AcceptToken(u'(');
    TKVRExprToken& Query = *As->AddArgument(
        ParseQuery(IncludeOptions(ExcludeOptions(ParseOptions, {poAllowInto}), {poNoOrderBy, poNoRange})));
    if (Parenthesised) {
      Query.SetParentheses(true);
      SkipToken(u')');
    }
    SkipKeyword(u"WITH");
    // Child 1 is a marker: an empty clause means WITH DATA and nullptr means WITH NO DATA. One of
    // the two has to be written.
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
      As->AddArgument(nullptr);
    } else {
      ExpectKeyword(u"DATA");
      As->AddArgument(NewToken(ttCLAUSE, toNONE));
      NextToken();
    }
    Statement.SetArgument(1, std::move(As));
    return;
  }

  if (IsKeyword(u"FROM")) {
    TKVRTokenPtr From = NewToken(ttCLAUSE, toNONE);
    NextToken();
    // Three children serve both forms: 0 holds the published tables, 1 and 2 the updates name and
    // its store.
    AddNils(*From, 3);
    if (AcceptKeyword(u"PUBLISHED")) {
      SkipKeyword(u"UPDATES");
      From->SetArgument(0, ParseTableList(u""));
    } else if (AcceptKeyword(u"UPDATES")) {
      From->SetArgument(1, ParseUpdatesName());
      SkipKeyword(u"IN");
      SkipKeyword(u"STORE");
      From->SetArgument(2, ParseStoreName());
    } else {
      // An empty FROM clause would reach the executor with nothing to read.
      ExpectedError(u"PUBLISHED, UPDATES");
    }
    Statement.SetArgument(2, std::move(From));
    return;
  }

  SkipToken(u'(');
  do {
    // Each element is wrapped in a toADD clause, the shape ParseTableAlterations gives an ADD,
    // with the constraint, LIKE table or column as its single child.
    TKVRExprToken& Element = *Elements.AddArgument(NewToken(ttCLAUSE, toADD));
    // Constraint words are tested before a column name is tried, so a definition that begins with
    // one of them is read as a constraint.
    if (IsOneOfKeywords(TableConstraintWords)) {
      Element.AddArgument(ParseTableConstraint(ParseOptions));
    } else if (IsKeyword(u"LIKE")) {
      NextToken();
      TKVRExprToken& Like = *Element.AddArgument(ParseTableName(ParseOptions, u""));
      // One slot for each word of LikeOptionWords. INCLUDING INDEXES fills slot 4; an option that
      // is excluded or not mentioned leaves its slot empty.
      AddNils(Like, 6);
      while (!MissingWords(Like, 0, LikeOptionWords).empty() &&
             (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
        const bool Including = IsKeyword(u"INCLUDING");
        NextToken();
        const int32_t Option = FindName(*this, LikeOptionWords);
        // An unknown word is refused, and so is including the same option twice; the message lists
        // the options not yet included.
        if (Option < 0 || (Including && Like.ArgumentTokens(Option)))
          ExpectedError(MissingWords(Like, 0, LikeOptionWords));
        if (Including) Like.SetArgument(Option, NewToken(ttCLAUSE, toNONE));
        NextToken();
      }
    } else {
      TKVRExprToken& Column = *Element.AddArgument(ParseColumnName());
      ParseColumnDefinition(Column, ParseOptions, false);
    }
  } while (AcceptToken(u','));
  SkipToken(u')');
}

TKVRTokenPtr TKVRExprParser::ParseTableList(const std::u16string& DatabaseName) {
  // Without the word TABLES the result is nullptr, not an empty list. DatabaseName is given to the
  // tables that bring no qualifier of their own.
  if (!IsKeyword(u"TABLES")) return nullptr;
  TKVRTokenPtr List = NewToken(ttCLAUSE, toNONE);
  NextToken();
  do {
    List->AddArgument(ParseTableName(TKVRParseOptions{}, DatabaseName));
  } while (AcceptToken(u','));
  return List;
}

void TKVRExprParser::ParseViewDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  Statement.AddArgument(ParseViewName());
  SkipKeyword(u"AS");
  const bool Binary = BeginSourceText();
  // The query may use neither parameters nor a database qualifier, since both options are taken
  // out for it.
  Statement.AddArgument(ParseQuery(ExcludeOptions(ParseOptions, {poAllowParameters, poAllowDatabaseQualifier})));
  // Taken right after the query, so the check option and the descriptive clauses stay out of the
  // stored text, and a hexadecimal start gets its prefix back.
  Statement.SetTokenConstant(EndSourceText(Binary));
  TKVRTokenPtr CheckOption;
  if (IsKeyword(u"WITH") || IsKeyword(u"WITHOUT")) {
    // WITH gives TRUE, WITHOUT gives FALSE, and nullptr means the phrase was not written.
    CheckOption = NewFlag(IsKeyword(u"WITH"));
    NextToken();
    SkipKeyword(u"CHECK");
    SkipKeyword(u"OPTION");
  }
  Statement.AddArgument(std::move(CheckOption));
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"VERSION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

// Fills the positions both index kinds share: name, table, columns, description. A plain index
// takes several columns with a direction, a text index a single column without one, so for it the
// loop ends after the first pass.
void TKVRExprParser::ParseIndexHead(TKVRExprToken& Statement, TKVRParseOptions ParseOptions, bool TextIndex) {
  Statement.AddArgument(ParseIndexName());
  SkipKeyword(u"ON");
  Statement.AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
  ExpectToken(u'(');
  TKVRExprToken& Columns = *Statement.AddArgument(NewToken(ttCLAUSE, toNONE));
  NextToken();
  do {
    TKVRExprToken& Column = *Columns.AddArgument(ParseColumnName());
    Column.AddArgument(nullptr);
    ParseIndexColumnOptions(Column, TextIndex ? TKVRParseOptions{} : TKVRParseOptions{poAllowDirection});
  } while (!TextIndex && AcceptToken(u','));
  SkipToken(u')');
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
}

void TKVRExprParser::ParseIndexDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  ParseIndexHead(Statement, ParseOptions, false);
  // Keeps 4 to 6 empty, where a text index has its word length, filter column and word generator,
  // so both kinds have the backup flag at 7.
  AddNils(Statement, 3);
  ParseNoBackupFiles(Statement);
}

void TKVRExprParser::ParseTextIndexDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  ParseIndexHead(Statement, ParseOptions, true);
  // The three optional phrases are looked for in this order, and each adds its position even when
  // it is missing.
  TKVRTokenPtr WordLength;
  if (AcceptKeyword(u"INDEXED")) {
    SkipKeyword(u"WORD");
    SkipKeyword(u"LENGTH");
    WordLength = ParsePrimary(TKVRParseOptions{});
  }
  Statement.AddArgument(std::move(WordLength));
  TKVRTokenPtr FilterType;
  if (AcceptKeyword(u"FILTER")) {
    SkipKeyword(u"TYPE");
    SkipKeyword(u"COLUMN");
    FilterType = ParseColumnName();
  }
  Statement.AddArgument(std::move(FilterType));
  TKVRTokenPtr Generator;
  if (AcceptKeyword(u"WORD")) {
    SkipKeyword(u"GENERATOR");
    Generator = ParseWordGeneratorName();
  }
  Statement.AddArgument(std::move(Generator));
  ParseNoBackupFiles(Statement);
}

void TKVRExprParser::ParseTriggerEvent(TKVRExprToken& Trigger) {
  // The event lives in the routine token itself: the operator tells when the trigger fires and the
  // token ID what for, 1 insert, 2 update, 3 delete, 4 all, 5 load update. ParseTriggerDefinition
  // reads both back right afterwards.
  if (AcceptKeyword(u"BEFORE")) {
    Trigger.SetTokenOperator(toBEFORE);
  } else if (AcceptKeyword(u"AFTER")) {
    Trigger.SetTokenOperator(toAFTER);
  } else if (AcceptKeyword(u"ERROR")) {
    Trigger.SetTokenOperator(toERROR);
  } else if (AcceptKeyword(u"INSTEAD")) {
    SkipKeyword(u"OF");
    Trigger.SetTokenOperator(toINSTEADOF);
  } else {
    ExpectedError(u"BEFORE, AFTER, ERROR, INSTEAD OF");
  }
  if (AcceptKeyword(u"INSERT")) {
    Trigger.SetTokenID(1);
  } else if (AcceptKeyword(u"UPDATE")) {
    Trigger.SetTokenID(2);
  } else if (AcceptKeyword(u"DELETE")) {
    Trigger.SetTokenID(3);
  } else if (AcceptKeyword(u"ALL")) {
    Trigger.SetTokenID(4);
  } else if (AcceptKeyword(u"LOAD")) {
    SkipKeyword(u"UPDATE");
    Trigger.SetTokenID(5);
  } else {
    ExpectedError(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  }
}

// Gives the statement six children: routine, columns, table, AT value, WHEN clause, description.
// DROP TRIGGER and RENAME TRIGGER pad position 1 so that their table stays at 2 as it does here.
void TKVRExprParser::ParseTriggerDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  TKVRExprToken& Routine = *Statement.AddArgument(ParseTriggerName());
  ParseTriggerEvent(Routine);
  const bool ErrorTrigger = Routine.TokenOperator() == toERROR;
  TKVRTokenPtr Columns;
  // A column list is accepted for UPDATE and ALL and for no error trigger. In the other cases OF
  // is not consumed, and the ON expected below does not match it.
  if (!ErrorTrigger && (Routine.TokenID() == 2 || Routine.TokenID() == 4) && IsKeyword(u"OF")) {
    Columns = NewToken(ttCLAUSE, toNONE);
    NextToken();
    do {
      Columns->AddArgument(ParseColumnName());
    } while (AcceptToken(u','));
  }
  Statement.AddArgument(std::move(Columns));
  SkipKeyword(u"ON");
  Statement.AddArgument(ParseTableName(ExcludeOptions(ParseOptions, {poAllowSchemaQualifier}), u""));
  Statement.AddArgument(ParseOptionalPrimary(u"AT"));
  // The body of an error trigger may handle exceptions and retry; its WHEN condition gets
  // exception handling alone. Other triggers use the caller's options for both.
  const TKVRParseOptions BodyOptions =
      ErrorTrigger ? IncludeOptions(ParseOptions, {poAllowExceptionHandling, poAllowRetry}) : ParseOptions;
  Statement.AddArgument(
      ParseTriggerWhen(ErrorTrigger ? IncludeOptions(ParseOptions, {poAllowExceptionHandling}) : ParseOptions));

  // Child 0 is an empty clause, as a trigger declares no parameters, and child 1 carries the
  // OldRow and NewRow variables. Three empty positions then put the block at 5.
  Routine.AddArgument(NewToken(ttCLAUSE, toNONE));
  Routine.AddArgument(NewTriggerRows());
  AddNils(Routine, 3);
  BeginLiteral();
  Routine.AddArgument(ParseNamedBlock(BodyOptions));
  Statement.SetTokenConstant(u"TRIGGER " + QuoteIdentifier(Routine.Name()) + u"\r\n" + EndLiteral());
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
}

// Adds six children for functions and procedures alike: 0 parameters, 2 result, 4 external module,
// 5 block, with 1 and 3 left empty. The type of the name token decides whether RETURNS is read.
// Exactly one of 4 and 5 is filled.
void TKVRExprParser::ParseRoutineDefinition(TKVRExprToken& Routine, TKVRParseOptions ParameterOptions,
                                            TKVRParseOptions BodyOptions) {
  const bool Function = Routine.TokenType() == ttFUNCTION;
  Routine.AddArgument(ParseParameterList(ParameterOptions));
  Routine.AddArgument(nullptr);
  if (Function) {
    SkipKeyword(u"RETURNS");
    Routine.AddArgument(ParseResultClause(BodyOptions));
  } else {
    Routine.AddArgument(nullptr);
  }
  Routine.AddArgument(nullptr);
  if (AcceptKeyword(u"EXTERNAL")) {
    SkipKeyword(u"NAME");
    Routine.AddArgument(ParseModuleName());
    Routine.AddArgument(nullptr);
    // An external routine has no block to parse, so the check that nothing follows the routine is
    // made here when poCheckEndRoutine asks for it.
    if (BodyOptions.Contains(poCheckEndRoutine) && !IsToken(tkEnd)) ExpectedError(u"end of expression");
  } else {
    Routine.AddArgument(nullptr);
    // Functions get poRequireReturn on top of the given options; procedures are parsed with the
    // options as they are.
    Routine.AddArgument(ParseNamedBlock(Function ? IncludeOptions(BodyOptions, {poRequireReturn}) : BodyOptions));
  }
}

void TKVRExprParser::ParseFunctionDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  ParseRoutineStatement(Statement, ParseFunctionName(), ParseOptions);
}

void TKVRExprParser::ParseProcedureDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions) {
  // Argument evaluation finishes before the call, so the name is already consumed when
  // ParseRoutineStatement marks the start of the text. Procedures may also return cursors.
  ParseRoutineStatement(Statement, ParseProcedureName(), IncludeOptions(ParseOptions, {poAllowCursorReturn}));
}

void TKVRExprParser::ParseRoutineStatement(TKVRExprToken& Statement, TKVRTokenPtr Name, TKVRParseOptions BodyOptions) {
  TKVRExprToken& Routine = *Statement.AddArgument(std::move(Name));
  // The stored text runs from the first token after the name.
  BeginLiteral();
  ParseRoutineDefinition(Routine, TKVRParseOptions{poAllowOutParameters}, BodyOptions);
  // The stored text is put together from the kind word, the freshly quoted name and the source
  // from the parameters to the end of the routine. It is closed before the description, version
  // and attributes are read.
  const std::u16string_view KindWord = Routine.TokenType() == ttFUNCTION ? u"FUNCTION " : u"PROCEDURE ";
  Statement.SetTokenConstant(std::u16string(KindWord) + QuoteIdentifier(Routine.Name()) + u" " + EndLiteral());
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"VERSION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

void TKVRExprParser::ParseStoreDefinition(TKVRExprToken& Statement, TKVRParseOptions /*ParseOptions*/) {
  Statement.AddArgument(ParseStoreName());
  // Positions 1 to 14 are made up front: 1 is the local path and 2 to 14 describe a remote store.
  // A local store fills the first and leaves the rest empty, and description and attributes follow
  // at 15 and 16 for both.
  AddNils(Statement, 14);
  const auto Put = [&Statement](int32_t Position, TKVRTokenPtr Value) {
    Statement.SetArgument(Position, std::move(Value));
  };
  const auto Primary = [this]() { return ParsePrimary(TKVRParseOptions{}); };
  SkipKeyword(u"AS");
  if (AcceptKeyword(u"LOCAL")) {
    SkipKeyword(u"PATH");
    Put(1, Primary());
  } else if (AcceptKeyword(u"REMOTE")) {
    // Address and host are alternatives with a position each, and so are port and service. Of 2
    // and 3 one is filled, of 4 and 5 as well, so a reader has to look at both.
    if (AcceptKeyword(u"ADDRESS")) {
      Put(2, Primary());
    } else if (AcceptKeyword(u"HOST")) {
      Put(3, Primary());
    } else {
      ExpectedError(u"ADDRESS, HOST");
    }
    if (AcceptKeyword(u"PORT")) {
      Put(4, Primary());
    } else if (AcceptKeyword(u"SERVICE")) {
      Put(5, Primary());
    } else {
      ExpectedError(u"PORT, SERVICE");
    }
    SkipKeyword(u"USER");
    Put(6, ParseUserName());
    SkipKeyword(u"PASSWORD");
    Put(7, Primary());
    SkipKeyword(u"STORE");
    Put(8, ParseStoreName());
    Put(9, ParseOptionalPrimary(u"SIGNATURE"));
    if (IsKeyword(u"ENCRYPTED")) {
      // An empty clause marks that ENCRYPTED was written; the password, if there is one, goes to
      // the next position.
      Put(10, NewToken(ttCLAUSE, toNONE));
      NextToken();
      if (AcceptKeyword(u"WITH")) {
        SkipKeyword(u"PASSWORD");
        Put(11, Primary());
      }
    }
    // The password can also follow ENCRYPTION, with or without ENCRYPTED before it. That spelling
    // is tried only while position 11 is empty, so a password from ENCRYPTED WITH is not
    // overwritten.
    if (!Statement.ArgumentTokens(11) && AcceptKeyword(u"ENCRYPTION")) {
      SkipKeyword(u"PASSWORD");
      Put(11, Primary());
    }
    Put(12, ParseOptionalPrimary(u"COMPRESSION"));
    Put(13, ParseOptionalPrimary(u"TIMEOUT"));
    Put(14, ParseOptionalPrimary(u"PING"));
  } else {
    ExpectedError(u"LOCAL, REMOTE");
  }
  Statement.AddArgument(ParseOptionalPrimary(u"DESCRIPTION"));
  Statement.AddArgument(ParseOptionalPrimary(u"ATTRIBUTES"));
}

}  // namespace kvr
