/*
 * Builds a print job from markup with embedded pictures, and turns picture bytes into base64 data:
 * addresses and back. CreateHtmlPrintJob parses the markup into a tree, decodes each img source
 * with HtmlDataAddressBytes and registers the picture with a new document under a generated name.
 * The edited tree is written back as HTML, loaded into that document and handed over to the print
 * job, which owns it from then on.
 */
#include "platform/ui/html/uihtmlprint.h"

#include "platform/rtl/rtlformat.h"
#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/html/uihtmlqt.h"
#include "platform/ui/uipeer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace kvr {

namespace {

// 96 pixels to the inch of 25.4 mm, so a margin of 12.7 mm becomes 48 pixels.
constexpr double PixelsPerMillimetre = 96.0 / 25.4;
constexpr char16_t PrintImagePrefix[] = u"kvr-print-image-";

// A document that shows only the pictures handed to it: Qt's own loader would read names as files.
class TPrintDocument : public QTextDocument {
 public:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Only Text is folded, so Prefix must be given in lower case. Characters from 128 up are compared
// as they are, which keeps tolower within its range.
bool StartsWithNoCase(std::u16string_view Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I) {
    const char16_t A = Text[I], B = Prefix[I];
    if ((A < 128 ? static_cast<char16_t>(std::tolower(A)) : A) != B) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> HtmlDataAddressBytes(std::u16string_view Source) {
  size_t Start = 0;
  while (Start < Source.size() && Source[Start] <= u' ') ++Start;
  Source.remove_prefix(Start);
  if (!StartsWithNoCase(Source, u"data:")) return {};
  const size_t Comma = Source.find(u',');
  if (Comma == std::u16string_view::npos) return {};
  const std::u16string_view Head = Source.substr(0, Comma);
  // 7 is the length of ";base64", which must close the part before the comma:
  // "data:image/png;base64" passes, "data:text/plain" does not.
  if (Head.size() < 7 || !StartsWithNoCase(Head.substr(Head.size() - 7), u";base64")) return {};
  QByteArray Text;
  Text.reserve(static_cast<qsizetype>(Source.size() - Comma));
  for (char16_t C : Source.substr(Comma + 1)) {
    if (C > 127) return {};
    // Blanks and line breaks inside the data are dropped, so wrapped base64 still decodes. Any
    // other stray character makes the strict decoder below refuse the whole address.
    if (C > u' ') Text.append(static_cast<char>(C));
  }
  const auto Decoded = QByteArray::fromBase64Encoding(Text, QByteArray::AbortOnBase64DecodingErrors);
  if (!Decoded) return {};
  return std::vector<uint8_t>(Decoded.decoded.begin(), Decoded.decoded.end());
}

std::u16string HtmlImageDataAddress(const std::vector<uint8_t>& Bytes) {
  if (Bytes.empty()) return {};
  QByteArray Data(reinterpret_cast<const char*>(Bytes.data()), static_cast<qsizetype>(Bytes.size()));
  QBuffer Buffer(&Data);
  Buffer.open(QIODevice::ReadOnly);
  QImageReader Reader(&Buffer);
  // The reader gets no file name or format, so the type comes from the bytes themselves.
  const QByteArray Format = Reader.format();
  if (Format.isEmpty() || !Reader.canRead()) return {};
  const QByteArray Type = Format == "jpg" ? QByteArray("jpeg") : Format;
  return u"data:image/" + FromQString(QString::fromLatin1(Type)) + u";base64," +
         FromQString(QString::fromLatin1(Data.toBase64()));
}

std::unique_ptr<TPrintJob> CreateHtmlPrintJob(std::u16string_view Markup, const THtmlPrintOptions& Options) {
  auto Document = std::make_unique<TPrintDocument>();
  Document->setDefaultStyleSheet(ToQString(Options.StyleSheet));
  // The page margins are the whole margin: no frame of Qt's own inside them.
  Document->setDocumentMargin(0);
  // Each picture becomes a resource under a short name of its own, so the layout never sees the data.
  std::unique_ptr<THtmlElement> Root = ParseHtml(Markup);
  int32_t Count = 0;
  // The list is complete before the loop starts, so taking images out of the tree does not disturb
  // the walk.
  for (THtmlElement* Image : HtmlElementsByTag(*Root, u"img")) {
    const std::vector<uint8_t> Bytes = HtmlDataAddressBytes(Image->Attribute(u"src"));
    QImage Picture;
    if (!Bytes.empty()) Picture.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()));
    if (Picture.isNull()) {
      // Qt would draw its broken-picture sign: the picture's alternative text stands in its place.
      THtmlElement* Parent = Image->Parent();
      const int32_t At = Image->Index();
      const std::u16string Alt = Image->Attribute(u"alt");
      // The parent, place and alternative text are read first, because Image is not to be used
      // after its removal.
      Parent->RemoveChild(At);
      if (!Alt.empty()) Parent->InsertChild(At, THtmlElement::NewText(Alt));
      continue;
    }
    // Count advances only for pictures that decoded, so the names run from 0 without gaps.
    const std::u16string Name = PrintImagePrefix + IntToStr(Count++);
    Image->SetAttribute(u"src", Name);
    // Must happen before setHtml: a name that is not registered falls through to loadResource,
    // which answers nothing.
    Document->addResource(QTextDocument::ImageResource, QUrl(ToQString(Name)), Picture);
  }
  Document->setHtml(ToQString(WriteHtml(*Root)));
  // A break before what opens the document would only leave the first sheet empty.
  QTextCursor Start(Document.get());
  QTextBlockFormat First = Start.blockFormat();
  if (First.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) {
    // Clears only the break before the block; a break after it stays.
    First.setPageBreakPolicy(First.pageBreakPolicy() & ~QTextFormat::PageBreak_AlwaysBefore);
    Start.setBlockFormat(First);
  }
  return std::make_unique<THtmlPrintJob>(std::move(Document), Options.Title, Options.PaperSize,
                                         Options.MarginMillimetres * PixelsPerMillimetre);
}

}  // namespace kvr
