// The message log: entries byte for byte, newest first, a log replaced by one entry, statements and
// their errors escaped so that outside text makes no markup, the viewer docked right of a main window
// with its splitter, closing itself a minute after an entry while pointer moves keep it open, its
// popup commands (pop out and back, clear, close, connected users), the refusal before a main window
// exists, and the log saved cut to its limit per user and read back at the next start.
#include "tests/framework/shell/fw_shelldb_fixture.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/model/fwbogrid.h"
#include "framework/shell/fwholders.h"
#include "framework/shell/fwmessagelog.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {


// A shown 1000 x 700 main window reached through the main-window hooks, an empty log.
template <class Base>
class TLogFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    MessageLogText().clear();
    MessageLogHooks() = TfwMessageLogHooks();
    MakeMain();
  }
  void TearDown() override {
    MainWindowHooks() = TfwMainWindowHooks();
    MessageLogHooks() = TfwMessageLogHooks();
    if (Main != nullptr) Main->Free();
    Main = nullptr;
    MessageLogText().clear();
    Base::TearDown();
  }
  void MakeMain() {
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 1000, 700);
    Main->Show();
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
  }
  // The main window freed, as at the end of a run.
  void FreeMain() {
    MainWindowHooks() = TfwMainWindowHooks();
    Main->Free();
    Main = nullptr;
  }
  TForm* Main = nullptr;
};

using MessageLogTest = TLogFixture<TGuiTest>;

TEST_F(MessageLogTest, EntriesAreWrittenByteForByte) {
  struct TCase {
    std::u16string Class, Text, Link, Hidden;
    std::string Entry;
  } Cases[] = {
      {u"Error", u"t", u"", u"", "<p class=\"Error\">t</p>\r"},
      {u"", u"t", u"", u"", "<p class=\"Standard\">t</p>\r"},
      {u"   ", u"t", u"", u"", "<p class=\"Standard\">t</p>\r"},
      {u"\t", u"plain", u"", u"", "<p class=\"Standard\">plain</p>\r"},
      {u"FileName", u"/tmp/out.csv", u"", u"", "<p class=\"FileName\"><a href=\"\">/tmp/out.csv</a></p>\r"},
      {u"FileName", u"out.csv", u"FileName=/tmp/out.csv", u"",
       "<p class=\"FileName\"><a href=\"FileName=/tmp/out.csv\">out.csv</a></p>\r"},
      {u"Success", u"Saved", u"Farmers,12", u"", "<p class=\"Success\"><a href=\"Farmers,12\">Saved</a></p>\r"},
      {u"", u"Tested", u"", u"SELECT 1", "<p class=\"Standard\">Tested</p>\r<div class=\"Hidden\">SELECT 1</div>\r"},
      {u"Error", u"Bad", u"Searches,4", u"why",
       "<p class=\"Error\"><a href=\"Searches,4\">Bad</a></p>\r<div class=\"Hidden\">why</div>\r"},
      // Texts arrive as HTML and stay so.
      {u"Note", u"<b>bold</b>", u"", u"", "<p class=\"Note\"><b>bold</b></p>\r"},
  };
  for (const TCase& C : Cases) {
    AddToMessageLog(C.Class, C.Text, C.Link, C.Hidden, false);
    EXPECT_EQ(U8(MessageLogText()), C.Entry) << U8(C.Class) << " / " << U8(C.Text);
  }
  AddToMessageLog(u"only text", false);
  EXPECT_EQ(U8(MessageLogText()), "<p class=\"Standard\">only text</p>\r");
  AddToMessageLogFmt(u"%d rows in %s", 3, std::u16string(u"Farmers"));
  EXPECT_EQ(U8(MessageLogText()),
            "<p class=\"Standard\">3 rows in Farmers</p>\r<p class=\"Standard\">only text</p>\r");
}

TEST_F(MessageLogTest, NewestComesFirstAndAReplacingEntryDropsTheRest) {
  AddToMessageLog(u"Standard", u"one", u"", u"");
  AddToMessageLog(u"Error", u"two", u"", u"");
  AddToMessageLog(u"three");
  EXPECT_EQ(U8(MessageLogText()),
            "<p class=\"Standard\">three</p>\r<p class=\"Error\">two</p>\r<p class=\"Standard\">one</p>\r");
  AddToMessageLog(u"Success", u"alone", u"", u"", false);
  EXPECT_EQ(U8(MessageLogText()), "<p class=\"Success\">alone</p>\r");
  // The panel shows the page: the style sheet and the one entry left.
  TfwMessageLogViewer* Log = MessageLogViewer();
  EXPECT_EQ(Log->Page(), u"<html>" + std::u16string(fwMessageLogStyleSheet()) +
                             u"<body><p class=\"Success\">alone</p>\r</body></html>");
  ASSERT_EQ(Log->ElementsByTag(u"p").size(), 1u);
  EXPECT_NE(Log->Content().find(u"alone"), std::u16string::npos);
  EXPECT_EQ(Log->Content().find(u"two"), std::u16string::npos);
}

TEST_F(MessageLogTest, AStatementAndItsErrorReadNewestFirstAndMakeNoMarkup) {
  struct TCase {
    std::u16string SQL, Error;
    std::string Log;
  } Cases[] = {
      {u"SELECT * FROM Farmers WHERE ID < 5 AND Name <> 'A&B'\r\nORDER BY Name", u"Error #11949 Expected\rcolumn",
       "<p class=\"Error\">SQL Script Error</p>\r"
       "<p class=\"SQL\">SELECT * FROM Farmers WHERE ID &lt; 5 AND Name &lt;&gt; 'A&amp;B'<br>ORDER BY Name</p>\r"
       "<p class=\"Error\">Error #11949 Expected<br>column</p>\r"},
      // Outside text cannot smuggle in a link that opens a file or runs a resource.
      {u"SELECT 1", u"<a href=\"FileName=/etc/passwd\">click</a><a href=\"ResourcesID=3\">run</a>",
       "<p class=\"Error\">SQL Script Error</p>\r<p class=\"SQL\">SELECT 1</p>\r"
       "<p class=\"Error\">&lt;a href=&quot;FileName=/etc/passwd&quot;&gt;click&lt;/a&gt;"
       "&lt;a href=&quot;ResourcesID=3&quot;&gt;run&lt;/a&gt;</p>\r"},
      // Without an error only the statement is logged.
      {u"UPDATE T SET A = 1\nWHERE B > 2", u"", "<p class=\"SQL\">UPDATE T SET A = 1<br>WHERE B &gt; 2</p>\r"},
  };
  for (const TCase& C : Cases) {
    MessageLogText().clear();
    // The flags do not make the statement replace its own error.
    AddSQLToMessageLog(C.SQL, C.Error, false, false);
    EXPECT_EQ(U8(MessageLogText()), C.Log) << U8(C.SQL);
    EXPECT_TRUE(MessageLogViewer()->ElementsByTag(u"a").empty()) << U8(C.SQL);
  }
  // Entries before it stay below it.
  MessageLogText() = u"<p class=\"Standard\">earlier</p>\r";
  AddSQLToMessageLog(u"SELECT 2", u"");
  EXPECT_EQ(U8(MessageLogText()), "<p class=\"SQL\">SELECT 2</p>\r<p class=\"Standard\">earlier</p>\r");
}

TEST_F(MessageLogTest, TheInstalledHooksFillTheLog) {
  InstallMessageLog();
  DBHooks().AddToMessageLog(u"hooked", u"MajorError");
  LogHooks().AddLinkedToMessageLog(u"linked", u"", u"Farmers,3", u"detail");
  DBHooks().AddSQLToMessageLog(u"SELECT <", u"bad");
  DBHooks() = TfwDBHooks();
  LogHooks() = TfwLogHooks();
  EXPECT_EQ(U8(MessageLogText()),
            "<p class=\"Error\">SQL Script Error</p>\r<p class=\"SQL\">SELECT &lt;</p>\r<p class=\"Error\">bad</p>\r"
            "<p class=\"Standard\"><a href=\"Farmers,3\">linked</a></p>\r<div class=\"Hidden\">detail</div>\r"
            "<p class=\"MajorError\">hooked</p>\r");
}

TEST_F(MessageLogTest, WithoutAMainWindowEntriesAreDroppedAndTheViewerIsRefused) {
  FreeMain();
  ASSERT_EQ(MessageLogViewerIfMade(), nullptr);
  AddToMessageLog(u"Error", u"lost", u"", u"");
  AddSQLToMessageLog(u"SELECT 1", u"lost too");
  EXPECT_TRUE(MessageLogText().empty());
  try {
    MessageLogViewer();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()),
              "Attempt to create MessageLogViewer before \"Main Application Window\" created, error [ERR: 831]");
  }
  EXPECT_EQ(MessageLogViewerIfMade(), nullptr);
}

TEST_F(MessageLogTest, TheViewerIsDockedRightOfTheMainWindowWithItsSplitter) {
  TfwMessageLogViewer* Log = MessageLogViewer();
  EXPECT_EQ(MessageLogViewer(), Log);
  EXPECT_EQ(Log->Owner(), Main);
  EXPECT_EQ(Log->Parent(), Main);
  EXPECT_EQ(Log->Name(), u"MessageLogViewer");
  EXPECT_EQ(Log->Align(), alRight);
  EXPECT_EQ(Log->Width(), 400);
  EXPECT_FALSE(Log->Visible());
  ASSERT_NE(Log->Splitter, nullptr);
  EXPECT_EQ(Log->Splitter->Parent(), Main);
  EXPECT_EQ(Log->Splitter->Align(), alRight);
  EXPECT_FALSE(Log->Splitter->Visible());
  EXPECT_TRUE(Log->AutoClose);
  EXPECT_FALSE(Log->AutoCloseMessLogTimer->Enabled());
  EXPECT_EQ(Log->AutoCloseMessLogTimer->Interval(), 60000u);

  AddToMessageLog(u"Success", u"<b>Shown</b> with its splitter", u"", u"");
  EXPECT_TRUE(Log->Visible());
  EXPECT_TRUE(Log->Splitter->Visible());
  EXPECT_TRUE(Log->AutoCloseMessLogTimer->Enabled());
  // The splitter sits against the viewer's left edge and resizes it.
  EXPECT_EQ(Log->Left() + Log->Width(), Main->ClientWidth());
  EXPECT_EQ(Log->Splitter->Left() + Log->Splitter->Width(), Log->Left());
  EXPECT_EQ(Log->Splitter->FindControl(), Log);
  AddSQLToMessageLog(u"SELECT * FROM Farmers\rWHERE ID < 3", u"Error #11949 Expected column");
  AddToMessageLog(u"FileName", u"/tmp/farmers.csv", u"FileName=/tmp/farmers.csv", u"");
  AddToMessageLog(u"Standard", u"Tested with detail", u"", u"the hidden detail");
  AddToMessageLog(u"SectionStart", u"Section", u"", u"");
  Screenshot(Main, "fw_message_log");
  // The main window frees the viewer; the next use makes a new one.
  FreeMain();
  EXPECT_EQ(MessageLogViewerIfMade(), nullptr);
}

TEST_F(MessageLogTest, AMinuteAfterAnEntryTheViewerHidesAndItsSplitterStays) {
  AddToMessageLog(u"Error", u"closing by itself", u"", u"");
  TfwMessageLogViewer* Log = MessageLogViewer();
  Advance(59999);
  EXPECT_TRUE(Log->Visible());
  Advance(1);
  EXPECT_FALSE(Log->Visible());
  EXPECT_TRUE(Log->Splitter->Visible());
  EXPECT_FALSE(Log->AutoCloseMessLogTimer->Enabled());

  // A pointer move over the viewer within the minute starts the minute again.
  AddToMessageLog(u"again");
  Advance(40000);
  MouseMove(Log, TPoint{100, 100});
  Advance(40000);
  EXPECT_TRUE(Log->Visible());
  Advance(19999);
  EXPECT_TRUE(Log->Visible());
  Advance(1);
  EXPECT_FALSE(Log->Visible());
  // Over a hidden viewer the pointer starts nothing.
  MouseMove(Log, TPoint{100, 100});
  EXPECT_FALSE(Log->AutoCloseMessLogTimer->Enabled());

  // Each entry gives the viewer a whole minute again.
  AddToMessageLog(u"first");
  Advance(50000);
  AddToMessageLog(u"second");
  Advance(50000);
  EXPECT_TRUE(Log->Visible());
  Advance(10000);
  EXPECT_FALSE(Log->Visible());
}

TEST_F(MessageLogTest, EntriesThatDoNotCloseAndAViewerKeptOpenStay) {
  struct TCase {
    bool EntryCloses, ViewerAutoClose;
  } Cases[] = {{false, true}, {true, false}, {false, false}};
  for (const TCase& C : Cases) {
    TfwMessageLogViewer* Log = MessageLogViewer();
    Log->AutoClose = C.ViewerAutoClose;
    // A closing entry first: the one after it decides.
    AddToMessageLog(u"closes");
    AddToMessageLog(u"stays", true, C.EntryCloses);
    EXPECT_FALSE(Log->AutoCloseMessLogTimer->Enabled());
    Advance(120000);
    EXPECT_TRUE(Log->Visible()) << C.EntryCloses << C.ViewerAutoClose;
    EXPECT_TRUE(Log->Splitter->Visible());
    Log->AutoClose = true;
  }
}

TEST_F(MessageLogTest, TheMenusCloseHidesViewerAndSplitter) {
  AddToMessageLog(u"Error", u"to close", u"", u"");
  TfwMessageLogViewer* Log = MessageLogViewer();
  ASSERT_TRUE(RightClick(Log, u"Close message log", [](TPopupMenu& Menu) {
    std::vector<std::u16string> Captions;
    std::vector<int32_t> Images;
    for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
      Captions.push_back(Menu.Items().Items(I)->Caption());
      Images.push_back(Menu.Items().Items(I)->ImageIndex());
    }
    EXPECT_EQ(Captions, (std::vector<std::u16string>{u"List users connected to the DB now ... ", u"Pop Out",
                                                     u"Clear messages", u"Close message log"}));
    EXPECT_EQ(Images, (std::vector<int32_t>{1, 128, 32, 148}));
  }));
  EXPECT_FALSE(Log->Visible());
  EXPECT_FALSE(Log->Splitter->Visible());
  EXPECT_FALSE(Log->AutoCloseMessLogTimer->Enabled());
  // Shown again, both come back.
  Log->Show(nullptr);
  EXPECT_TRUE(Log->Visible());
  EXPECT_TRUE(Log->Splitter->Visible());
}

TEST_F(MessageLogTest, ClearingLeavesTheViewerShownAndEmpty) {
  AddToMessageLog(u"Error", u"to clear", u"", u"");
  TfwMessageLogViewer* Log = MessageLogViewer();
  Log->Close(nullptr);
  ASSERT_TRUE(RightClick(Log, u"Clear messages"));
  EXPECT_TRUE(MessageLogText().empty());
  EXPECT_TRUE(Log->Visible());
  EXPECT_TRUE(Log->ElementsByTag(u"p").empty());
  EXPECT_EQ(Log->Content().find(u"to clear"), std::u16string::npos);
  AddToMessageLog(u"after");
  EXPECT_EQ(U8(MessageLogText()), "<p class=\"Standard\">after</p>\r");
}

TEST_F(MessageLogTest, PoppedOutTheViewerFillsItsWindowAndClosingPutsItBack) {
  AddToMessageLog(u"Note", u"popping out", u"", u"");
  TfwMessageLogViewer* Log = MessageLogViewer();
  ASSERT_TRUE(RightClick(Log, u"Pop Out"));
  TfwHolderForm* Holder = Log->MessageLogPopOutForm;
  ASSERT_NE(Holder, nullptr);
  EXPECT_EQ(Holder->Name(), u"MessageLogPopOutForm");
  EXPECT_EQ(Holder->Caption(), u"Message Log Viewer");
  EXPECT_EQ(Holder->Position(), poDesktopCenter);
  EXPECT_EQ(Holder->BorderIcons(), (TBorderIcons{biSystemMenu, biMaximize}));
  // Two thirds of the one 1920 x 1080 screen each way.
  EXPECT_EQ(Holder->Width(), 1280);
  EXPECT_EQ(Holder->Height(), 720);
  EXPECT_TRUE(Holder->Visible());
  EXPECT_EQ(Log->Parent(), Holder);
  EXPECT_EQ(Log->Align(), alClient);
  // A new entry shows in the pop-out window; the main window's splitter stays as it was.
  const bool SplitterShown = Log->Splitter->Visible();
  AddToMessageLog(u"while out");
  EXPECT_EQ(Log->Parent(), Holder);
  EXPECT_EQ(Log->Splitter->Visible(), SplitterShown);

  Holder->Close();
  EXPECT_EQ(Log->Parent(), Main);
  EXPECT_EQ(Log->Align(), alRight);
  EXPECT_EQ(Log->Width(), 400);
  // A second pop out reuses the window.
  ASSERT_TRUE(RightClick(Log, u"Pop Out"));
  EXPECT_EQ(Log->MessageLogPopOutForm, Holder);
  EXPECT_EQ(Log->Parent(), Holder);
  Holder->Close();
  EXPECT_EQ(Log->Parent(), Main);
}

TEST_F(MessageLogTest, ALinkClickKeepsTheViewerOpenAndIsFollowed) {
  std::vector<std::u16string> Followed;
  MessageLogHooks().FollowLink = [&](const std::u16string& aHref) { Followed.push_back(aHref); };
  AddToMessageLog(u"Success", u"Open the farmer record", u"Farmers,12", u"");
  TfwMessageLogViewer* Log = MessageLogViewer();
  Advance(50000);
  ClickAt(Log, TPoint{40, 16});
  ASSERT_EQ(Followed, (std::vector<std::u16string>{u"Farmers,12"}));
  Advance(50000);
  EXPECT_TRUE(Log->Visible());
  Advance(10000);
  EXPECT_FALSE(Log->Visible());
}

// ---- With the settings store ----

using MessageLogDBTest = TLogFixture<SharedShellDBTest>;

// A log of Length characters whose every character tells its place: "<p>" entries of 10 characters.
std::u16string NumberedLog(size_t Length) {
  std::u16string Text;
  for (int32_t I = 0; Text.size() < Length; ++I) {
    std::u16string Entry = u"<p>" + IntToStr(1000000 + I).substr(1) + u"\r";
    Text += Entry;
  }
  Text.resize(Length);
  return Text;
}

std::u16string StoredLog() { return SysIni()->ReadString(fwMessageLogSection, fwMessageLogKey, u"<none>", true); }

TEST_F(MessageLogDBTest, SavingCutsTheLogToItsLimitAndTheNextStartReadsItBack) {
  TestClock().SetNow(EncodeDate(2026, 3, 14) + EncodeTime(16, 5, 0, 0));
  const std::u16string Heading = u"<hr><h4><i>... older, messages saved \"2026-03-14\"...</i></h4><br>";
  const std::u16string Note = u"\r\n<i>*** Earlier Messages Deleted ....</i>";
  // Saved for user 7.
  const int32_t Author = DBObject()->AuthorID();
  DBObject()->SetAuthorID(7);
  TfwMessageLogViewer* Log = MessageLogViewer();

  MessageLogText() = NumberedLog(30000);
  const std::u16string Newest = MessageLogText().substr(0, 19999);
  Log->SaveMessageLog(fwMessageLogSaveLength);
  EXPECT_EQ(MessageLogText(), Newest + Note);
  const std::u16string Stored = StoredLog();
  EXPECT_EQ(Stored.size(), Heading.size() + 19999 + Note.size());
  EXPECT_EQ(U8(Stored), U8(Heading + Newest + Note));

  // A log within the limit is stored whole.
  MessageLogText() = NumberedLog(20000);
  Log->SaveMessageLog(fwMessageLogSaveLength);
  EXPECT_EQ(StoredLog(), Heading + NumberedLog(20000));

  // Another user's next start finds nothing of it.
  FreeMain();
  MessageLogText().clear();
  DBObject()->SetAuthorID(8);
  MakeMain();
  MessageLogViewer();
  EXPECT_TRUE(MessageLogText().empty());
  // The same user's next start reads it back; the next entry shows it below itself.
  FreeMain();
  DBObject()->SetAuthorID(7);
  MakeMain();
  MessageLogViewer();
  EXPECT_EQ(MessageLogText(), Heading + NumberedLog(20000));
  AddToMessageLog(u"new run");
  EXPECT_EQ(MessageLogText(), u"<p class=\"Standard\">new run</p>\r" + Heading + NumberedLog(20000));
  // An empty log stores nothing.
  MessageLogText().clear();
  Log = MessageLogViewer();
  Log->SaveMessageLog(fwMessageLogSaveLength);
  EXPECT_EQ(StoredLog(), Heading + NumberedLog(20000));
  SysIni()->DeleteKey(fwMessageLogSection, fwMessageLogKey);
  DBObject()->SetAuthorID(Author);
}

TEST_F(MessageLogDBTest, TheCutNeverSplitsACharacter) {
  TestClock().SetNow(EncodeDate(2026, 3, 14));
  TfwMessageLogViewer* Log = MessageLogViewer();
  // U+1F600 as its two halves, the high one at the last place kept.
  std::u16string Text = NumberedLog(40);
  Text[18] = 0xD83D;
  Text[19] = 0xDE00;
  MessageLogText() = Text;
  Log->SaveMessageLog(20);
  EXPECT_EQ(MessageLogText(), Text.substr(0, 18) + u"\r\n<i>*** Earlier Messages Deleted ....</i>");
  MessageLogText() = Text;
  Log->SaveMessageLog(21);
  EXPECT_EQ(MessageLogText(), Text.substr(0, 20) + u"\r\n<i>*** Earlier Messages Deleted ....</i>");
  SysIni()->DeleteKey(fwMessageLogSection, fwMessageLogKey);
}

TEST_F(MessageLogDBTest, AFailingQueryLandsInTheLogEscaped) {
  InstallMessageLog();
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT * FROM NoSuchTable WHERE ID < 3");
  EXPECT_FALSE(Q->Active());
  DBHooks().AddToMessageLog = {};
  DBHooks().AddSQLToMessageLog = {};
  LogHooks() = TfwLogHooks();
  const std::u16string Log = MessageLogText();
  ASSERT_EQ(Log.rfind(u"<p class=\"Error\">SQL Script Error</p>\r<p class=\"SQL\">SELECT * FROM NoSuchTable WHERE ID &lt; 3</p>\r"
                      u"<p class=\"Error\">",
                      0),
            0u)
      << U8(Log);
  EXPECT_NE(Log.find(u"NoSuchTable", 120), std::u16string::npos) << U8(Log);
}

TEST_F(MessageLogDBTest, WithoutTheUserSummaryViewTheConnectedUsersCommandOnlySaysSo) {
  TfwMessageLogViewer* Log = MessageLogViewer();
  ScriptedDialogs().Expect(dkMessage, SfwNoUserSummaryView);
  ASSERT_TRUE(RightClick(Log, u"List users connected to the DB now ... "));
  EXPECT_TRUE(MessageLogText().empty());
  EXPECT_FALSE(ExecQ()->Active());
}

}  // namespace
}  // namespace kvr::test
