// The HTML converter's pages over a connected sample database: both layouts byte for byte, the record
// links of the reserved columns, escaping of data, the link lists, the links page and the pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/documents/kvrhtmlconverter.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/data/fw_dbfixtures.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {
namespace {

// The page rows: a heading that repeats, goes empty, comes back, changes and changes back; an empty ID;
// a title holding markup; a file name holding an ampersand; NULLs in the number and Boolean columns.
const char16_t* const HtmlConvScript[] = {
    u"CREATE TABLE HtmlPage (Seq INTEGER, Heading VARCHAR(40), ID INTEGER, LinkTable VARCHAR(60), "
    u"Title VARCHAR(80), Weight FLOAT, Price DECIMAL(12,2), Paid BOOLEAN, FileName VARCHAR(200), PRIMARY KEY "
    u"(Seq))",
    u"INSERT INTO HtmlPage VALUES (1, 'North', 12, 'Farmers', 'Anna Berg', 1234.5, 1234.5, TRUE, "
    u"'/srv/docs/a&b.pdf')",
    u"INSERT INTO HtmlPage VALUES (2, '', 13, NULL, '<b>x</b><img src=y>', 0.25, 7, FALSE, NULL)",
    u"INSERT INTO HtmlPage VALUES (3, 'North', NULL, 'Farmers', 'Cara Diaz', NULL, 0, TRUE, '')",
    u"INSERT INTO HtmlPage VALUES (4, 'South', 14, 'Farmers', 'Dan', 2000000, 1000000.13, FALSE, NULL)",
    u"INSERT INTO HtmlPage VALUES (5, 'North', 15, 'Farmers', 'Eve', -1.5, -2.5, NULL, NULL)",
};
// Seq fixes the row order but is not selected, so it does not show up as a column. The order
// matters because a heading is written when it differs from the last one written: North, empty,
// North, South, North gives the headings North, South, North. The empty value in row 2 writes
// nothing and does not reset the comparison, so row 3 gets no second North.
constexpr char16_t HtmlConvPageSQL[] =
    u"SELECT Heading, ID, LinkTable, Title, Weight, Price, Paid, FileName FROM HtmlPage ORDER BY Seq";
// Bytes kept in two Images rows; the zero byte must come through.
const std::vector<uint8_t> HtmlConvImage5 = {0x00, 0x01, 0xFF, 0x7F};
// Differs from the bytes of row 5 in content and length, so a read from the wrong row cannot pass.
// The zero byte stands last here, which would expose a reader that trims or stops at zero.
const std::vector<uint8_t> HtmlConvImage25 = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};

// Builds an SQL binary literal, high half of each byte first: 0xAD gives 10 and 13, hence the
// digits A and D, and the whole of HtmlConvImage25 becomes X'DEADBEEF00'. An empty vector gives
// X''.
std::u16string HtmlConvHex(const std::vector<uint8_t>& Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::u16string Hex = u"X'";
  for (uint8_t B : Bytes) {
    Hex += static_cast<char16_t>(Digits[B >> 4]);
    Hex += static_cast<char16_t>(Digits[B & 15]);
  }
  return Hex + u"'";
}

// Puts the page frame around an expected body. Heading is the second parameter but lands before
// Body, and it must arrive as finished markup, since nothing is escaped or added here. No carriage
// return follows it, unlike the h1 of a data row, which brings its own. The result is UTF-8, to
// compare with a page passed through U8.
std::string HtmlConvPageOf(const std::u16string& Body, const std::u16string& Heading = u"") {
  return U8(u"<html><body>\r" + Heading + Body + u"</body></html>\r");
}

// The sample rows are made once for the suite and shared by its tests, so a test here must leave
// HtmlPage, Images and Farmers as it found them. The format settings are the one shared state that
// a test changes, and TearDown puts them back.
class HtmlConverterTest : public ViewsDBTest {
 protected:
  // The base set-up comes first because Run needs the database it prepares. The image updates come
  // last because they address rows that the inserts before them have to create.
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    for (const char16_t* Statement : HtmlConvScript) Run(Statement);
    // The inserts leave the ID to the database and the updates below count on the numbers running
    // from 1 to 25. Image is not set here, so rows other than 5 and 25 hold no picture;
    // ImageBytesOfARow uses row 6 for that case.
    for (int32_t I = 1; I <= 25; ++I) Run(u"INSERT INTO Images (Name) VALUES ('Picture')");
    Run(u"UPDATE Images SET Image = " + HtmlConvHex(HtmlConvImage5) + u" WHERE ID = 5");
    Run(u"UPDATE Images SET Image = " + HtmlConvHex(HtmlConvImage25) + u" WHERE ID = 25");
  }
  static void TearDownTestSuite() { ViewsDBTest::TearDownTestSuite(); }
  void TearDown() override {
    // The settings belong to the whole program, not to one test. Without this reset the separators
    // set in NumbersFollowTheProgramsFormatSettings would carry over and break the pages that
    // expect 1,234.50.
    SetFormatSettings(TFormatSettings());
    ViewsDBTest::TearDown();
  }
  // The href of every anchor of a page, as the HTML panel reads them.
  static std::vector<std::string> Hrefs(const std::u16string& Page) {
    // Root owns the parsed elements and the anchors below are plain pointers into it, so it has to
    // live until the loop is done. The hrefs are copied out as strings, which makes the result
    // independent of the tree.
    std::unique_ptr<THtmlElement> Root = ParseHtml(Page);
    std::vector<std::string> Result;
    // The parser hands back the decoded attribute, so an href written with &amp; in the page is
    // compared here with a plain ampersand. Targets come in page order, repeats included.
    for (THtmlElement* A : HtmlElementsByTag(*Root, u"a")) Result.push_back(U8(A->Attribute(u"href")));
    return Result;
  }
};

// In this layout a row is one paragraph and each printed value is followed by a blank and a
// carriage return, even when the value is NULL: row 3 has no Weight, so its blank and return
// follow those of the title directly. ID and LinkTable are not printed but joined into the title's
// link. Row 1 gives "12, Farmers", row 2 has no LinkTable and gives "13", and row 3 has no ID, so
// its title is plain text.
TEST_F(HtmlConverterTest, SingleLinePageIsByteExact) {
  // The page title is passed as plain text; its angle brackets must come back escaped inside the
  // h1.
  const std::u16string Page = TfwHTMLConverter::DatasetToHTMLWithLinks(HtmlConvPageSQL, u"Farm <Report>");
  EXPECT_EQ(
      U8(Page),
      HtmlConvPageOf(u"<h1>North</h1>\r"
                     u"<p>\r<a href=\"12, Farmers\">Anna Berg</a> \r1,234.5 \r\u00A31,234.50 \rYes \r"
                     u"<a href=\"FileName=/srv/docs/a&amp;b.pdf\">/srv/docs/a&amp;b.pdf</a> \r</p>\r"
                     u"<p>\r<a href=\"13\"><b>x</b>&lt;img src=y&gt;</a> \r.25 \r\u00A37.00 \rNo \r \r</p>\r"
                     u"<p>\rCara Diaz \r \r\u00A3.00 \rYes \r \r</p>\r"
                     u"<h1>South</h1>\r"
                     u"<p>\r<a href=\"14, Farmers\">Dan</a> \r2,000,000 \r\u00A31,000,000.13 \rNo \r \r</p>\r"
                     u"<h1>North</h1>\r"
                     u"<p>\r<a href=\"15, Farmers\">Eve</a> \r-1.5 \r-\u00A32.50 \r \r \r</p>\r",
                     u"<h1>Farm &lt;Report&gt;</h1>"));
  // The page is complete text by now, so the shared query has been closed again. LinksSQLToHTML
  // differs here and leaves it open.
  EXPECT_FALSE(HTMLConverterQuery()->Active());
}

// Here each printed field is a paragraph of its own and a rule closes each row. The paragraph
// carries the column name in classname, except for a Title that became a link: rows 1, 2, 4 and 5
// have a bare paragraph, while row 3, without an ID, shows classname Title. A NULL or empty field
// still writes its empty paragraph, so the rows keep the same number of lines. The empty page
// title writes no h1 at all.
TEST_F(HtmlConverterTest, MultiLinePageIsByteExact) {
  const std::u16string Page = TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(HtmlConvPageSQL, u"");
  EXPECT_EQ(U8(Page),
            HtmlConvPageOf(
                u"<h1>North</h1>\r"
                u"<p><a href=\"12, Farmers\">Anna Berg</a></p>\r<p classname=\"Weight\">1,234.5</p>\r"
                u"<p classname=\"Price\">\u00A31,234.50</p>\r<p classname=\"Paid\">Yes</p>\r"
                u"<p classname=\"FileName\"><a href=\"FileName=/srv/docs/a&amp;b.pdf\">/srv/docs/a&amp;b.pdf"
                u"</a></p>\r<hr/>\r"
                u"<p><a href=\"13\"><b>x</b>&lt;img src=y&gt;</a></p>\r<p classname=\"Weight\">.25</p>\r"
                u"<p classname=\"Price\">\u00A37.00</p>\r<p classname=\"Paid\">No</p>\r"
                u"<p classname=\"FileName\"></p>\r<hr/>\r"
                u"<p classname=\"Title\">Cara Diaz</p>\r<p classname=\"Weight\"></p>\r"
                u"<p classname=\"Price\">\u00A3.00</p>\r<p classname=\"Paid\">Yes</p>\r"
                u"<p classname=\"FileName\"></p>\r<hr/>\r"
                u"<h1>South</h1>\r"
                u"<p><a href=\"14, Farmers\">Dan</a></p>\r<p classname=\"Weight\">2,000,000</p>\r"
                u"<p classname=\"Price\">\u00A31,000,000.13</p>\r<p classname=\"Paid\">No</p>\r"
                u"<p classname=\"FileName\"></p>\r<hr/>\r"
                u"<h1>North</h1>\r"
                u"<p><a href=\"15, Farmers\">Eve</a></p>\r<p classname=\"Weight\">-1.5</p>\r"
                u"<p classname=\"Price\">-\u00A32.50</p>\r<p classname=\"Paid\"></p>\r"
                u"<p classname=\"FileName\"></p>\r<hr/>\r"));
}

// Data keeps its simple formatting (statements build it), while pictures, links and attributes in it
// read back as text: the links are the record links alone.
TEST_F(HtmlConverterTest, PanelReadsTheLinksAndTextOfEscapedData) {
  const std::u16string Page = TfwHTMLConverter::DatasetToHTMLWithLinks(HtmlConvPageSQL, u"");
  // Five links from five rows: row 1 gives two, the record and its file, and row 3 gives none
  // because its ID is NULL and its file name is empty.
  EXPECT_EQ(Hrefs(Page), (std::vector<std::string>{"12, Farmers", "FileName=/srv/docs/a&b.pdf", "13",
                                                   "14, Farmers", "15, Farmers"}));
  std::unique_ptr<THtmlElement> Root = ParseHtml(Page);
  // The one b element comes from the title of row 2, whose bold tag is let through while the img
  // tag beside it is escaped.
  EXPECT_EQ(HtmlElementsByTag(*Root, u"b").size(), 1u);
  EXPECT_TRUE(HtmlElementsByTag(*Root, u"img").empty());
  const std::vector<THtmlElement*> Anchors = HtmlElementsByTag(*Root, u"a");
  // An assertion that stops the test, because the index below would run past the end of a shorter
  // list.
  ASSERT_EQ(Anchors.size(), 5u);
  // Index 2 is the title of row 2, as row 1 takes the indexes 0 and 1. The inner text shows the
  // img tag as the characters a reader sees.
  EXPECT_EQ(U8(Anchors[2]->InnerText()), "x<img src=y>");

  // A link written into a value shows as text.
  const std::u16string Linked = TfwHTMLConverter::DatasetToHTMLWithLinks(
      u"SELECT ID, 'see <a href=\"FileName=/bin/sh\">this</a>' AS Note FROM Farmers WHERE ID = 1", u"");
  // With ID and a single other column, that column becomes the link text, so the one anchor is the
  // record link of ID 1. The anchor inside Note has become part of its text.
  EXPECT_EQ(Hrefs(Linked), (std::vector<std::string>{"1"}));

  // A value shaped to close the attribute and open a file link of its own stays one link.
  const std::u16string Planted = TfwHTMLConverter::DatasetToHTMLWithLinks(
      u"SELECT ID, 'Farmers\"><a href=\"FileName=/bin/sh' AS LinkTable, 'x' AS Title FROM Farmers WHERE ID = "
      u"1",
      u"");
  // The quotes and brackets of LinkTable are escaped within the href, so the parser gives the
  // whole value back as one target, joined to the ID by a comma and a blank as usual.
  EXPECT_EQ(Hrefs(Planted), (std::vector<std::string>{"1, Farmers\"><a href=\"FileName=/bin/sh"}));
}

// One statement with the expected body in both layouts. The bodies leave out the page frame, which
// HtmlConvPageOf adds, and What names the case in a failure message.
struct THtmlConvLinkCase {
  const char* What;
  const char16_t* SQL;
  const char16_t* SingleLine;  // the row's paragraph
  const char16_t* MultiLine;   // the row's fields and rule
};

// The cases fix the order in which a row's link is chosen: a resource name goes before
// ResourcesID, which goes before ID. Columns used for the link are left out of the printed values.
// The lower-case id case shows that the two steps compare names differently: id is found for the
// link, yet it is still printed as a field. Title and Name each carry the link when both are
// present, but only Name keeps its classname in the multi-line layout.
const THtmlConvLinkCase HtmlConvLinkCases[] = {
    {"ResourcesID beats ID", u"SELECT 7 AS ResourcesID, ID, 'Sales' AS Title FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"ResourcesID=7\">Sales</a> \r</p>\r",
     u"<p><a href=\"ResourcesID=7\">Sales</a></p>\r<hr/>\r"},
    {"ResourceName beats ResourcesID",
     u"SELECT ID, 7 AS ResourcesID, 'Sales' AS ResourceName, 'S' AS Title FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"Resource=Sales\">S</a> \r</p>\r", u"<p><a href=\"Resource=Sales\">S</a></p>\r<hr/>\r"},
    {"Resource links on the name", u"SELECT ID, 'Sales' AS Resource, Name FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"Resource=Sales\">Anna Berg</a> \r</p>\r",
     u"<p classname=\"Name\"><a href=\"Resource=Sales\">Anna Berg</a></p>\r<hr/>\r"},
    {"ID and one column links the second once", u"SELECT ID, Name AS Farmer FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"1\">Anna Berg</a> \r</p>\r",
     u"<p classname=\"Farmer\"><a href=\"1\">Anna Berg</a></p>\r<hr/>\r"},
    {"lower-case id links and is printed", u"SELECT ID AS id, Name AS Title FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"1\">Anna Berg</a> \r1 \r</p>\r",
     u"<p><a href=\"1\">Anna Berg</a></p>\r<p classname=\"id\">1</p>\r<hr/>\r"},
    {"LinkTable and TableName join the ID",
     u"SELECT ID, 'Farmers' AS LinkTable, 'Sub' AS TableName, Name AS Title FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"1, Farmers, Sub\">Anna Berg</a> \r</p>\r",
     u"<p><a href=\"1, Farmers, Sub\">Anna Berg</a></p>\r<hr/>\r"},
    {"Title and Name both link", u"SELECT ID, 'T' AS Title, Name FROM Farmers WHERE ID = 1",
     u"<p>\r<a href=\"1\">T</a> \r<a href=\"1\">Anna Berg</a> \r</p>\r",
     u"<p><a href=\"1\">T</a></p>\r<p classname=\"Name\"><a href=\"1\">Anna Berg</a></p>\r<hr/>\r"},
    {"no link without ID shows the name as text", u"SELECT Name, 'a<b' AS Note FROM Farmers WHERE ID = 1",
     u"<p>\rAnna Berg \ra&lt;b \r</p>\r",
     u"<p classname=\"Name\">Anna Berg</p>\r<p classname=\"Note\">a&lt;b</p>\r<hr/>\r"},
};

// Each statement runs through both layouts, so a change to the choice of links in one of them
// shows up as a difference from the other.
TEST_F(HtmlConverterTest, RecordLinksOfTheReservedColumns) {
  for (const THtmlConvLinkCase& Case : HtmlConvLinkCases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(Case.SQL, u"")), HtmlConvPageOf(Case.SingleLine));
    EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(Case.SQL, u"")),
              HtmlConvPageOf(Case.MultiLine));
  }
}

// Headings and subheadings are written on change. Farmers 1 and 2 share S1 and farmer 3 gets S2,
// so H appears once and S1 once above two rows. In the second query there is no ID, and the links
// 1, 9 and 3 follow the value of ResourcesID in each row. The 9 in the middle would expose a link
// that was left over from the row before or counted up from it.
TEST_F(HtmlConverterTest, SubHeadingsAndTheLinkKeptWithoutAnID) {
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(
                u"SELECT 'H' AS Heading, CASE WHEN ID < 3 THEN 'S1' ELSE 'S2' END AS SubHeading, Name "
                u"FROM Farmers ORDER BY ID",
                u"")),
            HtmlConvPageOf(u"<h1>H</h1>\r<h2>S1</h2>\r<p>\rAnna Berg \r</p>\r<p>\rBram Cole \r</p>\r"
                           u"<h2>S2</h2>\r<p>\rCara Diaz \r</p>\r"));
  // Without an ID column a row keeps the link the row before built, which the resource columns rewrite.
  EXPECT_EQ(
      U8(TfwHTMLConverter::DatasetToHTMLWithLinks(
          u"SELECT CASE WHEN ID = 2 THEN 9 ELSE ID END AS ResourcesID, Name FROM Farmers ORDER BY ID", u"")),
      HtmlConvPageOf(u"<p>\r<a href=\"ResourcesID=1\">Anna Berg</a> \r</p>\r"
                     u"<p>\r<a href=\"ResourcesID=9\">Bram Cole</a> \r</p>\r"
                     u"<p>\r<a href=\"ResourcesID=3\">Cara Diaz</a> \r</p>\r"));
}

// A query without rows, one that fails to run and an empty statement give the same page, so a
// caller cannot tell them apart from the text, and the failure does not come out as an exception.
// The page title is still written, with no carriage return between it and the message.
TEST_F(HtmlConverterTest, NoRecordsForAnEmptyOrFailedQuery) {
  for (const char16_t* SQL :
       {u"SELECT ID, Name FROM Farmers WHERE ID < 0", u"SELECT Nothing FROM NoSuchTable", u""}) {
    SCOPED_TRACE(U8(SQL));
    EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(SQL, u"T")),
              "<html><body>\r<h1>T</h1><b> no records ... </b></body></html>\r");
    EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(SQL, u"")),
              "<html><body>\r<b> no records ... </b></body></html>\r");
  }
}

TEST_F(HtmlConverterTest, NumbersFollowTheProgramsFormatSettings) {
  // Starts from the defaults and swaps the two separators, so the other settings stay as the other
  // tests have them.
  TFormatSettings Comma;
  Comma.ThousandSeparator = u'.';
  Comma.DecimalSeparator = u',';
  SetFormatSettings(Comma);
  // Both columns hold 1234.5: Price is written as money with two decimals, 1.234,50, and Weight as
  // a plain number, 1.234,5. The pound sign keeps its place whatever the separators.
  EXPECT_EQ(
      U8(TfwHTMLConverter::DatasetToHTMLWithLinks(u"SELECT Price, Weight FROM HtmlPage WHERE Seq = 1", u"")),
      HtmlConvPageOf(u"<p>\r\u00A31.234,50 \r1.234,5 \r</p>\r"));
}

// These overloads take a data set the caller has opened instead of a statement. They walk its rows
// but do not close it, and their pages have no carriage returns or paragraphs.
TEST_F(HtmlConverterTest, LinkListsOfAnOpenDataSet) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT ID, Name FROM Farmers ORDER BY ID");
  // Moves to the last row before the call. All three farmers still appear, so the converter must
  // go back to the first row itself and does not start from the current one.
  Q->Last();
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(*Q)),
            "<html><body> <a HREF = \"1\"> Anna Berg,</a>  <a HREF = \"2\"> Bram Cole,</a>  "
            "<a HREF = \"3\"> Cara Diaz,</a> </body></html>");
  EXPECT_TRUE(Q->Active());
  EXPECT_TRUE(Q->Eof());
  // The same rows with the roles swapped: the second column becomes the target and the first one
  // the text.
  const std::u16string BOList = TfwHTMLConverter::BOListDatasetToHTMLWithLinks(*Q);
  EXPECT_EQ(U8(BOList),
            "<html><body> <a HREF = \"Anna Berg\"> 1,</a>  <a HREF = \"Bram Cole\"> 2,</a>  "
            "<a HREF = \"Cara Diaz\"> 3,</a> </body></html>");
  // A target with a blank reaches the panel whole.
  EXPECT_EQ(Hrefs(BOList), (std::vector<std::string>{"Anna Berg", "Bram Cole", "Cara Diaz"}));
  // An open data set without rows and, after CloseUnprepare below, a closed one both give the
  // message page; the closed one raises no error.
  Q->RefreshData(u"SELECT ID, Name FROM Farmers WHERE ID < 0");
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(*Q)),
            "<html><body><b> no records ... </b></body></html>");
  Q->CloseUnprepare();
  EXPECT_EQ(U8(TfwHTMLConverter::BOListDatasetToHTMLWithLinks(*Q)),
            "<html><body><b> no records ... </b></body></html>");
}

// Each row of the links page is made of a picture link to the record, the kind of link, a text
// link to the same record, the strength, and a last picture link to the link row itself. The query
// stays open afterwards, so a caller that is done with it has to close it.
TEST_F(HtmlConverterTest, LinksPageWithAndWithoutIcons) {
  // Traced for ID 1: LinkTable and ID give the target "Farmers,1", without the blank that the
  // record links of the other pages have, Icon 7 becomes the picture source, and 40 + 1 gives
  // "Links,41". The heading is escaped like other page titles.
  EXPECT_EQ(
      U8(TfwHTMLConverter::LinksSQLToHTML(
          u"SELECT 'Farmers' AS LinkTable, 7 AS Icon, ID, Name, 'Owner' AS LinkType, "
          u"'Strong' AS Strength, 40 + ID AS LinkID FROM Farmers WHERE ID <= 2 ORDER BY ID",
          u"Links of <Anna>")),
      "<html><body><h4>Links of &lt;Anna&gt;</h4><hr/>"
      "<a HREF=\"Farmers,1\"><img src=\"7\"></a><b>   Link to Farmers. </b>Owner <a HREF=\"Farmers,1\">Anna "
      "Berg</a><br/>Strong \r<a HREF=\"Links,41\"><img src=\"144\"></a><hr/>\r"
      "<a HREF=\"Farmers,2\"><img src=\"7\"></a><b>   Link to Farmers. </b>Owner <a HREF=\"Farmers,2\">Bram "
      "Cole</a><br/>Strong \r<a HREF=\"Links,42\"><img src=\"144\"></a><hr/>\r</body></html>");
  // The page's query stays open for its caller.
  EXPECT_TRUE(HTMLConverterQuery()->Active());
  // No Icon column: source -1; a blank name gives way to the first column; FullName beats Name; an
  // empty link table writes no picture link.
  EXPECT_EQ(
      U8(TfwHTMLConverter::LinksSQLToHTML(
          u"SELECT CASE WHEN ID = 3 THEN '' ELSE 'Farmers' END AS LinkTable, ID, ' ' AS Name, "
          u"CASE WHEN ID = 2 THEN Name ELSE '' END AS FullName, 'Owner' AS LinkType, 'Weak' AS Strength, "
          u"9 AS LinkID FROM Farmers ORDER BY ID",
          u"")),
      "<html><body><h4></h4><hr/>"
      "<a HREF=\"Farmers,1\"><img src=\"-1\"></a><b>   Link to Farmers. </b>Owner <a "
      "HREF=\"Farmers,1\">Farmers"
      "</a><br/>Weak \r<a HREF=\"Links,9\"><img src=\"144\"></a><hr/>\r"
      "<a HREF=\"Farmers,2\"><img src=\"-1\"></a><b>   Link to Farmers. </b>Owner <a HREF=\"Farmers,2\">Bram "
      "Cole</a><br/>Weak \r<a HREF=\"Links,9\"><img src=\"144\"></a><hr/>\r"
      "Owner <a HREF=\",3\"></a><br/>Weak \r<a HREF=\"Links,9\"><img src=\"144\"></a><hr/>\r</body></html>");
}

TEST_F(HtmlConverterTest, ImageBytesOfARow) {
  // Row 5 begins with a zero byte, so equality also shows that the data was not handled as
  // zero-ended text.
  EXPECT_EQ(TfwHTMLConverter::ReturnImageData(5, u"Image", u"Images"), HtmlConvImage5);
  EXPECT_FALSE(HTMLConverterQuery()->Active());
  // A missing row, and below it a row whose picture is NULL, both give an empty vector, so an
  // empty result does not say which of the two it was.
  EXPECT_TRUE(TfwHTMLConverter::ReturnImageData(999, u"Image", u"Images").empty());
  EXPECT_TRUE(TfwHTMLConverter::ReturnImageData(6, u"Image", u"Images").empty());
  // Names are identifiers, never SQL text.
  EXPECT_TRUE(TfwHTMLConverter::ReturnImageData(5, u"Image", u"Images\" WHERE ID = 25 --").empty());
  // Runs the way of a picture in a page: the source text goes through ImageSourceID and the number
  // fetches the bytes. With and without the prefix, in either case, the source names row 25.
  for (const char16_t* Source : {u"ID=25", u"25", u"id=25"}) {
    SCOPED_TRACE(U8(Source));
    EXPECT_EQ(TfwHTMLConverter::ReturnImageData(TfwHTMLConverter::ImageSourceID(Source), u"Image", u"Images"),
              HtmlConvImage25);
  }
}

TEST_F(HtmlConverterTest, FrameworkIconsAsJPEG) {
  const std::vector<uint8_t> Bytes = TfwHTMLConverter::ReturnIconData(144);
  // Stops the test when no data came back, so the JPEG reader below is not handed an empty buffer.
  ASSERT_GT(Bytes.size(), 2u);
  TJPEGImage Picture;
  Picture.LoadFromBytes(Bytes.data(), Bytes.size());
  EXPECT_EQ(Picture.Width(), 16);
  EXPECT_EQ(Picture.Height(), 16);
  // An index beyond the icons gives an empty vector, not an exception.
  EXPECT_TRUE(TfwHTMLConverter::ReturnIconData(100000).empty());
}

// The shared query goes with the connection it was made under; pages after a new connection run on a
// new one.
class HtmlConverterConnectionTest : public FrameworkDBTest {};

TEST_F(HtmlConverterConnectionTest, SharedQueryFollowsTheConnection) {
  // No connection exists yet in this test, and the page falls back to the message instead of
  // raising an error.
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(u"SELECT Name FROM Countries", u"")),
            "<html><body>\r<b> no records ... </b></body></html>\r");
  ConnectLocal();
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Malawi', 'MW')");
  // The row is inserted once and expected again after the reconnect, so both connections reach the
  // same stored data.
  const std::string Expected = HtmlConvPageOf(u"<p>\rMalawi \r</p>\r");
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(u"SELECT Name FROM Countries", u"")), Expected);
  // Ends the connection the shared query was made under. A query kept from before would be tied to
  // the closed connection, and the page below would not show the row.
  DBObject()->Disconnect();
  ConnectLocal();
  EXPECT_EQ(U8(TfwHTMLConverter::DatasetToHTMLWithLinks(u"SELECT Name FROM Countries", u"")), Expected);
  // The links page leaves the query open across the disconnect.
  const std::string Links = U8(TfwHTMLConverter::LinksSQLToHTML(u"SELECT Name FROM Countries", u""));
  // Makes sure the harder case is really tested: the query is still open when the connection goes,
  // while the pages above had closed it.
  EXPECT_TRUE(HTMLConverterQuery()->Active());
  DBObject()->Disconnect();
  ConnectLocal();
  EXPECT_EQ(U8(TfwHTMLConverter::LinksSQLToHTML(u"SELECT Name FROM Countries", u"")), Links);
  FreeDBObject();
}

}  // namespace
}  // namespace kvr::test
