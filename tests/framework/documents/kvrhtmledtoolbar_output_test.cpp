// The HTML output: PDF and HTML files of HTML texts under the print style, pictures embedded.
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/html/uihtmlprint.h"
#include "platform/ui/uipictures.h"
#include "tests/platform/ui/ui_test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// The older print style while it lives.
struct TOutputOlderStyle {
  // The style kind is a setting outside any document, so every output call and toolbar build made
  // during this object's life follows it.
  TOutputOlderStyle() { SetHtmlPrintStyleKind(hpsOlder); }
  // Sets the current style outright and remembers no earlier one. Guards are therefore not nested,
  // and the code around a guard is expected to run under hpsCurrent.
  ~TOutputOlderStyle() { SetHtmlPrintStyleKind(hpsCurrent); }
};

// Paints the left half of the bitmap red, for example 150 of 300 columns, and compresses it as
// JPEG. The tests use the bytes and the pixel size, never the look of the picture.
std::vector<uint8_t> HtmlOutputJpeg(int32_t aWidth, int32_t aHeight) {
  TBitmap Bitmap(aWidth, aHeight);
  Bitmap.Canvas().Brush().SetColor(clRed);
  Bitmap.Canvas().FillRect(TRect(0, 0, aWidth / 2, aHeight));
  TJPEGImage Jpeg;
  Jpeg.Assign(&Bitmap);
  return Jpeg.SaveToBytes();
}

// "<page> <width>x<height>" per picture of a PDF, as the PDF tools list them.
std::vector<std::string> PdfImageSizes(const std::string& aPath) {
  std::vector<std::string> Sizes;
  std::stringstream In(CommandOutput("pdfimages -list '" + aPath + "' 2>/dev/null"));
  std::string Line;
  while (std::getline(In, Line)) {
    std::stringstream Fields(Line);
    std::string Page, Num, Type, Width, Height;
    // The heading and ruler lines of the listing are skipped here, as are rows of another type
    // such as masks. An empty result means that no picture was listed.
    if (!(Fields >> Page >> Num >> Type >> Width >> Height) || Type != "image") continue;
    Sizes.push_back(Page + " " + Width + "x" + Height);
  }
  return Sizes;
}

// Gives an empty text while no message form exists yet, so a test can compare the last message
// before and after a call even if nothing has ever been shown.
std::string HtmlOutputLastMessage() {
  return TimedMessageForm() != nullptr ? Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
}

TEST(HtmlOutput, PrintStyleTextIsTheCommentAndStyleElementOfTheRules) {
  const std::u16string Text = HtmlPrintStyleText();
  // The 37 characters are 30 of the comment, which starts with a blank, 2 of the line break and 5
  // of the opening style tag.
  EXPECT_EQ(Utf16ToUtf8(Text.substr(0, 37)), " <!-- PAPER PRINTING STYLE -->\r\n<styl");
  EXPECT_NE(Text.find(u"<style><!--\r\n* {font-family: Calibri; max-width: 800px; line-height: 140%;"), std::u16string::npos);
  EXPECT_NE(Text.find(u"h1 {color: #664422; font-size: 24px; font-weight: bold; max-width: 800px; "
                      u"border-top-right-radius: 20px; background-color: #F1D1B1; padding: 6px; margin-left: 0px; "
                      u"margin-right: 0px; margin-top: 40px; page-break-before: always;}"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"h5 {color: #F1D1B1; font-size: 60px;"), std::u16string::npos);
  // The closing line break belongs to the text, so a document can be appended to it directly.
  EXPECT_TRUE(Text.ends_with(u"a:hover {font-weight: bold;}\r\n--></style>\r\n")) << Utf16ToUtf8(Text);
  EXPECT_TRUE(HtmlFileOutputOffered());

  std::u16string Older;
  {
    // The inner block ends the older style as soon as its text is taken, before the checks below
    // run.
    TOutputOlderStyle Style;
    Older = HtmlPrintStyleText();
  }
  EXPECT_NE(Older.find(u"* {font-family: Tahoma;"), std::u16string::npos);
  EXPECT_NE(Older.find(u"h1 {color: #FFFFFF; font-size: 20px; font-weight: bold; max-width: 800px; "
                       u"border-top-right-radius: 20px; background-color: #664422; padding: 6px; margin-left: 0px; "
                       u"margin-right: 0px; margin-top: 40px;}"),
            std::u16string::npos);
  EXPECT_NE(Older.find(u"img {margin-left: 12px; margin-right: 12px; margin-top: 12px; margin-bottom: 2px; width: 100%;"),
            std::u16string::npos);
  // The older rules know neither the two deepest heading levels nor page breaks before headings,
  // so these checks look for absence.
  EXPECT_EQ(Older.find(u"h5 {"), std::u16string::npos);
  EXPECT_EQ(Older.find(u"h6 {"), std::u16string::npos);
  EXPECT_EQ(Older.find(u"page-break-before"), std::u16string::npos);
}

TEST(HtmlOutput, DataAddressesRoundTripTheirBytes) {
  const std::vector<uint8_t> Jpeg = HtmlOutputJpeg(30, 20);
  const std::u16string Address = HtmlImageDataAddress(Jpeg);
  // A JPEG starts with the bytes FF D8 FF. Cut into groups of six bits they are 63, 61, 35 and 63,
  // which base64 writes as "/9j/".
  EXPECT_TRUE(Address.starts_with(u"data:image/jpeg;base64,/9j/")) << Utf16ToUtf8(Address.substr(0, 40));
  EXPECT_EQ(HtmlDataAddressBytes(Address), Jpeg);
  EXPECT_EQ(fwHtmlImageBytes(Address), Jpeg);
  // Bytes that are not recognised as a picture give an empty address, not an address with a wrong
  // type.
  EXPECT_TRUE(HtmlImageDataAddress({1, 2, 3}).empty()) << "no picture";
  EXPECT_TRUE(HtmlDataAddressBytes(u"data:image/jpeg,abc").empty()) << "not base64";
  // The asterisk is outside the base64 alphabet. One such character voids the whole address, and
  // no partly decoded bytes are returned.
  EXPECT_TRUE(HtmlDataAddressBytes(u"data:image/jpeg;base64,a*b").empty()) << "broken base64";
  EXPECT_TRUE(HtmlDataAddressBytes(u"pictures/a.jpg").empty());
}

TEST(HtmlOutput, BlankTextWritesNothingAndSaysNothing) {
  TTempFolder Folder;
  // Taken before the calls because earlier tests may have left a message. Only an unchanged text
  // shows that the two calls stayed silent.
  const std::string Before = HtmlOutputLastMessage();
  EXPECT_FALSE(SaveHTMLToPDFFile(u"  \r\n ", Folder.Path("blank.pdf")));
  EXPECT_FALSE(SaveToHTMLWithImages(u"", Folder.Path("blank.htm")));
  EXPECT_TRUE(Folder.Files().empty());
  EXPECT_EQ(HtmlOutputLastMessage(), Before);
}

TEST(HtmlOutput, OlderPrintStyleWritesNoHtmlFile) {
  TTempFolder Folder;
  {
    TOutputOlderStyle Style;
    // The offer and the writer agree: under the older style the HTML file is not offered, and a
    // direct call refuses as well. The PDF is written under both styles.
    EXPECT_FALSE(HtmlFileOutputOffered());
    EXPECT_FALSE(SaveToHTMLWithImages(u"<h1>Title</h1>", Folder.Path("old.htm")));
    EXPECT_TRUE(SaveHTMLToPDFFile(u"<h1>Title</h1>", Folder.Path("old.pdf")));
  }
  EXPECT_EQ(Folder.Files(), std::vector<std::string>{"old.pdf"});
}

TEST(HtmlOutput, PdfOfADataPictureHoldsItOnceAtItsSizeOnA4) {
  TTempFolder Folder;
  const std::u16string Html = u"<h1>First Heading</h1><p>Some text</p><img src=\"" +
                              HtmlImageDataAddress(HtmlOutputJpeg(300, 200)) + u"\"><h2>Second Heading</h2>";
  const std::u16string Name = Folder.Path("doc.pdf");
  ASSERT_TRUE(SaveHTMLToPDFFile(Html, Name));
  EXPECT_EQ(HtmlOutputLastMessage(), "Current Content saved as file: \"" + Utf16ToUtf8(Name) + "\" ");
  const std::string Path = Folder.PathUtf8("doc.pdf");
  // A4 is 210 by 297 mm, which at 72 points to the inch rounds to 595 by 842.
  EXPECT_NE(CommandOutput("pdfinfo '" + Path + "' 2>/dev/null").find("595 x 842 pts (A4)"), std::string::npos);
  const std::vector<std::string> Images = PdfImageSizes(Path);
  EXPECT_EQ(Images, std::vector<std::string>{"1 300x200"}) << "on the first page: the opening heading breaks no page";
  const std::vector<std::string> Pages = PdfPages(Path);
  // The print style puts a page break before main titles, yet the title that opens the document
  // must not leave an empty page in front of it. The second heading is of a lower level and stays
  // on the same page.
  ASSERT_EQ(Pages.size(), 1u);
  EXPECT_NE(Pages[0].find("First Heading"), std::string::npos) << Pages[0];
  EXPECT_NE(Pages[0].find("Second Heading"), std::string::npos) << Pages[0];
  // The main title has no left margin of its own: it starts at the 15 mm page margin (42.5 pt).
  const std::string Boxes = CommandOutput("pdftotext -bbox '" + Path + "' - 2>/dev/null");
  // With its angle brackets the search matches the whole word inside its box element and not a
  // part of some other text.
  const size_t Word = Boxes.find(">First<");
  ASSERT_NE(Word, std::string::npos) << Boxes;
  // Searching backwards from the word finds the left edge of the word's own box. The attribute
  // name, equals sign and quote take six characters, and stod stops at the closing quote.
  const size_t XAt = Boxes.rfind("xMin=\"", Word);
  ASSERT_NE(XAt, std::string::npos);
  EXPECT_NEAR(std::stod(Boxes.substr(XAt + 6)), 42.5, 2.0) << Boxes.substr(XAt, 80);
}

TEST(HtmlOutput, LaterMainTitlesStartANewPage) {
  TTempFolder Folder;
  ASSERT_TRUE(SaveHTMLToPDFFile(u"<h1>Part One</h1><p>one</p><h1>Part Two</h1><p>two</p>", Folder.Path("two.pdf")));
  const std::vector<std::string> Pages = PdfPages(Folder.PathUtf8("two.pdf"));
  // Two titles give two pages, not three: the break applies to the second title only.
  ASSERT_EQ(Pages.size(), 2u);
  EXPECT_NE(Pages[0].find("Part One"), std::string::npos);
  EXPECT_EQ(Pages[0].find("Part Two"), std::string::npos);
  EXPECT_NE(Pages[1].find("Part Two"), std::string::npos);
}

TEST(HtmlOutput, HtmlFileBeginsWithThePrintStyleAndEmbedsPictures) {
  TTempFolder Folder;
  const std::vector<uint8_t> Jpeg = HtmlOutputJpeg(40, 30);
  const std::u16string Address = HtmlImageDataAddress(Jpeg);
  const std::u16string Name = Folder.Path("page.htm");
  ASSERT_TRUE(SaveToHTMLWithImages(u"<h2>Title</h2><p>x <script>alert(1)</script><img src=\"" + Address + u"\"></p>", Name));
  const std::vector<uint8_t> Bytes = ReadBytes(Folder.PathUtf8("page.htm"));
  const std::string Text(Bytes.begin(), Bytes.end());
  const std::string Style = Utf16ToUtf8(HtmlPrintStyleText());
  // substr throws when its start lies beyond the end, so a file shorter than the style has to stop
  // the test here.
  ASSERT_GE(Text.size(), Style.size());
  EXPECT_EQ(Text.substr(0, Style.size()), Style);
  // The document follows the style with nothing between them. The heading with its tags is 4 + 5 +
  // 5 = 14 characters long.
  EXPECT_EQ(Text.substr(Style.size(), 14), "<h2>Title</h2>");
  // A picture that already is a data address is written back unchanged.
  EXPECT_NE(Text.find("<img src=\"" + Utf16ToUtf8(Address) + "\">"), std::string::npos);
  // The search is for the script's content, so dropping the tags alone would not be enough.
  EXPECT_EQ(Text.find("alert"), std::string::npos) << "scripts are dropped";
  EXPECT_EQ(HtmlOutputLastMessage(), "Current Content saved as file: \"" + Utf16ToUtf8(Name) + "\" ");
}

}  // namespace
}  // namespace kvr
