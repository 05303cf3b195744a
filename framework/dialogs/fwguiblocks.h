// The small building blocks of the framework's windows: the splitter, the panel that passes its settings
// text through its saveable children, the glyph buttons (the dot button pinned to an edge or corner of
// its parent among them), the progress bar that shows its percentage, the standard OK button and the
// duration timer for timing an activity by hand. Each fixes the framework's look (the settings' GUI
// font, sizes, colours), so callers only place it. GUI thread only.
#pragma once

#include "framework/dialogs/fwservices.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

// Raised for a resource name the program does not hold.
class EResNotFound : public Exception {
 public:
  explicit EResNotFound(const std::u16string& Name) : Exception(u"Resource " + Name + u" not found") {}
};

// The bytes of the glyph compiled into the program under Name (a PNG of framework/dialogs/glyphs, by
// its file's base name); empty for a name it does not hold.
std::span<const uint8_t> FrameworkGlyphResource(std::u16string_view Name);

// The windowed control aOwner as a parent; EInvalidOperation for an owner that is none.
TWinControl& WindowedOwner(TComponent* aOwner);
// The system settings' GUI font on Font, bold when asked.
void UseGUIFont(TFont& Font, bool Bold = false);

// For a button's OnClick: a modal Form ends through the ModalResult the button set; a form shown
// without waiting closes.
inline void CloseUnlessModal(TCustomForm& Form) {
  if (!Form.Modal()) Form.Close();
}

// A bevelled splitter placed in aOwner (a windowed control) with aAlign, 6 pixels thick across its
// alignment.
class TfwSplitter : public TSplitter {
 public:
  TfwSplitter(TComponent* aOwner, TAlign aAlign);
  std::u16string ClassName() const override { return u"TfwSplitter"; }
};

// A panel in the GUI font whose settings text is handed through each direct child that is saveable.
class TfwSaveablePanel : public TPanel, public ISaveable {
 public:
  explicit TfwSaveablePanel(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSaveablePanel"; }

  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // Each saveable child, in child order, takes the panel's text and loads from it.
  void LoadSettings() override;
  // Each saveable child, in child order, takes the panel's text, saves into it, and the panel keeps the
  // child's text: afterwards the panel's text holds every child's sections.
  void SaveSettings() override;

  // For the owner's use; the panel does not read it.
  TControl* MainControl = nullptr;

 private:
  std::unique_ptr<TfwSettingsIni> FIni;
};

// A button that shows a glyph (left of its caption, centred without one) and the hand cursor while the
// mouse is over it. The glyph is a child image control, so the window system draws it as it is.
class TfwGlyphButton : public TBitBtn {
 public:
  explicit TfwGlyphButton(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwGlyphButton"; }
  TPicture& Glyph();
  // Glyph := picture Index of the framework's toolbar list.
  void SetToolbarGlyph(int32_t Index);
  // Glyph := a copy of aGraphic (nothing for nullptr), shown at once.
  void SetGlyphGraphic(const TGraphic* aGraphic);
  // The toolbar picture SetToolbarGlyph showed last; -1 for none.
  int32_t ToolbarGlyph() const { return FToolbarGlyph; }
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }

 protected:
  void Resized() override;
  void TextChanged() override;

 private:
  void PlaceGlyph();
  TImage* FGlyph;
  int32_t FToolbarGlyph = -1;
  TCursor FCursor = crDefault;
};

enum TfwPos : uint8_t { posTopLeft, posTopRight, posBottomLeft, posBottomRight, posLeft, posRight, posBottom, posTop };

// A small flat glyph button, 28 × 18, placed in aOwner (a windowed control) at aPos and anchored there so that it follows
// its parent's resizes. Raises EResNotFound when aGlyphResource names no compiled-in glyph.
class TfwDotButton : public TfwGlyphButton {
 public:
  TfwDotButton(TComponent* aOwner, TNotifyEvent aClickEvent, TfwPos aPos, const std::u16string& aGlyphResource);
  std::u16string ClassName() const override { return u"TfwDotButton"; }
};

// A bar of parts complete out of TotalParts that shows its parts and its percentage in the GUI font,
// bold, in #008000 on #8E1A1D; drawn by the framework itself.
class TfwProgressBar : public TPanel {
 public:
  explicit TfwProgressBar(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwProgressBar"; }
  int32_t PartsComplete() const { return FPartsComplete; }
  // Held between 0 and TotalParts.
  void SetPartsComplete(int32_t Value);
  int32_t TotalParts() const { return FTotalParts; }
  // At least 1; PartsComplete is held to it.
  void SetTotalParts(int32_t Value);
  // Whole percent of the parts complete.
  int32_t Percent() const;
  // The text the bar shows over itself: "<parts> / <total>  <percent>%".
  std::u16string BarText() const;
  TColor BackColor() const { return FBackColor; }
  TColor BarColor() const { return FBarColor; }
  int32_t BorderWidth() const { return 0; }
  int32_t InteriorOffset() const { return 0; }
  // What the bar shows now.
  const TPicture& Face() const { return FFace->Picture(); }

  // For its users; the bar does not read it.
  int32_t SectionsID = 0;

 protected:
  void Resized() override;

 private:
  void Paint();
  TImage* FFace;
  int32_t FPartsComplete = 0;
  int32_t FTotalParts = 100;
  TColor FBackColor;
  TColor FBarColor;
};

// The framework's standard button: 30 high, bold GUI font, "&OK", hints on, the hand cursor.
class TfwButton : public TfwGlyphButton {
 public:
  explicit TfwButton(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwButton"; }
};

// A stopwatch panel: hours, minutes and seconds in three edits with a step button above and below each
// amount, start/stop and clear. It starts stopped at 0, counts one second per second while running and
// never holds a negative total.
class TfwDurationTimer : public TPanel {
 public:
  explicit TfwDurationTimer(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDurationTimer"; }

  int32_t TotalTimeSeconds() const { return FTotalTimeSeconds; }
  // A negative value is held at 0; the edits show the hours, minutes and seconds.
  void SetTotalTimeSeconds(int32_t Value);
  double Hours() const { return FTotalTimeSeconds / 3600.0; }
  bool Running() const { return Timer->Enabled(); }
  // Starts a stopped timer or stops a running one, with a timed message of which it did.
  void ToggleTimer();
  // Back to 0 and stopped.
  void Clear();

  TEdit* edtHours = nullptr;
  TEdit* edtMins = nullptr;
  TEdit* edtSecs = nullptr;
  TfwGlyphButton* btnStart = nullptr;
  TfwGlyphButton* btnClear = nullptr;
  int32_t TimeHours = 0;
  int32_t TimeMins = 0;
  TTimer* Timer = nullptr;
  int32_t TimeSecs = 0;

 private:
  TEdit* AddEdit(const std::u16string& Name, int32_t Left, const std::u16string& Hint);
  void AddStep(const std::u16string& Name, int32_t Left, int32_t Top, int32_t Amount, int32_t Glyph);
  // Adds Amount seconds (negative to take them off).
  void AddSeconds(int32_t Amount);
  int32_t FTotalTimeSeconds = 0;
};

// Toolbar pictures the duration timer shows.
inline constexpr int32_t fwGlyphStepUp = 76, fwGlyphStepDown = 74, fwGlyphStart = 119, fwGlyphRunning = 214,
                         fwGlyphClear = 105;

}  // namespace kvr
