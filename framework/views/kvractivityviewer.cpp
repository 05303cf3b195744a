/*
 * Joins HTML sections from content providers into one page and runs the activity links clicked in
 * it. Each provider is known by its position: FProviders, FSelected and the Tag of its menu item
 * share that index, so slots are emptied but not removed. LoadContent reads the selected slots and
 * hands the page to the panel. In the application's viewer a clicked link is cut into kind, table,
 * record and name, then sent to a business object, a report or a dashboard; links that fail end in
 * LostLink, which may also delete the user's rows of that name. New viewers take their style sheet
 * from one process-wide string.
 */
#include "framework/views/kvractivityviewer.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// The faces and the font families of the two style sheets.
struct TActivityFaces {
  // The views are read while the sheet is built, so the text behind them has to live until
  // ActivityStyleSheetOf returns; the callers pass literals.
  std::u16string_view Symbol, Text, AllFamily, BoldFamily;
};

std::u16string ActivityStyleSheetOf(const TActivityFaces& F) {
  std::u16string S = u"<style type=\"text/css\">\r/* App Activity Style Sheet */\r";
  S.append(u"@font-face { font-family: \"").append(F.Symbol).append(u"\"; }\r");
  S.append(u"@font-face { font-family: \"").append(F.Text).append(u"\"; }\r");
  S.append(u"* { font-family: \"").append(F.AllFamily);
  S.append(u"\"; background-color: #FFFFFF; line-height: 120%; font-size: 15px; margin-left: 16px; margin: 4px; "
           u"padding-left: 10px; padding-top: 4px; }\r");
  S.append(u"h1 { font-size: 30px; margin-top: 4px; font-weight: bold; }\r");
  S.append(u"img { float: left; margin: 0px 4px 0px 0px; }\r");
  S.append(u"li { list-style-type: none; }\r");
  S.append(u"a { padding: 0px; margin: -2px; }\r");
  S.append(u"b { padding: -2px; ");
  // Without a bold family the rule names no font, and bold text keeps the family of the * rule
  // above.
  if (!F.BoldFamily.empty()) S.append(u"font-family: \"").append(F.BoldFamily).append(u"\"; ");
  S.append(u"margin: 0px; }\r");
  S.append(u"a:hover { font-weight: bold; }\r</style>");
  return S;
}

// A function-local static is built at the first call, so the setting can be used by other start-up
// code without depending on the order in which source files are initialised.
std::u16string& ActivityStyleSheetSetting() {
  static std::u16string Sheet = fwActivityStyleSheetText();
  return Sheet;
}

// The user's most used activities of one kind; aExtra narrows the rows further.
std::u16string ActivityRowsSQL(int32_t aAuthorID, TAppActivitiesType aKind, std::u16string_view aExtra) {
  // aExtra is pasted directly behind the kind number, so a non-empty one must begin with a blank
  // and AND. The values become part of the text, which fixes the statement to the author given
  // here.
  return FormatValues(u"SELECT IconIndex, ApplicationActivitiesTypeID, LinkTable, RecordID, Name FROM "
                      u"\"SystemDB\".ApplicationActivities WHERE AuthorID = %d AND ApplicationActivitiesTypeID = "
                      u"%d%s ORDER BY EditCount DESC RANGE 0 TO 12",
                      aAuthorID, static_cast<int32_t>(aKind), aExtra);
}

std::u16string ActivityUnderscored(std::u16string aText, char16_t aFrom, char16_t aTo) {
  for (char16_t& C : aText)
    if (C == aFrom) C = aTo;
  return aText;
}

// Runs a statement changing the current user's activity rows; a failure is only traced, as the rows
// are counters.
void DeleteUserActivities(std::u16string_view aCondition, const std::u16string* aName) {
  // aCondition is appended to the author test, so it can only narrow the deletion to fewer of the
  // current user's rows. Pass aName exactly when the condition contains :Name, as the parameter is
  // filled only then. Without a connection nothing happens.
  if (!DBObject()->Connected()) return;
  TfwQuery* Q = ExecQ();
  try {
    // ExecQ hands out a query this function does not own, so it is closed before its text is
    // replaced and again at the end, after a failure too, leaving no statement of this function
    // open in it.
    Q->CloseUnprepare();
    Q->SetSQLText(u"DELETE FROM \"SystemDB\".ApplicationActivities WHERE AuthorID = :AuthorID" +
                  std::u16string(aCondition));
    Q->ParamByName(u"AuthorID")->SetAsInteger(DBObject()->AuthorID());
    if (aName != nullptr) Q->ParamByName(u"Name")->SetAsString(*aName);
    Q->ExecSQL();
  } catch (const std::exception& E) {
    DebugTrace(u"Deleting activities: \"%s\"", fwErrorText(E));
  }
  Q->CloseUnprepare();
}

}  // namespace

std::u16string fwActivityStyleSheetText() {
  return ActivityStyleSheetOf({u"Wingdings", u"Segoe UI", u"Segoe UI", u"Segoe UI Semibold"});
}

std::u16string fwBrisaActivityStyleSheetText() {
  return ActivityStyleSheetOf({u"Cambria Math", u"Calibri", u"Calibri", u""});
}

const std::u16string& ActivityStyleSheet() { return ActivityStyleSheetSetting(); }

// A viewer reads the setting in its constructor and again in LoadSettings, so one already on
// screen keeps its old sheet until its settings are loaded again.
void SetActivityStyleSheet(std::u16string_view aStyleSheet) { ActivityStyleSheetSetting() = aStyleSheet; }

// ---- TfwBaseActivityViewer ----

TfwBaseActivityViewer::TfwBaseActivityViewer(TComponent* AOwner, std::u16string_view aIniName)
    : TfwBaseHtPanel(AOwner, aIniName, alClient, ditIcon) {
  SetConstraints({30, 30, 0, 0});
  // The qualified name calls THtmlPanel's own version directly and passes by any override in the
  // classes between.
  THtmlPanel::SetStyleSheet(ActivityStyleSheet());
}

// The vector holds plain pointers, so clearing it frees no provider. ClassName resolves to this
// class while its destructor runs, so the trace shows TfwBaseActivityViewer for a descendant too.
TfwBaseActivityViewer::~TfwBaseActivityViewer() {
  DebugTrace(u"Into %s destructor \"%s\"", ClassName(), Name());
  FProviders.clear();
  FSelected.clear();
  DebugTrace(u"Out of %s destructor \"%s\"", ClassName(), Name());
}

void TfwBaseActivityViewer::AddContentProvider(TfwBaseContentProvider* aContentProvider) {
  if (aContentProvider == nullptr) return;
  if (miSelectedContent == nullptr) miSelectedContent = PopupMenu->AddItem(u"Selected Content", nullptr, u"", -1, true);
  FProviders.push_back(aContentProvider);
  // A provider with another owner may be freed first; the request makes Notification hear of it,
  // so that no dangling pointer stays in FProviders.
  if (aContentProvider->Owner() != this) FreeNotification(aContentProvider);
  FSelected.resize(FProviders.size(), false);
  auto* Item = Make<TMenuItem>(PopupMenu);
  Item->SetCaption(u"View " + aContentProvider->Title);
  Item->SetChecked(true);
  // The tag is the provider's index in FProviders and FSelected. The counter goes up once per
  // provider added and never down, so the first gets 0, the second 1, and so on.
  Item->SetTag(FContentItemsCount);
  Item->OnClick = [this](TObject* Sender) { ViewItemClick(Sender); };
  // Inserting at the top keeps the menu in the order of the page, where the provider added last
  // also comes first.
  miSelectedContent->Insert(0, Item);
  FSelected[static_cast<size_t>(FContentItemsCount)] = true;
  ++FContentItemsCount;
}

void TfwBaseActivityViewer::ViewItemClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  const auto Index = static_cast<size_t>(Item->Tag());
  // A negative tag becomes a huge value in the cast to size_t, so this one comparison rejects it
  // as well.
  if (Index >= FSelected.size()) return;
  Item->SetChecked(!Item->Checked());
  FSelected[Index] = Item->Checked();
}

void TfwBaseActivityViewer::SaveContentToFile() {
  if (!GlobalDialogs()->SimpleCheck(u"Save current content of viewer to a file for later review?")) return;
  GlobalDialogs()->SaveTextFile(Content(), u"", u"Application Activity Content", false);
}

void TfwBaseActivityViewer::LoadContent(TObject*) {
  std::u16string Page;
  for (size_t I = 0; I < FProviders.size(); ++I) {
    if (!FSelected[I] || FProviders[I] == nullptr) continue;
    DebugTrace(FProviders[I]->Title + u" loading content");
    const std::u16string Section = FProviders[I]->Content();
    // Each section goes in front of those before it: providers A, B and C give a page reading C,
    // B, A. Empty sections leave no trace, so Page stays empty when no provider delivers.
    if (!Section.empty()) Page = Section + Page;
  }
  if (Page.empty()) Page = fwBlankActivityPage;
  SetContent(Page);
}

void TfwBaseActivityViewer::Notification(TComponent* AComponent, TOperation Operation) {
  // The slot is set to nullptr instead of being erased, since erasing would shift later providers
  // away from their menu tags and FSelected flags. LoadContent skips such slots.
  if (Operation == opRemove)
    for (TfwBaseContentProvider*& P : FProviders)
      if (P == AComponent) P = nullptr;
  TfwBaseHtPanel::Notification(AComponent, Operation);
}

void TfwBaseActivityViewer::LoadSettings() {
  TfwBaseHtPanel::LoadSettings();
  // Has to follow the inherited call, so that the activity sheet wins over any sheet set while the
  // settings were loaded.
  THtmlPanel::SetStyleSheet(ActivityStyleSheet());
}

void TfwBaseActivityViewer::SetRefreshAll(TNotifyEvent aRefreshAll) {
  // The item is looked up by its caption, so a second call finds the one made earlier and merely
  // replaces its handler.
  TMenuItem* Item = PopupMenu->ItemByCaption(u"Refresh");
  if (Item == nullptr) {
    PopupMenu->AddSpacer();
    Item = PopupMenu->AddItem(u"Refresh", nullptr, u"", 164, true);
  }
  Item->OnClick = std::move(aRefreshAll);
}

// ---- TfwAppActivityViewer ----

TfwAppActivityViewer::TfwAppActivityViewer(TComponent* AOwner) : TfwBaseActivityViewer(AOwner, u"AppActivityViewer") {
  THtmlPanel::SetStyleSheet(ActivityStyleSheet());
  PopupMenu->AddItem(u"Clear Contents", [this](TObject* Sender) { ClearContentsClick(Sender); },
                     u"Delete all saved data about use of the application from the system database.", 32, true);
  SetImageManagementType(ditIcon);
  OnLinkClick = [this](TObject*, const std::u16string& Href) { ActivityLinkClick(Href); };
  const int32_t Author = DBObject()->AuthorID();
  struct TSection {
    const char16_t* Title;
    TAppActivitiesType Kind;
    int32_t Icon;
    std::u16string_view Extra;
  };
  // LoadContent stacks sections in reverse, so Actions, added last, stands at the top of the page
  // and Reports at the bottom.
  for (const TSection& S : {TSection{u"Favourite Reports", aatReports, 29, u""},
                            TSection{u"Favourite Searches", aatSearches, 31, u""},
                            TSection{u"Favourite Analysis", aatAnalysis, 40, u" AND Name IN (SELECT Name FROM Resources)"},
                            TSection{u"Favourite Actions", aatActions, 50, u""}}) {
    auto* Provider = Make<TfwActivityViewerCP>(this, S.Title);
    Provider->IconID = S.Icon;
    Provider->SetSQLStr(ActivityRowsSQL(Author, S.Kind, S.Extra));
    AddContentProvider(Provider);
  }
}

TfwAppActivityViewer::~TfwAppActivityViewer() = default;

void TfwAppActivityViewer::ClearContentsClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(u"Permanently remove records of Activity from the database?\r\nThis list will "
                                    u"become blank and refill over time with new information"))
    return;
  // With no extra condition and no name, the statement covers all activity rows of the current
  // user.
  DeleteUserActivities(u"", nullptr);
  ShowTimedMessage(u"Done: Activities Cleared");
  LoadContent(this);
}

void TfwAppActivityViewer::LostLink(const std::u16string& aName, bool aDelete) {
  ShowMessage(std::u16string(fwActivityLostLink));
  // A blank name deletes nothing, even when aDelete is set. The name is passed as a parameter, so
  // quotes in it cannot break the statement.
  if (aDelete && !Trim(aName).empty()) DeleteUserActivities(u" AND Name = :Name", &aName);
}

void TfwAppActivityViewer::ActivityLinkClick(const std::u16string& aHref) {
  // Blanks become underscores first, so links written either way are cut alike; the name gets its
  // blanks back below. For example "K,Orders,15,Sales, by month" is cut into K, Orders, 15 and
  // "Sales,_by_month", and the name ends as "Sales, by month".
  const std::u16string Link = ActivityUnderscored(aHref, u' ', u'_');
  // Names may hold commas: the fourth part is all that follows the third comma.
  URLList.clear();
  size_t From = 0;
  while (URLList.size() < 3) {
    const size_t Comma = Link.find(u',', From);
    if (Comma == std::u16string::npos) break;
    URLList.push_back(Link.substr(From, Comma - From));
    From = Comma + 1;
  }
  URLList.push_back(Link.substr(From));
  if (URLList.size() < 4) {
    LostLink(u"", false);
    return;
  }
  int32_t Kind = -1, ID = 0;
  // A kind that is no number becomes -1 and a record that is no number becomes 0, which
  // RunAnalysis takes as no record. A kind without a case below does nothing and shows no message.
  if (!TryStrToInt(Trim(URLList[0]), Kind)) Kind = -1;
  if (!TryStrToInt(Trim(URLList[2]), ID)) ID = 0;
  const std::u16string Table(Trim(URLList[1]));
  const std::u16string Name = ActivityUnderscored(URLList[3], u'_', u' ');
  // BO is nullptr both for an empty table and for an unknown one, so the cases that treat the two
  // differently test Table as well.
  TfwBusinessObject* BO = Table.empty() ? nullptr : BusObjList().Find(Table);
  switch (Kind) {
    case aatActions:
    case aatSearches:
      // A link without a table loses its activity rows along with the message; a table whose
      // business object is not found only brings the message, and the rows stay.
      if (Table.empty())
        LostLink(Name, true);
      else if (BO == nullptr)
        LostLink(Name, false);
      else
        BO->RunActionByName(Name);
      break;
    case aatAnalysis:
      RunAnalysis(Table, ID, Name);
      break;
    case aatInsertRecord:
      if (BO != nullptr)
        BO->Insert();
      else
        LostLink(Name, false);
      break;
    case aatReports: {
      TfwReport* Report = nullptr;
      try {
        Report = ReportsList().ReportByName(Name);
      } catch (const std::exception& E) {
        DebugTrace(u"Activity report \"%s\": %s", Name, fwErrorText(E));
      }
      // A lookup that threw left Report at nullptr, so it ends here like a report without SQL:
      // message shown, rows deleted.
      if (Report == nullptr || Trim(Report->SQLStr).empty()) {
        LostLink(Name, true);
        break;
      }
      // Table and record are set before Execute so that the preview runs with the values of this
      // link.
      Report->LinkTable = Table;
      Report->VariableID = ID;
      Report->Execute(rotPreview);
      break;
    }
    default:
      break;
  }
}

void TfwAppActivityViewer::RunAnalysis(const std::u16string& aTable, int32_t aID, const std::u16string& aName) {
  TWinControl* Parent = MainPageControl();
  // Both a table and a positive ID are needed; otherwise the dashboard runs without a record,
  // under the main page control.
  const bool ForRecord = aID > 0 && !aTable.empty();
  if (ForRecord) {
    if (!DBObject()->RecordExists(aTable, aID)) {
      LostLink(aName, true);
      return;
    }
    if (TfwBusinessObject* BO = BusObjList().Find(aTable)) {
      // The business object is moved to the record first. The dashboard then opens inside that
      // object's form if it has a page control, and otherwise stays with the main one.
      BO->SetID(aID);
      if (auto* Form = dynamic_cast<IfwBusObjForm*>(BO->HolderForm()))
        if (Form->PageControl() != nullptr) Parent = Form->PageControl();
    }
  }
  // The dashboards are built later in the program; without them the link opens nothing.
  if (!BOActionHooks().DashboardByName) return;
  // The cast gives nullptr for an unknown name as well as for an object that is no dashboard, so
  // one test covers both. The activity rows are kept here.
  auto* Dashboard = dynamic_cast<IfwDashboard*>(BOActionHooks().DashboardByName(aName));
  if (Dashboard == nullptr) {
    LostLink(aName, false);
    return;
  }
  Dashboard->SetCreationParent(Parent);
  if (ForRecord) {
    Dashboard->SetLinkTable(aTable);
    Dashboard->SetVariableID(aID);
  }
  Dashboard->Execute();
}

void RegisterActivityViewerClasses() {
  RegisterClass(fwAppActivityViewerClass,
                [](TComponent* Owner) { return std::make_unique<TfwAppActivityViewer>(Owner); });
}

}  // namespace kvr
