/*
 * Pins the numbers behind the field types and a few other enumerations, so that renumbering an
 * enumerator fails here before stored data is misread. Two tables pair each listed type with its
 * number and drive the three field-type tests. The first table holds the types whose numbers are
 * stored, the second the rest. A type entered in neither table goes unchecked, so a new one needs
 * a row.
 */
#include "platform/data/dbtypes.h"

#include <gtest/gtest.h>

#include <set>

namespace kvr {
namespace {

// Name serves just the failure messages, since a bare number would not tell which row failed.
struct TOrdinalCase {
  TFieldType Type;
  int Ordinal;
  const char* Name;
};

// The numbers the parameter and property windows store for the types they give an editor.
const TOrdinalCase StoredOrdinals[] = {
    {ftString, 1, "ftString"},   {ftInteger, 3, "ftInteger"}, {ftBoolean, 5, "ftBoolean"},
    {ftFloat, 6, "ftFloat"},     {ftCurrency, 7, "ftCurrency"}, {ftBCD, 8, "ftBCD"},
    {ftDate, 9, "ftDate"},       {ftDateTime, 11, "ftDateTime"}, {ftMemo, 16, "ftMemo"},
    {ftLargeint, 25, "ftLargeint"}, {ftWideMemo, 39, "ftWideMemo"},
};

const TOrdinalCase OtherOrdinals[] = {
    {ftUnknown, 0, "ftUnknown"},         {ftSmallint, 2, "ftSmallint"},   {ftWord, 4, "ftWord"},
    {ftTime, 10, "ftTime"},              {ftBytes, 12, "ftBytes"},        {ftVarBytes, 13, "ftVarBytes"},
    {ftAutoInc, 14, "ftAutoInc"},        {ftBlob, 15, "ftBlob"},          {ftGraphic, 17, "ftGraphic"},
    {ftFmtMemo, 18, "ftFmtMemo"},        {ftTypedBinary, 21, "ftTypedBinary"}, {ftFixedChar, 23, "ftFixedChar"},
    {ftWideString, 24, "ftWideString"},  {ftGuid, 35, "ftGuid"},          {ftTimeStamp, 36, "ftTimeStamp"},
    {ftFixedWideChar, 38, "ftFixedWideChar"}, {ftLongWord, 40, "ftLongWord"}, {ftShortint, 41, "ftShortint"},
    {ftByte, 42, "ftByte"},              {ftSingle, 43, "ftSingle"},
};

TEST(FieldTypeTest, StoredOrdinalsAreTheWindowsNumbers) {
  for (const TOrdinalCase& Each : StoredOrdinals)
    EXPECT_EQ(static_cast<int>(Each.Type), Each.Ordinal) << Each.Name;
}

TEST(FieldTypeTest, EveryOtherTypeKeepsItsFamilyNumberAndNoneRepeats) {
  // Seen collects the numbers of both tables, so a clash between a stored type and another one is
  // caught too; insert answers false in second for a number already present.
  std::set<int> Seen;
  for (const TOrdinalCase& Each : StoredOrdinals) EXPECT_TRUE(Seen.insert(static_cast<int>(Each.Type)).second) << Each.Name;
  for (const TOrdinalCase& Each : OtherOrdinals) {
    EXPECT_EQ(static_cast<int>(Each.Type), Each.Ordinal) << Each.Name;
    EXPECT_TRUE(Seen.insert(static_cast<int>(Each.Type)).second) << Each.Name << " shares a number";
  }
}

TEST(FieldTypeTest, BlobTypesAreTheStreamedOnes) {
  const std::set<TFieldType> Blobs = {ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftTypedBinary, ftWideMemo};
  auto Check = [&Blobs](const TOrdinalCase& Each) {
    // Checks both directions: ftBlob must answer true, and ftBytes, which is absent from the set,
    // must answer false.
    EXPECT_EQ(IsBlobFieldType(Each.Type), Blobs.count(Each.Type) == 1) << Each.Name;
  };
  for (const TOrdinalCase& Each : StoredOrdinals) Check(Each);
  for (const TOrdinalCase& Each : OtherOrdinals) Check(Each);
}

// Kinds the engine and the stored update logs number alike.
TEST(FieldTypeTest, NumberedKindsMatchTheEngine) {
  // The enumerators convert to int, which lets several enumerations share one table; ptUnknown,
  // ukModify and bfCurrent are all 0 without clashing.
  const std::pair<int, int> Cases[] = {
      {ptUnknown, 0}, {ptInput, 1},  {ptOutput, 2},  {ptInputOutput, 3}, {ptResult, 4},
      {ukModify, 0},  {ukInsert, 1}, {ukDelete, 2},  {bfCurrent, 0},     {bfBOF, 1},
      {bfEOF, 2},     {bfInserted, 3},
  };
  for (const auto& [Value, Expected] : Cases) EXPECT_EQ(Value, Expected);
}

}  // namespace
}  // namespace kvr
