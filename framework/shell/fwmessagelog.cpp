/*
 * Keeps the message log as one HTML text and shows it in a panel docked in the main window.
 * AddToMessageLog is the way in: it formats one entry, puts it into the shared MessageLogText,
 * then has the viewer render the whole page, appear and arm or stop its closing timer. The text is
 * held apart from the viewer, so it outlives it; the viewer is found through a static pointer that
 * its constructor sets and its destructor clears. InstallMessageLog leads the database and history
 * hooks to the same way in.
 */
#include "framework/shell/fwmessagelog.h"

#include "platform/ui/uimenus.h"  // before the framework's menus, which use its items
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/model/fwbogrid.h"
#include "framework/shell/fwholders.h"
#include "platform/data/dbfields.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

namespace kvr {

namespace {

// Returned by reference so that the viewer's constructor and destructor can assign it. It is null
// before the first viewer and again after its destruction, and MessageLogViewer then makes a new
// one.
TfwMessageLogViewer*& Viewer() {
  static TfwMessageLogViewer* Value = nullptr;
  return Value;
}

// An unset hook and a hook that returns null look the same to callers: no main window yet.
TCustomForm* MainWindow() { return MainWindowHooks().MainWindow ? MainWindowHooks().MainWindow() : nullptr; }

bool IsBlank(std::u16string_view Text) { return Trim(Text).empty(); }

// Outside text for the page: escaped, each line break one "<br>".
std::u16string LogLines(std::u16string_view Text) { return HtmlLineBreaks(HtmlEscape(Text)); }

}  // namespace

// A function-local static is built on the first call, so other units can fill the hooks whatever
// the order of static initialization.
TfwMessageLogHooks& MessageLogHooks() {
  static TfwMessageLogHooks Hooks;
  return Hooks;
}

std::u16string& MessageLogText() {
  static std::u16string Text;
  return Text;
}

std::u16string MessageLogEntry(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink,
                               std::u16string_view aHidden) {
  const std::u16string ClassAttr =
      IsBlank(aClass) ? std::u16string(u" class=\"Standard\"") : FormatValues(u" class=\"%s\"", std::u16string(aClass));
  std::u16string Body(aText);
  // The class is compared exactly, case included. A "FileName" entry with an empty link still
  // becomes an anchor, with an empty address.
  if (!aLink.empty() || aClass == u"FileName")
    Body = FormatValues(u"<a href=\"%s\">%s</a>", std::u16string(aLink), Body);
  std::u16string Entry = FormatValues(u"<p%s>%s</p>\r", ClassAttr, Body);
  // The detail must directly follow its paragraph: the style sheet reveals it with an
  // adjacent-sibling rule, so an element put between the two would keep it hidden.
  if (!aHidden.empty()) Entry += FormatValues(u"<div class=\"Hidden\">%s</div>\r", std::u16string(aHidden));
  return Entry;
}

// The view refers to a string literal and stays valid for the whole process. The hover rule near
// the end is more specific than the plain Hidden rule, which is why it wins over display:none.
std::u16string_view fwMessageLogStyleSheet() {
  return
    u"<style>\r\n"
    u"* {font-family:Calibri; line-height:110%;}\r\n"
    u"body {background-color:#CCCCCC;}\r\n"
    u"p {padding-left:16px; padding-right:5px;}\r\n"
    u"a:hover {font-weight:bold;}\r\n"
    u".Standard {font-size:12pt; color:#000000; padding-bottom:3px;}\r\n"
    u".SQL {font-family:\"Courier New\"; font-size:11pt; color:#000000; background-color:#F1D1B1; "
    u"padding-top:6px; padding-bottom:6px; margin-left:4px; margin-right:12px;}\r\n"
    u".SectionStart {font-size:16pt; font-weight:bold; color:#000077; background-color:#dddddd; "
    u"padding-bottom:16px; margin-top:12px; margin-bottom:20px; margin-left:4px; margin-right:12px; "
    u"border-bottom-right-radius:35px;}\r\n"
    u".SectionHeading {font-size:16pt; font-weight:bold; color:#000077; margin-top:20px; margin-bottom:4px; "
    u"margin-left:4px; margin-right:12px;}\r\n"
    u".SectionEnd {font-size:16pt; font-weight:bold; color:#000077; background-color:#dddddd; "
    u"padding-top:16px; margin-top:20px; margin-bottom:12px; margin-left:4px; margin-right:12px; "
    u"border-top-left-radius:35px;}\r\n"
    u".Note {font-weight:bold; color:#FFFFFF; background-color:#333333; max-width:75%; border-radius:15px; "
    u"padding:12px; margin-left:20px; margin-top:6px; margin-bottom:12px;}\r\n"
    u".Success {font-weight:bold; color:rgb(9, 89, 3); padding-top:6px; padding-bottom:6px; margin-left:4px; "
    u"margin-right:12px;}\r\n"
    u".MajorSuccess {font-weight:bold; font-size:14pt; color:rgb(9, 89, 3); display:block; "
    u"border-left:8px solid rgb(9, 89, 3); padding-top:6px; padding-bottom:16px;}\r\n"
    u".Error {font-weight:bold; color:rgb(134, 6, 6); background-color:#cebfbe; padding-top:6px; "
    u"padding-bottom:6px; margin-left:4px; margin-right:12px;}\r\n"
    u".MajorError {font-weight:bold; font-size:16pt; color:rgb(134, 6, 6); background-color:#cebfbe; "
    u"display:block; border-left:8px solid rgb(134, 6, 6); padding-left:12px; padding-top:6px; "
    u"padding-bottom:6px;}\r\n"
    u".Trying {font-weight:bold; color:rgb(4, 4, 100); padding-top:6px; padding-bottom:6px;}\r\n"
    u".FileName {font-size:12pt; color:rgb(9, 49, 3); margin-left:4px; margin-right:12px;}\r\n"
    u".Hidden {display:none; font-weight:bold; color:#FFFFFF; background-color:#333333; max-width:75%; "
    u"border-radius:15px; padding:12px; margin-left:20px;}\r\n"
    u"p:hover + .Hidden {display:block; transition:opacity 0.5s;}\r\n"
    u"</style>";
}

// ---- TfwMessageLogViewer ----

TfwMessageLogViewer::TfwMessageLogViewer(TComponent* AOwner) : THtmlPanel(AOwner) {
  TWinControl* aMainWindow = &WindowedOwner(AOwner);
  SetName(u"MessageLogViewer");
  SetParent(aMainWindow);
  SetAlign(alRight);

  // Owned by the main window and not by the viewer, so either of the two may be destroyed first.
  Splitter = Make<TfwSplitter>(aMainWindow, alRight);
  OnMouseMove = [this](TObject*) { KeepOpen(); };
  OnLinkClick = [this](TObject*, const std::u16string& Href) { URLClick(Href); };

  Splitter->SetVisible(false);
  SetVisible(false);
  SetWidth(400);
  // 410 is the panel's 400 plus 10 for the splitter: in a main window 1200 wide the splitter
  // starts at 790, just left of a panel that starts at 800.
  Splitter->SetLeft(aMainWindow->Width() - 410);

  AutoCloseMessLogTimer = Make<TTimer>(this);
  AutoCloseMessLogTimer->SetEnabled(false);
  AutoCloseMessLogTimer->SetInterval(fwMessageLogAutoCloseInterval);
  // The sender is passed on because Close tells a timer tick from a menu command by it.
  AutoCloseMessLogTimer->SetOnTimer([this](TObject* Sender) { Close(Sender); });

  FLogStyleSheet = fwMessageLogStyleSheet();

  PopupMenu = Make<TfwPopupMenu>(this);
  PopupMenu->AddItem(u"List users connected to the DB now ... ", [this](TObject*) { ListConnectedUsers(); }, u"", 1,
                     true);
  PopupMenu->AddItem(u"Pop Out", [this](TObject*) { PopOut(); }, u"", 128, true);
  PopupMenu->AddItem(u"Clear messages", [this](TObject*) { ClearMessages(); }, u"", 32, true);
  PopupMenu->AddItem(u"Close message log", [this](TObject* Sender) { Close(Sender); }, u"", 148, true);
  SetPopupMenu(this, PopupMenu);
  FreeNotification(Splitter);

  // Complete before the read: a failing settings store reports into the log, which is then this one.
  Viewer() = this;
  if (DatabaseConnected) {
    try {
      // This replaces whatever the text held. If the read throws, the assignment is skipped and
      // the text stays as it was, including an entry the failure itself reported.
      MessageLogText() = SysIni()->ReadString(fwMessageLogSection, fwMessageLogKey, u"", true);
    } catch (const std::exception& E) {
      // The log works without last run's text.
      DebugTrace(u"Message log not read: %s", fwErrorText(E));
    }
  }
}

TfwMessageLogViewer::~TfwMessageLogViewer() {
  // Clears the pointer only if it still refers to this viewer, so a viewer made later stays
  // registered.
  if (Viewer() == this) Viewer() = nullptr;
  if (Splitter != nullptr) RemoveFreeNotification(Splitter);
  if (MessageLogPopOutForm != nullptr) RemoveFreeNotification(MessageLogPopOutForm);
}

// The main window may destroy the splitter or the pop-out form before the viewer. Nulling the
// pointers here is what makes the null tests in Show, Close, PopOut and the destructor valid.
void TfwMessageLogViewer::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == Splitter) Splitter = nullptr;
    if (AComponent == MessageLogPopOutForm) MessageLogPopOutForm = nullptr;
  }
  THtmlPanel::Notification(AComponent, Operation);
}

void TfwMessageLogViewer::Show(TObject* Sender) {
  (void)Sender;
  SetVisible(true);
  // Popped out, the viewer has no splitter beside it.
  if (Splitter == nullptr || Parent() == nullptr || Splitter->Parent() != Parent()) return;
  Splitter->SetLeft(Parent()->Width() - Width() - 10);
  Splitter->SetVisible(true);
}

void TfwMessageLogViewer::Close(TObject* Sender) {
  if (Sender == AutoCloseMessLogTimer && AutoClose) {
    SetVisible(false);
  } else {
    SetVisible(false);
    if (Splitter != nullptr) Splitter->SetVisible(false);
  }
  // Stopped so that it does not tick on while the viewer is hidden; ArmAutoClose starts it again
  // with a later entry.
  AutoCloseMessLogTimer->SetEnabled(false);
}

void TfwMessageLogViewer::KeepOpen() {
  // Writing the interval back unchanged is what restarts the countdown. Testing Enabled first
  // leaves a viewer that was shown without automatic closing open.
  if (AutoCloseMessLogTimer->Enabled()) AutoCloseMessLogTimer->SetInterval(AutoCloseMessLogTimer->Interval());
}

void TfwMessageLogViewer::URLClick(const std::u16string& aHref) {
  KeepOpen();
  // Calling an empty std::function throws, hence the test.
  if (MessageLogHooks().FollowLink) MessageLogHooks().FollowLink(aHref);
}

std::u16string TfwMessageLogViewer::Page() const {
  return u"<html>" + FLogStyleSheet + u"<body>" + MessageLogText() + u"</body></html>";
}

void TfwMessageLogViewer::ShowPage() { SetContent(Page()); }

// The latest entry decides: one added with aAutoClose false also stops a countdown begun by an
// earlier entry, and the viewer then stays open.
void TfwMessageLogViewer::ArmAutoClose(bool aAutoClose) {
  if (aAutoClose && AutoClose) {
    // A new entry gives the viewer a whole minute again.
    AutoCloseMessLogTimer->SetEnabled(true);
    AutoCloseMessLogTimer->SetInterval(fwMessageLogAutoCloseInterval);
  } else {
    AutoCloseMessLogTimer->SetEnabled(false);
  }
}

void TfwMessageLogViewer::SaveMessageLog(int32_t aMaxLength) {
  std::u16string& Text = MessageLogText();
  if (Text.empty()) return;
  // The test for at least 1 comes before the cast, since a negative limit would turn into a huge
  // size; zero or less means no cut. With a limit of 20000, a text of 25000 keeps 19999
  // characters, or 19998 if the last kept one is the first half of a pair. The newest entries
  // stand in front, so the oldest go.
  if (aMaxLength >= 1 && Text.size() > static_cast<size_t>(aMaxLength)) {
    size_t Keep = static_cast<size_t>(aMaxLength) - 1;
    // A cut between the halves of a surrogate pair would store a broken character.
    if (Keep > 0 && Text[Keep - 1] >= 0xD800 && Text[Keep - 1] <= 0xDBFF) --Keep;
    Text.resize(Keep);
    Text += u"\r\n<i>*** Earlier Messages Deleted ....</i>";
  }
  // The cut above has already changed the text in memory, connected or not.
  if (!DatabaseConnected) return;
  // The heading goes only into the stored string, so saving twice in one run does not stack
  // headings. It comes on top of the length limit, as does the notice of deleted messages.
  const std::u16string Heading =
      FormatValues(u"<hr><h4><i>... older, messages saved \"%s\"...</i></h4><br>", DateToStr(Clock().Now()));
  SysIni()->WriteString(fwMessageLogSection, fwMessageLogKey, Heading + Text, true);
  DebugTrace(u"Message Log Saved");
}

void TfwMessageLogViewer::ListConnectedUsers() {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT *  FROM SystemDB.Statistics_UserSummary  ORDER BY MemoryUse DESC ");
  // A query left inactive by the refresh is taken to mean that the view is missing. Both ways out
  // close and unprepare the query.
  if (!Q->Active()) {
    Q->CloseUnprepare();
    ShowMessage(SfwNoUserSummaryView);
    return;
  }
  // Names and values come from the database: escaped like any outside text.
  std::u16string Table = u"<hr><table><tr>";
  // The columns come from the result itself, so a column added to the view appears without a
  // change here.
  for (int32_t I = 0; I < Q->FieldCount(); ++I) Table += u"<td><b>" + HtmlEscape(Q->Fields(I)->FieldName()) + u"</b></td>";
  Table += u"</tr>";
  for (Q->First(); !Q->Eof(); Q->Next()) {
    Table += u"<tr>";
    for (int32_t I = 0; I < Q->FieldCount(); ++I) Table += u"<td>" + HtmlEscape(Q->Fields(I)->AsString()) + u"</td>";
    Table += u"</tr>";
  }
  Table += u"</table><hr>";
  Q->CloseUnprepare();
  AddToMessageLog(u"Standard", Table, u"", u"");
}

void TfwMessageLogViewer::PopOut() {
  // The form is made once and reused; its size and position are set only then. If it is destroyed,
  // Notification nulls the pointer and the next call makes another.
  if (MessageLogPopOutForm == nullptr) {
    TCustomForm* Main = MainWindow();
    MessageLogPopOutForm = Make<TfwHolderForm>(Main != nullptr ? static_cast<TComponent*>(Main) : Owner(),
                                               u"MessageLogPopOutForm");
    FreeNotification(MessageLogPopOutForm);
    MessageLogPopOutForm->SetCaption(u"Message Log Viewer");
    MessageLogPopOutForm->TCustomForm::SetPosition(poDesktopCenter);
    MessageLogPopOutForm->SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
    if (Screen().MonitorCount() > 1) {
      const TRect First = Screen().Monitors(0).BoundsRect;
      // With several monitors the first one sets the size: 1920 by 1080 gives a form 960 wide and
      // 720 high. A single screen of that size gives 1280 by 720. Multiplying before dividing
      // keeps the integer rounding small.
      MessageLogPopOutForm->SetHeight(2 * First.Height() / 3);
      MessageLogPopOutForm->SetWidth(First.Width() / 2);
    } else {
      MessageLogPopOutForm->SetHeight(2 * Screen().Height() / 3);
      MessageLogPopOutForm->SetWidth(2 * Screen().Width() / 3);
    }
  }
  MessageLogPopOutForm->PopOut(this);
}

void TfwMessageLogViewer::ClearMessages() {
  // The stored log is not touched here, and SaveMessageLog returns at once on an empty text, so
  // the store keeps its last text until a save that has entries.
  MessageLogText().clear();
  SetVisible(true);
  SetContent(u"");
  Invalidate();
}

// ---- The global procedures ----

TfwMessageLogViewer* MessageLogViewer() {
  if (Viewer() != nullptr) return Viewer();
  TCustomForm* Main = MainWindow();
  if (Main == nullptr) throw Exception(SfwMessageLogBeforeMainWindow);
  // The constructor registers the new viewer in Viewer(), so nothing is assigned here.
  return Make<TfwMessageLogViewer>(Main);
}

TfwMessageLogViewer* MessageLogViewerIfMade() { return Viewer(); }

void AddToMessageLog(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink,
                     std::u16string_view aHidden, bool aAppend, bool aAutoClose) {
  // Entries that arrive too early or during exit are dropped, not queued. The test also keeps
  // MessageLogViewer from raising its exception below.
  if (MainWindow() == nullptr || AppExiting()) return;
  // Fetched before the text is changed: a first call builds the viewer, whose constructor loads
  // the stored log over the text and would wipe out an entry inserted earlier.
  TfwMessageLogViewer* Log = MessageLogViewer();
  const std::u16string Entry = MessageLogEntry(aClass, aText, aLink, aHidden);
  if (aAppend)
    MessageLogText().insert(0, Entry);
  else
    MessageLogText() = Entry;
  Log->ShowPage();
  Log->Show(nullptr);
  Log->ArmAutoClose(aAutoClose);
}

void AddSQLToMessageLog(std::u16string_view aSQL, std::u16string_view aError, bool aAppend, bool aAutoClose) {
  (void)aAppend;
  (void)aAutoClose;
  const bool HadError = !aError.empty();
  // Each entry goes in front of the last, so the error text, added first, ends up below the
  // statement.
  if (HadError) AddToMessageLog(u"Error", LogLines(aError), u"", u"");
  // LogLines escapes first and adds the line breaks afterwards; the other way round the break tags
  // would be escaped too and show as text.
  AddToMessageLog(u"SQL", LogLines(aSQL), u"", u"");
  if (HadError) AddToMessageLog(u"Error", u"SQL Script Error", u"", u"");
}

// The handlers capture nothing and look up the viewer on each call, so they can be installed
// before the main window exists. They take the text before the class, the reverse of
// AddToMessageLog's order.
void InstallMessageLog() {
  DBHooks().AddToMessageLog = [](const std::u16string& aText, const std::u16string& aClass) {
    AddToMessageLog(aClass, aText, u"", u"");
  };
  DBHooks().AddSQLToMessageLog = [](const std::u16string& aSQL, const std::u16string& aError) {
    AddSQLToMessageLog(aSQL, aError);
  };
  LogHooks().AddLinkedToMessageLog = [](const std::u16string& aText, const std::u16string& aClass,
                                        const std::u16string& aLink, const std::u16string& aDetail) {
    AddToMessageLog(aClass, aText, aLink, aDetail);
  };
}

}  // namespace kvr
