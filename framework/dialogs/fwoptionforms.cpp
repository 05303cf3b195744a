/*
 * Builds four small input forms in code and hands their control contents back as plain values.
 * File-local helpers place labels, buttons and spin edits at fixed coordinates. The link form
 * creates its controls in CreateGUI, the other three in their constructors, and the accessors work
 * directly on those controls, so the controls must exist first. Apart from the table dialog's
 * cancel flag no result is stored: a getter answers what its control holds at the moment of the
 * call.
 */
#include "framework/dialogs/fwoptionforms.h"

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwguiblocks.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

TLabel* OptionLabel(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                    const std::u16string& Caption) {
  auto* Label = Place<TLabel>(Parent, Left, Top, Width, Height);
  // Auto-sizing goes off before the caption is set, so that the text cannot change the width and
  // height passed in.
  Label->SetAutoSize(false);
  Label->SetCaption(Caption);
  return Label;
}

TButton* OptionButton(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                      const std::u16string& Caption) {
  auto* Button = Place<TButton>(Parent, Left, Top, Width, Height);
  Button->SetCaption(Caption);
  return Button;
}

// Gives the table dialog's three spins a common column and size, and one upper limit of 100 for
// the two counts and the percentage alike.
TSpinEdit* TableSpin(TWinControl* Parent, int32_t Top, int32_t Value) {
  auto* Spin = Place<TSpinEdit>(Parent, 169, Top, 54, 26);
  Spin->SetMaxValue(100);
  Spin->SetValue(Value);
  return Spin;
}

}  // namespace

// ---- TfwWebLinkForm ----

void TfwWebLinkForm::CreateGUI() {
  // The edits are null until this method has run, so the text and address accessors must not be
  // called earlier.
  TfwBaseInputForm::CreateGUI();
  SetHeight(240);
  SetWidth(560);
  lbText = OptionLabel(this, 12, 26, 88, 16, u"Text to display:");
  edtText = Place<TEdit>(this, 116, 24, 304, 24);
  lbURL = OptionLabel(this, 12, 66, 88, 16, u"WebLink / URL:");
  edtURL = Place<TEdit>(this, 116, 64, 304, 24);
  btnOK = OptionButton(this, 456, 8, 75, 25, u"OK");
  // A button with a modal result ends a modal show by itself, so neither button needs a click
  // handler; the caller tells OK from Cancel by what ShowModal returns.
  btnOK->SetModalResult(mrOk);
  btnCancel = OptionButton(this, 456, 39, 75, 25, u"Cancel");
  btnCancel->SetModalResult(mrCancel);
  edtText->SetTabOrder(0);
  edtURL->SetTabOrder(1);
  btnOK->SetTabOrder(2);
  btnCancel->SetTabOrder(3);
}

std::u16string TfwWebLinkForm::URLLinkDescription() const { return edtText->Text(); }
void TfwWebLinkForm::SetURLLinkDescription(const std::u16string& Value) { edtText->SetText(Value); }
std::u16string TfwWebLinkForm::URL() const { return edtURL->Text(); }
void TfwWebLinkForm::SetURL(const std::u16string& Value) { edtURL->SetText(Value); }

std::u16string TfwWebLinkForm::LinkHTML() const {
  const std::u16string Text = URLLinkDescription(), Address = URL();
  // The test is for empty text, not blank text: a single space counts as filled in and still
  // yields a link.
  if (Text.empty() || Address.empty()) return {};
  // Each value is escaped before it is joined to the markup; escaping the finished string would
  // escape the link's own tags as well.
  return u"<a href=\"" + HtmlEscape(Address) + u"\">" + HtmlEscape(Text) + u"</a><p>&nbsp;</p>";
}

// ---- TfwHTMLTableDialog ----

TfwHTMLTableDialog::TfwHTMLTableDialog(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetClientWidth(400);
  SetClientHeight(180);
  Font().SetSize(11);
  imgQuorraLogo()->SetVisible(false);
  SetCaption(u"HTML Table Settings Form");
  spnRowCount = TableSpin(this, 18, 2);
  spnColCount = TableSpin(this, 55, 2);
  spnTableWidth = TableSpin(this, 93, 90);
  cbIncludeHeader = Place<TCheckBox>(this, 16, 132, 188, 17);
  cbIncludeHeader->SetCaption(u"Show Table Header Row");
  lblRowCount = OptionLabel(this, 14, 22, 75, 18, u"Row Count:");
  lblColCount = OptionLabel(this, 14, 60, 96, 18, u"Column Count:");
  lblTableWidthPercent = OptionLabel(this, 14, 95, 137, 18, u"Table Width Percent:");
  btnOK = OptionButton(this, 262, 16, 120, 40, u"OK");
  btnCancel = OptionButton(this, 262, 64, 120, 40, u"Cancel");
  // Both buttons share this handler and are told apart by caption, so changing the Cancel caption
  // means changing this comparison too. No modal result is set here; the outcome is read from
  // UserCancelled.
  const TNotifyEvent Clicked = [this](TObject* Sender) {
    if (static_cast<TButton*>(Sender)->Caption() == u"Cancel") UserCancelled = true;
    Close();
  };
  btnOK->OnClick = Clicked;
  btnCancel->OnClick = Clicked;
  spnRowCount->SetTabOrder(0);
  spnColCount->SetTabOrder(1);
  spnTableWidth->SetTabOrder(2);
  cbIncludeHeader->SetTabOrder(3);
  btnOK->SetTabOrder(4);
  btnCancel->SetTabOrder(5);
}

// The flag is cleared before the inherited show logic runs, so a dialog shown again after Cancel
// does not report the earlier cancellation.
void TfwHTMLTableDialog::DoShow() {
  UserCancelled = false;
  TfwBaseInputForm::DoShow();
}

int32_t TfwHTMLTableDialog::TableHeaderCount() const { return cbIncludeHeader->Checked() ? 1 : 0; }
int32_t TfwHTMLTableDialog::TableRowCount() const { return spnColCount->Value(); }
int32_t TfwHTMLTableDialog::TableColCount() const { return spnRowCount->Value(); }
int32_t TfwHTMLTableDialog::TableWidth() const { return spnTableWidth->Value(); }

// ---- TfwSpreadSheetOptions ----

TfwSpreadSheetOptions::TfwSpreadSheetOptions(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  Font().SetSize(11);
  SetCaption(u"Excel Spreadsheet Export Options");
  SetClientWidth(350);
  SetClientHeight(241);
  Label1 = OptionLabel(this, 4, 8, 342, 89,
                       u"Save Options:  Set the number of rows or columns which are frozen in place, so that when the "
                       u"user moves around the spreadsheet these cells remain visible.");
  Label1->SetWordWrap(true);
  Label1->SetAnchors(TAnchors{akLeft, akTop, akRight});
  Label2 = OptionLabel(this, 4, 112, 97, 20, u"Frozen Rows: ");
  Label3 = OptionLabel(this, 4, 146, 120, 20, u"Frozen Columns: ");
  nbRowCount = Place<TNumberBox>(this, 208, 109, 121, 28);
  // One frozen row and one frozen column are the starting proposal.
  nbRowCount->SetValue(1);
  nbColumnCount = Place<TNumberBox>(this, 208, 143, 121, 28);
  nbColumnCount->SetValue(1);
  btnOK = OptionButton(this, 200, 184, 140, 50, u"OK");
  btnOK->OnClick = [this](TObject*) { Close(); };
  btnDoNotFreeze = OptionButton(this, 4, 184, 140, 50, u"Don't Freeze");
  btnDoNotFreeze->SetName(u"btnNoFreeze");
  // Declining is expressed as zero in both boxes, so RowCount and ColumnCount then answer 0 and no
  // separate flag is needed. The OK handler leaves the boxes as typed.
  btnDoNotFreeze->OnClick = [this](TObject*) {
    nbRowCount->SetValue(0);
    nbColumnCount->SetValue(0);
    Close();
  };
  nbRowCount->SetTabOrder(0);
  nbColumnCount->SetTabOrder(1);
  btnOK->SetTabOrder(2);
  btnDoNotFreeze->SetTabOrder(3);
}

// The cast drops the fraction instead of rounding: 2.7 gives 2.
int32_t TfwSpreadSheetOptions::RowCount() const { return static_cast<int32_t>(nbRowCount->Value()); }
int32_t TfwSpreadSheetOptions::ColumnCount() const { return static_cast<int32_t>(nbColumnCount->Value()); }

// ---- TfwDurationTimingForm ----

TfwDurationTimingForm::TfwDurationTimingForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  imgQuorraLogo()->SetVisible(false);
  SetBorderStyle(bsToolWindow);
  SetCaption(u"Timing Form: Click the button to start a time for Hours / Mins / Seconds");
  SetClientWidth(300);
  SetClientHeight(145);
  SetFormStyle(fsStayOnTop);
  SetPosition(poOwnerFormCenter);
  // The owner given here governs the timer's lifetime; the parent set next is what makes it appear
  // on the form.
  DurationTimer = Make<TfwDurationTimer>(this);
  DurationTimer->SetParent(this);
  DurationTimer->SetLeft(20);
  DurationTimer->SetTop(10);
  // With the client width of 300 set above, 20 + 260 leaves a margin of 20 on the right as well.
  // Anchoring to both sides keeps these margins when the width changes, which is why the form is
  // sized first.
  edtWhatAmITiming = Place<TEdit>(this, 20, 100, 260, 21);
  edtWhatAmITiming->SetName(u"edtWhatAmITiming");
  edtWhatAmITiming->SetAnchors(TAnchors{akLeft, akTop, akRight});
  edtWhatAmITiming->SetTabOrder(0);
  SubLabel = OptionLabel(this, 20, 80, 86, 13, u"What am I timing?");
}

void TfwDurationTimingForm::CreateGUI() {
  TfwBaseInputForm::CreateGUI();
  // Set after the inherited call, which would otherwise put the input forms' colour back over it.
  SetColor(clBtnFace);
}

std::u16string TfwDurationTimingForm::WhatAmITiming() const { return edtWhatAmITiming->Text(); }
void TfwDurationTimingForm::SetWhatAmITiming(const std::u16string& Value) { edtWhatAmITiming->SetText(Value); }
// The form keeps no running state or elapsed time of its own; both this call and TimeHours go
// straight to DurationTimer.
void TfwDurationTimingForm::ToggleTimer() { DurationTimer->ToggleTimer(); }
double TfwDurationTimingForm::TimeHours() const { return DurationTimer->Hours(); }

}  // namespace kvr
