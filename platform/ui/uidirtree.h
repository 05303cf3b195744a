// The folder tree: the folders (never files) under a root folder, read from the file system as each
// folder is opened. A symbolic link to a folder is shown only when it leads outside the root and not
// back to a folder above it, so that no folder is shown twice and no loop is followed. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <string>
#include <vector>

namespace kvr {

class TDirectoryTree : public TWinControl {
 public:
  explicit TDirectoryTree(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDirectoryTree"; }
  // The folder shown as the top node, opened; "/" when not set.
  const std::u16string& Root() const { return FRoot; }
  void SetRoot(const std::u16string& Value);
  // The full path of the selected folder; empty for none.
  std::u16string SelectedPath() const;
  // Opens the folders down to Path and selects it; false (nothing changes) when Path is not a folder
  // shown under the root.
  bool SetSelectedPath(const std::u16string& Path);
  // The paths of the rows shown now, in tree order.
  std::vector<std::u16string> ShownPaths() const;
  // Opens every folder under the root.
  void FullExpand();
  // Where Path's row is, in the tree's coordinates; empty when it is not shown.
  TRect PathRect(const std::u16string& Path) const;

  // Runs when the selected folder changes.
  TNotifyEvent OnChange;

 private:
  std::u16string FRoot = u"/";
};

}  // namespace kvr
