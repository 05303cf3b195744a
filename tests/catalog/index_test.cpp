// Indexes: key sizes and required page sizes, key-column collations, the index chosen for a search,
// validation, stored records of old and new versions, SQL texts and alteration states.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "tests/catalog/catalog_fixtures.h"
#include "tests/catalog/catalog_table_fixture.h"

namespace kvr::test {
namespace {

// A single bit set on top of a collation number, so 1031 | IgnoreCase is collation 1031 compared
// without regard to case. In a saved record it shows up as the bytes 00 00 10 00.
constexpr int32_t IgnoreCase = 1 << 20;

// The expected page sizes all fit one rule: four keys plus 51 bytes, rounded up to a multiple of
// 8. A key of 5 gives 4 * 5 + 51 = 71, so 72; a key of 63 gives 303, so 304.
TEST(IndexKey, SizesOfPlainAndTextIndexes) {
  TTableFixture F(csUnicode);
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
  TKVRCatalogIndex* ByN = F.AddIndex(u"ByN", itIndex, {{N}});
  EXPECT_EQ(ByN->KeySize(), 5);
  EXPECT_EQ(ByN->RequiredPageSize(), 72);
  TKVRCatalogIndex* ByNV = F.AddIndex(u"ByNV", itIndex, {{N}, {V, true}});
  EXPECT_EQ(ByNV->KeySize(), 5 + 23);
  EXPECT_EQ(ByNV->RequiredPageSize(), 168);  // 4 * 28 + 51 = 163
  // A text index is sized by its word length and not by its column: V holds 10 characters, but the
  // default word length of 30 at 2 bytes each plus 3 gives 63. With a word length of 10 the key
  // falls to 23.
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{V}});
  EXPECT_EQ(Words->KeySize(), 63);
  EXPECT_EQ(Words->RequiredPageSize(), 304);
  Words->SetTextWordLength(10);
  EXPECT_EQ(Words->KeySize(), 23);
  EXPECT_EQ(Words->RequiredPageSize(), 144);  // 143 rounded up

  TTableFixture Ansi(csAnsi);
  TKVRCatalogIndex* AnsiWords = Ansi.AddIndex(u"Words", itTextIndex, {{Ansi.AddVarChar(u"V", 10)}});
  // The ANSI table spends one byte per character, so the same default word length gives 30 + 3 =
  // 33.
  EXPECT_EQ(AnsiWords->KeySize(), 33);
}

TEST(IndexKey, ThePageSizeMustHoldFourKeys) {
  TTableFixture F(csUnicode);
  TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{V}});
  // One step of 8 below the 304 this index needs, so the check is tested right at its boundary:
  // 296 is refused and 304 is accepted.
  F.Table->PageSize = 296;
  try {
    Words->Validate();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    EXPECT_EQ(E.ErrorMsg(),
              u"There is an error in the metadata for the index Words in the table T "
              u"(The index page size is below the required of 304)");
  }
  F.Table->PageSize = 304;
  EXPECT_NO_THROW(Words->Validate());
  F.Table->PageSize = 296;
  EXPECT_THROW(F.AddIndex(u"More", itTextIndex, {{V}}), EKVRException) << "adding validates";
  // The refused index must not stay behind in the table, so only Words is counted.
  EXPECT_EQ(F.Table->Indexes.Count(), 1);
}

// A stored or set word length far past the limits sizes the key without overflowing; validation
// then refuses it (no page holds such keys).
TEST(IndexKey, WordLengthsPastTheLimitsSizeNoKeyPastTheLargest) {
  // The second length is the smallest power of two that overflows here: 2^30 characters at 2 bytes
  // each are 2^31, one more than INT32_MAX. The negative length is refused for its word size,
  // while the large ones are refused for the page size they would need.
  struct {
    int32_t Length;
    const char16_t* Error;
  } const Cases[] = {
      {INT32_MAX, u"(The index page size is below the required of 2147483647)"},
      {int32_t{1} << 30, u"(The index page size is below the required of 2147483647)"},
      {INT32_MIN, u"(The word size is below the minimum of 1)"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Length);
    TTableFixture F(csUnicode);
    TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{F.AddVarChar(u"V", 10)}});
    Words->SetTextWordLength(Case.Length);
    // Checked for the negative length as well: a key size must not go below zero even before
    // validation has refused the index.
    EXPECT_GE(Words->KeySize(), 0);
    if (Case.Length > 0) {
      // Both sizes stop at INT32_MAX instead of wrapping. A wrapped, small or negative requirement
      // would let the page size check pass.
      EXPECT_EQ(Words->KeySize(), INT32_MAX);
      EXPECT_EQ(Words->RequiredPageSize(), INT32_MAX);
    }
    try {
      Words->Validate();
      FAIL() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_NE(E.ErrorMsg().find(Case.Error), std::u16string::npos);
    }
  }
}

TEST(IndexKey, TheRowLayerSeesTheSameKey) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* V = F.AddVarChar(u"V", 4);
  TKVRCatalogIndex* Index = F.AddIndex(u"I", itIndex, {{N}, {V, true}});
  // The same object seen through its TKVRIndex interface, not a copy. The checks below read names,
  // columns and directions through Rows while the changes are made through Index.
  TKVRIndex& Rows = *Index;
  EXPECT_EQ(Rows.Name(), u"I");
  EXPECT_EQ(Rows.IndexType(), itIndex);
  ASSERT_EQ(Rows.IndexColumns().Count(), 2);
  EXPECT_EQ(Rows.IndexColumns().Items(0)->SourceColumn(), static_cast<TKVRColumn*>(N));
  EXPECT_EQ(Rows.IndexColumns().Items(1)->SourceColumn(), static_cast<TKVRColumn*>(V));
  EXPECT_TRUE(Rows.IndexColumns().Items(1)->Descending());
  int32_t Sum = 0;
  // The key size is the sum of the column sizes as IndexColumnSize gives them, so code that builds
  // keys through the row interface arrives at the length the catalog reserved.
  for (int32_t I = 0; I < Rows.IndexColumns().Count(); ++I)
    Sum += IndexColumnSize(Rows.IndexColumns().Items(I)->SourceColumn()->Size());
  EXPECT_EQ(Sum, Index->KeySize());
  Index->IndexColumns().GetIndexColumn(1)->SetDescending(false);
  EXPECT_FALSE(Rows.IndexColumns().Items(1)->Descending()) << "the mirror follows every change";
}

// A key column either follows its source column's collation or has one of its own. SetCollation on
// the key column ends the following, and ResetCollation then changes only the key columns that
// still follow.
TEST(IndexKey, TextKeyCollationIgnoresCaseAndFollowsTheColumn) {
  TTableFixture F;
  TKVRCatalogColumn* V = F.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(10);
    C.SetCollation(1031);
  });
  TKVRCatalogColumn* W = F.AddVarChar(u"W", 10);
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{V}, {W}});
  TKVRCatalogIndexColumn* KeyV = Words->IndexColumns().GetIndexColumn(0);
  TKVRCatalogIndexColumn* KeyW = Words->IndexColumns().GetIndexColumn(1);
  // The text index adds the ignore-case bit to what it takes from the column. The plain index
  // further down takes 1036 from the same column without that bit.
  EXPECT_EQ(KeyV->Collation(), 1031 | IgnoreCase);
  EXPECT_TRUE(KeyV->DefaultCollation());
  KeyW->SetCollation(1033);
  EXPECT_FALSE(KeyW->DefaultCollation());

  // Changing the columns does not by itself bring the key columns up to date in this test;
  // ResetCollation is called for each changed column before the results are read.
  V->SetCollation(1036);
  W->SetCollation(1040);
  Words->ResetCollation(*V);
  Words->ResetCollation(*W);
  EXPECT_EQ(KeyV->Collation(), 1036 | IgnoreCase) << "a following collation is taken again";
  EXPECT_EQ(KeyW->Collation(), 1033) << "a collation of its own stays";

  TKVRCatalogIndex* Plain = F.AddIndex(u"Plain", itIndex, {{V}});
  EXPECT_EQ(Plain->IndexColumns().GetIndexColumn(0)->Collation(), 1036);
  // Once the column is no longer text, the reset brings the key's collation to 0, and a later
  // attempt to set one leaves it at 0.
  V->SetDataType(dtInteger);
  Plain->ResetCollation(*V);
  EXPECT_EQ(Plain->IndexColumns().GetIndexColumn(0)->Collation(), 0);
  Plain->IndexColumns().GetIndexColumn(0)->SetCollation(1031);
  EXPECT_EQ(Plain->IndexColumns().GetIndexColumn(0)->Collation(), 0) << "non-text key parts take no collation";
}

// Column references as a filter's left side gives them.
std::unique_ptr<TKVRExprToken> Ref(const char16_t* Name, int32_t Collation = 0) {
  auto Token = std::make_unique<TKVRExprToken>();
  Token->SetTokenType(ttCOLUMNREF);
  Token->SetName(Name);
  Token->SetCollation(Collation);
  return Token;
}

// Builds the left side of a comparison such as (A, B) > (1, 2). The order of the names matters,
// because it is matched against the order of the key columns. Each part has collation 0.
std::unique_ptr<TKVRExprToken> Row(std::initializer_list<const char16_t*> Names) {
  auto Token = std::make_unique<TKVRExprToken>();
  Token->SetTokenType(ttROWVALUE);
  for (const char16_t* Name : Names) Token->AddArgument(Ref(Name));
  return Token;
}

// The numbers returned are positions in the list, in the order the indexes are added below, and -1
// means that no index serves the token. For a row value the key must begin with the named columns
// in the same order, all ascending or all descending.
TEST(IndexChoice, RowValuesNeedOneDirectionAndTheSmallestKeyWins) {
  TTableFixture F;
  TKVRCatalogColumn* A = F.AddColumn(u"A", dtInteger);
  TKVRCatalogColumn* B = F.AddColumn(u"B", dtInteger);
  TKVRCatalogColumn* C = F.AddVarChar(u"C", 10);
  TKVRCatalogColumn* D = F.AddColumn(u"D", dtSmallInt);
  F.AddIndex(u"DescAscB", itIndex, {{A, true}, {B}});          // 0: mixed directions
  F.AddIndex(u"AscDescB", itIndex, {{A}, {B, true}});          // 1: mixed directions
  F.AddIndex(u"ABC", itIndex, {{A}, {B}, {C}});                // 2: key 21
  F.AddIndex(u"DescAB", itIndex, {{A, true}, {B, true}});      // 3: key 10
  F.AddIndex(u"AB", itIndex, {{A}, {B}});                      // 4: key 10, later than 3
  F.AddIndex(u"BA", itIndex, {{B}, {A}});                      // 5: other order
  F.AddIndex(u"AD", itIndex, {{A}, {D}});                      // 6
  F.AddIndex(u"Words", itTextIndex, {{C}});                    // 7
  // Indexes 2, 3 and 4 all begin with A, B in one direction. The keys of 10 beat the key of 21,
  // and between the two equal keys the earlier one is taken. Indexes 0 and 1 are passed over for
  // their mixed directions.
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Row({u"A", u"B"}).get()), 3);
  // Names match without regard to case, and only ABC covers all three columns, so its larger key
  // does not matter.
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Row({u"a", u"b", u"c"}).get()), 2);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Row({u"B", u"A"}).get()), 5);
  // ABC holds both columns, but B stands between them, so it cannot serve a search on A and C
  // alone.
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Row({u"A", u"C"}).get()), -1);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Row({u"A", u"D"}).get()), 6);
  // A single column: any direction, the smallest key whose first part is the column.
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"A").get()), 6);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"B").get()), 5);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"C").get()), -1) << "the text index serves no search";
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForType(itTextIndex), 7);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForType(itPrimaryKey), -1);
}

// The integer column is found although the reference carries a collation. For the character column
// the reference must agree with the key exactly, including the ignore-case bit.
TEST(IndexChoice, CollationsMatterForCharacterColumnsOnly) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* V = F.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(10);
    C.SetCollation(1031);
  });
  F.AddIndex(u"ByN", itIndex, {{N}});
  F.AddIndex(u"ByV", itIndex, {{V}});
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"N", 1031 | IgnoreCase).get()), 0);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"V", 1031).get()), 1);
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(Ref(u"V", 1031 | IgnoreCase).get()), -1);
  // A reference through a view names the base column by its origin name.
  auto ThroughView = Ref(u"Alias", 1031);
  // The name Alias matches no column of the table, so the index can be found only if the origin
  // name is used in place of the visible one.
  ThroughView->SetOriginName(u"V");
  EXPECT_EQ(F.Table->Indexes.GetIndexNumberForToken(ThroughView.get()), 1);
}

// CONTAINS has a lookup of its own, which considers text indexes only: ByV at position 0 has V as
// its key but is never the answer here.
TEST(IndexChoice, TextIndexForContains) {
  TTableFixture F;
  TKVRCatalogColumn* V = F.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(10);
    C.SetCollation(1031);
  });
  TKVRCatalogColumn* W = F.AddVarChar(u"W", 10);
  F.AddIndex(u"ByV", itIndex, {{V}});
  F.AddIndex(u"WordsV", itTextIndex, {{V}});
  F.AddIndex(u"WordsVW", itTextIndex, {{V}, {W}});
  EXPECT_EQ(F.Table->Indexes.GetTextIndexNumberForToken(Ref(u"V", 1031 | IgnoreCase).get()), 1);
  EXPECT_EQ(F.Table->Indexes.GetTextIndexNumberForToken(Ref(u"V", 1031).get()), 1)
      << "a following collation also serves without ignore case";
  EXPECT_EQ(F.Table->Indexes.GetTextIndexNumberForToken(Ref(u"V", 1033).get()), -1);
  auto Both = std::make_unique<TKVRExprToken>();
  Both->SetTokenType(ttROWVALUE);
  Both->AddArgument(Ref(u"V", 1031));
  Both->AddArgument(Ref(u"W", IgnoreCase));
  // A text index must cover exactly the columns asked for. V and W together find WordsVW, V alone
  // finds WordsV, and W alone finds nothing although WordsVW contains it.
  EXPECT_EQ(F.Table->Indexes.GetTextIndexNumberForToken(Both.get()), 2);
  EXPECT_EQ(F.Table->Indexes.GetTextIndexNumberForToken(Ref(u"W", IgnoreCase).get()), -1);
}

TEST(IndexValidation, KindsAndTextSettings) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* B = F.AddColumn(u"B", dtLargeObject);
  TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
  TKVRCatalogIndex* Primary = F.AddIndex(u"PK", itPrimaryKey, {{N}});
  TKVRCatalogIndex* Unique = F.AddIndex(u"UK", itUniqueKey, {{N}});
  Primary->Validate();
  Unique->Validate();
  // UniqueKeys does not simply repeat the index type: of two indexes on the same column it is true
  // for the primary key and false for the unique key.
  EXPECT_TRUE(Primary->UniqueKeys());
  EXPECT_FALSE(Unique->UniqueKeys());

  // Returns the whole error message, or a marker when the index passes, so that one index can be
  // put through several settings in turn and each reason be searched for.
  auto Detail = [](TKVRCatalogIndex* Index) -> std::u16string {
    try {
      Index->Validate();
    } catch (const EKVRException& E) {
      return E.ErrorMsg();
    }
    return u"(valid)";
  };
  try {
    F.AddIndex(u"ByB", itIndex, {{B}});
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the index column B in the index ByB "
                            u"(BLOB columns cannot be included in a non-text index)");
  }
  // The pointer is taken before Delete, because afterwards the list no longer leads to the object.
  // Delete removes the entry without freeing it, so the unique_ptr does that at the end of the
  // test.
  std::unique_ptr<TKVRConfigObject> Gone(F.Table->Indexes.Objects(2));
  F.Table->Indexes.Delete(2);
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{V}});
  Words->SetTextWordLength(0);
  EXPECT_NE(Detail(Words).find(u"(The word size is below the minimum of 1)"), std::u16string::npos);
  Words->SetTextWordLength(1025);
  EXPECT_NE(Detail(Words).find(u"(The word size is above the maximum of 1024)"), std::u16string::npos);
  // The word length goes back to a permitted value first; otherwise the filter column checks below
  // could fail for the word size instead.
  Words->SetTextWordLength(30);
  Words->SetTextFilterTypeColumn(N);
  EXPECT_NE(Detail(Words).find(u"(The text filter type column must be a CHAR column)"), std::u16string::npos);
  Words->SetTextFilterTypeColumn(V);
  EXPECT_EQ(Detail(Words), u"(valid)");
  EXPECT_EQ(Words->WordGeneratorName(), u"Default") << "validation names the default generator";
  EXPECT_THROW(F.AddIndex(u"WordsOfN", itTextIndex, {{N}}), EKVRException);
}

// Belonging to a constraint is what makes the difference: Key is refused as a system object once
// it has an owner constraint ID, while Plain, on the same column, may be changed by users.
TEST(IndexValidation, ConstraintIndexesAreSystemObjects) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogIndex* Plain = F.AddIndex(u"I", itIndex, {{N}});
  TKVRCatalogIndex* Key = F.AddIndex(u"PK", itPrimaryKey, {{N}});
  Key->SetOwnerConstraintID(40);
  EXPECT_NO_THROW(Plain->CheckSystemObject());
  try {
    Key->CheckSystemObject();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_SYSTEM_OBJECT);
  }
  EXPECT_EQ(Key->GetCreateSQL(false, false, false), u"") << "constraints write their indexes";
}

TEST(IndexList, RefusesTheIndexPastTheMaximum) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  // All of them index the same column, so repeated keys are no obstacle and only the count can
  // cause the refusal. The message below gives the limit as 512.
  for (int32_t I = 0; I < KVRMaxIndexes; ++I) F.AddIndex(u"I" + IntegerToStr(I), itIndex, {{N}});
  try {
    F.AddIndex(u"Extra", itIndex, {{N}});
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_MAXIMUM_REACHED);
    EXPECT_EQ(E.ErrorMsg(), u"The maximum number of indexs in the table T has been reached (512)");
  }
}

std::string SavedForm(TKVRConfigObject& Object, bool CRCOnly = false) {
  TKVRMemoryStream Stream(csAnsi);
  Object.Save(Stream, CRCOnly);
  return HexDump(Stream);
}

TEST(IndexRecord, NewestFormsByteForByte) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  // Every ID in the record is set by hand, here and below, since the expected bytes contain them:
  // 5 is the source column, 9 the index and 0A the key column.
  N->SetID(5);
  TKVRCatalogIndex* Index = F.AddIndex(u"I", itIndex, {{N}});
  Index->SetID(9);
  Index->IndexColumns().GetIndexColumn(0)->SetID(10);
  EXPECT_EQ(SavedForm(*Index),
            "09 00 00 00 01 00 00 00 49 00 00 00 00 00 00 "
            "00 00 00 00 01 00 00 00 "
            "0A 00 00 00 00 00 05 00 00 00 00 00 00 00 01 00");
  // The form used for checksums leaves out the IDs 9, 10 and 5 and gives the source column by
  // name, 01 00 00 00 4E for N. Renumbering the objects therefore does not change it.
  EXPECT_EQ(SavedForm(*Index, true), "01 00 00 00 49 00 00 00 00 00 01 00 00 00 00 01 00 00 00 4E 00 00 00 00");

  TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
  V->SetID(6);
  TKVRCatalogIndex* Words = F.AddIndex(u"W", itTextIndex, {{V}});
  Words->SetID(11);
  Words->IndexColumns().GetIndexColumn(0)->SetID(12);
  auto Generator = std::make_unique<TKVRWordGenerator>(&F.Config);
  Generator->SetName(u"Gen");
  Words->SetWordGenerator(Generator.get());
  Words->SetTextFilterTypeColumn(V);
  // A text index adds three fields after its key columns: the word length (1E is 30), the ID of
  // the filter type column (6) and the generator's name with its length.
  EXPECT_EQ(SavedForm(*Words),
            "0B 00 00 00 01 00 00 00 57 00 00 00 00 00 00 "
            "04 00 00 00 01 00 00 00 "
            "0C 00 00 00 00 00 06 00 00 00 00 00 10 00 01 00 "  // ignore case, following the column
            "1E 00 00 00 06 00 00 00 03 00 00 00 47 65 6E");

  TKVRCatalogIndex* Key = F.AddIndex(u"K", itForeignKey, {{N}});
  Key->SetOwnerConstraintID(77);
  const std::string KeyForm = SavedForm(*Key);
  // The owner constraint ID ends the record. Eleven characters are four hex pairs with three
  // spaces between them, and 4D is 77.
  EXPECT_EQ(KeyForm.substr(KeyForm.size() - 11), "4D 00 00 00");
}

// Writing leaves the stream at its end, so it is rewound before reading. The list is emptied first
// so that position 0 is the loaded index and not one from before.
void LoadInto(TKVRCatalogIndexes& List, TKVRMemoryStream& Stream) {
  Stream.SetPosition(0);
  List.Clear();
  List.Load(Stream);
}

TEST(IndexRecord, WordGeneratorByIDBefore203AndByNameFrom203) {
  for (int32_t Version : {202, 203}) {
    SCOPED_TRACE(Version);
    TTableFixture F;
    // The version must be set before loading, since Load and Save both choose the form of the
    // record by it. Only the last field differs between the two: an integer ID for 202, a string
    // for 203.
    F.Catalog.SetVersion(VersionOf(Version));
    TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
    TKVRMemoryStream S(csAnsi);
    S.WriteInteger(1);  // one index
    S.WriteInteger(20);
    S.WriteString(std::u16string(u"W"));
    S.WriteString(std::u16string());
    S.WriteBoolean(false);
    S.WriteBoolean(false);
    S.WriteInteger(itTextIndex);
    S.WriteInteger(1);  // one key column
    S.WriteInteger(21);
    S.WriteBoolean(false);
    S.WriteBoolean(false);
    S.WriteInteger(V->ID());
    S.WriteInteger(IgnoreCase);
    S.WriteBoolean(true);
    S.WriteBoolean(false);
    S.WriteInteger(12);  // word length
    S.WriteInteger(0);   // no filter-type column
    if (Version < 203)
      S.WriteInteger(3);
    else
      S.WriteString(std::u16string(u"Gen"));
    LoadInto(F.Table->Indexes, S);
    ASSERT_EQ(F.Table->Indexes.Count(), 1);
    TKVRCatalogIndex* Words = F.Table->Indexes.GetIndex(0);
    EXPECT_EQ(Words->TextWordLength(), 12);
    EXPECT_EQ(Words->KeySize(), 15) << "loading works out the sizes";
    EXPECT_EQ(Words->WordGeneratorID(), Version < 203 ? 3 : 0);
    // ID 3 is the configuration's default generator: an old record takes its name.
    EXPECT_EQ(Words->WordGeneratorName(), Version < 203 ? u"Default" : u"Gen");
    // Nothing may be left unread. A field missed or read at the wrong width would shift whatever
    // follows it in a catalog.
    EXPECT_EQ(S.Position(), S.Size());
    TKVRMemoryStream Again(csAnsi);
    F.Table->Indexes.Save(Again, false);
    EXPECT_EQ(HexDump(Again), HexDump(S)) << "saved in the form of the catalog's version";
  }
}

// A 2.02 text-index record naming its generator by ID, in a catalog of that version.
void WriteOldTextIndex(TKVRMemoryStream& S, int32_t ColumnID, int32_t GeneratorID) {
  S.WriteInteger(1);
  S.WriteInteger(20);
  S.WriteString(std::u16string(u"W"));
  S.WriteString(std::u16string());
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  S.WriteInteger(itTextIndex);
  S.WriteInteger(1);
  S.WriteInteger(21);
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  S.WriteInteger(ColumnID);
  S.WriteInteger(IgnoreCase);
  S.WriteBoolean(true);
  S.WriteBoolean(false);
  S.WriteInteger(30);
  S.WriteInteger(0);
  // The generator comes last, as an ID. The fields before it stand in the same order as in the
  // test above, and a change to that order has to be made in both places.
  S.WriteInteger(GeneratorID);
}

// Catalogs are written in the newest form, which names the generator: an old record must keep its
// generator through that write; one whose generator is gone gets the default.
TEST(IndexRecord, AnOldRecordKeepsItsGeneratorWhenWrittenByName) {
  struct TCase {
    bool GeneratorExists;
    const char16_t* ExpectedName;
  };
  for (const TCase& Case : {TCase{true, u"Stems"}, TCase{false, u""}}) {
    SCOPED_TRACE(Case.GeneratorExists);
    TTableFixture F;
    TKVRWordGenerator* Stems = nullptr;
    {
      std::unique_ptr<TKVRConfigObject> Made(F.Config.WordGenerators().GetNewObject());
      Made->SetName(u"Stems");
      F.Config.WordGenerators().Add(Made.get());
      // The list has taken the object by now, so the unique_ptr gives it up. Releasing only after
      // Add keeps the object owned if Add throws.
      Stems = static_cast<TKVRWordGenerator*>(Made.release());
    }
    // Read while the generator is still in the list, because the old record refers to it by this
    // ID even when it is dropped next.
    const int32_t StemsID = Stems->ID();
    std::unique_ptr<TKVRConfigObject> Dropped;
    if (!Case.GeneratorExists) {
      F.Config.WordGenerators().Delete(Stems->Position());
      // Delete leaves the object alive, so Dropped takes it over. The configuration no longer has
      // a generator with this ID, which is the state the second case needs.
      Dropped.reset(Stems);
    }
    F.Catalog.SetVersion(VersionOf(202));
    TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
    TKVRMemoryStream Old(csAnsi);
    WriteOldTextIndex(Old, V->ID(), StemsID);
    LoadInto(F.Table->Indexes, Old);
    // The ID is turned into a name while loading, when the old record is still the source. A
    // missing generator gives an empty name and no error.
    EXPECT_EQ(F.Table->Indexes.GetIndex(0)->WordGeneratorName(), Case.ExpectedName);

    // From here on the record is saved and read by name, so a generator known only by its ID would
    // be lost in this round trip.
    F.Catalog.SetVersion(KVRCatalogVersion);
    TKVRMemoryStream Newest(csAnsi);
    F.Table->Indexes.Save(Newest, false);
    LoadInto(F.Table->Indexes, Newest);
    TKVRCatalogIndex* Words = F.Table->Indexes.GetIndex(0);
    EXPECT_EQ(Words->WordGeneratorName(), Case.ExpectedName);
    // An empty name resolves to the configuration's default generator, so an index whose generator
    // is gone can still split words.
    EXPECT_EQ(Words->WordGenerator(), Case.GeneratorExists ? Stems : F.Config.DefaultWordGenerator());
  }
}

// Collation 1031 is written as DEU, and as DEU_CI for the text index, whose key carries the
// ignore-case bit. The description loses its trailing space in the SQL text.
TEST(IndexSQL, CreateDropAndAlterTexts) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* V = F.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(10);
    C.SetCollation(1031);
  });
  TKVRCatalogIndex* Plain = F.AddIndex(u"ByNV", itIndex, {{N, true}, {V}});
  Plain->SetDescription(u"By number ");
  EXPECT_EQ(Plain->GetCreateSQL(false, false, false),
            u"CREATE INDEX \"ByNV\" ON \"T\" (\"N\" DESC, \"V\" COLLATE \"DEU\")\r\nDESCRIPTION 'By number'");
  EXPECT_EQ(Plain->GetDropSQL(false, false), u"DROP INDEX \"ByNV\" FROM \"T\"");

  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{V}});
  Words->SetTextFilterTypeColumn(V);
  EXPECT_EQ(Words->GetCreateSQL(false, false, false),
            u"CREATE TEXT INDEX \"Words\" ON \"T\" (\"V\" COLLATE \"DEU_CI\")\r\nINDEXED WORD LENGTH 30\r\n"
            u"FILTER TYPE COLUMN \"V\"\r\nWORD GENERATOR \"Default\"");

  TTableFixture G;
  TKVRCatalogColumn* GN = G.AddColumn(u"N", dtInteger);
  G.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(10);
    C.SetCollation(1031);
  });
  TKVRCatalogIndex* Target = G.AddIndex(u"ByNV", itIndex, {{GN}});
  // The text turns Plain into Target: it lists Target's single column, and writes an empty
  // description because Plain has one and Target has none. Once the descriptions agree apart from
  // the trailing space, the clause is left out.
  Plain->PrepareAlterSQL(dkChanged, *Target);
  EXPECT_EQ(Plain->GetAlterSQL(), u"ALTER INDEX \"ByNV\" ON \"T\" (\"N\")\r\nDESCRIPTION ''");
  Target->SetDescription(u"By number");
  Plain->PrepareAlterSQL(dkChanged, *Target);
  EXPECT_EQ(Plain->GetAlterSQL(), u"ALTER INDEX \"ByNV\" ON \"T\" (\"N\")");
  Plain->PrepareAlterSQL(dkDropped, *Plain);
  EXPECT_EQ(Plain->GetAlterSQL(), u"DROP INDEX \"ByNV\" FROM \"T\"");
}

// The index refers to its generator by name, so a rename has to reach it through AlterDependency,
// and a drop clears the name.
TEST(IndexDependencies, WordGeneratorRenamesAndDrops) {
  TTableFixture F;
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{F.AddVarChar(u"V", 10)}});
  TKVRWordGenerator Generator(&F.Config);
  Generator.SetName(u"Stems");
  Words->SetWordGenerator(&Generator);
  Words->UpdateDependency(&Generator);
  ASSERT_EQ(Generator.Dependencies().Count(), 1);
  EXPECT_EQ(Generator.Dependencies().Objects(0), Words);
  Words->AlterDependency(&Generator, u"Roots");
  EXPECT_EQ(Words->WordGeneratorName(), u"Roots");
  // The generator takes the new name as well, so that it and the index agree when it is dropped.
  Generator.SetName(u"Roots");
  Words->DropDependency(&Generator);
  EXPECT_EQ(Words->WordGeneratorName(), u"");
  // An index without a generator name is still valid, and its SQL then names the default
  // generator.
  EXPECT_NO_THROW(Words->Validate());
  EXPECT_NE(Words->GetCreateSQL(false, false, false).find(u"WORD GENERATOR \"Default\""), std::u16string::npos);
}

// N has two indexes but reports one dependency, because the hidden index is not counted. M has
// none, which shows that only indexes using the column are collected.
TEST(IndexDependencies, ColumnsKnowTheirIndexes) {
  TTableFixture F;
  TKVRCatalogColumn* N = F.AddColumn(u"N", dtInteger);
  TKVRCatalogColumn* M = F.AddColumn(u"M", dtInteger);
  TKVRCatalogIndex* ByN = F.AddIndex(u"ByN", itIndex, {{N}});
  F.AddIndex(u"Hidden", itIndex, {{N}})->SetHidden(true);
  N->UpdateDependencies();
  ASSERT_EQ(N->Dependencies().Count(), 1);
  EXPECT_EQ(N->Dependencies().Objects(0), ByN);
  M->UpdateDependencies();
  EXPECT_EQ(M->Dependencies().Count(), 0);
  const int32_t OldID = N->ID();
  // Key columns refer to their source by ID. When a column is renumbered, each index on it must be
  // told, or it would go on pointing to the old number.
  ByN->ChangeDependencyID(N, 4000);
  EXPECT_EQ(ByN->IndexColumns().GetIndexColumn(0)->SourceColumnID(), 4000);
  EXPECT_NE(OldID, 4000);
}

// A rebuild is asked for only when the stored keys would differ. A new description alone alters
// the index, while a new word length or direction also sets asRebuildIndex.
TEST(IndexAlterState, KeyAndTextSettingsDecideTheRebuild) {
  TTableFixture Old;
  TTableFixture New;
  for (TTableFixture* F : {&Old, &New}) {
    TKVRCatalogColumn* V = F->AddVarChar(u"V", 10);
    // Both tables use the same IDs for the column and the key column, so that the only differences
    // found are those made below.
    V->SetID(50);
    F->AddIndex(u"Words", itTextIndex, {{V}})->IndexColumns().GetIndexColumn(0)->SetID(51);
  }
  TKVRCatalogIndex& Before = *Old.Table->Indexes.GetIndex(0);
  TKVRCatalogIndex& After = *New.Table->Indexes.GetIndex(0);
  After.SetDescription(u"only the description");
  EXPECT_EQ(After.GetAlterState(Before), TKVRAlterStates{asIndexAltered});
  EXPECT_TRUE(After.Altered());
  After.SetTextWordLength(20);
  EXPECT_EQ(After.GetAlterState(Before), (TKVRAlterStates{asIndexAltered, asRebuildIndex}));
  // Back to the default of 30, so that the direction is the only key setting that differs in the
  // next check.
  After.SetTextWordLength(30);
  After.IndexColumns().GetIndexColumn(0)->SetDescending(true);
  EXPECT_EQ(After.GetAlterState(Before), (TKVRAlterStates{asIndexAltered, asRebuildIndex}));
}

// Harvesting and harvest are both cut to five letters and become the same word when case is
// ignored, so the first spelling, Harve, stands for both. The list comes out in alphabetical
// order, and "the" is not in it.
TEST(IndexWords, BuiltInSplitterCutsWordsToTheLength) {
  TTableFixture F;
  TKVRCatalogIndex* Words = F.AddIndex(u"Words", itTextIndex, {{F.AddVarChar(u"V", 100)}});
  Words->SetTextWordLength(5);
  std::unique_ptr<TKVRWordList> List = Words->BuildWordList(u"Harvesting the maize, harvest done", false);
  EXPECT_EQ(List->ConvertToString(u","), u"done,Harve,maize") << "one word per spelling, ignoring case";
  // The second argument marks the text as a search: the star at the end of har* is then kept as a
  // wildcard.
  std::unique_ptr<TKVRWordList> Search = Words->BuildWordList(u"har* maize", true);
  EXPECT_TRUE(Search->ContainsEndingWildcardWords());
}

}  // namespace
}  // namespace kvr::test
