// A table's manager keeps what its open built from the definition across its close. Another process
// that changes the definition in between (a column, an index, the table dropped and made again)
// must make this process's next statement build it again: the rows it stores then reach the new
// column and index, and the table verifies clean. Rows another process changed are read again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrtablemgr.h"
#include "process_db.h"
#include "process_worker.h"

namespace kvr::test {
namespace {

constexpr const char* ReopenTables[] = {
    "CREATE TABLE T (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))",
    "INSERT INTO T (K, V) VALUES (1, 10)",
    "INSERT INTO T (K, V) VALUES (2, 20)",
    "INSERT INTO T (K, V) VALUES (3, 30)",
};

using TRows = std::vector<std::vector<int64_t>>;

// Runs Statements in a worker process of their own and waits for it.
void RunInWorker(const std::string& Folder, const std::vector<std::string>& Statements) {
  std::vector<std::string> Arguments{"statements", Folder};
  Arguments.insert(Arguments.end(), Statements.begin(), Statements.end());
  TWorkerProcess Worker(Arguments);
  const std::optional<std::string> Line = Worker.ReadLine(TWorkerProcess::TClock::now() + std::chrono::seconds(120));
  ASSERT_FALSE(Worker.TimedOut()) << "the worker did not finish in time";
  EXPECT_EQ(Line.value_or("no answer"), "done");
  EXPECT_EQ(Worker.Wait(), 0);
}

bool KeptBuildOf(TProcessDatabase& Shared, std::u16string_view Name) {
  TKVRCatalog& Catalog = Shared.Database().Catalog();
  auto* Table = static_cast<TKVRBaseTable*>(Catalog.FindTable(Catalog.DefaultSchema(), Name, nullptr, true, true));
  auto* Manager = static_cast<TKVRTableManager*>(Shared.Database().TableManagers().Get(Table, false));
  return Manager != nullptr && !Manager->Opened() && Manager->BuildKept();
}

TEST(TableReopenProcesses, AnotherProcesssDefinitionChangeIsSeenByTheNextStatement) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Change;
    const char* Insert;
    const char* Query;
    TRows Rows;
  } Cases[] = {
      {"rows changed", {"UPDATE T SET V = 11 WHERE K = 1", "DELETE FROM T WHERE K = 2"},
       "INSERT INTO T (K, V) VALUES (2, 22)", "SELECT K, V FROM T ORDER BY K", {{1, 11}, {2, 22}, {3, 30}}},
      {"a column and an index added", {"ALTER TABLE T ADD W INTEGER", "CREATE INDEX ByV ON T (V)"},
       "INSERT INTO T (K, V, W) VALUES (4, 5, 400)", "SELECT K, W FROM T ORDER BY V",
       {{4, 400}, {1, -1}, {2, -1}, {3, -1}}},
      {"the index dropped", {"DROP INDEX ByV FROM T"}, "INSERT INTO T (K, V, W) VALUES (5, 1, 500)",
       "SELECT K FROM T WHERE V < 8 ORDER BY K", {{4}, {5}}},
      {"the table dropped and made again with other columns",
       {"DROP TABLE T", "CREATE TABLE T (A INTEGER, K INTEGER NOT NULL, PRIMARY KEY (K))", "CREATE INDEX ByA ON T (A)"},
       "INSERT INTO T (A, K) VALUES (70, 7)", "SELECT A, K FROM T ORDER BY A", {{70, 7}}},
      // New files under the old names: descriptors this process kept from the last close hold the old ones.
      {"the table dropped and made again as it was",
       {"DROP TABLE T", "CREATE TABLE T (A INTEGER, K INTEGER NOT NULL, PRIMARY KEY (K))", "CREATE INDEX ByA ON T (A)",
        "INSERT INTO T (A, K) VALUES (80, 8)"},
       "INSERT INTO T (A, K) VALUES (90, 9)", "SELECT A, K FROM T ORDER BY A", {{80, 8}, {90, 9}}},
  };
  TScratchFolder Folder;
  TProcessDatabase Shared(Folder.Path(), u"Main", false, true, {std::begin(ReopenTables), std::end(ReopenTables)});
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_FALSE(Shared.Rows("SELECT K FROM T").empty());
    ASSERT_TRUE(KeptBuildOf(Shared, u"T")) << "the close keeps what the open built";
    RunInWorker(Folder.Path(), C.Change);
    TProcessStatement(Shared.Database(), Utf8ToUtf16(C.Insert)).Run();
    EXPECT_EQ(Shared.Rows(C.Query), C.Rows);
    EXPECT_FALSE(Shared.Maintain("VERIFY", "T")) << Shared.TakeMessages();
  }
}

// Preparing a query opens its tables and reads each one's first row, each under one read lock
// from the open of its files to that read (a view's tables under their own): none is left once the
// prepare is done, so another process writes both tables at once, and the run sees what it wrote.
TEST(TableReopenProcesses, APreparedJoinLeavesNoReadLockAndItsRunSeesAnotherProcesssWrites) {
  TScratchFolder Folder;
  std::vector<const char*> Tables{std::begin(ReopenTables), std::end(ReopenTables)};
  for (const char* SQL : {"CREATE TABLE U (K INTEGER NOT NULL, W INTEGER, PRIMARY KEY (K))",
                          "INSERT INTO U (K, W) VALUES (1, 100)", "INSERT INTO U (K, W) VALUES (3, 300)",
                          "CREATE VIEW TV AS SELECT K, V FROM T"})
    Tables.push_back(SQL);
  TProcessDatabase Shared(Folder.Path(), u"Main", false, true, Tables);
  const char* Joins[] = {"SELECT T.K, T.V, U.W FROM T, U WHERE U.K = T.K ORDER BY T.K",
                         "SELECT TV.K, TV.V, U.W FROM TV, U WHERE U.K = TV.K ORDER BY TV.K"};
  int64_t V = 10, W = 100;
  for (const char* Join : Joins) {
    SCOPED_TRACE(Join);
    ASSERT_EQ(Shared.Rows(Join), (TRows{{1, V, W}, {3, 30, 300}}));
    for (int Round = 0; Round < 2; ++Round) {
      ++V;
      ++W;
      TProcessStatement Prepared(Shared.Database(), Join);
      RunInWorker(Folder.Path(), {"UPDATE T SET V = " + std::to_string(V) + " WHERE K = 1",
                                  "UPDATE U SET W = " + std::to_string(W) + " WHERE K = 1"});
      EXPECT_EQ(Prepared.Rows(), (TRows{{1, V, W}, {3, 30, 300}})) << "round " << Round;
    }
  }
}

}  // namespace
}  // namespace kvr::test
