// The small input forms: layouts and tab order, Enter and Escape, the spin form's limit messages, the
// radio form's OK and long-list notice, the proportion of the height-and-width form (its product
// wrapping as a 32-bit integer), the zoom form's sync, the folder selector's answer, the date picker's
// ways to close, and a screenshot of each.
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives the small input forms with simulated keys and clicks and checks their layout, their
// answers and the ways they close. For a modal run a test first queues a handler with ExpectModal,
// then calls ShowModal or Execute; the handler works the open form and closes it, and the answer
// is read from the form afterwards. LastTimedMessage keeps its value between runs, so tests that
// expect no message note it beforehand and compare. Retype and TabCycle serve several tests, and
// the folder selector's fixture adds a small directory tree on disk.
class FrameworkDialogsTest : public TDialogsTest {
 protected:
  // Replaces what a number edit shows by Text, as typed.
  void Retype(TControl* Edit, const std::u16string& Text) {
    // The caret goes to the end first, because Backspace removes only what stands before it.
    Key(VK_END, {}, Edit);
    // Eight presses clear a value of up to eight characters, and spare presses do nothing to an
    // empty edit. A longer value would keep its leading characters in front of the new text.
    for (int I = 0; I < 8; ++I) Key(VK_BACK, {}, Edit);
    Type(Edit, Text);
  }
};

// The focusable controls in the order Tab visits them from the first.
std::vector<TWinControl*> TabCycle(TCustomForm& Form, TWinControl* First, size_t Count) {
  std::vector<TWinControl*> Seen;
  Form.SetActiveControl(First);
  for (size_t I = 0; I < Count; ++I) {
    // The control is recorded before the move, so First is the first entry and the result has
    // Count entries. The last SelectNext only moves the focus on.
    Seen.push_back(Form.ActiveControl());
    Form.SelectNext(true);
  }
  return Seen;
}

TEST_F(FrameworkDialogsTest, RadioFormLayoutOKAndSelection) {
  struct TCase {
    bool Wide;
    int32_t FormWidth, GroupWidth, OKLeft;
  };
  // Wide stands for the constructor that takes a vector, the other row for the one that takes
  // TStrings. The second layout is 300 narrower throughout: 650, 530 and 550 become 350, 230 and
  // 250.
  const TCase Cases[] = {{true, 650, 530, 550}, {false, 350, 230, 250}};
  for (const TCase& C : Cases) {
    TStringList List;
    for (const char16_t* S : {u"Red", u"Green", u"Blue"}) List.Add(S);
    // The cast selects the constructor taking TStrings for a list declared as TStringList.
    TfwRadioGroupForm* Form = C.Wide ? Make<TfwRadioGroupForm>(Main, std::vector<std::u16string>{u"Red", u"Green", u"Blue"})
                                     : Make<TfwRadioGroupForm>(Main, static_cast<const TStrings&>(List));
    EXPECT_EQ(Form->Width(), C.FormWidth);
    EXPECT_EQ(Form->RadioGroup->BoundsRect(), Bounds(8, 8, C.GroupWidth, 100));
    // Three items give a group of 3 * 25 + 25 = 100, and the form's client area is 25 higher.
    EXPECT_EQ(Form->ClientHeight(), 125);
    EXPECT_EQ(Form->btnOK->BoundsRect(), Bounds(C.OKLeft, 11, 80, 40));
    EXPECT_EQ(Form->RadioGroup->Caption(), u"Please select a choice:");
    EXPECT_EQ(Form->btnOK->Caption(), u"&OK");
    EXPECT_TRUE(Form->btnOK->Font().Style().Contains(fsBold));
    EXPECT_EQ(Form->SelectedItem(), 0);
    EXPECT_EQ(Form->SelectedString(), u"Red");
    Form->Show();
    // A preset item does not enable OK; the user's click on the group does.
    EXPECT_FALSE(Form->btnOK->Enabled());
    TRect Item = Form->RadioGroup->ItemRect(2);
    // The point lies 8 pixels into the row of item 2 and halfway down it, so the click picks Blue
    // and not a neighbour.
    ClickAt(Form->RadioGroup, TPoint{Item.Left + 8, (Item.Top + Item.Bottom) / 2});
    EXPECT_TRUE(Form->btnOK->Enabled());
    EXPECT_EQ(Form->SelectedItem(), 2);
    EXPECT_EQ(Form->SelectedString(), u"Blue");
    EXPECT_EQ(TabCycle(*Form, Form->RadioGroup, 2), (std::vector<TWinControl*>{Form->RadioGroup, Form->btnOK}));
    if (C.Wide) Screenshot(Form, "dialogs_radiogroup");
    Click(Form->btnOK);
    EXPECT_FALSE(Form->Visible());
    // The form was only hidden by OK, so it can still be asked. Index -1 means no selection, for
    // which SelectedString raises and does not return empty text.
    Form->SetSelectedItem(-1);
    EXPECT_THROW(Form->SelectedString(), ERangeError);
    Form->Free();
  }
}

TEST_F(FrameworkDialogsTest, RadioFormClickOnThePresetItemEnablesOK) {
  auto* Form = Make<TfwRadioGroupForm>(Main, std::vector<std::u16string>{u"One", u"Two", u"Three"});
  Form->Show();
  EXPECT_FALSE(Form->btnOK->Enabled());
  // Enabling OK hangs on the click, not on a changed selection: the item is still 0 afterwards,
  // yet the user has now confirmed it.
  Click(Form->RadioGroup);
  EXPECT_TRUE(Form->btnOK->Enabled());
  EXPECT_EQ(Form->SelectedItem(), 0);
}

TEST_F(FrameworkDialogsTest, LongListIsAnnouncedPastThirtyStrings) {
  const char16_t Notice[] = u"The list being used for selection is very long, all the items may not fit on the screen";
  // The two counts sit on either side of the limit: 30 strings bring no notice, 31 bring one.
  for (int32_t Count : {30, 31}) {
    TStringList List;
    for (int32_t I = 0; I < Count; ++I) List.Add(u"Item " + IntToStr(I));
    // The notice comes up while the form is being constructed, so it must be expected before Make.
    if (Count > 30) ScriptedDialogs().Expect(dkMessage, Notice);
    auto* Form = Make<TfwRadioGroupForm>(Main, static_cast<const TStrings&>(List));
    ScriptedDialogs().VerifyAllUsed();
    // The records add up over the whole test, so the second round finds one only because the first
    // left none.
    EXPECT_EQ(static_cast<int32_t>(ScriptedDialogs().Records().size()), Count > 30 ? 1 : 0);
    EXPECT_EQ(Form->RadioGroup->Items().Count(), Count);
    // A row takes 25 pixels and the frame another 25: 30 items give 775, 31 give 800.
    EXPECT_EQ(Form->RadioGroup->Height(), Count * 25 + 25);
    Form->Free();
  }
}

TEST_F(FrameworkDialogsTest, SpinFormAnnouncesALimitAndReadsIt) {
  struct TCase {
    const char16_t* Typed;
    const char16_t* Message;
    int32_t Read;
  };
  // With limits 1 and 10, typing 12 gives 10 and typing -3 gives 1, each with a message naming the
  // typed value and the limit. 7 is within the limits, so it is returned silently.
  const TCase Cases[] = {{u"12", u"12 exceeds maximum allowed (10), 10 returned ...", 10},
                         {u"-3", u"-3 below minimum allowed (1), 1 returned ...", 1},
                         {u"7", nullptr, 7}};
  for (const TCase& C : Cases) {
    auto* Form = Make<TfwSpinEditForm>(Main);
    Form->SetMinValue(1);
    Form->SetMaxValue(10);
    // A message from an earlier case or test may still be there, so the silent case is checked by
    // the text staying the same, not by its being empty.
    const std::u16string Before = LastTimedMessage();
    ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
      Retype(F.SpinEdit, C.Typed);
      // Enter in the edit takes the same step as the Go button: it checks the limits and closes
      // the form.
      Key(VK_RETURN, {}, F.SpinEdit);
    });
    Form->ShowModal();
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(LastTimedMessage(), C.Message != nullptr ? std::u16string(C.Message) : Before);
    EXPECT_EQ(Form->IntegerValue(), C.Read);
    Form->Free();
  }
}

TEST_F(FrameworkDialogsTest, SpinFormLayoutGoButtonAndUnsetLimits) {
  auto* Form = Make<TfwSpinEditForm>(Main);
  EXPECT_EQ(Form->Caption(), u"Pick a whole number");
  EXPECT_EQ(Form->ClientWidth(), 190);
  EXPECT_EQ(Form->ClientHeight(), 102);
  EXPECT_EQ(Form->SpinEdit->BoundsRect(), Bounds(4, 6, 100, 29));
  EXPECT_EQ(Form->btnGo->Left(), 114);
  EXPECT_EQ(Form->btnGo->Width(), 60);
  EXPECT_EQ(Form->IntegerValue(), 1);
  EXPECT_EQ(Form->SpinEdit->Font().Size(), 14);
  // 250 is far from the initial 1, so a limit applied by mistake when none was set would show in
  // the value read back.
  Form->SetIntegerValue(250);
  Form->Show();
  EXPECT_EQ(TabCycle(*Form, Form->SpinEdit, 2), (std::vector<TWinControl*>{Form->SpinEdit, Form->btnGo}));
  Screenshot(Form, "dialogs_spinedit");
  const std::u16string Before = LastTimedMessage();
  // No limits set: no message, the value as given.
  Click(Form->btnGo);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(LastTimedMessage(), Before);
  EXPECT_EQ(Form->IntegerValue(), 250);
}

TEST_F(FrameworkDialogsTest, HeightWidthFormKeepsTheProportion) {
  auto* Form = Make<TfwHeightWidthForm>(Main);
  EXPECT_EQ(Form->Width(), 310);
  EXPECT_EQ(Form->Height(), 160);
  EXPECT_EQ(Form->leHeight->BoundsRect(), Bounds(12, 28, 120, 21));
  EXPECT_EQ(Form->leWidth->BoundsRect(), Bounds(13, 74, 120, 21));
  EXPECT_EQ(Form->leHeight->EditLabel()->Caption(), u"Height");
  EXPECT_EQ(Form->btnOK->ModalResult(), mrOk);
  EXPECT_EQ(Form->btnCancel->ModalResult(), mrCancel);
  // These two calls set the reference pair that later typing is scaled by, here a height of 200 to
  // a width of 100.
  Form->SetSelectedHeight(200);
  Form->SetSelectedWidth(100);
  Form->Show();
  EXPECT_EQ(TabCycle(*Form, Form->leHeight, 4),
            (std::vector<TWinControl*>{Form->leHeight, Form->leWidth, Form->btnOK, Form->btnCancel}));
  Screenshot(Form, "dialogs_heightwidth");
  Form->leHeight->SetText(u"");
  // The width is worked out anew at each key from the reference pair: 5 gives 5 * 100 / 200 = 2,
  // then 50 gives 25. Scaling from the values last shown would give 50 * 2 / 5 = 20 instead.
  Type(Form->leHeight, u"50");
  EXPECT_EQ(Form->leHeight->Text(), u"50");
  EXPECT_EQ(Form->leWidth->Text(), u"25");
  EXPECT_EQ(Form->SelectedHeight(), 50);
  EXPECT_EQ(Form->SelectedWidth(), 25);
  // Clearing the height (all of it at once) leaves the width.
  Form->leHeight->SelectAll();
  // Removing the digits one by one would pass through 5 and set the width to 2. Deleting the
  // selection goes straight to empty text, for which nothing is computed.
  Key(VK_DELETE, {}, Form->leHeight);
  EXPECT_EQ(Form->leHeight->Text(), u"");
  EXPECT_EQ(Form->leWidth->Text(), u"25");
  // Empty text is no number, so the getter raises and does not return 0.
  EXPECT_THROW(Form->SelectedHeight(), EConvertError);
  // The width's mirror image, digits only.
  Form->leWidth->SetText(u"");
  // The x is refused as it is typed, leaving 30. The height follows as 30 * 200 / 100 = 60.
  Type(Form->leWidth, u"3x0");
  EXPECT_EQ(Form->leWidth->Text(), u"30");
  EXPECT_EQ(Form->leHeight->Text(), u"60");
  // With a reference height of 0 nothing is recomputed.
  Form->SetSelectedHeight(0);
  Form->leHeight->SetText(u"");
  Type(Form->leHeight, u"40");
  EXPECT_EQ(Form->leWidth->Text(), u"30");
}

TEST_F(FrameworkDialogsTest, HeightWidthProductWrapsAndOverlongTextIsRefused) {
  auto* Form = Make<TfwHeightWidthForm>(Main);
  struct TCase {
    int32_t RefHeight, RefWidth;
    const char16_t* Typed;
    const char16_t* Width;
  };
  // 50000 × 100000 = 5,000,000,000 wraps to 705,032,704; ÷ 100000 truncated is 7050.
  const TCase Cases[] = {{100000, 100000, u"50000", u"7050"},
                         {1, 2147483647, u"2", u"-2"},
                         {7, 3, u"10", u"4"}};
  Form->Show();
  // In the second case 2 * 2147483647 = 4294967294 wraps to -2, and dividing by 1 leaves it there.
  // The third shows truncation: 10 * 3 / 7 = 30 / 7 = 4.
  for (const TCase& C : Cases) {
    Form->SetSelectedHeight(C.RefHeight);
    Form->SetSelectedWidth(C.RefWidth);
    Form->leHeight->SetText(u"");
    Type(Form->leHeight, C.Typed);
    EXPECT_EQ(Form->leWidth->Text(), C.Width) << std::string(C.Typed, C.Typed + 1);
  }
  // Eleven digits exceed the 32-bit range. Unlike the product above, the text does not wrap when
  // it is read: the conversion raises.
  Form->leHeight->SetText(u"99999999999");
  try {
    Form->SelectedHeight();
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "'99999999999' is not a valid integer value");
  }
}

TEST_F(FrameworkDialogsTest, ZoomFormSyncsTheTrackBarAndClosesOnEnter) {
  auto* Form = Make<TfwZoomTrackBarForm>(Main);
  EXPECT_EQ(Form->ClientWidth(), 350);
  EXPECT_EQ(Form->ClientHeight(), 120);
  EXPECT_EQ(Form->Caption(), u"Zoom at 0%");
  EXPECT_EQ(Form->btnOK->ToolbarGlyph(), 78);
  EXPECT_TRUE(Form->btnOK->Default());
  EXPECT_EQ(Form->btnOK->Left(), 240);
  Form->SetMinZoom(10);
  Form->SetMaxZoom(500);
  // Setting the position must update the caption and the number edit as well, as the next two
  // checks show.
  Form->SetZoomPosition(100);
  EXPECT_EQ(Form->Caption(), u"Zoom at 100%");
  EXPECT_EQ(Form->ZoomValueEdit->Value(), 100);
  ExpectModal<TfwZoomTrackBarForm>([&](TfwZoomTrackBarForm& F) {
    Screenshot(&F, "dialogs_zoom");
    // The typed number reaches the track bar only through Enter, which also closes the form. The
    // position and caption are read after ShowModal has returned.
    Retype(F.ZoomValueEdit, u"150");
    Key(VK_RETURN, {}, F.ZoomValueEdit);
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Form->ZoomPosition(), 150);
  EXPECT_EQ(Form->Caption(), u"Zoom at 150%");
  // Beyond the track bar's limit the edit is brought back to the position.
  ExpectModal<TfwZoomTrackBarForm>([&](TfwZoomTrackBarForm& F) {
    Retype(F.ZoomValueEdit, u"900");
    Key(VK_RETURN, {}, F.ZoomValueEdit);
  });
  Form->ShowModal();
  // 900 is cut to the maximum of 500, and the edit shows 500 too, so the two controls agree. The
  // form still closed on Enter although the number was out of range.
  EXPECT_EQ(Form->ZoomPosition(), 500);
  EXPECT_EQ(Form->ZoomValueEdit->Value(), 500);
}

// Adds a known tree on disk, alpha with inner below it and beta beside it, so that rows can be
// found by path.
class DirectorySelectorTest : public FrameworkDialogsTest {
 protected:
  void SetUp() override {
    FrameworkDialogsTest::SetUp();
    // The process id in the name keeps test processes running side by side from sharing or
    // deleting each other's folder.
    Root = std::filesystem::temp_directory_path() / ("kvr_dirsel_" + std::to_string(::getpid()));
    // An earlier process with the same id may have left its folder behind, so the tree is built
    // from nothing.
    std::filesystem::remove_all(Root);
    std::filesystem::create_directories(Root / "alpha" / "inner");
    std::filesystem::create_directories(Root / "beta");
  }
  // The folders go only after the base tear-down has finished with the dialogs.
  void TearDown() override {
    FrameworkDialogsTest::TearDown();
    std::filesystem::remove_all(Root);
  }
  // Each byte becomes one UTF-16 unit, so the path must be plain ASCII. An empty Sub gives Root
  // with a slash at the end.
  std::u16string Path(const std::string& Sub) const {
    std::string S = (Root / Sub).string();
    return std::u16string(S.begin(), S.end());
  }
  std::filesystem::path Root;
};

TEST_F(DirectorySelectorTest, ClickShowsThePathAndTheButtonsAnswer) {
  auto* Form = Make<TfwDirectorySelector>(Main);
  EXPECT_EQ(Form->Width(), 400);
  EXPECT_EQ(Form->Height(), Screen().Height() - 200);
  EXPECT_EQ(Form->fPanel->Height(), 50);
  EXPECT_EQ(Form->fPanel->Caption(), u"  Directory Selector ");
  EXPECT_EQ(Form->fMemo->Height(), 46);
  EXPECT_EQ(Form->btnCancel->Caption(), u"C&ancel");
  Form->DirectoryTree->SetRoot(Path(""));
  Form->Show();
  TRect Row = Form->DirectoryTree->PathRect(Path("beta"));
  // An empty rectangle would mean that beta has no visible row, and the click computed from it
  // would hit something else, so the test stops here.
  ASSERT_GT(Row.Width(), 0);
  ClickAt(Form->DirectoryTree, TPoint{Row.Left + 10, (Row.Top + Row.Bottom) / 2});
  EXPECT_EQ(Form->SelectedPath(), Path("beta"));
  EXPECT_EQ(TabCycle(*Form, Form->DirectoryTree, 2), (std::vector<TWinControl*>{Form->DirectoryTree, Form->fMemo}));
  Screenshot(Form, "dialogs_directoryselector");
  Click(Form->btnGo);
  EXPECT_TRUE(Form->OKClicked);
  EXPECT_FALSE(Form->Visible());
  // Cancel after an earlier OK.
  Form->Show();
  // The flag is still true from the Go click, so Cancel has to clear it and not merely leave it
  // alone.
  Click(Form->btnCancel);
  EXPECT_FALSE(Form->OKClicked);
  // Closing by Escape after an earlier OK does not answer that OK again.
  Form->Show();
  Click(Form->btnGo);
  // The Go click just above left OKClicked true and Escape presses neither button, so the flag
  // must not be carried over from one showing to the next.
  ExpectModal<TfwDirectorySelector>([&](TfwDirectorySelector& F) { Key(VK_ESCAPE, {}, F.DirectoryTree); });
  Form->ShowModal();
  EXPECT_FALSE(Form->OKClicked);
}

TEST_F(DirectorySelectorTest, WrittenPathOpensTheTreeToIt) {
  auto* Form = Make<TfwDirectorySelector>(Main);
  Form->DirectoryTree->SetRoot(Path(""));
  Form->Show();
  // Writing the path has to open alpha first, because inner lies one level below it and has no row
  // while alpha is closed.
  Form->SetSelectedPath(Path("alpha/inner"));
  EXPECT_EQ(Form->DirectoryTree->SelectedPath(), Path("alpha/inner"));
  EXPECT_EQ(Form->SelectedPath(), Path("alpha/inner"));
  std::vector<std::u16string> Shown = Form->DirectoryTree->ShownPaths();
  EXPECT_NE(std::find(Shown.begin(), Shown.end(), Path("alpha/inner")), Shown.end());
}

TEST_F(FrameworkDialogsTest, StringFormMultilineAndExecute) {
  auto* Form = Make<TfwStringInputForm>(Main);
  EXPECT_EQ(Form->Caption(), u"Data Entry:");
  EXPECT_EQ(Form->ClientWidth(), 680);
  EXPECT_EQ(Form->memEnteredText->BoundsRect(), Bounds(10, 10, 570, 40));
  EXPECT_EQ(Form->sbGo->Caption(), u"&Go");
  EXPECT_EQ(Form->sbGo->Left(), 590);
  struct TCase {
    bool Multiline;
    int32_t ClientHeight;
    const char16_t* AfterReturn;
  };
  // Multiline decides both the height and what Enter does: it starts a second line when on and
  // adds nothing when off.
  const TCase Cases[] = {{true, 300, u"ab\n"}, {false, 50, u"ab"}};
  Form->Show();
  for (const TCase& C : Cases) {
    Form->SetMultiline(C.Multiline);
    EXPECT_EQ(Form->ClientHeight(), C.ClientHeight);
    EXPECT_EQ(Form->memEnteredText->WantReturns(), C.Multiline);
    Form->SetEnteredText(u"");
    Type(Form->memEnteredText, u"ab");
    Key(VK_RETURN, {}, Form->memEnteredText);
    EXPECT_EQ(Form->memEnteredText->Lines().Count(), C.Multiline ? 2 : 1);
    // Only the typed letters are compared, so the check does not depend on how the text represents
    // a line break.
    EXPECT_EQ(Form->EnteredText().substr(0, 2), u"ab");
    // Enter does not close this form in either mode, unlike the spin and zoom forms.
    EXPECT_TRUE(Form->Visible());
  }
  EXPECT_EQ(TabCycle(*Form, Form->memEnteredText, 2), (std::vector<TWinControl*>{Form->memEnteredText, Form->sbGo}));
  Screenshot(Form, "dialogs_stringinput");
  // The form has been open non-modally so far and is hidden before Execute shows it modally.
  Form->Hide();
  ExpectModal<TfwStringInputForm>([&](TfwStringInputForm& F) {
    EXPECT_EQ(F.Caption(), u"Your name");
    EXPECT_EQ(F.EnteredText(), u"Ann");
    // The caret is put behind the preset Ann, so the typed e makes Anne wherever the caret stood
    // when the form opened.
    Key(VK_END, {}, F.memEnteredText);
    Type(F.memEnteredText, u"e");
    Click(F.sbGo);
  });
  EXPECT_EQ(Form->Execute(u"Your name", u"Ann"), u"Anne");
}

TEST_F(FrameworkDialogsTest, DatePickerClosesByEnterDoubleClickAndGo) {
  auto* Form = Make<TfwDatePickerForm>(Main);
  EXPECT_EQ(Form->Caption(), u"Date Picker");
  EXPECT_EQ(Form->ClientHeight(), 245);
  EXPECT_EQ(Form->ClientWidth(), 225 + 18);
  EXPECT_EQ(Form->Calendar->BoundsRect(), Bounds(4, 38, 225, 203));
  const double Day = EncodeDate(2024, 3, 14);
  Form->SetDate(Day);
  // Dates are doubles here. Exact comparison works because the value is handed through without any
  // arithmetic.
  EXPECT_EQ(Form->Date(), Day);
  EXPECT_EQ(Form->Calendar->SelectionStart(), Day);
  Form->Show();
  EXPECT_EQ(TabCycle(*Form, Form->DateEdit, 2), (std::vector<TWinControl*>{Form->DateEdit, Form->sbGo}));
  // A click on a day of the navigator copies it into the date edit.
  const double Other = EncodeDate(2024, 3, 20);
  // The 20th is in the same month as the date set above, so the navigator is showing its cell. The
  // assertion guards against clicking an empty rectangle.
  TRect Cell = Form->Calendar->DayRect(Other);
  ASSERT_GT(Cell.Width(), 0);
  ClickAt(Form->Calendar, TPoint{(Cell.Left + Cell.Right) / 2, (Cell.Top + Cell.Bottom) / 2});
  EXPECT_EQ(Form->Date(), Other);
  Screenshot(Form, "dialogs_datepicker");
  Form->Hide();
  struct TCase {
    const char* Way;
    std::function<void(TfwDatePickerForm&)> Close;
  };
  // The labels appear in failure output to tell which way failed. The double click calls the
  // calendar's handler directly, the other ways go through keys or a button.
  const TCase Ways[] = {
      {"Enter in the date edit", [&](TfwDatePickerForm& F) { Key(VK_RETURN, {}, F.DateEdit); }},
      {"Enter on the navigator", [&](TfwDatePickerForm& F) { Key(VK_RETURN, {}, F.Calendar); }},
      {"double click", [&](TfwDatePickerForm& F) { F.Calendar->OnDblClick(F.Calendar); }},
      {"Go", [&](TfwDatePickerForm& F) { Click(F.sbGo); }},
      {"Escape", [&](TfwDatePickerForm& F) { Key(VK_ESCAPE, {}, F.DateEdit); }},
  };
  for (const TCase& W : Ways) {
    ExpectModal<TfwDatePickerForm>(W.Close);
    Form->ShowModal();
    EXPECT_FALSE(Form->Visible()) << W.Way;
    // None of the ways may alter the date, so the 20th picked earlier has to survive all five
    // runs, Escape included.
    EXPECT_EQ(Form->Date(), Other) << W.Way;
  }
}

TEST_F(FrameworkDialogsTest, FlowPanelFormPlacesPanelsInARow) {
  auto* Form = Make<TfwFlowPanelForm>(Main);
  EXPECT_EQ(Form->BorderIcons(), TBorderIcons{biSystemMenu});
  EXPECT_EQ(Form->FlowPanel->Align(), alClient);
  const TColor Colours[] = {clRed, clGreen, clBlue};
  std::vector<TPanel*> Panels;
  // AddPanel takes the height before the width: 30 high and 90 wide, as the size checks below
  // confirm.
  for (int32_t I = 0; I < 3; ++I) Panels.push_back(Form->AddPanel(u"Kind " + IntToStr(I), Colours[I], 30, 90));
  Form->Show();
  for (int32_t I = 0; I < 3; ++I) {
    // The form is the owner and the flow panel only the parent, so the panels are freed with the
    // form and the test does not free them.
    EXPECT_EQ(Panels[I]->Owner(), Form);
    EXPECT_EQ(Panels[I]->Parent(), Form->FlowPanel);
    EXPECT_EQ(Panels[I]->Color(), Colours[I]);
    EXPECT_EQ(Panels[I]->Caption(), u"Kind " + IntToStr(I));
    EXPECT_EQ(Panels[I]->Width(), 90);
    EXPECT_EQ(Panels[I]->Height(), 30);
    EXPECT_EQ(Panels[I]->Top(), Panels[0]->Top());
    if (I > 0) {
      // The next panel may start no earlier than the right edge of the one before. A gap is
      // allowed, an overlap is not, and equal tops rule out a second row.
      EXPECT_GE(Panels[I]->Left(), Panels[I - 1]->Left() + 90);
    }
  }
  Screenshot(Form, "dialogs_flowpanel");
}

TEST_F(FrameworkDialogsTest, EscapeClosesEveryFormAsItsCloseBox) {
  // The forms are held by their common base class, so one loop and one handler type can serve all
  // of them.
  std::vector<TfwDialogForm*> Forms = {
      Make<TfwStringInputForm>(Main),
      Make<TfwSpinEditForm>(Main),
      Make<TfwDatePickerForm>(Main),
      Make<TfwDirectorySelector>(Main),
      Make<TfwRadioGroupForm>(Main, std::vector<std::u16string>{u"a", u"b"}),
      Make<TfwHeightWidthForm>(Main),
      Make<TfwFlowPanelForm>(Main),
      Make<TfwZoomTrackBarForm>(Main),
  };
  const std::u16string Before = LastTimedMessage();
  for (TfwDialogForm* Form : Forms) {
    ExpectModal<TfwDialogForm>([&](TfwDialogForm&) { Key(VK_ESCAPE); });
    // Escape must give mrCancel, also on forms without a Cancel button. The class name is narrowed
    // to bytes for the failure output.
    EXPECT_EQ(Form->ShowModal(), mrCancel) << std::string(Form->ClassName().begin(), Form->ClassName().end());
    EXPECT_FALSE(Form->Visible());
  }
  // The spin form closed without its Go step's messages.
  EXPECT_EQ(LastTimedMessage(), Before);
}

TEST_F(FrameworkDialogsTest, EachMemberTracesItsOwnClassName) {
  struct TCase {
    const char16_t* Name;
    // Make needs the form's type at compile time, so each row wraps its own call. The delay also
    // lets the capture start before the constructor runs.
    std::function<TfwDialogForm*()> MakeOne;
  };
  const TCase Cases[] = {
      {u"TfwStringInputForm", [&] { return Make<TfwStringInputForm>(Main); }},
      {u"TfwSpinEditForm", [&] { return Make<TfwSpinEditForm>(Main); }},
      {u"TfwDatePickerForm", [&] { return Make<TfwDatePickerForm>(Main); }},
      {u"TfwDirectorySelector", [&] { return Make<TfwDirectorySelector>(Main); }},
      {u"TfwRadioGroupForm", [&] { return Make<TfwRadioGroupForm>(Main, std::vector<std::u16string>{u"x"}); }},
      {u"TfwHeightWidthForm", [&] { return Make<TfwHeightWidthForm>(Main); }},
      {u"TfwFlowPanelForm", [&] { return Make<TfwFlowPanelForm>(Main); }},
      {u"TfwZoomTrackBarForm", [&] { return Make<TfwZoomTrackBarForm>(Main); }},
  };
  for (const TCase& C : Cases) {
    TTraceCapture Capture;
    TfwDialogForm* Form = C.MakeOne();
    // The whole list is compared, so a second line, such as one under the base class's name, would
    // fail as well.
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{u"ZTSys " + std::u16string(C.Name) + u" constructor" + TraceStamp});
    // Clearing leaves the destructor's line to stand alone in the next comparison.
    Capture.Clear();
    Form->Free();
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{u"ZTSys " + std::u16string(C.Name) + u" Destructor" + TraceStamp});
  }
}

TEST_F(FrameworkDialogsTest, UnitStartAndEndAreTraced) {
  TTraceCapture Capture;
  // The start and end steps are called by hand, one after the other, so that both lines fall
  // within this capture and their order can be checked.
  FrameworkDialogsInitialization();
  FrameworkDialogsFinalization();
  EXPECT_EQ(Capture.Lines(),
            (std::vector<std::u16string>{u"uFrameworkDialogs Initialization", u"uFrameworkDialogs Finalization"}));
}

}  // namespace
}  // namespace kvr
