// Catalog SQL scripts over a small farm schema: the business-object script is read as text and then run
// into a second, empty installation, where it must rebuild the table, its indexes and triggers and the
// framework rows; the cascade-delete trigger is run on the engine and must delete a parent's sub-records
// and nothing else; the table-definition report and its view; the YearWeek and YearMonth functions.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwcatalogsql.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uicontrols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The farm schema: Farms with a multi-column index, a plain index, a trigger of its own, a foreign key
// to Types and a default calling a framework function; its BusinessObjects row, searches, types,
// statuses, a resource and stored settings; a three-record dashboard "Farmer Map" with settings.
const char16_t* const FarmSchema[] = {
    u"CREATE TABLE Farms (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), TypeID INTEGER, "
    u"StatusID INTEGER, OwnerID INTEGER DEFAULT OID('Farms'), Notes VARCHAR(100), PRIMARY KEY (ID), "
    u"CONSTRAINT \"TypeID\" FOREIGN KEY (\"TypeID\") REFERENCES Types (\"ID\"))",
    u"CREATE INDEX ByNameType ON Farms (Name, TypeID)",
    u"CREATE INDEX ByStatus ON Farms (StatusID)",
    u"CREATE FUNCTION FarmNote () RETURNS VARCHAR(20)\r\nBEGIN\r\n  RETURN 'new';\r\nEND",
    u"CREATE TRIGGER StampNotes BEFORE INSERT ON Farms\r\nBEGIN\r\n  SET NEWROW.Notes = FarmNote();\r\nEND",
    u"CREATE TABLE Sheds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), PRIMARY KEY (ID))",
    u"INSERT INTO BusinessObjects (Name, BusObjType, Color, SecurityLevel, Icon, AddNewButton, LinkToImages, "
    u"LinkToComments, LinkToAddresses, LinkToPhones, LinkToEmailAddresses, AcceptsLinks, CreatesLinks, DisplayScript, "
    u"ListScript, ViewScript, DiaryScript, SummaryScript, Settings) VALUES ('Farms', 'N', 255, 10, 7, TRUE, TRUE, "
    u"TRUE, FALSE, FALSE, TRUE, TRUE, NULL, 'SELECT Name FROM Farms WHERE ID = %d', "
    u"'SELECT Name FROM Farms WHERE Name <> ''##s''', 'SELECT * FROM Farms', '', NULL, '[Grid]\r\nWidth=3')",
    u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Sheds', 'N', 0)",
    u"INSERT INTO Searches (LinkTable, Name, SQLStr) VALUES ('Farms', 'All Records', ''), "
    u"('Farms', 'Owned by O''Brien', 'WHERE Name = ''O''''Brien''')",
    u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Dairy', 'Farms', 'TypeID'), "
    u"('Arable', 'Farms', 'TypeID'), ('Stray', 'Farms', 'OtherID'), ('Grid', 'Resources', 'ComponentID')",
    u"INSERT INTO Status (Name, LogicalOrder, LinkTable) VALUES ('Open', 1, 'Farms'), ('Sold', 2, 'Farms')",
    u"INSERT INTO Resources (ID, Name, LinkTable, ComponentID, SecurityLevel, SQLStr) VALUES "
    u"(501, 'Farm List', 'Farms', 4, 0, 'SELECT * FROM Farms'), "
    u"(502, 'Farmer Map', NULL, 4, 0, 'SELECT 1'), (503, 'Farmer Map', NULL, 4, 0, 'SELECT 2'), "
    u"(504, 'Farmer Map', NULL, 4, 0, 'SELECT 3'), (505, 'Farmer Maps', NULL, 4, 0, 'SELECT 4')",
    u"INSERT INTO SystemDB.ConfigurationSettings (SectionName, ElementName, \"Value\") VALUES "
    u"('Farms', 'Grid', 'Cols=2'), ('FarmerMap', 'Layout', 'Kim''s layout'), ('Farmer Map', 'Wrong', 'x')",
};

// Gives each test a connected installation holding the farm schema. Scripts are generated here as
// text and can then be run either in the same installation or, after ConnectEmptyInstallation, in
// a fresh one, so a test can check both the wording and the effect.
class CatalogSQLTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
    // The database object and the hook both report level 99, above the 10 stored on the Farms row
    // and the 0 on the other secured rows.
    DBObject()->SetSecurityLevel(99);
    BusObjHooks().UserSecurityLevel = [] { return 99; };
    // Each entry joins the statement and its error as "sql => error". Tests that expect every
    // catalog query to succeed check that Logged is still empty and print its first entry if it
    // isn't.
    DBHooks().AddSQLToMessageLog = [this](const std::u16string& aSQL, const std::u16string& aError) {
      Logged.push_back(U8(aSQL) + " => " + U8(aError));
    };
    // The array order matters: Farms exists before its indexes, and FarmNote before the trigger
    // that calls it. Types, which the foreign key refers to, is not created here, so it has to
    // come with the framework's database.
    for (const char16_t* Statement : FarmSchema) Run(Statement);
  }
  void TearDown() override {
    // The cached resources and business objects are released before the base fixture takes the
    // connection down.
    FreeResourcesQ();
    FreeBusObjList();
    BusObjHooks().UserSecurityLevel = {};
    FrameworkDBTest::TearDown();
  }
  // The business-object script with the picker confirmed; Untick names boxes to clear first.
  std::u16string Script(std::u16string_view aName, std::vector<TCheckBox* TfwBusObjExportForm::*> Untick = {},
                        bool aConfirm = true) {
    // The handler is registered before the export is started, because the picker opens inside that
    // call. All seven boxes are ticked first, so the script depends on Untick alone and not on the
    // form's defaults.
    ExpectModal<TfwBusObjExportForm>([&](TfwBusObjExportForm& F) {
      for (TCheckBox* Box : {F.cbFunctions, F.cbCreate, F.cbBO, F.cbSearches, F.cbTypes, F.cbStatus, F.cbResources})
        Box->SetChecked(true);
      // The boxes arrive as pointers to members because the form does not exist when the test
      // names them; they are applied to the instance the handler receives.
      for (auto Box : Untick) (F.*Box)->SetChecked(false);
      Click(aConfirm ? F.btnOK : F.btnCancel);
    });
    return DBObject()->ReverseEngineerBusinessObjectToSQL(aName);
  }
  // Frees this installation's connection and connects a fresh copy of the framework's databases.
  void ConnectEmptyInstallation() {
    // Everything that hangs on the old connection is freed before the engine is closed and pointed
    // elsewhere. After this call DBObject() and Rows() work on the empty installation, so a script
    // must be generated before it.
    FreeResourcesQ();
    FreeBusObjList();
    FreeDBObject();
    FreeSystemDBObjects();
    // The template goes into a subfolder of its own, so the farm schema's databases are not
    // overwritten and none of their rows can make a rebuilt script look complete.
    std::filesystem::copy(TemplateInstallation() + "/cfg", Folder.Path() + "/empty",
                          std::filesystem::copy_options::recursive);
    const std::u16string Path = Utf8ToUtf16(Folder.Path() + "/empty/");
    GlobalEngine()->Close();
    GlobalEngine()->SetConfigPath(Path);
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Path, 0, u"Administrator", fwBuiltInSignature);
    ASSERT_TRUE(DBObject()->Connected());
  }
  // Runs a script through the framework's splitter: each statement's result line.
  static std::vector<std::string> RunScript(const std::u16string& aScript) {
    const std::string All = U8(DBObject()->ExecuteMultipartSQLStatementOrScript(aScript));
    std::vector<std::string> Lines;
    size_t From = 0;
    // Result lines are separated by a carriage return and a space. "A\r B" gives "A" and "B". The
    // <= lets a text that ends in the separator yield a last empty line, and an empty result yield
    // one empty line, so the returned list is not empty.
    while (From <= All.size()) {
      const size_t To = All.find("\r ", From);
      Lines.push_back(All.substr(From, To == std::string::npos ? std::string::npos : To - From));
      if (To == std::string::npos) break;
      From = To + 2;
    }
    return Lines;
  }
  static size_t Count(const std::u16string& aText, std::u16string_view aPart) {
    size_t N = 0;
    // The search resumes one character after each hit, so overlapping matches count as well: "aa"
    // occurs twice in "aaa".
    for (size_t At = aText.find(aPart); At != std::u16string::npos; At = aText.find(aPart, At + 1)) ++N;
    return N;
  }

  std::vector<std::string> Logged;
};

// ---- Business-object script ----

TEST_F(CatalogSQLTest, FullScriptReadsTheCatalogAndRebuildsTheObjectInAnEmptyDatabase) {
  // The table has an older cascade trigger (comments only): the script makes it from the catalog and
  // then alters it to the object's flags.
  TfwCascadeDeleteLinks Older;
  // Only comments are set, fewer than the flags on the Farms row, so the CREATE taken from the
  // catalog and the later ALTER can be told apart by the tables they delete from.
  Older.LinkToComments = true;
  ASSERT_EQ(RunScript(GenerateCascadeDeletesTrigger(u"Farms", Older)),
            (std::vector<std::string>{"Running multipart SQL Statement.", "SQL Executed OK"}));
  BusObjList().CreateBO(u"Farms");
  ASSERT_NE(BusObjByName(u"Farms"), nullptr);
  const std::u16string S = Script(u"Farms");
  SCOPED_TRACE(U8(S));
  EXPECT_TRUE(S.starts_with(u"-- QUORRA AUTOMATED SQL FOR BUSINESS OBJECT --\r-- \"Farms\" --\r"));
  // The function its trigger calls.
  EXPECT_NE(S.find(u"-- FUNCTIONS WHICH ARE CALLED BY Farms --\r"), std::u16string::npos);
  EXPECT_NE(S.find(u"CREATE FUNCTION \"FarmNote\""), std::u16string::npos);
  // FarmNote is scripted because StampNotes calls it; the framework's UID must not be pulled in
  // with it.
  EXPECT_EQ(S.find(u"FUNCTION \"UID\""), std::u16string::npos);
  EXPECT_NE(S.find(u"-- MAIN CREATE SCRIPT FOR Farms --\r"), std::u16string::npos);
  // The multi-column index keeps its comma; index statements are separated by "!" and line breaks.
  EXPECT_NE(S.find(u"ON \"Farms\" (\"Name\" COLLATE \"ANSI\", \"TypeID\")!\r\rCREATE INDEX"), std::u16string::npos);
  // Two means ByNameType and ByStatus: the indexes the engine keeps for the primary and foreign
  // keys are not scripted as statements of their own.
  EXPECT_EQ(Count(S, u"CREATE INDEX"), 2u);
  // Cascade deletes for images, comments (and their file notes), e-mail addresses and end links.
  const size_t Created = S.find(u"CREATE TRIGGER \"CascadeLinkTableDeletes\"");
  // The leading space belongs to the text that GenerateCascadeDeletesTrigger produces. The
  // searches below start at this position, so they look at the altered trigger and not at the
  // older version before it.
  const size_t Altered = S.find(u" ALTER TRIGGER \"CascadeLinkTableDeletes\"");
  ASSERT_NE(Created, std::u16string::npos);
  ASSERT_NE(Altered, std::u16string::npos);
  EXPECT_LT(Created, Altered);
  EXPECT_NE(S.find(u"DELETE FROM Images", Altered), std::u16string::npos);
  EXPECT_NE(S.find(u"DELETE FROM EmailAddresses", Altered), std::u16string::npos);
  EXPECT_NE(S.find(u"DELETE FROM Links WHERE EndID", Altered), std::u16string::npos);
  // CreatesLinks is NULL on the Farms row, so links that start at a farm get no delete, while
  // AcceptsLinks adds the one on EndID.
  EXPECT_EQ(S.find(u"DELETE FROM Links WHERE StartID", Altered), std::u16string::npos);
  EXPECT_NE(S.find(u"-- INSERT BUSINESS OBJECTS DATA RECORD Farms --\rINSERT INTO \"BusinessObjects\""),
            std::u16string::npos);
  // Stored placeholders stay as they were; quotes are doubled; null flags are NULL.
  EXPECT_NE(S.find(u"'SELECT Name FROM Farms WHERE ID = %d'"), std::u16string::npos);
  EXPECT_NE(S.find(u"'SELECT Name FROM Farms WHERE Name <> ''##s'''"), std::u16string::npos);
  // The stored search text is WHERE Name = 'O''Brien'. Written as a literal, each of its quotes is
  // doubled again, which turns the inner pair into four.
  EXPECT_NE(S.find(u"('Farms', 'Owned by O''Brien', 'WHERE Name = ''O''''Brien''')!\r"), std::u16string::npos);
  // Five flags of the row, followed by its security level 10 and icon 7.
  EXPECT_NE(S.find(u"True, True, True, False, False, 10, 7"), std::u16string::npos);
  EXPECT_NE(S.find(u", True, NULL)!\r"), std::u16string::npos);
  // Types of the column linked to Types only; both statuses; the table's resource and settings.
  EXPECT_NE(S.find(u"('Dairy', 'TypeID', 'Farms') !\r"), std::u16string::npos);
  // Stray is linked to Farms but through OtherID, a column without a foreign key to Types, so it
  // is left out. Dairy and Arable use TypeID and are kept.
  EXPECT_EQ(S.find(u"Stray"), std::u16string::npos);
  EXPECT_NE(S.find(u"('Sold', 2, 'Farms') !\r"), std::u16string::npos);
  EXPECT_NE(S.find(u"-- RESOURCES DATA RECORD \"Farms\" --\rINSERT INTO Resources"), std::u16string::npos);
  // Only Farm List has Farms as its LinkTable; the dashboard rows have NULL there.
  EXPECT_EQ(Count(S, u"INSERT INTO Resources"), 1u);
  EXPECT_NE(S.find(u"-- SYSTEMDB CONFIG-SETTINGS SEGMENT 1 of 1 --\r"), std::u16string::npos);
  EXPECT_TRUE(Logged.empty()) << Logged.front();

  ConnectEmptyInstallation();
  // The splitter reports per statement, so each line is checked alone and a failure prints the
  // line concerned.
  for (const std::string& Line : RunScript(S)) EXPECT_EQ(Line.find("error"), std::string::npos) << Line;
  // The OwnerConstraint filter removes the indexes that belong to the table's constraints, leaving
  // those made by the script's CREATE INDEX statements.
  EXPECT_EQ(Rows(u"SELECT Name FROM Information.Indexes WHERE TableName = 'Farms' AND OwnerConstraint IS NULL "
                 u"ORDER BY Name"),
            (std::vector<std::string>{"ByNameType", "ByStatus"}));
  EXPECT_EQ(Rows(u"SELECT CreateSQL FROM Information.Indexes WHERE Name = 'ByNameType'"),
            (std::vector<std::string>{"CREATE INDEX \"ByNameType\" ON \"Farms\" (\"Name\" COLLATE \"ANSI\", \"TypeID\")"}));
  EXPECT_EQ(Rows(u"SELECT Name FROM Information.Triggers WHERE TableName = 'Farms' ORDER BY Name"),
            (std::vector<std::string>{"CascadeLinkTableDeletes", "StampNotes"}));
  // There is no WHERE, so this also shows that Sheds did not travel with the script. The empty
  // field between the two bars is CreatesLinks, still NULL after the round trip.
  EXPECT_EQ(Rows(u"SELECT Name, BusObjType, Color, SecurityLevel, Icon, AddNewButton, LinkToImages, LinkToPhones, "
                 u"LinkToEmailAddresses, AcceptsLinks, CreatesLinks, DisplayScript, Settings FROM BusinessObjects"),
            (std::vector<std::string>{"Farms|N|255|10|7|True|True|False|True|True||SELECT Name FROM Farms WHERE ID = "
                                      "%d|[Grid]\r\nWidth=3"}));
  // One level of doubling is gone after the insert: the search text is back to 'O''Brien', exactly
  // as it was stored in the first installation.
  EXPECT_EQ(Rows(u"SELECT Name, SQLStr FROM Searches ORDER BY ID"),
            (std::vector<std::string>{"All Records|", "Owned by O'Brien|WHERE Name = 'O''Brien'"}));
  EXPECT_EQ(Rows(u"SELECT Name, LinkField, LinkTable FROM Types WHERE LinkTable = 'Farms' ORDER BY ID"),
            (std::vector<std::string>{"Dairy|TypeID|Farms", "Arable|TypeID|Farms"}));
  EXPECT_EQ(Rows(u"SELECT Name, LogicalOrder FROM Status ORDER BY ID"), (std::vector<std::string>{"Open|1", "Sold|2"}));
  EXPECT_EQ(Rows(u"SELECT ID, Name, SQLStr FROM Resources WHERE LinkTable = 'Farms'"),
            (std::vector<std::string>{"501|Farm List|SELECT * FROM Farms"}));
  EXPECT_EQ(Rows(u"SELECT SectionName, ElementName, \"Value\" FROM SystemDB.ConfigurationSettings"),
            (std::vector<std::string>{"Farms|Grid|Cols=2"}));
  // The rebuilt table works with its own trigger and the cascade.
  Run(u"INSERT INTO Farms (Name) VALUES ('Hill')");
  // "new" can only come from StampNotes calling FarmNote, so both the trigger and its function
  // were rebuilt.
  EXPECT_EQ(Rows(u"SELECT Name, Notes FROM Farms"), (std::vector<std::string>{"Hill|new"}));
  // Selecting the ID from Farms links the image to the new row whatever identity value it
  // received. Deleting the farm must then remove the image through the cascade trigger.
  Run(u"INSERT INTO Images (LinkTable, LinkID) SELECT 'Farms', ID FROM Farms");
  Run(u"DELETE FROM Farms");
  EXPECT_TRUE(Rows(u"SELECT ID FROM Images").empty());
}

TEST_F(CatalogSQLTest, CancelledPickerGivesNothingAndBlankNameSaysSo) {
  EXPECT_EQ(Script(u"Farms", {}, false), u"");
  // Nothing was asked after the picker.
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  // No picker handler is registered for this part: a blank name has to be turned away with the
  // message before the form is opened.
  ScriptedDialogs().Expect(dkMessage, u"No BusinessObject \"Name\" has been passed to this routing, exiting");
  EXPECT_EQ(DBObject()->ReverseEngineerBusinessObjectToSQL(u"  "), u"");
}

TEST_F(CatalogSQLTest, OnlySearchesGivesOneAllRecordsInsertForATableWithoutSearches) {
  using F = TfwBusObjExportForm;
  // Six of the seven boxes are cleared, leaving only the searches. The whole text can therefore be
  // compared, which also proves that no heading of another section slips in.
  const std::u16string S = Script(u"Sheds", {&F::cbFunctions, &F::cbCreate, &F::cbBO, &F::cbTypes, &F::cbStatus,
                                             &F::cbResources});
  EXPECT_EQ(S, u"-- INSERT SEARCHES DATA RECORDS --\rINSERT INTO Searches\r(LinkTable, Name, SQLStr)\r VALUES\r"
               u"('Sheds', 'All Records', '')!\r");
  // The script is run back into the same installation, where its single statement adds the one
  // default search.
  EXPECT_EQ(RunScript(S), (std::vector<std::string>{"Running multipart SQL Statement.", "SQL Executed OK, 1 rows affected."}));
}

TEST_F(CatalogSQLTest, TableWithoutTypesOrTriggersOrIndexesHasNoSuchSections) {
  BusObjList().CreateBO(u"Sheds");
  const std::u16string S = Script(u"Sheds");
  SCOPED_TRACE(U8(S));
  // The upper-case words are those of the section headings, so table and column names such as
  // Types or TypeID would not match. Sheds has no foreign key to Types, no status rows, no index
  // and no trigger.
  EXPECT_EQ(S.find(u"TYPES"), std::u16string::npos);
  EXPECT_EQ(S.find(u"STATUS"), std::u16string::npos);
  EXPECT_EQ(S.find(u"FUNCTIONS"), std::u16string::npos);
  EXPECT_EQ(S.find(u"CREATE INDEX"), std::u16string::npos);
  // A business object without sub-records gets no cascade trigger.
  EXPECT_EQ(S.find(u"TRIGGER"), std::u16string::npos);
  EXPECT_NE(S.find(u"-- MAIN CREATE SCRIPT FOR Sheds --\r"), std::u16string::npos);
  EXPECT_TRUE(Logged.empty()) << Logged.front();
}

TEST_F(CatalogSQLTest, MissingBusinessObjectsRowGivesEmptyTextsAndZeroNumbers) {
  using F = TfwBusObjExportForm;
  // The schema has no business object called Nowhere, and only the business-object box stays
  // ticked, so the record insert is built without a row to read from.
  const std::u16string S = Script(u"Nowhere", {&F::cbFunctions, &F::cbCreate, &F::cbSearches, &F::cbTypes,
                                               &F::cbStatus, &F::cbResources});
  // Missing texts become empty literals and missing numbers 0, but the five flags become NULL, the
  // same as flags that are stored as NULL.
  EXPECT_NE(S.find(u"VALUES\r('', 0, '', NULL, NULL, NULL, NULL, NULL, 0, 0, '', '', '', '', '', '')!\r"),
            std::u16string::npos)
      << U8(S);
}

// ---- Resource script ----

TEST_F(CatalogSQLTest, ResourceScriptHoldsEveryRecordOfTheNameAndItsSettings) {
  // The script function is called directly, which bypasses the confirmation that
  // ReverseEngineerResourceToSQL asks for.
  const std::u16string S = ResourceSQLScript(u"Farmer Map");
  SCOPED_TRACE(U8(S));
  EXPECT_TRUE(S.starts_with(u"-- QUORRA AUTOMATED RESOURCE TEMPLATE SCRIPT    --\r-- SQL TO CREATE RESOURCE / REPORT / "
                            u"DASHBOARD RECORD   --\r-- \"Farmer Map\" --\r"));
  // The heading appears once for the whole script, although three records follow it.
  EXPECT_EQ(Count(S, u"-- QUORRA"), 1u);
  EXPECT_EQ(Count(S, u"INSERT INTO Resources"), 3u);
  // SELECT 4 belongs to "Farmer Maps", so records are matched on the full name and not on its
  // beginning.
  EXPECT_EQ(S.find(u"SELECT 4"), std::u16string::npos);
  // Settings of a resource are looked up under its name without blanks: the section FarmerMap is
  // exported, and the row stored under "Farmer Map" with the element Wrong is not.
  EXPECT_NE(S.find(u"-- SYSTEMDB CONFIG-SETTINGS SEGMENT 1 of 1 --\r INSERT INTO SystemDB.ConfigurationSettings \r "
                   u"(SectionName, ElementName, \"Value\") \r VALUES \r ('FarmerMap', 'Layout', 'Kim''s layout')!\r"),
            std::u16string::npos);
  EXPECT_EQ(S.find(u"Wrong"), std::u16string::npos);
  // Run into an empty installation it makes the three records and the setting.
  ConnectEmptyInstallation();
  for (const std::string& Line : RunScript(S)) EXPECT_EQ(Line.find("error"), std::string::npos) << Line;
  // The IDs 502 to 504 are the original ones, so the inserts carry the ID along and do not let the
  // target number the records anew.
  EXPECT_EQ(Rows(u"SELECT ID, SQLStr FROM Resources ORDER BY ID"),
            (std::vector<std::string>{"502|SELECT 1", "503|SELECT 2", "504|SELECT 3"}));
  EXPECT_EQ(Rows(u"SELECT \"Value\" FROM SystemDB.ConfigurationSettings"), (std::vector<std::string>{"Kim's layout"}));
}

TEST_F(CatalogSQLTest, ResourceExportAnsweredNoIsCancelled) {
  // The whole question is matched, including its carriage returns, so a change of wording in the
  // framework has to be made here too.
  ScriptedDialogs()
      .Expect(dkMessage, u"Export \"Farmer Map\" resource to a SQL file which can be used in another database system."
                         u"\rIf this record is part of a multi-record dashboard, all the records will be exported."
                         u"\rResult will be shown in the DB Utility, where it can be edited and saved.\r\rAre You sure?")
      .Result = mrNo;
  DBObject()->ReverseEngineerResourceToSQL(u"Farmer Map");
  EXPECT_EQ(LastTimedMessage(), "Process cancelled");
}

// ---- Field types ----

TEST(CatalogFieldTypes, PlatformTypesMapToEngineTypeNames) {
  // The length 40 passed to every case shows up only in the three string types. Types without a
  // counterpart, here ftWord and ftUnknown, give an empty string and not an error.
  const struct {
    TFieldType Type;
    const char16_t* Expected;
  } Cases[] = {
      {ftString, u"VARCHAR(40)"}, {ftFixedChar, u"VARCHAR(40)"}, {ftWideString, u"VARCHAR(40)"},
      {ftSmallint, u"INTEGER"},   {ftInteger, u"INTEGER"},       {ftBoolean, u"BOOLEAN"},
      {ftFloat, u"FLOAT"},        {ftCurrency, u"DECIMAL(19, 4)"}, {ftBCD, u"DECIMAL(19, 4)"},
      {ftDate, u"DATE"},          {ftTime, u"TIMESTAMP"},        {ftDateTime, u"TIMESTAMP"},
      {ftBlob, u"BLOB"},          {ftMemo, u"CLOB"},             {ftWideMemo, u"CLOB"},
      {ftWord, u""},              {ftUnknown, u""},
  };
  for (const auto& C : Cases) EXPECT_EQ(ReturnFieldTypeAsString(C.Type, 40), C.Expected) << int(C.Type);
}

// ---- Cascade-delete trigger ----

TEST_F(CatalogSQLTest, CascadeTriggerTextFollowsTheFlags) {
  // With every flag at its default the result is empty, not a trigger with an empty body, so there
  // is no statement to run.
  TfwCascadeDeleteLinks None;
  EXPECT_EQ(GenerateCascadeDeletesTrigger(u"Sheds", None), u"");

  TfwCascadeDeleteLinks Comments;
  Comments.LinkToComments = true;
  const std::u16string C = GenerateCascadeDeletesTrigger(u"Sheds", Comments);
  EXPECT_TRUE(C.starts_with(u" CREATE TRIGGER \"CascadeLinkTableDeletes\" BEFORE DELETE ON \"Sheds\" \r BEGIN \r "));
  EXPECT_TRUE(C.ends_with(u" \r END!\r"));
  // One flag gives two deletes, because LinkToComments clears FileNotes as well as Comments.
  EXPECT_EQ(Count(C, u"EXECUTE IMMEDIATE"), 2u);
  // The delete is itself a string literal inside the trigger, joined with the ID of the deleted
  // row at run time. That is why the quotes around Sheds are doubled.
  EXPECT_NE(C.find(u"' DELETE FROM Comments WHERE LinkID = ' + CAST(OLDROW.ID AS VARCHAR(20)) + \r ' AND LinkTable = "
                   u"''Sheds'' '; "),
            std::u16string::npos);
  EXPECT_NE(C.find(u"DELETE FROM FileNotes WHERE LinkID"), std::u16string::npos);
  // Line breaks must be real carriage returns in the text, never the spelled-out character code.
  EXPECT_EQ(C.find(u"#13"), std::u16string::npos);

  TfwCascadeDeleteLinks Both;
  // A link row has two ends: AcceptsLinks removes rows where the parent is the end, CreatesLinks
  // those where it is the start. With both set there are two deletes on Links, the EndID one
  // first.
  Both.AcceptsLinks = Both.CreatesLinks = true;
  const std::u16string L = GenerateCascadeDeletesTrigger(u"Sheds", Both);
  EXPECT_EQ(Count(L, u"DELETE FROM Links"), 2u);
  EXPECT_LT(L.find(u"EndID"), L.find(u"StartID"));

  // Once the table has the trigger, the statement alters it.
  EXPECT_EQ(RunScript(L), (std::vector<std::string>{"Running multipart SQL Statement.", "SQL Executed OK"}));
  // The lookup goes by table as well as by trigger name: Sheds now has the trigger and gets ALTER,
  // while Farms, for which the same name would be used, still gets CREATE.
  EXPECT_TRUE(GenerateCascadeDeletesTrigger(u"Sheds", Comments).starts_with(u" ALTER TRIGGER"));
  EXPECT_TRUE(GenerateCascadeDeletesTrigger(u"Farms", Comments).starts_with(u" CREATE TRIGGER"));
}

TEST_F(CatalogSQLTest, CascadeTriggerDeletesOnlyTheParentsSubRecords) {
  TfwCascadeDeleteLinks All;
  All.LinkToImages = All.LinkToComments = All.LinkToAddresses = All.LinkToEmailAddresses = All.LinkToPhones =
      All.AcceptsLinks = All.CreatesLinks = true;
  // A name with a quote lands in both literal levels with its quotes doubled for each.
  EXPECT_NE(GenerateCascadeDeletesTrigger(u"Kim's", All).find(u"' AND LinkTable = ''Kim''''s'' '; "),
            std::u16string::npos);
  // A new table is used so that its identity values are known: One gets ID 1 and Two gets ID 2,
  // and the literal IDs in the sub-records below rely on that.
  Run(u"CREATE TABLE Barns (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(20), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Barns (Name) VALUES ('One'), ('Two')");
  const std::u16string T = GenerateCascadeDeletesTrigger(u"Barns", All);
  ASSERT_EQ(RunScript(T), (std::vector<std::string>{"Running multipart SQL Statement.", "SQL Executed OK"})) << U8(T);
  // Rows of parent 1, of parent 2 and of record 1 of another table.
  for (const char16_t* Sub : {u"Images", u"Comments", u"FileNotes", u"Addresses", u"EmailAddresses", u"Phones"})
    for (const char16_t* Values : {u"('Barns', 1)", u"('Barns', 2)", u"('Sheds', 1)"})
      Run(std::u16string(u"INSERT INTO ") + Sub + u" (LinkTable, LinkID) VALUES " + Values);
  // The first link starts at barn 1 and the second ends there, so both must go. The third belongs
  // to barn 2 and the fourth does not touch Barns at all.
  Run(u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Barns', 1, 'Sheds', 1), "
      u"('Sheds', 1, 'Barns', 1), ('Barns', 2, 'Sheds', 1), ('Sheds', 1, 'Sheds', 2)");
  Run(u"DELETE FROM Barns WHERE ID = 1");
  for (const char16_t* Sub : {u"Images", u"Comments", u"FileNotes", u"Addresses", u"EmailAddresses", u"Phones"})
    EXPECT_EQ(Rows(std::u16string(u"SELECT LinkTable, LinkID FROM ") + Sub + u" ORDER BY ID"),
              (std::vector<std::string>{"Barns|2", "Sheds|1"}))
        << U8(Sub);
  // Sheds 1 shares its number with the deleted barn and still keeps its link, so the deletes
  // compare the table name together with the ID.
  EXPECT_EQ(Rows(u"SELECT StartTable, StartID, EndTable, EndID FROM Links ORDER BY ID"),
            (std::vector<std::string>{"Barns|2|Sheds|1", "Sheds|1|Sheds|2"}));
  EXPECT_EQ(Rows(u"SELECT Name FROM Barns"), (std::vector<std::string>{"Two"}));
}

// ---- Table definition ----

TEST_F(CatalogSQLTest, TableDefinitionOffersTheMissingViewOnce) {
  const std::u16string Question =
      u"Unable to return table definition, \"System_TableColumns\" View does not exist, create it now?";
  // Declining returns an empty definition and leaves the catalog as it was; the next query
  // confirms that no view was made.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  EXPECT_EQ(DBObject()->TableDefinition(u"Farms", false), u"");
  EXPECT_TRUE(Rows(u"SELECT Name FROM Information.Views WHERE Name = 'System_TableColumns'").empty());
  // Accepting creates the view, but this call still returns an empty text. The caller has to ask
  // again to get the report.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  EXPECT_EQ(DBObject()->TableDefinition(u"Farms", false), u"");
  EXPECT_EQ(Rows(u"SELECT Name FROM Information.Views WHERE Name = 'System_TableColumns'"),
            (std::vector<std::string>{"System_TableColumns"}));
  // With the view there the report comes without a question.
  EXPECT_TRUE(DBObject()->TableDefinition(u"Farms", false).starts_with(u" /* FIELD DEFINITIONS */ \r"));
  // Two records for three calls: the last one asked nothing.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 2u);
}

TEST_F(CatalogSQLTest, TableDefinitionDescribesColumnsIndexesConstraintsAndTriggers) {
  // With the view made beforehand, TableDefinition does not ask its question, and no dialog has to
  // be scripted.
  Run(TableColumnsViewSQL());
  // Each column brings one feature into the report: a NOT NULL foreign key, a length with a unique
  // constraint, and a default with a description.
  Run(u"CREATE TABLE Barns (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmID INTEGER NOT NULL, Code VARCHAR(8), "
      u"Area DECIMAL(10, 2) DEFAULT 0 DESCRIPTION 'Square metres', PRIMARY KEY (ID), "
      u"CONSTRAINT \"FarmID\" FOREIGN KEY (\"FarmID\") REFERENCES Farms (\"ID\"), CONSTRAINT \"Code\" UNIQUE (\"Code\"))");
  const std::u16string Text = DBObject()->TableDefinition(u"Barns", false);
  SCOPED_TRACE(U8(Text));
  EXPECT_TRUE(Text.starts_with(u" /* FIELD DEFINITIONS */ \r"));
  // The carriage returns on both sides pin the complete line, so this also proves that a nullable
  // column has no [NN] mark, which FarmID in the next check does have.
  EXPECT_NE(Text.find(u"\rCode (VARCHAR<8>)\r"), std::u16string::npos);
  EXPECT_NE(Text.find(u"\rFarmID (INTEGER) [NN]\r"), std::u16string::npos);
  EXPECT_NE(Text.find(u"\rArea (DECIMAL<19, 2>) DEFAULT 0 DESCRIPTION 'Square metres'\r"), std::u16string::npos);
  // Barns has primary key, foreign key and unique constraints, yet reports no indexes: those that
  // serve a constraint are not listed here.
  EXPECT_NE(Text.find(u"\r /* INDEX DEFINITIONS */ \rNO INDEXES DEFINED \r"), std::u16string::npos);
  EXPECT_NE(Text.find(u"CONSTRAINT FarmID FOREIGN KEY (\"FarmID\") REFERENCES Farms (\"ID\")\r"), std::u16string::npos);
  EXPECT_NE(Text.find(u"CONSTRAINT Code UNIQUE (\"Code\") (\"ID\")\r"), std::u16string::npos);
  EXPECT_TRUE(Text.ends_with(u"\r /* TRIGGER DEFINITIONS */ \rNO TRIGGERS DEFINED \r"));

  // The second argument chooses the form: true gives HTML with bold headings, rules and <br>,
  // false gives plain text with comment-style headings and carriage returns.
  const std::u16string Html = DBObject()->TableDefinition(u"Farms", true);
  SCOPED_TRACE(U8(Html));
  EXPECT_TRUE(Html.starts_with(u"<b>FIELD DEFINITIONS</b><br>"));
  EXPECT_NE(Html.find(u"<hr><b>INDEX DEFINITIONS</b><br><b>ByNameType</b> "), std::u16string::npos);
  EXPECT_NE(Html.find(u"<hr><b>TRIGGER DEFINITIONS</b><br>TRIGGER \"StampNotes\" (BEFORE INSERT) ON Farms<br>"),
            std::u16string::npos);
  // In the HTML form each \r\n of the stored trigger body becomes <br> and a line feed; the plain
  // form, checked next, keeps the \r\n as it was.
  EXPECT_NE(Html.find(u"BEGIN<br>\n  SET NEWROW.Notes = FarmNote();<br>\nEND"), std::u16string::npos);
  const std::u16string Plain = DBObject()->TableDefinition(u"Farms", false);
  EXPECT_NE(Plain.find(u"BEGIN\r\n  SET NEWROW"), std::u16string::npos) << U8(Plain);
}

// ---- Period functions of the framework's database ----

TEST_F(CatalogSQLTest, YearWeekAndYearMonthNumberTheirPeriods) {
  // An ISO week belongs to the year that holds its Thursday. For 2024-12-30 that Thursday is
  // 2025-01-02, so YearWeek gives 202501 while YearMonth stays at 202412. Around New Year the two
  // functions can therefore name different years for one date.
  const struct {
    const char16_t* Date;
    const char* Week;
    const char* Month;
  } Cases[] = {
      {u"2026-03-10", "202611", "202603"},  // Tuesday of ISO week 11
      {u"2027-01-01", "202653", "202701"},  // a Friday still in the last week of 2026
      {u"2024-12-30", "202501", "202412"},  // a Monday already in week 1 of 2025
      {u"2026-01-01", "202601", "202601"},  // a Thursday: week 1
  };
  // The Sheds row only serves to have exactly one row to evaluate the functions on. YearWeek is
  // called with a DATE and YearMonth with a TIMESTAMP, so both argument types are covered.
  for (const auto& C : Cases)
    EXPECT_EQ(Rows(std::u16string(u"SELECT YearWeek(DATE '") + C.Date + u"'), YearMonth(TIMESTAMP '" + C.Date +
                   u" 10:00:00') FROM BusinessObjects WHERE Name = 'Sheds'"),
              (std::vector<std::string>{std::string(C.Week) + "|" + C.Month}))
        << U8(C.Date);
  // A NULL date must give NULL, which Rows shows as an empty field, and neither an error nor a
  // made-up week. The list still holds one entry because the row itself is returned.
  EXPECT_EQ(Rows(u"SELECT YearWeek(CAST(NULL AS DATE)) FROM BusinessObjects WHERE Name = 'Sheds'"),
            (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace kvr::test
