// The framework's stores: texts under names, table-name entries, explain-once on the test clock, and
// the lookup-list cache filled over a real engine table through a query data set standing in for the
// database object's shared query.
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/components/kvrquery_fixtures.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwenginequery.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Feeds the stores and reads their entries back, and uses the test clock and the message history
// to see what the user was shown. For the lookup lists, LookupListTest builds a small table, wraps
// a query in a runner and installs it as the framework's services, so that ReturnStore and
// ReturnStoreWithObjectIDs run real SQL. The runner's Runs and Closes counters then tell a cached
// answer from a new query and show that the query was closed. Setting up the services comes last
// and undoing them comes first.
class StoresTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
  }
};

TEST_F(StoresTest, StringStoreKeepsTheFirstTextOfAName) {
  TfwStringStore Store;
  Store.AddStringPair(u"Customers", u"SELECT * FROM Customers");
  Store.AddStringPair(u"Orders", u"SELECT *\rFROM Orders\rWHERE Open");
  // Names are compared without regard to case, so this counts as a second Customers and is
  // dropped: the count stays 2 and the first SQL survives.
  Store.AddStringPair(u"CUSTOMERS", u"SELECT 1");
  ASSERT_EQ(Store.Count(), 2);
  EXPECT_EQ(Store.ReturnContent(u"customers"), u"SELECT * FROM Customers");
  EXPECT_EQ(Store.ReturnContent(u"Missing"), u"");
  EXPECT_EQ(Store.GetContent(1), u"SELECT *\rFROM Orders\rWHERE Open");
  EXPECT_THROW(Store.GetContent(2), ERangeError);
  // Carriage returns inside a text come out as HTML line breaks, which is why the Orders entry was
  // added with two of them.
  EXPECT_EQ(U8(Store.AllResources()),
            "<html><body> <b> Customers</b><br> SQL: SELECT * FROM Customers<hr></p>"
            " <b> Orders</b><br> SQL: SELECT *<br>FROM Orders<br>WHERE Open<hr></p></body></html>");
  EXPECT_EQ(U8(TfwStringStore().AllResources()), "<html><body></body></html>");
}

TEST_F(StoresTest, TableNameStoreKeepsDuplicatesInOrder) {
  TfwIDTableNameResStrStore Store;
  Store.AddIDTableNameContent(7, u"Customers", u"Name");
  Store.AddPair(u"Orders", 12);
  // A repeated name is a new entry here, unlike in the string store. The negative ID also shows
  // that entries stay in the order added and are not sorted by ID.
  Store.AddIDTableNameContent(-3, u"Customers", u"City");
  ASSERT_EQ(Store.Count(), 3);
  const std::tuple<int32_t, std::u16string, std::u16string> Expected[] = {
      {7, u"Customers", u"Name"}, {12, u"Orders", u""}, {-3, u"Customers", u"City"}};
  for (int32_t I = 0; I < 3; ++I) {
    EXPECT_EQ(Store.GetID(I), std::get<0>(Expected[I]));
    EXPECT_EQ(Store.GetTableName(I), std::get<1>(Expected[I]));
    EXPECT_EQ(Store.GetContent(I), std::get<2>(Expected[I]));
  }
  EXPECT_THROW(Store.GetID(3), ERangeError);
}

TEST_F(StoresTest, ExplainOnceShowsEachReferenceOnceAndWaitsASecond) {
  TfwExplainOnce Explain;
  // Check blocks while the message is shown, so the clock is read before and after to measure the
  // whole wait.
  const uint32_t Start = TestClock().TickCount();
  Explain.Check(u"Grid", u"Drag a column heading here to group by it.");
  ASSERT_NE(TimedMessageForm(), nullptr);
  const uint32_t FirstWait = TestClock().TickCount() - Start;
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), 1);
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"Drag a column heading here to group by it.");
  // The message's own time, then one more second.
  EXPECT_EQ(FirstWait, TimedMessageInterval(u"Drag a column heading here to group by it.", 0) + 1000);

  const uint32_t Again = TestClock().TickCount();
  // The reference decides, not the text: GRID matches Grid despite the new text, so nothing is
  // shown and the clock does not move.
  Explain.Check(u"GRID", u"Another text");
  EXPECT_EQ(TestClock().TickCount(), Again);
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), 1);

  // The text that was refused under GRID is shown under a new reference, which proves that the
  // refused call stored nothing against it.
  Explain.Check(u"Tree", u"Another text");
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), 2);
  // Another list has its own memory.
  TfwExplainOnce Other;
  Other.Check(u"Grid", u"Third text");
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"Third text");
}

// ---- Lookup lists over an engine database ----

class LookupListTest : public StoresTest {
 protected:
  void SetUp() override {
    StoresTest::SetUp();
    Session = test::StartSessionWithDatabase(Root.get(), Folder.Path());
    Exec(u"CREATE TABLE People (Name VARCHAR(40), ID INTEGER, City VARCHAR(20))");
    // Rows are picked for the edge cases: Bob and Dee have identities that are not positive, Cy
    // has a two-character line break and no city, and Eve has a single line feed.
    Exec(u"INSERT INTO People VALUES ('Ann', 3, 'Oslo'), ('Bob', 0, 'Rome'), ('Cy\r\nLine', 5, NULL),"
         u" ('Dee', -2, 'Nice'), ('Eve\nLF', 8, 'Bonn')");
    Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"D");
    // The runner works on this query and the services on this runner, so they are built in that
    // order and installed last.
    Runner = std::make_unique<TEngineQueryRunner>(*Query);
    Services = std::make_unique<TQueryServices>(Runner.get());
    Previous = SetFrameworkServices(Services.get());
  }
  void TearDown() override {
    // The earlier services go back first, so nothing can reach the runner once it is gone. The
    // runner is released before Root because it refers to the query that Root owns.
    SetFrameworkServices(Previous);
    Runner.reset();
    Root.reset();
    KVRComponentsShutdown();
    StoresTest::TearDown();
  }
  // Runs a statement directly on the engine, past the query and its runner, so the Runs and Closes
  // counters stay untouched. The reference cast throws if the database is not a local one.
  void Exec(std::u16string_view SQL) {
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Setup->Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Setup->Handle()).ExecuteStatement(SQL);
    Session->CloseDatabase(Setup);
  }
  static std::vector<std::string> Items(const TStrings& List) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(U8(List.Strings(I)));
    return Result;
  }
  static std::vector<int32_t> IDs(const TStrings& List) {
    std::vector<int32_t> Result;
    for (int32_t I = 0; I < List.Count(); ++I) {
      auto* Record = dynamic_cast<TfwStringObject*>(List.Objects(I));
      // 999 marks an entry without a record. No row of People has that identity, so it cannot be
      // mistaken for a real one.
      Result.push_back(Record == nullptr ? 999 : Record->ID);
    }
    return Result;
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
  TKVRSession* Session = nullptr;
  TKVRQuery* Query = nullptr;
  std::unique_ptr<TEngineQueryRunner> Runner;
  std::unique_ptr<TQueryServices> Services;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(LookupListTest, OneColumnBeginsWithFiveBlanks) {
  TfwListIDStore Store;
  TStringList& List = Store.ReturnStore(u"SELECT City FROM People WHERE City IS NOT NULL ORDER BY City", false);
  EXPECT_EQ(Items(List), (std::vector<std::string>{"     ", "Bonn", "Nice", "Oslo", "Rome"}));
  TStringList& WithIDs = Store.ReturnStoreWithObjectIDs(u"SELECT Name FROM People WHERE ID > 4 ORDER BY ID", false);
  EXPECT_EQ(Items(WithIDs), (std::vector<std::string>{"     ", "Cy\r\nLine", "Eve\nLF"}));
  // With a single column there is no identity to store, so even this shape attaches no records.
  // Line breaks in the names are kept as well.
  EXPECT_EQ(IDs(WithIDs), (std::vector<int32_t>{999, 999, 999}));
  EXPECT_EQ(Runner->Closes, 2);
}

TEST_F(LookupListTest, TwoColumnsGiveNamesAndPositiveIdentities) {
  TfwListIDStore Store;
  TStringList& List = Store.ReturnStore(u"SELECT Name, ID FROM People ORDER BY Name", false);
  // Bob (0) and Dee (-2) are left out because their identities are not positive. Each line break
  // character becomes one blank, so Cy gets two and Eve one, and every entry stays a single
  // name=value line.
  EXPECT_EQ(Items(List), (std::vector<std::string>{"     =-1", "Ann=3", "Cy  Line=5", "Eve LF=8"}));
  EXPECT_EQ(U8(List.Values(u"Eve LF")), "8");
  EXPECT_EQ(List.NameValueSeparator(), u'=');
  // The message form does not exist until a first message is shown, so a null form also counts as
  // no message.
  EXPECT_EQ(TimedMessageForm() == nullptr ? 0 : TimedMessageForm()->HistoryList->Count(), 0);
}

TEST_F(LookupListTest, ObjectIDsKeepEveryRowWithItsRecord) {
  TfwListIDStore Store;
  TStringList& List = Store.ReturnStoreWithObjectIDs(u"SELECT Name, ID, City FROM People ORDER BY Name", false);
  EXPECT_EQ(Items(List), (std::vector<std::string>{"     ", "Ann", "Bob", "Cy\r\nLine", "Dee", "Eve\nLF"}));
  // Unlike the name=value shape, this one keeps zero and negative identities and the line breaks,
  // and it accepts a third column, which it does not use. The blank first entry carries a record
  // with -1.
  EXPECT_EQ(IDs(List), (std::vector<int32_t>{-1, 3, 0, 5, -2, 8}));
}

TEST_F(LookupListTest, SameSQLRunsOnceUntilNewDataIsAskedFor) {
  TfwListIDStore Store;
  const std::u16string SQL = u"SELECT Name, ID FROM People ORDER BY ID";
  TStringList& First = Store.ReturnStore(SQL, false);
  TStringList& Second = Store.ReturnStore(SQL, false);
  EXPECT_EQ(&First, &Second);
  EXPECT_EQ(Runner->Runs, 1);
  Exec(u"INSERT INTO People VALUES ('Fay', 9, 'Bern')");
  // The new row is not seen yet: the cached list still has the blank entry, Ann, Cy and Eve.
  EXPECT_EQ(Items(Store.ReturnStore(SQL, false)).size(), 4u);
  EXPECT_EQ(Runner->Runs, 1);
  TStringList& Refreshed = Store.ReturnStore(SQL, true);
  // A refresh refills the same list object, so a reference taken earlier stays valid and shows the
  // new rows.
  EXPECT_EQ(&Refreshed, &First);
  EXPECT_EQ(Runner->Runs, 2);
  EXPECT_EQ(Items(Refreshed).back(), "Fay=9");
  // The cache is keyed by the text: another text is a list of its own.
  EXPECT_NE(&Store.ReturnStore(SQL + u" DESC", false), &First);
  EXPECT_EQ(Store.Count(), 2);
}

TEST_F(LookupListTest, OneTextAskedInBothShapesKeepsBoth) {
  TfwListIDStore Store;
  const std::u16string SQL = u"SELECT Name, ID FROM People WHERE ID = 3";
  EXPECT_EQ(IDs(Store.ReturnStoreWithObjectIDs(SQL, false)), (std::vector<int32_t>{-1, 3}));
  EXPECT_EQ(Items(Store.ReturnStore(SQL, false)), (std::vector<std::string>{"     =-1", "Ann=3"}));
  // The third call finds the list of the first one unchanged and runs nothing, so two runs serve
  // three calls. The shape is part of what tells cached lists apart.
  EXPECT_EQ(Items(Store.ReturnStoreWithObjectIDs(SQL, false)), (std::vector<std::string>{"     ", "Ann"}));
  EXPECT_EQ(Runner->Runs, 2);
}

TEST_F(LookupListTest, LowerCaseSelectIsSQLToo) {
  TfwListIDStore Store;
  EXPECT_EQ(Items(Store.ReturnStore(u"select Name, ID from People where ID = 3", false)),
            (std::vector<std::string>{"     =-1", "Ann=3"}));
}

TEST_F(LookupListTest, TextWithoutSelectIsRefusedAndTheListKept) {
  TfwListIDStore Store;
  // The expected dialog has to be scripted before the call that shows it.
  ScriptedDialogs().Expect(dkMessage, u"No SQL supplied to fill list ...");
  TStringList& List = Store.ReturnStore(u"People", false);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(Runner->Runs, 0);
  ScriptedDialogs().VerifyAllUsed();
  ScriptedDialogs().Expect(dkMessage, u"No SQL supplied to fill list ...");
  // The refused text still has its own empty list, and asking for new data returns that same list
  // and shows the message again.
  EXPECT_EQ(&Store.ReturnStore(u"People", true), &List);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(Runner->Runs, 0);
}

TEST_F(LookupListTest, OtherShapesShowTheFormattingMessageAndLeaveTheListEmpty) {
  TfwListIDStore Store;
  // Three columns do not fit the name=value shape. The query has been opened by the time this is
  // noticed, so the close is checked too.
  TStringList& List = Store.ReturnStore(u"SELECT Name, ID, City FROM People", false);
  EXPECT_EQ(List.Count(), 0);
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()),
            "No SQL to create lookup list, or error in SQL formatting. ERR uFrameworkFunctions 2083.");
  EXPECT_EQ(Runner->Closes, 1);
  // A refill of a filled list that now fails leaves it empty as well.
  const std::u16string SQL = u"SELECT Name, ID FROM People";
  EXPECT_EQ(Store.ReturnStore(SQL, false).Count(), 4);
  // Without services the refill cannot run. The list drops its 4 entries instead of keeping stale
  // ones.
  SetFrameworkServices(nullptr);
  EXPECT_EQ(Store.ReturnStore(SQL, true).Count(), 0);
  SetFrameworkServices(Services.get());
}

TEST_F(LookupListTest, DatabaseErrorsReachTheCallerAndTheQueryIsClosed) {
  TfwListIDStore Store;
  EXPECT_ANY_THROW(Store.ReturnStore(u"SELECT Nothing FROM NoSuchTable", false));
  EXPECT_EQ(Runner->Closes, 1);
  EXPECT_FALSE(Query->Active());
  // The same store and query work again after the error: the blank entry and Eve make 2.
  EXPECT_EQ(Store.ReturnStore(u"SELECT Name FROM People WHERE ID = 8", false).Count(), 2);
}

TEST_F(LookupListTest, ProcessWideStoreIsOne) {
  TfwListIDStore* Store = ListIDStore();
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(ListIDStore(), Store);
  Store->ReturnStore(u"SELECT Name FROM People", false);
  FreeListIDStore();
  TfwListIDStore* Again = ListIDStore();
  ASSERT_NE(Again, nullptr);
  // An empty store is what proves a new one was made. Comparing addresses would not, since freed
  // memory can be handed out again.
  EXPECT_EQ(Again->Count(), 0);
}

}  // namespace
}  // namespace kvr
