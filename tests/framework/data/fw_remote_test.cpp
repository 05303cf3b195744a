// The database object as a client of the database server program on loopback: the connection, its
// details, the settings store over it, and the disconnect.
#include "tests/framework/data/fw_dbfixtures.h"

#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

using RemoteDBObjectTest = FrameworkDBTest;

TEST_F(RemoteDBObjectTest, ConnectsToTheServerAndDisconnects) {
  InstallDatabases(Folder.Path() + "/srv", "config", 1);
  std::filesystem::create_directories(Folder.Path() + "/srv/tmp");
  TServerProcess Server(Folder.Path() + "/srv");
  ASSERT_GT(Server.Port(), 0);
  DBObject()->SetCharacterSet(1);
  DBObject()->Connect(u"127.0.0.1", u"Data", u"Data", KVRDefaultAdminPassword, u"", Server.Port(), u"Administrator",
                      fwBuiltInSignature);
  ASSERT_TRUE(DatabaseConnected);
  EXPECT_EQ(U8(DBObject()->ConnectionDetails()), "IP: 127.0.0.1 Port: " + Server.PortText() + " DBName: Data");
  EXPECT_EQ(U8(DBObject()->IPAddress()), "127.0.0.1");
  SysIni()->WriteString(u"Globals", u"Remote", u"yes", false);
  EXPECT_EQ(U8(SysIni()->ReadString(u"globals", u"remote", u"", false)), "yes");
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT UID() AS Next");
  ASSERT_TRUE(Q->DataPresent());
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 100000000);
  DBObject()->Disconnect();
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_EQ(U8(ExecSQL(u"SELECT 1")), "Not connected to database, unable to run query");
  EXPECT_EQ(Server.Stop(), 0);
}

}  // namespace
}  // namespace kvr::test
