// The statement tree of a "!"-separated SQL script: a tree of its statements grouped by kind, by
// object or in script order, beside a read-only SQL viewer that shows the focused statement. The tree
// places itself, a splitter and the viewer on a holder panel it owns on its owner. GUI thread only.
#pragma once

#include "framework/controls/uSQLParser.h"
#include "platform/ui/uitreeview.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kvr {

class TCodeEdit;
class TCodeHighlighter;
class TPanel;
class TPopupMenu;
class TSplitter;
class TStringList;

enum TfwSQLTreeOrdering : uint8_t { stoPosition, stoSQLKind, stoSQLObject };

// The data of every node.
struct TNodeData {
  // The key by which child nodes find their parent.
  std::u16string ID;
  // The text shown.
  std::u16string NodeLabel;
  std::u16string ParentID;
  // Shown in the viewer when the node is focused; empty for group nodes.
  std::u16string SQLText;
};

inline constexpr int32_t SQLTreeMinFontSize = 8;
inline constexpr int32_t SQLTreeMaxFontSize = 16;

class TfwVirtualSQLTree : public TTreeView {
 public:
  // Builds the holder panel on AOwner (a window control; the panel stays unplaced otherwise) aligned
  // AAlign, the tree on it aligned left, the splitter, the viewer filling the rest and the ordering
  // menu; the ordering is by kind.
  TfwVirtualSQLTree(TComponent* AOwner, TAlign AAlign);
  ~TfwVirtualSQLTree() override;
  std::u16string ClassName() const override { return u"TfwVirtualSQLTree"; }

  // The statements, each followed by "!".
  std::u16string SQLScript() const;
  // Cuts Value into its statements, classifies each longer than 10 characters (shorter ones keep
  // an empty kind, object and target), lists the distinct kinds and objects and rebuilds the tree.
  void SetSQLScript(std::u16string_view Value);
  // The statements cut from the script, short ones included.
  int32_t SQLStatementCount() const { return static_cast<int32_t>(FSQLStatementList.size()); }
  const TfwSQLStatementList& SQLStatementList() const { return FSQLStatementList; }
  // Sorted, each listed once (an empty kind or object too).
  const TStringList& SQLKinds() const { return *FSQLKinds; }
  const TStringList& SQLObjects() const { return *FSQLObjects; }

  TfwSQLTreeOrdering SQLTreeOrdering() const { return FSQLTreeOrdering; }
  // Takes effect at the next AddTreeNodes.
  void SetSQLTreeOrdering(TfwSQLTreeOrdering Value) { FSQLTreeOrdering = Value; }
  // Clears the tree and builds it again from the statements in the current ordering. Group nodes
  // carry an ID; a node goes under the first node in tree order whose ID is its ParentID, at the top
  // level when there is none.
  void AddTreeNodes();
  // The node's data; nullptr for a node of no data.
  const TNodeData* NodeData(const TTreeNode* Node) const;

  TAlign PanelAlign() const;
  void SetPanelAlign(TAlign Value);
  int32_t PanelHeight() const;
  void SetPanelHeight(int32_t Value);
  TPanel* HolderPanel() const { return FHolderPanel.get(); }
  TSplitter* Splitter() const { return FSplitter; }
  TCodeEdit* SynEdit() const { return FSynEdit; }
  TPopupMenu* PMenu() const { return FPMenu; }

  // Puts the focused node's SQL into the viewer (empty when no node is focused).
  void ShowFocusedSQL();

 private:
  void AddNode(TTreeNode* Parent, const TNodeData& Data);
  TTreeNode* FindParent(const std::u16string& ID) const;
  void AddGroupedNodes(bool ByKind);
  void TreeKeyDown(uint16_t& Key, TShiftState Shift);
  void MoveFocus(bool Down);
  void Zoom(int32_t Delta);

  std::unique_ptr<TPanel> FHolderPanel;
  TSplitter* FSplitter = nullptr;
  TCodeEdit* FSynEdit = nullptr;
  TCodeHighlighter* FHighlighter = nullptr;
  TPopupMenu* FPMenu = nullptr;
  TfwSQLTreeOrdering FSQLTreeOrdering = stoSQLKind;
  std::vector<std::u16string> FSQLStrings;
  TfwSQLStatementList FSQLStatementList;
  std::unique_ptr<TStringList> FSQLKinds;
  std::unique_ptr<TStringList> FSQLObjects;
  std::vector<std::unique_ptr<TNodeData>> FNodeData;
  // The first node in tree order of each ID, and every ID, label and parent ID triple there is: the
  // lookups of a rebuild without walking the tree for each node.
  std::unordered_map<std::u16string, TTreeNode*> FFirstOfID;
  std::unordered_set<std::u16string> FNodeKeys;
};

}  // namespace kvr
