/*
 * Fills a tree from SQL queries or ini texts, filters it as the user types, and opens the record
 * or resource behind a node. The AddSQL methods collect the texts by title; Refresh runs each one
 * and turns its rows or sections into nodes, passing the values through the New fields to
 * AddPendingNode. FNodeData owns the data that the nodes point to, so nodes are removed before
 * their data. Opening a node ends in TakeResource, which tracks the one component now open, so
 * that the next one can replace it and a freed one is forgotten.
 */
#include "framework/controls/fwsqlfedtree.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbdataset.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <unordered_set>

namespace kvr {

namespace {

// Upper case of a to z only: an accented letter matches only itself.
char16_t TreeUpperChar(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - u'a' + u'A') : C; }

// Done once for each filter run, so that TreeTextHolds has to fold only the node's text.
std::u16string TreeUpperAZ(std::u16string_view Value) {
  std::u16string Result(Value);
  for (char16_t& C : Result) C = TreeUpperChar(C);
  return Result;
}

// Whether aWanted (upper case already) occurs in a blank followed by aText in upper case; no copies.
bool TreeTextHolds(std::u16string_view aText, std::u16string_view aWanted) {
  // The blank in front takes position 0, so a filter starting with a blank finds the start of a
  // word, the first word included: " SAL" matches "Sales" at 0 and "Blue Sales" at 5, but not
  // "Resales".
  const size_t Length = aText.size() + 1;
  if (aWanted.size() > Length) return false;
  for (size_t Start = 0; Start + aWanted.size() <= Length; ++Start) {
    size_t I = 0;
    for (; I < aWanted.size(); ++I) {
      const size_t At = Start + I;
      const char16_t C = At == 0 ? u' ' : TreeUpperChar(aText[At - 1]);
      if (C != aWanted[I]) break;
    }
    if (I == aWanted.size()) return true;
  }
  return false;
}

// The typed characters that refilter at once in FilterKeyPress. Space and Backspace are not among
// them; FilterKeyUp deals with those.
bool IsTreeFilterChar(char16_t Key) {
  if ((Key >= u'a' && Key <= u'z') || (Key >= u'A' && Key <= u'Z') || (Key >= u'0' && Key <= u'9')) return true;
  return std::u16string_view(u"\"#$&(),./:;=@\\\u00A3").find(Key) != std::u16string_view::npos;
}

// VK_CLEAR, the keypad's 5 without Num Lock.
constexpr uint16_t TreeClearKey = 12;

// Answers null for a column the query lacks, which lets AddNodeFromDataset treat that column as
// optional.
TField* TreeRowField(TDataSet& aDataSet, std::u16string_view aName) { return aDataSet.FindField(aName); }

}  // namespace

// ---- TfwTreeToolBar ----

TfwTreeToolBar::TfwTreeToolBar(TComponent* aOwner) : TfwToolbar(aOwner) {
  SetTextOptions(2);
  SetAlign(alTop);
  SetTop(0);
  pmView = Make<TfwPopupMenu>(this);
  // Refresh and Expand are made without a click handler; the tree attaches its own in CreateGUI.
  tbRefreshTree = Make<TfwToolButton>(this, u"Re&fresh", 48, nullptr);
  tbRefreshTree->SetHint(u"Refresh data in tree ");
  tbView = Make<TfwDropToolbutton>(this, u"&View", pmView, 34);
  tbView->SetHint(u"Show list of possible data-views for this tree");
  tbExpandCollapse = Make<TfwToolButton>(this, u"Exp&and", 101, nullptr);
  tbExpandCollapse->SetHint(u"Expand all visible nodes");
}

// ---- TfwVirtualTree ----

TfwVirtualTree::TfwVirtualTree(TComponent* aOwner, const std::u16string& aIniName, TComponent* aImageList)
    : TTreeView(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  IniName = FrameworkFunctions()->GetSafeName(aIniName);
  // The parent must be set before CreateGUI, which puts the toolbar on that parent.
  SetParent(&WindowedOwner(aOwner));
  MinimumFilterNodeLevel = 0;
  CreateGUI();
  Images = aImageList != nullptr ? aImageList : ImageResources().ToolbarImages;
  // Takes the base tree's event; ChangeFocused passes it on to OnChange and then updates the
  // recent list.
  TTreeView::OnChange = [this](TObject*) { ChangeFocused(); };
  OnDblClick = [this](TObject* Sender) { ExecuteNode(Sender); };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { TreeKeyDown(Key, Shift); };
  LocalQ = Make<TfwQuery>(this);
  LocalQ->SetName(ClassName() + Name() + FrameworkFunctions()->GetUniqueName());
}

TfwVirtualTree::~TfwVirtualTree() {
  TakeResource(nullptr);
  ClearNodes();
}

// Moves the free notification from the old component to the new one, so that Notification can
// clear the pointer when that component is freed. Nothing is closed or shown here;
// SetCurrentResource does that.
void TfwVirtualTree::TakeResource(TComponent* Value) {
  if (Value == FCurrentResource) return;
  if (FCurrentResource != nullptr) RemoveFreeNotification(FCurrentResource);
  FCurrentResource = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TfwVirtualTree::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FCurrentResource && AComponent != nullptr) FCurrentResource = nullptr;
  TTreeView::Notification(AComponent, Operation);
}

void TfwVirtualTree::CreateGUI() {
  auto* Owner = dynamic_cast<TWinControl*>(Parent());
  // The toolbar goes on the tree's parent, to stand beside the tree and not inside it; without a
  // windowed parent the tree itself takes it.
  ToolBar = Make<TfwTreeToolBar>(Owner != nullptr ? static_cast<TComponent*>(Owner) : this);
  ToolBar->tbExpandCollapse->OnClick = [this](TObject* Sender) { ExpandCollapseClick(Sender); };
  ToolBar->tbView->SetVisible(false);
  ToolBar->tbRefreshTree->OnClick = [this](TObject* Sender) { RefreshClick(Sender); };

  Font().SetSize(SystemSettings().GUIFontSize);
  Font().SetName(SystemSettings().GUIFontName);

  PopupMenu = Make<TfwPopupMenu>(this);
  PopupMenu->AddItem(u"&Color", [this](TObject*) { SetColor(GlobalDialogs()->GetColour(Color())); },
                     u"Set the Color for this window", 148, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Show Hide &Toolbar", [this](TObject*) { ToolBar->SetVisible(!ToolBar->Visible()); },
                     u"Show / hide toolbar for this window", 170, true);
  kvr::SetPopupMenu(this, PopupMenu);

  SetAlign(alClient);
  SetColor(fwTreeColor);
  SetTabOrder(0);
  SetTabStop(true);
  SetConstraints(TSizeConstraints{30, 30, 0, 0});
}

// ---- Where the nodes come from ----

void TfwVirtualTree::AddSQLStr(const std::u16string& aName, const std::u16string& aSQLStr) {
  // The list is sorted and ignores case and duplicates. The first text given for a title therefore
  // stays, "clients" after "Clients" being dropped, and Refresh runs the texts in order of title,
  // not in the order they were added.
  if (!SQLStrs) {
    SQLStrs = std::make_unique<TStringList>(true);
    SQLStrs->SetCaseSensitive(false);
    SQLStrs->SetSorted(true);
    SQLStrs->SetDuplicates(dupIgnore);
  }
  auto* Text = new TfwStringObject;
  Text->Content = aSQLStr;
  // Under dupIgnore a title already there frees the new object.
  SQLStrs->Add(aName, Text);
}

void TfwVirtualTree::AddSQLResource(const std::u16string& aName) {
  if (Trim(aName).empty()) return;
  TfwResource* Res = ResByName(aName);
  // An unknown resource is still listed, with an empty text, which Refresh passes over because it
  // is neither a query nor an ini text.
  AddSQLStr(aName, Res != nullptr ? Res->SQLStr : std::u16string());
}

void TfwVirtualTree::AddSQLResources(const std::u16string& aName) {
  if (Trim(aName).empty()) return;
  TfwQuery* Q = ExecQ();
  if (Q == nullptr) return;
  std::u16string Quoted;
  for (char16_t C : aName) {
    Quoted += C;
    // Doubles each quote so that the name stays inside the SQL literal: O'Br becomes 'O''Br%'.
    if (C == u'\'') Quoted += C;
  }
  Q->RefreshData(u"SELECT Name, SQLStr FROM Resources WHERE Name LIKE '" + Quoted + u"%'");
  if (Q->Active()) {
    for (Q->First(); !Q->Eof(); Q->Next()) AddSQLStr(Q->Fields(0)->AsString(), Q->Fields(1)->AsString());
  }
  Q->CloseUnprepare();
}

void TfwVirtualTree::Refresh() {
  // The recent list read from the settings stays through the first refresh.
  if (RecentList != nullptr && FRefreshed) RecentList->Clear();
  FRefreshed = true;
  ClearNodes();
  // The old nodes are gone by now, so a tree without texts ends up empty and says why.
  if (!SQLStrs || SQLStrs->Count() == 0) {
    ShowMessage(std::u16string(fwNoTreeSQL));
    return;
  }
  int32_t ItemCount = 0;
  // Holds back repainting while nodes are added; both ways out below must call EndUpdate, or the
  // tree would stay frozen.
  BeginUpdate();
  try {
    // A child finds its parent only among nodes already added, so a text that supplies parents
    // needs a title that sorts before those of the texts with their children.
    for (int32_t I = 0; I < SQLStrs->Count(); ++I) {
      auto* Text = static_cast<TfwStringObject*>(SQLStrs->Objects(I));
      const std::u16string& SQL = Text->Content;
      // Columns a text lacks start from nothing, not from the previous text's last row.
      NewBOID = 0;
      NewTableName.clear();
      NewResourceName.clear();
      NewReadOnly = false;
      // SELECT, in capitals, marks a query. It is tested first because a query may well name a
      // ParentID column; only a text without it is taken for an ini text.
      if (SQL.find(u"SELECT") != std::u16string::npos) {
        LocalQ->RefreshData(SQL);
        // A query that did not open is skipped, and the remaining texts still load.
        if (!LocalQ->Active()) continue;
        ItemCount += LocalQ->RecordCount();
        for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) AddNodeFromDataset(*LocalQ);
      } else if (SQL.find(u"ParentID=") != std::u16string::npos) {
        LoadStaticNodes(SQL);
      }
    }
  } catch (...) {
    // The nodes loaded before the failure stay, so the display and the count are brought up to
    // date before the exception goes on.
    EndUpdate();
    SetTreeRecordCount(ItemCount);
    throw;
  }
  EndUpdate();
  SetTreeRecordCount(ItemCount);
}

void TfwVirtualTree::RefreshClick(TObject*) { Refresh(); }

void TfwVirtualTree::AddNodeFromDataset(TDataSet& aDataSet) {
  // PositionID, ParentID and Title are required, as FieldByName raises an exception for a missing
  // column. The columns read through TreeRowField may be absent.
  NewPositionID = aDataSet.FieldByName(u"PositionID")->AsString();
  NewParentID = aDataSet.FieldByName(u"ParentID")->AsString();
  NewText = aDataSet.FieldByName(u"Title")->AsString();
  TField* F = TreeRowField(aDataSet, u"SearchText");
  // Without its own search text a row is filtered by its title.
  NewSearchText = F != nullptr ? F->AsString() : NewText;
  if ((F = TreeRowField(aDataSet, u"ID")) != nullptr) NewBOID = F->AsInteger();
  F = TreeRowField(aDataSet, u"StateID");
  NewStateID = F != nullptr ? F->AsInteger() : -1;
  // ReadOnly wins when both columns are there. ExecData says the opposite, so it is negated:
  // ExecData true gives a node that ExecuteNode will open.
  if ((F = TreeRowField(aDataSet, u"ReadOnly")) != nullptr) {
    NewReadOnly = F->AsBoolean();
  } else if ((F = TreeRowField(aDataSet, u"ExecData")) != nullptr) {
    NewReadOnly = !F->AsBoolean();
  }
  if ((F = TreeRowField(aDataSet, u"TableName")) != nullptr) {
    NewTableName = F->AsString();
  } else if ((F = TreeRowField(aDataSet, u"LinkTable")) != nullptr) {
    NewTableName = F->AsString();
  }
  if ((F = TreeRowField(aDataSet, u"ResourceName")) != nullptr) NewResourceName = F->AsString();
  AddPendingNode();
}

void TfwVirtualTree::AddNode(const std::u16string& aParentID, const std::u16string& aPositionID,
                             const std::u16string& aTitle, int32_t aBOID, int32_t aStateID, bool aReadOnly,
                             const std::u16string& aTableName, const std::u16string& aResourceName) {
  NewParentID = aParentID;
  NewPositionID = aPositionID;
  NewText = aTitle;
  NewBOID = aBOID;
  NewStateID = aStateID;
  NewReadOnly = aReadOnly;
  NewTableName = aTableName;
  NewResourceName = aResourceName;
  AddPendingNode();
}

TTreeNode* TfwVirtualTree::AddPendingNode() {
  TTreeNode* ParentNode = nullptr;
  // An empty parent or "0" means a top node. An unknown parent also leaves ParentNode null, so a
  // row with ParentID 2 that comes before row 2 lands at the top; queries must deliver parents
  // first.
  if (!NewParentID.empty() && NewParentID != u"0") ParentNode = FindNode(NewParentID);
  auto Data = std::make_unique<TfwTreeNodeData>();
  Data->PositionID = NewPositionID;
  Data->ParentID = NewParentID;
  Data->Title = NewText;
  Data->BOID = NewBOID;
  Data->TableName = NewTableName;
  Data->ResourceName = NewResourceName;
  Data->SearchText = NewSearchText;
  Data->ReadOnly = NewReadOnly;
  Data->StateID = NewStateID;
  TTreeNode* Node = AddChild(ParentNode, Data->Title);
  Node->SetImageIndex(Data->StateID);
  // The node keeps a bare pointer while FNodeData owns the object. Moving the unique_ptr into the
  // vector, or the vector growing, does not change the object's address.
  Node->SetData(Data.get());
  FNodeData.push_back(std::move(Data));
  return Node;
}

// Each section becomes a node with the section name as its title. "[Reports]" with ParentID=0,
// PositionID=10 and StateID=3 gives a top node "Reports" with picture 3. A missing StateID means 0
// here, but -1 for a query row.
void TfwVirtualTree::LoadStaticNodes(const std::u16string& aIniResource) {
  TMemIniFile Text;
  Text.SetText(aIniResource);
  TStringList Sections;
  Text.ReadSections(Sections);
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    const std::u16string& S = Sections.Strings(I);
    AddNode(Text.ReadString(S, u"ParentID", u"0"), Text.ReadString(S, u"PositionID", u"1"), S,
            Text.ReadInteger(S, u"ID", 0), Text.ReadInteger(S, u"StateID", 0), Text.ReadBool(S, u"ReadOnly", false),
            Text.ReadString(S, u"TableName", u""), Text.ReadString(S, u"ResourceName", u""));
  }
}

// ---- Toolbar extras ----

void TfwVirtualTree::AddFiltering() {
  // A second call does nothing, so the toolbar never gets two filter boxes.
  if (edtFilterTree != nullptr) return;
  edtFilterTree = Make<TButtonEdit>(this);
  edtFilterTree->SetName(u"edtFilterTree");
  edtFilterTree->AddButton(TEditButton{u"x", u"Click here to cancel tree filter", true, false});
  edtFilterTree->SetHint(u"Type TEXT here to search the tree (Case Insensitive), \rclick \"x\" to clear search.");
  edtFilterTree->SetShowHint(true);
  edtFilterTree->SetWidth(150);
  edtFilterTree->OnButtonClick = [this](TObject*, int32_t) { CancelFilter(); };
  edtFilterTree->OnKeyPress = [this](TObject*, char16_t& Key) { FilterKeyPress(Key); };
  edtFilterTree->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) { FilterKeyUp(Key); };
  ToolBar->AddControl(edtFilterTree);

  lblTreeRecordCount = Make<TLabel>(this);
  lblTreeRecordCount->SetName(u"lblTreeRecordCount");
  lblTreeRecordCount->SetCaption(u" ");
  lblTreeRecordCount->SetHint(u"Count of items in the tree-view");
  lblTreeRecordCount->Font().SetStyle(TFontStyles{fsBold});
  lblTreeRecordCount->Font().SetColor(clBlack);
  ToolBar->AddControl(lblTreeRecordCount);
  // Shows the count of a Refresh that ran before the label existed.
  SetTreeRecordCount(FTreeRecordCount);
}

void TfwVirtualTree::FilterKeyPress(char16_t Key) {
  // The key press arrives before the box has taken the character, so it is added by hand: "Sa" in
  // the box and a typed "l" filter by "Sal".
  if (IsTreeFilterChar(Key)) FilterTree(edtFilterTree->Text() + Key);
}

void TfwVirtualTree::FilterKeyUp(uint16_t Key) {
  // On key-up the box already holds its new text, so that text is used as it is.
  if (Key == VK_BACK || Key == TreeClearKey || Key == VK_RETURN || Key == VK_SPACE || Key == VK_DELETE)
    FilterTree(edtFilterTree->Text());
}

void TfwVirtualTree::CancelFilter() {
  // Escape leads here even when the tree has no filter box; the empty filter then still brings
  // back the hidden nodes.
  if (edtFilterTree != nullptr) edtFilterTree->SetText(u"");
  FilterTree(u"");
}

void TfwVirtualTree::AddRecentList() {
  if (RecentList != nullptr) return;
  RecentList = Make<TfwRecentList>(this);
  // The names come before the loading below, and CloseClick saves under the same two names.
  RecentList->SaveName = IniName;
  RecentList->SectionName = std::u16string(fwTreeRecentList);
  if (auto* Stored = dynamic_cast<TfwMemIni*>(&RecentList->Ini())) {
    Stored->LoadFromConfigSettings(IniName, fwTreeRecentList, true);
  }
  RecentList->LoadSettings();
  RecentList->OnExecute = [this](TObject* Sender) { RecentExecute(Sender); };
  ToolBar->CreateRecentListButton();
  // The menu is filled each time it opens, so it shows the nodes visited since the last time.
  if (ToolBar->pmRecent != nullptr) ToolBar->pmRecent->OnPopup = [this](TObject* Sender) { RecentPopup(Sender); };
}

void TfwVirtualTree::RecentPopup(TObject*) {
  if (RecentList != nullptr && ToolBar->pmRecent != nullptr) RecentList->AssignList(*ToolBar->pmRecent, true);
}

void TfwVirtualTree::RecentExecute(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  // The menu item carries only the title, so of several nodes with the same title the first in
  // tree order is selected.
  TTreeNode* Node = FindNodeByName(Item->Caption());
  if (Node == nullptr) return;
  ScrollIntoView(Node);
  SetSelected(Node);
}

void TfwVirtualTree::AddCloseButton() {
  ToolBar->AddClose([this](TObject* Sender) { CloseClick(Sender); }, 0, u"&Close");
  ToolBar->MoveToStart(u"Close");
}

void TfwVirtualTree::CloseClick(TObject*) {
  // The list is stored with the configuration settings, so without a connection it is not saved.
  if (RecentList == nullptr || !FrameworkServices().DBConnected()) return;
  TfwMemIni Stored;
  Stored.SetAsString(RecentList->AsString());
  Stored.SaveToConfigSettings(IniName, fwTreeRecentList, true);
}

void TfwVirtualTree::ExpandCollapseClick(TObject*) {
  TToolButton* Button = ToolBar->tbExpandCollapse;
  BeginUpdate();
  // TreeExpanded decides the direction for the whole tree, whatever nodes the user opened or
  // closed by hand. Nodes without children are passed over.
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (N->Count() > 0) N->SetExpanded(!TreeExpanded);
  }
  EndUpdate();
  if (!TreeExpanded) {
    TreeExpanded = true;
    Button->SetImageIndex(Button->ImageIndex() + 1);
    Button->SetCaption(u"Coll&apse");
    Button->SetHint(u"Collapse to smallest size");
  } else {
    TreeExpanded = false;
    Button->SetImageIndex(Button->ImageIndex() - 1);
    Button->SetCaption(u"Exp&and");
    Button->SetHint(u"Expand so all nodes of the tree are visible");
  }
}

// ---- Nodes ----

TfwTreeNodeData* TfwVirtualTree::NodeData(const TTreeNode* Node) const {
  // A node of another tree answers null, since its data pointer need not be a TfwTreeNodeData.
  return Node != nullptr && Node->TreeView() == this ? static_cast<TfwTreeNodeData*>(Node->Data()) : nullptr;
}

void TfwVirtualTree::DeleteNode(TTreeNode* Node) {
  if (Node == nullptr) return;
  // The data pointers are gathered first, because the nodes that hold them are gone after Delete.
  std::unordered_set<const TfwTreeNodeData*> Gone;
  Gone.insert(NodeData(Node));
  // The subtree is the nodes after Node in tree order up to its next sibling or an ancestor's.
  for (TTreeNode* N = Node->GetNext(); N != nullptr; N = N->GetNext()) {
    bool Inside = false;
    for (TTreeNode* P = N->Parent(); P != nullptr; P = P->Parent()) {
      if (P == Node) Inside = true;
    }
    // Tree order puts a subtree in one unbroken run. For A with children B and C, followed by its
    // sibling D, the walk takes B and C and stops at D, which has no ancestor A.
    if (!Inside) break;
    Gone.insert(NodeData(N));
  }
  Delete(Node);
  // Freed only after the nodes are gone, so that a change event raised by the removal does not
  // read freed data through NodeData.
  std::erase_if(FNodeData, [&](const std::unique_ptr<TfwTreeNodeData>& D) { return Gone.count(D.get()) != 0; });
}

void TfwVirtualTree::ClearNodes() {
  // Nodes go first for the same reason as in DeleteNode.
  Clear();
  FNodeData.clear();
}

// Walks the tree from the top and answers the first match. AddPendingNode does this for each row
// with a parent, so loading slows down more than in step with the number of nodes.
TTreeNode* TfwVirtualTree::FindNode(std::u16string_view aPositionID) const {
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (const TfwTreeNodeData* D = NodeData(N); D != nullptr && D->PositionID == aPositionID) return N;
  }
  return nullptr;
}

TTreeNode* TfwVirtualTree::FindNodeByName(std::u16string_view aName) const {
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (const TfwTreeNodeData* D = NodeData(N); D != nullptr && D->Title == aName) return N;
  }
  return nullptr;
}

void TfwVirtualTree::FindAndSelectNode(std::u16string_view aPositionID) {
  TTreeNode* Node = FindNode(aPositionID);
  if (Node == nullptr) return;
  ScrollIntoView(Node);
  SetSelected(Node);
}

// This and the getters below read the focused node only; without one they answer 0, -1, false or
// an empty text.
int32_t TfwVirtualTree::NodeBOID() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr ? D->BOID : 0;
}

int32_t TfwVirtualTree::NodeStateID() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr ? D->StateID : -1;
}

bool TfwVirtualTree::NodeReadOnly() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr && D->ReadOnly;
}

std::u16string TfwVirtualTree::NodeText() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr ? D->Title : std::u16string();
}

std::u16string TfwVirtualTree::NodeTableName() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr ? D->TableName : std::u16string();
}

std::u16string TfwVirtualTree::NodeResource() const {
  const TfwTreeNodeData* D = FocusedNodeData();
  return D != nullptr ? D->ResourceName : std::u16string();
}

std::u16string TfwVirtualTree::IDs() const {
  std::vector<int32_t> Chosen;
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (!N->Selected()) continue;
    const TfwTreeNodeData* D = NodeData(N);
    Chosen.push_back(D != nullptr ? D->BOID : 0);
  }
  std::u16string Result;
  // Joined from the bottom up: selected nodes with the numbers 4, 7 and 9 from top to bottom give
  // "9, 7, 4".
  for (auto It = Chosen.rbegin(); It != Chosen.rend(); ++It) {
    if (!Result.empty()) Result += u", ";
    Result += IntToStr(*It);
  }
  return Result;
}

void TfwVirtualTree::ChangeFocused() {
  if (OnChange) OnChange(this);
  // Read after the handler has run, because the handler may move the focus or reload the nodes.
  const TfwTreeNodeData* D = FocusedNodeData();
  if (RecentList != nullptr && D != nullptr) RecentList->Add(D->Title, D->BOID);
}

// ---- Filter and keys ----

void TfwVirtualTree::FilterTree(const std::u16string& aText) {
  const std::u16string Wanted = TreeUpperAZ(aText);
  BeginUpdate();
  // Every parent is opened first, since a match below a closed node would stay out of sight.
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (N->Count() > 0) N->SetExpanded(true);
  }
  TreeExpanded = true;
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    // Nodes at or above this level are neither hidden nor shown. With level 0 the top nodes stay
    // even when nothing below them matches.
    if (N->Level() <= MinimumFilterNodeLevel) continue;
    const TfwTreeNodeData* D = NodeData(N);
    // An empty filter matches every node, and that is how cancelling brings them back.
    const bool Match = Wanted.empty() || (D != nullptr && TreeTextHolds(D->SearchText, Wanted));
    if (!Match) {
      N->SetVisible(false);
      continue;
    }
    // Parents come before children in the walk and may just have been hidden. For Fruit, Apples,
    // Green one below the other and the filter "gre", Apples is hidden first, then Green shows
    // itself and Apples again; Fruit, at level 0, was never touched.
    for (TTreeNode* P = N; P != nullptr && P->Level() > MinimumFilterNodeLevel; P = P->Parent()) P->SetVisible(true);
  }
  EndUpdate();
  if (edtFilterTree != nullptr) {
    TEditButton Button = edtFilterTree->Buttons(0);
    // The button is read as a copy, so it has to be put back for the change to count. Cancelling
    // is offered only while there is a filter.
    Button.Enabled = !aText.empty();
    edtFilterTree->SetButtons(0, Button);
  }
}

void TfwVirtualTree::TreeKeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_RETURN || Key == VK_F2 || Key == VK_F3) {
    // A zero key marks the press as handled, so that the tree does not act on it as well.
    Key = 0;
    ExecuteNode(this);
    return;
  }
  if (Key == VK_ESCAPE) {
    Key = 0;
    CancelFilter();
    return;
  }
  // Only Ctrl alone or with Shift counts as a zoom. Ctrl together with Alt goes on to the next
  // test, which drops it, so it does not type into the filter.
  const bool CtrlHeld = Shift == TShiftState{ssCtrl} || Shift == TShiftState{ssCtrl, ssShift};
  if (CtrlHeld) {
    if (Key == VK_ADD) {
      Key = 0;
      Zoom(1);
    } else if (Key == VK_SUBTRACT) {
      Zoom(-1);
    }
    return;
  }
  if (Shift.Contains(ssCtrl) || edtFilterTree == nullptr) return;
  // For letters and digits the key code equals the capital letter or the digit, so typing in the
  // tree adds capitals to the box; the filter ignores case, so the matches are the same.
  if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) {
    const char16_t Letter = static_cast<char16_t>(Key);
    Key = 0;
    edtFilterTree->SetText(edtFilterTree->Text() + Letter);
    FilterTree(edtFilterTree->Text());
  }
}

void TfwVirtualTree::Zoom(int32_t Delta) {
  const int32_t Size = Font().Size();
  // The limit is tested before the step, which keeps the size in range for the steps of 1 used
  // here. Row height moves by the same amount, so the text keeps its room.
  if ((Delta > 0 && Size < fwTreeMaxFontSize) || (Delta < 0 && Size > fwTreeMinFontSize)) {
    Font().SetSize(Size + Delta);
    FNodeHeight += Delta;
  }
}

// ---- Opening nodes ----

std::u16string TfwVirtualTree::TableName() {
  const std::u16string Own = NodeTableName();
  // The node's own table goes before the tree's default, so one tree can mix records of several
  // tables.
  FTableName = !Own.empty() ? Own : TargetTableName;
  return FTableName;
}

void TfwVirtualTree::ExecuteNode(TObject*) {
  const TfwTreeNodeData* D = FocusedNodeData();
  if (D == nullptr || D->ReadOnly) return;
  // A resource goes before a table: a node naming both runs the resource.
  if (!D->ResourceName.empty()) {
    ExecuteResource();
    return;
  }
  const std::u16string Table = TableName();
  if (Table.empty()) return;
  TfwBusinessObject* BO = BusObjByName(Table, false);
  if (BO == nullptr) {
    ShowMessage(u"\"BusinessObject Object\" \"" + Table + u"\" is not correctly assigned, closing. ERR uTrees 496");
    return;
  }
  // The record is chosen before the window is set floating below.
  BO->SetID(D->BOID);
  // Released as SetCurrentResource does, but floated rather than docked.
  if (BO != FCurrentResource) SetCurrentResource(nullptr);
  // SetCurrentResource would dock the object in ResourcePanel, so only the tracking is done here.
  TakeResource(BO);
  BO->SetParent(nullptr);
}

void TfwVirtualTree::ExecuteResource() {
  const TfwTreeNodeData* D = FocusedNodeData();
  if (D == nullptr || Trim(D->ResourceName).empty()) return;
  TfwResource* Res = ResByName(D->ResourceName);
  // A name the program does not hold answers a blank resource: nothing to run.
  if (Res == nullptr || Res->ResName.empty()) return;
  // The node's number must be in place before Execute, which runs the resource with it.
  Res->SetVariableID(D->BOID);
  // Closes the previous component and docks the new one; if Execute answers null, only the closing
  // happens.
  SetCurrentResource(Res->Execute(ResourcePanel));
}

void TfwVirtualTree::SetCurrentResource(TComponent* Value) {
  // Running the resource that is already open must not close it first, so the same component skips
  // this part.
  if (Value != FCurrentResource && FCurrentResource != nullptr) {
    if (auto* BO = dynamic_cast<TfwBusinessObject*>(FCurrentResource)) {
      BO->Close();
      BO->SetParent(nullptr);
    } else if (auto* Form = dynamic_cast<TCustomForm*>(FCurrentResource)) {
      Form->Close();
      Form->SetAlign(alNone);
      Form->SetParent(nullptr);
    } else if (auto* Panel = dynamic_cast<TWinControl*>(FCurrentResource)) {
      Panel->Hide();
      Panel->SetAlign(alNone);
      Panel->SetParent(nullptr);
    }
  }
  TakeResource(Value);
  if (Value == nullptr) return;
  if (auto* BO = dynamic_cast<TfwBusinessObject*>(Value)) {
    // Without a panel a business object is only tracked, whereas forms and other controls are
    // shown all the same.
    if (ResourcePanel != nullptr) {
      BO->SetParent(ResourcePanel);
      BO->SetAlign(alClient);
    }
  } else if (auto* Form = dynamic_cast<TCustomForm*>(Value)) {
    Form->Show();
    Form->SetAlign(alClient);
    if (ResourcePanel != nullptr) Form->SetParent(ResourcePanel);
  } else if (auto* Panel = dynamic_cast<TWinControl*>(Value)) {
    Panel->Show();
    Panel->SetAlign(alClient);
    if (ResourcePanel != nullptr) Panel->SetParent(ResourcePanel);
  }
}

// ---- Settings and properties ----

TfwSettingsIni& TfwVirtualTree::Ini() { return *FIni; }

void TfwVirtualTree::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

void TfwVirtualTree::LoadSettings() {
  FIni->LoadFromConfigSettings(IniName, fwTreeviewSettings, false);
  // A setting never saved falls back to a visible toolbar, the present colour and the system's
  // font.
  ToolBar->SetVisible(FIni->ReadBool(IniName, u"ToolbarVisible", true));
  SetColor(FIni->ReadInteger(IniName, u"Color", Color()));
  Font().SetSize(FIni->ReadInteger(IniName, u"FontSize", SystemSettings().GUIFontSize));
  Font().SetName(FIni->ReadString(IniName, u"FontName", SystemSettings().GUIFontName));
}

void TfwVirtualTree::SaveSettings() {
  LocalQ->CloseUnprepare();
  FIni->WriteBool(IniName, u"ToolbarVisible", ToolBar->Visible());
  FIni->WriteInteger(IniName, u"Color", Color());
  FIni->WriteInteger(IniName, u"FontSize", Font().Size());
  FIni->WriteString(IniName, u"FontName", Font().Name());
  // The values are put into FIni in any case, but reach the stored settings only while the
  // database is connected.
  if (FrameworkServices().DBConnected()) FIni->SaveToConfigSettings(IniName, fwTreeviewSettings, false);
}

void TfwVirtualTree::SetTitle(const std::u16string& Value) {
  if (Value == FTitle) return;
  FTitle = Value;
  ToolBar->SetTitle(Value);
}

void TfwVirtualTree::SetTreeRecordCount(int32_t Value) {
  // Kept even without a label, so that AddFiltering can show it later.
  FTreeRecordCount = Value;
  if (lblTreeRecordCount != nullptr) lblTreeRecordCount->SetCaption(u"  " + IntToStr(Value));
}

}  // namespace kvr
