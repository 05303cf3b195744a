// Printing HTML off screen: pictures only from data: addresses, never from files, and the page margins.
#include "platform/ui/html/uihtmlprint.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Prints markup to a PDF without any window and judges the file from outside with pdfimages and
// pdftotext. The test offers three pictures: a real file on disk, the same picture as a data
// address and a broken data address. Only the second may appear in the PDF, and the other two have
// to leave their alternative text.
std::vector<uint8_t> HtmlPrintPng(int Width, int Height) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Qt::darkGreen);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

// "<width>x<height>" per picture of the PDF.
std::vector<std::string> HtmlPrintPictures(const std::string& Path) {
  std::vector<std::string> Sizes;
  std::stringstream In(CommandOutput("pdfimages -list '" + Path + "' 2>/dev/null"));
  for (std::string Line; std::getline(In, Line);) {
    std::stringstream F(Line);
    std::string Page, Num, Type, W, H;
    // The list's columns begin with page, number, type, width and height. The heading line fails
    // the test for "image", and the dashes below it are a single word, so reading the second
    // column fails.
    if (F >> Page >> Num >> Type >> W >> H && Type == "image") Sizes.push_back(W + "x" + H);
  }
  return Sizes;
}

TEST(HtmlPrint, PicturesComeOnlyFromDataAddresses) {
  TTempFolder Folder;
  const std::vector<uint8_t> Png = HtmlPrintPng(64, 32);
  // The file exists and is a good picture, so its absence from the PDF can only mean that it was
  // not read. Were it drawn, 64x32 would be listed twice.
  WriteBytes(Folder.PathUtf8("disk.png"), Png);
  const std::u16string Address = HtmlImageDataAddress(Png);
  ASSERT_TRUE(Address.starts_with(u"data:image/png;base64,"));
  const std::u16string Markup = u"<p>Start</p><img src=\"" + Folder.Path("disk.png") + u"\" alt=\"on disk\">"
                                u"<img src=\"" + Address + u"\"><img src=\"data:image/png;base64,AAAA\" alt=\"broken\">";
  THtmlPrintOptions Options;
  Options.MarginMillimetres = 20;
  const std::string Pdf = Folder.PathUtf8("print.pdf");
  ASSERT_TRUE(CreateHtmlPrintJob(Markup, Options)->Pdf(Utf8ToUtf16(Pdf)));
  EXPECT_EQ(HtmlPrintPictures(Pdf), std::vector<std::string>{"64x32"}) << "the file is not read";
  const std::vector<std::string> Pages = PdfPages(Pdf);
  ASSERT_EQ(Pages.size(), 1u);
  EXPECT_NE(Pages[0].find("on disk"), std::string::npos) << "a picture not shown leaves its alternative text";
  EXPECT_NE(Pages[0].find("broken"), std::string::npos);
  // 20 mm is 56.7 pt: the text starts there.
  const std::string Boxes = CommandOutput("pdftotext -bbox '" + Pdf + "' - 2>/dev/null");
  const size_t Word = Boxes.find(">Start<");
  ASSERT_NE(Word, std::string::npos);
  // The position stands in the attributes before the word, so the nearest ones are found by
  // searching backwards from it.
  const size_t X = Boxes.rfind("xMin=\"", Word), Y = Boxes.rfind("yMin=\"", Word);
  // The 6 skips xMin=" with its quote, and stod stops at the closing one.
  EXPECT_NEAR(std::stod(Boxes.substr(X + 6)), 56.7, 1.0);
  EXPECT_GE(std::stod(Boxes.substr(Y + 6)), 56.0);
}

}  // namespace
}  // namespace kvr
