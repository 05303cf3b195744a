// The background data update and the PDF worker: the update thread against the database server on
// loopback, the one on a server elsewhere, its time-out question on the GUI thread, the caller that
// goes away while its thread runs, and the PDF thread over a file-server installation.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "framework/data/fwsysini.h"
#include "framework/documents/kvrreportslist.h"
#include "tests/framework/data/fw_dataupdatefixture.h"
#include "tests/platform/ui/ui_test_files.h"
#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

// The database server program over <Folder>/config listening on aAddress (a loopback address).
class TAddressedServer {
 public:
  // Port 0 lets the system pick a free port, so the real number has to be read from the line the
  // program prints once it listens. Construction therefore blocks until that line comes or the
  // wait ends.
  TAddressedServer(const std::string& aFolder, const std::string& aAddress)
      : FProcess(KVR_QRASERVER, {"--config", aFolder + "/config", "--temp", aFolder + "/tmp", "--port", "0",
                                 "--address", aAddress}) {
    const std::string Prefix = "Listening on " + aAddress + ":";
    // The wait is limited to 60 seconds, so a server that fails to start cannot hang the test run.
    const std::optional<std::string> Line =
        FProcess.ReadLine(TWorkerProcess::TClock::now() + std::chrono::seconds(60));
    if (Line.has_value() && Line->starts_with(Prefix)) FPort = std::stoi(Line->substr(Prefix.size()));
  }
  int32_t Port() const { return FPort; }
  // Asks the program to end by signal and waits for it; the tests expect 0, a normal exit, as the
  // result.
  int Stop() {
    FProcess.Signal(SIGTERM);
    return FProcess.Wait();
  }

 private:
  TWorkerProcess FProcess;
  int32_t FPort = 0;
};

// Fixture for the update thread. ConnectServer prepares a server and a logged-on connection, the
// test starts the update through the database object, and WaitForUpdateEnd plays the GUI thread's
// message loop until the end handler has run.
class UpdateThreadTest : public DataUpdateTest {
 protected:
  // A server installation in <Folder>/srv on aAddress, the database object connected to it as user 1
  // with threaded updates on and its stores made.
  std::unique_ptr<TAddressedServer> ConnectServer(const std::string& aAddress) {
    // The databases and the tmp folder have to be there before the server program starts, as both
    // paths are on its command line.
    InstallDatabases(Folder.Path() + "/srv", "config", 1);
    std::filesystem::create_directories(Folder.Path() + "/srv/tmp");
    auto Server = std::make_unique<TAddressedServer>(Folder.Path() + "/srv", aAddress);
    // A failure still returns the server object, so the caller must check Port() and then
    // DatabaseConnected before going on. The test for the second address uses this to skip instead
    // of fail.
    if (Server->Port() <= 0) return Server;
    DBObject()->SetCharacterSet(1);
    DBObject()->Connect(Utf8ToUtf16(aAddress), u"Data", u"Data", KVRDefaultAdminPassword, u"", Server->Port(),
                        u"Administrator", fwBuiltInSignature);
    if (!DatabaseConnected) return Server;
    DBObject()->SetAuthorID(1);
    // Turns on what TfwThreadCaller::Threaded() reports; without it RunThreadedDataUpdate would do
    // the work on the calling thread.
    SysIni()->WriteBool(u"Globals", u"ThreadedDataUpdates", true, false);
    CreateStore(u"Uploads", StoreFolder("srv-up"));
    CreateStore(u"CloudDownloads", StoreFolder("srv-down"));
    return Server;
  }
  // Runs the GUI thread's queue until the update thread's end handler ran.
  static bool WaitForUpdateEnd() {
    // A thread that does not end makes this return false after two minutes instead of blocking the
    // test.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // UpdateThread() turns null in the end handler, which is queued to the GUI thread. This loop
    // must therefore run on that thread and keep emptying the queue; merely sleeping would wait
    // until the deadline.
    while (DBObject()->ThreadCaller()->UpdateThread() != nullptr) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      // Sleeps just when the queue had nothing to run, so waiting calls are served without delay.
      if (!MainThread().CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

// With the setting left off, the call returns after the whole update: there is no thread to wait
// for, the log already ends in "Updates Complete", and the notifications for start and end, true
// and then false, have both arrived.
TEST_F(UpdateThreadTest, WhileUpdatesAreNotThreadedTheyRunAtOnceOnTheGuiThread) {
  ConnectLocal();
  CreateStore(u"Uploads", StoreFolder("up"));
  CreateStore(u"CloudDownloads", StoreFolder("down"));
  EXPECT_FALSE(TfwThreadCaller::Threaded());
  DBObject()->RunThreadedDataUpdate();
  EXPECT_EQ(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "SectionStart: Starting data update with server: <when>",
                            "SectionStart: Starting data update with server: <when></h3>",
                            "Trying: No downloads to process, no new data ... uploads still to come",
                            "Success: Finished data updates: <when><br>  no uploads processed, no new data.",
                            "SectionEnd: Updates Complete"}));
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
}

// Follows one threaded update from start to end, with a second request in the middle. What the
// thread did is checked from the log, from the notifications and from a change tracked in the
// database afterwards.
TEST_F(UpdateThreadTest, TheThreadRunsTheUpdateOverItsOwnConnectionAndTheEndHandlerReportsIt) {
  auto Server = ConnectServer("127.0.0.1");
  ASSERT_GT(Server->Port(), 0);
  ASSERT_TRUE(DatabaseConnected);
  ASSERT_TRUE(TfwThreadCaller::Threaded());
  DBObject()->RunThreadedDataUpdate();
  ASSERT_NE(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  // A second request while it runs starts nothing: the running thread is not lost before it is joined.
  TfwDataUpdateThread* Running = DBObject()->ThreadCaller()->UpdateThread();
  DBObject()->RunThreadedDataUpdate();
  EXPECT_EQ(DBObject()->ThreadCaller()->UpdateThread(), Running);
  EXPECT_TRUE(DBObject()->UpdateInProgress());
  ASSERT_TRUE(WaitForUpdateEnd());
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  // One pair of notifications for two requests: the refused one sends none.
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
  EXPECT_TRUE(NotifiedOnMainThread);
  // Both requests log their start line before the second is refused, hence four lines, with the
  // end report at index 3.
  ASSERT_EQ(LogLines(), (std::vector<std::string>{
                            "SectionStart: Starting data update with server: <when>",
                            "SectionStart: Starting data update with server: <when>",
                            "Error: A data update is already running",
                            "SectionEnd: UPDATES COMPLETE: <when>: Hover over to see full details"}));
  // The closing line stands first, ahead of the messages the thread gathered while it ran.
  EXPECT_EQ(WithoutTimes(Log[3].Detail),
            "<p class=\"SectionEnd\">Update process completed <when></p>\r"
            "<p class=\"Trying\">Data Update Thread Created, </p>"
            "<p class=\"Success\">Data-Connection Created. </p>\r"
            "<p>Remote Store verified, starting updates <when></p>\r");
  // Updates_Execute ran on the server: its tables are published, so a change now waits.
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Freedonia', 'FRE')");
  EXPECT_EQ(WaitingChanges(), std::vector<std::string>{"Countries|1|1"});
  // The client leaves before the server is told to stop, so the server does not end under an open
  // connection.
  DBObject()->Disconnect();
  EXPECT_EQ(Server->Stop(), 0);
}

TEST_F(UpdateThreadTest, AThreadForAServerElsewhereConnectsButRunsNoUpdateAndSaysSo) {
  auto Server = ConnectServer("127.0.0.2");
  // Not every system lets a program listen on 127.0.0.2. The server then reports no port and the
  // test is skipped.
  if (Server->Port() <= 0) GTEST_SKIP() << "no second loopback address here";
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->RunThreadedDataUpdate();
  ASSERT_TRUE(WaitForUpdateEnd());
  ASSERT_EQ(LogLines(),
            (std::vector<std::string>{"SectionStart: Starting data update with server: <when>",
                                      "SectionEnd: NO UPDATES RUN: <when>: Hover over to see full details"}));
  EXPECT_EQ(WithoutTimes(Log[1].Detail),
            "<p class=\"SectionEnd\">Update process completed <when></p>\r"
            "<p class=\"Trying\">Data Update Thread Created, </p>"
            "<p class=\"Success\">Data-Connection Created. </p>\r"
            "<p>Remote Store verified, starting updates <when></p>\r"
            "<p class=\"Error\">Connected to the server at 127.0.0.2: its data is already on the server, no "
            "update was "
            "run.</p>\r");
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  EXPECT_TRUE(WaitingChanges().empty()) << "nothing was published";
  DBObject()->Disconnect();
  EXPECT_EQ(Server->Stop(), 0);
}

// ConnectLocal leaves no user set, and the check exists at two levels: RunThreadedDataUpdate
// refuses before it makes a thread or notifies anyone, and a thread made directly with user 0
// refuses once it runs.
TEST_F(UpdateThreadTest, WithoutALoggedOnUserNothingRuns) {
  ConnectLocal();
  SysIni()->WriteBool(u"Globals", u"ThreadedDataUpdates", true, false);
  DBObject()->RunThreadedDataUpdate();
  EXPECT_EQ(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"SectionStart: Starting data update with server: <when>",
                                      "Error: ERROR:<br> No user is logged on, updates cannot be run."}));
  EXPECT_TRUE(Notified.empty());
  // The thread itself refuses as well.
  TfwDataUpdateThread Thread(TfwThreadCaller::ConnectionValues(), 0);
  Thread.Start();
  // The thread must have ended before its MessageLog and UpdatesRan are read from here.
  Thread.WaitFor();
  EXPECT_EQ(U8(Thread.MessageLog()),
            "<p class=\"Trying\">Data Update Thread Created, </p><p class=\"Error\">ERROR:<br> "
            "No user is logged on, updates cannot be run.</p>\r");
  EXPECT_FALSE(Thread.UpdatesRan());
}

// Thirty time-outs are answered with "stay" without asking; the next one puts the question to the
// user. The question has to be shown on the GUI thread, so the worker blocks in
// SessionRemoteTimeout until the loop below has run it.
TEST_F(UpdateThreadTest, TheThirtyFirstTimeOutAsksOnTheGuiThreadWhileTheWorkerWaits) {
  ConnectLocal();
  TfwDataUpdateThread Thread(TfwThreadCaller::ConnectionValues(), 1);
  std::vector<bool> Answers;
  std::atomic<bool> Done{false};
  std::thread::id AskedOn;
  // Answers the dialog with No, which should come back to the worker as Stay = false.
  ScriptedDialogs().Expect(dkMessage, u"Process is taking longer than expected, stay connected?").Result =
      mrNo;
  // Thread itself is not started; a plain std::thread calls its time-out handler, as a session
  // would from the background.
  std::thread Worker([&] {
    for (int I = 0; I < 31; ++I) {
      // Starts out false, so each true among the answers was set by the handler.
      bool Stay = false;
      Thread.SessionRemoteTimeout(nullptr, Stay);
      Answers.push_back(Stay);
    }
    // Done is atomic because the loop on the GUI thread polls it while the worker still runs.
    // Answers needs no lock: this thread reads it after the join.
    Done = true;
  });
  // The worker cannot finish before the GUI thread answered.
  while (!Done) {
    // Runs the queued question. AskedOn is filled the first time the queue had something to run
    // and stays at its default if nothing was queued.
    if (MainThread().CheckSynchronize() && AskedOn == std::thread::id()) AskedOn = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joining here is possible because Done was set, so the worker no longer needs this thread to
  // serve its queue.
  Worker.join();
  ASSERT_EQ(Answers.size(), 31u);
  // Indexes 0 to 29 are the unasked answers; index 30 is the user's No.
  EXPECT_EQ(std::count(Answers.begin(), Answers.begin() + 30, true), 30);
  EXPECT_FALSE(Answers[30]) << "No ends the waiting request";
  // The count is back at 0 after the question, and the single dialog record shows that the first
  // thirty asked nothing.
  EXPECT_EQ(Thread.TimeoutErrors(), 0);
  EXPECT_EQ(AskedOn, std::this_thread::get_id());
  ASSERT_EQ(ScriptedDialogs().Records().size(), 1u);
}

// The test does not run the queue itself after starting the update. Disconnect waits for the
// thread and handles its end, so when it returns the pointer is null and the end line is already
// in the log.
TEST_F(UpdateThreadTest, ADisconnectWaitsForTheThreadAndReportsItsEnd) {
  auto Server = ConnectServer("127.0.0.1");
  ASSERT_GT(Server->Port(), 0);
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->RunThreadedDataUpdate();
  ASSERT_NE(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  DBObject()->Disconnect();
  EXPECT_EQ(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "SectionStart: Starting data update with server: <when>",
                            "SectionEnd: UPDATES COMPLETE: <when>: Hover over to see full details"}));
  EXPECT_FALSE(DBObject()->UpdateInProgress());
  EXPECT_EQ(Server->Stop(), 0);
}

// The caller is destroyed while its thread may still be working and with the end notification
// possibly still queued. Destruction has to wait for the thread, and a late notification must not
// reach the freed caller.
TEST_F(UpdateThreadTest, FreeingTheCallerWhileTheThreadRunsWaitsForIt) {
  auto Server = ConnectServer("127.0.0.1");
  ASSERT_GT(Server->Port(), 0);
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->RunThreadedDataUpdate();
  ASSERT_NE(DBObject()->ThreadCaller()->UpdateThread(), nullptr);
  // Freed without disconnecting first, as after a lost connection (a connected object disconnects).
  DatabaseConnected = false;
  // The database object is gone from here on, so the rest of the test looks at the log and the
  // server alone.
  FreeDBObject();
  // The thread was joined and freed once; its end notification finds the caller gone and does nothing.
  while (MainThread().CheckSynchronize()) {
  }
  // Just the start line: with the caller gone there is no end handler left to write the closing
  // one.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"SectionStart: Starting data update with server: <when>"});
  EXPECT_EQ(Server->Stop(), 0);
}

// ---- The PDF thread ----

class PDFThreadTest : public UpdateThreadTest {
 protected:
  // Sets up a local database instead of a server, a logged-on user, and two farmers, so that a PDF
  // naming just one of them proves the statement was narrowed to its record.
  void SetUp() override {
    UpdateThreadTest::SetUp();
    InstallReportServices();
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    DBObject()->SetAuthorID(1);
    Run(u"CREATE TABLE Farmers (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
    Run(u"INSERT INTO Farmers VALUES (7, 'Farmer Seven'), (8, 'Farmer Eight')");
    Template = Folder.Path() + "/card.fr3";
    // The report reads its rows from the data set frDB and prints the Name of the row in its
    // MasterData band. Names in the template have to match the columns the test's SELECT returns.
    std::ofstream(Template) << R"(<KvrReport Version="1" Name="Card">
  <Band Kind="MasterData" Name="Rows" Height="8" DataSet="frDB">
    <Text Name="NameText" Width="80" Height="6" Text='Card of [frDB."Name"]'/>
  </Band>
</KvrReport>)";
  }
  // The counterpart of WaitForUpdateEnd for GeneratePDFThread(): the pointer is cleared through
  // the GUI thread's queue, so the queue has to be run here too.
  bool WaitForPDFEnd() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (DBObject()->ThreadCaller()->GeneratePDFThread() != nullptr) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      if (!MainThread().CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The "-" sends the text to standard output, and error messages are dropped. If pdftotext is
  // missing the text is empty, and the search for the farmer's name fails.
  static std::string PdfText(const std::string& aFile) {
    return CommandOutput("pdftotext '" + aFile + "' - 2>/dev/null");
  }
  std::string Template;
};

// PDFStatement differs from ReplaceBOText: it takes [EO] tokens as well, needs no table name, and
// puts spaces round the number in place of a token, as in "ID =  7 ", but none for %d. ID 0 and an
// unclosed token leave the text alone.
TEST(PDFStatementTest, TheRecordTakesTheTokensAndThePlaceholders) {
  struct TCase {
    std::u16string SQL;
    int32_t ID;
    std::string Expected;
  } Cases[] = {
      {u"SELECT * FROM Farmers WHERE ID = [BO Farmers] OR ID = %d", 7,
       "SELECT * FROM Farmers WHERE ID =  7  OR ID = 7"},
      {u"SELECT [EO Extra] + [BO Farmers] FROM x WHERE a = %0:d", 12,
       "SELECT  12  +  12  FROM x WHERE a = 12"},
      {u"SELECT * FROM Farmers WHERE ID = [BO Farmers]", 0, "SELECT * FROM Farmers WHERE ID = [BO Farmers]"},
      {u"SELECT [BO open", 3, "SELECT [BO open"},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(U8(PDFStatement(Case.SQL, Case.ID)), Case.Expected) << U8(Case.SQL);
}

// The second request names another target file, so if it were carried out it would show as a file.
// It must leave the running thread in place and write neither a file nor a log line.
TEST_F(PDFThreadTest, AFileServerInstallationGetsThePDFOfTheRecordAndASecondRequestIsIgnored) {
  const std::string Target = Folder.Path() + "/farmer.pdf";
  TfwThreadCaller* Caller = DBObject()->ThreadCaller();
  Caller->GeneratePDF(Utf8ToUtf16(Template), Utf8ToUtf16(Target),
                      u"SELECT ID, Name FROM Farmers WHERE ID = [BO Farmers]", 7);
  TfwGeneratePDFThread* Running = Caller->GeneratePDFThread();
  ASSERT_NE(Running, nullptr);
  // The thread's statement already holds the record's number instead of the token.
  EXPECT_EQ(U8(Running->SQLStr), "SELECT ID, Name FROM Farmers WHERE ID =  7 ");
  Caller->GeneratePDF(Utf8ToUtf16(Template), Utf8ToUtf16(Target + ".second"), u"SELECT ID, Name FROM Farmers",
                      0);
  EXPECT_EQ(Caller->GeneratePDFThread(), Running);
  ASSERT_TRUE(WaitForPDFEnd());
  ASSERT_EQ(
      LogLines(),
      std::vector<std::string>{
          "SectionEnd: PDF Generation completed: <when>: Hover over this message to see the full details."});
  EXPECT_EQ(WithoutTimes(Log[0].Detail),
            "<br>PDF Generated. <when>\r<br>PDF Generation Thread Created,  connected to "
            "database. <br>\rCreating reporting components,  completed ... <br>\r");
  // Read after the end handler ran, when the file is complete.
  const std::string Text = PdfText(Target);
  EXPECT_NE(Text.find("Card of Farmer Seven"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Farmer Eight"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Target + ".second"));
}

// The table holds IDs 7 and 8, so 99 selects nothing. The thread still ends normally and reports
// once, but the target file must not exist, not even empty.
TEST_F(PDFThreadTest, NoRowsMakeNoFile) {
  const std::string Target = Folder.Path() + "/none.pdf";
  DBObject()->ThreadCaller()->GeneratePDF(Utf8ToUtf16(Template), Utf8ToUtf16(Target),
                                          u"SELECT ID, Name FROM Farmers WHERE ID = %d", 99);
  ASSERT_TRUE(WaitForPDFEnd());
  ASSERT_EQ(Log.size(), 1u);
  // Compares the end of the message alone, which leaves out the time and the progress text before
  // it.
  EXPECT_TRUE(Log[0].Detail.ends_with("No records returned to create PDF file with<br>")) << Log[0].Detail;
  EXPECT_FALSE(std::filesystem::exists(Target));
}

}  // namespace
}  // namespace kvr::test
