/*
 * Loads, holds, converts and saves pictures through Qt's image readers and writers. Loaded bytes
 * are checked and decoded, and end up in the graphic's TData as a QImage together with a copy of
 * the bytes themselves. Changed drops that copy and runs OnChange, so a drawn-on, turned or
 * resized picture is encoded anew at the next save, while an untouched one is saved byte for byte.
 * A picture picks its graphic's class from the first bytes of the data and passes on the changes
 * of the graphic it holds.
 */
#include "platform/ui/uipictures.h"

#include "platform/os/osfile.h"
#include "platform/rtl/rtlstream.h"
#include "platform/ui/uipaint.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kvr {

namespace {

// Larger inputs are refused before they are read: no picture the programs keep comes near it.
constexpr int64_t MaxPictureBytes = 256 * 1024 * 1024;

// Indexed by the value of Format, as is the table in FormatTitle: a new format needs an entry in
// both, at its position in TGraphicFormat.
const char* QtFormatName(TGraphicFormat Format) {
  static const char* Names[] = {"", "BMP", "JPEG", "PNG", "GIF"};
  return Names[Format];
}

const char16_t* FormatTitle(TGraphicFormat Format) {
  static const char16_t* Titles[] = {u"picture", u"bitmap", u"JPEG picture", u"PNG picture", u"GIF picture"};
  return Titles[Format];
}

std::u16string NotValid(TGraphicFormat Format, std::u16string_view Why) {
  return std::u16string(u"The data is not a valid ") + FormatTitle(Format) + u": " + std::u16string(Why);
}

bool HasEnding(const uint8_t* Data, size_t Size, TGraphicFormat Format) {
  switch (Format) {
    case gfJPEG: {
      // The end-of-image marker must follow the first scan; padding may follow it.
      const uint8_t* Scan = nullptr;
      for (size_t I = 2; I + 1 < Size; ++I) {
        if (Data[I] == 0xFF && Data[I + 1] == 0xDA) {
          Scan = Data + I;
          break;
        }
      }
      if (Scan == nullptr) return false;
      // Searching back from the end passes over padding of any length. The bound keeps both bytes
      // behind the FF of the scan marker, so an FF D9 ahead of the scan does not count.
      for (size_t I = Size - 1; Data + I > Scan + 1; --I) {
        if (Data[I] == 0xD9 && Data[I - 1] == 0xFF) return true;
      }
      return false;
    }
    // In 1000 bytes the search starts at 936. An intact file has the type at 992, before its
    // 4-byte checksum; with 56 bytes of junk behind it the type sits at 936 and is still found,
    // with more it is not.
    case gfPNG: {
      // IEND is the last chunk: its type sits 8 bytes before the end, trailing junk allowed a little.
      for (size_t I = Size > 72 ? Size - 64 : 8; I + 4 <= Size; ++I) {
        if (std::memcmp(Data + I, "IEND", 4) == 0) return true;
      }
      return false;
    }
    case gfGIF: {
      // Zero padding is skipped. Header and screen descriptor take 13 bytes, so a 3B inside them
      // is not taken for the trailer.
      size_t I = Size;
      while (I > 0 && Data[I - 1] == 0) --I;
      return I > 13 && Data[I - 1] == 0x3B;
    }
    case gfBitmap: {
      if (Size < 14) return false;
      // Little-endian: the bytes 36 10 00 00 give 0x1036 = 4150, so at least 4150 bytes must be
      // there, and more are accepted. The top byte is made unsigned first, since shifted as an int
      // it could run into the sign bit.
      uint32_t Stated = Data[2] | (Data[3] << 8) | (Data[4] << 16) | (static_cast<uint32_t>(Data[5]) << 24);
      // Some writers leave the stated size 0; then the decoder's own checks decide.
      return Stated <= Size;
    }
    default: return false;
  }
}

QImage Decode(const uint8_t* Data, size_t Size, TGraphicFormat Format) {
  if (Size == 0) throw EInvalidGraphic(NotValid(Format, u"there is no data"));
  if (GraphicFormatOf(Data, Size) != Format) throw EInvalidGraphic(NotValid(Format, u"its content is of another kind"));
  if (!HasEnding(Data, Size, Format)) throw EInvalidGraphic(NotValid(Format, u"the data ends before the picture does"));
  // fromRawData does not copy, so Data must stay alive until the reader is done, which it is
  // before this function returns.
  QByteArray Bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::ReadOnly);
  QImageReader Reader(&Buffer, QtFormatName(Format));
  Reader.setDecideFormatFromContent(false);
  QImage Image = Reader.read();
  if (Image.isNull()) {
    throw EInvalidGraphic(NotValid(Format, Reader.errorString().toStdU16String()));
  }
  return Image;
}

std::vector<uint8_t> EncodeImage(const QImage& Image, TGraphicFormat Format, int Quality) {
  if (Image.isNull()) return {};
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  QImageWriter Writer(&Buffer, QtFormatName(Format));
  if (Format == gfJPEG) {
    Writer.setQuality(Quality);
    Writer.setProgressiveScanWrite(false);
    Writer.setOptimizedWrite(false);
  }
  // JPEG and BMP keep no transparency: what shows through is white, as on paper.
  QImage Source = Image;
  if (Format != gfPNG && Image.hasAlphaChannel()) {
    // The painter is confined to this block, so that it has let go of Source before the writer
    // reads it.
    Source = QImage(Image.size(), QImage::Format_RGB32);
    Source.fill(Qt::white);
    QPainter P(&Source);
    P.drawImage(0, 0, Image);
  }
  if (!Writer.write(Source)) {
    throw EInvalidGraphic(u"The picture cannot be written as " + std::u16string(FormatTitle(Format)) + u": " +
                          Writer.errorString().toStdU16String());
  }
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

// Takes everything from the current position on; a position beyond the end counts as no data. The
// limit is tested before the buffer is allocated, and exactly 256 MiB still passes.
std::vector<uint8_t> ReadRest(TStream& Stream) {
  int64_t Rest = Stream.Size() - Stream.Position();
  if (Rest > MaxPictureBytes) throw EInvalidGraphic(u"The picture data is too large");
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max<int64_t>(Rest, 0)));
  if (!Bytes.empty()) Stream.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return Bytes;
}

std::vector<uint8_t> ReadFile(const std::u16string& FileName) {
  TFileStream File(FileName, fmOpenRead);
  return ReadRest(File);
}

void WriteFile(const std::u16string& FileName, const std::vector<uint8_t>& Bytes) {
  TOSReplaceOptions Options;
  Options.Mode = 0644;
  Options.KeepExistingMode = true;
  OSReplaceFile(FileName, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), Options);
}

// The loader's message with the file named, so that the user learns which file it was.
[[noreturn]] void RaiseForFile(const std::u16string& FileName, const EInvalidGraphic& E) {
  throw EInvalidGraphic(u"Cannot load the picture \"" + FileName + u"\". " + E.Message());
}

// A bitmap's canvas paints straight into its image, one painter per operation, so that the image is
// never held by a painter while it is copied, saved or resized.
class TBitmapTarget : public TCanvasTarget {
 public:
  explicit TBitmapTarget(TGraphic& Graphic) : FGraphic(Graphic) {}
  QPainter* BeginPaint() override {
    QImage& Image = GraphicData(FGraphic).Image;
    if (Image.isNull()) return nullptr;
    FPainter.emplace(&Image);
    return &*FPainter;
  }
  void EndPaint() override {
    // The painter goes first, because an OnChange handler may copy, save or resize the image,
    // which must not be held by then.
    FPainter.reset();
    GraphicChanged(FGraphic);
  }
  QImage* Pixels() override { return &GraphicData(FGraphic).Image; }

 private:
  TGraphic& FGraphic;
  std::optional<QPainter> FPainter;
};

QImage WhiteImage(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0) return {};
  QImage Image(Width, Height, QImage::Format_RGB32);
  if (Image.isNull()) throw EInvalidGraphic(u"A bitmap of that size cannot be made");
  Image.fill(Qt::white);
  return Image;
}

}  // namespace

// Each test looks at Size before it reads, so data too short for a signature is gfNone, and Data
// is not touched when Size is 0.
TGraphicFormat GraphicFormatOf(const uint8_t* Data, size_t Size) {
  if (Size >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF) return gfJPEG;
  static const uint8_t Png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (Size >= 8 && std::memcmp(Data, Png, 8) == 0) return gfPNG;
  if (Size >= 6 && (std::memcmp(Data, "GIF87a", 6) == 0 || std::memcmp(Data, "GIF89a", 6) == 0)) return gfGIF;
  if (Size >= 2 && Data[0] == 'B' && Data[1] == 'M') return gfBitmap;
  return gfNone;
}

// ---- TGraphic ----

TGraphic::TData& GraphicData(const TGraphic& Graphic) { return *Graphic.FData; }

void GraphicChanged(TGraphic& Graphic) { Graphic.Changed(); }

void SetGraphicImage(TGraphic& Graphic, QImage Image) {
  GraphicData(Graphic).Image = std::move(Image);
  GraphicChanged(Graphic);
}

TGraphic::TGraphic() : FData(std::make_unique<TData>()) {}
TGraphic::~TGraphic() = default;

int32_t TGraphic::Width() const { return FData->Image.width(); }
int32_t TGraphic::Height() const { return FData->Image.height(); }
bool TGraphic::Empty() const { return FData->Image.isNull(); }

void TGraphic::Changed() {
  FData->Loaded.clear();
  if (OnChange) OnChange(this);
}

void TGraphic::LoadFromBytes(const uint8_t* Data, size_t Size) {
  try {
    QImage Image = Decode(Data, Size, Format());
    FData->Image = std::move(Image);
  } catch (...) {
    FData->Image = QImage();
    Changed();
    throw;
  }
  // Changed clears Loaded, so the new bytes are stored after it; the other way round each loaded
  // picture would be encoded again on save. For the same reason Data must not point into this
  // graphic's own Loaded.
  Changed();
  FData->Loaded.assign(Data, Data + Size);
}

void TGraphic::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> Bytes;
  try {
    Bytes = ReadRest(Stream);
  } catch (...) {
    FData->Image = QImage();
    Changed();
    throw;
  }
  // Kept out of the try block: on a failure LoadFromBytes empties the graphic and runs Changed
  // itself, and handlers would be told twice.
  LoadFromBytes(Bytes.data(), Bytes.size());
}

void TGraphic::LoadFromFile(const std::u16string& FileName) {
  std::vector<uint8_t> Bytes;
  try {
    Bytes = ReadFile(FileName);
    LoadFromBytes(Bytes.data(), Bytes.size());
  } catch (const EInvalidGraphic& E) {
    RaiseForFile(FileName, E);
  } catch (...) {
    FData->Image = QImage();
    Changed();
    throw;
  }
}

std::vector<uint8_t> TGraphic::Encode() const { return EncodeImage(FData->Image, Format(), -1); }

// Loaded bytes win over encoding: a JPEG is spared a second lossy pass, and a GIF can be saved in
// no other way.
std::vector<uint8_t> TGraphic::SaveToBytes() const {
  if (Empty()) return {};
  if (!FData->Loaded.empty()) return FData->Loaded;
  return Encode();
}

void TGraphic::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> Bytes = SaveToBytes();
  if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void TGraphic::SaveToFile(const std::u16string& FileName) const { WriteFile(FileName, SaveToBytes()); }

void TGraphic::Assign(const TPersistent* Source) {
  if (auto* Other = dynamic_cast<const TGraphic*>(Source)) {
    if (Other == this) return;
    FData->Image = Other->FData->Image;
    Changed();
    // The same format keeps the bytes: assigning a loaded JPEG to a JPEG costs no recompression.
    if (Other->Format() == Format()) FData->Loaded = Other->FData->Loaded;
    return;
  }
  if (auto* Picture = dynamic_cast<const TPicture*>(Source)) {
    if (Picture->Graphic() != nullptr) {
      // Assign is virtual, so a JPEG image enters its own Assign again here. That inner call
      // leaves compressed bytes behind, and the outer one finds them and does not compress twice.
      Assign(Picture->Graphic());
    } else {
      FData->Image = QImage();
      Changed();
    }
    return;
  }
  TPersistent::Assign(Source);
}

void TGraphic::Rotate(int32_t Degrees) {
  // The result of % keeps the sign of Degrees, hence the added 360: -90 becomes 270 and 450
  // becomes 90. A wrong angle raises even on an empty graphic. A full turn returns without Changed
  // and so keeps the loaded bytes.
  int32_t Turn = ((Degrees % 360) + 360) % 360;
  if (Turn % 90 != 0) throw EInvalidGraphic(u"A picture turns only by whole quarter turns");
  if (Turn == 0 || Empty()) return;
  FData->Image = FData->Image.transformed(QTransform().rotate(Turn));
  Changed();
}

// ---- TBitmap ----

TBitmap::TBitmap() : FTarget(std::make_unique<TBitmapTarget>(*this)) { SetCanvasTarget(FCanvas, FTarget.get()); }

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight) : TBitmap() { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() { SetCanvasTarget(FCanvas, nullptr); }

// Going from 100 by 50 to 150 by 40 keeps the top left 100 by 40 and leaves 50 white columns on
// the right. A side of zero or less gives a null image: the bitmap becomes empty and both sides
// read 0.
void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth == Width() && AHeight == Height()) return;
  QImage& Old = GraphicData(*this).Image;
  QImage New = WhiteImage(AWidth, AHeight);
  if (!Old.isNull() && !New.isNull()) {
    QPainter P(&New);
    P.drawImage(0, 0, Old);
  }
  SetGraphicImage(*this, std::move(New));
}

// ---- TJPEGImage ----

void TJPEGImage::SetCompressionQuality(int32_t Value) {
  Value = std::clamp(Value, 1, 100);
  if (Value == FCompressionQuality) return;
  FCompressionQuality = Value;
  // The bytes loaded were compressed otherwise: a save compresses at the new quality.
  GraphicData(*this).Loaded.clear();
}

std::vector<uint8_t> TJPEGImage::Encode() const {
  return EncodeImage(GraphicData(*this).Image, gfJPEG, FCompressionQuality);
}

void TJPEGImage::Assign(const TPersistent* Source) {
  TGraphic::Assign(Source);
  TData& Data = GraphicData(*this);
  // Loaded bytes at this point are JPEG data already, so there is nothing to compress. Otherwise
  // the image is encoded and decoded again, which shows the loss at once, and the bytes are kept
  // so that a save does not compress a second time.
  if (Data.Image.isNull() || !Data.Loaded.empty()) return;
  std::vector<uint8_t> Bytes = Encode();
  Data.Image = Decode(Bytes.data(), Bytes.size(), gfJPEG);
  Data.Loaded = std::move(Bytes);
}

// ---- TGIFImage ----

std::vector<uint8_t> TGIFImage::Encode() const {
  throw EInvalidGraphic(u"A GIF picture can only be saved as it was loaded");
}

std::unique_ptr<TGraphic> NewGraphic(TGraphicFormat Format) {
  switch (Format) {
    case gfBitmap: return std::make_unique<TBitmap>();
    case gfJPEG: return std::make_unique<TJPEGImage>();
    case gfPNG: return std::make_unique<TPNGImage>();
    case gfGIF: return std::make_unique<TGIFImage>();
    default: return nullptr;
  }
}

// ---- TPicture ----

TPicture::~TPicture() = default;

namespace {

std::unique_ptr<TGraphic> CopyOf(const TGraphic& Graphic) {
  std::unique_ptr<TGraphic> Copy;
  if (dynamic_cast<const TBitmap*>(&Graphic) != nullptr) {
    Copy = std::make_unique<TBitmap>();
  } else if (auto* Jpeg = dynamic_cast<const TJPEGImage*>(&Graphic)) {
    auto J = std::make_unique<TJPEGImage>();
    // Set before Assign, which may compress at once: without this, a changed picture of quality 95
    // would be copied at the default of 80.
    J->SetCompressionQuality(Jpeg->CompressionQuality());
    Copy = std::move(J);
  } else if (dynamic_cast<const TPNGImage*>(&Graphic) != nullptr) {
    Copy = std::make_unique<TPNGImage>();
  } else if (dynamic_cast<const TGIFImage*>(&Graphic) != nullptr) {
    Copy = std::make_unique<TGIFImage>();
  } else {
    Copy = std::make_unique<TBitmap>();
  }
  Copy->Assign(&Graphic);
  return Copy;
}

}  // namespace

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

// Destroys the graphic held before, so pointers from Graphic and references from Bitmap end here.
// Callers run Changed themselves once the new graphic is in place. Giving the held graphic another
// OnChange cuts the picture off from its changes.
void TPicture::Hold(std::unique_ptr<TGraphic> Graphic) {
  FGraphic = std::move(Graphic);
  // Drawing on the graphic, or turning it, is a change of the picture.
  if (FGraphic) FGraphic->OnChange = [this](TObject*) { Changed(); };
}

void TPicture::SetGraphic(const TGraphic* Value) {
  if (Value == FGraphic.get()) return;
  // The copy is finished before Hold drops the old graphic, so a failing copy leaves the picture
  // as it was.
  Hold(Value != nullptr ? CopyOf(*Value) : nullptr);
  Changed();
}

TBitmap& TPicture::Bitmap() {
  if (auto* B = dynamic_cast<TBitmap*>(FGraphic.get())) return *B;
  auto B = std::make_unique<TBitmap>();
  if (FGraphic) B->Assign(FGraphic.get());
  Hold(std::move(B));
  Changed();
  return static_cast<TBitmap&>(*FGraphic);
}

void TPicture::LoadFromBytes(const uint8_t* Data, size_t Size) {
  // The old graphic goes first, so Data must not point into its bytes. The new one is loaded
  // before Hold attaches the handler, hence OnChange runs once for a load.
  FGraphic.reset();
  TGraphicFormat Format = GraphicFormatOf(Data, Size);
  if (Format == gfNone) {
    Changed();
    throw EInvalidGraphic(Size == 0 ? u"The data is empty, not a picture"
                                    : u"The data is not a picture of a known kind (BMP, JPEG, PNG or GIF)");
  }
  std::unique_ptr<TGraphic> Graphic = NewGraphic(Format);
  try {
    Graphic->LoadFromBytes(Data, Size);
  } catch (...) {
    Changed();
    throw;
  }
  Hold(std::move(Graphic));
  Changed();
}

void TPicture::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> Bytes;
  try {
    Bytes = ReadRest(Stream);
  } catch (...) {
    FGraphic.reset();
    Changed();
    throw;
  }
  LoadFromBytes(Bytes.data(), Bytes.size());
}

void TPicture::LoadFromFile(const std::u16string& FileName) {
  try {
    std::vector<uint8_t> Bytes = ReadFile(FileName);
    LoadFromBytes(Bytes.data(), Bytes.size());
  } catch (const EInvalidGraphic& E) {
    RaiseForFile(FileName, E);
  } catch (...) {
    FGraphic.reset();
    Changed();
    throw;
  }
}

void TPicture::SaveToStream(TStream& Stream) const {
  if (FGraphic) FGraphic->SaveToStream(Stream);
}

void TPicture::SaveToFile(const std::u16string& FileName) const {
  WriteFile(FileName, FGraphic ? FGraphic->SaveToBytes() : std::vector<uint8_t>());
}

void TPicture::Rotate(int32_t Degrees) {
  if (!FGraphic) return;
  // Changed is reached through the handler that Hold attached; a call here would notify twice.
  FGraphic->Rotate(Degrees);
}

void TPicture::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    FGraphic.reset();
    Changed();
    return;
  }
  if (auto* Other = dynamic_cast<const TPicture*>(Source)) {
    if (Other != this) SetGraphic(Other->Graphic());
    return;
  }
  if (auto* Graphic = dynamic_cast<const TGraphic*>(Source)) {
    SetGraphic(Graphic);
    return;
  }
  TPersistent::Assign(Source);
}

void TPicture::AssignTo(TPersistent& Dest) const {
  if (auto* Graphic = dynamic_cast<TGraphic*>(&Dest)) {
    // TGraphic::Assign unpacks a picture source itself instead of handing it back, so the two do
    // not call each other in circles.
    Graphic->Assign(this);
    return;
  }
  TPersistent::AssignTo(Dest);
}

}  // namespace kvr
