// Toolbars on the offscreen platform: our layout of buttons in rows, the order and visibility the
// Customize dialog changes, buttons following their actions, their pictures from an image list, and an
// image list freed first.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Each test builds a TToolbarForm, changes the bar, a button or a linked action, menu or image
// list through its setters, and compares the bounds, order, text or icon that follow with values
// worked out beforehand. The form's Buttons vector keeps the order of creation while the bar keeps
// an order of its own, so a button's number and its place differ once something has been moved.
// Handlers for the modal dialog and the popup menu must be in place before the call that opens
// them, because their results are read straight after it.
class ToolbarTest : public TGuiTest {};

// At a client width of 250, four 60-wide buttons fill 240 and a fifth would end at 300, so the
// eight stand in two rows of four until a test changes the widths.
struct TToolbarForm : TForm {
  explicit TToolbarForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(100, 100, 250, 200);
    // The row arithmetic rests on the client width, so it is set by itself after the outer bounds.
    SetClientWidth(250);
    Bar = Make<TToolbar>(this);
    Bar->SetParent(this);
    Bar->SetButtonWidth(60);
    Bar->SetWrap(true);
    Bar->SetAutoSize(true);
    for (int32_t I = 0; I < 8; ++I) {
      auto* B = Make<TToolButton>(this);
      std::string Name = "B" + std::to_string(I);
      // Copying char by char widens each one to UTF-16, which is right only because these names
      // are plain ASCII.
      B->SetCaption(std::u16string(Name.begin(), Name.end()));
      B->SetParent(Bar);
      Buttons.push_back(B);
    }
  }
  TToolbar* Bar;
  // Indexed by creation number, not by place on the bar, and not updated when a button is freed.
  std::vector<TToolButton*> Buttons;
};

TEST_F(ToolbarTest, ButtonsWrapOntoRowsAndMovedOrHiddenControlsFollowOnScreen) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  Form->Show();
  TToolbar* Bar = Form->Bar;
  ASSERT_EQ(Bar->Width(), 250);
  ASSERT_EQ(Bar->ToolbarControlCount(), 8);
  EXPECT_EQ(Bar->Height(), 44);
  for (int32_t I = 0; I < 8; ++I) {
    // Button 5, for instance, has 5 % 4 = 1 and 5 / 4 = 1, which puts it at left 60, top 22.
    EXPECT_EQ(Form->Buttons[static_cast<size_t>(I)]->BoundsRect(), Bounds((I % 4) * 60, (I / 4) * 22, 60, 22)) << I;
  }
  TToolButton* B5 = Form->Buttons[5];
  // The bar's order becomes 5, 0, 1, 2 and then 3, 4, 6, 7: buttons 0 to 4 each move one place on,
  // and button 3 is now fifth and opens the second row.
  Bar->MoveToolbarControl(B5, 0);
  EXPECT_EQ(Bar->ToolbarControls(0), B5);
  EXPECT_EQ(B5->BoundsRect(), Bounds(0, 0, 60, 22));
  EXPECT_EQ(Form->Buttons[0]->Left(), 60);
  EXPECT_EQ(Form->Buttons[3]->BoundsRect(), Bounds(0, 22, 60, 22));
  // Hidden controls take no room: seven fit in two rows, five in two, four in one.
  Form->Buttons[1]->Hide();
  // With button 1 out, the order is 5, 0, 2 and so on, so button 2 is third at 2 * 60 = 120.
  EXPECT_EQ(Form->Buttons[2]->Left(), 120);
  EXPECT_EQ(Bar->Height(), 44);
  Form->Buttons[6]->Hide();
  Form->Buttons[7]->Hide();
  Form->Buttons[4]->Hide();
  EXPECT_EQ(Bar->Height(), 22);
  // Buttons 5, 0, 2 and 3 are left, and the fourth place starts at 3 * 60 = 180.
  EXPECT_EQ(Form->Buttons[3]->BoundsRect(), Bounds(180, 0, 60, 22));
  // A wider window takes more per row.
  for (TToolButton* B : Form->Buttons) B->Show();
  // Eight buttons need 480, which fits into 500, so one row of 22 holds them all.
  Form->SetClientWidth(500);
  EXPECT_EQ(Bar->Height(), 22);
  // Buttons[0] must not be used after this; the vector still holds the old pointer.
  Form->Buttons[0]->Free();
  EXPECT_EQ(Bar->ToolbarControlCount(), 7);
}

TEST_F(ToolbarTest, ButtonsShowingTheirTextOrAnArrowAreAsWideAsTheirFace) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  // Wide enough to keep the long caption and its neighbours on one row. If the bar wrapped between
  // them, the checks that button 2 starts where button 1 ends would fail.
  Form->SetClientWidth(900);
  Form->Show();
  TToolbar* Bar = Form->Bar;
  Bar->SetButtonWidth(23);
  TToolButton* Long = Form->Buttons[1];
  Long->SetCaption(u"&Audit Trail of this record");
  // Without text every button keeps the bar's width and shows its first letter.
  EXPECT_EQ(Long->Width(), 23);
  Bar->SetTextOptions(1);
  // The measured width depends on the font, so later checks compare with this value instead of a
  // fixed number.
  const int32_t Wide = Long->Width();
  EXPECT_GT(Wide, 60);
  EXPECT_EQ(Form->Buttons[2]->Left(), Long->Left() + Wide);
  // A short caption still takes at least the bar's width.
  EXPECT_GE(Form->Buttons[0]->Width(), 23);
  // A caption change re-places the bar at once.
  Long->SetCaption(u"A");
  EXPECT_LT(Long->Width(), Wide);
  EXPECT_EQ(Form->Buttons[2]->Left(), Long->Left() + Long->Width());
  // With the text off again only a drop-down button is wider, for its arrow.
  Bar->SetTextOptions(0);
  Form->Buttons[3]->SetStyle(tsDropDown);
  EXPECT_EQ(Long->Width(), 23);
  EXPECT_GT(Form->Buttons[3]->Width(), 23);
}

TEST_F(ToolbarTest, CustomizeReportsTheNewOrderAndVisibility) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  Form->Show();
  TToolbar* Bar = Form->Bar;
  auto* Spacer = Make<TToolbarSpacer>(Form);
  Spacer->SetParent(Bar);
  // The spacer joined last, at index 8. At index 2 it stands between buttons 1 and 2, so dialog
  // row 3 is button 2 and row 4 is button 3.
  Bar->MoveToolbarControl(Spacer, 2);
  ExpectModal<TToolbarCustomizeForm>([&](TToolbarCustomizeForm& Dialog) {
    // The eight buttons and the spacer. A failed ASSERT here leaves only the lambda, so OK would
    // not be clicked.
    ASSERT_EQ(Dialog.RowCount(), 9);
    EXPECT_EQ(Dialog.Row(2)->Caption(), u"Separator");
    EXPECT_TRUE(Dialog.Row(1)->Checked());
    Click(Dialog.Row(1));
    EXPECT_FALSE(Dialog.Row(1)->Checked());
    // Moving row 4 up puts button 3 before button 2, and the selection goes with it to row 3.
    Dialog.SetSelected(4);
    Click(Dialog.UpButton());
    EXPECT_EQ(Dialog.Selected(), 3);
    Click(Dialog.OkButton());
  });
  bool Accepted = false;
  std::vector<TToolbarItemState> Items;
  // The result is copied out so that it can be checked after Customize has returned.
  Bar->Customize([&](bool Ok, const std::vector<TToolbarItemState>& Result) {
    Accepted = Ok;
    Items = Result;
  });
  ASSERT_TRUE(Accepted);
  ASSERT_EQ(Items.size(), 9u);
  const std::vector<TControl*> Order = {Form->Buttons[0], Form->Buttons[1], Spacer, Form->Buttons[3], Form->Buttons[2],
                                        Form->Buttons[4], Form->Buttons[5], Form->Buttons[6], Form->Buttons[7]};
  for (size_t I = 0; I < Items.size(); ++I) {
    EXPECT_EQ(Items[I].Control, Order[I]) << I;
    // Only row 1 was unticked, and a hidden control keeps its place in the reported order.
    EXPECT_EQ(Items[I].Visible, I != 1) << I;
    EXPECT_EQ(Bar->ToolbarControls(static_cast<int32_t>(I)), Order[I]);
  }
  EXPECT_FALSE(Form->Buttons[1]->Visible());
  // Hidden button 1 takes no room, so the spacer follows button 0 at 60. Button 3 starts at 68,
  // which makes the spacer 8 wide.
  EXPECT_EQ(Spacer->Left(), 60);
  EXPECT_EQ(Form->Buttons[3]->Left(), 68);

  // Cancelled, nothing changes and the old state is reported.
  ExpectModal<TToolbarCustomizeForm>([&](TToolbarCustomizeForm& Dialog) {
    Click(Dialog.Row(0));
    Click(Dialog.CancelButton());
  });
  Bar->Customize([&](bool Ok, const std::vector<TToolbarItemState>& Result) {
    Accepted = Ok;
    Items = Result;
  });
  // Accepted was still true from the first dialog, so false here also shows that the callback ran
  // on Cancel.
  EXPECT_FALSE(Accepted);
  EXPECT_TRUE(Form->Buttons[0]->Visible());
  EXPECT_TRUE(Items[0].Visible);
  // Button 1 stays hidden from the accepted dialog before; cancelling drops only the changes of
  // its own dialog.
  EXPECT_FALSE(Items[1].Visible);
}

TEST_F(ToolbarTest, ButtonsFollowTheirActionAndDropDownsPopTheirMenu) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  Form->Show();
  auto* Action = Make<TAction>(Form);
  int32_t Executed = 0;
  Action->OnExecute = [&](TObject*) { ++Executed; };
  Action->SetCaption(u"&Print");
  TToolButton* B = Form->Buttons[0];
  B->SetAction(Action);
  Form->Bar->SetTextOptions(1);
  // ShownText leaves out the ampersand of the accelerator, while Caption keeps it.
  EXPECT_EQ(B->ShownText(), u"Print");
  // Changed after the action was linked, so the button has to follow later changes and not just
  // take the values once.
  Action->SetCaption(u"Print &all");
  Action->SetHint(u"Prints every page");
  EXPECT_EQ(B->Caption(), u"Print &all");
  EXPECT_EQ(B->Hint(), u"Prints every page");
  Click(B);
  EXPECT_EQ(Executed, 1);
  Action->SetEnabled(false);
  EXPECT_FALSE(B->Enabled());
  // Called on the control itself, not through the Click helper, so the disabled state must be
  // honoured here too.
  B->Click();
  EXPECT_EQ(Executed, 1);
  struct TCase {
    int32_t Options;
    bool ShowCaption;
    std::u16string Shown;
  };
  // Option 0 gives no text even with ShowCaption on, and option 1 gives it even with ShowCaption
  // off. Under option 2 ShowCaption decides.
  const TCase Cases[] = {{0, true, u""}, {1, false, u"Print all"}, {2, false, u""}, {2, true, u"Print all"}, {3, true, u"Print all"}};
  for (const TCase& C : Cases) {
    Form->Bar->SetTextOptions(C.Options);
    B->SetShowCaption(C.ShowCaption);
    EXPECT_EQ(B->ShownText(), C.Shown) << C.Options;
  }
  // A button joining a toolbar shows its text as the toolbar says.
  Form->Bar->SetTextOptions(1);
  auto* Late = Make<TToolButton>(Form);
  Late->SetCaption(u"&Zoom");
  Late->SetParent(Form->Bar);
  EXPECT_EQ(Late->ShownText(), u"Zoom");

  auto* Menu = Make<TPopupMenu>(Form);
  auto* Item = Make<TMenuItem>(Form);
  Item->SetCaption(u"&Landscape");
  Menu->Items().Add(Item);
  int32_t Picked = 0, Clicked = 0;
  Item->OnClick = [&](TObject*) { ++Picked; };
  TToolButton* Drop = Form->Buttons[1];
  Drop->SetStyle(tsDropDown);
  Drop->SetDropDownMenu(Menu);
  Drop->OnClick = [&](TObject*) { ++Clicked; };
  // The hook stands in for the user's choice and names the item without its ampersand.
  TPopupMenu::PopupHook = [](TPopupMenu& M) { M.PickShown(u"Landscape"); };
  Drop->DropDown();
  // PopupHook belongs to the class, not to this menu, so left set it would also answer popups
  // opened later.
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(Picked, 1);
  EXPECT_EQ(Clicked, 0);
  EXPECT_EQ(Menu->PopupComponent(), Drop);
  // A plain click runs OnClick and leaves the menu alone, the reverse of DropDown: Clicked rises
  // to 1 and Picked stays at 1.
  Drop->Click();
  EXPECT_EQ(Clicked, 1);
  EXPECT_EQ(Picked, 1);
  Menu->Free();
  EXPECT_EQ(Drop->DropDownMenu(), nullptr);
  // Nothing is expected of this call but that it returns when the button has no menu.
  Drop->DropDown();
}

TEST_F(ToolbarTest, AnImageListFreedFirstLeavesTheToolbarWithoutImages) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  // A plain component without an owner is enough, since only the link to it is tested. The second
  // half repeats this with an owned component that goes through Free.
  auto Images = std::make_unique<TComponent>(nullptr);
  Form->Bar->SetImages(Images.get());
  EXPECT_EQ(Form->Bar->Images(), Images.get());
  Images.reset();
  EXPECT_EQ(Form->Bar->Images(), nullptr);
  auto* Owned = Make<TComponent>(Form);
  Form->Bar->SetImages(Owned);
  Owned->Free();
  EXPECT_EQ(Form->Bar->Images(), nullptr);
}

TEST_F(ToolbarTest, ButtonsShowThePictureOfTheirIndexFromTheToolbarsImageList) {
  auto* Form = Application().CreateForm<TToolbarForm>();
  auto* Images = Make<TImageList>(Form);
  Images->AddTable(ToolbarImageTable());
  // Indices 60 and 61 are in the table and 500 lies outside it; button 3 is given no index, so
  // each case has a button.
  Form->Buttons[0]->SetImageIndex(60);
  Form->Buttons[1]->SetImageIndex(61);
  Form->Buttons[2]->SetImageIndex(500);
  // The cast is unchecked and relies on the widget behind a TToolButton being a QToolButton.
  auto Face = [&](size_t I) { return static_cast<QToolButton*>(WidgetOf(Form->Buttons[I])); };
  EXPECT_TRUE(Face(0)->icon().isNull()) << "no image list yet";
  Form->Bar->SetImages(Images);
  Form->Show();
  TBitmap Expected;
  ASSERT_TRUE(Images->GetBitmap(60, Expected));
  ASSERT_FALSE(Face(0)->icon().isNull());
  // Both sides are converted to one format so that the comparison turns on the pixels alone.
  EXPECT_EQ(Face(0)->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
            GraphicImage(Expected).convertToFormat(QImage::Format_ARGB32));
  EXPECT_EQ(Face(0)->toolButtonStyle(), Qt::ToolButtonIconOnly) << "no text under text option 0";
  EXPECT_FALSE(Face(1)->icon().isNull()) << "a numbered glyph";
  EXPECT_TRUE(Face(2)->icon().isNull()) << "an index outside the list";
  EXPECT_TRUE(Face(3)->icon().isNull()) << "no index";
  Form->Bar->SetTextOptions(1);
  EXPECT_EQ(Face(0)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(Face(0)->text(), QStringLiteral("B0"));
  Screenshot(Form, "toolbar-images");
  Images->Free();
  EXPECT_TRUE(Face(0)->icon().isNull()) << "a freed list takes its pictures along";
}

}  // namespace
}  // namespace kvr
