// The timed message on the test clock: height and wait by length, the looks, a click or key that keeps
// the window until the user dismisses it, the history, the hint and the memo's lines.
#include "framework/dialogs/fwtimedmessage.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Shows messages on a simulated clock and checks what the user sees during the wait and what is
// left afterwards. ShowTimedMessage blocks until the window is hidden again, so whatever must
// happen during the wait is handed to DuringSleep first, and a dismissal of a kept window to
// ExpectModal. One form serves successive messages and holds the history, so tests read it again
// through TimedMessageForm after the call. The main form's fixed bounds give the centring test its
// numbers.
class TimedMessageTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(100, 50, 800, 600);
    Main->Show();
  }
  // Text of Length characters that no other case uses.
  static std::u16string TextOf(size_t Length, char16_t Fill) {
    std::u16string Text(Length, Fill);
    // Length must be at least 1, because the first character is overwritten.
    Text[0] = u'M';
    return Text;
  }
  TForm* Main = nullptr;
};

// A snapshot of the window's look. It is needed because the window is already hidden by the time
// ShowTimedMessage returns, and a kept message changes its colours and font while it is open.
struct TLook {
  bool Shown = false;
  bool AlphaBlend = false;
  uint8_t Opacity = 0;
  TColor Memo = 0;
  TColor Text = 0;
  int32_t Size = 0;
  bool Bold = false;
  bool Modal = false;
};

TLook LookOf(TfwTimedMessage& Form) {
  TLook L;
  L.Shown = Form.Visible();
  L.AlphaBlend = Form.AlphaBlend();
  L.Opacity = Form.AlphaBlendValue();
  L.Memo = Form.MessageMemo->Color();
  L.Text = Form.MessageMemo->Font().Color();
  L.Size = Form.MessageMemo->Font().Size();
  L.Bold = Form.MessageMemo->Font().Style().Contains(fsBold);
  L.Modal = Form.Modal();
  return L;
}

void ExpectTimedLook(const TLook& L) {
  EXPECT_TRUE(L.Shown);
  EXPECT_TRUE(L.AlphaBlend);
  EXPECT_EQ(L.Opacity, 220);
  EXPECT_EQ(L.Memo, RGB(166, 202, 240));
  EXPECT_EQ(L.Text, RGB(128, 128, 128));
  EXPECT_EQ(L.Size, 12);
  EXPECT_FALSE(L.Bold);
  EXPECT_FALSE(L.Modal);
}

TEST_F(TimedMessageTest, HeightAndWaitFollowTheLength) {
  struct TCase {
    size_t Length;
    int32_t Interval;
    int32_t Height;
    uint32_t Wait;
  };
  // Interval 0 derives the wait from the length: 1300 up to 59 characters, 1800 at 60, 3800 at 200
  // and a ceiling of 4000 at 300. A given interval is used as it is, even when short for a long
  // text, but 10000 is cut to 4000. The height depends on the length alone.
  const TCase Cases[] = {
      {29, 0, 101, 1300}, {60, 0, 112, 1800},    {200, 0, 156, 3800},   {300, 0, 200, 4000},
      {1, 0, 101, 1300},  {59, 0, 101, 1300},    {29, 10000, 101, 4000}, {300, 1000, 200, 1000},
      {45, 3000, 101, 3000},
  };
  char16_t Fill = u'a';
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Length) + " characters, interval " + std::to_string(C.Interval));
    std::u16string Text = TextOf(C.Length, Fill++);
    TLook During;
    // The form is looked up inside the callback because it does not exist before the first message
    // creates it.
    DuringSleep([&] { During = LookOf(*TimedMessageForm()); });
    const uint32_t Before = TestClock().TickCount();
    ShowTimedMessage(Text, C.Interval);
    EXPECT_EQ(TestClock().TickCount() - Before, C.Wait);
    TfwTimedMessage* Form = TimedMessageForm();
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->Height(), C.Height);
    EXPECT_EQ(Form->Width(), 424);
    ExpectTimedLook(During);
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Application().Hint(), Text);
    // The memo starts with a blank line, so the message itself is the second line.
    ASSERT_EQ(Form->MessageMemo->Lines().Count(), 2);
    EXPECT_EQ(Form->MessageMemo->Lines().Strings(0), u"");
    EXPECT_EQ(Form->MessageMemo->Lines().Strings(1), Text);
    EXPECT_EQ(Form->HistoryList->MostRecent(), Text);
  }
  // The texts all differ, so each case adds one history entry.
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), static_cast<int32_t>(std::size(Cases)));
}

TEST_F(TimedMessageTest, WindowIsBorderlessCentredOnTheMainFormAndTraced) {
  // Capturing starts before the first message, because that message also creates the form and the
  // constructor's trace line is expected.
  TTraceCapture Capture;
  TRect Seen;
  DuringSleep([&] {
    Seen = TimedMessageForm()->BoundsRect();
    Screenshot(TimedMessageForm(), "timedmessage_timed");
  });
  ShowTimedMessage(u"File Saved: \"/home/ada/report.csv\"");
  EXPECT_EQ(Capture.Lines(),
            (std::vector<std::u16string>{u"ZTSys TfwTimedMessage constructor" + std::u16string(TraceStamp),
                                         u"ZTSys File Saved: \"/home/ada/report.csv\"" + std::u16string(TraceStamp)}));
  TfwTimedMessage* Form = TimedMessageForm();
  EXPECT_EQ(Form->BorderStyle(), bsNone);
  EXPECT_TRUE(Form->BorderIcons().Empty());
  EXPECT_EQ(Form->ClientWidth(), 424);
  EXPECT_EQ(Form->Color(), RGB(211, 224, 231));
  // Centred on the main form: left is 100 + 376 / 2 = 288, and top is 50 + 499 / 2 = 299 with the
  // half pixel dropped.
  EXPECT_EQ(Seen, Bounds(100 + (800 - 424) / 2, 50 + (600 - 101) / 2, 424, 101));
  EXPECT_EQ(Form->BottomPanel->Height(), 19);
  EXPECT_EQ(Form->BottomPanel->Caption(), fwTimedMessageHint);
  EXPECT_EQ(Form->MessageMemo->Hint(), fwTimedMessageHint);
}

TEST_F(TimedMessageTest, EmptyTextShowsNothing) {
  // Creates the form and one history entry, so the checks below can show that the empty texts add
  // nothing to either.
  ShowTimedMessage(u"before", 1000);
  Application().SetHint(u"kept hint");
  TTraceCapture Capture;
  const uint32_t Before = TestClock().TickCount();
  ShowTimedMessage(u"", 1000);
  ShowTimedMessage(std::u16string(), 0);
  EXPECT_EQ(TestClock().TickCount(), Before);
  EXPECT_TRUE(Capture.Lines().empty());
  EXPECT_EQ(Application().Hint(), u"kept hint");
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), 1);
  EXPECT_FALSE(TimedMessageForm()->Visible());
}

TEST_F(TimedMessageTest, SameTextTwiceIsOneHistoryEntryAndFortyOneKeepForty) {
  ShowTimedMessage(u"Cancelled ...", 1000);
  ShowTimedMessage(u"Cancelled ...", 1000);
  EXPECT_EQ(TimedMessageForm()->HistoryList->Count(), 1);
  // These make 41 different texts with the cancelled one. The history holds 40, so the oldest
  // drops out and message 1 moves to index 0.
  for (int I = 1; I <= 40; ++I) ShowTimedMessageFmt(u"message %d", I);
  TfwHistoryList& History = *TimedMessageForm()->HistoryList;
  ASSERT_EQ(History.Count(), 40);
  EXPECT_EQ(History.Strings(0), u"message 1");
  EXPECT_EQ(History.Strings(39), u"message 40");
  // The values are formatted into the text; none is taken for an interval.
  const uint32_t Before = TestClock().TickCount();
  ShowTimedMessageFmt(u"%d exceeds maximum allowed (%d), %d returned ...", 120, 100, 100);
  // The finished text is shorter than 60 characters, hence 1300. Had 120 been taken as the
  // interval, the clock would have moved by 120.
  EXPECT_EQ(TestClock().TickCount() - Before, 1300u);
  EXPECT_EQ(History.MostRecent(), u"120 exceeds maximum allowed (100), 100 returned ...");
}

// How the user ends a kept message.
// A click on the message area reaches the window: the memo takes no input.
enum TDismiss { dsClick, dsClickMessage, dsEnter, dsEscape, dsOtherKey };

// The parameter is the way the user dismisses the window, so the whole sequence runs once for each
// of them.
class KeptMessageTest : public TimedMessageTest, public ::testing::WithParamInterface<TDismiss> {};

TEST_P(KeptMessageTest, ClickDuringTheWaitKeepsTheWindowUntilDismissed) {
  bool ModalRan = false;
  // Registered before the message is shown, because the modal run happens inside ShowTimedMessage
  // once the wait is over.
  ExpectModal<TfwTimedMessage>([&](TfwTimedMessage& F) {
    ModalRan = true;
    TLook Kept = LookOf(F);
    EXPECT_TRUE(Kept.Shown);
    EXPECT_TRUE(Kept.Modal);
    EXPECT_FALSE(Kept.AlphaBlend);
    EXPECT_EQ(Kept.Opacity, 255);
    EXPECT_EQ(Kept.Memo, RGB(66, 160, 255));
    EXPECT_EQ(Kept.Text, clBlack);
    EXPECT_TRUE(Kept.Bold);
    EXPECT_EQ(Kept.Size, 12);
    EXPECT_FALSE(F.CloseAfterInterval);
    if (GetParam() == dsClick) Screenshot(&F, "timedmessage_kept");
    for (uint16_t Key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_CAPITAL}) {
      // The loop variable hides the fixture's Key helper, so the call needs the explicit this. A
      // modifier alone must leave the window open with no modal result.
      this->Key(Key, {}, &F);
      EXPECT_TRUE(F.Visible()) << Key;
      EXPECT_EQ(F.ModalResult(), mrNone) << Key;
    }
    switch (GetParam()) {
      case dsClick: Click(&F); break;
      case dsClickMessage: Click(F.MessageMemo); break;
      case dsEnter: this->Key(VK_RETURN, {}, &F); break;
      case dsEscape: this->Key(VK_ESCAPE, {}, &F); break;
      case dsOtherKey: this->Key('A', {}, &F); break;
    }
  });
  // This click arrives while the message is still timed and is what turns it into a kept one; the
  // clicks in the handler above dismiss it.
  DuringSleep([&] { Click(TimedMessageForm()); });
  const uint32_t Before = TestClock().TickCount();
  ShowTimedMessage(u"Lost connection to the server");
  EXPECT_TRUE(ModalRan);
  // The click does not cut the wait short: the 29 characters still take their 1300, and the modal
  // part adds no time on the test clock.
  EXPECT_EQ(TestClock().TickCount() - Before, 1300u);
  TfwTimedMessage* Form = TimedMessageForm();
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->Modal());
  // The look has to be reset on dismissal, since the same form shows the next message.
  EXPECT_TRUE(Form->SemiTransparent());
  EXPECT_TRUE(Form->AlphaBlend());
  EXPECT_EQ(Form->AlphaBlendValue(), 220);
  // The next message is timed again.
  TLook During;
  DuringSleep([&] { During = LookOf(*TimedMessageForm()); });
  ShowTimedMessage(u"Connection restored", 1000);
  ExpectTimedLook(During);
  EXPECT_FALSE(Form->Visible());
}

INSTANTIATE_TEST_SUITE_P(Dismiss, KeptMessageTest, ::testing::Values(dsClick, dsClickMessage, dsEnter, dsEscape, dsOtherKey));

TEST_F(TimedMessageTest, KeyDuringTheWaitKeepsTheWindowButModifiersDoNot) {
  struct TCase {
    uint16_t Key;
    bool Keeps;
  };
  // Escape during the wait does not keep the window, although it does dismiss one that is already
  // kept. Space and a letter keep it.
  const TCase Cases[] = {{VK_SHIFT, false}, {VK_CAPITAL, false}, {VK_ESCAPE, false}, {VK_SPACE, true}, {'Q', true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Key);
    bool ModalRan = false;
    // A modal run is announced just for the keys that keep the window; for the others ModalRan has
    // to stay false.
    if (C.Keeps) ExpectModal<TfwTimedMessage>([&](TfwTimedMessage& F) {
        ModalRan = true;
        Key(VK_RETURN, {}, &F);
      });
    DuringSleep([&] { Key(C.Key, {}, TimedMessageForm()); });
    // The key code becomes the last character of the text, so each case shows a different message.
    ShowTimedMessage(u"Key " + std::u16string(1, char16_t(C.Key)), 1000);
    EXPECT_EQ(ModalRan, C.Keeps);
    EXPECT_FALSE(TimedMessageForm()->Visible());
  }
}

}  // namespace
}  // namespace kvr
