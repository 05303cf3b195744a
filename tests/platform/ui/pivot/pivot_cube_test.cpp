// The pivot cube over an in-memory order table: date splits, sums against sums made apart, every
// aggregate, transpose, subtotals and the layout text.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/pivot/pivotcube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kvr {
namespace {

// TOrder::Customer indexes this list. The names are not sorted here, so sorted members have to
// come from the cube.
const char16_t* const Customers[] = {u"Bergen", u"Alder & Sons", u"Crane", u"Dunmore", u"<Elm>"};

struct TOrder {
  int32_t Customer, Year, Month;
  double Amount;
  // Set on every 97th order from the first: 0, 97 and so on to 970, which is 11 of the 1000.
  // Amount still holds a number then, but SetUp does not store it, so sums made from Orders must
  // skip it.
  bool NullAmount;
};

class PivotCubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data.FieldDefs().Add(u"Customer", ftString, 20);
    Data.FieldDefs().Add(u"OrderDate", ftDate);
    Data.FieldDefs().Add(u"Amount", ftFloat);
    Data.CreateDataSet();
    uint32_t Seed = 12345;
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same orders on every
    // run. The low 8 bits are dropped because in this kind of generator they repeat after short
    // periods.
    auto Next = [&Seed](uint32_t Range) {
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 8) % Range;
    };
    for (int32_t I = 0; I < 1000; ++I) {
      // Braces evaluate their parts from left to right, so the draws keep a fixed order: customer,
      // year, month, amount. Amounts run from 0.00 to 999.99.
      TOrder O{static_cast<int32_t>(Next(5)), 2022 + static_cast<int32_t>(Next(3)), 1 + static_cast<int32_t>(Next(12)),
               static_cast<double>(Next(100000)) / 100.0, I % 97 == 0};
      Orders.push_back(O);
      Data.Append();
      Data.FieldByName(u"Customer")->SetAsString(Customers[O.Customer]);
      // Days stop at 28, which every month has.
      Data.FieldByName(u"OrderDate")->SetAsDateTime(EncodeDate(O.Year, O.Month, 1 + static_cast<int32_t>(Next(28))));
      if (!O.NullAmount) Data.FieldByName(u"Amount")->SetAsFloat(O.Amount);
      Data.Post();
    }
    Data.First();
    Cube.AddDimension(u"Customer");
    Cube.AddDimension(u"OrderDate");
    Cube.AddMeasure(u"Amount", u"Amount", paSum);
    Cube.AddMeasure(u"Orders", u"Amount", paCount);
    Cube.AddMeasure(u"Mean", u"Amount", paAverage);
    Cube.AddMeasure(u"Least", u"Amount", paMin);
    Cube.AddMeasure(u"Most", u"Amount", paMax);
    Cube.Build(Data);
  }
  // Gives the first line whose outermost caption matches, or -1. That is enough with one row
  // field, where each line has its own caption.
  int32_t RowOf(const TPivotSlice& S, std::u16string_view Caption) const {
    for (int32_t R = 0; R < S.RowCount(); ++R)
      if (S.RowCaption(R, 0) == Caption) return R;
    return -1;
  }
  // With several measures a caption heads one column for each, so the caption alone does not pick
  // a column.
  int32_t ColumnOf(const TPivotSlice& S, std::u16string_view Caption, std::u16string_view Measure) const {
    for (int32_t C = 0; C < S.ColumnCount(); ++C)
      if (S.ColumnCaption(C, 0) == Caption && Cube.Measure(S.ColumnMeasure(C)).Name == Measure) return C;
    return -1;
  }

  TClientDataSet Data{nullptr};
  TPivotCube Cube;
  std::vector<TOrder> Orders;
};

// Three dimensions stand in for the date field, which is no longer found by its own name. Months
// must sort as numbers, since as text 10 would come before 2; <Elm> comes first because < has a
// lower code than the letters.
TEST_F(PivotCubeTest, DateFieldSplitsIntoYearQuarterAndMonth) {
  ASSERT_EQ(Cube.DimensionCount(), 4);
  EXPECT_EQ(Cube.FindDimension(u"OrderDate"), -1);
  struct {
    const char16_t* Name;
    std::vector<std::u16string> Members;
  } const Cases[] = {
      {u"OrderDate.Year", {u"2022", u"2023", u"2024"}},
      {u"OrderDate.Quarter", {u"Q1", u"Q2", u"Q3", u"Q4"}},
      {u"OrderDate.Month", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12"}},
      {u"Customer", {u"<Elm>", u"Alder & Sons", u"Bergen", u"Crane", u"Dunmore"}},
  };
  for (const auto& C : Cases) {
    const int32_t D = Cube.FindDimension(C.Name);
    ASSERT_GE(D, 0) << std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name));
    std::vector<std::u16string> Got;
    for (const TPivotMember& M : Cube.Dimension(D).Members) Got.push_back(M.Caption);
    EXPECT_EQ(Got, C.Members);
  }
  // Each fact's quarter is its month's.
  const int32_t Q = Cube.FindDimension(u"OrderDate.Quarter"), M = Cube.FindDimension(u"OrderDate.Month");
  // Every month and quarter occurs, so member indexes run from 0 without gaps. August has month
  // index 7, and 7 / 3 gives 2, the index of Q3.
  for (int32_t F = 0; F < Cube.FactCount(); ++F)
    ASSERT_EQ(Cube.FactMember(Q, F), Cube.FactMember(M, F) / 3);
}

TEST_F(PivotCubeTest, CustomerByYearMatchesSumsMadeApart) {
  std::map<std::pair<std::u16string, std::u16string>, double> Sums;
  std::map<std::u16string, double> ByCustomer, ByYear;
  double All = 0;
  for (const TOrder& O : Orders) {
    if (O.NullAmount) continue;
    const std::u16string Year = IntToStr(O.Year);
    Sums[{Customers[O.Customer], Year}] += O.Amount;
    ByCustomer[Customers[O.Customer]] += O.Amount;
    ByYear[Year] += O.Amount;
    All += O.Amount;
  }
  TPivotSlice S(Cube);
  S.Rows = {u"Customer"};
  S.Columns = {u"OrderDate.Year"};
  S.Measures = {u"Amount"};
  S.Compute();
  // Five customers and three years, each with a total at the end, so row 5 and column 3 below are
  // the totals.
  ASSERT_EQ(S.RowCount(), 6);
  ASSERT_EQ(S.ColumnCount(), 4);
  EXPECT_EQ(S.RowCaption(5, 0), u"Total");
  EXPECT_EQ(S.ColumnCaption(3, 0), u"Total");
  for (const auto& [Key, Sum] : Sums) {
    double V = 0;
    ASSERT_TRUE(S.Cell(RowOf(S, Key.first), ColumnOf(S, Key.second, u"Amount"), V));
    EXPECT_NEAR(V, Sum, 1e-6);
  }
  double V = 0;
  for (const auto& [C, Sum] : ByCustomer) {
    ASSERT_TRUE(S.Cell(RowOf(S, C), 3, V));
    EXPECT_NEAR(V, Sum, 1e-6);
  }
  for (const auto& [Y, Sum] : ByYear) {
    ASSERT_TRUE(S.Cell(5, ColumnOf(S, Y, u"Amount"), V));
    EXPECT_NEAR(V, Sum, 1e-6);
  }
  ASSERT_TRUE(S.Cell(5, 3, V));
  EXPECT_NEAR(V, All, 1e-6);
}

TEST_F(PivotCubeTest, EveryAggregateOverEachCustomer) {
  struct TRef {
    double Sum = 0, Min = 1e300, Max = -1e300;
    int32_t Count = 0;
  };
  std::map<std::u16string, TRef> Ref;
  for (const TOrder& O : Orders) {
    if (O.NullAmount) continue;
    TRef& R = Ref[Customers[O.Customer]];
    R.Sum += O.Amount;
    R.Min = std::min(R.Min, O.Amount);
    R.Max = std::max(R.Max, O.Amount);
    ++R.Count;
  }
  TPivotSlice S(Cube);
  S.Rows = {u"Customer"};
  S.Measures = {u"Amount", u"Orders", u"Mean", u"Least", u"Most"};
  // Without totals or a column field, the columns are just the measures in the order listed, so C
  // also indexes Want. The mean must divide by the number of amounts that are not null.
  S.Totals = false;
  S.Compute();
  ASSERT_EQ(S.RowCount(), 5);
  ASSERT_EQ(S.ColumnCount(), 5);
  for (const auto& [Customer, R] : Ref) {
    const double Want[] = {R.Sum, static_cast<double>(R.Count), R.Sum / R.Count, R.Min, R.Max};
    for (int32_t C = 0; C < 5; ++C) {
      double V = 0;
      ASSERT_TRUE(S.Cell(RowOf(S, Customer), C, V));
      EXPECT_NEAR(V, Want[C], 1e-6) << "measure " << C;
    }
  }
}

TEST_F(PivotCubeTest, TransposeSwapsRowsAndColumns) {
  TPivotSlice S(Cube);
  S.Rows = {u"Customer"};
  S.Columns = {u"OrderDate.Quarter"};
  S.Measures = {u"Amount"};
  S.Compute();
  TPivotSlice T(Cube);
  T.LoadLayout(S.SaveLayout());
  T.Transpose();
  T.Compute();
  ASSERT_EQ(T.RowCount(), S.ColumnCount());
  ASSERT_EQ(T.ColumnCount(), S.RowCount());
  for (int32_t R = 0; R < S.RowCount(); ++R)
    for (int32_t C = 0; C < S.ColumnCount(); ++C) {
      double A = 0, B = 0;
      // Both grids must agree on whether a cell has a value, not just on the value. The match is
      // exact, so the result may not depend on which way the fields lie.
      ASSERT_EQ(S.Cell(R, C, A), T.Cell(C, R, B));
      EXPECT_EQ(A, B);
      EXPECT_EQ(S.RowCaption(R, 0), T.ColumnCaption(R, 0));
      EXPECT_EQ(S.ColumnCaption(C, 0), T.RowCaption(C, 0));
    }
}

// Open[D] holds the detail lines added since it was last cleared. If January to March are 10, 20
// and 30, all three sums stand at 60; the quarter's line has depth 2, is checked against Open[2]
// and clears that one only. With April to June at 5 each the sums are 75, 75 and 15. A year's
// line, depth 1, checks Open[1] and clears it and Open[2]. The grand total has depth 0 and checks
// Open[0].
TEST_F(PivotCubeTest, SubtotalsSumTheirDetailLines) {
  TPivotSlice S(Cube);
  S.Rows = {u"OrderDate.Year", u"OrderDate.Quarter", u"OrderDate.Month"};
  S.Measures = {u"Amount", u"Orders"};
  S.Subtotals = true;
  S.Compute();
  // 36 months, 12 quarters, 3 years and the grand total.
  ASSERT_EQ(S.RowCount(), 36 + 12 + 3 + 1);
  for (int32_t M = 0; M < 2; ++M) {
    // Each subtotal line follows the detail lines it sums; at each depth the sum restarts.
    double Open[3] = {0, 0, 0};
    for (int32_t R = 0; R < S.RowCount(); ++R) {
      const TPivotHeader& H = S.RowHeader(R);
      double V = 0;
      ASSERT_TRUE(S.Cell(R, M, V));
      if (H.Depth == 3) {
        for (double& O : Open) O += V;
      } else {
        EXPECT_NEAR(V, Open[H.Depth], 1e-6) << "row " << R;
        for (int32_t D = H.Depth; D < 3; ++D) Open[D] = 0;
        if (H.Depth > 0) {
          // Total stands in the first field summed over: for a quarter's line that is level 2, the
          // month.
          EXPECT_EQ(S.RowCaption(R, H.Depth), u"Total");
        }
      }
    }
  }
}

TEST_F(PivotCubeTest, LayoutTextRoundTripGivesTheSameGrid) {
  TPivotSlice S(Cube);
  S.Rows = {u"Customer", u"OrderDate.Quarter"};
  S.Columns = {u"OrderDate.Year"};
  S.Measures = {u"Mean", u"Most"};
  S.Subtotals = true;
  // A slice that does not set Totals has them on, as CustomerByYearMatchesSumsMadeApart shows, so
  // T can only get false from the text.
  S.Totals = false;
  S.Compute();
  TPivotSlice T(Cube);
  ASSERT_TRUE(T.LoadLayout(S.SaveLayout()));
  T.Compute();
  EXPECT_EQ(T.Rows, S.Rows);
  EXPECT_EQ(T.Columns, S.Columns);
  EXPECT_EQ(T.Measures, S.Measures);
  EXPECT_TRUE(T.Subtotals);
  EXPECT_FALSE(T.Totals);
  EXPECT_EQ(T.GridText(), S.GridText());
  EXPECT_NE(S.GridText().find(u"<Elm>"), std::u16string::npos);
}

TEST_F(PivotCubeTest, LayoutInAnotherFormChangesNothing) {
  const char16_t* const Foreign[] = {
      u"<?xml version=\"1.0\"?><PivotLayout><Rows><Field Name=\"OrderDate.Year\"/></Rows></PivotLayout>",
      u"KVRPIVOT-LAYOUT 2\nrows\tOrderDate.Year\n",
      u"rows\tOrderDate.Year\n",
      u"",
  };
  // The first three texts name OrderDate.Year, which the cube has, so rows taken from a refused
  // text would show up in SaveLayout.
  for (const char16_t* Text : Foreign) {
    TPivotSlice S(Cube);
    S.Rows = {u"Customer"};
    S.Measures = {u"Amount"};
    S.Subtotals = true;
    const std::u16string Before = S.SaveLayout();
    EXPECT_FALSE(S.LoadLayout(Text));
    EXPECT_EQ(S.SaveLayout(), Before);
  }
}

// Customer is already on the rows, so it is dropped from the columns; Region and Profit are
// unknown and dropped too. One row level and one column, for Orders, are left.
TEST_F(PivotCubeTest, NamesTheCubeLacksAreLeftOut) {
  TPivotSlice S(Cube);
  S.Rows = {u"Region", u"Customer"};
  S.Columns = {u"Customer"};
  S.Measures = {u"Profit", u"Orders"};
  S.Compute();
  EXPECT_EQ(S.RowLevels(), 1);
  EXPECT_EQ(S.ColumnLevels(), 0);
  ASSERT_EQ(S.ColumnCount(), 1);
  double V = 0;
  ASSERT_TRUE(S.Cell(S.RowCount() - 1, 0, V));
  EXPECT_EQ(V, 1000 - 11);  // eleven orders have no amount
}

TEST(PivotCubeNulls, NullMembersSortFirstAndNullValuesAreNotCounted) {
  TClientDataSet D(nullptr);
  D.FieldDefs().Add(u"Kind", ftString, 10);
  D.FieldDefs().Add(u"Qty", ftInteger);
  D.CreateDataSet();
  // A Qty of -1 and a null Kind mean that the field is left unset in that row.
  const struct {
    const char16_t* Kind;
    int32_t Qty;
  } Rows[] = {{u"b", 3}, {nullptr, 4}, {u"a", -1}, {u"b", 5}, {nullptr, -1}};
  for (const auto& R : Rows) {
    D.Append();
    if (R.Kind != nullptr) D.FieldByName(u"Kind")->SetAsString(R.Kind);
    if (R.Qty >= 0) D.FieldByName(u"Qty")->SetAsInteger(R.Qty);
    D.Post();
  }
  TPivotCube C;
  C.AddDimension(u"Kind");
  C.AddMeasure(u"Qty", u"Qty", paCount);
  C.AddMeasure(u"Total", u"Qty", paSum);
  C.Build(D);
  ASSERT_EQ(C.Dimension(0).Members.size(), 3u);
  EXPECT_TRUE(C.Dimension(0).Members[0].Null);
  TPivotSlice S(C);
  S.Rows = {u"Kind"};
  S.Measures = {u"Qty", u"Total"};
  S.Compute();
  ASSERT_EQ(S.RowCount(), 4);
  const struct {
    bool Any;
    double Count, Sum;
  } Want[] = {{true, 1, 4}, {false, 0, 0}, {true, 2, 8}, {true, 3, 12}};
  // The lines are null, a, b and the total. Kind a has only a null Qty, so it keeps its line but
  // Cell returns false with 0, even for the count. Kind b gives 3 + 5 = 8 from 2 values, and the
  // total is 4 + 8 = 12 from 3.
  for (int32_t R = 0; R < 4; ++R) {
    double V = 0;
    EXPECT_EQ(S.Cell(R, 0, V), Want[R].Any) << R;
    EXPECT_EQ(V, Want[R].Count);
    EXPECT_EQ(S.Cell(R, 1, V), Want[R].Any);
    EXPECT_EQ(V, Want[R].Sum);
  }
}

}  // namespace
}  // namespace kvr
