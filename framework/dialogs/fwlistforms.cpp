/*
 * Builds two small forms around lists. In the first, the move buttons and a drag within the list
 * both end in MoveItem, which reorders the items and sets Changed; closing the form then either
 * runs the owner's save event or tells the user that nothing changed. The second stacks check
 * boxes beside OK and Cancel, finds them again by their tags, and reports through OKClicked which
 * button was pressed.
 */
#include "framework/dialogs/fwlistforms.h"

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

// ---- TfwOrderableListForm ----

TfwOrderableListForm::TfwOrderableListForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {}

void TfwOrderableListForm::CreateGUI() {
  TfwBaseInputForm::CreateGUI();
  // Size and border style are set before the controls are placed, because the list's height and
  // the Close button's top are computed from ClientHeight.
  SetWidth(375);
  SetHeight(450);
  imgQuorraLogo()->SetVisible(false);
  Font().SetName(u"Calibri");
  Font().SetSize(12);
  SetFormStyle(fsStayOnTop);
  SetBorderStyle(bsSizeToolWin);

  MainList = Place<TListBox>(this, 0, 0, 250, ClientHeight());
  MainList->SetAlign(alLeft);
  MainList->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  MainList->SetDragMode(dmAutomatic);
  // The dragged item is remembered at the start, so that DropAt still knows the source when the
  // button is released. The end of the drag sets it back to -1.
  MainList->OnStartDrag = [this](TObject*) { ChosenItemIndex = MainList->ItemIndex(); };
  MainList->OnDragOver = [this](TObject*, TObject* Source, int32_t, int32_t, TDragState, bool& Accept) {
    // Only drags that began in this list are accepted, since DropAt moves an item by its index
    // here.
    Accept = Source == MainList;
  };
  MainList->OnDragDrop = [this](TObject*, TObject* Source, int32_t X, int32_t Y) {
    if (Source == MainList) DropAt(TPoint{X, Y});
  };
  MainList->OnEndDrag = [this](TObject*, TObject*, int32_t, int32_t) { ChosenItemIndex = -1; };
  btnMoveUp = Place<TButton>(this, 260, 32, 90, 40);
  btnMoveUp->SetCaption(u"Move &Up");
  btnMoveUp->SetAnchors(TAnchors{akTop, akRight});
  btnMoveUp->OnClick = [this](TObject*) { MoveUp(); };
  btnMoveDown = Place<TButton>(this, 260, 79, 90, 40);
  btnMoveDown->SetCaption(u"Move &Down");
  btnMoveDown->SetAnchors(TAnchors{akTop, akRight});
  btnMoveDown->OnClick = [this](TObject*) { MoveDown(); };
  btnClose = Place<TButton>(this, 260, ClientHeight() - 61, 90, 40);
  btnClose->SetCaption(u"&Close");
  btnClose->SetAnchors(TAnchors{akRight, akBottom});
  btnClose->OnClick = [this](TObject*) { Close(); };
  MainList->SetTabOrder(0);
  btnMoveUp->SetTabOrder(1);
  btnMoveDown->SetTabOrder(2);
  btnClose->SetTabOrder(3);
}

// MainList is null until CreateGUI has run, so items can be added, cleared or counted only after
// that.
void TfwOrderableListForm::Add(const std::u16string& Text, TObject* Object) { MainList->Items().Add(Text, Object); }
void TfwOrderableListForm::Clear() { MainList->Items().Clear(); }
int32_t TfwOrderableListForm::ItemCount() const { return MainList->Count(); }

void TfwOrderableListForm::MoveItem(int32_t From, int32_t To) {
  // Dropping an item on its own place is no change and leaves Changed alone. Moving an item away
  // and back again does count as one.
  if (From == To) return;
  MainList->Items().Move(From, To);
  MainList->SetItemIndex(To);
  Changed = true;
}

void TfwOrderableListForm::MoveUp() {
  const int32_t Index = MainList->ItemIndex();
  if (Index > 0) MoveItem(Index, Index - 1);
}

void TfwOrderableListForm::MoveDown() {
  const int32_t Index = MainList->ItemIndex();
  // With nothing selected the index is -1, which the first test keeps from being treated as the
  // place before item 0.
  if (Index >= 0 && Index < ItemCount() - 1) MoveItem(Index, Index + 1);
}

void TfwOrderableListForm::DropAt(TPoint Point) {
  const int32_t From = ChosenItemIndex;
  if (From < 0 || From >= ItemCount()) return;
  int32_t To = MainList->ItemAtPos(Point, true);
  // A point on no item means the end. In a list of five, item 1 dropped on the blank area moves to
  // 4, and items 2 to 4 each move up by one.
  if (To < 0) To = ItemCount() - 1;
  MoveItem(From, To);
}

bool TfwOrderableListForm::CloseQuery() {
  // The handler runs before the form closes, so it can still read the new order from MainList.
  if (Changed && OnNeedToSaveChanges) CallEvent([this] { OnNeedToSaveChanges(this); });
  TfwBaseInputForm::CloseQuery();
  // Closing always goes ahead.
  return true;
}

void TfwOrderableListForm::DoShow() {
  TfwBaseInputForm::DoShow();
  // A list that is hidden or disabled cannot take the focus, hence the test.
  if (MainList->CanFocus()) MainList->SetFocus();
}

void TfwOrderableListForm::DoClose(TCloseAction& Action) {
  TfwBaseInputForm::DoClose(Action);
  if (!Changed) ShowTimedMessage(u"no changes made");
}

// ---- TfwCheckBoxListForm ----

TfwCheckBoxListForm::TfwCheckBoxListForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  btnOK = Place<TButton>(this, 350, 13, 120, 40);
  btnOK->SetName(u"btnOK");
  btnOK->SetCaption(u"&OK");
  btnOK->SetModalResult(mrOk);
  btnOK->OnClick = [this](TObject*) {
    // Execute returns this flag and ignores the result of ShowModal, so both buttons must set it.
    OKClicked = true;
    CloseUnlessModal(*this);
  };
  btnCancel = Place<TButton>(this, 350, 59, 120, 40);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->SetModalResult(mrCancel);
  // Makes Escape act as a click on this button.
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject*) {
    OKClicked = false;
    CloseUnlessModal(*this);
  };
  btnOK->SetTabOrder(0);
  btnCancel->SetTabOrder(1);
  SetCaption(u"Please click on items below to select the ones you want");
  SetWidth(490);
}

void TfwCheckBoxListForm::AddItems(const std::vector<std::u16string>& Texts) {
  for (size_t I = 0; I < Texts.size(); ++I) {
    const int32_t Index = static_cast<int32_t>(I);
    // With the form 490 wide a box is 330 wide and ends at 340, just short of the buttons at 350.
    // Three texts added to an empty form get the tops 20, 50 and 80, and a form height of 196.
    auto* Box = Place<TCheckBox>(this, 10, 30 * Index + 20, Width() - 160, 17);
    Box->SetCaption(Texts[I]);
    Box->SetTag(Index);
    FBoxes.push_back(Box);
  }
  Count += static_cast<int32_t>(Texts.size());
  SetHeight(30 * Count + 106);
}

void TfwCheckBoxListForm::AddItems(const TStrings& Texts) {
  std::vector<std::u16string> List;
  for (int32_t I = 0; I < Texts.Count(); ++I) List.push_back(Texts.Strings(I));
  AddItems(List);
}

void TfwCheckBoxListForm::Clear() {
  while (!FBoxes.empty()) {
    TCheckBox* Box = FBoxes.back();
    // The pointer leaves FBoxes before its box is freed, so the vector never holds a dead one. The
    // form keeps its height until the next AddItems.
    FBoxes.pop_back();
    Box->Free();
  }
  Count = 0;
}

bool TfwCheckBoxListForm::Execute() {
  ShowModal();
  return OKClicked;
}

bool TfwCheckBoxListForm::GetSelected(int32_t Index) const {
  for (TCheckBox* Box : FBoxes) {
    // The first match decides. Tags start from 0 in each AddItems call, so after two calls this
    // answers for the box added earlier, while SetSelected changes both.
    if (Box->Tag() == Index) return Box->Checked();
  }
  return false;
}

void TfwCheckBoxListForm::SetSelected(int32_t Index, bool Value) {
  for (TCheckBox* Box : FBoxes) {
    if (Box->Tag() == Index) Box->SetChecked(Value);
  }
}

}  // namespace kvr
