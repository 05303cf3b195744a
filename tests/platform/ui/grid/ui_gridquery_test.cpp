// The data grid over a query of an engine database in a scratch folder: 20,000 rows open, Ctrl+End
// reaches the last, and the footer's sum of a float column is what SUM gives over the same rows.
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"
#include "tests/base/kvr_test_process.h"
#include "tests/components/kvrcompsession_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kvr {
namespace {

constexpr int32_t Rows = 20000;

class GridQueryTest : public test::SessionDatabaseTest<TGuiTest> {
 protected:
  void SetUp() override {
    SessionDatabaseTest::SetUp();
    WithDatabase([](TKVRLocalDatabaseManager& Manager) {
      Manager.ExecuteStatement(
          u"CREATE TABLE Orders (ID INTEGER, Region VARCHAR(10), Amount FLOAT, PRIMARY KEY (ID))");
      // A thousand rows written out, then copies of what there is with the identities moved on, so the
      // engine parses a few statements instead of twenty thousand rows of text.
      const char* const Regions[] = {"North", "South", "West"};
      // One transaction: its rows are written once at the commit rather than journaled row by row.
      Manager.StartTransaction({}, -1);
      constexpr int32_t Block = 1000;
      std::string SQL = "INSERT INTO Orders (ID, Region, Amount) VALUES ";
      for (int32_t I = 1; I <= Block; ++I) {
        if (I > 1) SQL += ", ";
        SQL += "(" + std::to_string(I) + ", '" + Regions[I % 3] + "', " + std::to_string(I % 97) + "." +
               std::to_string(I % 10) + ")";
      }
      Manager.ExecuteStatement(Utf8ToUtf16(SQL));
      for (int32_t Have = Block; Have < Rows; Have += std::min(Have, Rows - Have))
        Manager.ExecuteStatement(Utf8ToUtf16("INSERT INTO Orders (ID, Region, Amount) SELECT ID + " +
                                             std::to_string(Have) + ", Region, Amount FROM Orders WHERE ID <= " +
                                             std::to_string(std::min(Have, Rows - Have))));
      Manager.Commit(true, false);
    });
  }
};

TEST_F(GridQueryTest, TwentyThousandRowsOpenAndCtrlEndReachesTheLast) {
  TKVRQuery* Query = NewQuery(u"SELECT ID, Region, Amount FROM Orders ORDER BY ID");
  Query->Open();
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 400);
  auto* Source = Make<TDataSource>(Form);
  Source->SetDataSet(Query);
  auto* Grid = Make<TGrid>(Form);
  Grid->SetParent(Form);
  Grid->SetBounds(0, 0, 500, 400);
  Grid->SetInfoMask(u"Orders [RecordIndex] of [RecordCount]");
  Grid->View().SetDataSource(Source);
  Grid->View().CreateAllColumns();
  Grid->View().ColumnByField(u"Amount")->SetFooter(skSum);
  Form->Show();
  ASSERT_EQ(Grid->View().RecordCount(), Rows);
  Grid->SetFocus();
  Key(VK_END, TShiftState{ssCtrl}, Grid);
  EXPECT_EQ(Query->FieldByName(u"ID")->AsInteger(), Rows);
  EXPECT_EQ(Grid->InfoPanel()->Caption(), u"Orders 20000 of 20000");
  EXPECT_GT(Grid->RowRect(Rows - 1).Height(), 0);

  TKVRQuery* Sum = NewQuery(u"SELECT SUM(Amount) AS Total FROM Orders");
  Sum->Open();
  EXPECT_NEAR(Grid->View().FooterValue(*Grid->View().ColumnByField(u"Amount")).Float(),
              Sum->FieldByName(u"Total")->AsFloat(), 1e-6);
  // Grouped by a column of three values: three headings whose counts make the whole.
  Grid->View().GroupBy(*Grid->View().ColumnByField(u"Region"));
  int32_t Headings = 0, Counted = 0;
  for (int32_t Row = 0; Row < Grid->View().DisplayRowCount(); ++Row) {
    if (!Grid->View().DisplayRow(Row).Group) continue;
    ++Headings;
    Counted += Grid->View().DisplayRow(Row).Count;
  }
  EXPECT_EQ(Headings, 3);
  EXPECT_EQ(Counted, Rows);
}

}  // namespace
}  // namespace kvr
