// The data grid's drawing and view options: styles from a repository (and forgetting them when it is
// freed), group footer rows with their summaries, sorting by header clicks, columns sharing the width,
// best fit, word wrap with rows of their own height, and the incremental search while typing.
#include "platform/ui/grid/uigrid.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/grid/uigridstyle.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipictures.h"
#include "tests/platform/ui/grid/ui_grid_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kvr {
namespace {

QImage Grab(TGrid* Grid) {
  TBitmap Picture(Grid->Width(), Grid->Height());
  Grid->PaintTo(Picture.Canvas());
  return GraphicImage(Picture);
}

// The records of the data rows in display order, read as the ID column's values.
std::vector<int64_t> ShownIDs(const TGridTableView& V) {
  std::vector<int64_t> IDs;
  for (int32_t Row = 0; Row < V.DisplayRowCount(); ++Row)
    if (V.DisplayRow(Row).Data()) IDs.push_back(V.Value(V.DisplayRow(Row).Record, *V.ColumnByField(u"ID")).Int());
  return IDs;
}

double AmountOf(int32_t ID) { return ID * 1.25 + (ID % 4) * 0.1; }

TEST_F(GridTest, StylesColourTheirPartsAndAFreedRepositoryIsForgotten) {
  TGridTableView& V = Grid->View();
  auto* Styles = Make<TStyleRepository>(Form);
  TStyle& Header = Styles->CreateStyle(u"Header");
  TStyle& Even = Styles->CreateStyle(u"GridEven");
  TStyle& Odd = Styles->CreateStyle(u"GridOdd");
  TStyle& Selection = Styles->CreateStyle(u"Selection");
  TStyle& Money = Styles->CreateStyle(u"MoneyColumn");
  Header.SetColor(TColor(12632256));
  Even.SetColor(TColor(15780518));
  Odd.SetColor(TColor(16777215));
  Selection.SetColor(TColor(255));
  Money.SetColor(TColor(12639424));
  EXPECT_EQ(Styles->StyleCount(), 5);
  EXPECT_EQ(Styles->StyleByName(u"gridodd"), &Odd);
  TGridViewStyles Set;
  Set.Header = &Header;
  Set.ContentEven = &Even;
  Set.ContentOdd = &Odd;
  Set.Selection = &Selection;
  V.SetStyles(Set);
  V.ColumnByField(u"Amount")->SetContentStyle(&Money);
  Data->SetRecNo(4);  // display row 3 is focused, so selected
  const int32_t Right = Grid->Width() - 4;
  const TRect Amount = Grid->CellRect(*V.ColumnByField(u"Amount"), 6);
  struct TCase {
    const char* What;
    TPoint At;
    TColor Expected;
  } Cases[] = {
      {"header", {Right, Grid->RowRect(0).Top - 4}, TColor(12632256)},
      {"even row", {Right, Grid->RowRect(0).Top + 3}, TColor(15780518)},
      {"odd row", {Right, Grid->RowRect(1).Top + 3}, TColor(16777215)},
      {"selected row", {Right, Grid->RowRect(3).Top + 3}, TColor(255)},
      {"money cell", {Amount.Right - 3, Amount.Top + 2}, TColor(12639424)},
      {"next to the money cell", {Right, Amount.Top + 2}, TColor(15780518)},
  };
  QImage Image = Grab(Grid);
  for (const TCase& C : Cases) EXPECT_EQ(Image.pixelColor(C.At.X, C.At.Y), QtColor(C.Expected)) << C.What;
  Screenshot(Form, "grid_styles");
  // A change to a shared style shows at the next paint.
  Even.SetColor(TColor(0x00FF00));
  EXPECT_EQ(Grab(Grid).pixelColor(Right, Grid->RowRect(0).Top + 3), QtColor(TColor(0x00FF00)));
  // Freeing the styles leaves the grid with its own colours, not dangling ones.
  Styles->Free();
  EXPECT_EQ(V.Styles().ContentEven, nullptr);
  EXPECT_EQ(V.ColumnByField(u"Amount")->ContentStyle(), nullptr);
  Image = Grab(Grid);
  EXPECT_EQ(Image.pixelColor(Right, Grid->RowRect(0).Top + 3), QtColor(clWindow));
  EXPECT_EQ(Image.pixelColor(Right, Grid->RowRect(3).Top + 3), QtColor(clHighlight));
}

TEST_F(GridTest, GroupFooterRowsSumTheirGroupsAndHideWithThem) {
  TGridTableView& V = Grid->View();
  V.ColumnByField(u"Amount")->SetGroupFooter(skSum, u"0.00");
  V.ColumnByField(u"ID")->SetGroupFooter(skMax);
  V.GroupBy(*V.ColumnByField(u"Kind"));
  const int32_t Without = V.DisplayRowCount();
  V.SetShowGroupFooters(true);
  ASSERT_EQ(V.DisplayRowCount(), Without + 3);
  std::vector<int32_t> Footers;
  for (int32_t Row = 0; Row < V.DisplayRowCount(); ++Row)
    if (V.DisplayRow(Row).Footer) Footers.push_back(Row);
  ASSERT_EQ(Footers.size(), 3u);
  EXPECT_EQ(Footers.back(), V.DisplayRowCount() - 1);
  for (size_t G = 0; G < 3; ++G) {
    const TGridDisplayRow& F = V.DisplayRow(Footers[G]);
    // The footer closes the group whose heading stands Count + 1 rows above it.
    const TGridDisplayRow& Heading = V.DisplayRow(Footers[G] - F.Count - 1);
    ASSERT_TRUE(Heading.Group);
    EXPECT_EQ(Heading.Count, F.Count);
    double Sum = 0;
    int32_t Max = 0;
    for (int32_t I = 1; I <= 20; ++I)
      if (Kinds[(I * 7) % 3] == std::u16string(Kinds[G])) {
        Sum += AmountOf(I);
        Max = I;
      }
    EXPECT_EQ(V.GroupFooterText(*V.ColumnByField(u"Amount"), F), FormatFloat(u"0.00", Sum)) << G;
    EXPECT_EQ(V.GroupFooterText(*V.ColumnByField(u"ID"), F), U16(std::to_string(Max))) << G;
    EXPECT_EQ(V.GroupFooterText(*V.ColumnByField(u"Name"), F), u"");
  }
  // A footer row is neither a record nor a heading to the mouse.
  const TRect R = Grid->CellRect(*V.ColumnByField(u"Amount"), Footers[0]);
  const TGridHitTest Hit = Grid->HitTest(TPoint{R.Left + 2, R.Top + 2});
  EXPECT_EQ(Hit.Kind, TGridHitTest::htGroupFooter);
  EXPECT_EQ(Hit.Column, V.ColumnByField(u"Amount"));
  ClickAt(Grid, TPoint{R.Left + 2, R.Top + 2});
  EXPECT_EQ(V.SelectedRowCount(), 1);
  Screenshot(Form, "grid_group_footers");
  // Collapsing the first group hides its records and its footer; outputs list records only.
  const int32_t Count = V.DisplayRow(0).Count;
  V.SetExpanded(0, false);
  EXPECT_EQ(V.DisplayRowCount(), Without + 3 - Count - 1);
  EXPECT_TRUE(V.DisplayRow(1).Group);
  for (const TGridDisplayRow& Row : V.ExpandedRows()) EXPECT_FALSE(Row.Footer);
}

TEST_F(GridTest, HeaderClicksSortAndTheArrangementKeepsTheOrder) {
  TGridTableView& V = Grid->View();
  Grid->SetFocus();
  auto HeaderPoint = [&](const char16_t* Field) {
    const TRect Cell = Grid->CellRect(*V.ColumnByField(Field), Grid->TopRow());
    return TPoint{Cell.Left + 8, Cell.Top - Grid->RowHeight() / 2};
  };
  // "Item 10" comes before "Item 2" as text.
  std::vector<int64_t> ByName;
  for (int32_t I = 1; I <= 20; ++I) ByName.push_back(I);
  std::sort(ByName.begin(), ByName.end(),
            [](int64_t A, int64_t B) { return "Item " + std::to_string(A) < "Item " + std::to_string(B); });
  ClickAt(Grid, HeaderPoint(u"Name"));
  EXPECT_EQ(V.ColumnByField(u"Name")->SortOrder(), soAscending);
  EXPECT_EQ(ShownIDs(V), ByName);
  ClickAt(Grid, HeaderPoint(u"Name"));
  EXPECT_EQ(ShownIDs(V), std::vector<int64_t>(ByName.rbegin(), ByName.rend()));
  // The focus stays on the data set's record wherever it now is.
  EXPECT_EQ(V.Value(V.FocusedRecord(), *V.ColumnByField(u"ID")).Int(), Data->FieldByName(u"ID")->AsInteger());
  // A plain click on another header sorts by it alone; Shift adds a key within it.
  ClickAt(Grid, HeaderPoint(u"Kind"));
  ClickAt(Grid, HeaderPoint(u"ID"), TShiftState{ssShift});
  ClickAt(Grid, HeaderPoint(u"ID"), TShiftState{ssShift});
  ASSERT_EQ(V.SortedColumns().size(), 2u);
  std::vector<int64_t> ByKindThenIDDown;
  for (const char16_t* Kind : {u"Fruit", u"Nut", u"Root"})
    for (int32_t I = 20; I >= 1; --I)
      if (Kinds[(I * 7) % 3] == std::u16string(Kind)) ByKindThenIDDown.push_back(I);
  EXPECT_EQ(ShownIDs(V), ByKindThenIDDown);
  const std::u16string Saved = V.SaveArrangement();
  EXPECT_NE(Saved.find(u"\nsort\tKind\t1\nsort\tID\t2\n"), std::u16string::npos);
  // Ctrl takes a key out.
  ClickAt(Grid, HeaderPoint(u"Kind"), TShiftState{ssCtrl});
  ClickAt(Grid, HeaderPoint(u"ID"), TShiftState{ssCtrl});
  EXPECT_TRUE(V.SortedColumns().empty());
  EXPECT_EQ(ShownIDs(V).front(), 1);
  ASSERT_TRUE(V.LoadArrangement(Saved));
  EXPECT_EQ(ShownIDs(V), ByKindThenIDDown);
  EXPECT_EQ(V.SaveArrangement(), Saved);
}

TEST_F(GridTest, WithoutTheGroupBoxTheHeadersComeFirstAndTakeNoGrouping) {
  TGridTableView& V = Grid->View();
  const int32_t Shown = Grid->RowRect(0).Top;
  Grid->SetShowGroupBox(false);
  EXPECT_EQ(Grid->RowRect(0).Top, Grid->RowHeight());
  EXPECT_LT(Grid->RowRect(0).Top, Shown);
  const TRect Kind = Grid->CellRect(*V.ColumnByField(u"Kind"), 0);
  const TGridHitTest Hit = Grid->HitTest(TPoint{Kind.Left + 5, 3});
  EXPECT_EQ(Hit.Kind, TGridHitTest::htHeader);
  EXPECT_EQ(Hit.Column, V.ColumnByField(u"Kind"));
  // A header let go at the top is a click on it: it sorts, it does not group.
  Drag(Grid, TPoint{Kind.Left + 5, 10}, TPoint{Kind.Left + 8, 3});
  EXPECT_TRUE(V.GroupColumns().empty());
  EXPECT_EQ(V.ColumnByField(u"Kind")->SortOrder(), soAscending);
}

TEST_F(GridTest, AutoWidthColumnsFillTheGridAndBestFitMeasuresTheTexts) {
  TGridTableView& V = Grid->View();
  V.ColumnByField(u"Colour")->SetVisible(false);
  V.GroupBy(*V.ColumnByField(u"Kind"));
  for (bool Auto : {false, true}) {
    V.SetColumnAutoWidth(Auto);
    int32_t Sum = 0;
    for (const char16_t* F : {u"ID", u"Name", u"Kind", u"Amount"}) Sum += Grid->ColumnWidth(*V.ColumnByField(F));
    if (Auto) {
      EXPECT_EQ(Sum + 16, Grid->ClientWidth());
      // Equal widths stay equal shares.
      EXPECT_NEAR(Grid->ColumnWidth(*V.ColumnByField(u"ID")), Grid->ColumnWidth(*V.ColumnByField(u"Name")), 1);
    } else {
      EXPECT_EQ(Sum, 4 * 80);
    }
    const TGridHitTest Hit = Grid->HitTest(TPoint{Grid->ClientWidth() - 2, Grid->RowRect(1).Top + 2});
    EXPECT_EQ(Hit.Column, Auto ? V.ColumnByField(u"Amount") : nullptr) << Auto;
  }
  V.SetColumnAutoWidth(false);
  Data->SetRecNo(7);
  Data->Edit();
  Data->FieldByName(u"Name")->SetAsString(u"A name longer than the column");
  Data->Post();
  TCanvas Measure;
  Measure.Font().Assign(&Grid->Font());
  const int32_t Text = Measure.TextWidth(u"A name longer than the column");
  Grid->ApplyBestFit(V.ColumnByField(u"Name"));
  EXPECT_GE(V.ColumnByField(u"Name")->Width(), Text);
  EXPECT_LT(V.ColumnByField(u"Name")->Width(), Text + 30);
  EXPECT_EQ(V.ColumnByField(u"ID")->Width(), 80);
  V.ColumnByField(u"Name")->SetBestFitMaxWidth(120);
  Grid->ApplyBestFit();
  EXPECT_EQ(V.ColumnByField(u"Name")->Width(), 120);
  EXPECT_LT(V.ColumnByField(u"ID")->Width(), 80);
}

TEST_F(GridTest, WordWrapMakesRowsAsHighAsTheirText) {
  TGridTableView& V = Grid->View();
  Data->SetRecNo(3);
  Data->Edit();
  Data->FieldByName(u"Name")->SetAsString(u"one two three four five six seven eight nine ten");
  Data->Post();
  Data->SetRecNo(20);
  Grid->SetTopRow(0);
  const int32_t Plain = Grid->RowHeight();
  ASSERT_EQ(Grid->RowRect(2).Height(), Plain);
  const int32_t PlainVisible = Grid->VisibleRowCount();
  V.SetCellAutoHeight(true);
  Grid->SetTopRow(0);
  const TRect Tall = Grid->RowRect(2);
  EXPECT_GT(Tall.Height(), 2 * Plain);
  EXPECT_EQ(Grid->RowRect(1).Height(), Plain);
  EXPECT_EQ(Grid->RowRect(3).Top, Tall.Bottom);
  EXPECT_LT(Grid->VisibleRowCount(), PlainVisible);
  // The text goes on below the first line: ink in the cell's lower part.
  const TRect Cell = Grid->CellRect(*V.ColumnByField(u"Name"), 2);
  const QImage Image = Grab(Grid);
  int32_t Ink = 0;
  for (int32_t Y = Cell.Top + Plain; Y < Cell.Bottom - 2; ++Y)
    for (int32_t X = Cell.Left + 2; X < Cell.Right - 2; ++X) Ink += Image.pixelColor(X, Y).lightness() < 128;
  EXPECT_GT(Ink, 20);
  Screenshot(Form, "grid_word_wrap");
  // The hit test follows the taller row; Ctrl+End still shows the last row whole.
  EXPECT_EQ(Grid->HitTest(TPoint{Cell.Left + 3, Cell.Bottom - 3}).Row, 2);
  EXPECT_EQ(Grid->HitTest(TPoint{Cell.Left + 3, Cell.Bottom + 3}).Row, 3);
  Grid->SetFocus();
  Key(VK_HOME, TShiftState{ssCtrl}, Grid);
  Key(VK_END, TShiftState{ssCtrl}, Grid);
  EXPECT_GT(Grid->RowRect(19).Height(), 0);
  EXPECT_LE(Grid->RowRect(19).Bottom, Grid->ClientHeight() - 25 - Plain);
}

TEST_F(GridTest, TypingFindsRowsByTheFocusedColumn) {
  TGridTableView& V = Grid->View();
  V.SetIncSearch(true);
  const TRect First = Grid->CellRect(*V.ColumnByField(u"Name"), 0);
  ClickAt(Grid, TPoint{First.Left + 5, First.Top + 5});
  ASSERT_EQ(V.FocusedColumn(), V.ColumnByField(u"Name"));
  struct TStep {
    const char16_t* Typed;  // nullptr: Backspace
    const char16_t* Found;
    int32_t RecNo;
  } Steps[] = {
      {u"item 1", u"item 1", 1},
      {u"7", u"item 17", 17},
      {u"x", u"item 17", 17},  // finds nothing: not taken, the focus stays
      {nullptr, u"item 1", 17},
      {u"2", u"item 12", 12},
  };
  for (const TStep& S : Steps) {
    if (S.Typed != nullptr) Type(Grid, S.Typed);
    else Key(VK_BACK, {}, Grid);
    EXPECT_EQ(Grid->IncSearchText(), S.Found);
    EXPECT_EQ(Data->RecNo(), S.RecNo);
  }
  Key(VK_ESCAPE, {}, Grid);
  EXPECT_EQ(Grid->IncSearchText(), u"");
  // A new search starts from the focused row and goes round: "Item 1" is above row 12.
  Type(Grid, u"Item 1");
  EXPECT_EQ(Data->RecNo(), 12);
  Key(VK_DOWN, {}, Grid);
  EXPECT_EQ(Grid->IncSearchText(), u"");
  Type(Grid, u"Item 2");
  EXPECT_EQ(Data->RecNo(), 20);
  Type(Grid, u"0");
  EXPECT_EQ(Data->RecNo(), 20);
  // Without the option typing moves nothing.
  V.SetIncSearch(false);
  Key(VK_ESCAPE, {}, Grid);
  Type(Grid, u"Item 3");
  EXPECT_EQ(Data->RecNo(), 20);
}

}  // namespace
}  // namespace kvr
