// The main window's menus: the drop buttons of its main toolbar and their items, each found again by
// caption, and the commands that are not pages of their own (log off or on, the statement-log switch
// and viewer, the system-table grids, the system actions from database procedures, data trees and work
// surfaces).
#include "engine/base/kvrstredit.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/fwframeworktrees.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwdbproperties.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uishell.h"

#include <string>
#include <vector>

namespace kvr {

namespace {

// Where the two help links lead; the program may put others in place before the Help menu is built.
constexpr char16_t ReportingHelpURL[] = u"https://help.quorra.invalid/reporting-user-manual.pdf";
constexpr char16_t HelpWebsiteURL[] = u"https://help.quorra.invalid/";
// The companion calendar program, started with the application title as its argument.
constexpr char16_t CalendarUpdaterExe[] = u"kvrcalendarupdater";

constexpr char16_t SfwNoAdequateSecurity[] = u"You do not have adequate security to access this, sorry";

// Anything but an explicit Yes, such as closing the box, counts as No, so the callers can treat
// false as "do nothing".
bool Yes(const std::u16string& aQuestion) { return MessageDlg(aQuestion, mtConfirmation, mbYesNo) == mrYes; }

// Whether the address names the local machine's loopback interface.
bool IsLoopback(std::u16string_view aAddress) {
  return aAddress == u"localhost" || aAddress == u"::1" || aAddress.starts_with(u"127.");
}

// The image of the named business object; -1 when there is none.
int32_t BusObjImage(std::u16string_view aTableName) {
  // The -1 for a missing object is the same value the menus pass for an item without an image, so
  // a caller can hand the result straight to AddItem.
  TfwBusinessObject* BO = BusObjByName(aTableName);
  return BO != nullptr ? BO->ImageIndex() : -1;
}

// Holds copies of the two columns, so the rows outlive the query they were read from.
struct TSystemAction {
  std::u16string Name, Description;
};

// The "Type=System" procedures (names without a blank) of the rows Q holds open.
std::vector<TSystemAction> SystemActionRows(TKVRQuery& Q) {
  // Leaves the closing of Q to the caller and starts from the first row, wherever the cursor
  // stood.
  std::vector<TSystemAction> Rows;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    TSystemAction Row{Q.FieldByName(u"Name")->AsString(), Q.FieldByName(u"Description")->AsString()};
    // A name with a blank is dropped even when its description qualifies: "RebuildTotals" is kept,
    // "Rebuild Totals" is not. The description is tested again here, so the exact spelling
    // "Type=System" is required whatever the LIKE let through.
    if (Row.Name.find(u' ') == std::u16string::npos && Row.Description.find(u"Type=System") != std::u16string::npos)
      Rows.push_back(std::move(Row));
  }
  return Rows;
}

// One text serves both databases, so the two batches of actions are chosen by the same condition
// and each arrives sorted by name.
constexpr char16_t SystemActionsSQL[] =
    u"SELECT Name, Description FROM Information.Procedures WHERE Description LIKE '%Type=System%' ORDER BY Name";

}  // namespace

// ---- The base window's menus ----

void TBaseApplicationForm::AddResourcesMenuItems() {
  pmResources->AddItem(u"Show &Resources Tree", [this](TObject* S) { ShowResourcesTree(S); },
                       u"Show Tree of System Resources, to view and run reports, charts, view-grids for data etc.", 56,
                       true);
  pmResources->AddItem(u"Printer &Settings",
                       [](TObject*) {
                         TPrintSettings Settings;
                         Dialogs().PrinterSetup(Settings);
                       },
                       u"Choose which printer to use, paper sizes etc.", 123, true);
}

void TBaseApplicationForm::AddLogOffOnItem() {
  pmExtras->AddItem(u"&Log Off / On Status", [this](TObject* S) { LogOffOnClick(S); },
                    u"Click here to change the \"Current User\" of the system", -1, true);
}

void TBaseApplicationForm::AddServerUpdateStatusItem() {
  pmExtras->AddItem(u"Show Server / Cloud Update Status", [this](TObject* S) { ShowDataUpdateForm(S); },
                    u"Show a window allowing updates to by synchronized with the server / cloud", 32, true);
}

void TBaseApplicationForm::AddRecentItemsButton() {
  // The button has to be made before pmRecent is read; without a menu there is nothing to attach
  // the popup handler to and the method ends.
  MainToolbar->CreateRecentListButton();
  TfwPopupMenu* Recent = MainToolbar->pmRecent;
  if (Recent == nullptr) return;
  // The items are rebuilt at each opening, so the menu shows the list as it stands then. The old
  // items are freed from the last to the first, and the loop relies on Free taking the item out of
  // the menu, which lowers Count.
  Recent->OnPopup = [Recent](TObject*) {
    while (Recent->Items().Count() > 0) Recent->Items().Items(Recent->Items().Count() - 1)->Free();
    BusObjList().RecentlyOpenedRecordsList().AssignActions(*Recent, atEntity, atAction, true);
  };
}

void TBaseApplicationForm::LogOffOnClick(TObject*) {
  TfwDBObject* DB = DBObject();
  // An AuthorID above 0 stands for a logged-on user, and the && asks the question only in that
  // case.
  if (DB->AuthorID() > 0 &&
      Yes(u"You are currently logged on, and connected to the database. Do you want to Log Off?\rIf you do this you "
          u"will no longer be able to edit data.")) {
    // The connection is kept for the rest of the program, and the return keeps the log-on below
    // from following at once.
    DB->LogOffButKeepDB();
    return;
  }
  DB->LogOn();
}

// ---- Extras ----

void TfwApplicationForm::AddItemsToExtrasMenu() {
  pmExtras->AddSpacer();
  // The item is offered only when the business object behind the grid is registered at the time
  // the menu is built.
  if (BusObjByName(u"Images") != nullptr)
    pmExtras->AddItem(u"View Database Images Grid", [this](TObject* S) { ShowImagesGrid(S); }, u"", 56, true);
  struct TSearchItem {
    const char16_t* Caption;
    const char16_t* Table;
    const char16_t* Prompt;
    int32_t Image;
  };
  // Each row becomes one search item; a further search needs only another row, provided its table
  // has a business object with a view script.
  for (const TSearchItem& Item : {TSearchItem{u"Search Emails Database", u"EmailAddresses",
                                              u"Search the email addresses database", 88},
                                  TSearchItem{u"Search Addresses Database", u"Addresses",
                                              u"Search the addresses database", 95}}) {
    TfwBusinessObject* BO = BusObjByName(Item.Table);
    // A search without a business object, or with one whose view script is empty, gets no menu
    // item at all.
    if (BO == nullptr || BO->ViewScript().empty()) continue;
    // The handler runs long after this loop's Item is gone, so it captures its own copies of the
    // strings.
    const std::u16string Table = Item.Table, Prompt = Item.Prompt;
    pmExtras->AddItem(Item.Caption,
                      [Table, Prompt](TObject*) {
                        // The object is looked up again at the click instead of keeping the
                        // pointer found while building the menu. Cancelling the input box leaves
                        // the search unrun.
                        TfwBusinessObject* Target = BusObjByName(Table);
                        std::u16string Text;
                        if (Target != nullptr && InputQuery(Prompt, Prompt, Text))
                          Target->ExecuteIntelligentSearch(Text);
                      },
                      u"", Item.Image, true);
  }
  pmExtras->AddItem(u"Show recent blue system \"pop up\" messages",
                    [](TObject*) {
                      // Three entries make one section of the log: the start, one "Standard" entry
                      // with the whole history, and the end. They must stay in this order. Without
                      // a message window or history list the middle entry is simply empty.
                      AddToMessageLog(u"SectionStart", u"log of messages", u"", u"", true, true);
                      std::u16string History;
                      if (TfwTimedMessage* Form = TimedMessageForm(); Form != nullptr && Form->HistoryList)
                        for (int32_t I = 0; I < Form->HistoryList->Count(); ++I)
                          History += u"<p>" + HtmlEscape(Form->HistoryList->Strings(I)) + u"</p>";
                      AddToMessageLog(u"Standard", History, u"", u"", true, true);
                      AddToMessageLog(u"SectionEnd", u"Recent \"blue\" popup   messages", u"", u"", true, true);
                    },
                    u"", 166, true);
  pmExtras->AddSpacer();
  pmExtras->AddItem(u"Close all open \"Edit Windows\"", [this](TObject* S) { CloseAllBOs(S); }, u"", 0, true);
}

void TfwApplicationForm::AddOpenSettingsFormAndSave() {
  pmExtras->AddItem(u"Open \"Settings Form\" to change some basic features of the App",
                    [](TObject* S) { OpenSystemSettingsFormAndSave(S); }, u"", 290, true);
}

void TfwApplicationForm::AddShowMessageLogItem() {
  // The viewer is asked for at the click and not when the menu is built.
  pmExtras->AddItem(u"Show Application Message Log", [](TObject* S) { MessageLogViewer()->Show(S); },
                    u"Show a window listing all error and update messages in the system", 166, true);
}

// ---- Help ----

void TfwApplicationForm::AddHelpMenu() {
  pmHelp = Make<TfwPopupMenu>(this);
  MainToolbar->AddDropButton(u"&Help", 46, pmHelp, u"");
  pmHelp->AddItem(u"Show Application Help System",
                  [](TObject*) { ShowMessage(u"The help system is not available in this version"); },
                  u"Open the Help System", 46, true);
  pmHelp->AddSpacer();
  pmHelp->AddItem(u"Jump to Reporting Help PDF File", [](TObject*) { ShellOpen(ReportingHelpURL); },
                  u"Open the website of the Reporting Help for user to read through & use", 22, true);
  pmHelp->AddItem(u"Jump to the Quorra Website Help System", [](TObject*) { ShellOpen(HelpWebsiteURL); }, u"", 46,
                  true);
  // Below level 100 the item is left out altogether, not merely disabled.
  if (ActionUserSecurityLevel() >= 100) {
    pmHelp->AddSpacer();
    pmHelp->AddItem(u"Show System Testing Form (Admin use only)", [this](TObject* S) { TestingCommandClick(S); },
                    u"", 195, true);
  }
}

void TfwApplicationForm::TestingCommandClick(TObject*) {
  // The level is tested again because the System menu also leads here and is built from level 99:
  // a user at 99 sees "Run system tests ..." there but gets this message.
  if (ActionUserSecurityLevel() < 100) {
    ShowMessage(SfwNoAdequateSecurity);
    return;
  }
  if (!Yes(u"Show System Testing Window\rAre you sure?")) return;
  // The form has no owner and lives on the stack, so it is destroyed as soon as the modal run
  // returns.
  TfwFrameworkTestSelectionForm Selection(nullptr);
  Selection.ShowModal();
}

// ---- Actions ----

void TfwApplicationForm::AddSystemActions() {
  // Adds one database's procedures to the Actions menu. It is called once for each database, and
  // aSystemDB decides which of them a click runs the procedure in.
  auto AddItems = [this](const std::vector<TSystemAction>& Rows, bool aSystemDB) {
    if (Rows.empty()) return;
    // The menu and its button are made by the first batch that has rows, so a program without
    // system actions gets no empty drop button. AddCalendarUpdaterAction makes the same check and
    // shares the menu.
    if (pmActions == nullptr) {
      pmActions = Make<TfwPopupMenu>(this);
      MainToolbar->AddDropButton(u"&Actions", 30, pmActions, u"");
    }
    // The separator comes only between groups; the first group starts the menu without one.
    if (pmActions->Items().Count() > 0) pmActions->AddSpacer();
    const int32_t Level = ActionUserSecurityLevel();
    // One object is refilled by EncodeProcedure for each row, so everything needed from it must be
    // read before the next row, and the click handler must not refer to it.
    TfwDBProperties Properties;
    for (const TSystemAction& Row : Rows) {
      Properties.EncodeProcedure(Row.Name, Row.Description, u"");
      // The last argument demands a level strictly above the procedure's SecurityLevel: a user at
      // 50 gets true for a procedure at 49 but false for one at 50.
      TMenuItem* Item = pmActions->AddItem(Properties.PropertyByName(u"Title").AsString(), {},
                                           Properties.PropertyByName(u"UserMessage").AsString(), -1,
                                           Level > Properties.PropertyByName(u"SecurityLevel").AsInteger());
      // The tag carries the CheckFirst property to the click, where 1 is turned back into true.
      Item->SetTag(Properties.PropertyByName(u"CheckFirst").AsBoolean() ? 1 : 0);
      // A negative index leaves the item with the -1 it was created with.
      if (const int32_t Image = Properties.PropertyByName(u"ImageIndex").AsInteger(); Image >= 0)
        Item->SetImageIndex(Image);
      try {
        Item->SetName(Row.Name);
      } catch (const std::exception&) {
        // A name the component layer refuses: the procedure's name still goes with the click.
      }
      // Name is captured by value because the row is gone by the time of a click and the item may
      // have refused the name. Caption, tag and hint are read from the item itself at the click,
      // so later changes to them take effect.
      Item->OnClick = [Item, Name = Row.Name, aSystemDB](TObject*) {
        if (aSystemDB)
          SystemDB()->ExecuteProcByName(Name, Item->Caption(), Item->Tag() == 1, Item->Hint());
        else
          DBObject()->ExecuteProcByName(Name, Item->Caption(), Item->Tag() == 1, Item->Hint());
      };
    }
  };

  // The rows are copied out inside the block below, so the query is closed again before any menu
  // item is built from them.
  std::vector<TSystemAction> Rows;
  {
    TfwQuery* Q = ExecQ();
    struct TClose {
      TfwQuery* Q;
      ~TClose() { Q->CloseUnprepare(); }
    } Close{Q};
    // The closing guard is declared before this call, so the query is closed even if it throws.
    Q->RefreshData(SystemActionsSQL);
    // A query that did not open leaves Rows empty, and AddItems then does nothing.
    if (Q->Active()) Rows = SystemActionRows(*Q);
  }
  AddItems(Rows, false);

  // Emptied so that the first database's procedures cannot appear a second time in the system
  // database's batch if reading that one yields none.
  Rows.clear();
  {
    TKVRQuery* Q = SystemDB()->LocalQ();
    struct TClose {
      TKVRQuery* Q;
      ~TClose() { Q->Close(); }
    } Close{Q};
    // The local query may still be open from an earlier use; it is closed before its SQL text is
    // replaced.
    Q->Close();
    Q->SetSQLText(SystemActionsSQL);
    Q->Open();
    Rows = SystemActionRows(*Q);
  }
  AddItems(Rows, true);
}

void TfwApplicationForm::AddCalendarUpdaterAction() {
  // The connection is tested first, so the table is looked for only when there is a database to
  // ask.
  if (!DBObject()->Connected() || !DBObject()->TableExists(u"GoogleDetails")) return;
  // The Actions menu exists already if AddSystemActions found procedures; otherwise it is made
  // here with the same caption and image.
  if (pmActions == nullptr) {
    pmActions = Make<TfwPopupMenu>(this);
    MainToolbar->AddDropButton(u"&Actions", 30, pmActions, u"");
  }
  if (pmActions->Items().Count() > 0) pmActions->AddSpacer();
  pmActions->AddItem(u"Open Google Calendar Updater",
                     [](TObject*) {
                       // Checking for the running process keeps a second click from starting a
                       // second copy.
                       if (FrameworkFunctions()->ProcessExists(CalendarUpdaterExe)) {
                         ShowMessage(
                             u"Google Calendar is already running, open it fromt he \"Icon Tray\"\r(bottom right hand "
                             u"corner of the task-bar)");
                         return;
                       }
                       if (!ShellOpen(std::u16string(CalendarUpdaterExe)))
                         ShowTimedMessage(u"The calendar updater could not be started");
                     },
                     u"", 366, true);
}

// ---- System ----

void TfwApplicationForm::AddSystemMenu() {
  const int32_t Level = ActionUserSecurityLevel();
  // The second test makes a repeated call harmless: the menu and its toolbar button are built once
  // at most.
  if (Level < 99 || pmSystem != nullptr) return;
  pmSystem = Make<TfwPopupMenu>(this);
  pmSystem->SetImages(&ImageResources());
  MainToolbar->AddDropButton(u"&System", 137, pmSystem, u"");

  // One handler serves all the table items: the table is worked out from the caption of the
  // clicked item, so changing the caption wording means changing the texts removed here.
  auto SystemTableGrid = [](TObject* Sender) {
    auto* Item = dynamic_cast<TMenuItem*>(Sender);
    if (Item == nullptr) return;
    // "View / Edit System EditHistory" loses "View / Edit ", then "System ", and leaves
    // "EditHistory". "View / Edit SystemDB.ConfigurationSettings" keeps its "SystemDB." because
    // the second text ends in a blank. Hot-key markers go first, since a marker inside the caption
    // would spoil both the match and the table name.
    const std::u16string Table =
        ReplaceAllStr(ReplaceAllStr(RemoveHotKeyMarkers(Item->Caption()), u"View / Edit ", u"", false), u"System ", u"", false);
    TfwBusinessObject* BO = BusObjByName(Table);
    if (BO == nullptr) {
      ShowMessage(FormatValues(u"Sorry, the \"%s\" System-Business-Object has not been created.", Table));
      return;
    }
    // The edit history opens on a range of creation dates; the other tables open with all their
    // records.
    if (Table == u"EditHistory")
      BO->ShowGrid(u"Recently Added", u" WHERE DateCreated BETWEEN DATE [MinDate] AND DATE [MaxDate] ", u"", 0);
    else
      BO->ShowGrid(u"All Records");
  };
  // These items are added even when a table has no business object: the image is then -1 and the
  // click answers with the "Sorry" message.
  for (const char16_t* Table : {u"BusinessObjects", u"Searches", u"Types", u"Status", u"EditHistory", u"Resources"})
    pmSystem->AddItem(u"View / Edit System " + std::u16string(Table), SystemTableGrid, u"", BusObjImage(Table), true);
  // Unlike the tables above, this one is listed only when its business object exists.
  if (BusObjByName(u"SystemDB.ConfigurationSettings") != nullptr)
    pmSystem->AddItem(u"View / Edit SystemDB.ConfigurationSettings", SystemTableGrid, u"",
                      BusObjImage(u"SystemDB.ConfigurationSettings"), true);
  pmSystem->AddSpacer();
  pmSystem->AddItem(u"Save Text File of all Resources currently loaded into memory by the System",
                    [](TObject*) { DBObject()->SaveStringStoreContents(); }, u"", 108, true);
  pmSystem->AddItem(u"Start/Stop Logging Database-calls made by the system",
                    [this](TObject*) {
                      // The enabled state of the "Save Text File" item doubles as the record of
                      // whether logging runs. Both branches must change the state together with
                      // the logging, or the next click would ask the wrong question. miLogging is
                      // set further down, before a click can happen.
                      if (miLogging->Enabled()) {
                        if (!Yes(u"Stop Logging?")) return;
                        DBObject()->StopStatementLogging();
                        miLogging->SetEnabled(false);
                      } else {
                        if (!Yes(u"Start Logging? All actions in the system which generate database activity will "
                                 u"be saved to a log-file.\r\n(If already running, prior log-contents will be "
                                 u"cleared)"))
                          return;
                        DBObject()->StartStatementLogging();
                        miLogging->SetEnabled(true);
                      }
                    },
                    u"", 92, true);
  // Created disabled, so the first click on the start/stop item offers to start logging.
  miLogging = pmSystem->AddItem(u"Save Text File of Database Logging",
                                [this](TObject*) {
                                  if (!Yes(u"Show Database SQL Statements that have been logged?")) return;
                                  // The window is made at the first use and then kept in the base
                                  // form's MessagesForm, owned by the main window, so later clicks
                                  // reuse it.
                                  if (MessagesForm == nullptr) MessagesForm = Make<TfwDataviewerForm>(this);
                                  std::u16string Text;
                                  // Without a statement log the text stays empty and the window is
                                  // still shown.
                                  if (const auto* Log = DBObject()->StatementLog())
                                    for (const std::u16string& Entry : *Log) Text += Entry + u"\r";
                                  MessagesForm->Execute(u"DB Statement Log", Text);
                                  if (Yes(u"Save Result to File?")) DBObject()->SaveStatementLogToFile();
                                },
                                u"", 108, false);
  pmSystem->AddSpacer();
  pmSystem->AddItem(u"Show DB Management Utility", [this](TObject* S) { ShowDBManagementUtility(S); }, u"", 123,
                    true);
  pmSystem->AddItem(u"Show DB Modeller", [this](TObject* S) { ShowDBModeller(S); }, u"", 90, true);
  pmSystem->AddItem(u"Run system tests ...", [this](TObject* S) { TestingCommandClick(S); }, u"", 95, true);
  pmSystem->AddSpacer();
  pmSystem->AddItem(u"Show CSV Data-Import Utility", [this](TObject* S) { ShowCSVImportUtility(S); }, u"", 127,
                    true);
  // The dashboard item needs both a database on the local machine and the procedure named in the
  // query; the query is not sent at all for a remote address.
  if (IsLoopback(DBObject()->IPAddress())) {
    TfwQuery* Q = ExecQ();
    struct TClose {
      TfwQuery* Q;
      ~TClose() { Q->CloseUnprepare(); }
    } Close{Q};
    Q->RefreshData(u"SELECT Name FROM Information.Procedures WHERE Name = 'Updates_LogUpdatesWaiting'");
    if (Q->Active() && !Q->IsEmpty())
      pmSystem->AddItem(u"Show UID Management Dashboard", [this](TObject* S) { ShowUIDManagementDashboard(S); },
                        u"", 115, true);
  }
  // The menu opens at level 99, but this item's last argument is true only from level 100.
  miShowDatabaseStructureListing = pmSystem->AddItem(
      u"View Full Database Schema Listing", [this](TObject* S) { ShowDatabaseSchemaListing(S); },
      u"Allows review to be made of where field-names, index, constraint, function, procedure, view, trigger and "
      u"table-names are used in all system resources",
      50, Level >= 100);
  pmSystem->AddSpacer();
  // The item has no click handler of its own; it only carries the submenu filled below.
  TMenuItem* Views = pmSystem->AddItem(u"SYSTEM VIEWS", {}, u"", 56, true);
  for (const char16_t* View : {u"Tables", u"Views", u"Functions", u"Procedures", u"Triggers", u"Constraints"}) {
    auto* Item = Make<TMenuItem>(pmSystem);
    // The captions come out as "View Tables Grid", "View Views Grid" and so on; all six items
    // share one handler, which receives the clicked item as its sender.
    Item->SetCaption(u"View " + std::u16string(View) + u" Grid");
    Item->SetImageIndex(56);
    Item->OnClick = [this](TObject* S) { ShowSystemViewGrid(S); };
    Views->Add(Item);
  }
}

// ---- Data trees ----

void TfwApplicationForm::AddTreeMenuItem(const std::u16string& aCaption, int32_t aImageIndex) {
  // The menu and its button appear with the first tree added, so a program without trees has
  // neither.
  if (pmTreeView == nullptr) {
    pmTreeView = Make<TfwPopupMenu>(MainToolbar);
    MainToolbar->AddDropButton(u"Data &Trees", 38, pmTreeView, u"Show database data in Tree format");
  }
  // Added without a handler because the handler captures the item, which exists only once AddItem
  // has returned.
  TMenuItem* Item = pmTreeView->AddItem(aCaption, {}, u"", aImageIndex, true);
  Item->OnClick = [this, Item](TObject*) {
    const std::u16string Caption = Item->Caption();
    // The caption identifies the page: a tree already open is brought to the front and not built
    // again, so two trees must not share a caption.
    if (PageControl->SendFocusToPage(Caption)) return;
    AddFrameworkTreeview(Caption, Item->Tag() > 0 ? static_cast<int32_t>(Item->Tag()) : 48);
    PageControl->SendFocusToPage(Caption);
  };
}

TfwFrameworkTreeview* TfwApplicationForm::AddFrameworkTreeview(const std::u16string& aCaption, int32_t aImageIndex) {
  // The caption does three jobs here: it names the tab, selects the SQL resources and titles the
  // tree.
  TfwTabSheet* Sheet = PageControl->NewTab(aCaption, aImageIndex, false);
  TfwFrameworkTreeview* Tree = TfwFrameworkTreeview::Create(Sheet, aCaption);
  Tree->AddSQLResources(aCaption);
  Tree->SetTitle(aCaption);
  Tree->ToolBar->AddButton(u"&Close", 0, [this](TObject* S) { PageControl->ReturnToViewEntities(S); }, u"");
  // The settings are loaded before the refresh, so the first display is made with them in place.
  Tree->LoadSettings();
  Tree->Refresh();
  return Tree;
}

// ---- Work surfaces ----

void TfwApplicationForm::AddWorkSurfacesMenu() {
  TfwResourcesQ* Q = ResourcesQ();
  // Walks the shared resources query from its first row and leaves it at the end, so a caller must
  // not count on its position afterwards.
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TfwResource& R = Q->Resource();
    // Both kinds of work surface go into the one menu, and only those whose Location is exactly
    // "System".
    if (R.Location != u"System" || (R.Component != u"WorkSurface" && R.Component != u"Calendar WorkSurface")) continue;
    if (pmWorkSurfaces == nullptr) {
      pmWorkSurfaces = Make<TfwPopupMenu>(this);
      pmWorkSurfaces->SetImages(&ImageResources());
      MainToolbar->AddDropButton(u"Work Surfaces", 24, pmWorkSurfaces, u"");
    }
    pmWorkSurfaces->AddItem(R.ResName, [this](TObject* S) { LoadWorkSurface(S); }, u"", BusObjImage(R.TargetTable),
                            true);
    // The items are told apart by caption alone: every item of the name takes the later identity.
    TMenuItem& Items = pmWorkSurfaces->Items();
    // With two resources called "Diary", IDs 12 and 40 in that order, the menu has two "Diary"
    // items and both end with the tag 40. LoadWorkSurface reads the resource back from this tag.
    for (int32_t I = 0; I < Items.Count(); ++I)
      if (Items.Items(I)->Caption() == R.ResName) Items.Items(I)->SetTag(R.ID);
  }
}

void TfwApplicationForm::LoadWorkSurface(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  const std::u16string Caption = Item->Caption();
  // A work surface already open under this caption only gets the focus; its resource is not
  // executed a second time.
  if (PageControl->SendFocusToPage(Caption)) return;
  TfwTabSheet* Sheet = PageControl->NewTab(Caption, Item->ImageIndex(), true);
  // The resource builds its content in the new tab, and the focus moves there only once that is
  // done. The tag must hold a resource ID, as AddWorkSurfacesMenu sets it.
  ResByID(static_cast<int32_t>(Item->Tag()))->Execute(Sheet);
  PageControl->SendFocusToPage(Caption);
}

}  // namespace kvr
