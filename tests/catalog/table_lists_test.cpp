// A schema's lists of tables: names unique across its lists in any case, the list of all tables and
// views, the limit of 4096 tables and views, reference lists and their orders, and the information
// tables the lists define.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrtablelists.h"
#include "tests/catalog/catalog_schema_fixture.h"

namespace kvr::test {
namespace {

// ---- Names ----

enum TWhere { InTables, InTemporaryTables };

// One pair of clashing names. First is added to its list successfully, then adding Second to its
// own list must fail with Message.
struct TNameClash {
  TWhere FirstList;
  const char16_t* First;
  TWhere SecondList;
  const char16_t* Second;
  // Quotes the name as the first table spells it, not as the second asks for it, and calls that
  // table temporary or not according to the list it is in.
  const char16_t* Message;
};

class TableNameClash : public testing::TestWithParam<TNameClash> {};

TEST_P(TableNameClash, TheSecondTableIsRefusedAndNothingChanges) {
  const TNameClash& Case = GetParam();
  TCatalogSchemaFixture F;
  // The return type is spelled out because the two branches return different list classes. The
  // common base reference lets the rest of the test treat them alike, and returning by reference
  // keeps it working on the schema's own lists.
  auto ListOf = [&F](TWhere Where) -> TKVRPrivilegedConfigObjects& {
    if (Where == InTables) return F.Default().Tables();
    return F.Default().TemporaryTables();
  };
  auto Make = [&](TWhere Where, const char16_t* Name) {
    std::unique_ptr<TKVRConfigObject> Made(ListOf(Where).GetNewObject(nullptr));
    Made->SetName(Name);
    if (Where == InTemporaryTables) Made->SetTemporary(true);
    static_cast<TKVRBaseTable*>(Made.get())->CreateSystemColumns();
    return Made;
  };
  std::unique_ptr<TKVRConfigObject> First = Make(Case.FirstList, Case.First);
  // Ownership passes to the list after Add has returned. Releasing the pointer earlier would leak
  // the table if Add raised an error.
  ListOf(Case.FirstList).Add(First.get());
  First.release();
  std::unique_ptr<TKVRConfigObject> Second = Make(Case.SecondList, Case.Second);
  // Read after the second table has been made, so that whatever its making does to the counter is
  // not blamed on Add. A refused Add must leave the last ID as it is.
  const int32_t LastID = F.Catalog.LastID();
  int32_t Code = 0;
  // Second stays in its smart pointer: the list refused it, so the test still owns it and frees it
  // at the end.
  EXPECT_EQ(ErrorOf([&] { ListOf(Case.SecondList).Add(Second.get()); }, &Code), Case.Message);
  EXPECT_EQ(Code, KVR_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(F.Default().Tables().Count() + F.Default().TemporaryTables().Count(), 1);
  EXPECT_EQ(F.Catalog.LastID(), LastID);
}

// Covers both orders of the two lists as well as clashes within one list. The last case, "work "
// against "Work", shows that a trailing blank does not make a name different, just as case does
// not.
INSTANTIATE_TEST_SUITE_P(
    AnyCase, TableNameClash,
    testing::Values(
        TNameClash{InTables, u"Customers", InTables, u"CUSTOMERS", u"The table Customers already exists in the schema Default"},
        TNameClash{InTables, u"Customers", InTemporaryTables, u"customers",
                   u"The table Customers already exists in the schema Default"},
        TNameClash{InTemporaryTables, u"Work", InTables, u"WORK",
                   u"The temporary table Work already exists in the schema Default"},
        TNameClash{InTemporaryTables, u"Work", InTemporaryTables, u"work ",
                   u"The temporary table Work already exists in the schema Default"}));

TEST(TableNames, AWorkingCopyEntersTheTemporaryTablesUnderItsTablesName) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* Table = F.AddSchemaTable(u"Customers");
  std::unique_ptr<TKVRConfigObject> Made(F.Default().TemporaryTables().GetNewObject(nullptr));
  auto* Copy = static_cast<TKVRBaseTable*>(Made.get());
  // Marks the object as a working copy, which is what lets a second Customers into the schema. The
  // table added at the end of the test lacks the mark and is refused under the same name.
  Copy->SetMaintenance(true);
  Copy->Assign(*Table, false);
  // The copy shares its table's ID on purpose, so a search of the temporary tables by that ID
  // leads from the table to its working copy.
  Copy->SetID(Table->ID());
  F.Default().TemporaryTables().Add(Copy);
  Made.release();
  EXPECT_EQ(F.Default().TemporaryTables().FindByID(Table->ID(), false), Copy);
  // Although it stands in the temporary tables, the copy calls itself a table, as the original
  // does.
  EXPECT_EQ(Copy->TypeName(), u"table");
  // A temporary table that is no working copy still clashes.
  EXPECT_EQ(ErrorOf([&] { F.AddTableTo(F.Default().TemporaryTables(), u"customers"); }),
            u"The table Customers already exists in the schema Default");
}

TEST(TableNames, RenamingLooksAtEveryListButTheTableItself) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* Orders = F.AddSchemaTable(u"Orders");
  F.AddTableTo(F.Default().TemporaryTables(), u"Work")->SetTemporary(true);
  TKVRBaseTables& Tables = F.Default().Tables();
  // CheckRename tests a name without applying it, so the three calls can reuse the same unchanged
  // table. The clash is found in the temporary tables, although the call goes to the list of
  // stored tables.
  EXPECT_EQ(ErrorOf([&] { Tables.CheckRename(Orders, u"WORK"); }),
            u"The temporary table Work already exists in the schema Default");
  // The new name differs from the current one in case alone. The table being renamed is left out
  // of the search, or changing the case of its own name would be refused.
  EXPECT_EQ(ErrorOf([&] { Tables.CheckRename(Orders, u"orders"); }), u"(none)");
  EXPECT_EQ(ErrorOf([&] { Tables.CheckRename(Orders, u"Lines"); }), u"(none)");
  int32_t Code = 0;
  // A name that starts with a digit is no valid identifier. The message is ignored here, as the
  // code alone tells this error from a name clash.
  ErrorOf([&] { Tables.CheckRename(Orders, u"1bad"); }, &Code);
  EXPECT_EQ(Code, KVR_ERROR_INVALID_IDENTIFIER);
}

// ---- The list of all tables and views ----

TEST(VirtualTables, FollowEveryChangeOfTheTables) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* X = F.AddSchemaTable(u"X");
  F.AddSchemaTable(u"Y");
  TKVRVirtualTables& All = F.Default().VirtualTables();
  EXPECT_EQ(NamesOf(All), (std::vector<std::u16string>{u"X", u"Y"}));
  EXPECT_EQ(All.TypeName(), u"table or view");
  // Remove takes the table out of its list without freeing it, so the test takes over ownership on
  // the next line.
  F.Default().Tables().Remove(X);
  std::unique_ptr<TKVRConfigObject> Dropped(X);
  EXPECT_EQ(NamesOf(All), (std::vector<std::u16string>{u"Y"}));
  // Temporary tables are not among them.
  F.AddTableTo(F.Default().TemporaryTables(), u"Work");
  // Y alone remains counted after Work has been added to the temporary tables.
  EXPECT_EQ(All.Count(), 1);
}

TEST(VirtualTables, SortByLockSlot) {
  TCatalogSchemaFixture F;
  // The second argument is the lock slot. Slots 3, 1, 2 for A, B, C give the order B, C, A, which
  // differs from both the order of adding and the order of names.
  F.AddSchemaTable(u"A", 3);
  F.AddSchemaTable(u"B", 1);
  F.AddSchemaTable(u"C", 2);
  TKVRVirtualTables& All = F.Default().VirtualTables();
  // Sorts the references held by this list. The tables record a position that belongs to the list
  // owning them, and the sort must not rewrite it: C is last here in neither order but still
  // reports position 2.
  All.SortByLockSlot();
  EXPECT_EQ(NamesOf(All), (std::vector<std::u16string>{u"B", u"C", u"A"}));
  // The owning list keeps its order and positions.
  EXPECT_EQ(NamesOf(F.Default().Tables()), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(F.Default().Tables().GetTable(2)->Position(), 2);
}

TEST(SchemaLimit, The4096thTableOrViewIsRefusedBeforeItEntersItsList) {
  TCatalogSchemaFixture F;
  // Fills the schema up to 4095 tables, the highest count it accepts. The next one is refused,
  // with 4096 named in the message.
  for (int32_t I = 1; I <= 4095; ++I) F.AddSchemaTable(u"T" + IntegerToStr(I));
  const std::u16string Limit = u"The maximum number of table or views in the schema Default has been reached (4096)";
  // Add and Insert are separate ways into the list, so the limit is tested on both. As the first
  // refusal leaves nothing behind, the second round starts from the same 4095 tables.
  for (bool Inserting : {false, true}) {
    std::unique_ptr<TKVRConfigObject> Made(F.Default().Tables().GetNewObject(nullptr));
    Made->SetName(u"T4096");
    static_cast<TKVRBaseTable*>(Made.get())->CreateSystemColumns();
    const int32_t LastID = F.Catalog.LastID();
    int32_t Code = 0;
    EXPECT_EQ(ErrorOf(
                  [&] {
                    if (Inserting)
                      F.Default().Tables().Insert(0, Made.get());
                    else
                      F.Default().Tables().Add(Made.get());
                  },
                  &Code),
              Limit);
    EXPECT_EQ(Code, KVR_ERROR_MAXIMUM_REACHED);
    EXPECT_EQ(F.Default().Tables().Count(), 4095);
    // Both lists are counted, because a refusal that came after one of them had taken the table
    // would leave them out of step.
    EXPECT_EQ(F.Default().VirtualTables().Count(), 4095);
    // The qualified call runs the base class's search by name directly, bypassing the version in
    // the table list class. With false as its second argument a missing name gives null instead of
    // an error.
    EXPECT_EQ(F.Default().Tables().TKVRConfigObjects::FindByName(u"T4096", false), nullptr);
    EXPECT_EQ(F.Catalog.LastID(), LastID);
  }
  // Room comes back with a drop.
  TKVRBaseTable* First = F.Default().Tables().GetTable(0);
  // Removing before deleting keeps the lists from holding a freed table. It brings the count down
  // to 4094, so one more table fits.
  F.Default().Tables().Remove(First);
  delete First;
  EXPECT_NE(F.AddSchemaTable(u"T4096"), nullptr);
}

// ---- Reference lists ----

// Customers(Id) with a primary key, Orders referencing it, Lone with no keys, all in the schema.
struct TReferenced : TCatalogSchemaFixture {
  // Tables are made in the order Customers, Orders, Lone but get the lock slots 3, 1, 2. Sorting
  // by ID and sorting by slot therefore give different results, and a test can tell which one was
  // applied.
  TReferenced() {
    Customers = AddSchemaTable(u"Customers", 3);
    TKVRCatalogColumn* Id = AddColumn(Customers, u"Id", dtInteger);
    AddConstraint(Customers, u"PK", ctPrimaryKey, {Id});
    Orders = AddSchemaTable(u"Orders", 1);
    TKVRCatalogColumn* CustomerId = AddColumn(Orders, u"CustomerId", dtInteger);
    AddForeignKey(Orders, u"FK", {CustomerId}, Customers, {Id});
    Lone = AddSchemaTable(u"Lone", 2);
  }
  TKVRBaseTable* Customers;
  TKVRBaseTable* Orders;
  TKVRBaseTable* Lone;
  // A separate list that refers to the schema's tables. As a member it is built after the base
  // class, so Config and Catalog exist by then, and it is destroyed before them.
  TKVRReferencedTables List{&Config, &Catalog};
};

TEST(ReferencedTables, AtEqualTimeStampsADependentTableComesAfter) {
  struct TCase {
    int64_t CustomersStamp, OrdersStamp, LoneStamp;
    std::vector<std::u16string> Sorted;
  };
  // The lower stamp comes first, and dependency settles ties. With 5, 5, 1 Lone leads and
  // Customers precedes Orders, which references it. With 7, 2, 9 the stamps differ, so Orders
  // comes first in spite of its foreign key.
  for (const TCase& Case : {TCase{5, 5, 1, {u"Lone", u"Customers", u"Orders"}},
                            TCase{5, 5, 5, {u"Customers", u"Orders", u"Lone"}},
                            TCase{7, 2, 9, {u"Orders", u"Customers", u"Lone"}}}) {
    TReferenced F;
    F.Customers->SetBatchTimeStamp(Case.CustomersStamp);
    F.Orders->SetBatchTimeStamp(Case.OrdersStamp);
    F.Lone->SetBatchTimeStamp(Case.LoneStamp);
    // Orders is added ahead of Customers, so at equal stamps the sort must actually swap them. A
    // sort that merely kept the order of adding would fail the first two cases.
    for (TKVRBaseTable* Table : {F.Orders, F.Customers, F.Lone}) F.List.Add(Table);
    F.List.SortByTimeStamp();
    EXPECT_EQ(NamesOf(F.List), Case.Sorted) << Case.CustomersStamp << ' ' << Case.OrdersStamp << ' ' << Case.LoneStamp;
  }
}

TEST(ReferencedTables, TablesThatEachDependUponAnyOtherStillSort) {
  // A foreign key to the table itself makes it depend upon every table: two such tables each sort
  // after the other. The sort must still end with every table listed once.
  TCatalogSchemaFixture F;
  TKVRReferencedTables List{&F.Config, &F.Catalog};
  for (const char16_t* Name : {u"A", u"B", u"C", u"D"}) {
    TKVRBaseTable* Table = F.AddSchemaTable(Name);
    TKVRCatalogColumn* Id = F.AddColumn(Table, u"Id", dtInteger);
    TKVRCatalogColumn* Parent = F.AddColumn(Table, u"Parent", dtInteger);
    F.AddConstraint(Table, u"PK", ctPrimaryKey, {Id});
    // The foreign key's target is the table it belongs to, which gives the circular dependency
    // this test needs.
    F.AddForeignKey(Table, u"Up", {Parent}, Table, {Id});
    // C gets stamp 1 and the others 4, so C's place is fixed while A, B and D are tied and each
    // claims to depend upon the others.
    Table->SetBatchTimeStamp(Name[0] == u'C' ? 1 : 4);
    List.Add(Table);
  }
  List.SortByTimeStamp();
  ASSERT_EQ(List.Count(), 4);
  EXPECT_EQ(List.GetTable(0)->Name(), u"C");
  std::vector<std::u16string> Names = NamesOf(List);
  // The order among the tied tables is not promised. Sorting the names first lets the comparison
  // check that no table was lost or listed twice.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"A", u"B", u"C", u"D"}));
}

TEST(ReferencedTables, SortsAndDuplicates) {
  TReferenced F;
  for (TKVRBaseTable* Table : {F.Lone, F.Customers, F.Lone, F.Orders, F.Customers}) F.List.Add(Table);
  // Duplicates are found by comparing neighbours. No two equal entries stand side by side in Lone,
  // Customers, Lone, Orders, Customers, so nothing is removed yet.
  F.List.RemoveDuplicates();
  EXPECT_EQ(F.List.Count(), 5) << "duplicates that are not adjacent stay";
  // Sorting by ID brings equal entries together: Customers, Customers, Orders, Lone, Lone.
  // Removing duplicates then leaves three, which is why the sort has to come first.
  F.List.SortByID();
  F.List.RemoveDuplicates();
  EXPECT_EQ(NamesOf(F.List), (std::vector<std::u16string>{u"Customers", u"Orders", u"Lone"}));
  F.List.SortByLockSlot();
  EXPECT_EQ(NamesOf(F.List), (std::vector<std::u16string>{u"Orders", u"Lone", u"Customers"}));
  EXPECT_EQ(F.List.TypeName(), u"referenced table");
  // Nothing of the reference list moved the tables of the schema.
  EXPECT_EQ(NamesOf(F.Default().Tables()), (std::vector<std::u16string>{u"Customers", u"Orders", u"Lone"}));
  EXPECT_EQ(F.Customers->Position(), 0);
}

TEST(BaseTables, ResetPublishIDsChangesOnlyPublishedTables) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* Published = F.AddSchemaTable(u"Published");
  TKVRBaseTable* Plain = F.AddSchemaTable(u"Plain");
  Published->SetIsPublished(true);
  // Keeps a copy of the ID, as a reference could change along with the table and make the
  // comparison below meaningless.
  const std::u16string Before = Published->PublishID();
  F.Default().Tables().ResetPublishIDs();
  EXPECT_FALSE(Published->PublishID().empty());
  EXPECT_NE(Published->PublishID(), Before);
  // Plain was not published, so the reset must not give it an ID.
  EXPECT_TRUE(Plain->PublishID().empty());
}

TEST(BaseTables, NewTablesMarkTheCatalogButTemporaryOnesDoNot) {
  TCatalogSchemaFixture F;
  // Clears the mark first, so that whatever the set-up did to the catalog does not influence the
  // checks.
  F.Catalog.SetModified(false);
  TKVRBaseTable* Work = F.AddTableTo(F.Default().TemporaryTables(), u"Work");
  EXPECT_FALSE(F.Catalog.Modified());
  // Changing a listed temporary table is a second way to reach the catalog's mark, apart from
  // adding it, and it must leave the mark alone too.
  Work->SetDescription(u"scratch");
  EXPECT_FALSE(F.Catalog.Modified());
  F.AddSchemaTable(u"Kept");
  EXPECT_TRUE(F.Catalog.Modified());
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// ---- Information tables ----

// "Name VarChar(80) ic; ..." for the visible columns of Table, and the names of its visible indexes.
std::u16string DescribeColumns(TKVRBaseTable& Table) {
  std::u16string Result;
  for (int32_t I = 0; I < Table.Columns().Count(); ++I) {
    const TKVRCatalogColumn& Column = *Table.Columns().GetColumn(I);
    // Hidden columns, such as the row ID column, are left out of the text and checked separately
    // by the test.
    if (Column.Hidden()) continue;
    if (!Result.empty()) Result += u"; ";
    Result += Column.Name();
    switch (Column.DataType()) {
      case dtCharacter: Result += u" VarChar(" + IntegerToStr(Column.Length()) + u")"; break;
      case dtLargeObject: Result += Column.SubType() == subCLOB ? u" CLOB" : u" BLOB"; break;
      case dtBoolean: Result += u" Boolean"; break;
      case dtInteger: Result += u" Integer"; break;
      case dtDecimal: Result += u" Decimal(" + IntegerToStr(Column.Scale()) + u")"; break;
      case dtTimeStamp: Result += u" Timestamp"; break;
      // An unexpected type shows up as a question mark in the compared text, so the test fails
      // with a readable difference instead of passing over the column.
      default: Result += u" ?";
    }
    // Appended for a collation that ignores case, whatever the data type. That is how "CreateSQL
    // CLOB ic" differs from "Description CLOB" in the expected texts.
    if (CollationOptionSet(Column.Collation(), CollationIgnoreCase)) Result += u" ic";
  }
  return Result;
}

std::u16string DescribeIndexes(TKVRBaseTable& Table) {
  std::u16string Result;
  for (int32_t I = 0; I < Table.Indexes().Count(); ++I) {
    const TKVRCatalogIndex& Index = *Table.Indexes().GetIndex(I);
    if (Index.Hidden()) continue;
    if (!Result.empty()) Result += u", ";
    // Prints the leading column of the index after its name, as in "Name(Name)".
    Result += Index.Name() + u"(" + Index.IndexColumns().GetIndexColumn(0)->Name() + u")";
  }
  return Result;
}

struct TInfoCase {
  // Points to a function that hands out the definition, so the array of cases stores just an
  // address and the definition is fetched when the test runs.
  const TKVRInfoTable& (*Definition)();
  const char16_t* Columns;
  const char16_t* Indexes;
};

const TInfoCase InfoCases[] = {
    {&TKVRBaseTables::TableDefinition,
     u"Name VarChar(80) ic; Description CLOB; Attributes CLOB; Version Decimal(2); ReadOnly Boolean; Encrypted Boolean; "
     u"RowSize Integer; IndexPageSize Integer; BlobBlockSize Integer; PublishBlockSize Integer; PublishCompression "
     u"Integer; MaxRowBufferSize Integer; MaxIndexBufferSize Integer; MaxBlobBufferSize Integer; MaxPublishBufferSize "
     u"Integer; Published Boolean; PublishedOn Timestamp; PublishID VarChar(60) ic; PublishType VarChar(15) ic; "
     u"DefaultsEnabled Boolean; GeneratedEnabled Boolean; CreateSQL CLOB ic; DropSQL CLOB ic",
     u"Name(Name)"},
    {&TKVRTemporaryTables::TableDefinition,
     u"Name VarChar(80) ic; Description CLOB; Attributes CLOB; Version Decimal(2); ReadOnly Boolean; Encrypted Boolean; "
     u"RowSize Integer; IndexPageSize Integer; BlobBlockSize Integer; MaxRowBufferSize Integer; MaxIndexBufferSize "
     u"Integer; MaxBlobBufferSize Integer",
     u"Name(Name)"},
    {&TKVRTablePrivileges::TableDefinition,
     u"Name VarChar(80) ic; Privilege VarChar(15) ic; GrantedTo VarChar(80) ic; GrantedBy VarChar(80) ic",
     u"Name(Name), GrantedTo(GrantedTo)"},
    {&TKVRSchemaObjects::TableDefinition,
     u"ParentName VarChar(80) ic; ParentType VarChar(30) ic; Name VarChar(80) ic; Type VarChar(30) ic; CreateSQL CLOB ic; "
     u"PostCreateSQL CLOB ic; PreDropSQL CLOB ic; DropSQL CLOB ic",
     u"ParentName(ParentName), ParentType(ParentType), Name(Name), Type(Type)"},
    {&TKVRSchemaDifference::TableDefinition,
     u"ParentName VarChar(80) ic; ParentType VarChar(30) ic; Name VarChar(80) ic; Type VarChar(30) ic; AlterSQL CLOB ic",
     u"ParentName(ParentName), ParentType(ParentType), Name(Name), Type(Type)"},
    {&TKVRSchemas::TableDefinition, u"Name VarChar(80) ic; Description CLOB", u"Name(Name)"},
};

TEST(InformationTables, BuiltOnFirstLookUpWithTheirColumnsIndexesAndFrame) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TCatalogSchemaFixture F(CharacterSet);
    for (const TInfoCase& Case : InfoCases) {
      const TKVRInfoTable& Definition = Case.Definition();
      // Copies the name character by character into a narrow string for the trace, which works
      // because these names are plain ASCII.
      SCOPED_TRACE(std::string(Definition.Name.begin(), Definition.Name.end()));
      TKVRBaseTables& Tables = F.Information().Tables();
      std::unique_ptr<TKVRConfigObject> Made(Tables.GetNewObject(nullptr));
      auto* Table = static_cast<TKVRBaseTable*>(Made.get());
      Table->SetName(Definition.Name);
      Table->SetInternalName(Definition.Name);
      // Links the table to the definition it will be built from. Together with the dynamic
      // creation flag set below, this leaves the table without columns until a look-up asks for
      // it.
      Table->SetTableLoadClass(&Definition);
      Table->SetReadOnly(true);
      Table->SetTemporary(true);
      Table->SetDynamicCreation(true);
      AddTo<TKVRBaseTable>(Tables, std::move(Made));
      EXPECT_EQ(Table->Columns().Count(), 0) << "nothing is built before it is needed";

      // The look-up builds the columns, indexes and constraint as a side effect and must return
      // the very table that was added. The checks below depend on it, hence the assertion that
      // stops the test.
      ASSERT_EQ(Tables.FindByName(Definition.Name, F.Config.AdminUser(), true), Table);
      EXPECT_EQ(DescribeColumns(*Table), Case.Columns);
      EXPECT_EQ(DescribeIndexes(*Table), Case.Indexes);
      // Column 0 is the hidden row ID column, which the text from DescribeColumns does not show.
      // The test did not create it, so it must come from the build.
      EXPECT_EQ(Table->Columns().GetColumn(0)->Name(), KVRRowIDColumnName);
      EXPECT_EQ(Table->Constraints().GetConstraint(0)->Name(), KVRSystemPrimaryKeyName);
      // The block size doubles from 64 to 128 with the Unicode character set, while the three
      // buffer sizes below are the same for both.
      EXPECT_EQ(Table->BlobBlockSize(), CharacterSet == csAnsi ? 64 : 128);
      EXPECT_EQ(Table->MaxRowBufferSize(), 4096);
      EXPECT_EQ(Table->MaxIndexBufferSize(), 8192);
      EXPECT_EQ(Table->MaxBlobBufferSize(), 4096);
      EXPECT_TRUE(Table->SystemObject());
      // The result is an index into the table's privileges, so 0 or more means that the public
      // role was granted the right to select.
      EXPECT_GE(Table->FindPrivilege(prSelect, F.Config.PublicRole()), 0);
      // A second look-up builds nothing again.
      const int32_t Columns = Table->Columns().Count();
      Tables.FindByName(Definition.Name, nullptr, true);
      EXPECT_EQ(Table->Columns().Count(), Columns);
    }
    EXPECT_FALSE(F.Catalog.Modified()) << "information tables never mark the catalog";
  }
}

}  // namespace
}  // namespace kvr::test
