// Find and replace: the dialogs driven by keys and clicks (OK enabling, Escape, the 20-text histories,
// the direction), the confirmation's placement and answers, the search actions' captions, pictures,
// F3 and enabling rule over each kind of control, their debugger lines (and no formatting without a
// listener), finding and replacing in memos, the code editor and the HTML editor, and screenshots.
#include "framework/dialogs/fwsearchactions.h"
#include "framework/dialogs/fwsearchdialogs.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/html/uihtmleditor.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives the search dialogs and the shared search actions as a user would. Each modal step is
// scripted first: ExpectModal queues a callback, and the later ShowModal or Execute call blocks
// while that callback types, clicks and checks inside the dialog. The order of queued callbacks
// must therefore match the order in which dialogs open. SearchActionsTest builds on
// SearchDialogsTest: it gives a control the focus, runs the idle pass that updates the actions,
// then executes an action or presses F3 and reads back the control's text and selection.
std::vector<std::u16string> ItemsOf(TComboBox& Combo) {
  std::vector<std::u16string> Out;
  for (int32_t I = 0; I < Combo.Items().Count(); ++I) Out.push_back(Combo.Items().Strings(I));
  return Out;
}

class SearchDialogsTest : public TDialogsTest {
 protected:
  // Clears what Combo shows by key presses.
  void Erase(TControl* Combo, size_t Count) {
    // End puts the caret behind the last character, so that each Backspace removes one from the
    // tail. Count may be larger than the text, as the extra presses find nothing to delete; a
    // smaller Count would leave the front of the text standing.
    Key(VK_END, {}, Combo);
    for (size_t I = 0; I < Count; ++I) Key(VK_BACK, {}, Combo);
  }
  // One confirmed search through Dialog: Text typed into Combo, then OK clicked.
  template <class TDialog>
  void Confirm(TDialog& Dialog, TComboBox* Combo, const std::u16string& Text) {
    // The combo box keeps its text between two showings of the same dialog, so it is emptied
    // before typing; otherwise a second search would be added to the first. Thirty presses cover
    // the texts used here, the longest of which has six characters.
    ExpectModal<TDialog>([&](TDialog& D) {
      Erase(Combo, 30);
      Type(Combo, Text);
      Click(D.OkButton);
    });
    EXPECT_EQ(Dialog.ShowModal(), mrOk);
  }
};

// Pins the designed geometry and captions, then the states a new dialog starts with. Nothing is
// shown here, so these values must hold right after construction.
TEST_F(SearchDialogsTest, FindDialogLayout) {
  auto* D = Make<TfwFindDialog>(Main);
  EXPECT_EQ(D->Caption(), u"Search and find text");
  EXPECT_EQ(D->Height(), 248);
  EXPECT_EQ(D->Width(), 480);
  struct TCase {
    TControl* Control;
    TRect Bounds;
    const char16_t* Caption;
  };
  const TCase Cases[] = {
      {D->OkButton, Bounds(280, 170, 80, 35), u"&OK"},
      {D->CancelButton, Bounds(378, 170, 80, 35), u"&Cancel"},
      {D->AboutBox, Bounds(10, 8, 448, 160), u"About:"},
      {D->TextToFindLabel, Bounds(22, 85, 58, 13), u"&Text to Find"},
      {D->CaseSensitiveCheckBox, Bounds(14, 126, 98, 17), u"Case-Sensitive"},
      {D->RegularExpressionCheckBox, Bounds(120, 126, 138, 17), u"&Regular expression"},
      {D->TextComboBox, Bounds(105, 82, 325, 26), u""},
      {D->rgSearchDirection, Bounds(253, 110, 177, 39), u"Direction"},
      {D->InformationLabel, Bounds(88, 11, 348, 52),
       u"Enter the text to search for, the search direction, and whether the search should be case-sensitive. "
       u"Regular expressions can be used in searches."},
  };
  // One loop checks controls of different classes through TControl; the trace adds the row's
  // caption to a failure, since the expectation itself would not tell which control differed.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Caption));
    EXPECT_EQ(C.Control->BoundsRect(), C.Bounds);
    EXPECT_EQ(C.Control->Caption(), C.Caption);
  }
  EXPECT_EQ(D->TextToFindLabel->Parent(), D->AboutBox);
  EXPECT_EQ(D->TextToFindLabel->FocusControl(), D->TextComboBox);
  EXPECT_EQ(D->TextToFindLabel->Alignment(), taRightJustify);
  EXPECT_EQ(D->rgSearchDirection->ItemIndex(), 0);
  EXPECT_EQ(D->rgSearchDirection->Columns(), 2);
  EXPECT_EQ(D->rgSearchDirection->Items().CommaText(), u"&Forward,&Backward");
  EXPECT_TRUE(D->OkButton->Default());
  EXPECT_TRUE(D->CancelButton->Cancel());
  EXPECT_FALSE(D->OkButton->Enabled());
  EXPECT_EQ(D->FindImage->Picture().Width(), fwImageCollectionSize) << "picture 5 of the collection";
  EXPECT_EQ(D->ReplaceText(), u"");
  // The find dialog has no replacement to offer: setting one has no effect, and reading it back
  // still gives an empty text.
  D->SetReplaceText(u"ignored");
  EXPECT_EQ(D->ReplaceText(), u"");
}

TEST_F(SearchDialogsTest, FindDialogOKFollowsTheTextAndEscapeKeepsTheHistory) {
  auto* D = Make<TfwFindDialog>(Main);
  ExpectModal<TfwFindDialog>([&](TfwFindDialog& F) {
    EXPECT_EQ(F.ActiveControl(), F.TextComboBox);
    EXPECT_FALSE(F.OkButton->Enabled());
    Type(F.TextComboBox, u"abc");
    EXPECT_TRUE(F.OkButton->Enabled());
    // Three presses match the three letters of "abc". OK must go back to disabled once the text is
    // empty, which shows that it follows each change and is not just switched on by the first key.
    Erase(F.TextComboBox, 3);
    EXPECT_EQ(F.SearchText(), u"");
    EXPECT_FALSE(F.OkButton->Enabled());
    // Text is put back before Escape so that the empty history below is due to the cancel and not
    // to an empty search text.
    Type(F.TextComboBox, u"xyz");
    EXPECT_TRUE(F.OkButton->Enabled());
    Screenshot(&F, "dialogs_find");
    Key(VK_ESCAPE);
  });
  EXPECT_EQ(D->ShowModal(), mrCancel);
  EXPECT_TRUE(ItemsOf(*D->TextComboBox).empty()) << "Cancel leaves the history";
}

// Checks the limit, the order and the treatment of duplicates, first in the find dialog's single
// history and then in the two separate ones of the replace dialog.
TEST_F(SearchDialogsTest, HistoriesKeepTwentyNewestFirstAndIgnoreCaseVariants) {
  auto* D = Make<TfwFindDialog>(Main);
  // Twenty-one different texts are one more than the history holds. The newest goes to the front,
  // so text21 ends at index 0, text2 at index 19, and text1 drops out.
  for (int I = 1; I <= 21; ++I) Confirm(*D, D->TextComboBox, u"text" + IntToStr(I));
  std::vector<std::u16string> Expected;
  for (int I = 21; I >= 2; --I) Expected.push_back(u"text" + IntToStr(I));
  EXPECT_EQ(ItemsOf(*D->TextComboBox), Expected);
  // A listed text in other case adds nothing, and a listed one keeps its place.
  Confirm(*D, D->TextComboBox, u"TEXT5");
  // text20 stands at index 1 and must stay there: confirming a listed text again does not move it
  // to the front.
  Confirm(*D, D->TextComboBox, u"text20");
  EXPECT_EQ(ItemsOf(*D->TextComboBox), Expected);

  // The replace dialog keeps a history for each combo box.
  auto* R = Make<TfwReplaceDialog>(Main);
  struct TStep {
    const char16_t* Search;
    const char16_t* Replace;
  };
  // For the search box, "Alpha" matches the listed "alpha" in other case, which leaves beta,
  // alpha. For the replace box, the second "one" is a duplicate and "two" goes in front, which
  // leaves two, one.
  const TStep Steps[] = {{u"alpha", u"one"}, {u"beta", u"one"}, {u"Alpha", u"two"}};
  for (const TStep& S : Steps) {
    ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
      Erase(F.SearchComboBox, 10);
      Type(F.SearchComboBox, S.Search);
      Erase(F.ReplaceComboBox, 10);
      Type(F.ReplaceComboBox, S.Replace);
      EXPECT_EQ(F.ReplaceText(), S.Replace);
      Click(F.OkButton);
    });
    EXPECT_EQ(R->ShowModal(), mrOk);
  }
  EXPECT_EQ(ItemsOf(*R->SearchComboBox), (std::vector<std::u16string>{u"beta", u"alpha"}));
  EXPECT_EQ(ItemsOf(*R->ReplaceComboBox), (std::vector<std::u16string>{u"two", u"one"}));
}

// Runs the same steps over both dialogs through their common base class, checking that the radio
// group and the SearchBackwards property mirror each other in both directions.
TEST_F(SearchDialogsTest, DirectionGroupGivesSearchBackwards) {
  auto* D = Make<TfwFindDialog>(Main);
  auto* R = Make<TfwReplaceDialog>(Main);
  struct TCase {
    TfwTextFindDialog* Dialog;
    TRadioGroup* Group;
  };
  for (const TCase& C : {TCase{D, D->rgSearchDirection}, TCase{R, R->rgSearchDirection}}) {
    C.Dialog->Show();
    EXPECT_FALSE(C.Dialog->SearchBackwards());
    // Item 1 is the second radio button, Backward. The click lands 8 pixels in from its left edge
    // and halfway down, and so on the item itself and not on the group's frame.
    const TRect Item = C.Group->ItemRect(1);
    ClickAt(C.Group, TPoint{Item.Left + 8, (Item.Top + Item.Bottom) / 2});
    EXPECT_EQ(C.Group->ItemIndex(), 1);
    EXPECT_TRUE(C.Dialog->SearchBackwards());
    C.Dialog->SetSearchBackwards(false);
    EXPECT_EQ(C.Group->ItemIndex(), 0);
    C.Dialog->SetSearchBackwards(true);
    EXPECT_EQ(C.Group->ItemIndex(), 1);
    C.Dialog->SetCaseSensitive(true);
    EXPECT_TRUE(C.Dialog->CaseSensitive());
    C.Dialog->Hide();
  }
}

// Checks the layout as for the find dialog, then the rule that OK depends on the search box alone,
// and finally what a cancelled dialog keeps.
TEST_F(SearchDialogsTest, ReplaceDialogLayoutAndOKEnabling) {
  auto* D = Make<TfwReplaceDialog>(Main);
  EXPECT_EQ(D->Caption(), u"Find and Replace Text");
  EXPECT_EQ(D->Height(), 350);
  EXPECT_EQ(D->Width(), 580);
  struct TCase {
    TControl* Control;
    TRect Bounds;
    const char16_t* Caption;
  };
  const TCase Cases[] = {
      {D->SearchComboBox, Bounds(104, 110, 430, 26), u""},
      {D->ReplaceComboBox, Bounds(104, 152, 430, 26), u""},
      {D->OkButton, Bounds(395, 284, 75, 25), u"&OK"},
      {D->CancelButton, Bounds(477, 284, 75, 25), u"&Cancel"},
      {D->AboutBox, Bounds(10, 8, 551, 270), u"About:"},
      {D->TextToFind, Bounds(22, 113, 58, 13), u"Text to &Find"},
      {D->ReplaceLabel, Bounds(17, 156, 63, 13), u"&Replace With"},
      {D->CaseSensitiveCheckBox, Bounds(200, 210, 105, 17), u"Case-Sensitive"},
      {D->rgSearchDirection, Bounds(329, 194, 166, 39), u"Direction"},
      {D->PromptOnReplaceCheckBox, Bounds(200, 240, 129, 17), u"Prompt On Replace"},
      {D->ReplaceAllCheckBox, Bounds(342, 240, 165, 17), u"Replace All Occurrences"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Caption));
    EXPECT_EQ(C.Control->BoundsRect(), C.Bounds);
    EXPECT_EQ(C.Control->Caption(), C.Caption);
  }
  EXPECT_EQ(D->ReplaceLabel->FocusControl(), D->ReplaceComboBox);
  // Prompting and replacing all are both on by default. The later replace tests that do not set
  // these boxes rely on this.
  EXPECT_TRUE(D->PromptOnReplaceCheckBox->Checked());
  EXPECT_TRUE(D->ReplaceAllCheckBox->Checked());
  EXPECT_FALSE(D->CaseSensitiveCheckBox->Checked());
  ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
    EXPECT_EQ(F.ActiveControl(), F.SearchComboBox);
    // The replacement is typed while the search box is still empty, so that an OK button wrongly
    // tied to either box would show up here.
    Type(F.ReplaceComboBox, u"new");
    EXPECT_FALSE(F.OkButton->Enabled()) << "only the search text enables OK";
    Type(F.SearchComboBox, u"old");
    EXPECT_TRUE(F.OkButton->Enabled());
    Erase(F.SearchComboBox, 3);
    EXPECT_FALSE(F.OkButton->Enabled());
    Type(F.SearchComboBox, u"old");
    Screenshot(&F, "dialogs_replace");
    Key(VK_ESCAPE);
  });
  EXPECT_EQ(D->ShowModal(), mrCancel);
  // Escape keeps what was typed in both boxes but adds nothing to their histories; those grow on
  // OK alone.
  EXPECT_EQ(D->SearchText(), u"old");
  EXPECT_EQ(D->ReplaceText(), u"new");
  EXPECT_TRUE(ItemsOf(*D->SearchComboBox).empty());
  EXPECT_TRUE(ItemsOf(*D->ReplaceComboBox).empty());
}

// Checks where PrepareShow puts the question for a given editor rectangle and found line, then the
// wording, and the answer that each button and key gives.
TEST_F(SearchDialogsTest, ConfirmationPlacementAndQuestion) {
  auto* D = Make<TfwConfirmReplaceDialog>(Main);
  // These two are assertions because the expected positions below are worked out with 340 and 160;
  // with another size every row would fail for the wrong reason.
  ASSERT_EQ(D->Width(), 340);
  ASSERT_EQ(D->Height(), 160);
  struct TCase {
    TRect Editor;
    // X is where the found text starts; Y1 and Y2 are the top and bottom of its line. The dialog
    // goes 4 pixels below Y2, or 4 pixels above Y1 when the line ends in the lower third.
    int32_t X, Y1, Y2;
    int32_t Left, Top;
  };
  // Editors at (100, 200); two thirds of a 300-high one is 200, so a line ending below 400 is in the
  // lower third.
  const TCase Cases[] = {
      {Bounds(100, 200, 300, 300), 150, 420, 436, 80, 420 - 160 - 4},   // narrower editor: centred
      {Bounds(100, 200, 300, 300), 150, 300, 316, 80, 320},             // upper line: below it
      {Bounds(100, 200, 300, 300), 150, 384, 400, 80, 404},             // ends at the mark: below
      {Bounds(100, 200, 301, 300), 150, 300, 316, 81, 320},             // odd difference: toward zero
      {Bounds(100, 200, 800, 300), 700, 300, 316, 900 - 340, 320},      // would pass the right edge
      {Bounds(100, 200, 800, 300), 250, 401, 417, 250, 401 - 164},      // fits: at the found text
      {Bounds(100, 200, 340, 301), 150, 390, 401, 100, 405},            // 2/3 of 301 rounds up to 201
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.X);
    SCOPED_TRACE(C.Y2);
    D->PrepareShow(C.Editor, C.X, C.Y1, C.Y2, u"abc");
    EXPECT_EQ(D->BoundsRect(), Bounds(C.Left, C.Top, 340, 160));
  }
  // It is shown where it was put.
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& F) {
    // This rectangle is the one left by the last row of Cases, so a row added at the end of that
    // table changes what is expected here.
    EXPECT_EQ(F.BoundsRect(), Bounds(100, 405, 340, 160));
    F.SetModalResult(mrNo);
  });
  EXPECT_EQ(D->ShowModal(), mrNo);
  EXPECT_EQ(D->lblConfirmation->Caption(), u"Replace this occurence of \"abc\"?");
  EXPECT_EQ(D->lblConfirmation->Name(), u"lblConfirmation");
  EXPECT_EQ(D->Image1->Name(), u"Image1");
  EXPECT_FALSE(D->Image1->Picture().Empty());

  struct TButtonCase {
    TButton* Button;
    int32_t Left;
    const char16_t* Caption;
    TModalResult Result;
  };
  const TButtonCase Buttons[] = {{D->btnReplace, 8, u"&Yes", mrYes},
                                 {D->btnSkip, 87, u"&No", mrNo},
                                 {D->btnCancel, 166, u"&Cancel", mrCancel},
                                 {D->btnReplaceAll, 245, u"Yes to &all", mrYesToAll}};
  // Enter answers Yes (where the focus starts), Escape Cancel.
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog&) { Key(VK_RETURN); });
  EXPECT_EQ(D->ShowModal(), mrYes);
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog&) { Key(VK_ESCAPE); });
  EXPECT_EQ(D->ShowModal(), mrCancel);
  // The dialog opens once for each button; the flag keeps the screenshot to the first opening,
  // before a click has closed it.
  bool Shot = false;
  for (const TButtonCase& B : Buttons) {
    SCOPED_TRACE(Utf16ToUtf8(B.Caption));
    EXPECT_EQ(B.Button->BoundsRect(), Bounds(B.Left, 78, 75, 23));
    EXPECT_EQ(B.Button->Caption(), B.Caption);
    ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& F) {
      if (!Shot) Screenshot(&F, "dialogs_confirm_replace");
      Shot = true;
      Click(B.Button);
    });
    EXPECT_EQ(D->ShowModal(), B.Result);
  }
}

// ---- the actions ----

class SearchActionsTest : public SearchDialogsTest {
 protected:
  // The base set-up goes first because the action list belongs to the main form, which has to be
  // there before the list is asked for.
  void SetUp() override {
    SearchDialogsTest::SetUp();
    List = &SystemActionList();
  }
  // Makes a control on the main form. Top also picks the height: a value under 500 gives 100
  // pixels for memos and editors, a larger one gives 24 for single-line edits and buttons.
  template <class T>
  T* Add(int32_t Top) {
    T* Control = Make<T>(Main);
    Control->SetParent(Main);
    Control->SetBounds(20, Top, 400, Top < 500 ? 100 : 24);
    return Control;
  }
  // Focuses Control (none for nullptr) and runs the idle pass.
  void FocusAndUpdate(TWinControl* Control) {
    Main->SetActiveControl(Control);
    Application().Idle();
  }
  TfwSystemActionList* List = nullptr;
};

TEST_F(SearchActionsTest, CaptionsPicturesShortCutAndOneList) {
  EXPECT_EQ(&SystemActionList(), List);
  EXPECT_EQ(List->Images(), ImageResources().ToolbarImages);
  EXPECT_EQ(List->Form(), Main) << "owned by the main form, whose keys reach it";
  struct TCase {
    TAction* Action;
    const char16_t* Caption;
    int32_t Image;
    TShortCut Cut;
  };
  // Find and Find Next share picture 28, and Find Next alone has a shortcut; 0 stands for none.
  const TCase Cases[] = {{List->SearchFind, u"&Find", 28, 0},
                         {List->SearchFindNext, u"Find &Next", 28, VK_F3},
                         {List->SearchReplace, u"Replace", 64, 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Caption));
    EXPECT_EQ(C.Action->Caption(), C.Caption);
    EXPECT_EQ(C.Action->ImageIndex(), C.Image);
    EXPECT_EQ(C.Action->ShortCut(), C.Cut);
    EXPECT_EQ(C.Action->ActionList(), List);
    EXPECT_EQ(C.Action->Hint(), u"");
  }
  // Find Next is tied to the Find action, whose last search it repeats.
  EXPECT_EQ(List->SearchFindNext->SearchFind(), List->SearchFind);
}

// The table shows four rules. Edits, plain memos and code editors need text and must be writable;
// an editors memo is enabled even when empty or read-only; an HTML editor needs text but may be
// read-only; other controls, or no focus, disable both actions.
TEST_F(SearchActionsTest, EnablingRuleByFocusedControl) {
  struct TCase {
    const char* Name;
    // A function and not a finished control, so that each control is created when its row's turn
    // comes and is the one under test at that time.
    std::function<TWinControl*()> Make;
    bool Enabled;
  };
  // In the data-aware row the qualified call picks TMemo's own SetText and passes by the one of
  // TDBMemo, so the memo holds text and the read-only state is what disables the actions.
  const TCase Cases[] = {
      {"edit with text", [&] { auto* E = Add<TEdit>(520); E->SetText(u"a"); return E; }, true},
      {"empty edit", [&] { return Add<TEdit>(520); }, false},
      {"read-only edit", [&] { auto* E = Add<TEdit>(520); E->SetText(u"a"); E->SetReadOnly(true); return E; }, false},
      {"memo with text", [&] { auto* M = Add<TMemo>(20); M->SetText(u"one"); return M; }, true},
      {"read-only memo", [&] { auto* M = Add<TMemo>(20); M->SetText(u"one"); M->SetReadOnly(true); return M; }, false},
      {"data-aware memo, read-only link",
       [&] { auto* M = Add<TDBMemo>(20); M->SetReadOnly(true); M->TMemo::SetText(u"one"); return M; }, false},
      {"empty editors memo", [&] { return Add<TMemoEdit>(20); }, true},
      {"read-only empty editors memo", [&] { auto* M = Add<TMemoEdit>(20); M->SetReadOnly(true); return M; }, true},
      {"code editor with text", [&] { auto* C = Add<TCodeEdit>(20); C->SetText(u"select 1"); return C; }, true},
      {"empty code editor", [&] { return Add<TCodeEdit>(20); }, false},
      {"read-only code editor",
       [&] { auto* C = Add<TCodeEdit>(20); C->SetText(u"select 1"); C->SetReadOnly(true); return C; }, false},
      {"read-only HTML editor with text",
       [&] { auto* H = Add<THtmlEditor>(20); H->SetHtml(u"<p>hello</p>"); H->SetReadOnly(true); return H; }, true},
      {"empty HTML editor", [&] { return Add<THtmlEditor>(20); }, false},
      {"button", [&] { return Add<TButton>(520); }, false},
      {"no focused control", [] { return nullptr; }, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case starts from the opposite state, so that the update must set it.
    List->SearchFind->SetEnabled(!C.Enabled);
    List->SearchReplace->SetEnabled(!C.Enabled);
    TWinControl* Control = C.Make();
    FocusAndUpdate(Control);
    // The free function is asked as well as the actions, so the rule and its use cannot drift
    // apart; for the last row it must accept a null control.
    EXPECT_EQ(SearchTargetEnabled(Control), C.Enabled);
    EXPECT_EQ(List->SearchFind->Enabled(), C.Enabled);
    EXPECT_EQ(List->SearchReplace->Enabled(), C.Enabled);
    // The focus is taken away before the control is freed, so the form is not left with a freed
    // active control.
    Main->SetActiveControl(nullptr);
    if (Control != nullptr) Control->Free();
  }
}

// A memo that counts the times its class name is asked for.
class TCountingMemo : public TMemo {
 public:
  explicit TCountingMemo(TComponent* AOwner) : TMemo(AOwner) {}
  std::u16string ClassName() const override {
    ++Asked;
    return u"TMemo";
  }
  // Mutable because ClassName is const and still has to count.
  mutable int32_t Asked = 0;
};

TEST_F(SearchActionsTest, IdleChecksTraceOnlyWhileSomeoneListens) {
  auto* Memo = Make<TCountingMemo>(Main);
  Memo->SetParent(Main);
  Memo->SetText(u"one two");
  // Set-up calls may have asked for the name already; counting starts from here.
  Memo->Asked = 0;
  // With a listener already present, such as an attached debugger, lines are rightly formatted and
  // a count of zero could not be expected, so this half is skipped.
  if (!DebugTraceListening()) {
    FocusAndUpdate(Memo);
    FocusAndUpdate(Memo);
    EXPECT_EQ(Memo->Asked, 0) << "no line is formatted for no listener";
    EXPECT_TRUE(List->SearchFind->Enabled());
  }
  // The capture is itself a listener: the same idle pass that asked for no name before must now
  // ask for it.
  TTraceCapture Trace;
  FocusAndUpdate(Memo);
  EXPECT_GT(Memo->Asked, 0);
  const std::vector<std::u16string> Lines = Trace.Lines();
  // Each line is looked up on its own, so neither the order nor further lines matter.
  for (const char16_t* Expected : {u"TfwSearchFind.UpdateTarget for TMemo", u"TfwSearchFind.TargetIsCorrectClass for TMemo",
                                   u"TfwSearchReplace.UpdateTarget for TMemo"}) {
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), Expected), Lines.end()) << Utf16ToUtf8(Expected);
  }
}

// In "one two one" the matches start at 0 and 8. The first search may take the word at the caret
// itself; F3 then goes on behind the selection and does not wrap round at the end.
TEST_F(SearchActionsTest, FindInAMemoAndFindNextByF3) {
  auto* Memo = Add<TMemo>(20);
  Memo->SetText(u"one two one");
  FocusAndUpdate(Memo);
  ExpectModal<TfwFindDialog>([&](TfwFindDialog& F) {
    EXPECT_EQ(F.SearchText(), u"one") << "the word at the caret";
    Click(F.OkButton);
  });
  ASSERT_TRUE(List->SearchFind->Execute());
  EXPECT_EQ(Memo->SelStart(), 0);
  EXPECT_EQ(Memo->SelLength(), 3);
  Key(VK_F3, {}, Memo);
  EXPECT_EQ(Memo->SelStart(), 8);
  EXPECT_EQ(Memo->SelText(), u"one");
  // The message must be scripted before the key press, because it opens while F3 is being handled.
  ScriptedDialogs().Expect(dkMessage, u"Search string \"one\" not found");
  Key(VK_F3, {}, Memo);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Memo->SelStart(), 8) << "the last one found stays selected";

  // Backwards and case-sensitive from the end.
  Memo->SetText(u"One two one");
  // 11 is the length of the text, so the backward search starts behind the last word. It meets
  // "one" at 8 first and must pass it by for its case, ending at "One" at 0.
  Memo->SetSelection(11, 0);
  ExpectModal<TfwFindDialog>([&](TfwFindDialog& F) {
    F.SetSearchText(u"One");
    F.SetCaseSensitive(true);
    F.SetSearchBackwards(true);
    Click(F.OkButton);
  });
  ASSERT_TRUE(List->SearchFind->Execute());
  EXPECT_EQ(Memo->SelStart(), 0);
  EXPECT_EQ(Memo->SelLength(), 3);
}

// With no earlier search to repeat, F3 opens the find dialog and runs what is confirmed there; the
// second F3 goes straight on. In "abc abc" the text "bc" starts at 1 and at 5.
TEST_F(SearchActionsTest, FindNextWithoutASearchOpensTheFindDialog) {
  auto* Edit = Add<TEdit>(520);
  Edit->SetText(u"abc abc");
  Edit->SetSelection(0, 0);
  FocusAndUpdate(Edit);
  ExpectModal<TfwFindDialog>([&](TfwFindDialog& F) {
    F.SetSearchText(u"bc");
    Click(F.OkButton);
  });
  Key(VK_F3, {}, Edit);
  EXPECT_EQ(Edit->SelStart(), 1);
  Key(VK_F3, {}, Edit);
  EXPECT_EQ(Edit->SelStart(), 5);
  EXPECT_EQ(Edit->SelText(), u"bc");
}

TEST_F(SearchActionsTest, ReplaceWithPromptingReplacesOnlyTheAnsweredYes) {
  auto* Memo = Add<TMemo>(20);
  // Narrower than the 340-wide confirmation, so that the dialog is centred across the memo and its
  // expected Left can be computed below.
  Memo->SetWidth(300);
  Memo->SetText(u"one two\none one\none");
  Memo->SetSelection(0, 0);
  FocusAndUpdate(Memo);
  ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
    F.SetSearchText(u"ONE");
    F.SetReplaceText(u"1");
    Click(F.OkButton);
  });
  std::vector<TRect> Places;
  // The four answers meet the four matches in order: the first "one" is replaced, the second kept,
  // the third replaced, and Cancel at the last leaves it alone. "ONE" finds them because
  // case-sensitivity is off.
  for (TModalResult Answer : {mrYes, mrNo, mrYes, mrCancel}) {
    // Answer is captured by value, since the callback runs during Execute, after the loop variable
    // is gone.
    ExpectModal<TfwConfirmReplaceDialog>([&, Answer](TfwConfirmReplaceDialog& F) {
      EXPECT_EQ(F.lblConfirmation->Caption(), u"Replace this occurence of \"ONE\"?");
      Places.push_back(F.BoundsRect());
      F.SetModalResult(Answer);
    });
  }
  ASSERT_TRUE(List->SearchReplace->Execute());
  EXPECT_EQ(Memo->Text(), u"1 two\none 1\none");
  // The memo (300 wide) is narrower than the dialog: centred across it, below the early lines.
  const TPoint MemoAt = Memo->ClientToScreen(TPoint{0, 0});
  // Asserted before the entries are indexed, as a missing dialog would leave the vector too short.
  ASSERT_EQ(Places.size(), 4u);
  EXPECT_EQ(Places[0].Left, MemoAt.X - (340 - Memo->ClientWidth()) / 2);
  EXPECT_GT(Places[0].Top, MemoAt.Y);
  EXPECT_GT(Places[2].Top, Places[0].Top) << "it follows the found line down";

  // Yes to all replaces the rest without asking; without prompting all go at once.
  Memo->SetText(u"a-a-a-a");
  Memo->SetSelection(0, 0);
  ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
    F.SetSearchText(u"a");
    F.SetReplaceText(u"bb");
    Click(F.OkButton);
  });
  // Two questions are scripted for four matches: No keeps the first "a", and Yes to all takes the
  // second and the two after it without asking again.
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& F) { Click(F.btnSkip); });
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& F) { Click(F.btnReplaceAll); });
  ASSERT_TRUE(List->SearchReplace->Execute());
  EXPECT_EQ(Memo->Text(), u"a-bb-bb-bb");
}

// Crosses direction with replacing one or all. "ab.ab.ab" has matches at 0, 3 and 6, so a single
// replacement shows by its place which end the search began from.
TEST_F(SearchActionsTest, ReplaceOptionsAndReadOnlyTargets) {
  struct TCase {
    const char* Name;
    bool ReplaceAll;
    bool Backwards;
    bool ReadOnly;
    const char16_t* Expected;
  };
  const TCase Cases[] = {{"all", true, false, false, u"x.x.x"},
                         {"one", false, false, false, u"x.ab.ab"},
                         {"one backwards", false, true, false, u"ab.ab.x"},
                         {"all backwards", true, true, false, u"x.x.x"},
                         {"read-only editors memo", true, false, true, u"ab.ab.ab"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // An editors memo is used because it keeps Replace enabled when read-only; the last row can
    // then run the action and show that the text stays as it was.
    auto* Memo = Add<TMemoEdit>(20);
    Memo->SetText(u"ab.ab.ab");
    Memo->SetReadOnly(C.ReadOnly);
    // A backward search has to start at the end, and 8 is the length of the text; from 0 there
    // would be nothing before the caret to find.
    Memo->SetSelection(C.Backwards ? 8 : 0, 0);
    FocusAndUpdate(Memo);
    ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
      F.SetSearchText(u"ab");
      F.SetReplaceText(u"x");
      F.SetSearchBackwards(C.Backwards);
      // Prompting is switched off because no confirmation is scripted in this test.
      F.PromptOnReplaceCheckBox->SetChecked(false);
      F.ReplaceAllCheckBox->SetChecked(C.ReplaceAll);
      Click(F.OkButton);
    });
    ASSERT_TRUE(List->SearchReplace->Execute()) << "a focused editors memo enables Replace";
    EXPECT_EQ(Memo->Text(), C.Expected);
    Memo->Free();
  }
}

// Runs the same actions over two editors with other search code: replacing with a prompt in the
// code editor, then Find and F3 in the HTML editor.
TEST_F(SearchActionsTest, CodeAndHtmlEditorsSearchThroughTheirOwnSearch) {
  auto* Code = Add<TCodeEdit>(20);
  Code->SetText(u"select a from t where a = 1");
  // The code editor counts columns and lines from 1, so this is the very start of the text, on the
  // word "select".
  Code->SetCaretXY(1, 1);
  FocusAndUpdate(Code);
  ExpectModal<TfwReplaceDialog>([&](TfwReplaceDialog& F) {
    EXPECT_EQ(F.SearchText(), u"select") << "the word at the caret";
    F.SetSearchText(u"a");
    F.SetReplaceText(u"b");
    F.CaseSensitiveCheckBox->SetChecked(true);
    Click(F.OkButton);
  });
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& F) {
    EXPECT_EQ(F.lblConfirmation->Caption(), u"Replace this occurence of \"a\"?");
    // The letter "a" occurs twice in the statement, so one Yes to all at the first match changes
    // both.
    Click(F.btnReplaceAll);
  });
  ASSERT_TRUE(List->SearchReplace->Execute());
  EXPECT_EQ(Code->Text(), u"select b from t where b = 1");
  // The test sets no handler of its own, so an empty one here means that nothing put in place for
  // the prompting has stayed behind.
  EXPECT_FALSE(Code->OnReplaceText) << "the editor's own handler is back";
  Code->Free();

  auto* Html = Add<THtmlEditor>(20);
  Html->SetHtml(u"<p>red green red</p>");
  Html->SetSelection(0, 0);
  FocusAndUpdate(Html);
  ExpectModal<TfwFindDialog>([&](TfwFindDialog& F) {
    F.SetSearchText(u"red");
    Click(F.OkButton);
  });
  ASSERT_TRUE(List->SearchFind->Execute());
  EXPECT_EQ(Html->SelStart(), 0);
  Key(VK_F3, {}, Html);
  // Positions count the visible text and not the markup: in "red green red" the second "red"
  // starts at 10.
  EXPECT_EQ(Html->SelStart(), 10);
  EXPECT_EQ(Html->SelText(), u"red");
}

}  // namespace
}  // namespace kvr
