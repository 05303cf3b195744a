// The farm-mapping CSV import panel: files of the store read by ImportLandMappCSVFile, the integrity
// test gating the imports, farmers and phones written once per farmer, portraits fetched from a
// loopback stand-in and stored, fields written once per raw import.
#include "apps/ztsys/uLMCSVImport.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwbogrid.h"
#include "framework/shell/fwmessagelog.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"
#include "tests/kvrloopbackhttp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace kvr::test {
namespace {

// Binary mode keeps the bytes as they are, which the portrait comparison needs. A file that can't
// be opened gives an empty string rather than an error, so a caller that relies on the content has
// to check its size first.
std::string LMReadFile(const std::string& aPath) {
  std::ifstream In(aPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The header line of the test files: the columns the survey service delivers.
constexpr char LMHeader[] =
    "ID,Zone,FirstName,LastName,NickName,Gender,DateOfBirth,IDNumber,PhoneNumber,DateDone,Cooperative,Latitude,"
    "Longitude,FieldAcreage,CocoaAcreage,YieldEstimate,PortraitURL,PortraitJPGName\r\n";

// Each test lays its files in StoreFolder first, then calls MakePanel, and from there drives the
// panel by clicks in the order its buttons allow: ImportRaw, PassIntegrity, ImportFarmers, then
// fields or images. Results are checked in three places: the panel's own state, the database
// tables, and the names of the files left on disk.
class ZTSysLMCSVImportTest : public ZTSysWindowsTest {
 protected:
  // The base SetUp has to run first, since the folders, Pages and MainWindow used below come from
  // it. The panel is not made here, because the tests still have to write the files it will list.
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    // The store's folder in the data folder; the engine makes it when the store is first opened, the
    // tests before that to lay their files in.
    StoreFolder = Utf16ToUtf8(DataFolder()) + "/DataImports";
    std::filesystem::create_directories(StoreFolder);
    ImageFolder = Folder.Path() + "/images";
    std::filesystem::create_directories(ImageFolder);
    Page = Pages->NewTab(std::u16string(ZTSysLMCSVImportCaption), 0, true);
    MainWindow->Show();
    // Download failures are also logged in the main window's message log.
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(MainWindow); };
  }
  // The hook set in SetUp captures this fixture, so it is replaced before the fixture goes away.
  // The message log is reached through a function outside the fixture, and lines left in it could
  // satisfy a later test's search.
  void TearDown() override {
    MainWindowHooks() = TfwMainWindowHooks();
    MessageLogText().clear();
    ZTSysWindowsTest::TearDown();
  }
  // Call this after the store files are written: the tests expect the list to be filled as soon as
  // the panel stands. The image folder is set after CreateGUI, as that text box is used only once
  // the GUI has been created, and it points at the test's own folder instead of a remembered one.
  void MakePanel() {
    Panel = Make<TLMCSVImportPanel>(Page);
    Panel->SetAlign(alClient);
    Panel->CreateGUI();
    Panel->edtImageFileFolder->SetText(Utf8ToUtf16(ImageFolder));
    Pages->SendFocusToPage(ZTSysLMCSVImportCaption);
  }
  // aRows must hold complete lines in the 18-column order of LMHeader, each ending in CRLF; two
  // trailing commas leave both portrait columns empty. Binary mode keeps those line ends
  // unchanged, and the temporary stream closes at the end of the statement, so the file is
  // complete before the panel reads it.
  void WriteStoreFile(const std::string& aName, const std::string& aRows) {
    std::ofstream(StoreFolder + "/" + aName, std::ios::binary) << LMHeader << aRows;
  }
  // Returns the names in the order shown, so a position in the result is also the row index in the
  // list, which Pick depends on.
  std::vector<std::string> Listed() {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Panel->ImportFileList->Items().Count(); ++I)
      Names.push_back(U8(Panel->ImportFileList->Items().Strings(I)));
    return Names;
  }
  // Finds the row by name, so tests need not know the sort order of the list. A failed ASSERT here
  // leaves only this helper, not the calling test, which then goes on with whatever row was
  // selected.
  void Pick(const std::string& aName) {
    const std::vector<std::string> Names = Listed();
    const auto At = std::find(Names.begin(), Names.end(), aName);
    ASSERT_NE(At, Names.end()) << aName;
    const int32_t Index = static_cast<int32_t>(At - Names.begin());
    // On the name, beside the row's check box.
    TPoint Point = CheckBoxPoint(Panel->ImportFileList, Index);
    // The point starts at the check box; 60 further right lands on the text, so the click selects
    // the row instead of aiming at its box.
    Point.X += 60;
    ClickAt(Panel->ImportFileList, Point);
    ASSERT_EQ(Panel->ImportFileList->ItemIndex(), Index);
  }
  // Reads aName into the grid, answering the questions and expecting the routine's message.
  void ImportRaw(const std::string& aName, const std::u16string& aMessage, bool aWarning) {
    // Selecting a file comes first, because the import button is disabled while no file has been
    // picked.
    Pick(aName);
    ASSERT_TRUE(Panel->btnImportRawData->Enabled());
    // The extra question comes up only when an earlier import is still open in the grid, and it
    // comes before the general one. Scripting it unconditionally would leave an unused answer for
    // VerifyAllUsed to report.
    if (Panel->ImportedDataGrid->Q()->Active())
      ScriptedDialogs().Expect(dkMessage, u"You already have imported data in the Grid, continue?").Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"Import data ... are you sure?").Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, aMessage);
    // The warning about unknown zones follows the row count, so aWarning has to agree with the
    // "without a society" number in aMessage: true for 1, false for 0.
    if (aWarning) ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysLMUnknownZonesWarning));
    Click(Panel->btnImportRawData);
    ScriptedDialogs().VerifyAllUsed();
  }
  // The farmer, field and image buttons stay disabled until this test has passed, so every test
  // that goes beyond the raw import calls it first.
  void PassIntegrity() {
    Click(Panel->btnTestIntegrity);
    ASSERT_TRUE(Panel->IntegrityCheckedOK);
  }
  // aCounts is the complete first message, with the new and updated farmers, the phone numbers and
  // the rows in total. The reminder about the images follows even when no row has a portrait.
  void ImportFarmers(const std::u16string& aCounts) {
    ScriptedDialogs().Expect(dkMessage, aCounts);
    ScriptedDialogs().Expect(
        dkMessage,
        u" *** Please now import IMAGE FILES, by clicking the \"Download Images\" and \"Import Images\" buttons ***");
    Click(Panel->btnImportFarmers);
    ScriptedDialogs().VerifyAllUsed();
  }
  // Reads the table itself, not the rows shown on screen. Ordering by RowID gives the order of the
  // file, so index 0 is the first data line; columns are joined with "|" and a null shows as
  // nothing between two bars.
  std::vector<std::string> Grid(std::u16string_view aFields) {
    return Rows(u"SELECT " + std::u16string(aFields) + u" FROM LandmappRawData ORDER BY RowID");
  }

  // ImageFolder has no slash at its end, while the panel's own ImageFolder() returns the path with
  // one.
  std::string StoreFolder, ImageFolder;
  TfwTabSheet* Page = nullptr;
  // Stays null until MakePanel, so the helpers that read the list or click a button can't be used
  // before it.
  TLMCSVImportPanel* Panel = nullptr;
};

TEST_F(ZTSysLMCSVImportTest, RawImportReadsTheStoreFileLinksZonesAndRenamesIt) {
  // The three rows cover the ways a zone can be matched: an exact name, one that differs in case
  // and has a trailing blank, and one the database doesn't know.
  WriteStoreFile("farms.csv",
                 "0,Riverside,Kwame,Asare,KA,Male,1980-05-01,GHA-1,0244 111 222,2026-10-20,North,5.601234,-0.187654,"
                 "3.456,3,12.5,,\r\n"
                 "2,hilltop ,Ama,Mensah,,Female,1975-04-12,GHA-2,,2026-10-21,North,5.7,-0.2,2,1.5,8,,\r\n"
                 "0,Nowhere,Yaa,Badu,,Female,1990-01-01,,,2026-10-22,North,5.8,-0.3,1,1,4,,\r\n");
  // Neither this file nor the one ending in "csvloaded" may be offered: only names ending in "csv"
  // count as waiting for import.
  std::ofstream(StoreFolder + "/notes.txt") << "not a survey";
  std::ofstream(StoreFolder + "/old.csvloaded") << LMHeader;
  MakePanel();
  EXPECT_EQ(Listed(), std::vector<std::string>{"farms.csv"});
  for (TButton* B : {Panel->btnImportRawData, Panel->btnTestIntegrity, Panel->btnRenameFile, Panel->btnImportFarmers,
                     Panel->btnImportFields, Panel->btnDownloadImages, Panel->btnImportImages})
    EXPECT_FALSE(B->Enabled()) << U8(B->Caption());
  EXPECT_TRUE(Panel->btnPickImageFolder->Enabled());

  ImportRaw("farms.csv", u"3 rows read from \"farms.csv\", 1 without a society", true);
  // The entry follows its renamed file and stays in the list, although old.csvloaded with the same
  // ending was not listed at the start. Rename File needs it there to work on.
  EXPECT_EQ(Listed(), std::vector<std::string>{"farms.csvloaded"});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder + "/farms.csvloaded"));
  EXPECT_FALSE(std::filesystem::exists(StoreFolder + "/farms.csv"));
  // "hilltop " is linked to society 2 while its text stays as delivered, and "Nowhere" keeps a
  // null society. Gender becomes an ID, 10018 for Male and 10019 for Female. ImportedFile records
  // the name from before the rename.
  EXPECT_EQ(Grid(u"ID, SocietiesID, Zone, GenderID, ImportedFile"),
            (std::vector<std::string>{"0|1|Riverside|10018|farms.csv", "2|2|hilltop |10019|farms.csv",
                                      "0||Nowhere|10019|farms.csv"}));
  EXPECT_TRUE(Panel->btnTestIntegrity->Enabled());
  EXPECT_TRUE(Panel->btnRenameFile->Enabled());
  // Having rows in the table is not enough for the farmer import; the integrity test has to pass
  // first.
  EXPECT_FALSE(Panel->btnImportFarmers->Enabled());
  ASSERT_TRUE(Panel->ImportedDataGrid->Q()->Active());
  EXPECT_EQ(Panel->ImportedDataGrid->Q()->RecordCount(), 3);
  EXPECT_TRUE(Panel->ImportedDataGrid->Q()->FieldByName(u"ID")->ReadOnly());
  EXPECT_FALSE(Panel->ImportedDataGrid->View().ColumnByField(u"PortraitURL")->Visible());
  Screenshot(MainWindow, "ztsys_lmcsvimport_panel");

  // Rename File gives the file its CSV name back for another try.
  ScriptedDialogs()
      .Expect(dkMessage, u"Rename the selected file to \"CSV\" to allow it to be imported again in the future. Are you sure?")
      .Result = mrYes;
  Click(Panel->btnRenameFile);
  EXPECT_EQ(Listed(), std::vector<std::string>{"farms.csv"});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder + "/farms.csv"));
  EXPECT_EQ(LastTimedMessage(), "Done, file renamed");
}

TEST_F(ZTSysLMCSVImportTest, TheFolderPickedIsKeptAndAnUnreadableFileKeepsItsName) {
  WriteStoreFile("broken.csv", "0,Riverside,Kwame,Asare,,Male,not-a-date,,,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n");
  MakePanel();
  // The handler is registered before the click, because the selector is modal and the click
  // doesn't return until it has closed. It checks that the dialog starts from the folder already
  // in the text box.
  ExpectModal<TfwDirectorySelector>([this](TfwDirectorySelector& F) {
    EXPECT_EQ(F.Caption(), u"Please Pick an Image Folder");
    EXPECT_EQ(F.SelectedPath(), Utf8ToUtf16(ImageFolder));
    F.SetSelectedPath(Utf8ToUtf16(Folder.Path()));
    Click(F.btnGo);
  });
  Click(Panel->btnPickImageFolder);
  EXPECT_EQ(Panel->edtImageFileFolder->Text(), Utf8ToUtf16(Folder.Path()));
  EXPECT_EQ(Panel->ImageFolder(), Utf8ToUtf16(Folder.Path()) + u"/");
  // The choice is written to the settings at once, without any import having run, and without the
  // slash that ImageFolder() adds.
  EXPECT_EQ(SysIni()->ReadString(u"LMCSVImport", u"ImageFileFolder", u"", false), Utf8ToUtf16(Folder.Path()));

  Pick("broken.csv");
  ScriptedDialogs().Expect(dkMessage, u"Import data ... are you sure?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage,
                           u"Kestrel Error #904 An error occurred with the statement at line 13 and column 21 (Error "
                           u"importing the file broken.csv into the table LandmappRawData at line 2 and column 31 "
                           u"(Improperly-formatted date value))");
  Click(Panel->btnImportRawData);
  ScriptedDialogs().VerifyAllUsed();
  // The rename happens only after a successful read. The file keeps its name here, so it can be
  // corrected and picked again, and with the grid's query never opened there is nothing to test
  // for integrity.
  EXPECT_EQ(Listed(), std::vector<std::string>{"broken.csv"});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder + "/broken.csv"));
  EXPECT_FALSE(Panel->btnTestIntegrity->Enabled());
  EXPECT_FALSE(Panel->ImportedDataGrid->Q()->Active());
}

TEST_F(ZTSysLMCSVImportTest, IntegrityProblemsKeepTheImportsDisabled) {
  // The first farmer has a known zone but is under 18. The second fails twice, on zone and on age,
  // so two rows give three problems with a count of 1 each.
  WriteStoreFile("young.csv",
                 "0,Riverside,Kid,Young,,Male,2015-01-01,,,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n"
                 "0,Nowhere,Old,Timer,,Male,1900-01-01,,,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n");
  MakePanel();
  ImportRaw("young.csv", u"2 rows read from \"young.csv\", 1 without a society", true);
  // The problems are gathered into a single message in a fixed order: societies, too old, too
  // young. A run that stopped at the first problem would not match this text.
  ScriptedDialogs().Expect(
      dkMessage,
      u"FAILED TESTS: \rPROBLEM: 1 records found without correct \"SocietyID\", names: \rNowhere\rplease correct."
      u"PROBLEM: 1 records found with farmer is more than 100 years old, please correct"
      u"PROBLEM: 1 records found with farmer is less than 18 years old, please correct\r");
  Click(Panel->btnTestIntegrity);
  EXPECT_FALSE(Panel->IntegrityCheckedOK);
  for (TButton* B : {Panel->btnImportFarmers, Panel->btnImportFields, Panel->btnDownloadImages, Panel->btnImportImages})
    EXPECT_FALSE(B->Enabled()) << U8(B->Caption());
  // Naming the zone as the database does links its rows.
  Panel->ImportedDataGrid->Q()->Last();
  ScriptedDialogs().Expect(dkMessage, u"Swap name of Zone \"Nowhere\" to a name you choose through out this data?")
      .Result = mrYes;
  ExpectModal<TfwStringInputForm>([this](TfwStringInputForm& F) {
    EXPECT_EQ(F.Caption(), u"Type the New name for this Zone");
    EXPECT_EQ(F.memEnteredText->Text(), u"Nowhere");
    // The box opens with the old name in it; without clearing it the typed text would be added to
    // that name.
    F.memEnteredText->SetText(u"");
    Type(F.memEnteredText, u"Hilltop");
    F.Close();
  });
  ASSERT_TRUE(RightClick(Panel->ImportedDataGrid, u"Change name of SELECTED Zone to match DB"));
  EXPECT_EQ(Grid(u"Zone, SocietiesID"), (std::vector<std::string>{"Riverside|1", "Hilltop|2"}));
  // This puts both ages inside 18 to 100. It goes straight to the table, past the grid, so the
  // next integrity test passes only if it looks at the stored rows again.
  Run(u"UPDATE LandmappRawData SET DateOfBirth = DATE '1970-01-01'");
  Click(Panel->btnTestIntegrity);
  EXPECT_TRUE(Panel->IntegrityCheckedOK);
  EXPECT_EQ(LastTimedMessage(), "Done ... passed tests ... ");
  for (TButton* B : {Panel->btnImportFarmers, Panel->btnImportFields, Panel->btnDownloadImages, Panel->btnImportImages})
    EXPECT_TRUE(B->Enabled()) << U8(B->Caption());
}

TEST_F(ZTSysLMCSVImportTest, FarmersPhonesAndFieldsAreWrittenOncePerFarmer) {
  // Ama (2) has her number stored without blanks.
  Run(u"INSERT INTO Phones (LinkID, LinkTable, PhoneNumber) VALUES (2, 'People', '0244555666')");
  // Kwame appears twice with ID 0 and the same details, one farmer with two fields. Ama has an
  // existing ID, a changed last name and a phone number that differs from the stored one only by
  // blanks. Esi comes with ID 1, which is treated as new just like 0.
  WriteStoreFile("run.csv",
                 "0,Riverside,Kwame,Asare,KA,Male,1980-05-01,GHA-1,0201 000 001,2026-10-20,North,5.601234567,"
                 "-0.187654321,3.456,3.004,12.5,,\r\n"
                 "0,Riverside,Kwame,Asare,KA,Male,1980-05-01,GHA-1,0201 000 001,2026-10-20,North,5.7,-0.2,1.25,1,2,,\r\n"
                 "2,Riverside,Ama,Mensah-Ofori,,Female,1975-04-12,GHA-2,0244 555 666,2026-10-21,North,5.8,-0.3,2,2,4,,\r\n"
                 "1,Hilltop,Esi,New,,Female,1985-02-02,,,2026-10-22,North,5.9,-0.4,1,1,1,,\r\n");
  MakePanel();
  ImportRaw("run.csv", u"4 rows read from \"run.csv\", 0 without a society", false);
  PassIntegrity();
  const std::string PeopleBefore = One(u"SELECT COUNT(*) FROM People");
  // Four rows make three farmers: Kwame and Esi are new, Ama is updated. Only Kwame's number is
  // written, once for his two rows; Ama's equals the stored one when blanks are ignored, and Esi
  // has none.
  ImportFarmers(u"Farmer Data Import Complete: 2 new and 1 updated farmers and 1 phone numbers.\r4 records in total.");
  EXPECT_EQ(std::stoi(One(u"SELECT COUNT(*) FROM People")), std::stoi(PeopleBefore) + 2);
  const std::vector<std::string> IDs = Grid(u"ID");
  ASSERT_EQ(IDs.size(), 4u);
  // Both of Kwame's rows carry the one new ID, so the field import can hang both fields on the
  // same farmer.
  EXPECT_EQ(IDs[0], IDs[1]);
  EXPECT_EQ(IDs[2], "2");
  // The ID of 1 from the file has been replaced by that of the person just created.
  EXPECT_GT(std::stoi(IDs[3]), 2);
  EXPECT_EQ(One(u"SELECT FirstName || ' ' || LastName || '|' || CAST(PersonTypeID AS VARCHAR(9)) || '|' || "
                u"IDCardNumber FROM People WHERE ID = " + Utf8ToUtf16(IDs[0])),
            "Kwame Asare|10002|GHA-1");
  EXPECT_EQ(One(u"SELECT LastName FROM People WHERE ID = 2"), "Mensah-Ofori");
  // DateJoined is taken from the DateDone column of the survey row.
  EXPECT_EQ(One(u"SELECT CAST(FromLandMapp AS VARCHAR(5)) || '|' || CAST(DateJoined AS VARCHAR(10)) FROM Farmers "
                u"WHERE ID = " + Utf8ToUtf16(IDs[0])),
            "TRUE|2026-10-20");
  // Ama's number keeps its stored form without blanks, while Kwame's is saved with the blanks from
  // the file. Blanks are ignored for comparing, not removed on writing.
  EXPECT_EQ(Rows(u"SELECT LinkID, PhoneNumber FROM Phones WHERE LinkTable = 'People' AND LinkID IN (2, " +
                 Utf8ToUtf16(IDs[0]) + u") ORDER BY ID"),
            (std::vector<std::string>{"2|0244555666", IDs[0] + "|0201 000 001"}));
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'LMInsert' AND LinkTable = 'Farmers'"), "2");
  EXPECT_FALSE(Panel->btnImportFarmers->Enabled());

  const std::string FieldsBefore = One(u"SELECT COUNT(*) FROM FarmFields");
  // Fields are counted by row, not by farmer, so Kwame's two rows give two of the four.
  ScriptedDialogs().Expect(dkMessage, u"Complete: 4 FarmFields records imported");
  Click(Panel->btnImportFields);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(std::stoi(One(u"SELECT COUNT(*) FROM FarmFields")), std::stoi(FieldsBefore) + 4);
  // Acreages are rounded to two decimals, 3.456 to 3.46 and 3.004 to 3, while the coordinates keep
  // all nine. The yield of 12.5 occurs in the first row only and so picks out its field.
  EXPECT_EQ(One(u"SELECT CAST(AcreageTotal AS VARCHAR(20)) || '|' || CAST(AcreageCocoa AS VARCHAR(20)) || '|' || "
                u"CAST(Latitude AS VARCHAR(30)) || '|' || CAST(Longitude AS VARCHAR(30)) FROM FarmFields WHERE "
                u"FromLandMapp = TRUE AND YieldEstimate = 12.5"),
            "3.46|3|5.601234567|-0.187654321");
  // After the fields are written the file gets its last ending, "csvimported", and this time its
  // entry leaves the list.
  EXPECT_EQ(Listed(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder + "/run.csvimported"));
  EXPECT_EQ(LastTimedMessage(), "CSV file renamed \"imported\"");
  // Another test does not offer the same fields again.
  PassIntegrity();
  EXPECT_FALSE(Panel->btnImportFields->Enabled());
}

TEST_F(ZTSysLMCSVImportTest, AFailingRowIsRolledBackNamedAndStopsTheStep) {
  // The middle row names a person ID that doesn't exist. The good rows around it show where the
  // step stops: the one before must be kept and the one after must not be reached.
  WriteStoreFile("stop.csv",
                 "0,Riverside,Kwame,Asare,,Male,1980-05-01,,0201 000 001,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n"
                 "999999,Riverside,Gone,Person,,Male,1980-05-01,,0201 000 002,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n"
                 "0,Hilltop,Efua,Later,,Female,1980-05-01,,,2026-10-20,North,5.6,-0.1,1,1,1,,\r\n");
  MakePanel();
  ImportRaw("stop.csv", u"3 rows read from \"stop.csv\", 0 without a society", false);
  PassIntegrity();
  const std::string PeopleBefore = One(u"SELECT COUNT(*) FROM People");
  // The outer text gives the row number, 2, and the farmer's name; the reason is formatted
  // separately and passed in as its last value.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysLMRowNotImported, 2, std::u16string(u"Gone"),
                                                   std::u16string(u"Person"),
                                                   FormatValues(ZTSysLMNoSuchPerson, 999999)));
  Click(Panel->btnImportFarmers);
  ScriptedDialogs().VerifyAllUsed();
  // Each row stands on its own: Kwame's stays written although the next one failed, which is why
  // the count rises by exactly one.
  EXPECT_EQ(std::stoi(One(u"SELECT COUNT(*) FROM People")), std::stoi(PeopleBefore) + 1);
  const std::vector<std::string> IDs = Grid(u"ID");
  ASSERT_EQ(IDs.size(), 3u);
  EXPECT_GT(std::stoi(IDs[0]), 2);
  EXPECT_EQ(IDs[1], "999999");
  // Still 0, so Efua's row was never started, while the failed row above it keeps the ID from the
  // file.
  EXPECT_EQ(IDs[2], "0");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Phones WHERE PhoneNumber = '0201 000 002'"), "0");
  // An open transaction left behind by the failure would draw later statements on this connection
  // into it.
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
  // The step can run again once the row is put right.
  EXPECT_TRUE(Panel->btnImportFarmers->Enabled());
}

// The stand-in for the portrait service: "/p/<name>" answers the JPEG, counting requests.
class TLMPortraitServer {
 public:
  explicit TLMPortraitServer(std::string aJPEG) : FJPEG(std::move(aJPEG)) {}
  std::u16string URL(const std::string& aPath) const { return Utf8ToUtf16(FServer.URL(aPath)); }
  // Returns a copy made under the lock, so the caller can compare it while the server may still be
  // adding requests.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FRequests;
  }

 private:
  // The path is recorded before the reply goes out, so once a client has its picture the request
  // is already in the list. Any path gets the same JPEG; only the recorded path tells requests
  // apart.
  void Answer(int Client, const TLoopbackHttpRequest& Request) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FRequests.push_back(Request.Path);
    }
    TLoopbackHttpServer::Send(Client, TLoopbackHttpServer::Head("200 OK", FJPEG.size(), "image/jpeg") + FJPEG);
  }
  std::string FJPEG;
  std::mutex FLock;
  std::vector<std::string> FRequests;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // picture, the lock and the list its handler uses exist before the server and outlast it.
  TLoopbackHttpServer FServer{[this](int Client, const TLoopbackHttpRequest& Request) { Answer(Client, Request); }};
};

TEST_F(ZTSysLMCSVImportTest, PortraitsAreFetchedSkippedRefusedAndStoredByName) {
  // The picture is expected beside the test program, not in the working directory, so the test can
  // be started from anywhere.
  const std::string JPEG =
      LMReadFile((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ZTLogo.jpg").string());
  // An unread file would give an empty string, and the later comparison of the saved portrait
  // would then say little.
  ASSERT_GT(JPEG.size(), 100u);
  TLMPortraitServer Server(JPEG);
  std::u16string Closed;
  {
    // This server lives only to the end of the block. Its address is kept, but by the time of the
    // download nothing answers there.
    TLMPortraitServer Gone(JPEG);
    Closed = Gone.URL("/p/gone.jpg");
  }
  // Kofi (3) has his portrait already; Esi's (4) is on a port nothing listens on; Ama's (2) is fetched;
  // a fourth row's name would leave the image folder.
  std::ofstream(ImageFolder + "/3-kofi.jpg", std::ios::binary) << JPEG;
  WriteStoreFile("portraits.csv",
                 "2,Riverside,Ama,Mensah,,Female,1975-04-12,,,2026-10-21,North,5.8,-0.3,2,2,4," +
                     U8(Server.URL("/p/ama.jpg")) + ",ama.jpg\r\n"
                     "3,Riverside,Kofi,Boateng,,Male,1968-11-02,,,2026-10-21,North,5.8,-0.3,2,2,4," +
                     U8(Server.URL("/p/kofi.jpg")) + ",kofi.jpg\r\n"
                     "4,Hilltop,Esi,Owusu,,Female,1982-07-30,,,2026-10-21,North,5.8,-0.3,2,2,4," + U8(Closed) +
                     ",esi.jpg\r\n"
                     "1,Hilltop,Bad,Name,,Female,1982-07-30,,,2026-10-21,North,5.8,-0.3,2,2,4," +
                     U8(Server.URL("/p/x.jpg")) + ",../x.jpg\r\n");
  MakePanel();
  ImportRaw("portraits.csv", u"4 rows read from \"portraits.csv\", 0 without a society", false);
  PassIntegrity();
  // The integrity test has enabled this button, but the click only shows a message until a
  // download has been run.
  ScriptedDialogs().Expect(dkMessage, u"Please download images from internet prior to this step");
  Click(Panel->btnImportImages);
  ImportFarmers(u"Farmer Data Import Complete: 1 new and 3 updated farmers and 0 phone numbers.\r4 records in total.");
  // The fourth row came with ID 1 and was given a new one by the farmer import. The messages below
  // name that ID, so it has to be read after the import.
  const std::string BadID = Grid(u"ID")[3];

  ScriptedDialogs().Expect(dkMessage, u"Start from First Record in the List?").Result = mrYes;
  // The questions and messages come in row order. Ama and Kofi cause none, Esi's failure is
  // reported, and the run still goes on to the fourth row.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysLMDownloadFailed, 4, std::u16string(u"esi.jpg")));
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysLMPortraitNameRefused, std::u16string(u"../x.jpg"),
                                                   std::stoi(BadID)));
  ScriptedDialogs().Expect(dkMessage, u"If all Images downloaded successfully, please now click \"Import Images\"");
  Click(Panel->btnDownloadImages);
  ScriptedDialogs().VerifyAllUsed();
  // Kofi's portrait is skipped because 3-kofi.jpg is there, and the refused name is turned down
  // before anything is requested. Files are saved as the farmer's ID, a hyphen and the given name,
  // as in 2-ama.jpg.
  EXPECT_EQ(Server.Requests(), std::vector<std::string>{"/p/ama.jpg"});
  EXPECT_EQ(LMReadFile(ImageFolder + "/2-ama.jpg"), JPEG);
  EXPECT_FALSE(std::filesystem::exists(ImageFolder + "/4-esi.jpg"));
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/x.jpg"));
  EXPECT_NE(MessageLogText().find(u"Download process failed on record <b>ID 4, JPG: \"esi.jpg\"</b>"),
            std::u16string::npos);
  // The flag means that a download run was completed, not that every picture arrived: it is set
  // here despite one failure and one refusal.
  EXPECT_TRUE(Panel->ImagesDownloadedFromInternet);
  ScriptedDialogs().Expect(dkMessage, u"Images have already been downloaded");
  Click(Panel->btnDownloadImages);

  // Of four rows, two have a file to import. Esi's is missing after the failed download, and the
  // refused name is checked again here rather than trusted from the earlier step.
  ScriptedDialogs().Expect(dkMessage,
                           u"Some issues found in the process: \r\nProblem importing \"esi.jpg\" No File?\r\n" +
                               FormatValues(ZTSysLMPortraitNameRefused, std::u16string(u"../x.jpg"), std::stoi(BadID)) +
                               u"\r\n2 image-files imported in 4 rows of data.");
  Click(Panel->btnImportImages);
  ScriptedDialogs().VerifyAllUsed();
  // Kofi's picture was never downloaded in this run, yet it is stored like Ama's: the import goes
  // by the files in the folder. The name is put together from first name, last name and zone.
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name, Description, CAST(Preferred AS VARCHAR(5)) FROM Images ORDER BY ID"),
            (std::vector<std::string>{"People|2|Ama Mensah (Riverside)|Farmer Portrait|TRUE",
                                      "People|3|Kofi Boateng (Riverside)|Farmer Portrait|TRUE"}));
}

}  // namespace
}  // namespace kvr::test
