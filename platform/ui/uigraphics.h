// Colours, fonts, text measurement and the drawing canvas of the widget layer. A colour is $00BBGGRR,
// clNone $1FFFFFFF and a system colour 0xFF000000 + its index; font faces the programs name are mapped to
// installed ones.
// Everything here belongs to the GUI thread, apart from the pure colour and face routines and the canvas
// of a surface made off it (see TCanvas).
#pragma once

#include "platform/rtl/rtlpersistent.h"
#include "platform/rtl/rtlset.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;

constexpr TColor SystemColor(int32_t Index) { return static_cast<TColor>(0xFF000000u + static_cast<uint32_t>(Index)); }
inline constexpr TColor clScrollBar = SystemColor(0), clBackground = SystemColor(1),
                        clActiveCaption = SystemColor(2), clInactiveCaption = SystemColor(3),
                        clMenu = SystemColor(4), clWindow = SystemColor(5), clWindowFrame = SystemColor(6),
                        clMenuText = SystemColor(7), clWindowText = SystemColor(8),
                        clCaptionText = SystemColor(9), clActiveBorder = SystemColor(10),
                        clInactiveBorder = SystemColor(11), clAppWorkSpace = SystemColor(12),
                        clHighlight = SystemColor(13), clHighlightText = SystemColor(14),
                        clBtnFace = SystemColor(15), clBtnShadow = SystemColor(16), clGrayText = SystemColor(17),
                        clBtnText = SystemColor(18), clInactiveCaptionText = SystemColor(19),
                        clBtnHighlight = SystemColor(20), cl3DDkShadow = SystemColor(21),
                        cl3DLight = SystemColor(22), clInfoText = SystemColor(23), clInfoBk = SystemColor(24);

// The $00BBGGRR value of Color: itself for a plain colour, the fixed light-theme value of a system colour
// (unknown indexes give black); clNone and clDefault give white.
int32_t ColorToRGB(TColor Color);
constexpr uint8_t GetRValue(int32_t RGB) { return static_cast<uint8_t>(RGB & 0xFF); }
constexpr uint8_t GetGValue(int32_t RGB) { return static_cast<uint8_t>((RGB >> 8) & 0xFF); }
constexpr uint8_t GetBValue(int32_t RGB) { return static_cast<uint8_t>((RGB >> 16) & 0xFF); }
constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) { return R | (G << 8) | (B << 16); }

// The installed face that stands for Face: the metric-compatible ones where they exist (Calibri →
// Carlito, Cambria → Caladea, Arial → Liberation Sans, …), DejaVu Sans for the classic interface faces
// (Tahoma, MS Sans Serif, …); any other face is returned as given. Case is ignored.
std::u16string MapFontFace(std::u16string_view Face);

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle, 4>;

// A font description. OnChange runs after each change.
class TFont : public TPersistent {
 public:
  std::u16string ClassName() const override { return u"TFont"; }
  void Assign(const TPersistent* Source) override;

  // The face as the program named it; MapFontFace(Name()) is what is drawn.
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value);
  // Points.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::u16string FName = u"Tahoma";
  int32_t FSize = 8;
  TColor FColor = clWindowText;
  TFontStyles FStyle;
};

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psClear, psDashDot, psDashDotDot };
enum TBrushStyle : uint8_t { bsSolid, bsClear };

// How a canvas draws lines: colour, width in pixels, style.
class TPen {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value) { FWidth = Value; }
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle Value) { FStyle = Value; }

 private:
  TColor FColor = clBlack;
  int32_t FWidth = 1;
  TPenStyle FStyle = psSolid;
};

// How a canvas fills shapes; bsClear fills nothing.
class TBrush {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value) { FStyle = Value; }

 private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
};

class TGraphic;
struct TRect;
struct TCanvasTarget;

// Text measurement with a font, and drawing when the canvas belongs to a surface (a bitmap, a printed
// page, a control's paint). Coordinates are pixels at 96 dpi, whatever the surface's resolution; a
// canvas of no surface measures at the screen's and draws nothing. A canvas belongs to the thread that
// uses its surface; a bitmap's or a page's canvas may be used off the GUI thread.
class TCanvas {
 public:
  TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont& Font() { return FFont; }
  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  // Advance width and line height of Text in 96-dpi pixels with Font().
  int32_t TextWidth(std::u16string_view Text) const;
  int32_t TextHeight(std::u16string_view Text) const;

  // The pen position; LineTo draws with Pen() from it to X, Y and moves it there.
  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  // Outlined with Pen(), filled with Brush(); Right and Bottom are outside the shape.
  void Rectangle(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  void Ellipse(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // Fills Rect with Brush(), no outline.
  void FillRect(const TRect& Rect);
  // Text with Font(), its top left at X, Y; the background is filled with Brush() unless bsClear.
  void TextOut(int32_t X, int32_t Y, std::u16string_view Text);
  // As TextOut, clipped to Rect.
  void TextRect(const TRect& Rect, int32_t X, int32_t Y, std::u16string_view Text);
  // Graphic at its own size with its top left at X, Y, or scaled into Rect.
  void Draw(int32_t X, int32_t Y, const TGraphic& Graphic);
  void StretchDraw(const TRect& Rect, const TGraphic& Graphic);
  // A pixel of a bitmap's canvas (clNone outside it or on other surfaces), and setting one.
  TColor Pixels(int32_t X, int32_t Y) const;
  void SetPixels(int32_t X, int32_t Y, TColor Color);

 private:
  friend void SetCanvasTarget(TCanvas& Canvas, TCanvasTarget* Target);
  friend TCanvasTarget* CanvasTargetOf(const TCanvas& Canvas);
  TFont FFont;
  TPen FPen;
  TBrush FBrush;
  int32_t FPenX = 0, FPenY = 0;
  TCanvasTarget* FTarget = nullptr;
};

}  // namespace kvr
