/*
 * Sets up trees fed by SQL statements whose rows carry their own position and that of their
 * parent, and adds layout, menus and commands. The framework and communications trees sit on a
 * holder panel that is made first and owns them; a message's edit window is later docked in the
 * same panel. The commands that change messages put the selected IDs into a statement pattern, run
 * it and judge the answer text. Nodes leave the tree only after a successful delete or mark-read,
 * and a selected message that is open in the Communications business object is closed before a
 * delete and posted before a link.
 */
#include "framework/controls/fwframeworktrees.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwcommunicationscommands.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <memory>
#include <vector>

namespace kvr {

namespace {

constexpr int32_t FrameworkTreeWidth = 880;
// Starts 20 pixels beyond the tree's 880, so the splitter begins on the tree's right side.
constexpr int32_t FrameworkSplitterLeft = 900;
// The default tree width leaves this much of the current width to the panel's right side.
constexpr int32_t TreeWidthMargin = 280;
constexpr int32_t SplitterGap = 4;
constexpr int32_t DockedSplitterGap = 10;
// A message's image; 4 is an incoming one already read. Direction and status nodes carry record ID -1.
constexpr int32_t MessageStateID = 3, ReadMessageStateID = 4;
constexpr int32_t FirstMessageID = 2;
constexpr int32_t HelpItemsEditLevel = 100;

// In these patterns %s takes a comma-separated list of IDs. The list must not be empty, since "IN
// ()" is not valid SQL; the commands return early in that case.
constexpr std::u16string_view DeleteSQL = u"DELETE FROM Communications WHERE ID IN (%s)";
constexpr std::u16string_view MarkReadSQL =
    u"UPDATE Communications SET StatusID = StatusID('Email Viewed'), Complete = true WHERE ID IN (%s)";
constexpr std::u16string_view LinkSQL = u"UPDATE Communications SET LinkID = %d, LinkTable = 'WorkItems' WHERE ID IN (%s)";

// The IDs text as its items, each compared whole (4 is not in "14, 40").
bool IDListHolds(const std::u16string& aIDs, int32_t aID) {
  const std::u16string Wanted = IntToStr(aID);
  size_t Start = 0;
  // The last item has no comma after it, so its end is the end of the text, and Start then passes
  // the size and ends the loop. For "7,12" Start goes 0, 2, 5. An empty text takes one round with
  // an empty item, which equals no number.
  while (Start <= aIDs.size()) {
    size_t End = aIDs.find(u',', Start);
    if (End == std::u16string::npos) End = aIDs.size();
    if (Trim(std::u16string_view(aIDs).substr(Start, End - Start)) == Wanted) return true;
    Start = End + 1;
  }
  return false;
}

// The statement runners answer "SQL Executed OK" (with the row count) on success, else the error.
bool StatementSucceeded(const std::u16string& aResult) { return aResult.rfind(u"SQL Executed OK", 0) == 0; }

// Make for a tree whose constructor takes its owner as a window control.
template <class T, class TOwner, class... Args>
T* MakeTree(TOwner* aOwner, const Args&... aArguments) {
  // The maker's callback gets its owner as a plain TComponent, too general for the tree
  // constructors. The lambda therefore ignores that argument and passes the captured aOwner with
  // its own type.
  return static_cast<T*>(
      MakeWith(aOwner, [&](TComponent*) { return std::make_unique<T>(aOwner, aArguments...); }));
}

// Null when there is no business object and also when its data set lacks the commands interface,
// so callers need a single test.
IfwCommunicationsCommands* CommunicationsCommands(TfwBusinessObject* aBO) {
  return aBO == nullptr ? nullptr : dynamic_cast<IfwCommunicationsCommands*>(aBO->Dataset());
}

}  // namespace

// A row's ParentID names the PositionID of the row it hangs under. An incoming message with ID 512
// and StatusID 37 gets ParentID '2-37' and PositionID '512'; the status row '2-37' hangs under
// '2-', the Incoming row. The two direction rows are constants selected from the current user's
// Staff row. Only the first branch names the columns, and the final sort goes by column number: 1
// is ParentID, 3 is Title.
const std::u16string& CommunicationsTreeSQL() {
  // The first branch fixes the union's column types: texts wide enough for every later branch.
  static const std::u16string SQL =
      u"SELECT CAST('0' AS VARCHAR(30)) AS ParentID, CAST('1-' AS VARCHAR(30)) AS PositionID, "
      u"CAST('OutGoing' AS VARCHAR(250)) AS Title, TRUE AS \"ReadOnly\", -1 AS ID, "
      u"CAST('' AS VARCHAR(60)) AS LinkTable, 26 AS StateID FROM Staff WHERE ID = [CurrentUser] \r"
      u"UNION ALL SELECT '0', '2-', 'Incoming', TRUE, -1, '', 25 FROM Staff WHERE ID = [CurrentUser] \r"
      u"UNION ALL SELECT '1-', '1-' || CAST(ID AS VARCHAR(20)), Name, TRUE, -1, '', 27 FROM Status "
      u"WHERE LinkTable = 'Communications' \r"
      u"UNION ALL SELECT '2-', '2-' || CAST(ID AS VARCHAR(20)), Name, TRUE, -1, '', 27 FROM Status "
      u"WHERE LinkTable = 'Communications' \r"
      u"UNION ALL SELECT CASE WHEN Outgoing THEN '1-' ELSE '2-' END || CAST(StatusID AS VARCHAR(20)), "
      u"CAST(ID AS VARCHAR(20)), SUBSTRING(CAST(DateCreated AS VARCHAR(30)) FROM 1 FOR 10) || ': ' || "
      u"SUBSTRING(COALESCE(Title, '') FROM 1 FOR 90) || ' ' || CASE WHEN Outgoing THEN "
      u"SUBSTRING(COALESCE(WhoToList, '') FROM 1 FOR 80) ELSE COALESCE(WhoFrom, '') END, FALSE, ID, "
      u"'Communications', 3 FROM Communications WHERE StaffID = [CurrentUser] AND "
      u"(DateCreated > CURRENT_DATE - INTERVAL '3' MONTH OR StatusID IN (37, 38, 10040)) \r"
      u"ORDER BY 1, 3";
  return SQL;
}

// Positions are IDs with an 'x' in front; an item without a parent gets the bare 'x' as ParentID,
// which no item has as its position. Indent adds 2 for each ancestor found: an item two levels
// below a top item gets 2 + 2 + 0 + 0 = 4, and 8 is the highest value. The left joins keep items
// that have fewer ancestors than the statement looks for.
std::u16string HelpTreeSQL(bool aFiltered) {
  std::u16string SQL =
      u"SELECT H1.ParentID AS H1PID, H2.ParentID AS H2PID, H3.ParentID AS H3PID, "
      u"'x' || COALESCE(CAST(H.ParentID AS VARCHAR(20)), '') AS ParentID, 'x' || CAST(H.ID AS VARCHAR(20)) AS "
      u"PositionID, CASE WHEN H.ParentID IS NULL THEN 0 ELSE 2 END + CASE WHEN H1.ParentID IS NULL THEN 0 ELSE 2 "
      u"END + CASE WHEN H2.ParentID IS NULL THEN 0 ELSE 2 END + CASE WHEN H3.ParentID IS NULL THEN 0 ELSE 2 END "
      u"AS Indent, H.ID, ";
  // This extra column shifts the later ones by one place, so the ORDER BY at the end uses names
  // and not column numbers.
  if (aFiltered) SQL += u"H.LogicalOrder AS \"Order\", ";
  SQL +=
      u"H.Name AS Title, COALESCE(H.Name, '') || ' ' || COALESCE(H.TagsList, '') || ' ' || "
      u"COALESCE(H.CodeClassName, '') AS SearchText, FALSE AS \"ReadOnly\", 'HelpItems' AS TableName, "
      u"CASE WHEN CHAR_LENGTH(COALESCE(H.Content, '')) > 0 THEN 46 ELSE 274 END AS StateID \r"
      u"FROM HelpItems H LEFT JOIN HelpItems H1 ON H1.ID = H.ParentID LEFT JOIN HelpItems H2 ON H2.ID = "
      u"H1.ParentID LEFT JOIN HelpItems H3 ON H3.ID = H2.ParentID \r";
  // The tags are compared in upper case and as part of the text, so "Hidden" anywhere in TagsList
  // drops the item. COALESCE is needed for items without tags: with a NULL the comparison would
  // not be true and they would be lost too.
  if (aFiltered)
    SQL +=
        u"WHERE H.Name IS NOT NULL AND H.Name <> 'Full Help Index' AND POSITION('HIDDEN' IN "
        u"UPPER(COALESCE(H.TagsList, ''))) = 0 AND POSITION('WEBSITE' IN UPPER(COALESCE(H.TagsList, ''))) = 0 \r";
  SQL += u"ORDER BY H3PID, H2PID, H1PID, ParentID, Title";
  return SQL;
}

// ---- The framework tree ----

TPanel* MakeTreeHolderPanel(TWinControl* aOwner, const std::u16string& aIniName) {
  auto* Panel = Make<TPanel>(aOwner);
  Panel->SetName(FrameworkFunctions()->GetSafeName(aIniName) + u"TreeHolderPanel");
  Panel->SetCaption(u"");
  Panel->SetParent(aOwner);
  Panel->SetAlign(alClient);
  Panel->SetBevelOuter(bvNone);
  return Panel;
}

// The panel owns the tree, so freeing the panel frees the tree with it.
TfwFrameworkTreeview* TfwFrameworkTreeview::Create(TWinControl* aOwner, const std::u16string& aIniName) {
  return MakeTree<TfwFrameworkTreeview>(MakeTreeHolderPanel(aOwner, aIniName), aIniName);
}

TfwFrameworkTreeview::TfwFrameworkTreeview(TPanel* aHolderPanel, const std::u16string& aIniName)
    : TfwVirtualTree(aHolderPanel, u"MainTree" + aIniName, ImageResources().FrameworkImageList) {
  ResourcePanel = aHolderPanel;
  SetAlign(alLeft);
  Splitter = Make<TfwSplitter>(ResourcePanel, alLeft);
  SetMultiSelect(true);
  AddFiltering();
  // This width and the splitter's place hold until LoadSettings puts the user's own in their
  // stead.
  SetWidth(FrameworkTreeWidth);
  Splitter->SetLeft(FrameworkSplitterLeft);
}

void TfwFrameworkTreeview::LoadSettings() {
  TfwVirtualTree::LoadSettings();
  if (!DBObject()->Connected()) return;
  // With no stored width, a tree still 880 wide becomes 600 wide, and the splitter goes to 604.
  // Without a connection both stay as they were.
  SetWidth(SysIni()->ReadInteger(IniName, fwTreeWidth, Width() - TreeWidthMargin, true));
  // Comes after SetWidth because the splitter's place is worked out from the new width.
  Splitter->SetLeft(Width() + SplitterGap);
}

void TfwFrameworkTreeview::SaveSettings() {
  TfwVirtualTree::SaveSettings();
  // Makes the same connection test as LoadSettings and writes the value under the name read there.
  if (DBObject()->Connected()) SysIni()->WriteInteger(IniName, fwTreeWidth, Width(), true);
}

// ---- The communications tree ----

TfwCommunicationsTree* TfwCommunicationsTree::Create(TWinControl* aOwner) {
  const std::u16string IniName(fwCommunicationsIniName);
  return MakeTree<TfwCommunicationsTree>(MakeTreeHolderPanel(aOwner, IniName));
}

TfwCommunicationsTree::TfwCommunicationsTree(TPanel* aHolderPanel)
    : TfwFrameworkTreeview(aHolderPanel, std::u16string(fwCommunicationsIniName)) {
  // Directions are level 0 and statuses level 1, so the filter box works on the messages below
  // them.
  MinimumFilterNodeLevel = 1;
  auto* Menu = Make<TfwPopupMenu>(this);
  Menu->AddItem(u"Refresh", [this](TObject* Sender) { RefreshClick(Sender); }, u"", 48, true);
  Menu->AddSpacer();
  // This item and the next are kept in fields because MenuPopup enables or disables them at each
  // opening.
  FDeleteItem =
      Menu->AddItem(u"Delete selected node(s)", [this](TObject* Sender) { DeleteSelected(Sender); }, u"", 177, true);
  FMarkReadItem = Menu->AddItem(u"Mark selected node(s) as \"Read\"",
                                [this](TObject* Sender) { MarkSelectedRead(Sender); }, u"", 151, true);
  Menu->AddSpacer();
  Menu->AddItem(u"Reply to Selected", [this](TObject* Sender) { ReplyToSelected(Sender); }, u"", 95, true);
  Menu->AddItem(u"Send Emails Now", [this](TObject* Sender) { SendEmailsNow(Sender); }, u"", 30, true);
  // Decided once, when the menu is built. LinkSelectedToWorkItem still tests for the object
  // itself, as it is public and can be called without the menu.
  if (BusObjByName(u"WorkItems") != nullptr) {
    Menu->AddSpacer();
    Menu->AddItem(u"Link Selected to the current WorkItem",
                  [this](TObject* Sender) { LinkSelectedToWorkItem(Sender); }, u"", 95, true);
  }
  Menu->AddSpacer();
  Menu->OnPopup = [this](TObject* Sender) { MenuPopup(Sender); };
  PopupMenu = Menu;
  SetPopupMenu(this, Menu);
  AddSQLStr(std::u16string(fwCommunicationsTitle), CommunicationsTreeSQL());
  TargetTableName = fwCommunicationsTable;
  AddRecentList();
}

// Sets both items afresh at each opening, so nothing lingers from the node used before. Without a
// focused node both are off, whatever state NodeStateID answers.
void TfwCommunicationsTree::MenuPopup(TObject*) {
  const bool Focused = FocusedNodeData() != nullptr;
  const int32_t State = NodeStateID();
  FDeleteItem->SetEnabled(Focused && (State == MessageStateID || State == ReadMessageStateID));
  FMarkReadItem->SetEnabled(Focused && State == MessageStateID);
}

void TfwCommunicationsTree::ExecuteNode(TObject*) {
  if (NodeBOID() < FirstMessageID) return;
  TfwBusinessObject* BO = BusObjByName(fwCommunicationsTable);
  // Without a Communications business object the base tree handles the node in its own way.
  if (BO == nullptr) {
    TfwVirtualTree::ExecuteNode(nullptr);
    return;
  }
  BO->SetID(NodeBOID());
  TCustomForm* Window = BO->HolderForm();
  // A window already docked in this panel needs no second docking, since SetID has just moved its
  // business object to the new record.
  if (Window == nullptr || Window->Parent() == ResourcePanel) return;
  BO->SetParent(ResourcePanel);
  Window->SetAlign(alClient);
  // The window fills the space the tree leaves, so its left edge gives the splitter's place
  // between the two.
  Splitter->SetLeft(Window->Left() - DockedSplitterGap);
}

// Fits only patterns with a single %s, which is why LinkSelectedToWorkItem, whose pattern also
// takes a number, runs its statement itself.
bool TfwCommunicationsTree::RunOnSelected(std::u16string_view aPattern, const std::u16string& aIDs) {
  const std::u16string Result = ExecSQL(FormatValues(aPattern, aIDs));
  if (StatementSucceeded(Result)) return true;
  ShowMessage(Result);
  return false;
}

void TfwCommunicationsTree::RemoveSelectedNodes() {
  // Children go with their parent: collect first, then free from the last so no pointer dangles.
  std::vector<TTreeNode*> Nodes;
  for (int32_t I = 0; I < SelectionCount(); ++I) Nodes.push_back(Selections(I));
  BeginUpdate();
  for (auto It = Nodes.rbegin(); It != Nodes.rend(); ++It) {
    bool UnderAnother = false;
    for (TTreeNode* P = (*It)->Parent(); P != nullptr && !UnderAnother; P = P->Parent())
      for (TTreeNode* N : Nodes) UnderAnother = UnderAnother || N == P;
    if (!UnderAnother) DeleteNode(*It);
  }
  EndUpdate();
}

void TfwCommunicationsTree::DeleteSelected(TObject*) {
  if (MessageDlg(u"Delete Selected?", mtConfirmation, mbYesNo) != mrYes) return;
  const std::u16string List = IDs();
  if (List.empty()) return;
  TfwBusinessObject* BO = BusObjByName(fwCommunicationsTable);
  // The open record is closed before its row is deleted, or the business object would go on
  // holding a record that is gone. If the statement then fails, the nodes stay but the record
  // remains closed.
  if (BO != nullptr && IDListHolds(List, BO->ID())) BO->Close();
  if (RunOnSelected(DeleteSQL, List)) RemoveSelectedNodes();
}

void TfwCommunicationsTree::MarkSelectedRead(TObject*) {
  const std::u16string List = IDs();
  if (List.empty()) return;
  // The messages still exist, but their status has changed, so they no longer belong under the
  // status node they were shown in. Running the tree's statement again places them by the new
  // status.
  if (RunOnSelected(MarkReadSQL, List)) RemoveSelectedNodes();
}

void TfwCommunicationsTree::ReplyToSelected(TObject*) {
  TfwBusinessObject* BO = BusObjByName(fwCommunicationsTable);
  IfwCommunicationsCommands* Commands = CommunicationsCommands(BO);
  // Commands is null for a null BO as well, so BO needs no test of its own below.
  if (Commands == nullptr) return;
  // Runs before SetID, so that editing of the record open until now ends before another one is
  // loaded.
  Commands->EndEditing();
  // Reply is given no ID and works through the business object, so the node's message is loaded
  // first unless it is the one already open.
  if (BO->ID() != NodeBOID()) BO->SetID(NodeBOID());
  Commands->Reply();
}

// The selection plays no part here, and nothing happens when the business object or its commands
// are absent.
void TfwCommunicationsTree::SendEmailsNow(TObject*) {
  if (IfwCommunicationsCommands* Commands = CommunicationsCommands(BusObjByName(fwCommunicationsTable)))
    Commands->SendAll();
}

void TfwCommunicationsTree::LinkSelectedToWorkItem(TObject*) {
  TfwBusinessObject* WorkItems = BusObjByName(u"WorkItems");
  if (WorkItems == nullptr) {
    ShowMessage(u"Work-Items BusinessObject does not exist in this system");
    return;
  }
  const int32_t WorkItemID = WorkItems->ID();
  // An ID of 0 or less counts as no open Work-Item; without this test the messages would be linked
  // to a record that does not exist.
  if (WorkItemID <= 0) {
    ShowMessage(u"No Work-Item is currently open, cannot continue");
    return;
  }
  const std::u16string Question =
      FormatValues(u"Update \"LinkRecord\" for selected Communications to Work-Item ID%d: \r\"%s\"?", WorkItemID,
                   WorkItems->FullNameFromID(WorkItemID));
  if (MessageDlg(Question, mtConfirmation, mbYesNo) != mrYes) return;
  const std::u16string List = IDs();
  if (List.empty()) return;
  TfwBusinessObject* BO = BusObjByName(fwCommunicationsTable);
  // Pending edits of a selected message are posted before the statement updates the same row, so
  // that the two changes follow one another.
  if (BO != nullptr && IDListHolds(List, BO->ID())) BO->Post();
  // The values go in the pattern's order, the Work-Item's ID and then the list. The nodes stay
  // afterwards, because a link changes neither direction nor status, and these alone decide a
  // message's place.
  const std::u16string Result = ExecSQL(FormatValues(LinkSQL, WorkItemID, List));
  if (!StatementSucceeded(Result)) {
    ShowMessage(Result);
    return;
  }
  ShowTimedMessage(u"LinkRecord data updated");
}

// ---- The help tree ----

TfwHelpTree* TfwHelpTree::Create(TWinControl* aOwner) {
  return MakeTree<TfwHelpTree>(aOwner);
}

TfwHelpTree::TfwHelpTree(TWinControl* aOwner)
    : TfwVirtualTree(aOwner, u"HelpSystemTreeview", ImageResources().ToolbarImages) {
  // The billing program is recognised by its title, in upper or lower case. Any other program gets
  // the filtered statement.
  const bool Billing = (u" " + UpperCaseStr(Application().Title())).find(u"QUORRABILLING") != std::u16string::npos;
  AddSQLStr(std::u16string(fwHelpTreeTitle), HelpTreeSQL(!Billing));
  AddFiltering();
  MinimumFilterNodeLevel = 0;
  // Both conditions must hold for opening items: level 99 in the billing program loses the
  // double-click, and so does level 100 in another program.
  if (!Billing || DBObject()->SecurityLevel() < HelpItemsEditLevel) {
    OnDblClick = nullptr;
  } else {
    // One handler serves the menu item and the button, so both lead to ExecuteNode.
    auto Open = [this](TObject* Sender) { ExecuteNode(Sender); };
    PopupMenu->AddItem(u"Show selected HelpItems data-record", Open, u"", 46, true);
    ToolBar->AddButton(u"Show HelpItem", 46, Open, u"");
  }
  // The item is looked up by its caption and only hidden; a menu without it is left as it is.
  if (TMenuItem* Item = PopupMenu->ItemByCaption(u"Show Hide Toolbar")) Item->SetVisible(false);
  AddRecentList();
}

}  // namespace kvr
