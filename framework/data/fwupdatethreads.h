// The two jobs that run beside the GUI thread: a data update and the rendering of one report to PDF.
// Each worker builds its own engine component, session and database from values copied into it before
// it starts, collects its progress as HTML in MessageLog, and shares nothing else with the GUI thread;
// its end and its one question (the remote time-out) go through the main-thread dispatcher. The
// caller (TfwThreadCaller) and its end handlers live on the GUI thread; the caller joins its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrthread.h"
#include "platform/component/cmpcomponent.h"

namespace kvr {

class TDataSet;
class TKVRDatabase;
class TKVREngine;
class TKVRQuery;
class TfwSession;

// What a worker connects with, copied on the GUI thread before it starts. A blank RemoteAddress means
// a file-server installation: the worker connects locally over ConfigPath.
struct TfwThreadConnection {
  std::u16string DatabaseName;
  std::u16string Password;
  std::u16string RemoteAddress;
  int32_t RemotePort = 0;
  // The engine's configuration folder (local installations) and the session's local configuration path.
  std::u16string ConfigPath;
  int32_t CharacterSet = 0;
  std::u16string UserName = u"Administrator";
  std::u16string Signature;
};

// What the PDF thread needs of the report layer, which kvr_framework cannot link: the report layer
// installs it. Runs on the worker thread.
struct TfwPDFJob {
  std::u16string ReportFR3FileName;
  std::u16string PDFFileName;
  // The worker's own open database and session, for the report's reads and logs.
  std::u16string DatabaseName;
  std::u16string SessionName;
  int32_t AuthorID = 0;
};
struct TfwThreadReportHooks {
  // Renders the open rows with the template into aJob.PDFFileName; raises when it cannot.
  std::function<void(const TfwPDFJob& aJob, TDataSet& aRows)> RenderPDF;
};
TfwThreadReportHooks& ThreadReportHooks();

// The statement the PDF thread runs for record aID: with aID above 0 every "[EO " and then every
// "[BO " token up to its "]" becomes " <aID> ", and a "%d", "%0:d", "%1:d" or "%2:d" takes aID.
std::u16string PDFStatement(std::u16string_view aSQLStr, int32_t aID);

// A worker with its own connection. MessageLog and FatalError may be read once Finished(); the
// destructor terminates and joins the thread.
class TfwWorkerThread : public TKVRThread {
 public:
  ~TfwWorkerThread() override;
  // The progress text in HTML; read only after the thread finished.
  const std::u16string& MessageLog() const { return FMessageLog; }
  // The exception that ended Execute, or none.
  std::exception_ptr FatalError() const { return FFatalError; }
  // Called on the worker after Execute (also when it raised); set before Start.
  void SetOnFinished(std::function<void()> Value) { FOnFinished = std::move(Value); }

 protected:
  explicit TfwWorkerThread(const TfwThreadConnection& aConnection);
  // Builds the engine component, session and database; false (ConnectFailedText in the log) when the
  // database does not connect. aSessionName, made unique in the process, names the session. What the
  // engine raises while connecting reaches the caller.
  bool ConnectThreadDatabase(std::u16string_view aSessionName);
  // The paragraph logged when the database does not connect.
  virtual std::u16string ConnectFailedText() const = 0;
  // Called once the session is connected, before the database opens.
  virtual void SessionConnected() {}
  // Closes and frees the query, database, session and engine component, in that order.
  void FreeThreadDatabase();
  void Append(std::u16string_view aText) { FMessageLog += aText; }
  void Prepend(std::u16string_view aText) { FMessageLog.insert(0, aText); }
  void DoTerminate() override;
  virtual void Work() = 0;

  TfwThreadConnection FConnection;
  // A plain engine component: it keeps the process's engine alive and sets none of its settings.
  std::unique_ptr<TKVREngine> FEngine;
  std::unique_ptr<TfwSession> Sess;
  std::unique_ptr<TKVRDatabase> ThreadDatabase;
  std::unique_ptr<TKVRQuery> ThreadQuery;

 private:
  void Execute() final;
  std::u16string FMessageLog;
  std::exception_ptr FFatalError;
  std::function<void()> FOnFinished;
};

// One run of the database-side update for AuthorID over the thread's own connection.
class TfwDataUpdateThread : public TfwWorkerThread {
 public:
  TfwDataUpdateThread(const TfwThreadConnection& aConnection, int32_t aAuthorID);
  ~TfwDataUpdateThread() override;
  int32_t AuthorID() const { return FAuthorID; }
  // Whether Updates_Execute ran to its end (false for a server elsewhere, a failed connection or a
  // failed update); read after the thread finished.
  bool UpdatesRan() const { return FUpdatesRan; }
  // The session's remote time-out handler: stays connected and counts; past 30 in a row the user is
  // asked "Process is taking longer than expected, stay connected?" on the GUI thread while this
  // thread waits, the answer decides and the count starts again. Called on the worker.
  void SessionRemoteTimeout(TObject* Sender, bool& StayConnected);
  int32_t TimeoutErrors() const { return FTimeoutErrors.load(); }
  // The question; by default the global dialogs' Yes/No check, run on the GUI thread.
  void SetAsk(std::function<bool(const std::u16string& aQuestion)> Value) { FAsk = std::move(Value); }
  // Set by a caller that goes away: the question is then answered No without asking.
  void Abandon() { FAbandoned.store(true); }

 protected:
  void Work() override;
  std::u16string ConnectFailedText() const override;
  // Long requests: a remote time-out of 120 seconds answered by SessionRemoteTimeout.
  void SessionConnected() override;

 private:
  int32_t FAuthorID;
  std::atomic<int32_t> FTimeoutErrors{0};
  bool FUpdatesRan = false;
  std::function<bool(const std::u16string&)> FAsk;
  std::atomic<bool> FAbandoned{false};
};

// Renders one report to a PDF over the thread's own connection.
class TfwGeneratePDFThread : public TfwWorkerThread {
 public:
  TfwGeneratePDFThread(const TfwThreadConnection& aConnection, int32_t aAuthorID);
  ~TfwGeneratePDFThread() override;
  std::u16string PDFFileName;
  std::u16string ReportFR3FileName;
  std::u16string SQLStr;
  // Whether a PDF was written; read after the thread finished.
  bool Generated() const { return FGenerated; }

 protected:
  void Work() override;
  std::u16string ConnectFailedText() const override;

 private:
  int32_t FAuthorID;
  bool FGenerated = false;
};

// Starts the workers and reports their ends in the message log, on the GUI thread. Owned by the
// database object. Its destructor waits for running threads (their questions are answered No, their
// end handlers do not run) and frees each once.
class TfwThreadCaller : public TComponent {
 public:
  explicit TfwThreadCaller(TComponent* AOwner);
  ~TfwThreadCaller() override;
  std::u16string ClassName() const override { return u"TfwThreadCaller"; }

  // Logs the "SectionStart" entry, then runs the database object's UpdatesExecute at once when updates
  // are not threaded (Threaded false); otherwise starts an update thread for the logged-on user and
  // sets UpdateInProgress. Without a logged-on user, or while an update thread runs, an "Error" entry
  // and nothing more.
  void ExecuteDataUpdates();
  // Starts the PDF thread over PDFStatement(aSQLStr, aID) unless one runs (then nothing happens); a
  // file-server installation's worker connects locally.
  void GeneratePDF(std::u16string_view aReportFR3FileName, std::u16string_view aPDFFileName,
                   std::u16string_view aSQLStr, int32_t aID);

  // Waits for the running threads (answering their questions meanwhile) and runs their end handlers
  // now; the database object calls it before it disconnects.
  void WaitForThreads();

  // Whether updates run on a worker: the 64-bit test, or the setting "ThreadedDataUpdates" ("Globals",
  // for everybody) when set.
  static bool Threaded();
  // The running threads, until their end handlers ran.
  TfwDataUpdateThread* UpdateThread() const { return FUpdateThread.get(); }
  TfwGeneratePDFThread* GeneratePDFThread() const { return FGeneratePDFThread.get(); }
  // The connection values of the database object, as the workers get them.
  static TfwThreadConnection ConnectionValues();

 private:
  void DataUpdateEnded();
  void PDFEnded();

  std::unique_ptr<TfwDataUpdateThread> FUpdateThread;
  std::unique_ptr<TfwGeneratePDFThread> FGeneratePDFThread;
  // Shared with the end notifications queued on the dispatcher: false once this caller is gone.
  std::shared_ptr<bool> FAlive;
};

}  // namespace kvr
