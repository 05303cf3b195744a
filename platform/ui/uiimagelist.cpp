/*
 * Keeps pictures of one size by index and fills them from graphics in memory or from PNG files of
 * an installed icon theme. A theme lookup walks the XDG data folders, then the size folders, then
 * their subfolders, and the file it finds is decoded and brought to the list's size. When any of
 * these steps yields nothing, a numbered glyph takes the place, so indexes never shift. Pictures
 * are stored ready at the list's size, so the size has to be set before filling.
 */
#include "platform/ui/uiimagelist.h"

#include "platform/ui/uipaint.h"

#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr {

namespace {

constexpr const char* ThemeName = "Adwaita";

// The XDG data folders, in order of preference.
std::vector<std::filesystem::path> DataFolders() {
  std::vector<std::filesystem::path> Result;
  const char* Home = std::getenv("XDG_DATA_HOME");
  // An unset and an empty variable count the same: no home folder is searched, and XDG_DATA_DIRS
  // falls back to the two system folders.
  if (Home != nullptr && *Home != '\0') Result.emplace_back(Home);
  const char* Dirs = std::getenv("XDG_DATA_DIRS");
  std::string List = Dirs != nullptr && *Dirs != '\0' ? Dirs : "/usr/local/share:/usr/share";
  size_t Start = 0;
  // The end of the string acts as a last colon, and empty parts are dropped: "/a::/b" yields "/a",
  // skips the empty part at 3, yields "/b", then Start is 7, past the size of 6, and the loop
  // ends.
  while (Start <= List.size()) {
    size_t Colon = List.find(':', Start);
    if (Colon == std::string::npos) Colon = List.size();
    if (Colon > Start) Result.emplace_back(List.substr(Start, Colon - Start));
    Start = Colon + 1;
  }
  return Result;
}

// The theme's fixed-size folders ("16x16", "24x24", …) with the smallest that holds Size first, then
// the larger ones, then the smaller ones from the largest down.
std::vector<std::filesystem::path> SizeFolders(const std::filesystem::path& Theme, int32_t Size) {
  std::vector<std::pair<int32_t, std::filesystem::path>> Found;
  std::error_code Error;
  // With the error code passed, a theme folder that cannot be opened gives an empty range instead
  // of an exception, so the search just moves on to the next data folder.
  for (const auto& Entry : std::filesystem::directory_iterator(Theme, Error)) {
    const std::string Name = Entry.path().filename().string();
    size_t X = Name.find('x');
    if (X == std::string::npos || X == 0) continue;
    int32_t N = std::atoi(Name.substr(0, X).c_str());
    // Building the name again from N rejects whatever atoi reads too generously, such as "16x24",
    // "016x016" or "16x16@2".
    if (N > 0 && Name == std::to_string(N) + "x" + std::to_string(N)) Found.emplace_back(N, Entry.path());
  }
  // For Size 24, folders 16, 24, 32 and 48 come out as 24, 32, 48, 16: shrinking a larger picture
  // is preferred to enlarging a smaller one.
  std::sort(Found.begin(), Found.end(), [Size](const auto& A, const auto& B) {
    bool AFits = A.first >= Size, BFits = B.first >= Size;
    if (AFits != BFits) return AFits;
    return AFits ? A.first < B.first : A.first > B.first;
  });
  std::vector<std::filesystem::path> Result;
  for (auto& F : Found) Result.push_back(std::move(F.second));
  return Result;
}

// The data folder outranks the size: an icon of another size in an earlier folder wins over an
// exact one in a later folder. Within one subfolder the ".symbolic.png" file wins. An empty path
// means not found.
std::filesystem::path FindIcon(const char* Name, int32_t Size) {
  std::error_code Error;
  const std::string Files[] = {std::string(Name) + ".symbolic.png", std::string(Name) + ".png"};
  for (const auto& Data : DataFolders()) {
    const std::filesystem::path Theme = Data / "icons" / ThemeName;
    for (const auto& Folder : SizeFolders(Theme, Size)) {
      for (const auto& Context : std::filesystem::directory_iterator(Folder, Error)) {
        for (const std::string& File : Files) {
          std::filesystem::path Path = Context.path() / File;
          if (std::filesystem::is_regular_file(Path, Error)) return Path;
        }
      }
    }
  }
  return {};
}

// Stretches to the whole target without keeping proportions, so a 32 × 16 image is squeezed to
// half its width in a 16 × 16 list.
QImage Fitted(const QImage& Image, int32_t Width, int32_t Height) {
  QImage Result(Width, Height, QImage::Format_ARGB32_Premultiplied);
  Result.fill(Qt::transparent);
  QPainter P(&Result);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  P.drawImage(QRect(0, 0, Width, Height), Image);
  return Result;
}

}  // namespace

void DrawIndexGlyph(TBitmap& Bitmap, int32_t Width, int32_t Height, int32_t Index) {
  QImage Image(std::max(1, Width), std::max(1, Height), QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  {
    // The inner block destroys the painter, and so ends the painting, before the image is moved
    // into the bitmap.
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    // A hue per index, so that neighbouring glyphs are told apart at a glance.
    P.setBrush(QColor::fromHsv((Index * 47) % 360, 110, 150));
    P.setPen(Qt::NoPen);
    P.drawRoundedRect(QRectF(0.5, 0.5, Image.width() - 1.0, Image.height() - 1.0), 2, 2);
    const QString Text = QString::number(Index);
    QFont F(QStringLiteral("DejaVu Sans"));
    // At height 16, one or two digits get 16 * 7 / 12 = 9 pixels and longer numbers 16 * 5 / 12 =
    // 6, so that three digits still fit; 4 is the floor for tiny glyphs.
    F.setPixelSize(std::max(4, Image.height() * (Text.size() > 2 ? 5 : 7) / 12));
    F.setBold(true);
    P.setFont(F);
    P.setPen(Qt::white);
    P.drawText(Image.rect(), Qt::AlignCenter, Text);
  }
  SetGraphicImage(Bitmap, std::move(Image));
}

bool LoadThemeIcon(TBitmap& Bitmap, const char* Name, int32_t Width, int32_t Height) {
  if (Name == nullptr || *Name == '\0' || Width <= 0 || Height <= 0) return false;
  // The longer side picks the folder, so that neither side has to be enlarged when a large enough
  // icon exists.
  std::filesystem::path Path = FindIcon(Name, std::max(Width, Height));
  if (Path.empty()) return false;
  QImageReader Reader(QString::fromStdString(Path.string()));
  QImage Image = Reader.read();
  if (Image.isNull()) return false;
  SetGraphicImage(Bitmap, Image.width() == Width && Image.height() == Height
                              ? Image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              : Fitted(Image, Width, Height));
  return true;
}

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}
TImageList::~TImageList() = default;

void TImageList::SetWidth(int32_t Value) {
  if (Value == FWidth) return;
  // Held pictures have the old size, hence the Clear; sizes below 1 become 1.
  FWidth = std::max(1, Value);
  Clear();
}

void TImageList::SetHeight(int32_t Value) {
  if (Value == FHeight) return;
  FHeight = std::max(1, Value);
  Clear();
}

void TImageList::Clear() { FImages.clear(); }

int32_t TImageList::Add(const TGraphic& Image) {
  auto Bitmap = std::make_unique<TBitmap>();
  QImage Source = GraphicImage(Image);
  if (Source.isNull()) {
    // A graphic without an image still takes a slot, which keeps the returned index and those of
    // later pictures in step with the caller's order.
    Bitmap->SetSize(FWidth, FHeight);
  } else {
    SetGraphicImage(*Bitmap, Source.width() == FWidth && Source.height() == FHeight ? Source
                                                                                      : Fitted(Source, FWidth, FHeight));
  }
  FImages.push_back(std::move(Bitmap));
  return Count() - 1;
}

void TImageList::AddTable(TImageIndexTable Table) {
  FImages.reserve(FImages.size() + Table.size());
  for (size_t I = 0; I < Table.size(); ++I) {
    auto Bitmap = std::make_unique<TBitmap>();
    if (!LoadThemeIcon(*Bitmap, Table[I], FWidth, FHeight)) {
      // The glyph shows the position in the table, not in the list: after 378 pictures, a second
      // table's entry 0 lands at index 378 but shows 0.
      DrawIndexGlyph(*Bitmap, FWidth, FHeight, static_cast<int32_t>(I));
    }
    FImages.push_back(std::move(Bitmap));
  }
}

bool TImageList::GetBitmap(int32_t Index, TBitmap& Bitmap) const {
  if (Index < 0 || Index >= Count()) {
    // The caller's bitmap is emptied too, so it cannot keep showing an earlier picture.
    SetGraphicImage(Bitmap, QImage());
    return false;
  }
  Bitmap.Assign(FImages[static_cast<size_t>(Index)].get());
  return true;
}

void TImageList::Draw(TCanvas& Canvas, int32_t X, int32_t Y, int32_t Index) const {
  if (Index < 0 || Index >= Count()) return;
  Canvas.Draw(X, Y, *FImages[static_cast<size_t>(Index)]);
}

}  // namespace kvr
