// The windows that show something while time passes: the progress window of long loops, the warning
// that answers itself once its countdown runs out, and the pulsing splash of start-up. Their timers
// are the widget layer's timers, fired by the GUI loop. GUI thread only.
#pragma once

#include "framework/dialogs/fwdialogform.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

inline constexpr char16_t fwProcessComplete[] = u"process complete";
inline constexpr char16_t fwDefaultSplashImage[] = u"SoftwareLogo.jpg";

// A tool window with a bar and Cancel; shown by the first report, closed with a beep at 100 per cent,
// by Cancel or by a click on it.
class TfwProgressForm : public TfwDialogForm {
 public:
  explicit TfwProgressForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwProgressForm"; }
  // Shows the window when hidden (a new progress: the cancel flag is cleared then) and sets the bar,
  // values above 100 counting as 100, which completes the progress.
  void Progress(uint16_t aProgressPercent);
  // Set by Cancel; read by the caller after each report.
  bool Cancelled() const { return FFCancel; }
  // The caller has seen the cancel.
  void ClearCancel() { FFCancel = false; }

  TButton* btnCancel = nullptr;
  TProgressBar* ProgressBar = nullptr;

 private:
  bool FFCancel = false;
};

// A modal question that continues by itself: OK, or the end of the countdown, answers true; Cancel
// false. The bar gains one step each hundredth of the duration.
class TfwWarningForm : public TfwDialogForm {
 public:
  explicit TfwWarningForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwWarningForm"; }
  // aDuration in seconds; 0 waits for a button.
  bool OK(const std::u16string& aWarning, int32_t aDuration);

  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TProgressBar* ProgressBar = nullptr;
  TTimer* MainTimer = nullptr;
  TTimer* ProgressTimer = nullptr;
  TLabel* lbCaption = nullptr;
  bool OKClicked = false;
};

// A borderless white window with the program's logo from its folder and a caption strip, pulsing in
// opacity between 125 and 255 while the loop is idle; a click on the picture closes it after 500 ms.
class TfwSplashForm : public TfwDialogForm {
 public:
  // A blank file name means "SoftwareLogo.jpg"; a missing file beeps and tells the user once.
  TfwSplashForm(TComponent* aOwner, const std::u16string& aSplashImageFileName);
  ~TfwSplashForm() override;
  std::u16string ClassName() const override { return u"TfwSplashForm"; }

  const std::u16string& Information() const { return FInformation; }
  void SetInformation(const std::u16string& Value);
  // One tick of the pulse.
  void Pulse();
  bool HasImage() const { return fImage != nullptr; }

  TPanel* ImagePanel = nullptr;
  TImage* SplashImage = nullptr;
  TPanel* TextPanel = nullptr;
  bool GoingUp = true;
  TTimer* Timer = nullptr;

 private:
  std::unique_ptr<TJPEGImage> fImage;
  std::u16string FInformation;
};

}  // namespace kvr
