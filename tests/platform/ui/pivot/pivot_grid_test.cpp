// The pivot grid over a cube built from a query of an engine database: the slice's totals against the
// engine's GROUP BY over the same rows, the grid showing them, transposed, its outputs and a PNG.
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/pivot/pivotgrid.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/base/kvr_test_process.h"
#include "tests/components/kvrcompsession_fixtures.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kvr {
namespace {

// Must stay a multiple of 250, the number of rows SetUp inserts per statement. With 1001, a fifth
// statement would add IDs up to 1250 and FactCount would no longer match.
constexpr int32_t Rows = 1000;
const char* const CustomerNames[] = {"Bergen", "Alder & Sons", "Crane", "Dunmore", "<Elm>"};

int32_t YearOf(std::u16string_view Caption) {
  int32_t Year = 0;
  EXPECT_TRUE(TryStrToInt(Caption, Year)) << Utf16ToUtf8(std::u16string(Caption));
  return Year;
}

// True when a number cell of the sheet's XML holds Value.
bool SheetHoldsNumber(const std::string& Sheet, double Value) {
  // strtod stops at the < of the closing tag, and At + 3 steps past the tag just found. Comparing
  // numbers instead of text leaves open how many digits the sheet prints.
  for (size_t At = Sheet.find("<v>"); At != std::string::npos; At = Sheet.find("<v>", At + 3))
    if (std::abs(std::strtod(Sheet.c_str() + At + 3, nullptr) - Value) < 1e-6) return true;
  return false;
}

class PivotGridTest : public test::SessionDatabaseTest<TGuiTest> {
 protected:
  void SetUp() override {
    SessionDatabaseTest::SetUp();
    WithDatabase([](TKVRLocalDatabaseManager& Manager) {
      Manager.ExecuteStatement(
          u"CREATE TABLE Orders (ID INTEGER, Customer VARCHAR(20), OrderDate DATE, Amount FLOAT, PRIMARY KEY (ID))");
      uint32_t Seed = 4242;
      auto Next = [&Seed](uint32_t Range) {
        Seed = Seed * 1103515245u + 12345u;
        return (Seed >> 8) % Range;
      };
      for (int32_t Start = 1; Start <= Rows; Start += 250) {
        std::string SQL = "INSERT INTO Orders (ID, Customer, OrderDate, Amount) VALUES ";
        for (int32_t I = Start; I < Start + 250; ++I) {
          if (I > Start) SQL += ", ";
          char Date[16];
          // C++ does not fix the order in which these three Next calls run, so dates may differ
          // between compilers. The sums are therefore compared with the engine's own over the same
          // rows, not with constants.
          std::snprintf(Date, sizeof Date, "%04u-%02u-%02u", 2022 + Next(3), 1 + Next(12), 1 + Next(28));
          // The amount goes in as a division, such as 12345/100.0, and the engine works out the
          // value. Every 53rd ID gets NULL, 18 rows in all.
          const std::string Amount = I % 53 == 0 ? "NULL" : std::to_string(Next(100000)) + "/100.0";
          // Names go between the quotes as they are; one with an apostrophe would need it doubled.
          SQL += "(" + std::to_string(I) + ", '" + CustomerNames[Next(5)] + "', DATE '" + Date + "', " + Amount +
                 ")";
        }
        Manager.ExecuteStatement(Utf8ToUtf16(SQL));
      }
    });
  }
  TKVRQuery* OpenQuery(std::u16string_view SQL) {
    TKVRQuery* Query = NewQuery(SQL);
    Query->Open();
    return Query;
  }
  // Customer and year to the engine's sum, a null key for the totals over all customers or years.
  using TKey = std::pair<std::u16string, int32_t>;
  // Each group the engine returns is added under four keys. Bergen in 2023 counts for itself, for
  // Bergen over all years, for 2023 over all customers and for the grand total. Five customers and
  // three years give 15 + 5 + 3 + 1 = 24 sums.
  std::map<TKey, double> SqlSums() {
    std::map<TKey, double> Sums;
    TKVRQuery* Q = OpenQuery(
        u"SELECT Customer, EXTRACT(YEAR FROM OrderDate) AS Y, SUM(Amount) AS Total FROM Orders GROUP BY 1, 2");
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const std::u16string C = Q->FieldByName(u"Customer")->AsString();
      const int32_t Y = Q->FieldByName(u"Y")->AsInteger();
      const double T = Q->FieldByName(u"Total")->AsFloat();
      Sums[{C, Y}] += T;
      Sums[{C, 0}] += T;
      Sums[{u"", Y}] += T;
      Sums[{u"", 0}] += T;
    }
    return Sums;
  }
};

TEST_F(PivotGridTest, CustomerByYearGivesTheTotalsOfGroupBy) {
  TKVRQuery* Orders = OpenQuery(u"SELECT ID, Customer, OrderDate, Amount FROM Orders");
  TPivotCube Cube;
  Cube.AddDimension(u"Customer");
  Cube.AddDimension(u"OrderDate");
  Cube.AddMeasure(u"Amount", u"Amount", paSum);
  Cube.Build(*Orders);
  // Rows with a null amount count as facts too.
  ASSERT_EQ(Cube.FactCount(), Rows);
  for (const char16_t* Part : {u"OrderDate.Year", u"OrderDate.Quarter", u"OrderDate.Month"})
    EXPECT_GE(Cube.FindDimension(Part), 0) << Utf16ToUtf8(Part);

  TPivotSlice Slice(Cube);
  Slice.Rows = {u"Customer"};
  Slice.Columns = {u"OrderDate.Year"};
  Slice.Measures = {u"Amount"};
  Slice.Compute();
  const std::map<TKey, double> Expected = SqlSums();
  // Five customers and three years, each with its total line and column.
  ASSERT_EQ(Slice.RowCount(), 6);
  ASSERT_EQ(Slice.ColumnCount(), 4);
  size_t Checked = 0;
  for (int32_t R = 0; R < Slice.RowCount(); ++R)
    for (int32_t C = 0; C < Slice.ColumnCount(); ++C) {
      // The depth, not the caption, tells a total line from a customer's. Year 0 is the key for
      // all years.
      const std::u16string Customer = Slice.RowHeader(R).Depth == 0 ? u"" : Slice.RowCaption(R, 0);
      const int32_t Year = Slice.ColumnHeader(C).Depth == 0 ? 0 : YearOf(Slice.ColumnCaption(C, 0));
      const auto It = Expected.find({Customer, Year});
      ASSERT_NE(It, Expected.end()) << Utf16ToUtf8(Customer) << " " << Year;
      double V = 0;
      ASSERT_TRUE(Slice.Cell(R, C, V));
      EXPECT_NEAR(V, It->second, 1e-6) << Utf16ToUtf8(Customer) << " " << Year;
      ++Checked;
    }
  // The slice has 6 by 4 cells, so 24 checks against 24 sums show that no group of the engine is
  // left out.
  EXPECT_EQ(Checked, Expected.size());

  // The grid shows the same layout: a caption line of years, one of names, then the customers.
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 560, 260);
  auto* Grid = Make<TPivotGrid>(Form);
  Grid->SetParent(Form);
  Grid->SetBounds(0, 0, 560, 260);
  Grid->SetSlice(&Slice);
  Form->Show();
  ASSERT_EQ(Grid->Layout().Lines, 2 + Slice.RowCount());
  ASSERT_EQ(Grid->Layout().Width, 1 + Slice.ColumnCount());
  // CellText takes the column first, then the line. Column 0 holds the customers, 1 to 3 the years
  // and 4 the total, so column 5 is out of range.
  EXPECT_EQ(Grid->CellText(0, 1), u"Customer");
  EXPECT_EQ(Grid->CellText(1, 0), u"2022");
  EXPECT_EQ(Grid->CellText(4, 0), u"Total");
  EXPECT_EQ(Grid->CellText(0, 2), u"<Elm>");
  const int32_t Last = Grid->Layout().Lines - 1;
  EXPECT_EQ(Grid->CellText(0, Last), u"Total");
  EXPECT_NEAR(StrToFloat(Grid->CellText(4, Last)), Expected.at({u"", 0}), 1e-6);
  EXPECT_THROW(Grid->CellText(5, 0), ERangeError);
  const std::string Png = Screenshot(Form, "pivot-grid");
  QImage Picture(QString::fromStdString(Png));
  EXPECT_EQ(Picture.width(), 560);

  // Transposed, the years are the lines and the customers the columns.
  Slice.Transpose();
  // The cells are computed again for the swapped fields, and the grid is given the slice again to
  // take up the new shape: three years and a total down, five customers and a total across.
  Slice.Compute();
  Grid->SetSlice(&Slice);
  EXPECT_EQ(Grid->Layout().Lines, 2 + 4);
  EXPECT_EQ(Grid->Layout().Width, 1 + 6);
  EXPECT_EQ(Grid->CellText(0, 1), u"OrderDate.Year");
  EXPECT_EQ(Grid->CellText(0, 2), u"2022");
  EXPECT_EQ(Grid->CellText(1, 0), u"<Elm>");
  EXPECT_NEAR(StrToFloat(Grid->CellText(6, Grid->Layout().Lines - 1)), Expected.at({u"", 0}), 1e-6);

  // Its outputs: the HTML escapes the customer names, the workbook holds the grand total as a number.
  const std::string Html = Grid->ToHtml();
  EXPECT_EQ(Html.find("<Elm>"), std::string::npos);
  EXPECT_NE(Html.find("<th>&lt;Elm&gt;</th>"), std::string::npos);
  EXPECT_NE(Html.find("<th>Alder &amp; Sons</th>"), std::string::npos);
  const std::string Sheet = ZipMember(Grid->ToXlsx(), "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(SheetHoldsNumber(Sheet, Expected.at({u"", 0})));

  // Slice is a local of this test, while the form is still there when the test body ends, so the
  // grid lets go of the slice here. Without one it has no lines and gives no HTML.
  Grid->SetSlice(nullptr);
  EXPECT_EQ(Grid->Layout().Lines, 0);
  EXPECT_TRUE(Grid->ToHtml().empty());
}

}  // namespace
}  // namespace kvr
