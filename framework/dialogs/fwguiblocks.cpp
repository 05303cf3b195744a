/*
 * Builds the small visual parts used in the framework's windows: a splitter, a settings panel,
 * picture buttons, a progress bar and a duration timer. The constructors do the assembly, making
 * the inner visible controls with the new control as both owner and parent. Later changes mostly
 * go through setters that store the value within its limits and then refresh the picture or text
 * from it. The settings panel instead hands ini text down to its child controls on loading and
 * gathers it up again on saving. In the timer, the step buttons and the ticks all change one total
 * in seconds, from which the shown hours, minutes and seconds are derived.
 */
#include "framework/dialogs/fwguiblocks.h"

#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiforms.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr int32_t SplitterThickness = 6;
constexpr int32_t DotButtonWidth = 28, DotButtonHeight = 18;
// Room left for a form's caption-less top edge by the buttons pinned to the top.
constexpr int32_t DotButtonFormTop = 22;

}  // namespace

// Without Bold the style is left alone, so a font that is already bold stays bold. With Bold the
// whole style set is replaced, which also drops italic or underline.
void UseGUIFont(TFont& Font, bool Bold) {
  const TfwSystemSettings& Settings = SystemSettings();
  Font.SetName(Settings.GUIFontName);
  Font.SetSize(Settings.GUIFontSize);
  if (Bold) Font.SetStyle(TFontStyles{fsBold});
}

// A null owner fails the cast too, so it raises the same exception as an owner that is not a
// windowed control.
TWinControl& WindowedOwner(TComponent* aOwner) {
  auto* Parent = dynamic_cast<TWinControl*>(aOwner);
  if (Parent == nullptr) throw EInvalidOperation(u"A windowed control is needed as the owner");
  return *Parent;
}

// ---- TfwSplitter ----

TfwSplitter::TfwSplitter(TComponent* aOwner, TAlign aAlign) : TSplitter(aOwner) {
  SetParent(&WindowedOwner(aOwner));
  // Aligned first: the thickness then holds across the new alignment.
  SetAlign(aAlign);
  // A splitter along the top or bottom is a horizontal bar, so the thickness is its height; for
  // the other alignments it is the width.
  if (aAlign == alTop || aAlign == alBottom) {
    SetHeight(SplitterThickness);
  } else {
    SetWidth(SplitterThickness);
  }
}

// ---- TfwSaveablePanel ----

TfwSaveablePanel::TfwSaveablePanel(TComponent* AOwner)
    : TPanel(AOwner), FIni(std::make_unique<TfwSettingsIni>()) {
  UseGUIFont(Font(), false);
  SetCaption(u"");
  SetBevelOuter(bvNone);
  SetTabStop(false);
}

// Takes ownership and destroys the former store, so references to that one end here. Null is
// ignored, which lets LoadSettings and SaveSettings use FIni without a check.
void TfwSaveablePanel::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  if (Value) FIni = std::move(Value);
}

// Works on direct children only; controls deeper down are reached only if a child passes the call
// on. Children that are not ISaveable are skipped.
void TfwSaveablePanel::LoadSettings() {
  for (int32_t I = 0; I < ControlCount(); ++I) {
    auto* Child = dynamic_cast<ISaveable*>(Controls(I));
    if (Child == nullptr) continue;
    // The child has a store of its own, so it must receive the panel's text before it is told to
    // load.
    Child->Ini().SetAsString(FIni->AsString());
    Child->LoadSettings();
  }
}

void TfwSaveablePanel::SaveSettings() {
  for (int32_t I = 0; I < ControlCount(); ++I) {
    auto* Child = dynamic_cast<ISaveable*>(Controls(I));
    if (Child == nullptr) continue;
    // The child starts from the text gathered so far, because its whole text replaces the panel's
    // below. With children A and B, B saves on top of A's entries; without this line B's older
    // text would wipe them out.
    Child->Ini().SetAsString(FIni->AsString());
    Child->SaveSettings();
    FIni->SetAsString(Child->Ini().AsString());
  }
}

// ---- TfwGlyphButton ----

TfwGlyphButton::TfwGlyphButton(TComponent* AOwner) : TBitBtn(AOwner), FGlyph(Make<TImage>(this)) {
  FGlyph->SetParent(this);
  FGlyph->SetCenter(true);
  FGlyph->SetVisible(false);
}

// Hands out the picture itself. A change made through it is not laid out until PlaceGlyph next
// runs, on a resize or a caption change; the two setters below lay out at once.
TPicture& TfwGlyphButton::Glyph() { return FGlyph->Picture(); }

void TfwGlyphButton::SetToolbarGlyph(int32_t Index) {
  FGlyph->Picture().Assign(ImageResources().ToolbarImagesBMP(Index));
  FToolbarGlyph = Index;
  PlaceGlyph();
}

void TfwGlyphButton::SetGlyphGraphic(const TGraphic* aGraphic) {
  FGlyph->Picture().SetGraphic(aGraphic);
  // -1 marks a picture that did not come from the toolbar images.
  FToolbarGlyph = -1;
  PlaceGlyph();
}

void TfwGlyphButton::Resized() {
  TBitBtn::Resized();
  PlaceGlyph();
}

void TfwGlyphButton::TextChanged() {
  TBitBtn::TextChanged();
  PlaceGlyph();
}

// Hides an empty picture and limits the image to the button's size. Without a caption it is
// centred: 16 x 16 on a 40 x 25 button goes to 12, 4. With a caption it moves to 4 pixels from the
// left edge.
void TfwGlyphButton::PlaceGlyph() {
  if (FGlyph == nullptr) return;
  FGlyph->SetVisible(!FGlyph->Picture().Empty());
  int32_t W = std::min(FGlyph->Picture().Width(), Width());
  int32_t H = std::min(FGlyph->Picture().Height(), Height());
  int32_t Left = Caption().empty() ? (Width() - W) / 2 : 4;
  FGlyph->SetBounds(Left, (Height() - H) / 2, W, H);
}

// ---- TfwDotButton ----

TfwDotButton::TfwDotButton(TComponent* aOwner, TNotifyEvent aClickEvent, TfwPos aPos,
                           const std::u16string& aGlyphResource)
    : TfwGlyphButton(aOwner) {
  // The owner and the glyph resource are both checked before SetParent, so a failure raises its
  // exception before the button appears on the parent.
  TWinControl& P = WindowedOwner(aOwner);
  std::span<const uint8_t> Bytes = FrameworkGlyphResource(aGlyphResource);
  if (Bytes.empty()) throw EResNotFound(aGlyphResource);
  Glyph().LoadFromBytes(Bytes.data(), Bytes.size());
  SetParent(&P);
  SetShowHint(true);
  SetTabStop(false);
  SetCursor(crHandPoint);
  OnClick = std::move(aClickEvent);
  const int32_t W = DotButtonWidth, H = DotButtonHeight;
  const bool OnForm = dynamic_cast<TCustomForm*>(&P) != nullptr;
  // On a form the client area counts where the button sits against the bottom (and the bottom right's
  // left edge); the other edges are measured on the parent's whole width.
  const int32_t PW = P.Width();
  const int32_t CW = OnForm ? P.ClientWidth() : P.Width();
  const int32_t PH = OnForm ? P.ClientHeight() : P.Height();
  const int32_t Top = OnForm ? DotButtonFormTop : 0;
  // Corner positions keep the fixed size; edge positions stretch along their side and are anchored
  // at both ends to follow the parent. On a 200 x 100 panel posBottomRight gives left 200 - 28 - 2
  // = 170 and top 100 - 18 - 2 = 80.
  switch (aPos) {
    case posTopLeft:
      SetAnchors({akLeft, akTop});
      SetBounds(0, Top, W, H);
      break;
    case posTopRight:
      SetAnchors({akTop, akRight});
      SetBounds(PW - W - 2, 0, W, H);
      break;
    case posBottomLeft:
      SetAnchors({akLeft, akBottom});
      SetBounds(0, PH - H - 2, W, H);
      break;
    case posBottomRight:
      SetAnchors({akRight, akBottom});
      SetBounds(CW - W - 2, PH - H - 2, W, H);
      break;
    case posLeft:
      SetAnchors({akLeft, akTop, akBottom});
      SetBounds(0, Top, W, PH - 2);
      break;
    case posRight:
      SetAnchors({akTop, akRight, akBottom});
      SetBounds(PW - W - 2, Top, W, PH - 2);
      break;
    case posBottom:
      SetAnchors({akLeft, akRight, akBottom});
      SetBounds(0, PH - H - 2, PW - 2, H);
      break;
    case posTop:
      SetAnchors({akLeft, akTop, akRight});
      SetBounds(0, Top, PW - 2, H);
      break;
  }
}

// ---- TfwProgressBar ----

TfwProgressBar::TfwProgressBar(TComponent* AOwner)
    : TPanel(AOwner), FFace(Make<TImage>(this)), FBackColor(RGB(0x8E, 0x1A, 0x1D)), FBarColor(RGB(0x00, 0x80, 0x00)) {
  SetCaption(u"");
  SetBevelOuter(bvNone);
  SetColor(FBackColor);
  UseGUIFont(Font(), true);
  Font().SetColor(FBarColor);
  FFace->SetParent(this);
  FFace->SetAlign(alClient);
  SetBounds(Left(), Top(), 120, Height() > 0 ? Height() : 18);
  Paint();
}

// Clamped to the current total, so set the total first: with a total of 10, a value of 15 is
// stored as 10, and raising the total later does not bring the 15 back.
void TfwProgressBar::SetPartsComplete(int32_t Value) {
  FPartsComplete = std::clamp(Value, 0, FTotalParts);
  Paint();
}

void TfwProgressBar::SetTotalParts(int32_t Value) {
  // At least 1, since Percent and Paint divide by it.
  FTotalParts = std::max(1, Value);
  FPartsComplete = std::min(FPartsComplete, FTotalParts);
  Paint();
}

// Multiplies in 64 bits, as parts times 100 can exceed 32 bits. The fraction is cut off: 2 of 3
// gives 66, and 100 appears only when the parts are complete.
int32_t TfwProgressBar::Percent() const {
  return static_cast<int32_t>(static_cast<int64_t>(FPartsComplete) * 100 / FTotalParts);
}

std::u16string TfwProgressBar::BarText() const {
  return IntToStr(FPartsComplete) + u" / " + IntToStr(FTotalParts) + u"  " + IntToStr(Percent()) + u"%";
}

void TfwProgressBar::Resized() {
  TPanel::Resized();
  Paint();
}

// Draws the bar into a bitmap and hands that to the image filling the panel. It must run again
// after a change of size, parts or total. At width 120, 1 of 3 parts fills 40 pixels.
void TfwProgressBar::Paint() {
  if (FFace == nullptr || Width() <= 0 || Height() <= 0) return;
  TBitmap Face(Width(), Height());
  TCanvas& C = Face.Canvas();
  C.Brush().SetColor(FBackColor);
  C.FillRect(TRect{0, 0, Width(), Height()});
  const int32_t Filled = static_cast<int32_t>(static_cast<int64_t>(Width()) * FPartsComplete / FTotalParts);
  C.Brush().SetColor(FBarColor);
  if (Filled > 0) C.FillRect(TRect{0, 0, Filled, Height()});
  C.Font().Assign(&Font());
  // A clear brush keeps the text from painting a box over the bar; it has to come after the fills,
  // which need a solid one.
  C.Brush().SetStyle(bsClear);
  const std::u16string Text = BarText();
  C.TextOut((Width() - C.TextWidth(Text)) / 2, (Height() - C.TextHeight(Text)) / 2, Text);
  FFace->Picture().Assign(&Face);
}

// ---- TfwButton ----

TfwButton::TfwButton(TComponent* AOwner) : TfwGlyphButton(AOwner) {
  SetHeight(30);
  UseGUIFont(Font(), true);
  SetCaption(u"&OK");
  SetShowHint(true);
  SetCursor(crHandPoint);
}

// ---- TfwDurationTimer ----

TfwDurationTimer::TfwDurationTimer(TComponent* AOwner) : TPanel(AOwner) {
  SetBounds(Left(), Top(), 260, 60);
  SetCaption(u"");
  SetShowHint(true);
  UseGUIFont(Font(), false);
  edtHours = AddEdit(u"edtHours", 5, u"Amount of Hours timed");
  edtHours->SetTabStop(false);
  AddStep(u"btnAddHours", 5, 28, 3600, fwGlyphStepUp);
  AddStep(u"btnReduceHours", 28, 28, -3600, fwGlyphStepDown);
  edtMins = AddEdit(u"edtMins", 57, u"Amount of Minutes timed");
  AddStep(u"btnAddMins", 57, 28, 60, fwGlyphStepUp);
  AddStep(u"btnReduceMins", 80, 28, -60, fwGlyphStepDown);
  edtSecs = AddEdit(u"edtSecs", 109, u"Amount of Seconds timed");
  AddStep(u"btnAddSecs", 109, 28, 1, fwGlyphStepUp);
  AddStep(u"btnReduceSecs", 132, 28, -1, fwGlyphStepDown);
  btnStart = Make<TfwGlyphButton>(this);
  btnStart->SetName(u"BtnStart");
  btnStart->SetParent(this);
  btnStart->SetBounds(164, 2, 40, 25);
  btnStart->SetHint(u"Start / Stop Timer");
  btnStart->SetShowHint(true);
  btnStart->SetToolbarGlyph(fwGlyphStart);
  btnStart->SetTabStop(false);
  btnStart->OnClick = [this](TObject*) { ToggleTimer(); };
  btnClear = Make<TfwGlyphButton>(this);
  btnClear->SetName(u"BtnClear");
  btnClear->SetParent(this);
  btnClear->SetBounds(210, 2, 40, 25);
  btnClear->SetHint(u"Clear Timer");
  btnClear->SetShowHint(true);
  btnClear->SetToolbarGlyph(fwGlyphClear);
  btnClear->SetTabStop(false);
  btnClear->OnClick = [this](TObject*) { Clear(); };
  Timer = Make<TTimer>(this);
  Timer->SetName(u"Timer");
  Timer->SetEnabled(false);
  // Time is counted in ticks, one second for each. No interval is set here, so the count relies on
  // the default of TTimer.
  Timer->SetOnTimer([this](TObject*) { AddSeconds(1); });
  // Comes last because it writes into the three edits, which must exist by then.
  SetTotalTimeSeconds(0);
}

TEdit* TfwDurationTimer::AddEdit(const std::u16string& Name, int32_t Left, const std::u16string& Hint) {
  auto* Edit = Make<TEdit>(this);
  Edit->SetName(Name);
  Edit->SetParent(this);
  Edit->SetBounds(Left, 4, 50, 21);
  Edit->SetHint(Hint);
  Edit->SetShowHint(true);
  return Edit;
}

void TfwDurationTimer::AddStep(const std::u16string& Name, int32_t Left, int32_t Top, int32_t Amount, int32_t Glyph) {
  auto* Button = Make<TfwGlyphButton>(this);
  Button->SetName(Name);
  Button->SetParent(this);
  Button->SetBounds(Left, Top, 22, 22);
  // The tag holds the signed step in seconds, read back on the click. Steps therefore carry over:
  // a minute added to 0:59:00 gives 1:00:00, and an hour taken from 0:30:00 stops at zero.
  Button->SetTag(Amount);
  Button->SetToolbarGlyph(Glyph);
  Button->OnClick = [this, Button](TObject*) { AddSeconds(static_cast<int32_t>(Button->Tag())); };
}

void TfwDurationTimer::AddSeconds(int32_t Amount) {
  // In 64 bits, so that a step at either end of the range cannot overflow.
  int64_t Total = static_cast<int64_t>(FTotalTimeSeconds) + Amount;
  SetTotalTimeSeconds(static_cast<int32_t>(std::clamp<int64_t>(Total, 0, INT32_MAX)));
}

// The total is the value that counts; the three parts are derived from it. 3725 gives 1 hour, 2
// minutes and 5 seconds. Hours do not wrap at a day, so 90000 shows 25. Negative values become 0.
void TfwDurationTimer::SetTotalTimeSeconds(int32_t Value) {
  FTotalTimeSeconds = std::max(0, Value);
  TimeSecs = FTotalTimeSeconds % 60;
  TimeMins = (FTotalTimeSeconds / 60) % 60;
  TimeHours = FTotalTimeSeconds / 3600;
  edtHours->SetText(IntToStr(TimeHours));
  edtMins->SetText(IntToStr(TimeMins));
  edtSecs->SetText(IntToStr(TimeSecs));
}

// The timer's enabled state decides which way to switch. The total is not reset, so starting again
// continues from the time shown.
void TfwDurationTimer::ToggleTimer() {
  if (!Timer->Enabled()) {
    // The message blocks the GUI thread for a while; counting starts once it is gone, so that the
    // wait is not counted as a late tick.
    ShowTimedMessage(u"Started timing ...");
    btnStart->SetToolbarGlyph(fwGlyphRunning);
    Timer->SetEnabled(true);
  } else {
    // Stopped before the message, so that the time it stays up is not counted.
    Timer->SetEnabled(false);
    ShowTimedMessage(u"Stopped timing ...");
    btnStart->SetToolbarGlyph(fwGlyphStart);
  }
}

// Also stops a running timer, and puts the start picture back so that the button matches that
// state.
void TfwDurationTimer::Clear() {
  SetTotalTimeSeconds(0);
  Timer->SetEnabled(false);
  btnStart->SetToolbarGlyph(fwGlyphStart);
}

}  // namespace kvr
