// The clipboard: text and pictures through the window system's clipboard (on the offscreen platform of
// the tests, one inside the process). GUI thread only.
#pragma once

#include "platform/ui/uipictures.h"

#include <cstdint>
#include <string>

namespace kvr {

// The formats HasFormat tells apart: text, and a picture of any kind.
inline constexpr uint16_t CF_TEXT = 1, CF_BITMAP = 2, CF_PICTURE = 0xC000;

class TClipboard {
 public:
  TClipboard() = default;
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  // The text held (empty when none); setting replaces whatever the clipboard held.
  std::u16string AsText() const;
  void SetAsText(const std::u16string& Value);
  // CF_BITMAP and CF_PICTURE both ask for a picture.
  bool HasFormat(uint16_t Format) const;
  // Picture becomes the clipboard's picture as a bitmap; raises EInvalidGraphic when it holds none.
  void GetPicture(TPicture& Picture) const;
  // Graphic's picture replaces whatever the clipboard held.
  void SetPicture(const TGraphic& Graphic);
  void Clear();
};

// The one clipboard of the program.
TClipboard& Clipboard();

}  // namespace kvr
