/*
 * Exercises the database component twice over: against real engine databases in a temporary
 * configuration, and against a stub engine database that throws whatever a test asks for. The
 * first part follows transactions from start to commit, rollback or disconnect, and checks the
 * naming and setting rules of components that share a session. The second part reaches the stub
 * through a session subclass that supplies its own local session manager. Failure turns a raised
 * exception into text and gives an empty text when nothing is raised, so the expected messages are
 * compared literally and a reworded message breaks these tests.
 */
#include "engine/components/kvrcompdatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrstmtmgr.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {
namespace {

// A session "S" with the databases "D" (tables Orders and Customers) and "E" in its configuration,
// and a database component "D" over "D" bound to it.
class DatabaseTest : public ComponentsTest {
 protected:
  // The component is closed again after the tables are made, so a test begins with a closed
  // database. The closed-database messages below depend on that, and tests that need an open one
  // call Open themselves.
  void SetUp() override {
    ComponentsTest::SetUp();
    Session = NewSession(u"S");
    CreateDatabase(*Session, u"D");
    CreateDatabase(*Session, u"E");
    Database = NewDatabase(u"D", u"D");
    Run(*Database, u"CREATE TABLE Orders (ID INTEGER)");
    Run(*Database, u"CREATE TABLE Customers (ID INTEGER)");
    Database->Close();
  }
  // Name is the component's own name, Engine the configured database it stands for. The session
  // name goes in first because a database name is checked against the other components of the
  // session it is bound to. Root owns the result.
  TKVRDatabase* NewDatabase(std::u16string_view Name, std::u16string_view Engine) {
    TKVRDatabase* Made = Make<TKVRDatabase>(Root.get());
    Made->SetSessionName(u"S");
    Made->SetDatabaseName(Name);
    Made->SetDatabase(Engine);
    return Made;
  }
  // Counts through the engine manager under the component, so Database must be open: Handle() is
  // null on a closed one. The count is copied out before the statement that produced it is given
  // back.
  int32_t RowCount(std::u16string_view Table) {
    TKVRDatabaseManager& Manager = *Database->Handle();
    TKVRStatementManager* Statement = Manager.PrepareStatement(u"SELECT * FROM " + std::u16string(Table));
    Statement->SetWantLiveResult(false);
    const int32_t Count = Statement->Execute()->RowCount();
    Manager.FreeStatementManager(Statement);
    return Count;
  }

  TKVRSession* Session = nullptr;
  TKVRDatabase* Database = nullptr;
};

// Two checks run in a fixed order: a closed database is reported before a missing transaction.
// TableInTransaction raises only for the closed database; open but without a transaction it simply
// answers false.
TEST_F(DatabaseTest, TransactionEndsNeedAnOpenDatabaseFirstAndThenATransaction) {
  const std::string Closed = "Cannot perform this operation on a closed database";
  EXPECT_EQ(Failure([&] { Database->Commit(false); }), Closed);
  EXPECT_EQ(Failure([&] { Database->Rollback(); }), Closed);
  EXPECT_EQ(Failure([&] { Database->StartTransaction(TKVRStringsArray{}, -1); }), Closed);
  EXPECT_EQ(Failure([&] { Database->TableInTransaction(u"Orders"); }), Closed);
  Database->Open();
  EXPECT_EQ(Failure([&] { Database->Commit(false); }), "Database 'D' has no active transaction");
  EXPECT_EQ(Failure([&] { Database->Rollback(); }), "Database 'D' has no active transaction");
  EXPECT_FALSE(Database->TableInTransaction(u"Orders"));
}

// Positions in the message count from zero: the integer 5 is the second entry and is reported as
// 1, the lone null as 0.
TEST_F(DatabaseTest, MixedTableListsTakeOnlyTexts) {
  Database->Open();
  EXPECT_EQ(Failure([&] {
              Database->StartTransaction(std::vector<Variant>{Variant::FromUString(u"Orders"), Variant::FromInteger(5)}, -1);
            }),
            "Invalid table name passed to StartTransaction in position 1");
  EXPECT_EQ(Failure([&] { Database->StartTransaction(std::vector<Variant>{Variant::Null()}, -1); }),
            "Invalid table name passed to StartTransaction in position 0");
  // The valid first entry of a refused list must not start anything.
  EXPECT_FALSE(Database->InTransaction());
  // Narrow and wide texts are both accepted, even mixed in one list.
  Database->StartTransaction(std::vector<Variant>{Variant::FromString("Orders"), Variant::FromOleStr(u"Customers")}, -1);
  EXPECT_TRUE(Database->InTransaction());
  // Names match without regard to case or trailing blanks, but as a whole: "customers " is found,
  // the prefix "Cust" is not.
  EXPECT_TRUE(Database->TableInTransaction(u"customers "));
  EXPECT_FALSE(Database->TableInTransaction(u"Cust"));
  EXPECT_EQ(Failure([&] { Database->StartTransaction(TKVRStringsArray{}, -1); }),
            "Database 'D' already has an active transaction");
  Database->Commit(false);
  EXPECT_FALSE(Database->InTransaction());
}

// An empty table list means all tables. Coverage is still tied to tables that exist, so an unknown
// or empty name answers false even then.
TEST_F(DatabaseTest, AnAllTablesTransactionCoversEveryRealTableAndRollbackUndoes) {
  Database->Open();
  Database->StartTransaction(TKVRStringsArray{}, -1);
  EXPECT_TRUE(Database->InTransaction());
  struct {
    const char16_t* Table;
    bool Covered;
  } Cases[] = {{u"Orders", true}, {u"CUSTOMERS  ", true}, {u"Order", false}, {u"", false}, {u"Nothing", false}};
  for (const auto& Case : Cases) EXPECT_EQ(Database->TableInTransaction(Case.Table), Case.Covered) << U8(Case.Table);
  Run(*Database, u"INSERT INTO Orders (ID) VALUES (1)");
  // The row is visible inside its own transaction, which proves that the 0 after the rollback
  // comes from undoing it and not from an insert that never happened.
  EXPECT_EQ(RowCount(u"Orders"), 1);
  Database->Rollback();
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(RowCount(u"Orders"), 0);
  Database->StartTransaction(TKVRStringsArray{u"Orders"}, -1);
  Run(*Database, u"INSERT INTO Orders (ID) VALUES (2)");
  Database->Commit(true);
  EXPECT_EQ(RowCount(u"Orders"), 1);
}

// The component does not check table names itself; the engine raises its error 401. Only the first
// 27 characters are compared, exactly the length of the expected prefix, so the rest of the
// engine's text may vary.
TEST_F(DatabaseTest, AnUnknownTableRaisesFromTheEngineAndLeavesNoTransaction) {
  Database->Open();
  const std::string Raised = Failure([&] { Database->StartTransaction(TKVRStringsArray{u"Nothing"}, -1); });
  EXPECT_EQ(Raised.substr(0, 27), "kvr 401: Kestrel Error #401");
  EXPECT_FALSE(Database->InTransaction());
}

// E is opened twice through the session, yet one Close on the component must bring RefCount to 0
// and drop the handle, even with KeepConnections on. The pointer is read after Close, so Close
// must not free the component.
TEST_F(DatabaseTest, DisconnectingEndsTheTransactionAndTheReferences) {
  TKVRDatabase* Temporary = Session->OpenDatabase(u"E");
  Session->OpenDatabase(u"E");
  Temporary->StartTransaction(TKVRStringsArray{}, -1);
  Session->SetKeepConnections(true);
  Temporary->Close();
  EXPECT_FALSE(Temporary->InTransaction());
  EXPECT_EQ(Temporary->RefCount(), 0);
  EXPECT_EQ(Temporary->Handle(), nullptr);
}

TEST_F(DatabaseTest, NamesAreCheckedAgainstTheSessionsOtherComponents) {
  TKVRDatabase* Second = NewDatabase(u"", u"E");
  // "d " collides with "D" because case and trailing blanks do not count, while the message quotes
  // the name as it was passed. The refused name is not stored.
  EXPECT_EQ(Failure([&] { Second->SetDatabaseName(u"d "); }), "Database name 'd ' already exists");
  EXPECT_EQ(U8(Second->DatabaseName()), "");
  // An unused temporary component gives its name up and is freed.
  TKVRDatabase* Temporary = Session->OpenDatabase(u"E");
  EXPECT_EQ(Failure([&] { Second->SetDatabaseName(u"E"); }), "Database name 'E' already exists");
  Session->CloseDatabase(Temporary);
  // Closing only gives up the reference; the temporary component is still registered under E. The
  // next line takes the name from it.
  ASSERT_EQ(Session->FindDatabase(u"E"), Temporary);
  Second->SetDatabaseName(u"E");
  EXPECT_EQ(Session->FindDatabase(u"E"), Second);
  // Database and Second remain. Temporary is freed by now and must not be used from here on.
  EXPECT_EQ(Session->DatabaseCount(), 2);
}

TEST_F(DatabaseTest, SettingsAndBindingFollowTheirRules) {
  Database->Open();
  EXPECT_EQ(Failure([&] { Database->SetDatabaseName(u"Other"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(Failure([&] { Database->SetDatabase(u"E"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(Failure([&] { Database->SetSessionName(u"Default"); }), "Cannot perform this operation on an open database");
  // Equal to the current name "D" apart from case and trailing blanks, so it is no change and
  // passes on an open database.
  EXPECT_EQ(Failure([&] { Database->SetDatabaseName(u"d  "); }), "");
  Database->Close();
  TKVRDatabase* Unnamed = NewDatabase(u"", u"D");
  EXPECT_EQ(Failure([&] { Unnamed->Open(); }), "Database name is missing");
  TKVRDatabase* Lost = NewDatabase(u"L", u"D");
  // An unknown session name is accepted when set and leaves Session() null; the error comes only
  // with Open.
  Lost->SetSessionName(u"Nobody");
  EXPECT_EQ(Lost->Session(), nullptr);
  EXPECT_EQ(Failure([&] { Lost->Open(); }), "Session name 'Nobody' is not valid");
  // The default session when the name is emptied; KeepConnection off closes an unreferenced one.
  Lost->SetSessionName(u"");
  EXPECT_EQ(Lost->Session(), DefaultSession());
  Database->Open();
  Database->SetKeepConnection(false);
  EXPECT_FALSE(Database->Connected());
}

TEST_F(DatabaseTest, ARealFailureOfACatalogListRaises) {
  // The session is closed before its catalog file is overwritten, so that the list call has to
  // open the database and read the damaged file.
  Session->Close();
  std::ofstream(Folder.Path() + "/D/KVRDatabase.KVRCat", std::ios::binary | std::ios::trunc) << "not a catalog";
  TStringList List;
  List.Add(u"stale");
  const std::string Raised = Failure([&] { Session->GetTableNames(u"D", List); });
  EXPECT_EQ(Raised.substr(0, 4), "kvr ");
  // 401 is the code an unknown table gives above; a damaged catalog must surface as some other
  // error.
  EXPECT_EQ(Raised.find("#401"), std::string::npos) << Raised;
  // The stale entry is gone although the call raised, so a caller never mistakes old names for a
  // result.
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(Session->DatabaseCount(), 1);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// An engine database whose transaction ends fail as the test asks.
class TFailingDatabase : public TKVRDatabaseManager {
 public:
  // Called by both Commit and Rollback, so it must be set before either; an empty std::function
  // would throw std::bad_function_call instead. StartTransaction does nothing and these overrides
  // keep no transaction state.
  std::function<void()> Fail;
  TKVRCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TKVRStatementManager* PrepareStatement(std::u16string_view) override { throw std::logic_error("no statements"); }
  TKVRProcedureManager* PrepareProcedure(std::u16string_view) override { throw std::logic_error("no procedures"); }
  TKVRScriptManager* PrepareScript(std::u16string_view) override { throw std::logic_error("no scripts"); }
  void FreeStatementManager(TKVRStatementManager*& Manager) override { Manager = nullptr; }
  void FreeProcedureManager(TKVRProcedureManager*& Manager) override { Manager = nullptr; }
  void FreeScriptManager(TKVRScriptManager*& Manager) override { Manager = nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override { Fail(); }
  void Rollback() override { Fail(); }
};

// Hands out its own member as the opened database, so that database lives exactly as long as this
// manager. CloseDatabase therefore only clears the caller's pointer; deleting it would free a
// member.
class TFailingSessionManager : public TKVRLocalSessionManager {
 public:
  using TKVRLocalSessionManager::TKVRLocalSessionManager;
  TKVRDatabaseManager* OpenDatabase(std::u16string_view, TKVRLockType) override { return &Database; }
  void CloseDatabase(TKVRDatabaseManager*& Manager) override { Manager = nullptr; }
  TFailingDatabase Database;
};

class TFailingSession : public TKVRSession {
 public:
  using TKVRSession::TKVRSession;
  // Not owned, and null until the session creates its manager. It is valid only while the session
  // keeps that manager.
  TFailingSessionManager* Manager = nullptr;

 protected:
  std::unique_ptr<TKVRLocalSessionManager> CreateLocalSessionManager() override {
    auto Made = std::make_unique<TFailingSessionManager>(GlobalEngine()->Handle(), false, true);
    Manager = Made.get();
    return Made;
  }
};

using TransactionEndTest = ComponentsTest;

// An abort and a success both end the transaction, while any other engine failure leaves it active
// so the caller can try again. The same rule is checked for commit and rollback.
TEST_F(TransactionEndTest, AnAbortReachesTheCallerAndAnotherFailureKeepsTheTransaction) {
  TFailingSession* Session = Make<TFailingSession>(Root.get());
  Session->SetSessionName(u"F");
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  TKVRDatabase* Database = Session->OpenDatabase(u"Any");
  // Manager is set only because OpenDatabase above made the session create it, so these two lines
  // cannot change places.
  TFailingDatabase& Engine = Session->Manager->Database;
  struct {
    const char* Name;
    std::function<void()> Fail;
    std::string Raised;
    bool StillInTransaction;
  } Cases[] = {
      {"abort", [] { throw EKVRAbortException(u"Stopped"); }, "abort: Stopped", false},
      {"engine", [] { throw EKVRException(1005, u"Locked"); }, "kvr 1005: Kestrel Error #1005 Locked",
       true},
      {"none", [] {}, "", false},
  };
  for (const auto& Case : Cases)
    for (bool Commit : {true, false}) {
      SCOPED_TRACE(std::string(Case.Name) + (Commit ? " commit" : " rollback"));
      Engine.Fail = Case.Fail;
      // A transaction kept by a failed end is reused, since starting a second one would raise. Of
      // the six rounds four start one: the rollback of "engine" and the commit of "none" take over
      // the transaction left by the round before.
      if (!Database->InTransaction()) Database->StartTransaction(TKVRStringsArray{}, -1);
      EXPECT_EQ(Failure([&] {
                  if (Commit)
                    Database->Commit(false);
                  else
                    Database->Rollback();
                }),
                Case.Raised);
      EXPECT_EQ(Database->InTransaction(), Case.StillInTransaction);
    }
}

}  // namespace
}  // namespace kvr::test
