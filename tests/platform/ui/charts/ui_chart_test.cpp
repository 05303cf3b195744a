// The chart control in a real widget tree: every series kind drawn and exported at the asked size, a
// click on a bar, pie rotation and the "other" slice, titles and footers, zoom, printing and a PNG.
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/charts/uichart.h"
#include "platform/ui/charts/uichartqt.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipaint.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QAbstractBarSeries>
#include <QAbstractAxis>
#include <QAreaSeries>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives the chart control in two ways and checks what comes out. Tests of clicks, zoom and point
// places show a form and ask the control itself; tests of layout and flags call BuildQChart and
// inspect the Qt chart it returns, with no need to show the form. Exported files and the printed
// page are decoded back to images and checked for size or drawn pixels. The fixture's NewChart
// comes first in each test, because it sets the Form that the later steps use.
const char16_t* const Months[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Twelve rows: a label, a value, a second value for arrows and bubbles.
void Fill(TChartSeries& S) {
  // The values are fixed, so every run draws the same chart: row 0 gives 10, row 1 gives 47, row 2
  // gives 10 + 74 % 50 = 34. All lie between 10 and 59, so no kind gets a zero or negative value.
  for (int32_t I = 0; I < 12; ++I) {
    const double Value = 10 + (I * 37) % 50;
    switch (S.Kind()) {
      case ckArrow: S.AddArrow(Value / 2, Value, Months[I]); break;
      case ckBubble: S.AddBubble(I, Value, 3 + I, Months[I]); break;
      case ckXY: S.AddXY(I * 1.5, Value, Months[I]); break;
      default: S.Add(Value, std::u16string(Months[I]) + u" 2026");
    }
  }
}

// The format is found from the bytes themselves. Bytes that cannot be decoded give a null image,
// which callers notice through isNull or a wrong size.
QImage Decoded(const std::vector<uint8_t>& Bytes) {
  return QImage::fromData(Bytes.data(), static_cast<int>(Bytes.size()));
}

// Pixels that are not near white: something was drawn.
int32_t Inked(const QImage& Image) {
  // Only every second pixel in each direction is looked at, so the result is about a quarter of
  // the dark pixels. A 320 by 200 image has 16000 samples, and the limits in the tests count
  // samples.
  int32_t N = 0;
  for (int Y = 0; Y < Image.height(); Y += 2)
    for (int X = 0; X < Image.width(); X += 2)
      if (qGray(Image.pixel(X, Y)) < 200) ++N;
  return N;
}

class ChartTest : public TGuiTest {
 protected:
  // The chart covers the form from its corner, so chart coordinates run from 0 to the given width
  // and height. The form is left hidden; tests that need a laid out widget call Show themselves.
  TChart* NewChart(int32_t Width = 480, int32_t Height = 320) {
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, Width, Height);
    auto* Chart = Make<TChart>(Form);
    Chart->SetParent(Form);
    Chart->SetBounds(0, 0, Width, Height);
    return Chart;
  }
  TForm* Form = nullptr;
};

TEST_F(ChartTest, EveryKindDrawsAndExportsAtTheAskedSize) {
  TChart* Chart = NewChart();
  Form->Show();
  for (int32_t Kind = 0; Kind < ChartSeriesKindCount; ++Kind) {
    SCOPED_TRACE(Kind);
    // Without this the new series would not be number 0, which PointPosition is asked for below.
    Chart->ClearSeries();
    TChartSeries* S = Chart->AddSeries(static_cast<TChartSeriesKind>(Kind), u"Sales");
    Fill(*S);
    ASSERT_EQ(S->Count(), 12);
    QChart* Shown = ShownQChart(*Chart);
    EXPECT_FALSE(Shown->series().isEmpty());
    // The width differs for each kind, 320 for the first and 321 for the next, so an image kept
    // from the round before would fail the size check.
    const QImage Png = Decoded(Chart->ImageBytes(cifPNG, 320 + Kind, 200));
    ASSERT_FALSE(Png.isNull());
    EXPECT_EQ(Png.width(), 320 + Kind);
    EXPECT_EQ(Png.height(), 200);
    EXPECT_GT(Inked(Png), 50);
    // Every point has a place on the shown chart.
    for (int32_t P = 0; P < 12; ++P) {
      const TPoint At = Chart->PointPosition(0, P);
      EXPECT_GE(At.X, 0) << P;
      // 480 is the default width from NewChart, so the two must change together.
      EXPECT_LT(At.X, 480) << P;
    }
  }
  // The chart still holds the series of the loop's last kind, and that is what these two formats
  // export.
  for (TChartImageFormat Format : {cifJPEG, cifBMP}) {
    const std::vector<uint8_t> Bytes = Chart->ImageBytes(Format, 200, 150);
    // This must stop the test when it fails, since the next line reads the first two bytes. BMP
    // files start with the letters BM, JPEG files with FF D8.
    ASSERT_GT(Bytes.size(), 2u);
    EXPECT_EQ(Format == cifBMP ? Bytes[0] == 'B' && Bytes[1] == 'M' : Bytes[0] == 0xFF && Bytes[1] == 0xD8, true);
    EXPECT_EQ(Decoded(Bytes).size(), QSize(200, 150));
  }
  // Sizes out of range must raise an exception instead of giving an empty result: a width of 0
  // here, a height of 100000 below.
  EXPECT_THROW(Chart->ImageBytes(cifPNG, 0, 100), Exception);
  EXPECT_THROW(Chart->ImageBytes(cifPNG, 100, 100000), Exception);
  EXPECT_THROW(Chart->AddSeries(static_cast<TChartSeriesKind>(11)), ERangeError);
}

TEST_F(ChartTest, ClickOnTheThirdBarReportsPointTwo) {
  TChart* Chart = NewChart(760, 360);
  TChartSeries* S = Chart->AddSeries(ckVertBar, u"Sales");
  Fill(*S);
  Chart->SetTitle({u"Sales by month"});
  Chart->SetFooter({u"Vertical bars, labels on two lines"});
  Chart->SetLegendVisible(true);
  std::vector<std::pair<int32_t, int32_t>> Clicks;
  Chart->OnClickSeries = [&](TObject* Sender, int32_t Series, int32_t Point) {
    EXPECT_EQ(Sender, Chart);
    Clicks.emplace_back(Series, Point);
  };
  Form->Show();
  // Title, footer and legend all take room from the plot, so the bars are laid out with them in
  // place before their positions are read.
  Chart->Redraw();
  // Two different bars show that the reported point follows the click. The place comes from
  // PointPosition, so this also ties the drawn positions to the ones clicks are matched against.
  for (int32_t Bar : {2, 7}) {
    const TPoint At = Chart->PointPosition(0, Bar);
    ASSERT_GT(At.X, 0);
    ClickAt(Chart, At);
    ASSERT_FALSE(Clicks.empty());
    EXPECT_EQ(Clicks.back(), std::make_pair(0, Bar));
  }
  // Beside the bars nothing is reported.
  const size_t Before = Clicks.size();
  ClickAt(Chart, TPoint{3, 3});
  EXPECT_EQ(Clicks.size(), Before);
  Screenshot(Form, "chart-vertical-bars");
}

TEST_F(ChartTest, PieRotationMovesTheFirstSliceStart) {
  TChart* Chart = NewChart();
  TChartSeries* S = Chart->AddSeries(ckPie, u"Share");
  for (double V : {30.0, 20.0, 50.0}) S->Add(V, u"Part");
  // Qt's angles run clockwise from twelve o'clock: rotation 90 starts at the top, 0 at three o'clock.
  const struct {
    // The expected start is 90 minus the rotation, compared within one turn: 450 gives -360, which
    // is the same as 0, and -90 gives 180, the same as -180.
    int32_t Rotation;
    double Start;
  } Cases[] = {{90, 0}, {0, 90}, {180, -90}, {450, 0}, {-90, -180}};
  for (const auto& C : Cases) {
    Chart->SetPieRotation(C.Rotation);
    std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(300, 300));
    auto* Pie = qobject_cast<QPieSeries*>(Q->series().value(0));
    ASSERT_NE(Pie, nullptr);
    // Adding 360 before the remainder makes negative angles comparable, so -90 and 270 both become
    // 270.
    EXPECT_DOUBLE_EQ(std::fmod(Pie->slices().at(0)->startAngle() + 360.0, 360.0), std::fmod(C.Start + 360.0, 360.0))
        << C.Rotation;
    // The first value is 30 of a total of 100, so its slice spans 0.3 * 360 = 108 degrees whatever
    // the rotation.
    EXPECT_DOUBLE_EQ(Pie->slices().at(0)->angleSpan(), 108.0);
  }
}

TEST_F(ChartTest, SmallSlicesGoIntoOther) {
  TChart* Chart = NewChart();
  TChartSeries* S = Chart->AddSeries(ckPie);
  // The values add up to 100, so each value is also its percentage.
  for (double V : {50.0, 45.0, 1.5, 2.0, 1.5}) S->Add(V, u"P");
  const struct {
    // Limit 1.6 merges the two slices of 1.5 into one of 3 and leaves four slices. Limit 2.5 takes
    // in the 2.0 as well, giving 5 and three slices. Nothing lies below 1, so that limit changes
    // nothing.
    double Limit;
    int Slices;
    double Other;
  } Cases[] = {{0, 5, 0}, {1, 5, 0}, {1.6, 4, 3}, {2.5, 3, 5}};
  for (const auto& C : Cases) {
    Chart->SetOtherLimit(C.Limit);
    std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(300, 300));
    auto* Pie = qobject_cast<QPieSeries*>(Q->series().value(0));
    ASSERT_NE(Pie, nullptr);
    ASSERT_EQ(Pie->count(), C.Slices) << C.Limit;
    // Merging must not lose any value, so the total stays the same for every limit.
    EXPECT_DOUBLE_EQ(Pie->sum(), 100.0);
    if (C.Other > 0) {
      EXPECT_EQ(Pie->slices().back()->label(), QStringLiteral("Other"));
      EXPECT_DOUBLE_EQ(Pie->slices().back()->value(), C.Other);
    }
  }
  // A slice inside "Other" has no place of its own.
  Chart->SetOtherLimit(2.5);
  Form->Show();
  // Point 2 has the value 1.5 and is merged at this limit; an X of -1 is the sign for no place.
  // Point 0, with 50, keeps its slice.
  EXPECT_EQ(Chart->PointPosition(0, 2).X, -1);
  EXPECT_GT(Chart->PointPosition(0, 0).X, 0);
}

TEST_F(ChartTest, TitleAndFooterLinesReachTheExportedChart) {
  TChart* Chart = NewChart();
  Fill(*Chart->AddSeries(ckLine, u"Trend"));
  Chart->SetTitle({u"Sales <2026>", u"by month"});
  Chart->SetFooter({u"Source: orders", u"A & B"});
  std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(400, 300));
  // The title is handed to Qt as HTML, so angle brackets in the text are escaped while the line
  // break between title lines is real markup.
  EXPECT_EQ(Q->title(), QStringLiteral("Sales &lt;2026&gt;<br>by month"));
  QGraphicsTextItem* Footer = nullptr;
  // Graphics items are not QObjects in general, so dynamic_cast picks out the text items, and the
  // object name tells the footer from other texts.
  for (QGraphicsItem* Item : Q->childItems())
    if (auto* Text = dynamic_cast<QGraphicsTextItem*>(Item); Text != nullptr && Text->objectName() == ChartFooterName)
      Footer = Text;
  ASSERT_NE(Footer, nullptr);
  EXPECT_EQ(Footer->toPlainText(), QStringLiteral("Source: orders\nA & B"));
  // Below the plot, inside the chart.
  EXPECT_GT(Footer->pos().y(), Q->plotArea().bottom());
  EXPECT_LT(Footer->pos().y(), 300);
  // The line is drawn 4 pixels wide, and without a footer there is no footer item.
  auto* Line = qobject_cast<QLineSeries*>(Q->series().value(0));
  ASSERT_NE(Line, nullptr);
  EXPECT_EQ(Line->pen().width(), 4);
  Chart->SetFooter({});
  // Assigning destroys the previous chart together with its items, so Footer and Line must not be
  // used from here on.
  Q = BuildQChart(*Chart, QSizeF(400, 300));
  for (QGraphicsItem* Item : Q->childItems())
    if (auto* Text = dynamic_cast<QGraphicsTextItem*>(Item)) {
      EXPECT_NE(Text->objectName(), ChartFooterName);
    }
}

TEST_F(ChartTest, LegendAxisAndMarksFollowTheirFlags) {
  TChart* Chart = NewChart();
  Fill(*Chart->AddSeries(ckVertBar));
  Fill(*Chart->AddSeries(ckLine));
  TChartSeries* Pie = Chart->AddSeries(ckPie);
  Pie->Add(3, u"a");
  Pie->Add(1, u"b");
  // The three low bits stand for legend, axis and marks, so 0 to 7 runs through every combination.
  // Flags 5, for example, means legend and marks without axes.
  for (int32_t Flags = 0; Flags < 8; ++Flags) {
    const bool Legend = (Flags & 1) != 0, Axis = (Flags & 2) != 0, Marks = (Flags & 4) != 0;
    Chart->SetLegendVisible(Legend);
    Chart->SetAxisVisible(Axis);
    Chart->SetMarksVisible(Marks);
    std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(400, 300));
    EXPECT_EQ(Q->legend()->isVisible(), Legend) << Flags;
    // With no axes the loop below would pass without checking anything.
    ASSERT_FALSE(Q->axes().isEmpty());
    for (QAbstractAxis* A : Q->axes()) {
      EXPECT_EQ(A->isVisible(), Axis) << Flags;
    }
    for (QAbstractSeries* S : Q->series()) {
      if (auto* Bars = qobject_cast<QAbstractBarSeries*>(S)) {
        EXPECT_EQ(Bars->isLabelsVisible(), Marks) << Flags;
      }
      if (auto* Line = qobject_cast<QLineSeries*>(S)) {
        EXPECT_EQ(Line->pointLabelsVisible(), Marks) << Flags;
      }
      if (auto* P = qobject_cast<QPieSeries*>(S)) {
        EXPECT_EQ(P->slices().at(0)->isLabelVisible(), Marks) << Flags;
        // The value 3 of a total of 4 gives 75%. With marks on, the label carries the percentage;
        // with marks off, it is the bare name.
        EXPECT_EQ(P->slices().at(0)->label(), Marks ? QStringLiteral("a 75%") : QStringLiteral("a"));
      }
    }
  }
  // A series' own marks show without the chart's.
  Chart->SetMarksVisible(false);
  // Series 1 is the line. The bars, series 0, must stay without labels, which shows that the
  // setting does not spread.
  Chart->Series(1)->SetShowMarks(true);
  std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(400, 300));
  EXPECT_TRUE(qobject_cast<QLineSeries*>(Q->series().value(1))->pointLabelsVisible());
  EXPECT_FALSE(qobject_cast<QAbstractBarSeries*>(Q->series().value(0))->isLabelsVisible());
}

TEST_F(ChartTest, AnAreaStacksOnTheOneBefore) {
  TChart* Chart = NewChart();
  TChartSeries* A = Chart->AddSeries(ckArea);
  TChartSeries* B = Chart->AddSeries(ckArea);
  for (int32_t I = 0; I < 4; ++I) {
    A->Add(1 + I, u"x");
    B->Add(10, u"x");
  }
  std::unique_ptr<QChart> Q = BuildQChart(*Chart, QSizeF(300, 200));
  auto* Second = qobject_cast<QAreaSeries*>(Q->series().value(1));
  ASSERT_NE(Second, nullptr);
  for (int32_t I = 0; I < 4; ++I) {
    // The second area rests on the first one's values 1, 2, 3, 4, and its own 10 on top gives 11,
    // 12, 13, 14.
    EXPECT_DOUBLE_EQ(Second->lowerSeries()->at(I).y(), 1 + I);
    EXPECT_DOUBLE_EQ(Second->upperSeries()->at(I).y(), 11 + I);
  }
}

TEST_F(ChartTest, ZoomAndReset) {
  TChart* Chart = NewChart();
  Fill(*Chart->AddSeries(ckLine));
  Form->Show();
  Chart->Redraw();
  EXPECT_FALSE(Chart->Zoomed());
  Chart->ZoomIn(TRect{100, 60, 300, 200});
  EXPECT_TRUE(Chart->Zoomed());
  Chart->ZoomReset();
  EXPECT_FALSE(Chart->Zoomed());
  // A rectangle of no area zooms nothing.
  Chart->ZoomIn(TRect{100, 60, 100, 200});
  EXPECT_FALSE(Chart->Zoomed());
}

TEST_F(ChartTest, SavesImageFilesAndPrints) {
  TChart* Chart = NewChart();
  Chart->SetView3D(true);
  Fill(*Chart->AddSeries(ckHorizBar, u"Sales"));
  TTempFolder Folder;
  Chart->SaveToFile(Folder.Path("chart.png"), cifPNG, 250, 180);
  EXPECT_EQ(QImage(QString::fromStdString(Folder.PathUtf8("chart.png"))).size(), QSize(250, 180));
  EXPECT_THROW(Chart->SaveToFile(Folder.Path("none/chart.png"), cifPNG, 250, 180), Exception);
  // The failed save into a folder that does not exist must leave nothing behind, so the first
  // picture stays the only file.
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"chart.png"});

  TChartPrinter Job(*Chart);
  EXPECT_EQ(Job.PageCount(), 1);
  EXPECT_EQ(Job.Orientation(), poLandscape);
  // Pages are numbered from 1.
  std::unique_ptr<TBitmap> Page = Job.Image(1);
  EXPECT_GT(Inked(GraphicImage(*Page)), 100);
}

}  // namespace
}  // namespace kvr
