// The data grid's outputs and arrangement: CSV that quotes what needs it, escaped HTML, an XLSX
// workbook read back through zlib, PDF pages read back with their captions, and the arrangement text's
// round trip and its refusal of a foreign text.
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigridexport.h"
#include "platform/ui/uistdctrls.h"
#include "tests/platform/ui/grid/ui_grid_fixture.h"
#include "tests/platform/ui/ui_test_files.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Splits CSV text into records of fields, honouring quotes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& Text) {
  // There is one record with one empty field from the start, so Records.back().back() is valid for
  // the first character. A comma adds a field to the last record, and a line feed adds a record
  // that again has one empty field.
  std::vector<std::vector<std::string>> Records(1, std::vector<std::string>(1));
  bool Quoted = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (Quoted) {
      if (C == '"' && I + 1 < Text.size() && Text[I + 1] == '"') Records.back().back() += Text[++I];
      else if (C == '"') Quoted = false;
      else Records.back().back() += C;
    } else if (C == '"') Quoted = true;
    else if (C == ',') Records.back().emplace_back();
    else if (C == '\r') continue;
    else if (C == '\n') Records.emplace_back(1);
    else Records.back().back() += C;
  }
  // A line feed at the end of the text opens a record that nothing fills. It is dropped here so
  // that the record count is that of the real lines; empty text gives no records.
  if (Records.back().size() == 1 && Records.back()[0].empty()) Records.pop_back();
  return Records;
}

TEST_F(GridTest, CsvQuotesFieldsHoldingCommasQuotesAndLineBreaks) {
  // Left unquoted, the comma would make a sixth field, the line feed an extra record, and the
  // carriage return would be lost, since ReadCsv keeps it only inside quotes. The first and last
  // names need no quoting.
  const char16_t* const Names[] = {u"plain", u"a, b", u"say \"hi\"", u"two\nlines", u"cr\rhere", u""};
  for (int32_t I = 0; I < 6; ++I) {
    Data->SetRecNo(I + 1);
    Data->Edit();
    Data->FieldByName(u"Name")->SetAsString(Names[I]);
    Data->Post();
  }
  Grid->View().ColumnByField(u"Kind")->SetCaption(u"Kind, of");
  const std::vector<std::vector<std::string>> Records = ReadCsv(GridToCsv(Grid->View()));
  // One record of captions and the fixture's 20 rows.
  ASSERT_EQ(Records.size(), 21u);
  EXPECT_EQ(Records[0][2], "Kind, of");
  for (const auto& R : Records) EXPECT_EQ(R.size(), 5u);
  // Record 0 holds the captions, so the row with RecNo I + 1 is also at index I + 1.
  for (int32_t I = 0; I < 6; ++I) EXPECT_EQ(Records[static_cast<size_t>(I) + 1][1], Utf16ToUtf8(Names[I]));
}

TEST_F(GridTest, HtmlEscapesEveryCell) {
  Data->Edit();
  Data->FieldByName(u"Name")->SetAsString(u"<b>Fish & Chips</b>");
  Data->Post();
  Grid->View().ColumnByField(u"ID")->SetCaption(u"No. <id>");
  const std::string Html = GridToHtml(Grid->View());
  EXPECT_NE(Html.find("<td>&lt;b&gt;Fish &amp; Chips&lt;/b&gt;</td>"), std::string::npos);
  EXPECT_NE(Html.find("<th>No. &lt;id&gt;</th>"), std::string::npos);
  EXPECT_EQ(Html.find("<b>Fish"), std::string::npos);
  // The first and the last match are at the same place, so there is no second table.
  EXPECT_EQ(Html.find("<table"), Html.rfind("<table"));
}

TEST_F(GridTest, XlsxHoldsCaptionsTypedCellsAndFrozenPanes) {
  TGridTableView& V = Grid->View();
  V.ColumnByField(u"Amount")->SetCaption(u"Amount due");
  const std::vector<uint8_t> Book = GridToXlsx(V, 1, 1);
  ASSERT_GT(Book.size(), 100u);
  const std::string Sheet = ZipMember(Book, "xl/worksheets/sheet1.xml");
  const std::string Strings = ZipMember(Book, "xl/sharedStrings.xml");
  ASSERT_FALSE(Sheet.empty());
  // Captions are looked for in the shared strings because a text cell in the sheet holds only an
  // index into them.
  for (const char* Caption : {"ID", "Name", "Kind", "Amount due", "Colour"})
    EXPECT_NE(Strings.find(std::string("<t>") + Caption + "</t>"), std::string::npos) << Caption;
  // Row 2 is the first record: ID 1 and its amount as numbers, its name a shared string.
  EXPECT_NE(Sheet.find("<c r=\"A2\"><v>1</v></c>"), std::string::npos);
  // The amount of ID 1 is 1 * 1.25 + (1 % 4) * 0.1 = 1.35. The cell has no t attribute, so it is a
  // number.
  EXPECT_NE(Sheet.find("<c r=\"D2\"><v>1.35</v></c>"), std::string::npos);
  EXPECT_NE(Sheet.find("<c r=\"B2\" t=\"s\">"), std::string::npos);
  // The scrolling part begins at B2, which leaves row 1 and column A in place.
  EXPECT_NE(Sheet.find("topLeftCell=\"B2\""), std::string::npos);
  EXPECT_NE(Sheet.find("state=\"frozen\""), std::string::npos);
}

TEST_F(GridTest, ThePdfShowsTheCaptionsOnEveryPage) {
  // Enough rows for several landscape pages.
  for (int32_t I = 21; I <= 90; ++I) {
    Data->Append();
    Data->FieldByName(u"ID")->SetAsInteger(I);
    Data->FieldByName(u"Name")->SetAsString(U16("Item " + std::to_string(I)));
    Data->FieldByName(u"Kind")->SetAsString(Kinds[I % 3]);
    Data->Post();
  }
  Grid->View().ColumnByField(u"Amount")->SetCaption(u"Sum Owed");
  Grid->View().GroupBy(*Grid->View().ColumnByField(u"Kind"));
  // Collapsed before the printer is made, so the records can reach the pages only if printing
  // opens the groups itself.
  Grid->View().FullCollapse();
  TGridPrinter Printer(Grid->View());
  ASSERT_GE(Printer.PageCount(), 3);
  EXPECT_EQ(Printer.Orientation(), poLandscape);
  TTempFolder Folder;
  ASSERT_TRUE(Printer.Pdf(Folder.Path("grid.pdf")));
  // pdftotext ends each page with a form feed, which the loop below splits on; -layout keeps a
  // row's cells on one line.
  const std::string Text = CommandOutput("pdftotext -layout '" + Folder.PathUtf8("grid.pdf") + "' - 2>/dev/null");
  std::vector<std::string> Pages;
  std::stringstream In(Text);
  for (std::string Page; std::getline(In, Page, '\f');)
    if (Page.find_first_not_of(" \n") != std::string::npos) Pages.push_back(Page);
  // Blank pieces, such as one after the last form feed, were left out above. A page without text
  // would be left out too and make the counts differ.
  ASSERT_EQ(static_cast<int32_t>(Pages.size()), Printer.PageCount());
  for (const std::string& Page : Pages) {
    EXPECT_NE(Page.find("Sum Owed"), std::string::npos);
    EXPECT_NE(Page.find("Name"), std::string::npos);
  }
  // Collapsed groups print open: every record is there.
  for (int32_t I : {1, 45, 90}) EXPECT_NE(Text.find("Item " + std::to_string(I) + " "), std::string::npos) << I;
}

TEST_F(GridTest, ALongExportShowsItsProgressAndCancelStopsIt) {
  constexpr int32_t Total = 2600;
  // Appended in one update, so the view takes one snapshot.
  Grid->View().BeginUpdate();
  for (int32_t I = 21; I <= Total; ++I) {
    Data->Append();
    Data->FieldByName(u"ID")->SetAsInteger(I);
    Data->FieldByName(u"Name")->SetAsString(U16("Item " + std::to_string(I)));
    Data->Post();
  }
  Grid->View().EndUpdate();
  ASSERT_EQ(Grid->View().RecordCount(), Total);
  TGridExportProgressForm Window(nullptr);
  int32_t Reports = 0;
  bool Clicked = false, Shown = false;
  std::u16string Status;
  TGridExportProgress Inner = Window.Progress();
  const std::string Cancelled = GridToCsv(Grid->View(), u',', [&](int32_t Done, int32_t Of) {
    // The window's own callback runs first, so its status already tells of this report when it is
    // read below.
    const bool Go = Inner(Done, Of);
    ++Reports;
    // Clicked limits this to the first report at 1000 rows or more. Showing and the caption are
    // copied here because the window is gone once the export returns.
    if (Done >= 1000 && !Clicked) {
      Shown = Window.Showing();
      Status = Window.Status->Caption();
      Screenshot(&Window, "grid_export_progress");
      Click(Window.CancelButton);
      Clicked = true;
    }
    // Go was taken before the click, so the report at 1000 still says to go on. The one at 1500 is
    // the first to return false, which makes four reports.
    return Go;
  });
  // A cancelled export gives an empty string, not the rows written so far.
  EXPECT_TRUE(Cancelled.empty());
  EXPECT_TRUE(Shown);
  EXPECT_EQ(Status, u"Exporting 1000 of 2600 rows");
  // Reports at 0, 500 and 1000 rows; the next one answers the cancel.
  EXPECT_EQ(Reports, 4);
  EXPECT_FALSE(Window.Showing());
  // Run again without a cancel: every row, and the window gone at the end.
  const std::string Html = GridToHtml(Grid->View(), Window.Progress());
  EXPECT_NE(Html.find("<td>Item 2600</td>"), std::string::npos);
  // The cancel of the first run must not carry over into the second, which uses the same window.
  EXPECT_FALSE(Window.Cancelled());
  EXPECT_FALSE(Window.Showing());
}

TEST_F(GridTest, TheArrangementRoundTripsAndAForeignTextAppliesNothing) {
  TGridTableView& V = Grid->View();
  V.ColumnByField(u"Amount")->SetIndex(0);
  V.ColumnByField(u"Name")->SetWidth(173);
  V.ColumnByField(u"Colour")->SetVisible(false);
  V.ColumnByField(u"Amount")->SetFooter(skAverage, u"0.0");
  V.GroupBy(*V.ColumnByField(u"Kind"));
  const std::u16string Saved = V.SaveArrangement();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(Saved.rfind(u"KVRGRID-ARRANGEMENT 1\n", 0), 0u);
  V.BeginUpdate();
  // Building the columns anew drops the order, widths, footer and grouping set above, so what is
  // checked after the load can come only from the saved text.
  V.ClearColumns();
  V.CreateAllColumns();
  V.EndUpdate();
  ASSERT_TRUE(V.GroupColumns().empty());
  ASSERT_TRUE(V.LoadArrangement(Saved));
  EXPECT_EQ(V.Columns(0)->FieldName(), u"Amount");
  // Amount was moved to index 0, which pushes ID to 1.
  EXPECT_EQ(V.Columns(1)->FieldName(), u"ID");
  EXPECT_EQ(V.ColumnByField(u"Name")->Width(), 173);
  EXPECT_FALSE(V.ColumnByField(u"Colour")->Visible());
  EXPECT_EQ(V.ColumnByField(u"Amount")->FooterKind(), skAverage);
  ASSERT_EQ(V.GroupColumns().size(), 1u);
  EXPECT_EQ(V.GroupColumns()[0]->FieldName(), u"Kind");
  EXPECT_TRUE(V.DisplayRow(0).Group);
  EXPECT_EQ(V.SaveArrangement(), Saved);
  // Texts of older programs, or broken ones, change nothing.
  for (const char16_t* Foreign : {u"[Grid]\nColumn0=Name,120\n", u"", u"KVRGRID-ARRANGEMENT 2\ncolumn\tID\t10\t1\t0\t\n"}) {
    EXPECT_FALSE(V.LoadArrangement(Foreign));
    // Comparing the whole arrangement also catches a load that returns false after it has already
    // cleared or changed columns. The third text has a column line, but its first line ends in 2
    // instead of 1.
    EXPECT_EQ(V.SaveArrangement(), Saved);
  }
}

}  // namespace
}  // namespace kvr
