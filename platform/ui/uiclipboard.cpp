/*
 * Passes text and pictures to and from Qt's clipboard, converting strings and images on the way
 * and keeping no copy, so a QGuiApplication must exist before these calls.
 */
#include "platform/ui/uiclipboard.h"

#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kvr {

std::u16string TClipboard::AsText() const { return FromQString(QGuiApplication::clipboard()->text()); }

void TClipboard::SetAsText(const std::u16string& Value) { QGuiApplication::clipboard()->setText(ToQString(Value)); }

bool TClipboard::HasFormat(uint16_t Format) const {
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  if (Data == nullptr) return false;
  switch (Format) {
    case CF_TEXT: return Data->hasText();
    case CF_BITMAP:
    case CF_PICTURE: return Data->hasImage();
    default: return false;
  }
}

void TClipboard::GetPicture(TPicture& Picture) const {
  QImage Image = QGuiApplication::clipboard()->image();
  // Checked before Picture is touched, so a failed call leaves it as it was.
  if (Image.isNull()) throw EInvalidGraphic(u"The clipboard holds no picture");
  TBitmap Bitmap;
  SetGraphicImage(Bitmap, std::move(Image));
  Picture.SetGraphic(&Bitmap);
}

void TClipboard::SetPicture(const TGraphic& Graphic) { QGuiApplication::clipboard()->setImage(GraphicImage(Graphic)); }

void TClipboard::Clear() { QGuiApplication::clipboard()->clear(); }

TClipboard& Clipboard() {
  // Made at the first call, then shared by later ones.
  static TClipboard Instance;
  return Instance;
}

}  // namespace kvr
