/*
 * Shows a chart under a toolbar with its menus and edits the chart's series in a modal form. The
 * panel leaves drawing, settings and data to its TfwChart and works on that chart's query, which
 * the grid form shares. The design form works directly on the chart's series list: Execute borrows
 * the list and fills the controls, SelectSeries copies a series into them, and ApplySeries and
 * ApplyChartSettings write them back as the user goes, so there is no undo on closing. FLoading is
 * raised while code fills the controls, so that their events do not write half-loaded values back.
 */
#include "framework/views/kvrchartpanel.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "framework/shell/fwresources.h"
#include "framework/shell/fwmemoforms.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uitoolbar.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace kvr {

namespace {

// TColor keeps red in the lowest byte and blue in the third, so 0x0000FF is red and 0x800000 is
// navy.
struct TNamedColor {
  const char16_t* Name;
  TColor Color;
};
// The design form fills its colour box and FColors from this table in this order. The size must
// equal the number of entries: with a larger one the surplus entries would have a null Name.
constexpr std::array<TNamedColor, 17> NamedColors = {{{u"Default", clNone},
                                                      {u"Black", 0x000000},
                                                      {u"Maroon", 0x000080},
                                                      {u"Green", 0x008000},
                                                      {u"Olive", 0x008080},
                                                      {u"Navy", 0x800000},
                                                      {u"Purple", 0x800080},
                                                      {u"Teal", 0x808000},
                                                      {u"Gray", 0x808080},
                                                      {u"Silver", 0xC0C0C0},
                                                      {u"Red", 0x0000FF},
                                                      {u"Lime", 0x00FF00},
                                                      {u"Yellow", 0x00FFFF},
                                                      {u"Blue", 0xFF0000},
                                                      {u"Fuchsia", 0xFF00FF},
                                                      {u"Aqua", 0xFFFF00},
                                                      {u"White", 0xFFFFFF}}};

// Takes out each carriage return and leaves line feeds where they are; the caller's string is
// untouched, as the parameter is a copy.
std::u16string WithoutCarriageReturns(std::u16string Text) {
  std::erase(Text, u'\r');
  return Text;
}

// Makes a control with aParent as both owner and parent. The parent is set before the bounds
// because the coordinates are relative to it.
template <class T>
T* PlaceControl(TWinControl* aParent, int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) {
  T* Control = Make<T>(aParent);
  Control->SetParent(aParent);
  Control->SetBounds(aLeft, aTop, aWidth, aHeight);
  return Control;
}

// Labels have a fixed size of 200 by 16. aFocus ties the label to the control it describes; pass
// nullptr for a plain heading.
TLabel* PlaceLabel(TWinControl* aParent, const std::u16string& aCaption, int32_t aLeft, int32_t aTop,
                   TWinControl* aFocus) {
  auto* L = PlaceControl<TLabel>(aParent, aLeft, aTop, 200, 16);
  L->SetCaption(aCaption);
  if (aFocus != nullptr) L->SetFocusControl(aFocus);
  return L;
}

}  // namespace

// ---- TfwChartPanel ----

TfwChartPanel::TfwChartPanel(TComponent* aOwner, const std::u16string& aName)
    : TPanel(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  (void)aName;
  // An owner that is a window also becomes the parent; with another owner the caller has to set a
  // parent before the panel can be seen.
  if (auto* P = dynamic_cast<TWinControl*>(aOwner)) SetParent(P);
  SetAlign(alClient);
  SetColor(clWhite);
  SetBevelOuter(bvNone);
  // The connection is tested first, so the security level is not asked for without a database. The
  // result is taken once, at construction, and goes into the Edit SQL item below.
  const bool MayEditSQL = DatabaseConnected && DBObject()->SecurityLevel() > 50;
  Toolbar = Make<TfwToolbar>(this);
  Toolbar->SetAlign(alTop);
  Chart = Make<TfwChart>(this, u"");
  Chart->SetAlign(alClient);

  pmData = Make<TfwPopupMenu>(this);
  miEditSQL = pmData->AddItem(u"Edit SQL", [this](TObject* S) { EditSQLClick(S); },
                              u"Click here to edit the SQL Script that controls this chart", 32, MayEditSQL);
  pmData->AddSpacer();
  pmData->AddItem(u"Filter Data", [this](TObject* S) { FilterDataClick(S); },
                  u"Click here to filter the data in the chart to show a more limited set of records", 181, true);
  pmData->AddItem(u"Refresh Data", [this](TObject* S) { RefreshDataClick(S); },
                  u"Click here to retrieve current data from the database", 48, true);
  pmData->AddItem(u"Show Grid", [this](TObject* S) { ShowGridClick(S); },
                  u"Click here to show the data of this chart in a grid", 36, true);
  pmData->AddSpacer();
  // The caption starts blank and is filled by DataMenuPopup each time the menu opens, so the count
  // is not kept up to date in between.
  miRecordCount = pmData->AddItem(u"", nullptr, u"", 222, true);
  pmData->OnPopup = [this](TObject* S) { DataMenuPopup(S); };

  // The buttons take their menus from Chart and pmData, so both have to be built before this
  // point.
  Toolbar->AddDropButton(u"&Design", 133, Chart->pmDesignChart(), u"");
  Toolbar->AddDropButton(u"&Options", 107, Chart->OptionsMenu(), u"");
  Toolbar->AddDropButton(u"&Data", 48, pmData, u"");
}

TfwChartPanel::~TfwChartPanel() = default;

void TfwChartPanel::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

void TfwChartPanel::LoadSettings() {
  // The chart loads first, since the title shown next is part of the series list it reads.
  Chart->LoadSettings();
  SetTitle(Chart->ChartSeriesList().Title);
}

void TfwChartPanel::SaveSettings() { Chart->SaveSettings(); }

void TfwChartPanel::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  // "TitleLabel" counts as no title and leaves the toolbar blank, while FTitle keeps the value as
  // it was given. Carriage returns are dropped for the toolbar only.
  Toolbar->SetTitle(Value == u"TitleLabel" ? std::u16string() : WithoutCarriageReturns(Value));
}

void TfwChartPanel::EditSQLClick(TObject*) {
  // The ID names the Resources row that holds the SQL. Values below 1 mean there is no such row,
  // so there would be nothing to load or to save.
  if (Chart->SaveID() < 1) {
    ShowMessage(u"No \"ID\" set linking this chart to System-Resources, cannot edit SQL");
    return;
  }
  if ((u" " + Chart->SQLStr()).find(u"SELECT") == std::u16string::npos) {
    ShowMessage(u"Unable to find SELECT statement assigned to this chart");
    return;
  }
  // The editor, its query and its data source are made on the first use and kept for later clicks.
  // They belong to the panel and are freed with it.
  if (SQLEditor == nullptr) {
    SQLEditor = Make<TfwDBSyntaxMemoForm>(this, stSQL);
    EditorQ = Make<TfwQuery>(this);
    EditorQ->SetRequestSensitive(true);
    EditorDS = Make<TDataSource>(this);
    EditorDS->SetDataSet(EditorQ);
    SQLEditor->BindField(EditorDS, u"SQLStr");
  }
  // The row is read again for each click, so the editor starts from the stored text and not from
  // what an earlier click left behind.
  EditorQ->RefreshData(FormatValues(u" SELECT SQLStr FROM Resources WHERE ID = %d ", Chart->SaveID()));
  SQLEditor->ShowModal();
  ShowTimedMessage(u"Refreshing ...");
  // The editor may still hold the change it shows.
  if (EditorQ->State() == dsEdit) EditorQ->UpdateRecord();
  // If the query is not open or lacks the field, the chart's present SQL is used, so setting it
  // below changes nothing.
  TField* Field = EditorQ->Active() ? EditorQ->FindField(u"SQLStr") : nullptr;
  const std::u16string Text = Field != nullptr ? Field->AsString() : Chart->SQLStr();
  // The chart gets the edited text before the question is asked. Answering no therefore keeps the
  // new SQL in this chart and leaves the stored row as it was.
  Chart->SetSQLStr(Text);
  Chart->Q()->StoredSQLStr = Text;
  const bool Changed = EditorQ->State() == dsEdit;
  if (Changed && GlobalDialogs()->SimpleCheck(u"Permanently update the chart with this new SQL?")) {
    EditorQ->Post();
    // Later runs of the resource read the cache.
    TfwResource* R = ResByID(Chart->SaveID());
    // The cached entry is changed only if it bears the chart's ID, so that a lookup answering with
    // another entry does not overwrite that one's SQL.
    if (R->ID == Chart->SaveID()) R->SQLStr = Text;
  } else if (Changed) {
    EditorQ->Cancel();
  }
  EditorQ->CloseUnprepare();
}

void TfwChartPanel::FilterDataClick(TObject* Sender) {
  Chart->FilterDataClick(Sender);
  // The chart's own handler runs first, as it may change the filter read here. A filter Year >
  // 2000 gives the title Data Filtered: "Year > 2000"; with no filter the title is cleared.
  const std::u16string Filter = Chart->Q()->Filter();
  SetTitle(Filter.empty() ? std::u16string() : FormatValues(u"Data Filtered: \"%s\"", Filter));
}

void TfwChartPanel::RefreshDataClick(TObject* Sender) { Chart->RefreshDataClick(Sender); }

void TfwChartPanel::ShowGridClick(TObject*) {
  if (ChartGridForm == nullptr) {
    ChartGridForm = Make<TfwGridForm>(this, u"ChartGridForm");
    ChartGridForm->SetName(u"ChartGridForm");
  }
  // The grid gets the chart's own query, not a second one, so both work on the same rows and the
  // same filter. It is set on each click because the form is kept between clicks.
  ChartGridForm->SetDataSet(Chart->Q());
  ChartGridForm->Show();
}

void TfwChartPanel::DataMenuPopup(TObject*) {
  TfwQuery& Q = *Chart->Q();
  // With a closed query there is no count to ask for, and the caption of the last opening stays.
  if (!Q.Active()) return;
  // Both the switch and a filter text are needed, since a filter that is switched on but empty
  // hides nothing. With 42 rows left the caption reads "Chart dataset showing: 42 records. Chart
  // shows filtered data."
  const bool Filtered = Q.Filtered() && !Q.Filter().empty();
  miRecordCount->SetCaption(FormatValues(u"Chart dataset showing: %d records. %s", Q.RecordCount(),
                                         Filtered ? u"Chart shows filtered data." : u""));
}

// ---- TfwChartSeriesDesignForm ----

TfwChartSeriesDesignForm::TfwChartSeriesDesignForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetCaption(u"Chart Data Series Editor");
  SetClientWidth(660);
  SetClientHeight(390);
  Font().SetName(u"Calibri");
  Font().SetSize(10);

  auto* Top = Make<TPanel>(this);
  Top->SetParent(this);
  Top->SetAlign(alTop);
  Top->SetHeight(97);
  edTitle = PlaceControl<TEdit>(Top, 83, 7, 321, 23);
  PlaceLabel(Top, u"Title Text:", 8, 10, edTitle);
  edFooter = PlaceControl<TEdit>(Top, 83, 39, 321, 23);
  PlaceLabel(Top, u"Footer Text:", 8, 42, edFooter);
  cbShow3D = PlaceControl<TCheckBox>(Top, 420, 14, 97, 17);
  cbShow3D->SetCaption(u"Show 3D");
  cbShowAxis = PlaceControl<TCheckBox>(Top, 420, 37, 97, 17);
  cbShowAxis->SetCaption(u"Show Axis");
  cbShowLegend = PlaceControl<TCheckBox>(Top, 545, 14, 100, 17);
  cbShowLegend->SetCaption(u"Show Legend");
  PlaceLabel(Top, u"Chart Series List:", 3, 76, nullptr);
  // Texts and two of the switches are written back when they lose the focus, Show Axis at once by
  // click or key. CloseClick catches what is still pending.
  auto Apply = [this](TObject*) { ApplyChartSettings(); };
  edTitle->OnExit = Apply;
  edFooter->OnExit = Apply;
  cbShow3D->OnExit = Apply;
  cbShowLegend->OnExit = Apply;
  cbShowAxis->OnClick = Apply;
  cbShowAxis->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { ApplyChartSettings(); };

  Toolbar = Make<TfwToolbar>(this);
  Toolbar->SetAlign(alTop);
  Toolbar->SetTextOptions(1);
  tbClose = Toolbar->AddButton(u"&Close", -1, [this](TObject* S) { CloseClick(S); }, u"");
  tbAddSeries = Toolbar->AddButton(u"Add Series", 4, [this](TObject* S) { AddSeriesClick(S); }, u"");
  tbDeleteSeries = Toolbar->AddButton(u"Delete Series", 2, [this](TObject* S) { DeleteSeriesClick(S); }, u"");
  for (TToolButton* B : {tbClose, tbAddSeries, tbDeleteSeries}) B->SetShowCaption(true);
  Toolbar->SetTextOptions(2);

  auto* Body = Make<TPanel>(this);
  Body->SetParent(this);
  Body->SetAlign(alClient);
  Body->SetBevelOuter(bvNone);
  lbSeries = Make<TListBox>(Body);
  lbSeries->SetParent(Body);
  lbSeries->SetAlign(alLeft);
  lbSeries->SetWidth(200);
  lbSeries->OnClick = [this](TObject*) { SelectSeries(); };
  // The arrow keys move the selection without a mouse click, so the controls on the right are
  // reloaded when the key is released.
  lbSeries->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN || Key == VK_UP || Key == VK_DOWN) SelectSeries();
  };

  cbType = PlaceControl<TComboBox>(Body, 205, 22, 200, 23);
  cbType->SetStyle(csDropDownList);
  // Entries are added in the order of the enum, so a box index is the series type itself.
  // SelectSeries, UpdateForType and ApplySeries depend on this; sorting the box would break them.
  for (int32_t K = 0; K < ChartSeriesTypeCount; ++K)
    cbType->Items().Add(ChartSeriesTypeCaption(static_cast<TChartSeriesType>(K)));
  PlaceLabel(Body, u"Type of Graph:", 205, 5, cbType);
  cbXField = PlaceControl<TComboBox>(Body, 205, 75, 200, 23);
  PlaceLabel(Body, u"Data field used for X Series:", 205, 58, cbXField);
  cbYField = PlaceControl<TComboBox>(Body, 205, 126, 200, 23);
  PlaceLabel(Body, u"Data field used for Y Series:", 205, 109, cbYField);
  cbLabelField = PlaceControl<TComboBox>(Body, 205, 178, 200, 23);
  lblLabelField = PlaceLabel(Body, u"Data field used for Arrow/XY Label:", 205, 161, cbLabelField);
  cbLabelField->SetEnabled(false);
  lblLabelField->SetEnabled(false);
  cbColor = PlaceControl<TComboBox>(Body, 425, 22, 200, 23);
  cbColor->SetStyle(csDropDownList);
  // The box and FColors grow together, entry by entry, so that SelectedColor can turn a box index
  // straight into a colour.
  for (const TNamedColor& C : NamedColors) {
    cbColor->Items().Add(C.Name);
    FColors.push_back(C.Color);
  }
  lblColor = PlaceLabel(Body, u"Color:", 425, 5, cbColor);
  edSeriesTitle = PlaceControl<TEdit>(Body, 425, 75, 175, 23);
  edSeriesTitle->Font().SetSize(10);
  TLabel* SeriesTitleLabel = PlaceLabel(Body, u"Title for Series:", 425, 58, edSeriesTitle);
  SeriesTitleLabel->Font().SetSize(9);
  rgScheme = PlaceControl<TRadioGroup>(Body, 425, 110, 200, 60);
  rgScheme->SetCaption(u"Data-point management Scheme");
  rgScheme->Items().Add(u"Normal");
  rgScheme->Items().Add(u"Smoothing / Averaged");
  rgScheme->SetHint(
      u"Select \"Smoothing / Averaged\" for a 5 step rolling average to be run on all chart data values");
  rgScheme->SetItemIndex(0);
  cbShowMarks = PlaceControl<TCheckBox>(Body, 425, 180, 200, 17);
  cbShowMarks->SetCaption(u"Show Data Point Values");

  // UpdateForType goes first so that the label field and scheme it resets for the new type are
  // what ApplySeries stores.
  cbType->OnChange = [this](TObject*) {
    UpdateForType();
    ApplySeries();
  };
  auto ApplyOne = [this](TObject*) { ApplySeries(); };
  cbXField->OnChange = ApplyOne;
  cbYField->OnChange = ApplyOne;
  cbLabelField->OnChange = ApplyOne;
  cbColor->OnChange = ApplyOne;
  edSeriesTitle->OnExit = ApplyOne;
  rgScheme->OnClick = ApplyOne;
  cbShowMarks->OnClick = ApplyOne;
  // Each key typed renames the selected series.
  edSeriesTitle->OnChange = [this](TObject*) {
    // While SelectSeries fills the box the text comes from the series itself, so there is nothing
    // to rename.
    if (FLoading) return;
    const int32_t I = lbSeries->ItemIndex();
    if (FChartSeriesList == nullptr || I < 0 || I >= FChartSeriesList->Count()) return;
    // The title lives in three places: the series, the strings of its list and the list box. All
    // three are changed together, or LoadList would later bring back an old name.
    FChartSeriesList->ChartSeries(I)->Title = edSeriesTitle->Text();
    FChartSeriesList->SetStrings(I, edSeriesTitle->Text());
    lbSeries->Items().SetStrings(I, edSeriesTitle->Text());
  };
}

void TfwChartSeriesDesignForm::FillFields(TComboBox& aBox, const std::vector<std::u16string>& aNames) {
  aBox.Items().Clear();
  for (const std::u16string& N : aNames) aBox.Items().Add(N);
}

// Edits aChart in place until the modal form closes. The field boxes offer the columns of the
// chart's query as it stands now, so the query should be open beforehand.
void TfwChartSeriesDesignForm::Execute(TfwChart& aChart) {
  std::vector<std::u16string> Names;
  TfwQuery& Q = *aChart.Q();
  for (int32_t I = 0; I < Q.FieldCount(); ++I) Names.push_back(Q.Fields(I)->FieldName());
  FLoading = true;
  FillFields(*cbXField, Names);
  FillFields(*cbYField, Names);
  FillFields(*cbLabelField, Names);
  // The list is borrowed, not owned, and the pointer stays set after the form closes. The chart
  // has to outlive any further use of the form.
  FChartSeriesList = &aChart.ChartSeriesList();
  edTitle->SetText(FChartSeriesList->Title);
  edFooter->SetText(FChartSeriesList->FooterText);
  cbShow3D->SetChecked(FChartSeriesList->View3D);
  cbShowAxis->SetChecked(FChartSeriesList->AxisVisible);
  cbShowLegend->SetChecked(FChartSeriesList->LegendVisible);
  FLoading = false;
  LoadList();
  if (lbSeries->Items().Count() > 0) lbSeries->SetItemIndex(0);
  // Setting the index above does not by itself count as loading the controls, so this is called
  // explicitly. With an empty list it blanks them.
  SelectSeries();
  // Cleared last, so that filling the form does not count as a change made by the user.
  ChangesMade = false;
  ShowModal();
}

void TfwChartSeriesDesignForm::LoadList() {
  // Clearing the box loses the selection, so callers set the item index again and then call
  // SelectSeries.
  lbSeries->Items().Clear();
  for (int32_t I = 0; I < FChartSeriesList->Count(); ++I) lbSeries->Items().Add(FChartSeriesList->Strings(I));
  tbDeleteSeries->SetEnabled(FChartSeriesList->Count() > 0);
}

// Returns nullptr when no list is set, nothing is selected or the index lies outside the list, so
// callers need just one test.
TfwChartSeries* TfwChartSeriesDesignForm::Selected() const {
  const int32_t I = lbSeries->ItemIndex();
  if (FChartSeriesList == nullptr || I < 0 || I >= FChartSeriesList->Count()) return nullptr;
  return FChartSeriesList->ChartSeries(I);
}

TColor TfwChartSeriesDesignForm::SelectedColor() const {
  const int32_t I = cbColor->ItemIndex();
  // No selection, index -1, gives clNone, the colour of the "Default" entry.
  return I >= 0 && I < static_cast<int32_t>(FColors.size()) ? FColors[static_cast<size_t>(I)] : clNone;
}

void TfwChartSeriesDesignForm::SetSelectedColor(TColor aColor) {
  for (size_t I = 0; I < FColors.size(); ++I)
    if (FColors[I] == aColor) {
      cbColor->SetItemIndex(static_cast<int32_t>(I));
      return;
    }
  // A colour of the settings text the box does not name keeps its value.
  FColors.push_back(aColor);
  char Hex[12];
  std::snprintf(Hex, sizeof Hex, "$%08X", static_cast<unsigned>(aColor));
  cbColor->Items().Add(std::u16string(Hex, Hex + std::strlen(Hex)));
  cbColor->SetItemIndex(static_cast<int32_t>(FColors.size()) - 1);
}

void TfwChartSeriesDesignForm::SelectSeries() {
  FLoading = true;
  TfwChartSeries* S = Selected();
  // With no series selected the controls are blanked and colour and scheme are switched off.
  // FLoading has to be lowered on this early way out too, or later edits would be ignored.
  if (S == nullptr) {
    edSeriesTitle->SetText(u"");
    cbXField->SetText(u"");
    cbYField->SetText(u"");
    cbLabelField->SetText(u"");
    SetSelectedColor(fwChartDefaultSeriesColor);
    cbColor->SetEnabled(false);
    lblColor->SetEnabled(false);
    cbShowMarks->SetChecked(false);
    cbType->SetItemIndex(0);
    rgScheme->SetItemIndex(0);
    rgScheme->SetEnabled(false);
    FLoading = false;
    return;
  }
  edSeriesTitle->SetText(S->Title);
  cbXField->SetText(S->XAxisFieldName);
  cbYField->SetText(S->YAxisFieldName);
  cbLabelField->SetText(S->ArrowAxisFieldName);
  SetSelectedColor(S->Color);
  cbShowMarks->SetChecked(S->ShowMarks);
  cbType->SetItemIndex(S->SeriesType);
  rgScheme->SetItemIndex(S->CalcOption == stAVGSeries ? 1 : 0);
  // Comes after type, label field and scheme are filled, because it reads the type and may reset
  // the other two.
  UpdateForType();
  FLoading = false;
}

void TfwChartSeriesDesignForm::UpdateForType() {
  const int32_t T = cbType->ItemIndex();
  // Sets what each type allows. Arrow, bubble and XY have a label field; arrow, bubble and both
  // pies are held to the Normal scheme; the pies have no single colour. So XY leaves all three
  // open, while a bubble has label and colour but a fixed scheme.
  const bool Labelled = T == cstArrow || T == cstBubble || T == cstXY;
  cbLabelField->SetEnabled(Labelled);
  lblLabelField->SetEnabled(Labelled);
  if (!Labelled) cbLabelField->SetItemIndex(-1);
  const bool FixedScheme = T == cstArrow || T == cstBubble || T == cstMultiPie || T == cstPie;
  if (FixedScheme) rgScheme->SetItemIndex(0);
  rgScheme->SetEnabled(!FixedScheme);
  const bool Pie = T == cstMultiPie || T == cstPie;
  cbColor->SetEnabled(!Pie);
  lblColor->SetEnabled(!Pie);
}

void TfwChartSeriesDesignForm::ApplySeries() {
  // Writes all controls to the selected series, not just the changed one, so they must show that
  // series completely. During loading they are still a mix of the old and the new series, hence
  // the guard.
  if (FLoading) return;
  TfwChartSeries* S = Selected();
  if (S == nullptr) return;
  S->XAxisFieldName = cbXField->Text();
  S->YAxisFieldName = cbYField->Text();
  S->CalcOption = rgScheme->ItemIndex() == 1 ? stAVGSeries : stSeries;
  const int32_t T = cbType->ItemIndex();
  // A box without a valid selection, such as index -1, is stored as an area series, so no number
  // outside the enum gets into the list.
  S->SeriesType = T >= 0 && T < ChartSeriesTypeCount ? static_cast<TChartSeriesType>(T) : cstArea;
  S->Title = edSeriesTitle->Text();
  S->ArrowAxisFieldName = cbLabelField->Text();
  S->Color = SelectedColor();
  S->ShowMarks = cbShowMarks->Checked();
  ChangesMade = true;
}

void TfwChartSeriesDesignForm::ApplyChartSettings() {
  // FChartSeriesList is nullptr until Execute has run, and the handlers that lead here are
  // attached in the constructor already.
  if (FLoading || FChartSeriesList == nullptr) return;
  TfwChartSeriesList& L = *FChartSeriesList;
  L.Title = edTitle->Text();
  L.FooterText = edFooter->Text();
  L.View3D = cbShow3D->Checked();
  L.LegendVisible = cbShowLegend->Checked();
  L.AxisVisible = cbShowAxis->Checked();
  ChangesMade = true;
}

void TfwChartSeriesDesignForm::AddSeriesClick(TObject*) {
  if (FChartSeriesList == nullptr) return;
  TfwChartSeries* S = FChartSeriesList->AddChartSeries();
  // The new series starts with the values now in the controls, in effect a copy of the series
  // selected before, apart from its title.
  S->ArrowAxisFieldName = cbLabelField->Text();
  S->XAxisFieldName = cbXField->Text();
  S->YAxisFieldName = cbYField->Text();
  S->CalcOption = rgScheme->ItemIndex() == 1 ? stAVGSeries : stSeries;
  const int32_t T = cbType->ItemIndex();
  S->SeriesType = T >= 0 && T < ChartSeriesTypeCount ? static_cast<TChartSeriesType>(T) : cstArea;
  S->Color = SelectedColor();
  S->ShowMarks = cbShowMarks->Checked();
  ChangesMade = true;
  LoadList();
  lbSeries->SetItemIndex(FChartSeriesList->Count() - 1);
  SelectSeries();
  // Set after SelectSeries, which fills the box with the title the series has at that moment and
  // would overwrite this one.
  edSeriesTitle->SetText(u"-unnamed-");
}

void TfwChartSeriesDesignForm::DeleteSeriesClick(TObject*) {
  const int32_t I = lbSeries->ItemIndex();
  if (FChartSeriesList == nullptr || I < 0 || I >= FChartSeriesList->Count()) return;
  FChartSeriesList->Delete(I);
  LoadList();
  // The series before the deleted one is selected: deleting index 2 selects 1. Deleting index 0
  // gives -1, no selection, and SelectSeries then blanks the controls.
  lbSeries->SetItemIndex(I - 1);
  SelectSeries();
  ChangesMade = true;
}

void TfwChartSeriesDesignForm::CloseClick(TObject*) {
  // Stores the series controls first, in case the one edited last has not reported its change yet.
  ApplySeries();
  if (FChartSeriesList != nullptr) {
    // A switch clicked last may not have lost the focus yet.
    const TfwChartSeriesList& L = *FChartSeriesList;
    // The chart settings are compared field by field and written only if one differs, so this step
    // does not mark an unchanged chart as changed.
    if (L.Title != edTitle->Text() || L.FooterText != edFooter->Text() || L.View3D != cbShow3D->Checked() ||
        L.LegendVisible != cbShowLegend->Checked() || L.AxisVisible != cbShowAxis->Checked())
      ApplyChartSettings();
  }
  SetModalResult(mrOk);
  Close();
}

}  // namespace kvr
