// The print service: a job's pages to PDF (read back with the PDF tools), to an image, to the preview
// driven by keys, through the scripted printer dialog, with the progress window of a long job, and a
// PDF that cannot be written whole.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uistdctrls.h"
#include "tests/platform/ui/ui_test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Width and height in points of every page, from pdfinfo.
std::vector<std::pair<double, double>> PdfPageBoxes(const std::string& Path, int32_t Pages) {
  std::string Info = CommandOutput("pdfinfo -f 1 -l " + std::to_string(Pages) + " '" + Path + "' 2>/dev/null");
  std::vector<std::pair<double, double>> Boxes;
  std::stringstream In(Info);
  std::string Line;
  while (std::getline(In, Line)) {
    size_t At = Line.find("size:");
    if (Line.rfind("Page", 0) != 0 || At == std::string::npos) continue;
    double W = 0, H = 0;
    if (std::sscanf(Line.c_str() + At + 5, " %lf x %lf", &W, &H) == 2) Boxes.emplace_back(W, H);
  }
  return Boxes;
}

// A job of Count pages, each with "Page n of Count" at the top and a black bar whose height marks the
// page (n × 10 pixels), so that a picture of a page tells which page it is.
struct TNumberedJob : TPrintJob {
  explicit TNumberedJob(int32_t Count, TPrinterOrientation Orientation = poLandscape) {
    SetTitle(u"Report");
    SetPageCount(Count);
    SetOrientation(Orientation);
  }
  void PaintPage(int32_t Page, TCanvas& Canvas) override {
    ++Painted;
    Canvas.Font().SetName(u"Arial");
    Canvas.Font().SetSize(18);
    Canvas.TextOut(96, 96, PageOfText(Page, PageCount()));
    Canvas.Brush().SetColor(clBlack);
    Canvas.FillRect(Bounds(96, 200, 300, Page * 10));
    if (OnPaintPage) OnPaintPage(Page, Canvas);
  }
  int32_t Painted = 0;
};

// The bar's height in a picture of a page drawn at Scale pixels per 96-dpi pixel.
int32_t BarHeight(const QImage& Page, double Scale) {
  const int X = static_cast<int>(std::lround(150 * Scale));
  int32_t Rows = 0;
  for (int Y = static_cast<int>(190 * Scale); Y < Page.height(); ++Y) Rows += qGray(Page.pixel(X, Y)) < 128;
  return static_cast<int32_t>(std::lround(Rows / Scale));
}

class PrintTest : public TGuiTest {
 protected:
  TTempFolder Folder;
};

TEST_F(PrintTest, APdfHasEachPageOnItsOwnLandscapePage) {
  TNumberedJob Job(3);
  ASSERT_TRUE(Job.Pdf(Folder.Path("report.pdf")));
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"report.pdf"});
  const std::vector<std::string> Pages = PdfPages(Folder.PathUtf8("report.pdf"));
  ASSERT_EQ(Pages.size(), 3u);
  for (int32_t N = 1; N <= 3; ++N) {
    const std::string Expected = "Page " + std::to_string(N) + " of 3";
    EXPECT_NE(Pages[N - 1].find(Expected), std::string::npos) << Pages[N - 1];
    for (int32_t Other = 1; Other <= 3; ++Other) {
      if (Other != N) {
        EXPECT_EQ(Pages[N - 1].find("Page " + std::to_string(Other) + " of"), std::string::npos);
      }
    }
  }
  const auto Boxes = PdfPageBoxes(Folder.PathUtf8("report.pdf"), 3);
  ASSERT_EQ(Boxes.size(), 3u);
  for (const auto& [W, H] : Boxes) {
    // A4 across: 297 × 210 mm.
    EXPECT_NEAR(W, 841.89, 1.0);
    EXPECT_NEAR(H, 595.28, 1.0);
  }
  // Portrait swaps them.
  TNumberedJob Upright(1, poPortrait);
  ASSERT_TRUE(Upright.Pdf(Folder.Path("upright.pdf")));
  const auto Box = PdfPageBoxes(Folder.PathUtf8("upright.pdf"), 1);
  ASSERT_EQ(Box.size(), 1u);
  EXPECT_LT(Box[0].first, Box[0].second);
}

TEST_F(PrintTest, AnImageOfAPageHasThePagesProportionsAndItsContent) {
  TNumberedJob Job(3);
  EXPECT_EQ(Job.PageWidth(), 1123);
  EXPECT_EQ(Job.PageHeight(), 794);
  struct TCase {
    int32_t Page, Dpi;
  };
  const TCase Cases[] = {{1, 96}, {3, 96}, {2, 48}, {1, 192}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Page) + " at " + std::to_string(C.Dpi));
    std::unique_ptr<TBitmap> Image = Job.Image(C.Page, C.Dpi);
    ASSERT_NE(Image, nullptr);
    EXPECT_NEAR(static_cast<double>(Image->Width()) / Image->Height(), 297.0 / 210.0, 0.01);
    EXPECT_NEAR(Image->Width(), 297.0 / 25.4 * C.Dpi, 1.0);
    EXPECT_NEAR(BarHeight(GraphicImage(*Image), C.Dpi / 96.0), C.Page * 10, 1);
  }
  EXPECT_THROW(Job.Image(0), ERangeError);
  EXPECT_THROW(Job.Image(4), ERangeError);
  // A job without pages is refused rather than written as a blank page.
  TNumberedJob Empty(0);
  EXPECT_THROW(Empty.Pdf(Folder.Path("empty.pdf")), EPrinter);
  EXPECT_TRUE(Folder.Files().empty());
}

TEST_F(PrintTest, ThePreviewShowsPageOneMovesWithPageDownAndClosesWithEscape) {
  auto* Main = Application().CreateForm<TForm>();
  Main->SetBounds(0, 0, 900, 700);
  Main->Show();
  TNumberedJob Job(3);
  bool Ran = false;
  ExpectModal<TPrintPreviewForm>([&](TPrintPreviewForm& Preview) {
    Ran = true;
    EXPECT_EQ(Preview.Page(), 1);
    EXPECT_EQ(Preview.PageLabel->Caption(), u"Page 1 of 3");
    ASSERT_NE(Preview.PageImage->Picture().Graphic(), nullptr);
    EXPECT_EQ(BarHeight(GraphicImage(*Preview.PageImage->Picture().Graphic()), 1.0), 10);
    EXPECT_FALSE(Preview.PriorButton->Enabled());
    Screenshot(&Preview, "print-preview");
    Key(VK_NEXT);
    EXPECT_EQ(Preview.Page(), 2);
    Key(VK_NEXT);
    EXPECT_EQ(Preview.Page(), 3);
    Key(VK_NEXT);
    EXPECT_EQ(Preview.Page(), 3) << "the last page stays";
    EXPECT_EQ(Preview.PageLabel->Caption(), u"Page 3 of 3");
    EXPECT_EQ(BarHeight(GraphicImage(*Preview.PageImage->Picture().Graphic()), 1.0), 30);
    EXPECT_FALSE(Preview.NextButton->Enabled());
    // A zoom draws the page larger; the whole page comes back.
    Click(Preview.ZoomInButton);
    EXPECT_EQ(Preview.Zoom(), 100);
    Click(Preview.ZoomInButton);
    EXPECT_EQ(Preview.PageImage->Picture().Width(), Job.PageWidth() * 3 / 2);
    Click(Preview.WholePageButton);
    EXPECT_EQ(Preview.Zoom(), 0);
    Key(VK_HOME);
    EXPECT_EQ(Preview.Page(), 1);
    Key(VK_ESCAPE);
    EXPECT_EQ(Preview.ModalResult(), mrCancel);
  });
  Job.Preview();
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Application().ModalForm(), nullptr);
}

TEST_F(PrintTest, PrintGoesThroughThePrinterDialogAndACancelledDialogPrintsNothing) {
  TNumberedJob Job(2);
  ScriptedDialogs().Expect(dkPrint, u"Report").Value = Folder.Path("printed.pdf");
  EXPECT_TRUE(Job.Print());
  const std::vector<std::string> Pages = PdfPages(Folder.PathUtf8("printed.pdf"));
  ASSERT_EQ(Pages.size(), 2u);
  EXPECT_NE(Pages[1].find("Page 2 of 2"), std::string::npos);

  TNumberedJob Other(2);
  ScriptedDialogs().Expect(dkPrint, u"Report").Accept = false;
  EXPECT_FALSE(Other.Print());
  EXPECT_EQ(Other.Painted, 0);
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"printed.pdf"});

  // A page range prints only those pages.
  TPrintSettings Settings;
  Settings.OutputFileName = Folder.Path("range.pdf");
  Settings.FromPage = 2;
  Settings.ToPage = 2;
  Settings.Orientation = poLandscape;
  TNumberedJob Ranged(3);
  ASSERT_TRUE(Ranged.PrintTo(Settings));
  const std::vector<std::string> One = PdfPages(Folder.PathUtf8("range.pdf"));
  ASSERT_EQ(One.size(), 1u);
  EXPECT_NE(One[0].find("Page 2 of 3"), std::string::npos);
}

TEST_F(PrintTest, ALongJobShowsItsProgressAndCancelStopsItLeavingNoFile) {
  TNumberedJob Job(200);
  std::u16string Shown;
  bool Visible = false;
  Job.OnPaintPage = [&](int32_t Page, TCanvas&) {
    TestClock().Advance(25);
    if (Page != 57) return;
    TPrintProgressForm* Progress = Job.ProgressForm();
    ASSERT_NE(Progress, nullptr);
    Visible = Progress->Showing();
    Shown = Progress->Status->Caption();
    Screenshot(Progress, "print-progress");
    Click(Progress->CancelButton);
  };
  EXPECT_FALSE(Job.Pdf(Folder.Path("long.pdf")));
  EXPECT_TRUE(Visible);
  EXPECT_EQ(Shown, u"Page 57 of 200");
  EXPECT_EQ(Job.Painted, 57) << "the run stops after the page being painted";
  EXPECT_EQ(Job.ProgressForm(), nullptr);
  EXPECT_TRUE(Folder.Files().empty()) << "a cancelled PDF leaves no file";
  // A short job shows no progress window.
  TNumberedJob Short(TPrintJob::ProgressPages);
  Short.OnPaintPage = [&](int32_t, TCanvas&) { EXPECT_EQ(Short.ProgressForm(), nullptr); };
  EXPECT_TRUE(Short.Pdf(Folder.Path("short.pdf")));
  EXPECT_EQ(PdfPages(Folder.PathUtf8("short.pdf")).size(), 3u);
}

// Holds the process's file size limit at Bytes while it lives: writes past it fail as on a full disk.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit Limit = FOld;
    Limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &Limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  sighandler_t FOldHandler;
};

TEST_F(PrintTest, APdfThatCannotBeWrittenWholeIsRemovedAndReportedAsAFailure) {
  WriteBytes(Folder.PathUtf8("report.pdf"), {'o', 'l', 'd'});
  TNumberedJob Job(20);
  bool Raised = false;
  {
    TFileSizeLimit Full(4096);
    try {
      Job.Pdf(Folder.Path("report.pdf"));
    } catch (const EStreamError&) {
      Raised = true;
    }
  }
  EXPECT_TRUE(Raised);
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"report.pdf"}) << "no partial file is left";
  EXPECT_EQ(ReadBytes(Folder.PathUtf8("report.pdf")), (std::vector<uint8_t>{'o', 'l', 'd'}))
      << "the file it would have replaced is kept";
  ASSERT_TRUE(Job.Pdf(Folder.Path("report.pdf")));
  EXPECT_EQ(PdfPages(Folder.PathUtf8("report.pdf")).size(), 20u);
}

}  // namespace
}  // namespace kvr
