// The SQL-fed tree: records shown as a tree whose nodes come from titled SQL texts (one node per row,
// columns by name), from static node lists in INI text, or from AddNode calls; with its toolbar
// (Refresh, View, Expand/Collapse), a filter box, a per-user recent list and its look saved per
// settings name. Enter, F2, F3 or a double-click open the focused node's record or run its resource.
// GUI thread only.
//
// Static node list: INI text, one section per node, the section name its title:
//   [Customers]
//   ParentID=0          (default "0": a root node)
//   PositionID=C        (default "1")
//   ID=0  StateID=0  ReadOnly=0  TableName=  ResourceName=   (one key a line; defaults as shown)
#pragma once

#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwservices.h"
#include "platform/ui/uitreeview.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TButtonEdit;
class TDataSet;
class TfwMemIni;
class TfwPopupMenu;
class TfwQuery;
class TfwRecentList;
class TLabel;
class TPanel;
class TStringList;

// The record of every node.
struct TfwTreeNodeData {
  // The node's own key, by which its children find it.
  std::u16string PositionID;
  std::u16string ParentID;
  std::u16string Title;
  // The record shown by the node.
  int32_t BOID = 0;
  std::u16string TableName;
  std::u16string ResourceName;
  // What the filter looks in.
  std::u16string SearchText;
  bool ReadOnly = false;
  // The node's image number; -1 for none.
  int32_t StateID = -1;
};

inline constexpr int32_t fwTreeColor = 11921396;
inline constexpr int32_t fwTreeMinFontSize = 8;
inline constexpr int32_t fwTreeMaxFontSize = 16;
inline constexpr std::u16string_view fwTreeviewSettings = u"TreeviewSettings";
inline constexpr std::u16string_view fwTreeRecentList = u"RecentList";
inline constexpr std::u16string_view fwNoTreeSQL =
    u"No SQL Statement resources to load data into the tree, cannot continue";

// The tree's toolbar: "Re&fresh", "&View" (hidden by the tree) over pmView and "Exp&and".
class TfwTreeToolBar : public TfwToolbar {
 public:
  explicit TfwTreeToolBar(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwTreeToolBar"; }

  TfwPopupMenu* pmView = nullptr;
  TToolButton* tbExpandCollapse = nullptr;
  TToolButton* tbRefreshTree = nullptr;
  TToolButton* tbView = nullptr;
};

class TfwVirtualTree : public TTreeView, public ISaveable {
 public:
  // The tree on aOwner (a windowed control; made through Make) with its toolbar above it on aOwner; its
  // settings name is aIniName made safe as a component name; images from aImageList, else the shared
  // toolbar images.
  TfwVirtualTree(TComponent* aOwner, const std::u16string& aIniName, TComponent* aImageList = nullptr);
  ~TfwVirtualTree() override;
  TfwVirtualTree(const TfwVirtualTree&) = delete;
  TfwVirtualTree& operator=(const TfwVirtualTree&) = delete;
  std::u16string ClassName() const override { return u"TfwVirtualTree"; }

  // ---- Where the nodes come from ----
  // A titled SQL text (or static node list); a second text under a title already there (ignoring
  // case) is ignored.
  void AddSQLStr(const std::u16string& aName, const std::u16string& aSQLStr);
  // The SQL text of the program's resource aName (nothing for a blank name).
  void AddSQLResource(const std::u16string& aName);
  // The SQL texts of every Resources row whose Name begins with aName (nothing for a blank name).
  void AddSQLResources(const std::u16string& aName);
  // Removes every node and rebuilds them from the texts in title order: a text holding "SELECT" is run
  // (one node per row), else one holding "ParentID=" is a static node list; others are passed over.
  // Without texts shows fwNoTreeSQL. A text whose rows lack PositionID, ParentID or Title raises the
  // data set's field-not-found error, the nodes added before staying.
  void Refresh();
  void RefreshClick(TObject* Sender);
  // Adds one node under the node whose PositionID is aParentID ("" and "0": at the root; a parent not
  // found: at the root); its search text is the previous node's.
  void AddNode(const std::u16string& aParentID, const std::u16string& aPositionID, const std::u16string& aTitle,
               int32_t aBOID, int32_t aStateID, bool aReadOnly, const std::u16string& aTableName,
               const std::u16string& aResourceName);
  // The nodes of a static node list (see the top of this header).
  void LoadStaticNodes(const std::u16string& aIniResource);

  // ---- Toolbar extras ----
  // The filter box and the item-count label, on the toolbar.
  void AddFiltering();
  // The per-user recent list, read from the settings, and the toolbar's "Recent &Items" button.
  void AddRecentList();
  // "&Close" (image 0) first on the toolbar; its click saves the recent list.
  void AddCloseButton();
  void CloseClick(TObject* Sender);
  // Empties the filter box and shows every node.
  void CancelFilter();
  // Expands every node (or collapses them when expanded) and turns the button over.
  void ExpandCollapseClick(TObject* Sender);

  // ---- Nodes ----
  // The node's record; nullptr for a node of no record (or nullptr).
  TfwTreeNodeData* NodeData(const TTreeNode* Node) const;
  // The focused node's record, or nullptr.
  TfwTreeNodeData* FocusedNodeData() const { return NodeData(Selected()); }
  // Frees Node, its children and their records. Use this, not Delete, on this tree.
  void DeleteNode(TTreeNode* Node);
  // Every node and record.
  void ClearNodes();
  // The first node in tree order whose PositionID (FindNodeByName: Title) is exactly that; nullptr.
  TTreeNode* FindNode(std::u16string_view aPositionID) const;
  TTreeNode* FindNodeByName(std::u16string_view aName) const;
  // Scrolls it into view, focuses and selects it (reporting the change) when FindNode finds it.
  void FindAndSelectNode(std::u16string_view aPositionID);
  // The focused node's values; 0, -1, false and empty when none is focused.
  int32_t NodeBOID() const;
  int32_t NodeStateID() const;
  bool NodeReadOnly() const;
  std::u16string NodeText() const;
  std::u16string FocusedNodeTitle() const { return NodeText(); }
  std::u16string NodeTableName() const;
  std::u16string NodeResource() const;
  // The selected nodes' BOIDs from the last in tree order to the first, joined by ", ".
  std::u16string IDs() const;

  // ---- Operations a descendant may change ----
  // Builds the toolbar, font, popup menu and look; run once by the constructor.
  virtual void CreateGUI();
  // Expands everything and shows only the nodes (deeper than MinimumFilterNodeLevel) whose search text
  // holds aText ignoring the case of a to z, with their ancestors; an empty text shows every node.
  virtual void FilterTree(const std::u16string& aText);
  // Adds the node of the row aDataSet stands on.
  virtual void AddNodeFromDataset(TDataSet& aDataSet);
  // Fills the "Recent &Items" menu from the recent list.
  virtual void RecentPopup(TObject* Sender);
  // Runs the focused node's resource with its BOID into ResourcePanel; the result becomes
  // CurrentResource.
  virtual void ExecuteResource();
  // Opens the focused node: nothing when read-only; its resource; else its record (TableName) floating.
  virtual void ExecuteNode(TObject* Sender);
  // Section IniName of the shared "TreeviewSettings" text: ToolbarVisible, Color, FontSize, FontName.
  void LoadSettings() override;
  void SaveSettings() override;
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;

  // ---- Properties ----
  // Not owned: it belongs to its business object or window, and is forgotten when freed.
  TComponent* CurrentResource() const { return FCurrentResource; }
  // Releases the previous resource (when Value differs) and shows Value in ResourcePanel.
  void SetCurrentResource(TComponent* Value);
  // The focused node's TableName, else TargetTableName.
  std::u16string TableName();
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  int32_t TreeRecordCount() const { return FTreeRecordCount; }
  // Shows two blanks and the number on the count label.
  void SetTreeRecordCount(int32_t Value);

  // The tree's own focus-change event (hides the tree view's, which the tree uses itself): runs first,
  // then the focused node goes to the recent list.
  TNotifyEvent OnChange;

  // Pending values of the next node.
  std::u16string NewPositionID, NewParentID, NewText;
  int32_t NewBOID = 0;
  int32_t NewStateID = -1;
  bool NewReadOnly = false;
  std::u16string NewTableName, NewResourceName, NewSearchText;

  TButtonEdit* edtFilterTree = nullptr;
  TLabel* lblTreeRecordCount = nullptr;
  std::u16string IniName;
  TfwQuery* LocalQ = nullptr;
  // Nodes whose level (0 for roots) is at most this are never hidden by the filter.
  int32_t MinimumFilterNodeLevel = 0;
  // Where records and resources open; none for a plain tree.
  TPanel* ResourcePanel = nullptr;
  TfwRecentList* RecentList = nullptr;
  TfwTreeToolBar* ToolBar = nullptr;
  TfwPopupMenu* PopupMenu = nullptr;
  // The image list the nodes' StateIDs index (not owned).
  TComponent* Images = nullptr;
  bool TreeExpanded = false;
  // Titled SQL texts, sorted by title ignoring case; each object a TfwStringObject holding the text.
  std::unique_ptr<TStringList> SQLStrs;
  // The table used when the focused node has none.
  std::u16string TargetTableName;

 protected:
  // Adds the pending node by the parent rule of AddNode.
  TTreeNode* AddPendingNode();
  void TreeKeyDown(uint16_t& Key, TShiftState Shift);
  void FilterKeyPress(char16_t Key);
  void FilterKeyUp(uint16_t Key);
  void Zoom(int32_t Delta);
  void RecentExecute(TObject* Sender);
  void ChangeFocused();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The current resource, followed so that its freeing clears it.
  void TakeResource(TComponent* Value);
  std::unique_ptr<TfwMemIni> FIni;
  std::u16string FTitle;
  TComponent* FCurrentResource = nullptr;
  std::u16string FTableName;
  int32_t FTreeRecordCount = 0;
  int32_t FNodeHeight = 0;
  bool FRefreshed = false;
  std::vector<std::unique_ptr<TfwTreeNodeData>> FNodeData;
};

}  // namespace kvr
