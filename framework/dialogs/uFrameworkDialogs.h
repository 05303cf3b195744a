// The small input forms of the dialog-form family: text, whole number, date, folder, radio choice and
// zoom, with the height-and-width form (a picture's new size in proportion) and the flow-panel form (a
// legend of coloured panels). Each builds its controls in its constructor; callers set its properties,
// show it modally and read them afterwards. Escape closes each form as its window's close box does.
// GUI thread only.
#pragma once

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwguiblocks.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidirtree.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

// A line (or, Multiline, a page) of text.
class TfwStringInputForm : public TfwDialogForm {
 public:
  explicit TfwStringInputForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwStringInputForm"; }
  // Shows aSuggestion under aCaption modally and answers the text as the form closed.
  std::u16string Execute(const std::u16string& aCaption, const std::u16string& aSuggestion);
  std::u16string EnteredText() const { return memEnteredText->Text(); }
  void SetEnteredText(const std::u16string& Value) { memEnteredText->SetText(Value); }
  bool Multiline() const { return FMultiline; }
  // True: Return makes new lines and the client area is 300 high; false: 50 high, Return is not taken.
  void SetMultiline(bool Value);

  TMemo* memEnteredText = nullptr;
  TfwButton* sbGo = nullptr;

 private:
  bool FMultiline = false;
};

// A whole number; Enter or Go closes it, announcing a value beyond a limit that was set, which is then
// read as that limit.
class TfwSpinEditForm : public TfwDialogForm {
 public:
  explicit TfwSpinEditForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSpinEditForm"; }
  // The spin edit's value rounded to a whole number, ties to even.
  int32_t IntegerValue() const;
  void SetIntegerValue(int32_t Value);
  int32_t MaxValue() const { return FMaxValue; }
  int32_t MinValue() const { return FMinValue; }
  void SetMaxValue(int32_t Value);
  void SetMinValue(int32_t Value);
  // Announces a value beyond a set limit by a timed message, then closes the form.
  void Go();

  TSpinEdit* SpinEdit = nullptr;
  TfwButton* btnGo = nullptr;

 private:
  int32_t FMaxValue = 0;
  int32_t FMinValue = 0;
  bool FMaxSet = false;
  bool FMinSet = false;
};

// A date from a date edit or a month navigator; Enter, a double click on the navigator or Go closes it.
class TfwDatePickerForm : public TfwDialogForm {
 public:
  explicit TfwDatePickerForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDatePickerForm"; }
  // The date edit's date.
  double Date() const { return DateEdit->Date(); }
  // The navigator's date, then the date edit's.
  void SetDate(double Value);

  TDateEdit* DateEdit = nullptr;
  TDateNavigator* Calendar = nullptr;
  TfwButton* sbGo = nullptr;

 private:
  // The day the navigator shows selected.
  double NavigatorDate() const { return Calendar->SelectionStart(); }
  void NavigatorTakes(double Value);
};

// A folder from a tree; OK or Cancel closes it and says which in OKClicked.
class TfwDirectorySelector : public TfwDialogForm {
 public:
  explicit TfwDirectorySelector(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDirectorySelector"; }
  // The memo's text: the folder chosen last.
  std::u16string SelectedPath() const { return fMemo->Text(); }
  // Opens the tree down to Value and shows it in the memo.
  void SetSelectedPath(const std::u16string& Value);

  TDirectoryTree* DirectoryTree = nullptr;
  TMemo* fMemo = nullptr;
  TPanel* fPanel = nullptr;
  TfwButton* btnCancel = nullptr;
  TfwButton* btnGo = nullptr;
  // True when the form was closed by OK; each show starts false, so that closing the window by other
  // means never answers an earlier OK.
  bool OKClicked = false;

 protected:
  void DoShow() override;
};

// One choice of several strings; OK is enabled once the user clicked the group.
class TfwRadioGroupForm : public TfwDialogForm {
 public:
  // Wide layout.
  TfwRadioGroupForm(TComponent* aOwner, const std::vector<std::u16string>& aRadioList);
  // Narrow layout; a list of more than 30 strings is first announced as maybe too long for the screen.
  TfwRadioGroupForm(TComponent* aOwner, const TStrings& aList);
  std::u16string ClassName() const override { return u"TfwRadioGroupForm"; }
  // -1 for none.
  int32_t SelectedItem() const { return RadioGroup->ItemIndex(); }
  void SetSelectedItem(int32_t Value) { RadioGroup->SetItemIndex(Value); }
  // The selected item's text; ERangeError with none selected.
  std::u16string SelectedString() const;

  TfwGlyphButton* btnOK = nullptr;
  TRadioGroup* RadioGroup = nullptr;

 private:
  void Build(const std::vector<std::u16string>& Items, bool Wide);
};

// A new height and width in the proportion of the reference size given through the setters.
class TfwHeightWidthForm : public TfwDialogForm {
 public:
  explicit TfwHeightWidthForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwHeightWidthForm"; }
  // The edit's number; EConvertError for an empty text or one beyond the 32-bit range.
  int32_t SelectedHeight() const;
  int32_t SelectedWidth() const;
  // The edit shows Value, which becomes the reference for the proportion.
  void SetSelectedHeight(int32_t Value);
  void SetSelectedWidth(int32_t Value);

  TButton* btnCancel = nullptr;
  TButton* btnOK = nullptr;
  TLabeledEdit* leHeight = nullptr;
  TLabeledEdit* leWidth = nullptr;
  int32_t RefHeight = 0;
  int32_t RefWidth = 0;

 private:
  // The user changed Source: Target follows in proportion RefTarget / RefSource.
  void KeepProportion(TLabeledEdit& Source, TLabeledEdit& Target, int32_t RefSource, int32_t RefTarget);
  bool FSyncing = false;
};

// Coloured panels in a flow, closed from its title bar.
class TfwFlowPanelForm : public TfwDialogForm {
 public:
  explicit TfwFlowPanelForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwFlowPanelForm"; }
  // A new panel owned by the form, next in the flow.
  virtual TPanel* AddPanel(const std::u16string& aCaption, TColor aColor, int32_t aHeight, int32_t aWidth);

  TFlowPanel* FlowPanel = nullptr;
};

// A zoom percentage on a track bar and a spin edit kept in step; Enter in the edit or OK closes it.
class TfwZoomTrackBarForm : public TfwDialogForm {
 public:
  explicit TfwZoomTrackBarForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwZoomTrackBarForm"; }
  int32_t MaxZoom() const { return FMaxZoom; }
  int32_t MinZoom() const { return FMinZoom; }
  void SetMaxZoom(int32_t Value);
  void SetMinZoom(int32_t Value);
  int32_t ZoomPosition() const { return ZoomTrackBar->Position(); }
  void SetZoomPosition(int32_t Value) { ZoomTrackBar->SetPosition(Value); }

  TfwGlyphButton* btnOK = nullptr;
  TPanel* HolderPanel = nullptr;
  TSpinEdit* ZoomValueEdit = nullptr;
  TTrackBar* ZoomTrackBar = nullptr;

 private:
  // Brings the caption, the track bar and the spin edit in step with Sender's value.
  void Sync(TObject* Sender);
  int32_t FMaxZoom = 0;
  int32_t FMinZoom = 0;
};

// The unit's start and end: write "uFrameworkDialogs Initialization" and "uFrameworkDialogs
// Finalization".
void FrameworkDialogsInitialization();
void FrameworkDialogsFinalization();

}  // namespace kvr
