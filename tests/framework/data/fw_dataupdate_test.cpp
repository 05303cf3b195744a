// One data update in the foreground: the download store it picks, the progress entries, replication
// from an office database to a server database, the refusal for a client of a server elsewhere, the
// in-progress flag and its notification; the upgrade check and forcing a row into the next update.
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "framework/model/fwbolist.h"
#include "tests/framework/data/fw_dataupdatefixture.h"
#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

class ForegroundUpdateTest : public DataUpdateTest {
 protected:
  void TearDown() override {
    FreeBusObjList();
    DataUpdateTest::TearDown();
  }
  // The office: connected locally with "Uploads" and one download store of the exchange folders.
  void ConnectOffice(const std::u16string& aDownloadStore) {
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    CreateStore(u"Uploads", StoreFolder("office-up"));
    CreateStore(aDownloadStore, StoreFolder("office-down"));
  }
  // The in-progress flag as the log saw it while each entry was written.
  void WatchInProgress() {
    DBHooks().AddToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass) {
      Log.push_back({U8(aClass), U8(aText), ""});
      InProgressWhileLogging.push_back(DBObject()->UpdateInProgress());
    };
  }
  std::vector<bool> InProgressWhileLogging;
};

TEST_F(ForegroundUpdateTest, WithoutDownloadFilesItStillRunsTheUpdateAndReportsNothingProcessed) {
  // No "ServerDownloads": the update reads "CloudDownloads".
  ConnectOffice(u"CloudDownloads");
  EXPECT_EQ(U8(DownloadSource()), "Cloud");
  WatchInProgress();
  DBObject()->UpdatesExecute();
  const std::string When = "<when>";
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "SectionStart: Starting data update with server: " + When + "</h3>",
                "Trying: No downloads to process, no new data ... uploads still to come",
                "Success: Finished data updates: " + When + "<br>  no uploads processed, no new data.",
                "SectionEnd: Updates Complete"}));
  EXPECT_EQ(LastTimedMessage(), "Updates Complete");
  EXPECT_EQ(InProgressWhileLogging, (std::vector<bool>{true, true, true, true}));
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
  EXPECT_TRUE(NotifiedOnMainThread);
  // Updates_Execute ran: it published the tables, so a change now waits for the next update.
  EXPECT_TRUE(WaitingChanges().empty());
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Freedonia', 'FRE')");
  EXPECT_EQ(WaitingChanges(), std::vector<std::string>{"Countries|1|1"});
}

TEST_F(ForegroundUpdateTest, EveryEarlyStopClearsTheFlag) {
  // Neither download store exists: the store cannot be set, nothing runs.
  ConnectLocal();
  CreateStore(u"Uploads", StoreFolder("office-up"));
  std::u16string Error;
  try {
    DBObject()->DB()->Execute(u" SET FILES STORE TO \"CloudDownloads\" ");
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  ScriptedDialogs().Expect(dkMessage,
                           u"Unable to connect to the \"CloudDownloads\" Store to access\rupdate files. "
                           u"Please check your internet connection and check\rthe Server is running "
                           u"correctly.FULL ERROR MESSAGE: \r" +
                               Error);
  WatchInProgress();
  DBObject()->UpdatesExecute();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "SectionStart: Starting data update with server: <when></h3>",
                            "Trying: No downloads to process, no new data ... uploads still to come"}));
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
  EXPECT_TRUE(WaitingChanges().empty()) << "Updates_Execute did not run";
}

TEST_F(ForegroundUpdateTest, AFailedDatabaseUpdateIsLoggedAndClearsTheFlag) {
  ConnectOffice(u"CloudDownloads");
  Run(u"DROP PROCEDURE Updates_Execute");
  const std::u16string Script = UpdatesExecuteScript(0);
  std::u16string Error;
  try {
    DBObject()->DB()->ExecuteScript(Script);
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  ScriptedDialogs().Expect(dkMessage, u"Exec Script caused error: " + Error + u" \rRunning SQL: \r" + Script);
  WatchInProgress();
  DBObject()->UpdatesExecute();
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[2].Class, "MajorError");
  EXPECT_EQ(Log[2].Text, "Update Failed: <br>" + U8(Error));
  EXPECT_EQ(InProgressWhileLogging, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
}

TEST_F(ForegroundUpdateTest, AClientOfAServerElsewhereIsOnlyTold) {
  DBObject()->CreateRemoteDatabaseComponents(u"192.0.2.1", u"Data", u"Data", KVRDefaultAdminPassword, u"",
                                             12010, u"Administrator", fwBuiltInSignature);
  ScriptedDialogs().Expect(dkMessage, fwAlreadyOnServer);
  DBObject()->UpdatesExecute();
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(Notified.empty());
  EXPECT_FALSE(DBObject()->UpdateInProgress());
}

TEST_F(ForegroundUpdateTest, ARowInsertedInTheOfficeReachesTheServerDatabase) {
  // Update files carry the character set they were written under: both installations use Unicode, as
  // the server does.
  InstallDatabases(Folder.Path() + "/office", "config", 1);
  DBObject()->SetCharacterSet(1);
  DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword,
                      Utf8ToUtf16(Folder.Path() + "/office/config/"), 0, u"Administrator",
                      fwBuiltInSignature);
  ASSERT_TRUE(DatabaseConnected);
  // Exchange folders: the office uploads where the server downloads from, and the other way round.
  CreateStore(u"Uploads", StoreFolder("office-up"));
  CreateStore(u"ServerDownloads", StoreFolder("office-down"));
  EXPECT_EQ(U8(DownloadSource()), "Server");
  DBObject()->UpdatesExecute();
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Freedonia', 'FRE')");
  Log.clear();
  DBObject()->UpdatesExecute();
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[2].Text.substr(Log[2].Text.find("<br>")),
            "<br>  1 upload(s) totalling 0.00 megabyte(s) processed");
  const std::vector<std::string> Uploaded = FilesIn(StoreFolder("office-up"));
  ASSERT_EQ(Uploaded.size(), 1u);
  EXPECT_TRUE(Uploaded[0].ends_with(".KVRUpd")) << Uploaded[0];
  EXPECT_TRUE(WaitingChanges().empty()) << "the change went out with the update";
  // What the status window lists of the stores: the waiting file, and the change it carries.
  const std::vector<TfwStoreFile> Files = UpdateFilesOfStore(u"Uploads");
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_EQ(U8(Files[0].Name), Uploaded[0]);
  EXPECT_EQ(Files[0].Size,
            static_cast<int64_t>(std::filesystem::file_size(StoreFolder("office-up") + "/" + Uploaded[0])));
  EXPECT_GT(Files[0].CreatedOn, 0);
  const TfwUpdateFilesSize Size = UpdateFilesSize(Files);
  EXPECT_EQ(Size.Count, 1);
  EXPECT_DOUBLE_EQ(Size.Kilobytes(), Files[0].Size / 1000.0);
  EXPECT_TRUE(UpdateFilesOfStore(u"ServerDownloads").empty());
  EXPECT_THROW(UpdateFilesOfStore(u"NoSuchStore"), std::exception);
  DBObject()->DB()->ExecuteScript(u"SCRIPT BEGIN CALL Updates_LogUpdatesSaved(); END");
  EXPECT_EQ(Rows(u"SELECT StoreName, FileName, TableName, \"Count\", IDs FROM UpdatesSavedSummary"),
            std::vector<std::string>{"Uploads|" + Uploaded[0] + "|Countries|1|1"});
  DBObject()->Disconnect();

  InstallDatabases(Folder.Path() + "/srv", "config", 1);
  std::filesystem::create_directories(Folder.Path() + "/srv/tmp");
  TServerProcess Server(Folder.Path() + "/srv");
  ASSERT_GT(Server.Port(), 0);
  DBObject()->SetCharacterSet(1);
  DBObject()->Connect(u"127.0.0.1", u"Data", u"Data", KVRDefaultAdminPassword, u"", Server.Port(),
                      u"Administrator", fwBuiltInSignature);
  ASSERT_TRUE(DatabaseConnected);
  CreateStore(u"Uploads", StoreFolder("office-down"));
  CreateStore(u"CloudDownloads", StoreFolder("office-up"));
  EXPECT_TRUE(Rows(u"SELECT Name FROM Countries").empty());
  Log.clear();
  DBObject()->UpdatesExecute();
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[1].Text, "1 download(s) totalling 0.00 megabyte(s) to process ... uploads still to come");
  EXPECT_EQ(Rows(u"SELECT ID, Name, Code FROM Countries"), std::vector<std::string>{"1|Freedonia|FRE"});
  EXPECT_EQ(FilesIn(StoreFolder("office-up")), std::vector<std::string>{Uploaded[0] + ".Old"})
      << "a loaded file is not loaded again";
  DBObject()->Disconnect();
  EXPECT_EQ(Server.Stop(), 0);
}

// ---- The upgrade check ----

class UpgradeCheckTest : public ForegroundUpdateTest {
 protected:
  // "ZTSys.EXE" in the "ServerDownloads" folder, aDays newer than the running program file.
  void OfferProgram(double aDays) {
    const std::string Path = StoreFolder("office-down") + "/ZTSys.EXE";
    std::ofstream(Path) << "program";
    struct stat Program {};
    ASSERT_EQ(stat("/proc/self/exe", &Program), 0);
    const time_t When = Program.st_mtime + static_cast<time_t>(aDays * 86400);
    utimbuf Times{When, When};
    ASSERT_EQ(utime(Path.c_str(), &Times), 0);
  }
};

inline constexpr char16_t UpgradeMessage[] =
    u"A check of your Cloud Download Store shows there is a new version of your App available on the cloud.\r"
    u"Please run the \"Quorra Upgrader\" program, and follow the instructions for downloading this new "
    u"version.\r"
    u"You will have to fully exit from this program before you do this.";

TEST_F(UpgradeCheckTest, AProgramMoreThanTwoDaysNewerIsAnnouncedOncePerObject) {
  ConnectOffice(u"ServerDownloads");
  OfferProgram(1);
  DBObject()->TestForUpgrades();
  EXPECT_TRUE(DBObject()->HaveTestedForUpgrades);
  // Checked once: a newer file now makes no difference to this object.
  OfferProgram(3);
  DBObject()->TestForUpgrades();
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  DBObject()->Disconnect();
  FreeDBObject();
  ConnectLocal();
  ScriptedDialogs().Expect(dkMessage, UpgradeMessage);
  DBObject()->TestForUpgrades();
  DBObject()->TestForUpgrades();
}

TEST_F(UpgradeCheckTest, WithoutTheDownloadStoreOrWhileDisconnectedNothingIsChecked) {
  DBObject()->TestForUpgrades();
  EXPECT_FALSE(DBObject()->HaveTestedForUpgrades);
  ConnectLocal();
  DBObject()->TestForUpgrades();
  EXPECT_TRUE(DBObject()->HaveTestedForUpgrades);
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
}

// ---- Forcing a row into the next update ----

TEST_F(ForegroundUpdateTest, AForcedRowGoesOutWithTheNextUpdateOnlyForATableWithABusinessObject) {
  ConnectOffice(u"CloudDownloads");
  DBObject()->UpdatesExecute();
  Run(u"INSERT INTO Comments (LinkTable, LinkID, Comment, DateCreated) VALUES ('Staff', 1, 'x', "
      u"TIMESTAMP '2026-12-20 10:00:00')");
  Run(u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Staff', 1, 'Staff', 2)");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Comments', 'N')");
  // Saved by the next update: nothing waits then.
  DBObject()->UpdatesExecute();
  ASSERT_TRUE(WaitingChanges().empty());
  // Links has no business object: nothing changes (it has no DateCreated either, which would fail).
  DBObject()->ForceRecordUpdate(u"Links", 1);
  EXPECT_TRUE(WaitingChanges().empty());
  ASSERT_NE(BusObjList().CreateBO(u"Comments"), nullptr);
  // The exact table name only.
  DBObject()->ForceRecordUpdate(u"comments", 1);
  EXPECT_TRUE(WaitingChanges().empty());
  DBObject()->ForceRecordUpdate(u"Comments", 1);
  EXPECT_EQ(Rows(u"SELECT DateCreated FROM Comments WHERE ID = 1"),
            std::vector<std::string>{"2026-12-20 10:00:01"});
  EXPECT_EQ(WaitingChanges(), std::vector<std::string>{"Comments|1|1"});
}

}  // namespace
}  // namespace kvr::test
