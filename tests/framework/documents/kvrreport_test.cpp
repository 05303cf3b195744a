// The report object: loading from Resources, the default PDF and XLSX files (folders, counter, no
// table), the runs' questions and history rows, saving a template back, outputs that fail, and a
// report made on a worker thread over a connection of its own.
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/uDB.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/report/reportdesigner.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/documents/reportslist_fixture.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {
namespace {

// Farmer 12 of the sample is "Farmer 012" of "Village 5".
constexpr int32_t ReportTestFarmer = 12;

// The template names itself Farmer Sheet, while the Resources row it is stored in is called Farmer
// Card. The loading test relies on that difference to see that a loaded template takes the
// report's name. The second text starts at 70, past the 60 width of the first, so the two columns
// of a row don't overlap.
const char16_t* const ReportTestSheetTemplate = uR"(<KvrReport Version="1" Name="Farmer Sheet">
  <Band Kind="MasterData" Name="Rows" Height="8" DataSet="frDB">
    <Text Name="NameText" Width="60" Height="6" Text='[frDB."Name"]'/>
    <Text Name="VillageText" Left="70" Width="60" Height="6" Text='[frDB."Village"]'/>
  </Band>
</KvrReport>)";

// Runs the command through the shell and returns what it printed to standard output. A command
// that cannot be started gives an empty string, and the exit status from pclose is dropped, so
// callers can judge a run by its text alone.
std::string ReportTestCommand(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    // Appending by the count fread returned keeps zero bytes and the short last block. A count of
    // 0, at the end of the output or on a read error, ends the loop.
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
  }
  return Out;
}

// The last argument "-" makes pdftotext write to standard output, where the pipe reads it. Error
// text goes to /dev/null, so an unreadable PDF gives empty text. A check that some text is absent
// therefore proves something only next to one that finds expected text.
std::string ReportTestPdfText(const std::u16string& File) {
  return ReportTestCommand("pdftotext -layout '" + Utf16ToUtf8(File) + "' - 2>/dev/null");
}

// Every XML part of the workbook under xl/, concatenated (shared strings and sheets).
std::string ReportTestWorkbookText(const std::u16string& File) {
  std::string All;
  // An archive that cannot be opened returns empty text instead of failing here, so the caller's
  // find checks are what report the missing workbook.
  unzFile Zip = unzOpen(Utf16ToUtf8(File).c_str());
  if (Zip == nullptr) return All;
  // Stepping past the last entry returns a status other than UNZ_OK, which ends the loop just as a
  // damaged directory does.
  for (int Status = unzGoToFirstFile(Zip); Status == UNZ_OK; Status = unzGoToNextFile(Zip)) {
    char Name[256];
    unz_file_info Info;
    if (unzGetCurrentFileInfo(Zip, &Info, Name, sizeof Name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // With a start position of 0, rfind tests for a prefix only: "xl/sharedStrings.xml" is read
    // and "docProps/app.xml" is skipped. The continue still runs the step to the next entry.
    if (std::string(Name).rfind("xl/", 0) != 0) continue;
    if (unzOpenCurrentFile(Zip) != UNZ_OK) break;
    char Buffer[4096];
    // The count is signed because unzReadCurrentFile returns a negative number on an error. Both
    // that and the 0 at the end of the entry stop the reading, and what was read before is kept.
    for (int N; (N = unzReadCurrentFile(Zip, Buffer, sizeof Buffer)) > 0;) All.append(Buffer, static_cast<size_t>(N));
    unzCloseCurrentFile(Zip);
  }
  unzClose(Zip);
  return All;
}

// True for a folder as well as for a file; the tests use it for both.
bool ReportTestExists(const std::u16string& Path) { return std::filesystem::exists(Utf16ToUtf8(Path)); }

// Adds the reports for the edge cases to the fixture's Resources table once for the whole suite.
// The rows are shared by its tests, so a test that changes one has to put it back, as the saving
// test does.
class ReportTest : public ReportsListTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base one instead of overriding it, so the base set-up runs
    // only through this call. It comes first because the statements below change a Resources table
    // that must already be there.
    ReportsListTest::SetUpTestSuite();
    // Farmer Card follows the record it is run for; two more reports: one over no rows, one without a
    // template.
    Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, Name, Village FROM Farmers WHERE ID = [BO Farmers]', "
        u"ObjectProperties = " +
        TKVRSQLLiterals::QuotedSQLStr(ReportTestSheetTemplate) + u" WHERE ID = 1");
    // The third row, Broken, is well-formed XML with a band kind the report reader does not
    // accept, so loading it throws EReportError. The card template goes through QuotedSQLStr so
    // that quotes inside it cannot end the SQL literal.
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
        u"SQLStr, ObjectProperties) VALUES "
        u"('Nobody', 'No rows', 1, 2, NULL, 0, 1, 'SELECT ID, Name FROM Farmers WHERE ID < 0', " +
        TKVRSQLLiterals::QuotedSQLStr(ReportsListFarmerCardTemplate) +
        u"), ('New Report', 'No template yet', 1, 2, NULL, 0, 1, 'SELECT ID, Name FROM Farmers WHERE ID = 1', NULL), "
        u"('Broken', 'A damaged template', 1, 2, NULL, 0, 1, 'SELECT ID FROM Farmers', "
        u"'<KvrReport Version=\"1\"><Band Kind=\"Sideways\"/></KvrReport>')");
  }
  void SetUp() override {
    ReportsListTest::SetUp();
    // Each test writes under a report folder of its own.
    ReportsList().SetReportPath(Utf8ToUtf16(Path("reports-" + std::to_string(++Counter) + "/")));
  }
  // The month folder expected in default file names. It fits only while the clock that the report
  // code reads stands in September 2024.
  static std::u16string Month() { return u"2024-09"; }
  static int32_t Count(const std::u16string& SQL) { return std::stoi(Scalar(SQL)); }

  // Never reset between tests. SetUp raises it before use, so the first test gets reports-1/ and
  // the next reports-2/. Tests also put it into other names of their own to keep these apart.
  static inline int32_t Counter = 0;
};

// Runs one report object again and again, so that each default name meets the files left by the
// runs before it. The name is built from the table, the report name with underscores for spaces,
// and the record: Farmers, Farmer Card and 12 give Farmers_Farmer_Card_12.
TEST_F(ReportTest, DefaultPDFAndXLSXNamesMakeEveryFolderAndCountUpWithinTheMonth) {
  TfwReport* R = ReportsList().ReportByName(u"Farmer Card");
  R->LinkTable = u"Farmers";
  R->VariableID = ReportTestFarmer;
  const std::u16string Folder = ReportsList().ReportPath() + u"PDFs/Farmers/" + Month() + u"/";
  ASSERT_FALSE(ReportTestExists(ReportsList().ReportPath())) << "no level of the folder is there before";
  // The history table is shared with the other tests of the suite, so the test compares the growth
  // of this count and not its absolute value.
  const int32_t RunsBefore = Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport Farmer Card' "
                                   u"AND StatusID = 12 AND LinkID = 1 AND LinkTable = 'Resources'");

  // An empty file name asks for the default one. The second argument must be false here, because
  // no page control has been assigned and a shown PDF raises without a preview.
  const std::u16string First = R->ExecutePDF(u"", false);
  EXPECT_EQ(Utf16ToUtf8(First), Utf16ToUtf8(Folder + u"Farmers_Farmer_Card_12.pdf"));
  const std::string Text = ReportTestPdfText(First);
  EXPECT_NE(Text.find("Farmer 012"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Village 5"), std::string::npos) << Text;
  // Meaningful only because the two checks above found text in the same PDF; empty text would pass
  // this one too.
  EXPECT_EQ(Text.find("Farmer 011"), std::string::npos) << "only the record the report was run for";
  EXPECT_EQ(R->ReportType, rtReport) << "the type is restored after the run";
  EXPECT_EQ(Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()),
            Utf16ToUtf8(u"PDF Created and saved: \"" + First + u"\""));

  EXPECT_EQ(Utf16ToUtf8(R->ExecutePDF(u"", false)), Utf16ToUtf8(Folder + u"Farmers_Farmer_Card_12-001.pdf"));
  // Runs 3 to 10 of the month are there already: the 11th ends -010, the 101st -100.
  for (int32_t N = 2; N <= 9; ++N) std::ofstream(Utf16ToUtf8(Folder) + "Farmers_Farmer_Card_12-00" + std::to_string(N) + ".pdf");
  // This is only the third run of the object, yet the file ends in -010. Runs one and two made the
  // plain name and -001, the loop made -002 to -009, so the number follows the files in the folder
  // and not a count kept by the report.
  EXPECT_EQ(Utf16ToUtf8(R->ExecutePDF(u"", false)), Utf16ToUtf8(Folder + u"Farmers_Farmer_Card_12-010.pdf"));
  // The literal "-0" before a two-digit number gives -011 to -099, three digits as in the report's
  // own names. Empty files are enough to take a name, and std::ofstream can create them only
  // because the first run already made the folder.
  for (int32_t N = 11; N <= 99; ++N) std::ofstream(Utf16ToUtf8(Folder) + "Farmers_Farmer_Card_12-0" + std::to_string(N) + ".pdf");
  const std::u16string Hundredth = R->ExecutePDF(u"", false);
  EXPECT_EQ(Utf16ToUtf8(Hundredth), Utf16ToUtf8(Folder + u"Farmers_Farmer_Card_12-100.pdf"));
  // The files made by the loops are empty, so finding the farmer's name shows that the run wrote a
  // file of its own.
  EXPECT_NE(ReportTestPdfText(Hundredth).find("Farmer 012"), std::string::npos);
  // Four runs so far: the plain name, -001, -010 and -100. The Excel run comes after this count
  // and is not part of it.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport Farmer Card' AND StatusID = 12 "
                  u"AND LinkID = 1 AND LinkTable = 'Resources'"),
            RunsBefore + 4)
      << "one history row per run";

  // Workbooks have a folder tree of their own, XLs beside PDFs, so the many PDFs of the same
  // record don't push this name to a number.
  const std::u16string Sheet = R->ExecuteExcel(u"");
  EXPECT_EQ(Utf16ToUtf8(Sheet),
            Utf16ToUtf8(ReportsList().ReportPath() + u"XLs/Farmers/" + Month() + u"/Farmers_Farmer_Card_12.xlsx"));
  const std::string Cells = ReportTestWorkbookText(Sheet);
  EXPECT_NE(Cells.find("Farmer 012"), std::string::npos) << Cells;
  EXPECT_NE(Cells.find("Village 5"), std::string::npos) << Cells;
  EXPECT_EQ(R->ReportType, rtReport);
}

// Without a table the name loses its table prefix and the path its table and month folders. A
// VariableID of 0 still goes into the name, which gives Farmer_List_0.pdf directly under PDFs.
TEST_F(ReportTest, AReportWithoutATableWritesUnderThePDFFolderAndNeverOverwritesTheLastFile) {
  // Only the last run, which shows the report, needs the preview that this call makes.
  ReportsList().SetPageControl(Pages);
  TfwReport* R = ReportsList().ReportByName(u"Farmer List");
  R->LinkTable.clear();
  R->VariableID = 0;
  const std::u16string Folder = ReportsList().ReportPath() + u"PDFs/";
  const std::u16string First = R->ExecutePDF(u"", false);
  EXPECT_EQ(Utf16ToUtf8(First), Utf16ToUtf8(Folder + u"Farmer_List_0.pdf"));
  // The size stands in for the content: a second run that wrote into this file would most likely
  // show here or in the name check that follows.
  const auto Size = std::filesystem::file_size(Utf16ToUtf8(First));
  EXPECT_EQ(Utf16ToUtf8(R->ExecutePDF(u"", false)), Utf16ToUtf8(Folder + u"Farmer_List_0-001.pdf"));
  EXPECT_EQ(std::filesystem::file_size(Utf16ToUtf8(First)), Size) << "the first file is left as it was";
  EXPECT_FALSE(std::filesystem::exists("Farmer_List_0.pdf")) << "nothing in the current folder";
  // Shown after creation: the preview tab shows the report and the file is written all the same.
  ASSERT_EQ(ReportsList().ReportPreview()->Report(), nullptr);
  const std::u16string Shown = R->ExecutePDF(u"", true);
  EXPECT_EQ(Utf16ToUtf8(Shown), Utf16ToUtf8(Folder + u"Farmer_List_0-002.pdf"));
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), R);
  // The list covers all 120 farmers, so it needs several pages. The PDF check below looks for the
  // last farmer, which shows that the file holds the end of the list and not just the page on
  // screen.
  EXPECT_GE(ReportsList().ReportPreview()->PageCount(), 3);
  EXPECT_NE(ReportTestPdfText(Shown).find("Farmer 120"), std::string::npos);
}

// Both outputs report failure in the same two ways, by a message and by a fixed text returned in
// place of the file name. Neither throws, so a caller has to compare the result with fwPDFFailure
// or fwExcelFailure.
TEST_F(ReportTest, AnOutputThatFailsLeavesNoFileAndSaysSo) {
  TfwReport* R = ReportsList().ReportByName(u"Farmer Card");
  R->LinkTable = u"Farmers";
  R->VariableID = ReportTestFarmer;
  struct TCase {
    bool PDF;
    std::string Target;
  };
  // A folder that is not there, and a name that is taken by a folder, for both outputs.
  const std::string Blocked = Path("blocked-" + std::to_string(Counter));
  // A folder bearing the wanted file name blocks the write. It is made for both extensions, so
  // each output meets its own obstacle.
  std::filesystem::create_directories(Blocked + "/taken.pdf");
  std::filesystem::create_directories(Blocked + "/taken.xlsx");
  const TCase Cases[] = {{true, Path("missing-folder/card.pdf")},
                         {false, Path("missing-folder/card.xlsx")},
                         {true, Blocked + "/taken.pdf"},
                         {false, Blocked + "/taken.xlsx"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Target);
    const std::u16string Target = Utf8ToUtf16(Case.Target);
    // The expectation has to be set before the call, because the message opens inside it.
    // VerifyAllUsed below then proves that the message really came, with the target path filled in
    // for %s.
    ScriptedDialogs().Expect(dkMessage, FormatValues(Case.PDF ? u"Sorry, PDF Generation seems to have failed.\rPlease "
                                                                u"check whether the file-path the system has created "
                                                                u"exists: \r%s"
                                                              : u"Sorry, XLS Generation seems to have failed.\rPlease "
                                                                u"check whether the file-path the system has created "
                                                                u"exists: \r%s",
                                                     Target));
    const std::u16string Result = Case.PDF ? R->ExecutePDF(Target, false) : R->ExecuteExcel(Target);
    EXPECT_EQ(Utf16ToUtf8(Result), Utf16ToUtf8(Case.PDF ? fwPDFFailure : fwExcelFailure));
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(R->ReportType, rtReport);
  }
  // A path given by the caller is used as it stands and its folder is not made; only default names
  // bring their folders along.
  EXPECT_FALSE(std::filesystem::exists(Path("missing-folder")));
  EXPECT_TRUE(std::filesystem::is_directory(Blocked + "/taken.pdf")) << "what was there stays";
  size_t Entries = 0;
  // The two entries are the folders taken.pdf and taken.xlsx made above. A leftover under a
  // temporary name would raise the count.
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Blocked)) ++Entries;
  EXPECT_EQ(Entries, 2u) << "no partial or temporary file is left beside them";
}

// One report object goes through every case, so a failed load that changed anything would also
// show in the cases after it.
TEST_F(ReportTest, LoadingByNameOrIdentityAsTheResourcesTableHasIt) {
  TfwReport* R = ReportsList().ReportByName(u"Farmer Card");
  ASSERT_EQ(R->ReportID(), reportslist::ResFarmerCard);
  const std::u16string SQL = R->SQLStr;
  struct TCase {
    std::u16string Name;
    std::u16string Error;  // empty: nothing changes
  };
  // "Cancel" and the empty name are ignored without an error, while a name of blanks raises.
  // "farmer card" fails because SetReportName matches the row's name exactly, unlike the list's
  // lookup, which ignores case.
  const TCase Cases[] = {
      {u"Cancel", u""},
      {u"", u""},
      {u"   ", fwReportNameBlank},
      {u"Farmer Sheet", u"Report with the name: \"Farmer Sheet\" not found please add it to the \"Resources\" table"},
      {u"farmer card", u"Report with the name: \"farmer card\" not found please add it to the \"Resources\" table"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(u"[" + Case.Name + u"]"));
    // Stays empty when nothing is thrown, so the cases with an empty Error assert that no
    // exception came.
    std::u16string Raised;
    try {
      R->SetReportName(Case.Name);
    } catch (const std::exception& E) {
      Raised = fwErrorText(E);
    }
    EXPECT_EQ(Utf16ToUtf8(Raised), Utf16ToUtf8(Case.Error));
    EXPECT_EQ(Utf16ToUtf8(R->ReportName()), "Farmer Card");
    EXPECT_EQ(R->ReportID(), reportslist::ResFarmerCard);
    EXPECT_EQ(Utf16ToUtf8(R->SQLStr), Utf16ToUtf8(SQL));
  }
  // A damaged template raises and leaves the report as it was.
  EXPECT_THROW(R->SetReportName(u"Broken"), EReportError);
  EXPECT_EQ(Utf16ToUtf8(R->ReportName()), "Farmer Card");
  EXPECT_EQ(Utf16ToUtf8(R->SQLStr), Utf16ToUtf8(SQL));
  // The stored template calls itself Farmer Sheet; loading replaced that with the report's name,
  // and the failed load of Broken did not disturb it.
  EXPECT_EQ(Utf16ToUtf8(R->Template().Name), "Farmer Card");

  std::u16string Raised;
  try {
    R->SetReportID(999);
  } catch (const std::exception& E) {
    Raised = fwErrorText(E);
  }
  EXPECT_EQ(Utf16ToUtf8(Raised), "Resources ID \"999\" not found");
  EXPECT_EQ(R->ReportID(), reportslist::ResFarmerCard);

  // By identity: the row's name, SQL and template, the template's name the report's.
  R->SetReportID(reportslist::ResFarmerList);
  EXPECT_EQ(Utf16ToUtf8(R->ReportName()), "Farmer List");
  EXPECT_EQ(Utf16ToUtf8(R->SQLStr), "SELECT ID, Name, Village FROM Farmers ORDER BY ID");
  EXPECT_EQ(Utf16ToUtf8(R->Template().Name), "Farmer List");
  // The Farmer Card template has a single MasterData band, so a page footer shows that the
  // template was exchanged along with the name and SQL.
  EXPECT_NE(R->Template().FindBand(bkPageFooter), nullptr);
  // The list finds a report whatever the case of its name, and asking whether one is there loads none.
  EXPECT_FALSE(ReportsList().IsReportPresent(u"nobody"));
  EXPECT_FALSE(ReportsList().IsReportPresent(u"Nobody"));
  EXPECT_EQ(ReportsList().ReportByName(u"nobody"), ReportsList().ReportByName(u"Nobody"));
}

// The two reports take different questions: Nobody stops at the one about missing data, New Report
// at the one about the missing template. History rows and activity counts are then compared,
// because they treat a stopped run differently.
TEST_F(ReportTest, RunsAskAboutMissingDataAndTemplatesAndCountAsActivities) {
  ReportsList().SetPageControl(Pages);
  // The activity rows checked at the end are expected with this on. The last line turns it off
  // again.
  DBObject()->LogApplicationActivities = true;
  // No rows: No stops the run and nothing is shown.
  TfwReport* Nobody = ReportsList().ReportByName(u"Nobody");
  // RunReport is called on its own here, so the data is fetched by hand first. The later call to
  // Execute needs no such step.
  Nobody->RefreshData();
  ScriptedDialogs().Expect(dkMessage, fwReportNoData).Result = mrNo;
  EXPECT_FALSE(Nobody->RunReport(rotPreview));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), nullptr);
  ScriptedDialogs().Expect(dkMessage, fwReportNoData).Result = mrNo;
  Nobody->Execute(rotPreview);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), nullptr);
  // Both stopped runs, the RunReport and the Execute, left a history row, although neither showed
  // anything.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport Nobody'"), 2);

  // No template: loading says so; No to the designer still shows the empty report.
  ScriptedDialogs().Expect(dkMessage, u"No \"ObjectProperties\" report template has yet been assigned to this "
                                      u"report, it will not display correctly.");
  // Loading opens the message itself, which is why its expectation stands before this line. The
  // later runs ask a different question, fwReportNoTemplate.
  TfwReport* Fresh = ReportsList().ReportByName(u"New Report");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Fresh->ObjectProperties().empty());
  ScriptedDialogs().Expect(dkMessage, fwReportNoTemplate).Result = mrNo;
  Fresh->Execute(rotPreview);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), Fresh);
  EXPECT_TRUE(ReportsList().ReportPreview()->HolderPanel->Visible());
  // Yes opens the designer instead, and the run counts as done.
  ScriptedDialogs().Expect(dkMessage, fwReportNoTemplate).Result = mrYes;
  // Set inside the callback, which runs only while the designer is open, so it proves that the
  // answer Yes really opened it. Cancel closes the designer without saving, and RunReport still
  // returns true.
  bool Designed = false;
  ExpectModal<TReportDesigner>([&](TReportDesigner& Designer) {
    Designed = true;
    Click(Designer.CancelButton);
  });
  EXPECT_TRUE(Fresh->RunReport(rotPreview));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Designed);

  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport New Report'"), 2);
  // Runs of one report by one author add to EditCount instead of making new rows. The Execute
  // answered with No and the RunReport answered with Yes make 2.
  EXPECT_EQ(Scalar(u"SELECT EditCount FROM \"SystemDB\".ApplicationActivities WHERE Name = 'New Report' AND "
                   u"ApplicationActivitiesTypeID = 5 AND AuthorID = 1"),
            "2");
  EXPECT_EQ(Scalar(u"SELECT EditCount FROM \"SystemDB\".ApplicationActivities WHERE Name = 'Nobody'"), "<none>")
      << "a run stopped at the data question is not counted";
  DBObject()->LogApplicationActivities = false;
}

// Follows a changed template from the report object to its row, its history entry and its change
// log copy, then reads it back through a new list. Last comes a report with no row, whose Save is
// refused.
TEST_F(ReportTest, SavingWritesTheTemplateByParameterWithItsHistoryAndChangeLogCopy) {
  TfwReport* R = ReportsList().ReportByName(u"Farmer Card");
  // A designer's change: a second text, with quotes that must arrive as they are.
  std::u16string Changed = ReportTestSheetTemplate;
  // 7 is the length of the closing Band tag, which the replacement puts back after the new text.
  // The apostrophes in the text would end an SQL literal early if the template were pasted into
  // the statement.
  Changed.replace(Changed.find(u"</Band>"), 7,
                  u"<Text Name=\"Note\" Top=\"6\" Width=\"60\" Height=\"5\" Text=\"It's O'Brien's\"/></Band>");
  R->SetObjectProperties(Changed);
  // Read back from the report, because the stored row is compared with what the report holds and
  // not with the string that was passed in.
  const std::u16string Saved = R->ObjectProperties();
  ASSERT_NE(Saved.find(u"O'Brien"), std::u16string::npos);
  const int32_t ChangesBefore = Count(u"SELECT COUNT(*) FROM ChangeLog");
  ScriptedDialogs().Expect(dkMessage, u"Save Prior version to System \"ChangeLog\"?").Result = mrYes;
  EXPECT_TRUE(R->Save(true));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = 1"), Utf16ToUtf8(Saved));
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Resource Template Changed' AND LinkID = 1 "
                  u"AND StatusID = -1"),
            1);
  ASSERT_EQ(Count(u"SELECT COUNT(*) FROM ChangeLog"), ChangesBefore + 1);
  const std::string Copy = Scalar(u"SELECT ObjectProperties FROM ChangeLog WHERE LinkTable = 'Resources' AND LinkID = 1");
  // The change log copy is the template with the SQL appended between SQLStr tags, each on lines
  // ended by CR LF.
  EXPECT_EQ(Copy, Utf16ToUtf8(Saved + u"<SQLStr>\r\n" + R->SQLStr + u"\r\n</SQLStr>\r\n"));
  // A report loaded again reads the saved template.
  delete &ReportsList();
  // Both the list and the resources query are dropped, so the next ReportsList() call starts a new
  // list and the template has to come from the table again.
  FreeResourcesQ();
  EXPECT_NE(ReportsList().ReportByName(u"Farmer Card")->ObjectProperties().find(u"O'Brien"), std::u16string::npos);
  // Put the row back for the other tests.
  Run(u"UPDATE Resources SET ObjectProperties = " + TKVRSQLLiterals::QuotedSQLStr(ReportTestSheetTemplate) + u" WHERE ID = 1");

  // A report from a file has no row to write to.
  const std::string File = Path("card-" + std::to_string(Counter) + ".xml");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // SetFR3FileName reads it.
  std::ofstream(File) << Utf16ToUtf8(ReportTestSheetTemplate);
  auto FromFile = std::make_unique<TfwReport>(nullptr);
  FromFile->SetFR3FileName(Utf8ToUtf16(File));
  ScriptedDialogs().Expect(dkMessage, fwReportSaveAsRefused);
  // Refusal is a message and a false result, not an exception.
  EXPECT_FALSE(FromFile->Save(true));
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(ReportTest, ARunRefusesWithoutAPreviewOrSQLAndReportsATemplateThatDoesNotRead) {
  // Made without an owner and outside the list, so no preview was handed to it; that is what the
  // first two cases need.
  auto Bare = std::make_unique<TfwReport>(nullptr);
  Bare->SQLStr = u"SELECT ID, Name FROM Farmers WHERE ID = 1";
  struct TCase {
    const char* What;
    std::function<void(TfwReport&)> Call;
    std::u16string SQL;
    std::u16string Error;
  };
  const std::u16string NoPreview = u"No \"Preview window\" to show the report has been assigned, cannot display report";
  const std::u16string NoSQL = u"No \"SQL Code\" to fetch data from the database, cannot display report. (ERR: uReports ";
  // Each case lacks one thing only. The shown PDF has usable SQL, so the preview must be the
  // complaint, and the blank SQL cases ask for nothing shown. Strings of spaces count as blank,
  // the same as empty ones. The first case brings its own SQL, so its "x" is just a filler.
  const TCase Cases[] = {
      {"Execute with a template, no preview",
       [](TfwReport& R) { R.Execute(u"SELECT ID FROM Farmers", {}, ReportTestSheetTemplate, rotPrint); }, u"x", NoPreview},
      {"ExecutePDF shown, no preview", [](TfwReport& R) { R.ExecutePDF(u"", true); }, u"SELECT 1",
       NoPreview + u". (ERR: uReports 532)"},
      {"ExecutePDF, blank SQL", [](TfwReport& R) { R.ExecutePDF(u"", false); }, u"  ", NoSQL + u"534)"},
      {"ExecuteExcel, blank SQL", [](TfwReport& R) { R.ExecuteExcel(u""); }, u"", NoSQL + u"534)"},
      {"Execute, blank SQL", [](TfwReport& R) { R.Execute(rotPrint); }, u" ", NoSQL + u"230)"},
      {"Execute with values, blank SQL", [](TfwReport& R) { R.Execute({u"1"}, rotPrint); }, u"", NoSQL + u"230)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Bare->SQLStr = Case.SQL;
    std::u16string Raised;
    try {
      Case.Call(*Bare);
    } catch (const std::exception& E) {
      Raised = fwErrorText(E);
    }
    EXPECT_EQ(Utf16ToUtf8(Raised), Utf16ToUtf8(Case.Error));
    // The PDF and Excel calls work under another report type. A refusal has to leave rtReport
    // behind as well, or the next run would write a file instead of showing pages.
    EXPECT_EQ(Bare->ReportType, rtReport);
  }

  // The caller's SQL with its values and the caller's template, shown in the preview tab.
  ReportsList().SetPageControl(Pages);
  TfwReport* R = ReportsList().ReportByName(u"Farmer Card");
  R->LinkTable.clear();
  R->VariableID = 0;
  // The value replaces %s, and SQLStr afterwards holds the finished statement ending in ID = 12. A
  // template passed this way is used in place of the stored one.
  R->Execute(u"SELECT ID, Name, Village FROM Farmers WHERE ID = %s", {u"12"}, ReportTestSheetTemplate, rotPreview);
  TfwReportPreview* Preview = ReportsList().ReportPreview();
  ASSERT_EQ(Preview->Report(), R);
  EXPECT_EQ(Utf16ToUtf8(R->SQLStr), "SELECT ID, Name, Village FROM Farmers WHERE ID = 12");
  EXPECT_EQ(Utf16ToUtf8(Preview->ReportTitle()), "Previewing Report: \"Farmer Card\"  ");
  ASSERT_EQ(R->PageCount(), 1);
  // Guards the indexing on the next line, which would read past the end of an empty page.
  ASSERT_FALSE(R->Pages().Pages[0].empty());
  EXPECT_EQ(Utf16ToUtf8(R->Pages().Pages[0][0].Text), "Farmer 012");
  EXPECT_TRUE(Preview->HolderPanel->Visible());
  MainForm->Show();
  Screenshot(MainForm, "report-farmer-card-preview");

  // A template that does not read, or a template file that is not there, is told in a timed message.
  R->Execute(u"SELECT ID FROM Farmers", {}, u"<KvrReport Version=\"1\"><Band Kind=\"Sideways\"/></KvrReport>", rotPreview);
  // Execute does not throw for a template it cannot read; the message form's history is the place
  // where the failure shows.
  EXPECT_EQ(Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()),
            "Failed to find report Farmer Card, report-name may be incorrect. (ERR: uReports 490)");
  const std::u16string Missing = Utf8ToUtf16(Path("no-such-template.xml"));
  // This overload takes the template file in second place, where the earlier calls pass the
  // values.
  R->Execute(u"SELECT ID FROM Farmers", Missing, {}, rotPreview);
  EXPECT_EQ(Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()),
            Utf16ToUtf8(u"Failed to find report-file \"" + Missing + u"\", name may be incorrect"));
}

// The worker opens its own session and database and gives the report their names, so nothing has
// to come from the GUI thread's objects. Results travel back in strings that are checked after the
// join.
TEST_F(ReportTest, AReportOnAWorkerThreadRunsAndLogsOverItsOwnConnectionAndAsksNothing) {
  const std::u16string Target = ReportsList().ReportPath() + u"thread-card.pdf";
  // The first target is a given name, and the report makes no folders for those, so the folder has
  // to exist before the worker starts.
  std::filesystem::create_directories(Utf16ToUtf8(ReportsList().ReportPath()));
  TfwReportConnection Connection;
  Connection.DatabaseName = u"ReportThreadDB";
  Connection.SessionName = u"ReportThread";
  // Another user than the GUI thread's: the rows show whose connection wrote them.
  Connection.AuthorID = 7;
  Connection.AuthorName = u"Test User";
  Connection.ReportPath = ReportsList().ReportPath();
  Connection.LogActivities = true;
  Connection.SecurityLevel = 50;
  const std::u16string Config = Utf8ToUtf16(Database->Folder.Path() + "/cfg/");
  // Filtering on author 7 separates the worker's rows from those of the GUI thread's user. The
  // zero checked next makes the later count of 3 absolute.
  const std::u16string ThreadRuns =
      u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport Farmer Card' AND StatusID = 12 AND AuthorID = 7";
  ASSERT_EQ(Count(ThreadRuns), 0);
  // Written by the worker and read here only after join, which orders the accesses, so no lock is
  // needed.
  std::string Failure, Written, Defaulted;
  std::thread Worker([&] {
    try {
      // The session is connected before the database that refers to it by SessionName. Both names
      // equal those in Connection, which is how the report finds them.
      auto Session = std::make_unique<TKVRSession>(nullptr);
      Session->SetSessionName(Connection.SessionName);
      Session->SetSessionType(TKVRSessionType::stLocal);
      Session->SetLocalConfigPath(Config);
      Session->SetLoginUser(u"Administrator");
      Session->SetLoginPassword(KVRDefaultAdminPassword);
      Session->SetLocalSignature(fwBuiltInSignature);
      Session->SetConnected(true);
      auto DB = std::make_unique<TKVRDatabase>(nullptr);
      DB->SetDatabaseName(Connection.DatabaseName);
      DB->SetDatabase(u"Data");
      DB->SetSessionName(Connection.SessionName);
      DB->SetConnected(true);
      {
        // The inner scope destroys the report before its database and session are disconnected.
        TfwReport Report(nullptr);
        // Set before SetReportName, because loading the row already needs the connection.
        Report.SetConnection(Connection);
        Report.ReportType = rtPDF;
        Report.SetReportName(u"Farmer Card");
        Report.LinkTable = u"Farmers";
        Report.VariableID = ReportTestFarmer;
        Report.SaveFileName = Target;
        // With the type rtPDF, rotPrint writes the file named in SaveFileName; no printer is
        // involved.
        Report.Execute(rotPrint);
        Written = Utf16ToUtf8(Report.SaveFileName);
        // Nothing to ask about off the GUI thread: an empty result still gives its (empty) file.
        Report.SQLStr = u"SELECT ID, Name, Village FROM Farmers WHERE ID < 0";
        Report.SaveFileName = Target + u".empty.pdf";
        Report.Execute(rotPrint);
        // The default name under the path it was given, every folder made.
        Report.SQLStr = u"SELECT ID, Name, Village FROM Farmers WHERE ID = [BO Farmers]";
        Defaulted = Utf16ToUtf8(Report.ExecutePDF(u"", false));
      }
      DB->SetConnected(false);
      Session->SetConnected(false);
    } catch (const std::exception& E) {
      // An exception leaving a thread function ends the process, so it is caught here and carried
      // out as text.
      Failure = Utf16ToUtf8(fwErrorText(E));
    }
  });
  Worker.join();
  // An assertion and not an expectation: if the worker failed, the checks below would only repeat
  // the failure.
  ASSERT_EQ(Failure, "");
  EXPECT_EQ(Written, Utf16ToUtf8(Target));
  EXPECT_NE(ReportTestPdfText(Target).find("Farmer 012"), std::string::npos);
  EXPECT_TRUE(ReportTestExists(Target + u".empty.pdf"));
  const std::u16string Default = Connection.ReportPath + u"PDFs/Farmers/" + Month() + u"/Farmers_Farmer_Card_12.pdf";
  EXPECT_EQ(Defaulted, Utf16ToUtf8(Default));
  EXPECT_NE(ReportTestPdfText(Default).find("Farmer 012"), std::string::npos);
  // On the GUI thread a report without rows asks whether to go on, so the worker's empty run is
  // the one most likely to leave a record here.
  EXPECT_TRUE(ScriptedDialogs().Records().empty()) << "nothing was asked or shown";
  // The three runs are the given target, the empty result and the default name. All keep
  // VariableID 12, so all match the filter on StatusID.
  EXPECT_EQ(Count(ThreadRuns), 3) << "one row per run";
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Farmer Card' AND StatusID = -1 AND "
                  u"AuthorID = 7"),
            3)
      << "and the printed run's row";
  EXPECT_EQ(Scalar(u"SELECT EditCount FROM \"SystemDB\".ApplicationActivities WHERE Name = 'Farmer Card' AND "
                   u"ApplicationActivitiesTypeID = 5 AND AuthorID = 7"),
            "3");
}

}  // namespace
}  // namespace kvr::test
