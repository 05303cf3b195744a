// The database object's CSV transfer: a table exported to a file of an engine store made on a scratch
// folder and imported into an empty copy, names that are not plain identifiers, and engine errors
// reported in the result text.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwcsvtransfer.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbfields.h"

#include <filesystem>

namespace kvr::test {
namespace {

class CSVTransferTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
    std::filesystem::create_directories(Store.Path() + "/csv");
    DBObject()->Sess()->Execute(u"CREATE STORE CSVFiles AS LOCAL PATH '" + Utf8ToUtf16(Store.Path() + "/csv") + u"'");
  }
  void TearDown() override {
    DBObject()->Sess()->Execute(u"DROP STORE CSVFiles");
    FrameworkDBTest::TearDown();
  }
  static void MakeTable(std::u16string_view Name) {
    Run(u"CREATE TABLE " + QuoteIdentifier(Name) +
        u" (ID INTEGER, Name VARCHAR(40), Born DATE, Amount DECIMAL(12,2), Active BOOLEAN)");
  }
  static std::vector<std::string> Rows(std::u16string_view Table) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT * FROM " + QuoteIdentifier(Table) + u" ORDER BY ID");
    std::vector<std::string> Result;
    if (!Q->Active()) return {"<not opened>"};
    for (Q->First(); !Q->Eof(); Q->Next()) {
      std::string Line;
      for (int32_t I = 0; I < Q->FieldCount(); ++I)
        Line += (I ? "|" : "") + (Q->Fields(I)->IsNull() ? std::string("NULL") : U8(Q->Fields(I)->AsString()));
      Result.push_back(Line);
    }
    Q->CloseUnprepare();
    return Result;
  }
  static bool StartsWith(const std::u16string& Text, std::u16string_view Start) {
    return Text.compare(0, Start.size(), Start) == 0;
  }
  static bool EndsWith(const std::u16string& Text, std::u16string_view End) {
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
  }
  TScratchFolder Store;
};

struct TTransferCase {
  const char* What;
  std::u16string_view Table;
  std::u16string_view FileName;
  bool UseHeaders;
  std::u16string_view Columns;
};

// Tables and files whose names need quoting travel as well as plain ones, with and without a header.
TEST_F(CSVTransferTest, ExportedRowsImportIntoAnEmptyCopy) {
  const TTransferCase Cases[] = {
      {"plain, headers", u"Sample", u"sample.csv", true, u""},
      {"plain, column list", u"Sample", u"listed.csv", false, u"ID, Name, Born, Amount, Active"},
      {"quoted names, headers", u"Odd Name", u"odd 'file.csv", true, u""},
  };
  for (const TTransferCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::u16string Copy = std::u16string(Case.Table) + u" Copy";
    if (!DBObject()->TableExists(Case.Table, true)) {
      MakeTable(Case.Table);
      Run(u"INSERT INTO " + QuoteIdentifier(Case.Table) +
          u" VALUES (1, 'O''Brien, Pat', DATE '1970-01-02', 12.5, TRUE), (2, NULL, NULL, -3, FALSE),"
          u" (3, 'Three', DATE '2001-12-31', 0, NULL)");
    }
    MakeTable(Copy);
    const std::u16string Exported =
        DBObject()->ExportToTableToCSV(Case.Table, Case.FileName, u"CSVFiles", Case.Columns, u"yyyy-mm-dd",
                                       Case.UseHeaders);
    EXPECT_TRUE(StartsWith(Exported, u"Export Table started \rSQL Executed OK")) << U8(Exported);
    EXPECT_TRUE(EndsWith(Exported, u"\rProcess Complete")) << U8(Exported);
    EXPECT_TRUE(std::filesystem::exists(Store.Path() + "/csv/" + U8(Case.FileName)));
    const std::u16string Imported = DBObject()->ImportToTableFromCSV(Copy, Case.FileName, u"CSVFiles", Case.Columns,
                                                                     u"yyyy-mm-dd", Case.UseHeaders);
    EXPECT_TRUE(StartsWith(Imported, u"Import Table started \rSQL Executed OK")) << U8(Imported);
    EXPECT_TRUE(EndsWith(Imported, u"\rProcess Complete")) << U8(Imported);
    const std::vector<std::string> Original = Rows(Case.Table);
    ASSERT_EQ(Original.size(), 3u);
    EXPECT_EQ(Rows(Copy), Original);
    Run(u"DROP TABLE " + QuoteIdentifier(Copy));
  }
}

// An engine error stands in the result and nothing is raised; a name carrying SQL stays a name.
TEST_F(CSVTransferTest, EngineErrorsComeBackInTheResult) {
  MakeTable(u"Sample");
  const std::u16string Missing =
      DBObject()->ExportToTableToCSV(u"Nowhere", u"n.csv", u"CSVFiles", u"", u"yyyy-mm-dd", true);
  EXPECT_TRUE(StartsWith(Missing, u"Export Table started \r\"ExecData\" SQL execution raised an error: "))
      << U8(Missing);
  EXPECT_TRUE(EndsWith(Missing, u"\rProcess Complete"));
  const std::u16string NoFile =
      DBObject()->ImportToTableFromCSV(u"Sample", u"absent.csv", u"CSVFiles", u"", u"yyyy-mm-dd", true);
  EXPECT_TRUE(StartsWith(NoFile, u"Import Table started \r\"ExecData\" SQL execution raised an error: "))
      << U8(NoFile);
  EXPECT_TRUE(EndsWith(NoFile, u"\rProcess Complete"));
  // A store name that would close the quote and add a clause is looked up as the whole name.
  const std::u16string Injected = DBObject()->ExportToTableToCSV(
      u"Sample", u"s.csv", u"CSVFiles\" FORMAT DELIMITED --", u"", u"yyyy-mm-dd' INCLUDE HEADERS --", true);
  EXPECT_NE(Injected.find(u"raised an error"), std::u16string::npos) << U8(Injected);
  EXPECT_FALSE(std::filesystem::exists(Store.Path() + "/csv/s.csv"));
}

}  // namespace
}  // namespace kvr::test
