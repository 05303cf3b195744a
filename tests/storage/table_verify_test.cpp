// Verification and repair of a table over real files: a clean table, a structure-only check, one
// damaged row per problem the row check knows (found without repair, mended with it, clean after),
// and the session lines each writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_maintenance_fixtures.h"

namespace kvr::test {
namespace {

// Damages a stored table in a known way, verifies it, and compares the flag, the log lines and the
// file contents with what is expected. The fixture keeps the database, the Items table and a
// record of what was stored; the session's messages and progress grow from run to run, so tests
// clear them before a run they count. DamageCases describes the damages as data, and one test
// takes them through three runs: without repair, with repair, and again without. A second fixture
// covers a duplicated unique key. A repair run needs StartRepair before an exclusive open and
// EndRepair after the close.
class TableVerifyTest : public ::testing::Test, public TMaintenanceFixture {};

// Starts the flag at false and then at true. Verify may set it, but has to leave alone a true that
// the caller passed in.
TEST_F(TableVerifyTest, CleanTableLogsStartAndEndAndFindsNothing) {
  MakeItems();
  StoreItems(8);
  // A deleted slot keeps its BLOB chain for reuse: no finding either.
  RemoveRow(3);
  for (const bool Initially : {false, true}) {
    Database.Messages.clear();
    TKVRTableManager& Manager = Open(Database, Items);
    bool Found = Initially;
    EXPECT_TRUE(Manager.Verify(Found, false, false));
    EXPECT_EQ(Found, Initially) << "FoundErrors is only ever set";
    Close(Database, Items);
    EXPECT_TRUE(Logged(u"Verification of the table Items started at ")) << Dump();
    EXPECT_TRUE(Logged(u"Verification of the table Items ended at ")) << Dump();
    EXPECT_FALSE(Logged(u"Verification error")) << Dump();
    EXPECT_TRUE(Logged(u"Verifying table contents (logical)"));
    EXPECT_EQ(Database.ProgressDepth, 0);
  }
  // The start line carries the local date and time in SQL form.
  const std::u16string Start = Database.Messages.front();
  ASSERT_GT(Start.size(), 40u);
  int64_t Stamp = 0;
  // The prefix is 43 characters long, so the text from index 43 on must parse as a timestamp. The
  // start line has to be the first message of the run, since it was read with front().
  EXPECT_TRUE(TrySQLStrToTimeStampValue(Start.substr(std::u16string(u"Verification of the table Items started at ").size()),
                                        Stamp))
      << Utf16ToUtf8(Start);
}

// Verifies the same damaged row in both modes. The damage is there to show that a structure-only
// run reports nothing because it skips the rows, not because they are in order.
TEST_F(TableVerifyTest, StructureOnlyReadsNoRow) {
  MakeItems();
  StoreItems(8);
  // A row damage the row check would find.
  Damage(5, [&](TKVRTableManager&, TKVRRowsetRow& Row) { SetTextCount(Row, *Name, 12); });
  TKVRTableManager& Manager = Open(Database, Items);
  struct TCase {
    bool StructureOnly;
    bool Found;
    bool Logical;
  };
  // Number of progress questions per run, keyed by the mode. The file checks ask equally often in
  // both runs, so the subtraction below cancels them and leaves the eight of the row check.
  std::map<bool, size_t> Asked;
  for (const TCase Case : {TCase{true, false, false}, TCase{false, true, true}}) {
    Database.Messages.clear();
    Database.Progress.clear();
    bool Found = false;
    EXPECT_TRUE(Manager.Verify(Found, false, Case.StructureOnly));
    EXPECT_EQ(Found, Case.Found);
    EXPECT_EQ(Logged(u"Verifying table contents (logical)"), Case.Logical) << Dump();
    EXPECT_EQ(Logged(u"Verification error for the column Name"), Case.Found) << Dump();
    Asked[Case.StructureOnly] = Database.Progress.size();
  }
  // The row check asks the progress once per row; the structure-only check never gets there.
  EXPECT_EQ(Asked[false] - Asked[true], 8u);
  Close(Database, Items);
}

// One damage to row 5 (or its neighbour), the line it gives, and what the mended table holds.
struct TDamageCase {
  const char* What;
  std::function<void(TMaintenanceFixture&, TKVRTableManager&, TKVRRowsetRow&)> Damage;
  std::function<std::u16string(TMaintenanceFixture&)> Line;  // without " - Fixed" / " - Not Fixed"
  std::function<void(TMaintenanceFixture&, TKVRTableManager&)> Mended;
  // The row handed to Damage. The shared-block case sets 6, since the later of the two rows is the
  // one reported.
  int32_t RowNumber = 5;
};

// Each case must give exactly one error line, because the test counts them. The lambdas capture
// nothing and take the fixture as an argument, so one list serves a fresh fixture per case.
std::vector<TDamageCase> DamageCases() {
  return {
      {"an over-long text",
       [](TMaintenanceFixture& F, TKVRTableManager&, TKVRRowsetRow& Row) { TMaintenanceFixture::SetTextCount(Row, *F.Name, 12); },
       [](TMaintenanceFixture&) {
         return std::u16string(
             u"Verification error for the column Name in the Items table (Invalid string column size in the row "
             u"5 (12))");
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) {
         ASSERT_TRUE(M.GotoRow(5));
         EXPECT_EQ(M.RowsetNavigator().RowValues().Items(F.Name->Position())->AsString(), u"name5-abcd");
       }},
      {"two rows on one first block",
       [](TMaintenanceFixture& F, TKVRTableManager& M, TKVRRowsetRow& Row) {
         // Row 6 takes row 5's chain.
         ASSERT_TRUE(M.GotoRow(5));
         // The block number is read from row 5 and written to row 6. The -1 leaves the BLOB size
         // of row 6 as it was stored.
         const int32_t Block = M.RowsetNavigator().RowValues().Items(F.Memo->Position())->BlobBlockNumber();
         F.SetBlobFields(Row, Block, -1);
       },
       [](TMaintenanceFixture& F) {
         // Row 5 comes first and claims the chain, so the line names row 6 but carries the first
         // block of row 5.
         return u"Verification error for the column Memo in the Items table (Invalid BLOB block number in the row "
                u"6 (" +
                IntegerToStr(F.FirstBlocks.at(5)) + u"))";
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) {
         ASSERT_TRUE(M.GotoRow(6));
         TKVRRowValue* Memo = M.RowsetNavigator().RowValues().Items(F.Memo->Position());
         EXPECT_EQ(Memo->BlobBlockNumber(), 0) << "the second row lost its BLOB";
         EXPECT_EQ(Memo->BlobSize(), 0);
         ASSERT_TRUE(M.GotoRow(5));
         EXPECT_EQ(F.MemoText(M), F.MemoOf(5)) << "the first keeps it";
       },
       6},
      {"a first block that is no first block",
       [](TMaintenanceFixture& F, TKVRTableManager&, TKVRRowsetRow& Row) {
         // The second block of row 5's chain, a continuation block.
         F.SetBlobFields(Row, F.FirstBlocks.at(5) + 1, -1);
       },
       [](TMaintenanceFixture&) {
         // The number in parentheses is 0 here, not the number of the continuation block that the
         // row holds.
         return std::u16string(
             u"Verification error for the column Memo in the Items table (Invalid BLOB block number in the row 5 "
             u"(0))");
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) {
         ASSERT_TRUE(M.GotoRow(5));
         EXPECT_EQ(M.RowsetNavigator().RowValues().Items(F.Memo->Position())->BlobBlockNumber(), 0);
       }},
      {"a block version unlike the row's",
       [](TMaintenanceFixture& F, TKVRTableManager& M, TKVRRowsetRow&) {
         // Changes the first block in the BLOB file and leaves the row alone, so the two versions
         // differ. The block goes back through PutBlock after the change.
         TKVRBlobBlock* Block = M.BlobManager()->GetBlock(F.FirstBlocks.at(5), false, 1);
         Block->SetVersion(999);
         M.BlobManager()->PutBlock(Block);
       },
       [](TMaintenanceFixture&) {
         return std::u16string(
             u"Verification error for the column Memo in the Items table (Invalid BLOB row version in the row 5 "
             u"(999))");
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) {
         ASSERT_TRUE(M.GotoRow(5));
         EXPECT_EQ(F.MemoText(M), F.MemoOf(5)) << "the block carries the row's version again";
       }},
      {"a BLOB size unlike the chain's",
       [](TMaintenanceFixture& F, TKVRTableManager&, TKVRRowsetRow& Row) {
         F.SetBlobFields(Row, -1, F.BlobSizes.at(5) + 7);
       },
       [](TMaintenanceFixture& F) {
         // Shows the size found in the chain, not the wrong one in the row: with a chain of size
         // 100 the row says 107 and the line says (100).
         return u"Verification error for the column Memo in the Items table (Invalid BLOB size in the row 5 (" +
                IntegerToStr(F.BlobSizes.at(5)) + u"))";
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) {
         ASSERT_TRUE(M.GotoRow(5));
         EXPECT_EQ(M.RowsetNavigator().RowValues().Items(F.Memo->Position())->BlobSize(), F.BlobSizes.at(5));
         EXPECT_EQ(F.MemoText(M), F.MemoOf(5));
       }},
      {"missing index entries",
       [](TMaintenanceFixture& F, TKVRTableManager& M, TKVRRowsetRow&) {
         // Rows 5 and 6 lose their keys: the index is reported once.
         for (int32_t Number : {5, 6}) {
           ASSERT_TRUE(M.GotoRow(Number));
           M.DeleteKey(M.RowsetNavigator().RowValues(), Number, F.ByAmount);
         }
       },
       [](TMaintenanceFixture&) {
         // The line names the lower of the two rows, with its key value 50; row 6 gives no line of
         // its own.
         return std::u16string(
             u"Verification error for the index ByAmount in the Items table (Invalid index key value for row 5 "
             u"(50))");
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) { F.ExpectIndexed(M); }},
      {"a text index lacking a word",
       [](TMaintenanceFixture& F, TKVRTableManager& M, TKVRRowsetRow&) {
         // Only the row's last word goes.
         ASSERT_TRUE(M.GotoRow(5));
         TKVRRowValues& Values = M.RowsetNavigator().RowValues();
         std::unique_ptr<TKVRWordList> List = M.BuildWordList(Values, F.Words);
         // With at least two words, one stays indexed after the deletion, so the check has to look
         // past a word that it does find.
         ASSERT_GE(List->NumWords(), 2);
         // GetKeyValues hands out the key by reference. Count, word and row ID must be set before
         // the delete, as together they name the one entry to remove.
         TKVRIndexKeyValues& Key = M.GetKeyValues(F.Words);
         Key.SetCount(1);
         Key.Items(0)->SetAsString(List->Words(List->NumWords() - 1)->Value());
         Key.SetRowID(Values.Items(0)->AsInteger());
         M.IndexNavigators(F.Words)->Delete(Key, 5);
         EXPECT_FALSE(M.VerifyWords(Values, 5, F.Words));
       },
       [](TMaintenanceFixture&) {
         return std::u16string(
             u"Verification error for the index Words in the Items table (Invalid text index key value for row 5)");
       },
       [](TMaintenanceFixture& F, TKVRTableManager& M) { F.ExpectIndexed(M); }},
  };
}

// Uses a fixture of its own for each case instead of the inherited one, so that no damage reaches
// the next case. The manager reference from the first open serves all three runs, as the manager
// outlives the closes in between.
TEST_F(TableVerifyTest, EachRowDamageIsFoundMendedAndGone) {
  for (const TDamageCase& Case : DamageCases()) {
    SCOPED_TRACE(Case.What);
    TMaintenanceFixture F;
    F.MakeItems();
    F.StoreItems(8);
    F.Damage(Case.RowNumber, [&](TKVRTableManager& M, TKVRRowsetRow& Row) { Case.Damage(F, M, Row); });
    const std::u16string Line = Case.Line(F);
    // Taken after the damage and compared after the close, so it also catches a write made while
    // closing.
    const auto Before = F.Snapshot();

    // Without repair: found, reported as not fixed, nothing written.
    TKVRTableManager& Manager = Open(F.Database, F.Items);
    bool Found = false;
    // True means that the run reached its end; errors show in Found and in the log.
    EXPECT_TRUE(Manager.Verify(Found, false, false));
    EXPECT_TRUE(Found);
    EXPECT_EQ(F.Count(Line + u" - Not Fixed"), 1) << F.Dump();
    EXPECT_EQ(F.Count(u"Verification error"), 1) << F.Dump();
    Close(F.Database, F.Items);
    EXPECT_TRUE(F.Snapshot() == Before) << "a verification without repair writes nothing";
    // Clears the rebuild marks, so the next open starts without them and the repair run has to
    // find a bad index itself.
    for (int32_t I = 0; I < F.Items->Indexes().Count(); ++I) F.Items->Indexes().GetIndex(I)->SetRequiresRebuild(false);

    // With repair.
    F.Database.Messages.clear();
    F.Items->StartRepair();
    F.Database.Managers->Open(F.Items, ltExclusive);
    Found = false;
    EXPECT_TRUE(Manager.Verify(Found, true, false));
    // Set although the damage was mended: the flag tells what was found, not what is left.
    EXPECT_TRUE(Found);
    EXPECT_EQ(F.Count(Line + u" - Fixed"), 1) << F.Dump();
    Close(F.Database, F.Items);
    F.Items->EndRepair();
    EXPECT_EQ(F.Database.ProgressDepth, 0);

    // And clean afterwards.
    F.Database.Messages.clear();
    Open(F.Database, F.Items);
    Found = false;
    EXPECT_TRUE(Manager.Verify(Found, false, false));
    EXPECT_FALSE(Found) << F.Dump();
    EXPECT_EQ(F.Count(u"Verification error"), 0) << F.Dump();
    Case.Mended(F, Manager);
    EXPECT_EQ(Manager.RowCount(), 8) << "no row was lost";
    Close(F.Database, F.Items);
  }
}

TEST_F(TableVerifyTest, StoppedProgressEndsTheRowCheckWithFalse) {
  MakeItems();
  StoreItems(8);
  TKVRTableManager& Manager = Open(Database, Items);
  Database.Progress.clear();
  // The file checks ask too; the row check's first question answers no.
  bool Found = false;
  ASSERT_TRUE(Manager.Verify(Found, false, true));
  // Aims the stop at the row check. If the structure-only run asked 5 times, the limit becomes 6,
  // and the sixth question is the first one asked for a row.
  Database.StopAfter = static_cast<int32_t>(Database.Progress.size()) + 1;
  Database.Progress.clear();
  Found = false;
  // False means stopped early, not that errors were found.
  EXPECT_FALSE(Manager.Verify(Found, false, false));
  EXPECT_TRUE(Logged(u"Verification of the table Items ended at ")) << "the end is logged also when stopped";
  EXPECT_EQ(Database.ProgressDepth, 0);
  Database.StopAfter = -1;
  Close(Database, Items);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// Dup (Code, Name) whose unique constraint is enforced through a plain index on Code, so the index
// holds both rows of a duplicated key, as a damaged table may.
class TableVerifyConstraintTest : public ::testing::Test, public TMaintenanceFixture {
 protected:
  // Builds the table with the constraint tied to a plain index, which accepts a second row with
  // the same code. The six rows get the codes 1, 2, 3, 2, 5 and 6.
  void MakeDup() {
    Dup = NewTable(u"Dup", 3);
    DupCode = AddColumn(Dup, u"Code", dtInteger);
    AddColumn(Dup, u"Name", dtCharacter, 20);
    TKVRCatalogIndex* Index = AddIndex(Dup, u"ByCode", itIndex, {DupCode});
    TKVRConstraint* Unique = AddConstraint(Dup, u"UniqueCode", ctUniqueKey, {DupCode});
    Unique->SetEnforcingIndex(Index);
    TKVRTableManager& Manager = Open(Database, Dup);
    // Row 4 repeats row 2's code.
    for (int32_t I = 1; I <= 6; ++I)
      StoreRow(Manager, [&](TKVRRowValues& Values) {
        Values.Items(DupCode->Position())->SetAsInteger(I == 4 ? 2 : I);
        Values.Items(2)->SetAsString(u"n" + IntegerToStr(I));
      });
    Manager.Flush();
    Close(Database, Dup);
  }

  TKVRBaseTable* Dup = nullptr;
  TKVRCatalogColumn* DupCode = nullptr;
};

// Without repair, rows 2 and 4 each see the other and both are reported. With repair, row 2 is
// deleted first, so row 4 is unique when its turn comes and stays.
TEST_F(TableVerifyConstraintTest, RepairOfADuplicatedKeyKeepsExactlyOneOfTheRows) {
  MakeDup();
  const std::u16string Deleted = u"Verification error for the Dup table (Row ";
  TKVRTableManager& Manager = Open(Database, Dup);
  bool Found = false;
  EXPECT_TRUE(Manager.Verify(Found, false, false));
  EXPECT_TRUE(Found);
  // Both rows violate the constraint while neither is gone.
  EXPECT_EQ(Count(Deleted + u"2 deleted (The unique constraint UniqueCode for the table Dup has been violated ("),
            1)
      << Dump();
  EXPECT_EQ(Count(Deleted), 2) << Dump();
  for (const std::u16string& Line : Database.Messages)
    if (Line.starts_with(Deleted)) {
      EXPECT_TRUE(Line.ends_with(u" - Not Fixed")) << Utf16ToUtf8(Line);
    }
  EXPECT_EQ(Manager.RowCount(), 6);
  Close(Database, Dup);
  for (int32_t I = 0; I < Dup->Indexes().Count(); ++I) Dup->Indexes().GetIndex(I)->SetRequiresRebuild(false);

  Database.Messages.clear();
  Dup->StartRepair();
  Database.Managers->Open(Dup, ltExclusive);
  Found = false;
  EXPECT_TRUE(Manager.Verify(Found, true, false));
  EXPECT_EQ(Count(Deleted), 1) << Dump();
  EXPECT_EQ(Count(Deleted + u"2 deleted ("), 1) << Dump();
  EXPECT_TRUE(Logged(u"Rebuilding index ByCode")) << Dump();
  EXPECT_EQ(Count(u"Verifying rows (structure-only)"), 2) << "the row file is checked again after the rebuild";
  EXPECT_TRUE(Manager.ConstraintsDeletedRows());
  Close(Database, Dup);
  Dup->EndRepair();

  Database.Messages.clear();
  Open(Database, Dup);
  Found = false;
  EXPECT_TRUE(Manager.Verify(Found, false, false));
  EXPECT_FALSE(Found) << Dump();
  EXPECT_EQ(Manager.RowCount(), 5) << "one row of the pair stays";
  ASSERT_TRUE(Manager.GotoRow(4));
  EXPECT_EQ(Manager.RowsetNavigator().Row().Status(), rsLive);
  EXPECT_EQ(Manager.RowsetNavigator().RowValues().Items(DupCode->Position())->AsInteger(), 2);
  ASSERT_TRUE(Manager.GotoRow(2));
  // A deleted slot can still be reached by its number; its status tells it apart from a live row.
  EXPECT_EQ(Manager.RowsetNavigator().Row().Status(), rsDeleted);
  Close(Database, Dup);
}

}  // namespace
}  // namespace kvr::test
