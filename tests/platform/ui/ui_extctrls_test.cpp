// Value and choice controls on the offscreen platform: radio groups moved by clicks and arrow keys,
// spin edits whose typed value beyond a limit holds until the edit is left or the form closes, check
// lists in columns, masks, labelled edits and the flow panel's rows.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Feeds clicks and keys to value and choice controls, then reads back their properties and the
// counters their handlers raise. Those counters show that a change was reported exactly as often
// as it should be, and not at all when nothing changed. Click points mostly come from ItemRect or
// CheckBoxPoint after the form is shown, so the tests do not depend on fixed row heights. The spin
// edit has a form class of its own, and the label test measures dark pixels in screenshots.
class ExtCtrlsTest : public TGuiTest {};

// Widens byte by byte, which is enough for the ASCII texts the tests pass in.
std::u16string Ext16(const std::string& S) { return std::u16string(S.begin(), S.end()); }
TPoint CentreOf(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

TEST_F(ExtCtrlsTest, ARadioGroupChoosesByClickAndByArrowKeysAndLaysItsItemsOutInColumns) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 400, 300);
  auto* Group = Make<TRadioGroup>(Form);
  Group->SetParent(Form);
  Group->SetBounds(10, 10, 360, 120);
  Group->SetCaption(u"Search Type");
  for (const char16_t* Item : {u"&Exact Match", u"&Partial Match at Beginning", u"Partial Match Any&where"})
    Group->Items().Add(Item);
  int32_t Clicks = 0;
  Group->OnClick = [&](TObject*) { ++Clicks; };
  Form->Show();
  EXPECT_EQ(Group->ItemIndex(), -1);
  TRect First = Group->ItemRect(0);
  // Eight pixels in from the left and halfway down hits the item whatever the length of its
  // caption.
  ClickAt(Group, TPoint{First.Left + 8, First.Top + First.Height() / 2});
  EXPECT_EQ(Group->ItemIndex(), 0);
  EXPECT_EQ(Clicks, 1);
  // The keys below are sent without naming a control, so they go to whichever one has the focus.
  Group->SetFocus();
  struct TCase {
    uint16_t Key;
    int32_t Expected;
  };
  // Each case starts where the one before ended: from 0 to 1, to 2, round to 0, back round to 2,
  // then 1. Right acts like Down and Left like Up, and both ends wrap.
  const TCase Keys[] = {{VK_DOWN, 1}, {VK_RIGHT, 2}, {VK_DOWN, 0}, {VK_UP, 2}, {VK_LEFT, 1}};
  for (const TCase& C : Keys) {
    Key(C.Key);
    EXPECT_EQ(Group->ItemIndex(), C.Expected) << C.Key;
  }
  // One click by mouse and five by arrow keys: moving the choice with a key runs OnClick as well.
  EXPECT_EQ(Clicks, 6);
  // A click on the chosen item changes nothing and keeps it chosen.
  TRect Second = Group->ItemRect(1);
  ClickAt(Group, TPoint{Second.Left + 8, Second.Top + Second.Height() / 2});
  EXPECT_EQ(Group->ItemIndex(), 1);
  EXPECT_EQ(Clicks, 6);
  // With three items, 7 is out of range; it clears the choice instead of raising or stopping at
  // the last item.
  Group->SetItemIndex(7);
  EXPECT_EQ(Group->ItemIndex(), -1);

  Group->SetColumns(2);
  // Three items in two columns make two rows, filled downwards first: items 0 and 1 share the left
  // column and item 2 starts the right one.
  EXPECT_EQ(Group->ItemRect(0).Left, Group->ItemRect(1).Left);
  EXPECT_GT(Group->ItemRect(1).Top, Group->ItemRect(0).Top);
  EXPECT_GE(Group->ItemRect(2).Left, Group->ItemRect(0).Right);
  EXPECT_EQ(Group->ItemRect(2).Top, Group->ItemRect(0).Top);
  TRect Third = Group->ItemRect(2);
  ClickAt(Group, TPoint{Third.Left + 8, Third.Top + Third.Height() / 2});
  EXPECT_EQ(Group->ItemIndex(), 2);
}

TEST_F(ExtCtrlsTest, ACheckGroupKeepsEachBoxApart) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 400, 300);
  auto* Group = Make<TCheckGroup>(Form);
  Group->SetParent(Form);
  Group->SetBounds(10, 10, 300, 150);
  for (const char16_t* Item : {u"Red", u"Green", u"Blue", u"Black"}) Group->Items().Add(Item);
  Group->SetColumns(2);
  std::vector<int32_t> Clicked;
  Group->OnItemClick = [&](TObject*, int32_t Index) { Clicked.push_back(Index); };
  Form->Show();
  TRect R = Group->ItemRect(2);
  ClickAt(Group, TPoint{R.Left + 8, R.Top + R.Height() / 2});
  ClickAt(Group, TPoint{Group->ItemRect(3).Left + 8, CentreOf(Group->ItemRect(3)).Y});
  ClickAt(Group, TPoint{R.Left + 8, R.Top + R.Height() / 2});
  // The third click clears box 2 again and is still reported, so the log names every click while
  // only box 3 stays checked.
  EXPECT_EQ(Clicked, (std::vector<int32_t>{2, 3, 2}));
  const bool Expected[] = {false, false, false, true};
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(Group->Checked(I), Expected[I]) << I;
  // 4 is the item count, the first index past the end.
  EXPECT_THROW(Group->Checked(4), ERangeError);
}

// A spin edit limited to 1 to 10 and a plain edit to move the focus to. AtEnter keeps the value as
// it read while Enter was being handled, before the form could do anything else with the number.
struct TSpinForm : TForm {
  explicit TSpinForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(100, 100, 300, 200);
    Spin = Make<TSpinEdit>(this);
    Spin->SetParent(this);
    Spin->SetBounds(10, 10, 100, 24);
    Spin->SetMinValue(1);
    Spin->SetMaxValue(10);
    Spin->SetValue(5);
    Spin->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
      if (Key == VK_RETURN) AtEnter = Spin->Value();
    };
    Other = Make<TEdit>(this);
    Other->SetParent(this);
    Other->SetTop(50);
  }
  TSpinEdit* Spin;
  TEdit* Other;
  int32_t AtEnter = 0;
};

TEST_F(ExtCtrlsTest, ASpinValueTypedBeyondTheLimitReadsAsTypedUntilTheFormClosesThenAsTheLimit) {
  // Not the main form: closing it only hides it.
  Application().CreateForm<TForm>();
  auto* Form = Application().CreateForm<TSpinForm>();
  ASSERT_NE(Application().MainForm(), Form);
  Form->Show();
  Form->Spin->SetFocus();
  // Ctrl+A selects the old text so that typing replaces it; otherwise the new digits would join
  // the 5 already there.
  Key('A', TShiftState{ssCtrl}, Form->Spin);
  Type(Form->Spin, u"12");
  Key(VK_RETURN, {}, Form->Spin);
  // 12 is over the maximum of 10, yet both the key handler and the later read see it as typed.
  EXPECT_EQ(Form->AtEnter, 12);
  EXPECT_EQ(Form->Spin->Value(), 12);
  Form->Close();
  // Closing applied the limit, from 12 to 10. The form is only hidden, so its spin edit can still
  // be read and shown again.
  EXPECT_EQ(Form->Spin->Value(), 10);
  Form->Show();
  Form->Spin->SetFocus();
  EXPECT_EQ(Form->Spin->Value(), 10);
  // At the maximum a step up changes nothing, while the step down that follows gives 9.
  Key(VK_UP, {}, Form->Spin);
  EXPECT_EQ(Form->Spin->Value(), 10);
  EXPECT_EQ(Form->Spin->Text(), u"10");
  Key(VK_DOWN, {}, Form->Spin);
  EXPECT_EQ(Form->Spin->Value(), 9);
  // Leaving the edit takes the limit too, into the text as well.
  Key('A', TShiftState{ssCtrl}, Form->Spin);
  // 0 is under the minimum of 1 and reads as 0 until Tab moves the focus to the other edit; then
  // value and text both become 1.
  Type(Form->Spin, u"0");
  EXPECT_EQ(Form->Spin->Value(), 0);
  Key(VK_TAB, {}, Form->Spin);
  EXPECT_EQ(Form->ActiveControl(), Form->Other);
  EXPECT_EQ(Form->Spin->Value(), 1);
  EXPECT_EQ(Form->Spin->Text(), u"1");
  // Equal limits mean none.
  Form->Spin->SetMinValue(0);
  Form->Spin->SetMaxValue(0);
  // With both limits at 0 there is no range to hold the value to, so -40 stays.
  Form->Spin->SetValue(-40);
  EXPECT_EQ(Form->Spin->Value(), -40);
}

TEST_F(ExtCtrlsTest, ANumberBoxKeepsItsDecimalsAndStepsWithinItsLimits) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 200);
  auto* Box = Make<TNumberBox>(Form);
  Box->SetParent(Form);
  Box->SetDecimal(3);
  Box->SetMinValue(-1);
  Box->SetMaxValue(2.5);
  Box->SetIncrement(0.75);
  Box->SetValue(1.2346);
  Form->Show();
  // Three decimals round 1.2346 to 1.235, in the value as well as in the text.
  EXPECT_DOUBLE_EQ(Box->Value(), 1.235);
  EXPECT_EQ(Box->Text(), u"1.235");
  Box->StepBy(1);
  EXPECT_DOUBLE_EQ(Box->Value(), 1.985);
  Box->StepBy(1);
  // 1.985 + 0.75 would be 2.735, so the step stops at the maximum of 2.5.
  EXPECT_DOUBLE_EQ(Box->Value(), 2.5);
  // A value set by code is held to the limits straight away: -7 becomes -1.
  Box->SetValue(-7);
  EXPECT_DOUBLE_EQ(Box->Value(), -1);
}

TEST_F(ExtCtrlsTest, ATrackBarHoldsItsPositionBetweenItsLimitsAndReportsEachChange) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Bar = Make<TTrackBar>(Form);
  Bar->SetParent(Form);
  Bar->SetMax(20);
  Bar->SetFrequency(5);
  int32_t Changes = 0;
  Bar->OnChange = [&](TObject*) { ++Changes; };
  Form->Show();
  // Pairs of the position set and the one expected. 25 is held to 20, so setting 20 next changes
  // nothing and is not reported; that leaves three changes for four calls.
  const std::pair<int32_t, int32_t> Cases[] = {{7, 7}, {25, 20}, {20, 20}, {-3, 0}};
  for (auto [Set, Expected] : Cases) {
    Bar->SetPosition(Set);
    EXPECT_EQ(Bar->Position(), Expected);
  }
  EXPECT_EQ(Changes, 3);
  Bar->SetFocus();
  Key(VK_RIGHT, {}, Bar);
  // The arrow key moves by 1 although the frequency is 5, so the frequency does not set the step.
  EXPECT_EQ(Bar->Position(), 1);
  EXPECT_EQ(Changes, 4);
  Bar->SetMin(5);
  // Raising the minimum above the current position, which was 1, pulls the position up with it.
  EXPECT_EQ(Bar->Position(), 5);
}

TEST_F(ExtCtrlsTest, ACheckListInFiveColumnsTogglesOnlyTheClickedBoxAndNoDisabledOne) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 620, 300);
  auto* List = Make<TCheckListBox>(Form);
  List->SetParent(Form);
  List->SetBounds(10, 10, 600, 200);
  for (int32_t I = 1; I <= 31; ++I) List->Items().Add(Ext16("Day " + std::to_string(I)));
  List->SetColumns(5);
  List->SetMultiSelect(true);
  // Rows count from zero, so the disabled row 7 is "Day 8".
  List->SetItemEnabled(7, false);
  int32_t Checks = 0;
  List->OnClickCheck = [&](TObject*) { ++Checks; };
  Form->Show();
  // Lets waiting layout work finish before the item rectangles are measured.
  Application().ProcessMessages();
  // Rows run down a column, then on in the next one, each a fifth of the width.
  int32_t NextColumn = 1;
  while (NextColumn < 31 && List->ItemRect(NextColumn).Left == List->ItemRect(0).Left) ++NextColumn;
  // Reaching 31 would mean that every row shares the first left edge, so there would be no second
  // column to test.
  ASSERT_LT(NextColumn, 31);
  EXPECT_EQ(List->ItemRect(NextColumn).Top, List->ItemRect(0).Top);
  // A fifth of 600 is 120; the tolerance of 6 leaves room for what the list's frame takes from the
  // width.
  EXPECT_NEAR(List->ItemRect(NextColumn).Left - List->ItemRect(0).Left, 600 / 5, 6);

  struct TCase {
    int32_t Row;
    std::vector<int32_t> CheckedAfter;
    int32_t ChecksAfter;
  };
  // The checked rows are gathered in ascending order, so the table needs NextColumn to be below
  // 12, and it must not be the disabled row 7. The click on row 7 leaves both the boxes and the
  // count as they were.
  const TCase Cases[] = {{12, {12}, 1}, {NextColumn, {NextColumn, 12}, 2}, {7, {NextColumn, 12}, 2}, {12, {NextColumn}, 3}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Row);
    ClickAt(List, CheckBoxPoint(List, C.Row));
    std::vector<int32_t> Checked;
    for (int32_t I = 0; I < 31; ++I) {
      if (List->Checked(I)) Checked.push_back(I);
    }
    EXPECT_EQ(Checked, C.CheckedAfter);
    EXPECT_EQ(Checks, C.ChecksAfter);
  }
  // Code may still set a disabled row's box; a click on a row's text does not toggle it.
  List->SetChecked(7, true);
  EXPECT_TRUE(List->Checked(7));
  EXPECT_FALSE(List->ItemEnabled(7));
  TRect Text = List->ItemRect(20);
  // Five pixels from the right edge is far from the box, so the click selects the row and leaves
  // its box alone.
  ClickAt(List, TPoint{Text.Right - 5, Text.Top + Text.Height() / 2});
  EXPECT_FALSE(List->Checked(20));
  EXPECT_TRUE(List->Selected(20));
  List->SetState(3, cbGrayed);
  EXPECT_EQ(List->State(3), cbGrayed);
  // Grayed is a third state, and Checked is true only for a fully checked box.
  EXPECT_FALSE(List->Checked(3));
  EXPECT_THROW(List->State(31), ERangeError);
}

TEST_F(ExtCtrlsTest, AVirtualCheckListAsksForItsTextsAndKeepsItsBoxes) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 300);
  auto* List = Make<TCheckListBox>(Form);
  List->SetParent(Form);
  List->SetStyle(lbVirtual);
  // A virtual list stores no texts: it asks this handler for a row's text, while SetCount alone
  // says how many rows there are.
  List->OnData = [](TWinControl*, int32_t Index, std::u16string& Data) { Data = Ext16("Row " + std::to_string(Index)); };
  List->SetCount(1000);
  Form->Show();
  // The last of 1000 rows answers without having been scrolled into view.
  EXPECT_EQ(List->ItemText(999), u"Row 999");
  ClickAt(List, CheckBoxPoint(List, 2));
  EXPECT_TRUE(List->Checked(2));
  List->SetCount(2);
  EXPECT_THROW(List->Checked(2), ERangeError);
  List->SetCount(3);
  // Shrinking to two rows dropped the state of row 2, so when the row comes back its box starts
  // unchecked.
  EXPECT_FALSE(List->Checked(2));
}

TEST_F(ExtCtrlsTest, ACheckListTogglingOnItemClickTogglesOnceWhereverTheRowIsClicked) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 300);
  auto* List = Make<TCheckListBox>(Form);
  List->SetParent(Form);
  List->SetBounds(10, 10, 260, 200);
  for (int32_t I = 0; I < 5; ++I) List->Items().Add(Ext16("Item " + std::to_string(I)));
  List->SetToggleOnItemClick(true);
  int32_t Checks = 0;
  List->OnClickCheck = [&](TObject*) { ++Checks; };
  Form->Show();
  Application().ProcessMessages();
  const TRect Row = List->ItemRect(1);
  const TPoint OnText{Row.Right - 10, Row.Top + Row.Height() / 2};
  struct TCase {
    const char* Where;
    TPoint At;
    bool CheckedAfter;
  };
  // The row starts unchecked and each click flips it: on, off, on, off. The two clicks on the box
  // matter most: if the box and the item click both toggled, the state would end up unchanged.
  const TCase Cases[] = {{"text", OnText, true}, {"box", CheckBoxPoint(List, 1), false}, {"box", CheckBoxPoint(List, 1), true},
                         {"text", OnText, false}};
  int32_t Expected = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Where);
    ClickAt(List, C.At);
    EXPECT_EQ(List->Checked(1), C.CheckedAfter);
    // Raised before the comparison, so each click must add exactly one report.
    EXPECT_EQ(Checks, ++Expected);
  }
  // Off, a click on the text only selects.
  List->SetToggleOnItemClick(false);
  ClickAt(List, CentreOf(List->ItemRect(3)));
  EXPECT_FALSE(List->Checked(3));
  EXPECT_EQ(List->ItemIndex(), 3);
}

TEST_F(ExtCtrlsTest, AListBoxSearchesTypedLettersOnlyWhenAskedAndReportsDoubleClicks) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 300);
  auto* List = Make<TListBox>(Form);
  List->SetParent(Form);
  List->SetBounds(10, 10, 260, 200);
  for (const char* Name : {"Apple", "Banana", "Cherry", "Date"}) List->Items().Add(Ext16(Name));
  int32_t DoubleClicks = 0;
  List->OnDblClick = [&](TObject*) { ++DoubleClicks; };
  Form->Show();
  List->SetItemIndex(0);
  Type(List, u"c");
  // From "Apple" the letter c jumps to "Cherry", row 2.
  EXPECT_EQ(List->ItemIndex(), 2);
  List->SetIncrementalSearch(false);
  std::u16string Pressed;
  List->OnKeyPress = [&](TObject*, char16_t& Key) { Pressed += Key; };
  Type(List, u"d");
  // With the search off, d does not move to "Date" in row 3, but OnKeyPress still gets the letter.
  // The handler was attached after the first letter, so Pressed holds only this one.
  EXPECT_EQ(List->ItemIndex(), 2);
  EXPECT_EQ(Pressed, u"d");
  DoubleClickAt(List, CentreOf(List->ItemRect(1)));
  EXPECT_EQ(DoubleClicks, 1);
  EXPECT_EQ(List->ItemIndex(), 1);
}

// The columns and rows of Picture that hold a dark pixel, as a rectangle (empty when none).
QRect InkOf(const QImage& Picture) {
  // A default QRect is null, and uniting it with a pixel's 1 by 1 rectangle gives just that
  // rectangle, so the first dark pixel starts the area. Lightness runs from 0 to 255; keeping only
  // values below 100 leaves out the pale edges of smoothed letters.
  QRect Ink;
  for (int Y = 0; Y < Picture.height(); ++Y)
    for (int X = 0; X < Picture.width(); ++X)
      if (QColor(Picture.pixel(X, Y)).lightness() < 100) Ink |= QRect(X, Y, 1, 1);
  return Ink;
}

TEST_F(ExtCtrlsTest, ALabelPlacesItsCaptionAcrossAndDownItsBox) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 400, 200);
  // Form and label are both white, so the caption is the only dark thing in the picture.
  Form->SetColor(clWhite);
  auto* Label = Make<TLabel>(Form);
  Label->SetParent(Form);
  // With automatic sizing the box would shrink to the caption and leave no room to align within.
  Label->SetAutoSize(false);
  Label->SetBounds(10, 10, 300, 120);
  Label->SetColor(clWhite);
  Label->SetCaption(u"Wide");
  Form->Show();
  EXPECT_EQ(Label->Alignment(), taLeftJustify);
  EXPECT_EQ(Label->Layout(), tlTop);
  struct TCase {
    TAlignment Across;
    TTextLayout Down;
    const char* Name;
  };
  const TCase Cases[] = {{taLeftJustify, tlTop, "label-top-left"},
                         {taCenter, tlCenter, "label-centred"},
                         {taRightJustify, tlBottom, "label-bottom-right"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Label->SetAlignment(C.Across);
    Label->SetLayout(C.Down);
    Application().ProcessMessages();
    QImage Picture(QString::fromStdString(Screenshot(Label, C.Name)));
    ASSERT_FALSE(Picture.isNull());
    const QRect Ink = InkOf(Picture);
    // Without this check a caption that was never drawn would be compared as if it had a position.
    ASSERT_FALSE(Ink.isEmpty());
    const int Width = Picture.width(), Height = Picture.height();
    // The margins of 8 and 4 pixels allow for the blank space a font keeps around its letters; the
    // caption is short, so the three places stay far apart in a box 300 wide.
    switch (C.Across) {
      case taLeftJustify: EXPECT_LT(Ink.left(), 8); break;
      case taCenter: EXPECT_NEAR(Ink.center().x(), Width / 2, 4); break;
      case taRightJustify: EXPECT_GT(Ink.right(), Width - 8); break;
    }
    switch (C.Down) {
      case tlTop: EXPECT_LT(Ink.top(), 8); break;
      case tlCenter: EXPECT_NEAR(Ink.center().y(), Height / 2, 4); break;
      case tlBottom: EXPECT_GT(Ink.bottom(), Height - 8); break;
    }
  }
}

TEST_F(ExtCtrlsTest, EditMasksBecomeQtInputMasks) {
  // Pairs of an edit mask and the Qt input mask expected from it. Required and optional digits
  // swap signs: 0 becomes 9 and 9 becomes 0. A leading ! is dropped, a missing blank character
  // becomes an underscore, and >< becomes Qt's ! for no case change. Literals that mean something
  // to Qt are escaped, like the D in "ID: 00". An empty mask stays empty, with no blank character
  // added.
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"000-0000;1;_", u"999-9999;_"},
      {u"!99/99/0000;1; ", u"00/00/9999; "},
      {u">LL<ll;0", u">AA<aa;_"},
      {u"AaCc#", u"NnXx#;_"},
      {u"\\N\\0 9;1;*", u"\\N\\0 0;*"},
      {u"ID: 00", u"I\\D: 99;_"},
      {u"><X", u"!\\X;_"},
      {u"", u""},
  };
  for (const auto& [Mask, Qt] : Cases) EXPECT_EQ(TMaskEdit::QtInputMask(Mask), Qt) << std::string(Mask.begin(), Mask.end());
}

TEST_F(ExtCtrlsTest, AMaskedEditTakesOnlyWhatItsMaskAllowsAndANumbersOnlyEditOnlyDigits) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Phone = Make<TMaskEdit>(Form);
  Phone->SetParent(Form);
  Phone->SetEditMask(u"000-0000;1;_");
  auto* Digits = Make<TMaskEdit>(Form);
  Digits->SetParent(Form);
  Digits->SetTop(40);
  Digits->SetNumbersOnly(true);
  Form->Show();
  Type(Phone, u"55a51234");
  // The a is refused, and the mask supplies the hyphen, which is part of the text because the
  // mask's second field is 1.
  EXPECT_EQ(Phone->Text(), u"555-1234");
  Type(Digits, u"4x2-7");
  EXPECT_EQ(Digits->Text(), u"427");
}

TEST_F(ExtCtrlsTest, ALabelledEditKeepsItsLabelAboveIt) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Edit = Make<TLabeledEdit>(Form);
  // The label exists as soon as the edit does, so it can be captioned before either has a parent.
  Edit->EditLabel()->SetCaption(u"&Name");
  Edit->SetParent(Form);
  Edit->SetBounds(20, 60, 150, 21);
  Form->Show();
  TLabel* Label = Edit->EditLabel();
  EXPECT_EQ(Label->Parent(), Form);
  EXPECT_EQ(Label->Left(), 20);
  // The label's bottom edge plus the spacing meets the edit's top edge, and the same sum must hold
  // after the edit moves.
  EXPECT_EQ(Label->Top() + Label->Height() + Edit->LabelSpacing(), 60);
  Edit->SetLeft(80);
  Edit->SetTop(100);
  EXPECT_EQ(Label->Left(), 80);
  EXPECT_EQ(Label->Top() + Label->Height() + Edit->LabelSpacing(), 100);
  EXPECT_EQ(Label->FocusControl(), Edit);
  Edit->Hide();
  EXPECT_FALSE(Label->Visible());
}

TEST_F(ExtCtrlsTest, AFlowPanelPlacesItsTilesLeftToRightAndWraps) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 600);
  auto* Flow = Make<TFlowPanel>(Form);
  Flow->SetParent(Form);
  Flow->SetBounds(0, 0, 400, 560);
  std::vector<TPanel*> Tiles;
  for (int32_t I = 0; I < 6; ++I) {
    auto* Tile = Make<TPanel>(Form);
    // The size is set before the tile joins the panel; the position 0, 0 is only a start, since
    // the flow assigns its own.
    Tile->SetBounds(0, 0, 120, 180);
    Tile->SetParent(Flow);
    Tiles.push_back(Tile);
  }
  Form->Show();
  for (int32_t I = 0; I < 6; ++I) {
    // Three tiles of 120 fit into 400, so the remainder gives the column and the quotient the row:
    // tile 4 stands at 120, 180.
    EXPECT_EQ(Tiles[static_cast<size_t>(I)]->Left(), (I % 3) * 120) << I;
    EXPECT_EQ(Tiles[static_cast<size_t>(I)]->Top(), (I / 3) * 180) << I;
  }
  // Narrower, two fit a row; a hidden tile leaves its place to the next.
  Flow->SetWidth(250);
  // Two tiles take 240 of the 250, so the third starts the second row.
  EXPECT_EQ(Tiles[2]->Left(), 0);
  EXPECT_EQ(Tiles[2]->Top(), 180);
  Tiles[0]->Hide();
  EXPECT_EQ(Tiles[1]->Left(), 0);
  EXPECT_EQ(Tiles[2]->Left(), 120);
  // Without tile 0 the rows are 1 and 2, 3 and 4, then 5, which puts tile 5 at 2 * 180 = 360.
  EXPECT_EQ(Tiles[5]->Top(), 360);
  // A tile grown to the whole width takes a row of its own.
  Tiles[2]->SetWidth(250);
  // Tile 1 keeps the first row, because 120 + 250 does not fit beside it. Tile 2 fills the second
  // row exactly, and tile 3 moves on to the third.
  EXPECT_EQ(Tiles[1]->Top(), 0);
  EXPECT_EQ(Tiles[2]->Left(), 0);
  EXPECT_EQ(Tiles[2]->Top(), 180);
  EXPECT_EQ(Tiles[3]->Top(), 360);
  // Moved by code, a tile goes back to its place in the flow.
  Tiles[3]->SetLeft(77);
  // Tile 3 is first in its row, so its place is the left edge and not 77.
  EXPECT_EQ(Tiles[3]->Left(), 0);
}

}  // namespace
}  // namespace kvr
