/*
 * Runs TKVRUpdateSQL, and the provider calls of TKVRTable that can use it, against a real
 * three-row table. The fixture links the table through a provider to a client data set, whose
 * edited row supplies the new and old parameter values. Tests that change rows then read the names
 * back as one string, so "axc" means that row 2 alone was changed. Later tests drive the table's
 * PS calls and watch its database flags, which must show the provider's hold on the database
 * ending with the call or transaction that took it.
 */
#include "engine/components/kvrupdatesql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/kvrquery.h"
#include "engine/components/kvrtable.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbprovider.h"
#include "platform/data/dbfields.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {
namespace {

// Items (ID, Name) of database "D" in session "S", copied into an in-memory data set whose row 2
// is changed to the name "x": the delta the update object serves.
class KVRUpdateSQLTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    Session = NewSession(u"S");
    CreateDatabase(*Session, u"D");
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Run(*Setup, u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(10), PRIMARY KEY (ID))");
    Run(*Setup, u"INSERT INTO Items (ID, Name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Session->CloseDatabase(Setup);
    // The table, the update object and the query in Names reach the database by session and
    // database name, not through the component that created it. Delta likewise finds Provider by
    // the name "P", so the two strings must match.
    Table = Make<TKVRTable>(Root.get());
    Table->SetSessionName(u"S");
    Table->SetDatabaseName(u"D");
    Table->SetTableName(u"Items");
    Provider = Make<TDataSetProvider>(Root.get());
    Provider->SetName(u"P");
    Provider->SetDataSet(Table);
    Delta = Make<TClientDataSet>(Root.get());
    Delta->SetProviderName(u"P");
    Update = Make<TKVRUpdateSQL>(Root.get());
    Update->SetDataSet(Delta);
    Update->SetSessionName(u"S");
    Update->SetDatabaseName(u"D");
  }
  // Reopening fetches the rows afresh, so the old values match what the table holds now. Post
  // changes the client's copy alone; afterwards Delta stands on row 2 with ID 2, old Name 'b' and
  // new Name 'x'.
  void EditRow2() {
    Delta->Close();
    Delta->Open();
    ASSERT_TRUE(Delta->Locate(u"ID", {Variant::FromInteger(2)}, {}));
    Delta->Edit();
    Delta->FieldByName(u"Name")->SetAsString(u"x");
    Delta->Post();
  }
  // The names in ID order, read afresh.
  std::string Names() {
    TKVRQuery* Read = Make<TKVRQuery>(Root.get());
    Read->SetSessionName(u"S");
    Read->SetDatabaseName(u"D");
    Read->SetSQLText(u"SELECT Name FROM Items ORDER BY ID");
    Read->Open();
    std::string Result;
    // One-letter names make the position in the result equal to the ID: rows 'a', 'x', 'c' give
    // "axc".
    for (; !Read->Eof(); Read->Next()) Result += U8(Read->FieldByName(u"Name")->AsString());
    Read->Close();
    return Result;
  }

  TKVRSession* Session = nullptr;
  TKVRTable* Table = nullptr;
  TDataSetProvider* Provider = nullptr;
  TClientDataSet* Delta = nullptr;
  TKVRUpdateSQL* Update = nullptr;
};

TEST_F(KVRUpdateSQLTest, ParametersTakeNewAndOldValues) {
  struct Case {
    const char16_t* SQL;
    std::string Error, Names;
  };
  // The OLD_ prefix works in any letter case. :Old_Name yields 'b', which still finds row 2, where
  // the new 'x' would find nothing. ID = 2 + 10 matches no row, while ID >= 2 - 1 matches all
  // three.
  const Case Cases[] = {
      {u"UPDATE Items SET Name = :Name WHERE ID = :OLD_ID", "", "axc"},
      {u"UPDATE Items SET Name = :Name WHERE Name = :Old_Name", "", "axc"},
      // No row and more than one row both fail, and the rows stay as they were.
      {u"UPDATE Items SET Name = :Name WHERE ID = :ID + 10", "Update failed", "abc"},
      {u"UPDATE Items SET Name = :Name WHERE ID >= :old_ID - 1", "Update failed", "abc"},
  };
  TKVRDatabase* Database = Session->OpenDatabase(u"D");
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    // Undoes the previous case's change, so each case starts from "abc" and EditRow2 sees 'b' as
    // the old name.
    Run(*Database, u"UPDATE Items SET Name = CASE ID WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
    EditRow2();
    Update->ModifySQL().SetText(C.SQL);
    EXPECT_EQ(Failure([&] { Update->Apply(ukModify); }), C.Error);
    EXPECT_EQ(Names(), C.Names);
  }
  Session->CloseDatabase(Database);
}

// The statement hits three rows, so Apply fails as it would on its own, but here the transaction
// was started outside Apply and must still be active afterwards.
TEST_F(KVRUpdateSQLTest, InsideTheCallersTransactionAFailureIsTheCallersToRollBack) {
  TKVRDatabase* Database = Session->OpenDatabase(u"D");
  Database->StartTransaction(TKVRStringsArray{}, -1);
  EditRow2();
  Update->ModifySQL().SetText(u"UPDATE Items SET Name = :Name WHERE ID >= 1");
  EXPECT_EQ(Failure([&] { Update->Apply(ukModify); }), "Update failed");
  EXPECT_TRUE(Database->InTransaction());
  // Whatever the failed statement changed is undone here, by the transaction's owner, before Names
  // reads the table.
  Database->Rollback();
  Table->Cancel();
  EXPECT_EQ(Names(), "abc");
  Session->CloseDatabase(Database);
}

TEST_F(KVRUpdateSQLTest, ChangedSQLReachesTheExistingQuery) {
  Update->ModifySQL().SetText(u"UPDATE Items SET Name = :Name WHERE ID = :OLD_ID");
  // Asking for the query creates it with the names set at that moment; the reference is kept to
  // prove below that later changes act on this same object.
  TKVRQuery& Query = Update->Query(ukModify);
  // The served data set is not database-bound: the object's own names, taken once.
  EXPECT_EQ(Query.DatabaseName(), u"D");
  Update->SetDatabaseName(u"Other");
  EXPECT_EQ(Query.Params().Count(), 2);
  // New text must replace the parameter list too: :Name and :OLD_ID counted two, the DELETE leaves
  // just :OLD_ID.
  Update->ModifySQL().SetText(u"DELETE FROM Items WHERE ID = :OLD_ID");
  EXPECT_EQ(&Update->Query(ukModify), &Query);
  EXPECT_EQ(Query.DatabaseName(), u"D");
  EXPECT_EQ(Query.Params().Count(), 1);
  EXPECT_EQ(Query.Params().Items(0)->Name(), u"OLD_ID");
}

// The table holds a plain pointer to the update object, which would dangle if deleting the object
// did not reset it.
TEST_F(KVRUpdateSQLTest, FreeingTheObjectClearsTheDataSetsLink) {
  Table->SetUpdateObject(Update);
  delete Update;
  EXPECT_EQ(Table->UpdateObject(), nullptr);
}

TEST_F(KVRUpdateSQLTest, ProviderUpdateServesTheDeltaOnlyForTheCall) {
  Table->SetUpdateObject(Update);
  TDataSet* Former = Update->DataSet();
  struct Case {
    const char16_t* SQL;
    bool Handled;
    std::string Error, Names;
  };
  // The first and last cases share their SQL. In the last, the handler reports uaApplied, so the
  // statement is not run: the call still returns true, but the names stay "abc".
  const Case Cases[] = {
      {u"UPDATE Items SET Name = :Name WHERE ID = :OLD_ID", false, "", "axc"},
      {u"UPDATE Items SET Name = :Name WHERE ID = 99", false, "Update failed", "abc"},
      {u"UPDATE Items SET Name = :Name WHERE ID = :OLD_ID", true, "", "abc"},
  };
  TKVRDatabase* Database = Session->OpenDatabase(u"D");
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    Run(*Database, u"UPDATE Items SET Name = CASE ID WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
    EditRow2();
    Update->ModifySQL().SetText(C.SQL);
    Table->OnUpdateRecord = nullptr;
    if (C.Handled) Table->OnUpdateRecord = [](TDataSet&, TUpdateKind, TUpdateAction& Action) { Action = uaApplied; };
    bool Applied = false;
    EXPECT_EQ(Failure([&] { Applied = Table->PSUpdateRecord(ukModify, *Delta); }), C.Error);
    // When the call throws, the assignment to Applied never happens, so its value says nothing in
    // that case.
    if (C.Error.empty()) {
      EXPECT_TRUE(Applied);
    }
    // The update object must have its own data set back after a failed call as well as after a
    // successful one.
    EXPECT_EQ(Update->DataSet(), Former);
    EXPECT_EQ(Names(), C.Names);
  }
  Session->CloseDatabase(Database);
}

TEST_F(KVRUpdateSQLTest, ProviderExecuteBorrowsTheDatabaseOnlyForTheCall) {
  Table->Close();
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  // On a closed table the call has to obtain the database itself and let it go again; the result
  // is the number of rows changed, here 1.
  EXPECT_EQ(Table->PSExecuteStatement(u"UPDATE Items SET Name = 'z' WHERE ID = 1", nullptr, nullptr), 1);
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  EXPECT_EQ(Names(), "zbc");
  // A statement that returns rows hands over an open data set through the last argument, and the
  // caller owns it.
  std::unique_ptr<TDataSet> Rows;
  Table->PSExecuteStatement(u"SELECT Name FROM Items ORDER BY ID", nullptr, &Rows);
  ASSERT_NE(Rows, nullptr);
  EXPECT_TRUE(Rows->Active());
  EXPECT_EQ(U8(Rows->FieldByName(u"Name")->AsString()), "z");
  Rows.reset();
  // Now the table itself keeps the database open. The provider call must drop its own flag,
  // dbfProvider, and leave dbfOpened alone, even when the statement fails as the one on NoTable
  // does.
  Table->Open();
  Table->PSExecuteStatement(u"UPDATE Items SET Name = 'y' WHERE ID = 1", nullptr, nullptr);
  EXPECT_TRUE(Table->DatabaseFlags().Contains(dbfOpened));
  EXPECT_FALSE(Table->DatabaseFlags().Contains(dbfProvider));
  EXPECT_NE(Failure([&] { Table->PSExecuteStatement(u"UPDATE NoTable SET X = 1", nullptr, nullptr); }), "");
  EXPECT_FALSE(Table->DatabaseFlags().Contains(dbfProvider));
}

// Unlike a single statement, a provider transaction keeps dbfProvider set from start to end, so
// the statement in between runs inside it and must not release the database.
TEST_F(KVRUpdateSQLTest, ProviderTransactionsGiveTheFlagBack) {
  Table->Close();
  EXPECT_FALSE(Table->PSInTransaction());
  Table->PSStartTransaction();
  EXPECT_TRUE(Table->DatabaseFlags().Contains(dbfProvider));
  EXPECT_TRUE(Table->PSInTransaction());
  Table->PSExecuteStatement(u"UPDATE Items SET Name = 'q' WHERE ID = 3", nullptr, nullptr);
  Table->PSEndTransaction(true);
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  EXPECT_EQ(Names(), "abq");
  // A second start refuses while the first is open; the end still gives the flag back.
  Table->PSStartTransaction();
  EXPECT_NE(Failure([&] { Table->PSStartTransaction(); }), "");
  Table->PSEndTransaction(false);
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  // An unknown session raises an error instead of being reported as "not in a transaction", the
  // answer a closed table with a valid session gives.
  Table->SetSessionName(u"NoSuchSession");
  EXPECT_EQ(Failure([&] { Table->PSInTransaction(); }), "Session name 'NoSuchSession' is not valid");
}

TEST_F(KVRUpdateSQLTest, ProviderEndGivesTheFlagBackWhenTheCommitFails) {
  Table->Close();
  Table->PSStartTransaction();
  // Database() is non-null because the provider transaction holds the database; once the end call
  // has released it, the same call returns null.
  TKVRDatabase* Database = Table->Database();
  ASSERT_NE(Database, nullptr);
  // The transaction ended behind the provider's back: its commit has nothing to commit and fails.
  Database->Rollback();
  // The commit's error must reach the caller, yet the flag and the database link have to be
  // cleared first, or the table would keep its hold on the database.
  EXPECT_EQ(Failure([&] { Table->PSEndTransaction(true); }), "Database 'D' has no active transaction");
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  EXPECT_EQ(Table->Database(), nullptr);
  // The database was given back whole: a new provider transaction runs.
  Table->PSStartTransaction();
  Table->PSExecuteStatement(u"UPDATE Items SET Name = 'q' WHERE ID = 3", nullptr, nullptr);
  Table->PSEndTransaction(true);
  EXPECT_EQ(Names(), "abq");
}

}  // namespace
}  // namespace kvr::test
