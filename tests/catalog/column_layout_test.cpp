// Column types, sizes and the row layout of a column list; validation errors of columns.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "tests/catalog/catalog_table_fixture.h"

namespace kvr::test {
namespace {

// The first column starts at byte 17 and an INTEGER takes 5 bytes, one more than its size of 4. So
// __RowID is at 17, A at 17 + 5 = 22, and the row ends at 27.
TEST(ColumnLayout, RowIDAndIntegerMakeARowOf27) {
  TTableFixture F;
  TKVRCatalogColumn* A = F.AddColumn(u"A", dtInteger);
  EXPECT_EQ(F.Table->Columns.RowsetRowSize(), 17 + 5 + 5);
  EXPECT_EQ(F.Table->Columns.GetColumn(0)->RowOffset(), 17);
  EXPECT_EQ(A->RowOffset(), 22);
  // The row layer sees the same list: storage reads the catalog's columns through it.
  TKVRColumns& Rows = F.Table->Columns;
  ASSERT_EQ(Rows.Count(), 2);
  // The same object seen through its base class, not a copy, so a change made through the catalog
  // shows in the row layer.
  EXPECT_EQ(Rows.Items(1), static_cast<TKVRColumn*>(A));
  EXPECT_EQ(Rows.Items(1)->Name(), u"A");
  EXPECT_EQ(Rows.FindByID(A->ID(), false), static_cast<TKVRColumn*>(A));
}

// One column definition and the sizes it must give. A Length of 0 means that the length setter is
// not called, and ExpectedLength is what the column then reports. RowsetSize is the space taken in
// a row, which can differ widely from Size.
struct TSizeCase {
  const char* Name;
  int32_t CharacterSet;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  int32_t Size;
  int32_t RowsetSize;
  int32_t ExpectedLength;
};

class ColumnSizes : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(ColumnSizes, FollowTheTypeAndCharacterSet) {
  const TSizeCase& C = GetParam();
  TTableFixture F(C.CharacterSet);
  TKVRCatalogColumn* Column = F.AddColumn(u"C", C.DataType, [&](TKVRCatalogColumn& Col) {
    // The subtype alone settles the length of a GUID column: 38 as characters, 16 as bytes, with
    // no call of SetLength.
    Col.SetSubType(C.SubType);
    if (C.Length != 0) Col.SetLength(C.Length);
  });
  EXPECT_EQ(Column->Size(), C.Size);
  EXPECT_EQ(Column->RowsetSize(), C.RowsetSize);
  EXPECT_EQ(Column->Length(), C.ExpectedLength);
  // 22 is the 17 bytes before the first column plus 5 for __RowID; the tested column adds the
  // rest.
  EXPECT_EQ(F.Table->Columns.RowsetRowSize(), 22 + C.RowsetSize);
}

// Variable length costs 2 bytes more and Unicode doubles the characters: 10 * 2 + 2 = 22 for
// VarCharUnicode, but 10 * 2 = 20 when the length is fixed. The row adds 1 byte to these, giving
// 23 and 21. Large objects take 9 bytes in the row whatever their size, even the 200000 of Clob.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnSizes,
    ::testing::Values(TSizeCase{"VarCharUnicode", csUnicode, dtCharacter, 0, 10, 22, 23, 10},
                      TSizeCase{"VarCharAnsi", csAnsi, dtCharacter, 0, 10, 12, 13, 10},
                      TSizeCase{"FixedCharUnicode", csUnicode, dtCharacter, subFixedLength, 10, 20, 21, 10},
                      TSizeCase{"VarByte", csUnicode, dtByte, 0, 8, 10, 11, 8},
                      TSizeCase{"GuidChar", csAnsi, dtCharacter, subGUID, 0, 38, 39, 38},
                      TSizeCase{"GuidCharUnicode", csUnicode, dtCharacter, subGUID, 0, 76, 77, 38},
                      TSizeCase{"GuidByte", csAnsi, dtByte, subGUID, 0, 16, 17, 16},
                      TSizeCase{"Clob", csUnicode, dtLargeObject, subCLOB, 100000, 200000, 9, 100000},
                      TSizeCase{"Blob", csAnsi, dtLargeObject, 0, 0, 0, 9, 0},
                      TSizeCase{"BigInt", csAnsi, dtBigInt, 0, 0, 8, 9, 0},
                      TSizeCase{"Date", csAnsi, dtDate, 0, 0, 4, 5, 0}),
    [](const ::testing::TestParamInfo<TSizeCase>& Info) { return std::string(Info.param.Name); });

// A ends at 22 + 5 = 27. C gets that offset but no space, so D starts at 27 as well and its 9
// bytes end the row at 36. An offset therefore does not identify a column once computed ones are
// present.
TEST(ColumnLayout, ComputedColumnTakesNoBytesAndSharesTheNextOffset) {
  TTableFixture F;
  TKVRCatalogColumn* A = F.AddColumn(u"A", dtInteger);
  TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger, [](TKVRCatalogColumn& Col) {
    Col.SetComputed(true);
    Col.ComputeExpr()->SetExpression(u"A + 1");
  });
  TKVRCatalogColumn* D = F.AddColumn(u"D", dtLargeObject, [](TKVRCatalogColumn& Col) { Col.SetSubType(subCLOB); });
  EXPECT_EQ(A->RowOffset(), 22);
  EXPECT_EQ(C->RowOffset(), 27);
  EXPECT_EQ(D->RowOffset(), 27);
  EXPECT_EQ(F.Table->Columns.RowsetRowSize(), 27 + 9);
  // The test never sets this; it follows from the computed flag.
  EXPECT_TRUE(C->ReadOnly());
  ASSERT_TRUE(F.Table->Columns.HasComputedColumns());
  EXPECT_EQ(F.Table->Columns.ComputedColumns().GetColumn(0), C);
  ASSERT_TRUE(F.Table->Columns.HasBlobColumns());
  EXPECT_EQ(F.Table->Columns.BlobColumns().GetColumn(0), D);
  // The row layer's own list of large objects agrees.
  TKVRColumns& Rows = F.Table->Columns;
  ASSERT_EQ(Rows.BlobColumns().size(), 1u);
  EXPECT_EQ(Rows.BlobColumns()[0], static_cast<TKVRColumn*>(D));
}

// Each flag puts its column into a list of its own, and one column can be in several: Id is both
// identity and required. Positions in these lists are their own, so G is at 0 there but at 2 in
// the table.
TEST(ColumnLayout, DerivedListsFollowTheFlags) {
  TTableFixture F;
  F.AddColumn(u"Id", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetIdentity(true);
    C.SetRequired(true);
  });
  F.AddColumn(u"G", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetGenerated(true);
    C.GenerateExpr()->SetExpression(u"1");
  });
  F.AddColumn(u"D", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetDefaulted(true);
    C.DefaultExpr()->SetExpression(u"7");
  });
  TKVRCatalogColumns& L = F.Table->Columns;
  EXPECT_FALSE(L.HasBlobColumns());
  EXPECT_FALSE(L.HasComputedColumns());
  // These checks stop the test before the lists below are read, since a list with no members may
  // not be there to ask.
  ASSERT_TRUE(L.HasIdentityColumns());
  ASSERT_TRUE(L.HasRequiredColumns());
  ASSERT_TRUE(L.HasGeneratedColumns());
  ASSERT_TRUE(L.HasDefaultColumns());
  EXPECT_EQ(L.IdentityColumns().GetColumn(0)->Name(), u"Id");
  EXPECT_EQ(L.RequiredColumns().GetColumn(0)->Name(), u"Id");
  EXPECT_EQ(L.GeneratedColumns().GetColumn(0)->Name(), u"G");
  EXPECT_EQ(L.DefaultColumns().GetColumn(0)->Name(), u"D");
}

// The setters look at the current data type and silently drop a value that does not fit it, so the
// type has to be set first.
TEST(ColumnLayout, DataTypeSetterKeepsOrResetsTheOtherDescriptors) {
  TTableFixture F;
  TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger);
  C->SetDataType(dtCharacter);
  // A new character column has no length yet, and validation asks for at least 1, so callers must
  // set one before adding it.
  EXPECT_EQ(C->Length(), 0);
  C->SetScale(2);
  EXPECT_EQ(C->Scale(), 0);
  C->SetDataType(dtDecimal);
  C->SetScale(5);
  EXPECT_EQ(C->Scale(), 0) << "a scale above 4 is refused by the setter";
  C->SetScale(4);
  EXPECT_EQ(C->Scale(), 4);
  C->SetDataType(dtByte);
  // A byte column takes no collation, so the value stays 0 and has to be set again after the type
  // changes.
  C->SetCollation(1031);
  EXPECT_EQ(C->Collation(), 0);
  C->SetDataType(dtCharacter);
  C->SetCollation(1031);
  C->SetIgnoreCase(true);
  // Ignoring case is bit 20 of the collation value: 1031 + 1048576 = 1049607. The lower bits are
  // kept, so comparing Collation() with the bare 1031 fails once the flag is set.
  EXPECT_EQ(C->Collation(), 1031 | (1 << 20));
  EXPECT_TRUE(C->IgnoreCase());
  EXPECT_FALSE(C->IgnoreAccent());
}

// Error 100 with the column and table named.
std::u16string ValidationError(TKVRCatalogColumn& Column) {
  try {
    Column.Validate();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    return E.ErrorMsg();
  }
  return u"(valid)";
}

// Setup breaks a sound INTEGER column, and Detail is the part of the message expected within the
// parentheses.
struct TValidationCase {
  const char* Name;
  std::function<void(TKVRCatalogColumn&)> Setup;
  std::u16string Detail;
};

TEST(ColumnValidation, RefusesBrokenDefinitions) {
  // Where a limit is tested the value is the first one past it: 1025 for a length of at most 1024,
  // and 10 for compression, where 9 still passes. The setters accept these values; it is Validate
  // that refuses them.
  const TValidationCase Cases[] = {
      {"NoType", [](TKVRCatalogColumn& C) { C.SetDataType(0); }, u"The data type Unknown is invalid"},
      {"LengthZero", [](TKVRCatalogColumn& C) { C.SetDataType(dtCharacter); }, u"The size is below the minimum of 1"},
      {"LengthAbove1024",
       [](TKVRCatalogColumn& C) {
         C.SetDataType(dtByte);
         C.SetLength(1025);
       },
       u"The size is above the maximum of 1024"},
      {"CompressionOfInteger", [](TKVRCatalogColumn& C) { C.SetBlobCompression(1); }, u"The compression 1 is invalid"},
      {"CompressionTen",
       [](TKVRCatalogColumn& C) {
         C.SetDataType(dtLargeObject);
         C.SetBlobCompression(10);
       },
       u"The compression 10 is invalid"},
      {"IdentityBigInt",
       [](TKVRCatalogColumn& C) {
         C.SetDataType(dtBigInt);
         C.SetIdentity(true);
       },
       u"The data type BigInt is invalid for an identity column"},
      {"IdentityDefault",
       [](TKVRCatalogColumn& C) {
         C.SetIdentity(true);
         C.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for identity columns"},
      {"GeneratedIdentity",
       [](TKVRCatalogColumn& C) {
         C.SetIdentity(true);
         C.SetGenerated(true);
       },
       u"Identity columns cannot be also generated columns"},
      {"GeneratedDefault",
       [](TKVRCatalogColumn& C) {
         C.SetGenerated(true);
         C.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for generated columns"},
  };
  for (const TValidationCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new table for each case, so that no broken column carries over to the next.
    TTableFixture F;
    // Added while still sound, since Add validates and would throw before Validate could be tested
    // on its own.
    TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger);
    Case.Setup(*C);
    EXPECT_EQ(ValidationError(*C),
              u"There is an error in the metadata for the column C in the table T (" + Case.Detail + u")");
  }
}

// Compression 9 is the highest value accepted, next to the refused 10. Identity is sound on
// INTEGER, though it is refused on BigInt.
TEST(ColumnValidation, SoundDefinitionsPass) {
  TTableFixture F;
  TKVRCatalogColumn* C = F.AddColumn(u"C", dtLargeObject, [](TKVRCatalogColumn& Col) { Col.SetBlobCompression(9); });
  EXPECT_EQ(ValidationError(*C), u"(valid)");
  TKVRCatalogColumn* D = F.AddColumn(u"D", dtInteger, [](TKVRCatalogColumn& Col) { Col.SetIdentity(true); });
  EXPECT_EQ(ValidationError(*D), u"(valid)");
}

// The name checked is the one the column holds now, short or long.
TEST(ColumnValidation, ChecksTheNameItHolds) {
  // One character past the longest valid name, which has 80.
  const std::u16string Long(81, u'n');
  const struct {
    std::u16string Name;
    bool Valid;
  } Cases[] = {{u"9Lives", false}, {Long, false}, {std::u16string(80, u'n'), true}, {u"Renamed Column", true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name.begin(), Case.Name.end()));
    TTableFixture F;
    TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger);
    // Add has already accepted the name C, so a check that remembered that result would miss the
    // new name.
    C->SetName(Case.Name);
    try {
      C->Validate();
      // Reached when Validate returns, so a bad name that is let through fails here.
      EXPECT_TRUE(Case.Valid);
    } catch (const EKVRException& E) {
      EXPECT_FALSE(Case.Valid);
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_INVALID_IDENTIFIER);
      EXPECT_EQ(E.ErrorMsg(), u"Invalid column identifier '" + Case.Name + u"' in the table T");
    }
  }
}

// A length of 0 is below the minimum. Afterwards the list must be as before: __RowID alone, in a
// row of 17 + 5 = 22 bytes. A failed Add that left the column or its offset behind would shift
// every later one.
TEST(ColumnValidation, AddRefusesAnInvalidColumnAndKeepsTheList) {
  TTableFixture F;
  EXPECT_THROW(F.AddVarChar(u"V", 0), EKVRException);
  EXPECT_EQ(F.Table->Columns.Count(), 1);
  EXPECT_EQ(F.Table->Columns.RowsetRowSize(), 22);
}

TEST(ColumnValidation, RestartingANonIdentityColumnIsRefused) {
  TTableFixture F;
  TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger);
  try {
    C->SetAlterRestartIdentity(true);
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_NE(E.ErrorMsg().find(u"Only identity columns can have their sequence restarted"), std::u16string::npos);
  }
  // The same call is accepted once the column is an identity, so the refusal depended on the flag
  // and not on the column's history.
  C->SetIdentity(true);
  C->SetAlterRestartIdentity(true);
  EXPECT_TRUE(C->AlterRestartIdentity());
}

TEST(ColumnValidation, TheRowIDColumnIsASystemObject) {
  TTableFixture F;
  // The fixture adds __RowID first, so it is at position 0.
  TKVRCatalogColumn* RowID = F.Table->Columns.GetColumn(0);
  try {
    RowID->CheckSystemObject();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_SYSTEM_OBJECT);
  }
  EXPECT_NO_THROW(F.AddColumn(u"A", dtInteger)->CheckSystemObject());
}

// __RowID counts towards the maximum. The loop starts at 1 and adds 2047 columns, which makes 2048
// with it, and the next one is refused.
TEST(ColumnList, RefusesTheColumnPastTheMaximum) {
  TTableFixture F;
  for (int32_t I = 1; I < KVRMaxColumns; ++I) F.AddColumn(u"C" + IntegerToStr(I), dtBoolean);
  ASSERT_EQ(F.Table->Columns.Count(), KVRMaxColumns);
  try {
    F.AddColumn(u"Extra", dtBoolean);
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_MAXIMUM_REACHED);
    EXPECT_EQ(E.ErrorMsg(), u"The maximum number of columns in the table T has been reached (2048)");
  }
  EXPECT_EQ(F.Table->Columns.Count(), KVRMaxColumns);
}

TEST(ColumnList, ChangesMarkTheCatalogUnlessTemporary) {
  TTableFixture F;
  TKVRCatalogColumn* C = F.AddColumn(u"C", dtInteger);
  F.Catalog.SetModified(false);
  C->SetRequired(true);
  EXPECT_TRUE(F.Catalog.Modified());
  // Cleared again before the column becomes temporary, so neither that call nor the edit after it
  // may raise the flag.
  F.Catalog.SetModified(false);
  C->SetTemporary(true);
  C->SetRequired(false);
  EXPECT_FALSE(F.Catalog.Modified());
  EXPECT_GT(C->ID(), 0) << "columns take their IDs from the catalog";
  // C was the last object to be given an ID, so the catalog's counter still stands at it.
  EXPECT_EQ(C->ID(), F.Catalog.LastID());
}

}  // namespace
}  // namespace kvr::test
