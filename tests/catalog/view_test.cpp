// Views: columns, indexes and updateability derived from the compiled query, dependencies and
// renames, SQL texts and alteration, records, the view lists and derived tables.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/catalog/kvrview.h"
#include "tests/catalog/catalog_schema_fixture.h"

namespace kvr::test {
namespace {

// T(a, b, c) with its primary key on a, and the views made through the default schema's list.
struct TViewFixture : TCatalogSchemaFixture {
  // The key and its index are tied in both directions: the constraint points to its enforcing
  // index, and the index stores the ID of the constraint. The index is the first one added to T,
  // which is why it is then reached as index 0; another index added ahead of it would receive the
  // owner ID instead.
  TViewFixture() {
    T = AddSchemaTable(u"T", 1);
    A = AddColumn(T, u"a", dtInteger);
    B = AddColumn(T, u"b", dtCharacter, 20);
    C = AddColumn(T, u"c", dtInteger);
    TKVRConstraint* Key = AddConstraint(T, u"PK", ctPrimaryKey, {A});
    Key->SetEnforcingIndex(AddIndex(T, u"PK", itPrimaryKey, {A}));
    T->Indexes().GetIndex(0)->SetOwnerConstraintID(Key->ID());
  }

  // The downcast relies on the default schema holding its views in a list of exactly this type;
  // nothing checks it at run time.
  TKVRViews& Views() { return static_cast<TKVRViews&>(Default().Views()); }
  TKVRTemporaryViews& TemporaryViews() { return static_cast<TKVRTemporaryViews&>(Default().TemporaryViews()); }

  // A view of the default schema defined by Text, added and compiled.
  TKVRView* AddView(const std::u16string& Name, const std::u16string& Text, bool CompileIt = true) {
    // The unique_ptr owns the new view until AddTo moves it into the list, while the raw pointer
    // View stays usable afterwards. Name and text are set first because the list tests the name
    // against the existing tables and views when the object enters.
    std::unique_ptr<TKVRConfigObject> Made(Views().GetNewObject(nullptr));
    auto* View = static_cast<TKVRView*>(Made.get());
    View->SetName(Name);
    View->Definition().SetExpression(Text);
    AddTo<TKVRView>(Views(), std::move(Made));
    // Columns, indexes and updateability come from compiling. With CompileIt false the view enters
    // the list with only its name and text, which suits tests of the lists, of privileges or of
    // the first compile itself.
    if (CompileIt) View->Compile();
    return View;
  }

  // A view outside every list, of this catalog: the other definition of an alteration.
  std::unique_ptr<TKVRView> CopyOf(TKVRView& View) {
    // The copy gets the catalog but no parent list, so it cannot clash by name with the view it is
    // copied from.
    auto Copy = std::make_unique<TKVRView>(&Config, nullptr, &Catalog);
    Copy->Assign(View, false);
    return Copy;
  }

  // A plain index of View over Keys, added.
  static TKVRCatalogIndex* AddViewIndex(TKVRVirtualTable& View, const std::u16string& Name,
                                        std::initializer_list<TKVRCatalogColumn*> Keys) {
    std::unique_ptr<TKVRConfigObject> Made(View.Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(Name);
    AddTo<TKVRCatalogIndex>(View.Indexes(), std::move(Made));
    // The order of Keys becomes the order of the index columns, so {c, b} and {b, c} give
    // different indexes.
    for (TKVRCatalogColumn* Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
      static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Key);
      AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
    }
    return Index;
  }

  // The result includes the system column __RowID at position 0. The first selected column of a
  // view is therefore column 1 throughout these tests.
  static std::vector<std::u16string> ColumnNames(TKVRVirtualTable& Table) { return NamesOf(Table.Columns()); }
  static std::vector<std::u16string> IndexNames(TKVRVirtualTable& Table) { return NamesOf(Table.Indexes()); }

  TKVRBaseTable* T;
  TKVRCatalogColumn *A, *B, *C;
};

using TNames = std::vector<std::u16string>;

TEST(CatalogQuery, TheWholeTextMustBeOneQuery) {
  TViewFixture F;
  // A query made without a parent has no catalog to resolve names in, so it is set by hand before
  // compiling.
  TKVRCatalogQuery Query(nullptr);
  Query.SetCatalog(&F.Catalog);
  Query.SetExpression(u"SELECT a FROM T");
  Query.Compile();
  EXPECT_EQ(Query.Tokens()->TokenType(), ttQUERY);
  int32_t Code = 0;
  // The text starts with a complete query, so the error can only come from requiring that nothing
  // follows it.
  Query.SetExpression(u"SELECT a FROM T garbage here");
  const std::u16string Message = ErrorOf([&] { Query.Compile(); }, &Code);
  EXPECT_EQ(Code, 700);
  EXPECT_NE(Message.find(u"in the query"), std::u16string::npos) << std::string(Message.begin(), Message.end());
  // The same object compiled successfully just before, yet after the failure it must not pass for
  // compiled with the tree of the earlier text.
  EXPECT_FALSE(Query.Compiled());
  // UPDATE is valid SQL but yields no rows, so it cannot serve as the definition of a view.
  Query.SetExpression(u"UPDATE T SET a = 1");
  EXPECT_THROW(Query.Compile(), EKVRException);
}

TEST(View, ALiveQueryGivesAnUpdateableViewOfTheTablesColumns) {
  TViewFixture F;
  // The three items cover the cases of a select list: a plain column, a renamed column and a
  // computed one. Only the first two have an origin; c + 1 belongs to no single column, so its
  // origin is empty.
  TKVRView* V = F.AddView(u"V", u"SELECT a, b AS Name, c + 1 AS Next FROM T");
  EXPECT_TRUE(V->Updateable());
  EXPECT_EQ(F.ColumnNames(*V), (TNames{u"__RowID", u"a", u"Name", u"Next"}));
  EXPECT_EQ(V->Columns().GetColumn(1)->Origin(), u"T.a");
  EXPECT_TRUE(V->Columns().GetColumn(1)->OriginKey());
  EXPECT_EQ(V->Columns().GetColumn(2)->Origin(), u"T.b");
  EXPECT_EQ(V->Columns().GetColumn(3)->Origin(), u"");
  // The computed column is numbered behind the four columns of T.
  EXPECT_EQ(V->Columns().GetColumn(3)->OriginPosition(), 4);
  // The origin position is not the index in the column list: a is column 1 of the view but reports
  // 0.
  EXPECT_EQ(V->Columns().GetColumn(1)->OriginPosition(), 0);
  // A live view reads its table directly and needs no result index, unlike the grouped views
  // further down.
  EXPECT_EQ(F.IndexNames(*V), TNames{});
  ASSERT_EQ(V->ReferencedTables().Count(), 1);
  EXPECT_EQ(V->ReferencedTables().GetVirtualTable(0), F.T);
  EXPECT_EQ(V->GetTypeName(), u"view");
  EXPECT_EQ(V->Definition().TypeName(), u"V view");
}

TEST(View, CompilingAgainChangesNothingAndLeavesTheCatalogUnmodified) {
  TViewFixture F;
  // Grouping is chosen so that the view also has a derived index, whose identity can be followed
  // along with that of the columns.
  TKVRView* V = F.AddView(u"V", u"SELECT b, COUNT(*) AS n FROM T GROUP BY b");
  F.Catalog.SetModified(false);
  std::vector<TKVRConfigObject*> Before;
  // Object addresses are remembered rather than names. A rebuild giving equal columns would still
  // break whatever points to the old ones, and comparing names would not show it.
  for (int32_t I = 0; I < V->Columns().Count(); ++I) Before.push_back(V->Columns().Objects(I));
  TKVRConfigObject* Index = V->Indexes().Objects(0);
  // Each round drops the tree with its references and compiles again. The second round shows that
  // the state left by a recompile is as stable as the first.
  for (int32_t Round = 0; Round < 2; ++Round) {
    V->Decompile();
    EXPECT_EQ(V->ReferencedTables().Count(), 0) << "references go with the tree";
    V->Compile();
  }
  ASSERT_EQ(V->Columns().Count(), static_cast<int32_t>(Before.size()));
  for (int32_t I = 0; I < V->Columns().Count(); ++I) EXPECT_EQ(V->Columns().Objects(I), Before[I]);
  EXPECT_EQ(V->Indexes().Objects(0), Index);
  EXPECT_FALSE(F.Catalog.Modified());
  // The first compile of a freshly loaded view rebuilds, and still does not mark the catalog.
  TKVRView* W = F.AddView(u"W", u"SELECT a FROM T", false);
  // The flag is cleared after W was added, so that the check below measures the compile alone.
  F.Catalog.SetModified(false);
  W->Compile();
  EXPECT_EQ(F.ColumnNames(*W), (TNames{u"__RowID", u"a"}));
  EXPECT_FALSE(F.Catalog.Modified());
}

TEST(View, GroupByMakesTheViewNotUpdateableWithItsGroupIndex) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"V", u"SELECT b, c FROM T");
  EXPECT_TRUE(V->Updateable());
  EXPECT_EQ(F.IndexNames(*V), TNames{});
  // The same view object gets a new text, so the flag and the index must change in step with the
  // query rather than stay from the earlier compile.
  V->Definition().SetExpression(u"SELECT b, c FROM T GROUP BY b, c");
  V->Compile();
  EXPECT_FALSE(V->Updateable());
  EXPECT_EQ(F.IndexNames(*V), (TNames{u"__GroupBy"}));
  EXPECT_TRUE(V->Indexes().GetIndex(0)->Hidden());
  EXPECT_EQ(V->Columns().GetColumn(1)->Origin(), u"T.b") << "a result table keeps the origins";
  // This passes by not throwing: a view with a result table of its own accepts indexes.
  V->CheckIndexable();
  V->Definition().SetExpression(u"SELECT b, c FROM T");
  V->Compile();
  EXPECT_TRUE(V->Updateable());
  EXPECT_EQ(F.IndexNames(*V), TNames{}) << "the result indexes go with the rebuild";
}

TEST(View, AnIndexOnAnUpdateableViewIsRefused) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"Names", u"SELECT a, b FROM T");
  // ErrorOf returns the message of the exception and stores its code, or returns "(none)" when
  // nothing was thrown, as the last check here shows.
  int32_t Code = 0;
  EXPECT_EQ(ErrorOf([&] { V->CheckIndexable(); }, &Code),
            u"An error occurred with the view Names (You cannot create an index on an updateable view)");
  EXPECT_EQ(Code, KVR_ERROR_VIEW);
  // DISTINCT has the same effect as GROUP BY: the rows are results of their own, so the view is
  // not updateable and can be indexed.
  TKVRView* Grouped = F.AddView(u"Grouped", u"SELECT DISTINCT b FROM T");
  EXPECT_FALSE(Grouped->Updateable());
  EXPECT_EQ(ErrorOf([&] { Grouped->CheckIndexable(); }), u"(none)");
}

TEST(View, RenamingATableRewritesTheViewText) {
  TViewFixture F;
  // The text names the table bare, in quotes, as a column qualifier and in the FROM clause. A
  // rename has to reach all of them and keep the quotes where they stood.
  TKVRView* V = F.AddView(u"V", u"SELECT T.a, \"T\".b FROM T WHERE T.c > 1");
  TKVRView* Other = F.AddView(u"Other", u"SELECT a FROM V");
  F.Catalog.SetModified(false);
  // The dependents are rewritten while the table still has its old name, and SetName follows. The
  // compile further down needs both steps done, or Orders in the text would match no table.
  F.T->AlterDependencies(u"Orders");
  EXPECT_EQ(V->Definition().Expression(), u"SELECT Orders.a, \"Orders\".b FROM Orders WHERE Orders.c > 1");
  EXPECT_TRUE(F.Catalog.Modified()) << "the view is marked modified";
  EXPECT_EQ(Other->Definition().Expression(), u"SELECT a FROM V") << "a view on the view names no table T";
  F.T->SetName(u"Orders");
  V->Decompile();
  V->Compile();
  EXPECT_EQ(V->Columns().GetColumn(1)->Origin(), u"Orders.a");
  // Renaming a view reaches the views on it.
  V->AlterDependencies(u"V2");
  EXPECT_EQ(Other->Definition().Expression(), u"SELECT a FROM V2");
}

TEST(View, RenamingAColumnRewritesTheViewsThatReadItAndKeepsTheirColumnsNames) {
  TViewFixture F;
  // U has a column a as well, so a rename that matched by name alone would also change U.a in the
  // join and the text of Unrelated.
  TKVRBaseTable* U = F.AddSchemaTable(u"U", 2);
  F.AddColumn(U, u"a", dtInteger);
  TKVRView* V = F.AddView(u"V", u"SELECT a, T.b AS bee FROM T WHERE a > 1 ORDER BY a");
  TKVRView* Join = F.AddView(u"J", u"SELECT T.a, U.a AS ua FROM T, U WHERE T.a = U.a");
  TKVRView* Other = F.AddView(u"Other", u"SELECT a FROM V");
  TKVRView* Unrelated = F.AddView(u"Unrelated", u"SELECT a FROM U");
  F.Catalog.SetModified(false);
  // As an alteration does: the column tells its dependents before it takes the new name.
  F.A->AlterDependencies(u"alpha");
  // The select item gains AS a, since without an alias the view's own column would become alpha
  // and break Other, which reads a from V. The WHERE clause takes the new name, while ORDER BY
  // keeps a, now the name of the result column.
  EXPECT_EQ(V->Definition().Expression(), u"SELECT alpha AS a, T.b AS bee FROM T WHERE alpha > 1 ORDER BY a");
  EXPECT_EQ(Join->Definition().Expression(), u"SELECT T.alpha AS a, U.a AS ua FROM T, U WHERE T.alpha = U.a");
  EXPECT_EQ(Other->Definition().Expression(), u"SELECT a FROM V") << "V keeps its column a";
  EXPECT_EQ(Unrelated->Definition().Expression(), u"SELECT a FROM U");
  EXPECT_TRUE(F.Catalog.Modified());
  F.A->SetName(u"alpha");
  // Other reads V, so V comes before it in the list and is already compiled under the new names.
  for (TKVRView* View : {V, Join, Other}) {
    View->Decompile();
    View->Compile();
  }
  EXPECT_EQ(F.ColumnNames(*V), (TNames{u"__RowID", u"a", u"bee"}));
  EXPECT_EQ(V->Columns().GetColumn(1)->Origin(), u"T.alpha") << "the origin follows the column";
  EXPECT_EQ(F.ColumnNames(*Other), (TNames{u"__RowID", u"a"}));
}

TEST(View, AViewRebuildingItsColumnsWhileAnotherQueryBindsThemIsReadAfterward) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"V", u"SELECT a, b FROM T");
  // The table changes under the compiled view, which gives up its tree but keeps its columns until
  // it compiles again.
  F.B->SetLength(30);
  // After this V has no tree but still has its columns with b at length 20, so the next binding
  // meets outdated columns.
  V->Decompile();
  // Binding a column of V compiles V, which rebuilds its columns: the one bound is found afterwards.
  auto Reference = std::make_unique<TKVRExprToken>();
  Reference->SetTokenType(ttCOLUMNREF);
  Reference->SetName(u"b");
  Reference->SetSourceName(u"V");
  F.Catalog.BindToken(Reference.get(), ttCOLUMNREF, true, nullptr, V, {}, {});
  // The length 30 proves that the token was bound to the rebuilt column; the column that existed
  // before the bind had 20. Position 2 follows from the order __RowID, a, b.
  EXPECT_EQ(Reference->Length(), 30);
  EXPECT_EQ(Reference->Position(), 2);
  EXPECT_EQ(Reference->OriginName(), u"b");
  // So are the columns of a select-all item.
  F.B->SetLength(40);
  // Compiling Star expands the asterisk over the columns of V, and that makes V compile too. The
  // expansion must therefore use the list as it stands afterwards, with b at length 40.
  V->Decompile();
  TKVRView* Star = F.AddView(u"Star", u"SELECT * FROM V");
  EXPECT_EQ(F.ColumnNames(*Star), (TNames{u"__RowID", u"a", u"b"}));
  EXPECT_EQ(Star->Columns().GetColumn(2)->Length(), 40);
}

TEST(View, ATriggerOfAViewReadsTheColumnsItNamesWhereTheTablesRowsHoldThem) {
  TViewFixture F;
  // The view's columns: __RowID, Name (T.b), a (T.a); T's rows hold a at 1 and b at 2.
  TKVRView* V = F.AddView(u"V", u"SELECT b AS Name, a FROM T");
  // The trigger belongs to the view, so OldRow and NewRow offer the view's column names, including
  // Name, which T does not have.
  std::unique_ptr<TKVRConfigObject> Made(V->Triggers().GetNewObject());
  auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
  Trigger->SetName(u"Tr");
  Trigger->SetActionTime(tatBefore);
  Trigger->SetActionType(tatUpdate);
  Trigger->Definition().SetExpression(
      u"TRIGGER \"Tr\"\r\nBEGIN\r\nDECLARE X INTEGER;\r\nDECLARE Y VARCHAR(20);\r\nSET X = OldRow.a;\r\n"
      u"SET Y = NewRow.Name;\r\nEND");
  AddTo<TKVRTrigger>(V->Triggers(), std::move(Made));
  Trigger->Compile();
  std::map<std::u16string, int32_t> Positions;
  // A lambda cannot call itself by name, hence the std::function captured by reference. It visits
  // left, right and argument tokens, and records the row position of each row column reference by
  // name.
  std::function<void(const TKVRExprToken*)> Walk = [&](const TKVRExprToken* Token) {
    if (!Token) return;
    if (Token->TokenType() == ttROWCOLUMNREF) Positions[Token->Name()] = Token->Position();
    Walk(Token->LeftToken());
    Walk(Token->RightToken());
    for (int32_t I = 0; I < Token->NumArguments(); ++I) Walk(Token->ArgumentTokens(I));
  };
  Walk(Trigger->Definition().Tokens());
  // In the view, Name is column 1 and a is column 2; in T's rows, a is at 1 and b at 2. The
  // trigger reads rows of T, so the positions are the reverse of the view's order.
  EXPECT_EQ(Positions, (std::map<std::u16string, int32_t>{{u"a", 1}, {u"Name", 2}}));
  // The trigger depends on the view's own columns.
  ASSERT_EQ(Trigger->ReferencedOldRowColumns().Count(), 1);
  EXPECT_EQ(Trigger->ReferencedOldRowColumns().GetConfigObject(0), V->Columns().GetColumn(2));
  ASSERT_EQ(Trigger->ReferencedNewRowColumns().Count(), 1);
  EXPECT_EQ(Trigger->ReferencedNewRowColumns().GetConfigObject(0), V->Columns().GetColumn(1));
}

TEST(View, TablesAndFunctionsKnowTheViewsOnThem) {
  TViewFixture F;
  // Made from its CREATE statement as the database manager does, so it knows its parameters.
  TKVRCatalogStatement Statement(nullptr);
  Statement.SetCatalog(&F.Catalog);
  Statement.SetExpression(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  Statement.Compile();
  // The header is the first argument of the CREATE token and supplies both the parameters and the
  // result, while the function's own text comes from the token constant.
  const TKVRExprToken& Header = *Statement.Tokens()->ArgumentTokens(0);
  std::unique_ptr<TKVRConfigObject> Made(F.Default().Functions().GetNewObject(nullptr));
  auto* Twice = static_cast<TKVRFunction*>(Made.get());
  Twice->SetName(u"Twice");
  Twice->Definition().SetExpression(Statement.Tokens()->TokenConstant());
  Twice->BuildParams(Header);
  Twice->BuildResultParam(Header);
  AddTo<TKVRFunction>(F.Default().Functions(), std::move(Made));
  // The view depends on the function through an expression and on T through the FROM clause, so
  // either one can be asked for its dependents below.
  TKVRView* V = F.AddView(u"V", u"SELECT Twice(a) AS t FROM T");
  ASSERT_EQ(V->ReferencedFunctions().Count(), 1);
  EXPECT_EQ(V->ReferencedFunctions().GetFunction(0), Twice);
  int32_t Code = 0;
  const std::u16string Message = ErrorOf([&] { F.T->CheckDependencies(u"dropped"); }, &Code);
  EXPECT_EQ(Code, 201);
  EXPECT_NE(Message.find(u"view V"), std::u16string::npos) << std::string(Message.begin(), Message.end());
  // Code is reset so that the 201 left by the table's check cannot satisfy the check for the
  // function.
  Code = 0;
  ErrorOf([&] { Twice->CheckDependencies(u"dropped"); }, &Code);
  EXPECT_EQ(Code, 201);
  Twice->AlterDependencies(u"Double");
  EXPECT_EQ(V->Definition().Expression(), u"SELECT Double(a) AS t FROM T");
}

TEST(ViewSQL, CreateAndDropTexts) {
  TViewFixture F;
  // The blank lines and spaces at the end are deliberate: the generated text has to drop them, so
  // that the next clause follows after exactly one line break.
  TKVRView* V = F.AddView(u"Cheap", u"SELECT a, c FROM T WHERE c < 10\r\n\r\n  ");
  EXPECT_EQ(V->GetCreateSQL(true, false, false), u"CREATE VIEW \"Cheap\" AS\r\nSELECT a, c FROM T WHERE c < 10\r\nVERSION 1.00");
  V->SetWithCheck(true);
  V->SetDescription(u"Cheap 'ones'");
  V->SetAttributes(u"k=v\r\n");
  // Currency keeps four decimals, so the raw value 31000 is 3.1000 and is written as VERSION 3.10.
  V->SetUserVersion(Currency::FromRaw(31000));
  EXPECT_EQ(V->GetCreateSQL(true, false, false),
            u"CREATE VIEW \"Cheap\" AS\r\nSELECT a, c FROM T WHERE c < 10\r\nWITH CHECK OPTION\r\n"
            u"DESCRIPTION 'Cheap ''ones'''\r\nVERSION 3.10\r\nATTRIBUTES 'k=v'");
  EXPECT_EQ(V->GetDropSQL(true, false), u"DROP VIEW \"Cheap\"");
  // PrepareAlterSQL builds the text for the given kind of difference and GetAlterSQL returns it. A
  // new view needs its full CREATE text, and a dropped one just the DROP statement.
  V->PrepareAlterSQL(dkNew, *V, u';');
  EXPECT_EQ(V->GetAlterSQL(), V->GetCreateSQL(true, false, false));
  V->PrepareAlterSQL(dkDropped, *V, u';');
  EXPECT_EQ(V->GetAlterSQL(), u"DROP VIEW \"Cheap\"");
}

TEST(ViewSQL, AlterTexts) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"ByB", u"SELECT DISTINCT b FROM T");
  // Column 1 is b, behind __RowID. This is a user index, in contrast to the hidden one DISTINCT
  // brings, and only the user index may appear in generated SQL.
  F.AddViewIndex(*V, u"IB", {V->Columns().GetColumn(1)});
  auto Other = F.CopyOf(*V);
  V->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(V->GetAlterSQL(), u"") << "equal definitions";

  Other->SetDescription(u"New");
  V->PrepareAlterSQL(dkChanged, *Other, u';');
  // A single statement carries no terminator at its end; the separator passed in appears only
  // between statements.
  EXPECT_EQ(V->GetAlterSQL(), u"ALTER VIEW \"ByB\" AS\r\nSELECT DISTINCT b FROM T\r\nDESCRIPTION 'New'")
      << "only the description: no index statements";

  Other->SetWithCheck(true);
  Other->SetDescription(u"");
  Other->Definition().SetExpression(u"SELECT DISTINCT b, c FROM T");
  // A changed query means the view's result is made anew, so IB has to be created again after the
  // ALTER. The two statements are parted by the semicolon and a blank line, and the emptied
  // description leaves no DESCRIPTION clause.
  V->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(V->GetAlterSQL(),
            u"ALTER VIEW \"ByB\" AS\r\nSELECT DISTINCT b, c FROM T\r\nWITH CHECK OPTION;\r\n\r\n"
            u"CREATE INDEX \"IB\" ON \"ByB\" (\"b\" COLLATE \"ANSI\")");

  // A text that differs only in letter case is the same query: nothing to do, and the indexes the
  // view keeps are not made a second time.
  auto Cased = F.CopyOf(*V);
  Cased->Definition().SetExpression(u"select distinct b from t");
  V->PrepareAlterSQL(dkChanged, *Cased, u';');
  EXPECT_EQ(V->GetAlterSQL(), u"");
}

TEST(View, ResultTableTakesTheViewsIndexesByColumnName) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"ByB", u"SELECT DISTINCT b, c FROM T");
  // The keys are c and then b, the reverse of the column order, and c is made descending. The copy
  // must then show that key order and direction come from the index and not from the result table.
  TKVRCatalogIndex* Index = F.AddViewIndex(*V, u"IBC", {V->Columns().GetColumn(2), V->Columns().GetColumn(1)});
  Index->IndexColumns().GetIndexColumn(0)->SetDescending(true);
  // The result table is a local object outside the schema's lists; its system columns come first
  // and the data columns are added by hand.
  TKVRBaseTable Result(&F.Config, nullptr, &F.Catalog);
  Result.SetName(u"R");
  Result.CreateSystemColumns();
  F.AddColumn(&Result, u"b", dtCharacter, 20);
  F.AddColumn(&Result, u"c", dtInteger);
  V->CreateResultTableIndexes(Result);
  EXPECT_EQ(F.IndexNames(Result), TNames{u"IBC"}) << "hidden result indexes are not copied";
  TKVRCatalogIndex* Copied = Result.Indexes().GetIndex(0);
  ASSERT_EQ(Copied->IndexColumns().Count(), 2);
  EXPECT_EQ(Copied->IndexColumns().GetIndexColumn(0)->Name(), u"c");
  EXPECT_TRUE(Copied->IndexColumns().GetIndexColumn(0)->Descending());
  EXPECT_EQ(Copied->IndexColumns().GetIndexColumn(1)->Name(), u"b");

  TKVRBaseTable Short(&F.Config, nullptr, &F.Catalog);
  Short.SetName(u"S");
  Short.CreateSystemColumns();
  // This table lacks c, the first key of IBC. The copy must fail before the index enters the list,
  // so no partly built index is left behind.
  F.AddColumn(&Short, u"b", dtCharacter, 20);
  int32_t Code = 0;
  ErrorOf([&] { V->CreateResultTableIndexes(Short); }, &Code);
  EXPECT_EQ(Code, KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Short.Indexes().Count(), 0);
}

TEST(View, RecordRoundTrip) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"V", u"SELECT b, c FROM T GROUP BY b, c");
  V->SetWithCheck(true);
  // In an ANSI stream each character of the text takes one byte, which the length computed below
  // depends on.
  TKVRMemoryStream Stream(csAnsi);
  V->Save(Stream, false);
  // The record ends with the text, WithCheck and Updateable.
  const std::string Hex = HexDump(Stream);
  const std::string Text = "SELECT b, c FROM T GROUP BY b, c";
  // The tail is 4 bytes of length, 32 of text and 2 flags, 38 in all. HexDump writes two digits
  // per byte with a space between, so 38 bytes fill 3 * 38 - 1 = 113 characters, hence the + 1.
  // The flags 01 00 are WithCheck set and Updateable clear, because of the GROUP BY.
  EXPECT_EQ(Hex.substr(Hex.size() - 3 * (4 + Text.size() + 2) + 1),
            HexInt(static_cast<int32_t>(Text.size())) + " 53 45 4C 45 43 54 20 62 2C 20 63 20 46 52 4F 4D 20 54 20 47 52 "
                                                        "4F 55 50 20 42 59 20 62 2C 20 63 01 00");
  auto Loaded = std::make_unique<TKVRView>(&F.Config, nullptr, &F.Catalog);
  // Saving leaves the stream at its end, so it is rewound before loading.
  Stream.SetPosition(0);
  Loaded->Load(Stream);
  EXPECT_TRUE(Loaded->Compare(*V, true));
  // Loading restores the stored columns and indexes without compiling, so a view can be described
  // before its query is ever parsed.
  EXPECT_FALSE(Loaded->Definition().Compiled());
  EXPECT_EQ(F.IndexNames(*Loaded), (TNames{u"__GroupBy"})) << "derived columns and indexes are stored";
  // The checksum form ends the same way.
  TKVRMemoryStream Sum(csAnsi);
  V->Save(Sum, true);
  const std::string SumHex = HexDump(Sum);
  // Two bytes in hex with the space between them are five characters.
  EXPECT_EQ(SumHex.substr(SumHex.size() - 5), "01 00");
}

TEST(ViewLists, NamesAreUniqueAmongTablesAndViews) {
  TViewFixture F;
  F.AddView(u"V", u"SELECT a FROM T");
  int32_t Code = 0;
  // The lowercase t clashes with T, so names are compared without regard to case, and the message
  // gives the existing object with its own spelling and kind.
  EXPECT_EQ(ErrorOf([&] { F.AddView(u"t", u"SELECT a FROM T", false); }, &Code),
            u"The table T already exists in the schema Default");
  EXPECT_EQ(Code, KVR_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ErrorOf([&] { F.AddSchemaTable(u"v"); }), u"The view V already exists in the schema Default");
  // Both refused objects must be absent: the lists hold just V here, and T and V together in the
  // next check.
  EXPECT_EQ(F.Views().Count(), 1);
  EXPECT_EQ(F.Default().VirtualTables().Count(), 2) << "the list of all tables and views follows";
  EXPECT_EQ(F.Views().GetTableName(), u"Views");
  EXPECT_EQ(F.TemporaryViews().GetTableName(), u"TemporaryViews");
}

TEST(ViewLists, AViewThatWouldFillTheSchemaIsRefusedBeforeItEnters) {
  TViewFixture F;
  // With T itself this makes 4094 tables. V1 is the 4095th entry and still fits; V2 would be the
  // 4096th and is refused. Tables and views share this one limit.
  for (int32_t I = 2; I <= 4094; ++I) F.AddSchemaTable(u"T" + IntegerToStr(I));
  F.AddView(u"V1", u"SELECT a FROM T", false);
  ASSERT_EQ(F.Default().VirtualTables().Count(), 4095);
  int32_t Code = 0;
  ErrorOf([&] { F.AddView(u"V2", u"SELECT a FROM T", false); }, &Code);
  EXPECT_EQ(Code, KVR_ERROR_MAXIMUM_REACHED);
  EXPECT_EQ(F.Views().Count(), 1);
  // The qualified call uses the lookup of the base list class directly, and asks it not to raise
  // an error for a missing name.
  EXPECT_EQ(F.Views().TKVRConfigObjects::FindByName(u"V2", false), nullptr);
}

TEST(ViewLists, ADerivedTableNamesItsInternalNameOnAClash) {
  TViewFixture F;
  // Objects made here share the name D1 unless another is given, so the first two clash by name
  // although their internal names differ.
  auto Make = [&](const std::u16string& Internal, const std::u16string& Name = u"D1") {
    std::unique_ptr<TKVRConfigObject> Made(F.TemporaryViews().GetNewObject(nullptr));
    Made->SetName(Name);
    Made->SetInternalName(Internal);
    return Made;
  };
  AddTo<TKVRView>(F.TemporaryViews(), Make(u"Sub"));
  EXPECT_EQ(F.TemporaryViews().GetView(0)->GetTypeName(), u"derived table");
  auto Second = Make(u"Other");
  int32_t Code = 0;
  // The message shows Sub, the internal name of the table already in the list, rather than D1.
  // Second still owns the refused object and frees it at the end of the test.
  EXPECT_EQ(ErrorOf([&] { F.TemporaryViews().Add(Second.get()); }, &Code), u"The derived table Sub already exists");
  EXPECT_EQ(Code, KVR_ERROR_ALREADY_EXISTS);
  F.Catalog.SetModified(false);
  AddTo<TKVRView>(F.TemporaryViews(), Make(u"Third", u"D2"));
  EXPECT_EQ(F.TemporaryViews().Count(), 2);
  // Derived tables live only as long as the queries using them, so adding one is no change to the
  // stored catalog.
  EXPECT_FALSE(F.Catalog.Modified());
}

TEST(ViewLists, DerivedTablesOfAQueryBecomeTemporaryViews) {
  TViewFixture F;
  std::vector<TKVRConfigObject*> Removed;
  // The handler takes over disposal of the view: it leaves the list before it is deleted, and the
  // caller's pointer is cleared through the reference. The addresses kept in Removed are for
  // counting only, since the objects behind them are gone.
  F.Catalog.OnRemoveTemporaryView = [&](TKVRConfigObject*& View) {
    Removed.push_back(View);
    F.TemporaryViews().Remove(View);
    delete View;
    View = nullptr;
  };
  {
    TKVRView* V = F.AddView(u"V", u"SELECT x FROM (SELECT a AS x, b FROM T) AS D WHERE x > 1");
    ASSERT_EQ(F.TemporaryViews().Count(), 1);
    TKVRView* Derived = F.TemporaryViews().GetView(0);
    EXPECT_TRUE(Derived->Temporary());
    EXPECT_EQ(F.ColumnNames(*Derived), (TNames{u"__RowID", u"x", u"b"}));
    EXPECT_TRUE(Derived->Updateable());
    EXPECT_EQ(Derived->ReferencedTables().Count(), 0) << "a derived table collects no references";
    EXPECT_EQ(F.ColumnNames(*V), (TNames{u"__RowID", u"x"}));
    EXPECT_EQ(V->ReferencedTables().Count(), 1) << "only T; the derived table is no dependency";
    // Dropping the tree of V gives up its derived table, which reaches the handler above. Derived
    // must not be used after this line.
    V->Decompile();
  }
  EXPECT_EQ(Removed.size(), 1u);
  EXPECT_EQ(F.TemporaryViews().Count(), 0);
}

TEST(ViewInfoTables, ColumnsAndIndexes) {
  // Each case holds the static definition of an information table with the name, columns and
  // indexes expected from it.
  struct TCase {
    const TKVRInfoTable& Table;
    const char16_t* Name;
    TNames Columns;
    TNames Indexes;
  };
  const TCase Cases[] = {
      {TKVRViews::TableDefinition(), u"Views",
       {u"Name", u"Description", u"Attributes", u"Version", u"Definition", u"Updateable", u"WithCheck", u"CreateSQL",
        u"DropSQL"},
       {u"Name"}},
      {TKVRTemporaryViews::TableDefinition(), u"TemporaryViews", {u"Name", u"Description", u"Definition", u"Updateable"},
       {u"Name"}},
      {TKVRViewColumns::TableDefinition(), u"ViewColumns",
       {u"ViewName", u"Name", u"Origin", u"Type", u"Collation", u"Length", u"Precision", u"Scale", u"OrdinalPos"},
       {u"ViewName", u"Name"}},
      {TKVRViewIndexes::TableDefinition(), u"ViewIndexes",
       {u"ViewName", u"Name", u"Description", u"Type", u"CreateSQL", u"DropSQL"}, {u"ViewName", u"Name"}},
      {TKVRViewIndexColumns::TableDefinition(), u"ViewIndexColumns",
       {u"ViewName", u"IndexName", u"ColumnName", u"Descending", u"Collation", u"OrdinalPos"},
       {u"ViewName", u"IndexName", u"ColumnName"}},
      {TKVRViewPrivileges::TableDefinition(), u"ViewPrivileges", {u"Name", u"Privilege", u"GrantedTo", u"GrantedBy"},
       {u"Name", u"GrantedTo"}},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Case.Table.Name, Case.Name);
    TViewFixture F;
    TKVRBaseTable Table(&F.Config, nullptr, &F.Catalog);
    Table.SetName(Case.Name);
    Table.CreateSystemColumns();
    Table.BuildInfoTable(Case.Table);
    TNames Columns = F.ColumnNames(Table);
    // CreateSystemColumns puts __RowID at the front, and the expected lists name only the columns
    // of the definition.
    Columns.erase(Columns.begin());
    EXPECT_EQ(Columns, Case.Columns);
    EXPECT_EQ(F.IndexNames(Table), Case.Indexes);
  }
  TViewFixture F;
  TKVRBaseTable Views(&F.Config, nullptr, &F.Catalog);
  Views.SetName(u"Views");
  Views.CreateSystemColumns();
  Views.BuildInfoTable(TKVRViews::TableDefinition());
  auto* Version = static_cast<TKVRCatalogColumn*>(Views.Columns().FindByName(u"Version", true));
  EXPECT_EQ(Version->DataType(), dtDecimal);
  EXPECT_EQ(Version->Scale(), 2);
  EXPECT_TRUE(static_cast<TKVRCatalogColumn*>(Views.Columns().FindByName(u"Name", true))->IgnoreCase());
  EXPECT_FALSE(static_cast<TKVRCatalogColumn*>(Views.Columns().FindByName(u"Definition", true))->IgnoreCase());
  EXPECT_TRUE(static_cast<TKVRCatalogColumn*>(Views.Columns().FindByName(u"CreateSQL", true))->IgnoreCase());
}

TEST(View, PrivilegesOfAView) {
  TViewFixture F;
  TKVRView* V = F.AddView(u"V", u"SELECT a FROM T", false);
  TKVRUser* System = F.Config.SystemUser();
  // Privileges already present are removed, so that the list below shows just what the grant adds,
  // in the order it adds them.
  V->Privileges().Clear();
  V->GrantAllPrivileges(System, System);
  TNames Kinds;
  for (int32_t I = 0; I < V->Privileges().Count(); ++I)
    Kinds.push_back(V->Privileges().GetPrivilege(I)->Name());
  EXPECT_EQ(Kinds, (TNames{u"Select", u"Insert", u"Update", u"Delete", u"Create", u"Alter", u"Drop"}));
  V->Privileges().Clear();
  V->GrantRestrictedPrivileges(System, System);
  Kinds.clear();
  for (int32_t I = 0; I < V->Privileges().Count(); ++I)
    Kinds.push_back(V->Privileges().GetPrivilege(I)->Name());
  // The restricted set covers access to the rows and leaves out Create, Alter and Drop, which
  // concern the view itself.
  EXPECT_EQ(Kinds, (TNames{u"Select", u"Insert", u"Update", u"Delete"}));
}

}  // namespace
}  // namespace kvr::test
