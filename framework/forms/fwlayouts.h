// The framework's base data-entry layout: a layout control filled with one item per editor at run time,
// finding, hiding, replacing and restyling editors by field name, with a popup menu for customising and
// saving the arrangement, and the arrangement stored together with the settings of the saveable editors
// inside it. GUI thread only.
//
// Stored settings text: the layout control's arrangement text (its marker line first, see
// platform/ui/layout/uilayouttext.cpp), followed by the INI sections of the saveable editors. The INI
// reader drops lines before the first section, and arrangement lines never start with '[', so the text
// splits back at the first line that starts with '['.
#pragma once

#include "framework/data/fwmemini.h"
#include "platform/ui/layout/uilayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwPopupMenu;
class TMenuItem;

class TfwBaseLayout : public TLayoutControl, public ISaveable {
 public:
  // Named "DataLayout" + IniName, IniName being aIniName without blanks and punctuation; the font size
  // is the program's GUIFontSize; saving allowed.
  TfwBaseLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TfwBaseLayout() override;
  std::u16string ClassName() const override { return u"TfwBaseLayout"; }

  // ISaveable: the editors' settings text (the INI part of the stored text).
  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // Reads the stored text (the Resources row SaveID when at least 1, else the settings entry "DataLayout"
  // + IniName / "LayoutSettings" for everybody; the file <documents>/<IniName>.ini while not connected),
  // applies the arrangement in it, restyles to GUIFontSize and hands the text to the saveable editors.
  void LoadSettings() override;
  // Stores the arrangement and the editors' settings where LoadSettings reads them; a frozen layout
  // says "Unable to save, this layout has been frozen." and stores nothing.
  void SaveSettings() override;

  // The whole stored form: the arrangement text followed by Ini's sections.
  std::u16string SettingsText() const;
  // The text that a disconnected layout reads and writes.
  std::u16string LocalFileName() const;

  // One item per control, named "Item" + the control's name; with aCreateGroup inside a group of its
  // own. nullptr is ignored.
  void AddControl(TControl* aControl, bool aShowCaption, bool aCreateGroup);
  // A top label "LayoutTopControl" in the item "ItemTopControl", across the top.
  virtual void AddTopControl(const std::u16string& aText);
  // A sizeable group "Group" + N holding one item "Item" + N, N being aControlName (or aCaption when
  // that is blank) without blanks and punctuation.
  virtual void AddGroupedControl(TControl* aControl, const std::u16string& aCaption, const std::u16string& aControlName);
  // A bold title panel of aFontSize points, 3 × aFontSize − aFontSize div 4 high; answers it.
  TPanel* AddTitle(const std::u16string& aTitle, int32_t aFontSize);
  // A button in the group aGroupName + "Group" (made under the root when missing).
  void AddButtonControl(const std::u16string& aGroupName, int32_t aImageIndex, TNotifyEvent aOnClick,
                        const std::u16string& aHint);
  void AddSplitter(bool aHorizontal);
  // Updates the top label's text, when there is one.
  void UpdateTopControlWithValue(const std::u16string& aText);

  // The first item named "Item" + aFieldName, and its control; nullptr when none.
  TLayoutItem* FindItemByFieldName(std::u16string_view aFieldName) const;
  TControl* FindControlByFieldName(std::u16string_view aFieldName) const;
  void HideItemByFieldName(std::u16string_view aFieldName);
  // Puts aControl into every item of the field, freeing the controls they held; false (aControl left
  // without a parent, nothing freed) when there is no such item.
  bool SubstituteControl(TControl* aControl, std::u16string_view aFieldName);
  // Makes the field's editor read-only when it is an editor with a read-only switch.
  virtual void ChangeControlReadOnly(std::u16string_view aFieldName);
  void ChangeFontBold(std::u16string_view aFieldName);
  // Font size 12.
  void ChangeFontLarge(std::u16string_view aFieldName);

  // Frees every control and item.
  void ClearAll();
  // Focuses the control of the visible, enabled item tagged 1.
  void FocusFirstControl();
  // Every held control to font size aFontSize and colour aColor; some classes also get a height.
  void RestyleLayout(int32_t aFontSize, TColor aColor);
  void ControlsLoadSettings();
  void ControlsSaveSettings();

  int32_t FontSize() const { return FFontSize; }
  void SetFontSize(int32_t Value);

  TfwPopupMenu* LayoutMenu() const { return FMenu; }
  TMenuItem* SaveThisLookItem() const { return miSaveThisLook; }

  // False freezes the arrangement: no customising, no saving.
  bool AllowSaveSettings = true;
  std::u16string IniName;
  // At least 1: the Resources row whose ObjectProperties holds the stored text.
  int32_t SaveID = 0;

 protected:
  virtual void CreateGUI();

 private:
  void MenuPopup();
  void ApplyStoredText(const std::u16string& Text);

  int32_t FFontSize = 0;
  std::unique_ptr<TfwMemIni> FIni;
  TfwPopupMenu* FMenu = nullptr;
  TMenuItem* miCustomize = nullptr;
  TMenuItem* miSaveThisLook = nullptr;
};

}  // namespace kvr
