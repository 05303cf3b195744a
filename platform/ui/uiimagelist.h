// Image lists: pictures of one size kept by index, for toolbars, menus, trees and buttons, and the
// index tables of the program's shared lists. A table names, per index, an icon of the installed icon
// theme, or nothing; an index without an icon (or whose icon is not installed) gets a generated glyph
// showing its number, so every index of a table draws something. An image list works on images in
// memory and may be filled on any thread; one list belongs to one thread at a time.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/uipictures.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kvr {

// Icon names of the theme by index ("document-save-symbolic"), nullptr for a generated glyph.
using TImageIndexTable = std::span<const char* const>;
// The 378 shared toolbar pictures and the 188 framework pictures, both 16 × 16.
TImageIndexTable ToolbarImageTable();
TImageIndexTable FrameworkImageTable();

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;
  std::u16string ClassName() const override { return u"TImageList"; }

  // The pictures' size (16 × 16 by default); changing it empties the list.
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  int32_t Count() const { return static_cast<int32_t>(FImages.size()); }

  // Appends Image scaled to the list's size and answers its index.
  int32_t Add(const TGraphic& Image);
  // Appends one picture per entry of Table: the theme's icon when installed, else the glyph of the
  // entry's index (counted from the table's start).
  void AddTable(TImageIndexTable Table);
  // Bitmap becomes picture Index at the list's size; an index outside the list gives an empty bitmap
  // and false.
  bool GetBitmap(int32_t Index, TBitmap& Bitmap) const;
  // Draws picture Index with its top left at X, Y; nothing for an index outside the list.
  void Draw(TCanvas& Canvas, int32_t X, int32_t Y, int32_t Index) const;
  void Clear();

 private:
  int32_t FWidth = 16;
  int32_t FHeight = 16;
  std::vector<std::unique_ptr<TBitmap>> FImages;
};

// The glyph drawn for an index that has no icon: the number on a coloured square of Width × Height.
void DrawIndexGlyph(TBitmap& Bitmap, int32_t Width, int32_t Height, int32_t Index);
// The theme's icon Name at Width × Height into Bitmap; false (Bitmap untouched) when not installed.
bool LoadThemeIcon(TBitmap& Bitmap, const char* Name, int32_t Width, int32_t Height);

}  // namespace kvr
