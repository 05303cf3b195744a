// What the HTML panel and editor share on the Qt side, for the HTML library's own sources: the model
// written as Qt's rich text with a mark on each text node, the text node under a document position,
// and the print job of a rich-text document. GUI thread only.
#pragma once

#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/uiprint.h"

#include <QFont>
#include <QString>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

namespace kvr {

// The anchor name Qt keeps on the first character of marked text node Index.
QString TextMarkName(size_t Index);
// Index of a mark name, or -1 when Name is none.
int64_t TextMarkIndex(const QString& Name);

// Root as Qt's rich text: each shown text node (not blanks alone) inside a span whose id is its mark;
// Marks gets the nodes in mark order.
std::u16string WriteMarkedHtml(const THtmlElement& Root, std::vector<const THtmlElement*>& Marks);

// The mark of the text at Position of Document: the last mark at or before it in its block; -1 for
// none.
int64_t MarkAt(const QTextDocument& Document, int Position);

// Document's default font: Base at Percent of its size.
void ScaleDocumentFont(QTextDocument& Document, const QFont& Base, int32_t Percent);

// Half an inch, in the print job's 96-dpi pixels.
inline constexpr double HtmlPrintMargin = 48;

// A rich-text document laid out on pages of the job's sheet (PaperSize), Margin pixels inside its
// edges: a copy of Document, or Document itself when it is handed over.
class THtmlPrintJob : public TPrintJob {
 public:
  THtmlPrintJob(const QTextDocument& Document, const std::u16string& Title);
  THtmlPrintJob(std::unique_ptr<QTextDocument> Document, const std::u16string& Title, TPaperSize PaperSize,
                double Margin);
  ~THtmlPrintJob() override;
  void PaintPage(int32_t Page, TCanvas& Canvas) override;

 private:
  void Paginate();
  std::unique_ptr<QTextDocument> FDocument;
  double FMargin = HtmlPrintMargin;
};

}  // namespace kvr
