/*
 * Checks the CREATE and DROP texts, setters, defaults and stored form of stores. Most tests add a
 * store to the fixture's configuration through AddStore, set some fields and compare the whole
 * text, so a line too many or too few shows up. The stored form is written to a memory stream,
 * checked at its end byte by byte and loaded into a second store.
 */
#include "engine/catalog/kvrstore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog_fixtures.h"
#include "engine/catalog/kvrconfig.h"

namespace kvr {
namespace {

class StoresTest : public ::testing::Test {
 protected:
  TKVRStore* AddStore(std::u16string_view Name, int32_t Type) {
    // The pointer keeps the new store until Add has returned and is released only then, so a store
    // that Add refuses is freed here. After that the list owns it.
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Stores().GetNewObject(nullptr));
    auto* Store = static_cast<TKVRStore*>(Made.get());
    Store->SetName(Name);
    Store->SetStoreType(Type);
    // The slot is taken before the store joins the list; the first store gets 1, as the round-trip
    // test expects.
    Store->SetLockSlot(Config.GetNewStoreLockSlot());
    Config.Stores().Add(Store);
    Made.release();
    return Store;
  }
  TKVRConfig Config;
};

TEST_F(StoresTest, NewRemoteStoreWritesOnlyTheLinesItNeeds) {
  TKVRStore* Store = AddStore(u"Central", stRemote);
  Store->SetAddress(u"10.0.0.5");
  Store->SetUserName(u"sync");
  Store->SetPassword(u"pa'ss");
  Store->SetRemoteStore(u"Uploads");
  EXPECT_EQ(Store->GetCreateSQL(false, false, false),
            u"CREATE STORE \"Central\" AS\r\nREMOTE ADDRESS '10.0.0.5'\r\nPORT 12010\r\nUSER \"sync\"\r\n"
            u"PASSWORD '<Password>'\r\nSTORE \"Uploads\"");
  // With the third argument true the store keeps its name and its set of lines, but the strings
  // come out empty and the port as 0.
  EXPECT_EQ(Store->GetCreateSQL(false, false, true),
            u"CREATE STORE \"Central\" AS\r\nREMOTE ADDRESS ''\r\nPORT 0\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"");
  EXPECT_EQ(Store->GetDropSQL(false, false), u"DROP STORE \"Central\"");
}

TEST_F(StoresTest, OptionalRemoteLines) {
  TKVRStore* Store = AddStore(u"Far", stRemote);
  // The empty address makes the text fall back to HOST, and port 0 makes it name the SERVICE
  // instead of a PORT.
  Store->SetAddress(u"");
  Store->SetHostName(u"far.example");
  Store->SetPort(0);
  Store->SetService(u"kestrel");
  Store->SetUserName(u"u");
  Store->SetPassword(u"p");
  Store->SetRemoteStore(u"R");
  Store->SetSignature(u"OtherSignature");
  Store->SetEncrypted(true);
  Store->SetEncryptionPassword(u"other");
  Store->SetCompression(9);
  Store->SetTimeout(60);
  Store->SetPingInterval(15);
  Store->SetDescription(u"Far away");
  Store->SetAttributes(u"Kind=Cloud");
  EXPECT_EQ(Store->GetCreateSQL(false, false, false),
            u"CREATE STORE \"Far\" AS\r\nREMOTE HOST 'far.example'\r\nSERVICE 'kestrel'\r\nUSER \"u\"\r\nPASSWORD '<Password>'\r\n"
            u"STORE \"R\"\r\nSIGNATURE 'OtherSignature'\r\nENCRYPTED\r\nENCRYPTION PASSWORD '<Password>'\r\n"
            u"COMPRESSION 9\r\n"
            u"TIMEOUT 60\r\nPING 15\r\nDESCRIPTION 'Far away'\r\nATTRIBUTES 'Kind=Cloud'");
  // The real values still decide which lines appear, and only then are the strings emptied.
  // Compression, timeout and ping interval keep their numbers.
  EXPECT_EQ(Store->GetCreateSQL(false, false, true),
            u"CREATE STORE \"Far\" AS\r\nREMOTE HOST ''\r\nSERVICE ''\r\nUSER \"\"\r\nPASSWORD ''\r\n"
            u"STORE \"\"\r\nSIGNATURE ''\r\nENCRYPTED\r\nENCRYPTION PASSWORD ''\r\nCOMPRESSION 9\r\n"
            u"TIMEOUT 60\r\nPING 15\r\nDESCRIPTION ''\r\nATTRIBUTES ''");
  // The engine's defaults apart from letter case and trailing blanks, and a switched-off ping, are
  // left out.
  std::u16string Signature = KVRDefaultSignature;
  // Turns a to z into capitals by taking 32 off, so 'a' (97) becomes 'A' (65); other characters
  // stay as they are.
  for (char16_t& C : Signature) C = (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C;
  Store->SetSignature(Signature + u"  ");
  Store->SetEncryptionPassword(u"BRIGHTCANAL");
  Store->SetPing(false);
  const std::u16string Text = Store->GetCreateSQL(false, false, false);
  EXPECT_EQ(Text.find(u"SIGNATURE"), std::u16string::npos);
  EXPECT_EQ(Text.find(u"ENCRYPTION PASSWORD"), std::u16string::npos);
  EXPECT_EQ(Text.find(u"PING"), std::u16string::npos);
}

TEST_F(StoresTest, LocalAndUntypedStores) {
  TKVRStore* Local = AddStore(u"BackUp", stLocal);
  Local->SetPath(u"/var/backups");
  Local->SetInMemory(true);
  // Neither the in-memory setting nor the remote defaults, such as port 12010, show in the text of
  // a local store.
  EXPECT_EQ(Local->GetCreateSQL(false, false, false), u"CREATE STORE \"BackUp\" AS\r\nLOCAL PATH '/var/backups'");
  EXPECT_EQ(Local->GetCreateSQL(false, false, true), u"CREATE STORE \"BackUp\" AS\r\nLOCAL PATH ''");
  TKVRStore* Untyped = AddStore(u"None", 0);
  Untyped->SetDescription(u"d");
  EXPECT_EQ(Untyped->GetCreateSQL(false, false, false), u"CREATE STORE \"None\" AS\r\nDESCRIPTION 'd'");
}

TEST_F(StoresTest, SettersCompareExactly) {
  TKVRStore* Store = AddStore(u"S", stRemote);
  Store->SetPassword(u"secret");
  // The flag is reset so that it tells about the next call alone: the same password again must not
  // mark the configuration as modified, while a change of letter case must.
  Config.SetModified(false);
  Store->SetPassword(u"secret");
  EXPECT_FALSE(Config.Modified());
  Store->SetPassword(u"SECRET");
  EXPECT_EQ(Store->Password(), u"SECRET");
  EXPECT_TRUE(Config.Modified());
  Store->SetUserName(u"Sync");
  Store->SetUserName(u"sync");
  EXPECT_EQ(Store->UserName(), u"sync");
  Store->SetAddress(u"host ");
  EXPECT_EQ(Store->Address(), u"host ");
}

TEST_F(StoresTest, StoredFormRoundTripAndAssign) {
  TKVRStore* Store = AddStore(u"Central", stRemote);
  Store->SetHostName(u"h");
  Store->SetUserName(u"u");
  Store->SetPassword(u"p");
  Store->SetRemoteStore(u"r");
  Store->SetCompression(2);
  TKVRMemoryStream Stream(csAnsi);
  Store->Save(Stream, false);
  // The tail: UserName, Password, RemoteStore, LockSlot.
  const std::string Dump = HexDump(Stream);
  // These are 19 bytes, printed as 19 * 3 - 1 = 56 characters. Each string is a four-byte length,
  // low byte first, followed by one byte per character: 75, 70 and 72 are u, p and r. The last
  // four bytes are lock slot 1.
  EXPECT_EQ(Dump.substr(Dump.size() - 56), "01 00 00 00 75 01 00 00 00 70 01 00 00 00 72 01 00 00 00");
  Stream.SetPosition(0);
  TKVRStore Copy(&Config);
  Copy.Load(Stream);
  // Ending exactly at the end shows that Load reads as many bytes as Save wrote.
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_EQ(Copy.HostName(), u"h");
  EXPECT_EQ(Copy.Compression(), 2);
  EXPECT_EQ(Copy.Port(), 12010);
  EXPECT_EQ(Copy.LockSlot(), 1);
  EXPECT_TRUE(Copy.Ping());

  TKVRStore Assigned(&Config);
  Assigned.Assign(*Store, false);
  EXPECT_EQ(Assigned.RemoteStore(), u"r");
  EXPECT_EQ(Assigned.Signature(), KVRDefaultSignature);
  // Assign leaves the lock slot out, so a copy does not claim the slot of the store it was taken
  // from.
  EXPECT_EQ(Assigned.LockSlot(), 0);
}

TEST_F(StoresTest, NewStoresTakeTheEngineDefaults) {
  TKVRStore Store(&Config, nullptr);
  EXPECT_EQ(Store.EncryptionPassword(), KVRDefaultEncryptionPassword);
  EXPECT_EQ(Store.Signature(), KVRDefaultSignature);
  EXPECT_EQ(Store.Port(), 12010);
  EXPECT_EQ(Store.Compression(), 6);
  EXPECT_EQ(Store.Timeout(), 180);
  EXPECT_EQ(Store.PingInterval(), 30);
  EXPECT_EQ(Store.Address(), u"127.0.0.1");
  // Stores made for loading take every field from the stored form.
  TKVRStore Plain(&Config);
  EXPECT_TRUE(Plain.EncryptionPassword().empty());
  EXPECT_EQ(Plain.Port(), 0);
}

TEST(StoreTables, Names) {
  TKVRConfig Config;
  EXPECT_EQ(Config.Stores().GetTableName(), u"Stores");
  EXPECT_EQ(Config.Stores().GetTableDefinition()->Columns.size(), 21u);
  EXPECT_EQ(TKVRStoreFiles(nullptr).GetTableName(), u"Files");
  EXPECT_EQ(TKVRStoreFiles(nullptr).GetTableDefinition()->Indexes.size(), 3u);
  EXPECT_EQ(Config.TemporaryStore()->ID(), 1);  // a temporary store takes the list's own ID
  EXPECT_EQ(Config.Stores().GetMaxCount(), 4096);
}

}  // namespace
}  // namespace kvr
