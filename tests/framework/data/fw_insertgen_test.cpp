// The database object's INSERT generators: the parameter template's column choice, and row scripts
// over every kind of column, checked by running them into a second database and reading back.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwinsertgen.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbfields.h"

#include <filesystem>

namespace kvr::test {
namespace {

// Creates the table in both databases. The generated rows carry no column list, so the copy must
// have the same columns in the same order.
constexpr std::u16string_view AllKinds =
    u"CREATE TABLE Kinds (ID INTEGER, Name VARCHAR(40), Notes CLOB, Picture BLOB, Born DATE, Alarm TIME,"
    u" Stamp TIMESTAMP, Flag BOOLEAN, Amount DECIMAL(12,2), Ratio FLOAT, Span INTERVAL DAY TO SECOND,"
    u" Term INTERVAL YEAR TO MONTH, DateCreated TIMESTAMP)";

class InsertGenTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
  }
  // Takes the database as an argument, so the source and the copy are read by the same code and
  // their lines can be compared directly. NULL is spelled out to tell it from an empty text.
  static std::vector<std::string> Rows(TKVRDatabase& DB, std::u16string_view SQL) {
    TfwQuery Q(nullptr);
    Q.SetSessionName(DBObject()->SessionName());
    Q.SetDatabaseName(DB.DatabaseName());
    Q.SetSQLText(SQL);
    Q.Open();
    std::vector<std::string> Result;
    for (Q.First(); !Q.Eof(); Q.Next()) {
      std::string Line;
      for (int32_t I = 0; I < Q.FieldCount(); ++I)
        Line += (I ? "|" : "") + (Q.Fields(I)->IsNull() ? std::string("NULL") : U8(Q.Fields(I)->AsString()));
      Result.push_back(Line);
    }
    Q.CloseUnprepare();
    return Result;
  }
  // Each statement of a generated script, run in order on DB.
  static void RunScript(TKVRDatabase& DB, const std::u16string& Script) {
    size_t Start = 0;
    // A statement ends in ")!" and two carriage returns. The cut keeps the bracket, drops the "!"
    // and moves on by those four characters. Test data holding that same sequence inside a value
    // would be split in the wrong place.
    for (size_t End; (End = Script.find(u")!\r\r", Start)) != std::u16string::npos; Start = End + 4) {
      std::u16string Statement = Script.substr(Start, End + 1 - Start);
      // The first piece begins with the script's header comment, which is cut away up to the
      // INSERT.
      if (const size_t Header = Statement.find(u"INSERT INTO"); Header != std::u16string::npos) Statement.erase(0, Header);
      DB.Execute(Statement);
    }
  }
  // Row 1 has a value in each column, row 2 is mostly NULL, and row 3 carries a large binary
  // value. The 20000-character text and the 6000 bytes are there to force the generator to break
  // values over several lines.
  static void FillKinds() {
    Run(AllKinds);
    std::u16string Long;
    while (Long.size() < 20000) Long += u"word, more-text ";
    Long.resize(20000);
    Run(u"INSERT INTO Kinds VALUES (1, 'O''Hara', '" + Long + u"', X'00FF10', DATE '1999-12-31', TIME '23:59:58',"
        u" TIMESTAMP '2020-02-29 12:34:56.789', TRUE, 1234.5, 0.1, INTERVAL '2 03:04:05' DAY TO SECOND,"
        u" INTERVAL '-1-6' YEAR TO MONTH, TIMESTAMP '2001-01-01 00:00:00')");
    Run(u"INSERT INTO Kinds VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, FALSE, -0.01, NULL, NULL, NULL, NULL)");
    std::vector<uint8_t> Bytes(6000);
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values before repeating;
    // index 37, for example, gives 259 and so 3.
    for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 7);
    TfwQuery Q(nullptr);
    Q.SetSessionName(DBObject()->SessionName());
    Q.SetDatabaseName(DBObject()->DB()->DatabaseName());
    Q.SetSQLText(u"INSERT INTO Kinds (ID, Name, Picture, Flag) VALUES (3, 'Big', :Picture, TRUE)");
    Q.ParamByName(u"Picture")->SetAsBytes(Bytes);
    Q.ExecSQL();
  }
  // DateCreated is missing on purpose: the script writes Current_Timestamp for it, so it cannot
  // equal the source.
  static constexpr std::u16string_view Compared =
      u"SELECT ID, Name, Notes, Picture, Born, Alarm, Stamp, Flag, Amount, Ratio, Span, Term FROM Kinds ORDER BY ID";
  TScratchFolder Second;
};

TEST_F(InsertGenTest, RowScriptReproducesEveryKindOfValueInASecondDatabase) {
  FillKinds();
  const std::u16string Script = DBObject()->GenerateInsertRowSQLFromTableName(u"Kinds", u"", false);
  EXPECT_EQ(Script.rfind(u"--FRAMEWORK GENERATED INSERT-SQL FOR TABLE \"Kinds\" ", 0), 0u);
  EXPECT_NE(Script.find(u"INSERT INTO \"Kinds\" VALUES (1,\r    'O''Hara',\r    '"), std::u16string::npos);
  // Long text is broken into quoted pieces joined by ||, and the next check expects the same of
  // binary values with X'...' pieces.
  EXPECT_NE(Script.find(u"' ||\r\n                  '"), std::u16string::npos);
  EXPECT_NE(Script.find(u"' ||\r\n                  X'"), std::u16string::npos);
  EXPECT_NE(Script.find(u",\r    NULL,"), std::u16string::npos);
  // Stands in the place of DateCreated, the last column, whatever the source row held there.
  EXPECT_NE(Script.find(u",\r    Current_Timestamp)!\r\r"), std::u16string::npos);
  size_t LineStart = 0;
  // Runs one step past the end, so a last line without a line break is measured too.
  for (size_t I = 0; I <= Script.size(); ++I)
    if (I == Script.size() || Script[I] == u'\r' || Script[I] == u'\n') {
      EXPECT_LE(I - LineStart, static_cast<size_t>(fwInsertLineLimit));
      LineStart = I + 1;
    }

  std::filesystem::create_directories(Second.Path() + "/db");
  DBObject()->Sess()->Execute(u"CREATE DATABASE SecondDB PATH '" + Utf8ToUtf16(Second.Path() + "/db") + u"'");
  {
    // The inner block closes and destroys Copy before the second database is dropped.
    TKVRDatabase Copy(nullptr);
    Copy.SetSessionName(DBObject()->SessionName());
    Copy.SetDatabaseName(u"SecondCopy");
    Copy.SetDatabase(u"SecondDB");
    Copy.Open();
    Copy.Execute(AllKinds);
    RunScript(Copy, Script);
    const std::vector<std::string> Original = Rows(*DBObject()->DB(), Compared);
    // Without this, two empty results would compare as equal and the test would pass for nothing.
    ASSERT_EQ(Original.size(), 3u);
    EXPECT_EQ(Rows(Copy, Compared), Original);
    Copy.Close();
  }
  DBObject()->Sess()->Execute(u"DROP DATABASE SecondDB");
}

// With identities substituted the script can run against its own source table: 1 and 2 are
// replaced by UID(), and the two rows become four.
TEST_F(InsertGenTest, SubstitutedIdentitiesAreNewAndAFilterMatchingNothingGivesTheHeader) {
  Run(u"CREATE TABLE People2 (ID INTEGER, Name VARCHAR(20))");
  Run(u"INSERT INTO People2 VALUES (1, 'Ann'), (2, 'Bob')");
  const std::u16string Script = DBObject()->GenerateInsertRowSQLFromTableName(u"People2", u"", true);
  EXPECT_NE(Script.find(u"VALUES (UID(),\r    'Ann')!\r\r"), std::u16string::npos) << U8(Script);
  RunScript(*DBObject()->DB(), Script);
  const std::vector<std::string> After = Rows(*DBObject()->DB(), u"SELECT ID, Name FROM People2 ORDER BY Name, ID");
  ASSERT_EQ(After.size(), 4u);
  // Sorting by name and then ID puts the original Ann first, as long as the new ID is above 1. The
  // copy follows with the same name and a different ID.
  EXPECT_EQ(After[0], "1|Ann");
  EXPECT_NE(After[1], "1|Ann");
  EXPECT_EQ(After[1].substr(After[1].find('|')), "|Ann");
  EXPECT_NE(After[3], "2|Bob");

  const std::u16string None = DBObject()->GenerateInsertRowSQLFromTableName(u"People2", u"Name = 'Nobody'", false);
  const size_t End = None.find(u" --\r\r");
  ASSERT_NE(End, std::u16string::npos);
  // The header closes with " --" and two carriage returns, five characters in all, so a script
  // ending there holds no statement.
  EXPECT_EQ(None.size(), End + 5) << U8(None);
  const std::u16string Bob = DBObject()->GenerateInsertRowSQLFromTableName(u"People2", u"ID = 2", false);
  EXPECT_EQ(Bob.substr(Bob.find(u" --\r\r") + 5), u"INSERT INTO \"People2\" VALUES (2,\r    'Bob')!\r\r");
}

struct TTemplateCase {
  const char* What;
  bool IncludeID;
  std::u16string_view Expected;
};

// OID, FMID, DateCreated, the computed Total and the identity column Serial are left out in both
// cases. ID depends on the flag.
TEST_F(InsertGenTest, TemplateLeavesDefaultedColumnsOut) {
  Run(u"CREATE TABLE Tmpl (ID INTEGER, OID INTEGER, FMID INTEGER, Name VARCHAR(20), DateCreated TIMESTAMP,"
      u" Total INTEGER GENERATED ALWAYS AS ID * 2, Serial INTEGER GENERATED ALWAYS AS IDENTITY, Note VARCHAR(10))");
  const TTemplateCase Cases[] = {
      {"with identity", true, u" INSERT INTO \"Tmpl\" (ID, Name, Note) VALUES (:ID, :Name, :Note) "},
      {"without identity", false, u" INSERT INTO \"Tmpl\" (Name, Note) VALUES (:Name, :Note) "},
  };
  for (const TTemplateCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(U8(DBObject()->GenerateInsertSQLFromTableName(u"Tmpl", Case.IncludeID)), U8(Case.Expected));
  }
}

// With the identity excluded, neither ID nor DateCreated qualifies, so nothing is left to insert.
// The user is told and the result is an empty string.
TEST_F(InsertGenTest, TemplateOfATableWithoutColumnsSaysSo) {
  Run(u"CREATE TABLE OnlyKeys (ID INTEGER, DateCreated TIMESTAMP)");
  ScriptedDialogs().Expect(dkMessage, u"Failed to find fields in the table: \"OnlyKeys\", cannot create Insert SQL");
  EXPECT_EQ(DBObject()->GenerateInsertSQLFromTableName(u"OnlyKeys", false), u"");
  ScriptedDialogs().VerifyAllUsed();
}

// Code and Ref are both unique and both left out, yet a single message appears and it names Code
// alone.
TEST_F(InsertGenTest, UniqueColumnsAreLeftOutWithAWarningNamingTheFirst) {
  Run(u"CREATE TABLE Uq (ID INTEGER, Code VARCHAR(10), Ref VARCHAR(10), Name VARCHAR(10), "
      u"CONSTRAINT UniqueCode UNIQUE (Code), CONSTRAINT UniqueRef UNIQUE (Ref))");
  ScriptedDialogs().Expect(dkMessage,
                           u"Table being duplicated contains a \"UNIQUE\" value constraint. \rThe Column \"Code\" must "
                           u"have a unique value.\rAs the system cannot guess a value that is unique, this column will "
                           u"be left blank.\rPlease add a value to \"Code\" once it is created.");
  EXPECT_EQ(U8(DBObject()->GenerateInsertSQLFromTableName(u"Uq", true)),
            " INSERT INTO \"Uq\" (ID, Name) VALUES (:ID, :Name) ");
  ScriptedDialogs().VerifyAllUsed();
  // A table name carrying SQL is looked up as a name: no such table, no columns.
  ScriptedDialogs().Expect(dkMessage, u"Failed to find fields in the table: \"Uq' OR TableName <> '\", cannot create "
                                      u"Insert SQL");
  EXPECT_EQ(DBObject()->GenerateInsertSQLFromTableName(u"Uq' OR TableName <> '", true), u"");
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr::test
