// Pictures: bitmaps with a canvas, JPEG, PNG and GIF images, and the picture that holds any of them and
// loads by content, not by file name. They touch no widget, so any thread may use them, one object on
// one thread at a time. Loaders check that the data is whole (a JPEG's end-of-image marker, a PNG's
// IEND chunk, a GIF's trailer, a BMP's stated size) before decoding: data not of its kind or cut short
// leaves the graphic empty and raises EInvalidGraphic.
#pragma once

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlpersistent.h"
#include "platform/ui/uigraphics.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

class TStream;

// Raised for data that is not a picture of the kind asked for, is cut short, or cannot be written in
// the graphic's format.
class EInvalidGraphic : public Exception {
 public:
  explicit EInvalidGraphic(std::u16string Message) : Exception(std::move(Message)) {}
};

enum TGraphicFormat : uint8_t { gfNone, gfBitmap, gfJPEG, gfPNG, gfGIF };
// The format the first bytes of Data announce (gfNone when they announce none of these).
TGraphicFormat GraphicFormatOf(const uint8_t* Data, size_t Size);

class TGraphic : public TPersistent {
 public:
  ~TGraphic() override;
  std::u16string ClassName() const override { return u"TGraphic"; }

  int32_t Width() const;
  int32_t Height() const;
  bool Empty() const;

  // The whole rest of Stream (or the file) is one picture of this class's format; on any fault the
  // graphic is empty afterwards and EInvalidGraphic (or the stream's error) is raised.
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::u16string& FileName);
  // Writes the picture in this class's format at the stream's position (nothing for an empty graphic).
  void SaveToStream(TStream& Stream) const;
  // Written as FileName + ".Tmp" and renamed when complete, so a failed save leaves no partial file.
  void SaveToFile(const std::u16string& FileName) const;
  std::vector<uint8_t> SaveToBytes() const;
  void LoadFromBytes(const uint8_t* Data, size_t Size);

  // Takes the picture of any graphic (or of a picture's graphic); the receiving format applies when
  // saved, so a bitmap assigned to a JPEG image is compressed by it.
  void Assign(const TPersistent* Source) override;
  // Turns the picture clockwise by 90, 180 or 270 degrees (negative turns count anticlockwise); other
  // angles raise EInvalidGraphic.
  void Rotate(int32_t Degrees);

  TNotifyEvent OnChange;

  struct TData;

 protected:
  TGraphic();
  virtual TGraphicFormat Format() const = 0;
  // Encodes the picture in Format(); a picture class that keeps the bytes it loaded answers those.
  virtual std::vector<uint8_t> Encode() const;
  // The picture changed through Assign, Rotate, a load or a canvas: cached encodings are stale.
  virtual void Changed();

 private:
  friend TData& GraphicData(const TGraphic& Graphic);
  friend void GraphicChanged(TGraphic& Graphic);
  std::unique_ptr<TData> FData;
};

// An uncompressed picture with a canvas to draw on; a new bitmap of a size is white.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int32_t AWidth, int32_t AHeight);
  ~TBitmap() override;
  std::u16string ClassName() const override { return u"TBitmap"; }
  // Resizes keeping the top left part; the new part is white.
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t Value) { SetSize(Value, Height()); }
  void SetHeight(int32_t Value) { SetSize(Width(), Value); }
  TCanvas& Canvas() { return FCanvas; }

 protected:
  TGraphicFormat Format() const override { return gfBitmap; }

 private:
  std::unique_ptr<TCanvasTarget> FTarget;
  TCanvas FCanvas;
};

// A JPEG picture. Saving writes baseline JPEG at CompressionQuality (1–100, default 80); a picture
// loaded and not changed since (its quality included) is saved with the bytes it was loaded from.
class TJPEGImage : public TGraphic {
 public:
  TJPEGImage() = default;
  std::u16string ClassName() const override { return u"TJPEGImage"; }
  int32_t CompressionQuality() const { return FCompressionQuality; }
  // Values are held between 1 and 100.
  void SetCompressionQuality(int32_t Value);
  // Compresses at once: the picture shown afterwards is the JPEG's, not the source's.
  void Assign(const TPersistent* Source) override;

 protected:
  TGraphicFormat Format() const override { return gfJPEG; }
  std::vector<uint8_t> Encode() const override;

 private:
  int32_t FCompressionQuality = 80;
};

class TPNGImage : public TGraphic {
 public:
  std::u16string ClassName() const override { return u"TPNGImage"; }

 protected:
  TGraphicFormat Format() const override { return gfPNG; }
};

// A GIF picture (its first frame). GIF can only be saved as loaded: a changed or assigned one raises
// EInvalidGraphic on save.
class TGIFImage : public TGraphic {
 public:
  std::u16string ClassName() const override { return u"TGIFImage"; }

 protected:
  TGraphicFormat Format() const override { return gfGIF; }
  std::vector<uint8_t> Encode() const override;
};

// A new empty graphic of Format (nullptr for gfNone).
std::unique_ptr<TGraphic> NewGraphic(TGraphicFormat Format);

// Holds one graphic of any kind; loading picks the kind from the data's content. OnChange runs for every
// change, also one made on the graphic held (a bitmap's canvas, a turn).
class TPicture : public TPersistent {
 public:
  TPicture() = default;
  ~TPicture() override;
  std::u16string ClassName() const override { return u"TPicture"; }

  // The graphic held, nullptr when there is none.
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Holds a copy of Value (of its own class), or nothing for nullptr.
  void SetGraphic(const TGraphic* Value);
  // The picture as a bitmap: a held graphic of another kind is replaced by its bitmap form.
  TBitmap& Bitmap();
  int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }
  bool Empty() const { return !FGraphic || FGraphic->Empty(); }

  // Loads the rest of Stream (or the file) as the graphic its content announces, whatever the file's
  // name says; on any fault nothing is held afterwards and EInvalidGraphic is raised.
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::u16string& FileName);
  void LoadFromBytes(const uint8_t* Data, size_t Size);
  // Writes the held graphic in its own format; an empty picture writes nothing.
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::u16string& FileName) const;
  void Rotate(int32_t Degrees);
  // Takes a picture or a graphic (copied in its own class); nullptr empties.
  void Assign(const TPersistent* Source) override;

  TNotifyEvent OnChange;

 protected:
  void AssignTo(TPersistent& Dest) const override;

 private:
  void Changed();
  void Hold(std::unique_ptr<TGraphic> Graphic);
  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace kvr
