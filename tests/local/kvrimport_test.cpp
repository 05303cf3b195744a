// Files of a store imported into a table of a real local database: one fixture file per case of the
// delimited and XML-like forms (tests/local/data/import), the rows the table then holds or the error
// the import raises, and the framing around the transfer: the read-only and system refusals before
// the file is read, the status messages, a cancel through the progress event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "kvrimport_fixtures.h"

namespace kvr::test {
namespace {

constexpr char16_t CreateT[] =
    u"CREATE TABLE \"T\" (\"ID\" INTEGER, \"A\" VARCHAR(40) DEFAULT 'dA', \"B\" VARCHAR(40) DEFAULT 'dB', "
    u"\"F\" BOOLEAN, \"S\" TIMESTAMP)";

struct TImportCase {
  const char* File;
  int32_t Format = 0;
  bool Headers = false;
  int32_t MaxRows = -1;
  int32_t Encoding = -1;
  // The rows afterwards as ID:A:B:F:S; or, when Error is set, the whole message of the 904 raised.
  std::vector<std::string> Rows = {};
  const char* Error = nullptr;
};

std::string Error904(const char* File, int Line, int Column, const char* Msg) {
  return "Kestrel Error #904 Error importing the file " + std::string(File) + " into the table T at line " +
         std::to_string(Line) + " and column " + std::to_string(Column) + " (" + Msg + ")";
}

class ImportCaseTest : public ImportTest {
 protected:
  void RunCases(const std::vector<TImportCase>& Cases) {
    for (const TImportCase& C : Cases) {
      SCOPED_TRACE(C.File);
      Run(CreateT);
      Provide(C.File);
      TKVRTextFileOptions O = Options(C.File);
      O.Format = C.Format;
      O.Headers = C.Headers;
      O.MaxRows = C.MaxRows;
      O.Encoding = C.Encoding;
      const auto [Message, Code] = Raised([&] { Database->ImportTable(u"", u"T", O); });
      if (C.Error) {
        EXPECT_EQ(Code, 904);
        EXPECT_EQ(Utf8(Message), C.Error);
        // A failed import aborts its batch: the table is as before.
        EXPECT_EQ(RowsOf(u"T", {u"ID"}), std::vector<std::string>{});
      } else {
        EXPECT_EQ(Utf8(Message), "");
        EXPECT_EQ(RowsOf(u"T", {u"ID", u"A", u"B", u"F", u"S"}), C.Rows);
      }
      Run(u"DROP TABLE \"T\"");
    }
  }
};

TEST_F(ImportCaseTest, DelimitedFieldsFillTheColumnsAndEmptyOnesKeepTheDefault) {
  RunCases({
      {.File = "empty-middle.csv", .Rows = {"1:x:y:NULL:NULL", "2:dA:z:NULL:NULL"}},
      // The quoted field holds the delimiter, a line end and a doubled quote.
      {.File = "quoted-field.csv", .Rows = {"1:a,b\r\nc\"d:y:NULL:NULL"}},
      {.File = "quoted-empty.csv", .Rows = {"1::dB:NULL:NULL"}},
      {.File = "unknown-header.csv", .Headers = true, .Rows = {"1:dA:x:NULL:NULL", "2:dA:y:NULL:NULL"}},
      {.File = "no-final-line-end.csv", .Headers = true, .Rows = {"7:last:dB:NULL:NULL"}},
      {.File = "blanks-after-delimiter.csv", .Rows = {"1:a:dB:NULL:NULL", "2:b:c:NULL:NULL"}},
      {.File = "cr-only.csv", .Rows = {"1:a:b:NULL:NULL", "2:c:d:NULL:NULL"}},
      {.File = "boolean.csv", .Rows = {"1:a:b:TRUE:NULL"}},
      {.File = "timestamp.csv", .Rows = {"1:a:b:FALSE:2026-12-18 09:30:15.250"}},
      {.File = "empty.csv", .Rows = {}},
  });
}

TEST_F(ImportCaseTest, FieldsThatDoNotConvertRaise904AtTheirLineAndColumn) {
  const std::string LineCount = Error904("quoted-line-count.csv", 3, 7, "Improperly-formatted boolean value");
  const std::string Bad = Error904("boolean-bad.csv", 1, 7, "Improperly-formatted boolean value");
  const std::string Odd = Error904("utf16-odd.csv", 1, 3, "The import file is truncated or incomplete");
  RunCases({
      {.File = "quoted-line-count.csv", .Error = LineCount.c_str()},
      {.File = "boolean-bad.csv", .Error = Bad.c_str()},
      {.File = "utf16-odd.csv", .Error = Odd.c_str()},
  });
}

TEST_F(ImportCaseTest, RowLimitsAndEncodings) {
  std::vector<std::string> Five;
  for (int I = 1; I <= 5; ++I) Five.push_back(std::to_string(I) + ":r" + std::to_string(I) + ":s" + std::to_string(I) + ":NULL:NULL");
  const std::vector<std::string> Words = {"1:K\xC3\xA4se:b:NULL:NULL", "2:Stra\xC3\x9F" "e:c:NULL:NULL"};
  RunCases({
      {.File = "ten-rows.csv", .MaxRows = 5, .Rows = Five},
      // No row at all, not one.
      {.File = "ten-rows.csv", .MaxRows = 0, .Rows = {}},
      {.File = "utf16-mark.csv", .Rows = Words},
      {.File = "utf16-no-mark.csv", .Rows = Words},
      {.File = "utf16-mark.csv", .Encoding = 1, .Rows = Words},
      {.File = "ansi.csv", .Rows = {Words[0]}},
      {.File = "ansi.csv", .Encoding = 0, .Rows = {Words[0]}},
  });
}

TEST_F(ImportCaseTest, MarkupElementsFillTheColumnsTheyName) {
  RunCases({
      {.File = "markup-skip.xml", .Format = 1, .Rows = {"1:x:dB:NULL:NULL"}},
      // Element text runs to the next "<": slashes and ">" read back as written.
      {.File = "markup-slash.xml", .Format = 1, .Rows = {"2:12/05/2026 a>b:dB:NULL:NULL"}},
      {.File = "markup-escape.xml", .Format = 1, .Rows = {"3:a<b & \"c\":dB:NULL:NULL"}},
      // A column the header leaves out is not set.
      {.File = "markup-header.xml", .Format = 1, .Headers = true, .Rows = {"3:dA:q:NULL:NULL"}},
      {.File = "ten-rows.csv", .Format = 7, .Rows = {}},
  });
}

TEST_F(ImportCaseTest, MalformedTagsRaise904AtTheirLineAndColumn) {
  struct TTagCase {
    const char* File;
    bool Headers;
    int Line, Column;
    const char* Msg;
  } Tags[] = {
      {"markup-bad-tag-char.xml", false, 2, 2, "Invalid tag character"},
      {"markup-bad-end-column.xml", false, 3, 7, "Invalid ending column tag"},
      {"markup-bad-end-header.xml", false, 3, 3, "Invalid ending header columns tag"},
      {"markup-bad-end-row.xml", false, 3, 3, "Invalid ending row tag"},
      {"markup-bad-end-table.xml", false, 2, 3, "Invalid ending table tag"},
      {"markup-bad-start-column.xml", false, 3, 2, "Invalid starting column tag"},
      {"markup-bad-start-header-column.xml", true, 3, 2, "Invalid starting header column tag"},
      {"markup-bad-start-header.xml", false, 2, 2, "Invalid starting header columns tag"},
  };
  std::vector<std::string> Messages;
  std::vector<TImportCase> Cases;
  for (const TTagCase& T : Tags) Messages.push_back(Error904(T.File, T.Line, T.Column, T.Msg));
  for (size_t I = 0; I < std::size(Tags); ++I)
    Cases.push_back({.File = Tags[I].File, .Format = 1, .Headers = Tags[I].Headers, .Error = Messages[I].c_str()});
  RunCases(Cases);
}

// ---- Framing ----

TEST_F(ImportTest, AReadOnlyTableIsRefusedBeforeTheFileIsRead) {
  Run(std::u16string(CreateT) + u" READONLY");
  Status.clear();
  // Read, this file would raise 904.
  Provide("boolean-bad.csv");
  const auto [Message, Code] = Raised([&] { Database->ImportTable(u"", u"T", Options("boolean-bad.csv")); });
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #403 The table T is read-only and this operation cannot be performed (IMPORT TABLE T)");
  EXPECT_EQ(Code, 403);
  EXPECT_TRUE(Status.empty());
  // The file is released: it can be replaced at once.
  Provide("boolean-bad.csv");
}

TEST_F(ImportTest, ImportReportsItsStatusAndACancelEndsWithoutAnError) {
  Run(CreateT);
  Status.clear();
  Provide("ten-rows.csv");
  Database->ImportTable(u"", u"T", Options("ten-rows.csv"));
  EXPECT_EQ(Status, (std::vector<std::string>{"Importing the table T...", "The table T was imported successfully"}));
  EXPECT_EQ(RowsOf(u"T", {u"ID"}).size(), 10u);

  Status.clear();
  Progress.clear();
  // Half the file's 93 bytes are read in its sixth line.
  StopPercent = 50;
  const auto [Message, Code] = Raised([&] { Database->ImportTable(u"", u"T", Options("ten-rows.csv")); });
  EXPECT_EQ(Utf8(Message), "");
  EXPECT_EQ(Status, (std::vector<std::string>{"Importing the table T...", "The import of the table T did not complete"}));
  // The rows before the cancel stay; the line being read when it came is not inserted.
  const std::vector<std::string> Rows = RowsOf(u"T", {u"ID"});
  EXPECT_EQ(std::vector<std::string>(Rows.begin() + 10, Rows.end()), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(ImportTest, AFailedImportSendsTheFailureStatus) {
  Run(CreateT);
  Status.clear();
  Provide("boolean-bad.csv");
  EXPECT_EQ(Raised([&] { Database->ImportTable(u"", u"T", Options("boolean-bad.csv")); }).second, 904);
  EXPECT_EQ(Status, (std::vector<std::string>{"Importing the table T...", "The import of the table T did not complete"}));
}

TEST_F(ImportTest, NamedColumnsTakeTheFieldsInFileOrder) {
  Run(CreateT);
  Provide("empty-middle.csv");
  TKVRTextFileOptions O = Options("empty-middle.csv");
  O.Columns = {u"B", u"A"};
  Database->ImportTable(u"", u"T", O);
  // The third field has no column.
  EXPECT_EQ(RowsOf(u"T", {u"ID", u"A", u"B"}), (std::vector<std::string>{"NULL:x:1", "NULL:dA:2"}));
  O.Columns = {u"Nope"};
  EXPECT_EQ(Raised([&] { Database->ImportTable(u"", u"T", O); }).second, 401);
}

}  // namespace
}  // namespace kvr::test
