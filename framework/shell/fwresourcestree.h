// The resources tree window: every Resources row as a tree (location, business object, component,
// resource) over a description panel that shows the focused resource's picture and HTML description,
// with commands that run the resource, show its data in a grid or open its record. Built on a window
// holding one framework tree and a reusable picture-and-description panel. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TfwDBImageWithSplitter;
class TfwPopupMenu;
class TfwSplitter;
class TfwVirtualTree;
class THtmlPanel;
class TMenuItem;
class TToolButton;

// The panel's style sheet: the program's photo-panel look.
std::u16string_view fwPhotoPanelStyleSheet();
// The tree's statement: one row per location, business object, component and resource (see the unit).
std::u16string ResourcesTreeSQL();
// The description of the resource whose identity replaces "%d", in column "Memo".
std::u16string ResourceDescriptionSQL();

// A panel with a record's picture on the left and its HTML description beside it.
class TfwPhotoDescriptionPanel : public TPanel {
 public:
  // Placed on aOwner (a windowed control) with aAlign; aSize is the height for top or bottom alignment, else the width. A
  // panel that is not client-aligned gets a splitter of the same alignment.
  TfwPhotoDescriptionPanel(TComponent* aOwner, const std::u16string& aPictureField, const std::u16string& aMemoField,
                           TAlign aAlign, int32_t aSize);
  std::u16string ClassName() const override { return u"TfwPhotoDescriptionPanel"; }

  // Shows record aID's description and picture; nothing when aID is shown already. An empty statement
  // gets the timed message "No SQL Script provided, cannot execute".
  void Execute(int32_t aID);
  // Empties the picture and the description; the next Execute runs again.
  void Clear();
  // Toggles the panel, its splitter following.
  void ShowHide();
  const std::u16string& SQLStr() const { return FSQLStr; }
  // A statement without "%" is run at once for identity 0 (nothing while 0 is shown already).
  void SetSQLStr(const std::u16string& Value);
  int32_t ID() const { return FID; }

  TfwDBImageWithSplitter* DBImage = nullptr;
  TfwSplitter* Splitter = nullptr;
  THtmlPanel* Viewer = nullptr;
  std::u16string MemoFieldName;

 private:
  std::u16string FSQLStr;
  int32_t FID = 0;
};

// A window holding one framework tree, its own toolbar hidden, "C&ancel" and "&Close" on the tree's.
class TfwTreeForm : public TfwForm {
 public:
  TfwTreeForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwTreeForm"; }

  // Modal result OK, then the base form's close.
  void tbCloseClick(TObject* Sender) override;

  TToolButton* tbCancel = nullptr;
  TfwVirtualTree* Tree = nullptr;
};

inline constexpr std::u16string_view fwResourcesTreeDescriptionSection = u"PrintTreeDescriptionPanel";
inline constexpr std::u16string_view fwResourcesTreePanelHeight = u"PanelHeight";

class TfwResourcesTreeForm : public TfwTreeForm {
 public:
  explicit TfwResourcesTreeForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwResourcesTreeForm"; }

  // The tree, its commands and the description panel (first show).
  void CreateGUI() override;
  // The base form's settings, then the panel height (default 250).
  void LoadSettings() override;
  void SaveSettings() override;
  // Saves, closes a visible Resources edit window, then closes.
  void tbCloseClick(TObject* Sender) override;

  // The open Resources edit window's record, else the focused node's identity (0 for none).
  int32_t FocusedResourceID();
  // Updates the commands for the focused node (run each time the menu opens).
  void OutputPopup(TObject* Sender);
  // Focus moved: the description and "&Activate" follow the focused resource.
  void TreeChange(TObject* Sender);
  void ShowReportClick(TObject* Sender);
  void ShowGridClick(TObject* Sender);
  void EditRecordClick(TObject* Sender);
  void PrinterSettingClick(TObject* Sender);

  bool Scroll = false;
  TToolButton* tbOutput = nullptr;
  TMenuItem* miEditRecord = nullptr;
  TMenuItem* miShowReport = nullptr;
  TMenuItem* miShowGrid = nullptr;
  TfwPopupMenu* pmOutput = nullptr;
  TfwPhotoDescriptionPanel* PhotoDescriptionPanel = nullptr;
};

}  // namespace kvr
