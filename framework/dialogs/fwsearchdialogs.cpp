/*
 * Builds three modal dialogs in code: one to find text, one to find and replace it, and one that
 * asks before a single replacement. The constructors place the controls through the small helpers
 * at the top, so fonts, bounds and modal results are set the same way in each dialog. In the two
 * search dialogs, OK follows the search combo box: it is checked again on edits, on a preset from
 * code and on show. Closing with OK passes through CloseQuery, which stores the texts in the combo
 * boxes' own lists. The confirming dialog needs PrepareShow before it is shown, since that sets
 * both its question and its place.
 */
#include "framework/dialogs/fwsearchdialogs.h"

#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// The family's picture for searching, from the 64-pixel collection.
constexpr int32_t SearchPicture = 5;

// PrepareShow puts the text it is given in place of %s.
const char16_t SConfirmReplace[] = u"Replace this occurence of \"%s\"?";

// With AutoSize on, the image takes the picture's size, so the width and height given when it was
// placed are only a starting size.
void ShowSearchPicture(TImage& Image) {
  Image.SetAutoSize(true);
  Image.Picture().Assign(ImageResources().ImageCollectionBMP(SearchPicture));
}

// The modal result alone makes a click end the modal dialog with that answer, so the buttons need
// no click handlers.
TButton* DialogButton(TWinControl* Parent, TRect At, const std::u16string& Caption, TModalResult Result) {
  auto* Button = Place<TButton>(Parent, At.Left, At.Top, At.Width(), At.Height());
  Button->SetCaption(Caption);
  Button->SetModalResult(Result);
  return Button;
}

// AutoSize goes off before the caption is set; otherwise the label would fit itself to the text
// and lose the fixed width that word wrapping needs.
TLabel* FixedLabel(TWinControl* Parent, TRect At, const std::u16string& Caption) {
  auto* Label = Place<TLabel>(Parent, At.Left, At.Top, At.Width(), At.Height());
  Label->SetAutoSize(false);
  Label->SetCaption(Caption);
  return Label;
}

// The letter after "&" in the caption moves the focus to Focus, so that control must exist before
// its label is made.
TLabel* FieldLabel(TWinControl* Parent, TRect At, const std::u16string& Caption, TWinControl* Focus) {
  TLabel* Label = FixedLabel(Parent, At, Caption);
  Label->SetAlignment(taRightJustify);
  Label->SetFocusControl(Focus);
  return Label;
}

TCheckBox* CheckBox(TWinControl* Parent, TRect At, const std::u16string& Caption, int32_t Tab) {
  auto* Box = Place<TCheckBox>(Parent, At.Left, At.Top, At.Width(), At.Height());
  Box->SetCaption(Caption);
  Box->SetTabOrder(Tab);
  return Box;
}

TRadioGroup* DirectionGroup(TWinControl* Parent, TRect At) {
  auto* Group = Place<TRadioGroup>(Parent, At.Left, At.Top, At.Width(), At.Height());
  Group->SetCaption(u"Direction");
  Group->SetColumns(2);
  // The order of the items is a rule: index 0 is forward and index 1 is backward, and the
  // SearchBackwards accessors rely on it.
  Group->Items().Add(u"&Forward");
  Group->Items().Add(u"&Backward");
  Group->SetItemIndex(0);
  return Group;
}

TComboBox* SearchCombo(TWinControl* Parent, TRect At, int32_t Tab) {
  auto* Combo = Place<TComboBox>(Parent, At.Left, At.Top, At.Width(), At.Height());
  Combo->SetTabOrder(Tab);
  // A typed text is the user's: completing it to a listed one would search for something else.
  Combo->SetAutoComplete(false);
  Combo->SetText(u"");
  return Combo;
}

}  // namespace

// ---- TfwTextFindDialog ----

void TfwTextFindDialog::RememberText(TComboBox& Combo) {
  // The text is copied before the list changes and set again at the end, so the edit part shows it
  // whatever the changes did. A text already listed ends the method early and keeps its old place;
  // it does not move to the top.
  const std::u16string Text = Combo.Text();
  TStrings& Items = Combo.Items();
  for (int32_t I = 0; I < Items.Count(); ++I) {
    if (CompareText(Items.Strings(I), Text) == 0) return;
  }
  Items.BeginUpdate();
  // With 20 texts held, the insert makes 21 and the loop then deletes index 20, the oldest. A
  // shorter list loses nothing.
  Items.Insert(0, Text);
  while (Items.Count() > fwSearchHistoryCount) Items.Delete(Items.Count() - 1);
  Items.EndUpdate();
  Combo.SetText(Text);
}

void TfwTextFindDialog::EnableOK(TButton& OK, const TComboBox& Search) {
  OK.SetEnabled(!Search.Text().empty());
}

// ---- TfwFindDialog ----

TfwFindDialog::TfwFindDialog(TComponent* aOwner) : TfwTextFindDialog(aOwner) {
  SetCaption(u"Search and find text");
  SetHeight(248);
  SetWidth(480);
  OkButton = DialogButton(this, Bounds(280, 170, 80, 35), u"&OK", mrOk);
  OkButton->SetDefault(true);
  // The combo box starts empty, so OK starts disabled.
  OkButton->SetEnabled(false);
  CancelButton = DialogButton(this, Bounds(378, 170, 80, 35), u"&Cancel", mrCancel);
  CancelButton->SetCancel(true);
  AboutBox = Place<TGroupBox>(this, 10, 8, 448, 160);
  AboutBox->SetCaption(u"About:");
  AboutBox->SetColor(clWhite);
  FindImage = Place<TImage>(AboutBox, 4, 4, 64, 64);
  ShowSearchPicture(*FindImage);
  InformationLabel = FixedLabel(AboutBox, Bounds(88, 11, 348, 52),
                                u"Enter the text to search for, the search direction, and whether the search should be "
                                u"case-sensitive. Regular expressions can be used in searches.");
  InformationLabel->SetWordWrap(true);
  CaseSensitiveCheckBox = CheckBox(AboutBox, Bounds(14, 126, 98, 17), u"Case-Sensitive", 0);
  // This choice has no accessor in the base class; a caller reads the public check box itself.
  RegularExpressionCheckBox = CheckBox(AboutBox, Bounds(120, 126, 138, 17), u"&Regular expression", 1);
  // The combo box is made before its label, which takes it as focus control.
  TextComboBox = SearchCombo(AboutBox, Bounds(105, 82, 325, 26), 2);
  TextToFindLabel = FieldLabel(AboutBox, Bounds(22, 85, 58, 13), u"&Text to Find", TextComboBox);
  rgSearchDirection = DirectionGroup(AboutBox, Bounds(253, 110, 177, 39));
  rgSearchDirection->SetTabOrder(3);
  // Tab places count within one parent: 0 to 3 above belong to AboutBox, these three to the form.
  // The buttons come first here, so DoShow has to put the focus into the combo box itself.
  OkButton->SetTabOrder(0);
  CancelButton->SetTabOrder(1);
  AboutBox->SetTabOrder(2);
  // Typing, picking from the list and releasing a key all run the same check. It reads the combo
  // box's current text, so running it twice for one edit gives the same result.
  const TNotifyEvent Check = [this](TObject*) { EnableOK(*OkButton, *TextComboBox); };
  TextComboBox->OnChange = Check;
  TextComboBox->OnSelect = Check;
  TextComboBox->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { EnableOK(*OkButton, *TextComboBox); };
}

// Cancel, or closing in another way, leaves the list as it was.
bool TfwFindDialog::CloseQuery() {
  if (ModalResult() == mrOk) RememberText(*TextComboBox);
  return true;
}

// OK is checked again because the text may have changed since the dialog was made or last shown.
void TfwFindDialog::DoShow() {
  TfwTextFindDialog::DoShow();
  SetActiveControl(TextComboBox);
  EnableOK(*OkButton, *TextComboBox);
}

bool TfwFindDialog::CaseSensitive() const { return CaseSensitiveCheckBox->Checked(); }
bool TfwFindDialog::SearchBackwards() const { return rgSearchDirection->ItemIndex() == 1; }
std::u16string TfwFindDialog::SearchText() const { return TextComboBox->Text(); }
void TfwFindDialog::SetCaseSensitive(bool Value) { CaseSensitiveCheckBox->SetChecked(Value); }
void TfwFindDialog::SetSearchBackwards(bool Value) { rgSearchDirection->SetItemIndex(Value ? 1 : 0); }

// A text set from code must enable OK too, without relying on the combo box to raise its change
// event.
void TfwFindDialog::SetSearchText(const std::u16string& Value) {
  TextComboBox->SetText(Value);
  EnableOK(*OkButton, *TextComboBox);
}

// ---- TfwReplaceDialog ----

TfwReplaceDialog::TfwReplaceDialog(TComponent* aOwner) : TfwTextFindDialog(aOwner) {
  SetCaption(u"Find and Replace Text");
  SetHeight(350);
  SetWidth(580);
  AboutBox = Place<TGroupBox>(this, 10, 8, 551, 270);
  AboutBox->SetCaption(u"About:");
  AboutBox->SetColor(clWhite);
  // Both combo boxes come first because the labels below take them as focus controls.
  SearchComboBox = SearchCombo(AboutBox, Bounds(104, 110, 430, 26), 0);
  ReplaceComboBox = SearchCombo(AboutBox, Bounds(104, 152, 430, 26), 1);
  OkButton = DialogButton(this, Bounds(395, 284, 75, 25), u"&OK", mrOk);
  OkButton->SetDefault(true);
  OkButton->SetEnabled(false);
  CancelButton = DialogButton(this, Bounds(477, 284, 75, 25), u"&Cancel", mrCancel);
  CancelButton->SetCancel(true);
  ReplaceImage = Place<TImage>(AboutBox, 12, 30, 24, 24);
  ShowSearchPicture(*ReplaceImage);
  InformationLabel = FixedLabel(AboutBox, Bounds(88, 26, 450, 80),
                                u"Enter the text to search and replace, the search direction, and whether the search "
                                u"should be case-sensitive. Use the other two check boxes to indicate whether all "
                                u"occurrences should be replaced, or just one, and whether to have the dialog displayed "
                                u"for every replace operation.");
  InformationLabel->SetWordWrap(true);
  TextToFind = FieldLabel(AboutBox, Bounds(22, 113, 58, 13), u"Text to &Find", SearchComboBox);
  ReplaceLabel = FieldLabel(AboutBox, Bounds(17, 156, 63, 13), u"&Replace With", ReplaceComboBox);
  CaseSensitiveCheckBox = CheckBox(AboutBox, Bounds(200, 210, 105, 17), u"Case-Sensitive", 4);
  rgSearchDirection = DirectionGroup(AboutBox, Bounds(329, 194, 166, 39));
  rgSearchDirection->SetTabOrder(5);
  // Like ReplaceAllCheckBox, this has no accessor, so callers read the box directly. Both start
  // checked: every occurrence is replaced, with a question each time.
  PromptOnReplaceCheckBox = CheckBox(AboutBox, Bounds(200, 240, 129, 17), u"Prompt On Replace", 6);
  PromptOnReplaceCheckBox->SetChecked(true);
  ReplaceAllCheckBox = CheckBox(AboutBox, Bounds(342, 240, 165, 17), u"Replace All Occurrences", 7);
  ReplaceAllCheckBox->SetChecked(true);
  // The buttons' places 2 and 3 come after the two combo boxes, which are in the box: the box goes first.
  AboutBox->SetTabOrder(0);
  OkButton->SetTabOrder(1);
  CancelButton->SetTabOrder(2);
  // Only the search text decides about OK; an empty replacement is allowed.
  SearchComboBox->OnChange = [this](TObject*) { EnableOK(*OkButton, *SearchComboBox); };
}

// Each combo box keeps its own list, so a search text does not turn up among the replacements.
bool TfwReplaceDialog::CloseQuery() {
  if (ModalResult() == mrOk) {
    RememberText(*SearchComboBox);
    RememberText(*ReplaceComboBox);
  }
  return true;
}

void TfwReplaceDialog::DoShow() {
  TfwTextFindDialog::DoShow();
  SetActiveControl(SearchComboBox);
  EnableOK(*OkButton, *SearchComboBox);
}

bool TfwReplaceDialog::CaseSensitive() const { return CaseSensitiveCheckBox->Checked(); }
std::u16string TfwReplaceDialog::ReplaceText() const { return ReplaceComboBox->Text(); }
bool TfwReplaceDialog::SearchBackwards() const { return rgSearchDirection->ItemIndex() == 1; }
std::u16string TfwReplaceDialog::SearchText() const { return SearchComboBox->Text(); }
void TfwReplaceDialog::SetCaseSensitive(bool Value) { CaseSensitiveCheckBox->SetChecked(Value); }
// OK needs no check here, since it does not depend on the replacement.
void TfwReplaceDialog::SetReplaceText(const std::u16string& Value) { ReplaceComboBox->SetText(Value); }
void TfwReplaceDialog::SetSearchBackwards(bool Value) { rgSearchDirection->SetItemIndex(Value ? 1 : 0); }

void TfwReplaceDialog::SetSearchText(const std::u16string& Value) {
  SearchComboBox->SetText(Value);
  EnableOK(*OkButton, *SearchComboBox);
}

// ---- TfwConfirmReplaceDialog ----

TfwConfirmReplaceDialog::TfwConfirmReplaceDialog(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetHeight(160);
  SetWidth(340);
  // This caption only stands until PrepareShow puts the real question in its place.
  lblConfirmation = FixedLabel(this, Bounds(78, 12, 250, 48), u"Confirm Replace");
  lblConfirmation->SetName(u"lblConfirmation");
  lblConfirmation->SetWordWrap(true);
  Image1 = Place<TImage>(this, 4, 4, 64, 64);
  Image1->SetName(u"Image1");
  Image1->Picture().Assign(ImageResources().ImageCollectionBMP(SearchPicture));
  // One row for each button: the field that receives it, its name, left edge, caption and answer.
  // The order of the rows is also the tab order.
  struct TSpec {
    TButton** Field;
    const char16_t* Name;
    int32_t Left;
    const char16_t* Caption;
    TModalResult Result;
  };
  // The left edges are 79 apart for buttons 75 wide, which leaves gaps of 4: the first ends at 83
  // and the next starts at 87.
  const TSpec Buttons[] = {{&btnReplace, u"btnReplace", 8, u"&Yes", mrYes},
                           {&btnSkip, u"btnSkip", 87, u"&No", mrNo},
                           {&btnCancel, u"btnCancel", 166, u"&Cancel", mrCancel},
                           {&btnReplaceAll, u"btnReplaceAll", 245, u"Yes to &all", mrYesToAll}};
  int32_t Tab = 0;
  for (const TSpec& B : Buttons) {
    *B.Field = DialogButton(this, Bounds(B.Left, 78, 75, 23), B.Caption, B.Result);
    (*B.Field)->SetName(B.Name);
    (*B.Field)->SetTabOrder(Tab++);
  }
  // Enter answers Yes and Esc answers Cancel.
  btnReplace->SetDefault(true);
  btnCancel->SetCancel(true);
}

void TfwConfirmReplaceDialog::PrepareShow(const TRect& AEditorRect, int32_t X, int32_t Y1, int32_t Y2,
                                          const std::u16string& AReplaceText) {
  lblConfirmation->SetCaption(FormatValues(SConfirmReplace, AReplaceText));
  const int32_t W = AEditorRect.Width(), H = AEditorRect.Height();
  const int32_t DW = Width(), DH = Height();
  // For an editor from 100 to 400 and a dialog 340 wide, the first case gives 100 - 40 / 2 = 80,
  // so 20 stick out on either side.
  int32_t NewLeft = X;
  if (DW >= W) {
    // C++ division truncates toward zero, as the placement wants.
    NewLeft = AEditorRect.Left - (DW - W) / 2;
  } else if (X + DW > AEditorRect.Right) {
    // With a right edge of 900, a width of 340 and X at 700, the dialog would end at 1040, so it
    // moves left to 560.
    NewLeft = AEditorRect.Right - DW;
  }
  // Two thirds of the height, rounded to nearest (halves away from zero).
  const int64_t Twice = static_cast<int64_t>(H) * 2;
  // A height of 400 gives 801 / 3 = 267. The doubling is done in 64 bits so that it cannot
  // overflow.
  const int32_t TwoThirds = static_cast<int32_t>(Twice >= 0 ? (Twice + 1) / 3 : (Twice - 1) / 3);
  // With a top of 100 and a height of 400 the limit is 367. A line from 364 to 380 puts a dialog
  // 160 high at 364 - 160 - 4 = 200; a line ending at 300 puts it at 304. A line ending exactly at
  // the limit still has the dialog below it.
  const int32_t NewTop = AEditorRect.Top + TwoThirds < Y2 ? Y1 - DH - 4 : Y2 + 4;
  // Placed here, it is shown here: no centring over the main form on its first show.
  SetPosition(poDesigned);
  SetBounds(NewLeft, NewTop, DW, DH);
}

}  // namespace kvr
