// The pop-out windows: TfwHolderForm takes one control of another window into a window of its own,
// TfwTabSheetHolderForm takes tab sheets of a framework page control; closing either puts what it
// holds back where it came from. The sheet holder is made by the page control through the class
// registry (RegisterHolderFormClasses). GUI thread only.
#pragma once

#include "framework/dialogs/fwpagecontrol.h"
#include "framework/shell/uForms.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TfwHeldSheets;

class TfwHolderForm : public TfwForm {
 public:
  TfwHolderForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwHolderForm() override;
  std::u16string ClassName() const override { return u"TfwHolderForm"; }

  // The held control (not owned), nullptr when none; cleared when it is freed or given back.
  TWinControl* Control() const { return FControl; }
  // Remembers aControl's height, width, parent and alignment, then makes this window its parent with
  // the control filling it. A control held before is given back first.
  void SetControl(TWinControl* aControl);
  // SetControl, then shows the window (not modal).
  void PopOut(TWinControl* aControl);
  // Gives the held control back its alignment, width, height and parent, in this order (a control whose
  // former parent was freed meanwhile stays here), then saves the window's settings as every framework
  // window does. Never refuses.
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  TAlign OriginalAlign = alNone;
  int32_t OriginalHeight = 0;
  TWinControl* OriginalParent = nullptr;
  int32_t OriginalWidth = 0;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ReturnControl();
  TWinControl* FControl = nullptr;
};

class TfwTabSheetHolderForm : public TfwForm, public IfwTabSheetHolder {
 public:
  TfwTabSheetHolderForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwTabSheetHolderForm"; }

  // The settings name becomes aName without blanks and punctuation, as the constructor's.
  void SetSettingsName(std::u16string_view aName) override;
  // Takes aSheet into the window's page control as its active page, remembering its page control (the
  // first time) and aPageIndex there; the caption becomes the captions of all held sheets, each
  // followed by one blank, in the order added.
  void Add(TfwTabSheet* aSheet, int32_t aPageIndex) override;
  // Puts every held sheet back into the page control it came from at its former index (0 when that is
  // no longer an index there), the last one added first so that each index means what it meant when
  // the sheet was taken; each becomes the active page there in the order added. Then saves the
  // window's settings. Never refuses.
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  // Client-aligned, coloured tabs; owned by the window.
  TfwPageControl* PageControl = nullptr;
  // The held sheets in the order added (not owning them).
  TfwHeldSheets* TabsList = nullptr;
};

// Registers TfwTabSheetHolderForm under the page control's pop-out class name.
void RegisterHolderFormClasses();

}  // namespace kvr
