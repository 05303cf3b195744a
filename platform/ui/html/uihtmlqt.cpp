/*
 * Links the element tree to Qt's rich-text documents and prints such documents. Text nodes are
 * written inside spans with numbered ids, which Qt keeps as anchor names, and MarkAt reads them
 * back to tell which node lies at a position. A print job owns its document, lays it out in its
 * constructor and then draws one page-high slice of it for each PaintPage call.
 */
#include "platform/ui/html/uihtmlqt.h"

#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>

namespace kvr {

namespace {

constexpr char16_t MarkPrefix[] = u"kvr-t";

}  // namespace

QString TextMarkName(size_t Index) { return QString::fromUtf16(MarkPrefix) + QString::number(static_cast<qulonglong>(Index)); }

// "kvr-t12" gives 12; "kvr-t" alone, "kvr-tx" and names with another prefix give -1.
int64_t TextMarkIndex(const QString& Name) {
  const QString Prefix = QString::fromUtf16(MarkPrefix);
  if (!Name.startsWith(Prefix)) return -1;
  bool Ok = false;
  const qlonglong N = Name.mid(Prefix.size()).toLongLong(&Ok);
  return Ok && N >= 0 ? N : -1;
}

std::u16string WriteMarkedHtml(const THtmlElement& Root, std::vector<const THtmlElement*>& Marks) {
  Marks.clear();
  return WriteHtmlMarked(Root, MarkPrefix, Marks);
}

// Later marks overwrite earlier ones until a fragment starts beyond Position. With mark 3 at
// position 0 and mark 4 at 10 in one block, position 9 gives 3 and position 10 gives 4.
int64_t MarkAt(const QTextDocument& Document, int Position) {
  const QTextBlock Block = Document.findBlock(Position);
  int64_t Mark = -1;
  for (auto It = Block.begin(); !It.atEnd(); ++It) {
    const QTextFragment F = It.fragment();
    if (F.position() > Position) break;
    for (const QString& Name : F.charFormat().anchorNames()) {
      if (const int64_t N = TextMarkIndex(Name); N >= 0) Mark = N;
    }
  }
  return Mark;
}

void ScaleDocumentFont(QTextDocument& Document, const QFont& Base, int32_t Percent) {
  QFont F = Base;
  F.setPointSizeF(Base.pointSizeF() * Percent / 100.0);
  Document.setDefaultFont(F);
}

THtmlPrintJob::THtmlPrintJob(const QTextDocument& Document, const std::u16string& Title) : FDocument(Document.clone()) {
  SetTitle(Title);
  Paginate();
}

THtmlPrintJob::THtmlPrintJob(std::unique_ptr<QTextDocument> Document, const std::u16string& Title,
                             TPaperSize PaperSize, double Margin)
    : FDocument(std::move(Document)), FMargin(Margin) {
  SetTitle(Title);
  // The paper size has to be known before Paginate, which lays the text out to the page's width
  // and height.
  SetPaperSize(PaperSize);
  Paginate();
}

void THtmlPrintJob::Paginate() {
  // Laid out in the job's 96-dpi pixels, so that the page painter's scale draws it at the sheet's size.
  static QImage Device(1, 1, QImage::Format_RGB32);
  Device.setDotsPerMeterX(3780);
  Device.setDotsPerMeterY(3780);
  FDocument->documentLayout()->setPaintDevice(&Device);
  FDocument->setPageSize(QSizeF(PageWidth() - 2 * FMargin, PageHeight() - 2 * FMargin));
  SetPageCount(FDocument->pageCount());
}

THtmlPrintJob::~THtmlPrintJob() = default;

void THtmlPrintJob::PaintPage(int32_t Page, TCanvas& Canvas) {
  TCanvasTarget* Target = CanvasTargetOf(Canvas);
  if (Target == nullptr) return;
  QPainter* P = Target->BeginPaint();
  if (P != nullptr) {
    const QSizeF Size = FDocument->pageSize();
    // Pages count from 1 and lie below one another in the document. With pages 900 high, page 3
    // starts at 1800, and the shift brings that line to the top margin. The clip keeps the
    // neighbouring pages out.
    const double Top = (Page - 1) * Size.height();
    P->save();
    P->translate(FMargin, FMargin - Top);
    const QRectF Clip(0, Top, Size.width(), Size.height());
    P->setClipRect(Clip);
    QAbstractTextDocumentLayout::PaintContext Context;
    Context.clip = Clip;
    // Text without a colour of its own prints black, whatever the screen's palette says.
    Context.palette.setColor(QPalette::Text, Qt::black);
    FDocument->documentLayout()->draw(P, Context);
    P->restore();
  }
  Target->EndPaint();
}

}  // namespace kvr
