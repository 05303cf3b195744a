// The HTML converter: turns query results, business-object lists and Links rows into the pages the
// framework's HTML panels show, and hands out the picture bytes behind a page's img elements. Link
// targets are written in the data viewer's link language; every value, caption and link target taken
// from the data is HTML-escaped, so data shows as text and never adds markup or links of its own.
// Class-level operations over one shared query of the program; GUI thread only, not re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TField;
class TfwSensitiveQuery;

// Column names the page builders give a role, found ignoring case; any other column is data. A column
// whose name is exactly one of these (case included) is not printed among the data.
namespace htmlcol {
inline constexpr std::u16string_view Heading = u"Heading", SubHeading = u"SubHeading", ID = u"ID",
                                     LinkTable = u"LinkTable", TableName = u"TableName",
                                     ResourcesID = u"ResourcesID", Resource = u"Resource",
                                     ResourceName = u"ResourceName", Title = u"Title", Name = u"Name",
                                     FileName = u"FileName";
}  // namespace htmlcol

// The page of a result without rows, or of a query that did not open.
inline constexpr std::u16string_view fwHtmlNoRecords = u"<b> no records ... </b>";

class TfwHTMLConverter {
 public:
  TfwHTMLConverter() = delete;

  // One paragraph per row: "<html><body>" CR, "<h1>title</h1>" when aTitle is not empty, then per row
  // its changed non-empty Heading / SubHeading as "<h1>…</h1>" / "<h2>…</h2>" CR, "<p>" CR, the record
  // link on Title or Name (or, with neither, on the second column), "FileName=" links, the other
  // columns' FormatFieldValue texts each followed by a blank and CR, "</p>" CR; "</body></html>" CR at
  // the end. A result without rows gives fwHtmlNoRecords in the body. The statement runs on the shared
  // query through the framework query's refresh (tokens replaced, logged, open errors reported there),
  // which is closed and unprepared afterwards.
  static std::u16string DatasetToHTMLWithLinks(std::u16string_view aSQLStr, std::u16string_view aTitle);
  // The same rows one paragraph per field, each "<p classname=\"<column>\">…</p>" CR, a row ended by
  // "<hr/>" CR.
  static std::u16string DatasetToHTMLWithLinksLinePerField(std::u16string_view aSQLStr,
                                                           std::u16string_view aTitle);
  // "<html><body>", per row from the first " <a HREF = \"<first column>\"> <second column>,</a> ",
  // "</body></html>"; fwHtmlNoRecords when the data set is closed or empty. The data set is left open at
  // its end.
  static std::u16string DatasetToHTMLWithLinks(TDataSet& aDataSet);
  // The same with the target from the second column and the caption from the first.
  static std::u16string BOListDatasetToHTMLWithLinks(TDataSet& aDataSet);
  // "<html><body><h4>title</h4><hr/>…</body></html>": per Links row an entry linking to
  // "<LinkTable>,<ID>" with its Icon picture (source "-1" without an Icon column) and a link to
  // "Links,<LinkID>". The shared query stays open afterwards.
  static std::u16string LinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle);

  // The whole content of field aFieldName of row aID of table aTableName (names quoted as identifiers);
  // empty when there is no such row. The shared query is closed and unprepared afterwards.
  static std::vector<uint8_t> ReturnImageData(int32_t aID, std::u16string_view aFieldName,
                                              std::u16string_view aTableName);
  // The JPEG bytes of framework image aImageID; empty for an identity outside the framework list.
  static std::vector<uint8_t> ReturnIconData(int32_t aImageID);
  // The record identity an img element's source names: the source without its first "ID=" (any case),
  // when what remains is a whole number above 0; 0 for any other source.
  static int32_t ImageSourceID(std::u16string_view aSource);

  // aText with the HTML entities of the converter's table replaced by plain characters, compared
  // ignoring case ("&Eacute;t&eacute;" gives "EtE", "&nbsp;" LF CR). The result is plain text, not HTML.
  static std::u16string StripHTMLControlChars(std::u16string_view aText);
  // A field's text on a page, not yet escaped: empty for NULL; "Yes"/"No" for Booleans; floating-point
  // values with "#,###.##", fixed-point (currency, decimal) values with "£#,###.00", both under the
  // program's format settings; every other field its text value.
  static std::u16string FormatFieldValue(const TField& aField);
};

// The shared query of the converter, made on first use. The database object owns it and frees it with
// itself; a query made before the current connection is made again under it.
TfwSensitiveQuery* HTMLConverterQuery();
// Until bound back with an empty session name, the shared query reads through session aSessionName and
// database aDatabaseName (another connection's: the help window's on-line help database).
void BindHTMLConverterQuery(std::u16string_view aSessionName, std::u16string_view aDatabaseName);
// Frees the shared query now, when there is one.
void FreeHTMLConverterQuery();

// Registers the converter under fwHTMLConverterClass, so that the controls below reach it.
void RegisterHTMLConverterClass();

}  // namespace kvr
