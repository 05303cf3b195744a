// The tree view: our node tree (text or virtual text asked of OnGetText when a row is drawn, data,
// images, levels, expansion, hidden nodes, selection) shown through a window-system item view that
// asks only for the rows it paints. Multi-select and incremental search are ours. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TTreeView;

class TTreeNode {
 public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;
  ~TTreeNode();

  TTreeView* TreeView() const { return FTree; }
  TTreeNode* Parent() const { return FParent; }
  int32_t Count() const { return static_cast<int32_t>(FChildren.size()); }
  TTreeNode* Item(int32_t Index) const { return FChildren.at(static_cast<size_t>(Index)).get(); }
  // Position among its siblings.
  int32_t Index() const { return FIndex; }
  // 0 for a root node.
  int32_t Level() const;
  // The next node in tree order (children first, then siblings, then the parents' siblings); nullptr at
  // the end.
  TTreeNode* GetNext() const;
  TTreeNode* GetNextSibling() const;

  // The stored text, or OnGetText's answer when the view has it (a virtual node).
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  int32_t StateIndex() const { return FStateIndex; }
  void SetStateIndex(int32_t Value);
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool Value);
  // A hidden node hides its children with it.
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Visible with every parent.
  bool Shown() const;
  bool Selected() const { return FSelected; }

 private:
  friend class TTreeView;
  TTreeNode(TTreeView* Tree, TTreeNode* Parent) : FTree(Tree), FParent(Parent) {}
  TTreeView* FTree;
  TTreeNode* FParent;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
  int32_t FIndex = 0;
  std::u16string FText;
  void* FData = nullptr;
  int32_t FImageIndex = -1, FStateIndex = -1;
  bool FExpanded = false, FVisible = true, FSelected = false;
};

using TTVGetTextEvent = std::function<void(TObject* Sender, TTreeNode* Node, std::u16string& Text)>;

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TComponent* AOwner);
  ~TTreeView() override;
  std::u16string ClassName() const override { return u"TTreeView"; }

  // Adds a node as the last child of Parent (a root node for nullptr).
  TTreeNode* AddChild(TTreeNode* Parent, const std::u16string& Text = {});
  // Frees Node and its children.
  void Delete(TTreeNode* Node);
  void Clear();
  // Brackets many changes: the view is told once, at the outermost EndUpdate.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  int32_t RootCount() const { return FRoot->Count(); }
  TTreeNode* GetFirstNode() const { return FRoot->Count() > 0 ? FRoot->Item(0) : nullptr; }
  // Every node, in tree order.
  int32_t NodeCount() const;

  TTreeNode* Selected() const { return FSelectedNode; }
  // Selects Node alone (nullptr: none).
  void SetSelected(TTreeNode* Node);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value) { FMultiSelect = Value; }
  // A click on Node: alone, with Ctrl toggled, with Shift the shown nodes from the last plain click.
  void ClickNode(TTreeNode* Node, TShiftState Shift);
  // The selected nodes in tree order.
  int32_t SelectionCount() const;
  TTreeNode* Selections(int32_t Index) const;

  // The node at a point of the control, or nullptr.
  TTreeNode* GetNodeAt(int32_t X, int32_t Y) const;
  // Where Node's row is drawn in the control (empty when it is not on screen).
  TRect NodeRect(TTreeNode* Node) const;
  void ScrollIntoView(TTreeNode* Node);
  // Typed letters select the next shown node whose text starts with what was typed within a second.
  void IncrementalSearch(char16_t Letter);

  TTVGetTextEvent OnGetText;
  TNotifyEvent OnChange;

 private:
  friend class TTreeNode;
  friend class TTreeItemModel;
  void Changed();
  void NodeChanged(TTreeNode* Node);
  void SyncSelection();
  void ApplyRowState(TTreeNode* Node);
  std::unique_ptr<TTreeNode> FRoot;
  TTreeNode* FSelectedNode = nullptr;
  TTreeNode* FAnchor = nullptr;
  bool FMultiSelect = false;
  int32_t FUpdating = 0;
  bool FDirty = false;
  std::u16string FSearch;
  uint32_t FSearchTick = 0;
};

}  // namespace kvr
