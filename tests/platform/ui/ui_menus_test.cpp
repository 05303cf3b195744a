// Actions and menus on the offscreen platform: pop-up menus built from the item tree at each right
// click, items and shortcuts running their actions, the idle update pass, and pop-ups whose control
// goes while they are open.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Opens pop-up menus by right-clicking, sends shortcuts and runs idle passes, then checks which
// handlers ran. RightClick takes a control, the caption path to pick and, where a test needs it, a
// callback that runs while the menu is open. TMenuForm supplies a panel with a menu, TActionForm
// an action in a list with a shortcut. Handlers count into variables of the test or the form, so a
// run that should not happen shows as a wrong total.
class MenusTest : public TGuiTest {};

// Owner and Parent are separate: Owner is the component the item is made for, Parent is its place
// in the menu. Parent can be a menu's root, Menu->Items(), or another item, which then becomes a
// submenu.
TMenuItem* AddItem(TComponent* Owner, TMenuItem& Parent, const std::u16string& Caption) {
  auto* Item = Make<TMenuItem>(Owner);
  Item->SetCaption(Caption);
  Parent.Add(Item);
  return Item;
}

// The menu is attached to the panel alone. The edit inside has none set, so a right-click on it
// shows whether the parent's menu is found.
struct TMenuForm : TForm {
  explicit TMenuForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(100, 100, 400, 300);
    Panel = Make<TPanel>(this);
    Panel->SetParent(this);
    Panel->SetAlign(alClient);
    Edit = Make<TEdit>(Panel);
    Edit->SetParent(Panel);
    Menu = Make<TPopupMenu>(this);
    CloseItem = AddItem(this, Menu->Items(), u"&Close");
    // A caption of a single dash makes a separator.
    AddItem(this, Menu->Items(), u"-");
    PopOut = AddItem(this, Menu->Items(), u"Pop &Out");
    SetPopupMenu(Panel, Menu);
  }
  TPanel* Panel;
  TEdit* Edit;
  TPopupMenu* Menu;
  TMenuItem* CloseItem;
  TMenuItem* PopOut;
};

TEST_F(MenusTest, RightClickPopsTheMenuOnPopupDisablesFirstAndThePickRunsItsHandler) {
  auto* Form = Application().CreateForm<TMenuForm>();
  Form->Show();
  std::vector<std::u16string> Ran;
  Form->CloseItem->OnClick = [&](TObject*) { Ran.push_back(u"close"); };
  Form->PopOut->OnClick = [&](TObject*) { Ran.push_back(u"pop out"); };
  int32_t Popups = 0;
  // Runs before the menu is built, so the item disabled here already shows as disabled in the same
  // pop-up.
  Form->Menu->OnPopup = [&](TObject*) {
    ++Popups;
    Form->PopOut->SetEnabled(false);
  };
  std::vector<std::u16string> Shown;
  std::vector<bool> ShownEnabled;
  // The pick is named without the ampersand of "&Close". The callback reads the real QMenu while
  // it is open, as the lists can only be taken then.
  ASSERT_TRUE(RightClick(Form->Edit, u"Close", [&](TPopupMenu& Menu) {
    EXPECT_EQ(Menu.PopupComponent(), Form->Panel);
    QMenu* Q = ShownMenuOf(Menu);
    // A failed ASSERT in here leaves only the callback, not the test.
    ASSERT_NE(Q, nullptr);
    for (QAction* A : Q->actions()) {
      Shown.push_back(A->isSeparator() ? u"-" : FromQString(A->text()));
      ShownEnabled.push_back(A->isEnabled());
    }
  }));
  EXPECT_EQ(Popups, 1);
  EXPECT_EQ(Shown, (std::vector<std::u16string>{u"&Close", u"-", u"Pop &Out"}));
  EXPECT_EQ(ShownEnabled, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Ran, std::vector<std::u16string>{u"close"});
  // Showing and picking must leave the captions as they were, ampersands included.
  EXPECT_EQ(Form->CloseItem->Caption(), u"&Close");
  EXPECT_EQ(Form->PopOut->Caption(), u"Pop &Out");
  EXPECT_FALSE(Form->Menu->Popped());

  // A disabled item cannot be picked, and nothing runs.
  EXPECT_FALSE(RightClick(Form->Panel, u"Pop Out"));
  EXPECT_EQ(Ran.size(), 1u);
  // The failed pick still opened the menu, so OnPopup ran a second time.
  EXPECT_EQ(Popups, 2);
}

TEST_F(MenusTest, SubmenuPathsPickNestedItemsAndHiddenItemsAreLeftOut) {
  auto* Form = Application().CreateForm<TMenuForm>();
  Form->Show();
  // Added after the form is shown; the item still appears, since the menu is built again at each
  // right-click.
  TMenuItem* Sort = AddItem(Form, Form->Menu->Items(), u"&Sort");
  TMenuItem* ByName = AddItem(Form, *Sort, u"By &Name");
  TMenuItem* ByDate = AddItem(Form, *Sort, u"By &Date");
  ByDate->SetVisible(false);
  int32_t Named = 0;
  ByName->OnClick = [&](TObject*) { ++Named; };
  // The bar separates the levels of the path.
  EXPECT_TRUE(RightClick(Form->Panel, u"Sort|By Name"));
  EXPECT_EQ(Named, 1);
  EXPECT_FALSE(RightClick(Form->Panel, u"Sort|By Date"));
  // An item with a submenu only opens it and cannot be picked itself.
  EXPECT_FALSE(RightClick(Form->Panel, u"Sort"));
  EXPECT_EQ(Form->Menu->Items().Find(u"Sort"), Sort);
  EXPECT_EQ(Named, 1);
}

TEST_F(MenusTest, AControlFreedWhileItsMenuIsOpenEndsThePopupAndNothingPickedRuns) {
  auto* Main = Application().CreateForm<TForm>();
  Main->Show();
  // The menu lives on the main form; the control it pops for is on a second form that goes.
  auto* Menu = Make<TPopupMenu>(Main);
  int32_t Ran = 0;
  AddItem(Main, Menu->Items(), u"&Close")->OnClick = [&](TObject*) { ++Ran; };
  auto* Other = Make<TForm>(Main);
  auto* Panel = Make<TPanel>(Other);
  Panel->SetParent(Other);
  Panel->SetAlign(alClient);
  Other->Show();
  SetPopupMenu(Panel, Menu);
  // Starts as true, so the false expected below can only come from PickShown having run and
  // refused.
  bool Picked = true;
  EXPECT_TRUE(RightClick(Panel, u"", [&](TPopupMenu& M) {
    // Takes the panel along, as the form owns it. The menu belongs to the main form and stays
    // valid for the calls that follow.
    Other->Free();
    EXPECT_EQ(M.PopupComponent(), nullptr);
    Picked = M.PickShown(u"Close");
  }));
  EXPECT_FALSE(Picked);
  EXPECT_EQ(Ran, 0);
  EXPECT_FALSE(Menu->Popped());
  EXPECT_EQ(Menu->PopupComponent(), nullptr);
  // A later pop-up works as usual.
  auto* Label = Make<TPanel>(Main);
  Label->SetParent(Main);
  SetPopupMenu(Label, Menu);
  EXPECT_TRUE(RightClick(Label, u"Close"));
  EXPECT_EQ(Ran, 1);
}

// Both orders of destruction are tried: first the menu goes while the panel lives, then the panel
// while the menu lives. The menus have no owner, so the test alone decides when they go.
TEST_F(MenusTest, AMenuFreedWithItsControlsForgetsThemAndAFreedControlLosesItsMenu) {
  auto* Main = Application().CreateForm<TForm>();
  auto Menu = std::make_unique<TPopupMenu>(nullptr);
  auto* Panel = Make<TPanel>(Main);
  SetPopupMenu(Panel, Menu.get());
  EXPECT_EQ(PopupMenuOf(Panel), Menu.get());
  Menu.reset();
  EXPECT_EQ(PopupMenuOf(Panel), nullptr);
  auto Second = std::make_unique<TPopupMenu>(nullptr);
  SetPopupMenu(Panel, Second.get());
  Panel->Free();
  // The menu outlives the control: nothing of it remains.
  auto* Fresh = Make<TPanel>(Main);
  // A new panel may be given the freed one's address, where a link left behind under that address
  // would turn up.
  EXPECT_EQ(PopupMenuOf(Fresh), nullptr);
}

// The edit is there to take the keys. Each form has its own action and its own count, so a
// shortcut that runs in the wrong form can be told apart.
struct TActionForm : TForm {
  explicit TActionForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(50, 50, 300, 200);
    Edit = Make<TEdit>(this);
    Edit->SetParent(this);
    List = Make<TActionList>(this);
    Find = Make<TAction>(this);
    Find->SetActionList(List);
    Find->SetCaption(u"&Find next");
    Find->SetShortCut(VK_F3);
    Find->OnExecute = [this](TObject*) { ++Executed; };
  }
  TEdit* Edit;
  TActionList* List;
  TAction* Find;
  int32_t Executed = 0;
};

TEST_F(MenusTest, AShortCutRunsItsActionOnlyInTheFormThatHoldsTheList) {
  auto* Form = Application().CreateForm<TActionForm>();
  Form->Show();
  Form->Edit->SetFocus();
  auto* Other = Make<TActionForm>(Form);
  // The second form listens for Ctrl+F3 instead of F3, so each key belongs to one form only.
  Other->Find->SetShortCut(ShortCut(VK_F3, TShiftState{ssCtrl}));
  Other->Show();
  struct TCase {
    TActionForm* Target;
    uint16_t Key;
    TShiftState Shift;
    int32_t First, Second;
  };
  // First and Second are running totals, not runs per key. Ctrl+F3 sent to the first form expects
  // 1, 0 again because nothing was added; sent to the second form it gives 1, 1.
  const TCase Cases[] = {
      {Form, VK_F3, {}, 1, 0},
      {Form, VK_F3, TShiftState{ssCtrl}, 1, 0},
      {Other, VK_F3, TShiftState{ssCtrl}, 1, 1},
      {Other, VK_F3, {}, 1, 1},
      {Form, VK_F4, {}, 1, 1},
  };
  for (const TCase& C : Cases) {
    Key(C.Key, C.Shift, C.Target->Edit);
    EXPECT_EQ(Form->Executed, C.First);
    EXPECT_EQ(Other->Executed, C.Second);
  }
  Form->Find->SetEnabled(false);
  Key(VK_F3, {}, Form->Edit);
  // The total stays at 1: a disabled action ignores its shortcut.
  EXPECT_EQ(Form->Executed, 1);
}

TEST_F(MenusTest, MenuItemsFollowTheirActionAndOnUpdateRunsOncePerIdlePass) {
  auto* Form = Application().CreateForm<TActionForm>();
  Form->Show();
  auto* Menu = Make<TPopupMenu>(Form);
  auto* Item = AddItem(Form, Menu->Items(), u"placeholder");
  // Binding replaces the item's own caption and shortcut with those of the action; later changes
  // to the action follow through as well.
  Item->SetAction(Form->Find);
  EXPECT_EQ(Item->Caption(), u"&Find next");
  EXPECT_EQ(Item->ShortCut(), VK_F3);
  Form->Find->SetCaption(u"Find &again");
  Form->Find->SetHint(u"Finds the next match");
  Form->Find->SetEnabled(false);
  EXPECT_EQ(Item->Caption(), u"Find &again");
  EXPECT_EQ(Item->Hint(), u"Finds the next match");
  EXPECT_FALSE(Item->Enabled());
  // A click from code on a disabled item does nothing either.
  Item->Click();
  EXPECT_EQ(Form->Executed, 0);

  int32_t Updates = 0;
  Form->Find->OnUpdate = [&](TObject* Sender) {
    ++Updates;
    // The sender is the action itself. Enabling it here undoes the SetEnabled(false) above, so the
    // item becomes enabled by the idle pass alone.
    static_cast<TAction*>(Sender)->SetEnabled(true);
  };
  Application().Idle();
  EXPECT_EQ(Updates, 1);
  EXPECT_TRUE(Item->Enabled());
  Application().Idle();
  EXPECT_EQ(Updates, 2);
  // One message handled is one idle pass.
  PostMessage(Form, 1);
  Application().HandleMessage();
  EXPECT_EQ(Updates, 3);
  // Each pop-up updates first, then the item runs the action.
  SetPopupMenu(Form->Edit, Menu);
  EXPECT_TRUE(RightClick(Form->Edit, u"Find again"));
  EXPECT_EQ(Updates, 4);
  EXPECT_EQ(Form->Executed, 1);

  // The action going unbinds the item, which keeps its last look.
  Form->Find->Free();
  EXPECT_EQ(Item->Action(), nullptr);
  EXPECT_EQ(Item->Caption(), u"Find &again");
  Application().Idle();
  // A freed action takes no further part in the idle pass, so the count stays at 4.
  EXPECT_EQ(Updates, 4);
}

}  // namespace
}  // namespace kvr
