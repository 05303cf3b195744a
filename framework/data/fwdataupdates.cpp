/*
 * Exchanges update files between the database and its stores, and holds the related checks: which
 * download store exists, which files it has, and whether a newer program file is waiting.
 * UpdatesExecute is the main path: it notes the newest upload, counts the downloads, runs the
 * update script and then counts the uploads created since, logging as it goes. Its steps share
 * ExecQ and the current files store, which each SET FILES STORE switches for the
 * Configuration.Files queries after it, so their order matters.
 */
#include "framework/data/fwdataupdates.h"

#include <sys/stat.h>

#include <ctime>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompsession.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwupdatethreads.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpclock.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

// Today's date and the time now, as the progress entries show them.
std::u16string UpdateDateText() {
  return DateToStr(Clock().Now());
}
std::u16string UpdateTimeText() {
  return TimeToStr(Clock().Now());
}

void LogUpdateEntry(const std::u16string& aText, const std::u16string& aClass) {
  if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(aText, aClass);
}

// A number with two decimals, as the progress entries give megabytes.
std::u16string TwoDecimals(double aValue) {
  return FormatFloat(u"0.00", aValue);
}

// The modification time of the running program file as a local host date-time; 0 when unknown.
double ProgramFileDateTime() {
  struct stat Info {};
  if (stat(Utf16ToUtf8(OSModuleFileName()).c_str(), &Info) != 0) return 0;
  const std::time_t Seconds = Info.st_mtime;
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  // The C library counts years from 1900 and months from 0. The time is added as a fraction of a
  // day: 18:00:00 is 64800 / 86400 = 0.75.
  return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         (Local.tm_hour * 3600.0 + Local.tm_min * 60.0 + Local.tm_sec) / 86400.0;
}

}  // namespace

// ---- Stores and their update files ----

bool IsLoopbackAddress(std::u16string_view aAddress) {
  // Just this one text counts, with blanks around it ignored; "localhost" or "::1" answers false.
  return Trim(aAddress) == u"127.0.0.1";
}

bool SessionIsLocal(const TKVRSession& aSession) {
  return IsLoopbackAddress(aSession.RemoteAddress());
}

// Runs on the shared ExecQ and closes it, so a caller must not be in the middle of walking that
// query. Without a connection the answer is false.
bool StoreExists(std::u16string_view aStoreName) {
  TfwDBObject* DB = DBObject();
  if (!DatabaseConnected || DB->DB() == nullptr) return false;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT * FROM Configuration.Stores WHERE UPPER(Name) = UPPER(" +
                 TKVRSQLLiterals::QuotedSQLStr(aStoreName) + u") ");
  const bool Found = Q->DataPresent();
  Q->CloseUnprepare();
  return Found;
}

// The answer is also the first part of the store's name: UpdatesExecute turns "Server" into
// "ServerDownloads".
std::u16string DownloadSource() {
  return StoreExists(fwServerDownloadsStore) ? u"Server" : u"Cloud";
}

std::vector<TfwStoreFile> UpdateFilesOfStore(std::u16string_view aStoreName) {
  TfwDBObject* DB = DBObject();
  if (!DatabaseConnected || DB->DB() == nullptr)
    throw EKVRException(0, u"Not connected to database, unable to run query");
  // The files store stays switched after the return, so later code that reads Configuration.Files
  // must set its own store first.
  DB->DB()->Execute(u" SET FILES STORE TO " + QuoteString(aStoreName, u'"') + u" ");
  // A query of its own: the callers may be walking ExecQ.
  auto Q = std::make_unique<TKVRQuery>(nullptr);
  // The query is tied to the session and database on which the store was just set, so that it
  // lists that store's files.
  Q->SetSessionName(DB->DB()->SessionName());
  Q->SetDatabaseName(DB->DB()->DatabaseName());
  // The file name is upper-cased but the extension is not, so fwUpdateFileExtension has to be in
  // capitals to match.
  Q->SetSQLText(
      u" SELECT Name, CreatedOn, ModifiedOn, Size FROM Configuration.Files  WHERE UPPER(Name) LIKE '%" +
      std::u16string(fwUpdateFileExtension) + u"' ORDER BY Name ");
  Q->Open();
  std::vector<TfwStoreFile> Files;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    TfwStoreFile File;
    File.Name = Q->Fields(0)->AsString();
    File.CreatedOn = Q->Fields(1)->AsDateTime();
    File.ModifiedOn = Q->Fields(2)->AsDateTime();
    File.Size = Q->Fields(3)->AsLargeInt();
    Files.push_back(std::move(File));
  }
  Q->Close();
  return Files;
}

TfwUpdateFilesSize UpdateFilesSize(const std::vector<TfwStoreFile>& aFiles) {
  TfwUpdateFilesSize Result;
  for (const TfwStoreFile& File : aFiles) {
    ++Result.Count;
    Result.Bytes += File.Size;
  }
  return Result;
}

std::u16string UpdatesExecuteScript(int32_t aAuthorID) {
  // Author 7 gives CALL Updates_Execute('7'): the ID is passed as a quoted string.
  return FormatValues(u"SCRIPT BEGIN CALL Updates_Execute('%d'); END ", aAuthorID);
}

// ---- The database object's updates ----

void TfwDBObject::SetUpdateInProgress(bool Value) {
  // The flag is set before the event fires, so a listener that reads it sees the new value.
  FUpdateInProgress = Value;
  if (FOnNotifyUpdateEvent) FOnNotifyUpdateEvent(Value);
}

TfwThreadCaller* TfwDBObject::ThreadCaller() {
  // Made on first use and kept for later runs.
  if (FThreadCaller == nullptr) FThreadCaller = Make<TfwThreadCaller>(this);
  return FThreadCaller;
}

void TfwDBObject::RunThreadedDataUpdate() {
  ThreadCaller()->ExecuteDataUpdates();
}

void TfwDBObject::UpdatesExecute() {
  if (FSess != nullptr && !SessionIsLocal(*FSess)) {
    ShowMessage(fwAlreadyOnServer);
    return;
  }
  if (FSess == nullptr || FDB == nullptr || !DatabaseConnected) {
    ShowMessage(u"Not connected to database, unable to run query");
    return;
  }
  // Cleared and the cursor restored on every way out.
  TCursorKeeper Cursor(crHourGlass);
  SetUpdateInProgress(true);
  // Declared after the cursor keeper and so destroyed before it: listeners hear that the update is
  // over while the hourglass is still showing.
  struct TClearInProgress {
    TfwDBObject* Owner;
    ~TClearInProgress() { Owner->SetUpdateInProgress(false); }
  } Clear{this};

  LogUpdateEntry(
      FormatValues(u"Starting data update with server: %s %s</h3>", UpdateDateText(), UpdateTimeText()),
      u"SectionStart");
  // Lets the log entry paint before the blocking work. User input is dispatched here too, with the
  // in-progress flag already set.
  Application().ProcessMessages();

  ExecData(u" SET FILES STORE TO \"Uploads\" ");
  // The mark for the count at the end. It has to be read before the script runs, or new uploads
  // would raise it; with an empty store it stays 0 and every later upload counts.
  double NewestUpload = 0;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT   MAX(CreatedOn) as CreatedOn  FROM Configuration.Files  ");
  // MAX over no rows still returns one row, holding null, so both tests are needed.
  if (Q->DataPresent() && !Q->Fields(0)->IsNull()) NewestUpload = Q->Fields(0)->AsDateTime();
  Q->CloseUnprepare();

  const std::u16string Source = DownloadSource();
  bool DownloadsOpened = false;
  int32_t DownloadCount = 0;
  double DownloadSize = 0;
  try {
    FDB->Execute(FormatValues(u" SET FILES STORE TO \"%sDownloads\" ", Source));
    Q->RefreshData(
        u" SELECT   COUNT(*) as \"Count\",   ROUND(SUM(Size) / 1000000 to 2) as \"Size\"  FROM "
        u"Configuration.Files  "
        u"WHERE UPPER(Name) LIKE '%.KVRUPD' ");
    if (!Q->Active()) {
      ShowMessage(
          u"Attempt to connect to server/cloud to download updates has not returned update files.\rThis may "
          u"be because "
          u"there are no new updates. Or there may be some network failure between this computer and the "
          u"server, or the "
          u"server may be unavailable.\rUnable to continue, please retry later.\rExiting.");
      return;
    }
    DownloadsOpened = true;
    DownloadCount = Q->Fields(0)->AsInteger();
    // With no matching file SUM is null, read here as 0. Files of 2,500,000 bytes together come
    // back as 2.5 and are logged as 2.50.
    DownloadSize = Q->Fields(1)->IsNull() ? 0 : Q->Fields(1)->AsFloat();
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(
        u"Unable to connect to the \"%sDownloads\" Store to access\rupdate files. Please check your "
        u"internet connection and check\rthe Server is running correctly.FULL ERROR MESSAGE: \r%s",
        Source, fwErrorText(E)));
  }
  Q->CloseUnprepare();
  Application().ProcessMessages();
  if (DownloadCount == 0)
    LogUpdateEntry(u"No downloads to process, no new data ... uploads still to come", u"Trying");
  else
    LogUpdateEntry(
        FormatValues(u"%d download(s) totalling %s megabyte(s) to process ... uploads still to come",
                     DownloadCount, TwoDecimals(DownloadSize)),
        u"Trying");
  // An unreachable store and an empty one both leave the count at 0; the flag tells them apart. An
  // empty store still goes on to the script, as there may be uploads to process.
  if (!DownloadsOpened) return;

  Application().ProcessMessages();
  ShowTimedMessage(u"Running updates");
  try {
    const std::u16string Result = ExecScript(UpdatesExecuteScript(FAuthorID));
    // ExecScript has shown its failure already; the log keeps it.
    constexpr std::u16string_view Failed = u"Script generated error: ";
    // ExecScript reports a failure in its result text, so the prefix must match its wording
    // exactly, or a failed run would be logged as finished. The throw hands the rest of the text
    // to the handler below.
    if (Result.starts_with(Failed)) throw Exception(Result.substr(Failed.size()));
    Application().ProcessMessages();
    // The downloads store was selected above, so the uploads store has to be selected again before
    // counting.
    FDB->Execute(u" SET FILES STORE TO \"Uploads\" ");
    // The strict comparison leaves out the file that gave NewestUpload, so just later ones are
    // counted.
    Q->RefreshData(
        FormatValues(u" SELECT   COUNT(*) as \"Count\",   ROUND(SUM(Size) / 1000000 to 2) as \"Size\"  FROM "
                     u"Configuration.Files  "
                     u"WHERE CreatedOn > TIMESTAMP '%s' ",
                     TKVRSQLLiterals::DateTimeToSQLStr(NewestUpload, true)));
    const int32_t Published = Q->DataPresent() ? Q->Fields(0)->AsInteger() : 0;
    const double PublishedSize = Q->DataPresent() && !Q->Fields(1)->IsNull() ? Q->Fields(1)->AsFloat() : 0;
    Q->CloseUnprepare();
    if (Published == 0)
      LogUpdateEntry(FormatValues(u"Finished data updates: %s %s<br>  no uploads processed, no new data.",
                                  UpdateDateText(), UpdateTimeText()),
                     u"Success");
    else
      LogUpdateEntry(
          FormatValues(u"Finished data updates: %s %s<br>  %d upload(s) totalling %s megabyte(s) processed",
                       UpdateDateText(), UpdateTimeText(), Published, TwoDecimals(PublishedSize)),
          u"Success");
    ShowTimedMessage(fwUpdatesComplete);
    LogUpdateEntry(fwUpdatesComplete, u"SectionEnd");
  } catch (const std::exception& E) {
    // The failure may have come with the shared query still open; closing it leaves it ready for
    // the next user.
    Q->CloseUnprepare();
    LogUpdateEntry(u"Update Failed: <br>" + fwErrorText(E), u"MajorError");
  }
}

void TfwDBObject::TestForUpgrades() {
  if (!DatabaseConnected || HaveTestedForUpgrades || FLocalQ == nullptr) return;
  // Set before the queries run, so a missing store or a raised error also uses up the check.
  HaveTestedForUpgrades = true;
  TfwQuery* Q = FLocalQ;
  Q->RefreshData(u" SELECT Name FROM Configuration.Stores WHERE UPPER(Name) = UPPER('ServerDownloads') ");
  const bool HasStore = Q->DataPresent();
  Q->CloseUnprepare();
  if (!HasStore) return;
  ExecData(u" SET FILES STORE TO ServerDownloads ");
  Q->RefreshData(
      FormatValues(u" SELECT Name, ModifiedOn  FROM Configuration.Files  WHERE UPPER(Name) = UPPER(%s) ",
                   TKVRSQLLiterals::QuotedSQLStr(Application().Title() + u".EXE")));
  // Date-times count in days, so the stored file must be more than two days younger. For a program
  // file of 1 March 12:00, one of 3 March 11:00 is not newer, one of 3 March 13:00 is.
  const bool Newer = Q->DataPresent() && Q->Fields(1)->AsDateTime() > ProgramFileDateTime() + 2;
  Q->CloseUnprepare();
  if (Newer)
    ShowMessage(
        u"A check of your Cloud Download Store shows there is a new version of your App available on the "
        u"cloud.\r"
        u"Please run the \"Quorra Upgrader\" program, and follow the instructions for downloading this new "
        u"version.\r"
        u"You will have to fully exit from this program before you do this.");
}

// Marks a row as changed by moving its DateCreated one second on; repeated calls add up. A table
// name without a business object does nothing.
void TfwDBObject::ForceRecordUpdate(std::u16string_view aTablename, int32_t aID) {
  TfwBusinessObject* BO = BusObjByName(aTablename);
  if (BO == nullptr) return;
  if (BO->ID() == aID) {
    // If the business object stands on this row with an unsaved edit or insert, that is posted
    // first, so the UPDATE works on the stored row. If the post raises, the UPDATE is not run.
    TfwLiveQuery* Q = BO->Dataset();
    if (Q != nullptr && (Q->State() == dsEdit || Q->State() == dsInsert)) Q->Post();
  }
  ExecData(u" UPDATE %s SET DateCreated = DateCreated + INTERVAL '1' SECOND \r WHERE ID = %d ",
           QuoteString(aTablename, u'"'), aID);
}

}  // namespace kvr
