// Table definitions built from compiled CREATE TABLE and ALTER TABLE statements: columns with every
// type and value rule, options, inline and table-level constraints with their names and enforcing
// indexes, foreign keys, LIKE copies, and for ALTER TABLE the column and constraint changes with the
// alter state each one adds. The statements are compiled against a real local database's catalog.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

// Compiles CREATE TABLE and ALTER TABLE texts and hands their token trees to a table definer, then
// checks the table objects that come out. No statement is executed here, so the definer is tested
// apart from handlers, files and rows. A new table is built outside the schema. One that a later
// LIKE, foreign key or alteration must find is first added to the default schema. Alterations work
// on a copy, which lets the tests compare the changed definition with the untouched one. The
// fixture derived further down adds a stored table that the alteration tests share.
class TableDefinitionTest : public DDLTest {
 protected:
  // Built anew for each call, so no definer state carries over from one statement to the next;
  // what they share is the session, its evaluator and its current user.
  TKVRTableDefiner Definer() { return TKVRTableDefiner(Session->Evaluator(), Session->CurrentUser(), Session.get()); }

  // A new table in no list, filled from a CREATE TABLE text.
  std::unique_ptr<TKVRBaseTable> Define(std::u16string_view SQL) {
    // The statement owns the token tree and dies when this method returns, while the table lives
    // on. Tests read default and check texts after that, so a definition must not depend on the
    // tokens staying alive.
    TDDLStatement Statement(*Database, SQL);
    // Held by a unique_ptr from the start because DefineTable may throw: the bad definitions below
    // rely on the half-built table being freed on the way out.
    std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(Schema().SchemaTables().GetNewObject(nullptr)));
    // The name has to be set before the definition is built. A foreign key that references the
    // table being created is resolved by this name, and error messages such as "already exists in
    // the table T" quote it.
    Table->SetName(Statement.Tokens().ArgumentTokens(0)->Name());
    Table->SetLockSlot(Database->Catalog().GetNewVirtualTableLockSlot());
    Definer().DefineTable(*Table, Statement.Tokens());
    return Table;
  }
  // As Define, the table then added to the default schema (in memory).
  TKVRBaseTable* Stored(std::u16string_view SQL) {
    std::unique_ptr<TKVRBaseTable> Table = Define(SQL);
    Table->GrantDefaultPrivileges();
    // Add comes before release, so the unique_ptr still frees the table if Add throws. Afterwards
    // the schema's list holds it, and the returned pointer is for use only, not for deleting.
    Schema().SchemaTables().Add(Table.get());
    return Table.release();
  }
  // A working copy of Existing changed by an ALTER TABLE text: a maintenance copy of the whole
  // definition whose columns remember their positions, its alter state emptied.
  std::unique_ptr<TKVRBaseTable> Altered(TKVRBaseTable& Existing, std::u16string_view SQL) {
    TDDLStatement Statement(*Database, SQL);
    // Taken from the list of temporary tables but not added to it; the caller owns the copy and
    // Existing stays the table that the schema finds by name.
    std::unique_ptr<TKVRBaseTable> Copy(
        static_cast<TKVRBaseTable*>(Schema().SchemaTemporaryTables().GetNewObject()));
    Copy->SetMaintenance(true);
    Copy->Assign(static_cast<const TKVRConfigObject&>(Existing), true);
    // The positions must be recorded after Assign has filled the columns and before AlterTable
    // reorders them. Each number then says where the column stood in Existing, however far the
    // statement moves it.
    for (int32_t I = 0; I < Copy->Columns().Count(); ++I) Copy->Columns().GetColumn(I)->SetOldPosition(I);
    // Cleared between copying and altering, so the bits a test reads afterwards come from this
    // statement alone.
    Copy->SetAlterState(TKVRAlterStates{});
    Definer().AlterTable(Existing, *Copy, Statement.Tokens());
    return Copy;
  }
};

// The result is dereferenced at once, so use this only for a constraint the test expects to be
// there. To check that one is absent, compare the NamesOf list instead.
TKVRConstraint& ConstraintOf(TKVRBaseTable& Table, std::u16string_view Name) {
  return *static_cast<TKVRConstraint*>(Table.Constraints().FindByName(Name, true));
}

TKVRCatalogColumn& ColumnOf(TKVRBaseTable& Table, std::u16string_view Name) {
  return *static_cast<TKVRCatalogColumn*>(Table.Columns().FindByName(Name, true));
}

// ---- CREATE TABLE ----

TEST_F(TableDefinitionTest, InlineConstraintsAreNamedAfterTheirColumnAndGetTheirIndexes) {
  std::unique_ptr<TKVRBaseTable> T =
      Define(u"CREATE TABLE \"T\" (\"A\" INTEGER PRIMARY KEY, \"B\" INTEGER CHECK (\"B\" > 0), "
             u"\"C\" VARCHAR(10) UNIQUE, \"D\" INTEGER REFERENCES \"T\" (\"A\") ON DELETE RESTRICT)");
  // The definer puts the hidden __RowID in front at position 0, so the columns of the text start
  // at position 1.
  EXPECT_EQ(NamesOf(T->Columns()), "__RowID A B C D");
  // An inline constraint is named from its kind and its column, as in Check_B for the check on B.
  // The primary key takes no suffix, since a table has just one. The list follows the order of the
  // text.
  EXPECT_EQ(NamesOf(T->Constraints()), "PrimaryKey Check_B UniqueKey_C ForeignKey_D");
  // Four constraints give three indexes: a check is tested by its expression and needs no index.
  EXPECT_EQ(NamesOf(T->Indexes()), "PrimaryKey UniqueKey_C ForeignKey_D");
  struct TCase {
    const char16_t* Constraint;
    int32_t ConstraintType;
    int32_t IndexType;  // -1: no index
    const char16_t* Column;
  } Cases[] = {
      {u"PrimaryKey", ctPrimaryKey, itPrimaryKey, u"A"},
      {u"Check_B", ctCheck, -1, nullptr},
      {u"UniqueKey_C", ctUniqueKey, itUniqueKey, u"C"},
      {u"ForeignKey_D", ctForeignKey, itForeignKey, u"D"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Constraint));
    TKVRConstraint& Constraint = ConstraintOf(*T, C.Constraint);
    EXPECT_EQ(Constraint.ConstraintType(), C.ConstraintType);
    // The check row has no column to compare, its Column being null, so the loop must go on to the
    // next case before ColumnOf is reached.
    if (C.IndexType < 0) {
      EXPECT_FALSE(Constraint.EnforcingIndexSet());
      EXPECT_EQ(Utf8(Constraint.CheckText()), "(\"B\" > 0)");
      continue;
    }
    ASSERT_EQ(Constraint.ConstraintColumns()->Count(), 1);
    // Addresses are compared, not names: the constraint must point at this table's own column
    // object, not at an equal copy.
    EXPECT_EQ(Constraint.ConstraintColumns()->GetConstraintColumn(0)->Column(), &ColumnOf(*T, C.Column));
    TKVRCatalogIndex& Index = *Constraint.EnforcingIndex();
    EXPECT_EQ(Index.Name(), Constraint.Name());
    EXPECT_EQ(Index.IndexType(), C.IndexType);
    // The link runs both ways: the constraint reaches its index through EnforcingIndex, and the
    // index names its owner by constraint ID.
    EXPECT_EQ(Index.OwnerConstraintID(), Constraint.ID());
    ASSERT_EQ(Index.IndexColumns().Count(), 1);
    EXPECT_EQ(Index.IndexColumns().GetIndexColumn(0)->SourceColumn(), &ColumnOf(*T, C.Column));
  }
  TKVRConstraint& Foreign = ConstraintOf(*T, u"ForeignKey_D");
  EXPECT_EQ(Foreign.TargetTableConstraint(), &ConstraintOf(*T, u"PrimaryKey")) << "its own table, found by name";
  EXPECT_EQ(Foreign.DeleteAction(), faRestrict);
  EXPECT_EQ(Foreign.UpdateAction(), faNoAction) << "without ON UPDATE the action stays";
  // A foreign key is recorded at both ends. The key it targets lists the constraints that depend
  // on it, here the one from column D, even when both ends are in the same table.
  TKVRSourceConstraints& Sources = *ConstraintOf(*T, u"PrimaryKey").SourceConstraints();
  ASSERT_EQ(Sources.Count(), 1);
  EXPECT_EQ(Sources.GetSourceConstraint(0)->SourceTableConstraintID(), Foreign.ID());
}

TEST_F(TableDefinitionTest, TableLevelConstraintsTakeUniqueNamesFromThePrefixes) {
  std::unique_ptr<TKVRBaseTable> T =
      Define(u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" INTEGER, CHECK (\"A\" > 0), CHECK (\"B\" > 0), "
             u"UNIQUE (\"A\"), UNIQUE (\"B\", \"A\"), PRIMARY KEY (\"B\"), CONSTRAINT \"Named\" CHECK (\"A\" < 9) "
             u"ERROR CODE 10001 MESSAGE 'too big' DESCRIPTION 'limit')");
  // Without a column to name them after, table-level constraints are numbered per prefix: two
  // checks give Check_1 and Check_2, and the count starts again at UniqueKey_1. The primary key
  // stays unnumbered, and an explicit CONSTRAINT name is taken as written.
  EXPECT_EQ(NamesOf(T->Constraints()), "Check_1 Check_2 UniqueKey_1 UniqueKey_2 PrimaryKey Named");
  EXPECT_EQ(NamesOf(T->Indexes()), "UniqueKey_1 UniqueKey_2 PrimaryKey");
  TKVRCatalogIndex& Two = *ConstraintOf(*T, u"UniqueKey_2").EnforcingIndex();
  // The index keeps the column order of the UNIQUE clause, B before A, although the table defines
  // A first. The order matters because it decides how the index sorts.
  ASSERT_EQ(Two.IndexColumns().Count(), 2);
  EXPECT_EQ(Two.IndexColumns().GetIndexColumn(0)->SourceColumn()->Name(), u"B");
  EXPECT_EQ(Two.IndexColumns().GetIndexColumn(1)->SourceColumn()->Name(), u"A");
  TKVRConstraint& Named = ConstraintOf(*T, u"Named");
  EXPECT_EQ(Named.ErrorCode(), 10001);
  EXPECT_EQ(Named.ErrorMessage(), u"too big");
  EXPECT_EQ(Named.Description(), u"limit");
}

TEST_F(TableDefinitionTest, ATableWithoutPrimaryKeyGetsTheSystemKey) {
  std::unique_ptr<TKVRBaseTable> T = Define(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  // The system key fills in when the text declares no primary key, and it gets an index like a
  // declared one. The __RowID column is present either way, as the first test shows for a table
  // with its own key.
  EXPECT_EQ(NamesOf(T->Constraints()), "__PrimaryKey");
  EXPECT_EQ(NamesOf(T->Indexes()), "__PrimaryKey");
  EXPECT_EQ(T->Columns().GetColumn(0)->Name(), u"__RowID");
}

TEST_F(TableDefinitionTest, ColumnsTakeTheirTypeValueRuleAndNotNullRule) {
  struct TCase {
    const char16_t* Definition;
    int32_t DataType;
    // Length is set for the character and byte types and stays 0 for the others. DECIMAL(12,2)
    // therefore expects length 0 and scale 2; its precision is not held in either field.
    int32_t Length;
    int32_t Scale;
    const char* Rule;  // D default, C computed, G generated, I identity, B by-default identity, - none
    // The source text is expected exactly as written, outer parentheses included: "N" * 2 stays
    // bare, while ("N" + 1) keeps its pair.
    const char16_t* Expression;
    // True where the engine alone produces the value: computed, generated and GENERATED ALWAYS
    // identity columns. BY DEFAULT identity stays writable, because a statement may supply its own
    // value.
    bool ReadOnly;
    bool Required;
  } Cases[] = {
      {u"VARCHAR(30)", dtCharacter, 30, 0, "-", u"", false, false},
      {u"CHAR(4) NOT NULL", dtCharacter, 4, 0, "-", u"", false, true},
      {u"VARBYTE(12)", dtByte, 12, 0, "-", u"", false, false},
      {u"BLOB COMPRESSION 6", dtLargeObject, 0, 0, "-", u"", false, false},
      {u"CLOB", dtLargeObject, 0, 0, "-", u"", false, false},
      {u"BOOLEAN DEFAULT TRUE", dtBoolean, 0, 0, "D", u"TRUE", false, false},
      {u"SMALLINT", dtSmallInt, 0, 0, "-", u"", false, false},
      {u"INTEGER DEFAULT 5 NOT NULL", dtInteger, 0, 0, "D", u"5", false, true},
      {u"BIGINT", dtBigInt, 0, 0, "-", u"", false, false},
      {u"FLOAT", dtFloat, 0, 0, "-", u"", false, false},
      {u"DECIMAL(12,2)", dtDecimal, 0, 2, "-", u"", false, false},
      {u"DATE", dtDate, 0, 0, "-", u"", false, false},
      {u"TIME", dtTime, 0, 0, "-", u"", false, false},
      {u"TIMESTAMP DEFAULT CURRENT_TIMESTAMP", dtTimeStamp, 0, 0, "D", u"CURRENT_TIMESTAMP", false, false},
      {u"INTEGER COMPUTED ALWAYS AS \"N\" * 2", dtInteger, 0, 0, "C", u"\"N\" * 2", true, false},
      {u"INTEGER GENERATED ALWAYS AS (\"N\" + 1)", dtInteger, 0, 0, "G", u"(\"N\" + 1)", true, false},
      {u"INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5)", dtInteger, 0, 0, "I", u"", true,
       false},
      {u"INTEGER GENERATED BY DEFAULT AS IDENTITY", dtInteger, 0, 0, "B", u"", false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Definition));
    // Column N comes first so that the computed and generated expressions have something to refer
    // to. It also fixes the position of X: __RowID is 0, N is 1 and X is 2.
    std::unique_ptr<TKVRBaseTable> T =
        Define(u"CREATE TABLE \"T\" (\"N\" INTEGER, \"X\" " + std::u16string(C.Definition) + u")");
    TKVRCatalogColumn& X = ColumnOf(*T, u"X");
    EXPECT_EQ(X.Position(), 2);
    EXPECT_EQ(X.DataType(), C.DataType);
    EXPECT_EQ(X.Length(), C.Length);
    EXPECT_EQ(X.Scale(), C.Scale);
    EXPECT_EQ(X.ReadOnly(), C.ReadOnly);
    EXPECT_EQ(X.Required(), C.Required);
    // Made a std::string so that the comparisons below compare text; == on two const char pointers
    // would compare addresses.
    const std::string Rule = C.Rule;
    EXPECT_EQ(X.Defaulted(), Rule == "D");
    EXPECT_EQ(X.Computed(), Rule == "C");
    EXPECT_EQ(X.Generated(), Rule == "G");
    // Both identity forms count as identity, and DefaultIdentity tells them apart. Code that asks
    // only for Identity treats a BY DEFAULT column as one too.
    EXPECT_EQ(X.Identity(), Rule == "I" || Rule == "B");
    EXPECT_EQ(X.DefaultIdentity(), Rule == "B");
    if (Rule == "D") {
      EXPECT_EQ(Utf8(X.DefaultExpr()->Expression()), Utf8(C.Expression));
    }
    if (Rule == "C") {
      EXPECT_EQ(Utf8(X.ComputeExpr()->Expression()), Utf8(C.Expression));
    }
    if (Rule == "G") {
      EXPECT_EQ(Utf8(X.GenerateExpr()->Expression()), Utf8(C.Expression));
    }
    // The numbers belong to the single "I" row, which starts with 10 and increments by 5. Another
    // "I" row with different values would need fields of its own in the table.
    if (Rule == "I") {
      EXPECT_EQ(X.SeedValue(), 10);
      EXPECT_EQ(X.IncrementValue(), 5);
    }
  }
}

TEST_F(TableDefinitionTest, ColumnClausesCarryDescriptionsErrorsCompressionAndCollation) {
  std::unique_ptr<TKVRBaseTable> T =
      Define(u"CREATE TABLE \"T\" (\"A\" VARCHAR(10) COLLATE \"ENU_CI\" NOT NULL ERROR CODE 10500 MESSAGE 'need A' "
             u"DESCRIPTION 'the a', \"B\" BLOB COMPRESSION 9)");
  TKVRCatalogColumn& A = ColumnOf(*T, u"A");
  EXPECT_TRUE(A.Required());
  EXPECT_EQ(A.ErrorCode(), 10500);
  EXPECT_EQ(A.ErrorMessage(), u"need A");
  EXPECT_EQ(A.Description(), u"the a");
  // No clause asks for this directly: the column takes its case rule from the collation named in
  // COLLATE.
  EXPECT_TRUE(A.IgnoreCase());
  EXPECT_EQ(ColumnOf(*T, u"B").BlobCompression(), 9);
}

TEST_F(TableDefinitionTest, TableOptionsAreSetFromTheStatement) {
  // The size options all have different values, so an option stored in the wrong property shows up
  // as a failure.
  std::unique_ptr<TKVRBaseTable> T =
      Define(u"CREATE TABLE \"T\" (\"A\" INTEGER) DESCRIPTION 'orders' VERSION 3.25 READONLY "
             u"INDEX PAGE SIZE 16384 BLOB BLOCK SIZE 2048 PUBLISH BLOCK SIZE 4096 PUBLISH COMPRESSION 3 "
             u"MAX ROW BUFFER SIZE 131072 MAX INDEX BUFFER SIZE 262144 MAX BLOB BUFFER SIZE 65536 "
             u"MAX PUBLISH BUFFER SIZE 40960 ATTRIBUTES 'x=1' NO BACKUP FILES");
  EXPECT_EQ(T->Description(), u"orders");
  // The version is a fixed-point number with four decimals, so 3.25 is held as 3.25 * 10000 =
  // 32500. Comparing the raw value avoids floating-point rounding.
  EXPECT_EQ(T->UserVersion(), Currency::FromRaw(32500));
  EXPECT_TRUE(T->ReadOnly());
  EXPECT_EQ(T->IndexPageSize(), 16384);
  EXPECT_EQ(T->BlobBlockSize(), 2048);
  EXPECT_EQ(T->PublishBlockSize(), 4096);
  EXPECT_EQ(T->PublishCompression(), 3);
  EXPECT_EQ(T->MaxRowBufferSize(), 131072);
  EXPECT_EQ(T->MaxIndexBufferSize(), 262144);
  EXPECT_EQ(T->MaxBlobBufferSize(), 65536);
  EXPECT_EQ(T->MaxPublishBufferSize(), 40960);
  EXPECT_EQ(T->Attributes(), u"x=1");
}

TEST_F(TableDefinitionTest, LikeCopiesVisibleColumnsAndStripsWhatItDoesNotInclude) {
  // The source table must be stored, since LIKE looks it up by name in the catalog. Its columns
  // cover one rule each: identity, default, generated and NOT NULL.
  Stored(u"CREATE TABLE \"S\" (\"K\" INTEGER GENERATED ALWAYS AS IDENTITY, \"D\" INTEGER DEFAULT 4, "
         u"\"G\" INTEGER GENERATED ALWAYS AS (\"D\" * 2), \"P\" VARCHAR(5) NOT NULL)");
  // Value rules are left out unless an INCLUDING option names them, so the empty option strips all
  // three and EXCLUDING DEFAULTS changes nothing in the last row. NOT NULL is not optional: P
  // stays required in every case.
  struct TCase {
    const char16_t* Options;
    bool Identity, Defaulted, Generated;
  } Cases[] = {
      {u"", false, false, false},
      {u" INCLUDING IDENTITY", true, false, false},
      {u" INCLUDING DEFAULTS INCLUDING GENERATED", false, true, true},
      {u" INCLUDING IDENTITY EXCLUDING DEFAULTS INCLUDING GENERATED INCLUDING CONSTRAINTS", true, false, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Options));
    std::unique_ptr<TKVRBaseTable> T =
        Define(u"CREATE TABLE \"T\" (\"Z\" INTEGER, LIKE \"S\"" + std::u16string(C.Options) + u")");
    // The copied columns go in where LIKE stands in the list, after Z, and keep their order from
    // S.
    EXPECT_EQ(NamesOf(T->Columns()), "__RowID Z K D G P") << "the hidden __RowID of S is not copied";
    EXPECT_EQ(ColumnOf(*T, u"K").Identity(), C.Identity);
    EXPECT_EQ(ColumnOf(*T, u"K").ReadOnly(), C.Identity) << "a column without its rule can be written";
    EXPECT_EQ(ColumnOf(*T, u"D").Defaulted(), C.Defaulted);
    EXPECT_EQ(ColumnOf(*T, u"G").Generated(), C.Generated);
    EXPECT_EQ(ColumnOf(*T, u"G").ReadOnly(), C.Generated);
    EXPECT_TRUE(ColumnOf(*T, u"P").Required());
    EXPECT_NE(ColumnOf(*T, u"P").ID(), ColumnOf(*static_cast<TKVRBaseTable*>(FindTable(*Database, u"S")), u"P").ID())
        << "copies get IDs of their own";
    EXPECT_EQ(NamesOf(T->Constraints()), "__PrimaryKey") << "INCLUDING CONSTRAINTS copies nothing more";
  }
}

TEST_F(TableDefinitionTest, AForeignKeyFindsAnotherTablesKeyOverTheSameColumnsInOrder) {
  Stored(u"CREATE TABLE \"P\" (\"A\" INTEGER, \"B\" INTEGER, CONSTRAINT \"PK\" PRIMARY KEY (\"A\", \"B\"))");
  // Columns pair up by place, X with A and Y with B, and the referenced list must match the key's
  // own order. The same key referenced as (B, A) is refused with code 100 in the next test.
  std::unique_ptr<TKVRBaseTable> T =
      Define(u"CREATE TABLE \"C\" (\"X\" INTEGER, \"Y\" INTEGER, FOREIGN KEY (\"X\", \"Y\") REFERENCES \"P\" "
             u"(\"A\", \"B\") ON UPDATE RESTRICT)");
  TKVRConstraint& Foreign = ConstraintOf(*T, u"ForeignKey_1");
  TKVRBaseTable& Target = *FindTable(*Database, u"P");
  EXPECT_EQ(Foreign.TargetTableID(), Target.ID());
  EXPECT_EQ(Foreign.TargetTableConstraintID(), ConstraintOf(Target, u"PK").ID());
  EXPECT_EQ(Foreign.UpdateAction(), faRestrict);
  EXPECT_EQ(Foreign.DeleteAction(), faNoAction);
  // Defining C also changes the stored table P, although C itself is in no list: P is flagged as
  // having a constraint altered, and its key gains a source entry.
  EXPECT_TRUE(Target.AlteringConstraint());
  EXPECT_EQ(ConstraintOf(Target, u"PK").SourceConstraints()->Count(), 1);
}

TEST_F(TableDefinitionTest, BadDefinitionsRaiseTheirErrors) {
  // Two cases below need this key. One references its columns in the wrong order. The other has
  // them right, so its failure can only come from ON DELETE CASCADE.
  Stored(u"CREATE TABLE \"P\" (\"A\" INTEGER, \"B\" INTEGER, CONSTRAINT \"PK\" PRIMARY KEY (\"A\", \"B\"))");
  struct TCase {
    const char16_t* SQL;
    int32_t Code;
    // An empty message means that only the code is checked. In these rows 400 stands for a name or
    // key that already exists, 401 for one that cannot be found and 100 for an error in the
    // definition itself.
    const char16_t* Message;
  } Cases[] = {
      {u"CREATE TABLE \"T\" (\"A\" INTEGER, \"A\" INTEGER)", 400,
       u"Kestrel Error #400 The column A already exists in the table T"},
      {u"CREATE TABLE \"T\" (\"A\" INTEGER, PRIMARY KEY (\"Z\"))", 401,
       u"Kestrel Error #401 The column Z does not exist in the table T"},
      {u"CREATE TABLE \"T\" (\"A\" INTEGER REFERENCES \"Nowhere\" (\"A\"))", 401,
       u"Kestrel Error #401 The table Nowhere does not exist in the schema Default"},
      {u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" INTEGER, FOREIGN KEY (\"A\", \"B\") REFERENCES \"P\" (\"B\", "
       u"\"A\"))",
       100, u""},
      {u"CREATE TABLE \"T\" (\"A\" INTEGER PRIMARY KEY, \"B\" INTEGER PRIMARY KEY)", 400, u""},
      {u"CREATE TABLE \"T\" (\"A\" BLOB UNIQUE)", 100, u""},
      {u"CREATE TABLE \"T\" (LIKE \"Nowhere\")", 401, u""},
      {u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" INTEGER, FOREIGN KEY (\"A\", \"B\") REFERENCES \"P\" (\"A\", "
       u"\"B\") ON DELETE CASCADE)",
       100,
       u"Kestrel Error #100 There is an error in the metadata for the constraint ForeignKey_1 in the table T (The "
       u"constraint update or delete action is invalid or not supported)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    auto [Message, Code] = Raised([&] { Define(C.SQL); });
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (*C.Message) {
      EXPECT_EQ(Utf8(Message), Utf8(C.Message));
    }
  }
}

// ---- ALTER TABLE ----

class TableAlterationTest : public TableDefinitionTest {
 protected:
  // The schema's list holds this table, so the fixture does not delete it.
  TKVRBaseTable* Existing = nullptr;
  void SetUp() override {
    // The base set-up must run first: it opens the session and the database that Stored compiles
    // against.
    TableDefinitionTest::SetUp();
    Existing = Stored(
        u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" VARCHAR(20), \"C\" INTEGER DEFAULT 5, "
        u"\"I\" INTEGER GENERATED ALWAYS AS IDENTITY, CONSTRAINT \"PK\" PRIMARY KEY (\"A\"), "
        u"CONSTRAINT \"CK\" CHECK (\"A\" > 0))");
  }
};

TEST_F(TableAlterationTest, ChangesReshapeTheCopyAndAddTheirAlterState) {
  struct TCase {
    const char16_t* Change;
    // AT and MOVE TO count places as they are before the change and insert in front of the column
    // found there. Moving A to 3 puts it before C, giving B A C I, so A ends at 2. Moving B to 3
    // puts it before C, where it already is. Place 0 is raised to 1, because __RowID stays first,
    // and 99 means the end.
    const char* Columns;
    const char* Constraints;
    // The mask is compared whole, so a surplus bit fails as well as a lacking one. Changes in one
    // statement combine by OR: adding X and dropping B gives 0x185 | 0x485 = 0x585. A move that
    // leaves the order as it was gives 0, as do changes to a default or a description.
    uint32_t Mask;
  } Cases[] = {
      {u"ADD COLUMN \"X\" INTEGER", "__RowID A B C I X", "PK CK", 0x185},
      {u"ADD COLUMN \"X\" INTEGER AT 0", "__RowID X A B C I", "PK CK", 0x185},
      {u"ADD COLUMN \"X\" INTEGER AT 2", "__RowID A X B C I", "PK CK", 0x185},
      {u"ADD COLUMN \"X\" INTEGER AT 99", "__RowID A B C I X", "PK CK", 0x185},
      {u"ADD COLUMN \"X\" INTEGER CHECK (\"X\" > 0)", "__RowID A B C I X", "PK CK Check_X", 0x185 | 0x22000},
      {u"ADD COLUMN \"X\" INTEGER UNIQUE", "__RowID A B C I X", "PK CK UniqueKey_X", 0x185 | 0x6000},
      {u"ALTER COLUMN \"C\" MOVE TO 1", "__RowID C A B I", "PK CK", 0x85},
      {u"ALTER COLUMN \"A\" MOVE TO 3", "__RowID B A C I", "PK CK", 0x85},
      {u"ALTER COLUMN \"A\" MOVE TO 99", "__RowID B C I A", "PK CK", 0x85},
      {u"ALTER COLUMN \"C\" MOVE TO 0", "__RowID C A B I", "PK CK", 0x85},
      {u"ALTER COLUMN \"B\" MOVE TO 2", "__RowID A B C I", "PK CK", 0},
      {u"ALTER COLUMN \"B\" MOVE TO 3", "__RowID A B C I", "PK CK", 0},
      {u"DROP COLUMN \"B\"", "__RowID A C I", "PK CK", 0x485},
      {u"RENAME COLUMN \"B\" TO \"BB\"", "__RowID A BB C I", "PK CK", 0x280},
      {u"ALTER COLUMN \"I\" RESTART WITH 100", "__RowID A B C I", "PK CK", 0x40},
      {u"ALTER COLUMN \"C\" SET 7", "__RowID A B C I", "PK CK", 0},
      {u"ALTER COLUMN \"C\" DROP DEFAULT", "__RowID A B C I", "PK CK", 0},
      {u"ALTER COLUMN \"C\" DESCRIPTION 'cee'", "__RowID A B C I", "PK CK", 0},
      {u"DROP CONSTRAINT \"PK\"", "__RowID A B C I", "CK __PrimaryKey", 0x12009 | 0x4000},
      {u"DROP CONSTRAINT \"CK\"", "__RowID A B C I", "PK", 0x82000},
      {u"RENAME CONSTRAINT \"CK\" TO \"CK2\"", "__RowID A B C I", "PK CK2", 0x42000},
      {u"RENAME CONSTRAINT \"PK\" TO \"Key\"", "__RowID A B C I", "Key CK", 0x42000},
      {u"ADD CONSTRAINT \"U\" UNIQUE (\"B\")", "__RowID A B C I", "PK CK U", 0x6009},
      {u"ADD CHECK (\"C\" > 1)", "__RowID A B C I", "PK CK Check_1", 0x22000},
      {u"ALTER CONSTRAINT \"CK\" DESCRIPTION 'positive'", "__RowID A B C I", "PK CK", 0},
      {u"ADD COLUMN \"X\" INTEGER, DROP COLUMN \"B\", ALTER COLUMN \"X\" MOVE TO 1", "__RowID X A C I", "PK CK",
       0x185 | 0x485},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Change));
    // Each case alters a new copy of the same table, so the cases do not build on each other.
    // Within one statement the changes do: the last row moves the X that it has just added.
    std::unique_ptr<TKVRBaseTable> Copy = Altered(*Existing, u"ALTER TABLE \"T\" " + std::u16string(C.Change));
    EXPECT_EQ(NamesOf(Copy->Columns()), C.Columns);
    EXPECT_EQ(NamesOf(Copy->Constraints()), C.Constraints);
    EXPECT_EQ(Copy->AlterState().ToBits(), C.Mask);
    // This holds for each row, including those that drop or rename PK: the copy's index list stays
    // as it was, whatever happens to the constraint list.
    EXPECT_EQ(NamesOf(Copy->Indexes()), "PK") << "ALTER TABLE ... ADD makes no index";
    EXPECT_TRUE(Copy->AlterBackupFiles());
    EXPECT_EQ(NamesOf(Existing->Columns()), "__RowID A B C I") << "the table itself is untouched";
  }
}

TEST_F(TableAlterationTest, ColumnsKeepTheirOldPositionsAndNewOnesHaveNone) {
  std::unique_ptr<TKVRBaseTable> Copy =
      Altered(*Existing, u"ALTER TABLE \"T\" ADD COLUMN \"X\" INTEGER AT 1, ALTER COLUMN \"C\" MOVE TO 2");
  EXPECT_EQ(NamesOf(Copy->Columns()), "__RowID X C A B I");
  EXPECT_EQ(ColumnOf(*Copy, u"X").OldPosition(), -1);
  // C counts as 3, its place in the stored table, not 4, where it stood once X had been inserted.
  // Old positions ignore the steps in between, and -1 marks a column with no earlier place.
  EXPECT_EQ(ColumnOf(*Copy, u"C").OldPosition(), 3);
  EXPECT_EQ(ColumnOf(*Copy, u"A").OldPosition(), 1);
  EXPECT_EQ(ColumnOf(*Copy, u"I").OldPosition(), 4);
}

TEST_F(TableAlterationTest, ValueChangesAndOptions) {
  // Commas separate the column and constraint changes; the table options follow the last change
  // without one.
  std::unique_ptr<TKVRBaseTable> Copy =
      Altered(*Existing, u"ALTER TABLE \"T\" ALTER COLUMN \"C\" SET 7, ALTER COLUMN \"I\" RESTART WITH 100, "
                         u"ALTER COLUMN \"B\" DESCRIPTION 'bee', ALTER CONSTRAINT \"CK\" DESCRIPTION 'positive' "
                         u"DESCRIPTION 'changed' NO BACKUP FILES");
  EXPECT_EQ(Utf8(ColumnOf(*Copy, u"C").DefaultExpr()->Expression()), "7");
  EXPECT_EQ(ColumnOf(*Copy, u"I").SeedValue(), 100);
  // RESTART WITH does two things: it stores the new seed, and it sets a flag that tells a restart
  // from an identity column that merely has that seed.
  EXPECT_TRUE(ColumnOf(*Copy, u"I").AlterRestartIdentity());
  EXPECT_EQ(ColumnOf(*Copy, u"B").Description(), u"bee");
  EXPECT_EQ(ConstraintOf(*Copy, u"CK").Description(), u"positive");
  EXPECT_EQ(Copy->Description(), u"changed");
  EXPECT_FALSE(Copy->AlterBackupFiles());
  // A second copy from the stored table, which still has DEFAULT 5: the SET 7 above reached only
  // the first copy.
  std::unique_ptr<TKVRBaseTable> Dropped = Altered(*Existing, u"ALTER TABLE \"T\" ALTER COLUMN \"C\" DROP DEFAULT");
  EXPECT_FALSE(ColumnOf(*Dropped, u"C").Defaulted());
}

TEST_F(TableAlterationTest, AlterColumnAsTakesTheNewDefinitionAndKeepsItsPlace) {
  // Read before the change, to show that AS redefines the column in place instead of dropping it
  // and adding a new one under the same name.
  const int32_t ID = ColumnOf(*Existing, u"B").ID();
  std::unique_ptr<TKVRBaseTable> Copy =
      Altered(*Existing, u"ALTER TABLE \"T\" ALTER COLUMN \"B\" AS VARCHAR(40) NOT NULL UNIQUE");
  TKVRCatalogColumn& B = ColumnOf(*Copy, u"B");
  EXPECT_EQ(B.ID(), ID);
  EXPECT_EQ(B.Position(), 2);
  EXPECT_EQ(B.OldPosition(), 2);
  EXPECT_EQ(B.Length(), 40);
  EXPECT_TRUE(B.Required());
  EXPECT_TRUE(Copy->AlterState().Contains(asColumnsAltered));
  EXPECT_EQ(NamesOf(Copy->Constraints()), "PK CK UniqueKey_B");
  // This differs from ADD COLUMN ... UNIQUE, which leaves the copy's index list at PK alone.
  EXPECT_EQ(NamesOf(Copy->Indexes()), "PK UniqueKey_B") << "the inline key of ALTER ... AS gets its index";
}

TEST_F(TableAlterationTest, TakingADefinitionWithFewerColumnsLaysTheRowOutAgain) {
  std::unique_ptr<TKVRBaseTable> Copy = Altered(*Existing, u"ALTER TABLE \"T\" DROP COLUMN \"B\"");
  // The reverse of what Altered does: the changed copy is assigned back onto the stored table,
  // which shrinks from five columns to four.
  Existing->Assign(static_cast<const TKVRConfigObject&>(*Copy), true);
  EXPECT_EQ(NamesOf(Existing->Columns()), "__RowID A C I");
  EXPECT_EQ(Existing->Columns().RowsetRowSize(), Copy->Columns().RowsetRowSize());
  for (int32_t I = 0; I < Copy->Columns().Count(); ++I)
    EXPECT_EQ(Existing->Columns().GetColumn(I)->RowOffset(), Copy->Columns().GetColumn(I)->RowOffset()) << I;
}

TEST_F(TableAlterationTest, TheSystemKeyCannotBeAlteredOrRenamed) {
  // N declares no primary key, so it carries the system key that each change below tries to touch.
  // Even a change of description alone is refused.
  Stored(u"CREATE TABLE \"N\" (\"A\" INTEGER NOT NULL)");
  for (const char16_t* Change : {u"ALTER CONSTRAINT \"__PrimaryKey\" AS PRIMARY KEY (\"A\")",
                                 u"ALTER CONSTRAINT \"__PrimaryKey\" DESCRIPTION 'key'",
                                 u"RENAME CONSTRAINT \"__PrimaryKey\" TO \"Key\""}) {
    SCOPED_TRACE(Utf8(Change));
    auto [Message, Code] = Raised([&] { Altered(*FindTable(*Database, u"N"), u"ALTER TABLE \"N\" " + std::u16string(Change)); });
    EXPECT_EQ(Code, 200);
    EXPECT_EQ(Utf8(Message),
              "Kestrel Error #200 This operation cannot be performed on the system constraint __PrimaryKey in the "
              "table N or any privileges granted to it");
  }
}

TEST_F(TableAlterationTest, AddingAPrimaryKeyReplacesTheSystemKey) {
  Stored(u"CREATE TABLE \"N\" (\"A\" INTEGER NOT NULL)");
  std::unique_ptr<TKVRBaseTable> Copy =
      Altered(*FindTable(*Database, u"N"), u"ALTER TABLE \"N\" ADD PRIMARY KEY (\"A\")");
  // The system key goes away without a DROP in the text, so the table does not end up with two
  // primary keys.
  EXPECT_EQ(NamesOf(Copy->Constraints()), "PrimaryKey");
  // 0x6009 is what adding a UNIQUE constraint gives in the table of changes above; replacing the
  // system key adds 0x10000, for 0x16009 in all.
  EXPECT_EQ(Copy->AlterState().ToBits(), 0x10000u | 0x6009u);
}

TEST_F(TableAlterationTest, ForbiddenAndUnknownTargetsRaise) {
  // The rows fall into four groups: 200 for the system column, 401 for unknown names, 400 for
  // names already taken, and refusals by rule. The last are 100, for turning a check into a unique
  // key, and 201, for dropping a column that a key still uses. B can be dropped in the earlier
  // test because no constraint uses it.
  struct TCase {
    const char16_t* Change;
    int32_t Code;
    const char16_t* Message;
  } Cases[] = {
      {u"ALTER COLUMN \"__RowID\" MOVE TO 2", 200,
       u"Kestrel Error #200 This operation cannot be performed on the system column __RowID in the table T or any "
       u"privileges granted to it"},
      {u"DROP COLUMN \"__RowID\"", 200, u""},
      {u"RENAME COLUMN \"__RowID\" TO \"R\"", 200, u""},
      {u"ALTER COLUMN \"__RowID\" AS BIGINT", 200, u""},
      {u"ALTER COLUMN \"Z\" MOVE TO 1", 401, u"Kestrel Error #401 The column Z does not exist in the table T"},
      {u"DROP CONSTRAINT \"Z\"", 401, u"Kestrel Error #401 The constraint Z does not exist in the table T"},
      {u"ALTER CONSTRAINT \"CK\" AS UNIQUE (\"A\")", 100, u""},
      {u"ADD COLUMN \"A\" INTEGER", 400, u"Kestrel Error #400 The column A already exists in the table T"},
      {u"RENAME COLUMN \"A\" TO \"B\"", 400, u""},
      {u"DROP COLUMN \"A\"", 201,
       u"Kestrel Error #201 The column A in the table T cannot be dropped because it is still referenced by the "
       u"constraint PK in the table T"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Change));
    // The statement fails on the copy, which is freed as the exception passes, so the next case
    // finds Existing unchanged.
    auto [Message, Code] = Raised([&] { Altered(*Existing, u"ALTER TABLE \"T\" " + std::u16string(C.Change)); });
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (*C.Message) {
      EXPECT_EQ(Utf8(Message), Utf8(C.Message));
    }
  }
}

}  // namespace
}  // namespace kvr::test
