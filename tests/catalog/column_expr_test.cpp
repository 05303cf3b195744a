// Stored expressions of columns: parse options per kind, binding to the column list without a
// catalog, the references they record, and their errors.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "tests/catalog/catalog_table_fixture.h"

namespace kvr::test {
namespace {

// A column list of no catalog (as a remote cursor's): its expressions compile with the list's own
// compiler and bind to its columns.
struct TLooseColumns {
  // The compiler is set before the first column is added. A and B take the IDs 1 and 2, so a
  // test's own columns start at 3.
  TLooseColumns() {
    List.SetCompiler({&Parser, &Validater, &Builder});
    Add(u"A", dtInteger, nullptr);
    Add(u"B", dtInteger, nullptr);
  }
  TKVRCatalogColumn* Add(const std::u16string& Name, int32_t DataType, std::function<void(TKVRCatalogColumn&)> Setup) {
    std::unique_ptr<TKVRConfigObject> Made(List.GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    // IDs come with the stored columns; there is no catalog to hand them out.
    Column->SetID(List.Count() + 1);
    Column->SetDataType(DataType);
    // Setup runs before Add because Add validates what it is given; a null Setup leaves a plain
    // column.
    if (Setup) Setup(*Column);
    List.Add(Column);
    // Released after Add has returned, so a column that Add refuses by throwing is still freed
    // here.
    Made.release();
    return Column;
  }
  TKVRCatalogColumn* Computed(const std::u16string& Name, const std::u16string& Text) {
    return Add(Name, dtInteger, [&Text](TKVRCatalogColumn& C) {
      C.SetComputed(true);
      C.ComputeExpr()->SetExpression(Text);
    });
  }

  // The list keeps pointers to these three, so they are declared before List and outlive it:
  // members are destroyed in reverse order.
  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
  TKVRConfig Config;
  TKVRCatalogColumns List{&Config, nullptr};
};

// Gives the message of a failed compile, or the marker "(compiled)" when Compile() returns. A
// wrong error code fails the test but still returns the message.
std::u16string CompileError(TKVRCompiledExpr& Expr) {
  try {
    Expr.Compile();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    return E.ErrorMsg();
  }
  return u"(compiled)";
}

// Checks references in both directions: what C reads, and which columns read A.
TEST(ColumnExpr, ComputedColumnBindsToItsListAndRecordsReferences) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"A + B * 2");
  TKVRCatalogColumn* D = L.Computed(u"D", u"C + A");
  L.List.Compile();
  ASSERT_TRUE(C->ComputeExpr()->Compiled());
  ASSERT_NE(C->ComputeExpr()->Tokens(), nullptr);
  ASSERT_EQ(C->ReferencedColumns()->Count(), 2);
  EXPECT_EQ(C->ReferencedColumns()->GetColumn(0)->Name(), u"A");
  EXPECT_EQ(C->ReferencedColumns()->GetColumn(1)->Name(), u"B");
  TKVRCatalogColumn* A = L.List.GetColumn(0);
  ASSERT_TRUE(A->HasReferencingColumns());
  // D reaches A directly and again through C, yet A lists it once: the two entries are C and D.
  EXPECT_EQ(A->ReferencingColumns().Count(), 2);
  EXPECT_EQ(A->ReferencingColumns().GetColumn(0), C);
  EXPECT_EQ(A->ReferencingColumns().GetColumn(1), D);
  // The row layer evaluates computed values from its own copy of the tree and reference list.
  EXPECT_NE(static_cast<TKVRColumn*>(C)->ComputeExpr().Tokens(), nullptr);
  // The cast picks the row layer's member of the same name; without it the catalog's own list,
  // which has Count() and no size(), would be found.
  EXPECT_EQ(static_cast<TKVRColumn*>(A)->ReferencingColumns().size(), 2u);
  // The built text is one line of canonical SQL.
  EXPECT_EQ(C->ComputeExpr()->Build(nullptr, false, false, false), u"\"A\" + \"B\" * 2");
}

TEST(ColumnExpr, DecompileForgetsTheReferences) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"A + 1");
  L.List.Compile();
  ASSERT_TRUE(L.List.GetColumn(0)->HasReferencingColumns());
  C->Decompile();
  EXPECT_EQ(C->ReferencedColumns()->Count(), 0);
  EXPECT_FALSE(L.List.GetColumn(0)->HasReferencingColumns());
  EXPECT_EQ(static_cast<TKVRColumn*>(C)->ComputeExpr().Tokens(), nullptr);
}

// The same text, Twice(A), is refused in a computed column but accepted in a generated and a
// default one.
TEST(ColumnExpr, UserDefinedFunctionsOnlyInGeneratedAndDefaultExpressions) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"Twice(A)");
  const std::u16string Error = CompileError(*C->ComputeExpr());
  EXPECT_NE(Error.find(u"An error was found in the C computed column expression at line 1 and column"),
            std::u16string::npos)
      << std::string(Error.begin(), Error.end());
  EXPECT_NE(Error.find(u"user-defined function references not allowed"), std::u16string::npos);
  EXPECT_FALSE(C->ComputeExpr()->Compiled());

  TKVRCatalogColumn* G = L.Add(u"G", dtInteger, [](TKVRCatalogColumn& Col) {
    Col.SetGenerated(true);
    Col.GenerateExpr()->SetExpression(u"Twice(A)");
  });
  // Asks for the parse alone, so nothing here depends on a function Twice existing.
  EXPECT_NE(G->GenerateExpr()->ParseTokens(), nullptr) << "a generated expression may call one";
  TKVRCatalogColumn* D = L.Add(u"D", dtInteger, [](TKVRCatalogColumn& Col) {
    Col.SetDefaulted(true);
    Col.DefaultExpr()->SetExpression(u"Twice(A)");
  });
  // Compile() returning without an error does not prove there is a tree, as the next check shows.
  EXPECT_EQ(CompileError(*D->DefaultExpr()), u"(compiled)");
  EXPECT_EQ(D->DefaultExpr()->Tokens(), nullptr) << "a default of no catalog has no tree";
}

TEST(ColumnExpr, UnknownColumnIsACompileErrorOfTheExpression) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"A +\r\n Missing");
  const std::u16string Error = CompileError(*C->ComputeExpr());
  EXPECT_EQ(Error.rfind(u"An error was found in the C computed column expression at line 2 and column 2 (", 0), 0u)
      << std::string(Error.begin(), Error.end());
  EXPECT_NE(Error.find(u"Missing"), std::u16string::npos);
}

// The name is built from the column's name and the kind of expression; G and D have no text yet
// and still answer.
TEST(ColumnExpr, TypeNamesOfTheKinds) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"1");
  EXPECT_EQ(C->ComputeExpr()->TypeName(), u"C computed column expression");
  TKVRCatalogColumn* G = L.Add(u"G", dtInteger, [](TKVRCatalogColumn& Col) { Col.SetGenerated(true); });
  EXPECT_EQ(G->GenerateExpr()->TypeName(), u"G generated column expression");
  TKVRCatalogColumn* D = L.Add(u"D", dtInteger, [](TKVRCatalogColumn& Col) { Col.SetDefaulted(true); });
  EXPECT_EQ(D->DefaultExpr()->TypeName(), u"D column default expression");
}

// The loose list accepts the qualifier T, while a column of a catalog is refused it even though
// its table is named T.
TEST(ColumnExpr, TableQualifierOnlyWithoutACatalog) {
  TLooseColumns L;
  TKVRCatalogColumn* C = L.Computed(u"C", u"T.A + 1");
  EXPECT_EQ(CompileError(*C->ComputeExpr()), u"(compiled)");

  TTableFixture F;
  TKVRExprParser Parser;
  F.Config.SetParser(&Parser);
  TKVRCatalogColumn* Q = F.AddColumn(u"Q", dtInteger, [](TKVRCatalogColumn& Col) {
    Col.SetComputed(true);
    Col.ComputeExpr()->SetExpression(u"T.A + 1");
  });
  const std::u16string Error = CompileError(*Q->ComputeExpr());
  EXPECT_NE(Error.find(u"Q computed column expression"), std::u16string::npos);
  EXPECT_NE(Error.find(u"table qualifier not allowed"), std::u16string::npos) << std::string(Error.begin(), Error.end());
}

TEST(ColumnExpr, EditingTheTextMarksTheColumnModified) {
  TTableFixture F;
  TKVRCatalogColumn* G = F.AddColumn(u"G", dtInteger, [](TKVRCatalogColumn& Col) { Col.SetGenerated(true); });
  // Cleared after the setup, so that the edit below must be what raises the flag.
  F.Catalog.SetModified(false);
  G->GenerateExpr()->SetExpression(u"2");
  EXPECT_TRUE(F.Catalog.Modified());
  // Cleared before SetTemporary, so the last check also shows that this call leaves the catalog
  // unmarked.
  F.Catalog.SetModified(false);
  G->SetTemporary(true);
  G->GenerateExpr()->SetExpression(u"3");
  EXPECT_FALSE(F.Catalog.Modified()) << "temporary objects never mark the catalog";
}

}  // namespace
}  // namespace kvr::test
