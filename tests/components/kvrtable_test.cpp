#include "engine/components/kvrtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/dbfields.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {
namespace {

// A session "S" with the database "D" holding Items (ID primary key, Name indexed descending).
class KVRTableTest : public ComponentsTest {
 protected:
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
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
  Table->SetTableName(u"Items");
  Table->SetIndexName(u"NoSuchIndex");
  EXPECT_NE(Failure([&] { Table->Open(); }), "");
  EXPECT_FALSE(Table->Active());
  EXPECT_TRUE(Table->DatabaseFlags().Empty());
}

TEST_F(KVRTableTest, ReadOnlyTableRefusesEdit) {
  TKVRTable* Table = NewTable();
  Table->SetReadOnly(true);
  Table->Open();
  EXPECT_TRUE(Table->Handle()->ReadOnly());
  EXPECT_EQ(Failure([&] { Table->Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(KVRTableTest, KeyRulesOutsideKeyEntry) {
  TKVRTable* Table = NewTable();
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
  Table->Post();
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
  // A cancelled edit leaves the key as it was.
  Table->EditKey();
  Table->IndexFields(0)->SetAsInteger(9);
  Table->Cancel();
  Table->First();
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(KVRTableTest, FindKeyGotoKeyAndGotoNearest) {
  TKVRTable* Table = NewTable();
  Table->Open();
  int32_t Scrolls = 0;
  Table->AfterScroll = [&](TDataSet&) { ++Scrolls; };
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
  EXPECT_EQ(Table->PhysicalRecordCount(), 3);
  // The same range again does not move the table.
  Table->Last();
  Table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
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

// Orders (CustID, No) detailed on Customers by CustID.
class KVRTableDetailTest : public KVRTableTest {
 protected:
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
  EXPECT_EQ(Detail->RecordCount(), 6);
}

TEST_F(KVRTableDetailTest, MasterSourceRefusesACircle) {
  TDataSource* DetailSource = Make<TDataSource>(Root.get());
  DetailSource->SetDataSet(Detail);
  EXPECT_EQ(Failure([&] { Master->SetMasterSource(DetailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(Master->MasterSource(), nullptr);
}

TEST(KVRTableNameTest, SchemaIsTheTextBeforeTheFirstFullStop) {
  struct Case {
    std::u16string Name, Schema, Table;
  };
  for (const Case& C : {Case{u"t", u"", u"t"}, Case{u"s.t", u"s", u"t"}, Case{u"s.t.u", u"s", u"t.u"},
                        Case{u".t", u"", u"t"}}) {
    SCOPED_TRACE(U8(C.Name));
    EXPECT_EQ(TKVRTable::SchemaPart(C.Name), C.Schema);
    EXPECT_EQ(TKVRTable::TablePart(C.Name), C.Table);
  }
}

}  // namespace
}  // namespace kvr::test
