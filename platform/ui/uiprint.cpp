/*
 * Renders the numbered pages of a print job to a printer, a PDF file or an image, and runs the
 * progress, preview and system dialogs around that. A job paints in 96-dpi units through
 * PaintPage, and PaintOn scales them to the device, so one layout serves each output. Print passes
 * the settings accepted in the dialog to PrintTo, which goes either to PdfPages or to a QPrinter;
 * both end in Render, which loops over the pages and stops once FCancelled is set. The preview
 * draws single pages through Image instead.
 */
#include "platform/ui/uiprint.h"

#include "platform/os/osfile.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QApplication>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

QPageSize::PageSizeId QtPageSizeId(TPaperSize Size) {
  static const QPageSize::PageSizeId Ids[] = {QPageSize::A4, QPageSize::A3, QPageSize::A5, QPageSize::Letter,
                                              QPageSize::Legal};
  return Ids[Size];
}

// A sheet other than the five known ones comes back as A4, so the result can be mapped again by
// QtPageSizeId.
TPaperSize PaperSizeOf(QPageSize::PageSizeId Id) {
  switch (Id) {
    case QPageSize::A3: return ppA3;
    case QPageSize::A5: return ppA5;
    case QPageSize::Letter: return ppLetter;
    case QPageSize::Legal: return ppLegal;
    default: return ppA4;
  }
}

// The whole sheet, no margins: the job places everything itself.
QPageLayout LayoutOf(TPaperSize Size, TPrinterOrientation Orientation) {
  return QPageLayout(QPageSize(QtPageSizeId(Size)),
                     Orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

// The sheet in pixels at Dpi, rounded to whole pixels.
QSize SheetPixels(TPaperSize Size, TPrinterOrientation Orientation, int Dpi) {
  // fullRect already follows the orientation. A4 is 210 by 297 mm: at 96 dpi, 210 / 25.4 * 96 =
  // 793.7 gives 794 and the height gives 1123; landscape swaps the two.
  const QSizeF Mm = LayoutOf(Size, Orientation).fullRect(QPageLayout::Millimeter).size();
  return QSize(static_cast<int>(std::lround(Mm.width() / 25.4 * Dpi)),
               static_cast<int>(std::lround(Mm.height() / 25.4 * Dpi)));
}

bool OnGuiThread() {
  // Forms belong to the GUI thread, so a job run on another thread goes without a progress window.
  return ApplicationExists() && QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

void PaintOn(TPrintJob& Job, int32_t Page, QPainter& Painter, double Scale) {
  // Render uses one painter for all its pages, so the scale has to be undone after each: at 600
  // dpi the factor is 6.25, and the second page would otherwise get it twice. The canvas is new
  // for each page, so pens and fonts set on one do not carry over.
  Painter.save();
  Painter.scale(Scale, Scale);
  TPainterTarget Target(Painter);
  TCanvas Canvas;
  SetCanvasTarget(Canvas, &Target);
  Job.PaintPage(Page, Canvas);
  SetCanvasTarget(Canvas, nullptr);
  Painter.restore();
}

}  // namespace

std::u16string PageOfText(int32_t Page, int32_t Count) {
  return u"Page " + FromQString(QString::number(Page)) + u" of " + FromQString(QString::number(Count));
}

// ---- TPrintJob ----

// A paged device and its resolution, to which painting is scaled from 96 dpi.
struct TPrintJob::TRenderTarget {
  QPagedPaintDevice& Device;
  int Dpi;
  // Set for a printer: a cancelled run is aborted before it reaches the print queue.
  QPrinter* Printer = nullptr;
};

TPrintJob::~TPrintJob() = default;

int32_t TPrintJob::PageWidth() const { return SheetPixels(FPaperSize, FOrientation, 96).width(); }

int32_t TPrintJob::PageHeight() const { return SheetPixels(FPaperSize, FOrientation, 96).height(); }

void TPrintJob::PaintPage(int32_t Page, TCanvas& Canvas) {
  if (OnPaintPage) OnPaintPage(Page, Canvas);
}

bool TPrintJob::Render(TRenderTarget& Target, int32_t From, int32_t To) {
  // A cancel from before the run is forgotten here. The range is then cut to the pages there are:
  // in a job of 5, 0 to 99 becomes 1 to 5, while 7 to 9 becomes 7 to 5, a count of -1, and raises.
  FCancelled = false;
  From = std::max(From, 1);
  To = std::min(To, FPageCount);
  const int32_t Count = To - From + 1;
  if (Count <= 0) throw EPrinter(u"\"" + FTitle + u"\" has no pages to print");
  const bool ShowProgress = Count > ProgressPages && OnGuiThread();
  struct TProgressScope {
    // Frees the progress window on each way out of Render, exceptions included.
    std::unique_ptr<TPrintProgressForm>& Form;
    ~TProgressScope() { Form.reset(); }
  } Scope{FProgress};
  if (ShowProgress) {
    FProgress = std::make_unique<TPrintProgressForm>(nullptr, *this);
    FProgress->Show();
  }
  QPainter Painter;
  if (!Painter.begin(&Target.Device)) throw EPrinter(u"The printer cannot take the pages of \"" + FTitle + u"\"");
  const double Scale = Target.Dpi / 96.0;
  for (int32_t Page = From; Page <= To; ++Page) {
    if (FProgress) {
      FProgress->SetProgress(Page, FPageCount);
      // Lets the window repaint and a click on its Cancel button arrive, which is why FCancelled
      // is tested straight after.
      Application().ProcessMessages();
    }
    if (FCancelled) break;
    // Painter.begin has opened the first sheet already, so a new one is asked for only between
    // pages.
    if (Page > From) Target.Device.newPage();
    PaintOn(*this, Page, Painter, Scale);
    if (FCancelled) break;
  }
  // A PDF run has no Printer set: its painter ends normally, and PdfPages drops the bytes when it
  // gets false.
  if (FCancelled && Target.Printer != nullptr) {
    Target.Printer->abort();
    return false;
  }
  Painter.end();
  return !FCancelled;
}

bool TPrintJob::Pdf(const std::u16string& FileName) { return PdfPages(FileName, 1, FPageCount); }

bool TPrintJob::PdfPages(const std::u16string& FileName, int32_t From, int32_t To) {
  QByteArray Bytes;
  {
    // The block ends the writer and the buffer before Bytes goes to the file. A cancelled run
    // returns from inside it, so a file already there stays as it was.
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    QPdfWriter Writer(&Buffer);
    Writer.setTitle(ToQString(FTitle));
    Writer.setCreator(QStringLiteral("kvr"));
    Writer.setPageLayout(LayoutOf(FPaperSize, FOrientation));
    Writer.setResolution(600);
    TRenderTarget Target{Writer, Writer.resolution()};
    if (!Render(Target, From, To)) return false;
  }
  // The document is whole in memory: the file either gets all of it or, on a failure, nothing.
  TOSReplaceOptions Options;
  Options.Mode = 0644;
  Options.KeepExistingMode = true;
  OSReplaceFile(FileName, std::string_view(Bytes.constData(), static_cast<size_t>(Bytes.size())), Options);
  return true;
}

std::unique_ptr<TBitmap> TPrintJob::Image(int32_t Page, int32_t Dpi) {
  if (Page < 1 || Page > FPageCount) throw ERangeError();
  // At the upper bound an A4 page is 9921 by 14031 pixels of 4 bytes, over 550 MB, so the
  // allocation below can fail and is checked.
  Dpi = std::clamp(Dpi, 10, 1200);
  QImage Image(SheetPixels(FPaperSize, FOrientation, Dpi), QImage::Format_RGB32);
  if (Image.isNull()) throw EInvalidGraphic(u"A page image of that resolution cannot be made");
  Image.fill(Qt::white);
  {
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    PaintOn(*this, Page, Painter, Dpi / 96.0);
  }
  auto Result = std::make_unique<TBitmap>();
  SetGraphicImage(*Result, std::move(Image));
  return Result;
}

void TPrintJob::Preview() { Dialogs().PrintPreview(*this); }

bool TPrintJob::Print() {
  TPrintSettings Settings;
  Settings.Title = FTitle;
  Settings.PaperSize = FPaperSize;
  Settings.Orientation = FOrientation;
  if (!Dialogs().PrintDialog(Settings)) return false;
  return PrintTo(Settings);
}

bool TPrintJob::PrintTo(const TPrintSettings& Settings) {
  // Set before rendering, because PageWidth and PageHeight are computed from these and a job may
  // lay out its pages by them. The choice stays with the job after the run.
  FPaperSize = Settings.PaperSize;
  FOrientation = Settings.Orientation;
  // Zero leaves an end open: FromPage 3 with ToPage 0 prints from page 3 to the last.
  const int32_t From = Settings.FromPage > 0 ? Settings.FromPage : 1;
  const int32_t To = Settings.ToPage > 0 ? Settings.ToPage : FPageCount;
  // Printing to a file is the PDF target, so that a cancelled or failed run leaves no file either.
  if (!Settings.OutputFileName.empty()) return PdfPages(Settings.OutputFileName, From, To);
  QPrinter Printer(QPrinter::HighResolution);
  if (!Settings.PrinterName.empty()) Printer.setPrinterName(ToQString(Settings.PrinterName));
  if (!Printer.isValid()) throw EPrinter(u"There is no printer to print \"" + FTitle + u"\" on");
  Printer.setDocName(ToQString(FTitle));
  Printer.setCopyCount(std::max(1, Settings.Copies));
  // Puts the origin at the corner of the sheet and not of the printable area, as in the PDF and
  // image output.
  Printer.setFullPage(true);
  Printer.setPageLayout(LayoutOf(FPaperSize, FOrientation));
  TRenderTarget Target{Printer, Printer.resolution(), &Printer};
  return Render(Target, From, To);
}

// ---- TRunProgressForm ----

TRunProgressForm::TRunProgressForm(TComponent* AOwner, const std::u16string& Caption) : TForm(AOwner) {
  SetCaption(Caption);
  SetBorderStyle(bsDialog);
  SetBorderIcons({});
  SetPosition(poMainFormCenter);
  SetFormStyle(fsStayOnTop);
  SetClientWidth(320);
  SetClientHeight(110);
  Status = Make<TLabel>(this);
  Status->SetParent(this);
  Status->SetBounds(16, 14, 288, 16);
  Bar = Make<TProgressBar>(this);
  Bar->SetParent(this);
  Bar->SetBounds(16, 38, 288, 18);
  CancelButton = Make<TButton>(this);
  CancelButton->SetParent(this);
  CancelButton->SetCaption(u"Cancel");
  CancelButton->SetCancel(true);
  CancelButton->SetBounds(122, 70, 75, 25);
  CancelButton->OnClick = [this](TObject*) {
    if (OnCancel) OnCancel();
  };
  // Only hides the form, since whoever made it still holds it: Render goes on using FProgress
  // until it notices the cancel and frees the window itself.
  OnClose = [this](TObject*, TCloseAction& Action) {
    if (OnCancel) OnCancel();
    Action = caHide;
  };
}

void TRunProgressForm::ShowProgress(const std::u16string& Text, int32_t Done, int32_t Count) {
  Status->SetCaption(Text);
  Bar->SetMax(std::max(1, Count));
  Bar->SetPosition(Done);
}

// ---- TPrintProgressForm ----

TPrintProgressForm::TPrintProgressForm(TComponent* AOwner, TPrintJob& Job)
    : TRunProgressForm(AOwner, Job.Title().empty() ? std::u16string(u"Printing") : Job.Title()) {
  // Closing the window is a cancel too; the run frees it.
  OnCancel = [&Job] { Job.Cancel(); };
}

// Render calls this before it paints Page, so the bar is already full while the job's last page is
// being drawn. Count is the whole job's even when only some pages are printed.
void TPrintProgressForm::SetProgress(int32_t Page, int32_t Count) { ShowProgress(PageOfText(Page, Count), Page, Count); }

// ---- TPrintPreviewForm ----

TPrintPreviewForm::TPrintPreviewForm(TComponent* AOwner, TPrintJob& Job) : TForm(AOwner), FJob(Job) {
  SetCaption(Job.Title().empty() ? std::u16string(u"Print Preview") : u"Print Preview - " + Job.Title());
  SetPosition(poMainFormCenter);
  SetClientWidth(760);
  SetClientHeight(620);
  SetKeyPreview(true);
  Tools = Make<TPanel>(this);
  Tools->SetParent(this);
  Tools->SetAlign(alTop);
  Tools->SetHeight(37);
  Tools->SetBevelOuter(bvNone);
  int32_t X = 6;
  // X runs along the panel: each button moves it by its width plus 4, and an extra 8 separates
  // groups, so the second button starts at 6 + 75 + 4 + 8 = 93. The actions outlive this
  // constructor and therefore capture only the form, not its locals.
  auto AddButton = [&](const std::u16string& Caption, int32_t Width, std::function<void()> Action) {
    auto* B = Make<TButton>(this);
    B->SetParent(Tools);
    B->SetCaption(Caption);
    B->SetBounds(X, 6, Width, 25);
    B->SetTabStop(false);
    B->OnClick = [Action = std::move(Action)](TObject*) { Action(); };
    X += Width + 4;
    return B;
  };
  PrintButton = AddButton(u"&Print...", 75, [this] { FJob.Print(); });
  X += 8;
  FirstButton = AddButton(u"|<", 32, [this] { SetPage(1); });
  PriorButton = AddButton(u"<", 32, [this] { SetPage(FPage - 1); });
  NextButton = AddButton(u">", 32, [this] { SetPage(FPage + 1); });
  LastButton = AddButton(u">|", 32, [this] { SetPage(FJob.PageCount()); });
  X += 8;
  // Zoom 0 stands for the whole page. Zooming in goes 0, 100, 150 and on to 400; zooming out goes
  // down by 50 and from 100 to 0.
  ZoomInButton = AddButton(u"Zoom &In", 70, [this] { SetZoom(FZoom == 0 ? 100 : FZoom + 50); });
  ZoomOutButton = AddButton(u"Zoom &Out", 70, [this] { SetZoom(FZoom <= 100 ? 0 : FZoom - 50); });
  WholePageButton = AddButton(u"&Whole Page", 85, [this] { SetZoom(0); });
  X += 8;
  CloseButton = AddButton(u"&Close", 70, [this] { SetModalResult(mrCancel); });
  CloseButton->SetCancel(true);
  PageLabel = Make<TLabel>(this);
  PageLabel->SetParent(Tools);
  PageLabel->SetBounds(X + 8, 11, 120, 16);
  // The sheet lies on a dark desk, so that its edges show.
  Desk = Make<TPanel>(this);
  Desk->SetParent(this);
  Desk->SetAlign(alClient);
  Desk->SetBevelOuter(bvNone);
  Desk->SetColor(clAppWorkSpace);
  Desk->SetPadding(TMargins{12, 12, 12, 12});
  PageImage = Make<TImage>(this);
  PageImage->SetParent(Desk);
  PageImage->SetAlign(alClient);
  PageImage->SetCenter(true);
  // Setting Key to 0 consumes it, even when there is no further page to go to. Other keys return
  // with Key intact, so that they still reach the form's navigation.
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    switch (Key) {
      case VK_NEXT: SetPage(FPage + 1); break;
      case VK_PRIOR: SetPage(FPage - 1); break;
      case VK_HOME: SetPage(1); break;
      case VK_END: SetPage(FJob.PageCount()); break;
      case VK_ESCAPE: SetModalResult(mrCancel); break;
      default: return;
    }
    Key = 0;
  };
  ShowPage();
}

void TPrintPreviewForm::SetPage(int32_t Value) {
  // Buttons and keys pass FPage - 1 or FPage + 1 unchecked and rely on this. The upper bound is at
  // least 1 because std::clamp needs bounds that do not cross, also for a job without pages.
  Value = std::clamp(Value, 1, std::max(1, FJob.PageCount()));
  if (Value == FPage) return;
  FPage = Value;
  ShowPage();
}

void TPrintPreviewForm::SetZoom(int32_t Value) {
  Value = std::clamp(Value, 0, 400);
  if (Value == FZoom) return;
  FZoom = Value;
  ShowPage();
}

void TPrintPreviewForm::ShowPage() {
  const int32_t Count = FJob.PageCount();
  PageLabel->SetCaption(Count > 0 ? PageOfText(FPage, Count) : u"No pages");
  FirstButton->SetEnabled(FPage > 1);
  PriorButton->SetEnabled(FPage > 1);
  NextButton->SetEnabled(FPage < Count);
  LastButton->SetEnabled(FPage < Count);
  PrintButton->SetEnabled(Count > 0);
  // Image raises ERangeError for a page that does not exist, so an empty job has to leave before
  // that call.
  if (Count == 0) {
    PageImage->Picture().Assign(nullptr);
    return;
  }
  // The whole page is drawn at screen resolution and scaled into the window; a zoom draws at its own.
  PageImage->SetStretch(FZoom == 0);
  PageImage->SetProportional(FZoom == 0);
  // A zoom of 150 draws at 96 * 150 / 100 = 144 dpi, so enlarged text stays sharp. SetGraphic
  // takes a copy, so Sheet may go when the method ends.
  std::unique_ptr<TBitmap> Sheet = FJob.Image(FPage, FZoom == 0 ? 96 : 96 * FZoom / 100);
  PageImage->Picture().SetGraphic(Sheet.get());
}

// ---- The system's printer dialogs ----

namespace {

void ApplyToPrinter(const TPrintSettings& Settings, QPrinter& Printer) {
  if (!Settings.PrinterName.empty()) Printer.setPrinterName(ToQString(Settings.PrinterName));
  if (!Settings.OutputFileName.empty()) Printer.setOutputFileName(ToQString(Settings.OutputFileName));
  Printer.setDocName(ToQString(Settings.Title));
  Printer.setCopyCount(std::max(1, Settings.Copies));
  Printer.setPageLayout(LayoutOf(Settings.PaperSize, Settings.Orientation));
  // Only a complete range is passed on: FromPage 3 with ToPage 0 opens the dialog set to all
  // pages.
  if (Settings.FromPage > 0 && Settings.ToPage >= Settings.FromPage) {
    Printer.setFromTo(Settings.FromPage, Settings.ToPage);
    Printer.setPrintRange(QPrinter::PageRange);
  }
}

void TakeFromPrinter(QPrinter& Printer, TPrintSettings& Settings) {
  Settings.PrinterName = FromQString(Printer.printerName());
  Settings.OutputFileName = FromQString(Printer.outputFileName());
  Settings.Copies = Printer.copyCount();
  const QPageLayout Layout = Printer.pageLayout();
  Settings.PaperSize = PaperSizeOf(Layout.pageSize().id());
  Settings.Orientation = Layout.orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
  if (Printer.printRange() == QPrinter::PageRange) {
    Settings.FromPage = Printer.fromPage();
    Settings.ToPage = Printer.toPage();
  } else {
    // PrintTo reads 0 and 0 as all pages. Qt's other choices, such as a selection, end up here
    // too.
    Settings.FromPage = Settings.ToPage = 0;
  }
}

}  // namespace

bool TDialogs::PrinterSetup(TPrintSettings& Settings) {
  QPrinter Printer(QPrinter::HighResolution);
  ApplyToPrinter(Settings, Printer);
  QPageSetupDialog Dialog(&Printer, QApplication::activeWindow());
  if (Dialog.exec() != QDialog::Accepted) return false;
  TakeFromPrinter(Printer, Settings);
  return true;
}

// The printer object only carries values into the dialog and out again; PrintTo makes its own. A
// dismissed dialog leaves Settings untouched.
bool TDialogs::PrintDialog(TPrintSettings& Settings) {
  QPrinter Printer(QPrinter::HighResolution);
  ApplyToPrinter(Settings, Printer);
  QPrintDialog Dialog(&Printer, QApplication::activeWindow());
  Dialog.setWindowTitle(ToQString(Settings.Title));
  if (Dialog.exec() != QDialog::Accepted) return false;
  TakeFromPrinter(Printer, Settings);
  return true;
}

void TDialogs::PrintPreview(TPrintJob& Job) {
  // The form has no owner, so the unique_ptr frees it, also on an exception. ShowModal returns
  // when the window is closed, so Job has to live only as long as this call.
  auto Form = std::make_unique<TPrintPreviewForm>(nullptr, Job);
  Form->ShowModal();
}

}  // namespace kvr
