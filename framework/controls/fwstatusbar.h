// The main window's status bar: the latest message with a menu of recent ones, the program's version
// with a version menu, the fetch progress, the machine's free memory, a clock and the logged-on user.
// The shell makes it on its main window and writes its messages through Comment. GUI thread only.
#pragma once

#include "platform/ui/uicomctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwHistoryList;
class TfwPopupMenu;
class TMenuItem;

// The texts the build gives the version menu and the version details.
inline constexpr std::u16string_view fwVersionCompanyName = u"Quorra";
inline constexpr std::u16string_view fwProgramAuthor = u"Quorra Development";
// How many messages the message menu keeps.
inline constexpr int32_t fwStatusHistoryCount = 40;

class TfwStatusBar : public TStatusBar {
 public:
  // Bottom-aligned on aOwner (parented to it when it is a window) with its six panes, left to right:
  // message, version, progress, user, resource, clock.
  explicit TfwStatusBar(TComponent* aOwner);
  ~TfwStatusBar() override;
  std::u16string ClassName() const override { return u"TfwStatusBar"; }

  const std::u16string& Comment() const { return FComment; }
  // Shows Value in the message pane; keeps it in the history unless it is empty, a single blank, the
  // pane's own hint, or the newest entry already.
  void SetComment(const std::u16string& Value);
  const std::u16string& Author() const { return FAuthor; }
  // The user pane shows Value; its hint gets "\n\r" and Value appended.
  void SetAuthor(const std::u16string& Value);
  // The progress pane moves on by aProgress parts of 100 (held between 0 and 100).
  void Progress(int32_t aProgress);
  void ResetProgress();
  // The version pane shows the program's file version.
  void UpdateVersionInfo();

  // The kept messages, oldest first; nullptr before the first message.
  const TfwHistoryList* HistoryList() const { return FHistoryList.get(); }
  // The text of the version details box: the database, build, program file, engine, address and
  // configuration folder, each piece as the box shows it.
  std::u16string VersionDetailsText() const;
  // Shows VersionDetailsText in a message box.
  void ShowVersionDetails(TObject* Sender);

  TClockPane* RzClockStatus = nullptr;
  TProgressPane* RzProgressStatus = nullptr;
  TStatusPane* RzStatusPane = nullptr;
  TStatusPane* RzStatusPaneAuthor = nullptr;
  TVersionPane* RzVersionInfoStatus = nullptr;
  TResourcePane* RzResourceStatus = nullptr;
  TMenuItem* mItemResourcePercent = nullptr;
  TMenuItem* mItemResourceMemory = nullptr;

 protected:
  // The panes take their fixed widths again and the message pane the rest less 554; the user pane
  // shows the logged-on person's name.
  void Resized() override;

 private:
  // The on-popup steps of the three pane menus.
  void BuildMessageMenu(TfwPopupMenu& aMenu);
  void BuildResourceMenu(TfwPopupMenu& aMenu);
  void BuildVersionMenu(TfwPopupMenu& aMenu);
  // Pops aPane's menu up at the pane's lower-left corner.
  void PopupPaneMenu(TStatusPane* aPane);

  std::unique_ptr<TfwHistoryList> FHistoryList;
  std::u16string FAuthor;
  std::u16string FComment;
};

}  // namespace kvr
