/*
 * Provides three forms: one shows a percentage and closes itself at 100, one asks for confirmation
 * and accepts by itself when a countdown ends, and one shows an image with pulsing opacity. The
 * constructors build the controls, which the forms own. The progress form moves only when its
 * caller reports a percentage, while the other two are driven by timers. The warning's answer
 * travels through OKClicked, which the show handler, the buttons and the main timer write and OK
 * returns after the modal show.
 */
#include "framework/dialogs/fwprogressforms.h"

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <algorithm>
#include <filesystem>

namespace kvr {

TfwProgressForm::TfwProgressForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  ProgressBar = Make<TProgressBar>(this);
  ProgressBar->SetParent(this);
  ProgressBar->SetAlign(alTop);
  ProgressBar->SetHeight(25);
  btnCancel = Make<TButton>(this);
  btnCancel->SetParent(this);
  btnCancel->Font().SetSize(7);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->SetTop(32);
  btnCancel->SetLeft(210);
  // Cancel only raises the flag and closes; the running work has to look at the flag itself. It
  // must do so before its next Progress call, which clears the flag when it finds the form hidden.
  btnCancel->OnClick = [this](TObject*) {
    FFCancel = true;
    Close();
  };
  SetClientHeight(56);
  SetWidth(300);
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(TBorderIcons{});
  SetPosition(poDesktopCenter);
  // A click on the form itself closes it without raising the cancel flag.
  OnClick = [this](TObject*) { Close(); };
}

void TfwProgressForm::Progress(uint16_t aProgressPercent) {
  if (!Visible()) {
    // A new progress: an earlier Cancel must not cancel this one too.
    FFCancel = false;
    Show();
  }
  // The parameter is unsigned, so only the upper end needs a limit: 250 becomes 100 and counts as
  // finished.
  ProgressBar->SetPosition(std::min<int32_t>(aProgressPercent, 100));
  if (ProgressBar->Position() < 100) return;
  Application().Beep();
  SetCaption(fwProcessComplete);
  Application().SetHint(fwProcessComplete);
  Close();
}

TfwWarningForm::TfwWarningForm(TComponent* aOwner) : TfwDialogForm(aOwner) {
  SetWidth(400);
  SetHeight(169);
  Font().SetSize(10);
  lbCaption = Make<TLabel>(this);
  lbCaption->SetParent(this);
  lbCaption->SetAutoSize(false);
  lbCaption->SetBounds(16, 8, 361, 57);
  lbCaption->SetWordWrap(true);
  lbCaption->SetAlignment(taCenter);
  lbCaption->SetLayout(tlCenter);
  lbCaption->Font().SetName(u"Tahoma");
  lbCaption->Font().SetSize(12);
  lbCaption->SetCaption(u"Continue with action?\n\r... will continue unless you press cancel.");
  ProgressBar = Make<TProgressBar>(this);
  ProgressBar->SetParent(this);
  ProgressBar->SetBounds(8, 72, 377, 33);
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
  btnOK = Make<TButton>(this);
  btnOK->SetParent(this);
  btnOK->SetBounds(222, 112, 75, 25);
  btnOK->SetCaption(u"&OK");
  btnOK->OnClick = [this](TObject*) {
    OKClicked = true;
    Close();
  };
  btnCancel = Make<TButton>(this);
  btnCancel->SetParent(this);
  btnCancel->SetBounds(310, 112, 75, 25);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->OnClick = [this](TObject*) {
    OKClicked = false;
    Close();
  };
  btnOK->SetTabOrder(0);
  btnCancel->SetTabOrder(1);
  MainTimer = Make<TTimer>(this);
  MainTimer->SetInterval(20000);
  // Running out of time does the same as the OK button, so no answer counts as consent. The
  // interval above is only a starting value, replaced by OK for a positive duration.
  MainTimer->SetOnTimer([this](TObject*) {
    OKClicked = true;
    Close();
  });
  ProgressTimer = Make<TTimer>(this);
  ProgressTimer->SetInterval(100);
  ProgressTimer->SetOnTimer([this](TObject*) { ProgressBar->StepBy(1); });
  // Runs on each show, so a result left from earlier use is gone and closing by the window frame
  // answers false.
  OnShow = [this](TObject*) {
    ProgressBar->SetPosition(0);
    OKClicked = false;
  };
}

bool TfwWarningForm::OK(const std::u16string& aWarning, int32_t aDuration) {
  lbCaption->SetCaption(aWarning);
  // With zero or a negative duration both timers stay off and the form waits for the user, the bar
  // remaining at 0. It also keeps negative values away from the unsigned casts below.
  const bool Counting = aDuration > 0;
  MainTimer->SetEnabled(Counting);
  ProgressTimer->SetEnabled(Counting);
  if (Counting) {
    // Setting an interval restarts the wait: both count from now.
    MainTimer->SetInterval(static_cast<uint32_t>(aDuration) * 1000);
    // The bar takes 100 steps of 1, so a tick is a hundredth of the duration: 20 seconds give 200
    // ms, and 100 ticks last 20000 ms, the same as the main timer.
    ProgressTimer->SetInterval(static_cast<uint32_t>(aDuration) * 10);
  }
  // Focus goes back to OK on each call, even if Cancel had it when the form last closed.
  SetActiveControl(btnOK);
  ShowModal();
  return OKClicked;
}

TfwSplashForm::TfwSplashForm(TComponent* aOwner, const std::u16string& aSplashImageFileName)
    : TfwDialogForm(aOwner) {
  SetAlphaBlend(true);
  SetAlphaBlendValue(185);
  Timer = Make<TTimer>(this);
  Timer->SetInterval(150);
  Timer->SetOnTimer([this](TObject*) { Pulse(); });
  SetBorderStyle(bsNone);
  SetColor(clWhite);
  Font().SetSize(SystemSettings().GUIFontSize);
  Font().SetName(u"Tahoma");
  SetPosition(poScreenCenter);
  ImagePanel = Make<TPanel>(this);
  ImagePanel->SetParent(this);
  ImagePanel->SetBounds(0, 0, 552, 311);
  ImagePanel->SetAlign(alClient);
  ImagePanel->SetBevelOuter(bvNone);
  ImagePanel->SetColor(clWhite);
  ImagePanel->SetTabOrder(0);
  SplashImage = Make<TImage>(this);
  SplashImage->SetParent(ImagePanel);
  SplashImage->SetAlign(alClient);
  SplashImage->SetCenter(true);
  SplashImage->SetProportional(true);
  SplashImage->SetStretch(true);
  SplashImage->OnClick = [this](TObject*) {
    Application().Sleep(500);
    Close();
  };
  TextPanel = Make<TPanel>(this);
  TextPanel->SetParent(this);
  TextPanel->SetHeight(82);
  TextPanel->SetAlign(alBottom);
  TextPanel->SetBevelOuter(bvNone);
  TextPanel->SetColor(clWhite);
  TextPanel->Font().SetName(u"Calibri");
  TextPanel->Font().SetColor(clBlack);
  TextPanel->Font().SetStyle(TFontStyles{fsBold});
  // A blank name falls back to the default image. Trimming serves the test alone; a name that is
  // given is used as it stands.
  std::u16string FileName = Trim(aSplashImageFileName).empty() ? std::u16string(fwDefaultSplashImage)
                                                               : aSplashImageFileName;
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  // The parts are joined without a separator, so the application path has to end in one. Without
  // framework functions the bare name is resolved against the current directory.
  const std::u16string Path = (Functions != nullptr ? Functions->ApplicationPath() : std::u16string()) + FileName;
  std::error_code Error;
  // The overload with an error code answers false on a failed lookup instead of throwing.
  if (std::filesystem::is_regular_file(std::filesystem::path(Path), Error)) {
    fImage = std::make_unique<TJPEGImage>();
    fImage->LoadFromFile(Path);
    // The form is sized from the picture, so the text panel must have its height by now: an image
    // 600 wide and 300 high gives a client area of 608 by 300 + 82 + 8 = 390.
    SetClientHeight(fImage->Height() + TextPanel->Height() + 8);
    SetClientWidth(fImage->Width() + 8);
    SplashImage->Picture().SetGraphic(fImage.get());
  } else {
    Application().Beep();
    ShowMessage(u"Unable to find image File: \r" + Path);
  }
}

TfwSplashForm::~TfwSplashForm() = default;

void TfwSplashForm::SetInformation(const std::u16string& Value) {
  FInformation = Value;
  TextPanel->SetCaption(Value);
}

// Moves the opacity by 10 a tick; a tick that turns the direction changes nothing else. Falling
// from 255 it passes 245 and so on to 125, which is below 126 and turns it upward. The sum is
// computed as int and capped, so 250 + 10 becomes 255 and does not wrap, and subtracting from at
// least 126 cannot go below zero.
void TfwSplashForm::Pulse() {
  const uint8_t Opacity = AlphaBlendValue();
  if (GoingUp) {
    if (Opacity == 255) GoingUp = false;
    else SetAlphaBlendValue(static_cast<uint8_t>(std::min(255, Opacity + 10)));
  } else {
    if (Opacity < 126) GoingUp = true;
    else SetAlphaBlendValue(static_cast<uint8_t>(Opacity - 10));
  }
}

}  // namespace kvr
