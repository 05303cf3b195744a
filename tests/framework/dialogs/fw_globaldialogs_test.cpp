// The global dialogs service: scripted answers and modal runs of its windows, file names, text files
// read in either encoding, CSV of a grid through the save dialog, beeps and the stopwatch on the test
// clock, the version text, closing a form from inside it and search conditions.
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwstores.h"
#include "platform/component/cmpregistry.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include "platform/component/cmpdispatcher.h"
#include "tests/kvrloopbackhttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Gives the version text fixed values to print, an engine version and a database name, with
// Connected as the only switch. A test sets Connected between calls to move the same service from
// one form of the text to another.
class TVersionServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return FSettings; }
  bool DBConnected() override { return Connected; }
  std::u16string EngineVersion() override { return u"2.38"; }
  std::u16string DatabaseName() override { return u"Accounts"; }
  bool Connected = false;

 private:
  TfwSystemSettings FSettings;
};

// The fixture makes a scratch folder the working directory, so a relative file name given to the
// service lands there and is removed with it. TearDown moves back before the Folder member is
// destroyed, so the process does not stand in a deleted directory.
class GlobalDialogsTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    Service = GlobalDialogs();
    std::error_code Ignored;
    Previous = std::filesystem::current_path(Ignored);
    // This form throws if the move fails, which stops the test before it could write into the real
    // working directory. The way back in TearDown ignores errors, so the base clean-up still runs.
    std::filesystem::current_path(Folder.Path());
  }
  void TearDown() override {
    std::error_code Ignored;
    std::filesystem::current_path(Previous, Ignored);
    TDialogsTest::TearDown();
  }
  std::u16string InFolder(const std::string& Name) { return Utf8ToUtf16(Folder.Path() + "/" + Name); }
  static std::string ReadBytes(const std::u16string& Name) {
    // Binary mode keeps line ends as they are on disk, which the exact byte comparisons need. A
    // file that is not there reads as an empty string.
    std::ifstream In(std::filesystem::path(Utf16ToUtf8(Name)), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::u16string& Name, const std::string& Bytes) {
    std::ofstream(std::filesystem::path(Utf16ToUtf8(Name)), std::ios::binary) << Bytes;
  }

  TScratchFolder Folder;
  std::filesystem::path Previous;
  TfwGlobalDialogs* Service = nullptr;
};

TEST_F(GlobalDialogsTest, SimpleCheckIsTrueOnYesAndEnterPressesTheDefault) {
  EXPECT_EQ(GlobalDialogs(), Service);
  struct TCase {
    bool NoFirst;
    bool PressEnter;
    TModalResult Answer;
    bool Expected;
  };
  // With mrNone and Enter the default button decides: Yes normally, No when NoFirst is set. An
  // explicit answer wins over the default, as the last case shows.
  const TCase Cases[] = {{false, false, mrYes, true},  {false, false, mrNo, false}, {false, true, mrNone, true},
                         {true, true, mrNone, false},  {true, false, mrYes, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.NoFirst << C.PressEnter << C.Answer);
    TDialogAnswer& A = ScriptedDialogs().Expect(dkMessage, u"Delete 3 rows?");
    A.Result = C.Answer;
    A.PressEnter = C.PressEnter;
    EXPECT_EQ(Service->SimpleCheck(u"Delete 3 rows?", C.NoFirst), C.Expected);
    // Records are added in order, so the last one belongs to the call just made. Its default
    // button is checked even when the answer was scripted directly.
    const TDialogRecord& Shown = ScriptedDialogs().Records().back();
    EXPECT_EQ(Shown.DlgType, mtConfirmation);
    EXPECT_EQ(Shown.Buttons, mbYesNo);
    EXPECT_EQ(Shown.DefaultButton, C.NoFirst ? mbNo : mbYes);
  }
}

TEST_F(GlobalDialogsTest, StringInputAsksForAValueAndGivesBackWhatTheWindowHolds) {
  struct TCase {
    std::u16string Caption;
    std::u16string Typed;
    std::u16string ShownCaption;
    std::u16string Expected;
  };
  // A blank caption, even one of spaces, is replaced by the standard request. The first case types
  // nothing, so the starting text comes back unchanged.
  const TCase Cases[] = {{u"   ", u"", u"Please type in a value", u"first"},
                         {u"Name of the list", u" two", u"Name of the list", u"first two"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Caption));
    // The handler has to be registered before the call, because GetStringInput runs the window
    // modally and returns only after the handler has closed it.
    ExpectModal<TfwStringInputForm>([&](TfwStringInputForm& F) {
      EXPECT_EQ(F.Caption(), C.ShownCaption);
      EXPECT_EQ(F.EnteredText(), u"first");
      if (!C.Typed.empty()) {
        // End puts the caret after the starting text, so typing adds to it: first and then " two"
        // give "first two".
        Key(VK_END, {}, F.memEnteredText);
        Type(F.memEnteredText, C.Typed);
      } else {
        Screenshot(&F, "globaldialogs_string_input");
      }
      // A plain close is enough for the text to be returned; no confirming button is pressed.
      F.Close();
    });
    EXPECT_EQ(Service->GetStringInput(u"first", C.Caption, false), C.Expected);
  }
  TStringList Lines;
  Lines.Add(u"one");
  Lines.Add(u"two");
  ExpectModal<TfwStringInputForm>([&](TfwStringInputForm& F) {
    EXPECT_TRUE(F.Multiline());
    EXPECT_EQ(F.EnteredText(), u"one\ntwo");
    F.SetEnteredText(u"three\nfour\nfive");
    F.Close();
  });
  // The list is both input and output. It goes in as two lines joined by a line feed, and
  // afterwards holds the three lines entered, the same text that is returned.
  EXPECT_EQ(Service->GetStringsInput(Lines, u"Lines"), u"three\nfour\nfive");
  EXPECT_EQ(Lines.Count(), 3);
  EXPECT_EQ(Lines.Strings(2), u"five");
}

TEST_F(GlobalDialogsTest, IntegerWindowIsTheCaptionsWidthAndFiftyButAtLeast280) {
  std::u16string Long = u"Number of copies";
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  ASSERT_NE(Functions, nullptr);
  // The spin form's font measures the caption; one made now has the same font as the service's.
  auto* Probe = Make<TfwSpinEditForm>(Main);
  while (Functions->GetTextWidth(Long, Probe->Font()) < 300) Long += u" and more";
  // The caption was lengthened until it measured at least 300 pixels, so that width plus 50 is
  // well above the 280 floor. Copies is short enough for the floor to apply. Measuring, rather
  // than writing a number down, keeps the test independent of the installed fonts.
  const int32_t LongWidth = Functions->GetTextWidth(Long, Probe->Font());
  struct TCase {
    std::u16string Caption;
    int32_t Width;
  };
  const TCase Cases[] = {{u"Copies", 280}, {Long, LongWidth + 50}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Width);
    ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
      EXPECT_EQ(F.Width(), C.Width);
      EXPECT_EQ(F.Height(), 110);
      EXPECT_EQ(F.Caption(), C.Caption);
      EXPECT_EQ(F.IntegerValue(), 5);
      if (C.Width == 280) Screenshot(&F, "globaldialogs_integer_input");
      F.SetIntegerValue(7);
      F.Close();
    });
    EXPECT_EQ(Service->GetIntegerFromUser(C.Caption, 5, 10, 1), 7);
  }
  EXPECT_GE(LongWidth, 300);
}

TEST_F(GlobalDialogsTest, DirectoryStartsAtTheCurrentFolderAndCancelGivesNothing) {
  std::filesystem::create_directory(Folder.Path() + "/reports");
  const std::u16string Here = Utf8ToUtf16(Folder.Path());
  ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) {
    EXPECT_EQ(F.SelectedPath(), Here);
    EXPECT_EQ(F.Caption(), u"Where to?");
    Screenshot(&F, "globaldialogs_directory");
    // Cancelling gives an empty text even though the selector already stood on a valid folder.
    Click(F.btnCancel);
  });
  EXPECT_EQ(Service->GetDirectory(u"Where to?", u""), u"");
  ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) {
    // An empty caption keeps the last one.
    EXPECT_EQ(F.Caption(), u"Where to?");
    EXPECT_EQ(F.SelectedPath(), InFolder("reports"));
    Click(F.btnGo);
  });
  // This second run depends on the first: the empty caption shows "Where to?" only because the
  // earlier call left it there.
  EXPECT_EQ(Service->GetDirectory(u"", InFolder("reports")), InFolder("reports"));
}

TEST_F(GlobalDialogsTest, ShortFileNameTakesTheLastPartAndDropsTheExtension) {
  // Removal takes at most 20 characters from the last dot on. Here that is the dot and 19 of the
  // 26 letters, which leaves x and 7 letters, not x alone.
  const std::u16string Long = u"x." + std::u16string(26, u'e');
  struct TCase {
    std::u16string Path;
    bool RemoveAfterFinalDot;
    std::u16string Expected;
  };
  // Both kinds of slash end a folder part, also when mixed in one path. Only the last dot counts,
  // so a.b.c becomes a.b, and a name without a dot is returned whole.
  const TCase Cases[] = {{u"C:\\data\\report.pdf", true, u"report"},
                         {u"C:\\data\\report.pdf", false, u"report.pdf"},
                         {u"a.b.c", true, u"a.b"},
                         {Long, true, u"x" + std::u16string(7, u'e')},
                         {u"/home/u/r.pdf", true, u"r"},
                         {u"/home/u/README", true, u"README"},
                         {u"dir/sub\\mixed.txt", false, u"mixed.txt"}};
  for (const TCase& C : Cases) EXPECT_EQ(TfwGlobalDialogs::ShortFileName(C.Path, C.RemoveAfterFinalDot), C.Expected) << U8(C.Path);
}

TEST_F(GlobalDialogsTest, TextFilesAreReadInEitherEncodingAndFilteredForPlainText) {
  struct TCase {
    std::string Bytes;
    std::u16string Plain;
    std::u16string Whole;
  };
  const TCase Cases[] = {{"a{b}c$d~", u"abcd", u"a{b}c$d~"},
                         {"line 1\r\nTab\there & 50% |ok|", u"line 1\r\nTabhere  50% |ok|", u"line 1\r\nTab\there & 50% |ok|"},
                         {"caf\xC3\xA9 [x]", u"caf [x]", u"caf\u00E9 [x]"},
                         {"caf\xE9 \x80", u"caf ", u"caf\u00E9 \u20AC"}};
  const std::u16string Name = InFolder("notes.txt");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    WriteBytes(Name, C.Bytes);
    EXPECT_EQ(Service->LoadTextFile(Name), C.Plain);
    EXPECT_EQ(Service->LoadTextFileWithCarrReturns(Name), C.Whole);
  }
  // A missing file is empty and tells nothing (the scripted dialogs fail on any message).
  EXPECT_EQ(Service->LoadTextFile(InFolder("missing.txt")), u"");
  // A blank name asks the open dialog.
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Name;
  // The file still holds the bytes of the last table row, so the expected text is that row's whole
  // reading.
  EXPECT_EQ(Service->LoadTextFileWithCarrReturns(u" "), u"caf\u00E9 \u20AC");
}

TEST_F(GlobalDialogsTest, GridSavesAsCSVLeavingOutEmptyRowsAndQuotingWhereNeeded) {
  auto* Grid = Make<TStringGrid>(Main);
  Grid->SetParent(Main);
  Grid->SetColCount(3);
  Grid->SetRowCount(4);
  // The second row is empty in every cell and is left out of the file. The last row has just one
  // empty cell, so it stays and shows two commas in a row.
  const std::vector<std::vector<std::u16string>> Cells = {
      {u"Name", u"City", u"Note"}, {u"", u"", u""}, {u"O'Brien, Pat", u"Cork", u"said \"hi\""}, {u"Ann", u"", u"two\nlines"}};
  for (int32_t Row = 0; Row < 4; ++Row)
    for (int32_t Col = 0; Col < 3; ++Col) Grid->SetCells(Col, Row, Cells[Row][Col]);
  const std::u16string Chosen = InFolder("people.csv");
  // The service asks first and opens the save dialog only after a Yes, so the two answers are
  // scripted in that order.
  ScriptedDialogs().Expect(dkMessage, u"Save CSV File?").Result = mrYes;
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Chosen;
  EXPECT_TRUE(Service->SaveStringGridToCSVFile(*Grid, u"people"));
  // A comma, a quote or a line break puts a cell in quotes, and quotes inside are doubled. The
  // apostrophe in the name would need none by itself; it is the comma that causes them.
  EXPECT_EQ(ReadBytes(Chosen), "Name,City,Note\n\"O'Brien, Pat\",Cork,\"said \"\"hi\"\"\"\nAnn,,\"two\nlines\"\n");
  EXPECT_EQ(LastTimedMessage(), u"File Saved: \"" + Chosen + u"\"");
  EXPECT_EQ(Service->SaveDialog.DefaultExt, u"csv");
  EXPECT_EQ(Service->SaveDialog.Filter, u"CSV files|*.csv| All files (*.*)|*.*");

  // Cancelling the save dialog saves nothing and says so.
  ScriptedDialogs().Expect(dkMessage, u"Save CSV File?").Result = mrYes;
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  ScriptedDialogs().Expect(dkMessage, u"User cancelled, file not saved");
  // Cancelling and answering No both return false, but only cancelling shows a message and sets
  // the hint.
  EXPECT_FALSE(Service->SaveStringGridToCSVFile(*Grid, u"again"));
  EXPECT_EQ(Application().Hint(), u"Action cancelled, no file saved.");
  // No to the question does nothing more.
  ScriptedDialogs().Expect(dkMessage, u"Save CSV File?").Result = mrNo;
  EXPECT_FALSE(Service->SaveStringGridToCSVFile(*Grid, u"again"));
}

TEST_F(GlobalDialogsTest, SilentSaveWritesTheNamedOrTheDefaultFile) {
  // A blank name falls back to the default, to which no extension is added. The name is relative,
  // so the file appears in the scratch folder through the fixture's change of directory.
  EXPECT_EQ(Service->SaveTextFile(u"hello", u"", u"  ", true), u"Text File Export");
  // One line feed is added after the text. The later check also shows that the output is UTF-8
  // without a byte order mark.
  EXPECT_EQ(ReadBytes(InFolder("Text File Export")), "hello\n");
  EXPECT_EQ(Application().Hint(), u"Text File Export saved to disk ");
  EXPECT_EQ(Service->SaveTextFile(u"\u00E9t\u00E9", u"txt", InFolder("summer.txt"), true), InFolder("summer.txt"));
  EXPECT_EQ(ReadBytes(InFolder("summer.txt")), "\xC3\xA9t\xC3\xA9\n");
  // Silent means no dialogs, not hidden failure: when the folder does not exist the call throws,
  // and the caller has to deal with it.
  EXPECT_ANY_THROW(Service->SaveTextFile(u"x", u"", InFolder("no/such/folder/x.txt"), true));
}

TEST_F(GlobalDialogsTest, RhythmicBeepsBeepThreeTimesACycle) {
  struct TCase {
    int32_t Repeats;
    int32_t Beeps;
    uint32_t Time;
  };
  // The first number counts repeats after the first cycle, so 0 still gives one cycle of 3 beeps
  // and 2 gives three cycles, 9 beeps in 2700 ms. With -1 no cycle is left and no time passes.
  const TCase Cases[] = {{0, 3, 150 + 150 + 600}, {-1, 0, 0}, {2, 9, 3 * 900}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Repeats);
    // The beep count and the clock carry over from one case to the next, so only the differences
    // are compared.
    const int32_t Before = Application().BeepCount();
    const uint32_t Start = TestClock().TickCount();
    TfwGlobalDialogs::RhythmicBeeps(C.Repeats);
    EXPECT_EQ(Application().BeepCount() - Before, C.Beeps);
    EXPECT_EQ(TestClock().TickCount() - Start, C.Time);
  }
}

TEST_F(GlobalDialogsTest, StopwatchCountsOnlyWhileRunning) {
  EXPECT_EQ(Service->ElapsedTime(), 0.0);
  Service->StartTiming();
  Advance(1500);
  Service->PauseTiming();
  Advance(1000);
  // The 1500 ms that ran count and the 1000 ms paused do not. Starting again adds to the sum, so
  // 500 ms more give 2.0, while StopTiming sets it back to zero.
  EXPECT_DOUBLE_EQ(Service->ElapsedTime(), 1.5);
  Service->StartTiming();
  Advance(500);
  EXPECT_DOUBLE_EQ(Service->ElapsedTime(), 2.0);
  Service->StopTiming();
  EXPECT_EQ(Service->ElapsedTime(), 0.0);
  Advance(300);
  EXPECT_EQ(Service->ElapsedTime(), 0.0);
}

TEST_F(GlobalDialogsTest, ApplicationVersionInItsThreeForms) {
  TVersionServices Services;
  TfwFrameworkServices* Before = SetFrameworkServices(&Services);
  const TfwVersionNumbers Kept = Service->Version;
  struct TCase {
    TfwVersionNumbers Version;
    bool Connected;
    std::u16string Expected;
  };
  // The third number, 5, does not appear in the text. Without a connection the engine and database
  // parts drop out, and a leading version number of 0 selects the shorter form that shows only the
  // engine's version.
  const TCase Cases[] = {
      {{3, 4, 5, 61}, true, u"App: \"ZTSys\" version: 3.4. build: 61. (engine: 2.38 64bit) DB: \"Accounts\""},
      {{3, 4, 5, 61}, false, u"App: \"ZTSys\" version: 3.4. build: 61 64bit."},
      {{0, 9, 9, 9}, true, u"Application: \"ZTSys\" DB version: 2.38"}};
  for (const TCase& C : Cases) {
    Service->Version = C.Version;
    Services.Connected = C.Connected;
    EXPECT_EQ(Service->ApplicationVersion(), C.Expected);
  }
  Service->Version = Kept;
  SetFrameworkServices(Before);
}

TEST_F(GlobalDialogsTest, CloseAnywhereClosesTheFormAboveTheSender) {
  auto* Form = Application().CreateForm<TForm>();
  // Two panels lie between the button and its form, so finding the form takes a climb through
  // several parents and not just one step.
  auto* Outer = Make<TPanel>(Form);
  Outer->SetParent(Form);
  auto* Inner = Make<TPanel>(Form);
  Inner->SetParent(Outer);
  auto* Button = Make<TButton>(Form);
  Button->SetParent(Inner);
  // The form is closed from inside its own button's click, while that button's handler is still
  // running.
  Button->OnClick = [](TObject* Sender) { TfwGlobalDialogs::CloseAnywhere(Sender); };
  Form->Show();
  Click(Button);
  EXPECT_FALSE(Form->Visible());
  EXPECT_TRUE(Main->Visible());
  TStringList NotAControl;
  // An object that is no control, and a null sender too, raise EInvalidCast, unlike a control that
  // merely has no form.
  EXPECT_THROW(TfwGlobalDialogs::CloseAnywhere(&NotAControl), EInvalidCast);
  EXPECT_THROW(TfwGlobalDialogs::CloseAnywhere(nullptr), EInvalidCast);
  // A control on no form closes nothing.
  auto Loose = std::make_unique<TPanel>(nullptr);
  EXPECT_NO_THROW(TfwGlobalDialogs::CloseAnywhere(Loose.get()));
}

TEST_F(GlobalDialogsTest, SearchStringsBecomeContainsConditionsWithQuotesDoubled) {
  struct TCase {
    std::u16string Search;
    std::vector<std::u16string> Lines;
  };
  // Spaces and commas divide the search, and double quotes keep a phrase together with its comma.
  // Words are put in capitals to match UPPER(Name), and each single quote is doubled so that it
  // stays inside the SQL text: '1'='1 becomes '%''1''=''1%' and is searched for as plain
  // characters. The first condition opens with WHERE, later ones with AND, and an empty search
  // gives no lines.
  const TCase Cases[] = {
      {u"apple, \"o'brien, x\"", {u"WHERE UPPER(Name) LIKE '%APPLE%'", u"AND UPPER(Name) LIKE '%O''BRIEN, X%'"}},
      {u"x' OR '1'='1", {u"WHERE UPPER(Name) LIKE '%X''%'", u"AND UPPER(Name) LIKE '%OR%'", u"AND UPPER(Name) LIKE '%''1''=''1%'"}},
      {u"", {}}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Search));
    std::unique_ptr<TStringList> Conditions = TfwGlobalDialogs::ParseSearchString(C.Search, u"Name");
    std::vector<std::u16string> Lines;
    for (int32_t I = 0; I < Conditions->Count(); ++I) Lines.push_back(Conditions->Strings(I));
    EXPECT_EQ(Lines, C.Lines);
  }
}

TEST_F(GlobalDialogsTest, ProgressReportsCancelOnlyForTheProgressCancelled) {
  bool Cancel = true;
  // Cancel starts out true to show that the call clears it and does not just leave it as it was.
  Service->ShowProgress(10, Cancel, u"Loading");
  EXPECT_FALSE(Cancel);
  ASSERT_NE(Service->ProgressForm, nullptr);
  EXPECT_EQ(Service->ProgressForm->Caption(), u"Loading");
  Click(Service->ProgressForm->btnCancel);
  EXPECT_FALSE(Service->ProgressForm->Visible());
  // The report after the click tells the caller and shows nothing; the one after it begins anew.
  Service->ShowProgress(20, Cancel, u"Loading");
  // The click is only remembered; the caller learns of it at its next report. That report uses the
  // click up, so the one for Saving starts uncancelled.
  EXPECT_TRUE(Cancel);
  EXPECT_FALSE(Service->ProgressForm->Visible());
  Service->ShowProgress(5, Cancel, u"Saving");
  EXPECT_FALSE(Cancel);
  EXPECT_TRUE(Service->ProgressForm->Visible());
  EXPECT_EQ(Service->ProgressForm->Caption(), u"Saving");
  // Reaching 100 closes the window by itself and does not count as a cancel.
  Service->ShowProgress(100, Cancel, u"Saving");
  EXPECT_FALSE(Cancel);
  EXPECT_FALSE(Service->ProgressForm->Visible());
}

// A small HTTP server on 127.0.0.1 for the downloads: "/hello.txt" answers 200 with a short body,
// "/big" 200 with 5 MB sent in 64 KB pieces (AfterFirstMegabyte runs, on the server's thread, once
// 1 MB is out), anything else 404 with an error page.
class TLocalHttpServer {
 public:
  static constexpr size_t BigSize = 5 * 1024 * 1024;
  explicit TLocalHttpServer(std::function<void()> AfterFirstMegabyte = {}) : FAfterFirstMegabyte(std::move(AfterFirstMegabyte)) {}

  std::u16string URL(const std::string& Path) const { return Utf8ToUtf16(FServer.URL(Path)); }
  std::vector<std::string> Agents() {
    // The requests are handled on the server's own thread while the test reads from the main one,
    // so the list is guarded, and a copy is returned that needs no lock.
    std::lock_guard<std::mutex> Guard(FLock);
    return FAgents;
  }
  static std::string Hello() { return "Hello, downloads!"; }

 private:
  void Answer(int Client, const test::TLoopbackHttpRequest& Request) {
    if (const std::string Agent = Request.Header("User-Agent"); !Agent.empty()) {
      std::lock_guard<std::mutex> Guard(FLock);
      FAgents.push_back(Agent);
    }
    if (Request.Path == "/hello.txt") {
      test::TLoopbackHttpServer::Reply(Client, "200 OK", Hello());
    } else if (Request.Path == "/big") {
      // Send fails once the client has hung up, as it does after a cancel. Returning at once ends
      // the answer instead of pushing out the rest.
      if (!test::TLoopbackHttpServer::Send(Client, test::TLoopbackHttpServer::Head("200 OK", BigSize))) return;
      const std::string Piece(64 * 1024, 'x');
      for (size_t Sent = 0; Sent < BigSize; Sent += Piece.size()) {
        if (!test::TLoopbackHttpServer::Send(Client, Piece)) return;
        // The sum equals 1 MB exactly once, after piece 16 of 80, so the callback runs a single
        // time. This works only while the piece size divides 1 MB evenly.
        if (Sent + Piece.size() == 1024 * 1024 && FAfterFirstMegabyte) FAfterFirstMegabyte();
      }
    } else {
      test::TLoopbackHttpServer::Reply(Client, "404 Not Found", "<html><body>Not Found</body></html>");
    }
  }

  std::function<void()> FAfterFirstMegabyte;
  std::mutex FLock;
  std::vector<std::string> FAgents;
  // Last: its thread stops before what it uses goes.
  test::TLoopbackHttpServer FServer{
      [this](int Client, const test::TLoopbackHttpRequest& Request) { Answer(Client, Request); }};
};

TEST_F(GlobalDialogsTest, DownloadsGiveTheBodyOfASuccessOnlyAndSaveNothingElse) {
  TLocalHttpServer Server;
  std::unique_ptr<TMemoryStream> Body = Service->DownloadFileFromURL(Server.URL("/hello.txt"));
  // The stream comes back rewound, ready to be read from the start.
  EXPECT_EQ(Body->Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Body->Memory()), static_cast<size_t>(Body->Size())),
            TLocalHttpServer::Hello());
  // A failed request still yields a stream, an empty one and not null. The server's error page
  // must not show up as content.
  EXPECT_EQ(Service->DownloadFileFromURL(Server.URL("/missing"))->Size(), 0);
  const std::u16string Saved = InFolder("hello.txt");
  EXPECT_TRUE(Service->DownloadFileFromURLAndSave(Server.URL("/hello.txt"), Saved));
  EXPECT_EQ(ReadBytes(Saved), TLocalHttpServer::Hello());
  const std::u16string Missing = InFolder("missing.html");
  EXPECT_FALSE(Service->DownloadFileFromURLAndSave(Server.URL("/missing"), Missing));
  EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(Missing)));
  // Four requests have been made so far, two by each method, and every one must carry the same
  // agent text.
  EXPECT_EQ(Server.Agents(), std::vector<std::string>(4, "Data-system file-request"));
  // Nothing listens on the port of a server that is gone.
  std::u16string Gone;
  {
    TLocalHttpServer Brief;
    // Only the address is kept. The server stops at the closing brace, so the requests after it
    // find a port that refuses them.
    Gone = Brief.URL("/hello.txt");
  }
  EXPECT_EQ(Service->DownloadFileFromURL(Gone)->Size(), 0);
  EXPECT_FALSE(Service->DownloadFileFromURLAndSave(Gone, InFolder("gone.txt")));
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/gone.txt"));
}

TEST_F(GlobalDialogsTest, ALargeDownloadShowsProgressAndCancelEndsItWithNoFile) {
  bool Cancelled = false;
  int32_t ShownAt = -1;
  std::function<void()> PressCancel = [&] {
    TfwProgressForm* Progress = Service->ProgressForm;
    if (Progress == nullptr || !Progress->Visible()) {
      // The click may come before the window has been shown. The function then puts itself back in
      // the queue and tries again, which needs a named function that it can refer to.
      MainThread().Queue(PressCancel);
      return;
    }
    ShownAt = Progress->ProgressBar->Position();
    Screenshot(Progress, "globaldialogs_download_progress");
    Click(Progress->btnCancel);
    Cancelled = true;
  };
  // The callback runs on the server's thread and may not touch windows, so it only queues the
  // click for the main thread. The server is declared after PressCancel and so stops its thread
  // before that function goes away.
  TLocalHttpServer Server([&] { MainThread().Queue(PressCancel); });
  const std::u16string Target = InFolder("big.bin");
  EXPECT_FALSE(Service->DownloadFileFromURLAndSave(Server.URL("/big"), Target));
  EXPECT_TRUE(Cancelled);
  EXPECT_GE(ShownAt, 0);
  // A position below 100 shows that the click came while data was still arriving, so the absent
  // file results from the cancel.
  EXPECT_LT(ShownAt, 100);
  EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(Target)));
  EXPECT_FALSE(Service->ProgressForm->Visible());
  // Uncancelled, the whole body arrives and the window completes.
  TLocalHttpServer Again;
  const int32_t Beeps = Application().BeepCount();
  std::unique_ptr<TMemoryStream> Body = Service->DownloadFileFromURL(Again.URL("/big"));
  EXPECT_EQ(Body->Size(), static_cast<int64_t>(TLocalHttpServer::BigSize));
  // A finished download beeps once. The count is taken just before it, so beeps from the cancelled
  // run do not matter.
  EXPECT_EQ(Application().BeepCount() - Beeps, 1);
  EXPECT_FALSE(Service->ProgressForm->Visible());
  EXPECT_EQ(Service->ProgressForm->Caption(), u"process complete");
}

// ---- The list windows, by registered class ----

// Stand-ins for the business-object forms' list windows.
class TBaseListStandIn : public TForm, public IfwListForm {
 public:
  explicit TBaseListStandIn(TComponent* AOwner) : TForm(AOwner) {}
  void SetSettingsName(const std::u16string& Value) override { SettingsName = Value; }
  std::u16string SettingsName;
};

class TCheckListStandIn : public TForm, public IfwSearchableCheckListForm {
 public:
  explicit TCheckListStandIn(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 300, 400);
    // The list is made in the constructor, so the setters below can pass their values straight to
    // it at any time after the form exists.
    List = TfwSearchableIDCheckList::Create(this, u"", false);
  }
  void SetSettingsName(const std::u16string& Value) override { SettingsName = Value; }
  void SetMultiSelect(bool Value) override { List->SetMultiSelect(Value); }
  void SetCommaText(const std::u16string& Value) override { List->SetCommaText(Value); }
  std::u16string SelectedItems() override { return List->SelectedItems(); }
  std::u16string SettingsName;
  TfwSearchableIDCheckList* List = nullptr;
};

// Lookup rows and one resource for the pickers.
class TPickerServices : public TfwFrameworkServices, public TfwQueryRunner {
 public:
  TfwSystemSettings& SystemSettings() override { return FSettings; }
  // The same object serves as the services and as the query runner, so the row position lives in
  // one place.
  TfwQueryRunner* ExecQ() override { return this; }
  const TfwResourceText* ResByName(std::u16string_view aName) override {
    // The comparison ignores case, so a request for fruit finds Fruit. Any other name gives null,
    // which the pickers meet as an unknown list.
    return CompareText(aName, Fruit.ResName) == 0 ? &Fruit : nullptr;
  }
  bool Refresh(std::u16string_view) override {
    // The SQL is not looked at; a refresh only goes back to the first row. Readers must check Eof
    // before taking a value, since the row index is used as it stands.
    FRow = 0;
    return true;
  }
  int32_t FieldCount() override { return 2; }
  bool Eof() override { return FRow >= std::size(Rows); }
  void Next() override { ++FRow; }
  std::u16string AsString(int32_t Index) override { return Index == 0 ? Rows[FRow].first : IntToStr(Rows[FRow].second); }
  int32_t AsInteger(int32_t Index) override { return Index == 0 ? 0 : Rows[FRow].second; }
  void Close() override {}

  TfwResourceText Fruit{u"Fruit", u"SELECT Name, ID FROM Fruit"};
  // The identities are out of step with the row order, so a picker that returned a row number by
  // mistake would not match.
  const std::pair<std::u16string, int32_t> Rows[3] = {{u"Apple", 3}, {u"Apricot", 7}, {u"Banana", 4}};

 private:
  TfwSystemSettings FSettings;
  size_t FRow = 0;
};

// The searchable check list somewhere on Parent.
TfwSearchableIDCheckList* CheckListOn(TWinControl* Parent) {
  for (int32_t I = 0; I < Parent->ControlCount(); ++I) {
    TControl* Child = Parent->Controls(I);
    if (auto* List = dynamic_cast<TfwSearchableIDCheckList*>(Child)) return List;
    if (auto* Win = dynamic_cast<TWinControl*>(Child))
      if (TfwSearchableIDCheckList* Found = CheckListOn(Win)) return Found;
  }
  return nullptr;
}

class ListPickerTest : public GlobalDialogsTest {
 protected:
  void SetUp() override {
    GlobalDialogsTest::SetUp();
    RegisterClass(fwBaseListFormClass, [](TComponent* Owner) { return std::make_unique<TBaseListStandIn>(Owner); });
    RegisterClass(fwSearchableCheckListFormClass,
                  [](TComponent* Owner) { return std::make_unique<TCheckListStandIn>(Owner); });
    // Lists already loaded are kept in a store between calls. It is emptied before and after each
    // test, so rows from one set of services do not turn up under another.
    FreeListIDStore();
    Before = SetFrameworkServices(&Services);
  }
  void TearDown() override {
    // The services are a member of this fixture, so they must be taken out of global use before
    // the fixture is destroyed.
    SetFrameworkServices(Before);
    FreeListIDStore();
    UnregisterAllClasses();
    GlobalDialogsTest::TearDown();
  }
  static TPoint RowPoint(TListBox* List, int32_t Row) {
    const TRect R = List->ItemRect(Row);
    // The point is half-way down the row and 20 pixels in from its right edge, away from whatever
    // is drawn at the left.
    return TPoint{R.Right - 20, R.Top + R.Height() / 2};
  }
  TPickerServices Services;
  TfwFrameworkServices* Before = nullptr;
};

TEST_F(ListPickerTest, CommaListPickerAnswersTheCheckedItems) {
  for (const std::u16string Caption : {u"", u"Colours"}) {
    ExpectModal<TCheckListStandIn>([&](TCheckListStandIn& F) {
      EXPECT_EQ(F.Caption(), Caption.empty() ? u"Please pick from the list below ... " : Caption);
      EXPECT_EQ(F.SettingsName, u"SearchableCheckListForm");
      EXPECT_TRUE(F.List->MultiSelect());
      ASSERT_EQ(F.List->Count(), 3);
      // Rows 0 and 2 are ticked and Return accepts them, so the middle item, the quoted one with a
      // space, is left out of the answer.
      ClickAt(F.List, RowPoint(F.List, 0));
      ClickAt(F.List, RowPoint(F.List, 2));
      Key(VK_RETURN, {}, F.List);
    });
    EXPECT_EQ(Service->SelectStringFromList(u"Red,\"Dark green\",Blue", Caption, true), u"Red, Blue");
  }
}

TEST_F(ListPickerTest, IDPickersAnswerThePickedIdentityOrMinusOne) {
  struct TCase {
    std::u16string Resource;
    int32_t Rows;
    int32_t Click;
    std::u16string Expected;
  };
  // A found list shows 4 rows for 3 fruits, one extra row standing on top: row 1 is Apple, row 2
  // is Apricot with identity 7, row 3 is Banana with 4. An unknown list still opens, with no rows,
  // and accepting without a pick answers -1.
  const TCase Cases[] = {{u"NoSuchList", 0, -1, u"-1"}, {u"fruit", 4, 2, u"7"}, {u"Fruit", 4, -1, u"-1"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Resource));
    ExpectModal<TBaseListStandIn>([&](TBaseListStandIn& F) {
      EXPECT_EQ(F.Caption(), u"Type to select ... ");
      EXPECT_EQ(F.SettingsName, u"LUIDList");
      EXPECT_EQ(F.Width(), 350);
      EXPECT_EQ(F.Height(), 600);
      TfwSearchableIDCheckList* List = CheckListOn(&F);
      // The assertion leaves the handler at once, so the lines below do not use a null list.
      ASSERT_NE(List, nullptr);
      EXPECT_FALSE(List->MultiSelect());
      EXPECT_EQ(List->Count(), C.Rows);
      if (C.Click >= 0) ClickAt(List, RowPoint(List, C.Click));
      Key(VK_RETURN, {}, List);
    });
    EXPECT_EQ(Service->GetIDFromList(C.Resource), C.Expected);
  }
  ExpectModal<TBaseListStandIn>([&](TBaseListStandIn& F) {
    EXPECT_EQ(F.Caption(), u"Pick a fruit");
    TfwSearchableIDCheckList* List = CheckListOn(&F);
    ASSERT_NE(List, nullptr);
    ClickAt(List, RowPoint(List, 3));
    Key(VK_RETURN, {}, List);
  });
  // This overload takes a caption and a query and answers with a number, where the one above
  // answers with text.
  EXPECT_EQ(Service->GetIDFromList(u"Pick a fruit", u"select Name, ID from Fruit"), 4);
}

TEST_F(GlobalDialogsTest, SplashShowsForItsSecondsOrUntilClosedAndPickersKeepTheStartWhenCancelled) {
  const std::u16string Missing = FrameworkFunctions()->ApplicationPath() + u"no_such_logo.jpg";
  // A picture that cannot be found leads to a message, but the splash is still shown for its time.
  ScriptedDialogs().Expect(dkMessage, u"Unable to find image File: \r" + Missing);
  const uint32_t Start = TestClock().TickCount();
  Service->ShowSplash(u"Starting", u"no_such_logo.jpg", 2);
  // The two seconds pass on the test clock, so the wait is exact and can be compared without a
  // tolerance.
  EXPECT_EQ(TestClock().TickCount() - Start, 2000u);
  ASSERT_NE(Service->SplashForm(), nullptr);
  EXPECT_FALSE(Service->SplashForm()->Visible());
  // Later calls use the first splash, whatever picture they name.
  TfwSplashForm* First = Service->SplashForm();
  Service->ShowSplashNoClose(u"Loading settings", u"other.jpg");
  EXPECT_EQ(Service->SplashForm(), First);
  EXPECT_TRUE(First->Visible());
  EXPECT_EQ(First->Information(), u"Loading settings");
  Service->CloseSplash();
  EXPECT_FALSE(First->Visible());
  // The splash is already hidden here; closing it a second time must do nothing and raise nothing.
  Service->CloseSplash();

  ScriptedDialogs().Expect(dkColour, u"").Accept = false;
  EXPECT_EQ(Service->GetColour(clRed), clRed);
  ScriptedDialogs().Expect(dkColour, u"").Colour = clBlue;
  // Accepting returns the chosen colour, while the cancelled call before it returned the one
  // passed in, so callers can assign the result without asking which happened. The font picker
  // follows the same rule.
  EXPECT_EQ(Service->GetColour(clRed), clBlue);
  TFont Start12;
  Start12.SetName(u"Tahoma");
  Start12.SetSize(12);
  ScriptedDialogs().Expect(dkFont, u"").Accept = false;
  EXPECT_EQ(Service->GetFont(Start12).Size(), 12);
  TDialogAnswer& Picked = ScriptedDialogs().Expect(dkFont, u"");
  Picked.FontName = u"Calibri";
  EXPECT_EQ(Service->GetFont(Start12).Name(), u"Calibri");
}

TEST_F(GlobalDialogsTest, DateFormatsInTheLongBritishForms) {
  // The date comes from the test clock. Day and hour are padded to two digits and the month is
  // written out in English.
  EXPECT_EQ(TfwGlobalDialogs::GetNicelyFormattedDateTime(), u"07 March 2024 09:30:00");
}

}  // namespace
}  // namespace kvr
