// What the HTML editors' tests share: one copy of the framework's installation per suite, connected
// locally as the test user at level 50, the business objects made, with Images rows 1 to 25 (row 5 holding a 300 × 200 JPEG),
// HelpItems rows (row 12 of order 3 named "Start"), a Notes table with an HTML text column and the
// Images business object; a main form per test. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::test {

namespace htmleditor {
inline constexpr int32_t TestUser = 1;
// Images rows 1 to ImageRows; only PictureRow holds a picture (PictureWidth × PictureHeight JPEG),
// row 25 holds the small bytes of Row25Bytes().
inline constexpr int32_t ImageRows = 25, PictureRow = 5, PictureWidth = 300, PictureHeight = 200;
// HelpItems: HelpRows rows named "Help <n>" of order n; row HelpStartRow is order 3 named "Start".
inline constexpr int32_t HelpRows = 12, HelpStartRow = 12, HelpStartOrder = 3;
// Notes rows 1 (a paragraph), 2 (NULL text) and 3 (empty text).
inline constexpr int32_t NoteRows = 3;
}  // namespace htmleditor

// A JPEG of Width × Height: a blue field with a red square at the top left.
inline std::vector<uint8_t> HtmlEditorJpeg(int32_t Width, int32_t Height) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(QColor(40, 80, 200));
  for (int32_t Y = 0; Y < Height / 4; ++Y)
    for (int32_t X = 0; X < Width / 4; ++X) Image.setPixelColor(X, Y, QColor(220, 30, 30));
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "JPEG", 90);
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

inline std::u16string HtmlEditorHex(const std::vector<uint8_t>& Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::u16string Hex = u"X'";
  for (uint8_t B : Bytes) {
    Hex += static_cast<char16_t>(Digits[B >> 4]);
    Hex += static_cast<char16_t>(Digits[B & 15]);
  }
  return Hex + u"'";
}

inline const std::vector<uint8_t>& HtmlEditorRow25Bytes() {
  static const std::vector<uint8_t> Bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x25};
  return Bytes;
}

inline std::vector<std::u16string> HtmlEditorSampleScript() {
  std::vector<std::u16string> S = {
      u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Test User', 50)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Resources', 'H', 1, 0)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
      u"('Images', 'M', 0, 56, 'SELECT Name AS FullName FROM Images WHERE ID = %d', "
      u"'SELECT ID, Name FROM Images ORDER BY Name')",
      u"CREATE TABLE Notes (ID INTEGER GENERATED ALWAYS AS IDENTITY, Title VARCHAR(60), Body CLOB, PRIMARY KEY (ID))",
      u"INSERT INTO Notes (Title, Body) VALUES ('First', '<p>First note</p>'), ('Null', NULL), ('Empty', '')",
  };
  std::u16string Rows = u"INSERT INTO Images (Name) VALUES ";
  for (int32_t N = 1; N <= htmleditor::ImageRows; ++N)
    Rows += (N > 1 ? u", " : u"") + Utf8ToUtf16("('Picture " + std::to_string(N) + "')");
  S.push_back(Rows);
  S.push_back(u"UPDATE Images SET Image = " +
              HtmlEditorHex(HtmlEditorJpeg(htmleditor::PictureWidth, htmleditor::PictureHeight)) +
              u" WHERE ID = " + Utf8ToUtf16(std::to_string(htmleditor::PictureRow)));
  S.push_back(u"UPDATE Images SET Image = " + HtmlEditorHex(HtmlEditorRow25Bytes()) + u" WHERE ID = 25");
  std::u16string Help = u"INSERT INTO HelpItems (Name, LogicalOrder, Content) VALUES ";
  for (int32_t N = 1; N <= htmleditor::HelpRows; ++N) {
    const bool Start = N == htmleditor::HelpStartRow;
    const std::string Name = Start ? "Start" : "Help " + std::to_string(N);
    const int32_t Order = Start ? htmleditor::HelpStartOrder : N;
    Help += (N > 1 ? u", " : u"") + Utf8ToUtf16("('" + Name + "', " + std::to_string(Order) + ", '<h1>" + Name +
                                                 "</h1><p>Content of " + Name + "</p>')");
  }
  S.push_back(Help);
  return S;
}

// One connected copy of the sample, made by a suite's SetUpTestSuite and freed by its
// TearDownTestSuite.
struct THtmlEditorDatabase {
  THtmlEditorDatabase() {
    Application().SetTitle(u"ZTSys");
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    HadHome = Old != nullptr;
    if (HadHome) OldHome = Old;
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    const std::string& Source = TemplateInstallation();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
    InstallDataServices();
    InstallResourceServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Folder.Path() + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
    for (const std::u16string& Statement : HtmlEditorSampleScript()) DBObject()->DB()->Execute(Statement);
    DBObject()->SetAuthorID(htmleditor::TestUser);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
    BusObjList().CreateBOsFromDB();
  }
  ~THtmlEditorDatabase() {
    FreeBusObjList();
    FreeResourcesQ();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    if (HadHome)
      setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  THtmlEditorDatabase(const THtmlEditorDatabase&) = delete;
  THtmlEditorDatabase& operator=(const THtmlEditorDatabase&) = delete;

  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

// A suite over one connected copy: each test gets a shown main form (800 × 600) to hold its controls.
class HtmlEditorDBTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Database = new THtmlEditorDatabase; }
  static void TearDownTestSuite() {
    delete Database;
    Database = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    DBObject()->SetSecurityLevel(50);
    MainForm = Make<TForm>(&Application());
    MainForm->SetCaption(u"ZTSys");
    MainForm->SetClientWidth(800);
    MainForm->SetClientHeight(600);
    Application().SetMainForm(MainForm);
  }
  void TearDown() override {
    FreeResourcesQ();
    Application().SetMainForm(nullptr);
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  // The first column of the query's first row, "<none>" when it has no row, "<null>" for NULL.
  static std::string Scalar(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::string Value = !Q->Active() || Q->Eof()      ? std::string("<none>")
                        : Q->Fields(0)->IsNull()      ? std::string("<null>")
                                                      : Utf16ToUtf8(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
    return Value;
  }
  // The newest timed message, empty while there is none.
  static std::string LastTimedMessage() {
    return TimedMessageForm() ? Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }
  std::string Path(const std::string& Name) const { return Database->Folder.Path() + "/" + Name; }

  static inline THtmlEditorDatabase* Database = nullptr;
  TForm* MainForm = nullptr;
};

}  // namespace kvr::test
