/*
 * Exercises a table component on a small local database, from opening on an index through key
 * searches, ranges, index definitions, provider calls and text file transfer to master-detail
 * links. Most tests take a closed table from NewTable, open it, act on it and read the rows back
 * with IDs or Nos, so the active index and range show up as the order and content of a list. The
 * detail fixture extends the first one with two linked tables, where moving the master resets the
 * detail's range. Setup statements run through a separately opened database that is closed again
 * afterwards.
 */
#include "engine/components/kvrtable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dbfields.h"
#include "platform/data/dbindexdefs.h"
#include "platform/data/dbparams.h"
#include "tests/components/kvrcompsession_fixtures.h"
#include "tests/local/store_fixtures.h"

namespace kvr::test {
namespace {

// A session "S" with the database "D" holding Items (ID primary key, Name indexed descending).
class KVRTableTest : public ComponentsTest {
 protected:
  // The names are chosen so that the two indexes disagree: by ID the rows run 1, 2, 3, while by
  // Name descending they run 'c', 'b', 'a', which is 2, 1, 3. Closing the database and dropping
  // the connections keeps the setup from leaving a reference behind for the tests.
  void SetUp() override {
    ComponentsTest::SetUp();
    Session = NewSession(u"S");
    CreateDatabase(*Session, u"D");
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Run(*Setup, u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(10), PRIMARY KEY (ID))");
    Run(*Setup, u"CREATE INDEX ByName ON Items (Name DESC)");
    Run(*Setup, u"INSERT INTO Items (ID, Name) VALUES (1, 'b'), (2, 'c'), (3, 'a')");
    Session->CloseDatabase(Setup);
    Session->DropConnections();
  }
  TKVRTable* NewTable() {
    TKVRTable* Table = Make<TKVRTable>(Root.get());
    Table->SetSessionName(u"S");
    Table->SetDatabaseName(u"D");
    Table->SetTableName(u"Items");
    return Table;
  }
  // Walks the rows through the active index and range. The walk moves the table to its end, so a
  // check of the current row has to come before this call or position the table again.
  static std::vector<int32_t> IDs(TKVRTable& Table) {
    std::vector<int32_t> Result;
    for (Table.First(); !Table.Eof(); Table.Next()) Result.push_back(Table.FieldByName(u"ID")->AsInteger());
    return Result;
  }

  TKVRSession* Session = nullptr;
};

TEST_F(KVRTableTest, OpensOnTheNamedIndex) {
  struct Case {
    std::u16string Index;
    std::vector<int32_t> Order;
  };
  // An empty index name opens the table in primary key order.
  for (const Case& C : {Case{u"", {1, 2, 3}}, Case{u"ByName", {2, 1, 3}}}) {
    SCOPED_TRACE(U8(C.Index));
    TKVRTable* Table = NewTable();
    Table->SetIndexName(C.Index);
    Table->Open();
    EXPECT_EQ(IDs(*Table), C.Order);
    EXPECT_EQ(Table->PhysicalRecordCount(), 3);
    EXPECT_FALSE(Table->Ranged());
    EXPECT_EQ(Failure([&] { Table->SetTableName(u"Other"); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(Failure([&] { Table->SetExclusive(true); }), "Cannot perform this operation on an open dataset");
    Table->Close();
    EXPECT_FALSE(Table->DatabaseFlags().Contains(dbfOpened));
  }
}

TEST_F(KVRTableTest, MissingTableOrIndexFailsAndGivesTheDatabaseBack) {
  TKVRTable* Table = NewTable();
  Table->SetTableName(u"");
  EXPECT_EQ(Failure([&] { Table->Open(); }), "Missing table name");
  EXPECT_FALSE(Table->Active());
  // Empty flags after a failed opening show that the table no longer holds the database, and the
  // same component can be corrected and tried again.
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  Table->SetTableName(u"Items");
  Table->SetIndexName(u"NoSuchIndex");
  EXPECT_NE(Failure([&] { Table->Open(); }), "");
  EXPECT_FALSE(Table->Active());
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
}

TEST_F(KVRTableTest, ReadOnlyTableRefusesWritesWithTheCursorsError) {
  TKVRTable* Table = NewTable();
  Table->SetReadOnly(true);
  Table->Open();
  EXPECT_TRUE(Table->Handle()->ReadOnly());
  const std::string ReadOnly =
      "kvr 1000: Kestrel Error #1000 An error occurred with the cursor Items (An attempt was made to update a "
      "read-only cursor)";
  EXPECT_EQ(Failure([&] { Table->Edit(); }), ReadOnly);
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_EQ(Failure([&] { Table->Delete(); }), ReadOnly);
  // Unlike Edit and Delete, Insert is let through on a read-only table, and the refusal comes at
  // Post. The table then stays in dsInsert, so Cancel is needed before the rows can be read.
  Table->Insert();
  Table->FieldByName(u"ID")->SetAsInteger(9);
  EXPECT_EQ(Failure([&] { Table->Post(); }), ReadOnly);
  EXPECT_EQ(Table->State(), dsInsert);
  Table->Cancel();
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(KVRTableTest, KeyRulesOutsideKeyEntry) {
  TKVRTable* Table = NewTable();
  // A closed table has no index fields yet, so even position 0 is out of range.
  EXPECT_EQ(Failure([&] { Table->IndexFields(0); }), "Field index out of range");
  Table->Open();
  EXPECT_EQ(Table->IndexFieldCount(), 1);
  EXPECT_EQ(Table->IndexFields(0)->FieldName(), u"ID");
  EXPECT_EQ(Failure([&] { Table->IndexFields(1); }), "Field index out of range");
  EXPECT_EQ(Failure([&] { Table->KeyFieldCount(); }), "Dataset not in edit or insert mode");
  Table->SetKey();
  EXPECT_EQ(Table->State(), dsSetKey);
  EXPECT_EQ(Table->KeyFieldCount(), 0);
  Table->IndexFields(0)->SetAsInteger(3);
  // In the key entry state Post stores the key and returns to browsing; it writes no row.
  Table->Post();
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
  // A cancelled edit leaves the key as it was.
  Table->EditKey();
  Table->IndexFields(0)->SetAsInteger(9);
  Table->Cancel();
  // Moving to row 1 first makes the search prove itself: it ends on row 3 only if Cancel dropped
  // the 9 and restored the earlier key.
  Table->First();
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(KVRTableTest, FindKeyGotoKeyAndGotoNearest) {
  TKVRTable* Table = NewTable();
  Table->Open();
  int32_t Scrolls = 0;
  Table->AfterScroll = [&](TDataSet&) { ++Scrolls; };
  // ExactAt is the row expected after FindKey, and NearestAt the one after FindNearest, where -1
  // leaves the row unchecked. Key 0 is not found, so the table stays on row 1, and the nearest row
  // is also 1. Key 5 lies beyond the last row.
  struct Case {
    int32_t Key;
    bool Found;
    int32_t ExactAt, NearestAt;
  };
  for (const Case& C : {Case{2, true, 2, 2}, Case{0, false, 1, 1}, Case{5, false, 1, -1}}) {
    SCOPED_TRACE(C.Key);
    Table->First();
    Scrolls = 0;
    EXPECT_EQ(Table->FindKey({Variant::FromInteger(C.Key)}), C.Found);
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), C.ExactAt);
    // A failed exact search leaves the row alone and fires no scroll event, whereas FindNearest
    // fires one for each of these keys.
    EXPECT_EQ(Scrolls, C.Found ? 1 : 0);
    Scrolls = 0;
    Table->FindNearest({Variant::FromInteger(C.Key)});
    EXPECT_EQ(Scrolls, 1);
    if (C.NearestAt > 0) {
      EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), C.NearestAt);
    }
  }
}

TEST_F(KVRTableTest, RangesRestrictTheRowsUntilCancelled) {
  TKVRTable* Table = NewTable();
  Table->Open();
  Table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
  EXPECT_TRUE(Table->Ranged());
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{2, 3}));
  // The physical count ignores the range: three rows are stored although two are visible.
  EXPECT_EQ(Table->PhysicalRecordCount(), 3);
  // The same range again does not move the table.
  Table->Last();
  Table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
  // Applying the range afresh would have put the table on its first row, 2, instead of leaving it
  // on 3.
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
  Table->CancelRange();
  EXPECT_FALSE(Table->Ranged());
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(KVRTableTest, RowIdentityIndexHasNoField) {
  TKVRDatabase* Setup = Session->OpenDatabase(u"D");
  Run(*Setup, u"CREATE TABLE Plain (ID INTEGER)");
  Session->CloseDatabase(Setup);
  TKVRTable* Table = NewTable();
  Table->SetTableName(u"Plain");
  Table->Open();
  // Without an index of its own the table is ordered by the row identity, which has no field.
  ASSERT_EQ(Table->IndexFieldCount(), 1);
  EXPECT_EQ(Failure([&] { Table->IndexFields(0); }), "Cannot access index field '__RowID'");
}

TEST_F(KVRTableTest, IndexDefinitionsAreReadWithoutOpening) {
  TKVRDatabase* Setup = Session->OpenDatabase(u"D");
  Run(*Setup,
      u"CREATE TABLE Defs (ID INTEGER NOT NULL, Code VARCHAR(10), Name VARCHAR(20), Memo VARCHAR(40), "
      u"PRIMARY KEY (ID), CONSTRAINT ByCode UNIQUE (Code))");
  Run(*Setup, u"CREATE INDEX ByName ON Defs (Name COLLATE \"ENU_CI\" DESC, ID)");
  // The text index is created to be left out: four indexes exist on the table, but only three
  // definitions and names are expected below.
  Run(*Setup, u"CREATE TEXT INDEX ByWords ON Defs (Memo)");
  Session->CloseDatabase(Setup);
  TKVRTable* Table = NewTable();
  Table->SetTableName(u"Defs");
  std::vector<std::u16string> Names;
  Table->GetIndexNames(Names);
  EXPECT_FALSE(Table->Active());
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  EXPECT_FALSE(Table->StoreDefs()) << "reading the definitions changes none";
  EXPECT_EQ(Table->FieldDefs().Count(), 4);
  struct Case {
    std::string Fields, DescFields, CaseInsFields;
    bool Primary, Unique;
  };
  // The order matters, since entries are matched by position: primary key, unique constraint, then
  // the plain index. In the last one only Name is descending and case-insensitive, so ID is
  // missing from both of those lists.
  const std::vector<Case> Expected{{"ID", "", "", true, false},
                                   {"Code", "", "", false, true},
                                   {"Name;ID", "Name", "Name", false, false}};
  ASSERT_EQ(Table->IndexDefs().Count(), static_cast<int32_t>(Expected.size()));
  ASSERT_EQ(Names.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    const TIndexDef& Def = *Table->IndexDefs().Items(static_cast<int32_t>(I));
    SCOPED_TRACE(U8(Def.Name()));
    EXPECT_EQ(Names[I], Def.Name());
    EXPECT_EQ(U8(Def.Fields()), Expected[I].Fields);
    EXPECT_EQ(U8(Def.DescFields()), Expected[I].DescFields);
    EXPECT_EQ(U8(Def.CaseInsFields()), Expected[I].CaseInsFields);
    EXPECT_EQ(Def.Options().Contains(ixPrimary), Expected[I].Primary);
    EXPECT_EQ(Def.Options().Contains(ixUnique), Expected[I].Unique);
  }
  EXPECT_EQ(Names[1], u"ByCode");
  EXPECT_EQ(Names[2], u"ByName");
  // The provider's key is the unique index: a primary key carries only the primary option.
  EXPECT_EQ(Table->PSGetKeyFields(), u"Code");
  EXPECT_EQ(Table->PSGetIndexDefs(TIndexOptions{ixUnique})->Count(), 1);
  // An empty set of options does not filter, so all three definitions come back.
  EXPECT_EQ(Table->PSGetIndexDefs(TIndexOptions{})->Count(), 3);
  struct Order {
    std::u16string IndexName, IndexFieldNames;
    std::string Fields;
  };
  // Memo leads only the text index, which is not among the definitions, so the default order falls
  // back to the primary key on ID.
  for (const Order& O : {Order{u"", u"", "ID"}, Order{u"ByName", u"", "Name;ID"}, Order{u"", u"Code", "Code"},
                         Order{u"", u"Memo", "ID"}}) {
    SCOPED_TRACE(U8(O.IndexName + O.IndexFieldNames));
    // One text holds either choice.
    if (O.IndexFieldNames.empty())
      Table->SetIndexName(O.IndexName);
    else
      Table->SetIndexFieldNames(O.IndexFieldNames);
    std::unique_ptr<TIndexDef> Default = Table->PSGetDefaultOrder();
    ASSERT_NE(Default, nullptr);
    EXPECT_EQ(U8(Default->Fields()), O.Fields);
  }
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  // The loop ended with Memo as the chosen index field. Setting an empty index name clears that
  // choice too, so the table opens in primary key order.
  Table->SetIndexName(u"");
  Table->Open();
  EXPECT_FALSE(Table->StoreDefs()) << "nor does opening";
  Table->Close();
  // A definition changed by the program is one to store with the component.
  Table->IndexDefs().Add(u"Extra", u"Memo");
  EXPECT_TRUE(Table->StoreDefs());
}

TEST_F(KVRTableTest, SwitchingTheIndexWhileOpenKeepsTheRow) {
  TKVRTable* Table = NewTable();
  Table->Open();
  Table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
  // Row 3 is the one each switch below must keep, and it lies inside the range that the first
  // switch has to drop.
  ASSERT_TRUE(Table->FindKey({Variant::FromInteger(3)}));
  struct Case {
    std::u16string IndexName, IndexFieldNames;
    std::vector<int32_t> Order;
    std::u16string KeyField;
  };
  for (const Case& C : {Case{u"ByName", u"", {2, 1, 3}, u"Name"}, Case{u"", u"ID", {1, 2, 3}, u"ID"},
                        Case{u"", u"Name", {2, 1, 3}, u"Name"}, Case{u"", u"", {1, 2, 3}, u"ID"}}) {
    SCOPED_TRACE(U8(C.IndexName + C.IndexFieldNames));
    if (C.IndexFieldNames.empty())
      Table->SetIndexName(C.IndexName);
    else
      Table->SetIndexFieldNames(C.IndexFieldNames);
    EXPECT_EQ(Table->IndexName(), C.IndexName);
    EXPECT_EQ(Table->IndexFieldNames(), C.IndexFieldNames);
    EXPECT_FALSE(Table->Ranged()) << "the range belongs to the old index";
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3) << "the table stays on its row";
    ASSERT_EQ(Table->IndexFieldCount(), 1);
    EXPECT_EQ(Table->IndexFields(0)->FieldName(), C.KeyField);
    EXPECT_TRUE(Table->GetIsIndexField(*Table->FieldByName(C.KeyField)));
    EXPECT_EQ(IDs(*Table), C.Order);
    Table->Last();
    // Searching for the key of the row it stands on checks that keys are now built for the new
    // index.
    ASSERT_TRUE(Table->FindKey({Table->FieldByName(C.KeyField)->AsVariant()}));
    // IDs and Last have moved the table, so this returns it to row 3, whose Name is 'a', as the
    // next case expects to start there.
    ASSERT_TRUE(Table->FindKey({C.KeyField == u"ID" ? Variant::FromInteger(3) : Variant::FromUString(u"a")}));
  }
  // Fields no index begins with: the table stays as it was.
  EXPECT_EQ(Failure([&] { Table->SetIndexFieldNames(u"Nope"); }), "No index for fields 'Nope'");
  EXPECT_TRUE(Table->Active());
  EXPECT_EQ(Table->IndexFieldNames(), u"");
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{1, 2, 3}));
  // A closed table takes field names for its next opening.
  Table->Close();
  // While the table is closed the field names are only kept; the index they select is used at the
  // next Open.
  Table->SetIndexFieldNames(u"Name");
  Table->Open();
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(KVRTableTest, IndexFieldsTakeAnotherFieldsValue) {
  TKVRTable* Table = NewTable();
  TKVRTable* Other = NewTable();
  Table->Open();
  Other->Open();
  ASSERT_TRUE(Other->FindKey({Variant::FromInteger(2)}));
  Table->SetKey();
  // Takes the value from a field of another table, here ID 2, into the key being entered, so the
  // later GotoKey lands on row 2.
  Table->SetIndexFields(0, *Other->FieldByName(u"ID"));
  Table->Post();
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 2);
  EXPECT_EQ(Failure([&] { Table->SetIndexFields(1, *Other->FieldByName(u"ID")); }), "Field index out of range");
}

TEST_F(KVRTableTest, GotoCurrentMovesToTheOtherTablesRow) {
  TKVRDatabase* Setup = Session->OpenDatabase(u"D");
  Run(*Setup, u"CREATE TABLE Others (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  Session->CloseDatabase(Setup);
  TKVRTable* Table = NewTable();
  TKVRTable* Other = NewTable();
  // The same table named in another case.
  Other->SetTableName(u"ITEMS");
  // The two tables use different indexes, so row 3 is last in both orders but is reached by
  // different keys; the test needs the row itself to be matched.
  Other->SetIndexName(u"ByName");
  Table->Open();
  Other->Open();
  ASSERT_TRUE(Other->FindKey({Variant::FromUString(u"a")}));
  std::vector<std::string> Events;
  Table->BeforeScroll = [&](TDataSet&) { Events.push_back("before"); };
  Table->AfterScroll = [&](TDataSet& DataSet) {
    // The ID is read inside the handler to show that the event fires once the table already stands
    // on the new row.
    Events.push_back("after " + std::to_string(DataSet.FieldByName(u"ID")->AsInteger()));
  };
  Table->GotoCurrent(*Other);
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
  EXPECT_EQ(Events, (std::vector<std::string>{"before", "after 3"}));
  TKVRTable* Different = NewTable();
  Different->SetTableName(u"Others");
  Different->Open();
  EXPECT_EQ(Failure([&] { Table->GotoCurrent(*Different); }), "Source and destination tables are incompatible");
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(KVRTableTest, ProviderParamsRangeTheTable) {
  TKVRTable* Table = NewTable();
  TParams Params(nullptr);
  // A parameter without a name is matched to the index field by position, so the value 2 ranges on
  // ID from 2 to 2. PSSetParams also opens the closed table.
  Params.CreateParam(ftInteger, u"", ptInput)->SetValue(Variant::FromInteger(2));
  Table->PSSetParams(&Params);
  EXPECT_TRUE(Table->Active());
  EXPECT_TRUE(Table->Ranged());
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{2}));
  TParams Named(nullptr);
  Named.CreateParam(ftInteger, u"ID", ptInput)->SetValue(Variant::FromInteger(3));
  Table->PSSetParams(&Named);
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{3}));
  // A null list lifts the range and leaves the table open with its rows back.
  Table->PSSetParams(nullptr);
  EXPECT_FALSE(Table->Ranged());
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Table->PSGetTableName(), u"Items");
  // The table name cannot be changed while the table is open, so it is closed before the command
  // text replaces the name. An empty text leaves the name as it is.
  Table->Close();
  Table->PSSetCommandText(u"");
  EXPECT_EQ(Table->TableName(), u"Items");
  Table->PSSetCommandText(u"Other");
  EXPECT_EQ(Table->TableName(), u"Other");
}

TEST_F(KVRTableTest, ExportAndImportReachTheTablesEvents) {
  Session->Handle()->SetProgressInterval(0);
  std::filesystem::create_directories(Folder.Path() + "/files");
  AddStore(LocalManager(*Session), u"Files", u"files", stLocal, true);
  TKVRTable* Table = NewTable();
  Table->Open();
  std::vector<std::string> Status;
  Table->OnStatusMessage = [&](TObject* Sender, const std::u16string& Text) {
    EXPECT_EQ(Sender, Table);
    Status.push_back(U8(Text));
  };
  TKVRTextFileOptions Options;
  // The same options serve Export and Import, so the import reads back the file just written.
  Options.StoreName = u"Files";
  Options.FileName = u"items.csv";
  Table->Export(Options);
  EXPECT_FALSE(Status.empty());
  TKVRSessionManager& Manager = *Session->Handle();
  EXPECT_FALSE(static_cast<bool>(Manager.OnStatusMessage()));
  EXPECT_FALSE(static_cast<bool>(Manager.OnProgress()));
  // Cleared so that the later check can be met only by messages that arrive after the export.
  Status.clear();
  TKVRDatabase* Setup = Session->OpenDatabase(u"D");
  Run(*Setup, u"DELETE FROM Items");
  Session->CloseDatabase(Setup);
  // The rows were deleted through another database component, so the open table is refreshed
  // before the import adds them again.
  Table->Refresh();
  Table->Import(Options);
  EXPECT_FALSE(Status.empty());
  EXPECT_EQ(IDs(*Table), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(static_cast<bool>(Manager.OnStatusMessage()));
}

// Orders (CustID, No) detailed on Customers by CustID.
class KVRTableDetailTest : public KVRTableTest {
 protected:
  // The orders are inserted out of sequence and grouped by the index: customer 1 has 10, 11 and
  // 12, customer 2 has 20 and customer 3 has 30. Both tables stay closed, so a test can change the
  // link before opening them.
  void SetUp() override {
    KVRTableTest::SetUp();
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Run(*Setup, u"CREATE TABLE Customers (CustID INTEGER NOT NULL, PRIMARY KEY (CustID))");
    Run(*Setup, u"INSERT INTO Customers (CustID) VALUES (1), (2), (3)");
    Run(*Setup, u"CREATE TABLE Orders (CustID INTEGER NOT NULL, No INTEGER NOT NULL, PRIMARY KEY (CustID, No))");
    Run(*Setup, u"INSERT INTO Orders (CustID, No) VALUES (1, 10), (1, 11), (3, 30), (2, 20), (1, 12)");
    Session->CloseDatabase(Setup);
    Master = NewTable();
    Master->SetTableName(u"Customers");
    Source = Make<TDataSource>(Root.get());
    Source->SetDataSet(Master);
    Detail = NewTable();
    Detail->SetTableName(u"Orders");
    Detail->SetMasterSource(Source);
    Detail->SetMasterFields(u"CustID");
  }
  // Like IDs, this leaves the table at the end of its range.
  static std::vector<int32_t> Nos(TKVRTable& Table) {
    std::vector<int32_t> Result;
    for (Table.First(); !Table.Eof(); Table.Next()) Result.push_back(Table.FieldByName(u"No")->AsInteger());
    return Result;
  }

  TKVRTable* Master = nullptr;
  TKVRTable* Detail = nullptr;
  TDataSource* Source = nullptr;
};

TEST_F(KVRTableDetailTest, DetailFollowsTheMaster) {
  Master->Open();
  Detail->Open();
  EXPECT_EQ(Detail->GetDataSource(), Source);
  const std::vector<std::vector<int32_t>> Expected{{10, 11, 12}, {20}, {30}};
  for (size_t I = 0; I < Expected.size(); ++I) {
    SCOPED_TRACE(I);
    if (I > 0) Master->Next();
    EXPECT_TRUE(Detail->Ranged());
    // The detail stands on the master's first order.
    EXPECT_EQ(Detail->FieldByName(u"No")->AsInteger(), Expected[I].front());
    EXPECT_EQ(Nos(*Detail), Expected[I]);
  }
  EXPECT_EQ(Detail->PhysicalRecordCount(), 5);
  // A new order gets the master's customer.
  Detail->Insert();
  EXPECT_EQ(Detail->FieldByName(u"CustID")->AsInteger(), 3);
  Detail->FieldByName(u"No")->SetAsInteger(31);
  Detail->Post();
  EXPECT_EQ(Nos(*Detail), (std::vector<int32_t>{30, 31}));
  Master->Close();
  EXPECT_FALSE(Detail->Ranged());
  // With the master closed the range is gone, and the count covers the five original orders and
  // the new 31.
  EXPECT_EQ(Detail->RecordCount(), 6);
}

TEST_F(KVRTableDetailTest, DetailLinkFieldsAreTheMastersAndTheIndexInUse) {
  std::vector<TField*> MasterList, DetailList;
  Master->Open();
  Detail->Open();
  Detail->GetDetailLinkFields(MasterList, DetailList);
  ASSERT_EQ(MasterList.size(), 1u);
  EXPECT_EQ(MasterList[0], Master->FieldByName(u"CustID"));
  // The detail's list holds the whole index in use, not just the linked part: No is included
  // although the master supplies only CustID.
  ASSERT_EQ(DetailList.size(), 2u);
  EXPECT_EQ(DetailList[0], Detail->FieldByName(u"CustID"));
  EXPECT_EQ(DetailList[1], Detail->FieldByName(u"No"));
  Detail->SetMasterSource(nullptr);
  // The lists still hold the fields from the first call, so this also shows that they are emptied
  // when there is no master.
  Detail->GetDetailLinkFields(MasterList, DetailList);
  EXPECT_TRUE(MasterList.empty());
  EXPECT_TRUE(DetailList.empty());
}

TEST_F(KVRTableDetailTest, CachedUpdatesParkAndRestoreTheMasterLinkAndRange) {
  Master->Open();
  Detail->Open();
  // Cancelling comes first because it leaves the orders as they were, so both passes can start
  // from 10, 11 and 12.
  for (const bool Apply : {false, true}) {
    SCOPED_TRACE(Apply);
    Master->First();
    ASSERT_EQ(Nos(*Detail), (std::vector<int32_t>{10, 11, 12}));
    Detail->BeginCachedUpdates();
    EXPECT_EQ(Detail->MasterSource(), nullptr);
    // The master moves without the detail following it.
    Master->Next();
    Detail->First();
    Detail->Edit();
    // The first order changes from 10 to 110. Once applied it sorts behind 11 and 12, and after a
    // cancel it is 10 again.
    Detail->FieldByName(u"No")->SetAsInteger(Detail->FieldByName(u"No")->AsInteger() + 100);
    Detail->Post();
    if (Apply)
      Detail->ApplyCachedUpdates();
    else
      Detail->CancelCachedUpdates();
    EXPECT_EQ(Detail->MasterSource(), Source);
    EXPECT_EQ(Detail->MasterFields(), u"CustID");
    EXPECT_TRUE(Detail->Ranged());
    // The range is the one parked: customer 1's orders, the first one changed when applied.
    EXPECT_EQ(Nos(*Detail), Apply ? (std::vector<int32_t>{11, 12, 110}) : (std::vector<int32_t>{10, 11, 12}));
    // Following the master again.
    Master->Next();
    // The master already moved to customer 2 while the link was parked, so this step takes it to
    // customer 3, whose one order is 30.
    EXPECT_EQ(Nos(*Detail), (std::vector<int32_t>{30}));
  }
}

TEST_F(KVRTableDetailTest, ProviderParamsRangeOnTheLeadingIndexFields) {
  // Orders alone, keyed on (CustID, No): one value ranges on the customer only.
  Detail->SetMasterSource(nullptr);
  TParams Params(nullptr);
  Params.CreateParam(ftInteger, u"", ptInput)->SetValue(Variant::FromInteger(1));
  Detail->PSSetParams(&Params);
  EXPECT_EQ(Nos(*Detail), (std::vector<int32_t>{10, 11, 12}));
  // The list now holds 1 and 11, which fill both index fields and narrow the range to the single
  // order (1, 11).
  Params.CreateParam(ftInteger, u"", ptInput)->SetValue(Variant::FromInteger(11));
  Detail->PSSetParams(&Params);
  EXPECT_EQ(Nos(*Detail), (std::vector<int32_t>{11}));
}

TEST_F(KVRTableDetailTest, MasterSourceRefusesACircle) {
  TDataSource* DetailSource = Make<TDataSource>(Root.get());
  DetailSource->SetDataSet(Detail);
  // Detail already follows Master through Source, so linking Master to Detail would close a loop.
  // The refusal must leave the master's link unset.
  EXPECT_EQ(Failure([&] { Master->SetMasterSource(DetailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(Master->MasterSource(), nullptr);
}

TEST(KVRTableNameTest, SchemaIsTheTextBeforeTheFirstFullStop) {
  struct Case {
    std::u16string Name, Schema, Table;
  };
  // Only the first full stop separates, so "s.t.u" gives the schema "s" and the table "t.u". A
  // leading stop gives an empty schema, the same result as a name without one.
  for (const Case& C : {Case{u"t", u"", u"t"}, Case{u"s.t", u"s", u"t"}, Case{u"s.t.u", u"s", u"t.u"},
                        Case{u".t", u"", u"t"}}) {
    SCOPED_TRACE(U8(C.Name));
    EXPECT_EQ(TKVRTable::SchemaPart(C.Name), C.Schema);
    EXPECT_EQ(TKVRTable::TablePart(C.Name), C.Table);
  }
}

}  // namespace
}  // namespace kvr::test
