// The message log: the main window's running record of what the framework did for the user, one HTML
// text of entries, newest first, shown in an HTML panel docked at the main window's right edge that
// hides itself a minute after an entry unless the pointer keeps it busy, and kept per user in the
// settings store from one run to the next. GUI thread only; nothing here is guarded by a lock.
//
// An entry is a paragraph and a carriage return, optionally followed by its hidden detail:
//   <p class="Standard">text</p>\r              an empty or blank class gives "Standard"
//   <p class="Error"><a href="link">text</a></p>\r   with a link, and always for class "FileName"
//   <div class="Hidden">detail</div>\r            shown only while the pointer is over the paragraph
// Texts go in as HTML: a caller escapes what came from outside (AddSQLToMessageLog does it itself).
// The stored text (settings store, section "General Options", key "MessageLogViewerText", per user) is
// a heading <hr><h4><i>... older, messages saved "<short date>"...</i></h4><br> and the entries; a
// text longer than the limit keeps its first limit - 1 characters (never half of a surrogate pair),
// then "\r\n<i>*** Earlier Messages Deleted ....</i>". Each run adds one heading.
#pragma once

#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/html/uihtmlpanel.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TCustomForm;
class TTimer;
class TfwHolderForm;
class TfwPopupMenu;
class TfwSplitter;

inline constexpr char16_t fwMessageLogSection[] = u"General Options";
inline constexpr char16_t fwMessageLogKey[] = u"MessageLogViewerText";
// The limit the main window saves the log with.
inline constexpr int32_t fwMessageLogSaveLength = 20000;
// Milliseconds an auto-closing entry keeps the viewer open.
inline constexpr uint32_t fwMessageLogAutoCloseInterval = 60000;
inline constexpr char16_t SfwMessageLogBeforeMainWindow[] =
    u"Attempt to create MessageLogViewer before \"Main Application Window\" created, error [ERR: 831]";
inline constexpr char16_t SfwNoUserSummaryView[] =
    u"Unable to locate the SystemDB database-view \"Statistics_UserSummary\", please ask your administrator "
    u"to add this to your framework.";

// What the log asks of other parts; each is optional.
struct TfwMessageLogHooks {
  // Follows a link of the log (web page, file, resource, record) as the data viewer does; without it a
  // click on a link only keeps the viewer open.
  std::function<void(const std::u16string& aHref)> FollowLink;
};
TfwMessageLogHooks& MessageLogHooks();

// The HTML of every entry, newest first; lives for the process.
std::u16string& MessageLogText();

// One entry as the log holds it (see the top of this unit); the texts are used as given.
std::u16string MessageLogEntry(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink,
                               std::u16string_view aHidden);
// The log's style sheet, "<style>" to "</style>": the look of the entry classes.
std::u16string_view fwMessageLogStyleSheet();

class TfwMessageLogViewer : public THtmlPanel {
 public:
  // Owned by and placed on AOwner (the main window, a windowed control), aligned right, 400 wide, hidden with its splitter; while the
  // database is connected the stored log of the current user becomes MessageLogText (shown with the
  // next entry).
  explicit TfwMessageLogViewer(TComponent* AOwner);
  ~TfwMessageLogViewer() override;
  std::u16string ClassName() const override { return u"TfwMessageLogViewer"; }

  using THtmlPanel::Show;
  // Shows the viewer and, while it is docked beside it, the splitter 10 pixels to its left.
  void Show(TObject* Sender);
  // Called by the timer while AutoClose is true: hides the viewer alone (the splitter stays); otherwise
  // hides both. The timer stops either way.
  void Close(TObject* Sender);
  // Restarts a running timer, then follows the link (MessageLogHooks().FollowLink).
  void URLClick(const std::u16string& aHref);
  // Cuts MessageLogText to aMaxLength characters as described at the top, then, while the database is
  // connected, stores the dated heading and the text for the current user. Nothing for an empty log.
  void SaveMessageLog(int32_t aMaxLength);
  // The page shown: "<html>", the style sheet, "<body>", MessageLogText, "</body></html>".
  std::u16string Page() const;
  // Sets the content to Page().
  void ShowPage();
  // Enables the timer (restarting its minute) when aAutoClose and AutoClose are true, else stops it.
  void ArmAutoClose(bool aAutoClose);

  // The popup commands.
  void ListConnectedUsers();
  void PopOut();
  void ClearMessages();

  const std::u16string& LogStyleSheet() const { return FLogStyleSheet; }
  void SetLogStyleSheet(std::u16string_view Value) { FLogStyleSheet = Value; }

  // Made on the first "Pop Out", owned by the main window.
  TfwHolderForm* MessageLogPopOutForm = nullptr;
  TfwSplitter* Splitter = nullptr;
  bool AutoClose = true;
  TTimer* AutoCloseMessLogTimer = nullptr;
  TfwPopupMenu* PopupMenu = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Restarts the minute of a running timer; a stopped one stays stopped.
  void KeepOpen();
  std::u16string FLogStyleSheet;
};

// The viewer, made on first use with the main window (MainWindowHooks) as owner and parent. Raises
// Exception(SfwMessageLogBeforeMainWindow) while there is no main window.
TfwMessageLogViewer* MessageLogViewer();
// The viewer when it has been made, else nullptr (never makes it).
TfwMessageLogViewer* MessageLogViewerIfMade();

// Adds an entry (see the top of this unit): in front of the log with aAppend, else in place of it;
// shows the page and arms the timer. Nothing while there is no main window or the program is exiting.
void AddToMessageLog(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink,
                     std::u16string_view aHidden, bool aAppend = true, bool aAutoClose = true);
// An entry of class "Standard" without link or detail. The flags are exactly bool, so that a class and
// a text without link and detail do not reach this form through pointer-to-bool.
template <std::same_as<bool> B1 = bool, std::same_as<bool> B2 = bool>
void AddToMessageLog(std::u16string_view aText, B1 aAppend = true, B2 aAutoClose = true) {
  AddToMessageLog(u"Standard", aText, u"", u"", aAppend, aAutoClose);
}
// The pattern filled by FormatValues, then as the form above.
template <class A0, class... A>
void AddToMessageLogFmt(std::u16string_view aFormat, const A0& Arg0, const A&... Args) {
  AddToMessageLog(std::u16string_view(FormatValues(aFormat, Arg0, Args...)));
}
// A statement and the error it raised: with an error, the error ("Error"), the statement ("SQL") and
// "SQL Script Error" ("Error"), so that the log reads them in the reverse order; without, only the
// statement. Both texts are HTML-escaped and their line breaks become "<br>". Every entry is appended and
// closes by itself: the flags are taken for the callers' sake and not used.
void AddSQLToMessageLog(std::u16string_view aSQL, std::u16string_view aError, bool aAppend = true,
                        bool aAutoClose = true);

// Puts the log behind the database object's AddToMessageLog and AddSQLToMessageLog (DBHooks()) and
// the history's AddLinkedToMessageLog (LogHooks()).
void InstallMessageLog();

}  // namespace kvr
