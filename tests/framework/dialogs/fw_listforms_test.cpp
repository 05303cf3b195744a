// The list forms driven through their widgets: moving items by buttons and by dragging (edges, no
// selection, drops below the last item), the change notice or "no changes made" on close, and the
// check-box list's layout, tags, selection, OK, Cancel and Escape.
#include "framework/dialogs/fwlistforms.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives two list forms through their own widgets and checks what the user would see and what the
// caller gets back. The orderable form is filled with five named items, each tied to an object,
// then reordered by buttons or drags; a move sets its Changed flag, which decides between the save
// event and a plain notice when the form closes. The check-box form is filled in one or more
// calls, read and set by tag, and run as a modal question answered by its buttons. The object
// addresses held by the fixture show whether an item's object travels with its text.
TPoint MiddleOf(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

// An object the caller hangs on an item.
class TItemID : public TObject {
 public:
  explicit TItemID(int32_t ID) : Value(ID) {}
  int32_t Value;
};

class ListFormsTest : public TDialogsTest {
 protected:
  TfwOrderableListForm* NewOrderable() {
    auto* Form = Make<TfwOrderableListForm>(Main);
    for (size_t I = 0; I < 5; ++I) Form->Add(Names[I], &IDs[I]);
    return Form;
  }
  static std::vector<std::u16string> Items(TfwOrderableListForm* Form) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Form->ItemCount(); ++I) Result.push_back(Form->MainList->Items().Strings(I));
    return Result;
  }
  const std::u16string Names[5] = {u"One", u"Two", u"Three", u"Four", u"Five"};
  // Plain members of the fixture, so the form only borrows their addresses and must not free them.
  TItemID IDs[5] = {TItemID(10), TItemID(20), TItemID(30), TItemID(40), TItemID(50)};
};

TEST_F(ListFormsTest, OrderableFormLayout) {
  auto* Form = NewOrderable();
  EXPECT_EQ(Form->Width(), 375);
  EXPECT_EQ(Form->Height(), 450);
  EXPECT_FALSE(Form->imgQuorraLogo()->Visible());
  EXPECT_EQ(Form->Font().Name(), u"Calibri");
  EXPECT_EQ(Form->FormStyle(), fsStayOnTop);
  EXPECT_EQ(Form->BorderStyle(), bsSizeToolWin);
  EXPECT_EQ(Form->MainList->Align(), alLeft);
  EXPECT_EQ(Form->MainList->Width(), 250);
  // Automatic drag mode lets a mouse press and move on the list start a drag with no further code,
  // which the dragging test relies on.
  EXPECT_EQ(Form->MainList->DragMode(), dmAutomatic);
  // The buttons start 10 pixels to the right of the 250-wide list.
  EXPECT_EQ(Form->btnMoveUp->BoundsRect(), Bounds(260, 32, 90, 40));
  EXPECT_EQ(Form->btnMoveDown->Caption(), u"Move &Down");
  // Measured from the bottom of the client area: 61 up with a height of 40 leaves 21 pixels below
  // the button.
  EXPECT_EQ(Form->btnClose->BoundsRect(), Bounds(260, Form->ClientHeight() - 61, 90, 40));
  EXPECT_EQ(Form->ItemCount(), 5);
  EXPECT_EQ(Form->MainList->Items().Objects(2), &IDs[2]);
  Form->Show();
  EXPECT_EQ(Form->ActiveControl(), Form->MainList) << "showing focuses the list";
  Form->MainList->SetItemIndex(1);
  Screenshot(Form, "listforms_orderable");
}

TEST_F(ListFormsTest, MoveButtonsStopAtTheEdgesAndWithoutASelection) {
  struct TCase {
    int32_t Selected;
    bool Up;
    std::vector<std::u16string> After;
    int32_t SelectedAfter;
    bool Changed;
  };
  // Moving up from row 0, moving down from row 4 and moving with nothing selected (-1) change
  // nothing and leave Changed false. From row 2, "Three" goes to row 1 or row 3 and the selection
  // follows it.
  const TCase Cases[] = {
      {0, true, {u"One", u"Two", u"Three", u"Four", u"Five"}, 0, false},
      {4, false, {u"One", u"Two", u"Three", u"Four", u"Five"}, 4, false},
      {-1, true, {u"One", u"Two", u"Three", u"Four", u"Five"}, -1, false},
      {-1, false, {u"One", u"Two", u"Three", u"Four", u"Five"}, -1, false},
      {2, true, {u"One", u"Three", u"Two", u"Four", u"Five"}, 1, true},
      {2, false, {u"One", u"Two", u"Four", u"Three", u"Five"}, 3, true},
  };
  for (const TCase& C : Cases) {
    // Each case needs its own form, as a Changed flag raised by one case would still be up in the
    // next.
    auto* Form = NewOrderable();
    Form->Show();
    Form->MainList->SetItemIndex(C.Selected);
    Click(C.Up ? Form->btnMoveUp : Form->btnMoveDown);
    EXPECT_EQ(Items(Form), C.After) << C.Selected << C.Up;
    EXPECT_EQ(Form->MainList->ItemIndex(), C.SelectedAfter) << C.Selected << C.Up;
    EXPECT_EQ(Form->Changed, C.Changed) << C.Selected << C.Up;
    if (C.Changed) {
      // Both cases that move an item start at row 2, so its object is always &IDs[2]. A changing
      // case from another row would need a different object here.
      EXPECT_EQ(Form->MainList->Items().Objects(C.SelectedAfter), &IDs[2]) << "objects move along";
    }
    Form->OnNeedToSaveChanges = nullptr;
    Form->Free();
  }
}

TEST_F(ListFormsTest, DraggingAnItemOntoAnotherMovesItAndBelowTheLastMovesItToTheEnd) {
  auto* Form = NewOrderable();
  Form->Show();
  TListBox* List = Form->MainList;
  // The drop point comes before the grab point: "Five" is picked up in row 4 and dropped on row 1,
  // pushing "Two", "Three" and "Four" down by one.
  DragTo(List, List, MiddleOf(List->ItemRect(1)), MiddleOf(List->ItemRect(4)));
  EXPECT_EQ(Items(Form), (std::vector<std::u16string>{u"One", u"Five", u"Two", u"Three", u"Four"}));
  EXPECT_TRUE(Form->Changed);
  EXPECT_EQ(List->ItemIndex(), 1);
  EXPECT_EQ(List->Items().Objects(1), &IDs[4]);
  // ChosenItemIndex holds the dragged row during a drag and -1 outside one.
  EXPECT_EQ(Form->ChosenItemIndex, -1) << "the drag ended";
  // Below the last row: to the end.
  const TRect Last = List->ItemRect(4);
  // "One" is taken from row 0 and let go 40 pixels under the last row, where there is no item to
  // drop onto, so it goes to the end.
  DragTo(List, List, TPoint{Last.Left + 10, Last.Bottom + 40}, MiddleOf(List->ItemRect(0)));
  EXPECT_EQ(Items(Form), (std::vector<std::u16string>{u"Five", u"Two", u"Three", u"Four", u"One"}));
  // A drop without a dragged item does nothing.
  Form->ChosenItemIndex = -1;
  Form->DropAt(MiddleOf(List->ItemRect(0)));
  EXPECT_EQ(Items(Form), (std::vector<std::u16string>{u"Five", u"Two", u"Three", u"Four", u"One"}));
}

TEST_F(ListFormsTest, ClosingAsksToSaveOnceChangedElseSaysNoChangesWereMade) {
  auto* Form = NewOrderable();
  int32_t Saves = 0;
  TObject* Sender = nullptr;
  Form->OnNeedToSaveChanges = [&](TObject* S) {
    ++Saves;
    Sender = S;
  };
  Form->Show();
  Click(Form->btnClose);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Saves, 0);
  EXPECT_EQ(LastTimedMessage(), u"no changes made");
  Advance(5000);

  Form->Show();
  Form->MainList->SetItemIndex(3);
  Click(Form->btnMoveUp);
  // Taken before the close, so that an extra notice would show up as a higher count.
  const int32_t Shown = TimedMessageForm()->HistoryList->Count();
  Click(Form->btnClose);
  EXPECT_EQ(Saves, 1);
  EXPECT_EQ(Sender, Form);
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), Shown) << "no message once changed";
  // Changed is never reset: a refilled list asks again at every close.
  Form->Clear();
  EXPECT_EQ(Form->ItemCount(), 0);
  EXPECT_TRUE(Form->Changed);
  Form->Show();
  Form->Close();
  // The second save request comes without any new move, from the flag left by the earlier one.
  EXPECT_EQ(Saves, 2);
}

TEST_F(ListFormsTest, CheckBoxListPlacesItsBoxesAndRestartsTagsInEachCall) {
  auto* Form = Make<TfwCheckBoxListForm>(Main);
  EXPECT_EQ(Form->Width(), 490);
  EXPECT_EQ(Form->Caption(), u"Please click on items below to select the ones you want");
  EXPECT_EQ(Form->btnOK->BoundsRect(), Bounds(350, 13, 120, 40));
  EXPECT_EQ(Form->btnCancel->BoundsRect(), Bounds(350, 59, 120, 40));
  EXPECT_EQ(Form->btnOK->Name(), u"btnOK");
  Form->AddItems(std::vector<std::u16string>{u"Small", u"Medium", u"Large"});
  // The height is 30 per box plus 106, so three boxes give 196.
  EXPECT_EQ(Form->Height(), 196);
  ASSERT_EQ(Form->Boxes().size(), 3u);
  for (int32_t I = 0; I < 3; ++I) {
    TCheckBox* Box = Form->Boxes()[static_cast<size_t>(I)];
    EXPECT_EQ(Box->Top(), 20 + 30 * I);
    EXPECT_EQ(Box->Left(), 10);
    // With its left edge at 10, a box 330 wide ends at 340, 10 pixels short of the buttons at 350.
    EXPECT_EQ(Box->Width(), 490 - 160);
    EXPECT_EQ(Box->Tag(), I);
    EXPECT_EQ(Box->Owner(), Form);
    EXPECT_EQ(Box->Parent(), Form);
  }
  Form->SetSelected(0, true);
  Form->SetSelected(1, true);
  Form->Show();
  Screenshot(Form, "listforms_checkboxes");
  Form->Hide();

  TStringList More;
  More.Add(u"Thumb");
  More.Add(u"Original");
  Form->AddItems(More);
  EXPECT_EQ(Form->Count, 5);
  EXPECT_EQ(Form->Height(), 30 * 5 + 106);
  // The second call numbers its boxes from 0 again, so boxes 0 and 3 share tag 0 and boxes 1 and 4
  // share tag 1. The height and Count still take in all five.
  EXPECT_EQ(Form->Boxes()[3]->Tag(), 0);
  EXPECT_EQ(Form->Boxes()[3]->Top(), 20) << "over the first box";
  // Setting by tag reaches every box with that tag, so both box 0 and box 3 end up unticked.
  Form->SetSelected(0, false);
  EXPECT_FALSE(Form->Boxes()[0]->Checked());
  EXPECT_FALSE(Form->Boxes()[3]->Checked());
  // Of the two boxes with tag 1, the test ticked only box 1, and that is enough for the tag to
  // count as selected.
  EXPECT_TRUE(Form->GetSelected(1));
  EXPECT_FALSE(Form->GetSelected(2));
  EXPECT_FALSE(Form->GetSelected(7)) << "no box has that tag";
  EXPECT_FALSE(Form->GetSelected(-1));

  const int32_t Before = Form->ComponentCount();
  Form->Clear();
  EXPECT_EQ(Form->Count, 0);
  EXPECT_TRUE(Form->Boxes().empty());
  // Clear frees the five boxes, not just the list of them, so the form's component count falls by
  // five.
  EXPECT_EQ(Form->ComponentCount(), Before - 5);
  EXPECT_FALSE(Form->GetSelected(0));
}

TEST_F(ListFormsTest, CheckBoxListAnswersByItsButtons) {
  struct TCase {
    const char* Way;
    bool Expected;
  };
  // One form serves all the cases, so the answer of one run is still there when the next begins.
  // The "frame" case therefore expects true only because an "ok" case stands right before it.
  auto* Form = Make<TfwCheckBoxListForm>(Main);
  Form->AddItems(std::vector<std::u16string>{u"A", u"B"});
  // The frame leaves the answer before it.
  for (const TCase& C : {TCase{"ok", true}, TCase{"escape", false}, TCase{"cancel", false}, TCase{"ok", true},
                         TCase{"frame", true}}) {
    // A std::string makes the comparisons below compare text; with two const char pointers, ==
    // would compare addresses.
    const std::string Way = C.Way;
    ExpectModal<TfwCheckBoxListForm>([&](TfwCheckBoxListForm& F) {
      if (Way == "ok") {
        Click(F.btnOK);
      } else if (Way == "cancel") {
        Click(F.btnCancel);
      } else if (Way == "escape") {
        // The key goes to a check box, so the form has to react to Escape while one of its
        // controls has the focus.
        Key(VK_ESCAPE, {}, F.Boxes()[0]);
      } else {
        F.Close();
      }
    });
    EXPECT_EQ(Form->Execute(), C.Expected) << Way;
    EXPECT_FALSE(Form->Visible());
  }
}

}  // namespace
}  // namespace kvr
