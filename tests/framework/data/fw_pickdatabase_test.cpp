// Picking a database in the database-settings dialog: filled from "DatabaseSettings.ini" (an older file's
// clear password still read), connected on Apply, and the file written back private with the password
// scrambled.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/dialogs/uInputForms.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/uistdctrls.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace kvr::test {
namespace {

using PickDatabaseTest = FrameworkDBTest;

TEST_F(PickDatabaseTest, AppliedChoiceConnectsAndIsSavedScrambled) {
  const std::string File = U8(DatabaseSettingsFileName());
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  {
    std::ofstream Out(File, std::ios::binary);
    Out << "[]\r\nDatabaseName=Data\r\nConfigFolder=" << U8(ConfigPath()) << "\r\nLoginPassword="
        << U8(KVRDefaultAdminPassword) << "\r\nRemotePort=12010\r\nRemoteAddress=\r\n";
  }
  chmod(File.c_str(), 0644);
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    EXPECT_EQ(U8(F.DatabaseName()), "Data");
    EXPECT_EQ(U8(F.DBPassword()), U8(KVRDefaultAdminPassword));
    EXPECT_EQ(U8(F.ConfigFolder()), U8(ConfigPath()));
    EXPECT_TRUE(F.CloseButton->Enabled());
    Click(F.CloseButton);
  });
  DBObject()->PickDatabase();
  ASSERT_TRUE(DatabaseConnected);
  EXPECT_EQ(U8(DBObject()->ConnectionDetails()), U8(ConfigPath()));
  std::ifstream In(File, std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Text.find(U8(KVRDefaultAdminPassword)), std::string::npos) << Text;
  EXPECT_NE(Text.find("LoginPassword=kvrenc:"), std::string::npos) << Text;
  struct stat Info {};
  ASSERT_EQ(stat(File.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // The scrambled value reads back; a cancelled pick keeps the connection.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    EXPECT_EQ(U8(F.DBPassword()), U8(KVRDefaultAdminPassword));
    Click(F.CancelButton);
  });
  DBObject()->PickDatabase();
  EXPECT_TRUE(DatabaseConnected);
  FreeDBObject();
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    EXPECT_EQ(U8(F.DBPassword()), U8(KVRDefaultAdminPassword));
    Click(F.CancelButton);
  });
  DBObject()->PickDatabase();
  EXPECT_FALSE(DatabaseConnected);
}

}  // namespace
}  // namespace kvr::test
