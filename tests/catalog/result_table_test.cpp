// How the catalog classifies a validated query (live cursor or result table, and which filling the
// table needs) and the result tables it defines: columns with origins, the hidden result indexes and
// the updates table.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrview.h"
#include "tests/catalog/schema_fixture.h"

namespace kvr::test {
namespace {

// Checks how a catalog reads a compiled query and which table definition it derives from it; no
// rows are stored or read. Compile keeps the latest query in the fixture and returns its root
// token, which the classification calls take directly and Result passes on to build a new result
// table. KeyOf then turns an index into short text, so key order and direction can be compared as
// strings. The table-driven tests make a new fixture for each case, so no compiled query or
// catalog change carries over to the next.
std::string Narrow(std::u16string_view Text) { return std::string(Text.begin(), Text.end()); }

// T(a, b, c) with an index on b before its primary key on a; U(c) with one index and no key.
struct TResultFixture : TSchemaFixture {
  // The order of these calls is part of the expected results. ByB is added before the primary key,
  // so in T index 0 is ByB and index 1 belongs to the key; live results report these positions.
  // The collation is registered under the name that COLLATE DEU uses in the queries.
  TResultFixture() {
    std::unique_ptr<TKVRConfigObject> Deu(Config.Collations().GetNewObject());
    Deu->SetID(1031);
    Deu->SetName(u"DEU");
    Config.Collations().Add(Deu.release());
    T = AddTable(u"T");
    A = AddColumn(*T, u"a", dtInteger);
    B = AddColumn(*T, u"b", dtCharacter, 20);
    C = AddColumn(*T, u"c", dtInteger);
    AddIndex(*T, u"ByB", itIndex, {{B}});
    AddKey(*T, u"PK", ctPrimaryKey, {A});
    U = AddTable(u"U");
    UC = AddColumn(*U, u"c", dtInteger);
    AddIndex(*U, u"ByC", itIndex, {{UC}});
  }

  // The returned token belongs to Query. The next call to Compile, or to Result, which calls it,
  // replaces that object, so a reference kept from an earlier call must not be used afterwards.
  const TKVRExprToken& Compile(const std::u16string& Text) {
    Query = std::make_unique<TKVRCatalogQuery>(nullptr);
    Query->SetCatalog(Catalog.get());
    Query->SetExpression(Text);
    Query->Compile();
    return *Query->Tokens();
  }

  // A new result table filled from Text.
  std::unique_ptr<TKVRBaseTable> Result(const std::u16string& Text, bool Origins = true) {
    auto Table = std::make_unique<TKVRBaseTable>(&Config, nullptr, Catalog.get());
    Table->SetName(u"Result");
    // The false leaves out the hidden primary key; the test for that key calls BuildResultTable
    // itself with true.
    Catalog->BuildResultTable(Compile(Text), *Table, false, Origins);
    return Table;
  }

  // A name that is not in the list gives null, and the cast keeps it null. KeyOf accepts that, so
  // the two can be nested without a check between them.
  TKVRCatalogIndex* ResultIndex(TKVRBaseTable& Table, const char16_t* Name) {
    return static_cast<TKVRCatalogIndex*>(Table.Indexes().FindByName(Name, false));
  }

  // "a,b desc": the key columns of Index by name.
  static std::u16string KeyOf(TKVRCatalogIndex* Index) {
    // A missing index reads "(none)", while an index without key columns gives an empty string, so
    // the two cases stay distinct in a comparison.
    if (!Index) return u"(none)";
    std::u16string Text;
    for (int32_t I = 0; I < Index->IndexColumns().Count(); ++I) {
      TKVRCatalogIndexColumn* Part = Index->IndexColumns().GetIndexColumn(I);
      if (!Text.empty()) Text += u',';
      Text += Part->SourceColumn()->Name();
      if (Part->Descending()) Text += u" desc";
    }
    return Text;
  }

  // Kept as a member because some tests go back to the tokens after Result has returned, to change
  // a select item or to look up the table again.
  std::unique_ptr<TKVRCatalogQuery> Query;
  TKVRBaseTable* T;
  TKVRBaseTable* U;
  TKVRCatalogColumn *A, *B, *C, *UC;
};

// As the cases show, a live result needs a single source table without grouping, aggregates or set
// operations, and any ORDER BY must match an existing index in column, direction and collation.
// DISTINCT passes for a, which is the whole primary key, but not for b or for a with b. A subquery
// is accepted if it does not refer to the outer row: U.c = 1 stays live, U.c = T.a does not.
TEST(QueryResult, LiveResultsAndTheirIndex) {
  struct TCase {
    const char16_t* Text;
    bool Live;
    // Position in the source table's index list, or -1 when the result is not live.
    int32_t LiveIndex;
  };
  const TCase Cases[] = {
      {u"SELECT a FROM T", true, 1},  // the primary key's index, though not the first index
      {u"SELECT a, b FROM T WHERE c > 5", true, 1},
      {u"SELECT a FROM T ORDER BY a", true, 1},
      {u"SELECT a FROM T ORDER BY a ASC", true, 1},
      {u"SELECT a, b FROM T ORDER BY b", true, 0},
      {u"SELECT a FROM T ORDER BY a DESC", false, -1},
      {u"SELECT a FROM T ORDER BY c", false, -1},
      {u"SELECT a FROM T ORDER BY b COLLATE DEU", false, -1},
      {u"SELECT c FROM U", true, 0},  // no primary key: index 0
      {u"SELECT DISTINCT a FROM T", true, 1},
      {u"SELECT DISTINCT b FROM T", false, -1},
      {u"SELECT DISTINCT a, b FROM T", false, -1},
      {u"SELECT T.a FROM T, U", false, -1},
      {u"SELECT U.c FROM T INNER JOIN U ON T.a = U.c", false, -1},
      {u"SELECT a FROM T GROUP BY a", false, -1},
      {u"SELECT a FROM T UNION SELECT c FROM U", false, -1},
      {u"SELECT COUNT(*) FROM T", false, -1},
      {u"SELECT a FROM T WHERE EXISTS (SELECT c FROM U WHERE U.c = T.a)", false, -1},
      {u"SELECT a FROM T WHERE EXISTS (SELECT c FROM U WHERE U.c = 1)", true, 1},
  };
  for (const TCase& Case : Cases) {
    TResultFixture F;
    // 99 is not an expected value in any case, so the check below also proves that the call writes
    // -1 for a query that is not live instead of leaving the variable alone.
    int32_t LiveIndex = 99;
    const TKVRExprToken& Query = F.Compile(Case.Text);
    EXPECT_EQ(F.Catalog->ReturnsLiveResult(Query, LiveIndex), Case.Live) << Narrow(Case.Text);
    EXPECT_EQ(LiveIndex, Case.LiveIndex);
  }
}

// Adds the indexes whose absence made two of the earlier queries not live. They land behind ByB at
// 0 and the key's index at 1, so ByADesc is 2 and ByBDeu is 3.
TEST(QueryResult, DescendingAndCollatedOrderNeedAMatchingKey) {
  TResultFixture F;
  F.AddIndex(*F.T, u"ByADesc", itIndex, {{F.A, true}});
  TKVRCatalogIndex* Deu = F.AddIndex(*F.T, u"ByBDeu", itIndex, {{F.B}});
  // 1031 is the ID the fixture registered as DEU. With it on the key column, this index serves
  // ORDER BY b COLLATE DEU, and the plain ByB serves ORDER BY b.
  Deu->IndexColumns().GetIndexColumn(0)->SetCollation(1031);
  int32_t LiveIndex = -1;
  EXPECT_TRUE(F.Catalog->ReturnsLiveResult(F.Compile(u"SELECT a FROM T ORDER BY a DESC"), LiveIndex));
  EXPECT_EQ(LiveIndex, 2);
  EXPECT_TRUE(F.Catalog->ReturnsLiveResult(F.Compile(u"SELECT a, b FROM T ORDER BY b COLLATE DEU"), LiveIndex));
  EXPECT_EQ(LiveIndex, 3);
  // Without COLLATE the key in another collation does not serve, the plain one does.
  EXPECT_TRUE(F.Catalog->ReturnsLiveResult(F.Compile(u"SELECT a, b FROM T ORDER BY b"), LiveIndex));
  EXPECT_EQ(LiveIndex, 0);
}

TEST(QueryResult, ClassificationFlags) {
  struct TCase {
    const char16_t* Text;
    // The flags are independent answers and several can hold at once: UNION is both merged and
    // distinct, UNION ALL only merged. Function is narrower than SingleRow. It holds for a lone
    // COUNT(*) and for MIN or MAX of a column that leads an index, so MAX(a) has it, while MAX(c),
    // COUNT(a) and COUNT(*) with a second item do not.
    bool NoTable, Grouped, Ordered, Distinct, Merged, MergedInput, SingleRow, Function, Ranged;
  };
  const TCase Cases[] = {
      {u"SELECT 1 + 2", true, false, false, false, false, false, false, false, false},
      {u"SELECT a FROM T GROUP BY a ORDER BY a", false, true, true, false, false, false, false, false, false},
      {u"SELECT DISTINCT b FROM T", false, false, false, true, false, false, false, false, false},
      {u"SELECT a FROM T UNION SELECT c FROM U", false, false, false, true, true, false, false, false, false},
      {u"SELECT a FROM T UNION ALL SELECT c FROM U", false, false, false, false, true, false, false, false, false},
      {u"SELECT a FROM T EXCEPT ALL SELECT c FROM U", false, false, false, false, true, false, false, false, false},
      {u"SELECT a FROM T INTERSECT SELECT c FROM U", false, false, false, true, true, false, false, false, false},
      {u"SELECT COUNT(*) FROM T", false, false, false, false, false, false, true, true, false},
      {u"SELECT COUNT(*), 5 FROM T", false, false, false, false, false, false, true, false, false},
      {u"SELECT MAX(a) FROM T", false, false, false, false, false, false, true, true, false},
      {u"SELECT MIN(b) FROM T", false, false, false, false, false, false, true, true, false},
      {u"SELECT MAX(c) FROM T", false, false, false, false, false, false, true, false, false},
      {u"SELECT COUNT(a) FROM T", false, false, false, false, false, false, true, false, false},
      {u"SELECT a FROM T RANGE 1 TO 10", false, false, false, false, false, false, false, false, true},
  };
  for (const TCase& Case : Cases) {
    TResultFixture F;
    const TKVRExprToken& Q = F.Compile(Case.Text);
    const std::string Text = Narrow(Case.Text);
    EXPECT_EQ(F.Catalog->ReturnsNoTableResult(Q), Case.NoTable) << Text;
    EXPECT_EQ(F.Catalog->ReturnsGroupedResult(Q), Case.Grouped) << Text;
    EXPECT_EQ(F.Catalog->ReturnsOrderedResult(Q), Case.Ordered) << Text;
    EXPECT_EQ(F.Catalog->ReturnsDistinctResult(Q), Case.Distinct) << Text;
    EXPECT_EQ(F.Catalog->ReturnsMergedResult(Q), Case.Merged) << Text;
    EXPECT_EQ(F.Catalog->ReturnsMergedInputResult(Q), Case.MergedInput) << Text;
    EXPECT_EQ(F.Catalog->ReturnsSingleRowResult(Q), Case.SingleRow) << Text;
    EXPECT_EQ(F.Catalog->ReturnsFunctionResult(Q), Case.Function) << Text;
    EXPECT_EQ(F.Catalog->ReturnsRangedResult(Q), Case.Ranged) << Text;
    EXPECT_FALSE(F.Catalog->ReturnsParamsResult(Q));
    // The argument count is compared first because a token may have fewer arguments than the
    // NextQuery position, and the slot itself may be null. The first query of a set operation is
    // expected to have MergedInput false and the one behind it true, which the case table cannot
    // express with one flag.
    if (const TKVRExprToken* Next = Q.NumArguments() > qarg::NextQuery ? Q.ArgumentTokens(qarg::NextQuery) : nullptr) {
      EXPECT_TRUE(F.Catalog->ReturnsMergedInputResult(*Next)) << "the second query follows a set operation";
    }
  }
}

// U is expected although T was created first, so the order in FROM decides. A query without FROM
// gives null, not an error.
TEST(QueryResult, FindQueryTableNamesTheFirstSource) {
  TResultFixture F;
  EXPECT_EQ(F.Catalog->FindQueryTable(F.Compile(u"SELECT U.c FROM U, T"), true), F.U);
  EXPECT_EQ(F.Catalog->FindQueryTable(F.Compile(u"SELECT 1"), true), nullptr);
}

TEST(ResultTable, ColumnsFollowTheSelectListBehindRowID) {
  TResultFixture F;
  // Makes c the one column with OriginUnique. The primary key column a reports OriginKey but not
  // OriginUnique, so the two flags do not imply each other.
  F.AddKey(*F.T, u"UC", ctUniqueKey, {F.C});
  F.B->SetDescription(u"The b");
  auto Table = F.Result(u"SELECT a, b AS bee, c, a + 1 AS x FROM T");
  TKVRCatalogColumns& Columns = Table->Columns();
  // Four select items plus __RowID. The assertion ends the test on a wrong count, because the loop
  // below reads five columns by position.
  ASSERT_EQ(Columns.Count(), 5);
  struct TExpected {
    const char16_t* Name;
    int32_t DataType;
    const char16_t* Origin;
    bool Key, Unique;
  };
  // An alias changes the name but not the origin: bee still comes from T.b. The expression a + 1
  // has no origin although it reads a, and it is no key column either.
  const TExpected Expected[] = {
      {u"__RowID", dtInteger, u"", false, false},
      {u"a", dtInteger, u"T.a", true, false},
      {u"bee", dtCharacter, u"T.b", false, false},
      {u"c", dtInteger, u"T.c", false, true},
      {u"x", dtInteger, u"", false, false},
  };
  for (int32_t I = 0; I < 5; ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    EXPECT_EQ(Column->Name(), Expected[I].Name);
    EXPECT_EQ(Column->DataType(), Expected[I].DataType) << I;
    EXPECT_EQ(Column->Origin(), Expected[I].Origin) << I;
    EXPECT_EQ(Column->OriginKey(), Expected[I].Key) << I;
    EXPECT_EQ(Column->OriginUnique(), Expected[I].Unique) << I;
  }
  EXPECT_TRUE(Columns.GetColumn(0)->Hidden());
  // Length and description come from T.b although the select list only names the column under an
  // alias.
  EXPECT_EQ(Columns.GetColumn(2)->Length(), 20);
  EXPECT_EQ(Columns.GetColumn(2)->Description(), u"The b");
  auto Plain = F.Result(u"SELECT a FROM T", false);
  EXPECT_EQ(Plain->Columns().GetColumn(1)->Origin(), u"") << "no origins unless asked";
}

// Columns are added while the row layout is held, for the select list and the live form alike: the
// layout left behind is the one a fresh build gives, and a further column still moves it.
TEST(ResultTable, RowLayoutCoversEveryColumn) {
  TResultFixture F;
  // Gives the offset of each column followed by the row size as the last element, so a table of
  // five columns yields six numbers. One comparison then covers both the offsets and the total.
  const auto Offsets = [](TKVRCatalogColumns& Columns) {
    std::vector<int32_t> Result;
    for (int32_t I = 0; I < Columns.Count(); ++I) Result.push_back(Columns.GetColumn(I)->RowOffset());
    Result.push_back(Columns.RowsetRowSize());
    return Result;
  };
  auto Table = F.Result(u"SELECT a, b, c, a + 1 AS x FROM T");
  auto Live = std::make_unique<TKVRBaseTable>(&F.Config, nullptr, F.Catalog.get());
  Live->SetName(u"Live");
  // The live form is built by a different method, so it gets its own table here and goes through
  // the same checks.
  F.Catalog->BuildLiveResultTable(F.Compile(u"SELECT b, c FROM T"), *Live);
  for (TKVRBaseTable* Each : {Table.get(), Live.get()}) {
    TKVRCatalogColumns& Columns = Each->Columns();
    // Taken before BuildRowLayout runs, so it records what the building left behind. The loop
    // starts at 2, comparing column 2 with column 1, and its bound stops before the last element,
    // which is the row size and not an offset.
    const std::vector<int32_t> Built = Offsets(Columns);
    // Every column past __RowID lies behind the one before it.
    for (size_t I = 2; I + 1 < Built.size(); ++I) EXPECT_GT(Built[I], Built[I - 1]) << Narrow(Each->Name()) << I;
    Columns.BuildRowLayout();
    EXPECT_EQ(Offsets(Columns), Built) << Narrow(Each->Name());
  }
  // Held, a new column waits for the release; a nested hold keeps it waiting.
  TKVRCatalogColumns& Columns = Table->Columns();
  // The row size before the new column. It must stay the same through both holds and the first
  // release, and it becomes the offset of y at the end.
  const int32_t Size = Columns.RowsetRowSize();
  Columns.HoldRowLayout();
  Columns.HoldRowLayout();
  F.AddColumn(*Table, u"y", dtInteger);
  EXPECT_EQ(Columns.RowsetRowSize(), Size);
  // Two holds need two releases. This one only takes the depth from two to one, so the size must
  // not move yet.
  Columns.ReleaseRowLayout();
  EXPECT_EQ(Columns.RowsetRowSize(), Size);
  Columns.ReleaseRowLayout();
  EXPECT_GT(Columns.RowsetRowSize(), Size);
  // The new column starts exactly where the old row ended, so the columns before it kept their
  // places.
  EXPECT_EQ(Columns.GetColumn(Columns.Count() - 1)->RowOffset(), Size);
}

// A result table's columns and indexes are each validated as they are added. Marked so, the table's
// next check still refuses its own settings and takes the parts as they are once only: a part broken
// afterwards is refused by the check after that, as in a table never marked.
TEST(ResultTable, PartsValidatedAsAddedAreTakenOnceByTheTablesCheck) {
  TResultFixture F;
  // Calls FillResultTable and leaves the marking to the test, since the unmarked half of the cases
  // needs a table on which SetPartsValidated was not called. ORDER BY b gives the table an index
  // with b as its key, which the second case breaks.
  const auto Filled = [&F] {
    auto Table = std::make_unique<TKVRBaseTable>(&F.Config, nullptr, F.Catalog.get());
    Table->SetName(u"Result");
    F.Catalog->FillResultTable(F.Compile(u"SELECT a, b FROM T ORDER BY b"), *Table, false, true);
    return Table;
  };
  auto Own = Filled();
  // A value the table's own check refuses. The mark set on the next line covers only columns and
  // indexes, so Validate must still fail.
  Own->SetPublishCompression(10);
  Own->SetPartsValidated();
  EXPECT_NE(ErrorOf([&] { Own->Validate(); }), u"(none)") << "the table's own settings are still checked";

  struct TCase {
    const char* Name;
    // A plain function pointer is enough because the lambdas capture nothing. Both change column
    // 2, which is b behind __RowID and a: a length of 0 breaks the column itself, and a large
    // object type makes it unfit as the key of the order index.
    void (*Break)(TKVRBaseTable&);
  };
  const TCase Cases[] = {
      {"a column", [](TKVRBaseTable& T) { T.Columns().GetColumn(2)->SetLength(0); }},
      {"an index key", [](TKVRBaseTable& T) { T.Columns().GetColumn(2)->SetDataType(dtLargeObject); }},
  };
  for (const TCase& Case : Cases) {
    for (bool Marked : {false, true}) {
      auto Table = Filled();
      if (Marked) {
        Table->SetPartsValidated();
        // This check must pass and also uses up the mark. Without it the mark would still be in
        // force when the part is broken, and the check below would take the broken part as valid.
        EXPECT_EQ(ErrorOf([&] { Table->Validate(); }), u"(none)") << Case.Name;
      }
      Case.Break(*Table);
      EXPECT_NE(ErrorOf([&] { Table->Validate(); }), u"(none)") << Case.Name << (Marked ? " after a marked check" : "");
    }
  }
}

// A stored table of Schema holding __RowID and one INTEGER column.
TKVRBaseTable* AddSchemaTable(TTestSchema& Schema, const std::u16string& Name, const std::u16string& Column) {
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Schema.Tables.GetNewObject(nullptr));
  auto* Table = static_cast<TKVRBaseTable*>(Made.get());
  Table->SetName(Name);
  Table->CreateSystemColumns();
  Schema.Tables.Add(Table);
  Made.release();
  TSchemaFixture::AddColumn(*Table, Column, dtInteger);
  return Table;
}

// An origin names only what differs from the catalog's own default schema. A table there gives
// T.a, even if the query spells out the schema, another schema gives Information.Facts.n, and
// another database gives all four parts, Depot.Default.Stock.q.
TEST(ResultTable, OriginsNameOtherSchemasAndDatabases) {
  TResultFixture F;
  AddSchemaTable(*static_cast<TTestSchema*>(F.Catalog->InformationSchema()), u"Facts", u"n");
  EXPECT_EQ(F.Result(u"SELECT n FROM Information.Facts")->Columns().GetColumn(1)->Origin(), u"Information.Facts.n");
  EXPECT_EQ(F.Result(u"SELECT a FROM \"Default\".T")->Columns().GetColumn(1)->Origin(), u"T.a");

  // A second catalog on the same configuration. It is declared after F and so destroyed before it,
  // while the Depot entry lives on in F.Config.
  TKVRCatalog Other(&F.Config, [](TKVRCatalog& Owner) {
    return std::make_unique<TTestSchemas>(Owner.Config(), &Owner, nullptr);
  });
  TKVRBaseTable* Stock = AddSchemaTable(*static_cast<TTestSchema*>(Other.DefaultSchema()), u"Stock", u"q");
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(F.Config.Databases().GetNewObject(nullptr));
  Made->SetName(u"Depot");
  F.Config.Databases().Add(Made.get());
  auto* Depot = static_cast<TKVRDatabaseContainer*>(Made.release());
  // Stores the address of a local object, which links the database name to a catalog in memory.
  // Names starting with Depot can be resolved only while this link is set.
  Depot->SetCatalog(&Other);
  const std::u16string Text = u"SELECT q FROM Depot.Stock";
  EXPECT_EQ(F.Result(Text)->Columns().GetColumn(1)->Origin(), u"Depot.Default.Stock.q");
  // Uses the tokens that the Result call above compiled, so the lookup crosses into the other
  // catalog and must return the very table object added there.
  EXPECT_EQ(F.Catalog->FindQueryTable(*F.Query->Tokens(), false), Stock);
  Depot->SetCatalog(nullptr);
  int32_t Code = 0;
  // The same tokens as before, so the missing catalog is the only difference. ErrorOf catches the
  // error and writes its code to Code, which starts at 0 so that a call without an error fails the
  // comparison.
  ErrorOf([&] { F.Catalog->FindQueryTable(*F.Query->Tokens(), false); }, &Code);
  EXPECT_EQ(Code, KVR_ERROR_METADATA) << "the database's catalog is not in memory";
}

// Shows which of the three hidden indexes each query shape needs. A grouped query without ORDER BY
// gets no __OrderBy, while an ungrouped one gets a default order. UNION ALL needs no __Distinct,
// but EXCEPT ALL and INTERSECT ALL do, although they keep duplicates.
TEST(ResultTable, HiddenIndexesByQueryShape) {
  struct TCase {
    const char16_t* Text;
    const char16_t* GroupBy;
    const char16_t* OrderBy;
    const char16_t* Distinct;
  };
  // Keys use the names of the result columns, so COUNT(*) AS n is ordered by n. A grouping column
  // need not be visible: GROUP BY b, c with only b selected still has the group key b,c, while its
  // distinct key is b alone.
  const TCase Cases[] = {
      // The default order: the base table's key columns the select list shows, else __RowID.
      {u"SELECT a, b FROM T", u"(none)", u"a", u"(none)"},
      {u"SELECT b FROM T", u"(none)", u"__RowID", u"(none)"},
      {u"SELECT b, c FROM T ORDER BY c DESC, b", u"(none)", u"c desc,b", u"(none)"},
      {u"SELECT DISTINCT b, c FROM T", u"(none)", u"__RowID", u"b,c"},
      {u"SELECT b, COUNT(*) AS n FROM T GROUP BY b", u"b", u"(none)", u"(none)"},
      {u"SELECT b, COUNT(*) AS n FROM T GROUP BY b ORDER BY n", u"b", u"n", u"(none)"},
      // SELECT DISTINCT over groups tells the grouped rows apart by the visible columns only.
      {u"SELECT DISTINCT COUNT(*) AS n FROM T GROUP BY b", u"b", u"(none)", u"n"},
      {u"SELECT DISTINCT b FROM T GROUP BY b, c ORDER BY b", u"b,c", u"b", u"b"},
      {u"SELECT a FROM T UNION ALL SELECT c FROM U", u"(none)", u"a", u"(none)"},
      {u"SELECT a FROM T UNION SELECT c FROM U", u"(none)", u"a", u"a"},
      {u"SELECT a FROM T EXCEPT ALL SELECT c FROM U", u"(none)", u"a", u"a"},
      {u"SELECT a FROM T INTERSECT ALL SELECT c FROM U", u"(none)", u"a", u"a"},
  };
  for (const TCase& Case : Cases) {
    TResultFixture F;
    auto Table = F.Result(Case.Text);
    const std::string Text = Narrow(Case.Text);
    EXPECT_EQ(F.KeyOf(F.ResultIndex(*Table, u"__GroupBy")), Case.GroupBy) << Text;
    EXPECT_EQ(F.KeyOf(F.ResultIndex(*Table, u"__OrderBy")), Case.OrderBy) << Text;
    EXPECT_EQ(F.KeyOf(F.ResultIndex(*Table, u"__Distinct")), Case.Distinct) << Text;
    // Goes through the whole index list instead of the three names, so an additional index that is
    // not hidden would fail here too.
    for (int32_t I = 0; I < Table->Indexes().Count(); ++I) {
      EXPECT_TRUE(Table->Indexes().GetIndex(I)->Hidden()) << Text;
      EXPECT_TRUE(Table->Indexes().GetIndex(I)->ResultSetIndex()) << Text;
    }
  }
}

TEST(ResultTable, HiddenSelectItemsStayOutOfTheDistinctKey) {
  TResultFixture F;
  auto Table = F.Result(u"SELECT b, c FROM T UNION SELECT b, c FROM T");
  EXPECT_EQ(F.KeyOf(F.ResultIndex(*Table, u"__Distinct")), u"b,c");
  // A hidden item (as ORDER BY adds) counts for positions but is no key part.
  TKVRExprToken* Select = F.Query->Tokens()->ArgumentTokens(qarg::SelectList);
  // Hides b after the table was built, so its columns are still __RowID, b and c. The index built
  // next must skip item 0 and still match item 1 to column c; counting only visible items would
  // pick b.
  Select->ArgumentTokens(0)->SetHidden(true);
  // The list creates the index but it is not added, so the unique_ptr owns it and the table's own
  // indexes stay as they were.
  std::unique_ptr<TKVRCatalogIndex> Index(static_cast<TKVRCatalogIndex*>(Table->Indexes().GetNewObject()));
  F.Catalog->BuildResultIndex(Table->Columns(), *Index, Select, 128);
  EXPECT_EQ(F.KeyOf(Index.get()), u"c");
  // The limit counts hidden items too.
  std::unique_ptr<TKVRCatalogIndex> Limited(static_cast<TKVRCatalogIndex*>(Table->Indexes().GetNewObject()));
  // With a limit of 1 only item 0 is looked at, and that one is hidden, so the key stays empty. If
  // hidden items were not counted, c would get in.
  F.Catalog->BuildResultIndex(Table->Columns(), *Limited, Select, 1);
  EXPECT_EQ(Limited->IndexColumns().Count(), 0);
}

TEST(ResultTable, IncludePrimaryKeyAddsTheHiddenKey) {
  TResultFixture F;
  auto Table = std::make_unique<TKVRBaseTable>(&F.Config, nullptr, F.Catalog.get());
  Table->SetName(u"R");
  // The first flag asks for the primary key, the second turns origins off.
  F.Catalog->BuildResultTable(F.Compile(u"SELECT b FROM T"), *Table, true, false);
  ASSERT_EQ(Table->Constraints().Count(), 1);
  EXPECT_EQ(Table->Constraints().GetConstraint(0)->Name(), u"__PrimaryKey");
  EXPECT_TRUE(Table->Constraints().GetConstraint(0)->Hidden());
}

// A live table gets origins, key flags and descriptions from the source columns without a flag
// asking for them. The expression c + 1 has only its alias and an empty origin.
TEST(ResultTable, LiveResultTableTakesTheSourceColumns) {
  TResultFixture F;
  F.B->SetDescription(u"The b");
  auto Table = std::make_unique<TKVRBaseTable>(&F.Config, nullptr, F.Catalog.get());
  Table->SetName(u"Live");
  F.Catalog->BuildLiveResultTable(F.Compile(u"SELECT a, b AS bee, c + 1 AS d FROM T"), *Table);
  TKVRCatalogColumns& Columns = Table->Columns();
  ASSERT_EQ(Columns.Count(), 4);
  EXPECT_EQ(Columns.GetColumn(1)->Origin(), u"T.a");
  EXPECT_TRUE(Columns.GetColumn(1)->OriginKey());
  EXPECT_EQ(Columns.GetColumn(2)->Name(), u"bee");
  EXPECT_EQ(Columns.GetColumn(2)->Origin(), u"T.b");
  EXPECT_EQ(Columns.GetColumn(2)->Description(), u"The b");
  EXPECT_EQ(Columns.GetColumn(3)->Name(), u"d");
  EXPECT_EQ(Columns.GetColumn(3)->Origin(), u"");
  // Result would have given this query a default __OrderBy index; the live form defines none.
  EXPECT_EQ(Table->Indexes().Count(), 0);
}

TEST(ResultTable, UpdatesTableHasSixColumnsBehindRowID) {
  TResultFixture F;
  TKVRBaseTable Table(&F.Config, nullptr, F.Catalog.get());
  Table.SetName(u"Updates");
  F.Catalog->BuildUpdatesTable(Table);
  struct TExpected {
    const char16_t* Name;
    int32_t DataType;
    // 0 marks a column whose length is not compared, which the loop below relies on; it is not an
    // expected length.
    int32_t Length;
    bool IgnoreCase;
  };
  const TExpected Expected[] = {
      {u"__RowID", dtInteger, 0, false},         {u"TableName", dtCharacter, 80, true},
      {u"UpdateType", dtCharacter, 15, true},    {u"UpdateTimeStamp", dtTimeStamp, 0, false},
      {u"Manifest", dtLargeObject, 0, true},            {u"KeyData", dtLargeObject, 0, true},
      {u"RowData", dtLargeObject, 0, true},
  };
  ASSERT_EQ(Table.Columns().Count(), 7);
  for (int32_t I = 0; I < 7; ++I) {
    TKVRCatalogColumn* Column = Table.Columns().GetColumn(I);
    EXPECT_EQ(Column->Name(), Expected[I].Name);
    EXPECT_EQ(Column->DataType(), Expected[I].DataType) << I;
    if (Expected[I].Length) {
      EXPECT_EQ(Column->Length(), Expected[I].Length) << I;
    }
    EXPECT_EQ(Column->IgnoreCase(), Expected[I].IgnoreCase) << I;
  }
  // The primary key's index comes first, followed by one single-column index for each of the first
  // three named columns. That is why the loop reads position I + 1. Each of these indexes has the
  // same name as its column.
  ASSERT_EQ(Table.Indexes().Count(), 4);
  EXPECT_EQ(Table.Indexes().GetIndex(0)->Name(), u"__PrimaryKey");
  const char16_t* Names[] = {u"TableName", u"UpdateType", u"UpdateTimeStamp"};
  for (int32_t I = 0; I < 3; ++I) {
    TKVRCatalogIndex* Index = Table.Indexes().GetIndex(I + 1);
    EXPECT_EQ(Index->Name(), Names[I]);
    EXPECT_EQ(Index->IndexType(), itIndex);
    EXPECT_EQ(F.KeyOf(Index), Names[I]);
  }
  ASSERT_EQ(Table.Constraints().Count(), 1);
  EXPECT_EQ(Table.Constraints().GetConstraint(0)->ConstraintType(), ctPrimaryKey);
}

}  // namespace
}  // namespace kvr::test
