// The report engine over an in-memory sales table: a grouped template printed to PDF and read back
// with the PDF tools against sums made apart, variables, the template's text round trip, the data
// set left where it stood, XLSX read back through zlib, the preview and printer dialog under the
// harness, a run on a worker thread, a foreign template's automatic table, damaged templates refused,
// and outputs that fail leaving no file.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/report/report.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/report/reportdesigner.h"
#include "platform/ui/uigrids.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uitreeview.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uistdctrls.h"
#include "tests/platform/ui/ui_test_files.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

// The names stand in alphabetical order, so TSales can append its rows region by region and still
// deliver them sorted. Tests also use the index as the key into RegionCents and KindCents, so
// reordering this array moves the expected sums with it.
const char16_t* const Regions[] = {u"East", u"North", u"South", u"West"};

// The sales table: Count rows sorted by region, amounts in whole cents so that sums are exact.
struct TSales {
  // Appends the rows in region order and keeps the expected names and sums beside them as it goes,
  // so tests compare the printout with integers that never passed through a data set or a report.
  // With a Count of 0 the loop does not run, so the division by Count is never reached.
  explicit TSales(int32_t Count) {
    Data.FieldDefs().Add(u"Name", ftString, 30);
    Data.FieldDefs().Add(u"Region", ftString, 10);
    Data.FieldDefs().Add(u"Kind", ftString, 10);
    Data.FieldDefs().Add(u"Amount", ftFloat);
    Data.CreateDataSet();
    // A fixed seed gives the same amounts on each run. The 32-bit unsigned arithmetic wraps by
    // definition, so the sequence does not depend on the platform.
    uint32_t Seed = 4711;
    for (int32_t I = 0; I < Count; ++I) {
      Seed = Seed * 1103515245u + 12345u;
      // Drops the low 8 bits, which vary least in a generator of this kind, and keeps the amount
      // between 100 and 250099 cents, that is 1.00 to 2500.99. Amounts above 999.99 bring the
      // thousands separator into play.
      const int64_t Cents = 100 + static_cast<int64_t>((Seed >> 8) % 250000);
      // Integer division cuts the rows into four runs in region order. With 120 rows, I = 29 gives
      // 116 / 120 = 0 (East) and I = 30 gives 120 / 120 = 1 (North), so Customer 0030 is the last
      // row of East.
      const int32_t Region = I * 4 / Count;
      char Name[32];
      std::snprintf(Name, sizeof Name, "Customer %04d", I + 1);
      Names.push_back(Name);
      CentsOf.push_back(Cents);
      RegionCents[Region] += Cents;
      // Kind alternates by row, 0 for Retail and 1 for Trade, matching the text stored in the Kind
      // field below. The cross-tab test looks its cells up with the same pair.
      KindCents[{Region, I % 2}] += Cents;
      Total += Cents;
      Data.Append();
      Data.FieldByName(u"Name")->SetAsString(Utf8ToUtf16(Name));
      Data.FieldByName(u"Region")->SetAsString(Regions[Region]);
      Data.FieldByName(u"Kind")->SetAsString(I % 2 == 0 ? u"Retail" : u"Trade");
      Data.FieldByName(u"Amount")->SetAsFloat(static_cast<double>(Cents) / 100.0);
      Data.Post();
    }
    // Appending leaves the cursor on the last row, so it is put back to the start for the first
    // reader.
    Data.First();
  }
  // Created without an owner, so it lives and dies with this struct. Reports linked to it must be
  // gone, or linked elsewhere, before the struct is destroyed.
  TClientDataSet Data{nullptr};
  std::vector<std::string> Names;
  std::vector<int64_t> CentsOf;
  // Keyed by the index into Regions, in whole cents.
  std::map<int32_t, int64_t> RegionCents;
  std::map<std::pair<int32_t, int32_t>, int64_t> KindCents;
  int64_t Total = 0;
};

// Cents as "#,##0.00" shows them, written apart from the formatter under test.
std::string Money(int64_t Cents) {
  std::string Whole = std::to_string(Cents / 100);
  // Inserts from the right, so the positions still to come are not shifted by the commas already
  // placed. For 1234567 cents Whole is "12345", the only stop is I = 2, and the result is
  // "12,345.67". Three digits or fewer start at I <= 0 and get no comma.
  for (int I = static_cast<int>(Whole.size()) - 3; I > 0; I -= 3) Whole.insert(static_cast<size_t>(I), ",");
  char Tail[8];
  std::snprintf(Tail, sizeof Tail, ".%02d", static_cast<int>(Cents % 100));
  return Whole + Tail;
}

// The template most tests share. Its seven bands are counted by the designer test, its Name is the
// title the print dialog is expected under, and with the 120 rows of the fixture it fills three
// pages. The data set is called frDB although no test assigns that name to its link. LinkTable and
// VariableID must be set by the caller, since an unknown name makes preparing fail.
const char16_t* const SalesTemplate = uR"(<?xml version="1.0" encoding="UTF-8"?>
<KvrReport Version="1" Name="Sales">
  <Page LeftMargin="15"/>
  <Band Kind="ReportTitle" Name="Title" Height="12">
    <Text Name="TitleText" Width="180" Height="8" Text="Sales by region for [LinkTable] no. [VariableID]" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="PageHeader" Name="Header" Height="8">
    <Text Name="NameCaption" Width="80" Height="6" Text="Customer" Bold="1"/>
    <Text Name="AmountCaption" Left="100" Width="40" Height="6" Text="Amount" Bold="1" Align="Right"/>
    <Line Name="Rule" Top="7" Width="180"/>
  </Band>
  <Band Kind="GroupHeader" Name="RegionHead" Height="6" Condition='frDB."Region"'>
    <Text Name="RegionText" Width="80" Height="6" Text='Region [frDB."Region"]' Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5" DataSet="frDB">
    <Text Name="NameText" Width="80" Height="5" Text='[frDB."Name"]'/>
    <Text Name="AmountText" Left="100" Width="40" Height="5" Text='[frDB."Amount"]' Format="#,##0.00" Align="Right"/>
  </Band>
  <Band Kind="GroupFooter" Name="RegionFoot" Height="7">
    <Text Name="RegionSum" Width="140" Height="6" Text='Total [frDB."Region"]: [SUM(frDB."Amount")]' Format="#,##0.00"/>
  </Band>
  <Band Kind="PageFooter" Name="Footer" Height="8">
    <Text Name="PageText" Top="2" Width="180" Height="5" Text="Page [Page#] of [TotalPages#]" Align="Center"/>
  </Band>
  <Band Kind="Summary" Name="Totals" Height="8">
    <Rect Name="Box" Width="180" Height="7"/>
    <Text Name="GrandTotal" Top="1" Width="140" Height="6" Text='Grand total: [SUM(frDB."Amount")]' Format="#,##0.00" Bold="1"/>
  </Band>
</KvrReport>
)";

// The sales template over Data with its two variables set.
struct TSalesReport {
  // Links the data and sets both variables before loading the template. Data is held through Link
  // by address, so the caller must keep it alive as long as this object.
  TSalesReport(TDataSet& Data, const std::u16string& LinkTable, int32_t VariableID) {
    Link.SetDataSet(&Data);
    Report.AddDataSet(Link);
    Report.SetVariable(u"LinkTable", Variant::FromUString(LinkTable));
    Report.SetVariable(u"VariableID", Variant::FromInteger(VariableID));
    Report.LoadFromString(SalesTemplate);
  }
  // Declared before Report so that it is destroyed after it: the report keeps using the link it
  // was given, which is why pointing a link at other data later also changes what the report
  // prints.
  TReportDBDataSet Link;
  TReport Report;
};

// Ends each page with a form feed, so a search cannot match text running from one page into the
// next, while positions in the result still follow the page order.
std::string Joined(const std::vector<std::string>& Pages) {
  std::string All;
  for (const std::string& P : Pages) All += P + "\f";
  return All;
}

// All tests of the suite read one Sales table, built once, while the folder, link and report are
// new for each test. A test that moves the table's cursor, sets its events or points Link
// elsewhere therefore puts things back before it ends.
class ReportTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Sales = new TSales(120); }
  static void TearDownTestSuite() {
    delete Sales;
    Sales = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    Link.SetDataSet(&Sales->Data);
    Report.AddDataSet(Link);
    Report.SetVariable(u"LinkTable", Variant::FromUString(u"Farmers"));
    Report.SetVariable(u"VariableID", Variant::FromInteger(42));
  }
  // Exports R into the test's folder and returns the text of each page as the PDF tools read it.
  // The check on Export is an EXPECT because the ASSERT macros return without a value and so
  // cannot be used in a function that returns one.
  std::vector<std::string> Pdf(TReport& R, const std::string& Name) {
    TReportPdfExport Export;
    Export.FileName = Folder.Path(Name);
    EXPECT_TRUE(Export.Export(R));
    return PdfPages(Folder.PathUtf8(Name));
  }

  // Set up and freed by the suite functions, not by the single test.
  static TSales* Sales;
  TTempFolder Folder;
  TReportDBDataSet Link;
  TReport Report;
};
TSales* ReportTest::Sales = nullptr;

TEST_F(ReportTest, GroupedReportPrintsEveryRowGroupSumsTotalAndPageNumbers) {
  Report.LoadFromString(SalesTemplate);
  EXPECT_FALSE(Report.ForeignTemplate());
  const std::vector<std::string> Pages = Pdf(Report, "sales.pdf");
  ASSERT_EQ(Pages.size(), 3u);
  for (size_t P = 0; P < Pages.size(); ++P) {
    // The total is known only when the last page has been laid out, so finding "of 3" on page 1
    // shows that it was filled in afterwards.
    const std::string Want = "Page " + std::to_string(P + 1) + " of 3";
    EXPECT_NE(Pages[P].find(Want), std::string::npos) << Want;
    EXPECT_NE(Pages[P].find("Customer"), std::string::npos) << "the page header on page " << P + 1;
  }
  const std::string All = Joined(Pages);
  EXPECT_NE(All.find("Sales by region for Farmers no. 42"), std::string::npos);
  for (size_t I = 0; I < Sales->Names.size(); ++I) {
    // The numbers are padded to four digits, so no name is the beginning of another and the first
    // match is the right row: "Customer 0012" cannot be found inside "Customer 0120".
    const size_t At = All.find(Sales->Names[I]);
    ASSERT_NE(At, std::string::npos) << Sales->Names[I];
    // The row's amount is on its line, formatted.
    const std::string Line = All.substr(At, All.find('\n', At) - At);
    EXPECT_NE(Line.find(Money(Sales->CentsOf[I])), std::string::npos) << Line;
  }
  for (const auto& [Region, Cents] : Sales->RegionCents) {
    const std::string Want = "Total " + Utf16ToUtf8(Regions[Region]) + ": " + Money(Cents);
    EXPECT_NE(All.find(Want), std::string::npos) << Want;
    EXPECT_NE(All.find("Region " + Utf16ToUtf8(Regions[Region])), std::string::npos);
  }
  EXPECT_NE(All.find("Grand total: " + Money(Sales->Total)), std::string::npos) << Money(Sales->Total);
  // Rows print in the data set's order, each group's footer after its last row.
  EXPECT_LT(All.find("Customer 0030"), All.find("Total East"));
  // Row 31 is the first of North, so the East footer has to fall exactly between it and row 30.
  EXPECT_LT(All.find("Total East"), All.find("Customer 0031"));
}

TEST_F(ReportTest, PreparingLeavesTheCurrentRecordAndFiresNoEvents) {
  // Moves the cursor before the handlers are attached, so this scroll is not counted. Record 17 is
  // neither the first nor the last, so a report that merely rewound the table would be noticed.
  Sales->Data.SetRecNo(17);
  int32_t Scrolls = 0;
  Sales->Data.AfterScroll = [&](TDataSet&) { ++Scrolls; };
  Sales->Data.BeforeScroll = [&](TDataSet&) { ++Scrolls; };
  Report.LoadFromString(SalesTemplate);
  ASSERT_TRUE(Report.PrepareReport());
  EXPECT_EQ(Report.PageCount(), 3);
  EXPECT_EQ(Sales->Data.RecNo(), 17);
  EXPECT_EQ(Sales->Data.FieldByName(u"Name")->AsString(), u"Customer 0017");
  EXPECT_EQ(Scrolls, 0);
  // The table outlives this test while the handlers hold a reference to the local Scrolls, so they
  // must be detached here or a later scroll would write to a dead variable.
  Sales->Data.AfterScroll = nullptr;
  Sales->Data.BeforeScroll = nullptr;
  Sales->Data.First();
}

TEST_F(ReportTest, SavedTemplateLoadsBackToTheSameTemplateAndTheSamePdfText) {
  Report.LoadFromString(SalesTemplate);
  const std::u16string Saved = Report.SaveToString();
  // Defaults are left out: no object repeats the default font.
  EXPECT_EQ(Saved.find(u"FontName="), std::u16string::npos);
  EXPECT_EQ(Saved.find(u"Italic="), std::u16string::npos);
  TReport Again;
  // Both reports read through the same link, and Again gets the same variable values, so any
  // difference between the two PDFs must come from the template.
  Again.AddDataSet(Link);
  Again.SetVariable(u"LinkTable", Variant::FromUString(u"Farmers"));
  Again.SetVariable(u"VariableID", Variant::FromInteger(42));
  // The way back goes through a file while Saved came from SaveToString, so the comparison below
  // covers both forms of saving.
  Report.SaveToFile(Folder.Path("sales.xml"));
  Again.LoadFromFile(Folder.Path("sales.xml"));
  EXPECT_EQ(Again.Template(), Report.Template());
  EXPECT_EQ(Again.SaveToString(), Saved);
  EXPECT_EQ(Pdf(Again, "again.pdf"), Pdf(Report, "first.pdf"));
}

// Each case is one text object on a single title band, and the printed page must contain its Want.
// Between them they cover plain insertion, number and date formats, "[[" for a literal bracket,
// and a name matched without regard to case ("[variableid]" prints 42).
TEST_F(ReportTest, VariablesPrintAsTheCallerSetThemAndTheirTextIsNeverSubstituted) {
  TReportTemplate T;
  T.Name = u"Vars";
  // The reference into T.Bands stays valid only while no further band is added, since growing the
  // list may move its elements.
  TReportBand& B = T.Bands.emplace_back();
  B.Kind = bkReportTitle;
  B.Height = 20;
  struct {
    const char16_t* Text;
    const char16_t* Format;
    std::string Want;
  } Cases[] = {
      {u"ID=[VariableID]", u"", "ID=42"},
      {u"Note: [Note]", u"", "Note: [Page#] [frDB.\"Name\"] [SUM(x)]"},
      {u"Rate [Rate]", u"0.000", "Rate 1.250"},
      {u"[[literal] [variableid]", u"", "[literal] 42"},
      {u"On [Date]", u"d mmmm yyyy", "On 14 March 2025"},
      {u"Due [Due]", u"d mmm yyyy", "Due 1 Feb 2024"},
  };
  // Fixes the clock at noon on 14 March 2025, so that [Date] has a known answer; the half is the
  // time part of the day.
  TestClock().SetNow(EncodeDate(2025, 3, 14) + 0.5);
  Report.SetVariable(u"Due", Variant::FromDate(EncodeDate(2024, 2, 1)));
  double Top = 0;
  for (const auto& C : Cases) {
    TReportObject O;
    O.Name = u"T";
    O.Top = Top;
    O.Width = 150;
    O.Height = 5;
    O.Text = C.Text;
    O.Format = C.Format;
    B.Objects.push_back(O);
    // Each text sits 5 below the one before it, so the lines do not print over each other and the
    // PDF tool can tell them apart.
    Top += 5;
  }
  Report.SetTemplate(T);
  // The value itself contains bracket expressions that would mean something in a template. It has
  // to come out letter for letter, which shows that text is substituted once and the result is not
  // scanned again. Setting it after SetTemplate also shows that values are looked up when the
  // report runs.
  Report.SetVariable(u"Note", Variant::FromUString(u"[Page#] [frDB.\"Name\"] [SUM(x)]"));
  Report.SetVariable(u"Rate", Variant::FromDouble(1.25));
  const std::string All = Joined(Pdf(Report, "vars.pdf"));
  for (const auto& C : Cases) EXPECT_NE(All.find(C.Want), std::string::npos) << C.Want << "\n" << All;
}

// SetTemplate accepts these templates; the names are resolved only in PrepareReport, which must
// throw the exact message and leave no prepared pages. In the last case everything after "frDB."
// is taken as one field name, quotes and punctuation included, so it can only fail as a field that
// does not exist.
TEST_F(ReportTest, TemplatesNamingWhatIsNotThereAreRefusedWhenPrepared) {
  struct {
    const char16_t* Text;
    const char16_t* Message;
  } Cases[] = {
      {u"[Nobody]", u"Report object \"T\": unknown name \"Nobody\""},
      {u"[frDB.\"Missing\"]", u"Report object \"T\": field \"Missing\" not found in \"frDB\""},
      {u"[SUM(frDB.\"Name\")]", u"Report object \"T\": \"SUM(frDB.\"Name\")\" sums a field that is not a number"},
      {u"[frDB.\"Name\"); DROP TABLE x; (]", u"Report object \"T\": field \"\"Name\"); DROP TABLE x; (\" not found in \"frDB\""},
  };
  for (const auto& C : Cases) {
    TReportTemplate T;
    TReportBand& B = T.Bands.emplace_back();
    B.Kind = bkSummary;
    TReportObject O;
    O.Name = u"T";
    O.Text = C.Text;
    B.Objects.push_back(O);
    Report.SetTemplate(T);
    try {
      Report.PrepareReport();
      // Reached only when PrepareReport did not throw; the case that slipped through is then named
      // in the failure.
      ADD_FAILURE() << Utf16ToUtf8(C.Text);
    } catch (const EReportError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_FALSE(Report.Prepared());
  }
}

// The amounts are powers of two, so a sum tells which rows went into it: 12 can only be 4 + 8.
// Kind Y ends region A and begins region B, so the inner group must close because the outer one
// changed, although its own value stayed the same.
TEST_F(ReportTest, NestedGroupsCloseInnermostFirstAndPageFootersSumTheirPage) {
  TClientDataSet Data(nullptr);
  Data.FieldDefs().Add(u"Region", ftString, 10);
  Data.FieldDefs().Add(u"Kind", ftString, 10);
  Data.FieldDefs().Add(u"Amount", ftInteger);
  Data.CreateDataSet();
  struct {
    const char16_t *Region, *Kind;
    int32_t Amount;
  } Rows[] = {{u"A", u"X", 1}, {u"A", u"X", 2}, {u"A", u"Y", 4}, {u"B", u"Y", 8}, {u"B", u"Y", 16}, {u"B", u"Z", 32}};
  for (const auto& R : Rows) {
    Data.Append();
    Data.FieldByName(u"Region")->SetAsString(R.Region);
    Data.FieldByName(u"Kind")->SetAsString(R.Kind);
    Data.FieldByName(u"Amount")->SetAsInteger(R.Amount);
    Data.Post();
  }
  // Points the fixture's link at the local table; the report was given the link, not the table, so
  // it follows.
  Link.SetDataSet(&Data);
  // Tall rows: two fit a page, so each page footer's sum covers two rows.
  Report.LoadFromString(uR"(<KvrReport Version="1">
  <Band Kind="GroupHeader" Name="R" Height="5" Condition='frDB."Region"'><Text Name="RH" Width="100" Height="5" Text='region [frDB."Region"]'/></Band>
  <Band Kind="GroupHeader" Name="K" Height="5" Condition='frDB."Kind"'><Text Name="KH" Width="100" Height="5" Text='kind [frDB."Kind"]'/></Band>
  <Band Kind="MasterData" Name="M" Height="100"><Text Name="V" Width="100" Height="5" Text='row [frDB."Amount"] count [COUNT(frDB."Amount")]'/></Band>
  <Band Kind="GroupFooter" Name="KF" Height="5"><Text Name="KS" Width="100" Height="5" Text='end kind [frDB."Kind"] [SUM(frDB."Amount")] max [MAX(frDB."Amount")]'/></Band>
  <Band Kind="GroupFooter" Name="RF" Height="5"><Text Name="RS" Width="100" Height="5" Text='end region [frDB."Region"] [SUM(frDB."Amount")] avg [AVG(frDB."Amount")]'/></Band>
  <Band Kind="PageFooter" Name="PF" Height="5"><Text Name="PS" Width="100" Height="5" Text='page [Page#] sum [SUM(frDB."Amount")]'/></Band>
</KvrReport>)");
  const std::vector<std::string> Pages = Pdf(Report, "nested.pdf");
  std::vector<std::string> Lines;
  for (const std::string& P : Pages) {
    std::stringstream In(P);
    for (std::string L; std::getline(In, L);) {
      // The PDF tool indents text by its place on the page. Cutting the indent and dropping blank
      // lines leaves just the printed order to compare.
      const size_t First = L.find_first_not_of(' ');
      if (First != std::string::npos) Lines.push_back(L.substr(First));
    }
  }
  // Aggregates cover the band they stand in: a group footer sums its group, a page footer its page
  // (1 + 2 = 3, then 4 + 8 = 12, then 16 + 32 = 48), while the count in the row band runs on
  // through all groups to 6. Page 1 breaks inside region A after the kind Y header, and the
  // group's sum still comes out as 4.
  const std::vector<std::string> Want = {
      "region A", "kind X", "row 1 count 1", "row 2 count 2", "end kind X 3 max 2", "kind Y", "page 1 sum 3",
      "row 4 count 3", "end kind Y 4 max 4", "end region A 7 avg 2.3333333333333335", "region B", "kind Y",
      "row 8 count 4", "page 2 sum 12",
      "row 16 count 5", "end kind Y 24 max 16", "kind Z", "row 32 count 6", "end kind Z 32 max 32",
      "end region B 56 avg 18.666666666666668", "page 3 sum 48"};
  EXPECT_EQ(Lines, Want);
  // The local table is destroyed at the end of this body, before the fixture's link and report, so
  // the link must not keep pointing at it.
  Link.SetDataSet(&Sales->Data);
}

TEST_F(ReportTest, XlsxHoldsOneRowPerLineNamesAsStringsAmountsAsNumbers) {
  Report.LoadFromString(SalesTemplate);
  TReportXlsxExport Export;
  Export.FileName = Folder.Path("sales.xlsx");
  ASSERT_TRUE(Export.Export(Report));
  const std::vector<uint8_t> Book = ReadBytes(Folder.PathUtf8("sales.xlsx"));
  const std::string Sheet = ZipMember(Book, "xl/worksheets/sheet1.xml");
  const std::string Strings = ZipMember(Book, "xl/sharedStrings.xml");
  const std::string Styles = ZipMember(Book, "xl/styles.xml");
  ASSERT_FALSE(Sheet.empty());
  // The amounts keep their display format as a cell style, so the cells themselves can hold plain
  // numbers.
  EXPECT_NE(Styles.find("formatCode=\"#,##0.00\""), std::string::npos);
  for (size_t I = 0; I < Sales->Names.size(); ++I) {
    EXPECT_NE(Strings.find("<t>" + Sales->Names[I] + "</t>"), std::string::npos) << Sales->Names[I];
    char Number[40];
    // Sixteen significant digits print a two-decimal amount without rounding noise and without
    // trailing zeros: 123456 cents gives 1234.56, and 100 cents gives 1.
    std::snprintf(Number, sizeof Number, "<v>%.16g</v>", static_cast<double>(Sales->CentsOf[I]) / 100.0);
    EXPECT_NE(Sheet.find(Number), std::string::npos) << Number;
  }
  // A row per printed line: title, 3 page headers, 4 group headers, 120 rows, 4 group footers,
  // 3 page footers and the summary.
  size_t Rows = 0;
  // The space after "<row" keeps other elements whose names begin with "row" out of the count.
  for (size_t At = Sheet.find("<row "); At != std::string::npos; At = Sheet.find("<row ", At + 1)) ++Rows;
  EXPECT_EQ(Rows, 1u + 3 + 4 + 120 + 4 + 3 + 1);
  // The workbook is the only file in the folder, so nothing temporary stays behind after a
  // successful export.
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"sales.xlsx"});
}

// With 30 rows to a region and the kinds alternating, each cell adds up 15 rows, and the expected
// sums come from KindCents.
TEST_F(ReportTest, CrossTabSumsTheCellOfEveryRowAndColumn) {
  TReportTemplate T;
  TReportBand& B = T.Bands.emplace_back();
  B.Kind = bkSummary;
  B.Height = 40;
  TReportObject X;
  X.Kind = rokCrossTab;
  X.Name = u"Cross";
  X.Width = 150;
  X.Height = 6;
  X.RowField = u"frDB.\"Region\"";
  // Written without quotes, unlike the other two fields, so that both spellings of a field
  // reference are covered.
  X.ColumnField = u"frDB.Kind";
  X.CellField = u"frDB.\"Amount\"";
  X.Format = u"#,##0.00";
  B.Objects.push_back(X);
  Report.SetTemplate(T);
  const std::vector<std::string> Pages = Pdf(Report, "cross.pdf");
  ASSERT_EQ(Pages.size(), 1u);
  std::stringstream In(Pages[0]);
  std::string Line;
  std::vector<std::string> Lines;
  while (std::getline(In, Line))
    if (Line.find_first_not_of(' ') != std::string::npos) Lines.push_back(Line);
  // One heading line and one line for each region, with no line of totals.
  ASSERT_EQ(Lines.size(), 5u) << Pages[0];
  EXPECT_LT(Lines[0].find("Retail"), Lines[0].find("Trade"));
  for (int32_t R = 0; R < 4; ++R) {
    const std::string& L = Lines[static_cast<size_t>(R) + 1];
    // The region must be the first text on its line, which ties the amounts found on the line to
    // the right row.
    EXPECT_EQ(L.find(Utf16ToUtf8(Regions[R])), L.find_first_not_of(' ')) << L;
    const size_t Retail = L.find(Money(Sales->KindCents[{R, 0}])), Trade = L.find(Money(Sales->KindCents[{R, 1}]));
    EXPECT_NE(Retail, std::string::npos) << L;
    EXPECT_NE(Trade, std::string::npos) << L;
    EXPECT_LT(Retail, Trade);
  }
}

// Four photo rows cover a whole image, a field left without a value, an image cut in half, and the
// whole image again. A bad picture must cost only itself: its row still prints its name.
TEST_F(ReportTest, PicturesPrintFromAFieldAndAFileAndADamagedOneAsNone) {
  TBitmap Red(40, 20);
  Red.Canvas().Brush().SetColor(clRed);
  Red.Canvas().FillRect(Bounds(0, 0, 40, 20));
  TPNGImage Png;
  Png.Assign(&Red);
  Png.SaveToFile(Folder.Path("logo.png"));
  TClientDataSet Photos(nullptr);
  Photos.FieldDefs().Add(u"Name", ftString, 20);
  Photos.FieldDefs().Add(u"Photo", ftBlob);
  Photos.CreateDataSet();
  const std::vector<uint8_t> Bytes = Png.SaveToBytes();
  // Half of a valid PNG keeps the signature at its start, so the data looks like a picture until
  // it is decoded.
  const std::vector<uint8_t> Damaged(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Bytes.size() / 2));
  struct {
    const char16_t* Name;
    const std::vector<uint8_t>* Photo;
  } Rows[] = {{u"whole", &Bytes}, {u"none", nullptr}, {u"damaged", &Damaged}, {u"again", &Bytes}};
  for (const auto& R : Rows) {
    Photos.Append();
    Photos.FieldByName(u"Name")->SetAsString(R.Name);
    if (R.Photo != nullptr) Photos.FieldByName(u"Photo")->SetAsBytes(*R.Photo);
    Photos.Post();
  }
  Link.SetDataSet(&Photos);
  // The path goes into the attribute unescaped, so the folder's name must not contain characters
  // that XML reserves.
  Report.LoadFromString(u"<KvrReport Version=\"1\"><Band Kind=\"ReportTitle\" Height=\"20\"><Picture Name=\"Logo\" Width=\"40\" Height=\"20\" File=\"" +
                        Folder.Path("logo.png") +
                        u"\"/></Band><Band Kind=\"MasterData\" Height=\"12\"><Text Name=\"N\" Width=\"30\" Height=\"5\" Text='[frDB.\"Name\"]'/>"
                        u"<Picture Name=\"P\" Left=\"40\" Width=\"20\" Height=\"10\" Field='frDB.\"Photo\"'/></Band></KvrReport>");
  ASSERT_TRUE(Report.PrepareReport());
  int32_t Pictures = 0;
  // Adds 1 for each item of the first page that is a picture and 0 for the others.
  for (const TReportItem& Item : Report.Pages().Pages[0]) Pictures += Item.Kind == rokPicture;
  EXPECT_EQ(Pictures, 3) << "the logo and the two whole photos";
  TReportPdfExport Export;
  Export.FileName = Folder.Path("photos.pdf");
  ASSERT_TRUE(Export.Export(Report));
  const std::string List = CommandOutput("pdfimages -list '" + Folder.PathUtf8("photos.pdf") + "' 2>/dev/null");
  int32_t Images = 0;
  // In the list of pdfimages the page number stands at the start of the line, padded to four
  // places. Searching with the newline in front counts the images of page 1 and skips both the
  // heading and ones in other columns.
  for (size_t At = List.find("\n   1 "); At != std::string::npos; At = List.find("\n   1 ", At + 1)) ++Images;
  EXPECT_EQ(Images, 3) << List;
  const std::string All = Joined(PdfPages(Folder.PathUtf8("photos.pdf")));
  for (const auto& R : Rows) EXPECT_NE(All.find(Utf16ToUtf8(R.Name)), std::string::npos);
  // A missing picture file is named when the report is prepared.
  Report.LoadFromString(u"<KvrReport Version=\"1\"><Band Kind=\"ReportTitle\"><Picture Name=\"Logo\" File=\"" +
                        Folder.Path("gone.png") + u"\"/></Band></KvrReport>");
  // Unlike a damaged picture in a field, a file named by the template itself that is missing stops
  // the preparation.
  EXPECT_THROW(Report.PrepareReport(), EReportError);
  Link.SetDataSet(&Sales->Data);
}

TEST_F(ReportTest, ThePreviewPagesWithPageDownClosesWithEscapeAndPrintsThroughTheDialog) {
  auto* Main = Application().CreateForm<TForm>();
  Main->SetBounds(0, 0, 900, 700);
  Main->Show();
  Report.LoadFromString(SalesTemplate);
  // ExpectModal only registers the callback; ShowReport opens the form and runs it. The flag
  // proves that the checks inside did run.
  bool Ran = false;
  ExpectModal<TPrintPreviewForm>([&](TPrintPreviewForm& Preview) {
    Ran = true;
    EXPECT_EQ(Preview.Page(), 1);
    EXPECT_EQ(Preview.PageLabel->Caption(), u"Page 1 of 3");
    Screenshot(&Preview, "report-preview");
    Key(VK_NEXT);
    EXPECT_EQ(Preview.Page(), 2);
    // The report's own outputs ask for their file.
    auto* Own = dynamic_cast<TReportPreviewForm*>(&Preview);
    ASSERT_NE(Own, nullptr);
    // Answers to dialogs are queued before the click, because the click opens the dialog and does
    // not return until it has been answered.
    ScriptedDialogs().Expect(dkSaveFile, u"Export Report as PDF File").Value = Folder.Path("exported.pdf");
    Click(Own->ExportPdfButton);
    ScriptedDialogs().Expect(dkSaveFile, u"Export Report as Excel Spreadsheet File").Value = Folder.Path("exported.xlsx");
    Click(Own->ExportXlsxButton);
    // The chosen folder does not exist, so this one click needs two answers: the file name, then
    // the error message. The ".Tmp" in the message shows that output is first written under a
    // temporary name. The preview stays open afterwards and still takes the Escape key.
    ScriptedDialogs().Expect(dkSaveFile, u"Export Report as PDF File").Value = Folder.Path("missing/x.pdf");
    ScriptedDialogs().Expect(dkMessage, u"Cannot create file \"" + Folder.Path("missing/x.pdf.Tmp") + u"\". No such file or directory");
    Click(Own->ExportPdfButton);
    Key(VK_ESCAPE);
    EXPECT_EQ(Preview.ModalResult(), mrCancel);
  });
  // Closing the preview with Escape still counts as a report shown: true is returned even though
  // the form's result was mrCancel.
  EXPECT_TRUE(Report.ShowReport());
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Application().ModalForm(), nullptr);
  EXPECT_EQ(PdfPages(Folder.PathUtf8("exported.pdf")).size(), 3u);
  EXPECT_NE(ZipMember(ReadBytes(Folder.PathUtf8("exported.xlsx")), "xl/sharedStrings.xml").find("<t>Customer 0120</t>"),
            std::string::npos);

  // The dialog is titled with the template's Name, and the answer is a file path, so the print job
  // lands in a PDF that can be read back.
  ScriptedDialogs().Expect(dkPrint, u"Sales").Value = Folder.Path("printed.pdf");
  EXPECT_TRUE(Report.Print());
  const std::vector<std::string> Pages = PdfPages(Folder.PathUtf8("printed.pdf"));
  ASSERT_EQ(Pages.size(), 3u);
  EXPECT_NE(Pages[2].find("Page 3 of 3"), std::string::npos);
  EXPECT_NE(Pages[2].find("Grand total: " + Money(Sales->Total)), std::string::npos);
}

// Progress is reported every 500 records, so 1200 rows give two calls before the end. The cancel
// comes at the second, after the form has shown a changed caption.
TEST_F(ReportTest, ALongPreparationShowsProgressAndItsCancelShowsNothing) {
  TSales Many(1200);
  TSalesReport Sized(Many.Data, u"x", 1);
  TReport& Long = Sized.Report;
  std::vector<std::u16string> Shown;
  Long.OnProgress = [&](int32_t Records) {
    TPrintProgressForm* Form = Long.ProgressForm();
    // Returning false ends the preparation at once if there is no form, instead of using a null
    // pointer; the empty list of captions then fails the comparison below.
    if (Form == nullptr) return false;
    Shown.push_back(Form->Status->Caption());
    // The handler still returns true here, so it must be the button, not the return value, that
    // stops the run.
    if (Records == 1000) Click(Form->CancelButton);
    return true;
  };
  EXPECT_FALSE(Long.ShowReport());
  EXPECT_EQ(Shown, (std::vector<std::u16string>{u"Record 500 of 1200", u"Record 1000 of 1200"}));
  EXPECT_EQ(Long.ProgressForm(), nullptr);
  EXPECT_FALSE(Long.Prepared());
  EXPECT_EQ(Application().ModalForm(), nullptr);
}

TEST_F(ReportTest, AReportOnAWorkerThreadWritesItsPdfWhileTheGuiThreadRuns) {
  // Atomic because the GUI thread polls it while the worker runs. Failure needs no such
  // protection: it is read only after the join.
  std::atomic<bool> Done = false;
  std::string Failure;
  const std::u16string FileName = Folder.Path("worker.pdf");
  std::thread Worker([&] {
    try {
      // The worker builds its own table, link and report, so the two threads share no data set and
      // no report, only the library underneath.
      TSales Own(300);
      TSalesReport Mine(Own.Data, u"Worker", 7);
      TReport& R = Mine.Report;
      TReportPdfExport Export;
      Export.FileName = FileName;
      if (!Export.Export(R)) Failure = "cancelled";
    } catch (const std::exception& E) {
      Failure = E.what();
    }
    // Set outside the try block, so a failed export also ends the loop of the GUI thread.
    Done = true;
  });
  // The GUI thread prepares a report of its own meanwhile.
  Report.LoadFromString(SalesTemplate);
  int32_t Runs = 0;
  // The second condition makes sure that at least one report is prepared here, even if the worker
  // finishes first.
  while (!Done || Runs == 0) {
    ASSERT_TRUE(Report.PrepareReport());
    ++Runs;
    Application().ProcessMessages();
  }
  Worker.join();
  EXPECT_EQ(Failure, "");
  const std::string All = Joined(PdfPages(Folder.PathUtf8("worker.pdf")));
  EXPECT_NE(All.find("Sales by region for Worker no. 7"), std::string::npos);
  EXPECT_NE(All.find("Customer 0300"), std::string::npos);
}

TEST_F(ReportTest, AForeignTemplatePrintsTheAutomaticTableAndStaysUnchangedInItsStore) {
  // Well-formed XML with an unfamiliar root element. That is what makes a template foreign; text
  // that is not well-formed XML is refused as damaged instead.
  const std::string Foreign =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OtherReport Version=\"6\">\n"
      "  <OtherPage Name=\"Page1\"><OtherMemo Text=\"[frDB.&quot;Name&quot;]\"/></OtherPage>\n</OtherReport>\n";
  WriteBytes(Folder.PathUtf8("foreign.xml"), std::vector<uint8_t>(Foreign.begin(), Foreign.end()));
  Report.LoadFromFile(Folder.Path("foreign.xml"));
  EXPECT_TRUE(Report.ForeignTemplate());
  const std::vector<std::string> Pages = Pdf(Report, "table.pdf");
  EXPECT_EQ(Report.Notice(), SReportForeignTemplate);
  ASSERT_GE(Pages.size(), 2u);
  // Looks at the second page, so the column captions have to be repeated there and not printed
  // just once at the start.
  for (const char* Caption : {"Name", "Region", "Kind", "Amount"}) EXPECT_NE(Pages[1].find(Caption), std::string::npos);
  const std::string All = Joined(Pages);
  for (size_t I = 0; I < Sales->Names.size(); ++I) {
    const size_t At = All.find(Sales->Names[I]);
    ASSERT_NE(At, std::string::npos) << Sales->Names[I];
    EXPECT_NE(All.substr(At, All.find('\n', At) - At).find(Utf16ToUtf8(Regions[I * 4 / 120])), std::string::npos);
  }
  EXPECT_NE(All.find("Page 1 of " + std::to_string(Pages.size())), std::string::npos);
  // Saving hands back the foreign text, not the table it printed; so does a cancelled designer.
  EXPECT_EQ(Utf16ToUtf8(Report.SaveToString()), Foreign);
  // The designer opens on a foreign template too, but cancelling must change nothing: DesignReport
  // returns false and the file saved afterwards is the same byte for byte.
  ExpectModal<TReportDesigner>([&](TReportDesigner& D) { Click(D.CancelButton); });
  EXPECT_FALSE(Report.DesignReport());
  Report.SaveToFile(Folder.Path("foreign.xml"));
  const std::vector<uint8_t> After = ReadBytes(Folder.PathUtf8("foreign.xml"));
  EXPECT_EQ(std::string(After.begin(), After.end()), Foreign);
  EXPECT_TRUE(Report.ForeignTemplate());
  // Only a save from the designer replaces it, by the table it designed from.
  std::u16string Handed;
  // Receives the text the designer saved, so it can be compared with what the report holds from
  // then on.
  Report.OnDesignerSave = [&](const std::u16string& Text) { Handed = Text; };
  ExpectModal<TReportDesigner>([&](TReportDesigner& D) {
    EXPECT_TRUE(D.SelectNamed(u"Rows"));
    Click(D.SaveButton);
  });
  EXPECT_TRUE(Report.DesignReport());
  EXPECT_FALSE(Report.ForeignTemplate());
  EXPECT_EQ(Report.SaveToString(), Handed);
  TReportTemplate Read;
  ASSERT_TRUE(ReadReportTemplate(Handed, Read));
  ASSERT_NE(Read.FindBand(bkMasterData), nullptr);
  EXPECT_EQ(Read.FindBand(bkMasterData)->DataSet, u"frDB");
  // The template saved from the designer prints the same text as the automatic table did, so the
  // switch away from the foreign template loses nothing on paper.
  EXPECT_EQ(Joined(Pdf(Report, "designed.pdf")), All);
}

TEST_F(ReportTest, DamagedTemplatesGiveAClearErrorAndChangeNothing) {
  // The cases run from text that is no XML, through document types and undeclared entities, to
  // well-formed templates with a wrong version, value, nesting or element. Two of them put the
  // fault after a line break, so that the reported line number is tested with something other than
  // 1.
  struct {
    const char16_t* Text;
    const char16_t* Message;
  } Cases[] = {
      {u"", u"Report template is empty"},
      {u"not a template", u"Report template line 1: the template is damaged (Start tag expected.)"},
      {u"<KvrReport Version=\"1\"><Band Kind=\"MasterData\">", u"Report template line 1: the template is damaged (Premature end of document.)"},
      {u"<?xml version=\"1.0\"?>\n<!DOCTYPE KvrReport [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<KvrReport Version=\"1\" Name=\"&x;\"/>",
       u"Report template line 2: document type declarations and entities are not allowed"},
      {u"<KvrReport Version=\"1\" Name=\"&x;\"/>", u"Report template line 1: the template is damaged (Entity 'x' not declared.)"},
      {u"<KvrReport Version=\"2\"/>", u"Report template line 1: <KvrReport> Version=\"2\" is not a valid value"},
      {u"<KvrReport/>", u"Report template line 1: the template has no version"},
      {u"<KvrReport Version=\"1\">\n<Band Kind=\"Side\"/></KvrReport>", u"Report template line 2: <Band> Kind=\"Side\" is not a valid value"},
      {u"<KvrReport Version=\"1\"><Band><Text Height=\"1e9\"/></Band></KvrReport>", u"Report template line 1: <Text> Height=\"1e9\" is not a valid value"},
      {u"<KvrReport Version=\"1\"><Band><Text><Text/></Text></Band></KvrReport>", u"Report template line 1: <Text> is not allowed here"},
      {u"<KvrReport Version=\"1\"><Band><Script Code=\"x\"/></Band></KvrReport>", u"Report template line 1: unknown element <Script>"},
      {u"<KvrReport Version=\"1\"><Band><Text Bold=\"yes\"/></Band></KvrReport>", u"Report template line 1: <Text> Bold=\"yes\" is not a valid value"},
      {u"<KvrReport Version=\"1\">text</KvrReport>", u"Report template line 1: text outside an attribute"},
      {u"<KvrReport Version=\"1\"/><KvrReport Version=\"1\"/>", u"Report template line 1: the template is damaged (Extra content at end of document.)"},
  };
  Report.LoadFromString(SalesTemplate);
  // A copy taken by value, so it cannot change along with the report. Each case runs against the
  // same loaded template, and a failed load must leave it equal to this copy.
  const TReportTemplate Before = Report.Template();
  for (const auto& C : Cases) {
    try {
      Report.LoadFromString(C.Text);
      ADD_FAILURE() << Utf16ToUtf8(C.Text);
    } catch (const EReportError& E) {
      EXPECT_EQ(E.Message(), C.Message) << Utf16ToUtf8(C.Text);
    }
    EXPECT_EQ(Report.Template(), Before);
    EXPECT_FALSE(Report.ForeignTemplate());
  }
  // Past the size bound nothing is parsed.
  std::u16string Huge = u"<KvrReport Version=\"1\" Name=\"";
  // The filler alone reaches the limit and the markup around it goes past it. The text is
  // otherwise a valid template, so its size is the only ground for refusing it.
  Huge.append(ReportTemplateMaxChars, u'x');
  Huge += u"\"/>";
  EXPECT_THROW(Report.LoadFromString(Huge), EReportError);
}

TEST_F(ReportTest, FailedOrCancelledOutputsLeaveNoFile) {
  Report.LoadFromString(SalesTemplate);
  // Within this test the name hides the fixture's Pdf helper.
  TReportPdfExport Pdf;
  Pdf.FileName = Folder.Path("missing/sales.pdf");
  EXPECT_THROW(Pdf.Export(Report), Exception);
  TReportXlsxExport Xlsx;
  Xlsx.FileName = Folder.Path("missing/sales.xlsx");
  EXPECT_THROW(Xlsx.Export(Report), Exception);
  // A preparation cancelled by its progress event writes nothing and keeps no pages.
  TSales Many(1200);
  TSalesReport Sized(Many.Data, u"x", 1);
  TReport& Long = Sized.Report;
  std::vector<int32_t> Told;
  Long.OnProgress = [&](int32_t Records) {
    Told.push_back(Records);
    // Goes on at 500 and stops at 1000. Cancelling this way is no error: Export returns false,
    // whereas the missing folder above makes it throw.
    return Records < 1000;
  };
  Pdf.FileName = Folder.Path("long.pdf");
  EXPECT_FALSE(Pdf.Export(Long));
  Xlsx.FileName = Folder.Path("long.xlsx");
  EXPECT_FALSE(Xlsx.Export(Long));
  // The sequence appears twice because a cancelled preparation keeps nothing, so the second export
  // has to start again from the first record.
  EXPECT_EQ(Told, (std::vector<int32_t>{500, 1000, 500, 1000}));
  EXPECT_FALSE(Long.Prepared());
  // Neither a finished file nor a temporary one is left by any of the four attempts.
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{});
}

// Runs the same edit twice, once ending in Save and once in Cancel. The designer works on the
// template it was given and hands the result over only through OnSave, so Report keeps the
// original for the second round.
TEST_F(ReportTest, TheDesignerHandsBackAnEditedTemplateOnSaveAndNothingOnCancel) {
  Report.LoadFromString(SalesTemplate);
  struct {
    bool Save;
  } Cases[] = {{true}, {false}};
  for (const auto& C : Cases) {
    std::vector<std::u16string> Saved;
    TReportDesigner Designer(nullptr, Report.Template());
    Designer.OnSave = [&](const std::u16string& Text) { Saved.push_back(Text); };
    ExpectModal<TReportDesigner>([&](TReportDesigner& D) {
      // The tree holds the bands with their objects.
      ASSERT_EQ(D.Tree->RootCount(), 7);
      EXPECT_EQ(D.Tree->GetFirstNode()->Text(), u"ReportTitle: Title");
      ASSERT_TRUE(D.SelectNamed(u"TitleText"));
      // Row 6 of the property grid must be Text, with the names in column 0 and the values in
      // column 1. It is asserted because the edit below writes to that row by number.
      ASSERT_EQ(D.Properties->Cells(0, 6), u"Text");
      EXPECT_EQ(D.Properties->Cells(1, 6), u"Sales by region for [LinkTable] no. [VariableID]");
      EXPECT_NE(D.Source->Text().find(u"Name=\"TitleText\""), std::u16string::npos);
      D.Properties->SetCells(1, 6, u"Renamed title [VariableID]");
      if (C.Save) {
        Screenshot(&D, "report-designer");
        Click(D.SaveButton);
      } else {
        Click(D.CancelButton);
      }
    });
    EXPECT_EQ(Designer.ShowModal(), C.Save ? mrOk : mrCancel);
    if (!C.Save) {
      EXPECT_TRUE(Saved.empty());
      continue;
    }
    ASSERT_EQ(Saved.size(), 1u);
    // Loads the saved text into a new report, which shows that the text is complete by itself and
    // not dependent on the designer or on the report it came from.
    TSalesReport Sized(Sales->Data, u"Farmers", 42);
    TReport& Edited = Sized.Report;
    Edited.LoadFromString(Saved[0]);
    const std::string All = Joined(Pdf(Edited, "edited.pdf"));
    EXPECT_NE(All.find("Renamed title 42"), std::string::npos);
    EXPECT_EQ(All.find("Sales by region"), std::string::npos);
    EXPECT_NE(All.find("Grand total: " + Money(Sales->Total)), std::string::npos);
  }
  // A text changed in the editor is read back; one that does not read is refused with its reason.
  TReportDesigner Designer(nullptr, Report.Template());
  Designer.Source->SetText(u"<KvrReport Version=\"1\"><Band Kind=\"Side\"/></KvrReport>");
  // The text was set by code and not typed, so the mark of a user's edit is set by hand before
  // Commit is called.
  Designer.Source->SetModified(true);
  // Commit shows the reason in a message box, so the answer has to be queued first. It then
  // returns false, and the designer stays usable for the valid text that follows.
  ScriptedDialogs().Expect(dkMessage, u"Report template line 1: <Band> Kind=\"Side\" is not a valid value");
  EXPECT_FALSE(Designer.Commit());
  Designer.Source->SetText(u"<KvrReport Version=\"1\"><Band Kind=\"Summary\" Name=\"Only\"/></KvrReport>");
  Designer.Source->SetModified(true);
  EXPECT_TRUE(Designer.Commit());
  // The committed text replaces the whole template: the seven bands from before are gone, and the
  // tree is rebuilt to show the one that is left.
  ASSERT_EQ(Designer.Template().Bands.size(), 1u);
  EXPECT_EQ(Designer.Tree->GetFirstNode()->Text(), u"Summary: Only");
}

}  // namespace
}  // namespace kvr
