// A table's rows exported into a file of a store of a real local database: the bytes of both forms
// in both encodings, the rows a filtered cursor shows, row limits, the XML-like round trip through
// import, and the framing: status messages, no file left by a failed or cancelled export, read-only
// and system tables exported like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "kvrimport_fixtures.h"

namespace kvr::test {
namespace {

// The primary key on ID matters to the expected files: they list rows by ID, whatever order the
// rows were stored in.
constexpr char16_t CreateE[] =
    u"CREATE TABLE \"E\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), \"Qty\" INTEGER, \"Ok\" BOOLEAN, "
    u"\"Day\" DATE, CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))";

// The text as UTF-16LE bytes.
std::string Wide(const std::string& Ascii) {
  std::string Out;
  // The comma operator makes both appends one loop body: each character is followed by a zero high
  // byte, so "A" becomes 41 00. This holds for ASCII only.
  for (char C : Ascii) Out += C, Out += '\0';
  return Out;
}

class ExportTest : public ImportTest {
 protected:
  // Rows of E stored through a cursor: each value set from its text; an absent one stays NULL.
  void Fill(std::u16string_view TableName, const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& Rows) {
    std::unique_ptr<TKVRCursor> Cursor(Database->OpenQueryTable(u"", TableName, false));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    for (const auto& Values : Rows) {
      // One row buffer serves all rows, so it is initialized again each time; otherwise a value of
      // the row before could remain in a column that this row leaves out.
      Cursor->InitializeRow(*Row);
      for (const auto& [Name, Text] : Values)
        Row->Values().Items(Cursor->Columns().FindByName(Name, true)->Position())->SetAsString(Text);
      Cursor->Insert(*Row);
    }
  }
  // Row 2 is stored before row 1 and has no Name or Day, so the exports show both the ordering by
  // key and how a NULL is written.
  void FillE() {
    Run(CreateE);
    Fill(u"E", {{{u"ID", u"2"}, {u"Qty", u"7"}, {u"Ok", u"False"}},
                {{u"ID", u"1"}, {u"Name", u"say \"hi\", <you>"}, {u"Qty", u"5"}, {u"Ok", u"True"},
                 {u"Day", u"2026-12-18"}}});
  }
  // The formats differ from the texts given to Fill, so the output proves that the options are
  // applied: True is written as yes and 2026-12-18 as 18/12/2026.
  TKVRTextFileOptions Out(const std::string& File) {
    TKVRTextFileOptions O = Options(File);
    O.Encoding = 0;
    O.Headers = true;
    O.DateFormatStr = u"dd/mm/yyyy";
    O.TrueStr = u"yes";
    O.FalseStr = u"no";
    return O;
  }
};

TEST_F(ExportTest, DelimitedTextQuotesNamesAndTextsAndEndsEveryLineWithCRLF) {
  FillE();
  const std::string Header = "\"ID\",\"Name\",\"Qty\",\"Ok\",\"Day\"\r\n";
  // Only names and texts are quoted, and a quote inside a text is doubled. A NULL is an empty
  // field without quotes, so row 2 ends in a comma for its missing Day.
  const std::string Lines = "1,\"say \"\"hi\"\", <you>\",5,yes,18/12/2026\r\n2,,7,no,\r\n";
  // MaxRows -1 sets no limit, 1 keeps the first row and 0 leaves just the header. For one.csv the
  // expected text is cut at the first line break, plus 2 to keep the CRLF itself.
  struct TCase {
    const char* Name;
    int32_t Encoding;
    int32_t MaxRows;
    std::string Bytes;
  } Cases[] = {
      {"ansi.csv", 0, -1, Header + Lines},
      {"unicode.csv", 1, -1, "\xFF\xFE" + Wide(Header + Lines)},
      // The session's character set is Unicode.
      {"auto.csv", -1, -1, "\xFF\xFE" + Wide(Header + Lines)},
      {"one.csv", 0, 1, Header + Lines.substr(0, Lines.find("\r\n") + 2)},
      {"none.csv", 0, 0, Header},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRTextFileOptions O = Out(C.Name);
    O.Encoding = C.Encoding;
    O.MaxRows = C.MaxRows;
    Database->ExportTable(u"", u"E", O);
    EXPECT_EQ(StoreBytes(C.Name), C.Bytes);
  }
}

TEST_F(ExportTest, WithoutAQuoteCharacterNothingIsQuoted) {
  FillE();
  TKVRTextFileOptions O = Out("plain.csv");
  // With quoting off, inner quotes are no longer doubled, and the comma in Name is harmless
  // because the delimiter is a semicolon.
  O.QuoteChar = 0;
  O.DelimiterChar = u';';
  Database->ExportTable(u"", u"E", O);
  EXPECT_EQ(StoreBytes("plain.csv"), "ID;Name;Qty;Ok;Day\r\n1;say \"hi\", <you>;5;yes;18/12/2026\r\n2;;7;no;\r\n");
}

TEST_F(ExportTest, MarkupEscapesTextAndReadsBackAsWritten) {
  FillE();
  TKVRTextFileOptions O = Out("rows.xml");
  // Format 1 selects the markup form. Texts keep their quotes inside the element, with inner
  // quotes and angle brackets written as entities; a NULL becomes an empty element.
  O.Format = 1;
  Database->ExportTable(u"", u"E", O);
  EXPECT_EQ(StoreBytes("rows.xml"),
            "<table>\r\n<columns>\r\n<column>\"ID\"</column>\r\n<column>\"Name\"</column>\r\n<column>\"Qty\"</column>\r\n"
            "<column>\"Ok\"</column>\r\n<column>\"Day\"</column>\r\n</columns>\r\n"
            "<row>\r\n<ID>1</ID>\r\n<Name>\"say &quot;hi&quot;, &lt;you&gt;\"</Name>\r\n<Qty>5</Qty>\r\n<Ok>yes</Ok>\r\n"
            "<Day>18/12/2026</Day>\r\n</row>\r\n"
            "<row>\r\n<ID>2</ID>\r\n<Name></Name>\r\n<Qty>7</Qty>\r\n<Ok>no</Ok>\r\n<Day></Day>\r\n</row>\r\n</table>\r\n");
  // Read back into an empty copy of the table: the same rows, the date with its slashes included.
  Run(u"CREATE TABLE \"E2\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), \"Qty\" INTEGER, \"Ok\" BOOLEAN, \"Day\" DATE)");
  // The options of the export serve the import too, so yes, no and the day-first date are read by
  // the rules that wrote them.
  Database->ImportTable(u"", u"E2", O);
  const std::vector<std::u16string> All = {u"ID", u"Name", u"Qty", u"Ok", u"Day"};
  std::vector<std::string> Original = RowsOf(u"E", All);
  // E received row 2 first while the file lists row 1 first, so E's rows are sorted to match;
  // those of E2 are compared in the order they come.
  std::sort(Original.begin(), Original.end());
  EXPECT_EQ(RowsOf(u"E2", All), Original);
  // The delimited form reads back too.
  TKVRTextFileOptions D = Out("rows.csv");
  Database->ExportTable(u"", u"E", D);
  // Emptied first, so that the comparison sees only the rows of the second import.
  Run(u"EMPTY TABLE \"E2\"");
  Database->ImportTable(u"", u"E2", D);
  EXPECT_EQ(RowsOf(u"E2", All), Original);
}

TEST_F(ExportTest, ACursorExportsOnlyTheRowsItShows) {
  FillE();
  Fill(u"E", {{{u"ID", u"3"}, {u"Qty", u"9"}}});
  std::unique_ptr<TKVRCursor> Cursor(Database->OpenTable(u"", u"E", true, false));
  auto& Local = dynamic_cast<TKVRLocalCursor&>(*Cursor);
  // Of the quantities 5, 7 and 9 the filter leaves 7 and 9, the rows with ID 2 and 3.
  Local.ActivateFilter(Local.CreateFilter(u"\"Qty\" > 6", {}));
  TKVRMemoryStream Stream;
  TKVRTextFileOptions O = Out("filtered.csv");
  // The list sets the order of the columns as well as the choice: Qty comes before ID, unlike in
  // the table.
  O.Columns = {u"Qty", u"ID"};
  EXPECT_TRUE(Local.ExportToStream(Stream, O));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size()),
            "\"Qty\",\"ID\"\r\n7,2\r\n9,3\r\n");
  // The export moves this very cursor, which is left past its last row.
  EXPECT_TRUE(Local.EoF());
  O.Columns = {u"Nope"};
  EXPECT_EQ(Raised([&] { Local.ExportToStream(Stream, O); }).second, 401);
}

TEST_F(ExportTest, AFailedOrCancelledExportLeavesNoFile) {
  FillE();
  Status.clear();
  // An earlier file of the name goes too: the export replaces it.
  ProvideBytes("gone.csv", "old");
  StopAt = 1;
  const auto [Message, Code] = Raised([&] { Database->ExportTable(u"", u"E", Out("gone.csv")); });
  // A cancelled export raises no message; the closing status line is what tells that it did not
  // complete.
  EXPECT_EQ(Utf8(Message), "");
  EXPECT_FALSE(InStore("gone.csv"));
  EXPECT_EQ(Status, (std::vector<std::string>{"Exporting the table E...", "The export of the table E did not complete"}));

  StopAt = 0;
  Status.clear();
  TKVRTextFileOptions Bad = Out("bad.csv");
  // E has no time column, yet the bad time format fails the export with 1400. The opening status
  // message has been sent by then, so the closing one must follow.
  Bad.TimeFormatStr = u"hh:mm:ss:zzz:n:h";
  EXPECT_EQ(Raised([&] { Database->ExportTable(u"", u"E", Bad); }).second, 1400);
  EXPECT_FALSE(InStore("bad.csv"));
  EXPECT_EQ(Status, (std::vector<std::string>{"Exporting the table E...", "The export of the table E did not complete"}));

  Status.clear();
  Database->ExportTable(u"", u"E", Out("kept.csv"));
  EXPECT_TRUE(InStore("kept.csv"));
  EXPECT_EQ(Status, (std::vector<std::string>{"Exporting the table E...", "The table E was exported successfully"}));
}

TEST_F(ExportTest, ReadOnlyTablesExportAndSystemTablesDoNotImport) {
  FillE();
  TableNamed(u"E").SetReadOnly(true);
  Database->ExportTable(u"", u"E", Out("r.csv"));
  EXPECT_EQ(StoreBytes("r.csv"),
            "\"ID\",\"Name\",\"Qty\",\"Ok\",\"Day\"\r\n1,\"say \"\"hi\"\", <you>\",5,yes,18/12/2026\r\n2,,7,no,\r\n");
  // Lifted before the import, so that the error 200 below can come only from the system flag;
  // r.csv itself was just written with the same options.
  TableNamed(u"E").SetReadOnly(false);
  TableNamed(u"E").SetSystemObject(true);
  const auto [Message, Code] = Raised([&] { Database->ImportTable(u"", u"E", Out("r.csv")); });
  EXPECT_EQ(Code, 200) << Utf8(Message);
  TableNamed(u"E").SetSystemObject(false);
}

}  // namespace
}  // namespace kvr::test
