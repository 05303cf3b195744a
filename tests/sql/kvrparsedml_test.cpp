// Statement entry and the data-manipulation statements: dispatch on the verb, the terminator and
// what may follow it, INSERT, UPDATE, DELETE and DELETE FILE with every slot of their query token in
// place, and the names of objects.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::StatementEntry;
using test::TParseCase;

// As a client's statement is parsed.
const TKVRParseOptions Client{poAllowParameters, poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                              poAllowInto};
// As a statement stored in the catalog is parsed.
const TKVRParseOptions Stored{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
// Allows neither queries nor a schema qualifier: a statement that is itself a query is refused at
// its first word, while INSERT gets past its verb and stops at the dot of a.b, column 14.
const TKVRParseOptions NoQueries{poAllowTableQualifier};
// Without poRequireLineTerm the terminator may be left out, as SELECT 1 under Client shows; with
// it, a missing one is an error even at the end of the text.
const TKVRParseOptions Terminated{poAllowQueries, poRequireLineTerm};

// Error messages are compared as whole strings, so the order here must match the parser's own
// list, and a verb added there has to be added here at the same place. TABLE starts a statement
// too, yet the message does not name it.
constexpr const char* Verbs =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
    "MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET "
    "UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

// An underscore marks a slot that holds no token, unlike (CLAUSE), a clause token that is present
// but empty. The query token has twelve slots, and their order is part of what is tested.
const std::string Select1 = "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1' (CONST '1' :int))) _ _ _ _ _ _ _ _ _)";
// TABLE t gives the tree of a select of all columns from t, with the table list in the seventh
// slot. INSERT, UPDATE and DELETE below keep their table in that slot too.
const std::string TableT = "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ (CLAUSE "
                           "(TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)";

class StatementTable : public testing::TestWithParam<TParseCase> {};

// ParseDump turns a parsed tree and a raised error alike into a string, so a row can expect either
// one. StatementEntry makes it parse a whole statement instead of an expression.
TEST_P(StatementTable, Parses) {
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, StatementEntry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// One terminator is taken, so the second in SELECT 1;; is left over at column 10. Missing text is
// reported at the last character: 1:8 for SELECT 1 under Terminated, and 3:1 for the text of
// blanks and a comment, whose third line is a single blank. A word after the statement is tried as
// an alias first: SELECT 1 x takes x and then misses the terminator, while DELETE FROM t x y takes
// x and stops at y, column 17.
INSTANTIATE_TEST_SUITE_P(
    Entry, StatementTable,
    testing::Values(
        TParseCase{u"SELECT 1", Client, Select1},
        TParseCase{u"select 1;", Client, Select1},
        TParseCase{u"TABLE t", Client, TableT},
        TParseCase{u"table t ;", Stored, TableT},
        TParseCase{u"SELECT 1;;", Client, "error 1:10 Expected end of expression but instead found ;"},
        TParseCase{u"SELECT 1 2", Client, "error 1:10 Expected end of expression but instead found 2"},
        TParseCase{u"", Client, std::string("error 1:1 Missing ") + Verbs},
        TParseCase{u"  \r\n\t -- nothing\r\n ", Client, std::string("error 3:1 Missing ") + Verbs},
        TParseCase{u"FOO t", Client, std::string("error 1:1 Expected ") + Verbs + " but instead found FOO"},
        TParseCase{u"42", Client, std::string("error 1:1 Expected ") + Verbs + " but instead found 42"},
        // A definition verb reaches its own grammar.
        TParseCase{u"create TABLE t (a INTEGER)", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN a (DATATYPE 'INTEGER' :int) _ "
                   "_ _ _ _))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"SELECT 1", Terminated, "error 1:8 Missing ;"},
        TParseCase{u"SELECT 1 x", Terminated, "error 1:10 Missing ;"},
        TParseCase{u"DELETE FROM t x y", Terminated, "error 1:17 Expected ; but instead found y"},
        TParseCase{u"SELECT 1;", Terminated, Select1},
        TParseCase{u"SELECT 1", NoQueries, "error 1:1 Invalid expression SELECT found, query expression not allowed"},
        TParseCase{u"table t", NoQueries, "error 1:1 Invalid expression table found, query expression not allowed"},
        TParseCase{u"SELECT a INTO x FROM t", Stored,
                   "error 1:10 Invalid expression INTO found, INTO clause not allowed"}));

// The third slot has the column list, the fourth the rows of VALUES, the fifth the query. Counts
// are not compared by the parser: two columns with one value pass. In (SELECT x FROM u) the word
// SELECT is itself read as a column name, hence the error at x, column 23. INTO in the query is
// refused although Client allows it, and (2, 3) inside a row fails at its comma, column 28, where
// it turns into a row value.
INSTANTIATE_TEST_SUITE_P(
    Insert, StatementTable,
    testing::Values(
        TParseCase{u"INSERT INTO t VALUES (1, 'a'), (2, ?)", Client,
                   "(DYNSTATEMENT:INSERT (QUERY (CLAUSE) (CLAUSE) (CLAUSE) (CLAUSE (ROWVALUE (CONST '1' :int) "
                   "(CONST 'a' :varchar[1])) (ROWVALUE (CONST '2' :int) (DYNPARAMREF))) _ _ (CLAUSE (TABLEREF t "
                   "@0 _ (CLAUSE) (CLAUSE)))))"},
        TParseCase{u"INSERT INTO t (a, t.b) VALUES (1)", Client,
                   "(DYNSTATEMENT:INSERT (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF a _ _) (COLUMNREF t.b _ _)) "
                   "(CLAUSE (ROWVALUE (CONST '1' :int))) _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE)))))"},
        TParseCase{u"INSERT INTO t (a, b) SELECT x, y FROM u", Client,
                   "(DYNSTATEMENT:INSERT (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF a _ _) (COLUMNREF b _ _)) "
                   "(CLAUSE) (QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'x' (COLUMNREF x _ _)) "
                   "(SELECTCOLUMN 'y ' (COLUMNREF y _ _))) _ _ _ (CLAUSE (TABLEREF u @0 _ (CLAUSE) (CLAUSE))) _ _ "
                   "_ _ _) _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE)))))"},
        TParseCase{u"INSERT INTO t (a) (SELECT 1)", Client,
                   "(DYNSTATEMENT:INSERT (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF a _ _)) (CLAUSE) (QUERY () "
                   "(CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1' (CONST '1' :int))) _ _ _ _ _ _ _ _ _) _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE)))))"},
        TParseCase{u"INSERT INTO Sales.t SELECT 1", Client,
                   "(DYNSTATEMENT:INSERT (QUERY (CLAUSE) (CLAUSE) (CLAUSE) (CLAUSE) (QUERY (CLAUSE) (CLAUSE) "
                   "(CLAUSE:ALL (SELECTCOLUMN '1' (CONST '1' :int))) _ _ _ _ _ _ _ _ _) _ (CLAUSE (TABLEREF "
                   "Sales.t @0 _ (CLAUSE) (CLAUSE)))))"},
        // The parenthesis after the table always opens the column list.
        TParseCase{u"INSERT INTO t (SELECT x FROM u)", Client, "error 1:23 Expected ) but instead found x"},
        TParseCase{u"INSERT INTO t (1) VALUES (1)", Client, "error 1:16 Expected column name but instead found 1"},
        TParseCase{u"INSERT INTO t TABLE u", Client, "error 1:15 Expected VALUES, SELECT but instead found TABLE"},
        TParseCase{u"INSERT INTO t", Client, "error 1:13 Missing VALUES, SELECT"},
        TParseCase{u"INSERT t VALUES (1)", Client, "error 1:8 Expected INTO but instead found t"},
        TParseCase{u"INSERT INTO t x VALUES (1)", Client,
                   "error 1:15 Expected VALUES, SELECT but instead found x"},
        TParseCase{u"INSERT INTO a.b VALUES (1)", NoQueries,
                   "error 1:14 Invalid expression . found, schema qualifier not allowed"},
        TParseCase{u"INSERT INTO t VALUES (1, (2, 3))", Client,
                   "error 1:28 Invalid expression , found, row values not allowed"},
        TParseCase{u"INSERT INTO t SELECT a INTO x FROM u", Client,
                   "error 1:24 Invalid expression INTO found, INTO clause not allowed"}));

// Targets fill the third slot and values the fourth, paired by position; the eighth is the WHERE
// condition or an underscore. The first = after a target is the assignment, so b = b + 1 gives a
// target and a sum, not a comparison. In UPDATE t a = 1 the a is read as an alias, and SET is
// missed at the =, column 12. A parameter is refused as a target although Client allows it as a
// value, and CONTAINS passes in WHERE although Client lacks poAllowContains.
INSTANTIATE_TEST_SUITE_P(
    UpdateDelete, StatementTable,
    testing::Values(
        TParseCase{u"UPDATE t SET a = 1", Client,
                   "(DYNSTATEMENT:UPDATE (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF a _ _)) (CLAUSE (CONST '1' "
                   ":int)) _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _))"},
        TParseCase{u"UPDATE t x SET x.a = ?, b = b + 1 WHERE a = 1 AND b CONTAINS 'z'", Client,
                   "(DYNSTATEMENT:UPDATE (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF x.a _ _) (COLUMNREF b _ _)) "
                   "(CLAUSE (DYNPARAMREF) (BINARY:ADD (COLUMNREF b _ _) (CONST '1' :int))) _ _ (CLAUSE (TABLEREF "
                   "t as=x @0 _ (CLAUSE) (CLAUSE))) (CLAUSE (BINARY:AND :bool (BINARY:EQ :bool (COLUMNREF a _ _) "
                   "(CONST '1' :int)) (EXTBINARY:CONTAINS :bool (COLUMNREF b _ _) (CONST 'z' :varchar[1]))))))"},
        TParseCase{u"UPDATE t SET (a, b) = (1, 2)", Client,
                   "(DYNSTATEMENT:UPDATE (QUERY (CLAUSE) (CLAUSE) (CLAUSE (ROWVALUE (COLUMNREF a _ _) (COLUMNREF "
                   "b _ _))) (CLAUSE (ROWVALUE (CONST '1' :int) (CONST '2' :int))) _ _ (CLAUSE (TABLEREF t @0 _ "
                   "(CLAUSE) (CLAUSE))) _))"},
        TParseCase{u"UPDATE t AS x SET a = 1", Client,
                   "(DYNSTATEMENT:UPDATE (QUERY (CLAUSE) (CLAUSE) (CLAUSE (COLUMNREF a _ _)) (CLAUSE (CONST '1' "
                   ":int)) _ _ (CLAUSE (TABLEREF t as=x @0 _ (CLAUSE) (CLAUSE))) _))"},
        TParseCase{u"UPDATE t a = 1", Client, "error 1:12 Expected SET but instead found ="},
        TParseCase{u"UPDATE t SET a 1", Client, "error 1:16 Expected = but instead found 1"},
        TParseCase{u"UPDATE t SET ? = 1", Client,
                   "error 1:14 Invalid expression ? found, dynamic parameter references not allowed"},
        TParseCase{u"DELETE FROM t", Client,
                   "(DYNSTATEMENT:DELETE (QUERY (CLAUSE) (CLAUSE) _ _ _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) "
                   "(CLAUSE))) _))"},
        TParseCase{u"DELETE FROM t x WHERE x.a IN (1, 2);", Client,
                   "(DYNSTATEMENT:DELETE (QUERY (CLAUSE) (CLAUSE) _ _ _ _ (CLAUSE (TABLEREF t as=x @0 _ (CLAUSE) "
                   "(CLAUSE))) (CLAUSE (EXTBINARY:IN :bool (COLUMNREF x.a _ _) (CONST '1' :int) (CONST '2' "
                   ":int)))))"},
        TParseCase{u"DELETE t", Client, "error 1:8 Expected FROM, FILE but instead found t"},
        TParseCase{u"DELETE FILE \"a b.txt\" FROM STORE Files", Client,
                   "(DYNSTATEMENT:DELETEFILE (FILE a b.txt) (STORE Files))"},
        TParseCase{u"DELETE FILE 'a.txt' FROM STORE Files", Client,
                   "error 1:13 Expected file name but instead found 'a.txt'"},
        TParseCase{u"DELETE FILE a FROM Files", Client, "error 1:20 Expected STORE but instead found Files"},
        TParseCase{u"DELETE FILE a FROM STORE", Client, "error 1:24 Missing store name"}));

// Where the statement token stands: at the verb for INSERT and UPDATE, after FROM or FILE for DELETE.
TEST(StatementPlace, TokenPositions) {
  struct TCase {
    std::u16string Text;
    int32_t Line, Col;
  };
  // In the third row the token is made at t: FROM fills columns 1 to 4 of the second line, so t
  // stands at column 6. In the fourth, DELETE FILE and its blanks take 12 columns, which puts f at
  // 13.
  const TCase Cases[] = {{u"\n  INSERT INTO t VALUES (1)", 2, 3},
                         {u"UPDATE t SET a = 1", 1, 1},
                         {u"DELETE\nFROM t", 2, 6},
                         {u"DELETE FILE f FROM STORE s", 1, 13}};
  for (const TCase& Case : Cases) {
    // The parser reads through the pointer given to Initialize, so the subject must live as long
    // as the parser does; declared first, it is destroyed last.
    test::TTextSubject Subject(Case.Text);
    TKVRExprParser Parser;
    Parser.Initialize(&Subject);
    TKVRTokenPtr Tree = Parser.ParseStatement(Client);
    ASSERT_NE(Tree, nullptr);
    EXPECT_EQ(Tree->Line(), Case.Line) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(Tree->Col(), Case.Col) << Utf16ToUtf8(Case.Text);
  }
}

// A subject whose statements end with another character.
class TTerminatorSubject : public test::TTextSubject {
 public:
  using TTextSubject::TTextSubject;
  // The parser asks the subject for the terminator both to recognise it and to name it in the
  // error, so this override changes what is accepted and what the message says.
  char16_t ParseLineTerm() const override { return u'!'; }
};

TEST(StatementTerminator, ComesFromTheSubject) {
  // The list takes its element type from the first pair, which is why that one is spelled out. The
  // second string of a pair says how the parse must end: with a tree or with an exception.
  for (const auto& [Text, Expected] :
       {std::pair<std::u16string, std::string>{u"DELETE FROM t!", "DELETE"}, {u"DELETE FROM t;", "error"}}) {
    TTerminatorSubject Subject(Text);
    TKVRExprParser Parser;
    Parser.Initialize(&Subject);
    try {
      TKVRTokenPtr Tree = Parser.ParseStatement(Terminated);
      // Reached when nothing was thrown, so a semicolon that is wrongly accepted fails here, just
      // as a refused exclamation mark fails in the handler.
      EXPECT_EQ(Expected, "DELETE") << Utf16ToUtf8(Text);
      EXPECT_EQ(Tree->TokenOperator(), toDELETE);
    } catch (const EKVRException& E) {
      // Column 14 is the character straight after DELETE FROM t: the semicolon ends nothing once
      // the subject gives another terminator.
      EXPECT_EQ(test::DescribeCompileError(E), "error 1:14 Expected ! but instead found ;");
      EXPECT_EQ(Expected, "error") << Utf16ToUtf8(Text);
    }
  }
}

// Every name parser reads a plain or quoted name and refuses anything else naming what it wanted.
TEST(NameParsers, ReadOneName) {
  using TNameParser = TKVRTokenPtr (TKVRExprParser::*)();
  struct TCase {
    TNameParser Parser;
    TKVRTokenType Type;
    const char* What;
  };
  // The wording is listed beside the type because it does not follow from it: ParseStatementName
  // and ParseStatementRef return different types but ask for the same statement name, and
  // ParseCursorName returns a reference type.
  const TCase Cases[] = {
      {&TKVRExprParser::ParseBackupName, ttBACKUP, "backup name"},
      {&TKVRExprParser::ParseDatabaseName, ttDATABASE, "database name"},
      {&TKVRExprParser::ParseUpdatesName, ttUPDATES, "updates name"},
      {&TKVRExprParser::ParseTextFilterName, ttTEXTFILTER, "text filter name"},
      {&TKVRExprParser::ParseWordGeneratorName, ttWORDGEN, "word generator name"},
      {&TKVRExprParser::ParseMigratorName, ttMIGRATOR, "migrator name"},
      {&TKVRExprParser::ParseModuleName, ttMODULE, "module name"},
      {&TKVRExprParser::ParseJobName, ttJOB, "job name"},
      {&TKVRExprParser::ParseStoreName, ttSTORE, "store name"},
      {&TKVRExprParser::ParseFileName, ttFILE, "file name"},
      {&TKVRExprParser::ParseUserName, ttUSER, "user name"},
      {&TKVRExprParser::ParseRoleName, ttROLE, "role name"},
      {&TKVRExprParser::ParseAuthorizationName, ttAUTHORIZATION, "user or role name"},
      {&TKVRExprParser::ParseVariableName, ttVARIABLE, "variable name"},
      {&TKVRExprParser::ParseStatementName, ttSTATEMENT, "statement name"},
      {&TKVRExprParser::ParseStatementRef, ttSTATEMENTREF, "statement name"},
      {&TKVRExprParser::ParseColumnName, ttCOLUMN, "column name"},
      {&TKVRExprParser::ParseConstraintName, ttCONSTRAINT, "constraint name"},
      {&TKVRExprParser::ParseViewName, ttVIEW, "view name"},
      {&TKVRExprParser::ParseProcedureName, ttPROCEDURE, "procedure name"},
      {&TKVRExprParser::ParseFunctionName, ttFUNCTION, "function name"},
      {&TKVRExprParser::ParseIndexName, ttINDEX, "index name"},
      {&TKVRExprParser::ParseTriggerName, ttTRIGGER, "trigger name"},
      {&TKVRExprParser::ParseCursorName, ttCURSORREF, "cursor name"},
      {&TKVRExprParser::ParseParameterName, ttPARAM, "parameter name"},
  };
  for (const TCase& Case : Cases) {
    // Dumps print a type without its tt prefix, so ttBACKUP is expected as BACKUP.
    const std::string Kind(TokenTypeName(Case.Type).substr(2));
    // Gives the name parser the form of an entry that ParseDump can call; the options are dropped
    // because name parsers take none.
    const auto Entry = [&Case](TKVRExprParser& Parser, TKVRParseOptions) { return (Parser.*Case.Parser)(); };
    // A name parser stops after the name and leaves what follows to its caller, so x is shown as
    // the next token and is no error.
    EXPECT_EQ(ParseDump(u"  Orders x", {}, Entry), "(" + Kind + " Orders) | next=x") << Case.What;
    // Inside double quotes a blank belongs to the name and a doubled quote stands for one.
    EXPECT_EQ(ParseDump(u"\"My \"\"Orders\"\"\"", {}, Entry), "(" + Kind + " My \"Orders\")") << Case.What;
    EXPECT_EQ(ParseDump(u"'Orders'", {}, Entry),
              std::string("error 1:1 Expected ") + Case.What + " but instead found 'Orders'");
    EXPECT_EQ(ParseDump(u"", {}, Entry), std::string("error 1:1 Missing ") + Case.What);
    EXPECT_EQ(ParseDump(u"  Orders", {}, Entry).find("error"), std::string::npos);
  }
  // The name token stands where the name is written.
  test::TTextSubject Subject(u"\n   Orders");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Name = Parser.ParseDatabaseName();
  EXPECT_EQ(Name->Line(), 2);
  EXPECT_EQ(Name->Col(), 4);
  // Counted from 1 over the whole text, line break included: the break is 1, the blanks are 2 to
  // 4, and the name begins at 5.
  EXPECT_EQ(Name->ExprPos(), 5);
  EXPECT_EQ(Name->TokenOperator(), toNONE);
}

}  // namespace
}  // namespace kvr
