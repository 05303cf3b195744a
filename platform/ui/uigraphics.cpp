/*
 * Resolves symbolic colours and font face names to concrete ones through fixed tables, and
 * implements the font's change notification. The two lookups keep no state, while each TFont
 * setter stores its value and then reports through Changed.
 */
#include "platform/ui/uigraphics.h"

#include <algorithm>
#include <cctype>

namespace kvr {

int32_t ColorToRGB(TColor Color) {
  // The classic light theme's system colours, by index.
  static const int32_t System[] = {
      0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
      0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
      0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF};
  // Tested before the masking below, which would turn clDefault into black.
  if (Color == clNone || Color == clDefault) return 0xFFFFFF;
  if ((static_cast<uint32_t>(Color) & 0xFF000000u) == 0xFF000000u) {
    // The low 24 bits are the table index: clWindow, 0xFF000005, reads entry 5, 0xFFFFFF.
    uint32_t Index = static_cast<uint32_t>(Color) & 0x00FFFFFFu;
    return Index < std::size(System) ? System[Index] : 0;
  }
  return Color & 0x00FFFFFF;
}

std::u16string MapFontFace(std::u16string_view Face) {
  struct TMapping {
    const char* From;
    const char16_t* To;
  };
  static const TMapping Map[] = {
      {"tahoma", u"DejaVu Sans"},           {"ms sans serif", u"DejaVu Sans"},
      {"microsoft sans serif", u"DejaVu Sans"}, {"ms shell dlg", u"DejaVu Sans"},
      {"ms shell dlg 2", u"DejaVu Sans"},   {"segoe ui", u"DejaVu Sans"},
      {"verdana", u"DejaVu Sans"},          {"calibri", u"Carlito"},
      {"cambria", u"Caladea"},              {"arial", u"Liberation Sans"},
      {"helvetica", u"Liberation Sans"},    {"times new roman", u"Liberation Serif"},
      {"times", u"Liberation Serif"},       {"courier new", u"Liberation Mono"},
      {"courier", u"Liberation Mono"},      {"consolas", u"DejaVu Sans Mono"},
      {"lucida console", u"DejaVu Sans Mono"}};
  std::string Key;
  for (char16_t C : Face) {
    // Table keys are lower-case ASCII, so a face with any other character cannot match and is
    // returned unchanged.
    if (C > 0x7F) return std::u16string(Face);
    Key += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  }
  for (const TMapping& M : Map) {
    // The whole name must match: "Arial" is mapped, "Arial Narrow" is not.
    if (Key == M.From) return M.To;
  }
  return std::u16string(Face);
}

void TFont::Assign(const TPersistent* Source) {
  if (auto* Other = dynamic_cast<const TFont*>(Source)) {
    // Fields are copied directly, so OnChange runs once, not four times. The source's OnChange is
    // not copied.
    FName = Other->FName;
    FSize = Other->FSize;
    FColor = Other->FColor;
    FStyle = Other->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

// Setters call this even when the value is unchanged, so a handler that sets the same font again
// recurses.
void TFont::Changed() {
  if (OnChange) OnChange(this);
}

void TFont::SetName(const std::u16string& Value) {
  FName = Value;
  Changed();
}

void TFont::SetSize(int32_t Value) {
  FSize = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  FColor = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  FStyle = Value;
  Changed();
}

}  // namespace kvr
