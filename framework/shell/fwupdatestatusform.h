// The data-update status window ("TDataUpdateSystemForm"): the connection details, the update files
// waiting in the engine's upload and download stores, the sizes and counts of completed and waiting
// updates and the identity counters as an HTML text, and, where the data is on this machine, a grid of
// the changes published here and not yet processed, whose rows open the changed records. "Update Now"
// runs one data update by hand. Made once by the main window and shown modally; every showing refreshes
// the status. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"

#include <string>
#include <string_view>

namespace kvr {

class IfwDataviewer;
class TButton;
class THtmlPanel;
class TImage;
class TWinControl;
class TfwCDSGrid;
class TfwListGridForm;
class TfwSplitter;

inline constexpr char16_t SfwPublishedUpdatesTitle[] = u"Published updates waiting to be processed ...";
inline constexpr char16_t SfwNoStoresForRemoteIP[] = u"Cloud/Server Downloads Stores not found, cannot find IP Address";
inline constexpr char16_t SfwUnableToFindBusinessObject[] = u"Unable to find BusinessObject: %s";
inline constexpr char16_t SfwCompilingUpdatedRecords[] = u"Compiling list of updated records on this machine ...";
inline constexpr char16_t SfwNoUpdateStores[] = u" ** no update stores created ** <br>";
inline constexpr char16_t SfwAllUploadsSent[] = u"- all uploads sent on to cloud/server -";
inline constexpr char16_t SfwAllDownloadsLoaded[] = u"- all downloads loaded to local db -";
// The database-side routines and views the window reads.
inline constexpr char16_t fwLogUpdatesWaitingProc[] = u"Updates_LogUpdatesWaiting";
inline constexpr char16_t fwLogUpdatesSavedProc[] = u"Updates_LogUpdatesSaved";
inline constexpr char16_t fwUpdatesWaitingSQL[] = u" SELECT * FROM UpdatesWaitingSummary ";
inline constexpr char16_t fwUpdatesSavedSQL[] = u" SELECT * FROM UpdatesSavedSummary ";

// The style sheet of the framework's ID lists: Calibri 14 px on #EEEECC, line height 120 %, margins
// 4 px, padding 2 px, headings 24 px and 22 px bold.
std::u16string_view fwIDListStyleSheet();

class TDataUpdateSystemForm : public TfwForm {
 public:
  // Builds the window (FormCreate): the about viewer, and the published-updates grid unless the
  // session works on a server elsewhere, in which case "Update Now" is disabled for good.
  explicit TDataUpdateSystemForm(TComponent* AOwner);
  ~TDataUpdateSystemForm() override;
  std::u16string ClassName() const override { return u"TDataUpdateSystemForm"; }

  // RefreshStatus; "Update Now" is enabled where the grid exists.
  void FormShow(TObject* Sender);
  // Closes and unprepares the grid's query (when there is a grid), then closes the window.
  void btnCloseClick(TObject* Sender);
  // Runs one data update with "Update Now" and "Close" disabled; then, also after a failure, refreshes
  // the status and enables "Close"; a failure then reaches the caller. "Update Now" stays disabled
  // until the window is shown again.
  void btnUpdateNowClick(TObject* Sender);
  // Runs Updates_LogUpdatesSaved and shows UpdatesSavedSummary in the saved-updates window (modal).
  void btnViewPendingClick(TObject* Sender);
  // Shows the records of the grid's current row (its TableName and IDs) in the detail window (not
  // modal); a table without business object gets the message SfwUnableToFindBusinessObject.
  void PublishedUpdatesDblClick(TObject* Sender);

  // Reads the status afresh: caption, about text, "View Pending Updates", the grid's rows.
  void RefreshStatus();
  // The replication paragraph: completed and waiting updates of "Uploads" and the identity counters;
  // SfwNoUpdateStores when they cannot be read.
  std::u16string UpdateStatusText();
  // The first address of the server or cloud stores (local ones have none), found once; without one it
  // is asked again next time. SfwNoStoresForRemoteIP when the configuration cannot be read.
  const std::u16string& RemoteIP();

  // The HTML the about viewer shows (without its style sheet).
  const std::u16string& AboutText() const { return FAboutText; }

  TImage* QuorraLogo = nullptr;
  TfwSplitter* Splitter1 = nullptr;
  TButton* btnClose = nullptr;
  TButton* btnUpdateNow = nullptr;
  TButton* btnViewPending = nullptr;
  // The about viewer's control: the registered data viewer, else a plain HTML panel.
  TWinControl* AboutViewer = nullptr;
  std::u16string DBName;
  // Made on first use.
  TfwListGridForm* UpdatesDetailGridForm = nullptr;
  TfwListGridForm* SavedUpdatesGridForm = nullptr;
  // Only where the data is on this machine.
  TfwCDSGrid* PublishedUpdatesGrid = nullptr;

 private:
  void CreateAboutViewer();
  void SetAboutText(std::u16string aHTML);
  // The upload and download stores' update files as HTML, a line each.
  std::u16string FileListText();
  // Runs a database procedure of the update routines through the database object's component.
  void RunUpdatesProcedure(std::u16string_view aName);

  IfwDataviewer* FAboutDataviewer = nullptr;
  THtmlPanel* FAboutPanel = nullptr;
  std::u16string FAboutText;
  std::u16string FRemoteIP;
};

// Registers TDataUpdateSystemForm under fwDataUpdateFormClass, the name the main window makes it by
// (the program's start and the tests call it).
void RegisterDataUpdateSystemFormClass();

}  // namespace kvr
