/*
 * Draws charts from the rows of a query according to a list of series definitions, and keeps that
 * list as INI text in a resource record. Setting the SQL or refreshing runs the query, whose
 * after-open handler clears the chart and draws each definition again. While a series fills, a
 * parallel list gathers the row ids and table names behind its points, and a click on a point uses
 * them to open a record or a grid. Series and link lists must be added and cleared together,
 * because both are addressed by the same series index. A separate small chart colours used value
 * ranges.
 */
#include "framework/views/kvrcharts.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrchartpanel.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"

#include <array>
#include <cctype>
#include <vector>

namespace kvr {

namespace {

// Pale and mixed colours for pie slices, arrows, bubbles and values added without a colour.
// NextNiceColor takes them in this order; a size larger than the number of entries would add zero
// colours at the end.
constexpr std::array<TColor, 24> NiceColors = {0xF1D5C6, 0xDCCFD7, 0xCAE7F3, 0xDED3EB, 0xCAF3D8, 0xFFC8C8,
                                               0xA8DEDF, 0xDCDCC0, 0xF9CCD9, 0xD4D4D4, 0x000080, 0xDFDFCC,
                                               0xF0CAA6, 0xF5F0FF, 0x800000, 0xCCDFDF, 0x808000, 0x808080,
                                               0xDFCCDF, 0xC0DCC0, 0xCDFAFF, 0xFFF8F0, 0xFF00FF, 0xFFFF00};
// Colours for plain, averaged and XY series whose definition has clNone.
constexpr std::array<TColor, 9> StrongColors = {0x004477, 0x008000, 0x774400, 0x000080, 0x808000,
                                                0x447700, 0x0077CC, 0x770044, 0x800000};

// The section holding the chart-wide settings. Writing and reading share it, so changing it would
// make stored texts read as having no series.
constexpr char16_t General[] = u"General";

// Sections are numbered from zero, so three series occupy Series0, Series1 and Series2.
std::u16string SeriesSection(int32_t N) { return u"Series" + IntToStr(N); }

// An INI value holds one line: the lines of a multi-line title are joined by blanks.
std::u16string OneLine(std::u16string_view Text) {
  std::u16string Line;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\r' || C == u'\n') {
      // A CR LF pair counts as one break: "A\r\nB" becomes "A B", while two line feeds in a row
      // give two blanks.
      if (C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
      Line += u' ';
    } else {
      Line += C;
    }
  }
  return Line;
}

// Control characters count as blanks too, and an empty text gives true.
bool OnlyBlanks(std::u16string_view Text) {
  for (char16_t C : Text)
    if (C > u' ') return false;
  return true;
}

// The numeric value of a column, 0 when the column is missing or holds no number.
double NumberOf(TDataSet& aDataset, const std::u16string& aFieldName) {
  TField* F = aDataset.FindField(aFieldName);
  if (F == nullptr || F->IsNull()) return 0;
  try {
    return F->AsFloat();
  } catch (const std::exception&) {
    return 0;
  }
}

// A missing column gives an empty text, so optional columns such as labels need no test by the
// callers.
std::u16string TextOf(TDataSet& aDataset, const std::u16string& aFieldName) {
  TField* F = aDataset.FindField(aFieldName);
  return F != nullptr ? F->AsString() : std::u16string();
}

// The drawn kind is numbered as the stored one.
TChartSeriesKind KindOf(TChartSeriesType aType) { return static_cast<TChartSeriesKind>(aType); }

}  // namespace

// The captions stand in the order of the enumeration, so a type inserted there needs its caption
// at the same place. The array is static because a reference into it is returned; a value outside
// it throws.
const std::u16string& ChartSeriesTypeCaption(TChartSeriesType aType) {
  static const std::array<std::u16string, ChartSeriesTypeCount> Captions = {
      u"Area", u"Arrow", u"Bubble", u"Horizontal Bar", u"Horizontal Stacked Bar", u"Line", u"Pie",
      u"Stacked Pie", u"Vertical Bar", u"Vertical Stacked Bar", u"XY"};
  return Captions.at(aType);
}

// ---- TfwChartSeriesList ----

TfwChartSeriesList::TfwChartSeriesList() : TStringList(true) {}

TfwChartSeriesList::~TfwChartSeriesList() = default;

void TfwChartSeriesList::AddChartSeries(const std::u16string& aName, TfwChartSeries* aMyChartSeries) {
  Add(aName, aMyChartSeries);
}

// Returns the new definition already entered in the list, so the caller fills in its fields
// afterwards.
TfwChartSeries* TfwChartSeriesList::AddChartSeries() {
  auto* S = new TfwChartSeries;
  AddChartSeries(S->Title, S);
  return S;
}

// Resets the chart-wide settings along with the entries, since SetObjectProperties relies on this
// for a blank text.
void TfwChartSeriesList::Clear() {
  TStringList::Clear();
  Title.clear();
  FooterText.clear();
  View3D = false;
  LegendVisible = false;
  AxisVisible = true;
  MarksVisible = false;
}

// The cast is unchecked: nothing but TfwChartSeries objects may be put in this list.
TfwChartSeries* TfwChartSeriesList::ChartSeries(int32_t Index) const {
  return static_cast<TfwChartSeries*>(Objects(Index));
}

std::u16string TfwChartSeriesList::ObjectProperties() {
  // Emptied first, otherwise the sections of series deleted since the last call would stay in the
  // text.
  FIni.Clear();
  FIni.WriteString(General, u"DateSaved", DateToStr(Clock().Now()));
  // The reader loops up to this count, so it must agree with the number of sections written below.
  FIni.WriteInteger(General, u"SeriesCount", Count());
  FIni.WriteString(General, u"Title", OneLine(Title));
  FIni.WriteString(General, u"FooterText", OneLine(FooterText));
  FIni.WriteBool(General, u"View3D", View3D);
  FIni.WriteBool(General, u"LegendVisible", LegendVisible);
  FIni.WriteBool(General, u"AxisVisible", AxisVisible);
  for (int32_t N = 0; N < Count(); ++N) {
    const TfwChartSeries& S = *ChartSeries(N);
    const std::u16string Section = SeriesSection(N);
    FIni.WriteString(Section, u"ArrowAxisFieldName", S.ArrowAxisFieldName);
    FIni.WriteString(Section, u"XAxisFieldName", S.XAxisFieldName);
    FIni.WriteString(Section, u"YAxisFieldName", S.YAxisFieldName);
    FIni.WriteInteger(Section, u"CalcOption", S.CalcOption);
    FIni.WriteInteger(Section, u"SeriesType", S.SeriesType);
    FIni.WriteString(Section, u"Title", OneLine(S.Title));
    FIni.WriteInteger(Section, u"Color", S.Color);
    FIni.WriteBool(Section, u"ShowMarks", S.ShowMarks);
  }
  return FIni.AsString();
}

// Replaces the whole list with what the text describes. A blank text ends with the empty list and
// the settings of Clear.
void TfwChartSeriesList::SetObjectProperties(std::u16string_view Value) {
  Clear();
  if (OnlyBlanks(Value)) return;
  FIni.SetAsString(Value);
  const int32_t SeriesCount = FIni.ReadInteger(General, u"SeriesCount", 0);
  Title = FIni.ReadString(General, u"Title", u"");
  FooterText = FIni.ReadString(General, u"FooterText", u"");
  // These defaults apply to a text that lacks the keys, and they differ from Clear: such a text
  // turns 3D and the legend on, while a blank text leaves both off.
  View3D = FIni.ReadBool(General, u"View3D", true);
  LegendVisible = FIni.ReadBool(General, u"LegendVisible", true);
  AxisVisible = FIni.ReadBool(General, u"AxisVisible", true);
  for (int32_t N = 0; N < SeriesCount; ++N) {
    const std::u16string Section = SeriesSection(N);
    auto* S = new TfwChartSeries;
    S->ArrowAxisFieldName = FIni.ReadString(Section, u"ArrowAxisFieldName", u"");
    S->XAxisFieldName = FIni.ReadString(Section, u"XAxisFieldName", u"");
    S->YAxisFieldName = FIni.ReadString(Section, u"YAxisFieldName", u"");
    // Numbers outside the enumerations fall back to stSeries here and to cstArea below; a stored
    // type of -1, for example, is read as an area. Later code casts the type to a drawn kind and
    // indexes the captions with it, so it must be in range.
    const int32_t Calc = FIni.ReadInteger(Section, u"CalcOption", stSeries);
    S->CalcOption = Calc >= stSeries && Calc <= stNone ? static_cast<TChartCalcOption>(Calc) : stSeries;
    const int32_t Type = FIni.ReadInteger(Section, u"SeriesType", cstArea);
    S->SeriesType = Type >= 0 && Type < ChartSeriesTypeCount ? static_cast<TChartSeriesType>(Type) : cstArea;
    // A series without a title of its own takes the chart's, which is why the chart title is read
    // before this loop.
    S->Title = FIni.ReadString(Section, u"Title", Title);
    S->Color = FIni.ReadInteger(Section, u"Color", fwChartReadDefaultColor);
    S->ShowMarks = FIni.ReadBool(Section, u"ShowMarks", false);
    AddChartSeries(S->Title, S);
  }
}

// ---- TfwChart ----

TfwChart::TfwChart(TComponent* aOwner, const std::u16string& aChartTitle)
    : TChart(aOwner),
      FIni(std::make_unique<TfwMemIni>()),
      FChartSeriesList(std::make_unique<TfwChartSeriesList>()) {
  SetColor(clWhite);
  SetLegendVisible(false);
  SetAxisVisible(false);
  SetView3D(false);
  SetAlign(alClient);
  if (!aChartTitle.empty()) SetTitle({aChartTitle});
  if (auto* P = dynamic_cast<TWinControl*>(aOwner)) SetParent(P);
  OnClickSeries = [this](TObject*, int32_t aSeries, int32_t aPoint) { ClickValue(aSeries, aPoint); };
  FQ = Make<TfwQuery>(this);
  // Opening the query is what draws the chart, so setting the SQL and refreshing need no drawing
  // call of their own.
  FQ->AfterOpen = [this](TDataSet& D) { OpenQUpdateSeries(D); };
  FOptionsMenu = TfwChartMenu::Create(this);
  FpmDesignChart = Make<TfwPopupMenu>(this);
  FpmDesignChart->AddItem(u"Clear Data Series", [this](TObject* S) { ClearDataSeriesClick(S); },
                          u"Click here to completely clear the chart of all lines / series", 105, true);
  FpmDesignChart->AddItem(u"Design Chart", [this](TObject* S) { ShowChartDesigner(S); },
                          u"Click here to open a window allowing you to add new data to the chart", 155, true);
  FpmDesignChart->OnPopup = [this](TObject* S) { DesignMenuPopup(S); };
}

TfwChart::~TfwChart() {
  // The query's after-open must not reach a half-destroyed chart.
  if (FQ != nullptr) FQ->AfterOpen = nullptr;
}

void TfwChart::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

// Fills only the definitions, from the cached resource. The visible chart follows at the next
// OpenQUpdateSeries.
void TfwChart::LoadSettings() { FChartSeriesList->SetObjectProperties(ResByID(FSaveID)->ObjectProperties); }

// Copies the title, footer and switches shown on the chart into the list, then stores the list's
// text. The series definitions are already in the list. Without a save id the list is updated but
// nothing is written to the database.
void TfwChart::SaveSettings() {
  NeedToSave = false;
  TfwChartSeriesList& L = *FChartSeriesList;
  L.AxisVisible = AxisVisible();
  std::u16string TitleText;
  // The list keeps the line breaks in memory; only the stored text has them turned into blanks.
  for (size_t I = 0; I < Title().size(); ++I) TitleText += (I ? u"\r\n" : u"") + Title()[I];
  L.Title = TitleText;
  L.View3D = View3D();
  L.LegendVisible = LegendVisible();
  std::u16string FooterText;
  for (size_t I = 0; I < Footer().size(); ++I) FooterText += (I ? u"\r\n" : u"") + Footer()[I];
  L.FooterText = FooterText;
  if (FSaveID > 0) {
    const std::u16string Text = L.ObjectProperties();
    try {
      TfwQuery* EQ = ExecQ();
      EQ->CloseUnprepare();
      EQ->SetSQLText(FormatValues(u" UPDATE \"Resources\" SET ObjectProperties = :ObjProp  WHERE ID = %d ", FSaveID));
      // Bound as a parameter because the text has many lines and its titles may contain quotes,
      // which would break a literal in the statement.
      EQ->ParamByName(u"ObjProp")->SetAsMemo(Text);
      EQ->ExecSQL();
      EQ->CloseUnprepare();
    } catch (const std::exception& E) {
      // The text is still unsaved: the user must see why, not a note that it was saved.
      NeedToSave = true;
      ShowMessage(u"Unable to save the chart settings:\r" + fwErrorText(E));
      return;
    }
    // Later loads read the resource cache.
    TfwResource* R = ResByID(FSaveID);
    // The cache is changed only after the update succeeded. The id is compared so that the text is
    // not put on a resource other than the one saved.
    if (R->ID == FSaveID) R->ObjectProperties = Text;
    ShowTimedMessage(u"Chart settings saved.");
  }
}

void TfwChart::SaveChartClick(TObject*) { SaveSettings(); }

// Ties the chart to a resource and reads its definitions. Values below 1 are ignored, and
// repeating the current id does not reload, so unsaved changes to the list survive.
void TfwChart::SetSaveID(int32_t Value) {
  if (Value < 1) return;
  if (Value != FSaveID) {
    FSaveID = Value;
    FChartSeriesList->Clear();
    LoadSettings();
  }
  // The caption lookup keeps a second call from adding the item again.
  if (FpmDesignChart->ItemByCaption(u"Save Settings") == nullptr) {
    FpmDesignChart->AddSpacer();
    TMenuItem* Item = FpmDesignChart->AddItem(u"Save Settings", [this](TObject* S) { SaveChartClick(S); },
                                              u"Save the layout and series of the chart as they are at present", 60,
                                              false);
    (void)Item;
  }
}

void TfwChart::SetSQLStr(const std::u16string& Value) {
  FSQLStr = Value;
  RefreshChartData();
}

// Drops the drawn series with their links and any filter, then runs the SQL; the after-open
// handler draws the result. Without the reset, a filter set for the earlier rows would still
// apply. With an ID of at least 1, the SQL first passes through ReplaceBOText.
void TfwChart::RefreshChartData() {
  ClearSeries();
  FIDTableLinkList.Clear();
  FQ->SetFiltered(false);
  FQ->SetFilterText(u"");
  FQ->RefreshData(ID < 1 ? FSQLStr : TfwQuery::ReplaceBOText(FSQLStr, ID, u""));
}

// Clear comes first because it resets the title, footer, legend and axis that are set next, and
// because definitions would otherwise be drawn a second time. It leaves the definition list alone,
// so the loop still has its entries.
void TfwChart::OpenQUpdateSeries(TDataSet&) {
  Clear();
  const TfwChartSeriesList& L = *FChartSeriesList;
  if (!L.Title.empty()) SetTitle({L.Title});
  if (!L.FooterText.empty()) SetFooter({L.FooterText});
  SetLegendVisible(L.LegendVisible);
  SetView3D(L.View3D);
  SetAxisVisible(L.AxisVisible);
  SetMarksVisible(L.MarksVisible);
  for (int32_t I = 0; I < L.Count(); ++I) AddChartSeries(*L.ChartSeries(I));
}

// Adds a link store and a drawn series as a pair, so that the store's index equals the series
// index ClickValue receives. The kind depends on the query's columns: ResourceName wins over
// TableName and LinkTable, and with none of them it is Unknown.
TChartSeries* TfwChart::RegisterSeries(TChartSeriesKind aKind, const std::u16string& aTitle) {
  auto* Store = new TfwIDTableNameResStrStore;
  std::u16string Kind = u"Unknown";
  if (FQ->FindField(u"ResourceName") != nullptr)
    Kind = u"Resource";
  else if (FQ->FindField(u"TableName") != nullptr || FQ->FindField(u"LinkTable") != nullptr)
    Kind = u"BusinessObject";
  FIDTableLinkList.Add(Kind, Store);
  return AddSeries(aKind, aTitle);
}

// Notes what the current row leads to when its point is clicked. The table comes from TableName,
// else LinkTable, else TargetTableName. Rows without an ID, or with neither a table nor a resource
// name, are not noted.
void TfwChart::RecordLink(TDataSet& aDataset) {
  TField* IDField = aDataset.FindField(u"ID");
  const int32_t RowID = IDField != nullptr && !IDField->IsNull() ? IDField->AsInteger() : -1;
  std::u16string TableName;
  if (aDataset.FindField(u"TableName") != nullptr)
    TableName = TextOf(aDataset, u"TableName");
  else if (aDataset.FindField(u"LinkTable") != nullptr)
    TableName = TextOf(aDataset, u"LinkTable");
  else
    TableName = TargetTableName;
  const std::u16string Text = TextOf(aDataset, u"ResourceName");
  // The last store belongs to the series being filled, because RegisterSeries has just appended
  // it.
  if (RowID != -1 && (!TableName.empty() || !Text.empty()) && FIDTableLinkList.Count() > 0)
    static_cast<TfwIDTableNameResStrStore*>(FIDTableLinkList.Objects(FIDTableLinkList.Count() - 1))
        ->AddIDTableNameContent(RowID, TableName, Text);
}

// Draws one definition from the open query by walking all its rows, and does nothing while the
// query is closed. The query cursor is left at the end.
void TfwChart::AddChartSeries(TfwChartSeries& aMyChartSeries) {
  TfwChartSeries& D = aMyChartSeries;
  TDataSet& Rows = *FQ;
  if (!Rows.Active()) return;
  TColor SeriesColor = D.Color;
  // The chosen colour is not written back. The definition keeps clNone, so a later redraw takes
  // the next colour in the rotation.
  if ((D.SeriesType == cstArrow || D.SeriesType == cstBubble) && SeriesColor == clNone) SeriesColor = NextNiceColor();
  TChartSeries& S = *RegisterSeries(KindOf(D.SeriesType), D.Title);
  // Keeps controls bound to the query from following the cursor while the rows are walked.
  TControlsDisabled Quiet(Rows);
  switch (D.SeriesType) {
    case cstArrow: {
      S.SetColor(SeriesColor);
      for (Rows.First(); !Rows.Eof(); Rows.Next()) {
        S.AddArrow(NumberOf(Rows, D.XAxisFieldName), NumberOf(Rows, D.YAxisFieldName),
                   TextOf(Rows, D.ArrowAxisFieldName));
        RecordLink(Rows);
      }
      break;
    }
    case cstBubble:
      S.SetColor(SeriesColor);
      for (Rows.First(); !Rows.Eof(); Rows.Next()) {
        // The Y value also sets the bubble's size: Y 40 and X 7 give a bubble at 40 across and 7
        // up, with size 2.
        const double Y = NumberOf(Rows, D.YAxisFieldName);
        // The horizontal place comes from the Y column and the vertical from the X column.
        S.AddBubble(Y, NumberOf(Rows, D.XAxisFieldName), Y / 20, TextOf(Rows, D.ArrowAxisFieldName));
        RecordLink(Rows);
      }
      break;
    case cstMultiPie:
    case cstPie:
      SetOtherLimit(2);
      // Pies show marks whatever the definition says, and each slice takes its own colour, so the
      // definition's colour is not used.
      S.SetShowMarks(true);
      for (Rows.First(); !Rows.Eof(); Rows.Next()) {
        S.Add(NumberOf(Rows, D.YAxisFieldName), TextOf(Rows, D.XAxisFieldName), NextNiceColor());
        RecordLink(Rows);
      }
      break;
    case cstXY:
      XYFill(S, D);
      break;
    // Areas, bars and lines. A calculation option other than the two handled here leaves the
    // registered series without points, but it still holds its place in the index.
    default:
      S.SetShowMarks(D.ShowMarks);
      S.SetTitle(D.Title);
      if (D.CalcOption == stSeries)
        PlainFill(S, D);
      else if (D.CalcOption == stAVGSeries)
        AveragedFill(S, D);
      // Ends an earlier zoom, which might not cover the new points.
      ZoomReset();
      Redraw();
      break;
  }
}

// One point for each row, with the X column as its label.
void TfwChart::PlainFill(TChartSeries& aSeries, const TfwChartSeries& aDef) {
  TDataSet& Rows = *FQ;
  aSeries.Clear();
  aSeries.SetTitle(aDef.Title);
  aSeries.SetColor(aDef.Color == clNone ? NextStrongColor() : aDef.Color);
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    aSeries.Add(NumberOf(Rows, aDef.YAxisFieldName), TextOf(Rows, aDef.XAxisFieldName));
    RecordLink(Rows);
  }
}

// Draws a moving average over five rows, each point labelled by the last row of its window. Y
// values 1 to 6 give two points: 15 / 5 = 3 at the fifth row, then (15 - 1 + 6) / 5 = 4 at the
// sixth. No links are recorded, since a point stands for several rows.
void TfwChart::AveragedFill(TChartSeries& aSeries, const TfwChartSeries& aDef) {
  constexpr size_t Window = 5;
  TDataSet& Rows = *FQ;
  aSeries.Clear();
  aSeries.SetTitle(aDef.Title);
  aSeries.SetColor(aDef.Color == clNone ? NextStrongColor() : aDef.Color);
  // The last five values in a ring; fewer than five rows give no point.
  std::array<double, Window> Last{};
  size_t Seen = 0;
  double Sum = 0;
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    const double Value = NumberOf(Rows, aDef.YAxisFieldName);
    // Once the ring is full, this slot holds the value from five rows ago, which must leave the
    // sum before it is overwritten.
    double& Slot = Last[Seen % Window];
    if (Seen >= Window) Sum -= Slot;
    Slot = Value;
    Sum += Value;
    ++Seen;
    if (Seen >= Window) aSeries.Add(Sum / Window, TextOf(Rows, aDef.XAxisFieldName));
  }
}

// Plots numeric X values as they are. Text and date columns become categories, numbered from 1 in
// row order, with the text as label.
void TfwChart::XYFill(TChartSeries& aSeries, const TfwChartSeries& aDef) {
  TDataSet& Rows = *FQ;
  aSeries.Clear();
  aSeries.SetTitle(aDef.Title);
  aSeries.SetColor(aDef.Color == clNone ? NextStrongColor() : aDef.Color);
  TField* X = Rows.FindField(aDef.XAxisFieldName);
  const bool Categories = X != nullptr && (X->DataType() == ftString || X->DataType() == ftFixedChar ||
                                           X->DataType() == ftDate);
  int32_t Position = 0;
  std::u16string Previous;
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    if (Categories) {
      const std::u16string Text = X->AsString();
      // Only neighbouring rows with the same text share a position: A, A, B, A gives 1, 1, 2, 3,
      // so grouping needs sorted rows. The test for 0 puts the first row at 1 even when its text
      // is empty and equals the initial Previous.
      if (Position == 0 || Text != Previous) ++Position;
      Previous = Text;
      aSeries.AddXY(Position, NumberOf(Rows, aDef.YAxisFieldName), Text);
    } else {
      aSeries.AddXY(NumberOf(Rows, aDef.XAxisFieldName), NumberOf(Rows, aDef.YAxisFieldName),
                    TextOf(Rows, aDef.ArrowAxisFieldName));
    }
    RecordLink(Rows);
  }
}

// Empties what is drawn but keeps the definitions and the query, so OpenQUpdateSeries can draw
// again. The 3D setting is not reset.
void TfwChart::Clear() {
  SetAxisVisible(true);
  SetFooter({});
  SetTitle({});
  SetLegendVisible(false);
  ClearSeries();
  FIDTableLinkList.Clear();
  // ClearSeries has removed the series these pointed to.
  BarSeries = VertSeries = LineSeries = PieSeries = nullptr;
  Redraw();
}

// Unlike Clear, this drops the definitions too, so refreshing draws no series until the designer
// adds one.
void TfwChart::ClearDataSeriesClick(TObject*) {
  Clear();
  FChartSeriesList->Clear();
  FQ->SetFiltered(false);
  NeedToSave = true;
}

// Needs an open query with rows, because the designer offers its fields. The designer edits the
// list in place, so the chart is redrawn only when it reports changes.
void TfwChart::ShowChartDesigner(TObject*) {
  if (!FQ->Active() || FQ->IsEmpty()) {
    ShowMessage(u"No data, or data not opened, cannot continue");
    return;
  }
  if (FChartDesignForm == nullptr) FChartDesignForm = Make<TfwChartSeriesDesignForm>(this);
  // Gives an empty list a first definition to edit: the first column as X and the second as Y. A
  // query with a single column uses it for both.
  if (FChartSeriesList->Count() == 0) {
    TfwChartSeries* S = FChartSeriesList->AddChartSeries();
    S->XAxisFieldName = FQ->Fields(0)->FieldName();
    S->YAxisFieldName = FQ->Fields(FQ->FieldCount() > 1 ? 1 : 0)->FieldName();
  }
  FChartDesignForm->Execute(*this);
  if (FChartDesignForm->ChangesMade) {
    OpenQUpdateSeries(*FQ);
    NeedToSave = true;
  }
}

void TfwChart::FilterDataClick(TObject*) {
  if (!FQ->Active()) return;
  FilterData(*FQ);
  // Called directly because the after-open handler answers only an opening, not a change of
  // filter.
  OpenQUpdateSeries(*FQ);
}

void TfwChart::RefreshDataClick(TObject*) { RefreshChartData(); }

// Adds a value without a query or definition. It goes to the first series, or to a new vertical
// bar series when the chart has none.
void TfwChart::Add(double aValue, const std::u16string& aCaption, TColor aColor) {
  TChartSeries* S = SeriesCount() > 0 ? Series(0) : AddSeries(ckVertBar);
  S->Add(aValue, aCaption, aColor);
}

void TfwChart::Add(double aValue, const std::u16string& aCaption) { Add(aValue, aCaption, NextNiceColor()); }

// Adds an empty series for code that supplies its own values, and remembers it in the member for
// its kind until Clear. Unsupported kinds give null, which the caller must expect. No link store
// is added.
TChartSeries* TfwChart::QuickAdd(TChartSeriesKind aKind) {
  switch (aKind) {
    case ckHorizBar:
      BarSeries = AddSeries(ckHorizBar, u"Bar");
      BarSeries->SetColor(0x0000FF);
      BarSeries->SetShowMarks(true);
      return BarSeries;
    case ckLine:
      return LineSeries = AddSeries(ckLine);
    case ckPie:
      PieSeries = AddSeries(ckPie, u"Pie");
      PieSeries->SetColor(0x0000FF);
      PieSeries->SetShowMarks(true);
      return PieSeries;
    case ckVertBar:
      return VertSeries = AddSeries(ckVertBar);
    case ckArea:
      ShowMessage(u"not implemented quick add of Chart AREA type");
      return nullptr;
    case ckArrow:
      ShowMessage(u"not implemented quick add of Chart ARROW type");
      return nullptr;
    case ckBubble:
      ShowMessage(u"not implemented quick add of Chart BUBBLE type");
      return nullptr;
    default:
      return nullptr;
  }
}

// Shows a part of a whole as two slices: 30 of 100 gives a remainder of 70 and a used part of 30.
// A part larger than the whole would need a negative slice, so the pie is left empty.
void TfwChart::PercentUsedPie(double aPartValue, double aWholeValue) {
  Clear();
  TChartSeries* Pie = QuickAdd(ckPie);
  if (aPartValue > aWholeValue) return;
  Pie->Add(aWholeValue - aPartValue, u"Remainder", 0xFF0000);
  Pie->Add(aPartValue, u"Used Part", 0x0000FF);
  SetView3D(true);
  SetPieRotation(240);
}

void TfwChart::Print() {
  TChartPrinter Job(*this);
  Job.SetOrientation(poLandscape);
  Job.SetPageCount(1);
  Job.Preview();
}

// Follows a clicked point to its source through the link store at the same series index. A table
// link opens the record, and a resource link opens a grid with that resource's SQL.
void TfwChart::ClickValue(int32_t aSeries, int32_t aPoint) {
  bool Handled = false;
  if (aSeries >= 0 && aSeries < FIDTableLinkList.Count()) {
    auto* Store = dynamic_cast<TfwIDTableNameResStrStore*>(FIDTableLinkList.Objects(aSeries));
    const std::u16string& Kind = FIDTableLinkList.Strings(aSeries);
    const bool HasEntry = Store != nullptr && aPoint >= 0 && aPoint < Store->Count();
    // A series of a known kind without an entry for this point, such as an averaged one, ignores
    // the click silently. The note at the end is for clicks with nothing behind them.
    if (Store != nullptr && (Kind == u"BusinessObject" || Kind == u"Resource") && !HasEntry) return;
    if (HasEntry && Kind == u"BusinessObject") {
      // Set before the checks below, so an id of 1 or less or an unknown table opens nothing and
      // shows no note.
      Handled = true;
      const int32_t RowID = Store->GetID(aPoint);
      const std::u16string Table = Store->GetTableName(aPoint);
      if (RowID > 1 && !Table.empty() && FrameworkServices().BusObjExists(Table))
        FrameworkServices().OpenRecordFloating(Table, RowID);
    } else if (HasEntry && Kind == u"Resource") {
      const std::u16string ResName = Store->GetContent(aPoint);
      TfwResource* R = ResByName(ResName);
      if (!R->SQLStr.empty()) {
        const std::u16string RowID = IntToStr(Store->GetID(aPoint));
        std::u16string SQL = R->SQLStr;
        // Every placeholder receives the same row id: with id 42, "ID = %d" becomes "ID = 42". The
        // search resumes after the inserted digits, so it always moves forward.
        for (std::u16string_view Holder : {u"%0:d", u"%1:d", u"%d"})
          for (size_t At = SQL.find(Holder); At != std::u16string::npos; At = SQL.find(Holder, At + RowID.size()))
            SQL.replace(At, Holder.size(), RowID);
        // The grid form is created at the first use and then reused with new SQL and a new
        // caption.
        if (FGridForm == nullptr) {
          FGridForm = Make<TfwListGridForm>(this, u"ChartGridForm");
          FGridForm->SetName(u"ChartGridForm");
        }
        FGridForm->Grid->SetTableName(Store->GetTableName(aPoint));
        FGridForm->SetSQLStr(SQL);
        FGridForm->SetCaption(FormatValues(u"Data grid view of \"%s\": %s", Store->GetTableName(aPoint),
                                           FrameworkFunctions()->AddSpacesToMultiCapWords(ResName)));
        FGridForm->Show();
        Handled = true;
      }
    }
  }
  if (!Handled)
    ShowTimedMessage(u"No Resource associated with this Chart, nothing to show when you click on a value");
}

void TfwChart::DesignMenuPopup(TObject*) {
  // The item is absent until SetSaveID has accepted an id, hence the test for null.
  if (TMenuItem* Save = FpmDesignChart->ItemByCaption(u"Save Settings")) Save->SetEnabled(NeedToSave);
}

// Moves on before reading and wraps at the end: after index 22 comes 23, then 0. Clear does not
// restart the rotation.
TColor TfwChart::NextNiceColor() {
  NiceColorNumber = NiceColorNumber + 1 >= static_cast<int32_t>(NiceColors.size()) ? 0 : NiceColorNumber + 1;
  return NiceColors[static_cast<size_t>(NiceColorNumber)];
}

TColor TfwChart::NextStrongColor() {
  StrongColorNumber = StrongColorNumber + 1 >= static_cast<int32_t>(StrongColors.size()) ? 0 : StrongColorNumber + 1;
  return StrongColors[static_cast<size_t>(StrongColorNumber)];
}

// ---- TfwIDUsageChart ----

TfwIDUsageChart::TfwIDUsageChart(TComponent* aOwner) : TChart(aOwner) {
  SetHint(u"Click and drag to Zoom, Escape to zoom back out");
  SetShowHint(true);
  SetLegendVisible(false);
  SetTitle({u"Value Ranges that have been used by the system"});
  SetView3D(false);
  SetAxisVisible(false);
  SetAlign(alClient);
  if (auto* P = dynamic_cast<TWinControl*>(aOwner)) SetParent(P);
  // Created once here; Execute only refills it.
  FMainSeries = AddSeries(ckVertBar, u"Bar");
  FMainSeries->SetColor(clWhite);
  Fpm = Make<TfwPopupMenu>(this);
  Fpm->AddItem(u"UnZoom", [this](TObject*) { ZoomReset(); }, u"Click to un-zoom", -1, true);
  SetPopupMenu(this, Fpm);
}

// Draws a bar for each number from 0 to aMaxValue, coloured by the row whose Range equals it. Rows
// must be in ascending Range order and are read from the current record onward, without a rewind.
// Rows (1, 3) and (3, 0) with a maximum of 3 give white, FullColor, white, PartFullColor. A
// negative maximum leaves the chart empty.
void TfwIDUsageChart::Execute(TDataSet& aDataset, int32_t aMaxValue) {
  FMainSeries->Clear();
  if (aMaxValue < 0) return;
  TField* Range = aDataset.FindField(u"Range");
  TField* Value = aDataset.FindField(u"Value");
  for (int32_t I = 0; I <= aMaxValue; ++I) {
    while (Range != nullptr && !aDataset.Eof() && Range->AsInteger() < I) aDataset.Next();
    TColor BarColor = clWhite;
    // The row is not passed here but by the loop above at the next number, so of several rows with
    // the same Range the first decides the colour.
    if (Range != nullptr && !aDataset.Eof() && Range->AsInteger() == I)
      BarColor = Value != nullptr && Value->AsFloat() > 0 ? FullColor : PartFullColor;
    // The bars are equally high; only the colour carries information.
    FMainSeries->Add(10, IntToStr(I), BarColor);
  }
}

}  // namespace kvr
