// Backing the framework's two databases up to the "BackUp" store: the questions, the files, the log
// entry, the restore of what was saved, and the names that are refused.
#include "framework/data/fwbackup.h"
#include "tests/framework/data/fw_dataupdatefixture.h"

namespace kvr::test {
namespace {

// Each test starts connected, with an empty "BackUp" store whose folder is kept in Store, so a
// listing of that folder shows exactly what a backup wrote.
class BackupTest : public DataUpdateTest {
 protected:
  void SetUp() override {
    DataUpdateTest::SetUp();
    ConnectLocal();
    // A fatal failure in SetUp makes gtest skip the test body, so nothing below runs without a
    // connection.
    ASSERT_TRUE(DatabaseConnected);
    Store = StoreFolder("backup");
    CreateStore(u"BackUp", Store);
  }
  // Answers the two questions: Yes, then aName (the proposal when empty).
  void AnswerBackup(const std::u16string& aName) {
    ScriptedDialogs().Expect(dkMessage, u"Backup database now? May take some time!").Result = mrYes;
    ScriptedDialogs().Expect(dkInput, u"Enter Name:").Value = aName;
  }
  std::string Store;
};

TEST_F(BackupTest, BacksUpBothDatabasesUnderTheProposedNameAndRestoresTheirRows) {
  const std::u16string Name = ProposedBackupName(u"Data", Clock().Now());
  EXPECT_EQ(U8(Name), "Data-BU-" + Today());
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Freedonia', 'FRE')");
  AnswerBackup(Name);
  DBObject()->BackupDatabase();
  const std::string N = U8(Name);
  // Both names share the prefix N, and '-' (0x2D) sorts before '.' (0x2E), so the SysDB file is
  // expected first.
  EXPECT_EQ(FilesIn(Store), (std::vector<std::string>{N + "-SysDB.KVRBkp", N + ".KVRBkp"}));
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0].Class, "SectionHeading");
  EXPECT_EQ(Log[0].Text,
            "DATABASE BACKUP COMPLETE: <br>Database \"Data\" and \"SystemDB\" backed up. to the Database "
            "Store \"Backup\" with the names: \"" +
                N + ".KVRBkp\" and \"" + N + "-SysDB.KVRBkp\"");
  // The timed message gives the bare backup names, while the log entry above adds the .KVRBkp
  // extension.
  EXPECT_EQ(LastTimedMessage(),
            "DONE: Database \"Data\" and \"SystemDB\" backed up to the Database Store \"Backup\" "
            "with the names: \"" +
                N + "\" and \"" + N + "-SysDB\" ...");

  // Changed afterwards, then restored: the rows of the backup come back in both databases.
  Run(u"DELETE FROM Countries");
  // The value 5 differs from the 100000000 expected at the end, so only a real restore of SystemDB
  // can satisfy that check.
  Run(u"UPDATE SystemDB.UIDGenerator SET UID = 5");
  // The framework's own connection is dropped first; the restore runs in a separate administrator
  // session, which is closed and freed before the engine is closed and the framework reconnects.
  DBObject()->Disconnect();
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(u"Restorer");
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  Session->SetLocalConfigPath(ConfigPath());
  Session->Open();
  Session->Execute(u"RESTORE DATABASE \"Data\" FROM \"" + Name + u"\" IN STORE \"BackUp\" INCLUDE CATALOG");
  Session->Execute(u"RESTORE DATABASE \"SystemDB\" FROM \"" + Name +
                   u"-SysDB\" IN STORE \"BackUp\" INCLUDE CATALOG");
  Session->Close();
  Session.reset();
  GlobalEngine()->Close();
  ConnectLocal();
  EXPECT_EQ(Rows(u"SELECT Name, Code FROM Countries"), std::vector<std::string>{"Freedonia|FRE"});
  EXPECT_EQ(Rows(u"SELECT UID FROM SystemDB.UIDGenerator"), std::vector<std::string>{"100000000"});
}

TEST_F(BackupTest, NoOrACancelledNameDoesNothing) {
  // No name question is scripted for this round, because answering No must end the backup at the
  // first dialog.
  ScriptedDialogs().Expect(dkMessage, u"Backup database now? May take some time!").Result = mrNo;
  DBObject()->BackupDatabase();
  ScriptedDialogs().Expect(dkMessage, u"Backup database now? May take some time!").Result = mrYes;
  ScriptedDialogs().Expect(dkInput, u"Enter Name:").Accept = false;
  DBObject()->BackupDatabase();
  EXPECT_TRUE(FilesIn(Store).empty());
  EXPECT_TRUE(Log.empty());
}

TEST_F(BackupTest, ANameThatLeavesTheStoreOrIsBlankIsRefused) {
  // These cover a parent folder, both kinds of slash, blanks only, and two dots inside a name that
  // has no separator at all.
  const std::u16string Names[] = {u"../Escaped", u"sub/Name", u"back\\slash", u"  ", u"a..b"};
  for (const std::u16string& Name : Names) {
    EXPECT_FALSE(ValidBackupName(Name)) << U8(Name);
    AnswerBackup(Name);
    // Queued after the two answers, since the refusal is shown only once the name has been
    // entered.
    ScriptedDialogs().Expect(dkMessage, InvalidBackupNameMessage(Name));
    DBObject()->BackupDatabase();
  }
  EXPECT_TRUE(ValidBackupName(u"Data-BU-2026-12-20 \"quoted\""));
  EXPECT_TRUE(FilesIn(Store).empty());
  // A file written for "../Escaped" would land here as a second entry next to the store's folder.
  EXPECT_TRUE(FilesIn(Folder.Path() + "/stores").size() == 1u) << "nothing written beside the store";
  EXPECT_TRUE(Log.empty());
}

TEST_F(BackupTest, AQuoteInTheNameStaysInsideTheName) {
  const std::u16string Name = u"Odd\" name";
  AnswerBackup(Name);
  DBObject()->BackupDatabase();
  EXPECT_EQ(FilesIn(Store), (std::vector<std::string>{"Odd\" name-SysDB.KVRBkp", "Odd\" name.KVRBkp"}));
}

TEST_F(BackupTest, AFailedBackupIsShownAndNotLogged) {
  Run(u"DROP STORE \"BackUp\"");
  AnswerBackup(u"Nowhere");
  // The engine's own text for the missing store, whatever it is, in a message box.
  std::u16string Error;
  try {
    DBObject()->Sess()->Execute(
        u" BACKUP DATABASE \"SystemDB\"  as \"Nowhere-SysDB\" to STORE \"BackUp\" INCLUDE CATALOG ");
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  // An empty text would mean the direct statement did not throw, leaving no error to compare the
  // dialog with.
  ASSERT_FALSE(Error.empty());
  ScriptedDialogs().Expect(dkMessage, Error);
  DBObject()->BackupDatabase();
  EXPECT_TRUE(Log.empty());
}

}  // namespace
}  // namespace kvr::test
