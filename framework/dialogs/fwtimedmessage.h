// The framework's light-weight status message: a borderless, semi-transparent window that shows a text
// for a time growing with its length (at most 4 s, the GUI thread sleeping meanwhile) and closes by
// itself; a click keeps it, opaque and modal, until the user dismisses it. The one window also keeps
// the history of recent messages. GUI thread only.
#pragma once

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwTimedMessage : public TfwDialogForm {
 public:
  // The family's form, made borderless and 20 pixels wider, with the message area, the bottom strip
  // and an empty history of at most 40 messages, in the semi-transparent look.
  explicit TfwTimedMessage(TComponent* AOwner);
  ~TfwTimedMessage() override;
  std::u16string ClassName() const override { return u"TfwTimedMessage"; }

  bool SemiTransparent() const { return FSemiTransparent; }
  // true: the look of a timed message (opacity 220, pale memo, grey 12-point text); false: the look of
  // a kept one (opaque, blue memo, bold black text).
  void SetSemiTransparent(bool Value);
  // Switches to the semi-transparent look and closes the window (ending a kept message's modal run).
  void CloseClick(TObject* Sender);

  // True while a timed message shows; false while the user keeps it.
  bool CloseAfterInterval = true;
  TPanel* BottomPanel = nullptr;
  TMemo* MessageMemo = nullptr;
  std::unique_ptr<TfwHistoryList> HistoryList;

 private:
  void MessageClick(TObject* Sender);
  void MessageKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  bool FSemiTransparent = true;
};

inline constexpr std::u16string_view fwTimedMessageHint =
    u"  Click with mouse to keep message visible, [ESC] or click again to close ... ";

// The one window, nullptr until the first message (and again once the application freed it).
TfwTimedMessage* TimedMessageForm();

// The number of 30-character lines a message counts as (at least 1), the window height for it
// (lines × 11 + 90) and the time it shows: aInterval, or lines × 500 + 800 ms for 0, at most 4000 ms.
int32_t TimedMessageLines(std::u16string_view aMessage);
int32_t TimedMessageHeight(std::u16string_view aMessage);
uint32_t TimedMessageInterval(std::u16string_view aMessage, int32_t aInterval);

// Shows aMessage for aInterval milliseconds (0: computed) and adds it to the history; nothing for an
// empty text. After the application began to exit (or without an application object) it only writes
// "*** \"<message>\" ShowTimedMessage called after AppExiting" to the debugger output. Returns when the
// message closed, by time or, once the user kept it, by the user.
void ShowTimedMessage(std::u16string_view aMessage, int32_t aInterval = 0);
// Pattern filled by FormatValues, shown with the computed interval. Named apart from the form above,
// whose interval an integer value would otherwise be taken for.
template <class... A>
void ShowTimedMessageFmt(std::u16string_view Pattern, const A&... Args) {
  ShowTimedMessage(FormatValues(Pattern, Args...), 0);
}

}  // namespace kvr
