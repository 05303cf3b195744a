// The report engine's preview box and the cross-tab the program fills: cells in the order they were
// added with the row keys left out, captions bold, a missing filler refused; pages stepped, zoomed,
// listed as thumbnails and searched with the match framed on the sheet.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/reportpreview.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// A report of one summary band holding a cross-tab named Grid that no field feeds.
TReportTemplate PreviewBoxCrossTabTemplate() {
  TReportTemplate T;
  TReportBand& B = T.Bands.emplace_back();
  B.Kind = bkSummary;
  B.Height = 6;
  TReportObject X;
  X.Kind = rokCrossTab;
  X.Name = u"Grid";
  X.Width = 150;
  X.Height = 6;
  B.Objects.push_back(X);
  return T;
}

// The texts of each printed line of page 1, left to right.
std::vector<std::vector<std::u16string>> PreviewBoxLinesOf(const TReportPages& Pages) {
  std::vector<std::vector<std::u16string>> Lines;
  int32_t Last = -1;
  for (const TReportItem& Item : Pages.Pages.at(0)) {
    if (Lines.empty() || Item.Line != Last) Lines.emplace_back(), Last = Item.Line;
    Lines.back().push_back(Item.Text);
  }
  return Lines;
}

class ReportPreviewBoxTest : public TGuiTest {};

TEST_F(ReportPreviewBoxTest, AFilledCrossTabPrintsItsCellsInTheOrderAddedWithBoldCaptions) {
  TReport Report;
  Report.SetTemplate(PreviewBoxCrossTabTemplate());
  EXPECT_THROW(Report.PrepareReport(), EReportError) << "a cross-tab without fields needs a filler";
  std::u16string Seen;
  Report.OnFillCrossTab = [&](const TReportObject& CrossTab, TReportCrossTabCells& Cells) {
    Seen = CrossTab.Name;
    Cells.RowHeader = false;
    // Columns come in field order, not sorted; rows in record order ("10" after "9").
    for (int32_t R : {9, 10})
      for (const char16_t* Column : {u"Zeta", u"Alpha"})
        Cells.AddCell(IntToStr(R), Column, std::u16string(Column) + u"-" + IntToStr(R));
  };
  ASSERT_TRUE(Report.PrepareReport());
  EXPECT_EQ(Seen, u"Grid");
  const auto Lines = PreviewBoxLinesOf(Report.Pages());
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], (std::vector<std::u16string>{u"Zeta", u"Alpha"}));
  EXPECT_EQ(Lines[1], (std::vector<std::u16string>{u"Zeta-9", u"Alpha-9"}));
  EXPECT_EQ(Lines[2], (std::vector<std::u16string>{u"Zeta-10", u"Alpha-10"}));
  for (const TReportItem& Item : Report.Pages().Pages[0]) EXPECT_EQ(Item.Bold, Item.Line == Report.Pages().Pages[0][0].Line);

  // With the row keys on they lead every line, under an empty corner.
  Report.OnFillCrossTab = [](const TReportObject&, TReportCrossTabCells& Cells) { Cells.AddCell(u"r", u"c", u"v"); };
  ASSERT_TRUE(Report.PrepareReport());
  const auto Keyed = PreviewBoxLinesOf(Report.Pages());
  ASSERT_EQ(Keyed.size(), 2u);
  EXPECT_EQ(Keyed[0], (std::vector<std::u16string>{u"", u"c"}));
  EXPECT_EQ(Keyed[1], (std::vector<std::u16string>{u"r", u"v"}));
}

// A report of Rows records, 50 to a page, each line "Row <n>".
struct TPreviewBoxRowsReport {
  explicit TPreviewBoxRowsReport(int32_t Rows) {
    Data.FieldDefs().Add(u"Name", ftString, 20);
    Data.CreateDataSet();
    for (int32_t I = 1; I <= Rows; ++I) {
      Data.Append();
      Data.FieldByName(u"Name")->SetAsString(u"Row " + IntToStr(I));
      Data.Post();
    }
    Link.SetDataSet(&Data);
    Report.AddDataSet(Link);
    TReportTemplate T;
    TReportBand& B = T.Bands.emplace_back();
    B.Kind = bkMasterData;
    B.DataSet = u"frDB";
    B.Height = 5.5;
    TReportObject Text;
    Text.Name = u"NameText";
    Text.Width = 60;
    Text.Height = 5;
    Text.Text = u"[frDB.\"Name\"]";
    B.Objects.push_back(Text);
    Report.SetTemplate(T);
  }
  TClientDataSet Data{nullptr};
  TReportDBDataSet Link;
  TReport Report;
};

TEST_F(ReportPreviewBoxTest, PagesStepZoomListAsThumbnailsAndSearchFramingTheMatch) {
  TPreviewBoxRowsReport Rows(120);
  ASSERT_TRUE(Rows.Report.PrepareReport());
  const int32_t Count = Rows.Report.PageCount();
  ASSERT_GE(Count, 3);
  TForm* Form = Make<TForm>(&Application());
  Form->SetClientWidth(900);
  Form->SetClientHeight(700);
  auto* Box = Make<TReportPreviewBox>(Form);
  Box->SetParent(Form);
  Box->SetAlign(alClient);
  int32_t Changes = 0;
  Box->OnPageChanged = [&] { ++Changes; };
  EXPECT_EQ(Box->Page(), 0);
  Box->SetPages(&Rows.Report.Pages());
  Form->Show();
  EXPECT_EQ(Box->Page(), 1);
  EXPECT_EQ(Box->ThumbnailCount(), 0) << "drawn when first shown";
  Box->SetPage(Count + 5);
  EXPECT_EQ(Box->Page(), Count);
  Box->SetPage(-1);
  EXPECT_EQ(Box->Page(), 1);
  EXPECT_GE(Changes, 3);

  const int32_t Width = Box->PageImage->Width();
  Box->SetZoom(2);
  EXPECT_NEAR(Box->PageImage->Width(), 2 * Width, 2);
  Box->SetZoom(0.01);
  EXPECT_DOUBLE_EQ(Box->Zoom(), 0.2);
  Box->SetZoom(1);

  Box->SetThumbnailsVisible(true);
  EXPECT_TRUE(Box->Thumbnails->Visible());
  ASSERT_EQ(Box->ThumbnailCount(), Count);
  // A thumbnail is the page drawn small: its picture is as wide as the column, not blank.
  TGraphic* Small = Box->Thumbnail(0)->Picture().Graphic();
  ASSERT_NE(Small, nullptr);
  EXPECT_NEAR(Small->Width(), TReportPreviewBox::ThumbnailWidth, 12);
  Click(Box->Thumbnail(2));
  EXPECT_EQ(Box->Page(), 3);

  // "Row 1" is found on page 1, then "Row 10" … "Row 19" and "Row 100" … in turn; the last match
  // ends the search, which then starts at the top again.
  ASSERT_TRUE(Box->Find(u"row 1", true));
  EXPECT_EQ(Box->Page(), 1);
  const TReportItem& First = Rows.Report.Pages().Pages[0][static_cast<size_t>(Box->FoundItem())];
  EXPECT_EQ(First.Text, u"Row 1");
  // The match is framed in red on the sheet, just outside its box.
  TGraphic* Sheet = Box->PageImage->Picture().Graphic();
  ASSERT_NE(Sheet, nullptr);
  auto* Bitmap = dynamic_cast<TBitmap*>(Sheet);
  ASSERT_NE(Bitmap, nullptr);
  EXPECT_EQ(Bitmap->Canvas().Pixels(First.Left - 2, First.Top + First.Height / 2), clRed);
  int32_t Matches = 1;
  while (Box->Find(u"Row 1", false)) ++Matches;
  EXPECT_EQ(Matches, 1 + 10 + 21) << "Row 1, Row 10-19, Row 100-120";
  EXPECT_EQ(Box->FoundItem(), -1);
  ASSERT_TRUE(Box->Find(u"ROW 120", false)) << "after the last match the search starts at the top";
  EXPECT_EQ(Box->Page(), Count);
  EXPECT_FALSE(Box->Find(u"nowhere", true));
  // An item edited on the prepared pages prints as edited until the report is prepared again.
  Rows.Report.SetPageItemText(1, 0, u"Edited");
  EXPECT_EQ(Rows.Report.Pages().Pages[0][0].Text, u"Edited");
  EXPECT_THROW(Rows.Report.SetPageItemText(Count + 1, 0, u"x"), ERangeError);
  EXPECT_THROW(Rows.Report.SetPageItemText(1, -1, u"x"), ERangeError);
  ASSERT_TRUE(Rows.Report.PrepareReport());
  EXPECT_EQ(Rows.Report.Pages().Pages[0][0].Text, u"Row 1");
  Box->SetPages(&Rows.Report.Pages());
  Box->SetPages(nullptr);
  EXPECT_EQ(Box->Page(), 0);
  EXPECT_EQ(Box->ThumbnailCount(), 0);
}

}  // namespace
}  // namespace kvr
