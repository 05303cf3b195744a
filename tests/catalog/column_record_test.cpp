// Stored records of columns: the newest form byte for byte, round trips, and hand-built records of
// older catalog versions with their gated fields absent.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "tests/catalog/catalog_fixtures.h"
#include "tests/catalog/catalog_table_fixture.h"

namespace kvr::test {
namespace {

// The saved bytes as hex text. The character set decides how many bytes a character takes, so the
// expected dumps below hold for ANSI.
std::string SavedForm(TKVRConfigObject& Object, int32_t CharacterSet, bool CRCOnly = false) {
  TKVRMemoryStream Stream(CharacterSet);
  Object.Save(Stream, CRCOnly);
  return HexDump(Stream);
}

// Integers are stored low byte first. A string is its length followed by its characters with no
// terminator, so the name A is 01 00 00 00 41 and an empty description is four zero bytes.
TEST(ColumnRecord, NewestFormOfAnIntegerColumn) {
  TTableFixture F;
  TKVRCatalogColumn* A = F.AddColumn(u"A", dtInteger);
  // A fixed ID keeps the dump independent of how many IDs the catalog has given out.
  A->SetID(5);
  EXPECT_EQ(SavedForm(*A, csAnsi),
            "05 00 00 00 01 00 00 00 41 00 00 00 00 00 00 "  // ID, name, description, hidden, read-only
            "06 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 "  // type, subtype, length, size
            "00 00 00 00 00 00 00 00 00 "                       // scale, collation, required
            "00 00 00 00 00 00 00 00 00 "                       // error code, message, generated
            "00 00 00 00 00 00 01 00 00 00 "                    // identity, by default, seed, increment
            "00 00 00 00 00 00 00 00 00 00 00 00");             // computed, defaulted, compression, origin, keys
  // The CRC form starts at the name, without the ID, so the number a catalog gave the column does
  // not affect it. It has 32 bytes against 71 in the full record.
  EXPECT_EQ(SavedForm(*A, csAnsi, true),
            "01 00 00 00 41 00 06 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// An expression's text is stored right after its flag and only if the flag is set: the default
// gives 01, the length 3 and 'x', while the computed flag 00 is followed directly by the next
// field. Generated stays 00, because validation refuses it together with a default.
TEST(ColumnRecord, NewestFormWithEveryOptionalPart) {
  TTableFixture F;
  TKVRCatalogColumn* V = F.AddColumn(u"V", dtCharacter, [](TKVRCatalogColumn& C) {
    C.SetLength(2);
    C.SetCollation(7);
    C.SetRequired(true);
    C.SetErrorCode(9);
    C.SetErrorMessage(u"E");
    C.SetDefaulted(true);
    C.DefaultExpr()->SetExpression(u"'x'");
    C.SetOrigin(u"T.V");
    C.SetOriginKey(true);
  });
  V->SetID(3);
  EXPECT_EQ(SavedForm(*V, csAnsi),
            "03 00 00 00 01 00 00 00 56 00 00 00 00 00 00 "
            "01 00 00 00 00 00 00 00 02 00 00 00 04 00 00 00 "  // VARCHAR(2): size 2 + 2
            "00 00 00 00 07 00 00 00 01 "                       // scale, collation 7, NOT NULL
            "09 00 00 00 01 00 00 00 45 00 "                    // error 9 'E', not generated
            "00 00 00 00 00 00 01 00 00 00 "
            "00 01 03 00 00 00 27 78 27 "                       // not computed, DEFAULT 'x'
            "00 00 00 00 03 00 00 00 54 2E 56 00 01");          // compression, origin T.V, key
}

// Saves, loads into a second table and saves again. Comparing the two dumps also catches a field
// that Compare might not look at.
TEST(ColumnRecord, RoundTripKeepsEverything) {
  TTableFixture F(csUnicode);
  F.AddColumn(u"Id", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetIdentity(true);
    C.SetDefaultIdentity(true);
    C.SetSeedValue(100);
    C.SetIncrementValue(5);
  });
  F.AddColumn(u"G", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetGenerated(true);
    C.GenerateExpr()->SetExpression(u"Id * 2");
    C.SetDescription(u"twice");
  });
  F.AddColumn(u"Memo", dtLargeObject, [](TKVRCatalogColumn& C) {
    C.SetSubType(subCLOB);
    C.SetBlobCompression(6);
  });
  F.AddColumn(u"C", dtDecimal, [](TKVRCatalogColumn& C) {
    C.SetScale(2);
    C.SetComputed(true);
    C.ComputeExpr()->SetExpression(u"Id / 3");
  });
  TKVRMemoryStream Stream(csUnicode);
  F.Table->Columns.Save(Stream, false);
  const std::string First = HexDump(Stream);

  TTableFixture G(csUnicode);
  // Saving left the position at the end, so loading has to start from 0 again.
  Stream.SetPosition(0);
  // The second table has its own __RowID, and the stored list brings one too; the count of 5 below
  // includes a single __RowID.
  G.Table->Columns.Clear();
  G.Table->Columns.Load(Stream);
  ASSERT_EQ(G.Table->Columns.Count(), 5);
  EXPECT_TRUE(G.Table->Columns.Compare(F.Table->Columns, true));
  // Positions count __RowID as 0, so Id is 1, G is 2 and Memo is 3.
  TKVRCatalogColumn* Gen = G.Table->Columns.GetColumn(2);
  ASSERT_NE(Gen->GenerateExpr(), nullptr);
  EXPECT_EQ(Gen->GenerateExpr()->Expression(), u"Id * 2");
  EXPECT_TRUE(Gen->ReadOnly());
  EXPECT_EQ(G.Table->Columns.GetColumn(3)->BlobCompression(), 6);
  EXPECT_EQ(G.Table->Columns.RowsetRowSize(), F.Table->Columns.RowsetRowSize());
  EXPECT_TRUE(G.Table->Columns.HasComputedColumns());
  TKVRMemoryStream Again(csUnicode);
  G.Table->Columns.Save(Again, false);
  EXPECT_EQ(HexDump(Again), First);
}

// A record of an INTEGER column "A" as an older engine wrote it.
void OldRecord(TKVRMemoryStream& S, bool WithErrorFields, bool WithGenerated, bool Generated, bool WithOriginKeys) {
  // The fields must be written in exactly the order in which Load reads them, as nothing in the
  // record marks where one begins.
  S.WriteInteger(5);
  S.WriteString(std::u16string(u"A"));
  S.WriteString(std::u16string());
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  // Type, subtype, length, size, scale and collation, with the size of 4 that an INTEGER has.
  for (int32_t Value : {dtInteger, 0, 0, 4, 0, 0}) S.WriteInteger(Value);
  S.WriteBoolean(true);  // required
  if (WithErrorFields) {
    S.WriteInteger(77);
    S.WriteString(std::u16string(u"M"));
  }
  if (WithGenerated) {
    S.WriteBoolean(Generated);
    // The text is there only when the flag is true; a false flag is followed directly by the
    // identity fields.
    if (Generated) S.WriteString(std::u16string(u"1 + 1"));
  }
  // Not an identity, seed 0, increment 1, neither computed nor defaulted, no compression.
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  S.WriteInteger(0);
  S.WriteInteger(1);
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  S.WriteInteger(0);
  S.WriteString(std::u16string(u"X.Y"));
  if (WithOriginKeys) {
    S.WriteBoolean(true);
    S.WriteBoolean(true);
  }
  S.WriteInteger(0x5A5A5A5A);  // what follows the record stays unread
  S.SetPosition(0);
}

// A catalog version and the later fields that its records already hold.
struct TOldCase {
  int32_t Version;
  bool ErrorFields;
  bool GeneratedFlag;
  bool OriginKeys;
};

TEST(ColumnRecord, OlderVersionsReadWithoutTheirLaterFields) {
  // Versions 203 and 204 lie on both sides of the step that brought the error fields. The
  // generated flag is missing at 100 and there at 105; the origin keys are missing at 105 and
  // there at 107.
  const TOldCase Cases[] = {
      {100, false, false, false}, {105, false, true, false}, {107, false, true, true},
      {203, false, true, true},   {204, true, true, true},   {205, true, true, true},
  };
  for (const TOldCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    TTableFixture F;
    // Set before Load, which takes from the catalog's version which fields to expect.
    F.Catalog.SetVersion(VersionOf(Case.Version));
    TKVRMemoryStream S(csAnsi);
    // GeneratedFlag is passed twice: the flag is present, and it is true.
    OldRecord(S, Case.ErrorFields, Case.GeneratedFlag, Case.GeneratedFlag, Case.OriginKeys);
    std::unique_ptr<TKVRConfigObject> Made(F.Table->Columns.GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->Load(S);
    // One field too many or too few would shift the reading, and this number would not come out.
    EXPECT_EQ(S.ReadInteger(), 0x5A5A5A5A) << "the record was read to its end, no further";
    EXPECT_EQ(Column->Name(), u"A");
    EXPECT_TRUE(Column->Required());
    EXPECT_EQ(Column->ErrorCode(), Case.ErrorFields ? 77 : 0);
    EXPECT_EQ(Column->ErrorMessage(), Case.ErrorFields ? u"M" : u"");
    EXPECT_EQ(Column->Generated(), Case.GeneratedFlag) << "generated in every record that has the flag";
    EXPECT_EQ(Column->Origin(), u"X.Y");
    EXPECT_EQ(Column->OriginKey(), Case.OriginKeys);
    EXPECT_EQ(Column->OriginUnique(), Case.OriginKeys);
  }
}

// A record without the flag says nothing about it, so Load keeps what the column had. Loading such
// a record into a used column therefore does not reset it to a plain one.
TEST(ColumnRecord, AVersionOneRecordLeavesTheGeneratedStateAlone) {
  TTableFixture F;
  F.Catalog.SetVersion(VersionOf(100));
  TKVRCatalogColumn* Column = F.AddColumn(u"A", dtInteger, [](TKVRCatalogColumn& C) {
    C.SetGenerated(true);
    C.GenerateExpr()->SetExpression(u"2");
  });
  TKVRMemoryStream S(csAnsi);
  OldRecord(S, false, false, false, false);
  Column->Load(S);
  EXPECT_TRUE(Column->Generated());
  ASSERT_NE(Column->GenerateExpr(), nullptr);
  EXPECT_EQ(Column->GenerateExpr()->Expression(), u"2");
}

TEST(ColumnRecord, AStoredScaleAboveFourLoadsAndFailsValidation) {
  TTableFixture F;
  TKVRMemoryStream S(csAnsi);
  // The setter drops a scale of 5, so a valid 4 is saved and changed in the bytes.
  TKVRCatalogColumn* D = F.AddColumn(u"D", dtDecimal, [](TKVRCatalogColumn& C) { C.SetScale(4); });
  D->Save(S, false);
  // The scale is the fifth Integer after the 15-byte base record of "D".
  TKVRBytes Bytes(S.Memory(), S.Memory() + S.Size());
  // The base record is 4 for the ID, 5 for the name, 4 for the description and 2 flags, 15 in all.
  // Type, subtype, length and size take 16 more, so byte 31 is the low byte of the scale.
  Bytes[15 + 16] = 5;
  TKVRMemoryStream Bad(csAnsi);
  Bad.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Bad.SetPosition(0);
  D->Load(Bad);
  // Load takes the value as stored, without the setter's limit; it is Validate that refuses it.
  EXPECT_EQ(D->Scale(), 5);
  try {
    D->Validate();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_NE(E.ErrorMsg().find(u"The scale is above the maximum of 4"), std::u16string::npos);
  }
}

TEST(ColumnRecord, AStoredSizeNeverMovesTheRowLayout) {
  TTableFixture F;
  TKVRCatalogColumn* V = F.AddVarChar(u"V", 10);
  TKVRCatalogColumn* W = F.AddColumn(u"W", dtInteger);
  TKVRMemoryStream S(csAnsi);
  F.Table->Columns.Save(S, false);
  TKVRBytes Bytes(S.Memory(), S.Memory() + S.Size());
  // V's stored size (12) becomes 1: a layout from it would put W inside V's text.
  const std::string Hex = HexDump(S);
  // V's length 10 followed by its size 12, which finds the place without counting through the
  // records before it.
  const size_t At = Hex.find("0A 00 00 00 0C 00 00 00");
  ASSERT_NE(At, std::string::npos);
  // Each byte is three characters in the dump, so At / 3 is its index in the bytes, and 4 more
  // steps over the length to the size.
  Bytes[At / 3 + 4] = 1;
  TKVRMemoryStream Bad(csAnsi);
  Bad.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Bad.SetPosition(0);
  // V and W are used again below, so the test relies on Load filling the same column objects and
  // not replacing them.
  F.Table->Columns.Load(Bad);
  // The size is worked out from the length again, 10 + 2 = 12. V takes 13 bytes in the row from
  // 22, which puts W at 35.
  EXPECT_EQ(V->Size(), 12);
  EXPECT_EQ(W->RowOffset(), V->RowOffset() + 13);
}

}  // namespace
}  // namespace kvr::test
