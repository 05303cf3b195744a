// The ready-made SQL-fed trees: the framework tree (a tree on the left of a holder panel where records
// and resources open), the communications tree (the user's messages by direction and status, with
// delete, mark-read, reply, send and link-to-work-item commands) and the help tree of the help
// window. GUI thread only.
#pragma once

#include "framework/controls/fwsqlfedtree.h"

#include <string>
#include <string_view>

namespace kvr {

class TfwSplitter;
class TMenuItem;
class TPanel;

inline constexpr std::u16string_view fwTreeWidth = u"TreeWidth";
inline constexpr std::u16string_view fwCommunicationsTable = u"Communications";
inline constexpr std::u16string_view fwCommunicationsTitle = u"My Comms In/Out";
inline constexpr std::u16string_view fwHelpTreeTitle = u"Help Tree Contents";
inline constexpr std::u16string_view fwCommunicationsIniName = u"CommunicationsTreeview";

// The framework tree's holder panel on aOwner, owned by it: named aIniName made safe followed by
// "TreeHolderPanel", client-aligned, without caption or border.
TPanel* MakeTreeHolderPanel(TWinControl* aOwner, const std::u16string& aIniName);

// The communications tree's statement: the two direction nodes, each communications status under
// each, and the current user's messages (StaffID = [CurrentUser]) of the last three months or of status
// 37, 38 or 10040, each under its direction's status node; ordered by ParentID and Title.
const std::u16string& CommunicationsTreeSQL();
// The help tree's statement over HelpItems and three generations of parents; aFiltered leaves out the
// items without a title, the "Full Help Index" and those tagged HIDDEN or WEBSITE, and adds "Order".
std::u16string HelpTreeSQL(bool aFiltered);

class TfwFrameworkTreeview : public TfwVirtualTree {
 public:
  // Makes the holder panel (named after aIniName, client-aligned on aOwner, no border) and the tree on
  // it, owned by the panel; answers the tree.
  static TfwFrameworkTreeview* Create(TWinControl* aOwner, const std::u16string& aIniName);
  // The tree on aHolderPanel (its ResourcePanel) with settings name "MainTree" + aIniName and the
  // framework images, aligned left and 880 wide, multi-selecting; a splitter at 900 and the filter box.
  // Made by Make with aHolderPanel as owner.
  TfwFrameworkTreeview(TPanel* aHolderPanel, const std::u16string& aIniName);
  std::u16string ClassName() const override { return u"TfwFrameworkTreeview"; }

  // The tree's settings, then its width from the user's "TreeWidth" (default: the width less 280) with
  // the splitter 4 pixels right of it.
  void LoadSettings() override;
  // The tree's settings, then the width as the user's "TreeWidth".
  void SaveSettings() override;

  TfwSplitter* Splitter = nullptr;
};

class TfwCommunicationsTree : public TfwFrameworkTreeview {
 public:
  // The holder panel on aOwner and the tree on it (see the constructor); answers the tree.
  static TfwCommunicationsTree* Create(TWinControl* aOwner);
  // Settings name "CommunicationsTreeview"; the filter never hides the direction and status levels;
  // its own menu; the messages' statement; TargetTableName "Communications"; the recent list. Made by
  // Make with aHolderPanel (a panel of the framework tree's) as owner.
  explicit TfwCommunicationsTree(TPanel* aHolderPanel);
  std::u16string ClassName() const override { return u"TfwCommunicationsTree"; }

  // Nothing for a node of record ID below 2 (the direction and status nodes); else the Communications
  // business object loads the record and its edit window is docked in the holder panel.
  void ExecuteNode(TObject* Sender) override;

  // The menu's commands. Delete and mark-read remove the selected nodes only once their statement ran;
  // a failure is shown and the nodes stay.
  void DeleteSelected(TObject* Sender);
  void MarkSelectedRead(TObject* Sender);
  void ReplyToSelected(TObject* Sender);
  void SendEmailsNow(TObject* Sender);
  void LinkSelectedToWorkItem(TObject* Sender);

 private:
  // Enables delete on a message (StateID 3 or 4) and mark-read on an unread one (3).
  void MenuPopup(TObject* Sender);
  // Runs aPattern with the selected IDs; true when it succeeded, else its error was shown.
  bool RunOnSelected(std::u16string_view aPattern, const std::u16string& aIDs);
  void RemoveSelectedNodes();
  TMenuItem* FDeleteItem = nullptr;
  TMenuItem* FMarkReadItem = nullptr;
};

class TfwHelpTree : public TfwVirtualTree {
 public:
  // The tree made on and owned by aOwner; answers it.
  static TfwHelpTree* Create(TWinControl* aOwner);
  // Settings name "HelpSystemTreeview", the shared toolbar images, the help statement, the filter box;
  // a double-click opens the help item only in the billing program for a user of level 100 or more.
  explicit TfwHelpTree(TWinControl* aOwner);
  std::u16string ClassName() const override { return u"TfwHelpTree"; }
};

}  // namespace kvr
