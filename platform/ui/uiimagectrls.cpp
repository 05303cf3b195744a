/*
 * Paints pictures and pen strokes for three controls through Qt widgets, two of which also hand
 * mouse input back to their control. TImage and TPictureEdit hang a callback on FPicture so that a
 * change repaints them, and drop it on destruction. In TPictureEdit the user's changes end in
 * UserChanged, which ShowPicture leaves out. TSignaturePad draws its strokes into an image that
 * its widget reads by reference; Resized makes that image at the pad's size, and a stroke runs
 * through StrokeBegin, StrokeTo and StrokeEnd in that order.
 */
#include "platform/ui/uiimagectrls.h"

#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTabletEvent>
#include <QWidget>

#include <algorithm>

namespace kvr {

namespace {

class TImageWidget : public QWidget {
 public:
  explicit TImageWidget(TImage& Image) : FImage(Image) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    TGraphic* Graphic = FImage.Picture().Graphic();
    TRect Dest = FImage.DestRect();
    if (Graphic == nullptr || Dest.Width() <= 0 || Dest.Height() <= 0) return;
    QPainter P(this);
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawImage(QtRect(Dest), GraphicImage(*Graphic));
  }

 private:
  TImage& FImage;
};

// Draws the picture fitted into the frame, keeping its proportions, or the empty text.
class TPictureEditWidget : public QFrame {
 public:
  explicit TPictureEditWidget(TPictureEdit& Edit) : FEdit(Edit) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent* Event) override {
    QFrame::paintEvent(Event);
    QPainter P(this);
    const QRect Area = contentsRect();
    TGraphic* Graphic = FEdit.Picture().Graphic();
    if (Graphic == nullptr || Graphic->Empty()) {
      P.drawText(Area, Qt::AlignCenter, ToQString(FEdit.EmptyText()));
      return;
    }
    QImage Image = GraphicImage(*Graphic);
    // A 200 by 100 picture in an area of 100 by 100 becomes 100 by 50 and is then centred; a
    // picture smaller than the area is enlarged by the same rule.
    QSize Size = Image.size().scaled(Area.size(), Qt::KeepAspectRatio);
    QRect Dest(QPoint(0, 0), Size);
    Dest.moveCenter(Area.center());
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawImage(Dest, Image);
    const TRect& Mark = FEdit.MarkRect();
    // A mark with one side of 0 still shows as a line. The early return above means that no mark
    // is drawn over the empty text.
    if (Mark.Width() > 0 || Mark.Height() > 0) {
      P.setPen(QPen(Qt::black, 1, Qt::DashLine));
      P.setBrush(Qt::NoBrush);
      P.drawRect(QtRect(Mark));
    }
  }
  void mousePressEvent(QMouseEvent* Event) override {
    setFocus(Qt::MouseFocusReason);
    if (Event->button() == Qt::LeftButton) {
      const QPoint At = Event->position().toPoint();
      FEdit.MouseDown(At.x(), At.y());
    }
    QFrame::mousePressEvent(Event);
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    const QPoint At = Event->position().toPoint();
    FEdit.MouseMove(At.x(), At.y());
    QFrame::mouseMoveEvent(Event);
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) {
      const QPoint At = Event->position().toPoint();
      FEdit.MouseUp(At.x(), At.y());
    }
    QFrame::mouseReleaseEvent(Event);
  }

 private:
  TPictureEdit& FEdit;
};

}  // namespace

// ---- TPictureEdit ----

TPictureEdit::TPictureEdit(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TPictureEditWidget(*this)));
  SetBounds(0, 0, 105, 105);
  SetColor(clWindow);
  FPicture.OnChange = [this](TObject*) { Invalidate(); };
}

// Removes the callback that captured this, so that a change raised while FPicture is torn down
// cannot call Invalidate on a control already being destroyed.
TPictureEdit::~TPictureEdit() { FPicture.OnChange = nullptr; }

void TPictureEdit::SetEmptyText(const std::u16string& Value) {
  FEmptyText = Value;
  Invalidate();
}

void TPictureEdit::ShowPicture(const TGraphic* Graphic) { FPicture.SetGraphic(Graphic); }

void TPictureEdit::SetMarkRect(const TRect& Value) {
  FMarkRect = Value;
  Invalidate();
}

void TPictureEdit::MouseDown(int32_t X, int32_t Y) {
  if (OnMouseDown) CallEvent([&] { OnMouseDown(this, X, Y); });
}

void TPictureEdit::MouseMove(int32_t X, int32_t Y) {
  if (OnMouseMove) CallEvent([&] { OnMouseMove(this, X, Y); });
}

void TPictureEdit::MouseUp(int32_t X, int32_t Y) {
  if (OnMouseUp) CallEvent([&] { OnMouseUp(this, X, Y); });
}

void TPictureEdit::UserChanged() {
  if (OnChange) CallEvent([this] { OnChange(this); });
}

bool TPictureEdit::PasteFromClipboard() {
  if (!Editable() || !Clipboard().HasFormat(CF_PICTURE)) return false;
  TPicture Pasted;
  Clipboard().GetPicture(Pasted);
  FPicture.Assign(&Pasted);
  UserChanged();
  return true;
}

void TPictureEdit::CopyToClipboard() {
  if (FPicture.Graphic() != nullptr && !FPicture.Empty()) Clipboard().SetPicture(*FPicture.Graphic());
}

bool TPictureEdit::ClearPicture() {
  if (!Editable() || FPicture.Empty()) return false;
  FPicture.Assign(nullptr);
  UserChanged();
  return true;
}

bool TPictureEdit::LoadPicture() {
  // Asked before the dialog opens, so that a read-only edit does not prompt for a file;
  // LoadPictureFrom asks again because it can be called directly.
  if (!Editable()) return false;
  TFileDialogOptions Options;
  Options.Title = u"Load picture";
  Options.Filter = u"Pictures|*.jpg;*.jpeg;*.png;*.gif;*.bmp|All files|*";
  std::u16string FileName;
  if (!Dialogs().OpenFile(Options, FileName)) return false;
  return LoadPictureFrom(FileName);
}

bool TPictureEdit::LoadPictureFrom(const std::u16string& FileName) {
  if (!Editable()) return false;
  // Loading goes into a temporary, so a file that fails leaves FPicture untouched. Only
  // EInvalidGraphic turns into false; other exceptions pass to the caller.
  TPicture Loaded;
  try {
    Loaded.LoadFromFile(FileName);
  } catch (const EInvalidGraphic&) {
    return false;  // the shown picture stays
  }
  FPicture.Assign(&Loaded);
  UserChanged();
  return true;
}

// The keys count as handled even when the operation does nothing, for instance while Editable() is
// false, so they do not go on to the base class.
bool TPictureEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if ((Shift.Contains(ssCtrl) && Key == 'V') || (Shift.Contains(ssShift) && Key == VK_INSERT)) {
    PasteFromClipboard();
    return true;
  }
  if (Shift.Contains(ssCtrl) && Key == 'C') {
    CopyToClipboard();
    return true;
  }
  if (Key == VK_DELETE) {
    ClearPicture();
    return true;
  }
  return TWinControl::ChildKeyDown(Key, Shift);
}

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TImageWidget(*this)));
  SetBounds(0, 0, 105, 105);
  FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

TImage::~TImage() { FPicture.OnChange = nullptr; }

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  Invalidate();
}

void TImage::SetProportional(bool Value) {
  FProportional = Value;
  Invalidate();
}

void TImage::SetCenter(bool Value) {
  FCenter = Value;
  Invalidate();
}

void TImage::SetAutoSize(bool Value) {
  FAutoSize = Value;
  // Switching on takes the picture's size at once; switching off leaves the bounds as they are.
  PictureChanged();
}

void TImage::PictureChanged() {
  if (FAutoSize && !FPicture.Empty()) SetBounds(Left(), Top(), FPicture.Width(), FPicture.Height());
  Invalidate();
}

// Starts from the picture's own size and changes it only to stretch or fit. With Proportional, a
// 400 by 200 picture in a 100 by 100 control compares 400 * 100 with 200 * 100, so the width
// decides: W is 100 and H is 200 * 100 / 400 = 50. Center then gives Y = 25.
TRect TImage::DestRect() const {
  const int32_t PW = FPicture.Width(), PH = FPicture.Height();
  const int32_t CW = ClientWidth(), CH = ClientHeight();
  if (PW <= 0 || PH <= 0) return {};
  int32_t W = PW, H = PH;
  if (FStretch && !FProportional) {
    W = CW;
    H = CH;
  } else if (FProportional && (FStretch || PW > CW || PH > CH) && CW > 0 && CH > 0) {
    // The side that fits first decides; the products stay in 64 bits.
    if (static_cast<int64_t>(PW) * CH >= static_cast<int64_t>(PH) * CW) {
      W = CW;
      H = static_cast<int32_t>(static_cast<int64_t>(PH) * CW / PW);
    } else {
      H = CH;
      W = static_cast<int32_t>(static_cast<int64_t>(PW) * CH / PH);
    }
  }
  const int32_t X = FCenter ? (CW - W) / 2 : 0, Y = FCenter ? (CH - H) / 2 : 0;
  return Bounds(X, Y, W, H);
}

// ---- TSignaturePad ----

struct TSignaturePad::TInk {
  QImage Image;
  QPoint Last;
  bool Drawing = false;
};

namespace {

class TSignatureWidget : public QWidget {
 public:
  TSignatureWidget(TSignaturePad& Pad, const QImage& Ink) : FPad(Pad), FInk(Ink) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.fillRect(rect(), Qt::white);
    P.drawImage(0, 0, FInk);
    // The hint is painted on the widget and not into the ink, which keeps it out of SaveToBitmap.
    if (FPad.Empty() && !FPad.Text().empty()) {
      P.setFont(QtFont(FPad.Font()));
      P.setPen(QColor(0x80, 0x80, 0x80));
      P.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 ToQString(FPad.Text()));
    }
  }
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() != Qt::LeftButton) return;
    FLastPress = Event->position().toPoint();
    FPad.StrokeBegin(FLastPress.x(), FLastPress.y());
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    if (!(Event->buttons() & Qt::LeftButton)) return;
    const QPoint At = Event->position().toPoint();
    // Records that the mouse has moved, so that the release adds its point even back at the press.
    // Press and release at (10, 10) without a move draw nothing; with moves between them, the
    // release draws the last segment.
    FLastPress = QPoint(-1, -1);
    FPad.StrokeTo(At.x(), At.y());
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    // A click without a move draws nothing.
    if (Event->button() == Qt::LeftButton) {
      const QPoint At = Event->position().toPoint();
      if (At != FLastPress) FPad.StrokeTo(At.x(), At.y());
      FPad.StrokeEnd();
    }
  }
  // A pen draws as the mouse does; Qt turns an unhandled tablet event into mouse events.

 private:
  TSignaturePad& FPad;
  const QImage& FInk;
  QPoint FLastPress;
};

}  // namespace

// FInk is made in the initializer list because the widget takes a reference to its Image, which is
// null until Resized has run.
TSignaturePad::TSignaturePad(TComponent* AOwner) : TWinControl(AOwner), FInk(std::make_unique<TInk>()) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TSignatureWidget(*this, FInk->Image)));
  SetTabStop(false);
  SetColor(clWhite);
  SetBounds(0, 0, 300, 150);
}

// Defaulted here, where TInk is complete, as unique_ptr needs in order to delete it.
TSignaturePad::~TSignaturePad() = default;

void TSignaturePad::SetPenWidth(int32_t Value) { FPenWidth = std::max(1, Value); }

void TSignaturePad::SetText(const std::u16string& Value) {
  FText = Value;
  Invalidate();
}

void TSignaturePad::Clear() {
  if (!FInk->Image.isNull()) FInk->Image.fill(Qt::white);
  // Ends an open stroke, so further moves with the button held draw nothing until the next press.
  FInk->Drawing = false;
  FEmpty = true;
  Invalidate();
}

void TSignaturePad::Resized() {
  // The ink keeps what was drawn; a larger pad adds white around it.
  QImage Grown(std::max(1, Width()), std::max(1, Height()), QImage::Format_RGB32);
  // A new QImage has undefined pixels until it is filled. The old ink is then drawn at the top
  // left, and what lies beyond a smaller pad is cut off.
  Grown.fill(Qt::white);
  if (!FInk->Image.isNull()) {
    QPainter P(&Grown);
    P.drawImage(0, 0, FInk->Image);
  }
  FInk->Image = std::move(Grown);
  TWinControl::Resized();
}

// Draws nothing and leaves Empty() as it was; both change with the first StrokeTo.
void TSignaturePad::StrokeBegin(int32_t X, int32_t Y) {
  FInk->Drawing = true;
  FInk->Last = QPoint(X, Y);
}

void TSignaturePad::StrokeTo(int32_t X, int32_t Y) {
  if (!FInk->Drawing) return;
  QPoint To(X, Y);
  {
    // The block ends this painter before Invalidate asks for a repaint, which reads the same
    // image. Segments are drawn one at a time, and the round caps cover the joints between them.
    QPainter P(&FInk->Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QtColor(FPenColor), FPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (To == FInk->Last) {
      P.drawPoint(To);
    } else {
      P.drawLine(FInk->Last, To);
    }
  }
  FInk->Last = To;
  FEmpty = false;
  Invalidate();
}

void TSignaturePad::StrokeEnd() { FInk->Drawing = false; }

void TSignaturePad::SaveToBitmap(TBitmap& Bitmap) const {
  // The copy has pixels of its own, so later strokes do not alter the saved bitmap.
  QImage Copy = FInk->Image.copy(0, 0, Width(), Height());
  SetGraphicImage(Bitmap, std::move(Copy));
}

}  // namespace kvr
