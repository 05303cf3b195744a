// Stored procedures and functions made by SQL and called as a client calls them, and the statement
// variables and declared cursors of their bodies: parameters by position, the result cursor, status
// messages, PREPARE / EXECUTE / OPEN with USING values, the statement functions, SELECT ... INTO and
// the exact errors of unprepared statements and closed cursors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/interp/kvrstmtvalues.h"
#include "kvrproc_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

// Every test here starts from an empty Orders table, so the expected rows below come from the
// test's own INSERTs and procedures.
class ProcCallTest : public ProcTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because Run and the database it works on come from the base
    // fixture.
    ProcTest::SetUp();
    Run(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
  }
};

// Checks one call from both ends: values go in and come back by place, and the result set arrives
// separately as a cursor that the fixture keeps in Cursor.
TEST_F(ProcCallTest, ATopLevelCallExchangesParametersByPositionAndHandsOverItsCursor) {
  // The cursor c is declared for s before s holds any text; that is allowed because s is looked up
  // when OPEN runs, so PREPARE has to come before OPEN.
  Run(u"CREATE PROCEDURE AddOrder (IN Item VARCHAR(20), IN Qty INTEGER, OUT Total INTEGER, INOUT Note VARCHAR(40))\n"
      u"BEGIN\n"
      u"  DECLARE c CURSOR WITH RETURN FOR s;\n"
      u"  EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (?, ?)' USING Item, Qty;\n"
      u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders';\n"
      u"  OPEN c;\n"
      u"  SET Total = Qty * 2;\n"
      u"  SET Note = CONCAT(Note, '!');\n"
      u"END");
  // The list that comes back covers the inputs too: Item and Qty return unchanged, Total is 3 * 2
  // = 6, and Note, being INOUT, starts as "first" and returns with "!" added.
  EXPECT_EQ(Call(u"AddOrder", {u"bolt", u"3", nullptr, u"first"}), (Strings{"bolt", "3", "6", "first!"}));
  ASSERT_NE(Cursor, nullptr) << "the caller owns the routine's result cursor";
  EXPECT_EQ(Utf8(Cursor->Name()), "c") << "named after the declared cursor, not \"Query\"";
  EXPECT_EQ(CursorRows(*Cursor), Strings{"bolt|3"});
  const Strings Reported = RoutineStatus();
  // The count is asserted, not just expected, because the lines below index both messages. The run
  // time varies, so the second message is matched by its start and its end.
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Executing the AddOrder procedure...");
  EXPECT_TRUE(Reported[1].starts_with("The AddOrder procedure was executed successfully in ")) << Reported[1];
  EXPECT_TRUE(Reported[1].ends_with(" seconds")) << Reported[1];
  EXPECT_GT(Elapsed, 0u) << "a top-level call times its run";
  // The cursor outlives the call's manager; a second call returns a cursor of its own.
  Call(u"AddOrder", {u"nut", u"5", nullptr, nullptr});
  ASSERT_NE(Cursor, nullptr);
  // The first call's row is still in the table, so the new cursor shows both rows, in the order
  // they were inserted.
  EXPECT_EQ(CursorRows(*Cursor), (Strings{"bolt|3", "nut|5"}));
}

// The order of steps is the point of this test: the cursor is handed over, the database resets its
// managers, and the rows are first read after that. A cursor that still leaned on a manager of the
// call would fail at the read.
TEST_F(ProcCallTest, TheReturnedCursorSurvivesTheDatabaseResettingItsManagers) {
  Run(u"INSERT INTO Orders VALUES ('bolt', 3), ('nut', 5), ('washer', 1)");
  // Three cases give a live result, whose rows come from Orders itself; the ORDER BY case gives a
  // result table of its own. They can fail separately, since the two kinds depend on different
  // things staying open.
  struct TCase {
    const char* Name;
    const char16_t* Query;
    Strings Rows;
  } Cases[] = {
      {"a live result over the table", u"SELECT Item, Qty FROM Orders", {"bolt|3", "nut|5", "washer|1"}},
      {"a live result through a filter", u"SELECT Item, Qty FROM Orders WHERE Qty > 2", {"bolt|3", "nut|5"}},
      {"a live result with a computed column", u"SELECT Item, Qty * 2 FROM Orders WHERE Qty < 5",
       {"bolt|6", "washer|2"}},
      {"a result table of its own", u"SELECT Item, Qty FROM Orders ORDER BY Qty", {"washer|1", "bolt|3", "nut|5"}},
  };
  int32_t Number = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The number gives each case a procedure of its own, R1 to R4, as nothing drops the earlier
    // ones.
    const std::u16string Name = u"R" + IntegerToStr(++Number);
    // The query is pasted between single quotes, so a new case whose query contains a quote must
    // double it.
    Run(u"CREATE PROCEDURE " + Name + u" () BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM '" + C.Query +
        u"'; OPEN c; END");
    Call(Name);
    ASSERT_NE(Cursor, nullptr);
    // What the database does to its prepared managers when its catalog may change; the caller's
    // cursor is not one of them.
    Database->ResetManagers();
    EXPECT_EQ(CursorRows(*Cursor), C.Rows);
    // The cursor is freed after the managers it came from were reset, and the managers are then
    // reset once more. The count of 3 shows that this order leaves both the database and the rows
    // of Orders intact.
    Cursor.reset();
    Database->ResetManagers();
    EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Orders"), Strings{"3"}) << "the database still runs statements";
  }
}

// A function's result takes the place after its declared parameters, with the kind ptResult. Twice
// shows it filled (21 gives 42); Nothing ends without a RETURN, and its result is NULL, not an
// error.
TEST_F(ProcCallTest, AFunctionListsItsResultLastAmongItsParameters) {
  Run(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  Run(u"CREATE FUNCTION Nothing (IN x INTEGER) RETURNS INTEGER BEGIN END");
  Run(u"CREATE PROCEDURE Plain (IN x INTEGER, OUT y INTEGER) BEGIN SET y = x + 1; END");
  struct TCase {
    const char16_t* Name;
    std::vector<const char16_t*> Inputs;
    Strings Params;
    std::vector<int32_t> Kinds;
    const char* Started;
  } Cases[] = {
      {u"Twice", {u"21"}, {"21", "42"}, {ptInput, ptResult}, "Executing the Twice function..."},
      {u"Nothing", {u"21"}, {"21", "NULL"}, {ptInput, ptResult}, "Executing the Nothing function..."},
      {u"Plain", {u"1"}, {"1", "2"}, {ptInput, ptOutput}, "Executing the Plain procedure..."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Name));
    EXPECT_EQ(Call(C.Name, C.Inputs), C.Params);
    const Strings Reported = RoutineStatus();
    ASSERT_EQ(Reported.size(), 2u);
    EXPECT_EQ(Reported[0], C.Started);
    // Call answers texts alone, so the kinds are read from a second preparation of the same
    // routine. They are copied out before the manager is freed, because the parameter values are
    // reached through it.
    TKVRProcedureManager* Manager = Database->PrepareProcedure(C.Name);
    std::vector<int32_t> Kinds;
    for (int32_t I = 0; I < Manager->ParamValues().Count(); ++I) Kinds.push_back(Manager->ParamValues().Items(I)->ParamType());
    Database->FreeProcedureManager(Manager);
    EXPECT_EQ(Kinds, C.Kinds);
  }
}

TEST_F(ProcCallTest, PreparingAMissingRoutineFails) {
  // The error comes from the preparation itself, before any parameter is set, so there is no
  // manager to free afterwards.
  const auto [Message, Code] = Raised([&] { Database->PrepareProcedure(u"Missing"); });
  EXPECT_EQ(Code, 401);
  EXPECT_NE(Message.find(u"Missing"), std::u16string::npos) << Utf8(Message);
}

// ---- Statement variables ----

TEST_F(ProcCallTest, StatementVariablesRunWithTheirUsingValues) {
  // The doubled quotes belong to the string inside the procedure body: ''a'' reaches the inner
  // INSERT as 'a'.
  Run(u"CREATE PROCEDURE Fill () BEGIN "
      u"EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (''a'', 1), (''b'', 2), (''c'', 3)'; END");
  Call(u"Fill");
  // Each body leaves its finding in r, compared with Result. The UPDATE meets b and c, so r is 2
  // and they become 12 and 13. In SELECT ... INTO the USING list serves the targets first and the
  // condition next: t and n receive the row, 2 is compared with Qty, and the first row is b with
  // 2, hence "b2". The cursor case reads c first out of two rows, hence "c2". In the last case the
  // replaced DELETE would have emptied the table.
  struct TCase {
    const char* Name;
    std::u16string Body;  // of a procedure with OUT r VARCHAR(60)
    std::string Result;
    Strings Rows;  // of Orders afterwards, sorted
  } Cases[] = {
      {"fewer USING values than parameters leave the rest NULL",
       u"DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO Orders VALUES (?, ?)'; EXECUTE s USING 'd'; "
       u"SET r = CAST(ROWSAFFECTED(s) AS VARCHAR(10));",
       "1", {"a:1", "b:2", "c:3", "d:NULL"}},
      {"ROWSAFFECTED counts the rows of the last execution",
       u"DECLARE s STATEMENT; PREPARE s FROM 'UPDATE Orders SET Qty = Qty + ? WHERE Qty > 1'; EXECUTE s USING 10; "
       u"SET r = CAST(ROWSAFFECTED(s) AS VARCHAR(10));",
       "2", {"a:1", "b:12", "c:13"}},
      {"STMTRESULT of a statement without executor: VERIFY TABLE found no errors",
       u"DECLARE s STATEMENT; PREPARE s FROM 'VERIFY TABLE Orders'; EXECUTE s; "
       u"IF STMTRESULT(s) THEN SET r = 'errors'; ELSE SET r = 'clean'; END IF;",
       "clean", {"a:1", "b:2", "c:3"}},
      {"SELECT ... INTO assigns the first row and returns no cursor",
       u"DECLARE s STATEMENT; DECLARE n INTEGER; DECLARE t VARCHAR(20); "
       u"PREPARE s FROM 'SELECT Item, Qty INTO ?, ? FROM Orders WHERE Qty >= ? ORDER BY Qty'; "
       u"EXECUTE s USING t, n, 2; SET r = CONCAT(t, CAST(n AS VARCHAR(10)));",
       "b2", {"a:1", "b:2", "c:3"}},
      {"a cursor over a statement reads its rows with the USING values",
       u"DECLARE c CURSOR FOR s; DECLARE n INTEGER; DECLARE t VARCHAR(20); "
       u"PREPARE s FROM 'SELECT Item, Qty FROM Orders WHERE Qty > ? ORDER BY Qty DESC'; OPEN c USING 1; "
       u"FETCH FIRST FROM c INTO t, n; SET r = CONCAT(t, CAST(ROWCOUNT(c) AS VARCHAR(10)));",
       "c2", {"a:1", "b:2", "c:3"}},
      {"PREPARE again replaces the statement",
       u"DECLARE s STATEMENT; PREPARE s FROM 'DELETE FROM Orders'; PREPARE s FROM 'DELETE FROM Orders WHERE Qty = 2'; "
       u"EXECUTE s; SET r = CAST(ROWSAFFECTED(s) AS VARCHAR(10));",
       "1", {"a:1", "c:3"}},
  };
  int32_t Number = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::u16string Name = u"S" + IntegerToStr(++Number);
    Run(u"CREATE PROCEDURE " + Name + u" (OUT r VARCHAR(60)) BEGIN " + C.Body + u" END");
    // Cases change Orders, so the table is emptied and filled again before each one; the expected
    // rows then hold whatever the order of the cases.
    Run(u"DELETE FROM Orders");
    Call(u"Fill");
    EXPECT_EQ(Call(Name), Strings{C.Result});
    // This holds for the case that opens a cursor as well: its c is declared without WITH RETURN,
    // so it stays inside the procedure.
    EXPECT_EQ(Cursor, nullptr);
    Strings Rows = RowsOf(u"Orders", {u"Item", u"Qty"});
    // Expected rows are listed in sorted order, so the place at which a changed or added row is
    // stored does not matter.
    std::sort(Rows.begin(), Rows.end());
    EXPECT_EQ(Rows, C.Rows);
  }
}

TEST_F(ProcCallTest, StatementAndCursorErrorsNameTheirPlace) {
  // The number of rows matters: with a single row, FETCH NEXT after OPEN already leaves the cursor
  // without an active row, which the DELETE case needs. The SELECT ... INTO case needs a row too,
  // or n would stay NULL and raise 7000 instead.
  Run(u"INSERT INTO Orders VALUES ('a', 1)");
  struct TCase {
    const char* Name;
    std::u16string Body;  // lines 3 on; line 1 is the header, line 2 BEGIN
    // An unprepared statement gives 900 and a cursor error 1000, while a failed conversion keeps
    // its own 1011 although the message around it gains the statement's place and the parameter's
    // name.
    int32_t Code;
    std::u16string Message;
  } Cases[] = {
      {"EXECUTE of a statement never prepared",
       u"  DECLARE S STATEMENT;\n\n\n\n  EXECUTE S;\n", 900,
       u"Kestrel Error #900 An error occurred with the statement at line 7 and column 3 (An attempt was made to "
       u"execute the unprepared statement S)"},
      {"FETCH from a cursor never opened",
       u"  DECLARE C CURSOR FOR S;\n  DECLARE n INTEGER;\n  PREPARE S FROM 'SELECT Qty FROM Orders';\n\n\n\n"
       u"    FETCH FROM C INTO n;\n",
       1000,
       u"Kestrel Error #1000 An error occurred with the cursor C at line 9 and column 5 (An attempt was made to "
       u"access a closed cursor)"},
      {"OPEN over a SELECT ... INTO assigns its targets and leaves no cursor",
       u"  DECLARE C CURSOR FOR S;\n  DECLARE n INTEGER;\n  PREPARE S FROM 'SELECT Qty INTO ? FROM Orders';\n"
       u"  OPEN C USING n;\n  IF n IS NULL THEN RAISE ERROR CODE 7000 MESSAGE 'not assigned'; END IF;\n\n    FETCH FROM C INTO n;\n",
       1000,
       u"Kestrel Error #1000 An error occurred with the cursor C at line 9 and column 5 (An attempt was made to "
       u"access a closed cursor)"},
      {"DELETE past the last row",
       u"  DECLARE C CURSOR FOR S;\n  DECLARE n INTEGER;\n  PREPARE S FROM 'SELECT Qty FROM Orders';\n  OPEN C;\n"
       u"  FETCH NEXT FROM C INTO n;\n\n    DELETE FROM C;\n",
       1000,
       u"Kestrel Error #1000 An error occurred with the cursor C at line 9 and column 5 (The cursor has no active "
       u"row)"},
      {"an engine error inside EXECUTE keeps its own code",
       u"  DECLARE S STATEMENT;\n  PREPARE S FROM 'INSERT INTO Orders VALUES (?, ?)';\n\n\n  EXECUTE S USING 'b', 'many';\n",
       1011,
       u"Kestrel Error #1011 An error occurred with the statement at line 7 and column 3 (An error occurred with the "
       u"parameter Parameter2 (A conversion error occurred with the value many))"},
      {"STMTRESULT of a statement never prepared",
       u"  DECLARE S STATEMENT;\n  DECLARE b BOOLEAN;\n\n\n  SET b = STMTRESULT(S);\n", 900,
       u"Kestrel Error #900 An error occurred with the statement at line 7 and column 11 (An attempt was made to "
       u"execute the unprepared statement S)"},
  };
  int32_t Number = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::u16string Name = u"E" + IntegerToStr(++Number);
    // Creating the procedure is outside the error check, so each body must compile; the errors
    // tested arise when it runs.
    Run(u"CREATE PROCEDURE " + Name + u" ()\nBEGIN\n" + C.Body + u"END");
    const auto [Message, Code] = CallError(Name);
    EXPECT_EQ(Code, C.Code);
    EXPECT_EQ(Utf8(Message), Utf8(C.Message));
  }
}

// A literal given for an output parameter stays what it says: each run of the loop passes NULL again,
// so each row takes the next identity instead of the one the first run gave back.
TEST_F(ProcCallTest, ALiteralGivenForAnOutputParameterKeepsItsValue) {
  Run(u"CREATE TABLE Ids (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, Name VARCHAR(10))");
  // The statement is prepared once and run four times, so whatever one run left in its parameters
  // would reach the next. If the identity 1 of the first run replaced the literal NULL, the second
  // run would ask for ID 1 again instead of taking 2.
  Run(u"CREATE PROCEDURE Fill (OUT last INTEGER)\nBEGIN\n  DECLARE s STATEMENT;\n  DECLARE i INTEGER DEFAULT 0;\n"
      u"  PREPARE s FROM 'INSERT INTO Ids (ID, Name) VALUES (?, ?)';\n"
      u"  WHILE i < 3 DO\n    EXECUTE s USING NULL, 'n';\n    SET i = i + 1;\n  END WHILE;\n"
      u"  EXECUTE s USING last, 'v';\nEND");
  // The loop uses up identities 1 to 3. The variable last is still NULL when the fourth run reads
  // it, so that row takes 4 and last receives it.
  EXPECT_EQ(Call(u"Fill"), Strings{"4"}) << "a variable given for it takes the stored value";
  EXPECT_EQ(RowsOf(u"Ids", {u"ID", u"Name"}), (Strings{"1:n", "2:n", "3:n", "4:v"}));
}

// EXECUTE ... USING with a target that has no type yet: the output parameter gives it its own.
TEST_F(ProcCallTest, AnOutputParameterGivesAnUntypedTargetItsType) {
  Run(u"INSERT INTO Orders VALUES ('a', 7)");
  TKVRLocalExprEvaluator& E = Session->Evaluator();
  // The tokens are built by hand because a variable declared in SQL would already have a type, and
  // this test needs targets without one.
  auto NewToken = [](TKVRTokenType Type, std::u16string_view Name) {
    auto Token = std::make_unique<TKVRExprToken>();
    Token->SetTokenType(Type);
    Token->SetName(std::u16string(Name));
    return Token;
  };
  auto Statement = NewToken(ttSTATEMENT, u"s");
  auto Using = NewToken(ttCLAUSE, u"");
  Using->AddArgument(NewToken(ttVARIABLE, u"t"));
  Using->AddArgument(NewToken(ttVARIABLE, u"n"));
  std::unique_ptr<TKVRManagerContext> Context = Database->CreateContext();
  // The frame is declared after the context it refers to, so it is destroyed first, and it spans
  // everything below, from evaluating the arguments to the final Reset.
  TKVRContextFrame Frame(E, *Context);
  E.EvaluateArguments(*Using);
  // Guards the premise: if the target had a type before the run, the type checks below would prove
  // nothing.
  ASSERT_EQ(Using->ArgumentTokens(0)->Value()->DataType(), 0);
  TKVRLocalStatementValue Value(E, E.CharacterSet(), *Statement);
  Value.Prepare(u"SELECT Item, Qty INTO ?, ? FROM Orders", 1, 1);
  Value.Execute(Using.get(), 1, 1);
  EXPECT_EQ(Value.ResultCursor(), nullptr);
  // These refer to the values held by the Using tokens, not to copies, so they show what the
  // execution wrote there. The types come from the columns: text for Item, integer for Qty.
  TKVRValue& Text = *Using->ArgumentTokens(0)->Value();
  TKVRValue& Number = *Using->ArgumentTokens(1)->Value();
  EXPECT_EQ(Text.DataType(), dtCharacter);
  EXPECT_EQ(Utf8(Text.AsString()), "a");
  EXPECT_EQ(Number.DataType(), dtInteger);
  EXPECT_EQ(Number.AsInteger(), 7);
  // Taken down in the reverse of the set-up: first the statement that used the arguments, then the
  // arguments themselves.
  Value.UnPrepare();
  E.Reset(Using.get());
}

// A routine may read a table the query does not name: a prepared query calling one (in its select
// list, its WHERE or a subquery) is made again at each execution, while one over unchanged tables
// alone keeps its result.
TEST_F(ProcCallTest, AQueryCallingARoutineIsMadeAgainAtEachExecution) {
  // None of the queries below names Counter; CounterNow alone reads it. One holds the single ID 1,
  // so a condition comparing ID with the function is met while N is 1 and fails once N is 2.
  Run(u"CREATE TABLE Counter (N INTEGER)");
  Run(u"INSERT INTO Counter VALUES (1)");
  Run(u"CREATE TABLE One (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  Run(u"INSERT INTO One VALUES (1)");
  Run(u"CREATE FUNCTION CounterNow () RETURNS INTEGER\nBEGIN\n  DECLARE R INTEGER;\n  DECLARE c CURSOR FOR s;\n"
      u"  PREPARE s FROM 'SELECT N FROM Counter';\n  OPEN c;\n  FETCH FIRST FROM c INTO R;\n  CLOSE c;\n"
      u"  RETURN R;\nEND");
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Before;
    std::vector<std::string> After;  // once Counter holds 2
  } Cases[] = {
      {u"SELECT ID, CounterNow() FROM One", {"1|1"}, {"1|2"}},
      {u"SELECT ID FROM One WHERE ID = CounterNow()", {"1"}, {}},
      {u"SELECT ID FROM One WHERE ID + 0 = CounterNow()", {"1"}, {}},
      {u"SELECT ID FROM One WHERE ID = (SELECT CounterNow() FROM One)", {"1"}, {}},
      {u"SELECT ID FROM One", {"1"}, {"1"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    // The case before left N at 2, so it is set back before the new statement is prepared and
    // first run.
    Run(u"UPDATE Counter SET N = 1");
    // One prepared statement serves both executions. Preparing it again for the second would hide
    // a result wrongly kept from the first.
    TKVRStatementManager* Statement = Database->PrepareStatement(C.SQL);
    auto Rows = [&] {
      // The cursor belongs to the caller and is freed when the lambda returns, so none is open
      // during the UPDATE or when the statement is freed. An execution that gives no cursor counts
      // as no rows.
      std::unique_ptr<TKVRCursor> Result(Statement->Execute());
      return Result ? CursorRows(*Result) : std::vector<std::string>{};
    };
    EXPECT_EQ(Rows(), C.Before);
    Run(u"UPDATE Counter SET N = 2");
    EXPECT_EQ(Rows(), C.After);
    Database->FreeStatementManager(Statement);
  }
}

}  // namespace
}  // namespace kvr::test
