// The database object's statement services: result texts of statements and scripts, multipart texts,
// the test-prepare, placeholders kept from Format, identities (two processes drawing from one
// generator), the copy of a row into an insert query, and stored procedures with their result window.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/components/kvrquery.h"
#include "engine/components/kvrscript.h"
#include "engine/components/kvrstoredproc.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "framework/data/fwdbstatements.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiforms.h"
#include "tests/process/process_worker.h"

#include <cstdlib>
#include <set>
#include <string>

namespace kvr::test {
namespace {

class StatementsTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    InstallStatementServices();
    ConnectLocal();
    // A failed ASSERT leaves SetUp at once and gtest then skips the test body, so no statement is
    // sent to an unconnected database.
    ASSERT_TRUE(DBObject()->Connected());
    Run(u"CREATE TABLE T (ID INTEGER, A INTEGER, Name VARCHAR(40))");
    // The A values differ (0, 0, 5), so an update that sets every row to one value shows up as a
    // count of 3. The tests rely on the highest ID being 3.
    Run(u"INSERT INTO T VALUES (1, 0, 'one'), (2, 0, 'two'), (3, 5, 'three')");
  }
  // Where is pasted after WHERE as it stands, so counting all rows needs a condition that is
  // always true, such as "1 = 1". The first field is read without asking for a row, because
  // COUNT(*) without grouping gives one row even when nothing matches.
  static int32_t Count(std::u16string_view Where) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT COUNT(*) FROM T WHERE " + std::u16string(Where));
    const int32_t Result = Q->Fields(0)->AsInteger();
    // The number is copied out before the query is released; nothing may read its fields after
    // this.
    Q->CloseUnprepare();
    return Result;
  }
};

// The cases run in order on the same table. An update that matches no row answers without a count,
// one that matches a single row still says "rows", and an empty text answers an empty text.
TEST_F(StatementsTest, ExecDataAnswersTheOutcomeAndNeverRaises) {
  struct {
    const char16_t* SQL;
    const char* Result;
  } Cases[] = {
      {u"UPDATE T SET A = 1 WHERE ID > 10", "SQL Executed OK"},
      {u"UPDATE T SET A = 7", "SQL Executed OK, 3 rows affected."},
      {u"UPDATE T SET A = 8 WHERE ID = 2", "SQL Executed OK, 1 rows affected."},
      {u"", ""},
  };
  for (const auto& Case : Cases) EXPECT_EQ(U8(DBObject()->ExecData(Case.SQL)), Case.Result) << U8(Case.SQL);
  // The second case set A to 7 in all rows and the third then set it to 8 for ID 2 alone, so
  // exactly one row may hold 8.
  EXPECT_EQ(Count(u"A = 8"), 1);
  const std::string Failed = U8(DBObject()->ExecData(u"UPDATE Missing SET A = 1"));
  // rfind with position 0 can only match at the very start, so a result of 0 means "starts with".
  // The engine's own wording after this head is left open.
  EXPECT_EQ(Failed.rfind("\"ExecData\" SQL execution raised an error: ", 0), 0u) << Failed;
  // The fixed head is 42 characters long, so a size above 45 demands at least four characters of
  // engine detail behind it.
  EXPECT_GT(Failed.size(), 45u);
  // Formatting fills the text before it runs.
  EXPECT_EQ(U8(DBObject()->ExecData(u"UPDATE T SET Name = '%s' WHERE ID = %d", u"fmt", 3)),
            "SQL Executed OK, 1 rows affected.");
  // Row 3 was 'three' before. Finding one 'fmt' shows that both the name and the ID were filled in
  // before the statement ran.
  EXPECT_EQ(Count(u"Name = 'fmt'"), 1);
}

// The failing script runs twice: once directly on the database to catch the engine's error, then
// through ExecScript. The expected texts are built from the caught error, so the test does not
// depend on how the engine words it.
TEST_F(StatementsTest, AFailingScriptShowsItsErrorWithThePasswordMasked) {
  EXPECT_EQ(U8(DBObject()->ExecScript(u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE T SET A = 4';\nEND")),
            "Script executed ok");
  // All three rows hold 4, so the "ok" text stands for a script that really ran.
  EXPECT_EQ(Count(u"A = 4"), 3);
  const std::u16string Script =
      u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE Nowhere SET A = 1';\n  CREATE USER \"Zed\" PASSWORD 'hush42';\nEND";
  std::u16string Engine;
  try {
    DBObject()->DB()->ExecuteScript(Script);
  } catch (const std::exception& E) {
    Engine = fwErrorText(E);
  }
  // Had the direct run not raised, Engine would still be empty and the texts expected below would
  // mean nothing.
  ASSERT_FALSE(Engine.empty());
  // Only the literal after PASSWORD is replaced; its quotes, the user name and the line breaks
  // stay as they were.
  const std::u16string Masked = u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE Nowhere SET A = 1';\n  CREATE USER \"Zed\" "
                                u"PASSWORD '<Password>';\nEND";
  const std::u16string Error = MaskPasswordsIn(Engine, Script);
  // This checks the expected text itself. If the password were still in Error, an equally unmasked
  // answer from ExecScript would match it and the comparisons below would pass.
  EXPECT_EQ(U8(Error).find("hush42"), std::string::npos);
  // The dialog shows the error and the masked script, while the returned text carries the error
  // alone. Both have to be free of the password.
  ScriptedDialogs().Expect(dkMessage, u"Exec Script caused error: " + Error + u" \rRunning SQL: \r" + Masked);
  EXPECT_EQ(U8(DBObject()->ExecScript(Script)), U8(u"Script generated error: " + Error));
  ScriptedDialogs().VerifyAllUsed();
  // The shared script component is left closed for the next caller.
  EXPECT_FALSE(DBObject()->Script()->Active());
  EXPECT_FALSE(DBObject()->Script()->Prepared());
}

// The input has two statements with an empty piece between the semicolons, which must not break
// the script. The second one holds a doubled quote, which has to survive being placed inside the
// script's own text.
TEST_F(StatementsTest, StatementsConvertedToAScriptRunAsOne) {
  const std::u16string Converted = DBObject()->ConvertSQLToScript(u"UPDATE T SET A = 3; ; UPDATE T SET Name = 'x''s'");
  EXPECT_EQ(U8(Converted).rfind("SCRIPT ()", 0), 0u) << U8(Converted);
  EXPECT_EQ(U8(DBObject()->ExecScript(Converted)), "Script executed ok");
  // The condition joins both columns, so a count of 3 needs both updates to have run on every row,
  // with the name stored as x's.
  EXPECT_EQ(Count(u"A = 3 AND Name = 'x''s'"), 3);
}

// The answer's wording tells which runner took the text: "Script executed ok" comes from the
// script runner, and the "ExecData" head from the plain statement path.
TEST_F(StatementsTest, ExecSQLSendsOnlyALeadingCapitalScriptToTheScriptRunner) {
  const std::u16string Script = u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE T SET A = 9';\nEND";
  EXPECT_EQ(U8(ExecSQL(Script)), "Script executed ok");
  // One leading space or a lower-case keyword is enough to send a text down the plain path, where
  // it fails as a statement and the failure comes back as text.
  for (const std::u16string& NotAScript : std::vector<std::u16string>{u" " + Script, u"script\nBEGIN\nEND"}) {
    const std::string Result = U8(ExecSQL(NotAScript));
    EXPECT_EQ(Result.rfind("\"ExecData\" SQL execution raised an error: ", 0), 0u) << Result;
  }
  EXPECT_EQ(U8(ExecSQL(u"UPDATE T SET A = 2 WHERE ID = 1")), "SQL Executed OK, 1 rows affected.");
}

// An exclamation mark followed by a carriage return ends a part. The first part here cannot run,
// and the second must still run and report its three rows.
TEST_F(StatementsTest, MultipartTextsRunEachPartAfterAFailure) {
  const std::u16string Result = DBObject()->ExecuteMultipartSQLStatementOrScript(u"bad!\rUPDATE T SET A=1!\r");
  const std::string Text = U8(Result);
  const std::string Head = "Running multipart SQL Statement.\r \"ExecData\" SQL execution raised an error: ";
  EXPECT_EQ(Text.rfind(Head, 0), 0u) << Text;
  // Only the head and the tail are compared; between them stands the engine's message for the
  // failed part.
  const std::string Tail = "\r SQL Executed OK, 3 rows affected.";
  // The sizes are unsigned, so with a text shorter than Tail the subtraction below would wrap to a
  // huge position and substr would throw.
  ASSERT_GT(Text.size(), Tail.size());
  EXPECT_EQ(Text.substr(Text.size() - Tail.size()), Tail) << Text;
  // One return follows the heading and one separates the two results. A third would mean that the
  // closing "!\r" had produced an empty extra part.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\r'), 2);
  EXPECT_EQ(Count(u"A = 1"), 3);

  // A text without a separator is treated as one simple statement and gets its own heading.
  EXPECT_EQ(U8(DBObject()->ExecuteMultipartSQLStatementOrScript(u"UPDATE T SET A=2 WHERE ID=1")),
            "Running simple SQL Statement.\r SQL Executed OK, 1 rows affected.");
  // A script keeps its "!" inside: it runs whole.
  EXPECT_EQ(U8(DBObject()->ExecuteMultipartSQLStatementOrScript(
                u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE T SET Name = ''hey!''';\nEND")),
            "Running Script.\r Script executed ok");
  EXPECT_EQ(Count(u"Name = 'hey!'"), 3);
}

// The question gives the number of parts, 3, while the report numbers them 0 to 2. The middle part
// is broken on purpose, to show that its error does not keep the last part from being prepared.
TEST_F(StatementsTest, TestPrepareNumbersFromZeroAndRunsNothing) {
  const std::u16string Text = u"UPDATE T SET A = 6!\rSELECT nonsense FROM!\rDELETE FROM T!\r";
  // The value stored in Result is the button the scripted dialog answers with. On No the method
  // returns an empty text rather than a report.
  ScriptedDialogs().Expect(dkMessage, u"Prepare 3 statements").Result = mrNo;
  EXPECT_EQ(U8(DBObject()->TestPrepareMultipartSQLStatement(Text)), "");
  ScriptedDialogs().Expect(dkMessage, u"Prepare 3 statements").Result = mrYes;
  const std::string Result = U8(DBObject()->TestPrepareMultipartSQLStatement(Text));
  // The head stops after the line that reports the error, because the engine's message for part 1
  // comes next and its wording is not compared.
  const std::string Head = "Testing multipart SQL Statement\rPart 0, prepared OK.\rPart 1, RAISED ERROR.\r";
  EXPECT_EQ(Result.rfind(Head, 0), 0u) << Result;
  const std::string Tail = "\rPart 2, prepared OK.";
  EXPECT_EQ(Result.substr(Result.size() - Tail.size()), Tail) << Result;
  // The DELETE was prepared and not run, so all three rows are still there; the next check shows
  // the same for the UPDATE.
  EXPECT_EQ(Count(u"1 = 1"), 3);
  EXPECT_EQ(Count(u"A = 6"), 0);
  ScriptedDialogs().VerifyAllUsed();
}

// Encoding swaps the percent sign of a known specifier for "##" and decoding puts it back. A
// specifier is a percent sign, an optional index from :0 to :3 and one of six lower-case letters.
TEST(FormatSpecifiersTest, EveryFormRoundTripsAndOtherPercentsStay) {
  const std::u16string Letters = u"sdfeix";
  int Forms = 0;
  for (std::u16string_view Prefix : {u"%", u"%:0", u"%:1", u"%:2", u"%:3"}) {
    for (char16_t Letter : Letters) {
      const std::u16string Plain = u"a " + std::u16string(Prefix) + Letter + u" b";
      const std::u16string Encoded = EncodeFormatSpecifiers(Plain);
      // substr(1) drops the percent sign of the prefix. For "%:2" and "x", the plain text "a %:2x
      // b" has to become "a ##:2x b".
      EXPECT_EQ(U8(Encoded), U8(u"a ##" + std::u16string(Prefix.substr(1)) + Letter + u" b"));
      EXPECT_EQ(U8(DecodeFormatSpecifiers(Encoded)), U8(Plain));
      ++Forms;
    }
  }
  // Five prefixes times six letters make 30, so no combination was skipped.
  EXPECT_EQ(Forms, 30);
  // The percent signs before a quote or a space, the capital S and the index 4 lie outside the
  // known forms and stay. The "%s" inside the LIKE pattern is encoded although it is ordinary text
  // there, which does no harm because decoding restores it.
  const std::u16string Mixed = u"WHERE Name LIKE '%sm%' AND X = %d AND Y = '%:2x' AND 100% AND %S %:4s";
  EXPECT_EQ(U8(EncodeFormatSpecifiers(Mixed)),
            "WHERE Name LIKE '##sm%' AND X = ##d AND Y = '##:2x' AND 100% AND %S %:4s");
  EXPECT_EQ(U8(DecodeFormatSpecifiers(EncodeFormatSpecifiers(Mixed))), U8(Mixed));
}

// UID draws a new number on each call, while CurrentUID reports the last one drawn without using
// up another. After two draws it therefore still answers First + 1.
TEST_F(StatementsTest, IdentitiesComeFromTheGeneratorAndMaxIDStaysBelowIt) {
  const int32_t First = DBObject()->UID();
  EXPECT_EQ(First, 100000000);
  EXPECT_EQ(DBObject()->UID(), First + 1);
  EXPECT_EQ(DBObject()->CurrentUID(), First + 1);
  EXPECT_EQ(DBObject()->MaxID(u"T"), 3);
  // One ID lies above the generator's first number, 100000000, and one just below it. MaxID has to
  // pass over 200000000 and answer 99999999.
  Run(u"INSERT INTO T (ID) VALUES (200000000), (99999999)");
  EXPECT_EQ(DBObject()->MaxID(u"T"), 99999999);
  Run(u"CREATE TABLE \"Odd Name\" (ID INTEGER)");
  // The name is passed without quotes although it contains a space, and a table without rows
  // answers 0. A table that does not exist raises instead.
  EXPECT_EQ(DBObject()->MaxID(u"Odd Name"), 0);
  EXPECT_THROW(DBObject()->MaxID(u"Missing"), std::exception);
}

// Child side of the two-process test: draws 500 identities through inserts into the installation the
// parent names.
TEST(StatementsChild, DISABLED_InsertRowsWithGeneratedIDs) {
  // The DISABLED_ prefix keeps this test out of ordinary runs; the parent enables it by argument
  // and passes the configuration path in this variable. It uses no fixture, as it has to join the
  // parent's installation instead of making its own.
  const char* Config = std::getenv("KVR_UID_CONFIG");
  ASSERT_NE(Config, nullptr);
  KVRComponentsStartup();
  GlobalEngine()->SetConfigPath(Utf8ToUtf16(Config));
  DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Config), 0, u"Administrator",
                      fwBuiltInSignature);
  ASSERT_TRUE(DBObject()->Connected());
  // The insert leaves ID out, so each number comes from the column's default, UID(), inside the
  // engine.
  for (int I = 0; I < 500; ++I) DBObject()->DB()->Execute(u"INSERT INTO Numbered (N) VALUES (" + IntToStr(I) + u")");
  // The database and settings objects are freed before the components they were built on are shut
  // down.
  FreeDBObject();
  FreeSystemDBObjects();
  FreeSystemSettingsObject();
  KVRComponentsShutdown();
}

// The parent makes the table, disconnects, lets two copies of this program insert at the same
// time, then reconnects and examines the numbers they drew.
TEST_F(StatementsTest, TwoProcessesDrawDistinctIdentities) {
  Run(u"CREATE TABLE Numbered (ID INTEGER DEFAULT UID(), N INTEGER)");
  DBObject()->Disconnect();
  // A process gets its environment when it starts, so the variable must be set before the workers
  // are created. It can be removed once both exist.
  setenv("KVR_UID_CONFIG", U8(ConfigPath()).c_str(), 1);
  const std::vector<std::string> Arguments = {"--gtest_filter=StatementsChild.DISABLED_InsertRowsWithGeneratedIDs",
                                              "--gtest_also_run_disabled_tests"};
  // A sharded run's children would inherit its shard and might run nothing.
  const char* Shard = std::getenv("GTEST_SHARD_INDEX");
  const char* Total = std::getenv("GTEST_TOTAL_SHARDS");
  // getenv returns a pointer into the environment, which unsetenv may invalidate. The values are
  // copied here, and afterwards the pointers only tell whether a variable was set.
  const std::string SavedShard = Shard ? Shard : "", SavedTotal = Total ? Total : "";
  unsetenv("GTEST_SHARD_INDEX");
  unsetenv("GTEST_TOTAL_SHARDS");
  // On Linux /proc/self/exe names the running program, so both workers are this same test binary,
  // started one right after the other so that their draws can overlap.
  TWorkerProcess A("/proc/self/exe", Arguments);
  TWorkerProcess B("/proc/self/exe", Arguments);
  unsetenv("KVR_UID_CONFIG");
  if (Shard) setenv("GTEST_SHARD_INDEX", SavedShard.c_str(), 1);
  if (Total) setenv("GTEST_TOTAL_SHARDS", SavedTotal.c_str(), 1);
  const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::minutes(3);
  // The output is read and thrown away until ReadLine answers false. Both loops share one deadline
  // of three minutes.
  while (A.ReadLine(Deadline)) {
  }
  while (B.ReadLine(Deadline)) {
  }
  // gtest also exits with 0 when the filter matches no test, so these checks alone do not show
  // that anything was inserted. The row count below does.
  EXPECT_EQ(A.Wait(), 0);
  EXPECT_EQ(B.Wait(), 0);
  ConnectLocal();
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT COUNT(*), COUNT(DISTINCT ID), MIN(ID) FROM Numbered");
  ASSERT_TRUE(Q->DataPresent());
  // Two processes times 500 inserts make 1000 rows, and an equal number of distinct IDs rules out
  // duplicates.
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 1000);
  EXPECT_EQ(Q->Fields(1)->AsInteger(), 1000);
  EXPECT_EQ(Q->Fields(2)->AsInteger(), 100000000);
  Q->CloseUnprepare();
  // 1000 numbers starting at 100000000 end at 100000999, so none was drawn without ending up in a
  // row.
  EXPECT_EQ(DBObject()->CurrentUID(), 100000999);
}

// SetQueryParams fills each parameter from the row's field of the same name unless the caller has
// already set it. The last argument decides whether the ID is copied too.
TEST_F(StatementsTest, SetQueryParamsCopiesTheRowIntoTheUnsetParameters) {
  Run(u"CREATE TABLE Src (ID INTEGER, Name VARCHAR(40), Title VARCHAR(40), Qty INTEGER, "
      u"Big BIGINT, Done BOOLEAN, Price DOUBLE PRECISION, Seen TIMESTAMP, Notes CLOB)");
  Run(u"INSERT INTO Src VALUES (5, 'Widget', 'Boss', NULL, 9000000000, TRUE, 2.5, "
      u"TIMESTAMP '2024-03-01 10:00:00', 'long text')");
  TfwQuery* Row = ExecQ();
  Row->RefreshData(u"SELECT ID, Name, Title, Qty, Big, Done, Price, Seen, Notes FROM Src");
  ASSERT_TRUE(Row->DataPresent());
  TKVRQuery Insert(nullptr);
  // The insert takes the database and session names of the connected database, so it works on the
  // table the test has just made.
  Insert.SetDatabaseName(DBObject()->DB()->DatabaseName());
  Insert.SetSessionName(DBObject()->DB()->SessionName());
  Insert.SetSQLText(u"INSERT INTO Src (ID, Name, Title, Qty, Big, Done, Price, Seen, Notes) VALUES "
                    u"(:ID, :Name, :Title, :Qty, :Big, :Done, :Price, :Seen, :Notes)");
  ASSERT_EQ(Insert.ParamCount(), 9);
  Insert.ParamByName(u"Price")->SetAsFloat(7.25);  // already set: kept
  DBObject()->SetQueryParams(Insert, *Row, false);
  EXPECT_TRUE(Insert.ParamByName(u"ID")->IsNull());
  EXPECT_EQ(U8(Insert.ParamByName(u"Name")->AsString()), "Widget - copy");
  EXPECT_EQ(U8(Insert.ParamByName(u"Title")->AsString()), "Boss - copy");
  // The row's Qty is NULL, and the parameter stays null instead of turning into 0.
  EXPECT_TRUE(Insert.ParamByName(u"Qty")->IsNull());
  // 9000000000 is beyond the 32-bit maximum of 2147483647, so a copy made through AsInteger would
  // not keep the value.
  EXPECT_EQ(Insert.ParamByName(u"Big")->AsLargeInt(), 9000000000LL);
  EXPECT_TRUE(Insert.ParamByName(u"Done")->AsBoolean());
  // The row holds 2.5; the 7.25 set beforehand wins.
  EXPECT_EQ(Insert.ParamByName(u"Price")->AsFloat(), 7.25);
  EXPECT_EQ(Insert.ParamByName(u"Seen")->AsDateTime(), Row->FieldByName(u"Seen")->AsDateTime());
  EXPECT_EQ(U8(Insert.ParamByName(u"Notes")->AsString()), "long text");
  // The identity was left out of the copy, so the caller supplies a new one before running the
  // insert. The second half of the test reads this row back by its ID.
  Insert.ParamByName(u"ID")->SetAsInteger(6);
  Insert.ExecSQL();
  Row->CloseUnprepare();

  // With the identity, and a parameter the row lacks.
  Row->RefreshData(u"SELECT ID, Name FROM Src WHERE ID = 6");
  ASSERT_TRUE(Row->DataPresent());
  EXPECT_EQ(U8(Row->Fields(1)->AsString()), "Widget - copy");
  // This query gets no database name because it is never run; only its parameters are looked at.
  TKVRQuery Other(nullptr);
  // ":name" differs from the column in case only and still finds its field, while Price is missing
  // from the row selected above.
  Other.SetSQLText(u"INSERT INTO Src (ID, Name, Price) VALUES (:ID, :name, :Price)");
  DBObject()->SetQueryParams(Other, *Row, true);
  EXPECT_EQ(Other.ParamByName(u"ID")->AsInteger(), 6);
  // Only the exact names Name and Title get the suffix: "name" copies the text as it is.
  EXPECT_EQ(U8(Other.Params().Items(1)->AsString()), "Widget - copy");
  EXPECT_TRUE(Other.ParamByName(u"Price")->IsNull());
  // A parameter without a matching field is reported as a timed message and stays null; the copy
  // does not raise.
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Field: \"Price\" could not be duplicated");
  Row->CloseUnprepare();
}

// The result window's stand-in: records what it was given.
class TGridStandIn : public TForm, public IfwGridForm {
 public:
  explicit TGridStandIn(TComponent* Owner) : TForm(Owner) {}
  void SetSettingsName(const std::u16string& Value) override { SettingsName = Value; }
  // Keeps the pointer without owning the data set, lists the column names and walks the rows to
  // count them. A null data set means the window has let go of its rows, which the tests read from
  // DataSet.
  void SetDataSet(TDataSet* aDataSet) override {
    DataSet = aDataSet;
    Columns.clear();
    if (aDataSet == nullptr) return;
    for (int32_t I = 0; I < aDataSet->FieldCount(); ++I) Columns.push_back(aDataSet->Fields(I)->FieldName());
    for (aDataSet->First(); !aDataSet->Eof(); aDataSet->Next()) ++Rows;
  }
  std::u16string SettingsName;
  TDataSet* DataSet = nullptr;
  std::vector<std::u16string> Columns;
  int Rows = 0;
};

class ProceduresTest : public StatementsTest {
 protected:
  void SetUp() override {
    StatementsTest::SetUp();
    RegisterClass(fwGridFormClass, [](TComponent* Owner) { return std::make_unique<TGridStandIn>(Owner); });
    // UserMessage is declared before Result but set after it, so the test can tell parameter order
    // from the order of assignment. The message holds a percent sign, which must come through as
    // plain text, and Extra is an output that must not be reported.
    Run(u"CREATE PROCEDURE Tally (IN Amount INTEGER, OUT UserMessage VARCHAR(60), OUT Extra INTEGER, "
        u"OUT Result VARCHAR(40))\n"
        u"BEGIN\n"
        u"  DECLARE s STATEMENT;\n"
        u"  PREPARE s FROM 'UPDATE T SET A = ?';\n"
        u"  EXECUTE s USING Amount;\n"
        u"  SET Result = CONCAT('set ', CAST(Amount AS VARCHAR(10)));\n"
        u"  SET UserMessage = '100% done';\n"
        u"  SET Extra = 1;\n"
        u"END");
    // The cursor is opened WITH RETURN and left open, which is how its rows reach the caller. With
    // Least 2 it returns IDs 2 and 3.
    Run(u"CREATE PROCEDURE Listing (IN Least INTEGER)\n"
        u"BEGIN\n"
        u"  DECLARE c CURSOR WITH RETURN FOR s;\n"
        u"  PREPARE s FROM 'SELECT ID, Name FROM T WHERE ID >= ? ORDER BY ID';\n"
        u"  OPEN c USING Least;\n"
        u"END");
    // Stands in for the parameter form: it notes what it was asked, and answering false plays a
    // cancelled window. Position 0 is the input parameter in both Tally and Listing.
    DBHooks().ExecuteProcedureForm = [this](TKVRStoredProc& Proc, const std::u16string& Title,
                                            const std::u16string& Message) {
      Asked.push_back(Title + u"|" + Message);
      if (!Answer) return false;
      Proc.Params().Items(0)->SetAsInteger(Value);
      return true;
    };
  }
  void TearDown() override {
    UnregisterAllClasses();
    StatementsTest::TearDown();
  }
  // Builds the expected completion message. The duration text is asked for with the same start and
  // end time, so it describes a run that took no time.
  std::u16string Completed(const std::u16string& Name, const std::u16string& Result) {
    const double Now = Clock().Now();
    return FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", Name,
                        FrameworkFunctions()->SQLDurationIntervalMessage(Now, Now, false), Result);
  }
  // One entry for each call of the form hook, as title and message joined by a bar.
  std::vector<std::u16string> Asked;
  bool Answer = true;
  int32_t Value = 4;
};

// Two dialogs are expected, first the question and then the completion message. The answer lists
// each reported output as its upper-case name and its value, both ended by a carriage return.
TEST_F(ProceduresTest, ResultAndUserMessageComeBackInParameterOrder) {
  const std::u16string Expected = u"USERMESSAGE\r100% done\rRESULT\rset 4\r";
  ScriptedDialogs().Expect(dkMessage, u"Execute Procedure: \"Tally\"?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, Completed(u"Tally", Expected));
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"Tally", u" ", true, u"Give an amount")), U8(Expected));
  ASSERT_EQ(Asked.size(), 1u);
  // The title passed in was a single space, which counts as blank and is replaced by the default
  // title.
  EXPECT_EQ(U8(Asked[0]), "Running Procedure: Tally|Give an amount");
  EXPECT_EQ(Count(u"A = 4"), 3);
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  EXPECT_EQ(DBObject()->ProcGrid(), nullptr);
  ScriptedDialogs().VerifyAllUsed();
}

// Covers two ways to stop. No to the question ends the call before the form is shown; with the
// question switched off, the form itself is cancelled. Both return an empty text and leave the
// component unprepared.
TEST_F(ProceduresTest, NoToTheQuestionOrACancelledWindowRunsNothing) {
  ScriptedDialogs().Expect(dkMessage, u"Execute Procedure: \"Tally\"?").Result = mrNo;
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"Tally", u"", true, u"")), "");
  EXPECT_TRUE(Asked.empty());
  Answer = false;
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"Tally", u"Mine", false, u"")), "");
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Procedure cancelled");
  EXPECT_EQ(Count(u"A = 4"), 0);
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
  // A procedure that does not exist raises to the caller, unlike one that fails while running,
  // which is reported in a dialog.
  EXPECT_THROW(DBObject()->ExecuteProcByName(u"NoSuchProc", u"", false, u""), std::exception);
  ScriptedDialogs().VerifyAllUsed();
}

// The table name in the error contains "%s". If the finished message went through formatting
// again, that would be taken for a placeholder, so the text has to arrive unchanged.
TEST_F(ProceduresTest, AFailingRunIsReportedWithItsErrorUnformatted) {
  Run(u"CREATE PROCEDURE Broken ()\n"
      u"BEGIN\n"
      u"  EXECUTE IMMEDIATE 'UPDATE \"100%s\" SET A = 1';\n"
      u"END");
  std::u16string Engine;
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  Proc->SetStoredProcName(u"Broken");
  try {
    Proc->ExecProc();
  } catch (const std::exception& E) {
    Engine = fwErrorText(E);
  }
  // The direct run used the same component as ExecuteProcByName, so it is closed and unprepared
  // before the real call.
  Proc->Close();
  Proc->UnPrepare();
  // Confirms that the engine's error quotes the table name; without the specifier in it the test
  // would prove nothing.
  ASSERT_NE(U8(Engine).find("100%s"), std::string::npos) << U8(Engine);
  ScriptedDialogs().Expect(dkMessage, u"An Error Occured with the Procedure \"Broken\" \r" + Engine);
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"Broken", u"", false, u"")), "");
  ScriptedDialogs().VerifyAllUsed();
  // Broken has no parameters, so the form is not shown.
  EXPECT_TRUE(Asked.empty());
  EXPECT_FALSE(DBObject()->StoredProc()->Prepared());
}

// Value 2 selects the rows with IDs 2 and 3. They go to the window, and the returned text stays
// empty because Listing has no output parameters.
TEST_F(ProceduresTest, ReturnedRowsOpenTheResultWindowTwoThirdsOfTheScreenHigh) {
  Value = 2;
  ScriptedDialogs().Expect(dkMessage, Completed(u"Listing", u""));
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"Listing", u"Some rows", false, u"")), "");
  auto* Grid = dynamic_cast<TGridStandIn*>(DBObject()->ProcGrid());
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(U8(Grid->SettingsName), "DBProcGrid");
  EXPECT_EQ(U8(Grid->Caption()), "Some rows");
  // The multiplication has to come before the division: for a height of 1080, 1080 * 2 / 3 is 720,
  // whereas 2 / 3 on its own is 0 in integers.
  EXPECT_EQ(Grid->Height(), Screen().Height() * 2 / 3);
  EXPECT_EQ(Grid->Width(), Screen().Width() / 2);
  EXPECT_TRUE(Grid->Visible());
  EXPECT_EQ(Grid->DataSet, DBObject()->StoredProc());
  EXPECT_EQ(Grid->Columns, (std::vector<std::u16string>{u"ID", u"Name"}));
  EXPECT_EQ(Grid->Rows, 2);
  // The window reads from the procedure component itself, so the component must stay open as long
  // as the window shows its rows.
  EXPECT_TRUE(DBObject()->StoredProc()->Active());
  // Closing the window lets the rows go; the window is kept for the next run.
  Grid->Close();
  EXPECT_FALSE(DBObject()->StoredProc()->Active());
  EXPECT_EQ(Grid->DataSet, nullptr);
  EXPECT_EQ(DBObject()->ProcGrid(), Grid);
  // Without rows there is nothing to show.
  ScriptedDialogs().Expect(dkMessage,
                           u"Procedure returned no record, or procedure is not active, cannot show data-grid");
  DBObject()->ShowProcDataGrid(u"none");
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr::test
