// The procedural statements that reach beyond a routine, run from scripts the compiler builds: declared
// cursors over a real local cursor of a real table (OPEN, FETCH in every orientation, INTO by name and
// by position, positioned INSERT, UPDATE and DELETE, REFRESH, CLOSE), statement variables (PREPARE,
// EXECUTE with USING, UNPREPARE), CALL, WITH RETURN and INSENSITIVE cursors, transactions, LOG ...
// EVENT, the cache sizes and USE. The compiled statement and the statement value are small stand-ins
// for the query executor's: the statement opens the engine's local cursor over the table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrstmtcache.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrparam.h"
#include "tests/base/kvr_test_process.h"
#include "tests/sql/validate_stmt_fixture.h"

namespace kvr {
namespace {

// What the stand-ins saw.
struct TSeen {
  // Counts the TTestStatementValue objects alive: the constructor raises it, the destructor lowers
  // it. A script that leaves it above zero has kept a statement value past its block.
  int32_t LiveValues = 0;
  // One entry for each Execute of a TTableStatement, added before the statement can fail. Tests
  // that compare it clear it first, so that it holds just their own script's executions.
  std::vector<bool> WantedLive;
  std::vector<std::u16string> Calls;
};

// A compiled statement: "SELECT * FROM <table>" opens a cursor over the table (read-only unless a
// live result is wanted); "DOUBLE" sets its output parameter to twice its input; "FAIL" fails; "BAD..." does not
// compile and names the position it was given.
class TTableStatement : public TKVRStatementManager {
 public:
  // The database and the record are held by reference and must outlive the statement; the text is
  // the statement's own.
  TTableStatement(TKVRLocalDatabaseManager& Database, std::u16string Text, TSeen& Seen)
      : FDatabase(Database), FText(std::move(Text)), FSeen(Seen) {}
  // The text alone picks the outcome. A null result means the statement has no cursor, which
  // TTestStatementValue::Execute takes as a finished statement without rows.
  TKVRCursor* Execute() override {
    FSeen.WantedLive.push_back(WantLiveResult());
    // Kept from this execution, so that LiveResult answers for the result that was opened, even if
    // the wish is changed afterwards.
    FLive = WantLiveResult();
    if (FText == u"FAIL") throw EKVRException(1234, u"bad thing");
    if (FText == u"DOUBLE") {
      // Relies on the order CreateParamValues makes: item 0 is the input, item 1 the output. USING
      // 21, r thus puts 42 into item 1, and AssignOutputParams carries it to r.
      ParamValues().Items(1)->SetAsInteger(ParamValues().Items(0)->AsInteger() * 2);
      return nullptr;
    }
    constexpr std::u16string_view Select = u"SELECT * FROM ";
    if (!FText.starts_with(Select)) throw EKVRException(700, u"unknown statement");
    // Everything after the prefix is taken as the table's name, with no trimming: 'SELECT * FROM
    // T3' opens T3. The last argument is the read-only flag, hence the negation: a wanted live
    // result opens a cursor that takes changes.
    return FDatabase.OpenQueryTable(u"", FText.substr(Select.size()), !WantLiveResult());
  }

 protected:
  // Parameters exist for DOUBLE alone, the input before the output; Execute addresses them by
  // these positions.
  std::unique_ptr<TKVRParamValues> CreateParamValues() override {
    auto Params = std::make_unique<TKVRParamValues>(csUnicode);
    if (FText == u"DOUBLE")
      for (int32_t Kind : {ptInput, ptOutput}) {
        TKVRParamValue* Param = Params->CreateNew();
        Param->SetParamType(Kind);
        Param->SetDataType(dtInteger);
      }
    return Params;
  }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return FLive; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  std::u16string FText;
  TSeen& FSeen;
  bool FLive = false;
};

// Set on a session by NewSession, it makes the session's databases compile statement text into
// TTableStatement objects. Procedures and scripts are refused with error 900, so a CALL in these
// tests has to go through the evaluator's RoutineValue maker instead.
class TTableMaker : public TKVRLocalManagerMaker {
 public:
  explicit TTableMaker(TSeen& Seen) : FSeen(Seen) {}
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text,
                                                         int32_t Line, int32_t Column) override {
    // The position is put into the message so that a test can see which one PREPARE handed down.
    // The check comes before a statement is made, so a failed compile leaves nothing to free.
    if (Text.starts_with(u"BAD"))
      throw EKVRException(700, u"cannot compile at " + IntegerToStr(Line) + u":" + IntegerToStr(Column));
    return std::make_unique<TTableStatement>(Database, std::u16string(Text), FSeen);
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(900, u"no procedures here");
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(900, u"no scripts here");
  }

 private:
  TSeen& FSeen;
};

// A declared statement or cursor: prepares in the current database, keeps the result cursor on its
// first row with a row buffer.
class TTestStatementValue : public TKVRStatementValue {
 public:
  // The evaluator, the token and the record are references and must outlive the value. That is why
  // TearDown frees a handed-over value before it frees the evaluator.
  TTestStatementValue(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token, TSeen& Seen)
      : TKVRStatementValue(csUnicode), FEvaluator(Evaluator), FToken(Token), FSeen(Seen), FNone(csUnicode) {
    ++FSeen.LiveValues;
  }
  // UnPrepare has to come first: it closes the cursor, gives the statement back and closes the
  // database that Prepare opened. The count goes down last, so zero means this work was done too.
  ~TTestStatementValue() override {
    UnPrepare();
    --FSeen.LiveValues;
  }
  TKVRValue* GetReferencedValue() override { return &FNone; }
  bool Prepared() override { return FManager != nullptr; }
  // Opens the current database for as long as the statement stays prepared. FDatabase is set after
  // the compile has succeeded, and so tells UnPrepare whether there is anything to give back.
  void Prepare(std::u16string_view Text, int32_t Line, int32_t Column) override {
    // A second PREPARE of the same variable first gives back the earlier statement and its
    // database use; otherwise both would be lost when the fields are overwritten.
    UnPrepare();
    // The current database may be another one later, after USE, so the one opened here is
    // remembered in FDatabase and not looked up again when it is closed.
    auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(FEvaluator.Context().CurrentDatabaseManager());
    Database->Open(ltShared);
    try {
      FManager = Database->PrepareStatement(Text, Line, Column);
    } catch (...) {
      // Balances the Open above. FDatabase is still null here, so UnPrepare would not do it, and
      // the use count would stay one too high after a failed compile.
      Database->Close(false);
      throw;
    }
    FDatabase = Database;
  }
  void UnPrepare() override {
    // The cursor came from the statement, so it goes before the statement is given back, and the
    // statement goes before its database is closed.
    CloseResult(true);
    // Nothing is prepared: a first PREPARE, a failed one, or the destructor after UNPREPARE ends
    // here, so the database is closed once for each successful Prepare.
    if (FDatabase == nullptr) return;
    FDatabase->FreeStatementManager(FManager);
    FDatabase->Close(false);
    FDatabase = nullptr;
  }
  // Runs the prepared statement anew: the old result goes, inputs are assigned, the manager
  // executes, outputs are copied back, and a cursor, if there is one, is left on its first row
  // with that row already read.
  void Execute(TKVRExprToken* Params, int32_t Line, int32_t Column) override {
    CloseResult(true);
    // Stands outside the try block, so its error already carries the position and is not wrapped a
    // second time by RaiseStatementError.
    CheckPrepared(Line, Column);
    try {
      // Must precede the manager's Execute, which reads the wish to choose between a read-only and
      // a changeable cursor.
      FManager->SetWantLiveResult(FWantLive);
      // Inputs go in before the execution and outputs come back after it, from the same parameter
      // list. EXECUTE without USING passes null and skips both.
      if (Params != nullptr) FEvaluator.AssignInputParams(*Params, FManager->ParamValues());
      FCursor.reset(FManager->Execute());
      if (Params != nullptr) FEvaluator.AssignOutputParams(*Params, FManager->ParamValues());
      // DOUBLE ends here: without a cursor there is no row to create, and ResultCursor stays null.
      if (FCursor == nullptr) return;
      FRow = FCursor->CreateRow(true);
      FCursor->First();
      // Reads the first row without taking it for an edit, which the second argument true would
      // do. A plain FETCH right after OPEN therefore gives 10, and FETCH NEXT gives 20.
      FCursor->GetCurrentRow(*FRow, false);
    } catch (const std::exception& E) {
      // A failure after the cursor was opened must not leave it behind looking like a usable
      // result. The error is then raised again with the statement's position and its own code, as
      // with 1234 for FAIL.
      CloseResult(true);
      RaiseStatementError(E, Line, Column);
    }
  }
  // The row buffer goes before the cursor that created it. With FreeCursor false the cursor is let
  // go without being deleted, so whoever took it from ResultCursor has to free it. With no open
  // result the call does nothing.
  void CloseResult(bool FreeCursor) override {
    FRow.reset();
    if (!FreeCursor) (void)FCursor.release();
    FCursor.reset();
  }
  TKVRCursor* ResultCursor() override { return FCursor.get(); }
  TKVRCursorRow* ResultCursorRow() override { return FRow.get(); }
  bool WantLiveResult() override { return FWantLive; }
  // Takes effect at the next Execute; a cursor already open stays as it was opened.
  void SetWantLiveResult(bool Value) override { FWantLive = Value; }
  int32_t RowsAffected() override { return 0; }
  bool StmtResult() override { return false; }
  // The cursor is tested first because the manager may be null. An open cursor implies a prepared
  // statement, since UnPrepare closes the result before it gives the manager back.
  bool LiveResult() override { return FCursor != nullptr && FManager->LiveResult(); }
  void CheckCursorOpen(std::u16string_view CursorName, int32_t Line, int32_t Column) override {
    if (FCursor == nullptr) RaiseCursorError(CursorName, SKVRCursorClosed, Line, Column);
  }
  void CheckPrepared(int32_t Line, int32_t Column) override {
    if (FManager != nullptr) return;
    throw EKVRException(KVR_ERROR_STATEMENT,
                        FormatString(SKVRErrorStatement, Line, Column, FormatString(SKVRUnpreparedStatement, FToken.Name())),
                        Line, Column);
  }
  // Self is this very object. The static HandedOver keeps it alive after the evaluator drops it,
  // and the returned pointer still belongs to FCursor, so it is valid until HandedOver is reset or
  // takes another value.
  TKVRCursor* HandOverToResultCursor(std::unique_ptr<TKVRStatementValue> Self) override {
    HandedOver = std::move(Self);
    return FCursor.get();
  }
  // The test's stand-in for a result cursor owning its statement value.
  static inline std::unique_ptr<TKVRStatementValue> HandedOver;

 private:
  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  TSeen& FSeen;
  TKVRContainedValue FNone;
  // The database this value opened, null while nothing is prepared. It may differ from the
  // evaluator's current database after a USE.
  TKVRLocalDatabaseManager* FDatabase = nullptr;
  // Not freed by this class directly: it goes back through FreeStatementManager of the database
  // that prepared it.
  TKVRStatementManager* FManager = nullptr;
  std::unique_ptr<TKVRCursor> FCursor;
  std::unique_ptr<TKVRCursorRow> FRow;
  // Live unless told otherwise; a cursor declared INSENSITIVE ends up with false here, which the
  // tests see in TSeen::WantedLive.
  bool FWantLive = true;
};

// CALL p(a, b): runs the test's hook with the argument values.
class THookRoutineValue : public TKVRRoutineValue {
 public:
  // Keeps a reference to the hook and not a copy, so a test may assign OnCall after SetUp has
  // installed the makers and still have its own hook run.
  explicit THookRoutineValue(std::function<void(TKVRExprToken&)>& Hook)
      : TKVRRoutineValue(csUnicode), FHook(Hook), FNone(csUnicode) {}
  TKVRValue* GetReferencedValue() override { return &FNone; }
  // The procedure's name is ignored: a CALL of any name runs the same hook.
  void Prepare(std::u16string_view) override {}
  void Execute(TKVRExprToken& ParamsToken) override { FHook(ParamsToken); }

 private:
  std::function<void(TKVRExprToken&)>& FHook;
  TKVRContainedValue FNone;
};

// A table (Amount INTEGER, Name VARCHAR(20)) saved to the catalog.
TKVRBaseTable* CreateAmountTable(TKVRLocalDatabaseManager& Manager, std::u16string_view Name) {
  TKVRCatalog& Catalog = Manager.Catalog();
  // A cast to a reference throws if the default schema is of another type, so the code below needs
  // no null check.
  TKVRPrivilegedConfigObjects& Tables = dynamic_cast<TKVRCatalogSchema&>(*Catalog.DefaultSchema()).SchemaTables();
  Manager.CatalogManager().BeginUpdate();
  // Made owns the new table until the collection has taken it; an exception before that frees it
  // here.
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Tables.GetNewObject(nullptr));
  auto* Table = static_cast<TKVRBaseTable*>(Made.get());
  Table->SetName(Name);
  Table->SetInternalName(Name);
  Table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
  Table->CreateSystemColumns();
  // A length of 0 stands for none and leaves SetLength uncalled, as for Amount. The order matters:
  // rows are later read with Amount as item 1 and Name as item 2.
  for (auto [ColumnName, Type, Length] : {std::tuple{u"Amount", dtInteger, 0}, std::tuple{u"Name", dtCharacter, 20}}) {
    std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
    auto* C = static_cast<TKVRCatalogColumn*>(Column.get());
    C->SetName(ColumnName);
    C->SetDataType(Type);
    if (Length > 0) C->SetLength(Length);
    Table->Columns().Add(C);
    // Released after Add has returned, since from then on the table's column list owns the column.
    // Releasing earlier would leak it if Add threw.
    Column.release();
  }
  Table->GrantDefaultPrivileges();
  Tables.Add(Table);
  Made.release();
  Manager.CatalogManager().EndUpdate();
  // A borrowed pointer: the schema's table collection owns the table now.
  return Table;
}

// Sessions made with the same engine and path work on the same databases, which lets one test open
// a second session to look for row locks. Seen is held by reference in the maker and must outlive
// the session.
std::unique_ptr<TTestSession> NewSession(TKVREngineManager& Engine, const std::string& Path, TSeen& Seen) {
  auto Session = std::make_unique<TTestSession>(Engine);
  Session->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
  Session->Open(u"host:1", u"S", u"");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  Session->SetManagerMaker(std::make_unique<TTableMaker>(Seen));
  return Session;
}

// Builds a statement that reports a value: Say(u"n") gives 'SET STATUS MESSAGE TO CAST(n AS
// VARCHAR(20)); '. The fixture appends the message to Trace, and the blank at the end lets calls
// be joined directly into a script.
std::u16string Say(std::u16string_view Expression) {
  return u"SET STATUS MESSAGE TO CAST(" + std::u16string(Expression) + u" AS VARCHAR(20)); ";
}

class LocalStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Open();
    Session = NewSession(Engine, Folder.Path(), Seen);
    AddDatabase(*Session, u"D", u"d", false, true);
    AddDatabase(*Session, u"E2", u"e2", false, true);
    M = Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
    // The one use the fixture holds throughout. Tests that check UseCount expect to find exactly
    // this 1 after a script.
    M->Open(ltShared);
    FillTable(u"T");
    E = std::make_unique<TKVRLocalExprEvaluator>(csUnicode);
    E->Context().SetDatabaseManager(M);
    // Messages are joined by single blanks, so two reports of 10 and 20 leave '10 20' in Trace.
    // Tests that run several scripts clear Trace in between.
    E->Context().OnStatusMessage = [this](std::u16string_view Text) {
      Trace += (Trace.empty() ? u"" : u" ") + std::u16string(Text);
    };
    // Called by the evaluator for the token of a declared statement or cursor. Seen is shared, so
    // the count covers every value made this way.
    E->ValueMakers().StatementValue = [this](TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
      return std::make_unique<TTestStatementValue>(Evaluator, Token, Seen);
    };
    E->ValueMakers().RoutineValue = [this](TKVRLocalExprEvaluator&, TKVRExprToken&) {
      return std::make_unique<THookRoutineValue>(OnCall);
    };
  }
  void TearDown() override {
    // A value handed over by TakeResultCursor still refers to the evaluator and holds an open
    // database, so it goes first. It would also make the count below 1.
    TTestStatementValue::HandedOver.reset();
    E.reset();
    EXPECT_EQ(Seen.LiveValues, 0) << "every statement value is freed";
  }

  // A new table of that name with the rows (10, ten), (20, twenty), (30, thirty).
  void FillTable(std::u16string_view Name) {
    CreateAmountTable(*M, Name);
    // Opened with the read-only flag off, since InsertRow adds rows through this cursor.
    std::unique_ptr<TKVRCursor> Cursor(M->OpenQueryTable(u"", Name, false));
    for (auto [Amount, Text] : {std::pair{10, u"ten"}, std::pair{20, u"twenty"}, std::pair{30, u"thirty"}})
      InsertRow(*Cursor, Amount, Text);
  }

  // Fills items 1 and 2, the table's own columns. The row is initialized before values are set, so
  // that the values are not overwritten again.
  static void InsertRow(TKVRCursor& Cursor, int32_t Amount, const char16_t* Name) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(Amount);
    Row->Values().Items(2)->SetAsString(Name);
    Cursor.Insert(*Row);
  }

  // The rows of the table as "Amount:Name", in physical order.
  std::vector<std::u16string> Rows(std::u16string_view Table = u"T") {
    // Reads through a separate read-only cursor, so the result shows what is in the table and not
    // what the script's own cursor holds in its row buffer.
    std::unique_ptr<TKVRCursor> Cursor(M->OpenQueryTable(u"", Table, true));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    std::vector<std::u16string> Result;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      TKVRValue& Amount = *Row->Values().Items(1);
      // Null is tested before the integer is read, so a row inserted with a name alone appears as
      // 'null:none'.
      Result.push_back((Amount.Null() ? u"null" : IntegerToStr(Amount.AsInteger())) + u":" +
                       Row->Values().Items(2)->AsString());
    }
    return Result;
  }

  // Compiles the script and runs its body.
  void Run(const std::u16string& Text) {
    // The script is kept in a member because tests look into its tokens after the run, for
    // instance for the token of a returned cursor. The next Run replaces it, and token pointers
    // taken from the old one end there.
    Script = std::make_unique<test::TStatementExpr>(Text, test::TEntry::Script);
    Script->Compile();
    E->ExecuteRoutineBody(Script->Tokens());
  }

  TKVREngineManager Engine;
  TScratchFolder Folder;
  // Declared before Session, and so destroyed after it: the session's maker holds a reference to
  // it.
  TSeen Seen;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* M = nullptr;
  std::unique_ptr<TKVRLocalExprEvaluator> E;
  std::unique_ptr<test::TStatementExpr> Script;
  std::u16string Trace;
  // Does nothing by default, so a script may use CALL without the test supplying a hook.
  std::function<void(TKVRExprToken&)> OnCall = [](TKVRExprToken&) {};
};

// Each body runs after: DECLARE c CURSOR FOR s; DECLARE n INTEGER; DECLARE t VARCHAR(20); PREPARE s
// FROM 'SELECT * FROM <a table of its own>'; OPEN c; over the rows (10, ten), (20, twenty), (30, thirty).
struct TScriptCase {
  const char* Name;
  std::u16string Body;
  std::u16string Trace;
  // 0 stands for a script that ends without an error; Message is then empty too.
  int32_t Code = 0;
  // The message, with {col} standing for the column of At in the script.
  std::u16string Message = u"";
  // The piece of script text whose first occurrence gives the expected column, so it has to be
  // specific enough not to match earlier text.
  std::u16string At = u"";
  std::vector<std::u16string> Rows = {u"10:ten", u"20:twenty", u"30:thirty"};
};

TEST_F(LocalStatementsTest, CursorStatementsMoveReadAndChangeTheDeclaredCursor) {
  // Three targets for a cursor of two columns. Serves both as the body and as the text to look
  // for, since the error names the position of the FETCH itself.
  const std::u16string Fetch = u"FETCH FIRST FROM c INTO n, t, n;";
  // Movement is counted from row 1, where OPEN leaves the cursor. RELATIVE 5 over three rows stops
  // on the last one, 30, with EOF set, and that row can still be fetched; a FETCH NEXT from the
  // last row instead leaves no active row for DELETE.
  const std::vector<TScriptCase> Cases = {
      {"OPEN keeps the first row; FETCH NEXT moves on",
       u"FETCH FROM c INTO n; " + Say(u"n") + u"FETCH NEXT FROM c INTO n; " + Say(u"n"), u"10 20"},
      {"FETCH RELATIVE -2 from the third row lands on the first, from the first it stays with BOF",
       u"FETCH ABSOLUTE 3 FROM c INTO n; " + Say(u"n") + u"FETCH RELATIVE (-2) FROM c INTO n; " + Say(u"n") +
           u"IF NOT BOF(c) THEN SET STATUS MESSAGE TO 'row'; END IF; FETCH RELATIVE (-2) FROM c INTO n; " + Say(u"n") +
           u"IF BOF(c) THEN SET STATUS MESSAGE TO 'bof'; END IF;",
       u"30 10 row 10 bof"},
      {"FETCH RELATIVE past the end stops at EOF on the last row",
       u"FETCH RELATIVE 5 FROM c INTO n; " + Say(u"n") + u"IF EOF(c) THEN SET STATUS MESSAGE TO 'eof'; END IF;",
       u"30 eof"},
      {"FETCH without orientation reads the current row again",
       u"FETCH NEXT FROM c INTO n; FETCH FROM c INTO n; " + Say(u"n") + u"FETCH PRIOR FROM c INTO n; " + Say(u"n") +
           u"FETCH LAST FROM c INTO n; " + Say(u"n"),
       u"20 10 30"},
      {"FETCH INTO by name and by position",
       u"FETCH LAST FROM c ('Name', 'Amount') INTO t, n; " + Say(u"t") + Say(u"n") +
           u"FETCH FIRST FROM c INTO n, t; " + Say(u"n") + Say(u"t"),
       u"thirty 30 10 ten"},
      {"more FETCH targets than cursor columns", Fetch, u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (The number of columns in "
       u"the cursor does not match the source or target values for the FETCH)",
       Fetch},
      {"FETCH from a closed cursor", u"CLOSE c; FETCH FIRST FROM c INTO n;", u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (An attempt was made to "
       u"access a closed cursor)",
       u"FETCH FIRST FROM c INTO n;"},
      {"REFRESH of a closed cursor", u"CLOSE c; REFRESH c;", u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (An attempt was made to "
       u"access a closed cursor)",
       u"REFRESH c;"},
      {"REFRESH of an open cursor", u"REFRESH c; " + Say(u"ROWCOUNT(c)"), u"3"},
      {"INSERT by position leaves the cursor on the new row",
       u"INSERT INTO c VALUES (40, 'forty'); FETCH FROM c INTO n, t; " + Say(u"n") + Say(u"t"), u"40 forty", 0, u"",
       u"", {u"10:ten", u"20:twenty", u"30:thirty", u"40:forty"}},
      {"INSERT by name leaves the other columns NULL", u"INSERT INTO c ('Name') VALUES ('none');", u"", 0, u"", u"",
       {u"10:ten", u"20:twenty", u"30:thirty", u"null:none"}},
      {"more INSERT values than cursor columns", u"INSERT INTO c VALUES (1, 'a', 2);", u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (The number of columns in "
       u"the cursor does not match the source or target values for the INSERT)",
       u"INSERT INTO c VALUES (1, 'a', 2);"},
      {"UPDATE changes the current row",
       u"FETCH NEXT FROM c INTO n; UPDATE c SET 'Amount' = n + 1, 'Name' = 'changed'; FETCH FROM c INTO n; " +
           Say(u"n"),
       u"21", 0, u"", u"", {u"10:ten", u"21:changed", u"30:thirty"}},
      {"DELETE removes the current row", u"FETCH NEXT FROM c INTO n; DELETE FROM c; " + Say(u"ROWCOUNT(c)"), u"2", 0,
       u"", u"", {u"10:ten", u"30:thirty"}},
      {"DELETE past the last row: no active row", u"FETCH LAST FROM c INTO n; FETCH NEXT FROM c INTO n; DELETE FROM c;",
       u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (The cursor has no active "
       u"row)",
       u"DELETE FROM c;"},
      {"UPDATE of a closed cursor", u"CLOSE c; UPDATE c SET 'Amount' = 1;", u"", 1000,
       u"Kestrel Error #1000 An error occurred with the cursor c at line 1 and column {col} (An attempt was made to "
       u"access a closed cursor)",
       u"UPDATE c SET"},
      {"OPEN again closes the previous result and starts over",
       u"FETCH LAST FROM c INTO n; OPEN c; FETCH FROM c INTO n; " + Say(u"n"), u"10"},
  };
  int32_t Number = 0;
  for (const TScriptCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A table for each case, T1, T2 and so on, so rows that one case inserts, changes or deletes
    // do not reach the next one.
    const std::u16string Table = u"T" + IntegerToStr(++Number);
    FillTable(Table);
    const std::u16string Text = u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE n INTEGER; DECLARE t VARCHAR(20); "
                                u"PREPARE s FROM 'SELECT * FROM " +
                                Table + u"'; OPEN c; " + Case.Body + u" END";
    Trace.clear();
    const auto [Message, Code] = Raised([&] { Run(Text); });
    EXPECT_EQ(Code, Case.Code);
    std::u16string Expected = Case.Message;
    // Replaces the five characters of {col}. The position found counts from 0 and columns count
    // from 1, hence the added 1. Messages without the marker are compared as they stand.
    if (const size_t Marker = Expected.find(u"{col}"); Marker != std::u16string::npos)
      Expected.replace(Marker, 5, IntegerToStr(static_cast<int32_t>(Text.find(Case.At)) + 1));
    EXPECT_EQ(Utf8(Message), Utf8(Expected));
    EXPECT_EQ(Utf8(Trace), Utf8(Case.Trace));
    EXPECT_EQ(Rows(Table), Case.Rows);
    EXPECT_EQ(Seen.LiveValues, 0) << "the cursor's statement value ends with its block";
  }
}

// A failing UPDATE cancels the row change: the row is not changed and the edit's lock is gone, which
// another session finds while the cursor is still open.
TEST_F(LocalStatementsTest, AFailingCursorUpdateCancelsTheRowChange) {
  // Same engine and same folder as the fixture's session, so both sessions meet at the same table
  // T and its locks.
  std::unique_ptr<TTestSession> Other = NewSession(Engine, Folder.Path(), Seen);
  TKVRLocalDatabaseManager& OtherD = *Other->GetDatabaseManager(FindDatabase(*Other, u"D"));
  OtherD.Open(ltShared);
  std::vector<std::u16string> Probes;
  // Whether a cursor of Database can take row 2 for an edit.
  const auto Probe = [&](TKVRLocalDatabaseManager& Database) {
    std::unique_ptr<TKVRCursor> Cursor(Database.OpenQueryTable(u"", u"T", false));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    // Row 2 is the one with 20 and twenty, the row the script's UPDATE tries to change.
    Cursor->SetToSequenceNumber(2);
    Cursor->GetCurrentRow(*Row, false);
    const auto [Message, Code] = Raised([&] {
      Cursor->GetCurrentRow(*Row, true);
      // Gives the row up at once; otherwise the first probe's own edit would make the second one
      // fail.
      Cursor->Cancel(*Row);
    });
    // '0' when the row could be taken, otherwise the code of the refusal.
    return IntegerToStr(Code);
  };
  OnCall = [&](TKVRExprToken& Params) {
    // Probes from the script's own session first, then from the other one. The label is the second
    // argument of CALL, so an entry reads like 'after 0 0'.
    Probes.push_back(Params.ArgumentTokens(1)->Value()->AsString() + u" " + Probe(*M) + u" " + Probe(OtherD));
  };

  // The column Nowhere does not exist, so the UPDATE fails with 401 although its first assignment
  // names a real column. The handler probes the lock while c is still open, and the FETCH after it
  // must read 20 and not 99.
  Run(u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE n INTEGER; PREPARE s FROM 'SELECT * FROM T'; OPEN c; "
      u"FETCH NEXT FROM c INTO n; "
      u"BEGIN UPDATE c SET 'Amount' = 99, 'Nowhere' = 1; EXCEPTION " + Say(u"ERRORCODE()") +
      u"CALL p(1, 'after'); END; "
      u"FETCH FROM c INTO n; " + Say(u"n") + u"END");
  EXPECT_EQ(Utf8(Trace), "401 20");
  EXPECT_EQ(Probes, std::vector<std::u16string>{u"after 0 0"});
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"10:ten", u"20:twenty", u"30:thirty"}));
  // While an edit holds the row, the probe is refused: the probe sees a lock when there is one.
  Probes.clear();
  std::unique_ptr<TKVRCursor> Holder(M->OpenQueryTable(u"", u"T", false));
  std::unique_ptr<TKVRCursorRow> Row = Holder->CreateRow(true);
  Holder->SetToSequenceNumber(2);
  Holder->GetCurrentRow(*Row, false);
  // The argument true takes the row for an edit and holds it until Cancel, across the script run
  // below.
  Holder->GetCurrentRow(*Row, true);
  Run(u"SCRIPT BEGIN CALL p(1, 'held'); END");
  Holder->Cancel(*Row);
  ASSERT_EQ(Probes.size(), 1u);
  // Refused in both places: an edit shuts out other cursors of the same session as well as those
  // of another session.
  EXPECT_EQ(Utf8(Probes[0]), "held 1005 1005");
}

// A FETCH pair without a target (which the compiler never leaves, but a stored tree may hold) raises the
// column-count error for FETCH before anything is assigned.
TEST_F(LocalStatementsTest, AFetchPairWithoutTargetRaisesTheColumnCountError) {
  const std::u16string Text = u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE n INTEGER; DECLARE t VARCHAR(20); "
                              u"PREPARE s FROM 'SELECT * FROM T'; OPEN c; FETCH LAST FROM c INTO n, t; " +
                              Say(u"n") + u"END";
  // Compiled without going through Run, so that the token tree can be altered before it is
  // executed.
  Script = std::make_unique<test::TStatementExpr>(Text, test::TEntry::Script);
  Script->Compile();
  // Argument 5 of the script is its body, and argument 1 of the body its list of statements. There
  // PREPARE is 0, OPEN 1 and FETCH 2; the declarations are kept apart from them.
  TKVRExprToken* Statements = Script->Tokens()->ArgumentTokens(5)->ArgumentTokens(1);
  TKVRExprToken* Fetch = Statements->ArgumentTokens(2);
  // Checks the path before the tree is changed, so a different tree layout shows up here and not
  // as a puzzling error later.
  ASSERT_EQ(Fetch->TokenOperator(), toFETCH);
  // Takes the target from the second pair, the one for t, and leaves the first pair whole.
  Fetch->ArgumentTokens(2)->ArgumentTokens(1)->SetRightToken(nullptr);
  const auto [Message, Code] = Raised([&] { E->ExecuteRoutineBody(Script->Tokens()); });
  EXPECT_EQ(Utf8(Message), "Kestrel Error #1000 An error occurred with the cursor c at line 1 and column " +
                               std::to_string(Text.find(u"FETCH LAST") + 1) +
                               " (The number of columns in the cursor does not match the source or target values "
                               "for the FETCH)");
  // The status message after the FETCH was not reached.
  EXPECT_EQ(Utf8(Trace), "");
}

// Statement variables: PREPARE compiles at the position of its text, EXECUTE passes USING values in
// and out, UNPREPARE forgets the statement, and failures carry the statement's position.
TEST_F(LocalStatementsTest, StatementVariablesPrepareExecuteAndUnprepare) {
  struct TCase {
    const char* Name;
    std::u16string Body;
    std::u16string Trace;
    int32_t Code;
    std::u16string Message;
    std::u16string At;
  };
  const std::vector<TCase> Cases = {
      {"EXECUTE with USING values in and out", u"PREPARE d FROM 'DOUBLE'; EXECUTE d USING 21, r; " + Say(u"r"), u"42",
       0, u"", u""},
      {"a text built from parts", u"PREPARE d FROM 'DOU' || 'BLE'; EXECUTE d USING 4, r; " + Say(u"r"), u"8", 0, u"",
       u""},
      {"EXECUTE of a statement never prepared", u"EXECUTE d USING 1, r;", u"", 900,
       u"Kestrel Error #900 An error occurred with the statement at line 1 and column {col} (An attempt was made to "
       u"execute the unprepared statement d)",
       u"EXECUTE d"},
      {"UNPREPARE forgets the statement", u"PREPARE d FROM 'DOUBLE'; UNPREPARE d; EXECUTE d USING 1, r;", u"", 900,
       u"Kestrel Error #900 An error occurred with the statement at line 1 and column {col} (An attempt was made to "
       u"execute the unprepared statement d)",
       u"EXECUTE d"},
      {"a compile error names the first token of the text", u"PREPARE d FROM 'BAD' || 'ONE';", u"", 700,
       u"Kestrel Error #700 cannot compile at 1:{col}", u"'BAD'"},
      {"an engine error inside EXECUTE keeps its code", u"PREPARE d FROM 'FAIL'; EXECUTE d;", u"", 1234,
       u"Kestrel Error #1234 An error occurred with the statement at line 1 and column {col} (bad thing)",
       u"EXECUTE d;"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Trace.clear();
    // The fixed beginning is 53 characters long, so a body starts at column 54. In the compile
    // error case 'BAD' stands 15 characters further on, after 'PREPARE d FROM ', and the message
    // reads 'cannot compile at 1:69'.
    const std::u16string Text = u"SCRIPT BEGIN DECLARE d STATEMENT; DECLARE r INTEGER; " + Case.Body + u" END";
    const auto [Message, Code] = Raised([&] { Run(Text); });
    EXPECT_EQ(Code, Case.Code);
    std::u16string Expected = Case.Message;
    if (const size_t Marker = Expected.find(u"{col}"); Marker != std::u16string::npos)
      Expected.replace(Marker, 5, IntegerToStr(static_cast<int32_t>(Text.find(Case.At)) + 1));
    EXPECT_EQ(Utf8(Message), Utf8(Expected));
    EXPECT_EQ(Utf8(Trace), Utf8(Case.Trace));
    EXPECT_EQ(Seen.LiveValues, 0);
    // Holds after failed cases too: both a compile error and a failing EXECUTE must give back the
    // use that Prepare took.
    EXPECT_EQ(M->UseCount(), 1) << "the database a PREPARE opened is closed again";
  }
}

TEST_F(LocalStatementsTest, CallRunsTheProcedureWithItsArguments) {
  std::vector<std::u16string> Calls;
  OnCall = [&](TKVRExprToken& Params) {
    // The arguments are evaluated for each call: i = 1 gives '10/x1' and i = 2 gives '20/x2'. A
    // value kept from the first pass of the loop would show up as a repeated entry.
    Calls.push_back(IntegerToStr(Params.ArgumentTokens(0)->Value()->AsInteger()) + u"/" +
                    Params.ArgumentTokens(1)->Value()->AsString());
  };
  Run(u"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 2 DO SET i = i + 1; CALL p(i * 10, 'x' || "
      u"CAST(i AS VARCHAR(2))); END WHILE; END");
  EXPECT_EQ(Calls, (std::vector<std::u16string>{u"10/x1", u"20/x2"}));
}

// Only INSENSITIVE asks for a copy of the result; SENSITIVE(c) tells which one the cursor got.
TEST_F(LocalStatementsTest, InsensitiveCursorsAskForACopyOfTheResult) {
  const struct {
    const char16_t* Sensitivity;
    bool Live;
  } Cases[] = {{u"", true}, {u"SENSITIVE ", true}, {u"ASENSITIVE ", true}, {u"INSENSITIVE ", false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Sensitivity));
    Trace.clear();
    // Cleared so that the comparison below also proves that OPEN executed the statement exactly
    // once.
    Seen.WantedLive.clear();
    Run(u"SCRIPT BEGIN DECLARE c " + std::u16string(Case.Sensitivity) +
        u"CURSOR FOR s; PREPARE s FROM 'SELECT * FROM T'; OPEN c; "
        u"IF SENSITIVE(c) THEN SET STATUS MESSAGE TO 'live'; ELSE SET STATUS MESSAGE TO 'copy'; END IF; END");
    EXPECT_EQ(Seen.WantedLive, std::vector<bool>{Case.Live});
    EXPECT_EQ(Utf8(Trace), Case.Live ? "live" : "copy");
  }
  // The copy refuses changes, the live result takes them.
  Trace.clear();
  // INSENSITIVE makes the statement open its cursor read-only, so the DELETE is refused with a
  // cursor error and T keeps its three rows.
  const auto Refused = Raised([&] {
    Run(u"SCRIPT BEGIN DECLARE c INSENSITIVE CURSOR FOR s; PREPARE s FROM 'SELECT * FROM T'; OPEN c; "
        u"DELETE FROM c; END");
  });
  EXPECT_EQ(Refused.second, 1000);
  EXPECT_EQ(Rows().size(), 3u);
}

// A cursor declared WITH RETURN keeps its open result past the block, for the caller to take; any
// other cursor's result ends with its block.
TEST_F(LocalStatementsTest, AWithReturnCursorOutlivesItsBlock) {
  for (const bool WithReturn : {true, false}) {
    SCOPED_TRACE(WithReturn);
    Run(u"SCRIPT BEGIN DECLARE c CURSOR " + std::u16string(WithReturn ? u"WITH RETURN " : u"") +
        u"FOR s; PREPARE s FROM 'SELECT * FROM T'; OPEN c; END");
    // Argument 3 of the compiled script refers to the cursor to return; it is null when no cursor
    // is declared WITH RETURN.
    TKVRExprToken* Result = Script->Tokens()->ArgumentTokens(3);
    EXPECT_EQ(Seen.LiveValues, WithReturn ? 1 : 0);
    // The block has to take its values off the evaluator's stack even when one of them lives on as
    // a result.
    EXPECT_EQ(E->ValueStackCount(), 0);
    if (!WithReturn) {
      EXPECT_EQ(Result, nullptr);
      continue;
    }
    ASSERT_NE(Result, nullptr);
    // The pointer is borrowed: the statement value now sitting in HandedOver owns the cursor, so
    // the test must not delete it.
    TKVRCursor* Cursor = E->TakeResultCursor(Result, true);
    ASSERT_NE(Cursor, nullptr);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    std::vector<int32_t> Amounts;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      Amounts.push_back(Row->Values().Items(1)->AsInteger());
    }
    EXPECT_EQ(Amounts, (std::vector<int32_t>{10, 20, 30}));
    // Frees the statement value and its cursor with it; Cursor dangles from here on and is not
    // used again.
    TTestStatementValue::HandedOver.reset();
    EXPECT_EQ(Seen.LiveValues, 0);
  }
}

// When the same code runs again inside itself, the inner activation's result does not replace the
// outer one's: the outer activation gets its own cursor back, and the inner one's is freed.
TEST_F(LocalStatementsTest, AnInnerActivationLeavesTheOuterResultCursorAlone) {
  Script = std::make_unique<test::TStatementExpr>(
      u"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE n INTEGER; PREPARE s FROM 'SELECT * FROM T'; "
      u"OPEN c; CALL p(1, 'x'); FETCH FROM c INTO n; " +
          Say(u"n") + u"END",
      test::TEntry::Script);
  Script->Compile();
  TKVRExprToken* Body = Script->Tokens()->ArgumentTokens(5);
  // Walks down from the body's declarations to the statement token behind FOR. Its value belongs
  // to whichever activation is running, which is how the hook below reaches the inner cursor.
  TKVRExprToken* For =
      Body->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(1);
  ASSERT_EQ(For->TokenType(), ttSTATEMENT);
  // The outer activation runs the body once more inside its CALL; the inner one moves its own cursor
  // to the last row.
  int32_t Depth = 0;
  OnCall = [&](TKVRExprToken&) {
    // The first CALL comes from the outer activation and runs the body again. The CALL inside that
    // run finds Depth at 2 and moves the cursor instead, which also ends the recursion.
    if (++Depth == 1)
      E->ExecuteBlock(*Body);
    else
      dynamic_cast<TKVRStatementValue&>(*For->Value()).ResultCursor()->Last();
  };
  E->ExecuteRoutineBody(Script->Tokens());
  // The inner activation finishes first and reads its last row, 30. The outer one then goes on
  // after its CALL and must still find its own cursor on the first row, 10.
  EXPECT_EQ(Utf8(Trace), "30 10");
  EXPECT_EQ(Seen.LiveValues, 1) << "the inner activation's statement value is freed";
  TKVRCursor* Cursor = E->TakeResultCursor(Script->Tokens()->ArgumentTokens(3), true);
  ASSERT_NE(Cursor, nullptr);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), 10) << "the outer activation's cursor, on its first row";
}

// START TRANSACTION, COMMIT and ROLLBACK act on the current database's transaction.
TEST_F(LocalStatementsTest, TransactionStatementsRunTheDatabasesTransaction) {
  const struct {
    const char* Name;
    const char16_t* Body;
    bool InTransaction;
    // The cases share table T and run in this order, so the counts build up: 3 after the rollback,
    // 4 and 5 after the two commits, and still 5 when nothing is inserted.
    size_t Rows;
  } Cases[] = {
      {"rolled back", u"START TRANSACTION ON TABLES 'T' TIMEOUT 100; INSERT INTO c VALUES (40, 'x'); ROLLBACK;", false,
       3},
      {"committed", u"START TRANSACTION; INSERT INTO c VALUES (40, 'x'); COMMIT;", false, 4},
      {"committed without flushing", u"START TRANSACTION ON TABLES 'T'; INSERT INTO c VALUES (50, 'y'); COMMIT NO FLUSH;",
       false, 5},
      {"left open", u"START TRANSACTION;", true, 5},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Run(u"SCRIPT BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT * FROM T'; OPEN c; " + std::u16string(Case.Body) +
        u" END");
    // The last case leaves its transaction open on purpose: the second start below needs one
    // running to be refused with 404.
    EXPECT_EQ(M->InTransaction(), Case.InTransaction);
    EXPECT_EQ(Rows().size(), Case.Rows);
  }
  // A second start while one runs is the database's refusal.
  EXPECT_EQ(Raised([&] { Run(u"SCRIPT BEGIN START TRANSACTION; END"); }).second, 404);
  // A separate script ends the transaction that an earlier one began, as it belongs to the
  // database and not to the script.
  Run(u"SCRIPT BEGIN ROLLBACK; END");
  EXPECT_FALSE(M->InTransaction());
  EXPECT_EQ(Raised([&] { Run(u"SCRIPT BEGIN START TRANSACTION ON TABLES 'Nowhere'; END"); }).second, 401);
  // A start that fails over an unknown table must not leave a transaction behind.
  EXPECT_FALSE(M->InTransaction());
}

// LOG ... EVENT writes under function 500 in its category; a failure is logged there as an error and
// raised again.
TEST_F(LocalStatementsTest, LogEventWritesUnderItsCategory) {
  Run(u"SCRIPT BEGIN LOG INFORMATION EVENT 'info'; LOG WARNING EVENT 'careful'; "
      u"LOG ERROR EVENT 'broken'; END");
  std::vector<std::string> Events;
  // Filtered by function code, since setting up the session may have logged events of its own.
  // Each entry reads as category, error code and text, for example '1 0 careful'.
  for (const auto& Event : ReadEvents(*Session))
    if (Event->FunctionCode() == 500)
      Events.push_back(std::to_string(Event->Category()) + " " + std::to_string(Event->ErrorCode()) + " " +
                       Utf8(Event->Description()));
  EXPECT_EQ(Events, (std::vector<std::string>{"0 0 info", "1 0 careful", "2 0 broken"}));
  // The text itself fails to evaluate, because 'x' is no integer. The event is then logged in the
  // error category although the script asked for a warning.
  EXPECT_EQ(Raised([&] { Run(u"SCRIPT BEGIN LOG WARNING EVENT CAST(CAST('x' AS INTEGER) AS VARCHAR(5)); END"); }).second,
            1011);
  const auto Logged = ReadEvents(*Session);
  ASSERT_FALSE(Logged.empty());
  EXPECT_EQ(Logged.back()->Category(), lcError);
  EXPECT_EQ(Logged.back()->FunctionCode(), 500);
  EXPECT_EQ(Logged.back()->ErrorCode(), 1011);
}

// The cache sizes are the session's: caches made already keep theirs, the next ones take the new ones.
TEST_F(LocalStatementsTest, CacheSizesApplyToCachesMadeAfterwards) {
  // Closes the use that SetUp opened, so that the cache made after reopening takes the size 4 set
  // in between.
  M->Close(false);
  Session->SetStatementCacheSize(4);
  M->Open(ltShared);
  TKVRStatementManager* Prepared = M->PrepareStatement(u"DOUBLE");
  // Giving the statement back is what puts it into the cache; the check below makes sure that a
  // cache exists before its size is compared.
  M->FreeStatementManager(Prepared);
  ASSERT_NE(M->CachedStatementManagers(), nullptr);
  Run(u"SCRIPT BEGIN SET STATEMENT CACHE TO 7; SET PROCEDURE CACHE TO 9; END");
  EXPECT_EQ(Session->StatementCacheSize(), 7);
  EXPECT_EQ(Session->ProcedureCacheSize(), 9);
  // Still 4: the script changed the session's setting to 7, not the cache D already had. E2, whose
  // cache is made after the change, gets 7.
  EXPECT_EQ(M->CachedStatementManagers()->MaxCount(), 4);
  TKVRLocalDatabaseManager& Other = *Session->GetDatabaseManager(FindDatabase(*Session, u"E2"));
  Other.Open(ltShared);
  Prepared = Other.PrepareStatement(u"DOUBLE");
  Other.FreeStatementManager(Prepared);
  ASSERT_NE(Other.CachedStatementManagers(), nullptr);
  EXPECT_EQ(Other.CachedStatementManagers()->MaxCount(), 7);
  Other.Close(false);
}

// USE switches the current database, USE without a name or the routine's end returns to the own one and
// closes the other.
TEST_F(LocalStatementsTest, UseSwitchesTheCurrentDatabaseUntilTheRoutineEnds) {
  TKVRLocalDatabaseManager& Other = *Session->GetDatabaseManager(FindDatabase(*Session, u"E2"));
  // Starts at -1, a value UseCount would not give, so a hook that did not run cannot pass for a
  // count.
  int32_t UsesInside = -1;
  OnCall = [&](TKVRExprToken&) { UsesInside = Other.UseCount(); };
  // Database names match without regard to case: 'USE d' goes back to D, and 'USE e2; USE E2'
  // names one database twice. The last USE is left standing, so that the end of the routine has
  // something to close.
  Run(u"SCRIPT BEGIN " + Say(u"CURRENT_DATABASE()") + u"USE E2; " + Say(u"CURRENT_DATABASE()") +
      u"USE d; " + Say(u"CURRENT_DATABASE()") + u"USE e2; USE E2; CALL p(1, 'x'); " + Say(u"CURRENT_DATABASE()") +
      u"USE; " + Say(u"CURRENT_DATABASE()") + u"USE E2; END");
  EXPECT_EQ(Utf8(Trace), "D E2 D E2 D");
  // The test itself does not open E2, so the count inside the script comes from USE alone.
  EXPECT_EQ(UsesInside, 1) << "a second USE of the same database opens it once";
  EXPECT_EQ(Other.UseCount(), 0) << "the routine's end closes what USE opened";
  EXPECT_EQ(E->Context().CurrentDatabaseManager(), M);
}

}  // namespace
}  // namespace kvr
