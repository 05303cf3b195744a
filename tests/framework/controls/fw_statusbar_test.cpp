// The main window's status bar on the offscreen platform: the message history and its menu, the pane
// widths after a resize, the progress and user panes, the menus of the resource and version panes
// popped by clicks, and the version details text for a remote database under each program profile.
#include "framework/controls/fwstatusbar.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwshortcutlinks.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwservices.h"
#include "framework/data/fwregsettings.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uimenus.h"
#include "tests/components/kvr_test_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Puts a status bar on a form, feeds it messages, progress, user names and a database that is
// never connected, and compares pane texts, widths and menus with fixed expectations. The fixture
// installs its own framework services, whose Profile a test can change to alter the version text.
// Menus are read through the global TPopupMenu::PopupHook: it receives the popped menu, MenuLines
// turns that into text, and the hook has to be cleared again afterwards. Services, components and
// the database object are shared by the whole process, so TearDown takes them down in the reverse
// order of their set-up.
class TStatusBarServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwProgramProfile ProgramProfile() override { return Profile; }
  TfwSystemSettings Settings;
  TfwProgramProfile Profile = ppZTSys;
};

// One line per item of a menu: caption, then "|image|hint|" and "click" when it has a click.
std::vector<std::string> MenuLines(TPopupMenu& Menu) {
  std::vector<std::string> Lines;
  for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
    TMenuItem* Item = Menu.Items().Items(I);
    // A separator reads "-|-1||": its caption is the dash, the image index is -1, and it has
    // neither hint nor click handler.
    Lines.push_back(U8(Item->Caption()) + "|" + std::to_string(Item->ImageIndex()) + "|" + U8(Item->Hint()) + "|" +
                    (Item->OnClick ? "click" : ""));
  }
  return Lines;
}

std::u16string ProgramFile() {
  // With an error code passed in, read_symlink does not throw; if the link cannot be read, the
  // result is an empty string. The link names the running test program, which is the executable
  // the bar reports.
  std::error_code Error;
  return Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe", Error).string());
}

class StatusBarTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // Installed before the components start and the bar is made, so both find these services. The
    // earlier ones are kept for TearDown.
    Previous = SetFrameworkServices(&Services);
    KVRComponentsStartup();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 1000, 300);
    Bar = Make<TfwStatusBar>(Form);
    Form->Show();
  }
  void TearDown() override {
    // The form goes first, while the database object, components and services behind the bar still
    // exist. The services are put back last; Services is a member of the fixture, so the global
    // pointer must not outlast it.
    Form->Free();
    FreeDBObject();
    KVRComponentsShutdown();
    SetFrameworkServices(Previous);
    TGuiTest::TearDown();
  }
  // The database object set up for a remote database, connecting nothing.
  static void RemoteDatabase(const std::u16string& aDBName) {
    // Address, port, database name and config folder come back in the version menu or the details
    // text, where the tests look for them.
    DBObject()->CreateRemoteDatabaseComponents(u"10.1.2.3", aDBName, u"StatusSession", u"secret", u"/srv/kvr/cfg/",
                                               12010, u"Administrator", fwBuiltInSignature);
  }
  // Pops the pane's menu with a left click on the pane's middle; answers its lines as shown.
  std::vector<std::string> ClickPaneMenu(TStatusPane* aPane) {
    std::vector<std::string> Shown;
    // The hook holds references to this function's locals, so it has to be cleared before the
    // function returns.
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      EXPECT_EQ(&Menu, aPane->PopupMenu());
      Shown = MenuLines(Menu);
    };
    // Looks up the pane's index by its address. The loop has no end of its own, so aPane must
    // belong to this bar.
    int32_t Index = 0;
    while (Bar->Panes(Index) != aPane) ++Index;
    const TRect R = Bar->PaneRect(Index);
    ClickAt(Bar, TPoint{(R.Left + R.Right) / 2, R.Height() / 2});
    TPopupMenu::PopupHook = nullptr;
    // Stays empty if the click popped no menu, so the caller's comparison fails.
    return Shown;
  }

  TStatusBarServices Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Form = nullptr;
  TfwStatusBar* Bar = nullptr;
};

TEST_F(StatusBarTest, PanesTakeTheirWidthsOnEveryResize) {
  // Message, version, progress, user, resource, clock from the left.
  const std::vector<TStatusPane*> Order = {Bar->RzStatusPane,       Bar->RzVersionInfoStatus, Bar->RzProgressStatus,
                                           Bar->RzStatusPaneAuthor, Bar->RzResourceStatus,    Bar->RzClockStatus};
  ASSERT_EQ(Bar->PaneCount(), 6);
  for (int32_t I = 0; I < 6; ++I) EXPECT_EQ(Bar->Panes(I), Order[static_cast<size_t>(I)]) << I;
  EXPECT_EQ(Bar->Parent(), Form);
  EXPECT_EQ(Bar->Align(), alBottom);
  // Five panes have fixed widths, together 30 + 170 + 110 + 100 + 120 = 530, and the message pane
  // takes the rest less 24. A form 1000 wide leaves 1000 - 530 - 24 = 446; 1400 leaves 846 and 700
  // leaves 146.
  const struct {
    int32_t FormWidth;
    int32_t Message;
  } Cases[] = {{1000, 446}, {1400, 846}, {700, 146}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.FormWidth);
    Form->SetBounds(0, 0, C.FormWidth, 300);
    ASSERT_EQ(Bar->Width(), C.FormWidth);
    EXPECT_EQ(Bar->RzResourceStatus->Width(), 30);
    EXPECT_EQ(Bar->RzClockStatus->Width(), 170);
    EXPECT_EQ(Bar->RzVersionInfoStatus->Width(), 110);
    EXPECT_EQ(Bar->RzProgressStatus->Width(), 100);
    EXPECT_EQ(Bar->RzStatusPaneAuthor->Width(), 120);
    EXPECT_EQ(Bar->RzStatusPane->Width(), C.Message);
    // The panes stand side by side from the bar's left edge, within the bar.
    EXPECT_EQ(Bar->PaneRect(0).Left, 0);
    for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(Bar->PaneRect(I).Right, Bar->PaneRect(I + 1).Left) << I;
    // The 24 pixels held back stay free to the right of the clock, the last pane.
    EXPECT_LE(Bar->PaneRect(5).Right, C.FormWidth);
  }
  EXPECT_EQ(Bar->RzStatusPaneAuthor->Caption(), u"") << "nobody is logged on";
}

TEST_F(StatusBarTest, MessagesKeepTheNewestFortyOnce) {
  std::vector<std::string> Expected = {"RECENT MESSAGES: |174||", "-|-1||"};
  for (int32_t I = 1; I <= 41; ++I) {
    const std::u16string Text = u"Message " + Utf8ToUtf16(std::to_string(I));
    Bar->SetComment(Text);
    // The same text again must not make a second entry.
    Bar->SetComment(Text);
    // Message 1 is left out: the history holds 40 entries, so the 41st message pushes out the
    // oldest. Messages 2 to 41 remain, oldest first.
    if (I > 1) Expected.push_back("Message " + std::to_string(I) + "|138||");
  }
  // Shown, never kept: a single blank and the pane's own hint.
  for (const std::u16string& Text : {std::u16string(u" "), std::u16string(u"right click for list of recent messages")}) {
    Bar->SetComment(Text);
    EXPECT_EQ(Bar->Comment(), Text);
    EXPECT_EQ(Bar->PaneText(0), Text);
  }
  // An empty text clears the pane and is not kept either. The count below cannot show that, as it
  // stands at its limit anyway; the menu lines do, because an extra entry would have pushed out
  // Message 2.
  Bar->SetComment(u"");
  EXPECT_EQ(Bar->PaneText(0), u"");
  ASSERT_NE(Bar->HistoryList(), nullptr);
  EXPECT_EQ(Bar->HistoryList()->Count(), 40);

  // A right click on the message pane (the bar's middle at this width) pops its menu; popped twice,
  // it is built afresh each time.
  Form->SetBounds(0, 0, 1400, 300);
  // Without the wider form the click would miss: at 1000 the bar's middle is 500, beyond the
  // message pane's 446, while at 1400 it is 700, within 846.
  for (int Round = 0; Round < 2; ++Round) {
    std::vector<std::string> Shown;
    EXPECT_TRUE(RightClick(Bar, u"", [&](TPopupMenu& Menu) {
      EXPECT_EQ(&Menu, Bar->RzStatusPane->PopupMenu());
      Shown = MenuLines(Menu);
    }));
    EXPECT_EQ(Shown, Expected);
  }
}

TEST_F(StatusBarTest, EmptyHistoryMenuHoldsTheHeadingOnly) {
  TPopupMenu* Menu = Bar->RzStatusPane->PopupMenu();
  std::vector<std::string> Shown;
  TPopupMenu::PopupHook = [&](TPopupMenu& M) { Shown = MenuLines(M); };
  Menu->Popup(0, 0);
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(Shown, (std::vector<std::string>{"RECENT MESSAGES: |174||", "-|-1||"}));
}

TEST_F(StatusBarTest, ProgressAuthorAndVersionPanes) {
  // Steps add up; they are not absolute values. 60 + 55 stops at 100, and -20 then gives 80. The
  // two extreme steps check that the sum is limited to 0 to 100 without overflowing: 80 + INT_MAX
  // does not fit into 32 bits.
  const struct {
    int32_t Step;
    int32_t Percent;
  } Steps[] = {{30, 30}, {30, 60}, {55, 100}, {-20, 80}, {INT_MAX, 100}, {INT_MIN, 0}};
  for (const auto& S : Steps) {
    Bar->Progress(S.Step);
    EXPECT_EQ(Bar->RzProgressStatus->Percent(), S.Percent) << S.Step;
  }
  // The last step left the pane at 0, so it is moved first to give ResetProgress something to
  // clear.
  Bar->Progress(40);
  Bar->ResetProgress();
  EXPECT_EQ(Bar->RzProgressStatus->Percent(), 0);

  Bar->SetAuthor(u"Anna Berg");
  Bar->SetAuthor(u"Bram Cole");
  EXPECT_EQ(Bar->Author(), u"Bram Cole");
  EXPECT_EQ(Bar->PaneText(3), u"Bram Cole");
  // The pane shows only the latest name, while the hint gathers each name in the order it was set.
  EXPECT_EQ(Bar->RzStatusPaneAuthor->Hint(), u"Name of user currently logged on\n\rAnna Berg\n\rBram Cole");

  Bar->UpdateVersionInfo();
  EXPECT_EQ(Bar->PaneText(1), std::u16string(fwFileVersion));
}

TEST_F(StatusBarTest, ResourceMenuReadsTheMemoryTable) {
  for (int Round = 0; Round < 2; ++Round) {
    const std::vector<std::string> Shown = ClickPaneMenu(Bar->RzResourceStatus);
    ASSERT_EQ(Shown.size(), 4u) << "the heading is added once";
    EXPECT_EQ(Shown[0], "CURRENT SYSTEM RESOURCES|198||");
    EXPECT_EQ(Shown[1], "-|-1||");
    std::smatch M;
    // The figures depend on the machine, so the lines are matched by pattern and the number is
    // captured for a range check. The digits allow no minus sign, so an upper bound is enough.
    ASSERT_TRUE(std::regex_match(Shown[2], M, std::regex(R"(Current resource usage: (\d+) percent free\|-1\|\|)")))
        << Shown[2];
    EXPECT_LE(std::stoi(M[1]), 100);
    ASSERT_TRUE(std::regex_match(Shown[3], M, std::regex(R"(Current memory usage: (\d+)mb free\|-1\|\|)"))) << Shown[3];
    // kB over 1000: within what the machine has.
    const TMemoryFigures Now = TResourcePane::MemoryFigures();
    // The menu's free figure is compared with the total, because free memory may change between
    // the two readings.
    EXPECT_LE(std::stoll(M[1]), Now.TotalKB / 1000);
  }
}

TEST_F(StatusBarTest, VersionMenuIsBuiltOnceAtTheFirstShowing) {
  // Has to come before the first click, since the menu takes its texts then and keeps them.
  RemoteDatabase(u"Farmdata");
  const std::string Hint = "Click here to check whether there is an update available for this program";
  const std::string Exe = U8(ProgramFile());
  // The first and last lines describe the database and have no click handler; the lines between
  // share one hint and can be clicked. The name is in capitals in the first line only.
  const std::vector<std::string> Expected = {
      "DBName: FARMDATA|198|Name of the currently running database|",
      "VERSION INFO|-1|" + Hint + "|click",
      "Built by: Quorra|289|" + Hint + "|click",
      "Version Number: 0.0.0.0 (64bit)|-1|" + Hint + "|click",
      "DB Engine Number: 0.0.0.0 (64bit-Exe)|-1|" + Hint + "|click",
      "Exe Location: " + Exe + "|58|" + Hint + "|click",
      "Author: Quorra Development|97|" + Hint + "|click",
      "IP: 10.1.2.3 Port: 12010 DBName: Farmdata|204|Location of the database|",
  };
  EXPECT_EQ(ClickPaneMenu(Bar->RzVersionInfoStatus), Expected);
  // Another database later: the menu keeps what it showed first.
  DBObject()->DB()->SetDatabase(u"Orchard");
  EXPECT_EQ(ClickPaneMenu(Bar->RzVersionInfoStatus), Expected);
}

TEST_F(StatusBarTest, VersionDetailsTextPieceByPiece) {
  RemoteDatabase(u"Farmdata");
  const std::u16string Exe = ProgramFile();
  // The two kinds of line break, "\n\r" and "\r\n", are both part of the expected text, which is
  // compared character by character.
  const std::u16string Head = u"CURRENT LOCAL SYSTEM VERSION INFO  \n\rDBName: FARMDATA\r\nQuorra  \n\rBuild: 0.0.0.0 (64bit)  \n\r";
  const std::u16string Tail = Exe + u".  \n\rDatabase: Farmdata\n\rDatabase Build: 0.0.0.0 (64bit-Exe)\n\r"
                                    u"IP Address: 10.1.2.3 Port: 12010\n\rConfig Folder: /srv/kvr/cfg/";
  const struct {
    TfwProgramProfile Profile;
    std::u16string Text;
  } Cases[] = {{ppZTSys, Head + u"Executable location: " + Tail},
               {ppZTICOSys, Head + u"Executable location: " + Tail},
               {ppBrisaSys, Head + Tail}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Profile));
    // The bar stays the same while the profile changes, so the text must be put together anew at
    // each call, unlike the version menu. With ppBrisaSys the path stands without its label.
    Services.Profile = C.Profile;
    EXPECT_EQ(U8(Bar->VersionDetailsText()), U8(C.Text));
  }
  // A version line of the menu shows the details in a message box.
  Services.Profile = ppZTSys;
  // Queued before the menu is popped, because the message box opens while the item is being picked
  // and needs its answer ready.
  ScriptedDialogs().Expect(dkMessage, Cases[0].Text);
  TPopupMenu::PopupHook = [](TPopupMenu& Menu) { EXPECT_TRUE(Menu.PickShown(u"Built by: Quorra")); };
  Bar->RzVersionInfoStatus->PopupMenu()->Popup(0, 0);
  TPopupMenu::PopupHook = nullptr;
  // Fails if the message box never came up.
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(StatusBarTest, VersionDetailsWithoutADatabaseLeaveItsPiecesBlank) {
  const std::u16string Text = Bar->VersionDetailsText();
  // The first 48 characters end exactly at the "Q" of the next line. A database name after
  // "DBName: " would move that letter out of the compared part.
  EXPECT_EQ(U8(Text.substr(0, 48)), "CURRENT LOCAL SYSTEM VERSION INFO  \n\rDBName: \r\nQ");
  // Without a database the address is blank and the port reads 0.
  EXPECT_NE(Text.find(u"IP Address:  Port: 0\n\rConfig Folder: "), std::u16string::npos);
}

TEST_F(StatusBarTest, WindowWithStatusBarAndShortcutLinks) {
  auto* Links = Make<TfwShortcutLinksBar>(Form);
  Links->SetParent(Form);
  Links->AddLink(815, 4, u"Farmers");
  Links->AddLink(3, 12, u"Crops");
  Links->AddLink(7, 20, u"Images");
  Bar->SetComment(u"Record 815 loaded");
  Bar->SetAuthor(u"Test User");
  Bar->Progress(60);
  // The links bar stands above the status bar, both across the window's foot.
  EXPECT_EQ(Links->Top() + Links->Height(), Bar->Top());
  EXPECT_EQ(Bar->Top() + Bar->Height(), Form->ClientHeight());
  EXPECT_EQ(Links->Width(), Form->ClientWidth());
  const std::string Path = Screenshot(Form, "fw_statusbar_shortcutlinks");
  EXPECT_FALSE(Path.empty());
  EXPECT_TRUE(std::filesystem::exists(Path));
}

}  // namespace
}  // namespace kvr
