// The pivot cube panel over the sales sample: date levels, the slice layout saved with a resource or
// under the panel's name and brought back by a refresh, the toolbar's buttons, exports checked against
// the database's own sums, the chart's stack button, the raw-data and settings windows, and pictures.
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/forms/fwgridforms.h"
#include "framework/views/kvrcubes.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/charts/uichart.h"
#include "platform/ui/pivot/pivotcube.h"
#include "platform/ui/pivot/pivotgrid.h"
#include "tests/framework/views/fw_memotext.h"
#include "tests/framework/views/fw_viewsfixture.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives a TfwCubePanel through its setters, buttons and menus and compares the slice, grid, chart
// and stored settings with what the 24 sample rows must give. A typical test makes a panel on the
// fixture's form, sets SalesSQL to build the cube, edits the slice's rows, columns and measures
// directly and calls SliceChanged so that the panel takes the edit up. The database is shared by
// the whole suite, so layouts saved by one test are wiped before the next. Answers to modal
// windows and save dialogs are queued before the click that opens them, because that click returns
// only once the dialog is done.
const std::u16string SalesSQL = u"SELECT SaleDate, Region, Amount, Units FROM Sales";

// Reads in binary mode because the result may be a zip archive, whose bytes must arrive unchanged.
// A file that cannot be opened gives an empty string, which the callers' size and content checks
// then catch.
std::string FileText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Adds a form for the panels and helpers for layouts, toolbars, menus and exports to the shared
// database fixture. Panels are made on Form, so a test needs to free one itself only when it wants
// it gone before the test ends.
class CubePanelTest : public ViewsDBTest {
 protected:
  void SetUp() override {
    ViewsDBTest::SetUp();
    // The rows outlive a test, so a layout left by an earlier one would otherwise be loaded as
    // soon as a panel with the same SaveID gets its SQL. Tests also rely on the column reading
    // back as an empty string.
    Run(u"UPDATE Resources SET ObjectProperties = NULL");
    Form = Application().CreateForm<TForm>();
    // The width of 760 is checked again in the picture test, so change both together.
    Form->SetBounds(0, 0, 760, 420);
  }
  void TearDown() override {
    // The form goes before the base class tears down the resources query and the GUI.
    if (Form != nullptr) Form->Free();
    Form = nullptr;
    ViewsDBTest::TearDown();
  }
  TfwCubePanel* NewPanel(const std::u16string& aName = {}) { return Make<TfwCubePanel>(Form, aName); }
  // Region down the side, the amount summed: the layout the tests save.
  static void RegionByAmount(TfwCubePanel& P) {
    P.CubeSlice()->Rows = {u"Region"};
    P.CubeSlice()->Columns.clear();
    P.CubeSlice()->Measures = {u"Amount"};
    // Assigning the lists only edits the slice; this call makes the panel work with the new
    // layout.
    P.SliceChanged();
  }
  static std::string Stored(int32_t aID) {
    return Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = " + Utf8ToUtf16(std::to_string(aID)));
  }
  // Compares captions with the hot key markers removed, so Caption is passed without "&". Controls
  // on the bar that are not tool buttons are skipped.
  static int CountButtons(TfwToolbar& Bar, std::u16string_view Caption) {
    int Found = 0;
    for (int32_t I = 0; I < Bar.ToolbarControlCount(); ++I)
      if (auto* B = dynamic_cast<TToolButton*>(Bar.ToolbarControls(I)))
        Found += RemoveHotKeyMarkers(B->Caption()) == Caption;
    return Found;
  }
  // Looks at the top level of the menu only and compares captions exactly, markers included. A
  // null menu counts as zero, which lets the caller test a toolbar that has no popup yet.
  static int CountItems(TPopupMenu* Menu, std::u16string_view Caption) {
    int Found = 0;
    for (int32_t I = 0; Menu != nullptr && I < Menu->Items().Count(); ++I)
      Found += Menu->Items().Items(I)->Caption() == Caption;
    return Found;
  }
  // Finds the first top-level item with exactly this caption, so "&" must be written where the
  // menu has it. Menu must not be null; the result is null when nothing matches, and many callers
  // click it directly.
  static TMenuItem* Item(TPopupMenu* Menu, std::u16string_view Caption) {
    for (int32_t I = 0; I < Menu->Items().Count(); ++I)
      if (Menu->Items().Items(I)->Caption() == Caption) return Menu->Items().Items(I);
    return nullptr;
  }
  // The database's own sums of Amount by region.
  static std::map<std::string, std::string> RegionTotals() {
    // The keys double as the headings looked for in the exported files, which is why the grand
    // total is stored under "Total". With Amount = 10 * n the values are North 1440, South 1560
    // and Total 3000.
    std::map<std::string, std::string> Totals;
    for (const std::string& Region : {std::string("North"), std::string("South")})
      Totals[Region] =
          Scalar(u"SELECT SUM(Amount) FROM Sales WHERE Region = '" + Utf8ToUtf16(Region) + u"' GROUP BY Region");
    Totals["Total"] = Scalar(u"SELECT SUM(Amount) FROM Sales");
    return Totals;
  }
  // Presses "Export Cube", picks choice aChoice and saves to aPath (empty: the save dialog is cancelled).
  void Export(TfwCubePanel& P, int32_t aChoice, const std::string& aPath) {
    // The handler captures by reference, which holds because it runs inside the click at the end
    // of this method, while the arguments are still alive. Choice 0 is used for the xlsx export
    // and 1 for the html one.
    ExpectModal<TfwRadioGroupForm>([&](TfwRadioGroupForm& F) {
      EXPECT_EQ(F.Caption(), u"Please pick one of the following");
      EXPECT_EQ(F.SelectedItem(), 0);
      F.SetSelectedItem(aChoice);
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
    // Queued before the click as well, since the save dialog comes up during the same click as the
    // choice window.
    TDialogAnswer& Save = ScriptedDialogs().Expect(dkSaveFile, u"");
    if (aPath.empty())
      Save.Accept = false;
    else
      Save.Value = Utf8ToUtf16(aPath);
    Click(P.tbExport);
  }

  TForm* Form = nullptr;
};

TEST_F(CubePanelTest, DateColumnsGetYearQuarterAndMonthLevels) {
  TfwCubePanel* P = NewPanel();
  // There is no cube until the first SQL text has been loaded.
  EXPECT_EQ(P->Cube(), nullptr);
  P->SetSQLStr(SalesSQL);
  EXPECT_EQ(LastTimedMessage(), "Loading Cube / Pivot");
  ASSERT_NE(P->Cube(), nullptr);
  const TPivotCube& Cube = *P->Cube();
  EXPECT_EQ(Cube.FactCount(), views::SalesRows);
  // Only a date column is split into levels, and the levels replace it: "SaleDate" alone is no
  // dimension. Number and text columns keep their plain name and get no levels.
  const struct {
    const char16_t* Name;
    bool Present;
  } Cases[] = {
      {u"SaleDate.Year", true},  {u"SaleDate.Quarter", true}, {u"SaleDate.Month", true},
      {u"SaleDate", false},      {u"Region", true},           {u"Region.Year", false},
      {u"Region.Month", false},  {u"Amount", true},           {u"Amount.Year", false},
      {u"Units.Quarter", false},
  };
  // FindDimension answers an unknown name with a negative index, so presence is tested as >= 0.
  for (const auto& C : Cases) EXPECT_EQ(Cube.FindDimension(C.Name) >= 0, C.Present) << U8(C.Name);
  const TPivotDimension& Year = Cube.Dimension(Cube.FindDimension(u"SaleDate.Year"));
  ASSERT_EQ(Year.Members.size(), 2u);
  EXPECT_EQ(Year.Members[0].Caption, u"2024");
  EXPECT_EQ(Year.Members[1].Caption, u"2025");
  // Quarters and months are pooled over both years: 4 members and not 8, 12 and not 24.
  EXPECT_EQ(Cube.Dimension(Cube.FindDimension(u"SaleDate.Quarter")).Members.size(), 4u);
  EXPECT_EQ(Cube.Dimension(Cube.FindDimension(u"SaleDate.Month")).Members.size(), 12u);
  // Number columns are summed; a text column is no measure.
  EXPECT_GE(Cube.FindMeasure(u"Amount"), 0);
  EXPECT_GE(Cube.FindMeasure(u"Units"), 0);
  EXPECT_LT(Cube.FindMeasure(u"Region"), 0);
}

TEST_F(CubePanelTest, SavedLayoutComesBackAfterRefreshScrambledIt) {
  TfwCubePanel* P = NewPanel();
  P->SetSaveID(views::ResSalesCube);
  P->SetSQLStr(SalesSQL);
  RegionByAmount(*P);
  // Taken before the save, so that the stored text is compared with the layout as it was when the
  // button was pressed.
  const std::u16string Saved = P->CubeSettings();
  Click(dynamic_cast<TToolButton*>(P->ToolBar->ControlByCaption(u"Save")));
  EXPECT_EQ(Stored(views::ResSalesCube), U8(Saved));

  // Moves Region from the rows to the columns, so that both lists differ from the saved layout and
  // a refresh has something to restore.
  P->CubeSlice()->Rows = {u"SaleDate.Year", u"SaleDate.Quarter"};
  P->CubeSlice()->Columns = {u"Region"};
  P->SliceChanged();
  // Without this difference the comparison after the refresh would pass even if nothing had been
  // reloaded.
  ASSERT_NE(P->CubeSettings(), Saved);
  Click(P->tbRefresh);
  EXPECT_EQ(P->CubeSettings(), Saved);
  EXPECT_EQ(P->CubeSlice()->Rows, std::vector<std::u16string>{u"Region"});
  EXPECT_TRUE(P->CubeSlice()->Columns.empty());
  // North, South and the total line.
  EXPECT_EQ(P->CubeSlice()->RowCount(), 3);
  // The grid must show the panel's current slice after the reload, not one left from before it.
  EXPECT_EQ(P->SliceGrid()->Slice(), P->CubeSlice());

  // A second panel over the same resource opens with the layout.
  TfwCubePanel* Other = NewPanel();
  Other->SetSaveID(views::ResSalesCube);
  Other->SetSQLStr(SalesSQL);
  EXPECT_EQ(Other->CubeSettings(), Saved);
}

TEST_F(CubePanelTest, ForeignLayoutIsAppliedToNothingAndKeptUntilSaved) {
  // Text in another format that does name Region as a row, so an empty row list shows that it was
  // not taken for a layout of the panel's own.
  const std::string Foreign = "<fcx><slice><rows><field name=\"Region\"/></rows></slice></fcx>";
  // ID 3 is views::ResSalesCube, the resource the panel is given below.
  Run(u"UPDATE Resources SET ObjectProperties = '" + Utf8ToUtf16(Foreign) + u"' WHERE ID = 3");
  TfwCubePanel* P = NewPanel();
  P->SetSaveID(views::ResSalesCube);
  P->SetSQLStr(SalesSQL);
  EXPECT_TRUE(P->CubeSlice()->Rows.empty());
  Click(P->tbRefresh);
  EXPECT_TRUE(P->CubeSlice()->Rows.empty());
  // Neither loading nor refreshing may write back; the foreign text is replaced only by the
  // explicit save further down.
  EXPECT_EQ(Stored(views::ResSalesCube), Foreign);
  RegionByAmount(*P);
  P->SaveSettings();
  EXPECT_EQ(Stored(views::ResSalesCube), U8(P->CubeSettings()));
}

TEST_F(CubePanelTest, SaveIDAddsOneSaveButtonAndOneSettingsItem) {
  // An ID of 0 counts as no SaveID. Setting an ID again, or changing to another one, must not add
  // a second button or menu item, so the last two cases still expect 1.
  const struct {
    std::vector<int32_t> IDs;
    int Buttons;
  } Cases[] = {
      {{}, 0},
      {{0}, 0},
      {{views::ResSalesCube}, 1},
      {{views::ResSalesCube, views::ResSalesCube}, 1},
      {{views::ResSalesCube, views::ResSalesChart, views::ResSalesCube}, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.IDs.size());
    TfwCubePanel* P = NewPanel();
    for (int32_t ID : C.IDs) P->SetSaveID(ID);
    EXPECT_EQ(CountButtons(*P->ToolBar, u"Save"), C.Buttons);
    EXPECT_EQ(CountItems(PopupMenuOf(P->ToolBar), u"Show cube settings"), C.Buttons);
    // The last ID set wins; for the last case that is ResSalesCube again, after ResSalesChart.
    EXPECT_EQ(P->SaveID(), C.IDs.empty() ? 0 : C.IDs.back());
    P->Free();
  }
}

TEST_F(CubePanelTest, SetSaveIDAndLoadDataHasNoSaveButtonButItsPopupSaves) {
  TfwCubePanel* P = NewPanel();
  // One call fetches what the other tests set by hand: the SQL text and the hint come from the
  // resource's SQLStr and Description.
  P->SetSaveIDAndLoadData(views::ResSalesCube);
  EXPECT_EQ(P->SaveID(), views::ResSalesCube);
  EXPECT_EQ(P->SQLStr(), SalesSQL);
  EXPECT_EQ(P->Hint(), u"Amount by date and region");
  EXPECT_TRUE(P->ShowHint());
  ASSERT_NE(P->Cube(), nullptr);
  EXPECT_EQ(P->Cube()->FactCount(), views::SalesRows);
  EXPECT_EQ(CountButtons(*P->ToolBar, u"Save"), 0);
  RegionByAmount(*P);
  Form->Show();
  ASSERT_TRUE(RightClick(P->SliceGrid(), u"Save"));
  EXPECT_EQ(Stored(views::ResSalesCube), U8(P->CubeSettings()));
  // The same identity again loads nothing anew.
  P->CubeSlice()->Rows.clear();
  // The rows were emptied after Region had been saved, so a reload here would bring Region back.
  // The list staying empty shows that the second call did nothing.
  P->SetSaveIDAndLoadData(views::ResSalesCube);
  EXPECT_TRUE(P->CubeSlice()->Rows.empty());
}

TEST_F(CubePanelTest, SavingWithoutSaveIDGoesToTheSettingsTableUnderTheName) {
  // Without a name there is nowhere to save: the message, and nothing stored.
  TfwCubePanel* Nameless = NewPanel();
  Nameless->SetSQLStr(SalesSQL);
  RegionByAmount(*Nameless);
  // The expected message is queued first, and VerifyAllUsed below then proves that it was really
  // shown.
  ScriptedDialogs().Expect(dkMessage,
                           u"No \"SaveID\" or \"Name\" property to use to save this data-cube, cannot complete "
                           u"\"SaveSettings\", sorry. [ERR: uCubes444]");
  Nameless->SaveSettings();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Stored(views::ResSalesCube), "");

  TfwCubePanel* Named = NewPanel(u"SalesCubeByRegion");
  Named->SetSQLStr(SalesSQL);
  RegionByAmount(*Named);
  Named->SaveSettings();
  // The panel's name is the section and "CubeSettings" the key, so two panels with the same name
  // share one layout.
  EXPECT_EQ(SysIni()->ReadString(u"SalesCubeByRegion", u"CubeSettings", u"", false), Named->CubeSettings());
  // Freed before another panel takes the same name, so the rows found below can come only from
  // what was saved.
  Named->Free();
  TfwCubePanel* Again = NewPanel(u"SalesCubeByRegion");
  Again->SetSQLStr(SalesSQL);
  EXPECT_EQ(Again->CubeSlice()->Rows, std::vector<std::u16string>{u"Region"});
}

TEST_F(CubePanelTest, NothingHappensBeforeTheFirstSQL) {
  TfwCubePanel* P = NewPanel();
  P->SetSaveID(views::ResSalesCube);
  // Written after SetSaveID and directly into the table, so the panel has no layout of its own
  // while the resource has one that a careless save would overwrite.
  Run(u"UPDATE Resources SET ObjectProperties = 'kept' WHERE ID = 3");
  Form->Show();
  // No dialog may open: an unexpected one fails the test.
  Click(P->tbClear);
  Click(P->tbFormatCells);
  Click(P->tbExport);
  Click(P->tbToggle);
  P->SetChartKind(cckPie);
  P->SaveSettings();
  EXPECT_EQ(P->CubeSettings(), u"");
  EXPECT_EQ(P->CubeChart(), nullptr);
  // Saving before there is a layout keeps the stored one.
  EXPECT_EQ(Stored(views::ResSalesCube), "kept");
}

TEST_F(CubePanelTest, ClearAndFormatCellsChangeTheSlice) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  P->CubeSlice()->Rows = {u"Region"};
  P->CubeSlice()->Columns = {u"SaleDate.Year"};
  P->CubeSlice()->Measures = {u"Amount"};
  P->SliceChanged();
  // North, South and the total line; the check makes sure that there is a computed slice to
  // transpose.
  ASSERT_EQ(P->CubeSlice()->RowCount(), 3);
  Click(P->tbFormatCells);
  EXPECT_EQ(P->CubeSlice()->Rows, std::vector<std::u16string>{u"SaleDate.Year"});
  // Format Cells swaps the two axes: Region moves from the rows to the columns and SaleDate.Year
  // the other way.
  EXPECT_EQ(P->CubeSlice()->Columns, std::vector<std::u16string>{u"Region"});
  // The grid shows the transposed slice: the years are its lines now.
  EXPECT_EQ(P->SliceGrid()->CellText(0, P->SliceGrid()->Layout().FixedLines), u"2024");
  Click(P->tbClear);
  EXPECT_TRUE(P->CubeSlice()->Rows.empty());
  EXPECT_TRUE(P->CubeSlice()->Columns.empty());
  EXPECT_TRUE(P->CubeSlice()->Measures.empty());
}

TEST_F(CubePanelTest, ExportsEqualTheDatabaseSums) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  RegionByAmount(*P);
  const auto Totals = RegionTotals();
  // 10 * (1 + 3 + ... + 23) = 10 * 144 = 1440. Fixing one sum as a number keeps the later
  // comparisons from passing on a query that returned nothing useful.
  ASSERT_EQ(Totals.at("North"), "1440");
  const std::string Xlsx = Database->Folder.Path() + "/cube.xlsx";
  Export(*P, 0, Xlsx);
  const std::string Book = FileText(Xlsx);
  ASSERT_GT(Book.size(), 100u);
  const std::vector<uint8_t> Bytes(Book.begin(), Book.end());
  // An xlsx file is a zip archive. Numbers stand in the sheet's own XML, while texts are kept in
  // the shared strings and only referred to by index, so sums and region names are looked for in
  // different members.
  const std::string Sheet = ZipMember(Bytes, "xl/worksheets/sheet1.xml");
  const std::string Strings = ZipMember(Bytes, "xl/sharedStrings.xml");
  for (const auto& [Region, Sum] : Totals) {
    // The surrounding tags make the match exact: 1440 cannot be found inside a longer number.
    EXPECT_NE(Sheet.find("<v>" + Sum + "</v>"), std::string::npos) << Region;
    EXPECT_NE(Strings.find(Region), std::string::npos) << Region;
  }

  const std::string Html = Database->Folder.Path() + "/cube.html";
  Export(*P, 1, Html);
  const std::string Page = FileText(Html);
  for (const auto& [Region, Sum] : Totals) {
    EXPECT_NE(Page.find("<th>" + Region + "</th>"), std::string::npos) << Region;
    EXPECT_NE(Page.find("<td>" + Sum + "</td>"), std::string::npos) << Region;
  }

  std::filesystem::remove(Xlsx);
  std::filesystem::remove(Html);
  // A cancelled save writes nothing anywhere in the folder.
  auto Files = [] {
    size_t Count = 0;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Database->Folder.Path()))
      Count += Entry.is_regular_file();
    return Count;
  };
  const size_t Before = Files();
  Export(*P, 0, "");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Files(), Before);
}

TEST_F(CubePanelTest, StackTypeNeedsBarsOfMoreThanOneSeries) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  P->CubeSlice()->Rows = {u"Region"};
  P->CubeSlice()->Columns = {u"SaleDate.Year"};
  P->CubeSlice()->Measures = {u"Amount"};
  P->SliceChanged();
  Form->Show();
  // The grid is shown first and the chart stays hidden until the toggle, which also exchanges the
  // buttons that belong to each view.
  ASSERT_FALSE(P->CubeChart()->Visible());
  EXPECT_FALSE(P->tbChartType->Visible());
  EXPECT_TRUE(P->tbExport->Visible());
  Click(P->tbToggle);
  ASSERT_TRUE(P->CubeChart()->Visible());
  EXPECT_FALSE(P->SliceGrid()->Visible());
  for (TToolButton* B : {P->tbChartType, P->tbStackType, P->tbOptions}) EXPECT_TRUE(B->Visible()) << U8(B->Caption());
  for (TToolButton* B : {P->tbClear, P->tbExport, P->tbFormatCells}) EXPECT_FALSE(B->Visible()) << U8(B->Caption());
  // One series a year, a point a region.
  ASSERT_EQ(P->CubeChart()->SeriesCount(), 2);
  EXPECT_EQ(P->CubeChart()->Series(0)->Title(), u"2024");
  EXPECT_EQ(P->CubeChart()->Series(0)->Count(), 2);

  // The captions carry their "&" because Item compares them unchanged. Only the two bar kinds can
  // be stacked with the two series present.
  const struct {
    const char16_t* Item;
    TChartSeriesKind Kind;
    bool Stackable;
  } Cases[] = {
      {u"Show &Bar Chart", ckVertBar, true},  {u"Show &Pie Chart", ckPie, false},
      {u"Show &Line Chart", ckLine, false},   {u"Show &Horiz Bar Chart", ckHorizBar, true},
      {u"Show &Area Chart", ckArea, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Item));
    Item(P->pmChartType, C.Item)->Click();
    ASSERT_EQ(P->CubeChart()->SeriesCount(), 2);
    EXPECT_EQ(P->CubeChart()->Series(0)->Kind(), C.Kind);
    EXPECT_EQ(P->tbStackType->Enabled(), C.Stackable);
    // For the other kinds the menu is detached as well as the button disabled, and it must be back
    // when a bar kind follows, as it does after the line chart.
    EXPECT_EQ(P->tbStackType->DropDownMenu(), C.Stackable ? P->pmStackType : nullptr);
  }

  // Bars of one series cannot stack.
  Item(P->pmChartType, u"Show &Bar Chart")->Click();
  // With no column dimension the years collapse into one series, so the button is disabled
  // although the chart still shows bars.
  P->CubeSlice()->Columns.clear();
  P->SliceChanged();
  EXPECT_EQ(P->CubeChart()->SeriesCount(), 1);
  EXPECT_FALSE(P->tbStackType->Enabled());
}

TEST_F(CubePanelTest, StackingOnTopAndToAHundredPercent) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  P->CubeSlice()->Rows = {u"Region"};
  P->CubeSlice()->Columns = {u"SaleDate.Year"};
  P->CubeSlice()->Measures = {u"Amount"};
  P->SliceChanged();
  Click(P->tbToggle);
  Item(P->pmChartType, u"Show &Bar Chart")->Click();
  Item(P->pmStackType, u"Stack On &Top")->Click();
  // The reference is used across all the menu clicks below, so stacking has to change this chart
  // and not replace it.
  TChart& Chart = *P->CubeChart();
  EXPECT_EQ(Chart.Series(0)->Kind(), ckVertStackedBar);
  // North: 2024 sums months 1, 3, ..., 11 (360), 2025 months 13, ..., 23 (1080).
  EXPECT_EQ(Chart.Series(0)->Point(0).Label, u"North");
  EXPECT_DOUBLE_EQ(Chart.Series(0)->Point(0).Value, 360);
  EXPECT_DOUBLE_EQ(Chart.Series(1)->Point(0).Value, 1080);
  Item(P->pmStackType, u"Stack &100percent")->Click();
  // North totals 360 + 1080 = 1440, so 2024 becomes 360 / 1440 = 25 percent and 2025 becomes 75.
  EXPECT_DOUBLE_EQ(Chart.Series(0)->Point(0).Value, 25);
  EXPECT_DOUBLE_EQ(Chart.Series(1)->Point(0).Value, 75);
  // South goes through the same sum with uneven shares: 420 and 1140 of 1560 must also add up to
  // 100.
  for (int32_t Point = 0; Point < 2; ++Point)
    EXPECT_DOUBLE_EQ(Chart.Series(0)->Point(Point).Value + Chart.Series(1)->Point(Point).Value, 100);
  Item(P->pmStackType, u"Stack &Side by Side")->Click();
  EXPECT_EQ(Chart.Series(0)->Kind(), ckVertBar);
  // The amounts must return to 360, not stay at the percentages, so the scaling may not lose the
  // original values.
  EXPECT_DOUBLE_EQ(Chart.Series(0)->Point(0).Value, 360);
}

TEST_F(CubePanelTest, AxisOptionsEditTheChart) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  ASSERT_NE(P->pmChartOptions, nullptr);
  EXPECT_EQ(P->tbOptions->DropDownMenu(), P->pmChartOptions);
  TMenuItem* Axis = Item(P->pmChartOptions, u"Axis Options");
  ASSERT_NE(Axis, nullptr);
  ASSERT_TRUE(P->CubeChart()->AxisVisible());
  // The editor opens with the chart's present state and hands its boxes back on OK. Axis and
  // legend are both changed, to show that each box reaches its own property.
  ExpectModal<TfwCubeChartEditor>([&](TfwCubeChartEditor& E) {
    EXPECT_TRUE(E.cbAxis->Checked());
    E.cbAxis->SetChecked(false);
    E.cbLegend->SetChecked(true);
    Click(E.btnOK);
  });
  Axis->Click();
  EXPECT_FALSE(P->CubeChart()->AxisVisible());
  EXPECT_TRUE(P->CubeChart()->LegendVisible());
  ExpectModal<TfwCubeChartEditor>([&](TfwCubeChartEditor& E) {
    // Ticks the axis box again but cancels, so the axis must stay hidden as the first pass left
    // it.
    E.cbAxis->SetChecked(true);
    Click(E.btnCancel);
  });
  Axis->Click();
  EXPECT_FALSE(P->CubeChart()->AxisVisible());
}

TEST_F(CubePanelTest, RawDataAndSettingsWindows) {
  TfwCubePanel* P = NewPanel();
  P->SetSaveID(views::ResSalesCube);
  P->SetSQLStr(SalesSQL);
  Click(P->tbShowGrid);
  ASSERT_NE(P->RawDataGrid, nullptr);
  EXPECT_EQ(P->RawDataGrid->Name(), u"CubeDataGridForm");
  EXPECT_TRUE(P->RawDataGrid->Visible());
  EXPECT_EQ(P->RawDataGrid->Grid->DataSet(), P->Q());
  EXPECT_EQ(P->Q()->RecordCount(), views::SalesRows);
  EXPECT_TRUE(P->RawDataGrid->Grid->Toolbar().Visible());
  // A second press has to reuse the open window; comparing the pointers shows that no further form
  // was made.
  TfwListGridForm* First = P->RawDataGrid;
  Click(P->tbShowGrid);
  EXPECT_EQ(P->RawDataGrid, First);

  RegionByAmount(*P);
  TMenuItem* Show = Item(PopupMenuOf(P->ToolBar), u"Show cube settings");
  ASSERT_NE(Show, nullptr);
  Show->Click();
  ASSERT_NE(P->SynMemoForm, nullptr);
  EXPECT_EQ(MemoText(*P->SynMemoForm), P->CubeSettings());
  // A layout typed into the window is applied by "Load Settings".
  std::u16string Text = P->CubeSettings();
  const size_t At = Text.find(u"rows\tRegion");
  ASSERT_NE(At, std::u16string::npos);
  // 11 is the length of "rows", the tab and "Region" (4 + 1 + 6), so only that part of the line is
  // replaced and the rest of the layout text stays as saved.
  Text.replace(At, 11, u"rows\tSaleDate.Year");
  SetMemoText(*P->SynMemoForm, Text);
  Click(dynamic_cast<TToolButton*>(MemoToolbar(*P->SynMemoForm).ControlByCaption(u"Load Settings")));
  EXPECT_EQ(P->CubeSlice()->Rows, std::vector<std::u16string>{u"SaleDate.Year"});
  // An empty text changes nothing.
  SetMemoText(*P->SynMemoForm, u"");
  Click(dynamic_cast<TToolButton*>(MemoToolbar(*P->SynMemoForm).ControlByCaption(u"Load Settings")));
  EXPECT_EQ(P->CubeSlice()->Rows, std::vector<std::u16string>{u"SaleDate.Year"});
}

TEST_F(CubePanelTest, QueryGivenByTheCallerReloadsTheCube) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  auto* Q = Make<TfwQuery>(Form);
  P->SetQ(Q);
  EXPECT_EQ(P->Q(), Q);
  // Refreshing the query is enough to rebuild the cube, without another call on the panel. Amount
  // is 10 * n, so only n = 21 to 24 exceed 200, which gives 4 facts.
  Q->RefreshData(u"SELECT Region, Amount FROM Sales WHERE Amount > 200");
  ASSERT_NE(P->Cube(), nullptr);
  EXPECT_EQ(P->Cube()->FactCount(), 4);
  // The new text selects no date, so the levels of the earlier cube must have gone with it.
  EXPECT_LT(P->Cube()->FindDimension(u"SaleDate.Year"), 0);
  Q->Free();
  // The panel forgets the freed query and makes its own for the next text.
  EXPECT_EQ(P->Q(), nullptr);
  // The same text as at the start still has to load, because the cube now holds the other query's
  // rows.
  P->SetSQLStr(SalesSQL);
  ASSERT_NE(P->Q(), nullptr);
  EXPECT_EQ(P->Cube()->FactCount(), views::SalesRows);
}

TEST_F(CubePanelTest, PictureOfCubeAndChart) {
  TfwCubePanel* P = NewPanel();
  P->SetSQLStr(SalesSQL);
  P->CubeSlice()->Rows = {u"SaleDate.Year", u"SaleDate.Quarter"};
  P->CubeSlice()->Columns = {u"Region"};
  P->CubeSlice()->Measures = {u"Amount"};
  P->SliceChanged();
  Form->Show();
  const std::string Png = Screenshot(Form, "cube-panel");
  QImage Picture(QString::fromStdString(Png));
  EXPECT_EQ(Picture.width(), 760);
  // Checks a cell as well as the picture: column 0 of the first line below the fixed header lines
  // holds the first year.
  EXPECT_EQ(P->SliceGrid()->CellText(0, P->SliceGrid()->Layout().FixedLines), u"2024");
  Click(P->tbToggle);
  Item(P->pmChartType, u"Show &Bar Chart")->Click();
  P->CubeChart()->Redraw();
  const std::string ChartPng = Screenshot(Form, "cube-chart");
  // The chart's look is not compared; the file only has to exist and load as an image.
  EXPECT_FALSE(QImage(QString::fromStdString(ChartPng)).isNull());
}

}  // namespace
}  // namespace kvr::test
