/*
 * Shows a status text in one reusable window and holds the caller until its time is over.
 * ShowTimedMessage sizes the window by the text, shows it, processes messages, sleeps, processes
 * messages again and closes it. A click or an ordinary key meanwhile flips CloseAfterInterval,
 * which turns the message into an opaque modal window that the next one dismisses. Since handlers
 * run inside the call and may even free the window, it is checked again before the final close.
 */
#include "framework/dialogs/fwtimedmessage.h"

#include "platform/ui/uiapplication.h"

#include <algorithm>

namespace kvr {

namespace {

TfwTimedMessage* GTimedMessageForm = nullptr;

inline constexpr TColor SemiTransparentMemoColor = RGB(166, 202, 240);
inline constexpr TColor OpaqueMemoColor = RGB(66, 160, 255);
inline constexpr TColor MessageGrey = RGB(128, 128, 128);
inline constexpr uint32_t LongestInterval = 4000;

}  // namespace

TfwTimedMessage* TimedMessageForm() { return GTimedMessageForm; }

TfwTimedMessage::TfwTimedMessage(TComponent* AOwner) : TfwDialogForm(AOwner) {
  OnClick = [this](TObject* Sender) { MessageClick(Sender); };
  HistoryList = std::make_unique<TfwHistoryList>(40);
  SetBorderStyle(bsNone);
  MessageMemo = Make<TMemo>(this);
  MessageMemo->SetParent(this);
  MessageMemo->SetAlign(alClient);
  // No click handler of its own: the memo is kept disabled, so its clicks reach the window, once.
  MessageMemo->SetReadOnly(true);
  MessageMemo->SetHint(std::u16string(fwTimedMessageHint));
  MessageMemo->SetShowHint(true);
  BottomPanel = Make<TPanel>(this);
  BottomPanel->SetParent(this);
  BottomPanel->SetBevelOuter(bvNone);
  BottomPanel->SetCaption(MessageMemo->Hint());
  BottomPanel->SetHeight(19);
  BottomPanel->SetAlign(alBottom);
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { MessageKeyDown(Sender, Key, Shift); };
  SetWidth(Width() + 20);
  SetSemiTransparent(true);
  // The window is reused, so every close restores the timed look; otherwise the next message would
  // appear in the look of a kept one.
  OnCloseQuery = [this](TObject*, bool& CanClose) {
    SetSemiTransparent(true);
    CanClose = true;
  };
}

TfwTimedMessage::~TfwTimedMessage() {
  if (GTimedMessageForm == this) GTimedMessageForm = nullptr;
  HistoryList.reset();
}

// Touches the memo and the bottom panel, so the constructor may call it only after making both.
void TfwTimedMessage::SetSemiTransparent(bool Value) {
  FSemiTransparent = Value;
  // The memo never takes input, so that clicks on it reach the window.
  MessageMemo->SetEnabled(false);
  if (Value) {
    SetAlphaBlend(true);
    SetAlphaBlendValue(220);
    MessageMemo->SetColor(SemiTransparentMemoColor);
    MessageMemo->Font().SetSize(12);
    MessageMemo->Font().SetStyle(TFontStyles{});
    MessageMemo->Font().SetColor(MessageGrey);
    BottomPanel->SetColor(Color());
    BottomPanel->Font().SetSize(8);
    BottomPanel->Font().SetColor(MessageGrey);
    BottomPanel->Font().SetStyle(TFontStyles{});
  } else {
    SetAlphaBlend(false);
    SetAlphaBlendValue(255);
    MessageMemo->SetColor(OpaqueMemoColor);
    MessageMemo->Font().SetStyle(TFontStyles{fsBold});
    MessageMemo->Font().SetColor(clBlack);
    BottomPanel->Font().SetColor(clBlack);
    BottomPanel->Font().SetStyle(TFontStyles{fsBold});
  }
}

void TfwTimedMessage::CloseClick(TObject*) {
  SetSemiTransparent(true);
  Close();
}

void TfwTimedMessage::MessageClick(TObject*) {
  // The first click turns true into false: the window closes and comes back modally. A click in
  // that modal run turns false into true, so Close ends the run and nothing is shown again.
  CloseAfterInterval = !CloseAfterInterval;
  Close();
  if (!CloseAfterInterval) {
    // Kept: shown again modally until the user clicks again or presses a key.
    SetSemiTransparent(false);
    ShowModal();
  }
}

void TfwTimedMessage::MessageKeyDown(TObject* Sender, uint16_t& Key, TShiftState) {
  // Modifier keys and Caps Lock do nothing by themselves, so that starting a key combination
  // neither keeps nor dismisses the message. Keys without a case of their own act like a click.
  switch (Key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
      return;
    case VK_RETURN:
    case VK_ESCAPE:
      CloseClick(Sender);
      return;
    default: MessageClick(Sender);
  }
}

int32_t TimedMessageLines(std::u16string_view aMessage) {
  // The division drops the remainder: 95 characters count as 3 lines, and 29 would give 0, which
  // is raised to 1.
  return std::max<int32_t>(1, static_cast<int32_t>(aMessage.size() / 30));
}

// For 95 characters this is 3 × 11 + 90 = 123.
int32_t TimedMessageHeight(std::u16string_view aMessage) { return TimedMessageLines(aMessage) * 11 + 90; }

uint32_t TimedMessageInterval(std::u16string_view aMessage, int32_t aInterval) {
  // 95 characters give 3 × 500 + 800 = 2300 ms; 7 lines would give 4300 and are cut to 4000. The
  // cap holds for a given interval too, and a negative one is computed like 0.
  uint32_t Interval = aInterval > 0 ? static_cast<uint32_t>(aInterval)
                                    : static_cast<uint32_t>(TimedMessageLines(aMessage)) * 500 + 800;
  return std::min(Interval, LongestInterval);
}

void ShowTimedMessage(std::u16string_view aMessage, int32_t aInterval) {
  if (aMessage.empty()) return;
  std::u16string Message(aMessage);
  // Must come before Application() and the window are touched, as neither may be usable during
  // exit.
  if (AppExiting() || !ApplicationExists()) {
    DebuggerOutput(u"*** \"" + Message + u"\" ShowTimedMessage called after AppExiting");
    return;
  }
  TApplication& App = Application();
  if (GTimedMessageForm == nullptr) GTimedMessageForm = Make<TfwTimedMessage>(&App);
  // Handlers run below may show another message or free the window: keep to this one while it lives.
  TfwTimedMessage* Form = GTimedMessageForm;
  std::weak_ptr<TControl*> Alive = Form->Handle();
  DebugTrace(Message);
  Form->HistoryList->AddToHistory(Message);
  Form->SetHeight(TimedMessageHeight(Message));
  const uint32_t Interval = TimedMessageInterval(Message, aInterval);
  App.SetHint(Message);
  // Set anew for each message, because a kept message that was ended with Escape leaves it false.
  Form->CloseAfterInterval = true;
  Form->Show();
  Form->MessageMemo->Lines().Clear();
  Form->MessageMemo->Lines().Add(u"");
  Form->MessageMemo->Lines().Add(Message);
  // The first call lets the window paint before the thread sleeps; the one after the sleep handles
  // input that queued up meanwhile, such as the click that keeps the message.
  App.ProcessMessages();
  App.Sleep(Interval);
  App.ProcessMessages();
  // Form must not be read before this test: the window may have been freed while messages were
  // processed.
  if (auto Still = Alive.lock(); !Still || *Still == nullptr) return;
  // A message the user kept has already had its modal run inside the calls above, and one ended by
  // Escape is no longer visible; neither is closed again.
  if (Form->CloseAfterInterval && Form->Visible()) Form->Close();
}

}  // namespace kvr
