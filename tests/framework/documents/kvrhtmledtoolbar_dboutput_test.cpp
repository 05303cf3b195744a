// The HTML output over the sample database: the pictures of Images rows embedded in PDF and HTML files.
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "platform/ui/html/uihtmlprint.h"
#include "tests/framework/documents/htmleditor_fixture.h"
#include "tests/platform/ui/ui_test_files.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs the two file writers over one document whose pictures are named by row, ID=5 and ID=7, and
// reads the results back from disk. The PDF is judged through the command line tools pdfimages and
// pdftotext, the HTML file by its own bytes against the print style and the row's stored picture.
// Each test writes to a path from the base fixture and removes its file at the end.
class HtmlDBOutputTest : public HtmlEditorDBTest {};

const std::u16string DBOutputDocument = u"<h1>Farm Report</h1><p>Intro</p><p><img src=\"ID=5\"></p><h2>Yields</h2>"
                                        u"<p><img src=\"ID=7\"> no picture in row 7</p>";

TEST_F(HtmlDBOutputTest, PdfEmbedsThePictureOfImagesRowFiveOnce) {
  const std::string Name = Path("farm.pdf");
  ASSERT_TRUE(SaveHTMLToPDFFile(DBOutputDocument, Utf8ToUtf16(Name)));
  std::stringstream List(CommandOutput("pdfimages -list '" + Name + "' 2>/dev/null"));
  std::vector<std::string> Images;
  for (std::string Line; std::getline(List, Line);) {
    std::stringstream Fields(Line);
    std::string Page, Num, Type, Width, Height;
    // Only picture rows pass. The listing's heading has "type" as its third word, and the ruler
    // below it is a single word, so reading five fields from it fails.
    if (Fields >> Page >> Num >> Type >> Width >> Height && Type == "image") Images.push_back(Width + "x" + Height);
  }
  // A single entry shows both rules: row 5 is embedded once at its pixel size, and row 7 adds
  // nothing.
  EXPECT_EQ(Images, std::vector<std::string>{"300x200"});
  const std::string Text = CommandOutput("pdftotext '" + Name + "' - 2>/dev/null");
  EXPECT_NE(Text.find("Farm Report"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Yields"), std::string::npos) << Text;
  EXPECT_EQ(LastTimedMessage(), "Current Content saved as file: \"" + Name + "\" ");
  std::filesystem::remove(Name);
}

TEST_F(HtmlDBOutputTest, HtmlFileBeginsWithThePrintStyleAndCarriesRowFiveAsData) {
  const std::string Name = Path("farm.htm");
  ASSERT_TRUE(SaveToHTMLWithImages(DBOutputDocument, Utf8ToUtf16(Name)));
  const std::vector<uint8_t> Bytes = ReadBytes(Name);
  const std::string Text(Bytes.begin(), Bytes.end());
  const std::string Style = Utf16ToUtf8(HtmlPrintStyleText());
  ASSERT_GT(Text.size(), Style.size());
  EXPECT_EQ(Text.substr(0, Style.size()), Style);
  const size_t At = Text.find("<img src=\"data:image/jpeg;base64,");
  ASSERT_NE(At, std::string::npos) << Text.substr(Style.size());
  // The text found at At spends ten characters up to and including the opening quote, so Start is
  // the first character of the address and End is the closing quote.
  const size_t Start = At + 10, End = Text.find('"', Start);
  EXPECT_EQ(HtmlDataAddressBytes(Utf8ToUtf16(Text.substr(Start, End - Start))),
            TfwHTMLConverter::ReturnImageData(htmleditor::PictureRow, u"Image", u"Images"))
      << "the row's own bytes";
  // The search resumes at End, behind the first picture, so a second embedded picture anywhere
  // later would be found.
  EXPECT_EQ(Text.find("data:image", End), std::string::npos) << "row 7 has no picture";
  EXPECT_NE(Text.find("<img src=\"ID=7\">"), std::string::npos) << "a picture without bytes keeps its source";
  std::filesystem::remove(Name);
}

}  // namespace
}  // namespace kvr::test
