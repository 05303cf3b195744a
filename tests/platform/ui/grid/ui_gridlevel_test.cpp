// Detail levels of the data grid: a keyed detail shows its master's current record's rows in a grid of
// its own below the master's rows, follows the master as it moves, takes clicks for its own data set,
// and goes with its master grid.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "tests/platform/ui/grid/ui_grid_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

class GridLevelTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    Parts = Make<TClientDataSet>(Form);
    Parts->FieldDefs().Add(u"ItemID", ftInteger);
    Parts->FieldDefs().Add(u"Part", ftString, 20);
    Parts->CreateDataSet();
    // Item n has n % 4 parts, listed out of item order.
    for (int32_t P = 0; P < 3; ++P)
      for (int32_t I = 20; I >= 1; --I)
        if (P < I % 4) {
          Parts->Append();
          Parts->FieldByName(u"ItemID")->SetAsInteger(I);
          Parts->FieldByName(u"Part")->SetAsString(U16("Piece " + std::to_string(I) + "." + std::to_string(P)));
          Parts->Post();
        }
    Parts->First();
    PartsSource = Make<TDataSource>(Form);
    PartsSource->SetDataSet(Parts);
    Detail = &Grid->Levels().Add(u"Parts");
    Detail->View().SetDataSource(PartsSource);
    Detail->View().CreateAllColumns();
    Detail->SetDetailKeys(u"ID", u"ItemID");
  }
  // Checks that the detail shows exactly the parts of item ID.
  void ExpectPartsOf(int32_t ID) {
    const TGridTableView& V = Detail->View();
    EXPECT_EQ(V.RecordCount(), ID % 4) << "item " << ID;
    for (int32_t R = 0; R < V.RecordCount(); ++R)
      EXPECT_EQ(V.Value(R, *V.ColumnByField(u"ItemID")).Int(), ID) << "item " << ID;
  }

  TClientDataSet* Parts = nullptr;
  TDataSource* PartsSource = nullptr;
  TGridLevel* Detail = nullptr;
};

TEST_F(GridLevelTest, AKeyedDetailShowsTheMastersCurrentRowsAndFollowsIt) {
  ASSERT_EQ(Grid->Levels().Count(), 1);
  ASSERT_EQ(&Grid->Levels().Items(0), Detail);
  EXPECT_EQ(Detail->Parent(), &Grid->Levels());
  EXPECT_EQ(Detail->Grid().Parent(), Grid);
  ExpectPartsOf(1);
  for (int32_t ID : {3, 4, 7, 20, 2}) {
    Data->SetRecNo(ID);
    ExpectPartsOf(ID);
  }
  // A click on a master row shows that row's parts; a click in the detail moves the parts' data set.
  Grid->SetTopRow(0);
  ClickAt(Grid, RowPoint(10));
  ExpectPartsOf(11);
  TGrid& Parts11 = Detail->Grid();
  const TRect Row1 = Parts11.RowRect(1);
  ASSERT_GT(Row1.Height(), 0);
  ClickAt(&Parts11, TPoint{Row1.Left + 40, Row1.Top + 5});
  EXPECT_EQ(Parts->FieldByName(u"ItemID")->AsInteger(), 11);
  EXPECT_EQ(Parts->FieldByName(u"Part")->AsString(), u"Piece 11.1");
  EXPECT_EQ(Data->RecNo(), 11);
  // The master's rows end above the detail's room; the detail lies within the master.
  const TRect Details = Detail->Grid().BoundsRect();
  EXPECT_LE(Grid->RowRect(Grid->TopRow() + Grid->VisibleRowCount() - 1).Bottom, Details.Top);
  EXPECT_LE(Details.Bottom, Grid->ClientHeight() - 25);
  EXPECT_EQ(Details.Width(), Grid->ClientWidth());
  Screenshot(Form, "grid_detail_level");
  // Without keys the detail shows its data source whole.
  Detail->SetDetailKeys({}, {});
  EXPECT_EQ(Detail->View().RecordCount(), Parts->RecordCount());
}

TEST_F(GridLevelTest, ADetailGoesWithItsMasterOrAlone) {
  TGridLevel& Second = Grid->Levels().Add(u"Also parts");
  Second.View().SetDataSource(PartsSource);
  Second.View().CreateAllColumns();
  Second.SetDetailKeys(u"ID", u"ItemID");
  ASSERT_EQ(Grid->Levels().Count(), 2);
  // The two share the room, one above the other.
  EXPECT_LE(Detail->Grid().BoundsRect().Bottom, Second.Grid().Top());
  Data->SetRecNo(6);
  EXPECT_EQ(Second.View().RecordCount(), 2);
  // A detail grid freed alone leaves its master's levels.
  Second.Grid().Free();
  ASSERT_EQ(Grid->Levels().Count(), 1);
  Data->SetRecNo(7);
  ExpectPartsOf(7);
  // Freeing the master frees the detail; the data sets stay and move without them.
  Grid->Free();
  Data->SetRecNo(3);
  Parts->Last();
  EXPECT_EQ(Data->RecNo(), 3);
}

}  // namespace
}  // namespace kvr
