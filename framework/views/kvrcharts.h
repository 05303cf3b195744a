// Charts over SQL: TfwChart runs one SQL text through a query of its own and draws a list of series
// definitions over its rows, each point remembering the record (or linked resource) a click opens;
// TfwChartSeriesList keeps the definitions and the chart's look as a settings text; TfwIDUsageChart is
// the one-row strip of used identity ranges. GUI thread only.
//
// Settings text (INI, CR LF, Booleans 1/0, numbers as plain decimals whatever the user's locale):
//   [General]  DateSaved (short date, not read), SeriesCount, Title, FooterText, View3D, LegendVisible,
//              AxisVisible
//   [Series<n>] for n = 0 .. SeriesCount - 1: ArrowAxisFieldName, XAxisFieldName, YAxisFieldName,
//              CalcOption, SeriesType, Title, Color (decimal 0x00BBGGRR), ShowMarks
// Read defaults: SeriesCount 0, the three switches 1, a series' Title the chart title, Color 15780518;
// sections past SeriesCount are ignored. A text that is empty or only blanks clears the list.
#pragma once

#include "framework/data/fwmemini.h"
#include "framework/dialogs/fwservices.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/charts/uichart.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TfwChartMenu;
class TfwChartSeriesDesignForm;
class TfwIDTableNameResStrStore;
class TfwListGridForm;
class TfwPopupMenu;
class TfwQuery;
class TMenuItem;

// Stored as these numbers; the series editor lists them in this order.
enum TChartSeriesType : uint8_t {
  cstArea,
  cstArrow,
  cstBubble,
  cstHorizBar,
  cstHorizMultibar,
  cstLine,
  // Drawn concentrically with the chart's other pies.
  cstMultiPie,
  cstPie,
  cstVertBar,
  cstVertMultibar,
  cstXY
};
inline constexpr int32_t ChartSeriesTypeCount = 11;
// The editor's caption of each kind, by number.
const std::u16string& ChartSeriesTypeCaption(TChartSeriesType aType);

// How a series' points come from the rows: one per row, a five-row moving average, or none.
enum TChartCalcOption : uint8_t { stSeries, stAVGSeries, stNone };

inline constexpr TColor fwChartDefaultSeriesColor = 0x008000;
// The colour a series section without "Color" reads as.
inline constexpr TColor fwChartReadDefaultColor = 0xF0CAA6;

// One series definition.
class TfwChartSeries : public TObject {
 public:
  std::u16string ClassName() const override { return u"TfwChartSeries"; }
  // The labels of the arrow, bubble and XY kinds.
  std::u16string ArrowAxisFieldName;
  std::u16string XAxisFieldName;
  std::u16string YAxisFieldName;
  TChartCalcOption CalcOption = stSeries;
  TChartSeriesType SeriesType = cstArea;
  std::u16string Title = u"-unnamed-";
  // clNone: the chart picks one from its colour cycles.
  TColor Color = fwChartDefaultSeriesColor;
  bool ShowMarks = false;
};

// The definitions (entry text: the title when added; object: the owned TfwChartSeries) and the look.
class TfwChartSeriesList : public TStringList {
 public:
  TfwChartSeriesList();
  ~TfwChartSeriesList() override;
  std::u16string ClassName() const override { return u"TfwChartSeriesList"; }

  // Adds aMyChartSeries (now owned) under aName.
  void AddChartSeries(const std::u16string& aName, TfwChartSeries* aMyChartSeries);
  // A new definition with the defaults, added under its title.
  TfwChartSeries* AddChartSeries();
  // Frees every definition; the look back to a new list's (axes shown, the rest off or empty).
  void Clear() override;
  // Raises ERangeError outside the list.
  TfwChartSeries* ChartSeries(int32_t Index) const;
  TfwChartSeries* GetChartSeries(int32_t Index) const { return ChartSeries(Index); }

  // The settings text built from the list, and the list rebuilt from one (see the top of this file).
  std::u16string ObjectProperties();
  void SetObjectProperties(std::u16string_view Value);

  std::u16string Title, FooterText;
  bool View3D = false, LegendVisible = false, AxisVisible = true, MarksVisible = false;

 private:
  TfwMemIni FIni;
};

class TfwChart : public TChart, public ISaveable {
 public:
  // The look set, aChartTitle as the title line, aOwner the parent (when a control), the query, settings and series
  // list made. The design menu holds "Clear Data Series" and "Design Chart".
  TfwChart(TComponent* aOwner, const std::u16string& aChartTitle);
  ~TfwChart() override;
  std::u16string ClassName() const override { return u"TfwChart"; }

  // ISaveable: the chart's own settings object.
  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // The definitions of resource SaveID (from the resource cache); drawn when the query next opens.
  void LoadSettings() override;
  // Stores the list (with the chart's present look) in Resources row SaveID and says "Chart settings
  // saved."; a failing update shows its error instead. Without a SaveID nothing is stored.
  void SaveSettings() override;
  virtual void SaveChartClick(TObject* Sender);

  int32_t SaveID() const { return FSaveID; }
  // Ignored below 1; a new value clears the list and loads its settings. Adds "Save Settings" to the
  // design menu once.
  void SetSaveID(int32_t Value);
  const std::u16string& SQLStr() const { return FSQLStr; }
  // Stores the text and runs it (formatted with ID when ID is at least 1); the rows rebuild the chart.
  void SetSQLStr(const std::u16string& Value);

  // Rebuilds every drawn series from the definitions over the query's rows (the query's after-open).
  void OpenQUpdateSeries(TDataSet& aDataset);
  // One drawn series for the definition, filled from the query's rows.
  void AddChartSeries(TfwChartSeries& aMyChartSeries);
  // Axes shown, title and footer emptied, legend hidden, every drawn series and link store gone; the
  // definitions stay.
  void Clear();
  void ClearDataSeriesClick(TObject* Sender);
  // The series editor over the query's fields; "No data, or data not opened, cannot continue" without
  // rows. A change rebuilds the chart and marks it unsaved.
  void ShowChartDesigner(TObject* Sender);
  // The shared filter dialog over an open query, then the rebuild.
  void FilterDataClick(TObject* Sender);
  void RefreshDataClick(TObject* Sender);
  // A value with a label on the first drawn series (made as a vertical bar series when there is none).
  void Add(double aValue, const std::u16string& aCaption, TColor aColor);
  void Add(double aValue, const std::u16string& aCaption);
  // A pie of the part ("Used Part") and the rest of the whole ("Remainder"); a part above the whole
  // leaves the pie empty.
  void PercentUsedPie(double aPartValue, double aWholeValue);
  // The chart on one landscape page through the print job's preview.
  void Print();

  // What a click on point aPoint of drawn series aSeries does (the pointer's click calls this).
  void ClickValue(int32_t aSeries, int32_t aPoint);

  TfwQuery* Q() const { return FQ; }
  TfwChartSeriesList& ChartSeriesList() { return *FChartSeriesList; }
  // The link store of each drawn series, by series index: rebuilt with the series.
  TStringList& IDTableLinkList() { return FIDTableLinkList; }
  TfwPopupMenu* pmDesignChart() const { return FpmDesignChart; }
  TfwChartMenu* OptionsMenu() const { return FOptionsMenu; }
  TfwChartSeriesDesignForm* ChartDesignForm() const { return FChartDesignForm; }
  TfwListGridForm* GridForm() const { return FGridForm; }

  int32_t ID = 0;
  std::u16string TargetTableName;
  bool NeedToSave = false;
  int32_t NiceColorNumber = 0, StrongColorNumber = 0;
  TChartSeries *BarSeries = nullptr, *VertSeries = nullptr, *LineSeries = nullptr, *PieSeries = nullptr;

  TColor NextNiceColor();
  TColor NextStrongColor();

 private:
  void RefreshChartData();
  TChartSeries* RegisterSeries(TChartSeriesKind aKind, const std::u16string& aTitle);
  void RecordLink(TDataSet& aDataset);
  void PlainFill(TChartSeries& aSeries, const TfwChartSeries& aDef);
  void AveragedFill(TChartSeries& aSeries, const TfwChartSeries& aDef);
  void XYFill(TChartSeries& aSeries, const TfwChartSeries& aDef);
  TChartSeries* QuickAdd(TChartSeriesKind aKind);
  void DesignMenuPopup(TObject* Sender);

  std::unique_ptr<TfwMemIni> FIni;
  std::unique_ptr<TfwChartSeriesList> FChartSeriesList;
  TStringList FIDTableLinkList{true};
  TfwQuery* FQ = nullptr;
  TfwPopupMenu* FpmDesignChart = nullptr;
  TfwChartMenu* FOptionsMenu = nullptr;
  TfwChartSeriesDesignForm* FChartDesignForm = nullptr;
  TfwListGridForm* FGridForm = nullptr;
  int32_t FSaveID = 0;
  std::u16string FSQLStr;
};

// One bar per range from 0 to a maximum: FullColor where the range's value is above 0, PartFullColor
// where it has a row with no value, white where it has none.
class TfwIDUsageChart : public TChart {
 public:
  explicit TfwIDUsageChart(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwIDUsageChart"; }

  // Fills the strip from aDataset's current row on (integer "Range" ascending, numeric "Value");
  // a negative aMaxValue leaves it empty.
  void Execute(TDataSet& aDataset, int32_t aMaxValue);

  TChartSeries* MainSeries() const { return FMainSeries; }
  TfwPopupMenu* pm() const { return Fpm; }
  TColor FullColor = 0xFF0000;
  TColor PartFullColor = 0x008000;

 private:
  TChartSeries* FMainSeries = nullptr;
  TfwPopupMenu* Fpm = nullptr;
};

}  // namespace kvr
