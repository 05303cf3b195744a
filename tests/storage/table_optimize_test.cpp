// Optimization of a table into a fresh set of files: rows in the order of an index without the
// deleted slots, RowIDs, values, BLOBs and header counters kept, equal keys of a non-unique index
// all kept, and the existing files untouched whatever the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_maintenance_fixtures.h"

namespace kvr::test {
namespace {

class TableOptimizeTest : public ::testing::Test, public TMaintenanceFixture {
 protected:
  // The live rows of the manager's row file in row order: (Code or Amount, RowID).
  static std::vector<std::pair<int32_t, int32_t>> Rows(TKVRTableManager& Manager, TKVRCatalogColumn& Column) {
    std::vector<std::pair<int32_t, int32_t>> Result;
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
      EXPECT_TRUE(Manager.GotoRow(Number));
      if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
      Result.emplace_back(Values.Items(Column.Position())->AsInteger(), Values.Items(0)->AsInteger());
    }
    return Result;
  }
};

// Row I holds Code CodeOf[I - 1].
const int32_t CodeOf[] = {5, 3, 8, 1, 7, 2, 6, 4};

TEST_F(TableOptimizeTest, ByThePrimaryKeyRowsComeInKeyOrderWithoutDeletedSlots) {
  MakeItems();
  StoreItems(8, nullptr, [](int32_t I) { return CodeOf[I - 1]; });
  RemoveRow(2);  // Code 3
  RemoveRow(6);  // Code 2
  const auto Before = ItemsFiles();

  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Items, ltExclusive));
  TWorkingCopy Copy = MakeWorkingCopy();
  Database.Messages.clear();
  ASSERT_TRUE(Manager.Optimize(*Copy.Manager, *Items->Indexes().GetIndex(PK)));
  Copy.Manager->Flush();
  EXPECT_TRUE(Logged(u"Optimization of the table Items started at ")) << Dump();
  EXPECT_TRUE(Logged(u"Optimization of the table Items ended at ")) << Dump();
  EXPECT_EQ(Database.ProgressDepth, 0);

  TKVRTableManager& New = *Copy.Manager;
  EXPECT_EQ(New.PhysicalRowCount(), 6) << "no deleted slot is carried";
  EXPECT_EQ(New.RowCount(), 6);
  // Key order, each row with its own RowID (its row number in the old file) and values.
  const std::vector<std::pair<int32_t, int32_t>> Expected = {{1, 4}, {4, 8}, {5, 1}, {6, 7}, {7, 5}, {8, 3}};
  EXPECT_EQ(Rows(New, *Code), Expected);
  for (int32_t Number = 1; Number <= New.PhysicalRowCount(); ++Number) {
    ASSERT_TRUE(New.GotoRow(Number));
    TKVRRowValues& Values = New.RowsetNavigator().RowValues();
    const int32_t I = Values.Items(0)->AsInteger();
    EXPECT_EQ(Values.Items(Name->Position())->AsString(), NameOf(I));
    EXPECT_EQ(Values.Items(Seq->Position())->AsInteger(), 100 + I);
    EXPECT_EQ(MemoText(New), MemoOf(I)) << "row " << Number;
  }
  ExpectIndexed(New);
  // The counters of the old header: no RowID, version or identity value is handed out twice.
  EXPECT_EQ(New.RowsetManager()->LastRowID(), Manager.RowsetManager()->LastRowID());
  EXPECT_EQ(New.RowsetManager()->LastVersion(), Manager.RowsetManager()->LastVersion());
  EXPECT_EQ(New.RowsetManager()->LastValues(), Manager.RowsetManager()->LastValues());
  EXPECT_EQ(New.RowsetManager()->LastValues().at(static_cast<size_t>(Seq->Position())), 108);
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before) << "the table's own files are never written";
}

TEST_F(TableOptimizeTest, ANonUniqueIndexKeepsEveryRowWithEqualKeys) {
  MakeItems();
  // Amounts 10, 20, 0, 10, 20, 0, 10, 20.
  StoreItems(8, [](int32_t I) { return (I % 3) * 10; });
  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Items, ltExclusive));
  TWorkingCopy Copy = MakeWorkingCopy();
  ASSERT_TRUE(Manager.Optimize(*Copy.Manager, *Items->Indexes().GetIndex(ByAmount)));
  const auto Got = Rows(*Copy.Manager, *Amount);
  ASSERT_EQ(Got.size(), 8u);
  std::set<int32_t> RowIDs;
  for (size_t I = 0; I < Got.size(); ++I) {
    RowIDs.insert(Got[I].second);
    if (I > 0) {
      EXPECT_LE(Got[I - 1].first, Got[I].first) << "index order";
    }
  }
  EXPECT_EQ(RowIDs, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  ExpectIndexed(*Copy.Manager);
  CloseWorkingCopy(Copy);
  Close(Database, Items);
}

// Each way an optimization can fail leaves the table's files as they were.
TEST_F(TableOptimizeTest, AFailedOrStoppedCopyLeavesTheTableAsItWas) {
  struct TCase {
    const char* What;
    int32_t IndexNumber;
    bool DamageIndex;
    int32_t StopAfter;
    int32_t Code;  // 0: answers false
  };
  const TCase Cases[] = {
      {"a text index as the order", Words, false, -1, KVR_ERROR_METADATA},
      {"an index that misses a row", ByAmount, true, -1, KVR_ERROR_METADATA},
      {"progress stopped", PK, false, 3, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TMaintenanceFixture F;
    F.MakeItems();
    F.StoreItems(8);
    if (Case.DamageIndex)
      F.Damage(4, [&](TKVRTableManager& M, TKVRRowsetRow&) {
        ASSERT_TRUE(M.GotoRow(4));
        M.DeleteKey(M.RowsetNavigator().RowValues(), 4, ByAmount);
      });
    const auto Before = F.ItemsFiles();
    TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(F.Database.Managers->Open(F.Items, ltExclusive));
    TWorkingCopy Copy = F.MakeWorkingCopy();
    F.Database.StopAfter = Case.StopAfter;
    if (Case.Code != 0) {
      try {
        Manager.Optimize(*Copy.Manager, *F.Items->Indexes().GetIndex(Case.IndexNumber));
        ADD_FAILURE() << "no error";
      } catch (const EKVRException& E) {
        EXPECT_EQ(E.ErrorCode(), Case.Code);
        EXPECT_NE(E.ErrorMsg().find(F.Items->Indexes().GetIndex(Case.IndexNumber)->Name()), std::u16string::npos)
            << Utf16ToUtf8(E.ErrorMsg());
      }
    } else {
      EXPECT_FALSE(Manager.Optimize(*Copy.Manager, *F.Items->Indexes().GetIndex(Case.IndexNumber)));
    }
    F.Database.StopAfter = -1;
    EXPECT_EQ(F.Database.ProgressDepth, 0);
    EXPECT_EQ(F.Logged(u"Optimization of the table Items started at "),
              F.Logged(u"Optimization of the table Items ended at "))
        << F.Dump();
    CloseWorkingCopy(Copy);
    Close(F.Database, F.Items);
    EXPECT_TRUE(F.ItemsFiles() == Before);
  }
}

}  // namespace
}  // namespace kvr::test
