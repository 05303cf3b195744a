// Editing through the data set over real local tables: new records from column defaults or a copy,
// posts the engine refuses, ReadOnly, row locks between two sessions of one database under both lock
// protocols, the update counter, cached updates and their failures, the update object's pairing, the
// provider hooks and AddParam.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "platform/data/dbparams.h"
#include "tests/components/kvrdataset_fixtures.h"

namespace kvr::test {
namespace {

// Tests how a data set edits records, locks rows and caches updates. Each test hands a
// TTestDataSet a factory that makes its cursor, then drives the data set and compares what it
// shows with what lies beneath. Tests over real tables go through the fixture: Start, then Run for
// the SQL, then StartOther where a second session is needed; Records reads the data set under test
// and Stored reads the table through a separate query. The in-memory tests swap in list cursors
// that throw on a named operation, so one failing call can be placed exactly.
int32_t IntOf(TDataSet& DataSet, const char16_t* Name) { return DataSet.FieldByName(Name)->AsInteger(); }
std::string TextOf(TDataSet& DataSet, const char16_t* Name) { return U8(DataSet.FieldByName(Name)->AsString()); }

// "ID=Qty/Note" for every visible record, in order.
std::vector<std::string> Records(TDataSet& DataSet) {
  std::vector<std::string> Lines;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
    Lines.push_back(std::to_string(IntOf(DataSet, u"ID")) + "=" + std::to_string(IntOf(DataSet, u"Qty")) + "/" +
                    TextOf(DataSet, u"Note"));
  return Lines;
}

// The message and engine code of what Action raises as EKVRError; code -1 when it raises nothing.
template <class F>
std::pair<std::string, int32_t> ComponentFailure(F&& Action) {
  try {
    Action();
  } catch (const EKVRError& E) {
    return {U8(E.Message()), E.ErrorCode()};
  }
  return {"", -1};
}

// ID is the one column without a default, so a record built from the defaults can be posted as
// soon as it has a key; Need is NOT NULL but starts at 0.
constexpr char16_t CreateItems[] =
    u"CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Qty\" INTEGER DEFAULT 5, \"Note\" VARCHAR(10) DEFAULT 'new', "
    u"\"Need\" INTEGER DEFAULT 0 NOT NULL, CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))";
// Qty is ID plus 6 and the notes differ, so an expected string such as 8/b names exactly one
// source record.
constexpr char16_t FillItems[] = u"INSERT INTO \"Items\" VALUES (1, 7, 'a', 1), (2, 8, 'b', 1), (3, 9, 'c', 1)";

class KVRDataSetEditTest : public DataSetDatabaseTest {
 protected:
  // Order matters: the borrowed manager pointer is dropped first, then the second session, and
  // only then does the base fixture tear down, because the second session was built on the
  // fixture's Engine.
  void TearDown() override {
    OtherDatabase = nullptr;
    Other.reset();
    DataSetDatabaseTest::TearDown();
  }
  // A second session on the same configuration, with database "D" open shared.
  void StartOther() {
    const std::string Path = Folder.Path() + "/s" + std::to_string(Started);
    Other = std::make_unique<TStoreTestSession>(Engine);
    Other->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Other->Settings().SetTempTablesPath(Utf8ToUtf16(Path + "/tmp/"));
    // The second session takes over the first one's character set, as both open the same database.
    Other->Settings().SetCharacterSet(Session->Settings().CharacterSet());
    Other->Open(u"host:1", u"S2", u"");
    Other->Login(u"Administrator", KVRDefaultAdminPassword);
    Other->SetStatementCacheSize(0);
    // A refused lock answers at once.
    Session->SetRowLockRetries(0);
    Other->SetRowLockRetries(0);
    OtherDatabase = Other->GetDatabaseManager(FindDatabase(*Other, u"D"));
    OtherDatabase->Open(ltShared);
  }
  // Returns a factory rather than a cursor. Name is captured by value because the factory outlives
  // this call, while OtherDatabase is read only when the factory runs, so StartOther has to come
  // before the data set is opened. The raw pointer from OpenTable is owned by the unique_ptr from
  // here on.
  std::function<std::unique_ptr<TKVRCursor>()> OtherTable(std::u16string Name) {
    return [this, Name]() { return std::unique_ptr<TKVRCursor>(OtherDatabase->OpenTable(u"", Name, false, false)); };
  }
  // The rows of Items as SQL sees them now.
  std::vector<std::string> Stored() {
    // A new query on every call, separate from the data set being edited, so pending or cached
    // changes there do not show. ORDER BY keeps the expected lists in key order whatever order the
    // records were posted in.
    TTestDataSet Result(Query(u"SELECT * FROM \"Items\" ORDER BY \"ID\""));
    Result.Open();
    return Records(Result);
  }

  std::unique_ptr<TStoreTestSession> Other;
  // Obtained from Other and not owned here; null until StartOther has run.
  TKVRLocalDatabaseManager* OtherDatabase = nullptr;
};

// ---- New records, posts, ReadOnly ----

TEST_F(KVRDataSetEditTest, NewRecordsStartWithTheDefaultsOrACopy) {
  Start(csUnicode);
  Run(CreateItems);
  Run(FillItems);
  TTestDataSet DataSet(Table(u"Items"));
  TWindow Window(DataSet, 3);
  std::string SeenByHandler;
  // Records what the handler finds, to prove that defaults or copied values are already in the
  // record when OnNewRecord fires, not filled in after it.
  DataSet.OnNewRecord = [&](TDataSet& D) { SeenByHandler = std::to_string(IntOf(D, u"Qty")) + "/" + TextOf(D, u"Note"); };
  DataSet.Open();
  DataSet.Append();
  EXPECT_EQ(SeenByHandler, "5/new");
  // ID has no default, so it must be given a value before the post.
  EXPECT_TRUE(DataSet.FieldByName(u"ID")->IsNull());
  DataSet.FieldByName(u"ID")->SetAsInteger(4);
  DataSet.Post();
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1=7/a", "2=8/b", "3=9/c", "4=5/new"}));

  // Despite its name the property works for Insert as well as Append, as the cases below show.
  DataSet.SetCopyOnAppend(true);
  // The cases build on each other, since each one posts a record that stays in the table. The
  // source of the copy is the record stood on: inserting while on ID 2 gives 8/b, not the 7/a of
  // the record before it.
  struct {
    const char* Label;
    int32_t From;  // the record to stand on first
    bool Append;
    int32_t NewID;
    const char* Expected;  // Qty/Note of the new record before its ID is given
  } const Cases[] = {
      {"append from the last record copies it", 4, true, 12, "5/new"},
      {"insert before the second record copies it", 2, false, 10, "8/b"},
      {"insert before the first record", 1, false, 11, "7/a"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(C.From)}, {}));
    // Cleared so that a handler that does not fire cannot pass on the text of the previous case.
    SeenByHandler.clear();
    if (C.Append)
      DataSet.Append();
    else
      DataSet.Insert();
    EXPECT_EQ(SeenByHandler, C.Expected);
    EXPECT_EQ(std::to_string(IntOf(DataSet, u"Qty")) + "/" + TextOf(DataSet, u"Note"), C.Expected);
    // The copy keeps the key too: posting it unchanged is a duplicate.
    EXPECT_EQ(ComponentFailure([&] { DataSet.Post(); }).second, 1004);
    // The refused post leaves the insert open with its values, which is why changing the ID and
    // posting again is enough.
    EXPECT_EQ(DataSet.State(), dsInsert);
    DataSet.FieldByName(u"ID")->SetAsInteger(C.NewID);
    DataSet.Post();
    EXPECT_EQ(IntOf(DataSet, u"ID"), C.NewID);
  }
  // Three filled records, one made from the defaults and three copies: 12 was copied from 4, 10
  // from 2 and 11 from 1.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1=7/a", "2=8/b", "3=9/c", "4=5/new", "10=8/b", "11=7/a", "12=5/new"}));
  // A cancelled insert writes nothing.
  DataSet.Insert();
  DataSet.FieldByName(u"ID")->SetAsInteger(13);
  DataSet.Cancel();
  EXPECT_EQ(Stored().size(), 7u);
}

TEST_F(KVRDataSetEditTest, APostTheEngineRefusesKeepsTheRecordBeingEdited) {
  Start(csAnsi);
  // Unlike Items, Need has no default here, so a cleared Need has nothing to fall back on and the
  // engine refuses the post.
  Run(u"CREATE TABLE \"Strict\" (\"ID\" INTEGER, \"Qty\" INTEGER, \"Note\" VARCHAR(10), \"Need\" INTEGER NOT NULL, "
      u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))");
  Run(u"INSERT INTO \"Strict\" VALUES (1, 7, 'a', 1), (2, 8, 'b', 1), (3, 9, 'c', 1)");
  TTestDataSet DataSet(Table(u"Strict"));
  DataSet.Open();
  DataSet.Insert();
  DataSet.FieldByName(u"ID")->SetAsInteger(5);
  DataSet.FieldByName(u"Need")->Clear();
  const auto [Message, Code] = ComponentFailure([&] { DataSet.Post(); });
  // The same code as a duplicate key gives in the test above, so the code alone does not tell
  // which constraint was broken.
  EXPECT_EQ(Code, 1004) << Message;
  EXPECT_EQ(DataSet.State(), dsInsert);
  // The values typed before the refusal are still there; only Need has to be corrected for the
  // second post to pass.
  EXPECT_EQ(IntOf(DataSet, u"ID"), 5);
  DataSet.FieldByName(u"Need")->SetAsInteger(2);
  DataSet.Post();
  EXPECT_EQ(DataSet.State(), dsBrowse);
  // The same in an edit.
  ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(2)}, {}));
  DataSet.Edit();
  DataSet.FieldByName(u"Need")->Clear();
  EXPECT_EQ(ComponentFailure([&] { DataSet.Post(); }).second, 1004);
  EXPECT_EQ(DataSet.State(), dsEdit);
  DataSet.Cancel();
  // Cancel brings back the stored value 1 in place of the cleared one.
  EXPECT_EQ(IntOf(DataSet, u"Need"), 1);
  // The new record shows as 5=0/ because its Qty and Note were never set and this table has no
  // defaults for them.
  EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"1=7/a", "2=8/b", "3=9/c", "5=0/"}));
}

TEST_F(KVRDataSetEditTest, ReadOnlyChangesOnlyWhileClosed) {
  Start(csAnsi);
  Run(CreateItems);
  Run(FillItems);
  // The factory has to read ReadOnly from the very data set it is passed to, which does not exist
  // yet while the lambda is written. Self must be set before the first Open, when the factory
  // runs.
  TTestDataSet* Self = nullptr;
  TTestDataSet DataSet(
      [&] { return std::unique_ptr<TKVRCursor>(Database->OpenTable(u"", u"Items", Self->ReadOnly(), false)); });
  Self = &DataSet;
  DataSet.Open();
  EXPECT_FALSE(DataSet.ReadOnly());
  // Assigning the value it already has is accepted while open; only a real change raises.
  DataSet.SetReadOnly(false);
  try {
    DataSet.SetReadOnly(true);
    ADD_FAILURE() << "ReadOnly changed on an open data set";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Cannot perform this operation on an open dataset");
  }
  EXPECT_FALSE(DataSet.ReadOnly());
  EXPECT_TRUE(DataSet.CanModify());
  DataSet.Close();
  DataSet.SetReadOnly(true);
  DataSet.Open();
  EXPECT_TRUE(DataSet.ReadOnly());
  // The property has reached the cursor too, because reopening ran the factory again and it passed
  // ReadOnly on to OpenTable.
  EXPECT_TRUE(DataSet.Handle()->ReadOnly());
  EXPECT_FALSE(DataSet.CanModify());
  try {
    DataSet.Edit();
    ADD_FAILURE() << "edited a read-only data set";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Cannot modify a read-only dataset");
  }
}

// ---- Row locks between two sessions ----

TEST_F(KVRDataSetEditTest, PessimisticEditsAndLocksKeepOtherSessionsOff) {
  Start(csUnicode);
  Run(u"CREATE TABLE \"Orders\" (\"ID\" INTEGER, \"Qty\" INTEGER, \"Note\" VARCHAR(10), "
      u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))");
  Run(u"INSERT INTO \"Orders\" VALUES (1, 10, 'x'), (2, 20, 'y')");
  StartOther();
  // The protocol is set on each session separately, so both must be switched for the two to follow
  // the same rule.
  Session->SetRowLockProtocol(rpPessimistic);
  Other->SetRowLockProtocol(rpPessimistic);
  TTestDataSet A(Table(u"Orders"));
  TTestDataSet B(OtherTable(u"Orders"));
  // The names let the test tell which data set an error is reported for.
  A.SetName(u"OrdersA");
  B.SetName(u"OrdersB");
  A.Open();
  B.Open();
  const std::string Refused = "Kestrel Error #1005 Cannot lock the row in the table Orders";
  // Checks that the error names B, whose edit failed, and not A, which holds the lock. It then
  // rethrows so that ComponentFailure can still return the message and code.
  const auto EditOfB = [&] {
    try {
      B.Edit();
    } catch (const EKVRError& E) {
      EXPECT_EQ(U8(E.ComponentName()), "OrdersB");
      throw;
    }
  };

  // Both data sets stand on the first row after Open, so this edit takes the lock that B's edit
  // then runs into.
  A.Edit();
  EXPECT_EQ(ComponentFailure(EditOfB), std::make_pair(Refused, 1005));
  EXPECT_EQ(B.State(), dsBrowse);
  EXPECT_EQ(ComponentFailure([&] { B.LockCurrentRecord(); }).second, 1005);
  // Another row is free.
  B.Next();
  B.Edit();
  B.Cancel();
  B.First();
  // Cancelling gives the row back.
  A.Cancel();
  B.Edit();
  B.Cancel();

  A.LockCurrentRecord();
  EXPECT_TRUE(A.RecordIsLocked());
  // RecordIsLocked tells of the asking data set's own lock: B gets false although A holds the row,
  // and B's attempt to lock it still fails.
  EXPECT_FALSE(B.RecordIsLocked());
  EXPECT_EQ(ComponentFailure([&] { B.LockCurrentRecord(); }), std::make_pair(Refused, 1005));
  EXPECT_EQ(ComponentFailure(EditOfB).second, 1005);
  // A's own edit and post of its locked row keep the lock.
  A.Edit();
  A.FieldByName(u"Qty")->SetAsInteger(11);
  A.Post();
  EXPECT_TRUE(A.RecordIsLocked());
  EXPECT_EQ(ComponentFailure([&] { B.LockCurrentRecord(); }).second, 1005);
  // The answer is for the current row, so it turns false on moving to row 2, which A never locked.
  A.Next();
  EXPECT_FALSE(A.RecordIsLocked());
  // Called while standing on row 2, yet it also frees row 1: back there A no longer reports a lock
  // and B can take it.
  A.UnlockAllRecords();
  A.First();
  EXPECT_FALSE(A.RecordIsLocked());
  B.LockCurrentRecord();
  EXPECT_TRUE(B.RecordIsLocked());
  // The roles are reversed now: B's explicit lock keeps A from editing until B gives it back.
  EXPECT_EQ(ComponentFailure([&] { A.Edit(); }).second, 1005);
  B.UnlockCurrentRecord();
  EXPECT_FALSE(B.RecordIsLocked());
  A.Edit();
  A.Cancel();
}

TEST_F(KVRDataSetEditTest, OptimisticEditsPassAndTheUpdateCounterFollowsARefresh) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"Orders\" (\"ID\" INTEGER, \"Qty\" INTEGER, CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))");
  Run(u"INSERT INTO \"Orders\" VALUES (1, 10), (2, 20)");
  StartOther();
  Session->SetRowLockProtocol(rpOptimistic);
  Other->SetRowLockProtocol(rpOptimistic);
  TTestDataSet A(Table(u"Orders"));
  TTestDataSet B(OtherTable(u"Orders"));
  A.Open();
  B.Open();
  // The starting value is kept because the checks compare counters with each other and do not rely
  // on any absolute number.
  const int32_t Before = B.RecordUpdateCounter();
  EXPECT_EQ(A.RecordUpdateCounter(), Before);
  A.Edit();
  // Both are now editing row 1 at once, which raises 1005 under the pessimistic protocol. B
  // cancels before A posts, so the two edits never compete for the row.
  B.Edit();
  EXPECT_EQ(B.State(), dsEdit);
  B.Cancel();
  A.FieldByName(u"Qty")->SetAsInteger(15);
  A.Post();
  EXPECT_GT(A.RecordUpdateCounter(), Before);
  // B sees the change once it refreshes.
  EXPECT_EQ(B.FieldByName(u"Qty")->AsInteger(), 10);
  B.Refresh();
  EXPECT_EQ(B.FieldByName(u"Qty")->AsInteger(), 15);
  // The refresh brings over the new counter along with the new Qty, so both data sets again hold
  // the same version of the row.
  EXPECT_EQ(B.RecordUpdateCounter(), A.RecordUpdateCounter());
  EXPECT_GT(B.RecordUpdateCounter(), Before);
}

// ---- Cached updates ----

TEST_F(KVRDataSetEditTest, CachedUpdatesApplyOrDropTheirChanges) {
  Start(csUnicode);
  Run(CreateItems);
  Run(FillItems);
  TTestDataSet DataSet(Table(u"Items"));
  TWindow Window(DataSet, 4);
  DataSet.Open();
  // Kept to show that caching replaces the cursor behind Handle and that ending it puts this same
  // one back.
  TKVRCursor* Base = DataSet.Handle();
  // Without a begin, neither does anything.
  DataSet.ApplyCachedUpdates();
  DataSet.CancelCachedUpdates();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(DataSet.Handle(), Base);

  const std::vector<std::string> Original = {"1=7/a", "2=8/b", "3=9/c"};
  DataSet.BeginCachedUpdates();
  EXPECT_TRUE(DataSet.CachingUpdates());
  EXPECT_FALSE(DataSet.CachedUpdatesModified());
  EXPECT_NE(DataSet.Handle(), Base);
  ASSERT_NE(DataSet.Handle(), nullptr);
  EXPECT_EQ(IntOf(DataSet, u"ID"), 1);
  DataSet.Edit();
  DataSet.FieldByName(u"Qty")->SetAsInteger(70);
  DataSet.Post();
  EXPECT_TRUE(DataSet.CachedUpdatesModified());
  EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"1=70/a", "2=8/b", "3=9/c"}));
  // Posting while caching ends in the cache: the data set shows 70 while the table still holds 7.
  EXPECT_EQ(Stored(), Original);
  // Refresh drops what is pending.
  DataSet.Refresh();
  EXPECT_FALSE(DataSet.CachedUpdatesModified());
  EXPECT_TRUE(DataSet.CachingUpdates());
  EXPECT_EQ(Records(DataSet), Original);

  // An update, a delete and an insert reach the table together.
  ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(1)}, {}));
  DataSet.Edit();
  DataSet.FieldByName(u"Note")->SetAsString(u"changed");
  DataSet.Post();
  ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(2)}, {}));
  DataSet.Delete();
  EXPECT_TRUE(DataSet.CachedUpdatesModified());
  DataSet.Append();
  // All four columns are given here, so the expected record does not depend on any default.
  DataSet.FieldByName(u"ID")->SetAsInteger(9);
  DataSet.FieldByName(u"Qty")->SetAsInteger(5);
  DataSet.FieldByName(u"Note")->SetAsString(u"new");
  DataSet.FieldByName(u"Need")->SetAsInteger(1);
  DataSet.Post();
  EXPECT_EQ(Stored(), Original);
  DataSet.ApplyCachedUpdates();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_FALSE(DataSet.CachedUpdatesModified());
  EXPECT_EQ(DataSet.Handle(), Base);
  // Record 1 has the new note, 2 is gone and 9 was added, while 3 was not touched and keeps its
  // values.
  const std::vector<std::string> Applied = {"1=7/changed", "3=9/c", "9=5/new"};
  EXPECT_EQ(Stored(), Applied);
  EXPECT_EQ(Records(DataSet), Applied);

  // Cancel drops them.
  DataSet.BeginCachedUpdates();
  ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(3)}, {}));
  DataSet.Delete();
  DataSet.CancelCachedUpdates();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(DataSet.Handle(), Base);
  EXPECT_EQ(Records(DataSet), Applied);
  EXPECT_EQ(Stored(), Applied);

  // Closing while caching drops the cache too.
  DataSet.BeginCachedUpdates();
  DataSet.Edit();
  DataSet.FieldByName(u"Qty")->SetAsInteger(1);
  DataSet.Post();
  DataSet.Close();
  // Checked while closed and again after reopening, so neither the caching state nor the Qty of 1
  // comes back with the next Open.
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_FALSE(DataSet.CachedUpdatesModified());
  DataSet.Open();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(Records(DataSet), Applied);
  EXPECT_EQ(Stored(), Applied);
}

TEST_F(KVRDataSetEditTest, AnApplyThatFailsKeepsCaching) {
  Start(csAnsi);
  Run(CreateItems);
  Run(FillItems);
  TTestDataSet DataSet(Table(u"Items"));
  DataSet.Open();
  DataSet.BeginCachedUpdates();
  DataSet.Append();
  DataSet.FieldByName(u"ID")->SetAsInteger(50);
  DataSet.FieldByName(u"Qty")->SetAsInteger(5);
  DataSet.FieldByName(u"Note")->SetAsString(u"new");
  DataSet.FieldByName(u"Need")->SetAsInteger(1);
  DataSet.Post();
  // Meanwhile the table takes the same key.
  Run(u"INSERT INTO \"Items\" (\"ID\", \"Qty\") VALUES (50, 1)");
  // The cache cursor is remembered to show that a failed apply leaves it in place, with the
  // pending record still in it for another try.
  TKVRCursor* Cache = DataSet.Handle();
  const auto [Message, Code] = ComponentFailure([&] { DataSet.ApplyCachedUpdates(); });
  EXPECT_EQ(Code, 1305) << Message;
  // The message names the key value that clashed, so a user can find the record.
  EXPECT_NE(Message.find("Duplicate key 50"), std::string::npos) << Message;
  EXPECT_TRUE(DataSet.CachingUpdates());
  EXPECT_EQ(DataSet.Handle(), Cache);
  EXPECT_EQ(DataSet.State(), dsBrowse);
  EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"1=7/a", "2=8/b", "3=9/c", "50=5/new"}));
  // Merging the duplicate insert into the row there succeeds.
  DataSet.ApplyCachedUpdates(TKVRApplyCachedUpdatesOptions{acMergeDuplicateInserts});
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1=7/a", "2=8/b", "3=9/c", "50=5/new"}));
}

TEST_F(KVRDataSetEditTest, FiltersAreParkedWhileCaching) {
  Start(csUnicode);
  Run(CreateItems);
  Run(FillItems);
  TTestDataSet DataSet(Table(u"Items"));
  // The two filters work together: the text drops record 1, whose Qty is 7, and the handler drops
  // record 3, which leaves only record 2.
  DataSet.SetFilterText(u"\"Qty\" > 7");
  DataSet.SetFiltered(true);
  DataSet.OnFilterRecord = [](TDataSet& D, bool& Accept) { Accept = D.FieldByName(u"ID")->AsInteger() != 3; };
  DataSet.Open();
  ASSERT_EQ(Records(DataSet), (std::vector<std::string>{"2=8/b"}));
  // Cancelling runs first because it leaves the table as it was; applying changes record 2 for
  // good and hides it from the filters.
  for (bool Apply : {false, true}) {
    SCOPED_TRACE(Apply ? "applied" : "cancelled");
    // The cache holds the rows the filters showed, and no filter judges it: a change that the
    // filters would hide stays in view.
    DataSet.BeginCachedUpdates();
    EXPECT_FALSE(DataSet.Filtered());
    EXPECT_EQ(DataSet.Filter(), u"");
    EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"2=8/b"}));
    DataSet.Edit();
    DataSet.FieldByName(u"Qty")->SetAsInteger(1);
    DataSet.Post();
    EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"2=1/b"}));
    if (Apply)
      DataSet.ApplyCachedUpdates();
    else
      DataSet.CancelCachedUpdates();
    EXPECT_TRUE(DataSet.Filtered());
    EXPECT_EQ(DataSet.Filter(), u"\"Qty\" > 7");
    EXPECT_TRUE(static_cast<bool>(DataSet.OnFilterRecord));
    // Once applied, record 2 has Qty 1 and fails the restored text filter, so nothing is left to
    // show. After the cancel it is 8 again and stays visible.
    EXPECT_EQ(Records(DataSet), Apply ? std::vector<std::string>{} : std::vector<std::string>{"2=8/b"});
  }
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1=7/a", "2=1/b", "3=9/c"}));
  // Off again, every row shows.
  DataSet.SetFiltered(false);
  EXPECT_EQ(Records(DataSet), (std::vector<std::string>{"1=7/a", "2=1/b", "3=9/c"}));
}

// ---- In memory: a begin that fails ----

// Integer rows whose cache cursor is made by StartCachedUpdates and may be told to fail.
class TCachingListCursor : public TListCursor {
 public:
  using TListCursor::TListCursor;
  // The cache cursor is created once and used again by later begins, and this cursor goes on
  // owning it; the caller gets a plain pointer it must not free.
  TKVRCursor* StartCachedUpdates() override {
    if (StartFails) throw EKVRException(1000, u"Kestrel Error #1000 no cache");
    if (!Cache) Cache = std::make_unique<TListCursor>(static_cast<int32_t>(Values.size()));
    // Handed over again on each start, so a test can change or clear the fault between two begins
    // although the cache stays the same.
    Cache->Fail = CacheFail;
    return Cache.get();
  }
  // Only counts. The cache itself lives on until this cursor is freed.
  void CancelCachedUpdates() override {
    if (Cancels != nullptr) ++*Cancels;
  }
  std::unique_ptr<TListCursor> Cache;
  // Called with the name of the cache operation about to run; throwing from it makes that
  // operation fail.
  std::function<void(const std::string&)> CacheFail;
  bool StartFails = false;
  // Counted where the test keeps it: closing frees the cursor.
  int32_t* Cancels = nullptr;
};

TEST(KVRDataSetCachingTest, ABeginThatFailsLeavesTheDataSetOnItsOwnCursor) {
  // Points into a cursor the data set owns, so it is valid only while the data set is open.
  TCachingListCursor* Made = nullptr;
  int32_t Cancels = 0;
  TTestDataSet DataSet([&] {
    auto Cursor = std::make_unique<TCachingListCursor>(6);
    Cursor->Cancels = &Cancels;
    Made = Cursor.get();
    return Cursor;
  });
  TWindow Window(DataSet, 3);
  DataSet.SetFilterText(u"\"N\" > 0");
  DataSet.SetFiltered(true);
  DataSet.Open();
  // Moved off the first record so that the begin fails from the middle of the list; rows hold 10,
  // 20, 30 and so on, which puts 30 third.
  DataSet.MoveBy(2);
  ASSERT_EQ(DataSet.FieldByName(u"N")->AsInteger(), 30);
  TKVRCursor* Base = DataSet.Handle();
  // The faults hit ever later steps: making the cache, moving to its first record and reading that
  // record. After each one the data set must be back on its own cursor with its filter, ready for
  // the next case.
  struct {
    const char* Label;
    bool StartFails;
    const char* CacheFails;  // the cache operation that fails; nullptr for none
  } const Cases[] = {
      {"the cache cannot be made", true, nullptr},
      {"the move to the cache's first record fails", false, "First"},
      {"reading the cache's first record fails", false, "Read"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    Made->StartFails = C.StartFails;
    const std::string Failing = C.CacheFails ? C.CacheFails : "";
    Made->CacheFail = [Failing](const std::string& Operation) {
      if (Operation == Failing) throw EKVRException(1000, u"Kestrel Error #1000 broken cache");
    };
    EXPECT_EQ(ComponentFailure([&] { DataSet.BeginCachedUpdates(); }).second, 1000);
    EXPECT_FALSE(DataSet.CachingUpdates());
    EXPECT_FALSE(DataSet.CachedUpdatesModified());
    EXPECT_EQ(DataSet.Handle(), Base);
    EXPECT_TRUE(DataSet.Filtered());
    EXPECT_EQ(DataSet.Filter(), u"\"N\" > 0");
    EXPECT_TRUE(DataSet.Active());
    // The window is whole again and the cursor its own.
    DataSet.First();
    std::vector<int32_t> Seen;
    // A walk over six rows with a window of three has to fetch through the cursor, so a data set
    // left on the cache or with a damaged window would show up here.
    for (; !DataSet.Eof(); DataSet.Next()) Seen.push_back(DataSet.FieldByName(u"N")->AsInteger());
    EXPECT_EQ(Seen, (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
  }
  // Begun for real, then closed: the cache is dropped and the cursor closed is the data set's own.
  Made->StartFails = false;
  Made->CacheFail = nullptr;
  // Taken just before the real begin, so that cancels made during the failed ones do not count.
  const int32_t CancelsBefore = Cancels;
  DataSet.BeginCachedUpdates();
  EXPECT_TRUE(DataSet.CachingUpdates());
  EXPECT_EQ(DataSet.Handle(), Made->Cache.get());
  EXPECT_FALSE(DataSet.Filtered());
  DataSet.Close();
  EXPECT_FALSE(DataSet.CachingUpdates());
  // Read from the test's own counter because Close has freed the cursor and Made no longer points
  // to anything.
  EXPECT_EQ(Cancels, CancelsBefore + 1);
  EXPECT_EQ(DataSet.Handle(), nullptr);
}

// ---- In memory: the error rule of each editing operation ----

// Integer rows whose editing calls are logged and may fail like the reads.
class TEditListCursor : public TListCursor {
 public:
  using TListCursor::TListCursor;
  // A read that also locks is logged as EditRead, so a fault can hit the read that starts an edit
  // without touching plain reads. The base read follows in both cases.
  void GetCurrentRow(TKVRCursorRow& Row, bool LockIt) override {
    if (LockIt) Note("EditRead");
    TListCursor::GetCurrentRow(Row, LockIt);
  }
  bool Insert(TKVRCursorRow& Row) override {
    // Noted before the value is stored, so a fault here leaves the list unchanged. A successful
    // insert goes to the end, wherever the data set stood.
    Note("Insert");
    Values.push_back(Row.Values().Items(0)->AsInteger());
    return true;
  }
  // Logs the call and changes nothing in Values, as the tests judge an update by its outcome and
  // the data set's state.
  bool Update(TKVRCursorRow&) override {
    Note("Update");
    return true;
  }
  void Cancel(TKVRCursorRow&) override { Note("Cancel"); }
  bool Refresh() override {
    Note("Refresh");
    return false;
  }
  void LockRow(TKVRCursorRow& Row, int32_t RetryCount, int32_t WaitTime) override {
    Note("LockRow");
    TListCursor::LockRow(Row, RetryCount, WaitTime);
  }
  void UnlockRow(TKVRCursorRow& Row) override {
    Note("UnlockRow");
    TListCursor::UnlockRow(Row);
  }
  void UnlockAllRows() override {
    Note("UnlockAllRows");
    TListCursor::UnlockAllRows();
  }

 private:
  // Every logged operation runs through here before it has any effect, which is what lets a test
  // stop it by throwing from Fail.
  void Note(const std::string& Operation) {
    Log.push_back(Operation);
    if (Fail) Fail(Operation);
  }
};

// efAbort throws an EKVRAbortException, the silent kind, and efEngine an EKVRException with code
// 1005.
enum TEditFault : uint8_t { efAbort, efEngine };

// "abort", "EKVRError <code> <component>", another failure's message, or "" for none.
template <class F>
std::string EditOutcome(F&& Call) {
  try {
    Call();
  } catch (const EAbort&) {
    return "abort";
  } catch (const EKVRError& E) {
    return "EKVRError " + std::to_string(E.ErrorCode()) + " " + U8(E.ComponentName());
  } catch (const Exception& E) {
    return U8(E.Message());
  }
  return "";
}

TEST(KVRDataSetEditRuleTest, AbortsAreSilentOrSwallowedAndEngineErrorsRaised) {
  // Engine errors surface every time as EKVRError 1005 naming the data set. Aborts differ: edits,
  // posts, deletes and locking pass them on, while Cancel, Refresh and the unlocks swallow them.
  // PSReset raises an abort although it uses the same cursor call as Refresh. A failed post stays
  // in its editing state; a Cancel stopped by an engine error stays in dsEdit, but an aborted one
  // still ends in dsBrowse.
  struct {
    const char* Operation;
    const char* CursorCall;
    TEditFault Fault;
    const char* Outcome;
    TDataSetState After;
  } const Cases[] = {
      {"Edit", "EditRead", efAbort, "abort", dsBrowse},
      {"Edit", "EditRead", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"Post edit", "Update", efAbort, "abort", dsEdit},
      {"Post edit", "Update", efEngine, "EKVRError 1005 Items", dsEdit},
      {"Post insert", "Insert", efAbort, "abort", dsInsert},
      {"Post insert", "Insert", efEngine, "EKVRError 1005 Items", dsInsert},
      {"Copy on insert", "Read", efAbort, "abort", dsBrowse},
      {"Copy on insert", "Read", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"Delete", "Delete", efAbort, "abort", dsBrowse},
      {"Delete", "Delete", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"Cancel", "Cancel", efAbort, "", dsBrowse},
      {"Cancel", "Cancel", efEngine, "EKVRError 1005 Items", dsEdit},
      {"Refresh", "Refresh", efAbort, "", dsBrowse},
      {"Refresh", "Refresh", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"LockCurrentRecord", "LockRow", efAbort, "abort", dsBrowse},
      {"LockCurrentRecord", "LockRow", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"UnlockCurrentRecord", "UnlockRow", efAbort, "", dsBrowse},
      {"UnlockCurrentRecord", "UnlockRow", efEngine, "EKVRError 1005 Items", dsBrowse},
      {"UnlockAllRecords", "UnlockAllRows", efAbort, "", dsBrowse},
      {"UnlockAllRecords", "UnlockAllRows", efEngine, "EKVRError 1005 Items", dsBrowse},
      // A provider's reset looks for changes through the cursor.
      {"PSReset", "Refresh", efAbort, "abort", dsBrowse},
      {"PSReset", "Refresh", efEngine, "EKVRError 1005 Items", dsBrowse},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Operation) + (C.Fault == efAbort ? " abort" : " engine error"));
    TEditListCursor* Cursor = nullptr;
    // A new data set and cursor for each case, so no state or half-finished edit carries over.
    TTestDataSet DataSet([&] {
      auto Made = std::make_unique<TEditListCursor>(5);
      Cursor = Made.get();
      return Made;
    });
    DataSet.SetName(u"Items");
    TWindow Window(DataSet, 3);
    DataSet.Open();
    DataSet.MoveBy(2);
    ASSERT_EQ(DataSet.FieldByName(u"N")->AsInteger(), 30);
    const std::string Operation = C.Operation;
    // The state the operation starts from.
    if (Operation == "Post edit" || Operation == "Cancel") DataSet.Edit();
    if (Operation == "Post insert") {
      DataSet.Insert();
      DataSet.FieldByName(u"N")->SetAsInteger(25);
    }
    if (Operation == "Copy on insert") DataSet.SetCopyOnAppend(true);
    const std::string Failing = C.CursorCall;
    const TEditFault Fault = C.Fault;
    // Once, as a cancelled progress or a lost row fails one call.
    Cursor->Fail = [Failing, Fault, Fired = false](const std::string& Called) mutable {
      if (Called != Failing || Fired) return;
      Fired = true;
      if (Fault == efAbort) throw EKVRAbortException(u"Cancelled");
      throw EKVRException(1005, u"The row is locked");
    };
    std::string Got;
    if (Operation == "Edit") Got = EditOutcome([&] { DataSet.Edit(); });
    if (Operation == "Post edit" || Operation == "Post insert") Got = EditOutcome([&] { DataSet.Post(); });
    if (Operation == "Copy on insert") Got = EditOutcome([&] { DataSet.Insert(); });
    if (Operation == "Delete") Got = EditOutcome([&] { DataSet.Delete(); });
    if (Operation == "Cancel") Got = EditOutcome([&] { DataSet.Cancel(); });
    if (Operation == "Refresh") Got = EditOutcome([&] { DataSet.Refresh(); });
    if (Operation == "LockCurrentRecord") Got = EditOutcome([&] { DataSet.LockCurrentRecord(); });
    if (Operation == "UnlockCurrentRecord") Got = EditOutcome([&] { DataSet.UnlockCurrentRecord(); });
    if (Operation == "UnlockAllRecords") Got = EditOutcome([&] { DataSet.UnlockAllRecords(); });
    if (Operation == "PSReset") Got = EditOutcome([&] { DataSet.PSReset(); });
    EXPECT_EQ(Got, C.Outcome);
    EXPECT_EQ(DataSet.State(), C.After);
    // The window still shows the record the operation started on.
    Cursor->Fail = nullptr;
    // Cases that end in dsEdit or dsInsert skip this check, as their record is still open; the
    // Cancel below closes it, now that the fault has been removed. Reading 20 after Prior shows
    // that the neighbouring record is intact too.
    if (DataSet.State() == dsBrowse) {
      EXPECT_EQ(DataSet.FieldByName(u"N")->AsInteger(), 30);
      DataSet.Prior();
      EXPECT_EQ(DataSet.FieldByName(u"N")->AsInteger(), 20);
    }
    DataSet.Cancel();
  }
}

// ---- Update object ----

class TTestUpdateObject : public TKVRDataSetUpdateObject {
 public:
  // Only stores the link it is given. Keeping both sides in step is left to the data set, which is
  // what the test below checks.
  TTestUpdateObject() : TKVRDataSetUpdateObject(nullptr) {}
  TDataSet* DataSet() const override { return FDataSet; }
  void SetDataSet(TDataSet* Value) override { FDataSet = Value; }

 private:
  TDataSet* FDataSet = nullptr;
};

TEST(KVRDataSetUpdateObjectTest, OneObjectServesOneDataSetAndEitherMayGoFirst) {
  // Held by unique_ptr so that the test chooses which side is freed first. The data sets have no
  // factory because they are never opened.
  auto First = std::make_unique<TTestDataSet>(nullptr);
  auto Second = std::make_unique<TTestDataSet>(nullptr);
  auto Object = std::make_unique<TTestUpdateObject>();
  First->SetUpdateObject(Object.get());
  EXPECT_EQ(Object->DataSet(), First.get());
  // Object still serves First at this point, so handing it to Second must also clear First's link.
  Second->SetUpdateObject(Object.get());
  EXPECT_EQ(First->UpdateObject(), nullptr);
  EXPECT_EQ(Second->UpdateObject(), Object.get());
  EXPECT_EQ(Object->DataSet(), Second.get());
  // Taking another object lets the first one go.
  auto Another = std::make_unique<TTestUpdateObject>();
  Second->SetUpdateObject(Another.get());
  EXPECT_EQ(Object->DataSet(), nullptr);
  EXPECT_EQ(Another->DataSet(), Second.get());
  // Freeing the object clears the data set's link; freeing the data set clears the object's.
  Another.reset();
  EXPECT_EQ(Second->UpdateObject(), nullptr);
  First->SetUpdateObject(Object.get());
  First.reset();
  EXPECT_EQ(Object->DataSet(), nullptr);
  Second->SetUpdateObject(Object.get());
  Object.reset();
  EXPECT_EQ(Second->UpdateObject(), nullptr);
  // Its object is already gone, so this relies on the link having been cleared when the object was
  // freed.
  Second.reset();
}

// ---- Provider support and parameters ----

class TParamDataSet : public TTestDataSet {
 public:
  // The using declaration below makes AddParam callable from the test.
  TParamDataSet() : TTestDataSet(nullptr) {}
  using TKVRDataSet::AddParam;
};

TEST(KVRDataSetProviderTest, UpdateErrorsCarryTheEngineCodes) {
  TTestDataSet DataSet(nullptr);
  DataSet.SetName(u"Items");
  const EUpdateError Earlier(u"earlier", u"", 77, 0, nullptr);
  // The exception is built without the engine prefix, yet the update error's message below starts
  // with Kestrel Error #1005.
  const std::exception_ptr Locked =
      std::make_exception_ptr(EKVRException(1005, u"Cannot lock the row in the table T"));
  const EUpdateError First = DataSet.PSGetUpdateException(Locked, &Earlier);
  EXPECT_EQ(First.ErrorCode(), 1005);
  EXPECT_EQ(First.PreviousError(), 77);
  EXPECT_EQ(U8(First.Message()), "Kestrel Error #1005 Cannot lock the row in the table T");
  EXPECT_EQ(U8(First.ComponentName()), "Items");
  try {
    // The original exception is kept and can be thrown again with its own type; were it another
    // type, it would escape this handler and fail the test.
    std::rethrow_exception(First.OriginalException());
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1005);
  }
  // Passed on by the components, the failure keeps its code; a chain counts from the one before.
  const std::exception_ptr Passed =
      std::make_exception_ptr(EKVRError(EKVRException(1004, u"duplicate")));
  // First becomes the previous error here, so its 1005 moves to PreviousError, just as the 77 did
  // one step earlier.
  const EUpdateError Second = DataSet.PSGetUpdateException(Passed, &First);
  EXPECT_EQ(Second.ErrorCode(), 1004);
  EXPECT_EQ(Second.PreviousError(), 1005);
  // An exception from outside the engine has no code, so it gives 0 and keeps its own text; with
  // no earlier error PreviousError is 0 as well.
  const EUpdateError Plain = DataSet.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("odd")), nullptr);
  EXPECT_EQ(Plain.ErrorCode(), 0);
  EXPECT_EQ(Plain.PreviousError(), 0);
  EXPECT_EQ(U8(Plain.Message()), "odd");
  EXPECT_TRUE(DataSet.PSIsSQLSupported());
}

TEST(KVRDataSetProviderTest, TheUpdateRecordHandlerDecides) {
  TTestDataSet DataSet(nullptr);
  TTestDataSet Delta(nullptr);
  // Without a handler the answer is false, meaning the record was not applied here.
  EXPECT_FALSE(DataSet.PSUpdateRecord(ukModify, Delta));
  // Captured by reference, so the loop can change what the handler answers without installing it
  // again.
  TUpdateAction Answer = uaApplied;
  std::vector<std::string> Calls;
  DataSet.OnUpdateRecord = [&](TDataSet& D, TUpdateKind Kind, TUpdateAction& Action) {
    // Logs the action as it arrives, before overwriting it, which shows that it is preset to
    // uaFail; a handler that leaves it alone thereby reports a failure.
    Calls.push_back(std::to_string(Kind) + (&D == &Delta ? " delta" : " other") + (Action == uaFail ? " fail" : " ?"));
    Action = Answer;
  };
  // Only uaApplied gives true. The other four return false without raising, uaAbort included.
  const struct {
    TUpdateAction Answer;
    TUpdateKind Kind;
    bool Applied;
  } Cases[] = {{uaApplied, ukInsert, true}, {uaSkip, ukDelete, false}, {uaFail, ukModify, false},
               {uaAbort, ukInsert, false}, {uaRetry, ukModify, false}};
  for (const auto& C : Cases) {
    Answer = C.Answer;
    EXPECT_EQ(DataSet.PSUpdateRecord(C.Kind, Delta), C.Applied) << int(C.Answer);
  }
  // The leading numbers are the update kinds in case order: 1 for insert, 2 for delete and 0 for
  // modify.
  EXPECT_EQ(Calls, (std::vector<std::string>{"1 delta fail", "2 delta fail", "0 delta fail", "1 delta fail",
                                             "0 delta fail"}));
}

TEST(KVRDataSetProviderTest, AddParamTakesTheKindOfTheEngineParameter) {
  TParamDataSet DataSet;
  TParams Params;
  // Kinds 1 to 4 each have a parameter type; the values just outside that range, 0 and 5, both
  // become ptUnknown instead of raising.
  const struct {
    const char16_t* Name;
    int32_t EngineKind;
    TParamType Expected;
  } Cases[] = {{u"In", 1, ptInput},      {u"Out", 2, ptOutput}, {u"Both", 3, ptInputOutput},
               {u"Result", 4, ptResult}, {u"None", 0, ptUnknown}, {u"Odd", 5, ptUnknown}};
  for (const auto& C : Cases) DataSet.AddParam(C.Name, C.EngineKind, Params);
  // An ASSERT because the loop below uses the parameter index to read Cases, which has six
  // entries; each AddParam call adds one parameter at the end, so the two orders match.
  ASSERT_EQ(Params.Count(), 6);
  for (int32_t I = 0; I < Params.Count(); ++I) {
    EXPECT_EQ(U8(Params.Items(I)->Name()), U8(Cases[I].Name));
    EXPECT_EQ(Params.Items(I)->ParamType(), Cases[I].Expected) << I;
  }
}

}  // namespace
}  // namespace kvr::test
