// Picture controls: the image control that shows a picture, the picture edit that the user loads,
// pastes, copies and clears, and the signature pad on which a person signs with the mouse or a pen.
// GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"
#include "platform/ui/uipictures.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

// Shows Picture(); a change of the picture repaints it.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  std::u16string ClassName() const override { return u"TImage"; }

  TPicture& Picture() { return FPicture; }
  // Stretch: scaled to the control (keeping its proportions with Proportional); Proportional alone
  // only shrinks a picture larger than the control; Center: centred, else at the top left.
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  // On: the control takes the picture's size whenever the picture changes.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  // Where the picture is drawn, in the control's coordinates (empty for no picture).
  TRect DestRect() const;

 private:
  void PictureChanged();
  TPicture FPicture;
  bool FStretch = false;
  bool FProportional = false;
  bool FCenter = false;
  bool FAutoSize = false;
};

// A focusable picture the user changes: Ctrl+V pastes, Ctrl+C copies, Delete clears; LoadPicture asks
// for a file through Dialogs(). Each change by the user (not by code) runs UserChanged and OnChange;
// nothing changes while Editable() is false. The picture is drawn stretched keeping its proportions.
class TPictureEdit : public TWinControl {
 public:
  explicit TPictureEdit(TComponent* AOwner);
  ~TPictureEdit() override;
  std::u16string ClassName() const override { return u"TPictureEdit"; }
  TPicture& Picture() { return FPicture; }
  // Shown while the picture is empty.
  const std::u16string& EmptyText() const { return FEmptyText; }
  void SetEmptyText(const std::u16string& Value);
  // The user's operations; false when nothing changed (not editable, nothing to paste, a file that is
  // no picture, cancelled).
  bool PasteFromClipboard();
  void CopyToClipboard();
  bool ClearPicture();
  bool LoadPicture();
  bool LoadPictureFrom(const std::u16string& FileName);
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
  // Shows a copy of Graphic (nothing for nullptr) without it counting as the user's change.
  void ShowPicture(const TGraphic* Graphic);
  // An outline drawn over the picture (control coordinates; an empty rectangle draws none).
  const TRect& MarkRect() const { return FMarkRect; }
  void SetMarkRect(const TRect& Value);
  // Called by the widget: the left button pressed, the mouse moved, the left button released (control
  // coordinates).
  void MouseDown(int32_t X, int32_t Y);
  void MouseMove(int32_t X, int32_t Y);
  void MouseUp(int32_t X, int32_t Y);

  TNotifyEvent OnChange;
  std::function<void(TObject* Sender, int32_t X, int32_t Y)> OnMouseDown, OnMouseMove, OnMouseUp;

 protected:
  virtual bool Editable() const { return true; }
  virtual void UserChanged();

 private:
  TPicture FPicture;
  std::u16string FEmptyText;
  TRect FMarkRect;
};

// A white pad on which strokes of the left button or a pen draw with PenWidth and PenColor. While it
// holds no stroke it shows Text() as a hint; the hint is never part of what it saves. It has no clear
// button of its own: its owner offers one and calls Clear.
class TSignaturePad : public TWinControl {
 public:
  explicit TSignaturePad(TComponent* AOwner);
  ~TSignaturePad() override;
  std::u16string ClassName() const override { return u"TSignaturePad"; }

  // Pixels; applies to the strokes that follow. Held at 1 or more.
  int32_t PenWidth() const { return FPenWidth; }
  void SetPenWidth(int32_t Value);
  TColor PenColor() const { return FPenColor; }
  void SetPenColor(TColor Value) { FPenColor = Value; }
  // The hint shown while the pad is empty.
  const std::u16string& Text() const { return FText; }
  void SetText(const std::u16string& Value);
  // No stroke since it was made or cleared.
  bool Empty() const { return FEmpty; }
  void Clear();
  // Bitmap becomes the pad's strokes on white, at the pad's size, without the hint.
  void SaveToBitmap(TBitmap& Bitmap) const;

  // Called by the pad's widget: a stroke begins, goes on, ends (pad coordinates).
  void StrokeBegin(int32_t X, int32_t Y);
  void StrokeTo(int32_t X, int32_t Y);
  void StrokeEnd();

 protected:
  void Resized() override;

 private:
  struct TInk;
  std::unique_ptr<TInk> FInk;
  int32_t FPenWidth = 2;
  TColor FPenColor = clBlack;
  std::u16string FText;
  bool FEmpty = true;
};

}  // namespace kvr
