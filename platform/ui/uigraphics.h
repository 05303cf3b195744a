// Colours, fonts and text measurement of the widget layer. A colour is $00BBGGRR, clNone $1FFFFFFF and a
// system colour 0xFF000000 + its index; font faces the programs name are mapped to installed ones.
// Everything here belongs to the GUI thread, apart from the pure colour and face routines.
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

// Text measurement with a font, at the screen's resolution.
class TCanvas {
 public:
  TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont& Font() { return FFont; }
  // Advance width and line height of Text in pixels with Font().
  int32_t TextWidth(std::u16string_view Text) const;
  int32_t TextHeight(std::u16string_view Text) const;

 private:
  TFont FFont;
};

}  // namespace kvr
