// INI texts in memory, the settings store in the system database and the global settings: what each
// keeps, where it saves, and what it answers while the database is not connected.
#include "tests/framework/data/fw_dbfixtures.h"

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlstream.h"
#include "platform/settings/setinifile.h"

#include <fstream>
#include <iterator>

namespace kvr::test {
namespace {

using MemIniTest = FrameworkDBTest;

TEST_F(MemIniTest, TextRoundTripsAndTypedReadsTakeHex) {
  TfwMemIni Ini;
  // The text mixes CRLF, a lone LF and a lone CR as line ends. Writing it back gives CRLF
  // throughout, drops the comment and the blanks around the equals sign, and puts an empty line
  // after each section.
  Ini.SetAsString(u"; a comment\r\n[A]\nx = 1\r[B]\r\ny=$64\r\nz=0x10\r\nw=abc");
  EXPECT_EQ(U8(Ini.AsString()), "[A]\r\nx=1\r\n\r\n[B]\r\ny=$64\r\nz=0x10\r\nw=abc\r\n\r\n");
  EXPECT_EQ(Ini.Sections(), (std::vector<std::u16string>{u"A", u"B"}));
  // Section and key are found whatever their case. The dollar prefix marks hex: $64 is 6 * 16 + 4
  // = 100, and 0x10 below is 16.
  EXPECT_EQ(Ini.ReadInteger(u"b", u"Y", 0), 100);
  EXPECT_EQ(Ini.ReadInteger(u"B", u"z", 0), 16);
  // Without a prefix, abc is not taken as hex, so the default comes back.
  EXPECT_EQ(Ini.ReadInteger(u"B", u"w", -3), -3);
  // Setting the whole text counts as a saved state; only the write that follows clears the flag.
  EXPECT_TRUE(Ini.Saved);
  Ini.WriteInteger(u"A", u"x", 2);
  EXPECT_FALSE(Ini.Saved);
  TfwMemIni Json;
  Json.DataStorageType = dstJSON;
  // The line break and the equals sign inside the string would be altered by INI parsing, so they
  // show that JSON text is kept character for character.
  const std::u16string Text = u"{\"a\": [1, 2],\n \"b\": \"x=y\"}";
  Json.SetAsString(Text);
  EXPECT_EQ(U8(Json.AsString()), U8(Text));
  const std::string File = Folder.Path() + "/j.json";
  Json.SaveToFile(Utf8ToUtf16(File));
  std::ifstream In(File, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()), U8(Text));
  // A file that cannot be written raises and the text stays unsaved.
  Ini.WriteInteger(u"A", u"x", 3);
  EXPECT_ANY_THROW(Ini.SaveToFile(Utf8ToUtf16(Folder.Path() + "/no/such/folder/x.ini")));
  EXPECT_FALSE(Ini.Saved);
}

TEST_F(MemIniTest, ConfigSettingsKeepTheTextWithoutARowAndSaveTheEverybodyRow) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  TfwMemIni Ini;
  Ini.SetAsString(u"[F]\r\nTop=5\r\n");
  // No row exists yet, so the text stays, but the section and element are remembered. The Save
  // call below takes no arguments and relies on them.
  Ini.LoadFromConfigSettings(u"F", u"FormSettings", false);
  EXPECT_EQ(Ini.ReadInteger(u"F", u"Top", 0), 5);
  Ini.WriteInteger(u"F", u"Top", 6);
  Ini.Save();
  EXPECT_TRUE(Ini.Saved);
  EXPECT_EQ(U8(SysIni()->ReadString(u"F", u"FormSettings", u"", false)), "[F]\r\nTop=6\r\n\r\n");
  DBObject()->SetAuthorID(3);
  // The row was saved for everybody, so a read for user 3 does not find it.
  EXPECT_EQ(U8(SysIni()->ReadString(u"F", u"FormSettings", u"none", true)), "none");
  // This object was given neither section nor element, so Save has no row to address and must
  // raise.
  TfwMemIni Unnamed;
  try {
    Unnamed.Save();
    ADD_FAILURE() << "saved without a section";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()),
              "Attempt to save settings to ConfigurationSettings table, without setting \"Section\" or \"Element\" "
              "fields.");
  }
  // Resources and business objects rows.
  Run(u"INSERT INTO Resources (Name) VALUES ('R1')");
  Run(u"INSERT INTO BusinessObjects (Name) VALUES ('Staff')");
  TfwMemIni Res;
  Res.SetAsString(u"[P]\r\nA=1\r\n");
  // The number is the ID of the row inserted above, followed by the column and the table that hold
  // the text.
  Res.SaveToTable(1, u"ObjectProperties", u"Resources");
  TfwMemIni Back;
  Back.LoadFromTable(1, u"ObjectProperties", u"Resources");
  EXPECT_EQ(Back.ReadInteger(u"P", u"A", 0), 1);
  Back.SaveToBusinessObjects(u"Staff");
  TfwMemIni Bo;
  Bo.LoadFromBusinessObjects(u"Staff");
  EXPECT_EQ(Bo.ReadInteger(u"P", u"A", 0), 1);
  // Loading by name also fills in the ID of the row that was found.
  EXPECT_EQ(Bo.ID, 1);
  DBObject()->Disconnect();
  TfwMemIni Offline;
  // Loading from a table raises when disconnected, unlike the settings store, which answers with
  // defaults.
  EXPECT_ANY_THROW(Offline.LoadFromTable(1, u"ObjectProperties", u"Resources"));
}

using SettingsStoreTest = FrameworkDBTest;

TEST_F(SettingsStoreTest, EverybodyAndUserRowsStayApart) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  TfwSysIni& S = *SysIni();
  // The last argument picks the row: false addresses the everybody row, stored with StaffID 0, and
  // true the row of the current author ID.
  S.WriteString(u"Globals", u"X", u"all", false);
  DBObject()->SetAuthorID(7);
  S.WriteString(u"Globals", u"X", u"mine", true);
  EXPECT_EQ(U8(S.ReadString(u"GLOBALS", u"x", u"", false)), "all");
  EXPECT_EQ(U8(S.ReadString(u"GLOBALS", u"x", u"", true)), "mine");
  EXPECT_EQ(U8(S.ReadString(u"Globals", u"Y", u"dflt", true)), "dflt");
  // Another user logs on: no fallback to user 7's row nor to the everybody row.
  DBObject()->SetAuthorID(8);
  EXPECT_EQ(U8(S.ReadString(u"Globals", u"X", u"none", true)), "none");
  // The deletions further down act on the current user, so user 7 has to be active again.
  DBObject()->SetAuthorID(7);
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT StaffID, \"Value\" FROM SystemDB.ConfigurationSettings ORDER BY StaffID");
  EXPECT_EQ(U8(Q->DataToString(false, u'|')), "0|all\r\n7|mine\r\n");
  struct {
    const char16_t* Stored;
    bool Read;
  } Booleans[] = {{u"1", true}, {u"0", false}, {u"2", false}};
  for (const auto& B : Booleans) {
    S.WriteString(u"B", u"Flag", B.Stored, false);
    // The default passed is the opposite of the expected answer, so a read that merely fell back
    // to it would fail. Of the three texts only 1 reads as true; 2 does not.
    EXPECT_EQ(S.ReadBool(u"B", u"Flag", !B.Read, false), B.Read) << U8(B.Stored);
  }
  S.WriteInteger(u"B", u"N", 42, false);
  EXPECT_EQ(S.ReadInteger(u"B", u"N", 0, false), 42);
  // The stored text is "all". The store raises on a value that is no number, where the in-memory
  // INI returns the default.
  EXPECT_THROW(S.ReadInteger(u"Globals", u"X", 0, false), EConvertError);
  // Floats, dates and date-times come back as written; a missing one is the default.
  S.WriteFloat(u"B", u"F", 2.5, false);
  EXPECT_EQ(S.ReadFloat(u"B", u"F", 0, false), 2.5);
  EXPECT_EQ(S.ReadFloat(u"B", u"None", 1.25, false), 1.25);
  const double Day = EncodeDate(2024, 3, 7);
  const double Moment = Day + EncodeTime(9, 30, 15, 0);
  // A full moment is passed on purpose: WriteDate keeps the day and drops 09:30:15, so reading it
  // back gives exactly Day.
  S.WriteDate(u"B", u"D", Moment, false);
  S.WriteDateTime(u"B", u"T", Moment, false);
  EXPECT_EQ(U8(S.ReadString(u"B", u"D", u"", false)), "2024-03-07");
  EXPECT_EQ(S.ReadDate(u"B", u"D", 0, false), Day);
  // The tolerance is in days: 1e-8 of 86400 seconds is a little under one millisecond.
  EXPECT_NEAR(S.ReadDateTime(u"B", u"T", 0, false), Moment, 1e-8);
  EXPECT_EQ(S.ReadDate(u"B", u"None", 42, false), 42);
  // DeleteKey removes that key's row of the current user, not rows whose value equals the key.
  S.WriteString(u"Globals", u"Other", u"X", true);
  S.DeleteKey(u"Globals", u"X");
  EXPECT_FALSE(S.ElementExists(u"Globals", u"X", true));
  EXPECT_TRUE(S.ElementExists(u"Globals", u"Other", true));
  EXPECT_TRUE(S.ElementExists(u"Globals", u"X", false));
  // EraseSection for everybody removes every user's rows.
  S.EraseSection(u"globals", false);
  EXPECT_FALSE(S.SectionExists(u"Globals", false));
  // User 7 still had the Other row here, so its absence shows that erasing for everybody reaches
  // personal rows too.
  EXPECT_FALSE(S.SectionExists(u"Globals", true));
  EXPECT_TRUE(S.SectionExists(u"B", false));
}

TEST_F(SettingsStoreTest, LongTextsRoundTripAndDisconnectedStoreAnswersDefaults) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  std::string Big;
  // Builds at least 1 MiB of numbered lines, so lost or swapped pieces would show. The two
  // accented and currency characters take two and three bytes in UTF-8, which makes text length
  // and byte length differ.
  for (int I = 0; Big.size() < 1024 * 1024; ++I) Big += "line " + std::to_string(I) + " \xC3\xA9\xE2\x82\xAC\r\n";
  TBytesStream In;
  In.WriteBuffer(Big.data(), static_cast<int64_t>(Big.size()));
  SysIni()->WriteCLOB(u"Big", u"Text", In, false);
  std::unique_ptr<TStream> Out = SysIni()->ReadCLOB(u"Big", u"Text", nullptr, false);
  ASSERT_NE(Out, nullptr);
  std::string Back(static_cast<size_t>(Out->Size()), '\0');
  Out->SetPosition(0);
  Out->ReadBuffer(Back.data(), Out->Size());
  // Compared as a boolean so that a failure prints the two sizes and not two texts of a megabyte
  // each.
  EXPECT_TRUE(Back == Big) << Back.size() << " vs " << Big.size();
  // Binary values live in the data database's Images table, written over on the second write.
  std::vector<uint8_t> Blob(300);
  // Multiples of 7 modulo 256 run through all byte values within 256 steps, so the 300 bytes
  // include zeros and values above 127.
  for (size_t I = 0; I < Blob.size(); ++I) Blob[I] = static_cast<uint8_t>(I * 7);
  TBytesStream BlobIn(Blob);
  SysIni()->WriteMemoryStream(u"Logo", u"Small", BlobIn);
  Blob[0] = 0xFF;
  TBytesStream BlobAgain(Blob);
  SysIni()->WriteMemoryStream(u"Logo", u"Small", BlobAgain);
  std::unique_ptr<TStream> BlobOut = SysIni()->ReadMemoryStream(u"Logo", u"Small", nullptr);
  ASSERT_NE(BlobOut, nullptr);
  EXPECT_EQ(dynamic_cast<TBytesStream&>(*BlobOut).Bytes(), Blob);
  // A missing binary value gives a null pointer, whereas a missing long text, further down, gives
  // an empty stream while connected.
  EXPECT_EQ(SysIni()->ReadMemoryStream(u"Logo", u"Missing", nullptr), nullptr);
  TfwQuery* Q = ExecQ();
  // The image name is the section and element joined together. A count of one shows that the
  // second write replaced the first.
  Q->RefreshData(u"SELECT COUNT(*) FROM Images WHERE Name = 'LogoSmall'");
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 1);
  Q->CloseUnprepare();
  std::unique_ptr<TStream> None = SysIni()->ReadCLOB(u"Big", u"Missing", nullptr, false);
  ASSERT_NE(None, nullptr);
  EXPECT_EQ(None->Size(), 0);
  TfwSysIni* Store = SysIni();
  // Only the flag is cleared and the connection itself is left alone, so setting it back allows a
  // look at what the store did meanwhile. The store pointer is fetched beforehand.
  DatabaseConnected = false;
  EXPECT_EQ(U8(Store->ReadString(u"Big", u"Text", u"dflt", false)), "dflt");
  Store->WriteString(u"Offline", u"X", u"1", false);
  EXPECT_EQ(Store->ReadCLOB(u"Big", u"Text", nullptr, false), nullptr);
  DatabaseConnected = true;
  // The write made while the flag was off was dropped, not kept for later.
  EXPECT_FALSE(Store->ElementExists(u"Offline", u"X", false));
}

TEST_F(SettingsStoreTest, DialogsReachTheDatabaseStoreWhileConnected) {
  // Not connected: the dialogs get a store that touches no database.
  SettingsStore().WriteString(u"Smtp", u"Host", u"offline.example", true);
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->SetAuthorID(7);
  EXPECT_EQ(&SettingsStore(), static_cast<TfwSettingsStore*>(SysIni()));
  // The host written before connecting is not carried over into the database.
  EXPECT_EQ(U8(SettingsStore().ReadString(u"Smtp", u"Host", u"none", true)), "none");
  SettingsStore().WriteString(u"Smtp", u"Host", u"smtp.mail.example", true);
  SettingsStore().WriteInteger(u"Smtp", u"Port", 587, true);
  EXPECT_EQ(U8(SysIni()->ReadString(u"SMTP", u"host", u"", true)), "smtp.mail.example");
  EXPECT_EQ(SysIni()->ReadInteger(u"Smtp", u"Port", 0, true), 587);
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT COUNT(*) FROM SystemDB.ConfigurationSettings WHERE StaffID = 7");
  // Host and port make two rows, both under the current user.
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 2);
  Q->CloseUnprepare();
}

using SystemSettingsTest = FrameworkDBTest;

TEST_F(SystemSettingsTest, DefaultsStoredSizesAndTheMisspelledKeys) {
  ConnectLocal();
  TfwSystemSettingsObject& S = SystemSettingsObject();
  S.LoadSettings();
  EXPECT_EQ(S.BusinessObjectsColor, 0xFDDBEB);
  EXPECT_EQ(S.GUIFontSize, 10);
  EXPECT_EQ(S.LayoutSettings.GroupFontSize, 11);
  EXPECT_EQ(S.LayoutSettings.LabelFontSize, 8);
  EXPECT_EQ(U8(S.GUIFontName), "Segoe UI");
  EXPECT_EQ(&SystemSettings(), static_cast<TfwSystemSettings*>(&S));
  SysIni()->WriteString(u"Globals", u"SystemSettings", u"[Globals]\r\nGUIFontSize=12\r\nReadOnlyColor=$00112233\r\n",
                        false);
  S.LoadSettings();
  // Group and label sizes follow the GUI font size when not stored themselves: 10 gave 11 and 8,
  // so 12 gives 13 and 10.
  EXPECT_EQ(S.LayoutSettings.GroupFontSize, 13);
  EXPECT_EQ(S.LayoutSettings.LabelFontSize, 10);
  EXPECT_EQ(S.ReadOnlyColor, 0x112233);
  S.LayoutSettings.LabelFontSize = 7;
  S.LayoutSettings.PadBottom = 3;
  // The sheet holds CRLF, a lone LF and a backslash, which a line-based INI value can only return
  // unchanged if they are escaped on saving.
  S.SetHTMLStyleSheet(u"<style>\r\n  h1 { color: red; } \\ \n</style>");
  S.SaveSettings();
  TfwMemIni Stored;
  Stored.SetAsString(SysIni()->ReadString(u"Globals", u"SystemSettings", u"", false));
  // These layout keys are stored with a trailing r, and the plain spelling is absent. Reading and
  // writing must keep the same spelling, or sizes already stored would no longer be found.
  EXPECT_EQ(Stored.ReadInteger(u"BusObjLayoutSettings", u"LabelFontSizer", 0), 7);
  EXPECT_EQ(Stored.ReadInteger(u"BusObjLayoutSettings", u"PadBottomr", 0), 3);
  EXPECT_FALSE(Stored.ValueExists(u"BusObjLayoutSettings", u"LabelFontSize"));
  EXPECT_EQ(U8(Stored.ReadString(u"Globals", u"ReadOnlyColor", u"")), "$00112233");
  FreeSystemSettingsObject();
  // Freeing the object makes this call build a new one, which loads the stored settings itself;
  // LoadSettings is not called here.
  TfwSystemSettingsObject& Again = SystemSettingsObject();
  EXPECT_EQ(Again.LayoutSettings.LabelFontSize, 7);
  EXPECT_EQ(Again.LayoutSettings.PadBottom, 3);
  EXPECT_EQ(U8(Again.HTMLStyleSheet()), "<style>\r\n  h1 { color: red; } \\ \n</style>");
  // An empty stored sheet falls back to the built-in one.
  EXPECT_EQ(U8(Again.HTMLStyleSheetDark()), U8(fwDarkStyleSheet()));
  Again.AddHelpClass(u"TX");
  Again.AddHelpClass(u"TX");
  // Names are appended after a comma without a check for duplicates, so adding the same class
  // twice lists it twice.
  EXPECT_EQ(U8(Again.HelpContextClassNames), "TfwFrameworkForm,TX,TX");
}

}  // namespace
}  // namespace kvr::test
