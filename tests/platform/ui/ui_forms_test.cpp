// Forms and controls on the offscreen platform: the align pass and anchors, placement, focus and keys,
// modal runs, closing, posted messages and queued frees.
#include "platform/component/cmpdispatcher.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Builds small forms, shows them and sends keys, clicks and messages, then compares bounds, focus
// and logs. The form classes create their controls in the constructor and expose them as plain
// members for the tests to read. Modal tests register a handler with ExpectModal before calling
// ShowModal; it runs inside the modal run and has to end it. Work that is posted or queued, such
// as messages and delayed frees, takes effect when the loop runs, so the tests check state before
// and after ProcessMessages.
class FormsTest : public TGuiTest {};

// The layout of a small browser form: a toolbar panel, a status panel, a list on the left and the
// memo filling the rest, with an OK button anchored to the bottom right.
struct TBrowserForm : TForm {
  explicit TBrowserForm(TComponent* AOwner) : TForm(AOwner) {
    SetClientWidth(404);
    SetClientHeight(331);
    SetPosition(poMainFormCenter);
    Top = Make<TPanel>(this);
    Top->SetParent(this);
    // A top or bottom panel keeps its own height and takes its width from the form, so only the
    // height is set; the list likewise sets only its width.
    Top->SetHeight(33);
    Top->SetAlign(alTop);
    Bottom = Make<TPanel>(this);
    Bottom->SetParent(this);
    Bottom->SetHeight(19);
    Bottom->SetAlign(alBottom);
    List = Make<TListBox>(this);
    List->SetParent(this);
    List->SetWidth(250);
    List->SetAlign(alLeft);
    Memo = Make<TMemo>(this);
    Memo->SetParent(this);
    Memo->SetAlign(alClient);
    Ok = Make<TButton>(this);
    Ok->SetParent(this);
    Ok->SetBounds(321, 280, 75, 25);
    // Anchoring comes after the client size and the bounds, so the distances kept are those of
    // this layout: 404 - 321 - 75 = 8 from the right and 331 - 280 - 25 = 26 from the bottom.
    Ok->SetAnchors(TAnchors{akRight, akBottom});
  }
  TPanel* Top;
  TPanel* Bottom;
  TListBox* List;
  TMemo* Memo;
  TButton* Ok;
};

TEST_F(FormsTest, AlignPassAndAnchorsGiveExactRectanglesAlsoAfterAResize) {
  auto* Main = Application().CreateForm<TForm>();
  Main->SetBounds(100, 50, 800, 600);
  Main->Show();
  auto* Form = Make<TBrowserForm>(Main);
  Form->Show();
  // Centred over the main form: 100 + (800 - 404) / 2 = 298 and 50 + (600 - 331) / 2 = 184, with
  // the half pixel dropped.
  EXPECT_EQ(Form->BoundsRect(), Bounds(298, 184, 404, 331));
  struct TCase {
    int32_t Width, Height;
    TRect Top, Bottom, List, Memo, Ok;
  };
  // Expected bounds worked out by hand. At 600 by 400 the memo gets 600 - 250 = 350 by 400 - 33 -
  // 19 = 348, and the button sits at 600 - 8 - 75 = 517, 400 - 26 - 25 = 349.
  const TCase Cases[] = {
      {404, 331, Bounds(0, 0, 404, 33), Bounds(0, 312, 404, 19), Bounds(0, 33, 250, 279), Bounds(250, 33, 154, 279),
       Bounds(321, 280, 75, 25)},
      {600, 400, Bounds(0, 0, 600, 33), Bounds(0, 381, 600, 19), Bounds(0, 33, 250, 348), Bounds(250, 33, 350, 348),
       Bounds(517, 349, 75, 25)},
      {300, 200, Bounds(0, 0, 300, 33), Bounds(0, 181, 300, 19), Bounds(0, 33, 250, 148), Bounds(250, 33, 50, 148),
       Bounds(217, 149, 75, 25)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Width) + "x" + std::to_string(C.Height));
    // Width and height change one after the other, so the form passes through a mixed size such as
    // 600 by 331. The anchored button must still end in the right place, without errors adding up
    // from case to case.
    Form->SetClientWidth(C.Width);
    Form->SetClientHeight(C.Height);
    EXPECT_EQ(Form->Top->BoundsRect(), C.Top);
    EXPECT_EQ(Form->Bottom->BoundsRect(), C.Bottom);
    EXPECT_EQ(Form->List->BoundsRect(), C.List);
    EXPECT_EQ(Form->Memo->BoundsRect(), C.Memo);
    EXPECT_EQ(Form->Ok->BoundsRect(), C.Ok);
  }
}

TEST_F(FormsTest, AlignedControlsStackByPositionNotCreationOrder) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 200, 200);
  // Made lowest first; their stated Top values put them the other way round.
  Form->DisableAlign();
  std::vector<TPanel*> Panels;
  // Aligning is held off while the panels are made; otherwise each SetAlign could move panels at
  // once and lose the Top values that are to decide the order.
  for (int32_t Top : {60, 30, 0}) {
    auto* P = Make<TPanel>(Form);
    P->SetParent(Form);
    P->SetBounds(0, Top, 10, 20);
    P->SetAlign(alTop);
    Panels.push_back(P);
  }
  auto* Right1 = Make<TPanel>(Form);
  Right1->SetParent(Form);
  Right1->SetBounds(150, 0, 30, 10);
  Right1->SetAlign(alRight);
  auto* Right2 = Make<TPanel>(Form);
  Right2->SetParent(Form);
  Right2->SetBounds(190, 0, 10, 10);
  Right2->SetAlign(alRight);
  // The held pass runs here. Sorted by Top, the panels stack at 0, 20 and 40, each stretched to
  // the form's width of 200.
  Form->EnableAlign();
  EXPECT_EQ(Panels[2]->BoundsRect(), Bounds(0, 0, 200, 20));
  EXPECT_EQ(Panels[1]->BoundsRect(), Bounds(0, 20, 200, 20));
  EXPECT_EQ(Panels[0]->BoundsRect(), Bounds(0, 40, 200, 20));
  // The one nearer the right edge stays outermost.
  EXPECT_EQ(Right2->BoundsRect(), Bounds(190, 60, 10, 140));
  // The right edges were 180 and 200, so Right2 takes 190 to 200 and Right1 ends where it begins,
  // at 190. Both start at 60, below the three top panels, with 140 left of the height.
  EXPECT_EQ(Right1->BoundsRect(), Bounds(160, 60, 30, 140));
  // Moved from code, an aligned control takes its place by its new position.
  Panels[0]->SetTop(0);
  // Panels[0] now shares Top 0 with Panels[2], and the panel just moved goes first.
  EXPECT_EQ(Panels[0]->BoundsRect(), Bounds(0, 0, 200, 20));
  EXPECT_EQ(Panels[2]->BoundsRect(), Bounds(0, 20, 200, 20));
}

TEST_F(FormsTest, ConstraintsMarginsAndPaddingHoldInTheAlignPass) {
  auto* Form = Application().CreateForm<TForm>();
  // The first two numbers are the least width and height, so 100 by 50 grows to 300 by 100; the
  // zeros set no upper limit.
  Form->SetConstraints(TSizeConstraints{300, 100, 0, 0});
  Form->SetBounds(0, 0, 100, 50);
  EXPECT_EQ(Form->Width(), 300);
  EXPECT_EQ(Form->Height(), 100);
  Form->SetPadding(TMargins{5, 6, 7, 8});
  auto* Client = Make<TPanel>(Form);
  Client->SetParent(Form);
  Client->SetAlignWithMargins(true);
  Client->SetMargins(TMargins{1, 2, 3, 4});
  Client->SetAlign(alClient);
  // The form's padding and the panel's margins add up on each side: left 5 + 1 = 6, top 6 + 2 = 8,
  // which leaves 284 by 80.
  EXPECT_EQ(Client->BoundsRect(), Bounds(6, 8, 300 - 5 - 7 - 1 - 3, 100 - 6 - 8 - 2 - 4));
}

TEST_F(FormsTest, PlacementCentresOnScreenOrMainForm) {
  EXPECT_EQ(Screen().MonitorCount(), 1);
  // The offscreen platform gives one screen of this size, and the centred positions below are
  // worked out from it.
  EXPECT_EQ(Screen().Width(), 1920);
  EXPECT_EQ(Screen().Height(), 1080);
  EXPECT_EQ(Screen().PixelsPerInch(), 96);
  auto* Main = Application().CreateForm<TForm>();
  Main->SetBounds(10, 20, 500, 400);
  auto* OnScreen = Make<TForm>(Main);
  OnScreen->SetPosition(poScreenCenter);
  OnScreen->SetBounds(0, 0, 400, 300);
  OnScreen->Show();
  // (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390; the position 0, 0 given above is replaced
  // when the form is shown.
  EXPECT_EQ(OnScreen->BoundsRect(), Bounds(760, 390, 400, 300));
  // The main form centres on the screen: there is nothing else to centre on.
  Main->SetPosition(poMainFormCenter);
  Main->Show();
  EXPECT_EQ(Main->BoundsRect(), Bounds(710, 340, 500, 400));
}

struct TTabForm : TForm {
  explicit TTabForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 300, 200);
    for (int I = 0; I < 3; ++I) {
      Edits[I] = Make<TEdit>(this);
      Edits[I]->SetParent(this);
      Edits[I]->SetBounds(100, 10 + 30 * I, 100, 21);
    }
    Label = Make<TLabel>(this);
    Label->SetParent(this);
    Label->SetCaption(u"&Name:");
    Label->SetFocusControl(Edits[1]);
    Check = Make<TCheckBox>(this);
    Check->SetParent(this);
    Check->SetCaption(u"&Verbose");
    Check->SetBounds(10, 120, 90, 17);
    // The controls start in the order they were made: edits 0, 1, 2, then the check box. Moving
    // edit 2 to the front and then the check box to place 1 gives edit 2, check box, edit 0, edit
    // 1.
    Edits[2]->SetTabOrder(0);
    Check->SetTabOrder(1);
  }
  TEdit* Edits[3];
  TLabel* Label;
  TCheckBox* Check;
};

TEST_F(FormsTest, TabFollowsTabOrderAndAltLetterFocusesTheLabelsControl) {
  auto* Form = Application().CreateForm<TTabForm>();
  Form->Show();
  TWinControl* Order[] = {Form->Edits[2], Form->Check, Form->Edits[0], Form->Edits[1]};
  // Showing the form puts the focus on the first control in tab order.
  EXPECT_EQ(Form->ActiveControl(), Order[0]);
  for (int Step = 1; Step <= 4; ++Step) {
    Key(VK_TAB);
    // The remainder brings the fourth tab back to the first control.
    EXPECT_EQ(Form->ActiveControl(), Order[Step % 4]) << "after " << Step << " tabs";
  }
  Key(VK_TAB, TShiftState{ssShift});
  EXPECT_EQ(Form->ActiveControl(), Order[3]);
  // This is Order[3], the control that has the focus at this moment; it is enabled again below
  // because Alt+N has to reach it.
  Form->Edits[1]->SetEnabled(false);
  Key(VK_TAB, TShiftState{ssShift});
  EXPECT_EQ(Form->ActiveControl(), Order[2]) << "a disabled control is skipped";
  Form->Edits[1]->SetEnabled(true);

  Key('N', TShiftState{ssAlt});
  // The N belongs to the label, which cannot take the focus itself and passes it on to the edit it
  // names.
  EXPECT_EQ(Form->ActiveControl(), Form->Edits[1]);
  EXPECT_FALSE(Form->Check->Checked());
  Key('V', TShiftState{ssAlt});
  // For a check box the letter does two things: it toggles the box and moves the focus there.
  EXPECT_TRUE(Form->Check->Checked());
  EXPECT_EQ(Form->ActiveControl(), Form->Check);
}

TEST_F(FormsTest, EnterAndExitRunAsTheFocusMoves) {
  auto* Form = Application().CreateForm<TTabForm>();
  std::vector<std::string> Log;
  for (int I = 0; I < 3; ++I) {
    Form->Edits[I]->OnEnter = [&Log, I](TObject*) { Log.push_back("enter" + std::to_string(I)); };
    Form->Edits[I]->OnExit = [&Log, I](TObject*) { Log.push_back("exit" + std::to_string(I)); };
  }
  Form->Show();
  Form->Edits[0]->SetFocus();
  // Showing the form enters edit 2, first in tab order. On the move, the old control's exit runs
  // before the new one's enter.
  EXPECT_EQ(Log, (std::vector<std::string>{"enter2", "exit2", "enter0"}));
}

// A dialog with a default OK button and a Cancel button, whose answer to a close request the test
// can switch. Name is made first, so it starts with the focus and Enter is typed into an edit, not
// onto a button.
struct TDialogForm : TForm {
  explicit TDialogForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 300, 150);
    SetBorderStyle(bsDialog);
    Name = Make<TEdit>(this);
    Name->SetParent(this);
    Notes = Make<TMemo>(this);
    Notes->SetParent(this);
    Notes->SetBounds(0, 30, 200, 60);
    Ok = Make<TButton>(this);
    Ok->SetParent(this);
    Ok->SetCaption(u"OK");
    Ok->SetDefault(true);
    Ok->SetModalResult(mrOk);
    Ok->SetBounds(100, 110, 75, 25);
    Cancel = Make<TButton>(this);
    Cancel->SetParent(this);
    Cancel->SetCaption(u"Cancel");
    Cancel->SetCancel(true);
    Cancel->SetModalResult(mrCancel);
    Cancel->SetBounds(200, 110, 75, 25);
    // Counts each request to close and answers with AllowClose as it is at that moment, so a test
    // can refuse one and allow the next.
    OnCloseQuery = [this](TObject*, bool& CanClose) {
      ++Queries;
      CanClose = AllowClose;
    };
  }
  TEdit* Name;
  TMemo* Notes;
  TButton* Ok;
  TButton* Cancel;
  bool AllowClose = true;
  int Queries = 0;
};

TEST_F(FormsTest, EnterAndEscapePressDefaultAndCancelButtonsOfAModalForm) {
  struct TCase {
    uint16_t Key;
    TModalResult Expected;
  };
  for (const TCase& C : {TCase{VK_RETURN, mrOk}, TCase{VK_ESCAPE, mrCancel}}) {
    auto* Form = Application().CreateForm<TDialogForm>();
    bool Clicked = false;
    (C.Key == VK_RETURN ? Form->Ok : Form->Cancel)->OnClick = [&Clicked](TObject*) { Clicked = true; };
    // Registered before ShowModal, since that call does not return until the run is over; the
    // handler is the test's only chance to act inside it.
    ExpectModal<TDialogForm>([&](TDialogForm& F) {
      EXPECT_TRUE(F.Visible());
      EXPECT_TRUE(F.Modal());
      EXPECT_EQ(F.ActiveControl(), F.Name);
      Key(C.Key);
      EXPECT_FALSE(F.Visible()) << "the run ends once the button set ModalResult";
    });
    EXPECT_EQ(Form->ShowModal(), C.Expected);
    EXPECT_TRUE(Clicked);
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(Form->Modal());
    // No handler of the form is running any more, so it can be freed directly before the next case
    // makes its own.
    Form->Free();
  }
}

TEST_F(FormsTest, AMemoKeepsEnterAndARefusingCloseQueryKeepsTheForm) {
  auto* Form = Application().CreateForm<TDialogForm>();
  ExpectModal<TDialogForm>([&](TDialogForm& F) {
    F.Notes->SetFocus();
    // The memo keeps this Enter for itself, so no button is pressed and no close is asked for.
    Key(VK_RETURN);
    EXPECT_TRUE(F.Visible());
    EXPECT_EQ(F.ModalResult(), mrNone);
    F.Name->SetFocus();
    F.AllowClose = false;
    Key(VK_RETURN);
    EXPECT_EQ(F.Queries, 1);
    EXPECT_TRUE(F.Visible()) << "refused";
    // A refused close also resets ModalResult; a value left standing would end the run after all.
    EXPECT_EQ(F.ModalResult(), mrNone);
    F.AllowClose = true;
    Key(VK_RETURN);
    EXPECT_FALSE(F.Visible());
  });
  EXPECT_EQ(Form->ShowModal(), mrOk);
  // One refused request and one allowed; the Enter typed into the memo asked for nothing.
  EXPECT_EQ(Form->Queries, 2);
  EXPECT_EQ(Form->Notes->Lines().Count(), 2) << "Enter in the memo made a new line";
}

TEST_F(FormsTest, ANestedModalRunEndsFirst) {
  auto* Outer = Application().CreateForm<TDialogForm>();
  auto* Inner = Make<TDialogForm>(Outer);
  std::vector<std::string> Log;
  // The two handlers are used in the order they are registered: this one for the outer run, the
  // next for the inner run started from inside it. The address checks make sure they are not
  // swapped.
  ExpectModal<TDialogForm>([&](TDialogForm& F) {
    EXPECT_EQ(&F, Outer);
    // Returns only when the inner run has ended, so "inner closed" is logged before "inner
    // returned".
    TModalResult R = Inner->ShowModal();
    Log.push_back("inner returned " + std::to_string(R));
    EXPECT_EQ(Application().ModalForm(), Outer);
    Key(VK_RETURN);
    Log.push_back("outer closed");
  });
  ExpectModal<TDialogForm>([&](TDialogForm& F) {
    EXPECT_EQ(&F, Inner);
    EXPECT_EQ(Application().ModalLevel(), 2);
    Key(VK_ESCAPE);
    EXPECT_TRUE(Outer->Visible()) << "Escape ended only the inner run";
    Log.push_back("inner closed");
  });
  EXPECT_EQ(Outer->ShowModal(), mrOk);
  Log.push_back("outer returned");
  // The 2 is mrCancel, the result Escape gives through the Cancel button.
  EXPECT_EQ(Log, (std::vector<std::string>{"inner closed", "inner returned 2", "outer closed", "outer returned"}));
  EXPECT_EQ(Application().ModalLevel(), 0);
}

TEST_F(FormsTest, AModalRunGivesTheActivationBackToTheFormActiveBefore) {
  auto* Main = Application().CreateForm<TBrowserForm>();
  Main->Show();
  // Puts the focus on the memo, so the last check can tell a restored focus from the form's first
  // control.
  Main->SetActiveControl(Main->Memo);
  ASSERT_EQ(Screen().ActiveForm(), Main);
  auto* Dialog = Make<TDialogForm>(Main);
  ExpectModal<TDialogForm>([&](TDialogForm&) {
    EXPECT_EQ(Screen().ActiveForm(), Dialog);
    Key(VK_ESCAPE);
  });
  EXPECT_EQ(Dialog->ShowModal(), mrCancel);
  EXPECT_EQ(Screen().ActiveForm(), Main);
  EXPECT_EQ(Screen().ActiveForm()->ActiveControl(), Main->Memo) << "the focus is where the user left it";
}

// The selection of a one-line edit and of a memo: positions count a line break as one character and
// are held inside the text; replacing the selection leaves the caret after the new text.
TEST_F(FormsTest, EditsAndMemosSelectAndReplaceBySelection) {
  auto* Form = Application().CreateForm<TBrowserForm>();
  auto* Edit = Make<TEdit>(Form);
  Edit->SetParent(Form);
  Form->Show();
  Edit->SetText(u"one two");
  Form->Memo->SetText(u"one\ntwo three");
  struct TCase {
    int32_t Start, Length;
    int32_t EditStart, EditLength;
    const char16_t* EditSel;
    int32_t MemoStart, MemoLength;
    const char16_t* MemoSel;
  };
  // The edit holds 7 characters and the memo 13. From 5 a length of 50 is cut to 2 in the edit and
  // 8 in the memo. A start of -4 with length 6 ends at 2, so what remains is 0 to 2 and not six
  // characters.
  const TCase Cases[] = {{4, 3, 4, 3, u"two", 4, 3, u"two"},
                         {2, 3, 2, 3, u"e t", 2, 3, u"e\nt"},
                         {5, 50, 5, 2, u"wo", 5, 8, u"wo three"},
                         {-4, 6, 0, 2, u"on", 0, 2, u"on"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Start);
    Edit->SetSelection(C.Start, C.Length);
    EXPECT_EQ(Edit->SelStart(), C.EditStart);
    EXPECT_EQ(Edit->SelLength(), C.EditLength);
    EXPECT_EQ(Edit->SelText(), C.EditSel);
    Form->Memo->SetSelection(C.Start, C.Length);
    EXPECT_EQ(Form->Memo->SelStart(), C.MemoStart);
    EXPECT_EQ(Form->Memo->SelLength(), C.MemoLength);
    EXPECT_EQ(Form->Memo->SelText(), C.MemoSel);
  }
  Edit->SetSelection(4, 3);
  Edit->SetSelText(u"three");
  EXPECT_EQ(Edit->Text(), u"one three");
  // The caret stands after the five new letters: 4 + 5 = 9.
  EXPECT_EQ(Edit->SelStart(), 9);
  EXPECT_EQ(Edit->SelLength(), 0);
  Form->Memo->SetSelection(2, 3);
  Form->Memo->SetSelText(u"-");
  // The replaced part was e, the line break and t, so the two lines become one; the caret goes to
  // 2 + 1 = 3.
  EXPECT_EQ(Form->Memo->Text(), u"on-wo three");
  EXPECT_EQ(Form->Memo->Lines().Count(), 1) << "the lines follow";
  EXPECT_EQ(Form->Memo->SelStart(), 3);
  // Each line lies below the one before.
  Form->Memo->SetText(u"a\nb\nc");
  // Position 1 is the first line break, so position 2 is the b that opens the second line.
  const TRect First = Form->Memo->PositionRect(0), Second = Form->Memo->PositionRect(2);
  EXPECT_GT(First.Height(), 0);
  EXPECT_EQ(Second.Top, First.Top + First.Height());
  EXPECT_EQ(Second.Left, First.Left);
}

TEST_F(FormsTest, TheRealModalLoopEndsOnWorkQueuedToIt) {
  auto* Form = Application().CreateForm<TDialogForm>();
  // Without a hook ShowModal waits in its own loop instead of passing control to a test handler.
  Application().ModalHook = {};
  // Arrives as a thread's result would: through the main-thread queue, while the loop waits.
  std::thread Worker([Form] { MainThread().Queue([Form] { Form->Ok->Click(); }); });
  // Once the thread is joined, the click is already in the queue before ShowModal starts. The
  // thread only queues it; the button is pressed on the main thread, and nothing else here would
  // end the loop.
  Worker.join();
  EXPECT_EQ(Form->ShowModal(), mrOk);
  EXPECT_FALSE(Form->Visible());
}

TEST_F(FormsTest, ShowModalOfAShownFormRaises) {
  auto* Form = Application().CreateForm<TDialogForm>();
  Form->Show();
  EXPECT_THROW(Form->ShowModal(), EInvalidOperation);
}

// Records its own life: which set-up steps ran, which messages came, and, through a flag owned by
// the test, when it was destroyed. The flag must outlive the form, because the destructor writes
// to it.
struct TLifeForm : TForm {
  TLifeForm(TComponent* AOwner, bool* Freed) : TForm(AOwner), FFreed(Freed) {}
  ~TLifeForm() override { *FFreed = true; }
  void CreateGUI() override { Log.push_back("CreateGUI"); }
  void LoadSettings() override { Log.push_back("LoadSettings"); }
  void HandleMessage(uint32_t Msg) override { Messages.push_back(Msg); }
  std::vector<std::string> Log;
  std::vector<uint32_t> Messages;
  bool* FFreed;
};

TEST_F(FormsTest, FirstShowRunsCreateGUIThenLoadSettingsOnce) {
  bool Freed = false;
  auto* Form = Make<TLifeForm>(&Application(), &Freed);
  Form->OnShow = [Form](TObject*) { Form->Log.push_back("OnShow"); };
  Form->Show();
  Form->Hide();
  Form->Show();
  // The second show adds only OnShow: the two set-up steps belong to the first one.
  EXPECT_EQ(Form->Log, (std::vector<std::string>{"CreateGUI", "LoadSettings", "OnShow", "OnShow"}));
  Form->Free();
  // Free takes effect at once, with no turn of the loop, unlike the delayed frees tested below.
  EXPECT_TRUE(Freed);
}

TEST_F(FormsTest, ActivatingAFormsWindowRunsOnActivateEachTime) {
  bool Freed = false;
  auto* First = Make<TLifeForm>(&Application(), &Freed);
  bool OtherFreed = false;
  auto* Second = Make<TLifeForm>(&Application(), &OtherFreed);
  int Activations = 0;
  First->OnActivate = [&Activations](TObject*) { ++Activations; };
  First->Show();
  // The activation is counted after the waiting events have been handled, here and after each
  // change of window.
  Application().ProcessMessages();
  EXPECT_EQ(Activations, 1);
  Second->Show();
  Application().ProcessMessages();
  EXPECT_EQ(Activations, 1);  // another window took the activation
  First->BringToFront();
  Application().ProcessMessages();
  EXPECT_EQ(Activations, 2);
  Second->Free();
  First->Free();
}

TEST_F(FormsTest, ACaFreeFromAHandlerFreesTheFormOnlyAfterTheHandler) {
  bool Freed = false;
  auto* Form = Make<TLifeForm>(&Application(), &Freed);
  // Turns Close into a free, which has to wait because Close is called from a click on the form's
  // own button.
  Form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  auto* Button = Make<TButton>(Form);
  Button->SetParent(Form);
  bool SeenAliveAfterClose = false;
  Button->OnClick = [&](TObject*) {
    Form->Close();
    // Still whole inside the handler, even when it lets the loop run.
    Application().ProcessMessages();
    // Both parts are needed: the form has closed, yet its destructor has not run even though the
    // loop just did.
    SeenAliveAfterClose = !Freed && !Form->Visible();
    // Touches a child of the closed form, which is only valid while the form still exists.
    Button->SetCaption(u"closed");
  };
  Form->Show();
  Click(Button);
  EXPECT_TRUE(SeenAliveAfterClose);
  EXPECT_TRUE(Freed) << "freed by the loop once the handler was done";
}

TEST_F(FormsTest, ReleaseFromAHandlerWaitsForItAndRefusesAnUnownedForm) {
  bool Freed = false;
  auto* Form = Make<TLifeForm>(&Application(), &Freed);
  auto* Button = Make<TButton>(Form);
  Button->SetParent(Form);
  int Runs = 0;
  Button->OnClick = [&](TObject*) {
    ++Runs;
    Form->Release();
    // Asking twice must still lead to a single free, or the form would be destroyed a second time.
    Form->Release();
    Application().ProcessMessages();
    Application().ProcessMessages();
    // Running the loop inside the handler, even twice, must not free the form whose button is
    // still being clicked.
    EXPECT_FALSE(Freed);
    Button->SetCaption(u"released");
  };
  Form->Show();
  Click(Button);
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(Freed);
  bool Unowned = false;
  // This form lives on the stack and has no owner, so a queued free would destroy an object nobody
  // allocated; Release raises instead. The flag is declared first and so outlives the form.
  TLifeForm Alone(nullptr, &Unowned);
  EXPECT_THROW(Alone.Release(), EComponentError);
}

TEST_F(FormsTest, PostedMessagesRunAtTheNextProcessMessagesAndDieWithTheirForm) {
  bool Freed = false;
  auto* Form = Make<TLifeForm>(&Application(), &Freed);
  PostMessage(Form, 1025);
  // Posting only queues the message, even from the main thread.
  EXPECT_TRUE(Form->Messages.empty());
  Application().ProcessMessages();
  EXPECT_EQ(Form->Messages, std::vector<uint32_t>{1025});
  Application().ProcessMessages();
  // A second turn of the loop adds nothing: a message is delivered once.
  EXPECT_EQ(Form->Messages.size(), 1u);

  std::thread Poster([Form] { PostMessage(Form, 1026); });
  // The post is complete before the loop runs, so the order 1025, 1026 is certain.
  Poster.join();
  Application().ProcessMessages();
  EXPECT_EQ(Form->Messages, (std::vector<uint32_t>{1025, 1026}));

  PostMessage(Form, 1027);
  Form->Free();
  EXPECT_TRUE(Freed);
  // The message was still waiting when its form was freed. It must be dropped here, as handling it
  // would call into a destroyed object.
  Application().ProcessMessages();
}

TEST_F(FormsTest, AWindowOutlivesItsFreedPopupParent) {
  auto* Parent = Application().CreateForm<TForm>();
  auto* Child = Application().CreateForm<TForm>();
  auto* Edit = Make<TEdit>(Child);
  Edit->SetParent(Child);
  Child->SetPopupParent(Parent);
  Parent->Show();
  Child->Show();
  Parent->Free();
  // Freeing the parent clears the link, so the child keeps no pointer to a destroyed form.
  EXPECT_EQ(Child->PopupParent(), nullptr);
  Child->Hide();
  // Showing the window again makes it look up its popup parent afresh, and typing proves that its
  // edit still works.
  Child->Show();
  Type(Edit, u"still here");
  EXPECT_EQ(Edit->Text(), u"still here");
}

TEST_F(FormsTest, TypingIntoAPasswordEditShowsMaskAndTheShotHasTheFormsSize) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 240, 90);
  auto* Edit = Make<TEdit>(Form);
  Edit->SetParent(Form);
  Edit->SetBounds(20, 30, 200, 21);
  Edit->SetPasswordChar(u'*');
  int Changes = 0;
  Edit->OnChange = [&Changes](TObject*) { ++Changes; };
  Form->Show();
  Type(Edit, u"secret");
  // One change for each of the six letters.
  EXPECT_EQ(Changes, 6);
  EXPECT_EQ(Edit->Text(), u"secret");
  EXPECT_EQ(Edit->DisplayText(), u"******");
  std::string Path = Screenshot(Form, "password_edit");
  std::ifstream Png(Path, std::ios::binary);
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and its type at
  // offset 12. Width and height follow at 16 and 20, so 24 bytes are enough.
  unsigned char Header[24] = {};
  Png.read(reinterpret_cast<char*>(Header), sizeof Header);
  // A missing file or one shorter than 24 bytes leaves the stream in a failed state, which stops
  // the test here.
  ASSERT_TRUE(Png) << Path;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Header) + 12, 4), "IHDR");
  auto Be32 = [&Header](int At) {
    // PNG stores numbers with the highest byte first: 0, 0, 0, 240 gives 240.
    return (Header[At] << 24) | (Header[At + 1] << 16) | (Header[At + 2] << 8) | Header[At + 3];
  };
  EXPECT_EQ(Be32(16), 240);
  EXPECT_EQ(Be32(20), 90);
}

}  // namespace
}  // namespace kvr
