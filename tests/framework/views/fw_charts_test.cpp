// The chart over SQL on the sales sample: its settings text, colour cycles, the fills of each kind,
// click-through to records and resources, SaveID and saving, and the identity usage strip.
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwdataservices.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwstores.h"
#include "framework/forms/fwgridforms.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/views/kvrcharts.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/views/fw_viewsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Record openings recorded instead of shown; Farmers is the one business object.
class TOpenedRecords : public TfwDataServices {
 public:
  // Only the exact name Farmers is answered with true, so any other table name counts as no
  // business object here.
  bool BusObjExists(std::u16string_view aTableName) override { return aTableName == u"Farmers"; }
  // Each opening is noted as the table name, a space and the identity, such as "Farmers 2", and
  // true is returned as for a record that did open. No form is made.
  bool OpenRecordFloating(std::u16string_view aTableName, int32_t aID) override {
    Opened.push_back(U8(aTableName) + " " + std::to_string(aID));
    return true;
  }
  // Kept in call order and compared whole, so a repeated or misplaced opening fails a test too.
  std::vector<std::string> Opened;
};

// Appends one series to L and returns the list's own object, so a caller can go on setting its
// title, colour or marks. Fields not passed here keep what AddChartSeries gave them.
TfwChartSeries* Define(TfwChartSeriesList& L, TChartSeriesType Type, const std::u16string& X,
                       const std::u16string& Y, TChartCalcOption Calc = stSeries) {
  TfwChartSeries* S = L.AddChartSeries();
  S->SeriesType = Type;
  S->XAxisFieldName = X;
  S->YAxisFieldName = Y;
  S->CalcOption = Calc;
  return S;
}

class ChartsTest : public ViewsDBTest {
 protected:
  // The base set-up runs first, then the form is made, as the chart is created on it.
  void SetUp() override {
    ViewsDBTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 760, 420);
    Chart = Make<TfwChart>(Form, u"Sales");
    Chart->SetBounds(0, 0, 760, 420);
  }
  void TearDown() override {
    // The earlier services go back before the base tears down, because Records is a member of this
    // fixture and must not stay installed after it is destroyed.
    if (Replaced) SetFrameworkServices(Previous);
    ViewsDBTest::TearDown();
  }
  // Call it at most once in a test: a second call would store Records itself as Previous, and
  // TearDown would then leave a pointer to a destroyed member installed.
  void RecordOpenings() {
    Previous = SetFrameworkServices(&Records);
    Replaced = true;
  }
  TForm* Form = nullptr;
  TfwChart* Chart = nullptr;
  TOpenedRecords Records;
  TfwFrameworkServices* Previous = nullptr;
  // Tells TearDown that a swap took place. Previous cannot tell it by itself, since it is also
  // null when nothing was swapped.
  bool Replaced = false;
};

TEST_F(ChartsTest, SampleHoldsTwoYearsOfSales) {
  // The row counts and amounts expected by the tests below rest on this sample, so a change to it
  // shows here first.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Sales"), "24");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Sales WHERE SaleDate >= DATE '2025-01-01'"), "12");
  // The %d is the place for a clicked row's identity; the click-through test expects it filled in
  // as "FarmersID = 2".
  EXPECT_EQ(U8(ResByName(u"FarmSummaryBySociety")->SQLStr), "SELECT * FROM Sales WHERE FarmersID = %d");
}

// ---- Settings text ----

TEST(ChartSettingsText, TwoSeriesAreWrittenInOrderAndReadBackByteEqual) {
  // The flags are set to a mix of true and false, so that a writer giving every flag the same
  // value would be caught.
  TfwChartSeriesList L;
  L.Title = u"Sales";
  L.FooterText = u"By month";
  L.View3D = true;
  L.LegendVisible = false;
  TfwChartSeries* A = Define(L, cstVertBar, u"Region", u"Amount");
  A->Title = u"Amounts";
  A->ShowMarks = true;
  TfwChartSeries* B = Define(L, cstBubble, u"Units", u"Amount", stAVGSeries);
  B->ArrowAxisFieldName = u"Region";
  B->Title = u"Bubbles";
  // An unset colour has to survive the round trip as a plain number: it is written as 536870911
  // and must read back as clNone.
  B->Color = clNone;
  // DateSaved holds the current day, so the expected text takes it from the clock instead of a
  // fixed date.
  const std::string Date = U8(DateToStr(Clock().Now()));
  const std::u16string Text = L.ObjectProperties();
  // Flags are written as 0 or 1 and enumerations as their ordinals, for example 8 for cstVertBar
  // and 1 for stAVGSeries, so reordering those enumerations would change the meaning of stored
  // settings. An empty field still gets its key, and each section ends with a blank line.
  EXPECT_EQ(U8(Text), "[General]\r\nDateSaved=" + Date +
                          "\r\nSeriesCount=2\r\nTitle=Sales\r\nFooterText=By month\r\nView3D=1\r\n"
                          "LegendVisible=0\r\nAxisVisible=1\r\n\r\n"
                          "[Series0]\r\nArrowAxisFieldName=\r\nXAxisFieldName=Region\r\nYAxisFieldName=Amount\r\n"
                          "CalcOption=0\r\nSeriesType=8\r\nTitle=Amounts\r\nColor=32768\r\nShowMarks=1\r\n\r\n"
                          "[Series1]\r\nArrowAxisFieldName=Region\r\nXAxisFieldName=Units\r\nYAxisFieldName=Amount\r\n"
                          "CalcOption=1\r\nSeriesType=2\r\nTitle=Bubbles\r\nColor=536870911\r\nShowMarks=0\r\n\r\n");
  TfwChartSeriesList Back;
  Back.SetObjectProperties(Text);
  ASSERT_EQ(Back.Count(), 2);
  EXPECT_EQ(Back.Strings(1), u"Bubbles");
  EXPECT_EQ(Back.ChartSeries(1)->Color, clNone);
  EXPECT_EQ(Back.ChartSeries(1)->CalcOption, stAVGSeries);
  // Writing the reread list again compares every key at once, including those not checked one by
  // one above.
  EXPECT_EQ(U8(Back.ObjectProperties()), U8(Text));
}

TEST(ChartSettingsText, NumbersStayPlainDecimalsUnderAnotherLocale) {
  // The format settings are shared by the whole process, so the old ones are kept to be put back.
  const TFormatSettings Old = FormatSettings();
  TFormatSettings German = Old;
  German.DecimalSeparator = u',';
  // With a point between thousands, a locale-aware writer could give 15.780.518, which would not
  // read back as a number.
  German.ThousandSeparator = u'.';
  SetFormatSettings(German);
  TfwChartSeriesList L;
  Define(L, cstLine, u"Region", u"Amount")->Color = 15780518;
  const std::string Text = U8(L.ObjectProperties());
  // Restored before the checks, so that a failing one cannot leave the German separators to later
  // tests.
  SetFormatSettings(Old);
  EXPECT_NE(Text.find("\r\nColor=15780518\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\r\nSeriesType=5\r\n"), std::string::npos) << Text;
}

// A series without a title takes the chart's, which is why the first case expects "Yearly" on the
// series. SeriesCount decides how many sections are read: with a count of 1, [Series5] is ignored,
// and without a count even [Series0] is. Absent view, legend and axis flags read as true.
TEST(ChartSettingsText, MissingKeysTakeTheReadDefaults) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    int32_t Series;
    std::u16string Title;
    TColor Color;
    bool View3D, Legend;
  } Cases[] = {
      {"no title, no colour", u"[General]\r\nSeriesCount=1\r\nTitle=Yearly\r\n[Series0]\r\nXAxisFieldName=Region\r\n",
       1, u"Yearly", 15780518, true, true},
      {"sections past the count", u"[General]\r\nSeriesCount=1\r\nView3D=0\r\n[Series0]\r\nTitle=One\r\nColor=255\r\n"
       u"[Series5]\r\nTitle=Five\r\n",
       1, u"One", 255, false, true},
      {"no count", u"[General]\r\nTitle=T\r\nLegendVisible=0\r\n[Series0]\r\nTitle=Lost\r\n", 0, u"", 0, true, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TfwChartSeriesList L;
    L.SetObjectProperties(C.Text);
    ASSERT_EQ(L.Count(), C.Series);
    EXPECT_EQ(L.View3D, C.View3D);
    EXPECT_EQ(L.LegendVisible, C.Legend);
    EXPECT_TRUE(L.AxisVisible);
    // Without a series there is nothing more to look at, and ChartSeries(0) would be out of range.
    if (C.Series == 0) continue;
    EXPECT_EQ(U8(L.ChartSeries(0)->Title), U8(C.Title));
    EXPECT_EQ(L.ChartSeries(0)->Color, C.Color);
    EXPECT_EQ(L.ChartSeries(0)->SeriesType, cstArea);
    EXPECT_EQ(L.ChartSeries(0)->CalcOption, stSeries);
  }
}

// Clearing gives other values than missing keys do: View3D and LegendVisible become false here,
// while a text that merely lacks those keys reads them as true.
TEST(ChartSettingsText, AnEmptyOrBlankTextClearsTheList) {
  for (const std::u16string Text : {u"", u"  \r\n\t "}) {
    TfwChartSeriesList L;
    // AxisVisible is stored as 0 and View3D is left to its default of true, so both must change
    // when the blank text is set and a leftover value would show.
    L.SetObjectProperties(u"[General]\r\nSeriesCount=1\r\nTitle=Old\r\nAxisVisible=0\r\n[Series0]\r\nTitle=A\r\n");
    ASSERT_EQ(L.Count(), 1);
    ASSERT_TRUE(L.View3D);
    L.SetObjectProperties(Text);
    EXPECT_EQ(L.Count(), 0);
    EXPECT_TRUE(L.AxisVisible);
    EXPECT_FALSE(L.LegendVisible);
    EXPECT_FALSE(L.View3D);
    EXPECT_EQ(L.Title, u"");
  }
}

// ---- Colours ----

TEST_F(ChartsTest, ColourCyclesStartAtTheirSecondEntryAndWrap) {
  // The first call already gives the second entry. The loop makes 23 more calls, so the 25th call
  // comes back to the same colour, as a cycle of 24 does.
  EXPECT_EQ(Chart->NextNiceColor(), 0xDCCFD7);
  for (int I = 2; I <= 24; ++I) Chart->NextNiceColor();
  EXPECT_EQ(Chart->NextNiceColor(), 0xDCCFD7);
  EXPECT_EQ(Chart->NextStrongColor(), 0x008000);
  // Eight calls here after the first one, so the tenth repeats the first, as a cycle of nine does.
  for (int I = 2; I <= 9; ++I) Chart->NextStrongColor();
  EXPECT_EQ(Chart->NextStrongColor(), 0x008000);
}

// ---- Fills ----

struct TPointText {
  // X and Size are compared only for the kinds that use them, so the other cases leave them at 0.
  double Value;
  std::string Label;
  double X = 0, Size = 0;
};

TEST_F(ChartsTest, EachKindFillsItsPointsFromTheRows) {
  // The averaged cases show a moving average over five rows, labelled by the last row of its
  // window. Seven rows with amounts 10 to 70 give (10+20+30+40+50)/5 = 30 at "5", then 40 at "6"
  // and 50 at "7". Four rows never fill a window, so the series stays without points.
  struct TCase {
    const char* Name;
    std::u16string SQL;
    TChartSeriesType Type;
    // For XY, a text field gives the place of each distinct text, counted from 1: North, North,
    // South become 1, 1, 2. A numeric field gives its own value and leaves the label empty.
    std::u16string X, Y;
    TChartCalcOption Calc;
    // In the bubble case the fields change places: Units, named as the X field, becomes the value,
    // and Amount becomes X. The sizes 2 and 3 are a twentieth of the amounts 40 and 60.
    std::vector<TPointText> Points;
  } Cases[] = {
      {"plain, 6 rows", u"SELECT ID, Region, Amount FROM Sales WHERE ID <= 6 ORDER BY ID", cstVertBar, u"Region",
       u"Amount", stSeries,
       {{10, "North"}, {20, "South"}, {30, "North"}, {40, "South"}, {50, "North"}, {60, "South"}}},
      {"averaged, 5 rows", u"SELECT ID, Amount FROM Sales WHERE ID <= 5 ORDER BY ID", cstLine, u"ID", u"Amount",
       stAVGSeries, {{30, "5"}}},
      {"averaged, 7 rows", u"SELECT ID, Amount FROM Sales WHERE ID <= 7 ORDER BY ID", cstArea, u"ID", u"Amount",
       stAVGSeries, {{30, "5"}, {40, "6"}, {50, "7"}}},
      {"averaged, 4 rows", u"SELECT ID, Amount FROM Sales WHERE ID <= 4 ORDER BY ID", cstLine, u"ID", u"Amount",
       stAVGSeries, {}},
      {"no scheme", u"SELECT ID, Amount FROM Sales WHERE ID <= 4 ORDER BY ID", cstVertMultibar, u"ID", u"Amount",
       stNone, {}},
      {"XY over texts", u"SELECT Region, Amount FROM Sales WHERE ID <= 3 ORDER BY Region, ID", cstXY, u"Region",
       u"Amount", stSeries, {{10, "North", 1}, {30, "North", 1}, {20, "South", 2}}},
      {"XY over numbers", u"SELECT Units, Amount FROM Sales WHERE ID <= 2 ORDER BY ID", cstXY, u"Units", u"Amount",
       stSeries, {{10, "", 2}, {20, "", 3}}},
      {"bubble", u"SELECT Units, Amount, Region FROM Sales WHERE ID IN (4, 6) ORDER BY ID", cstBubble, u"Units",
       u"Amount", stSeries, {{5, "South", 40, 2}, {2, "South", 60, 3}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // One chart serves all cases, so the previous definition must go first, or two series would be
    // drawn.
    Chart->ChartSeriesList().Clear();
    TfwChartSeries* D = Define(Chart->ChartSeriesList(), C.Type, C.X, C.Y, C.Calc);
    // Set in every case, but it shows in the bubble's label, "South", which comes from this field.
    D->ArrowAxisFieldName = u"Region";
    // Setting the SQL opens the query and fills the series, so the definitions have to be in the
    // list before this call.
    Chart->SetSQLStr(C.SQL);
    ASSERT_TRUE(Chart->Q()->Active());
    ASSERT_EQ(Chart->SeriesCount(), 1);
    TChartSeries* S = Chart->Series(0);
    // The cast relies on both enumerations giving these types the same ordinal; a value inserted
    // in just one of them breaks it.
    EXPECT_EQ(S->Kind(), static_cast<TChartSeriesKind>(C.Type));
    ASSERT_EQ(S->Count(), static_cast<int32_t>(C.Points.size()));
    for (int32_t P = 0; P < S->Count(); ++P) {
      SCOPED_TRACE(P);
      EXPECT_DOUBLE_EQ(S->Point(P).Value, C.Points[P].Value);
      EXPECT_EQ(U8(S->Point(P).Label), C.Points[P].Label);
      if (C.Type == cstXY || C.Type == cstBubble) {
        EXPECT_DOUBLE_EQ(S->Point(P).X, C.Points[P].X);
      }
      if (C.Type == cstBubble) {
        EXPECT_DOUBLE_EQ(S->Point(P).Size, C.Points[P].Size);
      }
    }
  }
}

TEST_F(ChartsTest, PieSlicesTakeTheNextPaleColoursWhateverTheSeriesColour) {
  TfwChartSeries* D = Define(Chart->ChartSeriesList(), cstPie, u"Region", u"Amount");
  // A colour that must not turn up in any slice.
  D->Color = 0x0000FF;
  Define(Chart->ChartSeriesList(), cstMultiPie, u"Region", u"Units")->Color = 0x00FF00;
  Chart->SetSQLStr(u"SELECT Region, Amount, Units FROM Sales WHERE ID <= 3 ORDER BY ID");
  ASSERT_EQ(Chart->SeriesCount(), 2);
  // These are successive results of one pale cycle, starting with its second entry. It runs on
  // from pie to pie: the second pie's first slice takes the fourth colour, 0xCAF3D8, instead of
  // starting over.
  const TColor Expected[] = {0xDCCFD7, 0xCAE7F3, 0xDED3EB, 0xCAF3D8, 0xFFC8C8, 0xA8DEDF};
  for (int32_t S = 0; S < 2; ++S)
    for (int32_t P = 0; P < 3; ++P) EXPECT_EQ(Chart->Series(S)->Point(P).Color, Expected[S * 3 + P]) << S << P;
  EXPECT_EQ(Chart->Series(1)->Kind(), ckConcentricPie);
}

TEST_F(ChartsTest, DefaultColouredSeriesTakeStrongOrPaleColours) {
  // clNone asks for a colour from a cycle. The line draws from the strong one and the arrow from
  // the pale one, each getting that cycle's first result, while the bar keeps its explicit colour.
  Define(Chart->ChartSeriesList(), cstLine, u"ID", u"Amount")->Color = clNone;
  Define(Chart->ChartSeriesList(), cstArrow, u"ID", u"Amount")->Color = clNone;
  Define(Chart->ChartSeriesList(), cstVertBar, u"ID", u"Amount")->Color = 0x123456;
  Chart->SetSQLStr(u"SELECT ID, Amount FROM Sales WHERE ID <= 2 ORDER BY ID");
  ASSERT_EQ(Chart->SeriesCount(), 3);
  EXPECT_EQ(Chart->Series(0)->Color(), 0x008000);
  EXPECT_EQ(Chart->Series(1)->Color(), 0xDCCFD7);
  EXPECT_EQ(Chart->Series(2)->Color(), 0x123456);
  // An arrow runs from the X value to the Y value at each row's place.
  EXPECT_DOUBLE_EQ(Chart->Series(1)->Point(1).From, 2);
  // Point 1 is the second row, with ID 2 and Amount 20, so its arrow goes from 2 to 20.
  EXPECT_DOUBLE_EQ(Chart->Series(1)->Point(1).Value, 20);
}

TEST_F(ChartsTest, PercentUsedPieShowsTheRemainderAndTheUsedPart) {
  // The remainder is computed as 100 - 30 = 70 and comes first, before the used part.
  Chart->PercentUsedPie(30, 100);
  ASSERT_EQ(Chart->SeriesCount(), 1);
  TChartSeries* Pie = Chart->Series(0);
  EXPECT_EQ(Pie, Chart->PieSeries);
  ASSERT_EQ(Pie->Count(), 2);
  EXPECT_EQ(U8(Pie->Point(0).Label), "Remainder");
  EXPECT_DOUBLE_EQ(Pie->Point(0).Value, 70);
  EXPECT_EQ(Pie->Point(0).Color, 0xFF0000);
  EXPECT_EQ(U8(Pie->Point(1).Label), "Used Part");
  EXPECT_DOUBLE_EQ(Pie->Point(1).Value, 30);
  EXPECT_EQ(Pie->Point(1).Color, 0x0000FF);
  EXPECT_EQ(Chart->PieRotation(), 240);
  EXPECT_TRUE(Chart->View3D());
  // More used than there is would make the remainder 100 - 120 = -20. The series is still there
  // but gets no points, and the earlier pie's two slices must be gone.
  Chart->PercentUsedPie(120, 100);
  ASSERT_EQ(Chart->SeriesCount(), 1);
  EXPECT_EQ(Chart->Series(0)->Count(), 0);
}

TEST_F(ChartsTest, TheIDFormatsTheSQLOnlyFromOneOn) {
  Define(Chart->ChartSeriesList(), cstVertBar, u"ID", u"Amount");
  // With an ID of 0 the SQL is run as it stands.
  Chart->ID = 0;
  Chart->SetSQLStr(u"SELECT ID, Amount FROM Sales WHERE ID <= 3 ORDER BY ID");
  EXPECT_EQ(Chart->Series(0)->Count(), 3);
  // From 1 on, the ID replaces each %d, here both of them: "ID = 7 OR ID + 1 = 7" finds rows 7 and
  // 6. It must be set before the SQL, which is formatted when it is set.
  Chart->ID = 7;
  Chart->SetSQLStr(u"SELECT ID, Amount FROM Sales WHERE ID = %d OR ID + 1 = %d ORDER BY ID");
  ASSERT_EQ(Chart->Series(0)->Count(), 2);
  EXPECT_EQ(U8(Chart->Series(0)->Point(0).Label), "6");
  EXPECT_EQ(U8(Chart->Series(0)->Point(1).Label), "7");
}

TEST_F(ChartsTest, LinkStoresAreRebuiltOnePerDrawnSeries) {
  Define(Chart->ChartSeriesList(), cstVertBar, u"Region", u"Amount");
  Define(Chart->ChartSeriesList(), cstPie, u"Region", u"Units");
  Chart->SetSQLStr(u"SELECT ID, 'Farmers' AS TableName, Region, Amount, Units FROM Sales WHERE ID <= 4");
  // Each refresh must replace the stores. If it appended them, the second round would already
  // count 4 instead of 2.
  for (int Round = 0; Round < 3; ++Round) {
    Chart->RefreshDataClick(nullptr);
    ASSERT_EQ(Chart->IDTableLinkList().Count(), 2) << Round;
    for (int32_t S = 0; S < 2; ++S) {
      EXPECT_EQ(Chart->IDTableLinkList().Strings(S), u"BusinessObject");
      // The list holds plain objects and the cast is unchecked, so every entry has to be a store
      // of this type. Each holds one link per row, here 4.
      EXPECT_EQ(static_cast<TfwIDTableNameResStrStore*>(Chart->IDTableLinkList().Objects(S))->Count(), 4);
    }
  }
}

// ---- Click-through ----

TEST_F(ChartsTest, ClickingAValueOpensItsRecordItsResourceGridOrSaysThereIsNone) {
  RecordOpenings();
  // An aligned control takes its bounds from its parent, so the alignment is dropped before the
  // fixed size is set.
  Chart->SetAlign(alNone);
  Chart->SetBounds(0, 0, 760, 420);
  Form->Show();
  Define(Chart->ChartSeriesList(), cstVertBar, u"Region", u"Amount");
  // Business objects: Farmers rows 1, 2 and 3 behind the first three sales.
  Chart->SetSQLStr(u"SELECT FarmersID AS ID, 'Farmers' AS TableName, Region, Amount FROM Sales WHERE ID <= 3 "
                   u"ORDER BY ID");
  // The pointer click below aims at the position of a drawn value, so the chart is drawn with its
  // new rows first.
  Chart->Redraw();
  // A marker: while it is still the last message, the clicks have shown none of their own.
  ShowTimedMessage(u"Before the clicks");
  // A click of the pointer reaches the chart's handler.
  ClickAt(Chart, Chart->PointPosition(0, 1));
  Chart->ClickValue(0, 2);
  // Identity 1 is not above 1: handled, nothing opened, nothing said.
  Chart->ClickValue(0, 0);
  // Row index 1 gives Farmers 2 through the pointer and index 2 gives Farmers 3 through the direct
  // call. Identity 1 is absent.
  EXPECT_EQ(Records.Opened, (std::vector<std::string>{"Farmers 2", "Farmers 3"}));
  EXPECT_EQ(LastTimedMessage(), "Before the clicks");

  // A resource: its grid over the clicked row's identity.
  Chart->SetSQLStr(u"SELECT FarmersID AS ID, 'Farmers' AS TableName, 'FarmSummaryBySociety' AS ResourceName, "
                   u"Region, Amount FROM Sales WHERE ID <= 3 ORDER BY ID");
  // The rows name both a table and a resource, and the resource wins: a grid opens and no further
  // record is added to Records.
  Chart->ClickValue(0, 1);
  TfwListGridForm* Grid = Chart->GridForm();
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(U8(Grid->Name()), "ChartGridForm");
  // The caption puts the table name in quotes and splits the resource name into words at its
  // capitals.
  EXPECT_EQ(U8(Grid->Caption()), "Data grid view of \"Farmers\": Farm Summary By Society");
  EXPECT_EQ(U8(Grid->SQLStr()), "SELECT * FROM Sales WHERE FarmersID = 2");
  EXPECT_TRUE(Grid->Visible());
  // Farmer 2 has eight of the 24 sales, so the grid shows more than the three rows charted.
  EXPECT_EQ(Grid->Grid->Q()->RecordCount(), 8);
  EXPECT_EQ(LastTimedMessage(), "Before the clicks");

  // Rows naming neither a resource nor a table.
  Chart->SetSQLStr(u"SELECT ID, Region, Amount FROM Sales WHERE ID <= 3 ORDER BY ID");
  Chart->ClickValue(0, 1);
  EXPECT_EQ(LastTimedMessage(), "No Resource associated with this Chart, nothing to show when you click on a value");
  // Still the two openings from the first part, so neither the resource click nor this one opened
  // a record.
  EXPECT_EQ(Records.Opened.size(), 2u);
}

// The TableName column alone marks the series as a business object, but without an ID column there
// is no identity to open. The click then ends silently, without the message for charts that have
// no resource.
TEST_F(ChartsTest, ABusinessObjectSeriesWithoutIdentitiesIgnoresClicks) {
  RecordOpenings();
  Define(Chart->ChartSeriesList(), cstVertBar, u"Region", u"Amount");
  Chart->SetSQLStr(u"SELECT 'Farmers' AS TableName, Region, Amount FROM Sales WHERE ID <= 3");
  ASSERT_EQ(Chart->IDTableLinkList().Strings(0), u"BusinessObject");
  ShowTimedMessage(u"Before the click");
  Chart->ClickValue(0, 1);
  EXPECT_TRUE(Records.Opened.empty());
  EXPECT_EQ(LastTimedMessage(), "Before the click");
}

// ---- SaveID, loading and saving ----

TEST_F(ChartsTest, SaveIDLoadsOnceAndAddsOneSaveItem) {
  // [Series0] has no title of its own, so the series takes the chart's, and "Stored" is looked for
  // on the series below.
  Run(u"UPDATE Resources SET ObjectProperties = '[General]\r\nSeriesCount=1\r\nTitle=Stored\r\n[Series0]\r\n"
      u"XAxisFieldName=Region' WHERE ID = 1");
  // The save item does not exist until the chart has a SaveID to save under.
  ASSERT_EQ(Chart->pmDesignChart()->ItemByCaption(u"Save Settings"), nullptr);
  Chart->SetSaveID(views::ResSalesChart);
  ASSERT_EQ(Chart->ChartSeriesList().Count(), 1);
  EXPECT_EQ(U8(Chart->ChartSeriesList().ChartSeries(0)->Title), "Stored");
  // The same value again reloads nothing: a series added meanwhile stays.
  Chart->ChartSeriesList().AddChartSeries();
  Chart->SetSaveID(views::ResSalesChart);
  EXPECT_EQ(Chart->ChartSeriesList().Count(), 2);
  // Zero is ignored: the chart keeps its resource and its series.
  Chart->SetSaveID(0);
  EXPECT_EQ(Chart->SaveID(), views::ResSalesChart);
  EXPECT_EQ(Chart->ChartSeriesList().Count(), 2);
  // Counted by walking the menu, since ItemByCaption returns a single item and would not reveal a
  // duplicate.
  int SaveItems = 0;
  for (int32_t I = 0; I < Chart->pmDesignChart()->Items().Count(); ++I)
    SaveItems += Chart->pmDesignChart()->Items().Items(I)->Caption() == u"Save Settings";
  EXPECT_EQ(SaveItems, 1);
  TMenuItem* Save = Chart->pmDesignChart()->ItemByCaption(u"Save Settings");
  // Nothing has been marked as unsaved yet, so there is nothing to save.
  EXPECT_FALSE(Save->Enabled());
  // A resource without settings leaves the list empty.
  Chart->SetSaveID(views::ResBlankChart);
  EXPECT_EQ(Chart->ChartSeriesList().Count(), 0);
  // Row 1 is emptied again; the saving test expects to load no series from it before defining its
  // own.
  Run(u"UPDATE Resources SET ObjectProperties = NULL WHERE ID = 1");
}

TEST_F(ChartsTest, SavingWritesTheRowOrShowsWhyItCouldNot) {
  // The SaveID comes before the definition because loading replaces the series list.
  Chart->SetSaveID(views::ResSalesChart);
  Define(Chart->ChartSeriesList(), cstLine, u"ID", u"Amount")->Title = u"Saved line";
  Chart->SetSQLStr(u"SELECT ID, Amount FROM Sales ORDER BY ID");
  Chart->SetTitle({u"Sales", u"per month"});
  Chart->NeedToSave = true;
  Chart->SaveSettings();
  EXPECT_FALSE(Chart->NeedToSave);
  EXPECT_EQ(LastTimedMessage(), "Chart settings saved.");
  TfwChartSeriesList Stored;
  // Read from the table itself, so the check does not depend on what the chart still holds in
  // memory.
  Stored.SetObjectProperties(Utf8ToUtf16(Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = 1")));
  ASSERT_EQ(Stored.Count(), 1);
  EXPECT_EQ(U8(Stored.ChartSeries(0)->Title), "Saved line");
  // The title's lines in one line of the text.
  EXPECT_EQ(U8(Stored.Title), "Sales per month");
  // A new chart on the same resource reads what was saved.
  auto* Again = Make<TfwChart>(Form, u"");
  Again->SetSaveID(views::ResSalesChart);
  EXPECT_EQ(Again->ChartSeriesList().Count(), 1);

  // A failing update (the row held by another session): its error is shown, not the note that it was
  // saved.
  auto Holder = std::make_unique<TKVRSession>(nullptr);
  // A session of its own is needed, so that its lock stands against the chart's session.
  Holder->SetSessionName(u"ChartRowHolder");
  Holder->SetLoginUser(u"Administrator");
  Holder->SetLoginPassword(KVRDefaultAdminPassword);
  Holder->SetLocalConfigPath(Utf8ToUtf16(Database->Folder.Path() + "/cfg/"));
  Holder->Open();
  auto HolderDB = std::make_unique<TKVRDatabase>(nullptr);
  HolderDB->SetSessionName(u"ChartRowHolder");
  HolderDB->SetDatabaseName(u"ChartRowHolder_Data");
  HolderDB->SetDatabase(u"Data");
  HolderDB->Open();
  auto Held = std::make_unique<TKVRQuery>(nullptr);
  Held->SetSessionName(u"ChartRowHolder");
  Held->SetDatabaseName(u"ChartRowHolder_Data");
  // Asks for a live result set that can be edited; Edit below needs one to lock the row in the
  // table.
  Held->SetRequestSensitive(true);
  Held->SetSQLText(u"SELECT ID, ObjectProperties FROM Resources WHERE ID = 1");
  Held->Open();
  // Edit takes the row lock, and it stays held until the Cancel below.
  Held->Edit();
  const int32_t Retries = DBObject()->Sess()->RecordLockRetryCount();
  // Without retries the save fails at once instead of waiting for a lock that this same thread is
  // holding.
  DBObject()->Sess()->SetRecordLockRetryCount(0);
  ShowTimedMessage(u"Before the failing save");
  Chart->NeedToSave = true;
  // The error dialog has to be scripted before the save that raises it. The note comes first and
  // the engine's error follows after a carriage return.
  ScriptedDialogs().Expect(dkMessage, u"Unable to save the chart settings:\rKestrel Error #1005 Cannot lock the row in the table Resources");
  Chart->SaveSettings();
  DBObject()->Sess()->SetRecordLockRetryCount(Retries);
  // Cancel gives up the lock, then the objects go in reverse order of dependence: query, database,
  // session.
  Held->Cancel();
  Held.reset();
  HolderDB.reset();
  Holder.reset();
  EXPECT_EQ(LastTimedMessage(), "Before the failing save");
  // After a failure the changes still count as unsaved, so the user can try again.
  EXPECT_TRUE(Chart->NeedToSave);
  // This update touches the row that was held, so it has to come after the lock is released.
  Run(u"UPDATE Resources SET ObjectProperties = NULL WHERE ID = 1");
}

TEST_F(ChartsTest, TheDesignMenuEnablesSaveOnlyWhenUnsaved) {
  Form->Show();
  Chart->SetSaveID(views::ResBlankChart);
  TfwPopupMenu* Menu = Chart->pmDesignChart();
  for (bool Need : {false, true}) {
    Chart->NeedToSave = Need;
    // The handler is called directly, without showing the menu. It brings the item's state in line
    // with NeedToSave each time the menu is about to open.
    Menu->OnPopup(Menu);
    EXPECT_EQ(Menu->ItemByCaption(u"Save Settings")->Enabled(), Need);
  }
  Define(Chart->ChartSeriesList(), cstLine, u"ID", u"Amount");
  Chart->SetSQLStr(u"SELECT ID, Amount FROM Sales ORDER BY ID");
  // Reset first, so that the true checked at the end can only come from the clearing.
  Chart->NeedToSave = false;
  // Clearing removes the drawn series and their definitions alike, and counts as a change to be
  // saved.
  Chart->ClearDataSeriesClick(nullptr);
  EXPECT_EQ(Chart->SeriesCount(), 0);
  EXPECT_EQ(Chart->ChartSeriesList().Count(), 0);
  EXPECT_TRUE(Chart->NeedToSave);
}

// ---- The identity usage strip ----

TEST_F(ChartsTest, TheUsageStripColoursOneBarPerRange) {
  // There is one bar for each range from 0 to Max inclusive, so a maximum of 4 gives five bars and
  // -1 gives none. A range without a row is white, a value of 1 or 2 gives 0xFF0000 and a value of
  // 0 gives 0x008000. A row beyond the maximum, such as range 9 with a maximum of 1, is dropped.
  struct TCase {
    const char* Name;
    std::vector<std::pair<int32_t, double>> Rows;
    int32_t Max;
    std::vector<TColor> Bars;
  } Cases[] = {
      {"two ranges", {{1, 1}, {3, 0}}, 4, {clWhite, 0xFF0000, clWhite, 0x008000, clWhite}},
      {"empty", {}, 3, {clWhite, clWhite, clWhite, clWhite}},
      {"beyond the maximum", {{0, 2}, {9, 1}}, 1, {0xFF0000, clWhite}},
      {"negative maximum", {{0, 1}}, -1, {}},
  };
  // The strip is shared by all cases, so each Execute must replace the bars of the one before.
  auto* Strip = Make<TfwIDUsageChart>(Form);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Data = std::make_unique<TClientDataSet>(nullptr);
    Data->FieldDefs().Add(u"Range", ftInteger);
    Data->FieldDefs().Add(u"Value", ftFloat);
    Data->CreateDataSet();
    for (auto [Range, Value] : C.Rows) {
      Data->Append();
      Data->FieldByName(u"Range")->SetAsInteger(Range);
      Data->FieldByName(u"Value")->SetAsFloat(Value);
      Data->Post();
    }
    // Appending leaves the cursor on the last row, so it is moved back before the data is handed
    // over.
    Data->First();
    Strip->Execute(*Data, C.Max);
    TChartSeries* S = Strip->MainSeries();
    ASSERT_EQ(S->Count(), static_cast<int32_t>(C.Bars.size()));
    for (int32_t I = 0; I < S->Count(); ++I) {
      EXPECT_EQ(S->Point(I).Color, C.Bars[I]) << I;
      // All bars have the same height, whatever the row's value; only the colour tells how a range
      // is used.
      EXPECT_DOUBLE_EQ(S->Point(I).Value, 10);
      EXPECT_EQ(U8(S->Point(I).Label), std::to_string(I));
    }
  }
  EXPECT_EQ(U8(Strip->Title().at(0)), "Value Ranges that have been used by the system");
  ASSERT_NE(Strip->pm()->ItemByCaption(u"UnZoom"), nullptr);
}

}  // namespace
}  // namespace kvr::test
