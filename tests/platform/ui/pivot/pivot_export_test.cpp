// A slice's HTML and XLSX outputs: captions escaped, the totals in the workbook as numbers.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/pivot/pivotexport.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

// The three rows leave one cell empty, Crane under Z. Row totals are 41.5 and 2.25, column totals
// 3.75 and 40, and the grand total is 43.75. These are all exact binary fractions, so their text
// can be searched for as it stands.
class PivotExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data.FieldDefs().Add(u"Customer", ftString, 20);
    Data.FieldDefs().Add(u"Kind", ftString, 20);
    Data.FieldDefs().Add(u"Amount", ftFloat);
    Data.CreateDataSet();
    const struct {
      const char16_t *Customer, *Kind;
      double Amount;
    } Rows[] = {{u"<b>Alder</b>", u"A&B", 1.5}, {u"Crane \"C\"", u"A&B", 2.25}, {u"<b>Alder</b>", u"Z", 40}};
    for (const auto& R : Rows) {
      Data.Append();
      Data.FieldByName(u"Customer")->SetAsString(R.Customer);
      Data.FieldByName(u"Kind")->SetAsString(R.Kind);
      Data.FieldByName(u"Amount")->SetAsFloat(R.Amount);
      Data.Post();
    }
    Cube.AddDimension(u"Customer");
    Cube.AddDimension(u"Kind");
    Cube.AddMeasure(u"Sum", u"Amount", paSum);
    Cube.Build(Data);
    Slice.Rows = {u"Customer"};
    Slice.Columns = {u"Kind"};
    Slice.Measures = {u"Sum"};
    Slice.Compute();
  }
  TClientDataSet Data{nullptr};
  TPivotCube Cube;
  // Made before SetUp fills Cube, so the slice has to work on the cube itself, and Cube must be
  // declared first.
  TPivotSlice Slice{Cube};
};

// Checked both ways: no raw caption may be left, and the escaped one must stand in its cell. The
// raw A&B does not match inside A&amp;B.
TEST_F(PivotExportTest, HtmlEscapesEveryCaption) {
  const std::string Html = PivotToHtml(Slice);
  for (const char* Raw : {"<b>Alder", "A&B", "\"C\""}) EXPECT_EQ(Html.find(Raw), std::string::npos) << Raw;
  for (const char* Escaped : {"<th>&lt;b&gt;Alder&lt;/b&gt;</th>", "<th>A&amp;B</th>", "<th>Crane &quot;C&quot;</th>",
                              "<td>41.5</td>", "<td>43.75</td>", "<th>Total</th>"})
    EXPECT_NE(Html.find(Escaped), std::string::npos) << Escaped;
}

// A shared text cell in a sheet also has a v element, holding its index in the shared strings. An
// index is whole, so 41.5, 3.75 and 43.75 can only be stored numbers.
TEST_F(PivotExportTest, XlsxHoldsCellsAndTotalsAsNumbers) {
  const std::vector<uint8_t> Book = PivotToXlsx(Slice);
  ASSERT_GT(Book.size(), 100u);
  // A workbook is a ZIP archive, which starts with the letters PK.
  EXPECT_EQ(Book[0], 'P');
  const std::string Sheet = ZipMember(Book, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(Sheet.empty());
  // Alder's total (41.5), the column total of A&B (3.75) and the grand total (43.75) are number cells.
  for (const char* Number : {"<v>41.5</v>", "<v>3.75</v>", "<v>43.75</v>", "<v>40</v>"})
    EXPECT_NE(Sheet.find(Number), std::string::npos) << Number;
  EXPECT_NE(Sheet.find("<pane"), std::string::npos);
  const std::string Strings = ZipMember(Book, "xl/sharedStrings.xml");
  EXPECT_NE(Strings.find("&lt;b&gt;Alder&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(Strings.find("Total"), std::string::npos);
}

}  // namespace
}  // namespace kvr
