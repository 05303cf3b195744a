// The data grid over an in-memory data set: the snapshot and the focused row following the data set,
// clicks and keys that move it, the info panel, multiple selection, groups with counts and footer sums,
// custom-drawn rows and a picture of a grouped grid.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"
#include "tests/platform/ui/grid/ui_grid_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

TEST_F(GridTest, TheSnapshotHoldsEveryRowAndTheFocusFollowsTheDataSet) {
  TGridTableView& V = Grid->View();
  ASSERT_EQ(V.RecordCount(), 20);
  ASSERT_EQ(V.ColumnCount(), 5);
  EXPECT_EQ(V.Value(19, *V.ColumnByField(u"Name")).Text(), u"Item 20");
  EXPECT_EQ(V.FocusedRecord(), 0);
  for (int32_t Target : {7, 19, 0, 12}) {
    Data->SetRecNo(Target + 1);
    EXPECT_EQ(V.FocusedRecord(), Target);
    EXPECT_EQ(V.Value(V.FocusedRecord(), *V.ColumnByField(u"ID")).Int(), Data->FieldByName(u"ID")->AsInteger());
  }
  // A row added to the data set is in the next snapshot, and the focus is on it.
  Data->Append();
  Data->FieldByName(u"ID")->SetAsInteger(21);
  Data->Post();
  EXPECT_EQ(V.RecordCount(), 21);
  EXPECT_EQ(V.Value(V.FocusedRecord(), *V.ColumnByField(u"ID")).Int(), 21);
}

TEST_F(GridTest, AClickOnARowMakesItsRecordCurrentScrollingOnce) {
  Grid->SetFocus();
  for (int32_t Row : {5, 2, 17}) {
    Scrolls = 0;
    ClickAt(Grid, RowPoint(Row));
    EXPECT_EQ(Data->RecNo(), Row + 1);
    EXPECT_EQ(Scrolls, 1);
    EXPECT_EQ(Grid->View().FocusedRow(), Row);
  }
  // A click on the focused row moves nothing.
  Scrolls = 0;
  ClickAt(Grid, RowPoint(17));
  EXPECT_EQ(Scrolls, 0);
}

TEST_F(GridTest, KeysMoveTheFocusAndCtrlEndReachesTheLastRow) {
  Grid->SetFocus();
  Key(VK_DOWN, {}, Grid);
  Key(VK_DOWN, {}, Grid);
  EXPECT_EQ(Data->RecNo(), 3);
  Key(VK_END, TShiftState{ssCtrl}, Grid);
  EXPECT_EQ(Data->RecNo(), 20);
  EXPECT_GT(Grid->RowRect(19).Height(), 0);
  Key(VK_UP, {}, Grid);
  EXPECT_EQ(Data->RecNo(), 19);
  Key(VK_HOME, TShiftState{ssCtrl}, Grid);
  EXPECT_EQ(Data->RecNo(), 1);
  EXPECT_EQ(Grid->TopRow(), 0);
}

TEST_F(GridTest, TheInfoPanelReadsTheFocusedRecordOfAll) {
  Grid->SetBounds(0, 0, 640, 300);
  Grid->SetInfoMask(u"Orders [RecordIndex] of [RecordCount]");
  Data->SetRecNo(3);
  EXPECT_EQ(Grid->InfoPanel()->Caption(), u"Orders 3 of 20");
  Click(Grid->NavButton(TGrid::gnNext));
  EXPECT_EQ(Grid->InfoPanel()->Caption(), u"Orders 4 of 20");
  EXPECT_EQ(Data->RecNo(), 4);
  Click(Grid->NavButton(TGrid::gnLast));
  EXPECT_EQ(Grid->InfoPanel()->Caption(), u"Orders 20 of 20");
  EXPECT_FALSE(Grid->NavButton(TGrid::gnNext)->Enabled());
  Click(Grid->NavButton(TGrid::gnPriorPage));
  EXPECT_EQ(Data->RecNo(), 20 - Grid->VisibleRowCount());
}

TEST_F(GridTest, ShiftClickSelectsARangeAndCtrlClickAddsARow) {
  TGridTableView& V = Grid->View();
  ClickAt(Grid, RowPoint(3));
  ClickAt(Grid, RowPoint(5), TShiftState{ssShift});
  std::vector<TBookmark> Marks = V.SelectedBookmarks();
  ASSERT_EQ(V.SelectedRowCount(), 3);
  ASSERT_EQ(Marks.size(), 3u);
  for (int32_t I = 0; I < 3; ++I) {
    Data->GotoBookmark(Marks[static_cast<size_t>(I)]);
    EXPECT_EQ(Data->RecNo(), 4 + I);
  }
  ClickAt(Grid, RowPoint(9), TShiftState{ssCtrl});
  Marks = V.SelectedBookmarks();
  ASSERT_EQ(Marks.size(), 4u);
  Data->GotoBookmark(Marks.back());
  EXPECT_EQ(Data->RecNo(), 10);
  // Ctrl on a selected row takes it out; a plain click leaves only the focused row.
  ClickAt(Grid, RowPoint(4), TShiftState{ssCtrl});
  EXPECT_EQ(V.SelectedRowCount(), 3);
  EXPECT_FALSE(V.RowSelected(4));
  ClickAt(Grid, RowPoint(12));
  EXPECT_EQ(V.SelectedRowCount(), 1);
  EXPECT_TRUE(V.RowSelected(12));
}

TEST_F(GridTest, GroupsCountTheirRowsSumInTheFooterAndCollapse) {
  TGridTableView& V = Grid->View();
  TGridColumn& Amount = *V.ColumnByField(u"Amount");
  Amount.SetFooter(skSum, u"0.00");
  V.ColumnByField(u"ID")->SetFooter(skCount);
  V.GroupBy(*V.ColumnByField(u"Kind"));
  double Sum = 0;
  int32_t Counts[3] = {};
  for (int32_t I = 1; I <= 20; ++I) {
    Sum += I * 1.25 + (I % 4) * 0.1;
    ++Counts[(I * 7) % 3];
  }
  std::vector<int32_t> Groups;
  for (int32_t Row = 0; Row < V.DisplayRowCount(); ++Row)
    if (V.DisplayRow(Row).Group) Groups.push_back(Row);
  ASSERT_EQ(Groups.size(), 3u);
  for (size_t G = 0; G < 3; ++G) {
    const TGridDisplayRow& H = V.DisplayRow(Groups[G]);
    EXPECT_EQ(V.Value(H.Record, *V.ColumnByField(u"Kind")).Text(), Kinds[G]);
    EXPECT_EQ(H.Count, Counts[G]);
    // Each of the group's rows is of its kind.
    for (int32_t Row = Groups[G] + 1; Row <= Groups[G] + H.Count; ++Row)
      EXPECT_EQ(V.Value(V.DisplayRow(Row).Record, *V.ColumnByField(u"Kind")).Text(), Kinds[G]);
  }
  EXPECT_DOUBLE_EQ(V.FooterValue(Amount).Float(), Sum);
  EXPECT_EQ(V.FooterValue(*V.ColumnByField(u"ID")).Int(), 20);
  EXPECT_EQ(V.Summary(Amount, skMax, V.DisplayRow(Groups[0]).Record, Counts[0]).Float() > 0, true);
  // Collapsing the second group hides its rows, not the others'.
  const int32_t Before = V.DisplayRowCount();
  ClickAt(Grid, RowPoint(Groups[1]));
  EXPECT_FALSE(V.Expanded(Groups[1]));
  EXPECT_EQ(V.DisplayRowCount(), Before - Counts[1]);
  EXPECT_TRUE(V.DisplayRow(Groups[1] + 1).Group);
  // The data set moving to a hidden row leaves the focus on no row; expanding shows it again.
  Data->First();
  Data->Locate(u"Kind", {Variant::FromUString(Kinds[1])}, {});
  EXPECT_EQ(V.FocusedRow(), -1);
  V.FullExpand();
  EXPECT_EQ(V.DisplayRowCount(), Before);
  EXPECT_EQ(V.FocusedRecord(), Data->RecNo() - 1);
  Screenshot(Form, "grid_grouped_footer_navigator");
}

TEST_F(GridTest, AHeaderDraggedToTheGroupBoxGroupsByItsColumn) {
  TGridTableView& V = Grid->View();
  for (const char16_t* Field : {u"Kind", u"Colour"}) {
    const TRect Header = Grid->CellRect(*V.ColumnByField(Field), 0);
    const TPoint From{Header.Left + 10, Header.Top - Grid->RowHeight() / 2};
    ASSERT_EQ(Grid->HitTest(From).Column, V.ColumnByField(Field));
    Drag(Grid, From, TPoint{200, 10});
    ASSERT_FALSE(V.GroupColumns().empty());
    EXPECT_EQ(V.GroupColumns().back()->FieldName(), Field);
  }
  ASSERT_EQ(V.GroupColumns().size(), 2u);
  // Two levels: the outer headings' counts make all records, the inner ones their outer's.
  int32_t Outer = 0, Inner = 0;
  for (int32_t Row = 0; Row < V.DisplayRowCount(); ++Row) {
    const TGridDisplayRow& R = V.DisplayRow(Row);
    if (R.Group) (R.Level == 0 ? Outer : Inner) += R.Count;
  }
  EXPECT_EQ(Outer, 20);
  EXPECT_EQ(Inner, 20);
  // A drag that ends over the rows groups nothing more.
  const TRect Header = Grid->CellRect(*V.ColumnByField(u"Name"), 0);
  Drag(Grid, TPoint{Header.Left + 10, Header.Top - Grid->RowHeight() / 2}, TPoint{Header.Left + 10, Header.Top + 60});
  EXPECT_EQ(V.GroupColumns().size(), 2u);
}

TEST_F(GridTest, ACustomDrawHandlerColoursOnlyTheRowsItChooses) {
  TGridTableView& V = Grid->View();
  const int32_t ColourSlot = V.ColumnByField(u"Colour")->Index();
  V.OnCustomDrawRow = [ColourSlot](TGridTableView&, int32_t, const std::vector<Variant>& Values, TColor& Brush) {
    if (Values[static_cast<size_t>(ColourSlot)].Int() > 0) Brush = clRed;
  };
  Data->Last();  // the focused row is drawn highlighted; keep it away from the rows looked at
  Grid->SetTopRow(0);
  TBitmap Picture(Grid->Width(), Grid->Height());
  Grid->PaintTo(Picture.Canvas());
  const QImage Image = GraphicImage(Picture);
  for (int32_t Row : {4, 9, 3, 5}) {
    const TRect R = Grid->RowRect(Row);
    ASSERT_GT(R.Height(), 0);
    // A point right of the last column: only the brush is there.
    const QColor Pixel = Image.pixelColor(Grid->Width() - 4, R.Top + 3);
    const bool Coloured = (Row + 1) % 5 == 0;
    EXPECT_EQ(Pixel == QColor(255, 0, 0), Coloured) << "row " << Row;
    if (!Coloured) {
      EXPECT_EQ(Pixel, QtColor(clWindow)) << "row " << Row;
    }
  }
  Screenshot(Form, "grid_custom_draw");
}

TEST_F(GridTest, AHitTestNamesTheColumnAndRowUnderAPoint) {
  TGridTableView& V = Grid->View();
  V.ColumnByField(u"ID")->SetVisible(false);
  struct TCase {
    const char16_t* Field;
    int32_t Row;
  } Cases[] = {{u"Name", 0}, {u"Amount", 6}, {u"Colour", 11}};
  for (const TCase& C : Cases) {
    const TRect R = Grid->CellRect(*V.ColumnByField(C.Field), C.Row);
    const TGridHitTest Hit = Grid->HitTest(TPoint{R.Left + 3, R.Top + 3});
    EXPECT_EQ(Hit.Kind, TGridHitTest::htCell);
    ASSERT_NE(Hit.Column, nullptr);
    EXPECT_EQ(Hit.Column->FieldName(), C.Field);
    EXPECT_EQ(Hit.Row, C.Row);
  }
  EXPECT_EQ(Grid->HitTest(TPoint{5, Grid->RowRect(0).Top - 4}).Kind, TGridHitTest::htHeader);
}

TEST_F(GridTest, ChangesInsideBeginUpdateShowOnceAtTheEnd) {
  TGridTableView& V = Grid->View();
  V.BeginUpdate();
  V.ClearColumns();
  V.AddColumn(u"Name");
  V.AddColumn(u"ID");
  EXPECT_EQ(V.RecordCount(), 20);  // the old snapshot until the end
  V.EndUpdate();
  ASSERT_EQ(V.ColumnCount(), 2);
  EXPECT_EQ(V.Value(2, *V.Columns(1)).Int(), 3);
  V.Columns(1)->SetIndex(0);
  EXPECT_EQ(V.Columns(0)->FieldName(), u"ID");
}

TEST_F(GridTest, AnEditedCellPostsWhenTheRowIsLeftAndEscapeCancels) {
  TGridTableView& V = Grid->View();
  ASSERT_TRUE(Grid->CanEditCells());
  Data->SetRecNo(3);
  ASSERT_TRUE(Grid->ShowEditor(*V.ColumnByField(u"Name")));
  ASSERT_NE(Grid->Editor(), nullptr);
  EXPECT_EQ(Grid->Editor()->Text(), u"Item 3");
  Grid->Editor()->SetText(u"Renamed");
  Type(Grid->Editor(), u"!");
  EXPECT_EQ(Data->State(), dsEdit);
  Key(VK_DOWN, {}, Grid->Editor());
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Data->RecNo(), 4);
  EXPECT_EQ(Grid->Editor(), nullptr);
  EXPECT_EQ(V.Value(2, *V.ColumnByField(u"Name")).Text(), u"Renamed!");
  Data->SetRecNo(3);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Renamed!");
  // Escape throws the typing away and leaves the record as it was.
  ASSERT_TRUE(Grid->ShowEditor(*V.ColumnByField(u"Amount")));
  Grid->Editor()->SetText(u"");
  Type(Grid->Editor(), u"99");
  EXPECT_EQ(Data->State(), dsEdit);
  Key(VK_ESCAPE, {}, Grid->Editor());
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_DOUBLE_EQ(Data->FieldByName(u"Amount")->AsFloat(), 3 * 1.25 + 0.3);
  EXPECT_DOUBLE_EQ(V.Value(2, *V.ColumnByField(u"Amount")).Float(), 3 * 1.25 + 0.3);
}

}  // namespace
}  // namespace kvr
