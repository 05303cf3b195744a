/*
 * Runs data updates and PDF reports on worker threads, each with its own engine, session, database
 * and query, and brings the outcome back to the message log. TfwThreadCaller copies the main
 * session's connection values, starts a worker and keeps at most one of each kind. The worker's
 * Execute runs Work, keeps an escaped exception and frees the connection; its finish callback then
 * queues DataUpdateEnded or PDFEnded on the main thread, which joins the worker before reading its
 * log. The shared FAlive flag stops queued calls from touching a destroyed caller.
 */
#include "framework/data/fwupdatethreads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwdataupdates.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/component/cmpexception.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

// Date and time as the workers' paragraphs show them.
std::u16string WorkerDateTime() {
  return DateToStr(Clock().Now()) + u" " + TimeToStr(Clock().Now());
}

// Each worker's session and database component need names no other session of the process has.
std::u16string UniqueWorkerName(std::u16string_view aName) {
  // The counter is atomic because workers connect on their own threads. One connect takes two
  // numbers, for example "ThreadSession_1" for the session and the database name with "_2" for the
  // database component.
  static std::atomic<int32_t> Counter{0};
  return std::u16string(aName) + u"_" + IntToStr(++Counter);
}

// The linked log is preferred because it also takes aDetail; the plain log gets the text and class
// alone, and with neither hook the entry is dropped.
void LogThreadEntry(const std::u16string& aText, const std::u16string& aClass,
                    const std::u16string& aDetail) {
  if (LogHooks().AddLinkedToMessageLog)
    LogHooks().AddLinkedToMessageLog(aText, aClass, u"", aDetail);
  else if (DBHooks().AddToMessageLog)
    DBHooks().AddToMessageLog(aText, aClass);
}

// Runs the main-thread queue until aDone holds: a worker being waited for may need the GUI thread.
template <class F>
void PumpUntil(F aDone) {
  // A plain join here could deadlock with a worker that waits in Synchronize for this thread. The
  // short sleep, taken when the queue had nothing to run, keeps the loop from spinning.
  while (!aDone()) {
    if (!MainThread().CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TfwThreadReportHooks& ThreadReportHooks() {
  static TfwThreadReportHooks Hooks;
  return Hooks;
}

// An aID of 0 or less leaves the statement as it is. For 7, "ID = [BO Orders]" becomes "ID =  7 "
// and "%d" becomes "7"; the search goes on behind each insertion, and an opener without "]" ends
// it for that opener.
std::u16string PDFStatement(std::u16string_view aSQLStr, int32_t aID) {
  std::u16string Result(aSQLStr);
  if (aID <= 0) return Result;
  const std::u16string Replacement = u" " + IntToStr(aID) + u" ";
  for (std::u16string_view Opener : {std::u16string_view(u"[EO "), std::u16string_view(u"[BO ")}) {
    size_t Start = 0;
    while ((Start = Result.find(Opener, Start)) != std::u16string::npos) {
      const size_t End = Result.find(u']', Start);
      if (End == std::u16string::npos) break;
      Result.replace(Start, End - Start + 1, Replacement);
      Start += Replacement.size();
    }
  }
  for (std::u16string_view Placeholder : {u"%d", u"%0:d", u"%1:d", u"%2:d"})
    Result = ReplaceAllStr(Result, Placeholder, IntToStr(aID), false);
  return Result;
}

// ---- Workers ----

TfwWorkerThread::TfwWorkerThread(const TfwThreadConnection& aConnection)
    : TKVRThread(tpNormal), FConnection(aConnection) {}

TfwWorkerThread::~TfwWorkerThread() {
  Terminate();
  WaitFor();
}

// The session must be open before the database component attaches to it by name. An empty
// RemoteAddress selects a local session. On false or an exception the parts made so far stay in
// place, and Execute frees them through FreeThreadDatabase.
bool TfwWorkerThread::ConnectThreadDatabase(std::u16string_view aSessionName) {
  FEngine = std::make_unique<TKVREngine>(nullptr);
  Sess = std::make_unique<TfwSession>(nullptr);
  Sess->SetSessionName(UniqueWorkerName(aSessionName));
  Sess->SetCharacterSet(FConnection.CharacterSet);
  if (!FConnection.RemoteAddress.empty()) {
    Sess->SetSessionType(TKVRSessionType::stRemote);
    Sess->SetRemoteAddress(FConnection.RemoteAddress);
    Sess->SetRemotePort(FConnection.RemotePort);
    Sess->SetRemotePing(true);
    Sess->SetRemotePingInterval(20);
    Sess->SetRemoteSignature(FConnection.Signature);
  } else {
    Sess->SetSessionType(TKVRSessionType::stLocal);
  }
  Sess->SetLocalConfigPath(FConnection.ConfigPath);
  Sess->SetLocalSignature(FConnection.Signature);
  Sess->SetLoginUser(FConnection.UserName);
  Sess->SetLoginPassword(FConnection.Password);
  Sess->Open();
  SessionConnected();
  ThreadDatabase = std::make_unique<TKVRDatabase>(nullptr);
  ThreadDatabase->SetSessionName(Sess->SessionName());
  // The component gets a unique name, while SetDatabase names the real database to open; the query
  // below finds the component by that unique name.
  ThreadDatabase->SetDatabaseName(UniqueWorkerName(FConnection.DatabaseName));
  ThreadDatabase->SetDatabase(FConnection.DatabaseName);
  ThreadDatabase->Open();
  if (!ThreadDatabase->Connected()) {
    Append(ConnectFailedText() + u"\r");
    return false;
  }
  ThreadQuery = std::make_unique<TKVRQuery>(nullptr);
  ThreadQuery->SetSessionName(Sess->SessionName());
  ThreadQuery->SetDatabaseName(ThreadDatabase->DatabaseName());
  return true;
}

// Closes and frees in the reverse order of creation, since the query depends on the database and
// the database on the session. Execute calls this outside its try block, so errors from closing
// are swallowed here.
void TfwWorkerThread::FreeThreadDatabase() {
  // Each step runs whatever the one before it did.
  if (ThreadQuery) {
    try {
      ThreadQuery->Close();
      ThreadQuery->UnPrepare();
    } catch (...) {
    }
  }
  if (ThreadDatabase) {
    try {
      ThreadDatabase->Close();
    } catch (...) {
    }
  }
  if (Sess) {
    try {
      Sess->Close();
    } catch (...) {
    }
  }
  ThreadQuery.reset();
  ThreadDatabase.reset();
  Sess.reset();
  FEngine.reset();
}

void TfwWorkerThread::DoTerminate() {
  TKVRThread::DoTerminate();
  if (FOnFinished) FOnFinished();
}

void TfwWorkerThread::Execute() {
  try {
    Work();
  } catch (...) {
    // The exception is kept for the main thread, which picks it up after the join. Errors that
    // Work catches itself do not come here: they are written into the message log and FatalError
    // stays empty.
    FFatalError = std::current_exception();
  }
  FreeThreadDatabase();
}

// ---- The data-update thread ----

TfwDataUpdateThread::TfwDataUpdateThread(const TfwThreadConnection& aConnection, int32_t aAuthorID)
    : TfwWorkerThread(aConnection), FAuthorID(aAuthorID) {}

// The join is repeated here although the base destructor does it too: by then this class's members
// would be gone while Work might still be using them.
TfwDataUpdateThread::~TfwDataUpdateThread() {
  Terminate();
  WaitFor();
}

std::u16string TfwDataUpdateThread::ConnectFailedText() const {
  return u"<p class=\"Error\">ERROR: System thread failed to connect to the database session.</p>";
}

void TfwDataUpdateThread::SessionConnected() {
  Sess->SetRemoteTimeout(120);
  Sess->OnRemoteTimeout = [this](TObject* Sender, bool& StayConnected) {
    SessionRemoteTimeout(Sender, StayConnected);
  };
}

void TfwDataUpdateThread::SessionRemoteTimeout(TObject* /*Sender*/, bool& StayConnected) {
  StayConnected = true;
  // The first 30 timeouts pass silently and the 31st asks the user. The count then starts again,
  // so after a yes the next question comes 31 timeouts later.
  if (++FTimeoutErrors <= 30) return;
  const std::u16string Question = u"Process is taking longer than expected, stay connected?";
  bool Answer = false;
  if (FAsk) {
    Answer = FAsk(Question);
  } else {
    try {
      // The dialog must run on the main thread, and this worker blocks until it is answered.
      // FAbandoned is read there, just before asking, so a caller that is being destroyed gets a
      // no without a dialog.
      MainThread().Synchronize(
          [&] { Answer = !FAbandoned.load() && GlobalDialogs()->SimpleCheck(Question); });
    } catch (const std::exception&) {
      // The program is closing: nobody is left to answer.
      Answer = false;
    }
  }
  StayConnected = Answer;
  FTimeoutErrors = 0;
}

void TfwDataUpdateThread::Work() {
  pthread_setname_np(pthread_self(), "Run Data-Update");
  Append(u"<p class=\"Trying\">Data Update Thread Created, </p>");
  if (FAuthorID <= 0) {
    Append(u"<p class=\"Error\">ERROR:<br> No user is logged on, updates cannot be run.</p>\r");
    return;
  }
  if (FConnection.DatabaseName.empty() || FConnection.Password.empty()) {
    Append(u"<p class=\"Error\">ERROR:<br> Unable to find system database settings.</p>\r");
    return;
  }
  // This stands outside the try block below, so an exception while connecting reaches Execute and
  // becomes the fatal error, whereas a failed script just adds to the message log.
  if (!ConnectThreadDatabase(u"ThreadSession")) return;
  Append(u"<p class=\"Success\">Data-Connection Created. </p>\r");
  try {
    Append(u"<p>Remote Store verified, starting updates " + WorkerDateTime() + u"</p>\r");
    // The script runs against a local session alone. FUpdatesRan is set after the script returns,
    // so a remote session or a script that throws leaves it false and DataUpdateEnded logs "NO
    // UPDATES RUN".
    if (SessionIsLocal(*Sess)) {
      ThreadDatabase->ExecuteScript(UpdatesExecuteScript(FAuthorID));
      FUpdatesRan = true;
    } else {
      Append(u"<p class=\"Error\">Connected to the server at " + Sess->RemoteAddress() +
             u": its data is already on the server, no update was run.</p>\r");
    }
    Prepend(u"<p class=\"SectionEnd\">Update process completed " + WorkerDateTime() + u"</p>\r");
  } catch (const std::exception& E) {
    Append(u"<p class=\"MajorError\">Error during update process " + WorkerDateTime() + u"\r<br>" +
           fwErrorText(E) + u"</p>\r");
  }
}

// ---- The PDF thread ----

TfwGeneratePDFThread::TfwGeneratePDFThread(const TfwThreadConnection& aConnection, int32_t aAuthorID)
    : TfwWorkerThread(aConnection), FAuthorID(aAuthorID) {}

TfwGeneratePDFThread::~TfwGeneratePDFThread() {
  Terminate();
  WaitFor();
}

std::u16string TfwGeneratePDFThread::ConnectFailedText() const {
  return u"<br>ERROR: System thread failed to connect to the database session.";
}

void TfwGeneratePDFThread::Work() {
  pthread_setname_np(pthread_self(), "Generate PDF");
  if (PDFFileName.empty() || SQLStr.empty() || ReportFR3FileName.empty()) {
    Append(u"Resources to link to report are missing, exiting ... ");
    return;
  }
  Append(u"<br>PDF Generation Thread Created, ");
  if (FConnection.DatabaseName.empty() || FConnection.Password.empty()) {
    Append(u"<br><b>ERROR:</b> Unable to find registry settings.\r");
    return;
  }
  if (!ConnectThreadDatabase(u"ThreadSession")) return;
  Append(u" connected to database. <br>\r");
  Append(u"Creating reporting components, ");
  Append(u" completed ... <br>\r");
  try {
    ThreadQuery->Close();
    ThreadQuery->UnPrepare();
    ThreadQuery->SetSQLText(SQLStr);
    ThreadQuery->Open();
    // An empty result ends the work before rendering, so FGenerated stays false and the log gives
    // the reason.
    if (!ThreadQuery->Active() || ThreadQuery->IsEmpty()) {
      Append(u"No records returned to create PDF file with<br>");
      return;
    }
    DebugTrace(u"PDF Generation Query Active %d records, First: %s %s. PDF FileName: %s",
               ThreadQuery->RecordCount(), ThreadQuery->Fields(0)->AsString(),
               ThreadQuery->FieldCount() > 1 ? ThreadQuery->Fields(1)->AsString() : std::u16string(),
               PDFFileName);
    if (!ThreadReportHooks().RenderPDF)
      throw Exception(u"No report service is installed to create PDF files");
    TfwPDFJob Job;
    Job.ReportFR3FileName = ReportFR3FileName;
    Job.PDFFileName = PDFFileName;
    Job.DatabaseName = ThreadDatabase->DatabaseName();
    Job.SessionName = Sess->SessionName();
    Job.AuthorID = FAuthorID;
    // The renderer runs on this worker thread with the query still open, and the job carries the
    // worker's own session and database names. FGenerated is set after it returns without an
    // exception.
    ThreadReportHooks().RenderPDF(Job, *ThreadQuery);
    FGenerated = true;
    Prepend(u"<br>PDF Generated. " + WorkerDateTime() + u"\r");
  } catch (const std::exception& E) {
    Append(u"<br><b>Error during PDF Generation process " + WorkerDateTime() + u"\r<br>" + fwErrorText(E) +
           u"</b>\r");
  }
}

// ---- The caller ----

TfwThreadCaller::TfwThreadCaller(TComponent* AOwner)
    : TComponent(AOwner), FAlive(std::make_shared<bool>(true)) {}

TfwThreadCaller::~TfwThreadCaller() {
  *FAlive = false;
  // FAlive is already false, so ended handlers run by the pumping below do nothing and the thread
  // pointers stay valid until the resets. Abandoning first makes a pending timeout question answer
  // itself with no.
  if (FUpdateThread) FUpdateThread->Abandon();
  // A worker may be waiting for its question on this thread: keep the queue running until each ends.
  if (FUpdateThread && FUpdateThread->Started()) PumpUntil([this] { return FUpdateThread->Finished(); });
  if (FGeneratePDFThread && FGeneratePDFThread->Started())
    PumpUntil([this] { return FGeneratePDFThread->Finished(); });
  FUpdateThread.reset();
  FGeneratePDFThread.reset();
}

void TfwThreadCaller::WaitForThreads() {
  if (FUpdateThread && FUpdateThread->Started()) {
    // Pumping may run the queued DataUpdateEnded, which empties FUpdateThread; hence the null
    // test. The direct call afterwards covers the case where it has not run yet and otherwise
    // returns at once.
    PumpUntil([this] { return FUpdateThread == nullptr || FUpdateThread->Finished(); });
    DataUpdateEnded();
  }
  if (FGeneratePDFThread && FGeneratePDFThread->Started()) {
    PumpUntil([this] { return FGeneratePDFThread == nullptr || FGeneratePDFThread->Finished(); });
    PDFEnded();
  }
}

bool TfwThreadCaller::Threaded() {
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  if (Functions != nullptr && Functions->IsWindows64bit()) return true;
  // The setting is read just when the database is connected; without a connection the updates run
  // unthreaded, unless the 64-bit test above has already decided.
  return DatabaseConnected && SysIni()->ReadBool(u"Globals", u"ThreadedDataUpdates", false, false);
}

// Collects plain values on the calling side, so that the worker opens its own session and does not
// use the main one. The remote address is filled for a remote session only, which is what
// ConnectThreadDatabase goes by. Without a main session the password stays empty, and Work stops
// with a message.
TfwThreadConnection TfwThreadCaller::ConnectionValues() {
  TfwThreadConnection Values;
  TfwDBObject* DB = DBObject();
  Values.DatabaseName = DB->DatabaseName();
  Values.CharacterSet = DB->CharacterSet();
  if (TfwSession* S = DB->Sess()) {
    Values.Password = S->LoginPassword();
    Values.UserName = S->LoginUser().empty() ? std::u16string(u"Administrator") : S->LoginUser();
    Values.ConfigPath = S->LocalConfigPath();
    Values.Signature =
        S->SessionType() == TKVRSessionType::stRemote ? S->RemoteSignature() : S->LocalSignature();
    if (S->SessionType() == TKVRSessionType::stRemote) {
      Values.RemoteAddress = S->RemoteAddress();
      Values.RemotePort = S->RemotePort();
    }
  }
  return Values;
}

void TfwThreadCaller::ExecuteDataUpdates() {
  LogThreadEntry(FormatValues(u"Starting data update with server: %s %s", DateToStr(Clock().Now()),
                              TimeToStr(Clock().Now())),
                 u"SectionStart", u"");
  if (!Threaded()) {
    DebugTrace(u"In ThreadCaller to Updates-Execute but running non-threaded 32bit version");
    DBObject()->UpdatesExecute();
    return;
  }
  // One thread at a time: a second would lose the first before it is joined.
  if (FUpdateThread) {
    LogThreadEntry(u"A data update is already running", u"Error", u"");
    return;
  }
  const int32_t AuthorID = DBObject()->AuthorID();
  if (AuthorID <= 0) {
    LogThreadEntry(u"ERROR:<br> No user is logged on, updates cannot be run.", u"Error", u"");
    return;
  }
  FUpdateThread = std::make_unique<TfwDataUpdateThread>(ConnectionValues(), AuthorID);
  // Set before Start, so that even a very short run finds its callback. The lambda holds its own
  // share of the flag, which therefore outlives the caller, and tests it before using this.
  FUpdateThread->SetOnFinished([this, Alive = FAlive] {
    MainThread().Queue([this, Alive] {
      if (*Alive) DataUpdateEnded();
    });
  });
  // Raised before the thread starts and lowered in DataUpdateEnded, or below when starting fails.
  DBObject()->SetUpdateInProgress(true);
  try {
    FUpdateThread->Start();
  } catch (...) {
    FUpdateThread.reset();
    DBObject()->SetUpdateInProgress(false);
    throw;
  }
}

void TfwThreadCaller::GeneratePDF(std::u16string_view aReportFR3FileName, std::u16string_view aPDFFileName,
                                  std::u16string_view aSQLStr, int32_t aID) {
  // A request made while a PDF is still being generated is dropped without a log entry.
  if (FGeneratePDFThread) return;
  FGeneratePDFThread = std::make_unique<TfwGeneratePDFThread>(ConnectionValues(), DBObject()->AuthorID());
  // These fields are filled before Start because Work reads them on the other thread without a
  // lock.
  FGeneratePDFThread->SQLStr = PDFStatement(aSQLStr, aID);
  FGeneratePDFThread->PDFFileName = aPDFFileName;
  FGeneratePDFThread->ReportFR3FileName = aReportFR3FileName;
  FGeneratePDFThread->SetOnFinished([this, Alive = FAlive] {
    MainThread().Queue([this, Alive] {
      if (*Alive) PDFEnded();
    });
  });
  try {
    FGeneratePDFThread->Start();
  } catch (...) {
    FGeneratePDFThread.reset();
    throw;
  }
}

void TfwThreadCaller::DataUpdateEnded() {
  // Taking the thread out of the member first makes a second call harmless, as when WaitForThreads
  // has already finished the job and the queued call comes later.
  std::unique_ptr<TfwDataUpdateThread> Thread = std::move(FUpdateThread);
  if (!Thread) return;
  Thread->WaitFor();
  const std::u16string When = DateToStr(Clock().Now()) + u" " + TimeToStr(Clock().Now());
  if (Thread->UpdatesRan())
    LogThreadEntry(u"UPDATES COMPLETE: " + When + u": Hover over to see full details", u"SectionEnd",
                   Thread->MessageLog());
  else
    LogThreadEntry(u"NO UPDATES RUN: " + When + u": Hover over to see full details", u"SectionEnd",
                   Thread->MessageLog());
  // Copied before the thread object goes, since it is still needed for the log and the handler
  // below.
  std::exception_ptr Error = Thread->FatalError();
  Thread.reset();
  if (Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      LogThreadEntry(u"Update caused an error: Hover over this message to see the full details.",
                     u"MajorError", fwErrorText(E));
    } catch (...) {
    }
  }
  // Lowered before the error is handed on, so the update no longer counts as running when the
  // application handles it.
  DBObject()->SetUpdateInProgress(false);
  if (Error) ApplicationHandleException(Error, this);
}

void TfwThreadCaller::PDFEnded() {
  std::unique_ptr<TfwGeneratePDFThread> Thread = std::move(FGeneratePDFThread);
  if (!Thread) return;
  Thread->WaitFor();
  // This entry tells that the worker has ended, also when no records were found or rendering
  // failed; the attached message log shows which it was. A fatal error, for instance from
  // connecting, gets an entry of its own below.
  LogThreadEntry(
      FormatValues(u"PDF Generation completed: %s %s: Hover over this message to see the full details.",
                   DateToStr(Clock().Now()), TimeToStr(Clock().Now())),
      u"SectionEnd", Thread->MessageLog());
  std::exception_ptr Error = Thread->FatalError();
  Thread.reset();
  if (!Error) return;
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    LogThreadEntry(u"PDF Generation caused an error: Hover over this message to see the full details.",
                   u"MajorError", fwErrorText(E));
  } catch (...) {
  }
  ApplicationHandleException(Error, this);
}

}  // namespace kvr
