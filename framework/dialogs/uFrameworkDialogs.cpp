/*
 * Builds small dialogs in code: text, whole number, date, directory, radio choice, height and
 * width, a flow of panels and a zoom bar. Each constructor places its controls, wires their events
 * and ends with the shared Escape handling. A caller sets the starting values, runs the form and
 * then reads the result from the form, whose controls keep their state after closing. Where two
 * controls show the same or a dependent value, their handlers update each other, with a guard or a
 * comparison that stops the echo.
 */
#include "framework/dialogs/uFrameworkDialogs.h"

#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <cmath>

namespace kvr {

namespace {

const TAnchors AllAnchors{akLeft, akTop, akRight, akBottom};

// Escape closes the form the way its close box does; OtherKey sees every other key first.
void CloseOnEscape(TCustomForm& Form, TKeyEvent OtherKey = {}) {
  // Key preview hands keys to the form before the focused control; without it, Escape typed into
  // an edit would not reach this handler.
  Form.SetKeyPreview(true);
  // Takes the place of any OnKeyDown set before, so a form with keys of its own must pass them as
  // OtherKey. Form is captured by reference, which holds because the handler belongs to that form.
  Form.OnKeyDown = [&Form, OtherKey = std::move(OtherKey)](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    if (Key == VK_ESCAPE) {
      // Zero marks the key as handled, so that the focused control does not act on it as well.
      Key = 0;
      Form.Close();
      return;
    }
    if (OtherKey) OtherKey(Sender, Key, Shift);
  };
}

// An empty name keeps the control's typeface, while size and style are replaced in every case;
// without a Style argument the text becomes plain.
void SetFont(TFont& Font, const std::u16string& Name, int32_t Size, TFontStyles Style = {}) {
  if (!Name.empty()) Font.SetName(Name);
  Font.SetSize(Size);
  Font.SetStyle(Style);
}

// The edit's text as an integer, raising the conversion error for an empty or out-of-range text.
int32_t EditInteger(const TEdit& Edit) { return StrToInt(Edit.Text()); }

}  // namespace

// ---- TfwStringInputForm ----

TfwStringInputForm::TfwStringInputForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetCaption(u"Data Entry:");
  SetBorderStyle(bsSizeToolWin);
  SetClientHeight(70);
  SetClientWidth(680);
  memEnteredText = Place<TMemo>(this, 10, 10, 570, 40);
  memEnteredText->SetTabOrder(0);
  SetFont(memEnteredText->Font(), u"", 14);
  memEnteredText->SetAnchors(AllAnchors);
  // The memo spans 10 to 580, so the button starts at 590 and ends at 670, which leaves 10 pixels
  // on either side in the 680 wide client area.
  sbGo = Place<TfwButton>(this, memEnteredText->Width() + 20, 10, 80, 30);
  sbGo->SetAnchors({akTop, akRight});
  sbGo->SetCaption(u"&Go");
  sbGo->SetTabOrder(1);
  sbGo->OnClick = [this](TObject*) { Close(); };
  memEnteredText->SetWantReturns(false);
  // A single line takes no Return: the editor would otherwise break the line itself.
  memEnteredText->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN && !FMultiline) Key = 0;
  };
  CloseOnEscape(*this);
}

// Answers the text standing in the editor when the modal run ends, whichever way it ended: Escape
// does not bring aSuggestion back.
std::u16string TfwStringInputForm::Execute(const std::u16string& aCaption, const std::u16string& aSuggestion) {
  SetCaption(aCaption);
  SetEnteredText(aSuggestion);
  ShowModal();
  return EnteredText();
}

// Three things change together: the flag that makes the key handler drop Return, the editor's own
// treatment of Return, and the height. Changing only one of the first two would leave Return
// blocked by the other.
void TfwStringInputForm::SetMultiline(bool Value) {
  FMultiline = Value;
  memEnteredText->SetWantReturns(Value);
  SetClientHeight(Value ? 300 : 50);
}

// ---- TfwSpinEditForm ----

TfwSpinEditForm::TfwSpinEditForm(TComponent* AOwner) : TfwDialogForm(AOwner) {
  SetBounds(322, 107, Width(), Height());
  SetBorderStyle(bsSizeable);
  SetCaption(u"Pick a whole number");
  SetHint(u"Use up & down arrow keys to select & [Enter] to close");
  SetClientWidth(190);
  SetClientHeight(102);
  SpinEdit = Place<TSpinEdit>(this, 4, 6, 100, 29);
  SpinEdit->SetIncrement(1);
  SpinEdit->SetValue(1);
  SetFont(SpinEdit->Font(), u"", 14);
  SpinEdit->SetTabOrder(0);
  SpinEdit->SetShowHint(true);
  SpinEdit->SetAnchors({akLeft, akTop, akRight});
  btnGo = Place<TfwButton>(this, 114, 6, 60, 30);
  btnGo->SetTabOrder(1);
  btnGo->SetAnchors({akTop, akRight});
  btnGo->OnClick = [this](TObject*) { Go(); };
  // Enter on the form or on the spin edit: the form sees the spin edit's keys first.
  CloseOnEscape(*this, [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key != VK_RETURN) return;
    Key = 0;
    Go();
  });
}

// An edit holding 2.5 gives 2, and 3.5 gives 4.
int32_t TfwSpinEditForm::IntegerValue() const {
  // nearbyint rounds in the default mode, to nearest with ties to even.
  return static_cast<int32_t>(std::nearbyint(SpinEdit->NumberValue()));
}

void TfwSpinEditForm::SetIntegerValue(int32_t Value) { SpinEdit->SetValue(Value); }

void TfwSpinEditForm::SetMaxValue(int32_t Value) {
  FMaxValue = Value;
  // A flag of its own is needed because every integer, 0 included, is a possible limit.
  FMaxSet = true;
  SpinEdit->SetMaxValue(Value);
}

void TfwSpinEditForm::SetMinValue(int32_t Value) {
  FMinValue = Value;
  FMinSet = true;
  SpinEdit->SetMinValue(Value);
}

// Serves both the button and Enter. With a maximum of 10 and a value of 12 the text reads "12
// exceeds maximum allowed (10), 10 returned ...". The timed message holds the call, so the form
// closes only after it has gone.
void TfwSpinEditForm::Go() {
  const int32_t Value = IntegerValue();
  // Only a limit that was set is announced: an unset one is no limit of the spin edit either.
  if (FMaxSet && Value > FMaxValue) {
    ShowTimedMessageFmt(u"%d exceeds maximum allowed (%d), %d returned ...", Value, FMaxValue, FMaxValue);
  } else if (FMinSet && Value < FMinValue) {
    ShowTimedMessageFmt(u"%d below minimum allowed (%d), %d returned ...", Value, FMinValue, FMinValue);
  }
  Close();
}

// ---- TfwDatePickerForm ----

TfwDatePickerForm::TfwDatePickerForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetCaption(u"Date Picker");
  DateEdit = Place<TDateEdit>(this, 4, 4, 189, 21);
  DateEdit->SetHint(u"Type in date & press [ENTER] to return to main program");
  DateEdit->SetShowHint(true);
  DateEdit->SetTabOrder(0);
  Calendar = Place<TDateNavigator>(this, 4, 38, 225, 203);
  Calendar->SetHint(u"Press [Enter], or [DoubleClick] on a date to close this window");
  SetFont(Calendar->Font(), u"", 10);
  Calendar->SetShowHint(true);
  Calendar->OnDblClick = [this](TObject*) { Close(); };
  // If this raises the edit's OnChange, the comparison there finds equal dates and the exchange
  // ends.
  Calendar->OnClick = [this](TObject*) { DateEdit->SetDate(NavigatorDate()); };
  DateEdit->OnChange = [this](TObject*) {
    // Typing moves the navigator only when the dates differ; without the test the two controls
    // could keep setting each other.
    if (DateEdit->Date() != NavigatorDate()) NavigatorTakes(DateEdit->Date());
  };
  sbGo = Place<TfwButton>(this, 200, 4, 40, 30);
  sbGo->SetTabOrder(1);
  sbGo->OnClick = [this](TObject*) { Close(); };
  SetClientHeight(245);
  // 225 + 18 gives 243, which just takes in the Go button ending at 240.
  SetClientWidth(Calendar->Width() + 18);
  // Enter closes the form from the date edit and the navigator alike.
  CloseOnEscape(*this, [this](TObject*, uint16_t& Key, TShiftState) {
    // Enter on the Go button is left to the button, which closes the form through its own click.
    if (Key != VK_RETURN || ActiveControl() == sbGo) return;
    Key = 0;
    Close();
  });
}

// The selection is set to a range of one day along with the date, so that the marked day moves too
// and no earlier range remains.
void TfwDatePickerForm::NavigatorTakes(double Value) {
  Calendar->SetDate(Value);
  Calendar->SetSelection(Value, Value);
}

// The navigator goes first: when the edit then reports its change, both dates already agree and
// the navigator is not set a second time.
void TfwDatePickerForm::SetDate(double Value) {
  NavigatorTakes(Value);
  DateEdit->SetDate(Value);
}

// ---- TfwDirectorySelector ----

TfwDirectorySelector::TfwDirectorySelector(TComponent* aOwner) : TfwDialogForm(aOwner) {
  // The height follows the screen: 1080 pixels give a form 880 high.
  SetBounds(Left(), Top(), 400, Screen().Height() - 200);
  fPanel = Place<TPanel>(this, 0, 0, ClientWidth(), 50);
  fPanel->SetAlign(alTop);
  fPanel->SetBevelOuter(bvNone);
  fPanel->SetCaption(u"  Directory Selector ");
  SetFont(fPanel->Font(), u"Trebuchet MS", 14);
  fPanel->SetColor(Color());
  fPanel->SetTabStop(false);
  btnCancel = Place<TfwButton>(fPanel, 220, 12, 70, 30);
  btnCancel->SetCaption(u"C&ancel");
  btnCancel->OnClick = [this](TObject*) {
    // The outcome is reported through OKClicked rather than a modal result, so both buttons set it
    // before closing.
    OKClicked = false;
    Close();
  };
  btnGo = Place<TfwButton>(fPanel, 295, 12, 70, 30);
  btnGo->OnClick = [this](TObject*) {
    OKClicked = true;
    Close();
  };
  fMemo = Place<TMemo>(this, 0, 0, ClientWidth(), 46);
  fMemo->SetAlign(alBottom);
  fMemo->SetColor(Color());
  SetFont(fMemo->Font(), u"", 10);
  DirectoryTree = Place<TDirectoryTree>(this, 0, 0, ClientWidth(), 100);
  DirectoryTree->SetAlign(alClient);
  SetFont(DirectoryTree->Font(), u"", 10);
  // The memo follows the tree; no handler set here carries text typed into the memo back to the
  // tree.
  DirectoryTree->OnChange = [this](TObject*) { fMemo->SetText(DirectoryTree->SelectedPath()); };
  // The tree is first in the tab order, the memo next; the panel's buttons follow.
  DirectoryTree->SetTabOrder(0);
  fMemo->SetTabOrder(1);
  CloseOnEscape(*this);
}

void TfwDirectorySelector::DoShow() {
  // The form may be shown repeatedly. Clearing the flag on every show keeps an earlier Go from
  // being read as the answer to a run that ended with Escape or the frame.
  OKClicked = false;
  TfwDialogForm::DoShow();
}

void TfwDirectorySelector::SetSelectedPath(const std::u16string& Value) {
  DirectoryTree->SetSelectedPath(Value);
  // Written directly, so that the memo shows the path even if the tree raises no OnChange for it.
  fMemo->SetText(Value);
}

// ---- TfwRadioGroupForm ----

TfwRadioGroupForm::TfwRadioGroupForm(TComponent* aOwner, const std::vector<std::u16string>& aRadioList)
    : TfwDialogForm(aOwner) {
  Build(aRadioList, true);
}

TfwRadioGroupForm::TfwRadioGroupForm(TComponent* aOwner, const TStrings& aList) : TfwDialogForm(aOwner) {
  // Only a warning: the form is built with all the items regardless. With 31 items the group is
  // already 31 × 25 + 25 = 800 pixels high.
  if (aList.Count() > 30) {
    ShowMessage(u"The list being used for selection is very long, all the items may not fit on the screen");
  }
  std::vector<std::u16string> Items;
  for (int32_t I = 0; I < aList.Count(); ++I) Items.push_back(aList.Strings(I));
  Build(Items, false);
}

// Shared by both constructors; Wide moves the group's width and the button's position together.
// The height grows by 25 pixels an item: 4 items give a group of 125 and a client area of 150.
void TfwRadioGroupForm::Build(const std::vector<std::u16string>& Items, bool Wide) {
  SetWidth(Wide ? 650 : 350);
  const int32_t GroupHeight = static_cast<int32_t>(Items.size()) * 25 + 25;
  RadioGroup = Place<TRadioGroup>(this, 8, 8, Wide ? 530 : 230, GroupHeight);
  RadioGroup->SetCaption(u"Please select a choice:");
  SetFont(RadioGroup->Font(), u"Tahoma", 10);
  for (const std::u16string& Item : Items) RadioGroup->Items().Add(Item);
  // Must follow the adding of the items, since the index refers to them. It gives SelectedString
  // an item to read even if the user never picks one.
  RadioGroup->SetItemIndex(0);
  RadioGroup->SetTabOrder(0);
  btnOK = Place<TfwGlyphButton>(this, Wide ? 550 : 250, 11, 80, 40);
  btnOK->SetCaption(u"&OK");
  SetFont(btnOK->Font(), u"Tahoma", 8, TFontStyles{fsBold});
  btnOK->SetTabOrder(1);
  // OK waits for a click on the group. The handler that enables it is attached after the first
  // item was preselected, so the preselection does not count as a choice.
  btnOK->SetEnabled(false);
  btnOK->OnClick = [this](TObject*) { Close(); };
  RadioGroup->OnClick = [this](TObject*) { btnOK->SetEnabled(true); };
  SetClientHeight(GroupHeight + 25);
  CloseOnEscape(*this);
}

// Passes the index on unchecked, so an item must be selected. After Escape without a pick it
// answers the preselected first item.
std::u16string TfwRadioGroupForm::SelectedString() const {
  return RadioGroup->Items().Strings(RadioGroup->ItemIndex());
}

// ---- TfwHeightWidthForm ----

TfwHeightWidthForm::TfwHeightWidthForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetBounds(Left(), Top(), 310, 160);
  leHeight = Place<TLabeledEdit>(this, 12, 28, 120, 21);
  leHeight->EditLabel()->SetCaption(u"Height");
  leHeight->SetTabOrder(0);
  leWidth = Place<TLabeledEdit>(this, 13, 74, 120, 21);
  leWidth->EditLabel()->SetCaption(u"Width");
  leWidth->SetTabOrder(1);
  btnOK = Place<TButton>(this, 211, 9, 75, 25);
  btnOK->SetCaption(u"OK");
  // A button with a modal result ends the modal run by itself, which is why OK and Cancel have no
  // click handler.
  btnOK->SetModalResult(mrOk);
  btnOK->SetTabOrder(2);
  btnCancel = Place<TButton>(this, 211, 40, 75, 25);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetTabOrder(3);
  for (TLabeledEdit* Edit : {leHeight, leWidth}) {
    Edit->PlaceLabel();
    // Digits only.
    Edit->OnKeyPress = [](TObject*, char16_t& Key) {
      if (Key < u'0' || Key > u'9') Key = 0;
    };
  }
  // Each edit passes itself and its own reference first, so one routine serves both directions.
  // The references are read at the time of the change, so sizes set after construction count.
  leHeight->OnChange = [this](TObject*) { KeepProportion(*leHeight, *leWidth, RefHeight, RefWidth); };
  leWidth->OnChange = [this](TObject*) { KeepProportion(*leWidth, *leHeight, RefWidth, RefHeight); };
  CloseOnEscape(*this);
}

// Computes Target = Source × RefTarget / RefSource. With a reference of 400 high and 300 wide,
// typing a height of 200 gives 200 × 300 / 400 = 150. An empty, zero or unparsable text leaves the
// other edit alone, and so does a reference not above zero, which also rules out dividing by zero.
void TfwHeightWidthForm::KeepProportion(TLabeledEdit& Source, TLabeledEdit& Target, int32_t RefSource,
                                        int32_t RefTarget) {
  if (FSyncing) return;
  int32_t Value = 0;
  // A text that is no 32-bit number is left for the getters to refuse.
  if (!TryStrToInt(Source.Text(), Value) || Value <= 0 || RefSource <= 0) return;
  // The product is a 32-bit integer that wraps; the quotient is real.
  const auto Product = static_cast<int32_t>(static_cast<uint32_t>(Value) * static_cast<uint32_t>(RefTarget));
  // The fraction is cut off: a height of 101 gives 75.75 and so a width of 75.
  const double Proportional = std::trunc(static_cast<double>(Product) / RefSource);
  // Writing the target raises its own OnChange. Unguarded, the width of 75 would be computed back
  // to a height of 75 × 400 / 300 = 100 and replace the 101 the user is typing.
  FSyncing = true;
  Target.SetText(IntToStr(static_cast<int64_t>(Proportional)));
  FSyncing = false;
}

int32_t TfwHeightWidthForm::SelectedHeight() const { return EditInteger(*leHeight); }
int32_t TfwHeightWidthForm::SelectedWidth() const { return EditInteger(*leWidth); }

// Sets the starting height and the reference for the ratio. The guard keeps the width from being
// recomputed, so a caller can set height and width one after the other, in either order, and both
// stay as given.
void TfwHeightWidthForm::SetSelectedHeight(int32_t Value) {
  FSyncing = true;
  leHeight->SetText(IntToStr(Value));
  FSyncing = false;
  RefHeight = Value;
}

void TfwHeightWidthForm::SetSelectedWidth(int32_t Value) {
  FSyncing = true;
  leWidth->SetText(IntToStr(Value));
  FSyncing = false;
  RefWidth = Value;
}

// ---- TfwFlowPanelForm ----

TfwFlowPanelForm::TfwFlowPanelForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  FlowPanel = Place<TFlowPanel>(this, 0, 0, ClientWidth(), ClientHeight());
  FlowPanel->SetAlign(alClient);
  FlowPanel->SetCaption(u"");
  FlowPanel->SetColor(Color());
  // With just the system menu, the frame offers no minimize or maximize button.
  SetBorderIcons(TBorderIcons{biSystemMenu});
  CloseOnEscape(*this);
}

// The form owns the new panel, so the caller must not free it; the flow panel is its parent and
// arranges it. Mind the order of the arguments: height comes before width here, the reverse of
// SetBounds.
TPanel* TfwFlowPanelForm::AddPanel(const std::u16string& aCaption, TColor aColor, int32_t aHeight, int32_t aWidth) {
  auto* Panel = Make<TPanel>(this);
  Panel->SetParent(FlowPanel);
  Panel->SetCaption(aCaption);
  Panel->SetColor(aColor);
  // Only the size counts, as a flow panel positions its children itself.
  Panel->SetBounds(0, 0, aWidth, aHeight);
  return Panel;
}

// ---- TfwZoomTrackBarForm ----

TfwZoomTrackBarForm::TfwZoomTrackBarForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetClientWidth(350);
  SetClientHeight(120);
  ZoomTrackBar = Place<TTrackBar>(this, 0, 0, ClientWidth(), ClientHeight());
  ZoomTrackBar->SetName(u"ZoomTrackBar");
  ZoomTrackBar->SetAlign(alClient);
  ZoomTrackBar->SetTabOrder(0);
  HolderPanel = Place<TPanel>(this, 0, 0, ClientWidth(), 40);
  HolderPanel->SetCaption(u"");
  HolderPanel->SetAlign(alBottom);
  ZoomValueEdit = Place<TSpinEdit>(HolderPanel, 8, 8, 80, 24);
  ZoomValueEdit->SetIncrement(1);
  btnOK = Place<TfwGlyphButton>(HolderPanel, ClientWidth() - 110, 4, 100, 32);
  btnOK->SetCaption(u"OK");
  btnOK->SetAnchors({akTop, akRight});
  btnOK->SetDefault(true);
  btnOK->SetToolbarGlyph(78);
  btnOK->OnClick = [this](TObject*) { Close(); };
  ZoomTrackBar->OnChange = [this](TObject* Sender) { Sync(Sender); };
  ZoomValueEdit->OnClick = [this](TObject* Sender) { Sync(Sender); };
  // Enter takes the typed value and closes. Other keys do not sync: the edit's value read while the
  // user types is the half-typed text, which the track bar would hold to its limits and write back.
  ZoomValueEdit->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState) {
    if (Key != VK_RETURN) return;
    // Has to come before Close, so that the caller finds the typed value in the track bar too.
    Sync(Sender);
    Key = 0;
    Close();
  };
  // Caption and edit start from the track bar's position, so that all three agree before the first
  // change.
  SetCaption(FormatValues(u"Zoom at %d%%", ZoomTrackBar->Position()));
  ZoomValueEdit->SetValue(ZoomTrackBar->Position());
  CloseOnEscape(*this);
}

void TfwZoomTrackBarForm::SetMaxZoom(int32_t Value) {
  FMaxZoom = Value;
  // Limits go to the track bar alone. The edit gets none of its own and is brought within them by
  // Sync.
  ZoomTrackBar->SetMax(Value);
}

void TfwZoomTrackBarForm::SetMinZoom(int32_t Value) {
  FMinZoom = Value;
  ZoomTrackBar->SetMin(Value);
}

// Carries a change from the control that sent it to the other one and to the caption. Setting the
// other control may raise its event and enter this method again; that ends once both hold the same
// value.
void TfwZoomTrackBarForm::Sync(TObject* Sender) {
  if (Sender == ZoomValueEdit) {
    // Decimals are cut, not rounded: 99.9 becomes 99.
    const auto Value = static_cast<int32_t>(std::trunc(ZoomValueEdit->NumberValue()));
    SetCaption(FormatValues(u"Zoom at %d%%", Value));
    ZoomTrackBar->SetPosition(Value);
  } else if (Sender == ZoomTrackBar) {
    SetCaption(FormatValues(u"Zoom at %d%%", ZoomTrackBar->Position()));
    ZoomValueEdit->SetValue(ZoomTrackBar->Position());
  }
  // The track bar has the last word: with a maximum of 200, typing 250 leaves the bar at 200, and
  // this line writes 200 back into the edit. The comparison avoids a needless write that could
  // raise events.
  if (ZoomValueEdit->Value() != ZoomTrackBar->Position()) ZoomValueEdit->SetValue(ZoomTrackBar->Position());
}

// ---- the unit ----

void FrameworkDialogsInitialization() { DebuggerOutput(u"uFrameworkDialogs Initialization"); }
// Writes a trace and nothing else: this code keeps no form at namespace level that would have to
// be released here.
void FrameworkDialogsFinalization() { DebuggerOutput(u"uFrameworkDialogs Finalization"); }

}  // namespace kvr
