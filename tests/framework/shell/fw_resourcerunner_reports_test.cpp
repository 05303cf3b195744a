// The report exports of resources through the reports list: the PDF and workbook hold the rows, a
// resource without a template shows the notice and the designer and still asks for a file, a failed
// PDF is told, and the e-mailed PDF is queued with its file.
#include "tests/framework/documents/reportslist_fixture.h"

#include "framework/documents/kvrreport.h"
#include "framework/shell/fwresourcerunner.h"
#include "platform/os/ossystem.h"
#include "platform/ui/report/reportdesigner.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

std::string RunnerReportsCommand(const std::string& Command) {
  std::string Out;
  // A command that cannot be started gives an empty string, and its exit status is not looked at.
  // A failure therefore shows up as text that the caller does not find.
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
  }
  return Out;
}

std::string RunnerReportsPdfText(const std::string& File) {
  // The path goes into the shell in single quotes, so it may hold spaces but no single quote.
  // Error output is dropped, which turns a missing PDF into empty text.
  return RunnerReportsCommand("pdftotext -layout '" + File + "' - 2>/dev/null");
}

// The sheets and shared strings of a workbook, concatenated.
std::string RunnerReportsWorkbookText(const std::string& File) {
  std::string All;
  unzFile Zip = unzOpen(File.c_str());
  // A file that is missing or is no zip archive yields empty text, so the searches for rows fail
  // and no crash hides the cause.
  if (Zip == nullptr) return All;
  for (int Status = unzGoToFirstFile(Zip); Status == UNZ_OK; Status = unzGoToNextFile(Zip)) {
    char Name[256];
    unz_file_info Info;
    if (unzGetCurrentFileInfo(Zip, &Info, Name, sizeof Name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // Entries outside "xl/" are passed over; continue still runs the step to the next entry in the
    // loop head.
    if (std::string(Name).rfind("xl/", 0) != 0) continue;
    if (unzOpenCurrentFile(Zip) != UNZ_OK) break;
    char Buffer[4096];
    // Reading stops at zero, the end of the entry, and at a negative error code. The cast to an
    // unsigned size therefore sees positive counts alone.
    for (int N; (N = unzReadCurrentFile(Zip, Buffer, sizeof Buffer)) > 0;) All.append(Buffer, static_cast<size_t>(N));
    unzCloseCurrentFile(Zip);
  }
  unzClose(Zip);
  return All;
}

class ResourceRunnerReportsTest : public ReportsListTest {
 protected:
  void SetUp() override {
    ReportsListTest::SetUp();
    InstallReportServices();
    ReportsList().SetPageControl(Pages);
    // The counter goes up here and is read again for Out below, so both folders of a test carry
    // the same number. The order of these statements matters for that.
    ReportsList().SetReportPath(Utf8ToUtf16(Path("runner-reports-" + std::to_string(++Counter) + "/")));
    Out = Path("runner-out-" + std::to_string(Counter));
    std::filesystem::create_directories(Out);
    // Replaces the runner of system commands, so that opening a file starts no program. The second
    // argument, the file, is noted, or an empty string when there is none.
    FOldRunner = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string&) {
      Opened.push_back(Argv.size() > 1 ? Argv[1] : std::string());
      return 0;
    });
  }
  void TearDown() override {
    // The replaced runner captures this fixture, so the old one has to be back before the fixture
    // is gone.
    SetOSCommandRunner(std::move(FOldRunner));
    // The mail test's handler refers to a vector local to that test, which no longer exists by
    // now.
    CreateEmailSeam() = nullptr;
    ReportsListTest::TearDown();
  }
  // The resource of aID run as aComponent.
  static TfwResource* AsComponent(int32_t aID, std::u16string_view aComponent) {
    TfwResource* R = ResByID(aID);
    // Changes the object in memory and not its database row, which lets one report resource serve
    // for several kinds of export.
    R->Component = aComponent;
    return R;
  }
  // The path is given back as the user's choice in the save dialog. An empty one stands for a
  // dialog that was cancelled.
  void SaveAs(const std::string& aFile) { ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(aFile); }
  static std::string LastTimedMessage() {
    return TimedMessageForm() != nullptr ? Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }

  // Shared by all tests of the process, as each test gets a new fixture object and a plain member
  // would start again at zero.
  static inline int32_t Counter = 0;
  std::string Out;
  std::vector<std::string> Opened;

 private:
  TOSCommandRunner FOldRunner;
};

TEST_F(ResourceRunnerReportsTest, SavePDFAndSaveExcelWriteTheReportsRowsAndOfferToOpenThem) {
  TfwResource* Card = AsComponent(reportslist::ResFarmerCard, u"Save PDF");
  // Typed without an extension, so the export has to add ".pdf" itself; the question and the
  // opened file both name the completed path.
  SaveAs(Out + "/card");
  const std::string Pdf = Out + "/card.pdf";
  ScriptedDialogs().Expect(dkMessage, u"Open \"" + Utf8ToUtf16(Pdf) + u"\" Now?").Result = mrYes;
  EXPECT_EQ(Card->Execute(nullptr), nullptr);
  const std::string Text = RunnerReportsPdfText(Pdf);
  EXPECT_NE(Text.find("Card of Farmer 012"), std::string::npos) << Text;
  EXPECT_EQ(Opened, std::vector<std::string>{Pdf});

  TfwResource* List = AsComponent(reportslist::ResFarmerList, u"Save Excel");
  SaveAs(Out + "/list");
  const std::string Xlsx = Out + "/list.xlsx";
  ScriptedDialogs().Expect(dkMessage, u"Open \"" + Utf8ToUtf16(Xlsx) + u"\" Now?").Result = mrNo;
  EXPECT_EQ(List->Execute(nullptr), nullptr);
  const std::string Cells = RunnerReportsWorkbookText(Xlsx);
  // The first and the last farmer are looked for, so a workbook cut off after some rows would not
  // pass.
  for (const char* Row : {"Farmer 001", "Farmer 120", "Village 5"}) EXPECT_NE(Cells.find(Row), std::string::npos) << Row;
  // Still the one PDF from above, since opening the workbook was refused.
  EXPECT_EQ(Opened.size(), 1u);
}

TEST_F(ResourceRunnerReportsTest, APDFWithoutTemplateShowsTheNoticeAndTheDesignerAndStillAsksForAFile) {
  TfwResource* Card = AsComponent(reportslist::ResFarmerCard, u"Save PDF");
  // An emptied ObjectProperties is what makes the report count as having no template.
  Card->ObjectProperties.clear();
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoPDFDesign));
  ScriptedDialogs().Expect(dkMessage, u"No \"ObjectProperties\" report template has yet been assigned to this "
                                     u"report, it will not display correctly.");
  // Set inside the handler, so the check after the run proves that the designer really opened.
  bool Designed = false;
  ExpectModal<TReportDesigner>([&](TReportDesigner& Designer) {
    Designed = true;
    Click(Designer.CancelButton);
  });
  // No name after the designer: told and cancelled.
  SaveAs("");
  // Cancelling the designer does not end the run. It goes on to the save dialog, and the empty
  // name given there is what stops it.
  EXPECT_EQ(Card->Execute(nullptr), nullptr);
  EXPECT_TRUE(Designed);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "No file-name returned, cancelling");
  EXPECT_TRUE(Opened.empty());
}

TEST_F(ResourceRunnerReportsTest, AFailedPDFIsToldAndNothingIsOffered) {
  // An ordinary file now stands where the target path needs a folder, so nothing can be created
  // below it, whatever rights the test runs with.
  std::ofstream(Out + "/plain") << "a file, not a folder";
  TfwResource* Card = AsComponent(reportslist::ResFarmerCard, u"Save PDF");
  const std::string Target = Out + "/plain/card.pdf";
  SaveAs(Target);
  // The one message scripted besides the save dialog: after a failure there must be no question
  // about opening the file. The path is repeated in the text as the user gave it.
  ScriptedDialogs().Expect(dkMessage, u"Sorry, PDF Generation seems to have failed.\rPlease check whether the file-path "
                                     u"the system has created exists: \r" + Utf8ToUtf16(Target));
  EXPECT_EQ(Card->Execute(nullptr), nullptr);
  EXPECT_EQ(LastTimedMessage(), "-some failure in PDF generation-");
  EXPECT_TRUE(Opened.empty());
}

TEST_F(ResourceRunnerReportsTest, EmailPDFQueuesTheWrittenReport) {
  std::vector<std::string> Attached;
  CreateEmailSeam() = [&Attached](const std::u16string&, const std::u16string&, const std::u16string& aAttachment) {
    Attached.push_back(Utf16ToUtf8(aAttachment));
  };
  TfwResource* Card = AsComponent(reportslist::ResFarmerCard, u"Email PDF");
  // The extension is compared by case: "mailed.PDF" does not count as ending in ".pdf" and becomes
  // "mailed.PDF.pdf".
  SaveAs(Out + "/mailed.PDF");
  EXPECT_EQ(Card->Execute(nullptr), nullptr);
  const std::string Pdf = Out + "/mailed.PDF.pdf";
  EXPECT_EQ(Attached, std::vector<std::string>{Pdf});
  EXPECT_NE(RunnerReportsPdfText(Pdf).find("Card of Farmer 012"), std::string::npos);
  // Mailing hands the file to the queue and does not open it as well.
  EXPECT_TRUE(Opened.empty());
}

}  // namespace
}  // namespace kvr::test
