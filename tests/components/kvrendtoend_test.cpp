// The components end to end, as a program uses them: a worker process builds a shop database through
// every kind of data set, a second process reads it back against the expected rows, two processes
// count on one row under the pessimistic protocol, and one table of failures shows what each data
// set raises and the state it is left in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/kvrquery.h"
#include "engine/components/kvrscript.h"
#include "engine/components/kvrstoredproc.h"
#include "engine/components/kvrtable.h"
#include "tests/components/kvrcompsession_fixtures.h"
#include "tests/components/worker/kvrcompworker.h"
#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

using TClock = TWorkerProcess::TClock;

// The worker's lines up to its "done" (or its end); the last one is "done" when it succeeded.
std::vector<std::string> RunWorker(const std::vector<std::string>& Arguments) {
  // The worker is local to this call, so each use runs a process of its own from start to exit.
  TWorkerProcess Worker(Arguments);
  std::vector<std::string> Lines;
  // A guard against a hang, not a speed check.
  const auto Deadline = TClock::now() + std::chrono::seconds(280);
  // Reading stops at either closing word. When ReadLine answers nothing the loop ends too, and the
  // lines read so far are still returned for the caller to judge.
  while (std::optional<std::string> Line = Worker.ReadLine(Deadline)) {
    Lines.push_back(*Line);
    if (Line->starts_with("done") || Line->starts_with("error")) break;
  }
  EXPECT_FALSE(Worker.TimedOut()) << Arguments[0] << " did not finish in time";
  // The expected exit code follows from the last line: 0 when it starts with "done", and 1 after
  // an "error" line, output that broke off, or no output at all. The test for empty comes first
  // because back() needs an element.
  EXPECT_EQ(Worker.Wait(), Lines.empty() || !Lines.back().starts_with("done") ? 1 : 0);
  return Lines;
}

std::vector<std::string> ExpectedLines(const std::string& Name) {
  // A file that cannot be opened gives an empty result and no failure here; the caller's
  // comparison with the dumped rows then shows it.
  std::ifstream File(std::string(KVR_TEST_DATA) + "/components/" + Name);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(File, Line);) Lines.push_back(Line);
  return Lines;
}

// One shop database, built once by the program worker, for the whole suite.
class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new TScratchFolder();
    // The folder must exist first, since its path is an argument of the worker. The lines are kept
    // and judged in SetUp, before each test.
    ProgramLines = RunWorker({"program", Folder->Path()});
  }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test's body, so a failed build shows the worker's own
    // last line and not a string of later errors. The emptiness check protects back().
    ASSERT_FALSE(ProgramLines.empty());
    ASSERT_EQ(ProgramLines.back(), "done") << ProgramLines.back();
  }

  // Static because gtest makes a new fixture object for each test, while the folder and its
  // database are shared by the suite.
  static TScratchFolder* Folder;
  static std::vector<std::string> ProgramLines;
};

TScratchFolder* EndToEndTest::Folder = nullptr;
std::vector<std::string> EndToEndTest::ProgramLines;

TEST_F(EndToEndTest, TheProgramRunsEveryStepAndASecondProcessReadsItsRows) {
  // The whole list is compared, so a step that is missing, repeated or out of order fails as well.
  EXPECT_EQ(ProgramLines, (std::vector<std::string>{"tables", "rows", "detail", "live", "procedure", "script",
                                                    "client", "done"}));
  std::vector<std::string> Rows = RunWorker({"dump", Folder->Path()});
  ASSERT_FALSE(Rows.empty());
  ASSERT_EQ(Rows.back(), "done") << Rows.back();
  // The closing "done" is no row. It comes off so that the rest can be compared with the file in
  // number, order and text.
  Rows.pop_back();
  EXPECT_EQ(Rows, ExpectedLines("shop_rows.txt"));
}

// The components of this process on the suite's folder, the default session logged in.
struct TInProcess {
  // Startup comes before the first use of the engine and the default session. The path, user and
  // password are set before any data set opens.
  explicit TInProcess(const std::string& Path) {
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Path + "/config/"));
    DefaultSession()->SetLoginUser(u"Administrator");
    DefaultSession()->SetLoginPassword(KVRDefaultAdminPassword);
  }
  ~TInProcess() {
    // The root owns the data sets made by OnShop and must free them while the components are still
    // up. Left to the member's own destruction it would go after this body, and so after the
    // shutdown.
    Root.reset();
    KVRComponentsShutdown();
  }
  template <class T>
  T* OnShop(std::u16string_view Name) {
    // The root owns the result, so callers do not delete it. No session name is set, which leaves
    // the data set on the default session. The name given here is the one a raised error reports
    // as its component.
    T* DataSet = Make<T>(Root.get());
    DataSet->SetName(std::u16string(Name));
    DataSet->SetDatabaseName(ShopDatabase);
    return DataSet;
  }
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
};

TEST_F(EndToEndTest, EachDataSetRaisesTheEnginesErrorAndKeepsItsState) {
  // Another process holds the counter row for the lock case.
  TWorkerProcess Holder({"hold", Folder->Path()});
  const std::optional<std::string> Held = Holder.ReadLine(TClock::now() + std::chrono::seconds(120));
  // The lock must be in place before the cases run, or the RowHeld edit would succeed. Without a
  // line from the worker the comparison shows "nothing".
  ASSERT_EQ(Held.value_or("nothing"), "held");
  TInProcess Program(Folder->Path());
  // Each case is split in three: Make does the preparation that must succeed, the first closure is
  // the call that must raise, and the second checks what is left behind. Name must equal the
  // component name passed to OnShop, because the loop compares the two.
  struct Case {
    const char* Name;
    int32_t Code;
    // Makes the data set and answers the failing call and the check of its state afterwards.
    std::function<std::pair<std::function<void()>, std::function<void()>>(TInProcess&)> Make;
  };
  const Case Cases[] = {
      {"MissingTable", 401,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         // The closures copy the pointer, as this local is gone when they run; the table itself
         // lives on under the root.
         auto* Table = P.OnShop<TKVRTable>(u"MissingTable");
         Table->SetTableName(u"Nope");
         return {[=] { Table->Open(); },
                 [=] {
                   EXPECT_FALSE(Table->Active());
                   EXPECT_TRUE(Table->DatabaseFlags().Empty());
                 }};
       }},
      {"BadSyntax", 700,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Query = P.OnShop<TKVRQuery>(u"BadSyntax");
         // The error is the misspelt FORM, placed on the second line of the text.
         Query->SetSQLText(u"SELECT *\nFORM Customers");
         return {[=] { Query->Open(); },
                 [=] {
                   EXPECT_FALSE(Query->Active());
                   EXPECT_FALSE(Query->Prepared());
                   EXPECT_TRUE(Query->DatabaseFlags().Empty());
                 }};
       }},
      {"DuplicateKey", 1004,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Table = P.OnShop<TKVRTable>(u"DuplicateKey");
         Table->SetTableName(u"Customers");
         Table->Open();
         Table->Insert();
         // The case counts on a customer with ID 1 in the shop database. Setting the field raises
         // nothing; the duplicate shows at Post.
         Table->FieldByName(u"ID")->SetAsInteger(1);
         return {[=] { Table->Post(); },
                 [=] {
                   EXPECT_EQ(Table->State(), dsInsert) << "the new row stays for the user to correct";
                   // The refused row is still pending, so it is dropped before the next case.
                   Table->Cancel();
                 }};
       }},
      {"RowHeld", 1005,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Table = P.OnShop<TKVRTable>(u"RowHeld");
         Table->SetTableName(u"Counter");
         Table->Open();
         // Opening the table succeeds while the other process holds the row; the refusal comes at
         // Edit.
         return {[=] { Table->Edit(); }, [=] { EXPECT_EQ(Table->State(), dsBrowse); }};
       }},
      {"ReadOnlyTable", 1000,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Table = P.OnShop<TKVRTable>(u"ReadOnlyTable");
         Table->SetTableName(u"Customers");
         Table->SetReadOnly(true);
         Table->Open();
         return {[=] { Table->Edit(); }, [=] { EXPECT_EQ(Table->State(), dsBrowse); }};
       }},
      {"MissingProcedure", 401,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Proc = P.OnShop<TKVRStoredProc>(u"MissingProcedure");
         Proc->SetStoredProcName(u"NoSuchProcedure");
         return {[=] { Proc->ExecProc(); },
                 [=] {
                   EXPECT_FALSE(Proc->Prepared());
                   EXPECT_TRUE(Proc->DatabaseFlags().Empty());
                 }};
       }},
      {"BadScript", 700,
       [](TInProcess& P) -> std::pair<std::function<void()>, std::function<void()>> {
         auto* Script = P.OnShop<TKVRScript>(u"BadScript");
         // The assignment on the third line has no variable name, so the script fails while it is
         // being prepared and nothing runs.
         Script->SetSQLText(u"SCRIPT ()\nBEGIN\n  SET = 1;\nEND");
         return {[=] { Script->ExecScript(); },
                 [=] {
                   EXPECT_FALSE(Script->Active());
                   EXPECT_FALSE(Script->Prepared());
                   EXPECT_TRUE(Script->DatabaseFlags().Empty());
                 }};
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Make runs outside the try block, so a failure while preparing a case is not mistaken for the
    // expected one.
    auto [Call, Check] = C.Make(Program);
    try {
      Call();
      ADD_FAILURE() << "no failure";
    } catch (const EKVRError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << U8(E.Message());
      // For code 401 the text must begin with "Kestrel Error #401 "; the closing space rules out a
      // longer number such as 4010.
      EXPECT_TRUE(U8(E.Message()).starts_with("Kestrel Error #" + std::to_string(C.Code) + " ")) << U8(E.Message());
      EXPECT_EQ(U8(E.ComponentName()), C.Name);
      // Both cases with code 700 are syntax errors, which must say where in the text they lie.
      if (C.Code == 700) {
        EXPECT_GT(E.ErrorLine(), 0);
        EXPECT_GT(E.ErrorColumn(), 0);
      }
    }
    // ADD_FAILURE does not leave the test, so the state is checked even when the call raised
    // nothing.
    Check();
  }
  // The file has to be there before the wait, since the holder keeps the row until it is released.
  std::ofstream(Folder->Path() + "/release").put('\n');
  EXPECT_EQ(Holder.Wait(), 0);
}

// Under the sanitizers a leak or a use after free fails the worker's exit; a hang fails the deadline.
TEST_F(EndToEndTest, ShutDownWithEverythingOpenFreesItAll) {
  EXPECT_EQ(RunWorker({"shutdown", Folder->Path()}), (std::vector<std::string>{"open", "done"}));
}

TEST_F(EndToEndTest, TwoProcessesCountOnOneRowWithoutLosingAnIncrement) {
  std::vector<std::unique_ptr<TWorkerProcess>> Workers;
  // Both workers start before either is read, so that they compete for the row. Reading inside
  // this loop would let the first finish before the second began.
  for (int I = 0; I < 2; ++I)
    Workers.push_back(std::make_unique<TWorkerProcess>(std::vector<std::string>{"counter", Folder->Path(), "1000"}));
  const auto Deadline = TClock::now() + std::chrono::seconds(280);
  for (auto& Worker : Workers) {
    const std::optional<std::string> Line = Worker->ReadLine(Deadline);
    // Line is tested before it is used, so a worker that ended or timed out without output is
    // reported as such.
    ASSERT_TRUE(Line.has_value() && Line->starts_with("done ")) << (Line ? *Line : "no output");
    EXPECT_EQ(Worker->Wait(), 0);
  }
  TInProcess Program(Folder->Path());
  TKVRQuery* Read = Program.OnShop<TKVRQuery>(u"Read");
  Read->SetSQLText(u"SELECT N FROM Counter WHERE ID = 1");
  Read->Open();
  // Two workers with 1000 increments each give 2000, counting from 0. The database is shared by
  // the suite, so no other test may change this row.
  EXPECT_EQ(Read->FieldByName(u"N")->AsInteger(), 2000);
}

}  // namespace
}  // namespace kvr::test
