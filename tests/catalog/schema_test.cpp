// The schema: the catalog's two built-in schemas, the stored record and loading by ID, locks and
// transactions carried to the transaction tables, the objects list in dependency order and the
// difference between two databases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrschema.h"
#include "tests/catalog/catalog_schema_fixture.h"

namespace kvr::test {
namespace {

// Checks a schema from its stored bytes to its role in the catalog. Tests build one or two
// catalogs with a fixture, change them through their lists, and compare byte dumps, object
// pointers, states or generated SQL. Two fixtures usually stand for two databases: the first is
// saved and loaded into the second, or the two are compared and the first is the one to be
// altered. Many checks rest on IDs, which the catalogs hand out in order of creation, so
// reordering set-up calls can change what a load matches or how a list is sorted.
TEST(BuiltInSchemas, ANewCatalogHoldsTwoAndStoresOne) {
  TCatalogSchemaFixture F;
  TKVRConfigObjects& Schemas = *F.Catalog.Schemas();
  ASSERT_EQ(Schemas.Count(), 2);
  EXPECT_EQ(F.Information().Name(), u"Information");
  EXPECT_EQ(F.Information().Description(), u"Information Schema");
  EXPECT_TRUE(F.Information().SystemObject());
  EXPECT_EQ(F.Default().Name(), u"Default");
  EXPECT_EQ(F.Default().Description(), u"Default Schema");
  EXPECT_FALSE(F.Default().SystemObject());
  EXPECT_EQ(F.Default().TypeName(), u"schema");
  EXPECT_EQ(Schemas.TypeName(), u"schema");
  // Tables of the Information schema are system objects and never stored.
  EXPECT_TRUE(F.AddTableTo(F.Information().Tables(), u"Tables")->SystemObject());

  TKVRMemoryStream Stream(csAnsi);
  // The whole catalog and the lone schema are saved into separate streams, so the size of the
  // second can be used to work out what the first must contain. If the Information schema were
  // stored too, the catalog's stream would be longer than 12 + 4 + the Default schema's record.
  F.Catalog.Save(Stream, false);
  TKVRMemoryStream Schema(csAnsi);
  F.Default().Save(Schema, false);
  // Version (8 bytes) and last ID, then the schemas' count and the Default schema alone.
  ASSERT_EQ(Stream.Size(), 12 + 4 + Schema.Size());
  // The dump gives a byte two digits and a separating space, so byte 12 starts at character 12 * 3
  // = 36, and four bytes without a trailing space fill 11 characters. The stored count is 1
  // although the catalog holds two schemas.
  EXPECT_EQ(HexDump(Stream).substr(36, 11), "01 00 00 00");
  // The Default schema's record ends with its four lists: tables, views, procedures, functions.
  EXPECT_EQ(HexDump(Schema).substr(HexDump(Schema).size() - 47), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(SchemaRecord, TablesFollowThePrivilegedRecordInOrder) {
  TCatalogSchemaFixture F;
  TKVRMemoryStream Empty(csAnsi);
  // Taken while the schema has no tables, to serve as the expected head. Saving it after the table
  // is added would put the table's record into the head as well.
  F.Default().Save(Empty, false);
  TKVRBaseTable* Table = F.AddSchemaTable(u"T", 1);
  TKVRMemoryStream Record(csAnsi);
  Table->Save(Record, false);
  TKVRMemoryStream Stream(csAnsi);
  F.Default().Save(Stream, false);
  // Same head; the tables' count becomes 1 and the table's record follows it, then three empty lists.
  const std::string Head = HexDump(Empty).substr(0, HexDump(Empty).size() - 47);
  // Four empty counts are 16 bytes, or 16 * 3 - 1 = 47 characters. Cutting those off leaves the
  // space before them in Head, which is why the table count is appended without a leading space
  // while the three closing counts need one.
  EXPECT_EQ(HexDump(Stream), Head + "01 00 00 00 " + HexDump(Record) + " 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(SchemaRecord, LoadingMatchesByIDAndDropsWhatTheRecordLacks) {
  TCatalogSchemaFixture Source;
  TKVRBaseTable* A = Source.AddSchemaTable(u"A", 1);
  // The extra column makes the stored A differ from the A that the target holds, so the load has
  // to update the matched object and not merely find it.
  Source.AddColumn(A, u"Name", dtCharacter, 20);
  Source.AddSchemaTable(u"B", 2);
  TKVRMemoryStream Stream(csAnsi);
  Source.Catalog.Save(Stream, false);

  // A catalog that already holds A (by ID) and another table C.
  TCatalogSchemaFixture Target;
  TKVRBaseTable* OldA = Target.AddSchemaTable(u"A", 1);
  TKVRBaseTable* C = Target.AddSchemaTable(u"C", 3);
  // The two conditions the test depends on. A must have the same ID in both catalogs to be
  // matched, and C must not share B's ID, or C would be taken for B and kept under another name
  // instead of being dropped.
  ASSERT_EQ(OldA->ID(), A->ID());
  ASSERT_NE(C->ID(), Source.Default().Tables().GetTable(1)->ID());
  TKVRMemoryStream Reading(csAnsi);
  Reading.Write(Stream.Memory(), Stream.Size());
  // Writing leaves the position behind the last byte, so the stream has to be rewound before the
  // load can read from its start.
  Reading.SetPosition(0);
  Target.Catalog.Load(Reading);

  TKVRSchema& Loaded = Target.Default();
  EXPECT_EQ(NamesOf(Loaded.Tables()), (std::vector<std::u16string>{u"A", u"B"}));
  // Compares pointers, not contents: code that holds a pointer to A before a load can go on using
  // it afterwards.
  EXPECT_EQ(Loaded.Tables().GetTable(0), OldA) << "the existing object is kept";
  // The target's A was made without the Name column. The count of two is the column a new table
  // starts with plus Name, read from the record.
  EXPECT_EQ(OldA->Columns().Count(), 2);
  // The list of tables and views has to follow the load in both directions: B comes in and C goes
  // out.
  EXPECT_EQ(NamesOf(Loaded.VirtualTables()), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_TRUE(Loaded.Compare(Source.Default(), true));
  EXPECT_EQ(Target.Catalog.Schemas()->Count(), 2);
  // The last ID comes from the file, so objects made after the load carry on numbering from where
  // the source stopped.
  EXPECT_EQ(Target.Catalog.LastID(), Source.Catalog.LastID());
}

TEST(SchemaBinding, TheCatalogFindsTablesThroughItsSchema) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* Stored = F.AddSchemaTable(u"Work", 1);
  TKVRBaseTable* Temporary = F.AddTableTo(F.Default().TemporaryTables(), u"Scratch");
  TKVRConfigObject* Schema = F.Catalog.DefaultSchema();
  // The last two arguments are switches. The fourth decides between an error and a null result
  // when nothing is found, and the fifth lets the search reach the temporary tables. The next
  // lines vary them: Scratch is found with the fifth on and gives null with both off. The upper
  // and lower case spellings show that case does not matter.
  EXPECT_EQ(F.Catalog.FindTable(Schema, u"WORK", nullptr, true, false), Stored);
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"scratch", nullptr, false, true), Temporary);
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"Scratch", nullptr, false, false), nullptr);
  int32_t Code = 0;
  EXPECT_EQ(ErrorOf([&] { F.Catalog.FindVirtualTable(Schema, u"Nothing", nullptr, true, true); }, &Code),
            u"The table Nothing does not exist in the schema Default");
  EXPECT_EQ(Code, KVR_ERROR_DOES_NOT_EXIST);
  // Work occupies lock slot 1, so the next slot offered is 2. The temporary table does not push
  // the number further.
  EXPECT_EQ(F.Catalog.GetNewVirtualTableLockSlot(), 2);
}

TEST(SchemaRecord, ACatalogKeepsItsBuiltInSchemasWhateverTheFileHolds) {
  // The file's schema under another ID than the Default schema's replaces it; a file without schemas
  // drops it. Either way the catalog must not point at a freed schema.
  struct TCase {
    const char* What;
    int32_t StoredID;  // 0: no schema stored
    bool TableFound;
  };
  for (const TCase& Case : {TCase{"same ID", 4, true}, TCase{"other ID", 77, true}, TCase{"no schema", 0, false}}) {
    SCOPED_TRACE(Case.What);
    TCatalogSchemaFixture Source;
    Source.AddSchemaTable(u"A", 1);
    // The case named "same ID" writes a literal 4, so it tests what it says only while the Default
    // schema really gets that ID.
    ASSERT_EQ(Source.Default().ID(), 4);
    TKVRMemoryStream Saved(csAnsi);
    Source.Catalog.Save(Saved, false);
    TKVRMemoryStream Stream(csAnsi);
    // Rebuilds the saved catalog by hand. The first 12 bytes, version and last ID, are copied
    // unchanged, and the schema count and ID are then written anew.
    Stream.Write(Saved.Memory(), 12);
    if (Case.StoredID == 0) {
      Stream.WriteInteger(0);
    } else {
      Stream.WriteInteger(1);
      Stream.WriteInteger(Case.StoredID);
      // Skips the 12 byte head, the 4 byte schema count and the 4 byte ID that opens the schema's
      // record: 12 + 4 + 4 = 20. The rest of the record is copied as it was, so the ID is the one
      // thing that differs from the saved file.
      Stream.Write(Saved.Memory() + 20, Saved.Size() - 20);
    }
    Stream.SetPosition(0);
    TCatalogSchemaFixture Target;
    Target.Catalog.Load(Stream);
    ASSERT_EQ(Target.Catalog.Schemas()->Count(), 2);
    // The catalog keeps direct pointers to its two schemas besides the list. Comparing them with
    // the list entries shows that they were moved on when the load replaced or dropped a schema,
    // and that the order stays Information first, Default second.
    EXPECT_EQ(Target.Catalog.InformationSchema(), Target.Catalog.Schemas()->Objects(0));
    EXPECT_EQ(Target.Catalog.DefaultSchema(), Target.Catalog.Schemas()->Objects(1));
    EXPECT_EQ(Target.Catalog.DefaultSchema()->Name(), u"Default");
    EXPECT_EQ(Target.Catalog.FindTable(Target.Catalog.DefaultSchema(), u"A", nullptr, false, false) != nullptr,
              Case.TableFound);
    // A loaded table brings its lock slot 1 along, so the next one is 2. With no schema in the
    // file the fresh Default schema has no tables and numbering starts at 1.
    EXPECT_EQ(Target.Catalog.GetNewVirtualTableLockSlot(), Case.TableFound ? 2 : 1);
  }
}

TEST(SchemaRecord, TablesTheRecordDropsLeaveTheBatchAndTransactionTables) {
  TCatalogSchemaFixture Source;
  Source.AddSchemaTable(u"Kept", 1);
  TKVRMemoryStream Stream(csAnsi);
  Source.Default().Save(Stream, false);
  TCatalogSchemaFixture Target;
  TKVRBaseTable* Kept = Target.AddSchemaTable(u"Kept", 1);
  TKVRBaseTable* Gone = Target.AddSchemaTable(u"Gone", 2);
  // Both lists refer to tables that the schema's table list owns. Gone is put in front of Kept, so
  // taking it out must also move Kept from index 1 to index 0. A reference left behind would point
  // at a table the load has dropped, and the next schema lock would follow it.
  for (TKVRReferencedTables* List : {&Target.Default().BatchTables(), &Target.Default().TransactionTables()}) {
    List->Add(Gone);
    List->Add(Kept);
  }
  Stream.SetPosition(0);
  Target.Default().Load(Stream);
  EXPECT_EQ(NamesOf(Target.Default().Tables()), (std::vector<std::u16string>{u"Kept"}));
  for (TKVRReferencedTables* List : {&Target.Default().BatchTables(), &Target.Default().TransactionTables()}) {
    ASSERT_EQ(List->Count(), 1);
    EXPECT_EQ(List->GetTable(0), Kept);
  }
  // Locking the schema reaches only the table that is left.
  Target.Default().Lock(ltWrite);
  EXPECT_TRUE(Kept->LockState().Contains(lsWriteLocked));
  Target.Default().Unlock(ltWrite);
}

// ---- Locks and transactions ----

struct TLockCase {
  TKVRLockType LockType;
  // The state flag that a lock of LockType is expected to set on the schema itself.
  TKVRLockState State;
  // Whether the same flag must also appear on the tables listed in the schema's TransactionTables.
  bool TablesToo;
};

class SchemaLocks : public testing::TestWithParam<TLockCase> {};

TEST_P(SchemaLocks, OnlyWriteAndTransactionLocksReachTheTransactionTables) {
  const TLockCase& Case = GetParam();
  TCatalogSchemaFixture F;
  TKVRBaseTable* A = F.AddSchemaTable(u"A", 1);
  TKVRBaseTable* B = F.AddSchemaTable(u"B", 2);
  TKVRBaseTable* Outside = F.AddSchemaTable(u"Outside", 3);
  F.Default().TransactionTables().Add(A);
  F.Default().TransactionTables().Add(B);
  F.Catalog.LockDefaultSchema(Case.LockType);
  EXPECT_TRUE(F.Default().LockState().Contains(Case.State));
  for (TKVRBaseTable* Table : {A, B}) EXPECT_EQ(Table->LockState().Contains(Case.State), Case.TablesToo) << Table->ID();
  // Outside belongs to the schema but not to its transaction tables. It shows that a lock is
  // passed on through that list and not through the schema's full table list.
  EXPECT_FALSE(Outside->LockState().Contains(Case.State));
  F.Catalog.UnlockDefaultSchema(Case.LockType);
  // The casts give the three pointers one common type, without which the braced list in the loop
  // could not be deduced.
  for (TKVRLockableObject* Object : {static_cast<TKVRLockableObject*>(&F.Default()), static_cast<TKVRLockableObject*>(A),
                                     static_cast<TKVRLockableObject*>(B)})
    EXPECT_FALSE(Object->LockState().Contains(Case.State));
}

INSTANTIATE_TEST_SUITE_P(Types, SchemaLocks,
                         testing::Values(TLockCase{ltShared, lsSharedLocked, false}, TLockCase{ltRead, lsReadLocked, false},
                                         TLockCase{ltWrite, lsWriteLocked, true},
                                         TLockCase{ltTransaction, lsTransactionLocked, true}));

TEST(SchemaTransactions, CountsAndStatesReachTheTransactionTables) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* A = F.AddSchemaTable(u"A", 1);
  TKVRBaseTable* Outside = F.AddSchemaTable(u"Outside", 2);
  F.Default().TransactionTables().Add(A);
  F.Catalog.IncSchemaTransactionLockCount();
  F.Catalog.IncSchemaTransactionLockCount();
  EXPECT_EQ(F.Default().TransactionLockCount(), 2);
  EXPECT_EQ(A->TransactionLockCount(), 2);
  EXPECT_EQ(Outside->TransactionLockCount(), 0);
  // Three decrements follow two increments. The counts must stop at 0 and not reach -1, on the
  // schema as well as on the table.
  for (int32_t I = 0; I < 3; ++I) F.Catalog.DecSchemaTransactionLockCount();
  EXPECT_EQ(F.Default().TransactionLockCount(), 0);
  EXPECT_EQ(A->TransactionLockCount(), 0);

  F.Catalog.StartSchemaTransaction();
  EXPECT_TRUE(F.Default().ObjectState().Contains(osInTransaction));
  EXPECT_TRUE(A->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(Outside->ObjectState().Contains(osInTransaction));
  F.Catalog.EndSchemaTransaction();
  EXPECT_FALSE(F.Default().ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(A->ObjectState().Contains(osInTransaction));
}

TEST(SchemaRoutines, FunctionsComeBeforeProceduresInTheRoutines) {
  TCatalogSchemaFixture F;
  F.AddRoutine<TKVRProcedure>(F.Default().Procedures(), u"Run", u"CREATE PROCEDURE Run () BEGIN END");
  F.AddRoutine<TKVRFunction>(F.Default().Functions(), u"Total", u"CREATE FUNCTION Total () RETURNS INTEGER BEGIN RETURN 1; END");
  F.AddRoutine<TKVRFunction>(F.Default().Functions(), u"Count", u"CREATE FUNCTION Count () RETURNS INTEGER BEGIN RETURN 1; END");
  // Run was added first and still comes last. Within the functions the order of adding holds, as
  // Total stands before Count, so the list is not sorted by name.
  EXPECT_EQ(NamesOf(F.Default().Routines()), (std::vector<std::u16string>{u"Total", u"Count", u"Run"}));
  // Stored after the tables and views, and read back into the same lists.
  TKVRMemoryStream Stream(csAnsi);
  F.Catalog.Save(Stream, false);
  TCatalogSchemaFixture Target;
  Stream.SetPosition(0);
  Target.Catalog.Load(Stream);
  EXPECT_EQ(NamesOf(Target.Default().Routines()), (std::vector<std::u16string>{u"Total", u"Count", u"Run"}));
  EXPECT_EQ(Target.Default().Procedures().GetProcedure(0)->Definition().Expression(),
            u"CREATE PROCEDURE Run () BEGIN END");
}

// ---- Flags ----

TEST(SchemaFlags, TemporaryFlagsReachTheStoredListsOnly) {
  TCatalogSchemaFixture F;
  // Set while the schema has no tables, so A must take the flag over when it is added. Clearing it
  // afterwards tests the other path, where the change has to reach a table that is already listed.
  F.Default().SetTemporaryForSession(true);
  EXPECT_TRUE(F.AddSchemaTable(u"A")->TemporaryForSession());
  F.Default().SetTemporaryForSession(false);
  EXPECT_FALSE(F.Default().Tables().GetTable(0)->TemporaryForSession());
  // The temporary tables stay temporary whatever the schema is.
  F.Default().SetTemporary(false);
  EXPECT_TRUE(F.AddTableTo(F.Default().TemporaryTables(), u"Work")->Temporary());
}

// ---- Objects in dependency order ----

TEST(SchemaObjects, ReferencedTablesComeFirstAndHiddenOnesStayOut) {
  TCatalogSchemaFixture F;
  TKVRBaseTable* Orders = F.AddSchemaTable(u"Orders", 1);
  TKVRBaseTable* Customers = F.AddSchemaTable(u"Customers", 2);
  TKVRBaseTable* Hidden = F.AddSchemaTable(u"Hidden", 3);
  Hidden->SetHidden(true);
  F.AddSchemaTable(u"Lone", 4);
  TKVRCatalogColumn* Id = F.AddColumn(Customers, u"Id", dtInteger);
  // The foreign key made below references Customers by its Id column, so a key over that column
  // has to exist first.
  F.AddConstraint(Customers, u"PK", ctPrimaryKey, {Id});
  TKVRCatalogColumn* CustomerId = F.AddColumn(Orders, u"CustomerId", dtInteger);
  F.AddForeignKey(Orders, u"FK", {CustomerId}, Customers, {Id});

  TKVRSchemaObjects& Objects = F.Default().SchemaObjects();
  Objects.Build();
  // By ID, except that Orders waits for the table its foreign key references.
  EXPECT_EQ(NamesOf(Objects), (std::vector<std::u16string>{u"Customers", u"Lone", u"Orders"}));
  EXPECT_EQ(Objects.GetTableName(), u"SchemaObjects");
  // Emptied with the schema's references, and built afresh.
  F.Default().ResetReferences();
  EXPECT_EQ(Objects.Count(), 0);
  EXPECT_FALSE(Objects.Built());
}

// The catalog file manager resets the catalog at the end of every update: the tables' run-time
// marks of that update end with it, or a foreign key's target would stay marked as having its
// constraints changed and be locked exclusively whenever the referring table opens.
TEST(SchemaObjects, ResettingTheCatalogEndsTheTablesRunTimeMarks) {
  struct TCase {
    const char* Mark;
    std::function<void(TKVRBaseTable&)> Set;
    // Returns true while the mark is present, whatever the property's own sense. AlterBackupFiles
    // is marked by switching it off, so its reader negates the value and the loop can treat the
    // four cases alike.
    std::function<bool(TKVRBaseTable&)> IsSet;
  };
  const TCase Cases[] = {
      {"AlteringConstraint", [](TKVRBaseTable& T) { T.SetAlteringConstraint(true); },
       [](TKVRBaseTable& T) { return T.AlteringConstraint(); }},
      {"DelayedConstraintCheck", [](TKVRBaseTable& T) { T.SetDelayedConstraintCheck(true); },
       [](TKVRBaseTable& T) { return T.DelayedConstraintCheck(); }},
      {"AlterState", [](TKVRBaseTable& T) { T.SetAlterState(TKVRAlterStates{asRebuild}); },
       [](TKVRBaseTable& T) { return !T.AlterState().Empty(); }},
      {"AlterBackupFiles off", [](TKVRBaseTable& T) { T.SetAlterBackupFiles(false); },
       [](TKVRBaseTable& T) { return !T.AlterBackupFiles(); }},
  };
  for (const TCase& C : Cases) {
    TCatalogSchemaFixture F;
    TKVRBaseTable* Customers = F.AddSchemaTable(u"Customers", 1);
    TKVRBaseTable* Orders = F.AddSchemaTable(u"Orders", 2);
    C.Set(*Customers);
    C.Set(*Orders);
    // Proves that the setter took effect. Without it, a setter that did nothing would let the
    // checks after the reset pass.
    ASSERT_TRUE(C.IsSet(*Customers)) << C.Mark;
    F.Catalog.Reset();
    EXPECT_FALSE(C.IsSet(*Customers)) << C.Mark;
    EXPECT_FALSE(C.IsSet(*Orders)) << C.Mark;
  }
}

TEST(SchemaObjects, MakesAnUnattachedObjectOfTheSameKind) {
  TCatalogSchemaFixture Source;
  TCatalogSchemaFixture Target;
  TKVRBaseTable* Table = Target.AddSchemaTable(u"Only");
  // The new object is not added to a list, so the caller owns it and the smart pointer frees it.
  // Its parent is nevertheless the source's table list, while that list's count stays 0.
  std::unique_ptr<TKVRConfigObject> Made(Source.Default().SchemaObjects().GetNewDifferenceObject(Table));
  ASSERT_NE(Made, nullptr);
  EXPECT_NE(dynamic_cast<TKVRBaseTable*>(Made.get()), nullptr);
  EXPECT_EQ(Made->Parent(), &Source.Default().Tables());
  EXPECT_EQ(Source.Default().Tables().Count(), 0);
  // Objects of no schema list have no kind to copy.
  EXPECT_EQ(Source.Default().SchemaObjects().GetNewDifferenceObject(Table->Columns().GetColumn(0)), nullptr);
}

TEST(SchemaDifference, IdenticalDatabasesDifferInNothing) {
  TCatalogSchemaFixture Source;
  TCatalogSchemaFixture Target;
  for (TCatalogSchemaFixture* F : {&Source, &Target}) {
    TKVRBaseTable* Table = F->AddSchemaTable(u"Customers", 1);
    F->AddColumn(Table, u"Name", dtCharacter, 30);
  }
  TKVRSchemaDifference& Difference = Source.Default().SchemaDifference();
  // The third argument is the statement separator that Build puts between the parts of a combined
  // text.
  Difference.Build(Source.Default().SchemaObjects(), Target.Default().SchemaObjects(), u';');
  EXPECT_EQ(Difference.Count(), 0);
  EXPECT_EQ(Difference.GetTableName(), u"SchemaDifference");
}

TEST(SchemaDifference, DropAndCreateTextsWithIndexesAndTriggers) {
  TCatalogSchemaFixture Source;
  TCatalogSchemaFixture Target;
  Source.AddSchemaTable(u"Old Orders", 1);
  TKVRBaseTable* Created = Target.AddSchemaTable(u"Customers", 1);
  TKVRCatalogColumn* Name = Target.AddColumn(Created, u"Name", dtCharacter, 30);
  TKVRCatalogIndex* ByName = Target.AddIndex(Created, u"ByName", itIndex, {Name});
  TKVRTrigger* Stamp = Target.AddTrigger(Created, u"Stamp", tatBefore, tatInsert);
  TKVRSchemaDifference& Difference = Source.Default().SchemaDifference();
  // Neither objects list was built beforehand, so Build has to fill both itself. What exists in
  // the second list alone is to be created, and what exists in the first alone is to be dropped.
  Difference.Build(Source.Default().SchemaObjects(), Target.Default().SchemaObjects(), u';');
  ASSERT_EQ(Difference.Count(), 2);
  // The table's text comes first because its index and trigger need the table to exist. Separator
  // and blank line stand between the statements, with none after the last.
  EXPECT_EQ(Difference.Objects(0)->GetAlterSQL(), Created->GetCreateSQL(true, false, false) + u";\r\n\r\n" +
                                                      ByName->GetCreateSQL(true, false, false) + u";\r\n\r\n" +
                                                      Stamp->GetCreateSQL(true, false, false));
  // A reverse search limited to position 0 can match at the very start or not at all, so a result
  // of 0 means the text begins with CREATE TABLE.
  EXPECT_EQ(Difference.Objects(0)->GetAlterSQL().rfind(u"CREATE TABLE \"Customers\"", 0), 0u);
  EXPECT_NE(Difference.Objects(0)->GetAlterSQL().find(u"CREATE INDEX \"ByName\""), std::u16string::npos);
  EXPECT_NE(Difference.Objects(0)->GetAlterSQL().find(u"CREATE TRIGGER \"Stamp\""), std::u16string::npos);
  EXPECT_EQ(Difference.Objects(1)->GetAlterSQL(), u"DROP TABLE \"Old Orders\"");
}

TEST(SchemaDifference, MissingAndExtraTablesBecomeEntries) {
  TCatalogSchemaFixture Source;
  TCatalogSchemaFixture Target;
  Source.AddSchemaTable(u"Shared", 1);
  Target.AddSchemaTable(u"Shared", 1);
  Source.AddSchemaTable(u"Dropped", 2);
  Target.AddSchemaTable(u"Created", 2);
  TKVRSchemaDifference& Difference = Source.Default().SchemaDifference();
  Difference.Build(Source.Default().SchemaObjects(), Target.Default().SchemaObjects(), u';');
  ASSERT_EQ(Difference.Count(), 2);
  // Shared is equal on both sides and gives no entry. The table to create precedes the one to
  // drop.
  EXPECT_EQ(Difference.Objects(0)->Name(), u"Created");
  EXPECT_NE(Difference.Objects(0), Target.Default().Tables().GetTable(1)) << "a copy made for the difference";
  // A dropped table needs no copy: the entry is the source's own table, so the difference must not
  // free it when it is rebuilt.
  EXPECT_EQ(Difference.Objects(1), Source.Default().Tables().GetTable(1));
  EXPECT_EQ(Source.Default().Tables().Count(), 2) << "the made copy is not added";
  // A second build frees the copy of the first.
  Difference.Build(Source.Default().SchemaObjects(), Target.Default().SchemaObjects(), u';');
  // The count is still 2 because a build replaces the earlier entries instead of adding to them.
  EXPECT_EQ(Difference.Count(), 2);
}

}  // namespace
}  // namespace kvr::test
