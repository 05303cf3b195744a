// The HTML panel: link clicks that never navigate, pictures only through the image request, the style
// sheet's colours, jumps to headings, the clicked element's markup read and replaced, find and
// highlight, scale, PDF output and a picture of the panel.
#include "platform/ui/html/uihtmlpanel.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Checks THtmlPanel from two sides: tests act through the panel's own calls and events, then look
// at the QTextBrowser beneath it for scroll position, colours, plain text and marks. PointOf turns
// words of the page into a point to click, so content has to be set, and the words scrolled into
// view, before it is called. Pictures reach the page as bytes handed over by the image request,
// and JpegOf encodes plain coloured ones in memory for that. Drawn results are judged by the
// pixels of screenshots and print images, and the PDF by the text read out of it.
std::vector<uint8_t> JpegOf(int Width, int Height, QColor Colour) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Colour);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "JPG", 95);
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

class TPanelForm : public TForm {
 public:
  explicit TPanelForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 520, 400);
    Panel = Make<THtmlPanel>(this);
    Panel->SetParent(this);
    Panel->SetAlign(alClient);
  }
  THtmlPanel* Panel;
};

class HtmlPanelTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TPanelForm>(&Application());
    Form->Show();
    Panel = Form->Panel;
  }
  // The Qt widget behind the panel, for checks that the panel's own interface does not offer.
  QTextBrowser* Browser() const { return WidgetAs<QTextBrowser>(Panel); }
  // The middle of the first occurrence of Text, in the panel's coordinates.
  TPoint PointOf(const std::u16string& Text) {
    // The search starts at the top of the document and returns the match as a selection. A missing
    // text is reported with its words, since a point worked out from it would mean nothing.
    const QTextCursor C = Browser()->document()->find(ToQString(Text));
    EXPECT_FALSE(C.isNull()) << Utf16ToUtf8(Text);
    QTextCursor Start(Browser()->document());
    // One position further is between the first and second letters, so the point falls inside the
    // word and not on its border with the text before it.
    Start.setPosition(C.selectionStart() + 1);
    const QRect R = Browser()->cursorRect(Start);
    // cursorRect answers in the viewport's coordinates and follows the scroll position, while
    // clicks are given in the panel's.
    const QPoint P = Browser()->viewport()->mapTo(Browser(), R.center());
    return TPoint{P.x(), P.y()};
  }
  // The character format of the first letter of Text.
  QTextCharFormat FormatOf(const std::u16string& Text) {
    const QTextCursor Found = Browser()->document()->find(ToQString(Text));
    QTextCursor C(Browser()->document());
    // charFormat describes the character before the cursor, so the cursor has to stand behind the
    // first letter.
    C.setPosition(Found.selectionStart() + 1);
    return C.charFormat();
  }
  TPanelForm* Form = nullptr;
  THtmlPanel* Panel = nullptr;
};

TEST_F(HtmlPanelTest, ALinkClickIsReportedAndThePageStays) {
  std::u16string Long = u"<h1>Top</h1>";
  // Forty paragraphs push the link below the visible part, so that reaching it needs real
  // scrolling.
  for (int I = 0; I < 40; ++I) Long += u"<p>Line " + Utf8ToUtf16(std::to_string(I)) + u"</p>";
  Long += u"<p>Go <a href=\"ref:1\" onclick=\"steal()\">there</a> now</p>";
  Panel->SetContent(Long);
  std::vector<std::u16string> Links;
  Panel->OnLinkClick = [&](TObject* Sender, const std::u16string& Href) {
    EXPECT_EQ(Sender, Panel);
    Links.push_back(Href);
  };
  ASSERT_TRUE(Panel->ScrollToElement(Panel->ElementsByTag(u"a")[0]));
  const int Scrolled = Browser()->verticalScrollBar()->value();
  EXPECT_GT(Scrolled, 0);
  // The content and scroll position from before the click are compared afterwards: a browser that
  // followed the link would change them.
  const std::u16string Before = Panel->Content();
  ClickAt(Panel, PointOf(u"there"));
  EXPECT_EQ(Links, std::vector<std::u16string>{u"ref:1"});
  EXPECT_EQ(Panel->Content(), Before);
  EXPECT_EQ(Browser()->verticalScrollBar()->value(), Scrolled);
  ASSERT_NE(Panel->ClickedElement(), nullptr);
  EXPECT_EQ(Panel->ClickedElement()->Tag(), u"a");
  EXPECT_EQ(Panel->Content().find(u"onclick"), std::u16string::npos);
  // A click beside the link is no link click.
  ClickAt(Panel, PointOf(u"now"));
  EXPECT_EQ(Links.size(), 1u);
  // The clicked element follows each click, on a link or not; "now" stands directly in the
  // paragraph.
  EXPECT_EQ(Panel->ClickedElement()->Tag(), u"p");
}

TEST_F(HtmlPanelTest, PicturesComeOnlyFromTheImageRequestAndShowAtTheirSize) {
  std::vector<std::u16string> Asked;
  Panel->OnImageRequest = [&](TObject*, const std::u16string& Source, std::vector<uint8_t>& Bytes) {
    Asked.push_back(Source);
    // Other sources get no bytes, so their pictures stay unresolved. Being asked is all that is
    // expected for them.
    if (Source == u"db:42") Bytes = JpegOf(40, 30, QColor(0xFF, 0, 0));
  };
  Panel->SetContent(u"<html><head><link rel=\"stylesheet\" href=\"http://example.com/a.css\"></head><body>"
                    u"<p>A <img src=\"db:42\"> B</p><p><img src=\"http://example.com/track.png\" onerror=\"x()\"></p>"
                    u"<script>document.write('no')</script></body></html>");
  const std::string Path = Screenshot(Form, "html-panel-picture");
  // A source may be asked for more than once, so the list is sorted and stripped of repeats. The
  // style sheet's address must not be in it: a linked sheet is not requested as a picture.
  std::sort(Asked.begin(), Asked.end());
  Asked.erase(std::unique(Asked.begin(), Asked.end()), Asked.end());
  EXPECT_EQ(Asked, (std::vector<std::u16string>{u"db:42", u"http://example.com/track.png"}));
  EXPECT_EQ(Browser()->toPlainText().indexOf(QStringLiteral("no")), -1) << "no script ran or showed";
  // The red picture, 40 × 30 pixels, is on the screen.
  const QImage Picture(QString::fromStdString(Path));
  // The starting values are the wrong way round so that the first red pixel sets all four bounds.
  // Without any red pixel the width comes out negative and the check fails.
  int Red = 0, MinX = Picture.width(), MaxX = -1, MinY = Picture.height(), MaxY = -1;
  for (int Y = 0; Y < Picture.height(); ++Y) {
    for (int X = 0; X < Picture.width(); ++X) {
      const QColor C = Picture.pixelColor(X, Y);
      // JPEG does not keep colours exactly, so near reds count too.
      if (C.red() > 200 && C.green() < 60 && C.blue() < 60) {
        ++Red;
        MinX = std::min(MinX, X);
        MaxX = std::max(MaxX, X);
        MinY = std::min(MinY, Y);
        MaxY = std::max(MaxY, Y);
      }
    }
  }
  EXPECT_EQ(MaxX - MinX + 1, 40);
  EXPECT_EQ(MaxY - MinY + 1, 30);
  // Of the 1200 pixels up to 40 may miss the colour test, but the bounds above must fit exactly.
  EXPECT_GE(Red, 40 * 30 - 40);
  // A new content asks again: the old picture is not kept for a source that means something else now.
  Asked.clear();
  Panel->SetContent(u"<p><img src=\"db:42\"></p>");
  Screenshot(Form, "html-panel-picture-again");
  EXPECT_FALSE(Asked.empty());
}

TEST_F(HtmlPanelTest, TheStyleSheetColoursItsClassesAndScaleGrowsTheText) {
  Panel->SetStyleSheet(u"p.note {color: #DD0000}");
  Panel->SetContent(u"<p class=\"note\">Careful here</p><p>Plain words</p>");
  // The rule for the class colours only the paragraph that has it.
  EXPECT_EQ(FormatOf(u"Careful").foreground().color(), QColor(0xDD, 0, 0));
  EXPECT_NE(FormatOf(u"Plain").foreground().color(), QColor(0xDD, 0, 0));
  // The style applies to content set before it too.
  Panel->SetStyleSheet(u"p { color: #0000AA }");
  EXPECT_EQ(FormatOf(u"Plain").foreground().color(), QColor(0, 0, 0xAA));
  // The height of the text cursor inside the first paragraph stands for the height of its line,
  // and as a double it divides without rounding.
  auto LineHeight = [&] {
    QTextCursor C(Browser()->document());
    C.setPosition(2);
    return static_cast<double>(Browser()->cursorRect(C).height());
  };
  const double Height = LineHeight();
  Panel->SetScale(200);
  EXPECT_EQ(Panel->Scale(), 200);
  EXPECT_NEAR(LineHeight() / Height, 2.0, 0.25);
  Panel->SetScale(5000);
  // A scale above the upper limit is cut to 500.
  EXPECT_EQ(Panel->Scale(), 500);
}

TEST_F(HtmlPanelTest, HeadingsListByTagAndTheThirdIsJumpedTo) {
  std::u16string Page;
  for (int H = 1; H <= 3; ++H) {
    Page += u"<h2>Heading " + Utf8ToUtf16(std::to_string(H)) + u"</h2>";
    // Thirty paragraphs after each heading, the last one included, leave enough page below it to
    // scroll it right to the top.
    for (int I = 0; I < 30; ++I) Page += u"<p>Text of part " + Utf8ToUtf16(std::to_string(H)) + u"</p>";
  }
  Panel->SetContent(Page);
  const std::vector<THtmlElement*> Headings = Panel->ElementsByTag(u"h2");
  ASSERT_EQ(Headings.size(), 3u);
  EXPECT_EQ(Headings[2]->InnerText(), u"Heading 3");
  ASSERT_TRUE(Panel->ScrollToElement(Headings[2]));
  QTextCursor C = Browser()->document()->find(QStringLiteral("Heading 3"));
  // The found selection's cursor is at the end of the heading, but on the same line, so its top is
  // the heading's top.
  const QRect R = Browser()->cursorRect(C);
  EXPECT_GT(Browser()->verticalScrollBar()->value(), 0);
  EXPECT_GE(R.top(), 0);
  EXPECT_LE(R.top(), 10) << "the heading is at the top of the view";
  ASSERT_TRUE(Panel->ScrollToElement(Headings[0]));
  EXPECT_LE(Browser()->verticalScrollBar()->value(), 10);
  EXPECT_FALSE(Panel->ScrollToElement(nullptr));
}

TEST_F(HtmlPanelTest, TheClickedElementsMarkupIsReadAndReplaced) {
  Panel->SetContent(u"<h2>Title</h2><p class=\"note\">Read <b>this</b> first</p><p>Other</p>");
  std::vector<THtmlElement*> Clicked;
  Panel->OnElementClick = [&](TObject*, THtmlElement* E) { Clicked.push_back(E); };
  ClickAt(Panel, PointOf(u"first"));
  ASSERT_EQ(Clicked.size(), 1u);
  THtmlElement* Note = Panel->ClickedElement();
  ASSERT_EQ(Note, Clicked[0]);
  EXPECT_EQ(Panel->OuterHtml(Note), u"<p class=\"note\">Read <b>this</b> first</p>");
  ClickAt(Panel, PointOf(u"this"));
  EXPECT_EQ(Panel->ClickedElement()->Tag(), u"b");
  // The element model outlives the clicks: the bold word's parent is the same object as the
  // paragraph clicked before.
  EXPECT_EQ(Panel->ClickedElement()->Parent(), Note);
  // The call returns the element that took Note's place. Note is not used from here on, and the
  // panel forgets it as the clicked element too. Event attributes and scripts are dropped from the
  // new markup as they are on loading.
  THtmlElement* New = Panel->SetOuterHtml(Note, u"<p class=\"tip\">Changed <i onmouseover=\"x()\">now</i></p><script>y()</script>");
  ASSERT_NE(New, nullptr);
  EXPECT_EQ(New->Tag(), u"p");
  EXPECT_EQ(Panel->Content(), u"<h2>Title</h2><p class=\"tip\">Changed <i>now</i></p><p>Other</p>");
  EXPECT_NE(Browser()->toPlainText().indexOf(QStringLiteral("Changed now")), -1);
  EXPECT_EQ(Panel->ClickedElement(), nullptr);
  // The element under a point without clicking.
  THtmlElement* Other = Panel->ElementAt(PointOf(u"Other"));
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(Other->InnerText(), u"Other");
}

TEST_F(HtmlPanelTest, FindSelectsAndHighlightMarksEveryMatch) {
  Panel->SetContent(u"<p>Red apple</p><p>green apple</p><p>APPLE pie</p>");
  // Letter case is ignored, so APPLE counts as the third match.
  EXPECT_EQ(Panel->HighlightText(u"apple"), 3);
  EXPECT_EQ(Browser()->extraSelections().size(), 3);
  // This call finds nothing and also takes the earlier marks away.
  EXPECT_EQ(Panel->HighlightText(u""), 0);
  EXPECT_TRUE(Browser()->extraSelections().isEmpty());
  ASSERT_TRUE(Panel->Find(u"apple"));
  EXPECT_EQ(Panel->SelText(), u"apple");
  // Each search goes on behind the last match. The third reaches APPLE, and the fourth fails
  // because the search does not wrap round.
  ASSERT_TRUE(Panel->Find(u"apple"));
  ASSERT_TRUE(Panel->Find(u"apple"));
  EXPECT_EQ(Panel->SelText(), u"APPLE");
  EXPECT_FALSE(Panel->Find(u"apple"));
  EXPECT_FALSE(Panel->Find(u"Apple", true));
  // Searching backwards from APPLE finds "green" in the paragraph before it.
  EXPECT_TRUE(Panel->Find(u"green", false, true));
}

TEST_F(HtmlPanelTest, ThePageGoesToPdfAtItsSizeAndAPictureOfThePanelIsTaken) {
  TTempFolder Folder;
  Panel->SetStyleSheet(u"h2 {color: #664422} p.note {color: #DD0000}");
  std::u16string Page = u"<h2>Orders of the week</h2><p class=\"note\">Three are late.</p>";
  // Eighty lines are more than one sheet holds. The last of them is looked for in the PDF, which
  // shows that the later pages are written too.
  for (int I = 1; I <= 80; ++I) Page += u"<p>Order " + Utf8ToUtf16(std::to_string(I)) + u" shipped</p>";
  Panel->SetContent(Page);
  Screenshot(Form, "html-panel");
  ASSERT_TRUE(Panel->SaveToPdf(Folder.Path("page.pdf")));
  const std::string Text = CommandOutput("pdftotext '" + Folder.PathUtf8("page.pdf") + "' - 2>/dev/null");
  EXPECT_NE(Text.find("Orders of the week"), std::string::npos);
  EXPECT_NE(Text.find("Order 80 shipped"), std::string::npos);
  const auto Job = Panel->CreatePrintJob(u"Week");
  EXPECT_GE(Job->PageCount(), 2);
  // Drawn at twice the resolution, the first page's ink is twice as tall: the text is laid out on
  // the sheet, not at the device's size.
  auto InkHeight = [&](int32_t Dpi) {
    const QImage Page = GraphicImage(*Job->Image(1, Dpi));
    int Top = -1, Bottom = -1;
    for (int Y = 0; Y < Page.height(); ++Y) {
      for (int X = 0; X < Page.width(); ++X) {
        // The colours of the style sheet count as ink: #DD0000 has a grey value of 75 and #664422
        // one of 74.
        if (qGray(Page.pixel(X, Y)) < 128) {
          if (Top < 0) Top = Y;
          Bottom = Y;
          break;
        }
      }
    }
    return Bottom - Top;
  };
  const int Low = InkHeight(96), High = InkHeight(192);
  // Ink over more than 300 rows shows a well filled page, and keeps the ratio below from resting
  // on a few pixels or dividing by zero.
  EXPECT_GT(Low, 300);
  EXPECT_NEAR(static_cast<double>(High) / Low, 2.0, 0.1);
}

}  // namespace
}  // namespace kvr
