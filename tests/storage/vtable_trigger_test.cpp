// Row changes through the virtual table manager: read-only and privilege checks, row locks, and the
// BEFORE, AFTER and ERROR triggers with their abort and retry, over an in-memory row source.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvruser.h"
#include "tests/storage/vtable_fixtures.h"

namespace kvr::test {
namespace {

// Table T [__RowID, K VarChar(10), V Integer, N VarChar(10) ignoring case] in a catalog that compiles
// trigger bodies; a row source over it in a session whose effective user is Caller.
struct TWorld : TTablesFixture {
  TWorld() {
    // The parser and validater have to be in place before Trigger compiles a condition or body.
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Table = AddTable(u"T");
    // The tests address columns by position: __RowID is 0, K is 1, V is 2 and N is 3. Adding a
    // column before these would shift every Items and GetColumn call below.
    AddColumn(Table, u"K", dtCharacter, 10);
    AddColumn(Table, u"V", dtInteger);
    TKVRCatalogColumn* N = AddColumn(Table, u"N", dtCharacter, 10);
    N->SetCollation(1033);
    // Makes "abc" and "ABC" equal values of N, which the watched column cases depend on.
    N->SetIgnoreCase(true);
    // System and Caller are kept apart so that a test can tell a change of effective user from the
    // session's own user.
    Database.System = Config.SystemUser();
    Caller = AddUser(u"Caller");
    Database.Effective = Caller;
  }

  TKVRUser* AddUser(std::u16string_view Name) {
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(Name);
    User->SetLockSlot(Config.GetNewUserLockSlot());
    // The unique_ptr still owns the user while Add runs, so a throw there does not leak it.
    // Afterwards ownership is given up and callers get a plain pointer.
    Config.Users().Add(User.get());
    return User.release();
  }

  // A compiled trigger whose body runs Action (named Name in Ran when it runs). ReadsOldV records V
  // among the columns the body reads from OldRow, as compiling "OldRow.V" in a schema would.
  TKVRTrigger* Trigger(const std::u16string& Name, int32_t Time, int32_t Type, std::function<void()> Action = {},
                       bool ReadsOldV = false, const std::u16string& Condition = u"") {
    TKVRTrigger* Made = AddTrigger(Table, Name, Time, Type);
    Made->ConditionExpr().SetExpression(Condition);
    // Compiling comes after the condition is set and before the definition's tokens are used as
    // the key of the body below.
    Made->Compile();
    if (ReadsOldV) Made->ReferencedOldRowColumns().Add(Table->Columns().GetColumn(2));
    // Lets an action find its own trigger by name when the action is written before this function
    // has returned the pointer.
    Named[Name] = Made;
    // Narrows one UTF-16 unit at a time, which is right only for ASCII trigger names.
    const std::string Label(Name.begin(), Name.end());
    Evaluation().Bodies[Made->Definition().Tokens()] = [this, Label, Action] {
      // The name is recorded before the action runs, so a body that aborts or throws still shows
      // up in Ran.
      Ran.push_back(Label);
      if (Action) Action();
    };
    return Made;
  }
  // Watches column N (an update trigger's column list).
  void Watch(TKVRTrigger* Made) {
    // A trigger without such a list runs for any update, as the "Plain" trigger of the watched
    // column test shows.
    std::unique_ptr<TKVRConfigObject> Part(Made->TriggerColumns().GetNewObject());
    static_cast<TKVRTriggerColumn*>(Part.get())->SetColumn(Table->Columns().GetColumn(3));
    AddTo<TKVRTriggerColumn>(Made->TriggerColumns(), std::move(Part));
  }

  TTestEvaluator& Evaluation() { return Database.Evaluation; }
  TKVRManagerContext& Current() { return Evaluation().CurrentContext(); }
  TTestRowSource& Source() {
    // Made on first use and then kept, so a test works on one set of rows and one call log
    // throughout.
    if (!Manager) Manager = std::make_unique<TTestRowSource>(&Database, Table);
    return *Manager;
  }
  // The row variables of a trigger's body, OLD and NEW.
  static TKVRExprToken* RowToken(TKVRTrigger* Made, int32_t Which) {
    return Made->Definition().Tokens()->ArgumentTokens(1)->ArgumentTokens(Which);
  }
  // Which is 0 for OLD and 1 for NEW. The answer is meaningful only while the trigger's body runs,
  // and it is null for a row the operation does not have, such as NEW in a delete.
  TKVRRowValues* Bound(TKVRTrigger* Made, int32_t Which) { return Evaluation().BoundTo(RowToken(Made, Which)); }

  // Stores (K, V, N) directly and answers its row number.
  int32_t Stored(const std::u16string& K, int32_t V, const std::u16string& N = u"x") {
    TTestRowSource::TRow Row = Source().NewRow();
    Fill(*Row.Values, K, V, N);
    return Source().Store(*Row.Values);
  }
  // The same with the row identifier RowID.
  int32_t StoredWithID(int32_t RowID, const std::u16string& K, int32_t V) {
    TTestRowSource::TRow Row = Source().NewRow();
    Fill(*Row.Values, K, V);
    // Set after Fill, which leaves position 0 alone. An identifier different from the row number
    // lets the call log show which of the two was passed.
    Row.Values->Items(0)->SetAsInteger(RowID);
    return Source().Store(*Row.Values);
  }
  static void Fill(TKVRRowValues& Values, const std::u16string& K, int32_t V, const std::u16string& N = u"x") {
    Values.Items(1)->SetAsString(K);
    Values.Items(2)->SetAsInteger(V);
    Values.Items(3)->SetAsString(N);
  }
  bool Insert(const std::u16string& K, int32_t V) {
    TTestRowSource::TRow Row = Source().NewRow();
    Fill(*Row.Values, K, V);
    // Moved into the world so that the inserted values stay alive after the call, also when it
    // throws. A trigger body run by this insert must not call Insert on the same world, because
    // this assignment would replace the row still in use.
    LastInserted = std::move(Row);
    int32_t Number = 0, Version = 0, Counter = 0;
    return Source().Insert(*LastInserted.Values, Number, Version, Counter, false);
  }
  // Edits row Number with Edit and posts the change.
  bool Update(int32_t Number, const std::function<void(TKVRRowValues&)>& Edit) {
    // Version and update counter are taken from the edited copy, as a client posting a cached row
    // would pass them. The row must be stored: for a missing number EditRow throws
    // std::out_of_range, so the lost row test calls the manager directly.
    TTestRowSource::TRow Row = Source().EditRow(Number);
    Edit(*Row.Values);
    int32_t Counter = Row.Row->UpdateCounter();
    return Source().Update(nullptr, *Row.Values, Number, Row.Row->Version(), Counter);
  }
  bool Delete(int32_t Number) {
    // The copy supplies the values, version and counter; it stays valid after DeleteRow has freed
    // the stored row.
    TTestRowSource::TRow Row = Source().EditRow(Number);
    int32_t Counter = Row.Row->UpdateCounter();
    return Source().Delete(nullptr, *Row.Values, Number, Row.Row->Version(), Counter);
  }
  std::u16string StoredK(int32_t Number) { return Source().ValuesOf(Number)->Items(1)->AsString(); }

  // Everything a change must leave as it found it.
  void ExpectSessionRestored() {
    EXPECT_EQ(Database.Effective, Caller);
    EXPECT_TRUE(Database.Users.empty());
    EXPECT_EQ(Database.ProgressDepth, 0);
    EXPECT_TRUE(Evaluation().Installed.empty());
    EXPECT_EQ(Evaluation().BoundCount(), 0u);
    // Zero means each slot GetRow handed out was given back through PutRow, on failing paths as
    // well.
    EXPECT_EQ(Source().Held, 0);
  }

  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  // Declared before Database, whose initializer asks it for the file name.
  TScratchFolder Folder;
  TTestDatabase Database{Folder.Name("Data.KVRLck")};
  TKVRBaseTable* Table = nullptr;
  TKVRUser* Caller = nullptr;
  // Declared after Database and Table, so the manager is destroyed before the things it points to.
  // LastInserted follows it for the same reason: its values refer to the storage owner inside the
  // manager.
  std::unique_ptr<TTestRowSource> Manager;
  TTestRowSource::TRow LastInserted;
  std::vector<std::string> Ran;
  std::map<std::u16string, TKVRTrigger*> Named;
};

// Answers 0 when nothing is thrown, so an expected code of 0 means success. Only EKVRException is
// caught; another exception type reaches the test framework and fails the test. Message is written
// only on an error and otherwise keeps what it held.
int32_t CodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

TEST(VirtualTableChecks, ReadOnlyComesBeforeThePrivilegeCheck) {
  struct TCase {
    const char* Name;
    bool ReadOnly, System, Granted;
    int32_t Code;
    std::u16string Message;
  };
  // The first case breaks both rules and must report 403, which proves the order of the checks.
  // The third sets the same read-only flag on a system table and must fall through to the
  // privilege error 503.
  const TCase Cases[] = {
      {"read-only and no privilege", true, false, false, 403,
       u"The table T is read-only and this operation cannot be performed (INSERT)"},
      {"writable without privilege", false, false, false, 503,
       u"The current user does not have the proper privileges to perform this operation (INSERT)"},
      {"a read-only system table is only privilege-checked", true, true, false, 503,
       u"The current user does not have the proper privileges to perform this operation (INSERT)"},
      {"writable with privilege", false, false, true, 0, u""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    W.Table->SetReadOnly(C.ReadOnly);
    W.Table->SetSystemObject(C.System);
    W.Database.Granted = C.Granted;
    std::u16string Message;
    EXPECT_EQ(CodeOf([&] { W.Insert(u"a", 1); }, &Message), C.Code);
    // The successful case expects an empty message, which works because CodeOf leaves Message
    // alone when nothing is thrown.
    EXPECT_EQ(Message, C.Message);
    // A refused insert must also leave no row behind, so the error alone is not enough.
    EXPECT_EQ(W.Source().RowCount(), C.Code == 0 ? 1 : 0);
  }
}

TEST(VirtualTableChecks, UpdateAndDeleteNameTheirOperation) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 1);
  W.Table->SetReadOnly(true);
  std::u16string Message;
  // The edit changes V so that the expected error does not depend on how an update without
  // modifications is treated.
  EXPECT_EQ(CodeOf([&] { W.Update(Row, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(2); }); }, &Message), 403);
  EXPECT_EQ(Message, u"The table T is read-only and this operation cannot be performed (UPDATE)");
  EXPECT_EQ(CodeOf([&] { W.Delete(Row); }, &Message), 403);
  EXPECT_EQ(Message, u"The table T is read-only and this operation cannot be performed (DELETE)");
  // The flag has to be cleared first, since a read-only table would answer 403 before the
  // privilege is looked at.
  W.Table->SetReadOnly(false);
  W.Database.Granted = false;
  EXPECT_EQ(CodeOf([&] { W.Delete(Row); }, &Message), 503);
  EXPECT_EQ(Message, u"The current user does not have the proper privileges to perform this operation (DELETE)");
  // Stored cleared the log, so an empty one covers all three refused attempts.
  EXPECT_TRUE(W.Source().Calls.empty()) << "nothing is locked before the checks pass";
}

TEST(VirtualTableChecks, RowErrorsNameTheTable) {
  TWorld W;
  struct TCase {
    std::function<void(TKVRVirtualTableManager&)> Raise;
    int32_t Code;
    std::u16string Message;
  };
  const TCase Cases[] = {
      {[](TKVRVirtualTableManager& M) { M.RowLockError(); }, 1005, u"Cannot lock the row in the table T"},
      {[](TKVRVirtualTableManager& M) { M.RowUnlockError(); }, 1006, u"Cannot unlock the row in the table T"},
      {[](TKVRVirtualTableManager& M) { M.RowDeletedError(); }, 1007,
       u"The row has been deleted since last cached for the table T"},
      {[](TKVRVirtualTableManager& M) { M.RowModifiedError(); }, 1008,
       u"The row has been modified since last cached for the table T"},
      {[](TKVRVirtualTableManager& M) { M.RowNotVisibleError(); }, 1010, u"The row is no longer visible in the table T"},
      {[](TKVRVirtualTableManager& M) { M.RowCorruptedError(); }, 1012,
       u"The row has been corrupted since last cached for the table T"},
  };
  for (const TCase& C : Cases) {
    std::u16string Message;
    // A function that returned without raising would give code 0 and fail here, so this also
    // proves that each of them throws.
    EXPECT_EQ(CodeOf([&] { C.Raise(W.Source()); }, &Message), C.Code);
    EXPECT_EQ(Message, C.Message);
  }
}

TEST(VirtualTableTriggers, InsertOutcomes) {
  struct TCase {
    const char* Name;
    // Adds the triggers; the world has row (K 'a') stored and a unique K.
    std::function<void(TWorld&)> Setup;
    std::u16string Key;  // inserted
    bool Result;
    int32_t Code;  // of the error that passes, 0 for none
    std::vector<std::string> Ran;
    int32_t Rows;
    int32_t InsertRows;  // InsertRow calls
  };
  // Key "a" collides with the stored row and makes InsertRow raise 1004; key "b" is free. The
  // later cases pin down when the error is consumed: an ERROR trigger has to actually run. If
  // there is none, or it is disabled, has a false condition or belongs to another operation, 1004
  // reaches the caller.
  const TCase Cases[] = {
      {"a BEFORE abort stores nothing",
       [](TWorld& W) {
         // Aborting before the insert gives a false result, no InsertRow call and an unchanged
         // count of one row. Trigger A is there to show that AFTER triggers are skipped too.
         W.Trigger(u"B", tatBefore, tatInsert, [&W] { W.Current().SetAborted(true); });
         W.Trigger(u"A", tatAfter, tatInsert);
       },
       u"b", false, 0, {"B"}, 1, 0},
      {"an AFTER abort keeps the row and stops the later AFTER triggers",
       [](TWorld& W) {
         // The row is already stored when this abort is seen, so the result stays true and the
         // count goes from 1 to 2. Only A2 is lost.
         W.Trigger(u"A1", tatAfter, tatInsert, [&W] { W.Current().SetAborted(true); });
         W.Trigger(u"A2", tatAfter, tatInsert);
       },
       u"b", true, 0, {"A1"}, 2, 1},
      {"an ERROR retry after a key violation runs the BEFORE triggers and the insert again",
       [](TWorld& W) {
         // Traced: B runs, InsertRow fails on "a", E changes the key to "b" and asks for a retry,
         // B runs again and the second InsertRow succeeds. That gives B, E, B in Ran, two
         // InsertRow calls and two rows.
         W.Trigger(u"B", tatBefore, tatInsert);
         W.Trigger(u"E", tatError, tatInsert, [&W] {
           // The failure is available to the body through the current context while the ERROR
           // trigger runs.
           EXPECT_EQ(W.Current().CurException()->ErrorCode(), 1004);
           EXPECT_EQ(W.Current().OperationType(), toInsertRow);
           // Position 1 of the bound NEW row is K. Without a free key the retry would meet the
           // same violation again. The trigger is looked up by name because its pointer is not yet
           // known where this action is written.
           W.Bound(W.Named[u"E"], 1)->Items(1)->SetAsString(u"b");
           W.Current().SetRetryAfterException(true);
         });
       },
       u"a", true, 0, {"B", "E", "B"}, 2, 2},
      {"an ERROR trigger setting neither flag consumes the violation",
       [](TWorld& W) { W.Trigger(u"E", tatError, tatInsert); }, u"a", false, 0, {"E"}, 1, 1},
      {"an ERROR abort consumes the violation",
       [](TWorld& W) { W.Trigger(u"E", tatError, tatInsert, [&W] { W.Current().SetAborted(true); }); }, u"a",
       false, 0, {"E"}, 1, 1},
      {"without ERROR triggers the violation passes", [](TWorld& W) { W.Trigger(u"B", tatBefore, tatInsert); },
       u"a", false, 1004, {"B"}, 1, 1},
      {"a disabled ERROR trigger does not consume it",
       [](TWorld& W) { W.Trigger(u"E", tatError, tatInsert)->SetEnabled(false); }, u"a", false, 1004, {}, 1, 1},
      {"an ERROR trigger whose condition is false does not consume it",
       [](TWorld& W) { W.Trigger(u"E", tatError, tatInsert, {}, false, u"1 = 0"); }, u"a", false, 1004, {}, 1, 1},
      {"an ERROR trigger of another operation does not consume it",
       [](TWorld& W) { W.Trigger(u"E", tatError, tatDelete); }, u"a", false, 1004, {}, 1, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    // Stored before UniqueK is switched on; it also empties the log, so the InsertRow count below
    // covers only the insert under test.
    W.Stored(u"a", 1);
    W.Source().UniqueK = true;
    C.Setup(W);
    bool Result = false;
    EXPECT_EQ(CodeOf([&] { Result = W.Insert(C.Key, 2); }), C.Code);
    // When an error passes, Insert returns nothing and Result keeps its initial false, so it is
    // compared only for cases that end without an error.
    if (C.Code == 0) {
      EXPECT_EQ(Result, C.Result);
    }
    EXPECT_EQ(W.Ran, C.Ran);
    EXPECT_EQ(W.Source().RowCount(), C.Rows);
    // Failed attempts are counted too, because InsertRow is logged before its key check.
    EXPECT_EQ(std::count(W.Source().Calls.begin(), W.Source().Calls.end(), "InsertRow"), C.InsertRows);
    // Checked for each outcome, since abort, retry and a passing error leave the change by
    // different paths.
    W.ExpectSessionRestored();
  }
}

TEST(VirtualTableTriggers, ConditionDecidesWhetherTheBodyRuns) {
  TWorld W;
  TKVRTrigger* No = W.Trigger(u"No", tatBefore, tatInsert, {}, false, u"1 = 0");
  TKVRTrigger* Yes = W.Trigger(u"Yes", tatBefore, tatInsert, {}, false, u"2 > 1");
  TTestRowSource::TRow Row = W.Source().NewRow();
  // Both start as true to show that ExecuteTrigger resets them even when the condition keeps the
  // body from running.
  bool Retry = true, Aborted = true;
  // The return value tells whether the body ran. The trigger is executed directly, so nothing is
  // stored, and an insert has no OLD row to pass.
  EXPECT_FALSE(W.Source().ExecuteTrigger(*No, toInsertRow, nullptr, Row.Values.get(), nullptr, Retry, Aborted));
  EXPECT_FALSE(Retry);
  EXPECT_FALSE(Aborted);
  EXPECT_TRUE(W.Source().ExecuteTrigger(*Yes, toInsertRow, nullptr, Row.Values.get(), nullptr, Retry, Aborted));
  EXPECT_EQ(W.Ran, std::vector<std::string>{"Yes"});
}

TEST(VirtualTableTriggers, TriggersRunWithTheTableOwnersRightsAndTheCallerComesBack) {
  // The failing run checks that the caller's rights also come back when an exception unwinds
  // through the trigger.
  for (bool Fails : {false, true}) {
    SCOPED_TRACE(Fails ? "the trigger raises" : "the trigger succeeds");
    TWorld W;
    TKVRUser* Owner = W.AddUser(u"Owner");
    W.Table->SetOwner(Owner);
    std::vector<TKVRUser*> Seen;
    W.Trigger(u"B", tatBefore, tatInsert, [&] {
      // Recorded before the throw, so the failing run sees the owner once. The successful run sees
      // it twice, from the BEFORE and the AFTER trigger.
      Seen.push_back(W.Database.Effective);
      if (Fails) throw EKVRException(700, u"body failed");
    });
    W.Trigger(u"A", tatAfter, tatInsert, [&] { Seen.push_back(W.Database.Effective); });
    EXPECT_EQ(CodeOf([&] { W.Insert(u"a", 1); }), Fails ? 700 : 0);
    EXPECT_EQ(Seen, (Fails ? std::vector<TKVRUser*>{Owner} : std::vector<TKVRUser*>{Owner, Owner}));
    // Looks at every user the test database noted, not only those seen inside a body, so a brief
    // switch to System in between would be caught too.
    for (TKVRUser* Made : W.Database.EffectiveUsers) EXPECT_NE(Made, W.Config.SystemUser()) << "never System";
    W.ExpectSessionRestored();
  }
}

TEST(VirtualTableTriggers, ARaisingTriggerIsLoggedOnceWithItsFunctionCode) {
  TWorld W;
  W.Trigger(u"B", tatBefore, tatInsert, [] { throw EKVRException(700, u"body failed"); });
  EXPECT_EQ(CodeOf([&] { W.Insert(u"a", 1); }), 700);
  // ASSERT rather than EXPECT, because the following lines read the first entry and need it to
  // exist.
  ASSERT_EQ(W.Database.Logged.size(), 1u);
  // The entry begins with the function code and a colon; the message of the original error must
  // appear somewhere in the same entry.
  EXPECT_EQ(W.Database.Logged[0].substr(0, 4), "153:");
  EXPECT_NE(W.Database.Logged[0].find("body failed"), std::string::npos);
  W.ExpectSessionRestored();
}

TEST(VirtualTableTriggers, UnmodifiedValuesUpdateNothing) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 1);
  W.Trigger(u"B", tatBefore, tatUpdate);
  // Under this protocol a real update would start with LockAndRefresh, so an empty log shows that
  // the update gives up before locking.
  W.Database.Protocol = rpOptimistic;
  EXPECT_FALSE(W.Update(Row, [](TKVRRowValues&) {}));
  EXPECT_TRUE(W.Source().Calls.empty()) << "no lock, no refresh, no OLD row";
  EXPECT_TRUE(W.Ran.empty());
}

TEST(VirtualTableTriggers, RowLocksAroundUpdateAndDelete) {
  struct TCase {
    const char* Name;
    bool Delete;
    TKVRRowLockProtocol Protocol;
    bool TakesLock;
    std::vector<std::string> Calls;
  };
  // The protocol decides an update's first call: optimistic locks and refreshes, pessimistic only
  // refreshes and so has nothing to unlock. A delete locks with force even under the pessimistic
  // protocol.
  const TCase Cases[] = {
      {"optimistic update locks and unlocks", false, rpOptimistic, true,
       {"LockAndRefresh 1 id 7 keep", "GetRow 1 0", "UpdateRow 1", "Unlock 1"}},
      {"pessimistic update only refreshes", false, rpPessimistic, true, {"Refresh 1 id 7", "GetRow 1 0", "UpdateRow 1"}},
      {"a lock held already is not released", false, rpOptimistic, false,
       {"LockAndRefresh 1 id 7 keep", "GetRow 1 0", "UpdateRow 1"}},
      {"delete always locks and checks modification", true, rpPessimistic, true,
       {"LockAndRefresh 1 id 7 force keep", "GetRow 1 0", "DeleteRow 1", "Unlock 1"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    // Identifier 7 on row number 1 makes a mix-up of the two visible in the logged calls.
    const int32_t Row = W.StoredWithID(7, u"a", 1);
    // A trigger for all operations makes the manager read the OLD row, which is where "GetRow 1 0"
    // comes from. The test without triggers expects the same sequences without that call.
    W.Trigger(u"B", tatBefore, tatAll);
    W.Database.Protocol = C.Protocol;
    // With false the lock is treated as held already, and the sequence must end without an Unlock.
    W.Source().TakesLock = C.TakesLock;
    EXPECT_TRUE(C.Delete ? W.Delete(Row) : W.Update(Row, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(2); }));
    EXPECT_EQ(W.Source().Calls, C.Calls);
    W.ExpectSessionRestored();
  }
}

TEST(VirtualTableTriggers, WithoutTriggersTheChangeIsMadeAloneAndATriggerMadeLaterRuns) {
  struct TCase {
    const char* Name;
    bool Delete;
    // The new key is another row's: the change fails.
    bool Duplicate;
    int32_t Code;
    std::vector<std::string> Calls;
  };
  const TCase Cases[] = {
      {"an update reads no OLD row", false, false, 0, {"LockAndRefresh 1 id 7 keep", "UpdateRow 1", "Unlock 1"}},
      {"a failed update gives its lock back", false, true, 1004,
       {"LockAndRefresh 1 id 7 keep", "UpdateRow 1", "Unlock 1"}},
      {"a delete reads no OLD row", true, false, 0, {"LockAndRefresh 1 id 7 force keep", "DeleteRow 1", "Unlock 1"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    // Row 1 holds "a" and row 2 will hold "b", so changing row 1 to "b" is a duplicate and
    // changing it to "c" is not.
    const int32_t Row = W.StoredWithID(7, u"a", 1);
    W.Stored(u"b", 2);
    W.Source().UniqueK = true;
    W.Database.Protocol = rpOptimistic;
    auto Change = [&] {
      if (C.Delete) return W.Delete(Row);
      return W.Update(Row, [&](TKVRRowValues& V) {
        // The duplicate is found inside UpdateRow, after the lock was taken, which is why the
        // failing case still expects Unlock as its last call.
        V.Items(1)->SetAsString(C.Duplicate ? u"b" : u"c");
        V.Items(2)->SetAsInteger(3);
      });
    };
    // If the change throws, the inner EXPECT_TRUE is not evaluated and only the code is compared;
    // otherwise the change must also answer true.
    EXPECT_EQ(CodeOf([&] { EXPECT_TRUE(Change()); }), C.Code);
    EXPECT_EQ(W.Source().Calls, C.Calls);
    // No trigger state may remain after a change made without triggers, whether it succeeded or
    // failed.
    EXPECT_EQ(W.Source().TriggerState(), nullptr);
    W.ExpectSessionRestored();
    // The row no longer exists after a delete, so there is nothing left to update a second time.
    if (C.Delete) continue;
    // Nothing of the direct changes stays behind: a trigger made now runs around the next one.
    W.Source().Calls.clear();
    // Added after the manager has already made a change, so this fails if the manager goes on
    // assuming that the table has no triggers.
    W.Trigger(u"B", tatBefore, tatUpdate);
    EXPECT_EQ(CodeOf([&] { EXPECT_TRUE(W.Update(Row, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(4); })); }), 0);
    EXPECT_EQ(W.Ran, std::vector<std::string>{"B"});
    // The same sequence as before plus GetRow, which the new trigger brings in.
    EXPECT_EQ(W.Source().Calls,
              (std::vector<std::string>{"LockAndRefresh 1 id 7 keep", "GetRow 1 0", "UpdateRow 1", "Unlock 1"}));
    EXPECT_EQ(W.Source().ValuesOf(Row)->Items(2)->AsInteger(), 4);
    W.ExpectSessionRestored();
  }
}

TEST(VirtualTableTriggers, FailuresAroundTheOldRowReleaseTheLockAndTheStack) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 1);
  // The body fails after the lock has been taken and the OLD row read, so both have to be undone
  // while the exception passes.
  W.Trigger(u"B", tatBefore, tatUpdate, [] { throw EKVRException(700, u"body failed"); });
  W.Database.Protocol = rpOptimistic;
  EXPECT_EQ(CodeOf([&] { W.Update(Row, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(2); }); }), 700);
  // Unlock must be the last call: the lock is given back on the failing path and no UpdateRow
  // follows it.
  EXPECT_EQ(W.Source().Calls.back(), "Unlock 1");
  EXPECT_EQ(W.Source().TriggerState(), nullptr);
  W.ExpectSessionRestored();
  // A row that cannot be read for the OLD row: the lock goes, no trigger runs.
  W.Source().Calls.clear();
  // The first half ran trigger B, so its entry is removed before the check that no trigger runs.
  W.Ran.clear();
  W.Source().Stored.clear();
  // A fresh row with its values assigned stands in for a cached row whose stored original has
  // vanished. Its identifier was not set and shows up as 0 in the log.
  TTestRowSource::TRow Lost = W.Source().NewRow();
  TWorld::Fill(*Lost.Values, u"z", 9);
  int32_t Counter = 0;
  // Row 5 was never stored. The lock succeeds, GetRow answers null, and the update ends with 1008
  // after unlocking.
  EXPECT_EQ(CodeOf([&] { W.Source().Update(nullptr, *Lost.Values, 5, 1, Counter); }), 1008);
  EXPECT_EQ(W.Source().Calls, (std::vector<std::string>{"LockAndRefresh 5 id 0 keep", "GetRow 5 0", "Unlock 5"}));
  EXPECT_TRUE(W.Ran.empty());
  // A refresh that finds the row changed runs no trigger and pushes nothing.
  W.Source().Calls.clear();
  // Now the error comes from inside LockAndRefresh, before it can report a lock as taken. One
  // logged call therefore means that no Unlock was sent for a lock that was not obtained.
  W.Source().RefreshError = 1007;
  EXPECT_EQ(CodeOf([&] { W.Source().Delete(nullptr, *Lost.Values, 5, 1, Counter); }), 1007);
  EXPECT_EQ(W.Source().Calls.size(), 1u);
  W.ExpectSessionRestored();
}

TEST(VirtualTableTriggers, WatchedColumnsFireOnlyOnAChangedValue) {
  struct TCase {
    const char* Name;
    int32_t Time;
    std::function<void(TKVRRowValues&)> Edit;
    bool Fires;
  };
  // The stored value of N is "abc". A watching trigger fires on a changed value, not on an
  // assignment, so "abc" and "ABC" must not fire it. The AFTER cases matter separately because
  // UpdateRow has reset the modified flags by the time those triggers are chosen.
  const TCase Cases[] = {
      {"BEFORE: a new value", tatBefore, [](TKVRRowValues& V) { V.Items(3)->SetAsString(u"abd"); }, true},
      {"BEFORE: the same value assigned", tatBefore, [](TKVRRowValues& V) { V.Items(3)->SetAsString(u"abc"); },
       false},
      {"BEFORE: a value equal ignoring case", tatBefore, [](TKVRRowValues& V) { V.Items(3)->SetAsString(u"ABC"); },
       false},
      {"BEFORE: only another column", tatBefore, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(5); }, false},
      {"AFTER: a new value", tatAfter, [](TKVRRowValues& V) { V.Items(3)->SetAsString(u"abd"); }, true},
      {"AFTER: the same value", tatAfter, [](TKVRRowValues& V) { V.Items(3)->SetAsString(u"ABC"); }, false},
      {"AFTER: only another column", tatAfter, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(5); }, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    const int32_t Row = W.Stored(u"a", 1, u"abc");
    W.Watch(W.Trigger(u"W", C.Time, tatUpdate));
    // Has no column list and so must run in every case, which proves that the update reached the
    // triggers even where W stays silent.
    W.Trigger(u"Plain", C.Time, tatUpdate);
    // True even when N is assigned the value it already had: the assignment makes the row count as
    // modified, unlike the update with no assignment at all.
    EXPECT_TRUE(W.Update(Row, C.Edit));
    EXPECT_EQ(W.Ran, (C.Fires ? std::vector<std::string>{"W", "Plain"} : std::vector<std::string>{"Plain"}));
  }
}

TEST(VirtualTableTriggers, AnErrorTriggerWithColumnsNeverHandlesAnUpdate) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 1, u"abc");
  W.Stored(u"b", 2, u"abc");
  W.Source().UniqueK = true;
  // The trigger watches N, and the update below changes N as well as causing the violation, so a
  // missing column change cannot be the reason it stays silent.
  W.Watch(W.Trigger(u"E", tatError, tatUpdate));
  EXPECT_EQ(CodeOf([&] {
              W.Update(Row, [](TKVRRowValues& V) {
                // Row 2 already has this key, so UpdateRow raises 1004.
                V.Items(1)->SetAsString(u"b");
                V.Items(3)->SetAsString(u"new");
              });
            }),
            1004);
  EXPECT_TRUE(W.Ran.empty());
  W.ExpectSessionRestored();
}

TEST(VirtualTableTriggers, TheOldRowHoldsStoredValuesOfTheColumnsTriggersRead) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 5, u"abc");
  // Declared ahead and captured by reference, because the body needs the pointer that Trigger
  // returns only after the body has been passed in. It is set long before the body runs.
  TKVRTrigger* B = nullptr;
  std::vector<std::u16string> Old;
  B = W.Trigger(u"B", tatBefore, tatUpdate, [&] {
    TKVRRowValues* O = W.Bound(B, 0);
    // Only V was recorded as read from OLD, so it carries the stored 5, while K stays null and
    // reads as empty text although the stored row has "a".
    Old = {O->Items(1)->AsString(), O->Items(2)->AsString(), O->Items(1)->Null() ? u"null" : u"set"};
    // V is 5 in OLD and 7 in NEW during the same run, so the two must be separate buffers.
    EXPECT_EQ(W.Bound(B, 1)->Items(2)->AsInteger(), 7) << "NEW is the edited row";
  }, true);
  EXPECT_TRUE(W.Update(Row, [](TKVRRowValues& V) {
    V.Items(1)->SetAsString(u"edited");
    V.Items(2)->SetAsInteger(7);
  }));
  EXPECT_EQ(Old, (std::vector<std::u16string>{u"", u"5", u"null"})) << "K is read by no trigger";
  EXPECT_EQ(W.Source().ValuesOf(Row)->Items(2)->AsInteger(), 7);
}

TEST(VirtualTableTriggers, ANestedUpdateOfTheSameTableSeesItsOwnOldRow) {
  TWorld W;
  const int32_t Outer = W.Stored(u"a", 1);
  const int32_t Inner = W.Stored(u"b", 2);
  TKVRTrigger* B = nullptr;
  std::vector<int32_t> Seen;
  int32_t Depth = 0;
  B = W.Trigger(u"B", tatBefore, tatUpdate, [&] {
    Seen.push_back(W.Bound(B, 0)->Items(2)->AsInteger());
    // Only the first run starts the nested update; the nested run finds Depth at 2 and the
    // recursion ends there.
    if (++Depth == 1) {
      EXPECT_TRUE(W.Update(Inner, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(20); }));
      // Read again after the nested update has finished: the outer OLD row must be bound again,
      // not left as the inner one or unbound.
      Seen.push_back(W.Bound(B, 0)->Items(2)->AsInteger());
    }
  }, true);
  EXPECT_TRUE(W.Update(Outer, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(10); }));
  // 1 is the outer row on entry, 2 the nested row, and 1 the outer row after the nested update
  // returned.
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(W.Source().ValuesOf(Inner)->Items(2)->AsInteger(), 20);
  EXPECT_EQ(W.Source().TriggerState(), nullptr);
  W.ExpectSessionRestored();
}

TEST(VirtualTableTriggers, ANestedFailureIsLoggedOnce) {
  TWorld W;
  const int32_t Outer = W.Stored(u"a", 1);
  const int32_t Inner = W.Stored(u"b", 2);
  int32_t Depth = 0;
  W.Trigger(u"B", tatBefore, tatUpdate, [&] {
    // The first run updates the other row, which runs the same trigger again, and that second run
    // throws. The error then passes through two trigger executions.
    if (++Depth == 1)
      W.Update(Inner, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(20); });
    else
      throw EKVRException(700, u"inner failed");
  });
  EXPECT_EQ(CodeOf([&] { W.Update(Outer, [](TKVRRowValues& V) { V.Items(2)->SetAsInteger(10); }); }), 700);
  // Two executions saw the error, but it must be logged once and not again at the outer level.
  EXPECT_EQ(W.Database.Logged.size(), 1u);
  W.ExpectSessionRestored();
}

TEST(VirtualTableTriggers, DeleteTriggersSeeTheOldRowAndNoNewRow) {
  TWorld W;
  const int32_t Row = W.Stored(u"a", 3);
  TKVRTrigger* A = nullptr;
  A = W.Trigger(u"A", tatAfter, tatDelete, [&] {
    // DeleteRow has freed the stored row before an AFTER trigger runs, so this value can only come
    // from a copy made earlier.
    EXPECT_EQ(W.Bound(A, 0)->Items(2)->AsInteger(), 3);
    // A delete has no new row, and the NEW variable is left unbound rather than bound to an empty
    // row.
    EXPECT_EQ(W.Bound(A, 1), nullptr);
    EXPECT_EQ(W.Current().OperationType(), toDeleteRow);
  }, true);
  EXPECT_TRUE(W.Delete(Row));
  EXPECT_EQ(W.Ran, std::vector<std::string>{"A"});
  EXPECT_EQ(W.Source().RowCount(), 0);
}

TEST(VirtualTableTriggers, TriggersArePreparedAndReleasedUnlessInMaintenance) {
  for (bool Maintenance : {false, true}) {
    TWorld W;
    // This trigger has a condition and contributes two token trees, condition first and then body.
    // The second has an empty condition and contributes only its body.
    TKVRTrigger* First = W.Trigger(u"B", tatBefore, tatInsert, {}, false, u"1 = 1");
    TKVRTrigger* Second = W.Trigger(u"A", tatAfter, tatDelete);
    W.Table->SetMaintenance(Maintenance);
    // Called directly, without a row change, so the lists hold nothing but what these two calls
    // prepare and release.
    W.Source().InitializeTriggers();
    W.Source().ResetTriggers();
    const std::vector<TKVRExprToken*> Expected =
        Maintenance ? std::vector<TKVRExprToken*>{}
                    : std::vector<TKVRExprToken*>{First->ConditionExpr().Tokens(), First->Definition().Tokens(),
                                                  Second->Definition().Tokens()};
    EXPECT_EQ(W.Evaluation().Prepared, Expected);
    // Release goes through the triggers in the same order as preparation, not in reverse.
    EXPECT_EQ(W.Evaluation().Released, Expected);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST(VirtualTableCursors, CursorsStartOnThePrimaryKeyAndMapTheVisibleColumns) {
  struct TCase {
    const char* Name;
    bool TableReadOnly, OpenReadOnly, Exclusive, Indexed;
    bool ReadOnly;
    int32_t Active;  // -1: none chosen
  };
  // ReadOnly is expected when either the table or the open request says so. An index is chosen
  // only for an indexed cursor.
  const TCase Cases[] = {
      {"indexed: the primary key, not the unique key before it", false, false, false, true, false, 1},
      {"plain: no index chosen", false, false, false, false, false, -1},
      {"read-only when asked", false, true, false, false, true, -1},
      {"read-only with the table", true, false, false, true, true, 1},
      {"exclusive passed on", false, false, true, false, false, -1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWorld W;
    // The unique key takes position 0 and the primary key position 1, so an expected active index
    // of 1 proves the choice goes by index type and not by taking the first.
    W.AddIndex(W.Table, u"U", itUniqueKey, {W.Table->Columns().GetColumn(1)});
    W.AddIndex(W.Table, u"P", itPrimaryKey, {W.Table->Columns().GetColumn(2)});
    W.Table->SetReadOnly(C.TableReadOnly);
    // Has to precede CreateCursor, because the cast below is valid only for a recording cursor.
    UseRecordingCursors(W.Database);
    std::unique_ptr<TKVRCursor> Made = W.Source().CreateCursor(u"C", C.OpenReadOnly, C.Exclusive, C.Indexed);
    auto& Cursor = static_cast<TRecordingCursor&>(*Made);
    EXPECT_EQ(Cursor.Name(), u"C");
    EXPECT_EQ(Cursor.IsIndexed, C.Indexed);
    EXPECT_EQ(Cursor.ReadOnly(), C.ReadOnly);
    EXPECT_EQ(Cursor.Exclusive(), C.Exclusive);
    // Separates an index that was never set from one set to some value; for a plain cursor Active
    // must also still be -1.
    EXPECT_EQ(Cursor.ActiveSet, C.Indexed);
    EXPECT_EQ(Cursor.Active, C.Active);
    // The table has four columns counting __RowID, so three visible ones starting with K show that
    // the hidden column is skipped and the positions shift by one.
    ASSERT_EQ(Cursor.CursorColumns().Count(), 3) << "__RowID is hidden";
    EXPECT_EQ(Cursor.CursorColumns().Items(0)->Name(), u"K");
  }
}

TEST(VirtualTableCursors, AFailedIndexChoiceLeavesNoCursor) {
  TWorld W;
  UseRecordingCursors(W.Database);
  // A static switch shared by all recording cursors, so it must be turned off again or later tests
  // would fail as well.
  TRecordingCursor::FailActiveIndex = true;
  // Opened as indexed, since a plain cursor chooses no index and would not reach the failure.
  // EXPECT_THROW does not leave the test, so the reset on the next line is carried out either way.
  EXPECT_THROW(W.Source().CreateCursor(u"C", false, false, true), EKVRException);
  TRecordingCursor::FailActiveIndex = false;
  // Counts the recording cursors that still exist: the half-made one must have been destroyed
  // while the exception passed through CreateCursor.
  EXPECT_EQ(TRecordingCursor::Alive, 0);
}

}  // namespace
}  // namespace kvr::test
