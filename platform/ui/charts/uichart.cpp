/*
 * Draws a chart model through Qt Charts, on screen, into image files and onto printed pages. The
 * chart and its series hold plain data; a setter stores its value and calls TChart::Changed, which
 * queues one Redraw in the event loop. Redraw has a TChartBuilder turn the whole model into a new
 * QChart, and TChartWidget keeps chart and builder together so that clicks and PointPosition can
 * relate a drawn item to its series and point. Images and printing bypass the view: DrawImage
 * builds a chart of its own, at the size asked for, through BuildQChart.
 */
#include "platform/ui/charts/uichart.h"

#include "platform/os/osfile.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/charts/uichartqt.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QCoreApplication>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kvr {

// ---- TChartSeries ----

void TChartSeries::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  FChart.Changed();
}

void TChartSeries::SetColor(TColor Value) {
  // clNone asks for an automatic colour and so moves the chart's colour cycle on, just as adding a
  // series does.
  FColor = Value == clNone ? FChart.NextStrongColor() : Value;
  FChart.Changed();
}

void TChartSeries::SetShowMarks(bool Value) {
  FShowMarks = Value;
  FChart.Changed();
}

int32_t TChartSeries::AddPoint(TChartPoint P) {
  FPoints.push_back(std::move(P));
  FChart.Changed();
  return Count() - 1;
}

int32_t TChartSeries::Add(double Value, const std::u16string& Label, TColor Color) {
  TChartPoint P;
  P.Value = Value;
  P.Label = Label;
  P.Color = Color;
  // Without an X of its own the point takes its index: the first gets 0, the second 1. Count is
  // read before AddPoint appends, so X equals the index returned.
  P.X = Count();
  return AddPoint(std::move(P));
}

int32_t TChartSeries::AddXY(double X, double Value, const std::u16string& Label, TColor Color) {
  TChartPoint P;
  P.Value = Value;
  P.Label = Label;
  P.Color = Color;
  P.X = X;
  return AddPoint(std::move(P));
}

int32_t TChartSeries::AddBubble(double X, double Value, double Size, const std::u16string& Label) {
  TChartPoint P;
  P.Value = Value;
  P.Label = Label;
  // The X given here places the bubble on the plane axes; Size is taken as a radius when the chart
  // is built.
  P.X = X;
  P.Size = Size;
  return AddPoint(std::move(P));
}

int32_t TChartSeries::AddArrow(double From, double To, const std::u16string& Label) {
  TChartPoint P;
  // Value is the arrow's tip and From its tail, so code that reads Value alone, such as the
  // drawing of the heads, works on the tip.
  P.Value = To;
  P.From = From;
  P.Label = Label;
  P.X = Count();
  return AddPoint(std::move(P));
}

const TChartPoint& TChartSeries::Point(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  // The reference points into the vector, so it holds only until the series' points are next added
  // to or cleared.
  return FPoints[static_cast<size_t>(Index)];
}

void TChartSeries::Clear() {
  FPoints.clear();
  FChart.Changed();
}

// ---- Drawing the model ----

namespace {

// The cycles the chart picks series colours and slice colours from, as stored colours ($00BBGGRR).
constexpr TColor StrongColors[] = {0x004477, 0x008000, 0x774400, 0x000080, 0x808000, 0x447700, 0x0077CC, 0x770044, 0x800000};
constexpr TColor PaleColors[] = {0xF1D5C6, 0xDCCFD7, 0xCAE7F3, 0xDED3EB, 0xCAF3D8, 0xFFC8C8, 0xA8DEDF, 0xDCDCC0,
                                 0xF9CCD9, 0xD4D4D4, 0x000080, 0xDFDFCC, 0xF0CAA6, 0xF5F0FF, 0x800000, 0xCCDFDF,
                                 0x808000, 0x808080, 0xDFCCDF, 0xC0DCC0, 0xCDFAFF, 0xFFF8F0, 0xFF00FF, 0xFFFF00};

// Qt Charts reads titles and labels as rich text, so the text is escaped first: a '<' or '&' in a
// label then shows as itself and is not taken for markup.
QString Rich(std::u16string_view Text) { return ToQString(HtmlEscape(Text)); }

QString Lines(const std::vector<std::u16string>& Lines) {
  std::u16string Text;
  for (const std::u16string& L : Lines) {
    // The break is written only once there is text, so empty lines at the start vanish while later
    // ones stay: "", "A" gives "A", but "A", "", "B" gives "A<br><br>B".
    if (!Text.empty()) Text += u"<br>";
    Text += HtmlEscape(L);
  }
  return ToQString(Text);
}

// A vertical bar's label, a line per word.
QString MultiLine(std::u16string_view Label) {
  std::u16string Text;
  for (std::u16string_view Word : SplitOn(Label, u' ')) {
    // Two blanks in a row yield an empty word; skipping it keeps an empty line out of the label.
    if (Word.empty()) continue;
    if (!Text.empty()) Text += u"<br>";
    Text += HtmlEscape(Word);
  }
  return ToQString(Text);
}

bool IsPieKind(TChartSeriesKind K) { return K == ckPie || K == ckConcentricPie; }
bool IsHorizontal(TChartSeriesKind K) { return K == ckHorizBar || K == ckHorizStackedBar; }

}  // namespace

// Draws a model into a Qt chart and keeps what finding a point's place needs.
struct TChartBuilder {
  // What was drawn for one series, at the same index in Places as the series has in the model. The
  // pointers are borrowed: the Qt chart owns the items, so an entry is of use only while that
  // chart lives.
  struct TPlace {
    QAbstractSeries* Series = nullptr;
    QBarSet* Set = nullptr;
    QPieSeries* Pie = nullptr;
    // Pie slice of each point (-1 inside "Other"); arrow line of each point.
    std::vector<int32_t> Slices;
    std::vector<QLineSeries*> Arrows;
    // Bars stacked under this series' bars.
    std::vector<const TChartSeries*> Below;
  };

  const TChart& Model;
  // The chart whose OnClickSeries is told of clicks; null for a chart that is built only to be
  // rendered, which then gets no click connections.
  TChart* Clicks;
  QChart* Chart;
  std::vector<TPlace> Places;
  int32_t Pale = 0;

  QColor ColorOf(TColor C) const { return QtColor(C); }
  QColor NextPale() {
    // The index moves before it is read, so the first automatic slice takes entry 1 and entry 0
    // comes up after the last one. The count runs on through all pies of one build, and a new
    // builder starts again, which gives the same colours at each redraw.
    Pale = (Pale + 1) % static_cast<int32_t>(std::size(PaleColors));
    return QtColor(PaleColors[Pale]);
  }
  void Clicked(int32_t Series, int32_t Point) const {
    if (Clicks != nullptr && Clicks->OnClickSeries) Clicks->OnClickSeries(Clicks, Series, Point);
  }
  // Clicks are wired only for the shown chart, whose builder lives as long as it.
  template <class S, class Signal, class F>
  void Connect(S* Sender, Signal Sig, QObject* Context, F&& Handler) {
    if (Clicks != nullptr) QObject::connect(Sender, Sig, Context, std::forward<F>(Handler));
  }
  bool Marks(const TChartSeries& S) const { return S.ShowMarks() || Model.MarksVisible(); }

  void Build() {
    Chart->setBackgroundBrush(Qt::white);
    Chart->setAnimationOptions(QChart::NoAnimation);
    Chart->setTitle(Lines(Model.Title()));
    Chart->legend()->setVisible(Model.LegendVisible());
    // Sized once before the loop, because the loop holds a reference into this vector while it
    // fills an entry.
    Places.resize(static_cast<size_t>(Model.SeriesCount()));

    QBarCategoryAxis* Categories = nullptr;
    QValueAxis* Values = nullptr;
    QBarCategoryAxis* HorizCategories = nullptr;
    QValueAxis* HorizValues = nullptr;
    QValueAxis *PlaneX = nullptr, *PlaneY = nullptr;
    auto CategoryAxes = [&](const TChartSeries& S) {
      // The axes are made by the first series that needs them, and its labels name the categories;
      // later area, line, arrow and vertical bar series share the axes and leave the labels as
      // they are.
      if (Categories != nullptr) return;
      Categories = new QBarCategoryAxis;
      Values = new QValueAxis;
      QStringList Labels;
      for (int32_t I = 0; I < S.Count(); ++I)
        Labels << (S.Kind() == ckVertBar ? MultiLine(S.Point(I).Label) : Rich(S.Point(I).Label));
      Categories->append(Labels);
      Chart->addAxis(Categories, Qt::AlignBottom);
      Chart->addAxis(Values, Qt::AlignLeft);
    };
    auto HorizAxes = [&](const TChartSeries& S) {
      if (HorizCategories != nullptr) return;
      HorizCategories = new QBarCategoryAxis;
      HorizValues = new QValueAxis;
      QStringList Labels;
      for (int32_t I = 0; I < S.Count(); ++I) Labels << Rich(S.Point(I).Label);
      HorizCategories->append(Labels);
      Chart->addAxis(HorizCategories, Qt::AlignLeft);
      Chart->addAxis(HorizValues, Qt::AlignBottom);
    };
    auto PlaneAxes = [&] {
      if (PlaneX != nullptr) return;
      PlaneX = new QValueAxis;
      PlaneY = new QValueAxis;
      Chart->addAxis(PlaneX, Qt::AlignBottom);
      Chart->addAxis(PlaneY, Qt::AlignLeft);
    };
    auto Attach = [&](QAbstractSeries* Q, QAbstractAxis* A, QAbstractAxis* B) {
      Q->attachAxis(A);
      Q->attachAxis(B);
    };

    // Bar series of one kind share one Qt bar series, a set each.
    std::map<TChartSeriesKind, QAbstractBarSeries*> Bars;
    std::map<TChartSeriesKind, std::vector<const TChartSeries*>> Stacks;
    // Area series stack on the tops of the areas before them.
    std::vector<double> AreaTop;
    // Qt fits a shared axis to the first series only: the ranges are the chart's to set.
    std::map<QValueAxis*, std::pair<double, double>> Ranges;
    // Widens the range kept for an axis to take in V. The first value sets both ends, so 3, -1 and
    // 7 lead to -1..7. Infinities and NaN are passed over, as they would spoil the minimum and
    // maximum for every series on the axis.
    auto Extend = [&Ranges](QValueAxis* Axis, double V) {
      if (!std::isfinite(V)) return;
      auto [It, New] = Ranges.try_emplace(Axis, V, V);
      It->second.first = std::min(It->second.first, V);
      It->second.second = std::max(It->second.second, V);
    };
    // Stacked bars of a kind reach the sums of their categories.
    std::map<TChartSeriesKind, std::vector<double>> StackTops;
    int32_t PieCount = 0, Pies = 0;
    bool Concentric = false;
    // The pies are counted ahead of the drawing since the size of each depends on how many there
    // are. One concentric pie among them makes all of them rings.
    for (int32_t I = 0; I < Model.SeriesCount(); ++I)
      if (IsPieKind(Model.Series(I)->Kind())) {
        ++PieCount;
        Concentric = Concentric || Model.Series(I)->Kind() == ckConcentricPie;
      }

    for (int32_t SI = 0; SI < Model.SeriesCount(); ++SI) {
      const TChartSeries& S = *Model.Series(SI);
      TPlace& Place = Places[static_cast<size_t>(SI)];
      const QColor Color = ColorOf(S.Color());
      const QString Name = Rich(S.Title());
      switch (S.Kind()) {
        case ckArea: {
          CategoryAxes(S);
          // The area does not own its edges; they are its children.
          auto* Area = new QAreaSeries;
          auto* Upper = new QLineSeries(Area);
          auto* Lower = new QLineSeries(Area);
          // Grows to the longest area so far and never shrinks; categories no earlier area reached
          // start from 0.
          AreaTop.resize(std::max(AreaTop.size(), static_cast<size_t>(S.Count())), 0.0);
          for (int32_t I = 0; I < S.Count(); ++I) {
            // Each area lies between the old top and the old top plus its value: with values 2 and
            // then 3 in a category, the first spans 0 to 2 and the second 2 to 5. The top is
            // stored for the next area series, so the order of the series is the order of the
            // stack.
            const double Base = AreaTop[static_cast<size_t>(I)];
            Lower->append(I, Base);
            Upper->append(I, Base + S.Point(I).Value);
            AreaTop[static_cast<size_t>(I)] = Base + S.Point(I).Value;
            Extend(Values, Base);
            Extend(Values, Base + S.Point(I).Value);
          }
          Area->setUpperSeries(Upper);
          Area->setLowerSeries(Lower);
          Area->setName(Name);
          Area->setColor(Color);
          Area->setBorderColor(Color.darker(130));
          Area->setPointLabelsVisible(Marks(S));
          Area->setPointLabelsFormat(QStringLiteral("@yPoint"));
          Chart->addSeries(Area);
          Attach(Area, Categories, Values);
          // Points were placed at x = 0, 1, 2 and so on, so rounding the clicked x gives the
          // nearest point: 1.6 reports point 2.
          Connect(Area, &QAreaSeries::clicked, Area, [this, SI](const QPointF& P) { Clicked(SI, static_cast<int32_t>(std::lround(P.x()))); });
          Place.Series = Area;
          break;
        }
        case ckLine: {
          CategoryAxes(S);
          auto* Line = new QLineSeries;
          for (int32_t I = 0; I < S.Count(); ++I) {
            Line->append(I, S.Point(I).Value);
            Extend(Values, S.Point(I).Value);
          }
          Line->setName(Name);
          QPen Pen(Color);
          Pen.setWidth(4);
          Line->setPen(Pen);
          Line->setPointLabelsVisible(Marks(S));
          Line->setPointLabelsFormat(QStringLiteral("@yPoint"));
          Chart->addSeries(Line);
          Attach(Line, Categories, Values);
          Connect(Line, &QLineSeries::clicked, Line, [this, SI](const QPointF& P) { Clicked(SI, static_cast<int32_t>(std::lround(P.x()))); });
          Place.Series = Line;
          break;
        }
        case ckArrow: {
          CategoryAxes(S);
          auto* Heads = new QScatterSeries;
          Heads->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
          Heads->setMarkerSize(12);
          Heads->setColor(Color);
          Heads->setBorderColor(Color);
          Heads->setName(Name);
          for (int32_t I = 0; I < S.Count(); ++I) {
            // Each arrow gets a line series of its own, as the points of a single series would be
            // joined to each other. It stands upright at the point's index, from From to Value,
            // and can carry the point's own colour.
            auto* Shaft = new QLineSeries;
            Shaft->append(I, S.Point(I).From);
            Shaft->append(I, S.Point(I).Value);
            QPen Pen(S.Point(I).Color == clNone ? Color : ColorOf(S.Point(I).Color));
            Pen.setWidth(4);
            Shaft->setPen(Pen);
            Chart->addSeries(Shaft);
            Attach(Shaft, Categories, Values);
            // Markers exist only once the series is in the chart, so this has to follow addSeries.
            // Hiding them leaves the heads as the one legend entry of the arrow series.
            for (QLegendMarker* Marker : Chart->legend()->markers(Shaft)) Marker->setVisible(false);
            Connect(Shaft, &QLineSeries::clicked, Shaft, [this, SI, I](const QPointF&) { Clicked(SI, I); });
            Place.Arrows.push_back(Shaft);
            Heads->append(I, S.Point(I).Value);
            Extend(Values, S.Point(I).From);
            Extend(Values, S.Point(I).Value);
          }
          Heads->setPointLabelsVisible(Marks(S));
          Heads->setPointLabelsFormat(QStringLiteral("@yPoint"));
          // Added after the shafts so that the heads are drawn over the line ends.
          Chart->addSeries(Heads);
          Attach(Heads, Categories, Values);
          Connect(Heads, &QScatterSeries::clicked, Heads, [this, SI](const QPointF& P) { Clicked(SI, static_cast<int32_t>(std::lround(P.x()))); });
          Place.Series = Heads;
          break;
        }
        case ckBubble:
        case ckXY: {
          PlaneAxes();
          auto* Points = new QScatterSeries;
          Points->setMarkerShape(QScatterSeries::MarkerShapeCircle);
          Points->setMarkerSize(10);
          Points->setName(Name);
          Points->setColor(Color);
          if (S.Kind() == ckXY) {
            QColor See = Color;
            See.setAlphaF(0.7);
            Points->setColor(See);
          }
          for (int32_t I = 0; I < S.Count(); ++I) {
            const TChartPoint& P = S.Point(I);
            Points->append(P.X, P.Value);
            Extend(PlaneX, P.X);
            Extend(PlaneY, P.Value);
            QHash<QXYSeries::PointConfiguration, QVariant> Config;
            // A marker's size is its diameter, hence twice the point's Size; the lower bound of 2
            // keeps tiny bubbles visible. Size 8 gives 16, and Size 0.5 would give 1 and becomes
            // 2.
            if (S.Kind() == ckBubble) Config[QXYSeries::PointConfiguration::Size] = std::max(2.0, 2 * P.Size);
            if (P.Color != clNone) Config[QXYSeries::PointConfiguration::Color] = ColorOf(P.Color);
            if (!Config.isEmpty()) Points->setPointConfiguration(I, Config);
          }
          Points->setPointLabelsVisible(Marks(S));
          Points->setPointLabelsFormat(QStringLiteral("@yPoint"));
          Chart->addSeries(Points);
          Attach(Points, PlaneX, PlaneY);
          const TChartSeries* Model = &S;
          Connect(Points, &QScatterSeries::clicked, Points, [this, SI, Model](const QPointF& At) {
            // X values are free here, so the index can't be had by rounding as for the category
            // series. The point nearest to the click is searched for instead; of equally near
            // points the first is reported, and an empty series reports nothing.
            int32_t Best = -1;
            double BestDistance = 0;
            for (int32_t I = 0; I < Model->Count(); ++I) {
              const double D = std::hypot(Model->Point(I).X - At.x(), Model->Point(I).Value - At.y());
              if (Best < 0 || D < BestDistance) {
                Best = I;
                BestDistance = D;
              }
            }
            if (Best >= 0) Clicked(SI, Best);
          });
          Place.Series = Points;
          break;
        }
        case ckHorizBar:
        case ckHorizStackedBar:
        case ckVertBar:
        case ckVertStackedBar: {
          // A reference to the map's entry, so that creating the group below also records it for
          // the next series of the same kind.
          QAbstractBarSeries*& Group = Bars[S.Kind()];
          if (Group == nullptr) {
            switch (S.Kind()) {
              case ckHorizBar: Group = new QHorizontalBarSeries; break;
              case ckHorizStackedBar: Group = new QHorizontalStackedBarSeries; break;
              case ckVertBar: Group = new QBarSeries; break;
              default: Group = new QStackedBarSeries; break;
            }
            Chart->addSeries(Group);
            // Only the series that creates the group brings in the axes; they must exist before
            // the value axis is picked further down.
            if (IsHorizontal(S.Kind())) {
              HorizAxes(S);
              Attach(Group, HorizCategories, HorizValues);
            } else {
              CategoryAxes(S);
              Attach(Group, Categories, Values);
            }
            Connect(Group, &QAbstractBarSeries::clicked, Group, [this](int Index, QBarSet* Set) {
              // The signal belongs to the whole group, so the series is found by looking for the
              // place that holds the clicked set.
              for (size_t I = 0; I < Places.size(); ++I)
                if (Places[I].Set == Set) Clicked(static_cast<int32_t>(I), Index);
            });
          }
          auto* Set = new QBarSet(Name);
          QValueAxis* Axis = IsHorizontal(S.Kind()) ? HorizValues : Values;
          const bool Stacked = S.Kind() == ckHorizStackedBar || S.Kind() == ckVertStackedBar;
          std::vector<double>& Tops = StackTops[S.Kind()];
          Tops.resize(std::max(Tops.size(), static_cast<size_t>(S.Count())), 0.0);
          // Bars grow from zero, so zero has to be within the range even when all values lie far
          // from it.
          Extend(Axis, 0);
          for (int32_t I = 0; I < S.Count(); ++I) {
            *Set << S.Point(I).Value;
            double& Top = Tops[static_cast<size_t>(I)];
            // A stacked series adds to the category's running sum, while bars side by side count
            // on their own: values 3 and then 4 extend the axis to 7 when stacked and to 4
            // otherwise.
            Top = Stacked ? Top + S.Point(I).Value : S.Point(I).Value;
            Extend(Axis, Top);
          }
          if (Model.View3D()) {
            // Object coordinates run from 0 to 1 across each bar, so one gradient shades bars of
            // whatever width from light at the left to dark at the right.
            QLinearGradient Shade(0, 0, 1, 0);
            Shade.setCoordinateMode(QGradient::ObjectMode);
            Shade.setColorAt(0, Color.lighter(150));
            Shade.setColorAt(1, Color.darker(150));
            Set->setBrush(Shade);
          } else {
            Set->setColor(Color);
          }
          Group->append(Set);
          // Labels are switched for the group as a whole, so one series with marks turns them on
          // for all series of its kind, and a later one without marks must not turn them off
          // again.
          Group->setLabelsVisible(Group->isLabelsVisible() || Marks(S));
          Place.Series = Group;
          Place.Set = Set;
          if (S.Kind() == ckHorizStackedBar || S.Kind() == ckVertStackedBar) {
            // Copied before this series joins the list, so Below holds just the earlier series:
            // none for the first, two for the third.
            Place.Below = Stacks[S.Kind()];
            Stacks[S.Kind()].push_back(&S);
          }
          break;
        }
        case ckConcentricPie:
        case ckPie: {
          auto* Pie = new QPieSeries;
          Pie->setName(Name);
          // Qt measures from twelve o'clock clockwise, the chart from three o'clock counter-clockwise.
          Pie->setPieStartAngle(90.0 - Model.PieRotation());
          Pie->setPieEndAngle(90.0 - Model.PieRotation() + 360.0);
          if (Concentric) {
            // The rings share 0.85 of the plot evenly from the centre outwards. With two pies the
            // first has hole 0 and size 0.425, the second hole 0.425 and size 0.85, so that they
            // touch without overlapping.
            const double Outer = 0.85 * (Pies + 1) / PieCount, Inner = 0.85 * Pies / PieCount;
            Pie->setPieSize(Outer);
            Pie->setHoleSize(Inner);
          } else {
            // Separate pies stand side by side, each centred in its share of the width: two pies
            // get size 0.4 and positions 0.25 and 0.75.
            Pie->setPieSize(0.8 / PieCount);
            Pie->setHorizontalPosition((Pies + 0.5) / PieCount);
          }
          ++Pies;
          double Total = 0;
          // Shares are taken of absolute values, so a negative value counts by its magnitude, here
          // and in the slices.
          for (int32_t I = 0; I < S.Count(); ++I) Total += std::abs(S.Point(I).Value);
          double Other = 0;
          for (int32_t I = 0; I < S.Count(); ++I) {
            const TChartPoint& P = S.Point(I);
            // A point below the limit, in percent of the total, goes into one common slice. With
            // values 50, 45 and 5 and a limit of 10, the last is 5 percent and is merged: Slices
            // becomes 0, 1, -1. A total of 0 is tested first, which avoids the division by zero.
            if (Total > 0 && Model.OtherLimit() > 0 && std::abs(P.Value) * 100.0 / Total < Model.OtherLimit()) {
              Other += std::abs(P.Value);
              Place.Slices.push_back(-1);
              continue;
            }
            Place.Slices.push_back(static_cast<int32_t>(Pie->count()));
            QPieSlice* Slice = Pie->append(Rich(P.Label), std::abs(P.Value));
            Slice->setColor(P.Color == clNone ? NextPale() : ColorOf(P.Color));
            Slice->setBorderColor(Qt::gray);
            Connect(Slice, &QPieSlice::clicked, Slice, [this, SI, I] { Clicked(SI, I); });
          }
          if (Other > 0) {
            QPieSlice* Slice = Pie->append(QStringLiteral("Other"), Other);
            Slice->setColor(NextPale());
            // The merged slice stands for no single point, so its click reports index -1;
            // OnClickSeries handlers must expect that.
            Connect(Slice, &QPieSlice::clicked, Slice, [this, SI] { Clicked(SI, -1); });
          }
          if (Marks(S))
            for (QPieSlice* Slice : Pie->slices()) {
              // This runs after the merged slice is in, so the percentages are of the complete pie
              // and "Other" gets its share too.
              Slice->setLabel(QStringLiteral("%1 %2%").arg(Slice->label()).arg(Slice->percentage() * 100, 0, 'f', 0));
              Slice->setLabelVisible(true);
            }
          Chart->addSeries(Pie);
          Place.Series = Pie;
          Place.Pie = Pie;
          break;
        }
      }
    }
    for (auto& [Axis, Range] : Ranges) {
      // A range without extent can't be drawn on: a single value of 5 becomes 4..6. It is done
      // before the range is rounded to even tick values.
      if (Range.first == Range.second) Range = {Range.first - 1, Range.second + 1};
      Axis->setRange(Range.first, Range.second);
      Axis->applyNiceNumbers();
    }
    for (QAbstractAxis* Axis : Chart->axes()) Axis->setVisible(Model.AxisVisible());
    AddFooter();
  }

  void AddFooter() {
    if (Model.Footer().empty()) return;
    auto* Footer = new QGraphicsTextItem(Chart);
    Footer->setObjectName(QString::fromLatin1(ChartFooterName));
    Footer->setHtml(Lines(Model.Footer()));
    const QRectF Box = Footer->boundingRect();
    // The bottom margin grows by the footer's height, which keeps the plot and the legend from
    // running into the text.
    QMargins M = Chart->margins();
    M.setBottom(M.bottom() + static_cast<int>(Box.height()));
    Chart->setMargins(M);
    auto Place = [this, Footer] {
      const QRectF Box = Footer->boundingRect();
      Footer->setPos((Chart->size().width() - Box.width()) / 2, Chart->size().height() - Box.height() - 4);
    };
    Place();
    QObject::connect(Chart, &QChart::geometryChanged, Footer, Place);
  }

  // The place of a point in the chart item's coordinates; false when it is not drawn.
  bool Position(int32_t SI, int32_t Index, QPointF& At) const {
    if (SI < 0 || SI >= static_cast<int32_t>(Places.size())) return false;
    const TPlace& P = Places[static_cast<size_t>(SI)];
    const TChartSeries& S = *Model.Series(SI);
    if (P.Series == nullptr || Index < 0 || Index >= S.Count()) return false;
    const TChartPoint& Pt = S.Point(Index);
    if (P.Pie != nullptr) {
      const int32_t SliceIndex = P.Slices[static_cast<size_t>(Index)];
      // A point merged into "Other" has no slice of its own and thus no place.
      if (SliceIndex < 0) return false;
      const QPieSlice* Slice = P.Pie->slices().at(SliceIndex);
      const QRectF Plot = Chart->plotArea();
      const double Radius = std::min(Plot.width(), Plot.height()) * P.Pie->pieSize() / 2;
      // The place is in the middle of the ring's band, or at 0.6 of the radius for a full pie. For
      // hole 0.425 and size 0.85 the factor is (0.5 + 1) / 2 = 0.75.
      const double Middle = (P.Pie->holeSize() > 0 ? (P.Pie->holeSize() / P.Pie->pieSize() + 1) / 2 : 0.6) * Radius;
      const QPointF Centre(Plot.left() + Plot.width() * P.Pie->horizontalPosition(),
                           Plot.top() + Plot.height() * P.Pie->verticalPosition());
      const double Angle = (Slice->startAngle() + Slice->angleSpan() / 2) * M_PI / 180.0;
      // The angle runs clockwise from twelve o'clock and y grows downwards, hence sine for x and
      // minus cosine for y. A slice from 90 to 180 degrees has its middle at 135, to the right of
      // and below the centre.
      At = Centre + QPointF(Middle * std::sin(Angle), -Middle * std::cos(Angle));
      return true;
    }
    if (P.Set != nullptr) {
      double Base = 0;
      for (const TChartSeries* Below : P.Below)
        if (Index < Below->Count()) Base += Below->Point(Index).Value;
      // The middle of the bar itself: on top of bars that sum to 3, a value of 4 spans 3 to 7 and
      // gives 5.
      const double Mid = Base + Pt.Value / 2;
      // Side by side, each set takes its share of the category's width.
      double Offset = 0;
      const auto* Group = static_cast<QAbstractBarSeries*>(P.Series);
      if (P.Below.empty() && Group->count() > 1 &&
          (Group->type() == QAbstractSeries::SeriesTypeBar || Group->type() == QAbstractSeries::SeriesTypeHorizontalBar)) {
        const double Width = Group->barWidth() / Group->count();
        Offset = -Group->barWidth() / 2 + Width * (Group->barSets().indexOf(P.Set) + 0.5);
      }
      At = IsHorizontal(S.Kind()) ? Chart->mapToPosition(QPointF(Mid, Index + Offset), P.Series)
                                  : Chart->mapToPosition(QPointF(Index + Offset, Mid), P.Series);
      return true;
    }
    if (S.Kind() == ckArrow) {
      // Halfway between tail and tip, mapped through the shaft that was drawn for this point.
      At = Chart->mapToPosition(QPointF(Index, (Pt.From + Pt.Value) / 2), P.Arrows[static_cast<size_t>(Index)]);
      return true;
    }
    const double X = S.Kind() == ckXY || S.Kind() == ckBubble ? Pt.X : Index;
    double Y = Pt.Value;
    if (S.Kind() == ckArea) {
      const auto* Area = static_cast<QAreaSeries*>(P.Series);
      // The drawn edge includes the areas underneath, so its height is read from there and not
      // from the point's own value.
      Y = Area->upperSeries()->at(Index).y();
    }
    At = Chart->mapToPosition(QPointF(X, Y), P.Series);
    return true;
  }
};

namespace {

// The view that shows the control's chart; it keeps the builder of the chart it shows.
class TChartWidget : public QChartView {
 public:
  TChartWidget() {
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::NoRubberBand);
  }
  void Show(std::unique_ptr<QChart> Chart, std::unique_ptr<TChartBuilder> Builder) {
    QChart* Old = chart();
    // The view takes the new chart and gives up the old one, which is then deleted here. The old
    // builder goes last, because click handlers of the old chart's series point to it.
    setChart(Chart.release());
    delete Old;
    FBuilder = std::move(Builder);
  }
  const TChartBuilder* Builder() const { return FBuilder.get(); }

 private:
  std::unique_ptr<TChartBuilder> FBuilder;
};

TChartWidget* ViewOf(const TChart* Chart) { return WidgetAs<TChartWidget>(Chart); }

QImage DrawImage(const TChart& Chart, int32_t Width, int32_t Height) {
  // Checked before anything is built, so an empty or huge size raises without allocating an image.
  if (Width < 1 || Height < 1 || Width > 10000 || Height > 10000)
    throw Exception(u"The chart image size " + IntToStr(Width) + u" x " + IntToStr(Height) + u" is not allowed");
  std::unique_ptr<QChart> Q = BuildQChart(Chart, QSizeF(Width, Height));
  QGraphicsScene Scene;
  Scene.addItem(Q.get());
  // Bars and labels take their places in posted layout events.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Qt::white);
  {
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Scene.render(&Painter, QRectF(0, 0, Width, Height), QRectF(0, 0, Width, Height));
  }
  // A scene deletes the items it still holds, and Q owns this chart; taking it out keeps it from
  // being deleted twice.
  Scene.removeItem(Q.get());
  return Image;
}

}  // namespace

std::unique_ptr<QChart> BuildQChart(const TChart& Chart, QSizeF Size) {
  auto Q = std::make_unique<QChart>();
  // Sized before the build, since the footer is placed from the chart's size.
  Q->resize(Size);
  TChartBuilder B{Chart, nullptr, Q.get(), {}, 0};
  B.Build();
  Q->layout()->activate();
  return Q;
}

QChart* ShownQChart(TChart& Chart) {
  // Redraws even when nothing is pending, so the result matches the model. The view owns the
  // chart, and the pointer ends with the next Redraw.
  Chart.Redraw();
  return ViewOf(&Chart)->chart();
}

// ---- TChart ----

TChart::TChart(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new TChartWidget;
  // The widget has to be attached before Redraw, which reaches it through ViewOf.
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 400, 300);
  SetColor(clWhite);
  Redraw();
}

TChart::~TChart() = default;

TChartSeries* TChart::AddSeries(TChartSeriesKind Kind, const std::u16string& Title) {
  if (Kind >= ChartSeriesKindCount) throw ERangeError();
  FSeries.push_back(std::unique_ptr<TChartSeries>(new TChartSeries(*this, Kind)));
  // The series lives on the heap behind a unique_ptr, so the pointer returned stays good while the
  // list grows, until the series is deleted or the list cleared.
  TChartSeries* S = FSeries.back().get();
  S->FTitle = Title;
  S->FColor = NextStrongColor();
  Changed();
  return S;
}

TChartSeries* TChart::Series(int32_t Index) const {
  if (Index < 0 || Index >= SeriesCount()) throw ERangeError();
  return FSeries[static_cast<size_t>(Index)].get();
}

void TChart::DeleteSeries(int32_t Index) {
  // Called for its range check alone: a bad index raises before erase could use it.
  Series(Index);
  FSeries.erase(FSeries.begin() + Index);
  Changed();
}

void TChart::ClearSeries() {
  FSeries.clear();
  Changed();
}

void TChart::SetTitle(const std::vector<std::u16string>& Lines) {
  FTitle = Lines;
  Changed();
}

void TChart::SetFooter(const std::vector<std::u16string>& Lines) {
  FFooter = Lines;
  Changed();
}

void TChart::SetLegendVisible(bool Value) {
  FLegendVisible = Value;
  Changed();
}

void TChart::SetAxisVisible(bool Value) {
  FAxisVisible = Value;
  Changed();
}

void TChart::SetMarksVisible(bool Value) {
  FMarksVisible = Value;
  Changed();
}

void TChart::SetView3D(bool Value) {
  FView3D = Value;
  Changed();
}

void TChart::SetPieRotation(int32_t Value) {
  // The remainder of a negative number is negative in C++, so a full turn is added before the
  // second one: -90 becomes 270, and 360 becomes 0.
  FPieRotation = ((Value % 360) + 360) % 360;
  Changed();
}

void TChart::SetOtherLimit(double Value) {
  // NaN and infinities become 0, which turns merging off; other values are held to a percentage,
  // so 150 becomes 100.
  FOtherLimit = std::isfinite(Value) ? std::clamp(Value, 0.0, 100.0) : 0.0;
  Changed();
}

TColor TChart::NextStrongColor() {
  FStrongColor = (FStrongColor + 1) % static_cast<int32_t>(std::size(StrongColors));
  return StrongColors[FStrongColor];
}

void TChart::Changed() {
  // While a redraw is queued, further changes need no timer: the redraw reads the model as it
  // stands when it runs.
  if (FPending) return;
  FPending = true;
  // Many changes in a row are drawn once.
  QTimer::singleShot(0, ViewOf(this), [this] {
    // A direct Redraw may have come first and cleared the flag; the chart is then up to date and
    // the timer has nothing to do.
    if (FPending) Redraw();
  });
}

void TChart::Redraw() {
  // Cleared before the build, so that the queued timer, or a caller that checks the flag, does not
  // draw the same state again. The build makes a fresh QChart, and with it any zoom is gone.
  FPending = false;
  TChartWidget* View = ViewOf(this);
  auto Q = std::make_unique<QChart>();
  auto B = std::make_unique<TChartBuilder>(TChartBuilder{*this, this, Q.get(), {}, 0});
  B->Build();
  View->Show(std::move(Q), std::move(B));
}

void TChart::ZoomIn(const TRect& Rect) {
  // A redraw left pending would replace the chart a moment later and lose the zoom set here, so it
  // is carried out first.
  if (FPending) Redraw();
  QChart* Q = ViewOf(this)->chart();
  const QPointF TopLeft = ViewOf(this)->mapToScene(QPoint(Rect.Left, Rect.Top));
  const QPointF BottomRight = ViewOf(this)->mapToScene(QPoint(Rect.Right, Rect.Bottom));
  // Rect is in the view's coordinates and is taken through the scene into the chart's own.
  // Normalizing allows a rectangle dragged from any corner, and one without width or height is
  // ignored below.
  const QRectF Area = QRectF(Q->mapFromScene(TopLeft), Q->mapFromScene(BottomRight)).normalized();
  if (Area.width() > 0 && Area.height() > 0) Q->zoomIn(Area);
}

void TChart::ZoomReset() {
  if (FPending) Redraw();
  ViewOf(this)->chart()->zoomReset();
}

bool TChart::Zoomed() const { return ViewOf(this)->chart()->isZoomed(); }

TPoint TChart::PointPosition(int32_t Series, int32_t Index) const {
  // Position combines the live model with what was recorded at the build, such as the slice
  // indices, so the two must agree before it is asked.
  if (FPending) const_cast<TChart*>(this)->Redraw();
  TChartWidget* View = ViewOf(this);
  QPointF At;
  if (View->Builder() == nullptr || !View->Builder()->Position(Series, Index, At)) return TPoint{-1, -1};
  // The chart's point goes to the scene, then to the viewport, then to the widget, as the viewport
  // need not start at the widget's corner.
  const QPoint InView = View->viewport()->mapTo(View, View->mapFromScene(View->chart()->mapToScene(At)));
  return TPoint{InView.x(), InView.y()};
}

std::vector<uint8_t> TChart::ImageBytes(TChartImageFormat Format, int32_t Width, int32_t Height) const {
  // Drawn afresh from the model, so neither a zoom in the view nor a pending redraw affects the
  // image.
  const QImage Image = DrawImage(*this, Width, Height);
  static constexpr const char* Formats[] = {"PNG", "JPEG", "BMP"};
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  // Formats is indexed by Format and must keep the order of the enumerators. The range test stands
  // first so that an unknown value raises before it is used as an index.
  if (Format > cifBMP || !Image.save(&Buffer, Formats[Format])) throw Exception(u"The chart image could not be made");
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

void TChart::SaveToFile(const std::u16string& FileName, TChartImageFormat Format, int32_t Width, int32_t Height) const {
  // The bytes are complete before the file is touched, so a bad size or format raises with an
  // existing file left as it was.
  const std::vector<uint8_t> Bytes = ImageBytes(Format, Width, Height);
  OSReplaceFile(FileName, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

// ---- TChartPrinter ----

TChartPrinter::TChartPrinter(const TChart& Chart) : FChart(Chart) {
  SetOrientation(poLandscape);
  // PaintPage draws the whole chart whatever the page number, so a second page would repeat the
  // first.
  SetPageCount(1);
}

void TChartPrinter::PaintPage(int32_t Page, TCanvas& Canvas) {
  TPrintJob::PaintPage(Page, Canvas);
  TCanvasTarget* Target = CanvasTargetOf(Canvas);
  if (Target == nullptr) return;
  // Margins wider than the page would give a size of zero or less, which DrawImage refuses; at
  // least 1 is kept. A side above its upper limit still raises.
  const int32_t W = std::max(1, PageWidth() - 2 * Margin), H = std::max(1, PageHeight() - 2 * Margin);
  const QImage Image = DrawImage(FChart, W, H);
  // The image is finished before painting begins, so an exception from DrawImage can't leave a
  // BeginPaint without its EndPaint.
  if (QPainter* P = Target->BeginPaint()) {
    P->drawImage(QPoint(Margin, Margin), Image);
    Target->EndPaint();
  }
}

}  // namespace kvr
