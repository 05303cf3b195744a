// The print service: a print job paints its pages on a canvas, and targets take the pages: a modal
// preview, a printer of the system's print queues (or a PDF file the printer dialog names), a PDF file,
// and an image of one page. Page coordinates are pixels at 96 dpi over the whole sheet, whatever the
// target's resolution. Painting touches no widget: Pdf and Image may run on any thread, one job on one
// thread at a time, Cancel from any thread; Preview, Print and the progress window are GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"
#include "platform/ui/uipictures.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TButton;
class TImage;
class TLabel;
class TPanel;
class TProgressBar;
class TPrintProgressForm;

enum TPrinterOrientation : uint8_t { poPortrait, poLandscape };
enum TPaperSize : uint8_t { ppA4, ppA3, ppA5, ppLetter, ppLegal };

// What the printer dialogs choose.
struct TPrintSettings {
  // The document's name: the printer dialogs' text, the PDF's title.
  std::u16string Title;
  // Empty: the system's default printer.
  std::u16string PrinterName;
  // Not empty: the pages go to this PDF file instead of a printer.
  std::u16string OutputFileName;
  int32_t Copies = 1;
  // 1-based and inclusive; 0 for no limit.
  int32_t FromPage = 0;
  int32_t ToPage = 0;
  TPaperSize PaperSize = ppA4;
  TPrinterOrientation Orientation = poPortrait;
};

// Raised when a target cannot take the pages (no printer, a file that cannot be written).
class EPrinter : public Exception {
 public:
  explicit EPrinter(std::u16string Message) : Exception(std::move(Message)) {}
};

// A job's page painter: Page is 1-based.
using TPaintPageEvent = std::function<void(int32_t Page, TCanvas& Canvas)>;

class TPrintJob {
 public:
  TPrintJob() = default;
  TPrintJob(const TPrintJob&) = delete;
  TPrintJob& operator=(const TPrintJob&) = delete;
  virtual ~TPrintJob();

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value) { FTitle = Value; }
  int32_t PageCount() const { return FPageCount; }
  void SetPageCount(int32_t Value) { FPageCount = Value < 0 ? 0 : Value; }
  TPaperSize PaperSize() const { return FPaperSize; }
  void SetPaperSize(TPaperSize Value) { FPaperSize = Value; }
  TPrinterOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TPrinterOrientation Value) { FOrientation = Value; }
  // The sheet in 96-dpi pixels, in the job's orientation.
  int32_t PageWidth() const;
  int32_t PageHeight() const;

  // Paints page Page (1-based) on Canvas; the base runs OnPaintPage.
  virtual void PaintPage(int32_t Page, TCanvas& Canvas);
  TPaintPageEvent OnPaintPage;

  // Stops the run in progress after the page being painted; callable from any thread.
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }

  // Shows the pages in the modal preview of Dialogs().
  void Preview();
  // Asks Dialogs().PrintDialog, then prints as chosen; false when the dialog was cancelled or the run
  // was. A run on the GUI thread of more than ProgressPages pages shows the progress window.
  bool Print();
  // Prints as Settings say, without a dialog; false when cancelled.
  bool PrintTo(const TPrintSettings& Settings);
  // Writes every page to the PDF file FileName; false when cancelled. Nothing reaches FileName unless
  // the whole document does: a cancelled or failed run leaves no file (and raises on failure).
  bool Pdf(const std::u16string& FileName);
  // Page Page (1-based) as a bitmap at Dpi; raises ERangeError for a page outside the job.
  std::unique_ptr<TBitmap> Image(int32_t Page, int32_t Dpi = 96);

  // The progress window of the run in progress, nullptr when it shows none.
  TPrintProgressForm* ProgressForm() const { return FProgress.get(); }
  static constexpr int32_t ProgressPages = 3;

 private:
  struct TRenderTarget;
  bool PdfPages(const std::u16string& FileName, int32_t From, int32_t To);
  // Paints pages From to To on Target's device, showing progress when the run deserves it; false when
  // cancelled.
  bool Render(TRenderTarget& Target, int32_t From, int32_t To);

  std::u16string FTitle;
  int32_t FPageCount = 0;
  TPaperSize FPaperSize = ppA4;
  TPrinterOrientation FOrientation = poPortrait;
  std::atomic<bool> FCancelled = false;
  std::unique_ptr<TPrintProgressForm> FProgress;
};

// The window of a long run: a status line, a bar and a Cancel button; the button and closing the
// window call OnCancel (the window only hides).
class TRunProgressForm : public TForm {
 public:
  TRunProgressForm(TComponent* AOwner, const std::u16string& Caption);
  std::u16string ClassName() const override { return u"TRunProgressForm"; }
  // Shows Text and Done of Count on the bar.
  void ShowProgress(const std::u16string& Text, int32_t Done, int32_t Count);

  TLabel* Status;
  TProgressBar* Bar;
  TButton* CancelButton;
  std::function<void()> OnCancel;
};

// The window of a long print run: "Page n of m"; Cancel cancels the job.
class TPrintProgressForm : public TRunProgressForm {
 public:
  TPrintProgressForm(TComponent* AOwner, TPrintJob& Job);
  std::u16string ClassName() const override { return u"TPrintProgressForm"; }
  // Shows page Page of Count.
  void SetProgress(int32_t Page, int32_t Count);
};

// The modal preview: one page at a time, whole or zoomed, with page navigation (also Page Up, Page
// Down, Home, End), a Print button and Escape to close.
class TPrintPreviewForm : public TForm {
 public:
  TPrintPreviewForm(TComponent* AOwner, TPrintJob& Job);
  std::u16string ClassName() const override { return u"TPrintPreviewForm"; }

  // The page shown, 1-based; setting holds it to the job's pages.
  int32_t Page() const { return FPage; }
  void SetPage(int32_t Value);
  // Percent of the page's own size; 0 shows the whole page in the window.
  int32_t Zoom() const { return FZoom; }
  void SetZoom(int32_t Value);

  TPanel* Tools;
  TButton* PrintButton;
  TButton* FirstButton;
  TButton* PriorButton;
  TButton* NextButton;
  TButton* LastButton;
  TButton* ZoomInButton;
  TButton* ZoomOutButton;
  TButton* WholePageButton;
  TButton* CloseButton;
  TLabel* PageLabel;
  TPanel* Desk;
  TImage* PageImage;

 private:
  void ShowPage();
  TPrintJob& FJob;
  int32_t FPage = 1;
  int32_t FZoom = 0;
};

// "Page n of m".
std::u16string PageOfText(int32_t Page, int32_t Count);

}  // namespace kvr
