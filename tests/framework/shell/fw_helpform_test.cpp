// The help system window over the local pages and over a help database server on loopback: the source
// chosen from the title and the help server settings, the page shown for a node, the recent list kept
// on close only for local pages, the HTML converter's query pointing at the server while the window
// shows, the messages of an unreachable server, and a help page written as a PDF file.
#include "engine/base/kvrenginemgr.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwframeworktrees.h"
#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwhelpcontext.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrhtmldataeditors.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwhelpitemsq.h"
#include "framework/model/fwresourcesq.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwhelpform.h"
#include "framework/shell/fwresourcerunner.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlutf.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"
#include "tests/process/process_worker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Pages of the local database; the server's have other titles.
constexpr char16_t LocalPages[] =
    u"INSERT INTO HelpItems (ParentID, Name, LogicalOrder, Content) VALUES (0, 'Local Start', 1, '<p>local start</p>'), "
    u"(0, 'Local Two', 2, '<p>local two</p>'), (0, 'Local Three', 3, ''), (0, 'Local Four', 4, ''), "
    u"(0, 'Local Five', 5, ''), (0, 'Local Six', 6, ''), (1, 'Local Seven', 1, '<p>local seven page</p>')";

// A port nobody listens on (bound, then released).
int32_t ClosedPort() {
  const int Socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  // The port stays 0 here, which makes bind pick a free one; getsockname then reads back which it
  // was. As listen is not called, a connection to it is refused.
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  socklen_t Length = sizeof Address;
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
  close(Socket);
  return ntohs(Address.sin_port);
}

// A file that cannot be opened gives an empty text, not an error.
std::string FileText(const std::string& aPath) {
  std::ifstream In(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

class HelpSystemFormTest : public FrameworkDBTest {
 protected:
  // The control classes and report services are put in before a test can make the window, and the
  // pages go in only once the database is connected.
  void SetUp() override {
    FrameworkDBTest::SetUp();
    RegisterComboBoxClasses();
    RegisterDataHtmlEditorClasses();
    RegisterHtmlEdToolbarClasses();
    InstallReportServices();
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    // The tests count on the rows getting the IDs 1 to 7 in this order: "Local Seven" is page 7, a
    // child of page 1.
    Run(LocalPages);
  }
  // The window goes first, while the hooks, the lists and the database it works with are still
  // there. Assigning fresh hook objects drops whatever a test or the window installed, so nothing
  // reaches the next test.
  void TearDown() override {
    FreeHelpSystemForm();
    HelpViewerHooks() = TfwHelpViewerHooks();
    HelpItemsQHooks() = THelpItemsQHooks();
    ResourcesQHooks() = TfwResourcesQHooks();
    LiveQueryHooks() = TfwLiveQueryHooks();
    ResourceReportHooks() = TfwResourceReportHooks();
    // Asked first because not every test uses the reports list.
    if (ReportsListAssigned()) delete &ReportsList();
    FreeBusObjList();
    FrameworkDBTest::TearDown();
    UnregisterAllClasses();
  }
  // The titles of the tree's nodes in tree order.
  static std::vector<std::string> Titles(TfwHelpSystemForm& aForm) {
    std::vector<std::string> Result;
    // GetNext also steps into child nodes, so the local pages give seven titles: six at the top
    // level and one child.
    for (TTreeNode* Node = aForm.HelpTree->GetFirstNode(); Node != nullptr; Node = Node->GetNext())
      Result.push_back(U8(Node->Text()));
    return Result;
  }
  // An editor of another class gives an empty text, so a search for page text then fails the test
  // instead of crashing it.
  static std::string ViewerText(TfwHelpSystemForm& aForm) {
    auto* Viewer = dynamic_cast<TfwDataHtmlEditor*>(aForm.HtmlEditor);
    return Viewer != nullptr ? U8(Viewer->HTMLText()) : std::string();
  }
  // One entry for each stored list, holding the ID of the user it belongs to; an empty result
  // means that nothing was saved.
  static std::vector<std::string> StoredRecentLists() {
    return Rows(u"SELECT StaffID FROM SystemDB.ConfigurationSettings WHERE SectionName = 'HelpSystemTreeview' AND "
                u"ElementName = 'RecentList'");
  }
};

TEST_F(HelpSystemFormTest, TheBillingProgramReadsTheLocalPagesAndKeepsTheRecentList) {
  Application().SetTitle(u"Quorra QuorraBilling");
  DBObject()->SetSecurityLevel(50);
  // The first call makes the window but does not show it; FindNodeID below does.
  TfwHelpSystemForm* Form = HelpSystemForm();
  EXPECT_EQ(LastTimedMessage(), "Creating help system, please wait");
  EXPECT_FALSE(Form->AWSConnected);
  EXPECT_EQ(Form->HelpSession(), nullptr);
  EXPECT_EQ(Form->Width(), 1070);
  EXPECT_EQ(Titles(*Form).size(), 7u);
  EXPECT_FALSE(Form->Visible());
  Form->FindNodeID(7);
  EXPECT_TRUE(Form->Visible());
  ASSERT_NE(Form->HelpTree->Selected(), nullptr);
  EXPECT_EQ(U8(Form->HelpTree->Selected()->Text()), "Local Seven");
  EXPECT_EQ(Form->CurrentID, 7);
  EXPECT_NE(ViewerText(*Form).find("local seven page"), std::string::npos);
  Screenshot(Form, "help_system_local");
  // Closing hides the window and saves the recent list. The window itself lives on, so the last
  // check gets the same pointer.
  Form->tbCloseClick(nullptr);
  EXPECT_FALSE(Form->Visible());
  // Exactly one row, stored under the current author and not under a shared ID.
  EXPECT_EQ(StoredRecentLists(), std::vector<std::string>{std::to_string(DBObject()->AuthorID())});
  EXPECT_EQ(HelpSystemForm(), Form) << "made once";
}

TEST_F(HelpSystemFormTest, WithoutAHelpServerTheLocalPagesAreUsedAndNothingIsTried) {
  TfwHelpSystemForm* Form = HelpSystemForm();
  // No session object at all shows that no connection was tried; the unreachable server below does
  // leave a session, though not a connected one.
  EXPECT_EQ(Form->HelpSession(), nullptr);
  EXPECT_FALSE(Form->AWSConnected);
  EXPECT_EQ(Titles(*Form).size(), 7u);
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
}

TEST_F(HelpSystemFormTest, AnUnreachableServerIsToldAndTheLocalPagesShow) {
  TfwHelpServerSettings Settings;
  Settings.Address = u"127.0.0.1";
  Settings.Port = ClosedPort();
  Settings.Password = u"not-the-password";
  SaveHelpServerSettings(Settings);
  // Has to be scripted before the window is made, because the message comes up during the making.
  ScriptedDialogs().Expect(dkMessage, SfwNoHelpConnection);
  TfwHelpSystemForm* Form = HelpSystemForm();
  ScriptedDialogs().VerifyAllUsed();
  ASSERT_NE(Form->HelpSession(), nullptr);
  EXPECT_FALSE(Form->HelpSession()->Connected());
  EXPECT_FALSE(Form->AWSConnected);
  EXPECT_EQ(Titles(*Form).size(), 7u);
}

// Not yet passing: the help session does not connect to the loopback server (cause not found yet).
TEST_F(HelpSystemFormTest, TheHelpServersPagesShowAndTheConvertersQueryFollowsTheWindow) {
  const std::string ServerFolder = Folder.Path() + "/srv";
  // The installer needs the engine stopped.
  DBObject()->Disconnect();
  GlobalEngine()->Close();
  // The server gets a folder of its own, apart from the suite's local database. The last argument
  // and the character set given to the engine, the session and the help settings below are all 1,
  // so that both sides agree.
  InstallDatabases(ServerFolder, "config", 1);
  std::filesystem::create_directories(ServerFolder + "/tmp");
  {
    // The server's own pages.
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(ServerFolder + "/config/"));
    GlobalEngine()->SetCharacterSet(1);
    // The block ends the lifetime of this session and database before the engine is opened again
    // for the local side.
    TKVRSession Setup(nullptr);
    Setup.SetCharacterSet(1);
    Setup.SetSessionName(u"HelpSetup");
    Setup.SetLoginUser(u"Administrator");
    Setup.SetLoginPassword(KVRDefaultAdminPassword);
    Setup.SetLocalConfigPath(Utf8ToUtf16(ServerFolder + "/config/"));
    Setup.Open();
    TKVRDatabase Data(nullptr);
    Data.SetSessionName(u"HelpSetup");
    Data.SetDatabaseName(u"HelpSetupData");
    Data.SetDatabase(u"Data");
    Data.Open();
    // The child names parent 1, so the test takes "Online Start" as ID 1 and "Online Child" as ID
    // 2, the node it looks for later.
    Data.Execute(u"INSERT INTO HelpItems (ParentID, Name, LogicalOrder, Content) VALUES "
                 u"(0, 'Online Start', 1, '<p>online start page</p>'), (1, 'Online Child', 1, '<p>online child</p>')");
    Data.Close();
    Setup.Close();
    // The engine is closed before its character set and configuration path go back to the suite's
    // values; ConnectLocal then opens it over the local files again.
    GlobalEngine()->Close();
    GlobalEngine()->SetCharacterSet(0);
    GlobalEngine()->SetConfigPath(ConfigPath());
  }
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  // Started only after the setup has closed its session and engine, which worked on the same
  // folder.
  TServerProcess Server(ServerFolder);
  ASSERT_GT(Server.Port(), 0);
  // Starts from the settings as read, so the fields not set here keep their values.
  TfwHelpServerSettings Settings = ReadHelpServerSettings();
  Settings.Address = u"127.0.0.1";
  Settings.Port = Server.Port();
  Settings.CharacterSet = 1;
  Settings.Password = KVRDefaultAdminPassword;
  SaveHelpServerSettings(Settings);
  // The passwords are kept sealed.
  const std::string Stored = FileText(U8(TRegistry().FileName()));
  // The raw file must hold neither password in clear text, while reading the settings back must
  // still give the password that was saved.
  EXPECT_EQ(Stored.find(U8(KVRDefaultAdminPassword)), std::string::npos);
  EXPECT_EQ(Stored.find(U8(KVRDefaultEncryptionPassword)), std::string::npos);
  EXPECT_EQ(U8(ReadHelpServerSettings().Password), U8(KVRDefaultAdminPassword));

  TfwHelpSystemForm* Form = HelpSystemForm();
  ASSERT_TRUE(Form->AWSConnected);
  // Just the two server titles are expected: a local title among them would mean the wrong source.
  EXPECT_EQ(Titles(*Form), (std::vector<std::string>{"Online Start", "Online Child"}));
  Form->FindNodeID(2);
  EXPECT_NE(ViewerText(*Form).find("online child"), std::string::npos);
  // While the window shows, the converter's query has to use the help session; the checks below
  // want it back on the program's own session after a close.
  EXPECT_EQ(U8(HTMLConverterQuery()->SessionName()), "HelpSession");
  EXPECT_EQ(U8(HTMLConverterQuery()->DatabaseName()), "Data");
  Screenshot(Form, "help_system_online");
  Form->tbCloseClick(nullptr);
  EXPECT_EQ(U8(HTMLConverterQuery()->SessionName()), U8(DBObject()->SessionName()));
  // Pages from the server leave no recent list in the local database.
  EXPECT_TRUE(StoredRecentLists().empty());
  // Shown again, the converter reads the help database again.
  Form->Show();
  EXPECT_EQ(U8(HTMLConverterQuery()->SessionName()), "HelpSession");
  // Freed while still showing, without a close before it, so freeing has to hand the query back as
  // well.
  FreeHelpSystemForm();
  EXPECT_EQ(U8(HTMLConverterQuery()->SessionName()), U8(DBObject()->SessionName()));
  EXPECT_EQ(Server.Stop(), 0);
}

TEST_F(HelpSystemFormTest, AHelpContextOpensTheWindowOnItsPage) {
  // Ties page 7 to the class name before AddHelp looks for it; the one menu item then leads to
  // that page.
  Run(u"UPDATE HelpItems SET CodeClassName = 'TOneClass' WHERE ID = 7");
  TfwHelpContext Context;
  TfwPopupMenu Menu(nullptr);
  Context.AddHelp(u"TOneClass", &Menu);
  ASSERT_EQ(Menu.Items().Count(), 1);
  Menu.Items().Items(0)->Click();
  TfwHelpSystemForm* Form = HelpSystemForm();
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(Form->CurrentID, 7);
  // TearDown has no call for this cache, so the test drops it itself.
  FreeHelpClassCache();
}

TEST_F(HelpSystemFormTest, AHelpPageIsWrittenAsAPDFFile) {
  // Set before the file name is asked for, as the name is built under this path: page 7 becomes
  // PDFs/HelpItems/7.pdf.
  ReportsList().SetReportPath(Utf8ToUtf16(Folder.Path() + "/Reports/"));
  THelpItemsQ Q(nullptr);
  Q.SetID(7);
  const std::u16string FileName = HelpItemPDFFileName(7);
  EXPECT_EQ(U8(FileName), Folder.Path() + "/Reports/PDFs/HelpItems/7.pdf");
  // The conversion opens this form modally, so its answer has to be ready beforehand; without it
  // the test would have nobody to close the form.
  ExpectModal<TfwStringInputForm>([](TfwStringInputForm& F) { F.Close(); });
  Q.ConvertRecordToPDF(nullptr);
  std::string Text;
  // pdftotext writes the text to its standard output because of the "-", and its error messages
  // are thrown away. If the tool or the file is absent, Text stays empty and the check below
  // fails.
  if (FILE* Pipe = popen(("pdftotext '" + U8(FileName) + "' - 2>/dev/null").c_str(), "r")) {
    char Buffer[512];
    // Appends only the N bytes really read, as the buffer is not ended by a zero; a read of 0
    // bytes ends the loop.
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Text.append(Buffer, N);
    pclose(Pipe);
  }
  EXPECT_NE(Text.find("local seven page"), std::string::npos) << Text;
}

}  // namespace
}  // namespace kvr::test
