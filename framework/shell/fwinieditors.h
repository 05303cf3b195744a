// Two editors of INI-style text. The INI settings editor shows any INI text as one tab per section and
// one editor per key (a colour editor for keys naming a colour) and gives the text back rebuilt from the
// editors once the user pressed Save; key and section names come back exactly as they were. The static
// tree editor edits the node list of a tree resource as a tree beside a property panel and writes the
// nodes back as INI text. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TControl;
class TfwLayout;
class TfwMemIni;
class TfwPageControl;
class TfwSettingsIni;
class TfwSplitter;
class TfwVirtualTree;
class TStringList;
class TToolButton;

inline constexpr char16_t SfwSaveChangesToSystemSettings[] = u"Save Changes to System Settings?";
inline constexpr char16_t SfwSaveBeforeClosing[] = u"Save before closing?";

class TfwIniSettingsForm : public TfwForm {
 public:
  // The "&Save" button (sets ChangesMade and closes) and the page control; no text yet.
  TfwIniSettingsForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwIniSettingsForm() override;
  std::u16string ClassName() const override { return u"TfwIniSettingsForm"; }

  // Takes the text and rebuilds the tabs: one per section in order, one editor per key in order, a
  // colour editor when the key holds "Color" or "Colour" and its value reads as a whole number, else an
  // edit box. ChangesMade becomes false; the first tab is active.
  void SetIniString(std::u16string_view Value);
  // After Save: per tab "[" + section + "]" CR, "key=value" CR per editor, then one more CR; a colour
  // left as loaded keeps its loaded text. Before Save: the text as loaded.
  std::u16string GetIniString();
  // The editor of a key (nullptr when the text has none).
  TControl* EditorFor(std::u16string_view aSection, std::u16string_view aKey) const;

  bool ChangesMade = false;
  TfwPageControl* PageControl = nullptr;
  TToolButton* tbSave = nullptr;

 private:
  struct TKeyEditor {
    std::u16string Section;
    std::u16string Key;
    std::u16string Loaded;
    TControl* Editor = nullptr;
  };
  std::u16string EditorValue(const TKeyEditor& E) const;
  void ClearTabs();

  std::unique_ptr<TfwMemIni> FIni;
  std::unique_ptr<TStringList> SectionData;
  std::vector<std::u16string> FSections;
  std::vector<TKeyEditor> FEditors;
};

// Shows the INI settings editor (settings name aIniName, owned by aOwner) modally over aText and frees
// it. True, with aText the edited text, when the user pressed Save and answered Yes to
// SfwSaveChangesToSystemSettings; otherwise aText is left alone.
bool EditIniTextInSettingsForm(TComponent* aOwner, std::u16string_view aIniName, std::u16string& aText);
// The system settings' editor ("GlobalSystemSettingsForm"): on an accepted edit the settings text takes
// the edited text and is saved where it is kept. The fields are read again only by the next load.
void OpenSystemSettingsFormAndSave(TObject* Sender);

class TfwStaticTableCreationForm : public TfwForm {
 public:
  // "TableCreationForm", 500 wide: the toolbar buttons, the property panel with its eight fields, the
  // tree and the splitter.
  explicit TfwStaticTableCreationForm(TComponent* AOwner);
  ~TfwStaticTableCreationForm() override;
  std::u16string ClassName() const override { return u"TfwStaticTableCreationForm"; }

  const std::u16string& IniStr() const { return FIniStr; }
  // When Value differs from IniStr: the tree is cleared, the nodes of Value loaded and Value kept.
  void SetIniStr(std::u16string_view Value);
  // The node list of the tree, one section per node in tree order: the eight lines of a node and an
  // empty line, every line ended by CR LF.
  std::u16string NodesAsIniText() const;

  // Add Node: a node from the panel's fields. Delete Nodes: the selected nodes go. Update Node: the
  // focused node takes the panel's fields. Each enables Save.
  void AddNodeClick(TObject* Sender);
  void DeleteNodesClick(TObject* Sender);
  void UpdateNodeClick(TObject* Sender);
  // IniStr := NodesAsIniText, Save disabled, then OnSaveClick.
  void SaveClick(TObject* Sender);
  // With Save enabled, a Yes to SfwSaveBeforeClosing saves first; then the window closes.
  void tbCloseClick(TObject* Sender) override;

  TNotifyEvent OnSaveClick;
  TfwVirtualTree* VirtualTree = nullptr;
  TfwLayout* TablePropertiesLayout = nullptr;
  TfwSplitter* Splitter = nullptr;
  TToolButton *tbAddNode = nullptr, *tbDeleteNodes = nullptr, *tbUpdateNode = nullptr, *tbSave = nullptr;

 private:
  void NodeSelected();
  void SetSaveEnabled(bool Value);

  std::u16string FIniStr;
};

}  // namespace kvr
