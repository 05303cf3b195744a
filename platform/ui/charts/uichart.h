// The chart control: series of points (value, label, colour) drawn in one of eleven kinds over Qt
// Charts, with title and footer lines, legend, axes, value marks, a 3D flag, pie rotation and an "other"
// slice limit, a click event naming the series and point, zoom, and output as PNG, JPEG or BMP and as a
// print job. The control keeps its own model and draws it anew after each change; Qt Charts has no 3D,
// so the 3D flag only shades bars. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

// Stored as these numbers.
enum TChartSeriesKind : uint8_t {
  // Stacked on the area series before it.
  ckArea,
  // A thin bar with a head from From to Value at each point's place.
  ckArrow,
  // A point at (X, Value) scaled by Size.
  ckBubble,
  ckHorizBar,
  ckHorizStackedBar,
  // Drawn with a pen 4 pixels wide.
  ckLine,
  // A ring around the pies before it.
  ckConcentricPie,
  ckPie,
  // The category labels broken onto several lines at their blanks.
  ckVertBar,
  ckVertStackedBar,
  // A circle at (X, Value).
  ckXY
};
inline constexpr int32_t ChartSeriesKindCount = 11;

enum TChartImageFormat : uint8_t { cifPNG, cifJPEG, cifBMP };

struct TChartPoint {
  double Value = 0;
  std::u16string Label;
  // clNone: the series colour (each pie slice takes the next of the chart's slice colours). Bars take
  // their series colour whatever their points say: Qt colours a bar set as one.
  TColor Color = clNone;
  // The horizontal place of XY and bubble points; the others are placed by their order.
  double X = 0;
  // A bubble's radius in pixels.
  double Size = 0;
  // Where an arrow starts.
  double From = 0;
};

class TChart;

class TChartSeries {
 public:
  TChartSeries(const TChartSeries&) = delete;
  TChartSeries& operator=(const TChartSeries&) = delete;

  TChartSeriesKind Kind() const { return FKind; }
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  // clNone: one from the chart's colour cycle, chosen when the series is added.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ShowMarks() const { return FShowMarks; }
  void SetShowMarks(bool Value);

  // Answer the new point's index.
  int32_t Add(double Value, const std::u16string& Label, TColor Color = clNone);
  int32_t AddXY(double X, double Value, const std::u16string& Label = {}, TColor Color = clNone);
  int32_t AddBubble(double X, double Value, double Size, const std::u16string& Label = {});
  int32_t AddArrow(double From, double To, const std::u16string& Label = {});
  int32_t Count() const { return static_cast<int32_t>(FPoints.size()); }
  // Raises ERangeError outside 0 to Count - 1.
  const TChartPoint& Point(int32_t Index) const;
  void Clear();

 private:
  friend class TChart;
  TChartSeries(TChart& Chart, TChartSeriesKind Kind) : FChart(Chart), FKind(Kind) {}
  int32_t AddPoint(TChartPoint P);
  TChart& FChart;
  TChartSeriesKind FKind;
  std::u16string FTitle;
  TColor FColor = clNone;
  bool FShowMarks = false;
  std::vector<TChartPoint> FPoints;
};

// Told the series and the point index of a clicked value (a pie's "other" slice is point -1).
using TChartClickEvent = std::function<void(TObject* Sender, int32_t Series, int32_t Point)>;

class TChart : public TWinControl {
 public:
  explicit TChart(TComponent* AOwner);
  ~TChart() override;
  std::u16string ClassName() const override { return u"TChart"; }

  // ---- Series ----
  // Adds a series of Kind; raises ERangeError for a kind outside the eleven. Owned by the chart.
  TChartSeries* AddSeries(TChartSeriesKind Kind, const std::u16string& Title = {});
  int32_t SeriesCount() const { return static_cast<int32_t>(FSeries.size()); }
  // Raises ERangeError outside 0 to SeriesCount - 1.
  TChartSeries* Series(int32_t Index) const;
  void DeleteSeries(int32_t Index);
  void ClearSeries();

  // ---- Look ----
  const std::vector<std::u16string>& Title() const { return FTitle; }
  void SetTitle(const std::vector<std::u16string>& Lines);
  const std::vector<std::u16string>& Footer() const { return FFooter; }
  void SetFooter(const std::vector<std::u16string>& Lines);
  bool LegendVisible() const { return FLegendVisible; }
  void SetLegendVisible(bool Value);
  bool AxisVisible() const { return FAxisVisible; }
  void SetAxisVisible(bool Value);
  // Value marks on every series, besides those whose own ShowMarks is set.
  bool MarksVisible() const { return FMarksVisible; }
  void SetMarksVisible(bool Value);
  bool View3D() const { return FView3D; }
  void SetView3D(bool Value);
  // Degrees counter-clockwise from three o'clock where the first slice of each pie starts.
  int32_t PieRotation() const { return FPieRotation; }
  void SetPieRotation(int32_t Value);
  // Slices below this percentage of their pie's total are drawn as one slice "Other" (0: none).
  double OtherLimit() const { return FOtherLimit; }
  void SetOtherLimit(double Value);

  // ---- Zoom ----
  // Shows the part of the plot inside Rect (the chart's coordinates); ZoomReset shows the whole again.
  void ZoomIn(const TRect& Rect);
  void ZoomReset();
  bool Zoomed() const;

  // ---- Hit and output ----
  // Where point Index of series Series is drawn, in the chart's coordinates: the middle of its bar, its
  // marker, its slice's middle; (-1, -1) when it is not drawn.
  TPoint PointPosition(int32_t Series, int32_t Index) const;
  // The chart drawn at Width × Height in Format; raises Exception for a size below 1 or past 10,000.
  std::vector<uint8_t> ImageBytes(TChartImageFormat Format, int32_t Width, int32_t Height) const;
  // The same written to FileName (made whole or not at all); raises Exception when it cannot be.
  void SaveToFile(const std::u16string& FileName, TChartImageFormat Format, int32_t Width, int32_t Height) const;

  TChartClickEvent OnClickSeries;

  // Draws the model now instead of at the next pass of the event loop.
  void Redraw();

 private:
  friend class TChartSeries;
  friend struct TChartBuilder;
  void Changed();
  TColor NextStrongColor();
  std::vector<std::unique_ptr<TChartSeries>> FSeries;
  std::vector<std::u16string> FTitle, FFooter;
  bool FLegendVisible = false, FAxisVisible = true, FMarksVisible = false, FView3D = false;
  int32_t FPieRotation = 0;
  double FOtherLimit = 0;
  int32_t FStrongColor = 0;
  bool FPending = false;
};

// Prints the chart on one landscape page, drawn at the page's size less a margin.
class TChartPrinter : public TPrintJob {
 public:
  explicit TChartPrinter(const TChart& Chart);
  void PaintPage(int32_t Page, TCanvas& Canvas) override;

 private:
  const TChart& FChart;
  static constexpr int32_t Margin = 40;
};

}  // namespace kvr
