/*
 * Shows linked records as HTML pages of links and lets the user change identity lists in a modal
 * picker. In the two identity-list viewers the stored text is reduced to whole numbers, these go
 * into the table's list script, and the shared query's rows become the page; the picker's choice
 * travels back into the field or the held list, followed by a redraw. The field-bound panels draw
 * again whenever their data link reports a change. A viewer needs its table name before its search
 * condition or its identities, because the statements are built from that table's list script.
 */
#include "framework/controls/fwidlistviewers.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwhtmlconverterseam.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwbolist.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <exception>
#include <limits>

namespace kvr {

namespace {

constexpr std::u16string_view IDListOrderBy = u"ORDER BY ";

constexpr char16_t IDListViewerStyleSheet[] =
    u"@font-face { font-family: Wingdings; }\n"
    u"@font-face { font-family: \"Cambria Math\"; }\n"
    u"@font-face { font-family: \"Calibri\"; }\n"
    u"* { font-family: Calibri; background: #EEEECC; line-height: 120%; font-size: 14px; margin: 4px; padding: 2px; }\n"
    u"a { padding: 0; margin: -2px; }\n"
    u"b { padding: -2px; margin: 0; }\n"
    u"h1 { font-size: 24px; font-weight: bold; margin-top: 10px; }\n"
    u"h2 { font-size: 22px; font-weight: bold; margin-top: 4px; }\n";

// Where "ORDER BY " starts when it is not the script's first character; npos when it is not there.
size_t IDListOrderByAt(std::u16string_view aScript) {
  // The search is case-sensitive and expects one blank after BY, so a list script must spell the
  // clause exactly this way to be split in front of it.
  const size_t At = aScript.find(IDListOrderBy);
  return At == std::u16string_view::npos || At == 0 ? std::u16string_view::npos : At;
}

// The double quote counts as part of a name, so a quoted column called "WHERE" is not taken for
// the keyword.
bool IDListIdentChar(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'_' || C == u'"';
}

// Whether the text holds the keyword WHERE (any case) standing as a word of its own.
bool IDListHasWhere(std::u16string_view aText) {
  constexpr std::u16string_view Where = u"WHERE";
  // Both neighbours are tested: SOMEWHERE fails on the character before, WHERE_ID on the one
  // after. A text shorter than five characters never enters the loop.
  for (size_t I = 0; I + Where.size() <= aText.size(); ++I) {
    if (CompareText(aText.substr(I, Where.size()), Where) != 0) continue;
    const bool Before = I == 0 || !IDListIdentChar(aText[I - 1]);
    const bool After = I + Where.size() == aText.size() || !IDListIdentChar(aText[I + Where.size()]);
    if (Before && After) return true;
  }
  return false;
}

// A record link's identity: the link's text before any comma, as a whole number; -1 when it is none.
int32_t IDListLinkID(std::u16string_view aHref) {
  const size_t Comma = aHref.find(u',');
  const std::u16string_view Head = Trim(Comma == std::u16string_view::npos ? aHref : aHref.substr(0, Comma));
  int64_t Value = 0;
  // "42,Tasks" gives 42, while "abc", "-3" and "2147483648" (one above the int32_t maximum) give
  // -1. Callers treat any negative result as a link that opens no record.
  if (Head.empty() || !TryStrToInt64(Head, Value) || Value < 0 || Value > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(Value);
}

// The shared query's rows of aSQL as the converter's line of links; the load-problem text when the
// statement does not open or no converter is there.
std::u16string IDListLinksPage(const std::u16string& aSQL) {
  try {
    TfwQuery* Q = ExecQ();
    if (Q == nullptr) return fwIDListLoadProblem;
    Q->RefreshData(aSQL);
    if (!Q->Active()) return fwIDListLoadProblem;
    std::optional<std::u16string> Page = fwBOListDatasetToHTMLWithLinks(*Q);
    // The converter reads the rows from the open query, so the query may be closed only once the
    // page text has been built. It is shared, hence it is not kept open for this viewer.
    Q->CloseUnprepare();
    return Page ? *Page : std::u16string(fwIDListLoadProblem);
  } catch (const std::exception&) {
    return fwIDListLoadProblem;
  }
}

// The set-up both identity-list viewers share: menu, style sheet, link clicks, double click, hints and
// the dot button.
template <class TViewer>
TfwDotButton* SetUpIDListViewer(TViewer& aViewer, TNotifyEvent aEdit) {
  aViewer.PopupMenu = Make<TfwPopupMenu>(&aViewer);
  // The menu item, the double click and the dot button all get the same aEdit handler, so the
  // three ways into the picker cannot drift apart.
  aViewer.PopupMenu->AddItem(u"Show / Edit List", aEdit, u"", -1, true);
  SetPopupMenu(&aViewer, aViewer.PopupMenu);
  aViewer.SetStyleSheet(IDListViewerStyleSheet);
  // The handler refers to the viewer by reference; it is stored in that same viewer and so does
  // not outlive it through this member.
  aViewer.OnLinkClick = [&aViewer](TObject* Sender, const std::u16string& Href) { aViewer.UrlClick(Sender, Href); };
  aViewer.OnDblClick = aEdit;
  aViewer.SetHint(u"Double click to edit the list of items");
  aViewer.SetShowHint(SystemSettings().ApplicationShowHint);
  auto* Button = Make<TfwDotButton>(&aViewer, aEdit, posBottomRight, u"DOTS");
  Button->SetHint(u"Click to edit the list of items ");
  Button->SetShowHint(SystemSettings().ApplicationShowHint);
  return Button;
}

// The picker of an identity-list viewer, made at the first use and owned by the viewer.
TfwSearchableCheckListForm* IDListPicker(TComponent* aViewer, const std::u16string& aName) {
  auto* Picker = Make<TfwSearchableCheckListForm>(aViewer, aName);
  // The name is put together from table and field names, which may hold blanks or other characters
  // no identifier allows; such a picker goes without a component name.
  if (IsValidIdent(aName)) Picker->SetName(aName);
  Picker->SetMultiSelect(true);
  Picker->SetCaption(u"Add Linked Records");
  return Picker;
}

}  // namespace

// ---- The identity lists and their statements ----

std::vector<int32_t> IDListNumbers(std::u16string_view aIDList) {
  std::vector<int32_t> Result;
  for (std::u16string_view Item : SplitOn(aIDList, u',')) {
    Item = Trim(Item);
    int64_t Value = 0;
    // Testing for digits first turns away signs and any other notation the number conversion might
    // accept. "7, 12,x,-3,,12" gives 7, 12, 12: unusable items are dropped without an error, and
    // order and duplicates are kept.
    if (Item.empty() || Item.find_first_not_of(u"0123456789") != std::u16string_view::npos) continue;
    if (!TryStrToInt64(Item, Value) || Value > std::numeric_limits<int32_t>::max()) continue;
    Result.push_back(static_cast<int32_t>(Value));
  }
  return Result;
}

// The result holds nothing but digits and commas, which is why it may be placed in statement text:
// " 7, x,12 " becomes "7,12". It is empty when no number is left, and callers must test for that
// before building a statement, since "IN ()" is not valid SQL.
std::u16string IDListSQLText(std::u16string_view aIDList) {
  std::u16string Result;
  for (int32_t ID : IDListNumbers(aIDList)) {
    if (!Result.empty()) Result += u',';
    Result += IntToStr(ID);
  }
  return Result;
}

// Puts the identity condition in front of the sort clause: "SELECT ID, Name FROM Tasks ORDER BY
// Name" with "7,12" becomes, blanks aside, "SELECT ID, Name FROM Tasks WHERE ID IN (7,12) ORDER BY
// Name". The SetTableName methods pass "%s" instead of identities to get a template.
std::u16string IDListStatement(std::u16string_view aListScript, std::u16string_view aIDs) {
  const size_t OrderBy = IDListOrderByAt(aListScript);
  // Without a sort clause OrderBy is npos, and substr then returns the whole script as the head.
  const std::u16string_view Head = aListScript.substr(0, OrderBy);
  const std::u16string_view Tail = OrderBy == std::u16string_view::npos ? std::u16string_view() : aListScript.substr(OrderBy);
  std::u16string Result(Head);
  Result.append(IDListHasWhere(Head) ? u" AND ID IN (" : u" WHERE ID IN (").append(aIDs).append(u") ");
  Result.append(Tail);
  return Result;
}

std::u16string IDListNarrowedScript(std::u16string_view aListScript, std::u16string_view aWhereSQL) {
  const size_t OrderBy = IDListOrderByAt(aListScript);
  const std::u16string_view Head = aListScript.substr(0, OrderBy);
  std::u16string Narrowing(aWhereSQL);
  const std::u16string_view Lead = Trim(aWhereSQL);
  // A statement can take only one WHERE, so when the script already has its own, the leading WHERE
  // of the condition is replaced: " WHERE LinkField = 'A' " turns into " AND LinkField = 'A'". The
  // check of the sixth character keeps a longer word that merely begins with WHERE from being cut.
  // In the other cases the condition goes in unchanged.
  if (IDListHasWhere(Head) && Lead.size() >= 5 && CompareText(Lead.substr(0, 5), u"WHERE") == 0 &&
      (Lead.size() == 5 || !IDListIdentChar(Lead[5])))
    Narrowing = u" AND" + std::u16string(Lead.substr(5));
  if (OrderBy == std::u16string_view::npos) return std::u16string(aListScript) + u" " + Narrowing;
  return std::u16string(Head) + u" " + Narrowing + u" " + std::u16string(aListScript.substr(OrderBy));
}

// ---- TfwIDListViewer ----

TfwIDListViewer::TfwIDListViewer(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aTableName,
                                 const std::u16string& aDataField, const std::u16string& aLinkedFieldName)
    : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  FDataLink->SetControl(this);
  // The field name is set before the table name because the exceptions thrown by SetTableName
  // quote it.
  FDataLink->SetFieldName(aDataField);
  SetTableName(aTableName);
  // For the Types table the picker offers only the rows whose LinkField equals the linked field's
  // name, ignoring case. The page itself is still built from the full list script, so identities
  // already stored stay visible even if the picker would not offer them.
  if (aTableName == u"Types")
    SetSearchListWhereSQL(FormatValues(u" WHERE UPPER(LinkField) = UPPER(%s) ",
                                       TKVRSQLLiterals::QuotedSQLStr(aLinkedFieldName)));
  btnShow = SetUpIDListViewer(*this, [this](TObject* Sender) { EditListClick(Sender); });
  FDataLink->OnDataChange = [this] { Redraw(); };
  FDataLink->OnUpdateData = [this] { Redraw(); };
  // The data source is attached after the callbacks and statements are in place, so a change
  // reported from here on finds the viewer ready to draw.
  FDataLink->SetDataSource(aDatasource);
  Redraw();
}

TfwIDListViewer::~TfwIDListViewer() {
  // The callbacks capture this, and the link is destroyed only after this body has run; clearing
  // them keeps a late notification from drawing on a viewer that is being torn down.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  DebugTrace(ClassName() + u" destructor");
}

TDataSource* TfwIDListViewer::Datasource() const { return FDataLink->DataSource(); }

void TfwIDListViewer::SetDatasource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  Redraw();
}

const std::u16string& TfwIDListViewer::DataField() const { return FDataLink->FieldName(); }

void TfwIDListViewer::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  Redraw();
}

void TfwIDListViewer::SetTableName(const std::u16string& Value) {
  if (Trim(Value).empty()) return;
  FTableName = Value;
  FListScript = BusObjList().ListScript(Value);
  if (Trim(FListScript).empty())
    throw Exception(FormatValues(SfwIDListTableBeforeProperties, FTableName, DataField()));
  // A new table starts with its full list script, so a search condition set for the earlier table
  // is gone and has to be set again.
  SearchListFormSQL = FListScript;
  SQLStr = IDListStatement(FListScript, u"%s");
}

void TfwIDListViewer::SetSearchListWhereSQL(const std::u16string& Value) {
  FSearchListWhereSQL = Value;
  if (Trim(Value).empty()) return;
  if (Trim(FTableName).empty()) throw Exception(FormatValues(SfwIDListTableBeforeProperties, Value, DataField()));
  if (Trim(FListScript).empty())
    throw Exception(FormatValues(SfwIDListSearchBeforeProperties, FTableName, DataField()));
  // The condition is applied to the untouched list script, not to the current picker statement, so
  // a second call replaces the first condition instead of adding to it.
  SearchListFormSQL = IDListNarrowedScript(FListScript, Value);
}

void TfwIDListViewer::Redraw() {
  if (Datasource() == nullptr || DataField().empty()) {
    SetContent(fwIDListLoadProblem);
    return;
  }
  std::u16string Page = fwIDListNoRecords;
  TField* F = FDataLink->Field();
  // Only whole numbers reach the statement: stored text never becomes SQL.
  const std::u16string IDs = F != nullptr ? IDListSQLText(F->AsString()) : std::u16string();
  // SQLStr stays empty until a table is set, so the test for SELECT also covers a viewer without
  // one. An empty identity list skips the query and leaves the "no records" page.
  if (!IDs.empty() && SQLStr.find(u"SELECT") != std::u16string::npos)
    Page = IDListLinksPage(IDListStatement(FListScript, IDs));
  SetContent(Page);
}

void TfwIDListViewer::UrlClick(TObject*, const std::u16string& Href) {
  if (!FTableName.empty() && Href != u"No Records") {
    const int32_t ID = IDListLinkID(Href);
    if (ID >= 0 && FTableName.find(u' ') == std::u16string::npos && FrameworkServices().BusObjExists(FTableName))
      FrameworkServices().OpenRecordFloating(FTableName, ID);
    return;
  }
  // Reached for the "No Records" link, where the picker opens with nothing selected, or without a
  // table name, where ShowEditList returns at once.
  ShowEditList(u"");
}

void TfwIDListViewer::EditListClick(TObject*) {
  TField* F = FDataLink->Field();
  if (Datasource() == nullptr || DataField().empty() || F == nullptr) {
    ShowMessage(SfwIDListNoData);
    return;
  }
  ShowEditList(F->AsString());
}

void TfwIDListViewer::ShowEditList(const std::u16string& IDs) {
  if (Trim(FTableName).empty()) return;
  if (SearchListForm == nullptr) SearchListForm = IDListPicker(this, FTableName + DataField() + u"SearchableCheckListForm");
  // The event comes before the statements are compared, so a handler can still change the search
  // condition and have the picker use it in this same showing.
  if (OnBeforeShowLinkedRecords) OnBeforeShowLinkedRecords(this);
  if (SearchListFormSQL != SearchListForm->SQLStr()) SearchListForm->SetSQLStr(SearchListFormSQL);
  SearchListForm->SetSelectedIDs(IDListSQLText(IDs));
  SearchListForm->ShowModal();
  // Data set and field are fetched after the modal picker has closed, as the link may have changed
  // while it was open.
  TDataSet* DataSet = FDataLink->DataSet();
  TField* F = FDataLink->Field();
  if (DataSet == nullptr || F == nullptr) return;
  // A field can be written only while its data set is editing or inserting; a state already begun
  // is kept. Nothing is posted here, so the change stays pending in the record.
  if (DataSet->State() != dsEdit && DataSet->State() != dsInsert) DataSet->Edit();
  // The blanks around the list do no harm on reading, since IDListNumbers trims each item. An
  // empty choice stores two blanks, which Redraw shows as no records.
  F->SetAsString(u" " + IDListSQLText(SearchListForm->SelectedIDs()) + u" ");
  Redraw();
}

// ---- TfwIDListViewerNODB ----

TfwIDListViewerNODB::TfwIDListViewerNODB(TComponent* aOwner) : THtmlPanel(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  btnShow = SetUpIDListViewer(*this, [this](TObject*) { ShowEditList(); });
}

TfwIDListViewerNODB::~TfwIDListViewerNODB() { DebugTrace(ClassName() + u" destructor"); }

void TfwIDListViewerNODB::SetTableName(const std::u16string& Value) {
  if (Trim(Value).empty()) return;
  FTableName = Value;
  const std::u16string Script = BusObjList().ListScript(Value);
  if (Trim(Script).empty())
    throw Exception(FormatValues(SfwIDListNODBTableBeforeProperties, Value, FTableName));
  // This one script serves both the picker and, through SetIDs, the page. Setting the table does
  // not redraw; the page changes with the next SetIDs.
  SearchListFormSQL = Script;
  SQLStr = IDListStatement(Script, u"%s");
}

// Keeps the text as given but queries only with its whole numbers. Before a table is set the value
// is merely remembered: the page is left alone, though the picker will preselect these identities
// later.
void TfwIDListViewerNODB::SetIDs(const std::u16string& Value) {
  FIDs = Value;
  const std::u16string IDs = IDListSQLText(Value);
  if (SQLStr.find(u"SELECT") == std::u16string::npos) return;
  SetContent(IDs.empty() ? std::u16string(fwIDListNoRecords) : IDListLinksPage(IDListStatement(SearchListFormSQL, IDs)));
}

void TfwIDListViewerNODB::UrlClick(TObject*, const std::u16string& Href) {
  if (Href == u"No Records") {
    ShowEditList();
    return;
  }
  const int32_t ID = IDListLinkID(Href);
  if (ID >= 0 && !FTableName.empty() && FTableName.find(u' ') == std::u16string::npos &&
      FrameworkServices().BusObjExists(FTableName))
    FrameworkServices().OpenRecordFloating(FTableName, ID);
}

void TfwIDListViewerNODB::ShowEditList() {
  if (Trim(FTableName).empty()) return;
  if (SearchListForm == nullptr) SearchListForm = IDListPicker(this, FTableName + u"SearchableCheckListForm");
  if (SearchListFormSQL != SearchListForm->SQLStr()) SearchListForm->SetSQLStr(SearchListFormSQL);
  SearchListForm->SetSelectedIDs(IDListSQLText(FIDs));
  SearchListForm->ShowModal();
  // Going through SetIDs both stores the choice and redraws the page; with no field behind this
  // viewer, FIDs is where the list is kept.
  SetIDs(IDListSQLText(SearchListForm->SelectedIDs()));
}

// ---- TfwDBHtMemo ----

TfwDBHtMemo::TfwDBHtMemo(TComponent* aOwner) : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  FDataLink->OnDataChange = [this] { DataChange(); };
  DataChange();
}

TfwDBHtMemo::~TfwDBHtMemo() { FDataLink->OnDataChange = nullptr; }

TDataSource* TfwDBHtMemo::DataSource() const { return FDataLink->DataSource(); }

void TfwDBHtMemo::SetDataSource(TDataSource* Value) {
  FDataLink->SetControl(this);
  FDataLink->SetDataSource(Value);
  DataChange();
}

const std::u16string& TfwDBHtMemo::DataField() const { return FDataLink->FieldName(); }

void TfwDBHtMemo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

// The field's text is itself the page. A missing field and an empty text both show the
// placeholder, so the panel is never left with the previous record's content.
void TfwDBHtMemo::DataChange() {
  TField* F = FDataLink->Field();
  const std::u16string Text = F != nullptr ? F->AsString() : std::u16string();
  SetContent(Text.empty() ? std::u16string(fwHtMemoNoDataLink) : Text);
}

// ---- TfwHtListView ----

TfwHtListView::TfwHtListView(TComponent* aOwner, const std::u16string& aResStr)
    : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetAlign(alClient);
  // The current constraints are read, changed and set back, so limits other than the two minimums
  // keep their values.
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 90;
  Limits.MinWidth = 30;
  SetConstraints(Limits);
  SetStyleSheet(std::u16string(fwDataviewerStyleSheet()));
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { Redraw(); };
  const TfwResourceText* Res = FrameworkServices().ResByName(aResStr);
  // The statement is fetched once, at construction; Redraw fills the linked field's integer value
  // into it each time.
  SQLStr = Res != nullptr ? Res->SQLStr : std::u16string();
  Redraw();
}

TfwHtListView::~TfwHtListView() { FDataLink->OnDataChange = nullptr; }

TDataSource* TfwHtListView::DataSource() const { return FDataLink->DataSource(); }

void TfwHtListView::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  Redraw();
}

const std::u16string& TfwHtListView::DataField() const { return FDataLink->FieldName(); }

void TfwHtListView::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  Redraw();
}

void TfwHtListView::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  // Links become clickable only here, because OpenRecord needs the table name to know which kind
  // of record to open.
  OnLinkClick = [this](TObject*, const std::u16string& Href) { OpenRecord(Href); };
  Redraw();
}

void TfwHtListView::Redraw() {
  TField* F = FDataLink->Field();
  if (F != nullptr && !F->AsString().empty()) {
    std::optional<std::u16string> Page;
    try {
      // The field goes in as an integer, not as text. A value that fails to convert, a failing
      // statement and an absent converter all end in the same load-problem page.
      Page = fwDatasetToHTMLWithLinks(FormatValues(SQLStr, F->AsInteger()), u"");
    } catch (const std::exception&) {
      Page.reset();
    }
    SetContent(Page ? *Page : std::u16string(fwIDListLoadProblem));
  } else if (!FTableName.empty()) {
    // The table name is escaped because it becomes part of the markup.
    SetContent(FormatValues(u"<HTML><h3>- no data present for %s -</h3></HTML>", HtmlEscape(FTableName)));
  } else {
    SetContent(u"<HTML><h3>- no data present -</h3></HTML>");
  }
}

void TfwHtListView::OpenRecord(const std::u16string& Href) {
  try {
    if (!FrameworkServices().BusObjExists(FTableName)) return;
    const int32_t ID = IDListLinkID(Href);
    // Thrown for the handler just below, so a malformed link and a record that fails to open give
    // the user the same message. An unknown table has already returned silently.
    if (ID < 0) throw EConvertError(FormatValues(u"'%s' is not a valid integer value", Href));
    FrameworkServices().OpenRecordFloating(FTableName, ID);
  } catch (const std::exception&) {
    ShowMessage(SfwHtListViewCannotOpen);
  }
}

}  // namespace kvr
